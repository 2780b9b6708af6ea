// The AI host on the in-memory page over the real text and image sessions:
// models (a chat model and the image engine's light SD 1.5 pipeline) served
// by the test's hub on 127.0.0.1 into a disk cache in a temporary XDG cache
// root, the load dialogs with their progress, the chat
// page's turns, the speed dial, the "AI models" panel, and what a stalled
// download or a failed worker leaves the interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <ai_core/image_session.hpp>
#include <ai_core/session.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <support/encoding.hpp>

#include "ai_native/host.hpp"
#include "kit.hpp"
#include "image_made.hpp"
#include "made_chat.hpp"
#include "serve.hpp"

namespace quarn_app::ai_native {
namespace {

namespace fs = std::filesystem;
using ai_core::testing::bytes_of;
using ai_core::testing::Served;
using parlora_ui::data::models::kLocalAiId;
using parlora_ui::nav::NavTarget;
using parlora_ui::test::Page;
using ui_runtime::component;
using ui_runtime::Element;

constexpr const char* kTitle = "//header/div/p[2]";
constexpr const char* kPrimary = "//footer//button[2]";
constexpr const char* kError = "//p[@class='text-sm text-red-700 dark:text-red-300']";

// Replies of fixed pieces, recording prompts; throws on load when asked.
class ScriptedEngine final : public ai_core::InferenceEngine {
 public:
  std::vector<std::string> pieces = {"Hel", "", "lo"};
  std::vector<std::string> prompts;
  bool throw_on_load = false;
  bool fail_start = false;
  std::expected<void, ai_core::Error> load(const ai_core::ChatModelSpec&, inference::Bytes,
                                           std::optional<inference::Bytes>) override {
    if (throw_on_load) throw std::bad_alloc();
    return {};
  }
  std::expected<void, ai_core::Error> start(std::string_view p) override {
    if (fail_start) return std::unexpected(ai_core::Error::Engine);
    prompts.emplace_back(p);
    next_ = 0;
    return {};
  }
  std::expected<std::optional<std::string>, ai_core::Error> next_token() override {
    if (next_ >= pieces.size()) return std::optional<std::string>();
    return std::optional<std::string>(pieces[next_++]);
  }
  void reset() override { next_ = pieces.size(); }

 private:
  std::size_t next_ = 0;
};

// The image engine's light SD 1.5 pipeline as the "sd15" files the hub
// serves, in catalog order.
const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& sd15_files() {
  static const auto files = [] {
    auto made = ai_core::testing::tiny_artifacts(ai_core::testing::light_sd15(), 1);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    const char* names[] = {"unet.fp16.safetensors", "vae.fp16.safetensors", "text_encoder.fp16.safetensors",
                           "tokenizer.json"};
    for (std::size_t i = 0; i < made.size(); ++i) out.emplace_back(names[i], std::move(made[i]));
    return out;
  }();
  return files;
}

// The engine on the light pipelines, with noise from a fixed seed: a fresh
// one paints the same picture for the same prompt.
std::unique_ptr<ai_core::image::DiffusionEngine> light_engine() {
  return std::make_unique<ai_core::image::DiffusionEngine>(ai_core::testing::light_sd15(),
                                                           ai_core::testing::light_sdxl(), 5);
}

std::optional<AiUiCtx> g_ctx;
// What step 3 removes from the cache, and its answer.
std::string g_remove_id;
std::optional<std::expected<void, std::string>> g_removed;

ui_runtime::Task<void> remove_now(std::string id) {
  auto removing = clear_model_cache(std::move(id));
  g_removed = co_await std::move(removing);
}

struct RemoveProps {
  friend bool operator==(const RemoveProps&, const RemoveProps&) = default;
};
Element Remove(const RemoveProps&) {
  ui_runtime::use_future([] { return remove_now(g_remove_id); });
  return ui_runtime::empty();
}

struct HostProps {
  int step = 0;
  friend bool operator==(const HostProps&, const HostProps&) = default;
};
// What the session host and the navigation bridge give the AI screens.
// Step 0: the AI chat; 1: another page; 2: the chats speed dial.
Element TestHost(const HostProps& p) {
  g_ctx = provide_ai_ctx();
  Element page = p.step == 0   ? component(AiChat, AiChatProps{})
                 : p.step == 2 ? component(ChatsSpeedDial, ChatsSpeedDialProps{ui_runtime::Callback<void()>([] {}),
                                                                               ui_runtime::Callback<void()>([] {})})
                 : p.step == 3 ? component(Remove, RemoveProps{})
                               : ui_runtime::h("p").child(ui_runtime::text("elsewhere"));
  return ui_runtime::fragment({std::move(page), component(AiHostOverlays, AiHostOverlaysProps{})});
}

void menu(ui_runtime::testing::TestApp& app, const std::string& item) {
  app.click("//button[@title='Menu']");
  app.click("//button[text()='" + item + "']");
}

// HOME and XDG_CACHE_HOME of the whole program, set once.
const fs::path& cache_home() {
  static inference::testing::TempDir home;
  static const fs::path path = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    return home / "cache";
  }();
  return path;
}

// A fresh user: an empty cache in the program's XDG cache root, fresh
// sessions on the user cache, catalog entries of the real ids whose files
// the hub serves.
struct Fixture {
  inference::testing::TempDir dir;
  ai_core::testing::TestServer& hub = ai_core::testing::hub_server();
  // Shared with the sessions' look-ups, which a worker of this test may still
  // run after the test has ended.
  std::shared_ptr<ai_core::testing::TestCatalog> shared_catalog = std::make_shared<ai_core::testing::TestCatalog>();
  ai_core::testing::TestCatalog& catalog = *shared_catalog;
  std::vector<std::uint8_t> weights = ai_core::testing::make_chat_model(11);
  std::vector<std::uint8_t> tokenizer = bytes_of(ai_core::testing::chat_tokenizer_json());
  ScriptedEngine* scripted = nullptr;
  std::shared_ptr<Page> page;
  std::shared_ptr<ai_core::DiskCache> cache;
  explicit Fixture(bool real_engine = false) {
    // Emptied, not moved: worker threads of the test before may still read
    // the environment, which must not change under them.
    std::error_code ec;
    fs::remove_all(cache_home(), ec);
    fs::create_directories(cache_home());
    cache = std::make_shared<ai_core::DiskCache>(*ai_core::DiskCache::user_cache());
    for (const char* id : {"tinyllama-stories-15m", "smollm2-135m", "qwen25-3b-q4"})
      serve_chat(id);
    std::unique_ptr<ai_core::InferenceEngine> engine;
    if (real_engine) {
      engine = std::make_unique<ai_core::GgufEngine>();
    } else {
      auto e = std::make_unique<ScriptedEngine>();
      scripted = e.get();
      engine = std::move(e);
    }
    auto text = std::make_unique<ai_core::AiSession>(
        std::move(engine), std::make_shared<ai_core::HttpFetcher>(), cache,
        [c = shared_catalog](std::string_view id) { return c->find_chat(id); });
    auto facts = text->facts();
    ai_core::text_session::SESSION.install(std::move(text), facts);
    const auto& files = sd15_files();
    const auto& sd = catalog.image("sd15", "Stable Diffusion 1.5", ai_core::ImageModelKind::Sd15, files);
    for (const auto& [name, bytes] : files) hub.serve("/" + std::string(sd.repo) + "/resolve/main/files/" + name, bytes);
    auto image = std::make_unique<ai_core::image::ImageSession>(
        light_engine(), std::make_shared<ai_core::HttpFetcher>(), cache,
        [c = shared_catalog](std::string_view id) { return c->find_image(id); });
    auto ifacts = image->facts();
    ai_core::image_session::SESSION.install(std::move(image), ifacts);
    clear_progress();
  }
  void serve_chat(const std::string& id) {
    const auto& s = catalog.chat(id, std::string((*ai_core::catalog::get(id))->label), weights, &tokenizer);
    hub.serve(path(s), weights);
    hub.serve("/" + std::string(*s.tokenizer_repo) + "/resolve/main/tokenizer.json", tokenizer);
  }
  static std::string path(const ai_core::ChatModelSpec& s) {
    return "/" + std::string(s.repo) + "/resolve/main/" + std::string(s.file);
  }
  const ai_core::ChatModelSpec& spec(std::string_view id) { return **catalog.find_chat(id); }
  void write_last(const char* name, const std::string& content) {
    fs::create_directories(cache_home() / "parlora");
    std::ofstream(cache_home() / "parlora" / name, std::ios::binary) << content;
  }
  Page& open(int step = 0) {
    g_ctx.reset();
    // The page starts at `step`; show() moves it (0 travels as kZero, since
    // the kit's step signal starts at 0).
    auto env = parlora_ui::test::env_with(
        [step](int s) { return component(TestHost, HostProps{s == 0 ? step : s == kZero ? 0 : s}); });
    env->with_toasts = true;
    page = std::make_shared<Page>(env);
    return *page;
  }
  static constexpr int kZero = 100;
  void show(int step) {
    page->env().step.set(step == 0 ? kZero : step);
    page->settle();
  }
  const AiUiCtx& ctx() { return *g_ctx; }
  // Lets workers and timers run until `done` holds (a hang guard only).
  template <class F>
  bool wait(F done) {
    // A hang guard, not a bound: under the whole suite's load a picture can
    // take longer than ten seconds to paint.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      page->app().advance(50);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The cached smollm2-135m as the last model: the page loads it by itself.
  void load_text() {
    ASSERT_TRUE(cache->put("smollm2-135m/weights.gguf", weights));
    ASSERT_TRUE(cache->put("smollm2-135m/tokenizer.json", tokenizer));
    ASSERT_TRUE(wait([&] { return ctx().load_open.peek(); }));
    page->app().dispatch("//select", "change", ui_runtime::testing::form_value("smollm2-135m"));
    page->app().click(kPrimary);
    ASSERT_TRUE(wait([&] { return ctx().loaded.peek() == std::optional<std::string>("smollm2-135m") && !ctx().busy.peek(); }));
  }
  const parlora_ui::data::models::Chat* chat() { return page->env().app.peek().chat(kLocalAiId); }
};


TEST(AiHostContext, BytesProgressAndDefaults) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  for (const Case& c : {Case{999, "999 B"}, Case{1000, "1 KB"}, Case{999999, "999 KB"}, Case{1000000, "1 MB"},
                        Case{999999999, "999 MB"}, Case{1000000000, "1.0 GB"}, Case{2104932768, "2.1 GB"},
                        Case{19077344, "19 MB"}, Case{0, "0 B"}})
    EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
  clear_progress();
  EXPECT_EQ(take_progress(), std::nullopt);
  set_progress(250, "x");
  EXPECT_EQ(take_progress(), std::optional<ProgressPair>(ProgressPair(100, "x")));
  EXPECT_EQ(take_progress(), std::optional<ProgressPair>(ProgressPair(100, "x"))) << "taking leaves the slot";
  clear_progress();
  EXPECT_EQ(default_text_id(), "tinyllama-stories-15m");
  EXPECT_EQ(default_image_id(), "sd15");
}

// The last-model files as the user's cache holds them.
TEST(AiHostContext, LastModelFilesChooseTheStartingModels) {
  struct Case {
    std::optional<std::string> text_file;
    std::optional<std::string> image_file;
    const char* selected;
    const char* selected_image;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, "tinyllama-stories-15m", "sd15"},
                        Case{"  qwen25-3b-q4\n", std::nullopt, "qwen25-3b-q4", "sd15"},
                        Case{"sdxl-lightning", "sdxl-lightning", "sdxl-lightning", "sdxl-lightning"},
                        Case{"\xff\xfe<b>", std::nullopt, "\xff\xfe<b>", "sd15"}}) {
    Fixture f;
    if (c.text_file) f.write_last("last_text_model", *c.text_file);
    if (c.image_file) f.write_last("last_image_model", *c.image_file);
    f.open(1);
    ASSERT_TRUE(f.wait([&] { return !c.text_file || f.ctx().selected.peek() != "tinyllama-stories-15m"; }));
    EXPECT_EQ(f.ctx().selected.peek(), c.selected);
    EXPECT_EQ(f.ctx().selected_image.peek(), c.selected_image);
  }
  // A file of white space selects the empty id, whose load fails.
  Fixture f;
  f.write_last("last_text_model", " \n");
  f.open(0);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek() && !f.ctx().error.peek().empty(); }));
  EXPECT_EQ(f.ctx().selected.peek(), "");
  EXPECT_EQ(f.ctx().error.peek(), ai_core::to_text(ai_core::Error::InvalidInput));
  EXPECT_TRUE(f.ctx().load_open.peek());
  // An id no catalog knows.
  Fixture g;
  g.write_last("last_text_model", "<script>alert(1)</script>");
  g.open(0);
  ASSERT_TRUE(g.wait([&] { return !g.ctx().error.peek().empty(); }));
  EXPECT_EQ(g.ctx().error.peek(), "unknown model");
  EXPECT_EQ(g.page->app().text(kError), "unknown model");
  EXPECT_TRUE(g.page->app().find("//script").empty());
}

TEST(AiChatHost, AFirstStartOffersTheDefaultModel) {
  Fixture f;
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
  EXPECT_EQ(app.text(kTitle), "No model loaded");
  EXPECT_EQ(app.find("//p[text()='Load a text or image model']").size(), 1u);
  EXPECT_EQ(f.ctx().selected.peek(), "tinyllama-stories-15m");
  EXPECT_FALSE(f.ctx().busy.peek());
  EXPECT_EQ(app.text(kPrimary), "Download & load");
  EXPECT_EQ(f.hub.requests(Fixture::path(f.spec("tinyllama-stories-15m"))), 0u) << "nothing loads by itself";
  // The choices name sizes and notes; the default has no note.
  EXPECT_EQ(app.text("//select/option[1]"), "TinyLlama Stories 15M Q4 (19 MB)");
  EXPECT_EQ(app.text("//select/option[2]"),
            "SmolLM2 135M Instruct Q4_K_M (105 MB) \u2014 About 100 MB download; quick to load on any desktop.");
  // The check its download makes is said before it starts.
  EXPECT_NE(f.page->html().find("Checked against the catalog's SHA-256 digest."), std::string::npos);
  EXPECT_EQ(f.page->html().find("browser"), std::string::npos);
}

// The moved stand-in cases, on the real host: a load follows the worker's
// reports, the busy dialog refuses changing and starting again, then the
// chat streams a reply whose markup stays text.
TEST(AiChatHost, LoadsAModelFollowingItsProgressThenChats) {
  Fixture f;
  f.hub.serve(Fixture::path(f.spec("smollm2-135m")), Served::drip(f.weights, 10, 8192));
  const std::size_t qwen_before = f.hub.requests(Fixture::path(f.spec("qwen25-3b-q4")));
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
  app.dispatch("//select", "change", ui_runtime::testing::form_value("smollm2-135m"));
  EXPECT_EQ(f.ctx().selected.peek(), "smollm2-135m");
  app.click(kPrimary);
  EXPECT_EQ(app.text(kPrimary), "Working\u2026");
  EXPECT_NE(f.page->html().find("Starting\u2026"), std::string::npos);
  std::set<std::string> statuses;
  ASSERT_TRUE(f.wait([&] {
    if (auto p = f.ctx().progress.peek()) statuses.insert(p->second);
    // Closed once loaded; busy until the last steps are done.
    if (!f.ctx().load_open.peek()) return !f.ctx().busy.peek();
    // Busy: changing the model and starting again do nothing. Each click
    // lets the page run, so the load may end between two of them.
    const auto busy_click = [&](const std::string& xpath) {
      if (!f.ctx().busy.peek() || app.find(xpath).size() != 1) return;
      app.click(xpath);
    };
    if (f.ctx().busy.peek() && app.find("//select").size() == 1)
      app.dispatch("//select", "change", ui_runtime::testing::form_value("qwen25-3b-q4"));
    busy_click(kPrimary);
    EXPECT_EQ(f.ctx().selected.peek(), "smollm2-135m");
    return false;
  }));
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const std::string& t) { return t.starts_with("Downloading\u2026 "); }));
  EXPECT_FALSE(f.ctx().load_open.peek());
  EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("smollm2-135m"));
  EXPECT_TRUE(f.ctx().cached.peek().contains("smollm2-135m"));
  EXPECT_EQ(f.ctx().progress.peek(), std::nullopt);
  EXPECT_EQ(take_progress(), std::nullopt);
  EXPECT_EQ(app.text(kTitle), "SmolLM2 135M Instruct Q4_K_M");
  ASSERT_FALSE(f.page->env().went.empty());
  EXPECT_EQ(f.page->env().went.back(), NavTarget::LocalAi());
  EXPECT_EQ(*last_text_model(), "smollm2-135m");
  EXPECT_EQ(f.hub.requests(Fixture::path(f.spec("qwen25-3b-q4"))), qwen_before);

  // A reply streams in place; its markup is text.
  f.scripted->pieces = {"<img src=x onerror=alert(1)>", "", " and ", "more"};
  app.input("//textarea", "  hi there ");
  app.click("//button[@title='Send']");
  EXPECT_TRUE(f.ctx().generating.peek());
  EXPECT_EQ(f.page->env().app.peek().typing_chat, std::optional<std::uint64_t>(kLocalAiId));
  EXPECT_EQ(app.find("//p[text()='Generating\u2026']").size(), 1u);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  EXPECT_EQ(f.page->env().app.peek().typing_chat, std::nullopt);
  ASSERT_EQ(f.chat()->messages.size(), 2u);
  EXPECT_EQ(f.chat()->messages[0].text, "hi there");
  EXPECT_EQ(f.chat()->messages[1].text, "<img src=x onerror=alert(1)> and more");
  EXPECT_TRUE(app.find("//img").empty());
  EXPECT_TRUE(app.find("//*[@onerror]").empty());
  EXPECT_EQ(f.scripted->prompts.back(), "<|im_start|>user\nhi there<|im_end|>\n<|im_start|>assistant\n");
}

// With or without a length from the server the dialog shows the share of
// the file (the catalog knows its exact size) and a growing byte count.
TEST(AiChatHost, ProgressShowsBytesWithoutALength) {
  for (const bool length : {false, true}) {
    SCOPED_TRACE(length);
    Fixture f;
    Served s = Served::drip(f.weights, 10, 8192);
    s.send_length = length;
    f.hub.serve(Fixture::path(f.spec("tinyllama-stories-15m")), s);
    auto& app = f.open(0).app();
    ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
    app.click(kPrimary);
    std::set<ProgressPair> seen;
    ASSERT_TRUE(f.wait([&] {
      if (auto p = f.ctx().progress.peek()) seen.insert(*p);
      return !f.ctx().busy.peek();
    }));
    // Each read of 8192 bytes is a report; the 50 ms polls show some of them.
    std::size_t downloading = 0;
    for (const auto& [pct, status] : seen) {
      const std::string prefix = "Downloading\u2026 ";
      if (!status.starts_with(prefix)) continue;
      const std::uint64_t n = std::stoull(status.substr(prefix.size()));
      if (n == f.tokenizer.size()) continue;  // the tokenizer's own download
      EXPECT_EQ(status, prefix + std::to_string(n) + " bytes");
      EXPECT_EQ(n % 8192 == 0 || n == f.weights.size(), true) << n;
      EXPECT_EQ(pct, n * 100 / f.weights.size()) << n;
      ++downloading;
    }
    EXPECT_GT(downloading, 0u);
    EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("tinyllama-stories-15m"));
  }
}

TEST(AiChatHost, AFailedLoadShowsItsErrorAndAStartAgainClearsIt) {
  struct Case {
    const char* failure;
    Served served;
  };
  Fixture probe;
  std::vector<std::uint8_t> other = probe.weights;
  other[100] ^= 1;
  const std::string refused(ai_core::to_text(ai_core::Error::HubRefused));
  const std::string mismatch(ai_core::to_text(ai_core::Error::ChecksumMismatch));
  for (const Case& c : {Case{refused.c_str(), Served::with_status(404)}, Case{mismatch.c_str(), Served::with_status(200, other)}}) {
    SCOPED_TRACE(c.failure);
    Fixture f;
    f.hub.serve(Fixture::path(f.spec("tinyllama-stories-15m")), c.served);
    auto& app = f.open(0).app();
    ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
    app.click(kPrimary);
    ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
    EXPECT_EQ(app.text(kError), c.failure);
    EXPECT_EQ(app.text(kPrimary), "Download & load");
    EXPECT_TRUE(f.ctx().load_open.peek());
    EXPECT_EQ(f.ctx().loaded.peek(), std::nullopt);
    // Once the load has ended the dialog closes as usual.
    app.click("//button[@title='Close']");
    EXPECT_FALSE(f.ctx().load_open.peek());
    menu(app, "Change model");
    EXPECT_TRUE(f.ctx().load_open.peek());
    EXPECT_EQ(f.ctx().error.peek(), "") << "opening the dialog again clears the failure";
    f.hub.serve(Fixture::path(f.spec("tinyllama-stories-15m")), f.weights);
    f.ctx().error.set(c.failure);
    app.click(kPrimary);
    EXPECT_EQ(f.ctx().error.peek(), "") << "a start clears the failure";
    ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
    EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("tinyllama-stories-15m"));
    // Closing works again once the load has ended.
    EXPECT_FALSE(f.ctx().load_open.peek());
  }
}

// A last model that is cached loads by itself at 100 % at once, makes no
// request, and a second start while it runs does nothing.
TEST(AiChatHost, ACachedLastModelLoadsByItself) {
  Fixture f;
  ASSERT_TRUE(f.cache->put("smollm2-135m/weights.gguf", f.weights));
  ASSERT_TRUE(f.cache->put("smollm2-135m/tokenizer.json", f.tokenizer));
  f.write_last("last_text_model", "smollm2-135m");
  const std::size_t before = f.hub.total_requests();
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().busy.peek() || f.ctx().loaded.peek(); }));
  // A second start while it runs does nothing.
  if (f.ctx().busy.peek() && f.ctx().load_open.peek()) app.click(kPrimary);
  ASSERT_TRUE(f.wait([&] { return f.ctx().loaded.peek().has_value() && !f.ctx().busy.peek(); }));
  EXPECT_EQ(f.hub.total_requests(), before);
  EXPECT_FALSE(f.ctx().load_open.peek());
  EXPECT_EQ(app.text(kTitle), "SmolLM2 135M Instruct Q4_K_M");
  // The speed dial opens the chat without the dialog while a model is loaded.
  f.show(2);
  app.click("//button[@title='New chat']");
  app.click("//button[.//*[text()='Local AI'] or text()='Local AI']");
  EXPECT_EQ(f.page->env().went.back(), NavTarget::LocalAi());
  EXPECT_FALSE(f.ctx().load_open.peek());
}

TEST(AiChatHost, TheSpeedDialOpensTheDialogWithoutAModel) {
  Fixture f;
  auto& app = f.open(2).app();
  f.ctx().error.set("old");
  app.click("//button[@title='New chat']");
  app.click("//button[.//*[text()='Local AI'] or text()='Local AI']");
  EXPECT_TRUE(f.ctx().load_open.peek());
  EXPECT_EQ(f.ctx().error.peek(), "");
  EXPECT_EQ(f.page->env().went.back(), NavTarget::LocalAi());
}

// The header, the composer and its hint follow the signals.
TEST(AiChatHost, TheComposerFollowsWhatIsLoadedAndRunning) {
  Fixture f;
  // The overlays' first look at the cache and the sessions ends once the
  // cached model shows; the signals are the test's from then on.
  ASSERT_TRUE(f.cache->put("qwen25-3b-q4/weights.gguf", f.weights));
  auto& app = f.open(1).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().cached.peek().contains("qwen25-3b-q4"); }));
  f.show(0);
  struct Case {
    std::optional<std::string> loaded, loaded_image;
    bool generating, busy;
    const char* title;
    bool disabled;
    std::optional<std::string> hint;
  };
  for (const Case& c :
       {Case{std::nullopt, std::nullopt, false, false, "No model loaded", true, "Load a text or image model"},
        Case{std::nullopt, "sd15", false, false, "Stable Diffusion 1.5 (image)", false, std::nullopt},
        Case{"smollm2-135m", std::nullopt, true, false, "SmolLM2 135M Instruct Q4_K_M", true, "Generating\u2026"},
        Case{"smollm2-135m", std::nullopt, false, true, "SmolLM2 135M Instruct Q4_K_M", true, std::nullopt},
        Case{"smollm2-135m", "sd15", false, false, "SmolLM2 135M Instruct Q4_K_M", false, std::nullopt}}) {
    SCOPED_TRACE(c.title);
    f.ctx().loaded.set(c.loaded);
    f.ctx().loaded_image.set(c.loaded_image);
    f.ctx().generating.set(c.generating);
    f.ctx().busy.set(c.busy);
    f.page->settle();
    EXPECT_EQ(app.text(kTitle), c.title);
    EXPECT_EQ(app.find("//textarea[@disabled]").size(), c.disabled ? 1u : 0u);
    for (const char* h : {"Load a text or image model", "Generating\u2026"})
      EXPECT_EQ(app.find(std::string("//p[text()='") + h + "']").size(), c.hint == h ? 1u : 0u) << h;
  }
  f.ctx().busy.set(false);
  f.ctx().generating.set(false);
  f.ctx().loaded.set(std::nullopt);
  f.ctx().loaded_image.set(std::nullopt);
  // A text while only an image model is loaded is ignored.
  f.ctx().loaded_image.set("sd15");
  f.page->settle();
  app.input("//textarea", "hello");
  app.click("//button[@title='Send']");
  EXPECT_TRUE(f.chat()->messages.empty());
  EXPECT_FALSE(f.ctx().generating.peek());
}

TEST(AiChatHost, DrawMeACatLoadsTheImageModelAndAttachesThePicture) {
  Fixture f;
  ASSERT_TRUE(f.cache->put("smollm2-135m/weights.gguf", f.weights));
  f.write_last("last_text_model", "smollm2-135m");
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().loaded.peek().has_value() && !f.ctx().busy.peek(); }));
  app.input("//textarea", "draw me a cat");
  app.click("//button[@title='Send']");
  EXPECT_TRUE(f.ctx().image_load_open.peek()) << "no image model yet: its dialog opens";
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  EXPECT_EQ(f.ctx().loaded_image.peek(), std::optional<std::string>("sd15"));
  EXPECT_FALSE(f.ctx().image_load_open.peek());
  EXPECT_EQ(*last_image_model(), "sd15");
  ASSERT_EQ(f.chat()->messages.size(), 2u);
  const auto& m = f.chat()->messages[1];
  EXPECT_TRUE(m.author.is_contact());
  EXPECT_EQ(m.text, "Generated image");
  ASSERT_TRUE(m.attachment);
  EXPECT_EQ(m.attachment->name, "generated.png");
  EXPECT_EQ(m.attachment->mime, "image/png");
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(m.attachment->data_url && m.attachment->data_url->starts_with(prefix));
  // The engine's own picture for the prompt, byte for byte.
  const auto decoded = *support::base64_decode(m.attachment->data_url->substr(prefix.size()));
  {
    auto same = light_engine();
    ASSERT_TRUE(same->load(**f.catalog.find_image("sd15"), ai_core::testing::as_bytes([] {
      std::vector<std::vector<std::uint8_t>> bytes;
      for (const auto& file : sd15_files()) bytes.push_back(file.second);
      return bytes;
    }())));
    auto painted = same->generate("cat", ai_core::image::settings_for(ai_core::ImageModelKind::Sd15));
    ASSERT_TRUE(painted);
    EXPECT_EQ(decoded, painted->bytes);
  }
  EXPECT_EQ(m.attachment->size, decoded.size());
  // The picture reader takes what the data address holds.
  const fs::path png = f.dir / "generated.png";
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(decoded.data()),
                                             static_cast<std::streamsize>(decoded.size()));
  FILE* pil = ::popen(("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                       "im.load(); print(im.format, *im.size)' '" + png.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(pil, nullptr);
  char out[256] = {};
  const std::size_t n = std::fread(out, 1, sizeof out - 1, pil);
  ::pclose(pil);
  EXPECT_EQ(std::string(out, n), "PNG 512 512\n");
  // With the model loaded the next request paints at once.
  app.input("//textarea", "/image a dog");
  app.click("//button[@title='Send']");
  EXPECT_FALSE(f.ctx().image_load_open.peek());
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  EXPECT_EQ(f.chat()->messages.size(), 4u);
}

TEST(AiChatHost, AFailedImageLoadFailsThePlaceholder) {
  Fixture f;
  f.hub.serve("/test/sd15/resolve/main/files/vae.fp16.safetensors", Served::with_status(404));
  auto& app = f.open(0).app();
  f.load_text();
  app.input("//textarea", "Draw me an owl");
  app.click("//button[@title='Send']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  const std::string failed = "Image error: " + std::string(ai_core::to_text(ai_core::Error::HubRefused));
  EXPECT_EQ(f.chat()->messages.back().text, failed);
  EXPECT_FALSE(f.chat()->messages.back().attachment.has_value());
  EXPECT_EQ(f.ctx().error.peek(), failed);
  EXPECT_TRUE(f.ctx().image_load_open.peek()) << "the dialog stays open with the failure";
  EXPECT_EQ(f.page->env().app.peek().typing_chat, std::nullopt);
}

// A reply that fails says why in an error toast, since the load dialogs
// that show `error` are closed while chatting.
TEST(AiChatHost, AFailedReplyShowsItsTextInAToast) {
  Fixture f;
  auto& app = f.open(0).app();
  f.load_text();
  f.scripted->fail_start = true;
  app.input("//textarea", "hello");
  app.click("//button[@title='Send']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  EXPECT_EQ(f.ctx().error.peek(), ai_core::to_text(ai_core::Error::Engine));
  EXPECT_NE(f.page->html().find("engine failure"), std::string::npos);
  // The reply's bubble comes with its first text: a reply that failed first leaves none.
  ASSERT_EQ(f.chat()->messages.size(), 1u);
  EXPECT_EQ(f.chat()->messages[0].text, "hello");
  // Pieces that are empty while the prompt is read show no bubble either.
  f.scripted->fail_start = false;
  f.scripted->pieces = {"", "", "", "late"};
  app.input("//textarea", "again");
  app.click("//button[@title='Send']");
  ASSERT_TRUE(f.wait([&] {
    EXPECT_NE(f.chat()->messages.back().text, "") << "an empty bubble";
    return !f.ctx().generating.peek();
  }));
  EXPECT_EQ(f.chat()->messages.back().text, "late");
  EXPECT_EQ(f.page->env().app.peek().typing_chat, std::nullopt);
}

TEST(AiChatHost, LeavingMidLoadOrMidTurnEndsBusyAndGenerating) {
  Fixture f;
  f.hub.serve(Fixture::path(f.spec("smollm2-135m")), Served::drip(f.weights, 20, 4096));
  f.write_last("last_text_model", "smollm2-135m");
  f.open(0);
  ASSERT_TRUE(f.wait([&] { return f.ctx().busy.peek(); }));
  f.show(1);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("smollm2-135m"));
  EXPECT_FALSE(f.ctx().load_open.peek());

  f.show(0);
  f.scripted->pieces = std::vector<std::string>(40, "x");
  f.page->app().input("//textarea", "go");
  f.page->app().click("//button[@title='Send']");
  f.show(1);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  EXPECT_EQ(f.page->env().app.peek().typing_chat, std::nullopt);
  EXPECT_EQ(f.chat()->messages.back().text, std::string(40, 'x'));
}

// While a stalled download holds the text session's lock the overlays still
// render, and clearing the chat and removing a model finish.
TEST(AiChatHost, AStalledDownloadLeavesTheInterfaceWorking) {
  Fixture f;
  ASSERT_TRUE(f.cache->put("tinyllama-stories-15m/weights.gguf", f.weights));
  f.hub.serve(Fixture::path(f.spec("smollm2-135m")), Served::stalled(f.weights, 5000));
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
  f.page->env().app.with_mut([](parlora_ui::state::AppState& s) {
    s.send_message(kLocalAiId, "before");
  });
  app.dispatch("//select", "change", ui_runtime::testing::form_value("smollm2-135m"));
  const std::size_t stalls = f.hub.stalls();
  app.click(kPrimary);
  f.hub.wait_stalled(stalls + 1);
  app.advance(200);
  EXPECT_NE(f.page->html().find("Compute: CPU"), std::string::npos) << "the compute text, without the lock";
  menu(app, "Clear chat");
  EXPECT_TRUE(f.chat()->messages.empty());
  f.ctx().manage_open.set(true);
  f.page->settle();
  ASSERT_TRUE(f.wait([&] { return f.ctx().cached.peek().contains("tinyllama-stories-15m"); }));
  app.click("(//li)[1]//button[text()='Clear']");
  app.click("//button[text()='Clear from cache']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().cached.peek().contains("tinyllama-stories-15m"); }));
  EXPECT_FALSE(*f.cache->contains("tinyllama-stories-15m/weights.gguf"));
  EXPECT_TRUE(f.ctx().busy.peek()) << "the download still holds the lock";
  f.hub.release_stalls();
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("smollm2-135m"));
}

// Cancel stops a download the server holds at once; the part already
// fetched stays for the next start, which resumes from it. A model in the
// cache offers "Load".
TEST(AiChatHost, CancelStopsAStalledDownloadAndTheNextStartResumes) {
  Fixture f;
  ASSERT_TRUE(f.cache->put("tinyllama-stories-15m/weights.gguf", f.weights));
  ASSERT_TRUE(f.cache->put("tinyllama-stories-15m/tokenizer.json", f.tokenizer));
  const std::string path = Fixture::path(f.spec("smollm2-135m"));
  f.hub.serve(path, Served::stalled(f.weights, 16384));
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
  app.dispatch("//select", "change", ui_runtime::testing::form_value("smollm2-135m"));
  EXPECT_EQ(app.text(kPrimary), "Download & load");
  const std::size_t stalls = f.hub.stalls();
  app.click(kPrimary);
  f.hub.wait_stalled(stalls + 1);
  const fs::path part = f.cache->root() / "smollm2-135m/weights.gguf.part";
  ASSERT_TRUE(f.wait([&] {
    std::error_code ec;
    return fs::file_size(part, ec) == 16384;
  }));
  // The close button puts the dialog away while the download goes on, so the
  // rest of the window can be used; "Change model" shows it again.
  app.click("//button[@title='Close']");
  EXPECT_FALSE(f.ctx().load_open.peek());
  EXPECT_TRUE(f.ctx().busy.peek());
  menu(app, "Change model");
  EXPECT_TRUE(f.ctx().load_open.peek());
  EXPECT_EQ(app.text(kPrimary), "Working\u2026");
  app.click("//footer//button[1]");
  // The server still holds the response: only the cancel ends the load.
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  EXPECT_EQ(app.text(kError), "Download cancelled.");
  EXPECT_TRUE(f.ctx().load_open.peek());
  EXPECT_EQ(fs::file_size(part), 16384u);
  EXPECT_FALSE(fs::exists(f.cache->root() / "smollm2-135m/weights.gguf"));
  f.hub.release_stalls();

  f.hub.serve(path, f.weights);
  app.click(kPrimary);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("smollm2-135m"));
  const auto ranges = f.hub.ranges(path);
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.back(), "bytes=16384-");
  EXPECT_FALSE(fs::exists(part));

  // Cached now: the dialog offers to load it, not to download it.
  f.ctx().load_open.set(true);
  f.page->settle();
  app.dispatch("//select", "change", ui_runtime::testing::form_value("tinyllama-stories-15m"));
  ASSERT_TRUE(f.wait([&] { return f.ctx().cached.peek().contains("tinyllama-stories-15m"); }));
  EXPECT_EQ(app.text(kPrimary), "Load");
}

TEST(AiChatHost, AThrowingWorkerPanicsThenTheLockRefuses) {
  Fixture f;
  f.scripted->throw_on_load = true;
  auto& app = f.open(0).app();
  ASSERT_TRUE(f.wait([&] { return f.ctx().load_open.peek(); }));
  app.click(kPrimary);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  EXPECT_EQ(f.ctx().error.peek(), "worker thread panicked");
  app.click(kPrimary);
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  EXPECT_EQ(f.ctx().error.peek(), "session lock");
  f.ctx().manage_open.set(true);
  f.page->settle();
  ASSERT_TRUE(f.wait([&] { return f.page->html().find("Storage: 0 B") != std::string::npos; }));
  f.ctx().load_open.set(true);
  f.page->settle();
  EXPECT_NE(f.page->html().find("Compute: cpu"), std::string::npos);
  menu(app, "Clear chat");  // passes the poisoned lock over
}

// The moved storage case and the panel's rows, on the real cache.
TEST(AiChatHost, StorageRemovesAModelOnlyAfterConfirmation) {
  Fixture f;
  ASSERT_TRUE(f.cache->put("tinyllama-stories-15m/weights.gguf", f.weights));
  auto& app = f.open(0).app();
  f.load_text();
  f.ctx().manage_open.set(true);
  f.page->settle();
  ASSERT_TRUE(f.wait([&] { return f.ctx().cached.peek().size() == 2; }));
  const auto row = [&](int i) { return app.text("(//li)[" + std::to_string(i) + "]/div[1]/p[2]"); };
  EXPECT_EQ(row(1), "19 MB \u00b7 In cache");
  EXPECT_EQ(row(2), "105 MB \u00b7 Loaded");
  EXPECT_EQ(row(6), "2.1 GB \u00b7 Not in cache");
  ASSERT_TRUE(f.wait([&] { return f.page->html().find("Storage: " + format_bytes(2 * f.weights.size() + f.tokenizer.size())) != std::string::npos; }));
  app.click("(//li)[2]//button[text()='Clear']");
  EXPECT_EQ(f.ctx().pending_removal.peek(), std::optional<std::string>("smollm2-135m"));
  app.click("//button[text()='Keep']");
  EXPECT_EQ(f.ctx().pending_removal.peek(), std::nullopt);
  EXPECT_TRUE(f.ctx().cached.peek().contains("smollm2-135m"));
  app.click("(//li)[2]//button[text()='Clear']");
  app.click("//button[text()='Clear from cache']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().cached.peek().contains("smollm2-135m"); }));
  EXPECT_EQ(f.ctx().pending_removal.peek(), std::nullopt);
  EXPECT_EQ(row(2), "105 MB \u00b7 Loaded") << "the engine keeps the weights";
  EXPECT_FALSE(*f.cache->contains("smollm2-135m/tokenizer.json"));
  ASSERT_TRUE(f.wait([&] { return f.page->html().find("Storage: " + format_bytes(f.weights.size())) != std::string::npos; }));
  // Loading from the panel closes it and opens the dialog with that model.
  app.click("(//li)[1]//button[text()='Load']");
  EXPECT_FALSE(f.ctx().manage_open.peek());
  EXPECT_TRUE(f.ctx().load_open.peek());
  EXPECT_EQ(f.ctx().selected.peek(), "tinyllama-stories-15m");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().busy.peek(); }));
  f.ctx().manage_open.set(true);
  f.page->settle();
  EXPECT_EQ(row(1), "19 MB \u00b7 Loaded");
  EXPECT_EQ(row(2), "105 MB \u00b7 Not in cache");
}

TEST(AiChatHost, ClearChatForgetsTheConversationAndKeepsTheModel) {
  Fixture f;
  auto& app = f.open(0).app();
  f.load_text();
  app.input("//textarea", "one");
  app.click("//button[@title='Send']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  menu(app, "Clear chat");
  EXPECT_TRUE(f.chat()->messages.empty());
  EXPECT_EQ(f.ctx().loaded.peek(), std::optional<std::string>("smollm2-135m"));
  app.input("//textarea", "two");
  app.click("//button[@title='Send']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  EXPECT_EQ(f.scripted->prompts.back(), "<|im_start|>user\ntwo<|im_end|>\n<|im_start|>assistant\n")
      << "a fresh conversation";
  // The dialog's match follows the choice.
  menu(app, "Change model");
  EXPECT_EQ(app.text(kPrimary), "Open chat");
  app.dispatch("//select", "change", ui_runtime::testing::form_value("qwen25-3b-q4"));
  EXPECT_EQ(app.text(kPrimary), "Download & load");
  app.dispatch("//select", "change", ui_runtime::testing::form_value("smollm2-135m"));
  EXPECT_EQ(app.text(kPrimary), "Open chat");
  const std::size_t went = f.page->env().went.size();
  app.click(kPrimary);
  EXPECT_FALSE(f.ctx().load_open.peek());
  EXPECT_EQ(f.page->env().went.size(), went + 1) << "the loaded model opens the chat, no thread";
}

// Removing an image model takes its artifacts; a chat model's removal
// leaves them.
TEST(AiHostContext, RemovingAModelTakesOnlyItsOwnFiles) {
  Fixture f;
  const std::vector<std::string> sd15 = {"sd15/unet.fp16.safetensors", "sd15/vae.fp16.safetensors",
                                         "sd15/text_encoder.fp16.safetensors", "sd15/tokenizer.json"};
  const auto put_all = [&] {
    for (const auto& k : sd15) ASSERT_TRUE(f.cache->put(k, f.tokenizer));
    ASSERT_TRUE(f.cache->put("smollm2-135m/weights.gguf", f.weights));
    ASSERT_TRUE(f.cache->put("smollm2-135m/tokenizer.json", f.tokenizer));
  };
  put_all();
  struct Case {
    const char* id;
    bool image_kept, chat_kept;
  };
  for (const Case& c : {Case{"sd15", false, true}, Case{"smollm2-135m", true, false}, Case{"nothing-here", true, true}}) {
    SCOPED_TRACE(c.id);
    put_all();
    g_remove_id = c.id;
    g_removed.reset();
    f.open(1);
    f.show(3);
    ASSERT_TRUE(f.wait([] { return g_removed.has_value(); }));
    EXPECT_TRUE(*g_removed);
    for (const auto& k : sd15) EXPECT_EQ(*f.cache->contains(k), c.image_kept) << k;
    EXPECT_EQ(*f.cache->contains("smollm2-135m/weights.gguf"), c.chat_kept);
    EXPECT_EQ(*f.cache->contains("smollm2-135m/tokenizer.json"), c.chat_kept);
  }
}

// The real engine on the served file: the reply is the concatenation of the
// pieces and ends the history's assistant turn.
TEST(AiChatHost, ARealModelStreamsItsReply) {
  Fixture f(true);
  auto& app = f.open(0).app();
  f.load_text();
  app.input("//textarea", "w7 w8 w9");
  app.click("//button[@title='Send']");
  ASSERT_TRUE(f.wait([&] { return !f.ctx().generating.peek(); }));
  auto guard = ai_core::text_session::SESSION.lock();
  ASSERT_TRUE(guard);
  const auto& h = (*guard)->history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(f.chat()->messages.back().text, h[1].text);
  EXPECT_FALSE(h[1].text.empty());
}

}  // namespace
}  // namespace quarn_app::ai_native
