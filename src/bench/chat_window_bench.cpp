// The program's chat page in the real window, timed in the page with the
// GLib loop running:
// - a keystroke in the composer: from the key's input event (set into the
//   field and dispatched by the page, so it goes through the page's
//   listener, the synchronous event request and the chat page's render) to
//   the moment the page has applied the batch the host made for it, in its
//   next frame, and laid itself out with it. Over a thread of 10 000
//   messages (goal at most 16 ms, one frame), printed beside the same
//   keystroke over 10 messages;
// - opening a chat: from the click on it in the chat list (coming from
//   another, short chat) to the moment its thread shows its last message
//   and the page is laid out. Over 10 000 messages (goal at most 1 s) and
//   against the same over 100 (goal at most 1.5), printed beside the same
//   over 100 000.
// The window shows the chat route's page with the program's stylesheet, on
// an X server of the benchmark's own; without Xvfb the benchmark is
// skipped. The cores the process may run on are printed with the goals
// (`taskset -c 0,1` for the two-core figures).
#include <benchmark/benchmark.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <support/json.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/virtual_dom.hpp>
#include <webview_host/app.hpp>
#include <webview_host/runtime_bridge.hpp>

#include "chat_page.hpp"
#include "gui/stylesheet.hpp"
#include "host_window.hpp"
#include "main_loop.hpp"
#include "ratio_reporter.hpp"
#include "window_bench.hpp"

namespace {

using long_thread::big;
using support::Json;

// One window with the chat page over `n` messages, as the program opens it:
// its title, no menu bar, the compiled stylesheet in the head.
class Window {
 public:
  explicit Window(std::size_t n) : messages(n) {
    auto dom = std::make_unique<ui_runtime::VirtualDom>(
        ui_runtime::component(chat_page::Root, chat_page::props_for(n, true)));
    auto tree = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.title = "Quarn";
    config.with_menu(std::nullopt);
    config.with_custom_head("<style>" + std::string(quarn_app::gui::app_stylesheet()) + "</style>");
    app_ = std::make_unique<webview_host::HostApp>(tree, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    if (app_->main_window() == nullptr) return;
    if (!webview_host_test::run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); },
                                      60000)) {
      return;
    }
    // The thread is on the page once its last message is, and the composer
    // with it.
    const std::string last = "number " + std::to_string(n);
    if (!wait_for("document.querySelector('textarea') !== null && document.querySelector('[data-scroll-anchor]') !== null "
                  "&& document.querySelector('[data-scroll-anchor]').textContent.includes(" +
                      ui_runtime::js_string_literal(last) + ")",
                  180000)) {
      return;
    }
    // What the first render started (the read marking, the lookups) has
    // settled before the first keystroke.
    webview_host_test::run_until([] { return false; }, 500);
    // The first layout of the whole thread is the page's opening, not a
    // keystroke's.
    if (eval("document.documentElement.offsetHeight; return true;", 180000) != Json(true)) return;
    ready = true;
  }
  ~Window() { webview_host_test::close_host(app_, exit_code_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The script's answer (it may await); a text saying what went wrong when
  // it failed or did not answer within `timeout_ms`.
  Json eval(const std::string& script, int timeout_ms = 30000) {
    return webview_host_test::eval_in_page(*app_, script, timeout_ms);
  }

  const std::size_t messages;
  bool ready = false;

 private:
  bool wait_for(const std::string& expression, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (eval("return " + expression + ";") == Json(true)) return true;
      webview_host_test::run_until([] { return false; }, 50);
    }
    return false;
  }

  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

// Opening one chat from another: a click on the chat's row in the list,
// timed until its thread shows the text LAST, in a batch the page applied,
// and the page has laid itself out with it. First the short chat is opened
// (untimed) and left to settle, so that each opening comes from the same
// place. Answers [open ms, ms to the batch applied before its layout].
const char* kOpen = R"JS(
const it = window.interpreter;
const rows = () => document.querySelector('[data-scroll-anchor]');
const shows = (text) => rows() !== null && rows().textContent.includes(text) && document.querySelector('textarea') !== null;
async function open(href, text) {
  const link = document.querySelector('a[href="' + href + '"]');
  if (!link) throw new Error('no link to ' + href);
  let done;
  const shown = new Promise((resolve) => { done = resolve; });
  it.applyBatch = function (bytes) {
    Object.getPrototypeOf(this).applyBatch.call(this, bytes);
    if (!shows(text)) return;
    const at = performance.now();
    document.documentElement.offsetHeight;
    done([at, performance.now()]);
  };
  try {
    const t = performance.now();
    link.click();
    const end = await Promise.race([shown, new Promise((resolve) => setTimeout(() => resolve(null), 120000))]);
    if (end === null) throw new Error('the chat at ' + href + ' did not show');
    return [end[1] - t, end[0] - t];
  } finally {
    delete it.applyBatch;
  }
}
await open('/chats/2', "A short chat's message 3");
await new Promise((resolve) => setTimeout(resolve, 400));
return await open('/chats/1', LAST);
)JS";

// One window at a time: each thread length opens its own once.
std::unique_ptr<Window>& window() {
  static std::unique_ptr<Window> w;
  return w;
}

// One keystroke: the field takes a character (or is emptied at 200, as a
// user clears a long draft), the page dispatches the input event, and the
// time ends when the first batch the host made at or after the event has
// been applied and the page laid out with it (the frame cannot show the
// character before); the page learns from the event's answer how many
// batches came before it. Answers [keystroke ms, event request ms, ms to
// the batch applied before its layout].
const char* kKeystroke = R"JS(
const area = document.querySelector('textarea');
const it = window.interpreter;
let done;
const applied = new Promise((resolve) => { done = resolve; });
let before = null;
it.applyBatch = function (bytes) {
  Object.getPrototypeOf(this).applyBatch.call(this, bytes);
  if (before === null || this.batchesApplied <= before) return;
  const at = performance.now();
  document.documentElement.offsetHeight;
  done([at, performance.now()]);
};
try {
  const next = area.value.length >= 200 ? '' : area.value + (area.value.length % 40 === 39 ? ' ' : 'a');
  const t = performance.now();
  area.value = next;
  area.dispatchEvent(new InputEvent('input', { bubbles: true, data: next.slice(-1), inputType: 'insertText' }));
  const sent = performance.now();
  before = typeof it.batchesBeforeEvent === 'number' ? it.batchesBeforeEvent : it.batchesApplied;
  const end = await Promise.race([applied, new Promise((resolve) => setTimeout(() => resolve(null), 120000))]);
  if (end === null) throw new Error('no batch followed the keystroke');
  return [end[1] - t, sent - t, end[0] - t];
} finally {
  delete it.applyBatch;
}
)JS";

void BM_KeystrokeInWindow(benchmark::State& state) {
  const std::size_t n = state.range(0) == 0 ? big() : static_cast<std::size_t>(state.range(0));
  auto& w = window();
  if (!w || w->messages != n) {
    w.reset();
    w = std::make_unique<Window>(n);
  }
  if (!w->ready) {
    state.SkipWithError("the chat page did not show its thread in the window");
    return;
  }
  double key_ms = 0, event_ms = 0, applied_ms = 0;
  for (auto _ : state) {
    const Json k = w->eval(kKeystroke, 180000);
    if (!k.is_array() || k.size() != 3 || !k.items()[0].is_number()) {
      state.SkipWithError(("measurement failed: " + k.dump()).c_str());
      return;
    }
    const double ms = k.items()[0].as_float();
    key_ms += ms;
    event_ms += k.items()[1].as_float();
    applied_ms += k.items()[2].as_float();
    state.SetIterationTime(ms / 1000);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["messages"] = static_cast<double>(n);
  state.counters["event_request_ms"] = event_ms / runs;
  state.counters["applied_ms"] = applied_ms / runs;
  state.counters["keystroke_ms"] = key_ms / runs;
}

Window& window_of(std::size_t n) {
  auto& w = window();
  if (!w || w->messages != n) {
    w.reset();
    w = std::make_unique<Window>(n);
  }
  return *w;
}

void BM_OpenInWindow(benchmark::State& state) {
  const std::size_t n = state.range(0) == 0 ? big() : static_cast<std::size_t>(state.range(0));
  Window& w = window_of(n);
  if (!w.ready) {
    state.SkipWithError("the chat page did not show its thread in the window");
    return;
  }
  std::string script = kOpen;
  script.replace(script.rfind("LAST"), 4, ui_runtime::js_string_literal("number " + std::to_string(n)));
  double open_ms = 0, applied_ms = 0;
  for (auto _ : state) {
    const Json k = w.eval(script, 180000);
    if (!k.is_array() || k.size() != 2 || !k.items()[0].is_number()) {
      state.SkipWithError(("measurement failed: " + k.dump()).c_str());
      return;
    }
    const double ms = k.items()[0].as_float();
    open_ms += ms;
    applied_ms += k.items()[1].as_float();
    state.SetIterationTime(ms / 1000);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["messages"] = static_cast<double>(n);
  state.counters["applied_ms"] = applied_ms / runs;
  state.counters["open_ms"] = open_ms / runs;
}

// The cores this process may run on (taskset narrows them).
int usable_cores() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
}

int run() {
  const bool smoke = std::getenv("QUARN_BENCH_SMOKE") != nullptr;
  benchmark::RegisterBenchmark("BM_KeystrokeInWindow", BM_KeystrokeInWindow)
      ->Arg(0)
      ->Arg(10)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  auto* open = benchmark::RegisterBenchmark("BM_OpenInWindow", BM_OpenInWindow)
                   ->Arg(0)
                   ->Arg(100)
                   ->UseManualTime()
                   ->Unit(benchmark::kMillisecond);
  if (!smoke) open->Arg(100000);
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  window().reset();
  const auto at_big = reporter.seconds.find("BM_KeystrokeInWindow/0/manual_time");
  const auto at_ten = reporter.seconds.find("BM_KeystrokeInWindow/10/manual_time");
  if (at_big != reporter.seconds.end()) {
    const double ms = at_big->second * 1e3;
    std::printf("keystroke to applied batch in the window at %zu messages = %.3f ms (goal at most 16 ms): %s\n", big(),
                ms, ms <= 16 ? "met" : "MISSED");
  }
  if (at_ten != reporter.seconds.end()) {
    std::printf("keystroke to applied batch in the window at 10 messages = %.3f ms\n", at_ten->second * 1e3);
  }
  if (at_big != reporter.seconds.end() && at_ten != reporter.seconds.end() && at_ten->second > 0) {
    std::printf("keystroke at %zu messages / at 10 messages = %.2f\n", big(), at_big->second / at_ten->second);
  }
  const auto open_big = reporter.seconds.find("BM_OpenInWindow/0/manual_time");
  if (open_big != reporter.seconds.end()) {
    const double ms = open_big->second * 1e3;
    std::printf("opening a chat of %zu messages in the window = %.1f ms (goal at most 1000 ms): %s\n", big(), ms,
                ms <= 1000 ? "met" : "MISSED");
  }
  parlora_ui_bench::print_ratio(reporter, "BM_OpenInWindow/0/manual_time", "BM_OpenInWindow/100/manual_time", 1.5);
  if (const auto at = reporter.seconds.find("BM_OpenInWindow/100000/manual_time"); at != reporter.seconds.end()) {
    std::printf("opening a chat of 100000 messages in the window = %.1f ms\n", at->second * 1e3);
    parlora_ui_bench::print_ratio(reporter, "BM_OpenInWindow/100000/manual_time", "BM_OpenInWindow/100/manual_time",
                                  1.5);
  }
  std::printf("cores this run may use: %d\n", usable_cores());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::_Exit(webview_host_test::run_on_own_display(
      "/tmp/quarn-chat-window-bench-XXXXXX",
      "the keystroke is timed in a window on an X server of the benchmark's own", [] {
        const int code = run();
        benchmark::Shutdown();
        return code;
      }));
}
