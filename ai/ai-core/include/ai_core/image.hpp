#pragma once
// The image engine: a Stable Diffusion pipeline (CLIP text encoders, UNet
// driven by DDIM, VAE decoder) turning a prompt into a PNG picture on the
// CPU, and the rule that tells a picture request in chat text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_core/catalog.hpp"
#include "ai_core/error.hpp"
#include "inference/bytes.hpp"
#include "inference/sd.hpp"
#include "inference/tensor.hpp"

namespace tokenizer {
class Tokenizer;
}

namespace ai_core::image {

struct ImageGenOptions {
  std::uint32_t steps = 20;  // 0 runs one
  double guidance_scale = 7.5;
  std::uint32_t width = 512;
  std::uint32_t height = 512;
};

struct GeneratedImage {
  std::vector<std::uint8_t> bytes;
  std::string mime = "image/png";
};

// The settings the generate worker uses for a kind: Sd15 20 steps, 7.5,
// 512 × 512; Sdxl 4 steps, 1.0, 1024 × 1024.
ImageGenOptions settings_for(ImageModelKind kind);
// Classifier-free guidance is off only for Sdxl at a scale of at most 1.0.
bool guidance_on(ImageModelKind kind, double guidance_scale);

class ImageEngine {
 public:
  virtual ~ImageEngine() = default;
  // The bytes of each artifact, in catalog order.
  virtual std::expected<void, Error> load(const ImageModelSpec& spec, std::vector<inference::Bytes> artifacts) = 0;
  virtual std::expected<GeneratedImage, Error> generate(std::string_view prompt, const ImageGenOptions& options) = 0;
};

// The configurations of one kind's pipeline.
struct SdConfigs {
  inference::sd::UNetConfig unet;
  inference::sd::VaeConfig vae;
  inference::sd::ClipConfig clip;
  std::optional<inference::sd::ClipConfig> clip2;  // Sdxl's second encoder
  inference::sd::DdimConfig ddim;
  float latent_scale = 0.18215f;
};
SdConfigs sd15_configs();
SdConfigs sdxl_configs();

struct LoadedSd;

// What the last generation did, for tests: the batch of each UNet call, the
// text embeddings (both halves, B × 77 × width) and the initial latents.
struct GenerationTrace {
  std::vector<std::size_t> unet_batches;
  inference::FloatTensor embeddings;
  inference::FloatTensor initial_latents;
};

class DiffusionEngine final : public ImageEngine {
 public:
  // The published configurations and fresh randomness.
  DiffusionEngine();
  // Other configurations (tests: reduced ones) and, with a seed, noise drawn
  // from that seed, one generation after another.
  DiffusionEngine(SdConfigs sd15, SdConfigs sdxl, std::optional<std::uint64_t> seed);
  ~DiffusionEngine() override;
  DiffusionEngine(const DiffusionEngine&) = delete;
  DiffusionEngine& operator=(const DiffusionEngine&) = delete;

  std::expected<void, Error> load(const ImageModelSpec& spec, std::vector<inference::Bytes> artifacts) override;
  std::expected<GeneratedImage, Error> generate(std::string_view prompt, const ImageGenOptions& options) override;

  bool loaded() const;
  std::string_view model_id() const;
  std::optional<ImageModelKind> kind() const;
  // Threads of the tensor work (4 by default, at most the processors).
  void set_threads(std::size_t threads);
  const GenerationTrace& last_trace() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The encoder's output for the prompt (cut or padded to `max_length` ids):
// the last hidden states, B = 1. For Sdxl the pipeline uses the
// penultimate states and the pooled output; these functions return all of
// them as the encoder gives them.
std::expected<inference::sd::ClipOutput, Error> encode_prompt(const tokenizer::Tokenizer& tok,
                                                              const inference::sd::ClipTextModel& encoder,
                                                              std::string_view prompt, std::uint32_t pad_id,
                                                              std::size_t max_length,
                                                              inference::ThreadPool* pool = nullptr);
// The same for the empty prompt: padding ids, the first one "<|startoftext|>"
// when the tokenizer knows it.
std::expected<inference::sd::ClipOutput, Error> encode_uncond(const tokenizer::Tokenizer& tok,
                                                              const inference::sd::ClipTextModel& encoder,
                                                              std::uint32_t pad_id, std::size_t max_length,
                                                              inference::ThreadPool* pool = nullptr);
// The ids the two functions feed the encoder.
std::expected<std::vector<std::uint32_t>, Error> prompt_ids(const tokenizer::Tokenizer& tok, std::string_view prompt,
                                                            std::uint32_t pad_id, std::size_t max_length);
std::vector<std::uint32_t> uncond_ids(const tokenizer::Tokenizer& tok, std::uint32_t pad_id, std::size_t max_length);
// The padding id: the configured token's, else "<|endoftext|>"'s, else 49407.
std::uint32_t padding_id(const tokenizer::Tokenizer& tok, const inference::sd::ClipConfig& cfg);

// The picture prompt of a chat message, or nothing when it asks for none.
std::optional<std::string> parse_image_intent(std::string_view message);

}  // namespace ai_core::image
