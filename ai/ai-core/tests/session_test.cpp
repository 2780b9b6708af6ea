// The text and image sessions and their workers, over models served by the
// test's hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "ai_core/image_session.hpp"
#include "ai_core/session.hpp"
#include "image_made.hpp"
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
  // The empty piece in the middle checks that callers do not take it for the end of the reply.
  std::vector<std::string> pieces = {"Hel", "", "lo"};
  bool throw_on_load = false;
  std::expected<void, Error> load(const ChatModelSpec&, inference::Bytes, std::optional<inference::Bytes>) override {
    // Throws instead of returning an Error, so the exception has to pass through the session and
    // its worker.
    if (throw_on_load) throw std::bad_alloc();
    return {};
  }
  std::expected<void, Error> start(std::string_view prompt) override {
    // Keeps the whole prompt text, so a test can compare exactly what the session built from its
    // history.
    prompts.emplace_back(prompt);
    next_ = 0;
    return {};
  }
  std::expected<std::optional<std::string>, Error> next_token() override {
    // The end is a success that holds an empty optional, unlike an empty string, which is an
    // ordinary piece.
    if (next_ >= pieces.size()) return std::optional<std::string>();
    return std::optional<std::string>(pieces[next_++]);
  }
  // Moves past the last piece, so next_token() reports the end until start() rewinds.
  void reset() override { next_ = pieces.size(); }

 private:
  std::size_t next_ = 0;
};

// What the session tests share: the hub, a cache, a fetcher and a catalog. The hub outlives each
// test and keeps its counts by path, so model ids must differ between tests that count requests or
// replace files. Members are built in order: the hub first, which sets the hub address, and dir
// before the cache that lies in it.
struct Models {
  testing::TestServer& server = testing::hub_server();
  inference::testing::TempDir dir;
  std::shared_ptr<DiskCache> cache = std::make_shared<DiskCache>(dir / "ai");
  std::shared_ptr<HttpFetcher> fetcher = std::make_shared<HttpFetcher>();
  testing::TestCatalog catalog;
  ChatLookup lookup() {
    // Captures this, so the Models object must live as long as a session that still looks up ids.
    return [this](std::string_view id) { return catalog.find_chat(id); };
  }
  // Adds a catalog entry with the digests of these very bytes and serves them where its repo
  // fields point: id "x" gives "/test/x/resolve/main/model.gguf" and
  // "/test/x-tok/resolve/main/tokenizer.json". The returned reference stays valid when more
  // entries are added, since the catalog keeps them in a deque.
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
  // Before a load, asking for a reply and asking for a piece are both refused.
  EXPECT_EQ(s.generate_user("hi").error(), Error::NotLoaded);
  EXPECT_EQ(s.next_token().error(), Error::NotLoaded);
  // The test catalog tells an empty id, InvalidInput, from one it does not list, UnknownModel, and
  // the session is expected to report the same.
  EXPECT_EQ(s.pull_and_load("", nullptr).error(), Error::InvalidInput);
  EXPECT_EQ(s.pull_and_load("nope", nullptr).error(), Error::UnknownModel);
  ASSERT_TRUE(s.pull_and_load("session-real", nullptr));
  EXPECT_EQ(s.facts().loaded_id, std::optional<std::string>("session-real"));
  EXPECT_EQ(s.generate_user(" \n\t ").error(), Error::InvalidInput);
  EXPECT_TRUE(s.history().empty()) << "a blank message leaves no turn";
  // The spaces around the message are there to be trimmed: the history must hold "w5 w6".
  ASSERT_TRUE(s.generate_user("  w5 w6 "));
  std::string joined;
  // The made model need not reach its end id soon, so the loop stops after 100 pieces at the
  // latest.
  for (int guard = 0; guard < 100; ++guard) {
    auto p = s.next_token();
    ASSERT_TRUE(p);
    // Two layers: p says whether the step worked, and *p is empty when the reply is over.
    if (!*p) break;
    joined += **p;
  }
  ASSERT_EQ(s.history().size(), 2u);
  EXPECT_EQ(s.history()[0].text, "w5 w6");
  EXPECT_EQ(s.history()[0].role, ChatRole::User);
  EXPECT_EQ(s.history()[1].role, ChatRole::Assistant);
  // The stored assistant turn must equal the pieces joined in the order they were handed out.
  EXPECT_EQ(s.history()[1].text, joined);
  s.clear();
  EXPECT_TRUE(s.history().empty());
  EXPECT_EQ(s.facts().loaded_id, std::optional<std::string>("session-real")) << "clearing keeps the model";
}

// The default model's way: one GGUF file that carries its vocabulary, one
// digest, no tokenizer file; and a model file the user chose from disk.
TEST(TextSession, AGgufWithItsOwnVocabularyLoadsAloneAndAChosenFileIsChecked) {
  Models m;
  const auto w = testing::make_chat_model(7);
  // A null tokenizer leaves the entry's tokenizer fields unset, so the vocabulary has to come from
  // the GGUF file.
  const auto& own = m.catalog.chat("own-vocab", "Own", w, nullptr);
  m.server.serve("/" + std::string(own.repo) + "/resolve/main/model.gguf", w);
  AiSession s(std::make_unique<GgufEngine>(), m.fetcher, m.cache, m.lookup());
  auto loaded = s.pull_and_load("own-vocab", nullptr);
  ASSERT_TRUE(loaded) << to_text(loaded.error());
  // The result tells how the file was checked: here its digest matched the one in the catalog
  // entry.
  EXPECT_EQ(*loaded, DigestCheck::Catalog);
  ASSERT_TRUE(s.generate_user("hello"));
  auto first = s.next_token();
  ASSERT_TRUE(first) << to_text(first.error());
  EXPECT_FALSE(*m.cache->contains("own-vocab/tokenizer.json")) << "no tokenizer file was fetched";

  // The file on disk holds the same bytes as "own-vocab", so the entries differ only in the digest
  // they expect: the right one, none recorded, or that of the model made with seed 8.
  const fs::path file = m.dir / "mine.gguf";
  inference::testing::write_file(file, w);
  m.catalog.chat("mine-open", "Open", w, nullptr, "digest-not-yet-recorded");
  m.catalog.chat("mine-other", "Other", testing::make_chat_model(8), nullptr);
  // A copy, so that changing its family and digest below leaves the catalog's entry as it is.
  ChatModelSpec qwen = *m.catalog.find_chat("own-vocab").value();
  // Exactly one of check and error is set in each case, and it selects the branch below.
  struct Case {
    const char* id;
    std::optional<DigestCheck> check;
    std::optional<Error> error;
  };
  // The order matters: "mine-other" must follow "mine-open", because the refused load is expected
  // to leave that model in use.
  for (const Case& c : {Case{"own-vocab", DigestCheck::Catalog, std::nullopt},
                        Case{"mine-open", DigestCheck::None, std::nullopt},
                        Case{"mine-other", std::nullopt, Error::ChecksumMismatch}}) {
    SCOPED_TRACE(c.id);
    auto r = s.load_file(c.id, file.string());
    if (c.check) {
      ASSERT_TRUE(r) << to_text(r.error());
      EXPECT_EQ(*r, *c.check);
      EXPECT_EQ(s.loaded_spec()->id, c.id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(s.loaded_spec()->id, "mine-open") << "a refused file keeps the model before";
    }
  }
  // A file of another family than the entry's is refused by name.
  auto lookup_qwen = [&](std::string_view id) -> std::expected<const ChatModelSpec*, Error> {
    // The file is a Llama model. With no digest recorded the checksum cannot be what refuses it,
    // so the load gets as far as comparing families.
    qwen.arch = ModelArch::Qwen2;
    qwen.sha256 = "digest-not-yet-recorded";
    if (id == "as-qwen") return &qwen;
    return m.catalog.find_chat(id);
  };
  AiSession q(std::make_unique<GgufEngine>(), m.fetcher, m.cache, lookup_qwen);
  EXPECT_EQ(q.load_file("as-qwen", file.string()).error(), Error::WrongFamily);
  EXPECT_EQ(q.load_file("own-vocab", (m.dir / "missing.gguf").string()).error(), Error::Cache);
  // A cancelled load asks the hub nothing.
  const std::size_t asked = m.server.total_requests();
  // Set before the call, so the load is cancelled from the start. The hub counts paths it does not
  // serve as well, so an unchanged total shows that no request reached it.
  std::atomic<bool> cancel{true};
  m.catalog.chat("never-fetched", "Never", testing::make_chat_model(9), nullptr);
  EXPECT_EQ(q.pull_and_load("never-fetched", nullptr, &cancel).error(), Error::Cancelled);
  EXPECT_EQ(m.server.total_requests(), asked);
}

TEST(TextSession, ASecondModelsPromptHoldsTheFirstModelsTurns) {
  Models m;
  m.served_chat("first-model", 4);
  m.served_chat("second-model", 5);
  auto engine = std::make_unique<ScriptedEngine>();
  // The session takes ownership of the engine; this pointer stays good while the session lives and
  // gives access to the recorded prompts.
  ScriptedEngine* e = engine.get();
  AiSession s(std::move(engine), m.fetcher, m.cache, m.lookup());
  ASSERT_TRUE(s.pull_and_load("first-model", nullptr));
  ASSERT_TRUE(s.generate_user("one"));
  // Stops at the last piece without reading the end, so the first reply is never finished by
  // next_token() before the next model loads.
  while (**s.next_token() != "lo") {
  }
  ASSERT_TRUE(s.pull_and_load("second-model", nullptr));
  ASSERT_TRUE(s.generate_user("two"));
  ASSERT_EQ(e->prompts.size(), 2u);
  // The new model's prompt replays every turn in ChatML, with "Hel", "" and "lo" joined to
  // "Hello", and ends with an open assistant turn for the model to fill.
  EXPECT_EQ(e->prompts[1],
            "<|im_start|>user\none<|im_end|>\n<|im_start|>assistant\nHello<|im_end|>\n<|im_start|>user\ntwo<|im_end|>\n"
            "<|im_start|>assistant\n");
  // A failed load keeps the model before it.
  e->throw_on_load = false;
  // This id is in no catalog entry, so the lookup fails and the engine keeps what it had.
  EXPECT_EQ(s.pull_and_load("missing-model", nullptr).error(), Error::UnknownModel);
  EXPECT_EQ(s.loaded_spec()->id, "second-model");
}

TEST(TextSession, WorkersStreamPiecesAndAThrowingOnePoisonsTheLock) {
  Models m;
  m.served_chat("worker-model", 6);
  auto engine = std::make_unique<ScriptedEngine>();
  ScriptedEngine* e = engine.get();
  auto session = std::make_unique<AiSession>(std::move(engine), m.fetcher, m.cache, m.lookup());
  // Taken before the session is moved into install(), which needs both.
  auto facts = session->facts();
  text_session::SESSION.install(std::move(session), facts);

  std::vector<text_session::ReplyItem> items;
  // Returning true asks the worker to go on; the receiver further down returns false to stop it.
  const text_session::ReplySink sink = [&](text_session::ReplyItem i) {
    items.push_back(std::move(i));
    return true;
  };
  text_session::reply_worker("hello", sink);
  // With no model loaded the worker sends a single Failure and no End after it.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<text_session::Failure>(items[0]).text, "model not loaded");

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  // A load worker returns nothing on success and the error's text otherwise.
  EXPECT_EQ(text_session::load_worker("worker-model", [&](std::uint64_t d, std::optional<std::uint64_t> t) {
              reports.emplace_back(d, t);
            }),
            std::nullopt);
  EXPECT_EQ(text_session::SESSION.facts().loaded_id, std::optional<std::string>("worker-model"));
  // Nothing of this model is cached yet, so progress starts from zero bytes.
  EXPECT_EQ(reports.front().first, 0u);

  items.clear();
  text_session::reply_worker("hello", sink);
  // Three pieces and the End; the empty piece is passed on like the others.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<text_session::Piece>(items[0]).text, "Hel");
  EXPECT_EQ(std::get<text_session::Piece>(items[1]).text, "");
  EXPECT_EQ(std::get<text_session::Piece>(items[2]).text, "lo");
  EXPECT_TRUE(std::holds_alternative<text_session::End>(items[3]));

  // A receiver that is gone stops the worker after the current piece.
  int sent = 0;
  // The first call makes sent 1, and 1 < 1 is false, so the receiver refuses at once and must not
  // be called again.
  text_session::reply_worker("again", [&](text_session::ReplyItem) { return ++sent < 1; });
  EXPECT_EQ(sent, 1);

  e->throw_on_load = true;
  // The exception leaves the worker while it holds the session, which marks the lock as poisoned.
  EXPECT_THROW((void)text_session::load_worker("worker-model", nullptr), std::bad_alloc);
  EXPECT_TRUE(text_session::SESSION.poisoned());
  // The engine would still throw here, so getting the text back shows that the poisoned lock is
  // noticed before the engine is used.
  EXPECT_EQ(text_session::load_worker("worker-model", nullptr), std::optional<std::string>("session lock"));
  items.clear();
  text_session::reply_worker("hello", sink);
  EXPECT_EQ(std::get<text_session::Failure>(items.at(0)).text, "session lock");
}

// The image engine's light pipelines of both kinds, served as a model's
// files in catalog order; the engine on their reduced configurations draws
// seeded noise.
struct ImageModels : Models {
  using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
  // Each set is built once for the whole program and handed out as a const reference; a test that
  // wants to alter a file must copy the set first.
  static const Files& files(ImageModelKind kind) {
    static const Files sd15 = named(testing::tiny_artifacts(testing::light_sd15(), 1), ImageModelKind::Sd15);
    static const Files sdxl = named(testing::tiny_artifacts(testing::light_sdxl(), 10), ImageModelKind::Sdxl);
    return kind == ImageModelKind::Sdxl ? sdxl : sd15;
  }
  // Pairs names with artifacts by position, so both lists must keep the same order. SD 1.5 has
  // four files; SDXL has five, with the second text encoder before the tokenizer. A list that is
  // too short makes at() throw.
  static Files named(std::vector<std::vector<std::uint8_t>> artifacts, ImageModelKind kind) {
    std::vector<std::string> names = {"unet.fp16.safetensors", "vae.fp16.safetensors", "text_encoder.fp16.safetensors"};
    if (kind == ImageModelKind::Sdxl) names.emplace_back("text_encoder_2.fp16.safetensors");
    names.emplace_back("tokenizer.json");
    Files out;
    for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], std::move(artifacts.at(i)));
    return out;
  }
  static std::unique_ptr<image::DiffusionEngine> engine(std::uint64_t seed = 7) {
    return std::make_unique<image::DiffusionEngine>(testing::light_sd15(), testing::light_sdxl(), seed);
  }
  // Catalogs and serves the complete set. A test that wants one file to fail must replace it after
  // this call, which would otherwise overwrite the change.
  const ImageModelSpec& served(const std::string& id, ImageModelKind kind = ImageModelKind::Sd15) {
    const auto& s = catalog.image(id, "Image " + id, kind, files(kind));
    for (const auto& [name, bytes] : files(kind)) server.serve(url(s, name), bytes);
    return s;
  }
  std::string url(const ImageModelSpec& s, const std::string& name) {
    // The "files/" part must match the remote_path that TestCatalog::image() gives each artifact.
    return "/" + std::string(s.repo) + "/resolve/main/files/" + name;
  }
  image::ImageLookup image_lookup() {
    return [this](std::string_view id) { return catalog.find_image(id); };
  }
};

// The width and height a PNG's header gives, or nothing when the bytes are
// not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes are the 8 of the signature, the 8 of the first chunk's length and type, then width
  // and height with 4 each. The size is tested first, so the comparison cannot read past a short
  // buffer.
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return std::nullopt;
  // PNG numbers are big-endian: the bytes 0, 0, 2, 0 give 2 << 8 = 512.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  return std::pair{be32(16), be32(20)};
}

TEST(ImageSession, PullsResumesAndReportsOverAllFiles) {
  ImageModels m;
  const auto& spec = m.served("img-resume");
  const auto& files = ImageModels::files(ImageModelKind::Sd15);
  const std::uint64_t unet_size = files[0].second.size();
  // The VAE comes second, so the pull stores the UNet and then fails, leaving a partly cached
  // model.
  m.server.serve(m.url(spec, "vae.fp16.safetensors"), Served::with_status(404));
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> r;
  const Progress rec = [&](std::uint64_t d, std::optional<std::uint64_t> t) { r.emplace_back(d, t); };
  EXPECT_EQ(image::pull_image_spec(spec, *m.fetcher, *m.cache, rec).error(), Error::HubRefused);
  EXPECT_TRUE(*m.cache->contains("img-resume/unet.fp16.safetensors"));
  // One missing file is enough for the cached set to count as not there.
  EXPECT_EQ(image::cached_image_artifacts(*m.cache, spec).error(), Error::NotLoaded);
  m.server.serve(m.url(spec, "vae.fp16.safetensors"), files[1].second);
  r.clear();
  ASSERT_TRUE(image::pull_image_spec(spec, *m.fetcher, *m.cache, rec));
  EXPECT_EQ(m.server.requests(m.url(spec, "unet.fp16.safetensors")), 1u) << "the stored UNet is not fetched again";
  // One request met the 404 and one fetched the file.
  EXPECT_EQ(m.server.requests(m.url(spec, "vae.fp16.safetensors")), 2u);
  // The cached UNet counts first; the rest run on from there to the total.
  EXPECT_EQ(r.front().first, unet_size);
  std::uint64_t last = 0;
  for (const auto& [d, t] : r) {
    // Progress runs over all files together: it must not step back from one file to the next, and
    // the total stays that of the whole model.
    EXPECT_GE(d, last);
    EXPECT_EQ(t, std::optional<std::uint64_t>(spec.size_bytes));
    last = d;
  }
  EXPECT_EQ(last, spec.size_bytes);

  // Fully cached: four reports, no request, and the pipeline loads from the
  // cached files.
  const std::size_t before = m.server.total_requests();
  r.clear();
  auto engine = ImageModels::engine();
  image::DiffusionEngine* e = engine.get();
  image::ImageSession s(std::move(engine), m.fetcher, m.cache, m.image_lookup());
  ASSERT_TRUE(s.pull_and_load("img-resume", rec));
  EXPECT_EQ(m.server.total_requests(), before);
  // One report for each of the four SD 1.5 files, the last of them at the full size.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r.back().first, spec.size_bytes);
  EXPECT_TRUE(e->loaded());
  EXPECT_EQ(e->model_id(), "img-resume");
  EXPECT_EQ(e->kind(), std::optional<ImageModelKind>(ImageModelKind::Sd15));
  // A failed lookup leaves the loaded model in place.
  EXPECT_EQ(s.pull_and_load("unknown", nullptr).error(), Error::UnknownModel);
  EXPECT_EQ(s.loaded_spec()->id, "img-resume");
}

TEST(ImageSession, EveryDigestIsCheckedEvenZeros) {
  ImageModels m;
  const auto& spec = m.served("img-zeros");
  // The cast changes the entry in place. That is allowed because the catalog's own objects are not
  // const.
  auto& arts = const_cast<ImageArtifact&>(spec.artifacts[0]);
  static const std::string zeros(64, '0');
  arts.sha256 = zeros;
  // A digest of 64 zeros is compared like any other and does not stand for "no digest".
  EXPECT_EQ(image::pull_image_spec(spec, *m.fetcher, *m.cache, nullptr).error(), Error::ChecksumMismatch);
  EXPECT_FALSE(*m.cache->contains("img-zeros/unet.fp16.safetensors"));
  // Without a recorded digest the hub's is asked for; this hub publishes none.
  arts.sha256 = "digest-not-yet-recorded";
  EXPECT_EQ(image::pull_image_spec(spec, *m.fetcher, *m.cache, nullptr).error(), Error::HubRefused);
  // The one request is from the pull with the zeros above; the second pull failed before asking
  // for the file.
  EXPECT_EQ(m.server.requests(m.url(spec, "unet.fp16.safetensors")), 1u) << "the file itself is not fetched";
}

// A file the hub serves that is not the model's (its digest matches what the
// catalog entry says, as a hostile mirror could arrange) fails in the
// engine, and the model loaded before stays in use.
TEST(ImageSession, AnArtifactTheEngineRefusesKeepsTheModelBefore) {
  ImageModels m;
  m.served("sd-before");
  // A copy, since the shared set must stay whole for the other tests.
  auto files = ImageModels::files(ImageModelKind::Sd15);
  // Half of the VAE is cut off before the entry is made, so size and digest are those of the cut
  // file. The download checks therefore pass, and the engine is the one to refuse it.
  files[1].second.resize(files[1].second.size() / 2);
  const auto& cut = m.catalog.image("sd-cut", "Cut", ImageModelKind::Sd15, files);
  for (const auto& [name, bytes] : files) m.server.serve(m.url(cut, name), bytes);
  image::ImageSession s(ImageModels::engine(), m.fetcher, m.cache, m.image_lookup());
  ASSERT_TRUE(s.pull_and_load("sd-before", nullptr));
  EXPECT_EQ(s.pull_and_load("sd-cut", nullptr).error(), Error::Engine);
  EXPECT_EQ(s.loaded_spec()->id, "sd-before");
}

TEST(ImageSession, WorkersGiveTheHintAndGenerateWithTheKindsSettings) {
  ImageModels m;
  m.served("sd-ok");
  m.served("sdxl-lightning", ImageModelKind::Sdxl);
  const auto& broken = m.served("sd-broken");
  // These two replies are set after served() so that they take the place of the good UNet files.
  m.server.serve(m.url(broken, "unet.fp16.safetensors"), Served::with_status(404));
  m.server.serve("/test/sdxl-lightning/resolve/main/files/unet.fp16.safetensors", Served::with_status(500));
  m.served("sdxl-ok", ImageModelKind::Sdxl);
  auto engine = ImageModels::engine();
  image::DiffusionEngine* e = engine.get();
  auto session = std::make_unique<image::ImageSession>(std::move(engine), m.fetcher, m.cache, m.image_lookup());
  auto facts = session->facts();
  image_session::SESSION.install(std::move(session), facts);
  EXPECT_EQ(image_session::generate_worker("cat").error(), "model not loaded");
  const std::string refused(to_text(Error::HubRefused));
  // A failed SDXL load adds the hint to the error's text; the SD 1.5 failure below gives the plain
  // text, as it is the lighter kind already.
  EXPECT_EQ(image_session::load_worker("sdxl-lightning", nullptr),
            std::optional<std::string>(refused + " Try the lighter sd15 model."));
  EXPECT_EQ(image_session::load_worker("sd-broken", nullptr), std::optional<std::string>(refused));
  // Neither failed load may leave an id behind in the shared facts.
  EXPECT_EQ(image_session::SESSION.facts().loaded_id, std::nullopt);

  // Each kind paints with its own settings: SD 1.5 20 guided steps (batch 2)
  // at 512 × 512, SDXL 4 unguided ones (batch 1) at 1024 × 1024.
  struct Case {
    const char* id;
    std::size_t steps, batch;
    std::uint32_t side;
  };
  // The second case loads over the first, so one engine also has to change from SD 1.5 to SDXL.
  for (const Case& c : {Case{"sd-ok", 20, 2, 512}, Case{"sdxl-ok", 4, 1, 1024}}) {
    EXPECT_EQ(image_session::load_worker(c.id, nullptr), std::nullopt) << c.id;
    EXPECT_EQ(image_session::SESSION.facts().loaded_id, std::optional<std::string>(c.id));
    auto img = image_session::generate_worker("a cat");
    ASSERT_TRUE(img) << c.id << " " << img.error();
    EXPECT_EQ(img->mime, "image/png");
    EXPECT_EQ(png_size(img->bytes), (std::optional<std::pair<std::uint32_t, std::uint32_t>>({c.side, c.side}))) << c.id;
    // The trace holds one batch size for each UNet call: twenty entries of 2 for SD 1.5, four
    // entries of 1 for SDXL. Guidance doubles the batch, as each step runs with and without the
    // prompt.
    EXPECT_EQ(e->last_trace().unet_batches, std::vector<std::size_t>(c.steps, c.batch)) << c.id;
  }
  // A blank prompt is refused even though a model is loaded.
  EXPECT_EQ(image_session::generate_worker(" \n ").error(), to_text(Error::InvalidInput));
}

TEST(ImageIntent, PhrasesAndTheSlashCommand) {
  struct Case {
    const char* message;
    std::optional<std::string> prompt;
  };
  // Phrases match in any letter case, but only at the start, and the prompt keeps its own case, as
  // in "OWL". After "draw me" an article is dropped, while "an image of a boat" keeps the "a". The
  // slash command needs no separator, so "/imagecat" gives "cat", and its colons are skipped. When
  // nothing is left there is no prompt.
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
