#pragma once
// Tiny pipelines for the image engine's tests and benchmark: a CLIP-shaped
// tokenizer learned from a few sentences, reduced configurations of both
// kinds, and their artifacts (random F16 weights) in catalog order.
#include <cstdint>
#include <string>
#include <vector>

#include "ai_core/image.hpp"
#include "inference/bytes.hpp"

namespace ai_core::testing {

std::string clip_tokenizer_json();
std::size_t clip_vocab_size();

image::SdConfigs tiny_sd15();
image::SdConfigs tiny_sdxl();
// Lighter still, for tests that paint at the sizes the session's workers
// use (512 and 1024 square): a UNet of three levels of 16 to 32 channels
// with its transformers on the coarsest only, and a VAE of 8 to 16 channels.
image::SdConfigs light_sd15();
image::SdConfigs light_sdxl();
// The artifacts of a kind's tiny pipeline, UNet, VAE, encoder(s), tokenizer.
std::vector<std::vector<std::uint8_t>> tiny_artifacts(const image::SdConfigs& cfg, std::uint32_t seed);
std::vector<inference::Bytes> as_bytes(const std::vector<std::vector<std::uint8_t>>& files);

}  // namespace ai_core::testing
