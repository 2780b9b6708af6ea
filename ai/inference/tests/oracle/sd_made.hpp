#pragma once
// Test support for the picture models: files of random weights for any
// configuration, tiny configurations shaped like SD 1.5 and SDXL, and the
// torch reference (sd_oracle.py) run on a list of jobs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "inference/safetensors.hpp"
#include "inference/sd.hpp"
#include "support/json.hpp"

namespace inference::testing {

// Weights drawn from `seed` for each entry: matrices uniform in ±1/√fan-in,
// norm scales near 1, shifts and biases near 0, embeddings in ±0.5.
std::function<void(std::size_t, std::span<std::uint8_t>)> made_weights(const std::vector<StEntry>& entries,
                                                                       std::uint32_t seed);
void write_made(const std::filesystem::path& p, const std::vector<StEntry>& entries, std::uint32_t seed);
// Values uniform in ±scale, as an F32 entry's bytes.
std::vector<float> made_values(std::size_t n, std::uint32_t seed, float scale = 1.0f);

// Tiny configurations: levels 32 and 64, two resnets per level, the same
// block kinds as the published ones.
sd::UNetConfig tiny_unet_sd15();
sd::UNetConfig tiny_unet_sdxl();
sd::VaeConfig tiny_vae();  // four levels, so latents still grow eightfold
sd::ClipConfig tiny_clip(std::size_t vocab, std::size_t width, sd::Activation act, bool projection);

// Configurations as the reference reads them.
support::Json unet_json(const sd::UNetConfig& c);
support::Json vae_json(const sd::VaeConfig& c);
support::Json clip_json(const sd::ClipConfig& c);
support::Json ddim_json(const sd::DdimConfig& c);

// Runs the reference on the jobs; false with the reason when it fails. One
// reference process, started by the first call, serves the whole program.
bool run_sd_oracle(const support::Json& jobs, std::string& why);
// Whether that process started with torch imported (the tests skip
// without it).
bool have_torch(std::string& why);

// ‖a − b‖ / ‖b‖.
double relative_error(std::span<const float> a, std::span<const float> b);

}  // namespace inference::testing

namespace inference::testing {
// The folder of SD 1.5's full-shape files (random F16 weights under the
// published names and shapes: "unet.fp16.safetensors", "vae.fp16.safetensors",
// "text_encoder.fp16.safetensors", about 2.1 GB), made once in the user's
// cache ($QUARN_BENCH_MODELS or ~/.cache/quarn-bench-models) and reused.
std::expected<std::filesystem::path, std::string> full_sd15_files();
}  // namespace inference::testing
