// The page's two channels against bare requests of the same scheme, in a real
// web view under an X server of the benchmark's own:
// - a page event through the interpreter, the synchronous request, one
//   listener of the component tree and the answer, against a bare
//   synchronous request answered at once (goal: at most 1.5 times);
// - a 1 MiB batch through the edits channel against a bare 1 MiB fetch from
//   the scheme (goal: at most 1.2 times for the transfer), with the time the
//   page takes to apply it;
// - a keystroke in a composer above a 10 000-message thread, from the key's
//   input event to its applied batch in the page with the framework's own
//   interpreter (goal: at most 16 ms), printed against the bare request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "../tests/xvfb.hpp"
#include "ui_runtime/edits.hpp"
#include "ui_runtime/reactive.hpp"
#include "webview_host/app.hpp"
#include "webview_host/runtime_bridge.hpp"

namespace fs = std::filesystem;
using namespace webview_host;
namespace ur = ui_runtime;

namespace {

constexpr std::size_t kBatchBytes = 1 << 20;

// A page interpreter reduced to what the measurements need: it takes each
// batch and keeps the last one's bytes for the measuring scripts.
PageScripts bench_page() {
  PageScripts s;
  s.native_bindings = R"JS(
class NativeInterpreter {
  constructor(editsUrl, eventsUrl) { this.editsUrl = editsUrl; this.eventsUrl = eventsUrl; this.applied = 0; }
  initialize(root) { this.root = root; }
  serializeIpcMessage(method, params = {}) { return JSON.stringify({ method: method, params: params }); }
  sendEvent(name, data, element, bubbles) {
    const text = JSON.stringify({ name: name, data: data, element: element, bubbles: bubbles });
    const xhr = new XMLHttpRequest();
    xhr.open("POST", this.eventsUrl, false);
    xhr.setRequestHeader("Content-Type", "application/json");
    xhr.setRequestHeader("uihost-data", btoa(text));
    xhr.send();
    return JSON.parse(xhr.responseText).preventDefault === true;
  }
  async waitForRequest(headless) {
    // As a real page does, it asks for the next batch once it has the last
    // one: the host runs evaluations only when the page has caught up.
    for (;;) {
      const r = await fetch(this.editsUrl);
      this.lastBatch = new Uint8Array(await r.arrayBuffer());
      this.applied++;
    }
  }
}
)JS";
  s.query_channel = R"JS(
const queries = new Map();
window.createQuery = (id) => {
  const q = { send(v) { window.ipc.postMessage(JSON.stringify({ method: "query", params: { id: id, data: { method: "send", data: v } } })); },
              recv() { return new Promise(() => {}); }, hostSend() {} };
  queries.set(id, q);
  return q;
};
window.getQuery = (id) => queries.get(id);
)JS";
  return s;
}

struct ButtonProps {
  friend bool operator==(const ButtonProps&, const ButtonProps&) = default;
};
ur::Element Button(const ButtonProps&) {
  return ur::h("button").on("click", [](ur::Event& e) { e.prevent_default(); }).child(ur::text("press"));
}
ur::Element Root(const ButtonProps& p) { return ur::h("main").child(ur::component(Button, p)); }

// The framework's tree; its first batch is kept to learn the button's id and
// the page receives an empty one.
class BenchTree final : public VirtualTree {
 public:
  BenchTree() : inner_(std::make_unique<ur::VirtualDom>(Root, ButtonProps{}), bench_page()) {}
  PageScripts page_scripts() const override { return inner_.page_scripts(); }
  void provide_host_contexts(const HostContexts& c) override { inner_.provide_host_contexts(c); }
  void rebuild(std::vector<std::uint8_t>& encoder) override {
    inner_.rebuild(encoder);
    if (auto edits = ur::decode_batch(encoder)) {
      for (const auto& e : *edits) {
        if (e.op == ur::EditOp::NewListener && e.name == "click") button = e.id;
      }
    }
    encoder.assign({'{', '}'});
  }
  void render_dirty(std::vector<std::uint8_t>& encoder) override { inner_.render_dirty(encoder); }
  bool poll_work(const Waker& w) override { return inner_.poll_work(w); }
  std::expected<bool, std::string> handle_event(const std::vector<std::string>& names, EventPayload payload,
                                                std::uint64_t element, bool bubbles) override {
    return inner_.handle_event(names, std::move(payload), element, bubbles);
  }
  std::uint64_t button = 0;

 private:
  VirtualDomTree inner_;
};

bool run_until(const std::function<bool()>& done, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return ok;
}

struct Bench {
  std::shared_ptr<BenchTree> tree = std::make_shared<BenchTree>();
  std::unique_ptr<HostApp> app;

  Bench() {
    install_event_converter();
    app = std::make_unique<HostApp>(tree, Config{});
    app->set_exit_handler([](int) {});
    app->handle_start_cause_init();
    run_until([&] { return tree->button != 0 && eval("return window.interpreter.applied;") == support::Json(1u); });
  }
  support::Json eval(const std::string& script) {
    auto ev = app->main_window()->document()->eval(script);
    std::optional<support::Json> out;
    run_until([&] {
      if (auto r = ev->poll_join([] {})) out = *r ? **r : support::Json("failed: " + r->error().text);
      return out.has_value();
    });
    return out.value_or(support::Json("timed out"));
  }
  double number(const std::string& script) {
    auto v = eval(script);
    if (!v.is_number()) {
      std::fprintf(stderr, "measurement failed: %s\n", v.dump().c_str());
      return 0;
    }
    return v.as_float();
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

const char* kMouse =
    "{client_x:1,client_y:1,screen_x:1,screen_y:1,page_x:1,page_y:1,offset_x:1,offset_y:1,"
    "alt_key:false,ctrl_key:false,meta_key:false,shift_key:false,button:0,buttons:1}";

void BM_PageEventAgainstBareRequest(benchmark::State& state) {
  Bench& b = bench();
  const std::string n = std::to_string(state.range(0));
  const std::string script =
      "const n = " + n + "; const data = " + kMouse + "; const el = " + std::to_string(b.tree->button) +
      ";\n"
      "let t = performance.now(); let prevented = 0;\n"
      "for (let i = 0; i < n; i++) prevented += window.interpreter.sendEvent('click', data, el, true) ? 1 : 0;\n"
      "const event = performance.now() - t;\n"
      "if (prevented !== n) throw new Error('listener did not answer');\n"
      "t = performance.now();\n"
      "for (let i = 0; i < n; i++) { const x = new XMLHttpRequest(); x.open('POST', 'uihost://index.html/bare', false); x.send(); }\n"
      "const bare = performance.now() - t;\n"
      "return [event, bare];";
  double event_ms = 0, bare_ms = 0;
  for (auto _ : state) {
    auto v = b.eval(script);
    if (!v.is_array() || v.size() != 2) {
      state.SkipWithError(("measurement failed: " + v.dump()).c_str());
      return;
    }
    event_ms += v.items()[0].as_float();
    bare_ms += v.items()[1].as_float();
  }
  const double per = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.counters["event_us"] = event_ms * 1000 / per;
  state.counters["bare_us"] = bare_ms * 1000 / per;
  state.counters["ratio"] = bare_ms > 0 ? event_ms / bare_ms : 0;
  state.counters["goal_ratio"] = 1.5;
}
BENCHMARK(BM_PageEventAgainstBareRequest)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_MegabyteBatchAgainstBareFetch(benchmark::State& state) {
  Bench& b = bench();
  // A batch of the test page's kind: the page applies it as the root's markup.
  std::string html = "<div>";
  while (html.size() < kBatchBytes - 32) html += "<p>message text for the batch</p>";
  html += "</div>";
  std::string batch = "{\"html\":" + support::quote_json_string(html) + "}";
  batch.resize(std::max(batch.size(), kBatchBytes), ' ');
  double edits_ms = 0, fetch_ms = 0, apply_ms = 0;
  auto queue = b.app->main_window()->edits();
  for (auto _ : state) {
    // The page's request is parked: sending answers it at once. The batch's
    // time runs from the send to the page asking again with the bytes read.
    bool delivered = false;
    const auto sent = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point read_at;
    queue->with_mutation_state_mut([&](std::vector<std::uint8_t>& enc) { enc.assign(batch.begin(), batch.end()); });
    queue->send_edits();
    queue->after_applied([&] {
      read_at = std::chrono::steady_clock::now();
      delivered = true;
    });
    if (!run_until([&] { return delivered; })) {
      state.SkipWithError("measurement failed: the page never read the batch");
      return;
    }
    const double batch_ms = std::chrono::duration<double, std::milli>(read_at - sent).count();
    auto v = b.eval(
        "const bytes = window.interpreter.lastBatch;"
        " if (bytes.length !== " + std::to_string(batch.size()) + ") throw new Error('short batch ' + bytes.length);"
        " let t = performance.now(); const r = await fetch('/assets/bench-1mib.bin');"
        " const bare = new Uint8Array(await r.arrayBuffer()); const fetched = performance.now() - t;"
        " if (bare.length !== " + std::to_string(kBatchBytes) + ") throw new Error('short asset ' + bare.length);"
        " t = performance.now(); document.getElementById('main').innerHTML = JSON.parse(new TextDecoder().decode(bytes)).html;"
        " document.body.offsetHeight; const apply = performance.now() - t;"
        " document.getElementById('main').textContent = '';"
        " return [fetched, apply];");
    if (!v.is_array() || v.size() != 2) {
      state.SkipWithError(("measurement failed: " + v.dump()).c_str());
      return;
    }
    edits_ms += batch_ms;
    fetch_ms += v.items()[0].as_float();
    apply_ms += v.items()[1].as_float();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["edits_ms"] = edits_ms / n;
  state.counters["bare_fetch_ms"] = fetch_ms / n;
  state.counters["apply_ms"] = apply_ms / n;
  state.counters["ratio"] = fetch_ms > 0 ? edits_ms / fetch_ms : 0;
  state.counters["goal_ratio"] = 1.2;
}
BENCHMARK(BM_MegabyteBatchAgainstBareFetch)->Unit(benchmark::kMillisecond)->MinTime(std::getenv("QUARN_BENCH_SMOKE") != nullptr ? 0.001 : 0.5);

struct ThreadProps {
  int messages = 0;
  friend bool operator==(const ThreadProps&, const ThreadProps&) = default;
};
ur::Element Thread(const ThreadProps& p) {
  std::vector<ur::Element> rows;
  rows.reserve(static_cast<std::size_t>(p.messages));
  for (int i = 0; i < p.messages; ++i) {
    rows.push_back(ur::h("li").key(std::to_string(i)).child(ur::text("message " + std::to_string(i) + " of the thread")));
  }
  return ur::h("ul").id("thread").children(std::move(rows));
}
ur::Element Composer(const ThreadProps&) {
  auto draft = ur::use_signal(std::string());
  return ur::h("textarea").id("composer").value(draft.read()).on("input", [draft](ur::Event& e) {
    draft.set(e.form().value);
  });
}
ur::Element Conversation(const ThreadProps& p) {
  return ur::h("main").children({ur::component(Thread, p), ur::component(Composer, ThreadProps{})});
}

void BM_KeystrokeAboveALongThread(benchmark::State& state) {
  static auto tree = std::make_shared<VirtualDomTree>(
      std::make_unique<ur::VirtualDom>(Conversation, ThreadProps{10000}), framework_page_scripts());
  static std::unique_ptr<HostApp> app;
  auto eval = [&](const std::string& script) {
    auto ev = app->main_window()->document()->eval(script);
    std::optional<support::Json> out;
    run_until([&] {
      if (auto r = ev->poll_join([] {})) out = *r ? **r : support::Json("failed: " + r->error().text);
      return out.has_value();
    });
    return out.value_or(support::Json("timed out"));
  };
  if (!app) {
    app = std::make_unique<HostApp>(tree, Config{});
    app->set_exit_handler([](int) {});
    app->handle_start_cause_init();
    run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app->main_window()->window())); }, 120000);
    run_until([&] { return eval("return document.querySelectorAll('#thread li').length;") == support::Json(10000u); },
              120000);
  }
  // From the key's input event to the batch that carries its new value.
  const std::string keystroke =
      "const area = document.getElementById('composer');"
      "const applyBatch = window.interpreter.applyBatch.bind(window.interpreter);"
      "let done;"
      "const applied = new Promise((resolve) => { done = resolve; });"
      "window.interpreter.applyBatch = (bytes) => { applyBatch(bytes); done(performance.now()); };"
      "const t = performance.now();"
      "area.value = area.value + 'x';"
      "area.dispatchEvent(new InputEvent('input', { bubbles: true, data: 'x', inputType: 'insertText' }));"
      "const sent = performance.now();"
      "const end = await applied;"
      "window.interpreter.applyBatch = applyBatch;"
      "return [end - t, sent - t];";
  const std::string bare =
      "const t = performance.now();"
      "for (let i = 0; i < 50; i++) { const x = new XMLHttpRequest(); x.open('POST', 'uihost://index.html/bare', false); x.send(); }"
      "return (performance.now() - t) / 50;";
  double key_ms = 0, bare_ms = 0, dispatch_ms = 0;
  for (auto _ : state) {
    auto k = eval(keystroke);
    auto b = eval(bare);
    if (k.is_array()) {
      dispatch_ms += k.items()[1].as_float();
      k = k.items()[0];
    }
    if (!k.is_number() || !b.is_number()) {
      state.SkipWithError(("measurement failed: " + k.dump() + " " + b.dump()).c_str());
      return;
    }
    key_ms += k.as_float();
    bare_ms += b.as_float();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["keystroke_ms"] = key_ms / n;
  state.counters["event_request_ms"] = dispatch_ms / n;
  state.counters["goal_ms"] = 16;
  state.counters["bare_request_ms"] = bare_ms / n;
  state.counters["ratio_to_bare"] = bare_ms > 0 ? key_ms / bare_ms : 0;
}
BENCHMARK(BM_KeystrokeAboveALongThread)->Unit(benchmark::kMillisecond)->MinTime(std::getenv("QUARN_BENCH_SMOKE") != nullptr ? 0.001 : 0.5);

}  // namespace

int main(int argc, char** argv) {
  std::string display;
  pid_t xvfb = webview_host_test::start_xvfb(display);
  if (xvfb <= 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  char templ[] = "/tmp/quarn-webview-bench-XXXXXX";
  const fs::path scratch = mkdtemp(templ);
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(scratch / sub);
  fs::permissions(scratch / "runtime", fs::perms::owner_all);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const fs::path assets = executable_folder() / "assets";
  fs::create_directories(assets);
  {
    std::ofstream blob(assets / "bench-1mib.bin", std::ios::binary);
    std::string bytes(kBatchBytes, 'x');
    blob << bytes;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::_Exit(0);
}
