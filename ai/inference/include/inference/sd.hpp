#pragma once
// Stable Diffusion on the CPU: the CLIP text transformer, the conditional
// UNet, the VAE decoder and the DDIM scheduler, with the published
// configurations of version 1.5 and XL. Weights come from safetensors files
// under their published names and are held as 32-bit floats; loading checks
// every tensor's shape against the configuration, and a missing or misshapen
// tensor is an error naming it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inference/error.hpp"
#include "inference/nn.hpp"
#include "inference/safetensors.hpp"
#include "inference/tensor.hpp"
#include "inference/thread_pool.hpp"

namespace inference::sd {

// ---- configurations ----

enum class Activation { QuickGelu, Gelu };

struct ClipConfig {
  std::size_t vocab = 49408;
  std::size_t width = 768;
  std::size_t ffn = 3072;
  std::size_t layers = 12;
  std::size_t heads = 12;
  std::size_t positions = 77;
  std::size_t projection = 768;  // of "text_projection", when the file has one
  Activation activation = Activation::QuickGelu;
  std::optional<std::string> pad_token;  // none: "<|endoftext|>"
  bool with_projection = false;          // the file holds "text_projection.weight"
  float eps = 1e-5f;
};
ClipConfig clip_sd15();   // CLIP-L, SD 1.5's encoder
ClipConfig clip_sdxl_l(); // CLIP-L, SDXL's first
ClipConfig clip_sdxl_g(); // CLIP-bigG, SDXL's second, with its projection

struct UNetConfig {
  std::size_t in_channels = 4;
  std::size_t out_channels = 4;
  std::vector<std::size_t> channels;      // per level
  std::vector<std::size_t> depth;         // transformer blocks per level (0: no attention)
  std::size_t mid_depth = 1;
  std::size_t layers_per_block = 2;       // resnets per down level; one more per up level
  std::vector<std::size_t> heads;         // per level, used when head_dim is 0
  std::size_t head_dim = 0;               // fixed head width (SDXL), else heads per level
  std::size_t cross_dim = 768;
  bool linear_projection = false;         // proj_in/proj_out as linear layers, else 1×1 convolutions
  std::size_t groups = 32;
  float eps = 1e-5f;
  float transformer_eps = 1e-6f;          // the transformer's group norm
  std::size_t time_proj = 320;
  std::size_t time_embed = 1280;
  // SDXL's added embedding: pooled text and the six size numbers.
  bool added_embedding = false;
  std::size_t pooled_dim = 1280;
  std::size_t time_ids = 6;
  std::size_t time_id_dim = 256;
  std::size_t heads_at(std::size_t level) const;
};
UNetConfig unet_sd15();
UNetConfig unet_sdxl();

struct VaeConfig {
  std::size_t latent_channels = 4;
  std::size_t out_channels = 3;
  std::vector<std::size_t> channels = {128, 256, 512, 512};  // encoder order; the decoder runs them reversed
  std::size_t layers_per_block = 2;                          // the decoder's levels hold one more
  std::size_t groups = 32;
  float eps = 1e-6f;
};
VaeConfig vae_sd();

struct DdimConfig {
  std::size_t train_steps = 1000;
  double beta_start = 0.00085;
  double beta_end = 0.012;
  std::size_t steps_offset = 1;
  bool set_alpha_to_one = false;
};

// The tensors (names and shapes) a file for each configuration holds, in
// the order the models read them: for tools, tests and benchmarks that make
// files. Stored as `dtype`.
std::vector<StEntry> clip_tensors(const ClipConfig& cfg, StDtype dtype);
std::vector<StEntry> unet_tensors(const UNetConfig& cfg, StDtype dtype);
std::vector<StEntry> vae_tensors(const VaeConfig& cfg, StDtype dtype);

// ---- blocks, each loaded from "<prefix>…" names ----

using Loader = const Safetensors&;

struct Linear {
  nn::PackedB w;  // wᵀ: in × out
  FloatTensor b;  // empty without bias
  static std::expected<Linear, Error> load(Loader st, const std::string& name, std::size_t in, std::size_t out,
                                           bool bias);
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x) const;
};

struct Conv2d {
  nn::PackedA w;  // out × in·kernel²
  FloatTensor b;
  std::size_t kernel = 1, stride = 1, padding = 0;
  static std::expected<Conv2d, Error> load(Loader st, const std::string& name, std::size_t in, std::size_t out,
                                           std::size_t kernel, std::size_t stride = 1);
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x) const;
  // The result added to `into` (taken over).
  FloatTensor add_to(ThreadPool* pool, const FloatTensor& x, FloatTensor into) const;
  // The convolution of x's nearest ×2 upsampling, never built.
  FloatTensor upsampled(ThreadPool* pool, const FloatTensor& x) const;
};

struct Norm {
  FloatTensor gamma, beta;
  std::size_t groups = 0;  // 0: layer norm
  float eps = 1e-5f;
  static std::expected<Norm, Error> load(Loader st, const std::string& name, std::size_t channels,
                                         std::size_t groups, float eps);
  // With `silu`, SiLU follows (group norms only).
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x, bool silu = false) const;
};

struct Resnet {
  Norm norm1, norm2;
  Conv2d conv1, conv2;
  std::optional<Linear> time_proj;
  std::optional<Conv2d> shortcut;
  static std::expected<Resnet, Error> load(Loader st, const std::string& prefix, std::size_t in, std::size_t out,
                                           std::size_t temb, std::size_t groups, float eps);
  // temb: batch × temb, or null for the VAE's resnets.
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x, const FloatTensor* temb) const;
};

struct Attention {
  Linear q, k, v, out;
  std::size_t heads = 1;
  // names: the four projections' names after the prefix (to_q, to_k, to_v,
  // to_out.0 without query biases; CLIP's with them).
  static std::expected<Attention, Error> load(Loader st, const std::string& prefix, std::size_t dim,
                                              std::size_t context, std::size_t heads, const char* const names[4],
                                              bool qkv_bias);
  bool causal = false;
  // x: B × T × dim; context: B × S × context_dim, or null for self-attention.
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x, const FloatTensor* context) const;
};

struct TransformerBlock {
  Norm norm1, norm2, norm3;
  Attention attn1, attn2;
  Linear ff_in, ff_out;  // GEGLU in, then back
  static std::expected<TransformerBlock, Error> load(Loader st, const std::string& prefix, std::size_t dim,
                                                     std::size_t context, std::size_t heads);
  FloatTensor operator()(ThreadPool* pool, FloatTensor x, const FloatTensor& context) const;
};

struct Transformer2d {
  Norm norm;
  std::optional<Conv2d> proj_in_conv, proj_out_conv;
  std::optional<Linear> proj_in_linear, proj_out_linear;
  std::vector<TransformerBlock> blocks;
  static std::expected<Transformer2d, Error> load(Loader st, const std::string& prefix, std::size_t channels,
                                                  std::size_t depth, std::size_t heads, const UNetConfig& cfg);
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x, const FloatTensor& context) const;
};

// The VAE's single-head attention over the pixels, with its group norm and
// residual; both namings (to_q… and query…) are read.
struct VaeAttention {
  Norm norm;
  Attention attn;
  static std::expected<VaeAttention, Error> load(Loader st, const std::string& prefix, std::size_t channels,
                                                 std::size_t groups, float eps);
  FloatTensor operator()(ThreadPool* pool, const FloatTensor& x) const;
};

struct ClipLayer {
  Norm ln1, ln2;
  Attention attn;  // q, k, v, out with biases
  Linear fc1, fc2;
  Activation act = Activation::QuickGelu;
  static std::expected<ClipLayer, Error> load(Loader st, const std::string& prefix, const ClipConfig& cfg);
  FloatTensor operator()(ThreadPool* pool, FloatTensor x) const;
};

// ---- models ----

struct ClipOutput {
  FloatTensor last;         // the final norm's output, B × T × width
  FloatTensor penultimate;  // the states entering the last layer, B × T × width
  FloatTensor pooled;       // the final norm's state at the first end id, through the projection when there is one
};

class ClipTextModel {
 public:
  static std::expected<ClipTextModel, Error> load(const Safetensors& st, const ClipConfig& cfg);
  const ClipConfig& config() const { return cfg_; }
  // ids: B × T (T at most the positions); the pooled state is taken at the
  // first id equal to `eos_id` in each row (the last position when none).
  std::expected<ClipOutput, Error> forward(ThreadPool* pool, const IdTensor& ids, std::uint32_t eos_id) const;
  const ClipLayer& layer(std::size_t i) const { return layers_[i]; }

 private:
  ClipConfig cfg_;
  FloatTensor token_embedding, position_embedding;
  std::vector<ClipLayer> layers_;
  Norm final_norm;
  std::optional<Linear> projection;
};

// A level of the UNet going down or up.
struct UNetLevel {
  std::vector<Resnet> resnets;
  std::vector<Transformer2d> attentions;  // empty or one per resnet
  std::optional<Conv2d> sampler;          // stride-2 down, or the convolution after nearest ×2 up
};

class UNet {
 public:
  static std::expected<UNet, Error> load(const Safetensors& st, const UNetConfig& cfg);
  const UNetConfig& config() const { return cfg_; }
  // x: B × in × h × w; context: B × S × cross_dim; for the added embedding,
  // pooled (B × pooled_dim) and time_ids (B × 6).
  std::expected<FloatTensor, Error> forward(ThreadPool* pool, const FloatTensor& x, float timestep,
                                            const FloatTensor& context, const FloatTensor* pooled = nullptr,
                                            const FloatTensor* time_ids = nullptr) const;
  // The time embedding alone (B × time_embed), for the tests.
  std::expected<FloatTensor, Error> time_embedding(ThreadPool* pool, float timestep, std::size_t batch,
                                                   const FloatTensor* pooled, const FloatTensor* time_ids) const;
  const std::vector<UNetLevel>& down() const { return down_; }
  const std::vector<UNetLevel>& up() const { return up_; }

 private:
  UNetConfig cfg_;
  Linear time1_, time2_;
  std::optional<Linear> add1_, add2_;
  Conv2d conv_in_, conv_out_;
  Norm norm_out_;
  std::vector<UNetLevel> down_, up_;
  Resnet mid_res0_, mid_res1_;
  Transformer2d mid_attn_;
};

class VaeDecoder {
 public:
  static std::expected<VaeDecoder, Error> load(const Safetensors& st, const VaeConfig& cfg);
  // latents (already divided by the scaling factor): B × 4 × h × w → B × 3 × 8h × 8w.
  std::expected<FloatTensor, Error> forward(ThreadPool* pool, const FloatTensor& latents) const;

 private:
  VaeConfig cfg_;
  Conv2d post_quant_, conv_in_, conv_out_;
  Resnet mid_res0_, mid_res1_;
  std::optional<VaeAttention> mid_attn_;
  std::vector<UNetLevel> up_;
  Norm norm_out_;
};

// DDIM with η 0 and ε prediction, no clipping, leading spacing.
class Ddim {
 public:
  Ddim(const DdimConfig& cfg, std::size_t steps);  // 0 steps runs one
  const std::vector<std::size_t>& timesteps() const { return timesteps_; }
  float init_noise_sigma() const { return 1.0f; }
  // latents at timestep t and the noise prediction → the latents one step on.
  FloatTensor step(const FloatTensor& eps, std::size_t t, const FloatTensor& latents) const;
  double alpha_cumprod(std::size_t t) const { return alphas_cumprod_[t]; }

 private:
  DdimConfig cfg_;
  std::size_t steps_;
  std::vector<double> alphas_cumprod_;
  std::vector<std::size_t> timesteps_;
};

// Standard normal values from a seeded source (the same on every machine).
class NormalSource {
 public:
  explicit NormalSource(std::uint64_t seed);
  std::vector<float> take(std::size_t n);

 private:
  std::uint64_t state_;
};

}  // namespace inference::sd
