/*
 * Builds the miniature inputs that the image engine's tests load in place of real models. One
 * tokenizer, learned once per process from a few sentences, sets the vocabulary size of the text
 * encoders, so the ids it yields fit their embedding tables. The tiny configurations start from
 * the published ones and swap in small networks; the light ones start from the tiny ones and
 * shrink the UNet and VAE again. A configuration then goes through tiny_artifacts to become file
 * contents, and as_bytes wraps those for the engine's load.
 */
#include "image_made.hpp"

#include "made_description.hpp"
#include "sd_made.hpp"
#include "tokenizer/tokenizer.hpp"

namespace ai_core::testing {

namespace sd = inference::sd;

std::string clip_tokenizer_json() {
  static const std::string json =
      tokenizer::testing::clip_description(
          "a photo of a cat sitting on a red mat. a painting of a boat at dawn, in oil. "
          "an owl in the forest at night; sunsets over the sea. draw me a fox with 3 tails! "
          "the quick brown fox jumps over the lazy dog. caf\xc3\xa9 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac.\n")
          .dump();
  return json;
}

std::size_t clip_vocab_size() {
  // Parsed once and kept. A tokenizer that fails to parse gives 0 here rather than an error.
  static const std::size_t n = [] {
    auto t = tokenizer::Tokenizer::from_json(clip_tokenizer_json());
    return t ? t->vocab_size() : 0;
  }();
  return n;
}

image::SdConfigs tiny_sd15() {
  image::SdConfigs c = image::sd15_configs();
  c.unet = inference::testing::tiny_unet_sd15();
  c.vae = inference::testing::tiny_vae();
  c.clip = inference::testing::tiny_clip(clip_vocab_size(), 32, sd::Activation::QuickGelu, false);
  return c;
}

image::SdConfigs tiny_sdxl() {
  image::SdConfigs c = image::sdxl_configs();
  c.unet = inference::testing::tiny_unet_sdxl();
  c.vae = inference::testing::tiny_vae();
  c.clip = inference::testing::tiny_clip(clip_vocab_size(), 16, sd::Activation::QuickGelu, false);
  // The two encoders are 16 and 32 wide; side by side they make the 48-wide embeddings the SDXL
  // test expects.
  c.clip2 = inference::testing::tiny_clip(clip_vocab_size(), 32, sd::Activation::Gelu, true);
  return c;
}

namespace {
sd::VaeConfig light_vae() {
  sd::VaeConfig v = inference::testing::tiny_vae();
  v.channels = {8, 8, 16, 16};
  v.groups = 4;
  return v;
}

// Three levels of 16 to 32 channels, one resnet down and two up each, and
// the transformers on the coarsest level only (a quarter of the latent
// side): at the workers' sizes attention over a finer level's tokens would
// be most of the painting.
sd::UNetConfig light_unet(sd::UNetConfig u) {
  u.channels = {16, 16, 32};
  u.depth = {0, 0, 1};
  u.mid_depth = 1;
  u.layers_per_block = 1;
  u.groups = 8;
  // The list gives one head count per level, and is set only where head_dim is 0; otherwise the
  // heads stay as they came.
  if (u.head_dim == 0) u.heads = {2, 2, 2};
  return u;
}
}  // namespace

image::SdConfigs light_sd15() {
  image::SdConfigs c = tiny_sd15();
  c.unet = light_unet(c.unet);
  c.vae = light_vae();
  return c;
}

image::SdConfigs light_sdxl() {
  image::SdConfigs c = tiny_sdxl();
  c.unet = light_unet(c.unet);
  c.vae = light_vae();
  return c;
}

// Each file draws its weights from its own seed, counting up from the given one. The order is what
// the engine's load expects, with the tokenizer last as raw JSON: four files with one encoder,
// five with two.
std::vector<std::vector<std::uint8_t>> tiny_artifacts(const image::SdConfigs& cfg, std::uint32_t seed) {
  auto file = [](const std::vector<inference::StEntry>& e, std::uint32_t s) {
    return inference::safetensors_bytes(e, inference::testing::made_weights(e, s));
  };
  std::vector<std::vector<std::uint8_t>> out;
  out.push_back(file(sd::unet_tensors(cfg.unet, inference::StDtype::F16), seed));
  out.push_back(file(sd::vae_tensors(cfg.vae, inference::StDtype::F16), seed + 1));
  out.push_back(file(sd::clip_tensors(cfg.clip, inference::StDtype::F16), seed + 2));
  if (cfg.clip2) out.push_back(file(sd::clip_tensors(*cfg.clip2, inference::StDtype::F16), seed + 3));
  const std::string& t = clip_tokenizer_json();
  out.emplace_back(t.begin(), t.end());
  return out;
}

std::vector<inference::Bytes> as_bytes(const std::vector<std::vector<std::uint8_t>>& files) {
  std::vector<inference::Bytes> out;
  for (const auto& f : files) out.push_back(inference::Bytes::own(f));
  return out;
}

}  // namespace ai_core::testing
