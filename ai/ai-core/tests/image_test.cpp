// The image engine on tiny pipelines of both kinds: its errors, the UNet's
// batches, 77-position embeddings, fresh noise, the private folder, a
// failed load that keeps the model before it; the settings table and the
// picture-request rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ai_core/image.hpp"
#include "image_made.hpp"
#include "inference/safetensors.hpp"
#include "oracle.hpp"
#include "sd_made.hpp"

namespace ai_core::image {
namespace {

namespace fs = std::filesystem;
using testing::as_bytes;
using testing::tiny_artifacts;

// The first star unwraps the lookup and the second reaches the spec itself, so the id must be one
// the catalog holds.
const ImageModelSpec& sd15() { return **catalog::get("sd15"); }
const ImageModelSpec& sdxl() { return **catalog::get("sdxl-lightning"); }

// Made on first use and shared by the tests of this process, hence const: a test that wants a
// broken file copies the list and alters its copy.
const std::vector<std::vector<std::uint8_t>>& sd15_files() {
  static const auto f = tiny_artifacts(testing::tiny_sd15(), 1);
  return f;
}
const std::vector<std::vector<std::uint8_t>>& sdxl_files() {
  static const auto f = tiny_artifacts(testing::tiny_sdxl(), 10);
  return f;
}

// A 64-pixel side gives latents of 8 by 8, which keeps a generation short.
ImageGenOptions small(std::uint32_t steps, double guidance) { return ImageGenOptions{steps, guidance, 64, 64}; }

// Points the engine's temporary folder at a fresh one for the test.
class TmpScope {
 public:
  // The old value is copied into a string before setenv, since the pointer from getenv may no
  // longer hold once the variable changes. An engine has to load within this object's lifetime for
  // its files to land in the folder.
  TmpScope() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Puts the variable back before dir_ is destroyed, as members go after this body has run, so
  // TMPDIR does not name the scope's folder once that is gone.
  ~TmpScope() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  bool empty() const { return fs::is_empty(dir_.path()); }

 private:
  inference::testing::TempDir dir_;
  // Empty when TMPDIR was not set at all, which differs from being set to an empty string: the
  // first is undone by unsetenv, the second by setenv.
  std::optional<std::string> old_;
};

TEST(ImageSettings, TableByKind) {
  const auto a = settings_for(ImageModelKind::Sd15), b = settings_for(ImageModelKind::Sdxl);
  EXPECT_EQ(a.steps, 20u);
  EXPECT_EQ(a.guidance_scale, 7.5);
  EXPECT_EQ(a.width, 512u);
  EXPECT_EQ(a.height, 512u);
  EXPECT_EQ(b.steps, 4u);
  EXPECT_EQ(b.guidance_scale, 1.0);
  EXPECT_EQ(b.width, 1024u);
  EXPECT_EQ(b.height, 1024u);
  // The kinds differ at a scale of exactly 1.0: SD 1.5 still counts as guided, SDXL does not and
  // turns guided above it, here at 1.5.
  EXPECT_TRUE(guidance_on(ImageModelKind::Sd15, 1.0));
  EXPECT_FALSE(guidance_on(ImageModelKind::Sdxl, 1.0));
  EXPECT_TRUE(guidance_on(ImageModelKind::Sdxl, 1.5));
  EXPECT_EQ(sd15_configs().latent_scale, 0.18215f);
  EXPECT_EQ(sdxl_configs().latent_scale, 0.13025f);
}

// The table fixes the rule by example. The trigger must open the message, after optional spaces,
// in either case. "draw me" also drops a following "a" or "an", while "image of" keeps it: "Draw
// me a cat" gives "cat", but "Generate an image of a boat at dawn" gives "a boat at dawn". Colons
// after "/image" are skipped, the rest is trimmed with its case kept, and nothing left means no
// request.
TEST(ImageIntent, MessagesAndResults) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Draw me a cat", "cat"},
      {"DRAW ME AN OWL", "OWL"},
      {"draw me sunsets", "sunsets"},
      {"draw me a", std::nullopt},
      {"draw me an", std::nullopt},
      {"draw me A", std::nullopt},
      {"Generate an image of a boat at dawn", "a boat at dawn"},
      {"generate a picture of  two moons ", "two moons"},
      {"create an image of x", "x"},
      {"Create a picture of y", "y"},
      {"make an image of z", "z"},
      {"make a picture of w", "w"},
      {"/image: a red fox", "a red fox"},
      {"/image", std::nullopt},
      {"/image:::", std::nullopt},
      {"/image:::  ", std::nullopt},
      {"/imagecat", "cat"},
      {"/IMAGE cat", "cat"},
      {"  /image::  fox  ", "fox"},
      {"make a picture of     ", std::nullopt},
      {"hello", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Please draw me a cat", std::nullopt},
      {"draw me a \xe7\x8c\xab \xc3\x89t\xc3\xa9", "\xe7\x8c\xab \xc3\x89t\xc3\xa9"},
      {"DRAW ME \xc3\x84PFEL", "\xc3\x84PFEL"},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(parse_image_intent(msg), want) << "[" << msg << "]";
}

// One engine goes through all the refused loads and then a good one, so the test also shows that a
// failure leaves nothing behind that hinders the next load. Each case spoils a single file, which
// ties the error to that file.
TEST(DiffusionEngine, ErrorsBeforeAndAfterLoading) {
  TmpScope tmp;
  DiffusionEngine e(testing::tiny_sd15(), testing::tiny_sdxl(), 7);
  EXPECT_EQ(e.generate("a cat", small(1, 7.5)).error(), Error::NotLoaded);
  auto files = sd15_files();
  // Wrong count, an empty artifact, a broken tokenizer, a misshapen and a
  // missing tensor, a file that is no safetensors at all.
  EXPECT_EQ(e.load(sd15(), as_bytes({files.begin(), files.end() - 1})).error(), Error::InvalidInput);
  {
    auto f = files;
    f[1].clear();
    EXPECT_EQ(e.load(sd15(), as_bytes(f)).error(), Error::Engine);
  }
  {
    auto f = files;
    f[3] = {'{', '"', 'x'};
    EXPECT_EQ(e.load(sd15(), as_bytes(f)).error(), Error::Tokenizer);
  }
  {
    auto cfg = testing::tiny_sd15();
    cfg.unet.cross_dim = 16;  // every attn2.to_k is now misshapen
    auto f = files;
    // The file is built from the altered configuration while the engine keeps its own, so the two
    // disagree on shapes. Just the UNet is taken from the new set; the other files stay good.
    f[0] = tiny_artifacts(cfg, 1)[0];
    EXPECT_EQ(e.load(sd15(), as_bytes(f)).error(), Error::Engine);
    auto entries = inference::sd::vae_tensors(testing::tiny_sd15().vae, inference::StDtype::F16);
    // The entry goes before the bytes are made, so the result is a well-formed file that lacks one
    // tensor, not a truncated one.
    entries.pop_back();
    f = files;
    f[1] = inference::safetensors_bytes(entries, inference::testing::made_weights(entries, 2));
    EXPECT_EQ(e.load(sd15(), as_bytes(f)).error(), Error::Engine);
    f = files;
    // A safetensors file opens with an eight-byte header length. These bytes read as an enormous
    // one with a single byte after it.
    f[2] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(e.load(sd15(), as_bytes(f)).error(), Error::Engine);
  }
  // Checked after the whole run of failures: none of them may leave a model loaded or a file in
  // the temporary folder.
  EXPECT_FALSE(e.loaded());
  EXPECT_TRUE(tmp.empty()) << "a failed load left its folder";
  ASSERT_TRUE(e.load(sd15(), as_bytes(files)).has_value());
  EXPECT_TRUE(tmp.empty()) << "a load left its folder";
  EXPECT_EQ(e.model_id(), "sd15");
  for (const char* blank : {"", "   ", "\t\n "}) EXPECT_EQ(e.generate(blank, small(1, 7.5)).error(), Error::InvalidInput);
  // At eight pixels to a latent cell, a side of 60 would need 7.5 cells, so the size is refused.
  EXPECT_EQ(e.generate("cat", ImageGenOptions{1, 7.5, 60, 64}).error(), Error::InvalidInput);
}

// With guidance on, the unconditional and the prompt's embeddings go through the UNet together, so
// each step is one call on a batch of two. Three steps therefore leave {2, 2, 2} in the trace.
TEST(DiffusionEngine, Sd15RunsTheUNetOnBatchTwoWith77Positions) {
  DiffusionEngine e(testing::tiny_sd15(), testing::tiny_sdxl(), 3);
  ASSERT_TRUE(e.load(sd15(), as_bytes(sd15_files())).has_value());
  // Two hundred words overrun the 77 positions and "owl" fills just a few, so the same shapes
  // below cover both cutting and padding.
  std::string long_prompt;
  for (int i = 0; i < 100; ++i) long_prompt += "cat mat ";
  for (const std::string& p : {long_prompt, std::string("owl")}) {
    auto img = e.generate(p, small(3, 7.5));
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->mime, "image/png");
    ASSERT_GT(img->bytes.size(), 8u);
    // A PNG begins with a byte outside ASCII, and the three letters follow it, hence the range
    // from 1 to 4.
    EXPECT_EQ(std::string(img->bytes.begin() + 1, img->bytes.begin() + 4), "PNG");
    const auto& t = e.last_trace();
    EXPECT_EQ(t.unet_batches, (std::vector<std::size_t>{2, 2, 2}));
    EXPECT_EQ(t.embeddings.shape, (std::vector<std::size_t>{2, 77, 32}));
    EXPECT_EQ(t.initial_latents.shape, (std::vector<std::size_t>{1, 4, 8, 8}));
  }
  // Zero steps run one; any text goes in (NUL bytes, broken UTF-8, 10 000 words).
  ASSERT_TRUE(e.generate(std::string("a\0b \xff\xfe cat", 10), small(0, 7.5)).has_value());
  EXPECT_EQ(e.last_trace().unet_batches.size(), 1u);
  std::string huge;
  for (int i = 0; i < 10000; ++i) huge += "fox ";
  ASSERT_TRUE(e.generate(huge, small(1, 7.5)).has_value());
}

TEST(DiffusionEngine, SdxlWithoutGuidanceRunsBatchOneOncePerStep) {
  DiffusionEngine e(testing::tiny_sd15(), testing::tiny_sdxl(), 5);
  ASSERT_TRUE(e.load(sdxl(), as_bytes(sdxl_files())).has_value());
  ASSERT_TRUE(e.generate("a boat at dawn", small(4, 1.0)).has_value());
  // One entry per step, each a batch of one. The embeddings checked next still have two rows; with
  // guidance off the UNet simply does not run on both.
  EXPECT_EQ(e.last_trace().unet_batches, (std::vector<std::size_t>{1, 1, 1, 1}));
  // Both encoders' states side by side: 16 + 32 wide.
  EXPECT_EQ(e.last_trace().embeddings.shape, (std::vector<std::size_t>{2, 77, 48}));
  // The same loaded model takes a guided request: the choice is made per generation from the
  // scale, not at load.
  ASSERT_TRUE(e.generate("a boat at dawn", small(2, 3.0)).has_value());
  EXPECT_EQ(e.last_trace().unet_batches, (std::vector<std::size_t>{2, 2}));
}

// With no seed given, each generation draws its own noise. The prompt and options are the same
// both times, so the noise is what sets the pictures apart, and one step is enough to show it.
TEST(DiffusionEngine, UnseededGenerationsDiffer) {
  DiffusionEngine e(testing::tiny_sd15(), testing::tiny_sdxl(), std::nullopt);
  ASSERT_TRUE(e.load(sd15(), as_bytes(sd15_files())).has_value());
  auto a = e.generate("a cat", small(1, 7.5));
  auto b = e.generate("a cat", small(1, 7.5));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bytes, b->bytes);
}

TEST(DiffusionEngine, FailedSdxlLoadKeepsSd15) {
  TmpScope tmp;
  DiffusionEngine e(testing::tiny_sd15(), testing::tiny_sdxl(), 9);
  ASSERT_TRUE(e.load(sd15(), as_bytes(sd15_files())).has_value());
  auto f = sdxl_files();
  // Four of SDXL's five files, without the tokenizer: refused for the count, whatever the files
  // hold.
  EXPECT_EQ(e.load(sdxl(), as_bytes({f.begin(), f.begin() + 4})).error(), Error::InvalidInput);
  // This encoder shares the vocabulary and the width of 32 with the one that belongs here; it was
  // made with another activation and the last flag of tiny_clip off.
  f[3] = sd15_files()[2];  // the wrong second encoder
  EXPECT_EQ(e.load(sdxl(), as_bytes(f)).error(), Error::Engine);
  EXPECT_TRUE(tmp.empty());
  EXPECT_EQ(e.model_id(), "sd15");
  EXPECT_EQ(e.kind(), ImageModelKind::Sd15);
  // Painting again shows that the earlier model still works as a whole, not merely that its id and
  // kind were kept.
  ASSERT_TRUE(e.generate("a cat", small(1, 7.5)).has_value());
  EXPECT_EQ(e.last_trace().unet_batches, (std::vector<std::size_t>{2}));
}

}  // namespace
}  // namespace ai_core::image
