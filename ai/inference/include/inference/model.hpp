#pragma once
// The decoder-only model families: Llama, Qwen2, Qwen3 and SmolLM3. All share
// one transformer (RMS norm, grouped-query attention with rotary positions,
// SwiGLU feed-forward); they differ in how positions rotate and in a few
// extra weights:
// - Llama and SmolLM3 rotate adjacent pairs of each head, Qwen2 and Qwen3 the
//   two halves of it;
// - SmolLM3 leaves the positions out in every fourth layer (3, 7, 11, ...);
// - Qwen2 adds biases to the query, key and value projections;
// - Qwen3 RMS-normalises queries and keys per head before rotating them.
// A file without "output.weight" uses the token embeddings as its output.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inference/bytes.hpp"
#include "inference/error.hpp"
#include "inference/gguf.hpp"
#include "inference/tensor.hpp"
#include "inference/thread_pool.hpp"

namespace inference {

enum class Family { Llama, Qwen2, Qwen3, SmolLm3 };

// The metadata prefix of a family ("llama", "qwen2", "qwen3", "smollm3").
std::string_view family_key(Family f);

struct ModelConfig {
  Family family = Family::Llama;
  std::size_t vocab = 0;
  std::size_t embed = 0;
  std::size_t layers = 0;
  std::size_t heads = 0;
  std::size_t kv_heads = 0;
  std::size_t head_dim = 0;
  std::size_t rope_dims = 0;
  std::size_t ffn = 0;
  std::size_t context = 0;
  float rms_eps = 1e-5f;
  float rope_base = 10000.0f;
};

class Model {
 public:
  // The model in `file`, whose tensors stay in the file's bytes.
  static std::expected<Model, Error> load(Family family, const Gguf& file);
  // Maps the file at `path` and loads it; the mapping lives with the model.
  static std::expected<Model, Error> load_file(Family family, const std::string& path);

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  const ModelConfig& config() const;
  // Worker threads for the forward pass (1 by default: the calling thread).
  void set_threads(std::size_t threads);

  // Runs `ids` at positions pos .. pos+n-1 and returns the logits of the last
  // one, shape {1, vocab}. Position 0 starts a new sequence; a position p
  // continues the cached sequence after p ids (a p below what is cached drops
  // the rest). Positions must stay below the context length.
  std::expected<FloatTensor, Error> forward(const IdTensor& ids, std::size_t pos);
  // The same, with the logits of every position, shape {n, vocab}.
  std::expected<FloatTensor, Error> forward_all(const IdTensor& ids, std::size_t pos);
  // How many positions the attention cache holds.
  std::size_t cached() const;

 private:
  struct Impl;
  explicit Model(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace inference
