// The local AI through the program's real host on the in-memory page:
// - Enter to the first reply piece in the page's edit batch, against the
//   engine's own first piece on that prompt in the same run (a file shaped
//   like smollm2-135m), goal at most 1.3;
// - loading a cached file shaped like qwen25-1.5b, from the page's start to
//   the header naming the model, against reading that file once, goal at
//   most 1.5;
// - one streamed piece into a local-AI chat of 1 000 messages, against a
//   fresh render of that message's bubble, goal at most 2.
// The shaped files are made once (random weights, Q4_K_M by the reference
// quantizer) and kept in ~/.cache/quarn-bench-models or $QUARN_BENCH_MODELS;
// QUARN_BENCH_SMOKE=1 runs tiny files in a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <thread>

#include <ai_core/hashutil.hpp>
#include <ai_core/prompt.hpp>
#include <ai_core/session.hpp>
#include <parlora_ui/components/chats.hpp>
#include <ui_runtime/testing.hpp>

#include "chat_page.hpp"
#include "made_chat.hpp"
#include "oracle.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
namespace it = inference::testing;
using Clock = std::chrono::steady_clock;
using parlora_ui::data::models::kLocalAiId;
using parlora_ui::state::AppState;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The user's cache of the runs: a temporary XDG cache root.
const fs::path& cache_root() {
  static it::TempDir dir;
  static const bool set = [] {
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    return true;
  }();
  (void)set;
  static const fs::path root = dir / "cache";
  return root;
}

struct Shaped {
  std::string id;
  fs::path file;
  std::string tokenizer;
  ai_core::ChatModelSpec spec;
};

// A bench entry for a real catalog id (its label shows in the header), with
// files that only the cache holds.
std::expected<Shaped, std::string> shaped(const std::string& id, const std::string& name, it::ModelShape shape) {
  static it::TempDir smoke_dir;
  const fs::path dir = smoke() ? smoke_dir.path() : it::bench_models_dir();
  auto file = it::shaped_q4_k_m(dir, name, shape);
  if (!file) return std::unexpected(file.error());
  static std::deque<Shaped> kept;
  Shaped s;
  s.id = id;
  s.file = *file;
  s.tokenizer = ai_core::testing::chat_tokenizer_json(shape.vocab);
  const ai_core::ChatModelSpec& real = **ai_core::catalog::get(id);
  s.spec = real;
  s.spec.size_bytes = fs::file_size(*file);
  // Cached, so never fetched; a load checks the cached files against these
  // digests, as it does the user's.
  static std::deque<std::string> digests;
  auto mapped = inference::Bytes::map_file(file->string());
  if (!mapped) return std::unexpected(mapped.error().message);
  s.spec.sha256 = digests.emplace_back(ai_core::hashutil::sha256_hex(mapped->span()));
  s.spec.tokenizer_repo = "bench/tokenizer";
  s.spec.tokenizer_file = "tokenizer.json";
  s.spec.tokenizer_sha256 = digests.emplace_back(
      ai_core::hashutil::sha256_hex({reinterpret_cast<const std::uint8_t*>(s.tokenizer.data()), s.tokenizer.size()}));
  const fs::path d = cache_root() / "ai" / id;
  fs::create_directories(d);
  std::error_code ec;
  fs::remove(d / "weights.gguf", ec);
  fs::create_hard_link(*file, d / "weights.gguf", ec);
  if (ec) fs::copy_file(*file, d / "weights.gguf", fs::copy_options::overwrite_existing);
  std::ofstream(d / "tokenizer.json", std::ios::binary) << s.tokenizer;
  kept.push_back(std::move(s));
  return kept.back();
}

it::ModelShape small_shape(inference::Family f) {
  it::ModelShape a;
  a.family = f;
  a.embed = 256, a.heads = 4, a.kv_heads = 2, a.ffn = 512, a.layers = 2, a.vocab = 512, a.context = 512;
  return a;
}

const std::expected<Shaped, std::string>& small_model() {
  static const auto s = shaped("smollm2-135m", smoke() ? "smoke-smollm2" : "smollm2-135m",
                               smoke() ? small_shape(inference::Family::Llama) : it::smollm2_135m_shape());
  return s;
}
const std::expected<Shaped, std::string>& large_model() {
  static const auto s = shaped("qwen25-1.5b-q4", smoke() ? "smoke-qwen25" : "qwen25-1.5b",
                               smoke() ? small_shape(inference::Family::Qwen2) : it::qwen25_1_5b_shape());
  return s;
}

void remember(const std::string& id) {
  fs::create_directories(cache_root() / "parlora");
  std::ofstream(cache_root() / "parlora" / "last_text_model", std::ios::binary) << id;
}

// A fresh text session over the user cache with `engine`, nothing loaded.
void install(const Shaped& s, std::unique_ptr<ai_core::InferenceEngine> engine) {
  auto cache = std::make_shared<ai_core::DiskCache>(*ai_core::DiskCache::user_cache());
  const ai_core::ChatModelSpec* spec = &s.spec;
  auto session = std::make_unique<ai_core::AiSession>(
      std::move(engine), std::make_shared<ai_core::HttpFetcher>(), cache,
      [spec](std::string_view id) -> std::expected<const ai_core::ChatModelSpec*, ai_core::Error> {
        if (id == spec->id) return spec;
        return std::unexpected(ai_core::Error::UnknownModel);
      });
  auto facts = session->facts();
  ai_core::text_session::SESSION.install(std::move(session), facts);
}

// The root component's contexts around the session host's, with the state
// signal kept for the benchmark.
struct Holder {
  AppState initial = AppState::empty();
  parlora_ui::components::AppStateSignal app;
};
struct RootProps {
  std::shared_ptr<Holder> holder;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};
ui_runtime::Element Root(const RootProps& p) {
  namespace lib = parlora_ui::components;
  const auto holder = p.holder;
  holder->app = ui_runtime::provide_context(lib::AppStateSignal(ui_runtime::use_signal_with([holder] { return holder->initial; })));
  ui_runtime::provide_context(
      parlora_ui::CallControllerSignal(ui_runtime::use_signal(parlora_ui::call_state::CallController{})));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  chat_page::RootProps host{std::make_shared<AppState>(), "/ai"};
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(chat_page::Host, host)});
}

const AppState& state(const Holder& h) { return h.app.peek(); }
std::string last_text(const Holder& h) {
  const auto* chat = state(h).chat(kLocalAiId);
  return chat && !chat->messages.empty() ? chat->messages.back().text : std::string();
}

// Runs timers and woken tasks until `done` holds.
template <class F>
bool pump(ui_runtime::testing::TestApp& app, F done, std::int64_t step_ms = 50) {
  for (int i = 0; i < 200000; ++i) {
    app.settle();
    if (done()) return true;
    app.advance(step_ms);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool header_names(ui_runtime::testing::TestApp& app, const ai_core::ChatModelSpec& spec) {
  return app.find("//main//header//p[text()='" + std::string(spec.label) + "']").size() == 1;
}

bool composer_free(ui_runtime::testing::TestApp& app) { return app.find("//textarea[@disabled]").empty(); }

struct OpenPage {
  std::shared_ptr<Holder> holder = std::make_shared<Holder>();
  std::unique_ptr<ui_runtime::testing::TestApp> app;
  explicit OpenPage(AppState initial = AppState::empty()) {
    holder->initial = std::move(initial);
    app = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{holder});
    app->start();
    app->settle();
  }
};

const std::string kMessage = "w5 w6 w7";

// The host's way from Enter to the first piece in the page's batch, and the
// engine's own first piece on the same prompt, taken in turns in the same
// iterations so that a busy machine weighs on both alike.
void BM_EnterToFirstPiece(benchmark::State& st) {
  const auto& m = small_model();
  if (!m) {
    st.SkipWithError(m.error().c_str());
    return;
  }
  install(*m, std::make_unique<ai_core::GgufEngine>());
  remember(m->id);
  OpenPage p;
  auto& app = *p.app;
  if (!pump(app, [&] { return header_names(app, m->spec) && composer_free(app); })) {
    st.SkipWithError("the model did not load");
    return;
  }
  ai_core::GgufEngine e;
  auto bytes = inference::Bytes::map_file(m->file.string());
  std::vector<std::uint8_t> tok(m->tokenizer.begin(), m->tokenizer.end());
  if (!bytes || !e.load(m->spec, *bytes, inference::Bytes::own(tok))) {
    st.SkipWithError("load failed");
    return;
  }
  const std::vector<ai_core::ChatTurn> turns = {{kMessage, ai_core::ChatRole::User}};
  const std::string prompt = ai_core::prompt::render_prompt(ai_core::PromptStyle::ChatMl, turns);
  const auto host = [&] {
    app.input("//textarea", kMessage);
    const auto t0 = Clock::now();
    app.key_down("//textarea", "Enter");
    const bool got = pump(app, [&] { return !last_text(*p.holder).empty(); }, 0);
    const double s = seconds_since(t0);
    if (!got) st.SkipWithError("no piece");
    pump(app, [&] { return composer_free(app); }, 8);
    app.click("//main//header//button[@title='Menu']");
    app.click("//button[text()='Clear chat']");
    app.settle();
    return s;
  };
  const auto engine = [&] {
    const auto t0 = Clock::now();
    (void)e.start(prompt);
    for (;;) {
      auto piece = e.next_token();
      if (!piece || !*piece || !(*piece)->empty()) break;
    }
    const double s = seconds_since(t0);
    e.reset();
    return s;
  };
  double host_s = 0, engine_s = 0;
  bool host_first = true;
  for (auto _ : st) {
    double a, b;
    if (host_first) {
      a = host();
      b = engine();
    } else {
      b = engine();
      a = host();
    }
    host_first = !host_first;
    host_s += a;
    engine_s += b;
    st.SetIterationTime(a);
  }
  const double n = static_cast<double>(st.iterations());
  if (engine_s > 0) st.counters["ratio"] = host_s / engine_s;
  if (n > 0) {
    st.counters["host_ms"] = host_s * 1000 / n;
    st.counters["engine_ms"] = engine_s * 1000 / n;
  }
}

void BM_LoadCached(benchmark::State& st) {
  const auto& m = large_model();
  if (!m) {
    st.SkipWithError(m.error().c_str());
    return;
  }
  remember(m->id);
  for (auto _ : st) {
    install(*m, std::make_unique<ai_core::GgufEngine>());
    const auto t0 = Clock::now();
    OpenPage p;
    const bool ok = pump(*p.app, [&] { return header_names(*p.app, m->spec); }, 50);
    st.SetIterationTime(seconds_since(t0));
    if (!ok) st.SkipWithError("the model did not load");
  }
}

void BM_ReadFileOnce(benchmark::State& st) {
  const auto& m = large_model();
  if (!m) {
    st.SkipWithError(m.error().c_str());
    return;
  }
  for (auto _ : st) {
    const auto t0 = Clock::now();
    std::vector<std::uint8_t> all(fs::file_size(m->file));
    const int fd = ::open(m->file.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t at = 0;
    while (at < all.size()) {
      const ssize_t n = ::read(fd, all.data() + at, all.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(all.data());
    st.SetIterationTime(seconds_since(t0));
  }
}

// Pieces at once, so each 8 ms wait of the host hands over exactly one.
class InstantEngine final : public ai_core::InferenceEngine {
 public:
  std::expected<void, ai_core::Error> load(const ai_core::ChatModelSpec&, inference::Bytes,
                                           std::optional<inference::Bytes>) override {
    return {};
  }
  std::expected<void, ai_core::Error> start(std::string_view) override {
    next_ = 0;
    return {};
  }
  std::expected<std::optional<std::string>, ai_core::Error> next_token() override {
    if (next_ >= 32) return std::optional<std::string>();
    return std::optional<std::string>(" piece" + std::to_string(next_++));
  }
  void reset() override { next_ = 32; }

 private:
  int next_ = 32;
};

parlora_ui::data::models::Message message(std::uint64_t id, bool own) {
  parlora_ui::data::models::Message m;
  m.id = id;
  m.author = own ? parlora_ui::data::models::MessageAuthor::own()
                 : parlora_ui::data::models::MessageAuthor::contact(kLocalAiId);
  m.text = "A message of a realistic length in the assistant's chat, number " + std::to_string(id);
  return m;
}

AppState long_chat() {
  AppState s = AppState::empty();
  s.ensure_local_ai_chat();
  auto* chat = s.chat(kLocalAiId);
  for (std::size_t i = 0; i < 1000; ++i) chat->messages.push_back(message(i + 1, i % 2 == 0));
  s.next_message_id = 1001;
  return s;
}

void BM_StreamPiece(benchmark::State& st) {
  const auto& m = small_model();
  if (!m) {
    st.SkipWithError(m.error().c_str());
    return;
  }
  install(*m, std::make_unique<InstantEngine>());
  remember(m->id);
  OpenPage p(long_chat());
  auto& app = *p.app;
  if (!pump(app, [&] { return header_names(app, m->spec) && composer_free(app); })) {
    st.SkipWithError("the model did not load");
    return;
  }
  std::size_t pieces = 32;
  for (auto _ : st) {
    if (pieces == 32) {
      st.PauseTiming();
      pump(app, [&] { return composer_free(app); }, 8);
      app.input("//textarea", "go");
      app.key_down("//textarea", "Enter");
      pump(app, [&] { return !last_text(*p.holder).empty(); }, 0);
      pieces = 1;
      st.ResumeTiming();
    }
    const std::size_t before = last_text(*p.holder).size();
    const auto t0 = Clock::now();
    pump(app, [&] { return last_text(*p.holder).size() > before; }, 8);
    st.SetIterationTime(seconds_since(t0));
    ++pieces;
  }
}

struct BubbleProps {
  friend bool operator==(const BubbleProps&, const BubbleProps&) = default;
};
ui_runtime::Element OneBubble(const BubbleProps&) {
  const auto app = ui_runtime::use_signal_with([] { return long_chat(); });
  ui_runtime::provide_context(parlora_ui::components::AppStateSignal(app));
  const auto on_reply = ui_runtime::use_callback<void(parlora_ui::data::models::Message)>([](auto) {});
  auto m = message(1001, false);
  m.text.clear();
  for (int i = 0; i < 32; ++i) m.text += " piece" + std::to_string(i);
  return ui_runtime::component(parlora_ui::components::MessageBubble,
                               parlora_ui::components::MessageBubbleProps{m, false, true, true, std::nullopt, on_reply});
}

void BM_FreshBubble(benchmark::State& st) {
  for (auto _ : st) {
    const auto t0 = Clock::now();
    ui_runtime::testing::TestApp app(OneBubble, BubbleProps{});
    app.start();
    app.settle();
    st.SetIterationTime(seconds_since(t0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)cache_root();
  const auto reg = [](const char* name, void (*fn)(benchmark::State&), int iterations) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Unit(benchmark::kMillisecond);
    if (iterations) b->Iterations(smoke() ? 2 : iterations);
  };
  reg("BM_EnterToFirstPiece", BM_EnterToFirstPiece, 20);
  reg("BM_LoadCached", BM_LoadCached, 3);
  reg("BM_ReadFileOnce", BM_ReadFileOnce, 3);
  reg("BM_StreamPiece", BM_StreamPiece, 0);
  reg("BM_FreshBubble", BM_FreshBubble, 0);
  const auto name = [](const char* base, int iterations) {
    return std::string(base) + "/iterations:" + std::to_string(smoke() ? 2 : iterations) + "/manual_time";
  };
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  // Tiny files measure the fixed costs only: their ratios mean nothing.
  if (!smoke()) {
    parlora_ui_bench::print_counter(r, name("BM_EnterToFirstPiece", 20), "ratio",
                                    "enter_to_first_piece / engine_first_piece", 1.3);
    parlora_ui_bench::print_ratio(r, name("BM_LoadCached", 3), name("BM_ReadFileOnce", 3), 1.5);
    parlora_ui_bench::print_ratio(r, "BM_StreamPiece/manual_time", "BM_FreshBubble/manual_time", 2.0);
  }
  benchmark::Shutdown();
  return 0;
}
