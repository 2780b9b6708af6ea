// The image engine against the references: the ids it feeds the encoders
// against the tokenizers package padded by hand, and whole tiny pipelines of
// both kinds on seeded noise against torch's pipeline on the same noise and
// weights, our PNG read back by PIL.
#include <gtest/gtest.h>

#include <cstring>

#include "ai_core/image.hpp"
#include "image_made.hpp"
#include "inference/safetensors.hpp"
#include "oracle.hpp"
#include "quarn_test_paths.hpp"
#include "sd_made.hpp"
#include "tokenizer/tokenizer.hpp"

namespace ai_core::image {
namespace {

namespace fs = std::filesystem;
using support::Json;

// Repeats the eight words in turn, so words(10) ends in "fox cat boat". A count of 100 overruns
// the 77 positions and so tests the cutting of a long prompt.
std::string words(int n) {
  static const char* const w[] = {"cat", "boat", "dawn", "red", "owl", "forest", "sea", "fox"};
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + w[i % 8];
  return s;
}

// Takes the package's ids with their special tokens, brings them to 77 positions here, and
// compares them with what prompt_ids makes of the same text from the same tokenizer JSON.
TEST(ImageOracle, PromptIdsMatchTheTokenizersPackagePaddedByHand) {
  std::string why;
  if (!inference::testing::ensure_tokenizers_oracle(why)) GTEST_SKIP() << why;
  const std::string json = testing::clip_tokenizer_json();
  auto tok = tokenizer::Tokenizer::from_json(json);
  ASSERT_TRUE(tok.has_value());
  const std::vector<std::string> prompts = {"a photo of a cat", words(100), "owl", "Caf\xc3\xa9  na\xc3\xafve, 3 tails!",
                                            ""};
  Json list = Json::array();
  for (const auto& p : prompts) list.push_back(Json(p));
  // One run of the script answers the whole list, and the answers are matched to the prompts by
  // index, so both must keep the same order.
  auto answers = inference::testing::run_node_script(
      fs::path(QUARN_SOURCE_DIR) / "ai/tokenizer/tests/oracle/tokenizers_oracle.mjs",
      inference::testing::tokenizers_oracle_dir(), Json::object({{"json", json}, {"texts", list}}));
  ASSERT_TRUE(answers) << answers.error();
  const std::uint32_t pad = padding_id(*tok, inference::sd::clip_sd15());
  // SD 1.5 pads with its end token, so in a padded prompt the real end and the filling carry the
  // same id.
  EXPECT_EQ(pad, *tok->token_to_id("<|endoftext|>"));
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    std::vector<std::uint32_t> want;
    for (const auto& v : answers->items()[i].find("special")->items()) want.push_back(static_cast<std::uint32_t>(v.as_uint()));
    ASSERT_FALSE(want.empty());
    // The branch goes by position, not by text: the empty prompt has to stay last in the list, or
    // another prompt would be checked as the unconditional one.
    if (i + 1 == prompts.size()) {
      // The unconditional ids: the start token, then padding.
      std::vector<std::uint32_t> u(77, pad);
      u[0] = want[0];
      EXPECT_EQ(uncond_ids(*tok, pad, 77), u);
      continue;
    }
    // Resizing works both ways: a short list is filled with the padding id, and a longer one would
    // be cut to its first 77.
    want.resize(77, pad);
    auto ours = prompt_ids(*tok, prompts[i], pad, 77);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, want) << prompts[i];
  }
}

// One run of the pipeline test. The name also becomes the test's suffix, so it may hold only
// letters, digits and underscores and must differ between cases.
struct PipelineCase {
  const char* name;
  ImageModelKind kind;
  std::uint32_t steps;
  double guidance;
};

class ImagePipelineOracle : public ::testing::TestWithParam<PipelineCase> {};

// The engine paints first; then torch gets the same weights, ids and starting noise and paints
// again. The noise is taken from the engine's trace, so the two sides need not share a random
// generator. Our PNG goes through PIL before the comparison, which puts the encoder under test
// along with the networks.
TEST_P(ImagePipelineOracle, PngEqualsTorchWithinTwoLevels) {
  const PipelineCase c = GetParam();
  std::string why;
  if (!inference::testing::have_torch(why)) GTEST_SKIP() << why;
  inference::testing::TempDir dir;
  const bool xl = c.kind == ImageModelKind::Sdxl;
  const SdConfigs cfg = xl ? testing::tiny_sdxl() : testing::tiny_sd15();
  const auto files = testing::tiny_artifacts(cfg, 21);
  // These names follow the order of tiny_artifacts; changing one without the other would hand
  // torch the wrong weights under a name.
  const char* const names[] = {"unet", "vae", "clip", "clip2"};
  Json weights = Json::object();
  // Stops before the last file, the tokenizer, because torch is given finished ids and not the
  // prompt. SD 1.5 thus writes three weight files and SDXL four.
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    inference::testing::write_file(dir / names[i], files[i]);
    weights.set(names[i], Json((dir / names[i]).string()));
  }
  // The fixed seed makes a run repeatable, so a difference near the limit does not come and go.
  DiffusionEngine e(testing::tiny_sd15(), testing::tiny_sdxl(), 1234);
  const ImageModelSpec& spec = **catalog::get(xl ? "sdxl-lightning" : "sd15");
  ASSERT_TRUE(e.load(spec, testing::as_bytes(files)).has_value());
  const std::string prompt = "a painting of a boat at dawn";
  auto img = e.generate(prompt, ImageGenOptions{c.steps, c.guidance, 64, 64});
  ASSERT_TRUE(img.has_value());
  inference::testing::write_file(dir / "ours.png", img->bytes);

  auto tok = tokenizer::Tokenizer::from_json(testing::clip_tokenizer_json());
  const std::uint32_t pad = padding_id(*tok, cfg.clip);
  auto ids = prompt_ids(*tok, prompt, pad, 77);
  ASSERT_TRUE(ids.has_value());
  // Two rows of 77, the unconditional ids first and the prompt's second, 154 values in all. They
  // travel as floats, which hold whole numbers exactly up to 2^24, far above this vocabulary.
  inference::FloatTensor id_rows{{2, 77}, {}};
  for (auto v : uncond_ids(*tok, pad, 77)) id_rows.values.push_back(static_cast<float>(v));
  for (auto v : *ids) id_rows.values.push_back(static_cast<float>(v));
  const inference::FloatTensor& lat = e.last_trace().initial_latents;
  std::vector<inference::StEntry> in = {{"ids", inference::StDtype::F32, id_rows.shape},
                                        {"latents", inference::StDtype::F32, lat.shape}};
  // The callback is run with an entry's index and the bytes to fill: 0 is the ids, 1 the latents.
  // Both are F32, the width of the floats in memory, so a plain copy is enough.
  ASSERT_TRUE(inference::write_safetensors((dir / "in").string(), in, [&](std::size_t i, std::span<std::uint8_t> out) {
                std::memcpy(out.data(), (i == 0 ? id_rows : lat).values.data(), out.size());
              }).has_value());
  // Torch builds its networks from the same configuration objects the weights were made from, so
  // the two sides cannot drift apart when a tiny configuration changes.
  Json params = Json::object({{"unet", inference::testing::unet_json(cfg.unet)},
                              {"vae", inference::testing::vae_json(cfg.vae)},
                              {"clip", inference::testing::clip_json(cfg.clip)},
                              {"eos", Json(static_cast<unsigned long long>(*tok->token_to_id("<|endoftext|>")))},
                              {"guidance", Json(c.guidance)},
                              {"cfg", Json(guidance_on(c.kind, c.guidance))},
                              {"height", Json(64)},
                              {"width", Json(64)},
                              {"ddim", inference::testing::ddim_json(cfg.ddim)},
                              {"steps", Json(static_cast<unsigned long long>(c.steps))},
                              {"latent_scale", Json(static_cast<double>(cfg.latent_scale))}});
  if (cfg.clip2) params.set("clip2", inference::testing::clip_json(*cfg.clip2));
  // Both jobs go in one run of the oracle: the first paints torch's picture, the second decodes
  // the PNG already written above. Each result is read back as a tensor named "image".
  Json jobs = Json::array({Json::object({{"kind", "pipeline"},
                                         {"weights", weights},
                                         {"inputs", (dir / "in").string()},
                                         {"params", params},
                                         {"out", (dir / "theirs").string()}}),
                           Json::object({{"kind", "png"},
                                         {"params", Json::object({{"path", (dir / "ours.png").string()},
                                                                  {"width", Json(64)},
                                                                  {"height", Json(64)}})},
                                         {"out", (dir / "decoded").string()}})});
  ASSERT_TRUE(inference::testing::run_sd_oracle(jobs, why)) << why;
  auto read = [&](const char* n) {
    auto st = inference::Safetensors::read(*inference::Bytes::map_file((dir / n).string()));
    return st->load_f32("image")->values;
  };
  const auto theirs = read("theirs"), ours = read("decoded");
  // Checked before the loop, which indexes both pictures by the length of ours: 64 by 64 pixels of
  // three channels, 12288 values.
  ASSERT_EQ(theirs.size(), 64u * 64u * 3u);
  ASSERT_EQ(ours.size(), theirs.size());
  float worst = 0;
  // Counts torch's values strictly between 3 and 252. More than a quarter of them, 3072 of 12288,
  // must lie there, since two pictures clipped to black or white would agree whatever the networks
  // did.
  std::size_t middle = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    if (theirs[i] > 3 && theirs[i] < 252) ++middle;
  }
  // The limit holds for the single worst value, not the average, so one stray pixel fails the
  // test.
  EXPECT_LE(worst, 2.0f);
  // The picture is not saturated, so the comparison says something.
  EXPECT_GT(middle, ours.size() / 4);
}

// SDXL appears twice because guidance changes its path: at 1.0 the UNet sees the prompt alone, at
// 2.5 the unconditional row as well. SD 1.5 is guided at 7.5.
INSTANTIATE_TEST_SUITE_P(Kinds, ImagePipelineOracle,
                         ::testing::Values(PipelineCase{"sd15", ImageModelKind::Sd15, 3, 7.5},
                                           PipelineCase{"sdxl", ImageModelKind::Sdxl, 4, 1.0},
                                           PipelineCase{"sdxl_guided", ImageModelKind::Sdxl, 2, 2.5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ai_core::image
