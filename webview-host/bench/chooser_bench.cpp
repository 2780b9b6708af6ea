// The interface thread while a native chooser is open: a window whose
// component opens the desktop's folder chooser from a click (as "Mount
// folder" and "Add profile" do), and a timer at high priority on the GLib
// loop that notes the longest wait between two of its turns while the
// chooser is up and the page is asked something every 50 ms. Goal: the
// worst gap under 16 ms (one frame). The time the toolkit takes to build the
// chooser once is printed beside it. On an X server of the benchmark's own;
// without Xvfb the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <support/json.hpp>
#include <ui_runtime/virtual_dom.hpp>
#include <webview_host/app.hpp>
#include <webview_host/chooser.hpp>
#include <webview_host/runtime_bridge.hpp>

#include "host_window.hpp"
#include "main_loop.hpp"
#include "window_bench.hpp"

namespace {

using support::Json;

constexpr const char* kTitle = "Benchmark folder";

// Chooser answers seen by the page's component.
int g_answers = 0;

ui_runtime::Task<void> pick_folder() {
  webview_host::ChooserRequest request;
  request.kind = webview_host::ChooserRequest::Kind::SelectFolder;
  request.title = kTitle;
  auto choosing = webview_host::choose(std::move(request));
  (void)co_await std::move(choosing);
  ++g_answers;
}

struct PickerProps {
  friend bool operator==(const PickerProps&, const PickerProps&) = default;
};
ui_runtime::Element Picker(const PickerProps&) {
  return ui_runtime::h("button")
      .id("pick")
      .on("click", [](ui_runtime::Event&) { ui_runtime::spawn(pick_folder()); })
      .child(ui_runtime::text("Choose"));
}

// The longest wait between two turns of a 1 ms timer while `measuring`.
struct GapMeter {
  bool measuring = false;
  gint64 last_us = 0;
  double worst_ms = 0;
  guint source = 0;
  GapMeter() {
    source = g_timeout_add_full(G_PRIORITY_HIGH, 1, &GapMeter::tick, this, nullptr);
  }
  ~GapMeter() { g_source_remove(source); }
  void start() {
    measuring = true;
    last_us = g_get_monotonic_time();
    worst_ms = 0;
  }
  double stop() {
    measuring = false;
    return worst_ms;
  }
  static gboolean tick(gpointer data) {
    auto* m = static_cast<GapMeter*>(data);
    const gint64 now = g_get_monotonic_time();
    if (m->measuring) m->worst_ms = std::max(m->worst_ms, static_cast<double>(now - m->last_us) / 1000.0);
    m->last_us = now;
    return G_SOURCE_CONTINUE;
  }
};

GtkWindow* open_chooser_window() {
  GtkWindow* found = nullptr;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    if (title && std::string(title) == kTitle && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
  }
  g_list_free(list);
  return found;
}

class Window {
 public:
  Window() {
    auto dom = std::make_unique<ui_runtime::VirtualDom>(ui_runtime::component(Picker, PickerProps{}));
    auto tree = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.title = "Chooser benchmark";
    config.with_menu(std::nullopt);
    app_ = std::make_unique<webview_host::HostApp>(tree, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    if (app_->main_window() == nullptr) return;
    if (!webview_host_test::run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); },
                                      60000)) {
      return;
    }
    ready = webview_host_test::run_until([&] { return eval("return !!document.getElementById('pick');") == Json(true); },
                                         60000);
  }
  ~Window() { webview_host_test::close_host(app_, exit_code_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Json eval(const std::string& script, int timeout_ms = 30000) {
    return webview_host_test::eval_in_page(*app_, script, timeout_ms);
  }

  bool ready = false;

 private:
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

void BM_InterfaceGapWhileAChooserIsOpen(benchmark::State& state) {
  Window w;
  if (!w.ready) {
    state.SkipWithError("the window did not show its page");
    return;
  }
  GapMeter meter;
  double worst_open_ms = 0, worst_build_ms = 0;
  for (auto _ : state) {
    const int answers = g_answers;
    meter.start();
    w.eval("document.getElementById('pick').click(); return 0;");
    if (!webview_host_test::run_until([] { return open_chooser_window() != nullptr; }, 60000)) {
      state.SkipWithError("the chooser did not show");
      return;
    }
    worst_build_ms = std::max(worst_build_ms, meter.stop());
    // Open: the page is asked every 50 ms for half a second.
    meter.start();
    for (int i = 0; i < 10; ++i) {
      if (w.eval("return 6 * 7;") != Json(42)) {
        state.SkipWithError("the page did not answer while the chooser was open");
        return;
      }
      webview_host_test::run_until([] { return false; }, 50);
    }
    const double gap = meter.stop();
    worst_open_ms = std::max(worst_open_ms, gap);
    state.SetIterationTime(gap / 1000);
    gtk_dialog_response(GTK_DIALOG(open_chooser_window()), GTK_RESPONSE_CANCEL);
    if (!webview_host_test::run_until([&] { return g_answers > answers && !webview_host::chooser_open(); }, 30000)) {
      state.SkipWithError("the chooser's answer did not reach the page's task");
      return;
    }
  }
  state.counters["worst_gap_open_ms"] = worst_open_ms;
  state.counters["worst_gap_opening_ms"] = worst_build_ms;
  std::printf("worst interface gap while a chooser is open = %.2f ms (goal under 16 ms): %s\n", worst_open_ms,
              worst_open_ms < 16 ? "met" : "MISSED");
  std::printf("worst interface gap while the chooser was being built = %.2f ms\n", worst_build_ms);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::_Exit(webview_host_test::run_on_own_display(
      "/tmp/quarn-chooser-bench-XXXXXX", "the chooser opens on an X server of the benchmark's own", [] {
        benchmark::RegisterBenchmark("BM_InterfaceGapWhileAChooserIsOpen", BM_InterfaceGapWhileAChooserIsOpen)
            ->Iterations(std::getenv("QUARN_BENCH_SMOKE") ? 1 : 5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
      }));
}
