// A keystroke in the program's composer, from the input event to the edit
// batch applied on the page, on the chat route's page inside its frame and
// section layout: over a thread of 10 000 messages (goal at most 16 ms, one
// frame), also shown against the same keystroke over 10 messages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "gui/contexts.hpp"
#include "gui/route.hpp"
#include "ratio_reporter.hpp"
#include "long_thread.hpp"

namespace {

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using parlora_ui::data::models::Chat;
using parlora_ui::data::models::Message;
using parlora_ui::data::models::MessageAuthor;
using parlora_ui::state::AppState;

using long_thread::big;
using long_thread::message;

AppState chat_of(std::size_t n) {
  parlora_ui::data::models::Contact ann;
  ann.id = 1;
  ann.display_name = "Ann";
  ann.status = "Active";
  Chat c;
  c.id = 1;
  c.kind = parlora_ui::data::models::DirectChat{1};
  for (std::size_t i = 1; i <= n; ++i) c.messages.push_back(message(i));
  return AppState::make({ann}, {c}, {}, {});
}

struct RootProps {
  std::shared_ptr<AppState> initial;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

// The root component's and the session host's contexts around the router.
ui_runtime::Element Host(const RootProps&) {
  ui_runtime::provide_context(ui_runtime::use_hook([] {
    gui::ClientCtx c = gui::make_client_ctx();
    c.contact_ids.set({{1, "ann"}});
    return c;
  }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_dialog_flags(); }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_group_members_edit(); }));
  return ui_runtime::component(ui_runtime::Router<gui::Route>, ui_runtime::RouterProps<gui::Route>{});
}

ui_runtime::Element Root(const RootProps& p) {
  const auto initial = p.initial;
  ui_runtime::provide_context(lib::AppStateSignal(ui_runtime::use_signal_with([initial] { return *initial; })));
  ui_runtime::provide_context(parlora_ui::CallControllerSignal(ui_runtime::use_signal(parlora_ui::call_state::CallController{})));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(Host, p)});
}

std::unique_ptr<ui_runtime::testing::TestApp> page(std::size_t n) {
  auto app = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{std::make_shared<AppState>(chat_of(n))});
  app->provide_root_context(std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>("/chats/1")));
  app->provide_root_context(std::make_shared<webview_host::DesktopService>());
  app->start();
  app->settle();
  return app;
}

void BM_Keystroke(benchmark::State& st) {
  const std::size_t n = st.range(0) == 0 ? big() : static_cast<std::size_t>(st.range(0));
  auto app = page(n);
  const std::uint64_t field = app->find_one("//textarea");
  std::string text;
  for (auto _ : st) {
    text += text.size() % 40 == 39 ? ' ' : 'a';
    if (text.size() > 200) text.clear();
    ui_runtime::FormData d;
    d.value = text;
    // Dispatches, renders and applies the edit batch to the page.
    app->dispatch_to(field, "input", d);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Keystroke", BM_Keystroke)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto at_big = reporter.seconds.find("BM_Keystroke/0");
  const auto at_ten = reporter.seconds.find("BM_Keystroke/10");
  if (at_big != reporter.seconds.end()) {
    const double ms = at_big->second * 1e3;
    std::printf("BM_Keystroke at %zu messages = %.3f ms (goal at most 16 ms): %s\n", big(), ms,
                ms <= 16 ? "met" : "MISSED");
  }
  if (at_big != reporter.seconds.end() && at_ten != reporter.seconds.end() && at_ten->second > 0)
    std::printf("BM_Keystroke at %zu messages / at 10 messages = %.1f\n", big(), at_big->second / at_ten->second);
  benchmark::Shutdown();
  return 0;
}
