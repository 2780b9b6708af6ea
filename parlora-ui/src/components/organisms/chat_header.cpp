#include <optional>
#include <string>

#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using data::models::Chat;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

constexpr const char* kHeaderButton =
    "flex h-10 w-10 items-center justify-center rounded-full text-zv-muted hover:bg-black/5 dark:text-zv-muted-dark "
    "dark:hover:bg-white/5";

std::optional<std::uint64_t> call_target(const Chat& chat) {
  if (const auto* d = chat.direct()) return d->contact_id;
  if (const auto* g = chat.group(); g && !g->member_ids.empty()) return g->member_ids.front();
  return std::nullopt;
}

}  // namespace

Element ChatHeader(const ChatHeaderProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const nav::Nav nav = nav::use_nav();

  const state::AppState& s = app.read();
  const Chat* found = s.chat(p.chat_id);
  if (!found) return ui_runtime::empty();
  // Read in place: a copy would copy every message of the chat.
  const Chat& chat = *found;
  const std::string title = s.chat_title(chat);
  const std::string emoji = s.chat_emoji(chat);
  const std::uint64_t seed = chat_color_seed(s, chat);
  const std::string status = s.presence_line(chat);
  const bool typing = s.typing_chat == p.chat_id;
  const std::optional<std::uint64_t> target = call_target(chat);

  auto start = [calls, nav, target, on_call = p.on_call](CallKind kind) {
    if (!target) return;
    const bool video = kind == CallKind::Video;
    const std::uint64_t session = calls.with_mut([&](call_state::CallController& c) {
      return c.start_call(*target, data::models::CallKind::Outgoing, video);
    });
    if (on_call) {
      (*on_call)(kind);
      return;
    }
    call_spawn::spawn_outbound_phases(calls, session);
    nav.go(NavTarget::ActiveCall(*target, video ? "video" : "voice"));
  };

  Element status_line =
      typing ? h("p")
                   .cls("flex items-center gap-1 text-xs text-zv-teal dark:text-zv-accent-dark")
                   .text_child("typing ")
                   .child(component(TypingIndicator, TypingIndicatorProps{true}))
             : h("p").cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark").text_child(status);
  Element avatar = component(Avatar, AvatarProps{emoji, static_cast<std::size_t>(seed), AvatarSize::Small});
  Element names = h("div").cls("min-w-0 flex-1").child(
      h("p").cls("truncate font-medium text-zv-ink dark:text-zv-ink-dark").text_child(title));
  names.child(status_line);

  Element header = h("header");
  header.cls("flex h-14 shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 "
             "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4");
  header.child(component(nav::NavLink,
                         nav::NavLinkProps{NavTarget::Chats(),
                                           "flex h-10 w-10 items-center justify-center rounded-full text-zv-teal "
                                           "hover:bg-black/5 md:hidden dark:text-zv-accent-dark dark:hover:bg-white/5",
                                           std::nullopt, icon(IconKind::ArrowBack, "h-6 w-6")}));
  if (const auto* d = chat.direct()) {
    header.child(component(nav::NavLink,
                           nav::NavLinkProps{NavTarget::Contact(d->contact_id),
                                             "flex min-w-0 flex-1 items-center gap-2 rounded-lg px-1 py-0.5 "
                                             "hover:bg-black/5 dark:hover:bg-white/5",
                                             std::nullopt, ui_runtime::fragment({avatar, names})}));
  } else {
    header.child(avatar).child(names);
  }
  header.child(component(nav::NavLink,
                         nav::NavLinkProps{NavTarget::ChatFiles(p.chat_id),
                                           "flex h-10 w-10 shrink-0 items-center justify-center rounded-full "
                                           "text-zv-muted hover:bg-black/5 dark:text-zv-muted-dark "
                                           "dark:hover:bg-white/5",
                                           std::string("Shared files"), icon(IconKind::Folder, "h-5 w-5")}));
  if (p.actions) header.child(*p.actions);
  header.child(h("button")
                   .attr("type", "button")
                   .cls(kHeaderButton)
                   .attr("title", "Video call")
                   .on("click", [start](Event&) { start(CallKind::Video); })
                   .child(icon(IconKind::Videocam, "h-5 w-5")));
  header.child(h("button")
                   .attr("type", "button")
                   .cls(kHeaderButton)
                   .attr("title", "Voice call")
                   .on("click", [start](Event&) { start(CallKind::Voice); })
                   .child(icon(IconKind::Call, "h-5 w-5")));
  header.child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu_items}));
  return header;
}

}  // namespace parlora_ui::components
