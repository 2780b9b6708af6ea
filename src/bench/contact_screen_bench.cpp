// The open contact screen rendered again after a change of the rotation map
// or of the live set, among 1 000 contacts, against the key panel alone
// given the same new props, measured alternately in the same run. The
// counter "ratio" is the screen's time over the panel's (goal: at most 1.5),
// printed after the report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>

#include <parlora_ui/components/contacts.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "gui/app.hpp"
#include "gui/session.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using Clock = std::chrono::steady_clock;

// Just the exact value "1" selects the short run; unset, empty or "true" keep the full size. The
// null test comes first because a string_view can't be built from a null pointer.
bool smoke() {
  const char* v = std::getenv("QUARN_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}
int contact_count() { return smoke() ? 20 : 1000; }

// The defaulted equality compares the pointer, not the function behind it, so putting another
// function into the same slot leaves the props equal.
struct RootProps {
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};
// The click handler keeps the shared slot and looks into it at click time, so one button can run
// whatever function was stored last, inside an event of the running app.
ui_runtime::Element Root(const RootProps& p) {
  return ui_runtime::fragment({ui_runtime::component(gui::App, gui::AppProps{}),
                               ui_runtime::h("button").id("bench-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

// The program's page at "/contacts/1" with every contact known.
struct ScreenPage {
  // Empty until the app has started; the app fills it through the HostSeams given below, and both
  // the constructor and the benchmark then reach the session through it.
  std::shared_ptr<std::optional<gui::Session>> seen = std::make_shared<std::optional<gui::Session>>();
  std::shared_ptr<std::function<void()>> act = std::make_shared<std::function<void()>>();
  std::shared_ptr<ui_runtime::MemoryHistory> history = std::make_shared<ui_runtime::MemoryHistory>("/");
  std::unique_ptr<ui_runtime::testing::TestApp> app;
  // The order matters: contexts are provided before start, the session is touched only after the
  // first settle, and the contacts are in place and rendered before the page is opened.
  ScreenPage() {
    app = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{act});
    app->provide_root_context(std::shared_ptr<ui_runtime::History>(history));
    app->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app->provide_root_context(gui::HostSeams{{}, seen});
    app->start();
    app->settle();
    run([this] {
      gui::Session& s = **seen;
      s.host.start_view.set(false);
      // Works on a copy of the state and sets it once at the end, so all contacts arrive as one
      // change and not as a thousand.
      parlora_ui::state::AppState state = s.state.peek();
      std::map<std::uint64_t, std::string> ids;
      // Counts from 1 so that the first contact has id 1, the one in "/contacts/1", and is mapped
      // to "c-1", the key the benchmark later uses for rotation and live state.
      for (int i = 1; i <= contact_count(); ++i) {
        parlora_ui::data::models::Contact c;
        c.id = static_cast<std::uint64_t>(i);
        c.display_name = "Contact " + std::to_string(i);
        c.git_url = "onion://contact" + std::to_string(i) + ".onion";
        state.contacts.push_back(std::move(c));
        ids[c.id] = "c-" + std::to_string(i);
      }
      s.state.set(std::move(state));
      s.client.contact_ids.set(std::move(ids));
    });
    run([this] {
      // Going back returns to "/" and going forward ends on "/contacts/1" again, so the contact
      // page is the current entry afterwards.
      history->push("/contacts/1");
      history->go_back();
      history->go_forward();
    });
  }
  // The function must be in the slot before the click, and settling afterwards means its renders
  // are finished when this returns.
  void run(std::function<void()> fn) {
    *act = std::move(fn);
    app->click("//button[@id='bench-act']");
    app->settle();
  }
};

// The key panel alone, its props from a signal the bench sets.
struct PanelRootProps {
  // The signal is created while PanelRoot renders, so this holds nothing until the panel has
  // started.
  std::shared_ptr<std::optional<ui_runtime::Signal<lib::ContactKeyPanelProps>>> props;
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const PanelRootProps&, const PanelRootProps&) = default;
};
ui_runtime::Element PanelRoot(const PanelRootProps& p) {
  auto props = ui_runtime::use_signal(lib::ContactKeyPanelProps{});
  *p.props = props;
  return ui_runtime::fragment({ui_runtime::component(lib::ContactKeyPanel, props.read()),
                               ui_runtime::h("button").id("bench-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

void BM_ContactScreenAgainstItsKeyPanel(benchmark::State& state) {
  ScreenPage screen;
  auto panel_props = std::make_shared<std::optional<ui_runtime::Signal<lib::ContactKeyPanelProps>>>();
  auto panel_act = std::make_shared<std::function<void()>>();
  ui_runtime::testing::TestApp panel(PanelRoot, PanelRootProps{panel_props, panel_act});
  panel.start();
  panel.settle();
  Clock::duration on_screen{}, alone{};
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    // Rotation flips on every pass, so no two passes in a row set the same state: n = 1 is live
    // only, 2 rotating only, 3 neither, 4 both, and 5 is like 1 again.
    const bool rotating = n % 2 == 0;
    const bool live = n % 4 < 2;
    // The change the frame loop makes: the rotation map or the live set.
    // Both sides set their signals and render what follows; neither looks
    // for an element to click, so the page's size weighs only its renders.
    gui::Session& s = **screen.seen;
    auto t0 = Clock::now();
    if (rotating) s.client.rotations.set({{"c-1", gui::RotatePending{"rot-1", "awaiting_peer", 1, true}}});
    else s.client.rotations.set({});
    if (live) s.client.live_contacts.set({"c-1"});
    else s.client.live_contacts.set({});
    screen.app->settle();
    // One reading ends the screen's share and starts the panel's, so building the panel's props
    // counts towards the panel.
    auto t1 = Clock::now();
    lib::ContactKeyPanelProps next;
    next.live = live;
    next.rotate_phase = rotating ? "awaiting_peer" : "idle";
    (*panel_props)->set(next);
    panel.settle();
    auto t2 = Clock::now();
    on_screen += t1 - t0;
    alone += t2 - t1;
  }
  // Divides the summed times instead of averaging a ratio per pass, so a single very short panel
  // render can't dominate.
  state.counters["ratio"] = std::chrono::duration<double>(on_screen).count() /
                            std::chrono::duration<double>(alone).count();
}
BENCHMARK(BM_ContactScreenAgainstItsKeyPanel)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Has to match the registered function name plus the "/real_time" that UseRealTime appends.
constexpr const char* kScreen = "BM_ContactScreenAgainstItsKeyPanel/real_time";

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A writable array, because mkdtemp replaces the X characters in place. HOME and the data folder
  // are pointed there before any benchmark starts the app, so the run doesn't use the user's own
  // folders.
  char root[] = "/tmp/quarn-contact-screen-bench-XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  ::setenv("HOME", root, 1);
  ::setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  parlora_ui_bench::print_counter(reporter, kScreen, "ratio",
                                  "contact screen among " + std::to_string(contact_count()) +
                                      " contacts / its key panel alone, after a rotation or live change",
                                  1.5);
  benchmark::Shutdown();
  // With an error code, a failed removal neither throws nor changes the exit status.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
