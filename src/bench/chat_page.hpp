#pragma once
// The chat route's page as the keystroke benchmarks mount it: the program's
// router at "/chats/1" inside its frame and section layout, the contexts the
// root component and the session host give it, and one chat with Ann over
// a thread of n messages (with `short_chat`, a second chat with Bo of
// three messages, to switch to and from). The in-memory page and the real
// window show the same tree.
#include <cstddef>
#include <memory>
#include <string>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/router.hpp>

#include "ai_native/context.hpp"
#include "gui/contexts.hpp"
#include "gui/route.hpp"
#include "long_thread.hpp"

namespace chat_page {

inline parlora_ui::state::AppState chat_of(std::size_t n, bool short_chat = false) {
  parlora_ui::data::models::Contact ann;
  ann.id = 1;
  ann.display_name = "Ann";
  ann.status = "Active";
  parlora_ui::data::models::Chat c;
  c.id = 1;
  c.kind = parlora_ui::data::models::DirectChat{1};
  for (std::size_t i = 1; i <= n; ++i) c.messages.push_back(long_thread::message(i));
  if (!short_chat) return parlora_ui::state::AppState::make({ann}, {c}, {}, {});
  parlora_ui::data::models::Contact bo;
  bo.id = 2;
  bo.display_name = "Bo";
  bo.status = "Active";
  parlora_ui::data::models::Chat b;
  b.id = 2;
  b.kind = parlora_ui::data::models::DirectChat{2};
  for (std::uint64_t i = 1; i <= 3; ++i) {
    parlora_ui::data::models::Message m = long_thread::message(i);
    m.id = n + i;
    m.text = "A short chat's message " + std::to_string(i);
    b.messages.push_back(std::move(m));
  }
  return parlora_ui::state::AppState::make({ann, bo}, {c, b}, {}, {});
}

struct RootProps {
  std::shared_ptr<parlora_ui::state::AppState> initial;
  std::string path = "/chats/1";  // the route the page opens at
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

// The root component's and the session host's contexts around the router.
// The route comes from a history of the page's own, so that the host's
// (which starts at "/") does not decide which page shows.
inline ui_runtime::Element Host(const RootProps& p) {
  namespace gui = quarn_app::gui;
  ui_runtime::provide_context(ui_runtime::use_hook([path = p.path] {
    return std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>(path));
  }));
  ui_runtime::provide_context(ui_runtime::use_hook([] {
    gui::ClientCtx c = gui::make_client_ctx();
    c.contact_ids.set({{1, "ann"}, {2, "bo"}});
    return c;
  }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_dialog_flags(); }));
  (void)quarn_app::ai_native::provide_ai_ctx();
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_group_members_edit(); }));
  return ui_runtime::component(ui_runtime::Router<gui::Route>, ui_runtime::RouterProps<gui::Route>{});
}

inline ui_runtime::Element Root(const RootProps& p) {
  namespace lib = parlora_ui::components;
  const auto initial = p.initial;
  ui_runtime::provide_context(lib::AppStateSignal(ui_runtime::use_signal_with([initial] { return *initial; })));
  ui_runtime::provide_context(
      parlora_ui::CallControllerSignal(ui_runtime::use_signal(parlora_ui::call_state::CallController{})));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(Host, p)});
}

inline RootProps props_for(std::size_t n, bool short_chat = false) {
  return RootProps{std::make_shared<parlora_ui::state::AppState>(chat_of(n, short_chat))};
}

}  // namespace chat_page
