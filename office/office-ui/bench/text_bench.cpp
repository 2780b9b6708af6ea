// The text host against the bare code editor, in one run.
//
// In a real window on an X server of the benchmark's own, the page loading
// the editor's asset by a head script as the program does:
//   BM_TextOpen/10MiB: the host mounted for a 10 MiB Markdown file, until
//     the editor holds the text; against BM_BareOpen/10MiB, the same asset
//     in a bare element (styled as the bridge styles the editor's element)
//     given the same text by one evaluation (goal at most 1.3 times).
//   BM_TextSave/10MiB: a save started until on_save holds the bytes; against
//     BM_BareGetValue/10MiB, getValue and its JSON sent to the host (goal at
//     most 1.5 times).
//   BM_TextKeyToFrame: 200 keys typed through xdotool, the median time from
//     a key's keydown to the next animation frame after the editor changed,
//     timed in the page; against BM_BareKeyToFrame (goal at most 1.25 times:
//     the key handler's round trip to the host must not slow typing), and,
//     for what the host adds beyond the page's event request itself,
//     against BM_ListenedKeyToFrame, a bare editor under an element whose
//     keydown listener does nothing. The three take their keys in turn,
//     round after round.
// In process:
//   BM_SetValueScript/10MiB against BM_QuoteJson/10MiB, the script that
//   carries the text against the JSON quoting of it alone (goal at most 1.2).
// Without Xvfb the window benchmarks are skipped.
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
#include <vector>

#include <parlora_ui/components/settings.hpp>
#include <support/json.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/virtual_dom.hpp>
#include <webview_host/app.hpp>
#include <webview_host/runtime_bridge.hpp>

#include "host_window.hpp"
#include "main_loop.hpp"
#include "office_ui/hosts/text.hpp"
#include "office_ui/monaco/code_editor.hpp"
#include "office_ui_assets.hpp"
#include "ratio_reporter.hpp"
#include "window_bench.hpp"

namespace {

namespace tx = office_ui::hosts::text;
using support::Json;
using ui_runtime::Element;
using ui_runtime::h;

bool smoke() {
  const char* v = std::getenv("QUARN_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}

// A Markdown file of `bytes` bytes: headings, paragraphs with emphasis and
// code, lists.
std::string markdown(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 256);
  for (std::size_t n = 1; s.size() < bytes; ++n) {
    const std::string k = std::to_string(n);
    s += "## Section " + k + "\n\nSome **bold** words, an *emphasis* and `code " + k + "` in a line of text.\n\n";
    s += "- first item " + k + "\n- second item with a [link](#s" + k + ")\n\n";
  }
  s.resize(bytes - 1);
  s += '\n';
  return s;
}

const std::string& big_text() {
  static const std::string t = markdown(10u << 20);
  return t;
}
const std::string kShortText = "# Notes\n\nA short text to type into.\n";

std::size_t line_count(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

// ---- in process ----

void BM_SetValueScript(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    std::string s = office_ui::monaco::set_value_script("office-text-md-files", text, "markdown", false, 480, true, false);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_QuoteJson(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    std::string s = support::quote_json_string(text);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- the window ----

struct Shell {
  const std::string* text = nullptr;
  int opened = 0;
  std::optional<std::chrono::steady_clock::time_point> saved_at;
  std::size_t saved_bytes = 0;
};

struct DeskProps {
  std::shared_ptr<Shell> shell;
  friend bool operator==(const DeskProps&, const DeskProps&) = default;
};

// The host (mounted anew for each open, under the file's number) beside a
// bare element of the same size that the page's editor mounts into by hand.
Element Desk(const DeskProps& p) {
  ui_runtime::use_head_script("", {{"src", std::string(office_ui::assets::kMonacoHostJs)}});
  const auto opened = ui_runtime::use_signal(0);
  const auto show = ui_runtime::use_signal(false);
  const std::shared_ptr<Shell> shell = p.shell;
  Element host = h("div").attr("class", "h-full w-1/3");
  if (show.read()) {
    tx::TextMarkdownAppHostProps props;
    props.file_name = "big.md";
    props.initial_text = *shell->text;
    props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([shell](std::vector<std::uint8_t> bytes) {
      shell->saved_bytes = bytes.size();
      shell->saved_at = std::chrono::steady_clock::now();
    });
    props.on_dirty = ui_runtime::Callback<void(bool)>([](bool) {});
    host.child(ui_runtime::component(tx::TextMarkdownAppHost, std::move(props)).key(std::to_string(opened.read())));
  }
  return h("div")
      .attr("class", "flex h-screen gap-2 p-2")
      .child(h("div")
                 .attr("class", "flex flex-col gap-1 text-xs")
                 .child(h("button").attr("id", "open").text_child("Open").on("click", [opened, show](auto&) {
                   opened.set(opened.peek() + 1);
                   show.set(true);
                 }))
                 .child(h("button").attr("id", "close").text_child("Close").on("click", [show](auto&) {
                   show.set(false);
                 })))
      .child(std::move(host))
      .child(h("div").attr("class", "h-full w-1/3").child(
          h("div").attr("id", "bare-slot").attr("style", "width: 100%; height: 100%;")))
      // The same, under an element whose keydown listener does nothing: each
      // key then makes the page's event request to the host, and no more.
      .child(h("div").attr("class", "h-full w-1/3").child(
          h("div").attr("id", "listened-slot").attr("style", "width: 100%; height: 100%;").on("keydown", [](auto&) {})));
}

class Window {
 public:
  Window() {
    auto dom = std::make_unique<ui_runtime::VirtualDom>(Desk, DeskProps{shell});
    tree_ = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.inner_size = {1400, 800};
    config.with_custom_head("<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">");
    app_ = std::make_unique<webview_host::HostApp>(tree_, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    if (app_->main_window() == nullptr) return;
    if (!webview_host_test::run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); },
                                      60000)) {
      return;
    }
    ready = eval("await new Promise((r) => { const t = () => globalThis.MonacoHost ? r() : setTimeout(t, 20); t(); });"
                 "return true;",
                 60000) == Json(true);
  }
  ~Window() { webview_host_test::close_host(app_, exit_code_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Json eval(const std::string& script, int timeout_ms = 120000) {
    return webview_host_test::eval_in_page(*app_, script, timeout_ms);
  }
  // The first value the script sends, and how long after `t0` (by default
  // the script's start) it came.
  std::optional<std::pair<Json, double>> first_value(const std::string& script, int timeout_ms = 120000,
                                                     std::optional<std::chrono::steady_clock::time_point> start = {}) {
    const auto t0 = start.value_or(std::chrono::steady_clock::now());
    auto ev = app_->main_window()->document()->eval(script);
    std::optional<Json> out;
    webview_host_test::run_until(
        [&] {
          if (auto r = ev->poll_recv([] {})) out = *r ? **r : Json("failed");
          return out.has_value();
        },
        timeout_ms, 1);
    if (!out) return std::nullopt;
    return std::pair{*out, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
  }
  // Turns the loop for `ms`, so what a step started settles.
  void idle(int ms) { webview_host_test::run_until([] { return false; }, ms); }
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return webview_host_test::run_child(std::move(args), 120000);
  }
  void focus(const std::string& selector) {
    const Json v = eval("const r = document.querySelector(" + support::quote_json_string(selector) +
                        ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    if (!v.is_array()) return;
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    xdotool({"mousemove", std::to_string(ox + wx + static_cast<int>(v.items()[0].as_float())),
             std::to_string(oy + wy + static_cast<int>(v.items()[1].as_float())), "click", "1"});
  }

  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  bool ready = false;

 private:
  std::shared_ptr<webview_host::VirtualDomTree> tree_;
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

std::unique_ptr<Window>& window() {
  static std::unique_ptr<Window> w;
  return w;
}

Window* ready_window(benchmark::State& state) {
  auto& w = window();
  if (!w) w = std::make_unique<Window>();
  if (!w->ready) {
    state.SkipWithError("the window did not load the editor's asset");
    return nullptr;
  }
  return w.get();
}

// A script that waits (checking every 2 ms) until the editor in `selector`
// holds `text`, judged by its line count and last line, then sends true.
std::string holds_script(const std::string& selector, const std::string& text) {
  const std::size_t lines = line_count(text);
  const std::size_t cut = text.rfind('\n', text.size() - 2);
  const std::string last_line = text.substr(cut + 1, text.size() - cut - 2);
  return "const holds = () => { const w = document.querySelector(" + support::quote_json_string(selector) +
         "); if (!w || !w.CodeMirror) return false; const cm = w.CodeMirror; return cm.lineCount() === " +
         std::to_string(lines) + " && cm.getLine(" + std::to_string(lines - 2) + ") === " +
         ui_runtime::js_string_literal(last_line) + "; };\n";
}

// Opens the host for `text` and waits until its editor holds it; the time
// from the click, or none.
std::optional<double> open_host(Window& w, const std::string& text) {
  w.shell->text = &text;
  w.eval("document.querySelector('#close').click(); return 1;");
  w.idle(300);
  const auto r = w.first_value(holds_script("#office-text-md-files .CodeMirror", text) +
                               "document.querySelector('#open').click();\n"
                               "(async () => { while (!holds()) await new Promise((r) => setTimeout(r, 2)); "
                               "uihost.send(true); })();");
  if (!r || r->first != Json(true)) return std::nullopt;
  return r->second;
}

// The bare element given `text` by one evaluation; the time until it answers.
std::optional<double> open_bare(Window& w, const std::string& text, const std::string& slot = "bare-slot") {
  // A new element each time, in a slot of the page's own: the editor makes
  // a new instance for it. It has the style the bridge gives the element it
  // renders for the editor (its rounded clip is most of what a frame costs
  // in software rendering), so what the host adds is what is timed.
  w.eval("document.getElementById('bare-slot').replaceChildren(); document.getElementById('listened-slot').replaceChildren(); "
         "const slot = document.getElementById('" + slot + "'); "
         "const el = document.createElement('div'); el.id = 'bare'; el.style.cssText = 'width: 100%; height: 100%; "
         "min-height: 0; flex: 1 1 auto; border-radius: 0.375rem; overflow: hidden;'; "
         "slot.appendChild(el); MonacoHost.dispose('bare'); return 1;");
  w.idle(200);
  const std::string opts = "{ heightPx: 760, readOnly: false, fill: true, dark: false }";
  // Making the script that carries the text counts, as it does for the host.
  const auto t0 = std::chrono::steady_clock::now();
  std::string script = "(async () => { await MonacoHost.ensureMounted('bare', " + opts +
                       "); await MonacoHost.setValue('bare', ";
  ui_runtime::append_js_string_literal(script, text);
  script += ", 'markdown', " + opts + "); uihost.send(true); })().catch((e) => uihost.send(String(e)));";
  const auto r = w.first_value(script, 120000, t0);
  if (!r || r->first != Json(true)) return std::nullopt;
  return r->second;
}

void BM_TextOpen(benchmark::State& state) {
  Window* w = ready_window(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    const auto s = open_host(*w, big_text());
    if (!s) {
      state.SkipWithError("the host's editor did not come to hold the text");
      return;
    }
    state.SetIterationTime(*s);
  }
}

void BM_BareOpen(benchmark::State& state) {
  Window* w = ready_window(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    const auto s = open_bare(*w, big_text());
    if (!s) {
      state.SkipWithError("the bare editor did not take the text");
      return;
    }
    state.SetIterationTime(*s);
  }
}

void BM_TextSave(benchmark::State& state) {
  Window* w = ready_window(state);
  if (w == nullptr) return;
  if (!open_host(*w, big_text())) {
    state.SkipWithError("the host's editor did not come to hold the text");
    return;
  }
  for (auto _ : state) {
    // What the last save set off (its text handed back to the editor)
    // settles before this one starts.
    w->idle(1500);
    w->shell->saved_at.reset();
    const auto t0 = std::chrono::steady_clock::now();
    w->eval("document.querySelector('button[title=Save]').click(); return 1;");
    if (!webview_host_test::run_until([&] { return w->shell->saved_at.has_value(); }, 120000, 1) ||
        w->shell->saved_bytes != big_text().size()) {
      state.SkipWithError("the save did not hand the bytes to the shell");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*w->shell->saved_at - t0).count());
  }
}

void BM_BareGetValue(benchmark::State& state) {
  Window* w = ready_window(state);
  if (w == nullptr) return;
  if (!open_bare(*w, big_text())) {
    state.SkipWithError("the bare editor did not take the text");
    return;
  }
  for (auto _ : state) {
    w->idle(200);
    const auto r = w->first_value("(async () => uihost.send(await MonacoHost.getValue('bare')))();");
    if (!r || !r->first.is_string() || r->first.as_string().size() != big_text().size()) {
      state.SkipWithError("the bare editor's text did not come back");
      return;
    }
    state.SetIterationTime(r->second);
  }
}

// 200 keys typed into the editor in `selector`; the median from keydown to
// the next frame after the change, in seconds.
std::optional<double> key_to_frame(Window& w, const std::string& selector) {
  const Json armed = w.eval(
      "const cm = document.querySelector(" + support::quote_json_string(selector) + ").CodeMirror;\n"
      "window.__keyTimes = [];\n"
      "if (!window.__keyWatch) {\n"
      "  window.__keyWatch = true;\n"
      "  document.addEventListener('keydown', () => { window.__keyAt = performance.now(); }, true);\n"
      "}\n"
      "if (window.__watched) window.__watched.off('change', window.__onChange);\n"
      "window.__onChange = () => { const t = window.__keyAt; requestAnimationFrame(() => "
      "window.__keyTimes.push(performance.now() - t)); };\n"
      "cm.on('change', window.__onChange);\n"
      "window.__watched = cm;\n"
      "return true;");
  if (armed != Json(true)) return std::nullopt;
  w.focus(selector);
  w.xdotool({"key", "ctrl+End"});
  w.idle(200);
  w.eval("window.__keyTimes = []; return 1;");
  std::string keys;
  for (int i = 0; i < 200; ++i) keys += i % 20 == 19 ? ' ' : static_cast<char>('a' + i % 26);
  // Keys a steady typist's 75 ms apart: a key that came before the page
  // drew the last one would time the queue, not the key.
  if (w.xdotool({"type", "--delay", "75", keys}) != 0) return std::nullopt;
  Json times;
  if (!webview_host_test::run_until(
          [&] {
            times = w.eval("return window.__keyTimes;");
            return times.is_array() && times.items().size() >= 200;
          },
          60000)) {
    return std::nullopt;
  }
  std::vector<double> ms;
  for (const auto& t : times.items()) ms.push_back(t.as_float());
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2] / 1000;
}

// The three editors take their keys in turn, round after round, so that a
// busy machine's changing load falls on each alike: the host's editor, a
// bare one, and a bare one under the do-nothing listener. Each round's
// median is kept; the first benchmark types every round, and the three
// report their own rounds.
struct KeyRounds {
  std::vector<double> text, bare, listened;
  bool failed = false;
  std::string why;
};

const KeyRounds& key_rounds(benchmark::State& state, int rounds) {
  static std::optional<KeyRounds> kept;
  if (kept) return *kept;
  kept.emplace();
  KeyRounds& k = *kept;
  Window* w = ready_window(state);
  if (w == nullptr) {
    k.failed = true;
    k.why = "the window did not load the editor's asset";
    return k;
  }
  if (!open_host(*w, kShortText)) {
    k.failed = true;
    k.why = "the host's editor did not come to hold the text";
    return k;
  }
  // Two bare editors beside the host, each in its own slot.
  const std::string opts = "{ heightPx: 760, readOnly: false, fill: true, dark: false }";
  const Json made = w->eval(
      "for (const [slot, id] of [['bare-slot', 'bare'], ['listened-slot', 'listened']]) {"
      "  const s = document.getElementById(slot); s.replaceChildren(); MonacoHost.dispose(id);"
      "  const el = document.createElement('div'); el.id = id; el.style.cssText = 'width: 100%; height: 100%; "
      "min-height: 0; flex: 1 1 auto; border-radius: 0.375rem; overflow: hidden;'; s.appendChild(el);"
      "  MonacoHost.ensureMounted(id, " + opts + ");"
      "  MonacoHost.setValue(id, " + ui_runtime::js_string_literal(kShortText) + ", 'markdown', " + opts + ");"
      "}"
      "return true;");
  if (made != Json(true)) {
    k.failed = true;
    k.why = "the bare editors did not take the text";
    return k;
  }
  w->idle(300);
  for (int r = 0; r < rounds; ++r) {
    for (auto [selector, out] : {std::pair{"#office-text-md-files .CodeMirror", &k.text},
                                 std::pair{"#bare .CodeMirror", &k.bare},
                                 std::pair{"#listened .CodeMirror", &k.listened}}) {
      const auto s = key_to_frame(*w, selector);
      if (!s) {
        k.failed = true;
        k.why = "the typed keys did not all reach the editor";
        return k;
      }
      out->push_back(*s);
    }
  }
  return k;
}

void report_rounds(benchmark::State& state, std::vector<double> KeyRounds::*which) {
  const KeyRounds& k = key_rounds(state, static_cast<int>(state.max_iterations));
  if (k.failed) {
    state.SkipWithError(k.why.c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime((k.*which).at(i++ % (k.*which).size()));
}

void BM_TextKeyToFrame(benchmark::State& state) { report_rounds(state, &KeyRounds::text); }
void BM_BareKeyToFrame(benchmark::State& state) { report_rounds(state, &KeyRounds::bare); }
void BM_ListenedKeyToFrame(benchmark::State& state) { report_rounds(state, &KeyRounds::listened); }

int run() {
  const int n = smoke() ? 1 : 5;
  benchmark::RegisterBenchmark("BM_SetValueScript/10MiB", BM_SetValueScript)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_QuoteJson/10MiB", BM_QuoteJson)->Unit(benchmark::kMillisecond);
  for (auto* b : {benchmark::RegisterBenchmark("BM_TextOpen/10MiB", BM_TextOpen),
                  benchmark::RegisterBenchmark("BM_BareOpen/10MiB", BM_BareOpen),
                  benchmark::RegisterBenchmark("BM_TextSave/10MiB", BM_TextSave),
                  benchmark::RegisterBenchmark("BM_BareGetValue/10MiB", BM_BareGetValue),
                  benchmark::RegisterBenchmark("BM_TextKeyToFrame", BM_TextKeyToFrame),
                  benchmark::RegisterBenchmark("BM_BareKeyToFrame", BM_BareKeyToFrame),
                  benchmark::RegisterBenchmark("BM_ListenedKeyToFrame", BM_ListenedKeyToFrame)}) {
    b->Iterations(n)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  window().reset();
  parlora_ui_bench::print_ratio(reporter, "BM_TextOpen/10MiB/iterations:" + std::to_string(n) + "/manual_time",
                                "BM_BareOpen/10MiB/iterations:" + std::to_string(n) + "/manual_time", 1.3);
  parlora_ui_bench::print_ratio(reporter, "BM_TextSave/10MiB/iterations:" + std::to_string(n) + "/manual_time",
                                "BM_BareGetValue/10MiB/iterations:" + std::to_string(n) + "/manual_time", 1.5);
  parlora_ui_bench::print_ratio(reporter, "BM_TextKeyToFrame/iterations:" + std::to_string(n) + "/manual_time",
                                "BM_BareKeyToFrame/iterations:" + std::to_string(n) + "/manual_time", 1.25);
  parlora_ui_bench::print_ratio(reporter, "BM_SetValueScript/10MiB", "BM_QuoteJson/10MiB", 1.2);
  // What the host adds beyond the page's event request for a listened key.
  const auto text_keys = reporter.seconds.find("BM_TextKeyToFrame/iterations:" + std::to_string(n) + "/manual_time");
  const auto listened = reporter.seconds.find("BM_ListenedKeyToFrame/iterations:" + std::to_string(n) + "/manual_time");
  if (text_keys != reporter.seconds.end() && listened != reporter.seconds.end() && listened->second > 0) {
    std::printf("BM_TextKeyToFrame / BM_ListenedKeyToFrame (a bare editor under a keydown listener that does "
                "nothing) = %.2f\n",
                text_keys->second / listened->second);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::_Exit(webview_host_test::run_on_own_display(
      "/tmp/quarn-office-text-bench-XXXXXX", "the text host is timed in a window on an X server of the benchmark's own",
      [] {
        const int code = run();
        benchmark::Shutdown();
        return code;
      }));
}
