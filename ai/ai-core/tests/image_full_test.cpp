// SD 1.5's full shapes: files with the published names and shapes (random
// F16 weights, made once and kept in the user's cache) load under the
// published configuration; one misshapen or missing tensor fails the load.
#include <gtest/gtest.h>

#include "ai_core/image.hpp"
#include "image_made.hpp"
#include "inference/safetensors.hpp"
#include "sd_made.hpp"

namespace ai_core::image {
namespace {

namespace fs = std::filesystem;
namespace sd = inference::sd;

TEST(ImageFullShape, Sd15FilesLoadAndOneBadTensorFails) {
  auto dir = inference::testing::full_sd15_files();
  if (!dir) GTEST_SKIP() << dir.error();
  std::vector<inference::Bytes> files;
  for (const char* n : {"unet.fp16.safetensors", "vae.fp16.safetensors", "text_encoder.fp16.safetensors"}) {
    auto b = inference::Bytes::map_file((*dir / n).string());
    ASSERT_TRUE(b.has_value());
    files.push_back(std::move(*b));
  }
  const std::string tok = testing::clip_tokenizer_json();
  files.push_back(inference::Bytes::own({tok.begin(), tok.end()}));

  // The text encoder with one matrix a row short, and the decoder with one
  // tensor missing, are refused naming the tensor; the models' own loads
  // find them, since a load through the engine writes all 2.1 GB again (the
  // engine's refusals are the tiny pipelines' tests). The values never
  // matter to a refused shape, so the files hold zeros.
  const auto zeros = [](std::size_t, std::span<std::uint8_t>) {};
  auto clip = sd::clip_tensors(sd::clip_sd15(), inference::StDtype::F16);
  clip[7].shape[0] -= 1;
  const std::string short_one = clip[7].name;
  auto clip_st = inference::Safetensors::read(inference::Bytes::own(inference::safetensors_bytes(clip, zeros)));
  ASSERT_TRUE(clip_st.has_value());
  auto enc = sd::ClipTextModel::load(*clip_st, sd::clip_sd15());
  ASSERT_FALSE(enc.has_value());
  EXPECT_NE(enc.error().message.find(short_one), std::string::npos) << enc.error().message;
  auto vae = sd::vae_tensors(sd::vae_sd(), inference::StDtype::F16);
  const std::string gone = vae[10].name;
  vae.erase(vae.begin() + 10);
  auto st = inference::Safetensors::read(inference::Bytes::own(inference::safetensors_bytes(vae, zeros)));
  ASSERT_TRUE(st.has_value());
  auto dec = sd::VaeDecoder::load(*st, sd::vae_sd());
  ASSERT_FALSE(dec.has_value());
  EXPECT_NE(dec.error().message.find(gone), std::string::npos);

  const ImageModelSpec& spec = **catalog::get("sd15");
  DiffusionEngine e;
  e.set_threads(4);
  ASSERT_TRUE(e.load(spec, files).has_value());
  EXPECT_EQ(e.kind(), ImageModelKind::Sd15);
}

}  // namespace
}  // namespace ai_core::image
