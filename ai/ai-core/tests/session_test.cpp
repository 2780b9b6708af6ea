// The text and image sessions and their workers, over models served by the
// test's hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <new>

#include "ai_core/image_session.hpp"
#include "ai_core/session.hpp"
#include "made_chat.hpp"
#include "serve.hpp"

namespace ai_core {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::Served;

// An engine that records its prompts and hands out fixed pieces; it throws
// on load when asked to, as a model too big for memory does.
class ScriptedEngine final : public InferenceEngine {
 public:
  std::vector<std::string> prompts;
  std::vector<std::string> pieces = {"Hel", "", "lo"};
  bool throw_on_load = false;
  std::expected<void, Error> load(const ChatModelSpec&, inference::Bytes, std::optional<inference::Bytes>) override {
    if (throw_on_load) throw std::bad_alloc();
    return {};
  }
  std::expected<void, Error> start(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    next_ = 0;
    return {};
  }
  std::expected<std::optional<std::string>, Error> next_token() override {
    if (next_ >= pieces.size()) return std::optional<std::string>();
    return std::optional<std::string>(pieces[next_++]);
  }
  void reset() override { next_ = pieces.size(); }

 private:
  std::size_t next_ = 0;
};

struct Models {
  testing::TestServer& server = testing::hub_server();
  inference::testing::TempDir dir;
  std::shared_ptr<DiskCache> cache = std::make_shared<DiskCache>(dir / "ai");
  std::shared_ptr<HttpFetcher> fetcher = std::make_shared<HttpFetcher>();
  testing::TestCatalog catalog;
  ChatLookup lookup() {
    return [this](std::string_view id) { return catalog.find_chat(id); };
  }
  const ChatModelSpec& served_chat(const std::string& id, std::uint32_t seed) {
    const auto w = testing::make_chat_model(seed);
    const auto tok = bytes_of(testing::chat_tokenizer_json());
    const auto& s = catalog.chat(id, "Chat " + id, w, &tok);
    server.serve("/" + std::string(s.repo) + "/resolve/main/model.gguf", w);
    server.serve("/" + std::string(*s.tokenizer_repo) + "/resolve/main/tokenizer.json", tok);
    return s;
  }
};

TEST(TextSession, LoadsAServedModelAndRepliesFromTheWholeHistory) {
  Models m;
  m.served_chat("session-real", 3);
  AiSession s(std::make_unique<GgufEngine>(), m.fetcher, m.cache, m.lookup());
  EXPECT_EQ(s.generate_user("hi").error(), Error::NotLoaded);
  EXPECT_EQ(s.next_token().error(), Error::NotLoaded);
  EXPECT_EQ(s.pull_and_load("", nullptr).error(), Error::InvalidInput);
  EXPECT_EQ(s.pull_and_load("nope", nullptr).error(), Error::UnknownModel);
  ASSERT_TRUE(s.pull_and_load("session-real", nullptr));
  EXPECT_EQ(s.facts().loaded_id, std::optional<std::string>("session-real"));
  EXPECT_EQ(s.generate_user(" \n\t ").error(), Error::InvalidInput);
  EXPECT_TRUE(s.history().empty()) << "a blank message leaves no turn";
  ASSERT_TRUE(s.generate_user("  w5 w6 "));
  std::string joined;
  for (int guard = 0; guard < 100; ++guard) {
    auto p = s.next_token();
    ASSERT_TRUE(p);
    if (!*p) break;
    joined += **p;
  }
  ASSERT_EQ(s.history().size(), 2u);
  EXPECT_EQ(s.history()[0].text, "w5 w6");
  EXPECT_EQ(s.history()[0].role, ChatRole::User);
  EXPECT_EQ(s.history()[1].role, ChatRole::Assistant);
  EXPECT_EQ(s.history()[1].text, joined);
  s.clear();
  EXPECT_TRUE(s.history().empty());
  EXPECT_EQ(s.facts().loaded_id, std::optional<std::string>("session-real")) << "clearing keeps the model";
}

TEST(TextSession, ASecondModelsPromptHoldsTheFirstModelsTurns) {
  Models m;
  m.served_chat("first-model", 4);
  m.served_chat("second-model", 5);
  auto engine = std::make_unique<ScriptedEngine>();
  ScriptedEngine* e = engine.get();
  AiSession s(std::move(engine), m.fetcher, m.cache, m.lookup());
  ASSERT_TRUE(s.pull_and_load("first-model", nullptr));
  ASSERT_TRUE(s.generate_user("one"));
  while (**s.next_token() != "lo") {
  }
  ASSERT_TRUE(s.pull_and_load("second-model", nullptr));
  ASSERT_TRUE(s.generate_user("two"));
  ASSERT_EQ(e->prompts.size(), 2u);
  EXPECT_EQ(e->prompts[1],
            "<|im_start|>user\none<|im_end|>\n<|im_start|>assistant\nHello<|im_end|>\n<|im_start|>user\ntwo<|im_end|>\n"
            "<|im_start|>assistant\n");
  // A failed load keeps the model before it.
  e->throw_on_load = false;
  EXPECT_EQ(s.pull_and_load("missing-model", nullptr).error(), Error::UnknownModel);
  EXPECT_EQ(s.loaded_spec()->id, "second-model");
}

TEST(TextSession, WorkersStreamPiecesAndAThrowingOnePoisonsTheLock) {
  Models m;
  m.served_chat("worker-model", 6);
  auto engine = std::make_unique<ScriptedEngine>();
  ScriptedEngine* e = engine.get();
  auto session = std::make_unique<AiSession>(std::move(engine), m.fetcher, m.cache, m.lookup());
  auto facts = session->facts();
  text_session::SESSION.install(std::move(session), facts);

  std::vector<text_session::ReplyItem> items;
  const text_session::ReplySink sink = [&](text_session::ReplyItem i) {
    items.push_back(std::move(i));
    return true;
  };
  text_session::reply_worker("hello", sink);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<text_session::Failure>(items[0]).text, "model not loaded");

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  EXPECT_EQ(text_session::load_worker("worker-model", [&](std::uint64_t d, std::optional<std::uint64_t> t) {
              reports.emplace_back(d, t);
            }),
            std::nullopt);
  EXPECT_EQ(text_session::SESSION.facts().loaded_id, std::optional<std::string>("worker-model"));
  EXPECT_EQ(reports.front().first, 0u);

  items.clear();
  text_session::reply_worker("hello", sink);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<text_session::Piece>(items[0]).text, "Hel");
  EXPECT_EQ(std::get<text_session::Piece>(items[1]).text, "");
  EXPECT_EQ(std::get<text_session::Piece>(items[2]).text, "lo");
  EXPECT_TRUE(std::holds_alternative<text_session::End>(items[3]));

  // A receiver that is gone stops the worker after the current piece.
  int sent = 0;
  text_session::reply_worker("again", [&](text_session::ReplyItem) { return ++sent < 1; });
  EXPECT_EQ(sent, 1);

  e->throw_on_load = true;
  EXPECT_THROW((void)text_session::load_worker("worker-model", nullptr), std::bad_alloc);
  EXPECT_TRUE(text_session::SESSION.poisoned());
  EXPECT_EQ(text_session::load_worker("worker-model", nullptr), std::optional<std::string>("session lock"));
  items.clear();
  text_session::reply_worker("hello", sink);
  EXPECT_EQ(std::get<text_session::Failure>(items.at(0)).text, "session lock");
}

// An image engine that keeps what it was given and paints a fixed picture.
class PaintingEngine final : public image::ImageEngine {
 public:
  std::size_t loads = 0;
  std::vector<std::size_t> sizes;
  std::expected<void, Error> load(const ImageModelSpec&, std::vector<inference::Bytes> artifacts) override {
    ++loads;
    sizes.clear();
    for (const auto& a : artifacts) sizes.push_back(a.size());
    return {};
  }
  std::expected<image::GeneratedImage, Error> generate(std::string_view, const image::ImageGenOptions& o) override {
    options = o;
    return image::GeneratedImage{{0x89, 'P', 'N', 'G'}, "image/png"};
  }
  image::ImageGenOptions options;
};

struct ImageModels : Models {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"unet.fp16.safetensors", std::vector<std::uint8_t>(30000, 1)},
      {"vae.fp16.safetensors", std::vector<std::uint8_t>(20000, 2)},
      {"text_encoder.fp16.safetensors", std::vector<std::uint8_t>(10000, 3)},
      {"tokenizer.json", bytes_of("{}")}};
  const ImageModelSpec& served(const std::string& id, ImageModelKind kind = ImageModelKind::Sd15) {
    const auto& s = catalog.image(id, "Image " + id, kind, files);
    for (const auto& [name, bytes] : files) server.serve("/" + std::string(s.repo) + "/resolve/main/files/" + name, bytes);
    return s;
  }
  std::string url(const ImageModelSpec& s, const std::string& name) {
    return "/" + std::string(s.repo) + "/resolve/main/files/" + name;
  }
  image::ImageLookup image_lookup() {
    return [this](std::string_view id) { return catalog.find_image(id); };
  }
};

TEST(ImageSession, PullsResumesAndReportsOverAllFiles) {
  ImageModels m;
  const auto& spec = m.served("img-resume");
  m.server.serve(m.url(spec, "vae.fp16.safetensors"), Served::with_status(404));
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> r;
  const Progress rec = [&](std::uint64_t d, std::optional<std::uint64_t> t) { r.emplace_back(d, t); };
  EXPECT_EQ(image::pull_image_spec(spec, *m.fetcher, *m.cache, rec).error(), Error::Fetch);
  EXPECT_TRUE(*m.cache->contains("img-resume/unet.fp16.safetensors"));
  EXPECT_EQ(image::cached_image_artifacts(*m.cache, spec).error(), Error::NotLoaded);
  m.server.serve(m.url(spec, "vae.fp16.safetensors"), m.files[1].second);
  r.clear();
  ASSERT_TRUE(image::pull_image_spec(spec, *m.fetcher, *m.cache, rec));
  EXPECT_EQ(m.server.requests(m.url(spec, "unet.fp16.safetensors")), 1u) << "the stored UNet is not fetched again";
  EXPECT_EQ(m.server.requests(m.url(spec, "vae.fp16.safetensors")), 2u);
  // The cached UNet counts first; the rest run on from there to the total.
  EXPECT_EQ(r.front().first, 30000u);
  std::uint64_t last = 0;
  for (const auto& [d, t] : r) {
    EXPECT_GE(d, last);
    EXPECT_EQ(t, std::optional<std::uint64_t>(spec.size_bytes));
    last = d;
  }
  EXPECT_EQ(last, spec.size_bytes);

  // Fully cached: four reports, no request.
  const std::size_t before = m.server.total_requests();
  r.clear();
  auto engine = std::make_unique<PaintingEngine>();
  PaintingEngine* e = engine.get();
  image::ImageSession s(std::move(engine), m.fetcher, m.cache, m.image_lookup());
  ASSERT_TRUE(s.pull_and_load("img-resume", rec));
  EXPECT_EQ(m.server.total_requests(), before);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r.back().first, spec.size_bytes);
  EXPECT_EQ(e->sizes, (std::vector<std::size_t>{30000, 20000, 10000, 2}));
  EXPECT_EQ(s.pull_and_load("unknown", nullptr).error(), Error::UnknownModel);
  EXPECT_EQ(s.loaded_spec()->id, "img-resume");
}

TEST(ImageSession, EveryDigestIsCheckedEvenZeros) {
  ImageModels m;
  const auto& spec = m.served("img-zeros");
  auto& arts = const_cast<ImageArtifact&>(spec.artifacts[0]);
  static const std::string zeros(64, '0');
  arts.sha256 = zeros;
  EXPECT_EQ(image::pull_image_spec(spec, *m.fetcher, *m.cache, nullptr).error(), Error::ChecksumMismatch);
  EXPECT_FALSE(*m.cache->contains("img-zeros/unet.fp16.safetensors"));
  arts.sha256 = "digest-not-yet-recorded";
  EXPECT_EQ(image::pull_image_spec(spec, *m.fetcher, *m.cache, nullptr).error(), Error::InvalidInput);
}

TEST(ImageSession, WorkersGiveTheHintAndGenerateWithTheKindsSettings) {
  ImageModels m;
  m.served("sd-ok");
  m.served("sdxl-lightning", ImageModelKind::Sdxl);
  const auto& broken = m.served("sd-broken");
  m.server.serve(m.url(broken, "unet.fp16.safetensors"), Served::with_status(404));
  m.server.serve("/test/sdxl-lightning/resolve/main/files/unet.fp16.safetensors", Served::with_status(500));
  auto engine = std::make_unique<PaintingEngine>();
  PaintingEngine* e = engine.get();
  auto session = std::make_unique<image::ImageSession>(std::move(engine), m.fetcher, m.cache, m.image_lookup());
  auto facts = session->facts();
  image_session::SESSION.install(std::move(session), facts);
  EXPECT_EQ(image_session::generate_worker("cat").error(), "model not loaded");
  EXPECT_EQ(image_session::load_worker("sdxl-lightning", nullptr),
            std::optional<std::string>("fetch failed Try the lighter sd15 model."));
  EXPECT_EQ(image_session::load_worker("sd-broken", nullptr), std::optional<std::string>("fetch failed"));
  EXPECT_EQ(image_session::load_worker("sd-ok", nullptr), std::nullopt);
  EXPECT_EQ(image_session::SESSION.facts().loaded_id, std::optional<std::string>("sd-ok"));
  auto img = image_session::generate_worker("cat");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->mime, "image/png");
  EXPECT_EQ(e->options.steps, 20u);
  EXPECT_EQ(e->options.width, 512u);
  EXPECT_EQ(image::settings_for(ImageModelKind::Sdxl).width, 1024u);
  EXPECT_EQ(image::settings_for(ImageModelKind::Sdxl).steps, 4u);
}

TEST(ImageIntent, PhrasesAndTheSlashCommand) {
  struct Case {
    const char* message;
    std::optional<std::string> prompt;
  };
  for (const Case& c : {Case{"Draw me a cat", "cat"}, Case{"DRAW ME AN OWL", "OWL"}, Case{"draw me sunsets", "sunsets"},
                        Case{"draw me a", std::nullopt}, Case{"draw me an", std::nullopt},
                        Case{"Generate an image of a boat at dawn", "a boat at dawn"},
                        Case{"/image: a red fox", "a red fox"}, Case{"/image", std::nullopt},
                        Case{"/image:::", std::nullopt}, Case{"/imagecat", "cat"},
                        Case{"make a picture of    ", std::nullopt}, Case{"hello", std::nullopt},
                        Case{"Please draw me a cat", std::nullopt}, Case{"draw me a Käse", "Käse"}})
    EXPECT_EQ(image::parse_image_intent(c.message), c.prompt) << c.message;
}

}  // namespace
}  // namespace ai_core
