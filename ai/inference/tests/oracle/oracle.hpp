#pragma once
// Test support shared by the AI libraries' tests and benchmarks: small
// model files made from a seed, and the reference runtime (an npm package)
// with its quantizer and dequantizer, installed once into the npm cache.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "inference/model.hpp"
#include "inference/types.hpp"
#include "support/json.hpp"

namespace inference::testing {

// A tokenizer vocabulary for a made file in place of the made one.
struct MadeVocab {
  std::string model = "llama";
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<std::int32_t> types;
  std::vector<std::string> merges;
  std::string pre;
  std::uint32_t bos = 1, eos = 2;
  bool add_bos = true;
  bool add_space_prefix = true;
};

struct ModelShape {
  Family family = Family::Llama;
  std::size_t embed = 256;
  std::size_t heads = 4;
  std::size_t kv_heads = 2;
  std::size_t head_dim = 0;  // 0: embed / heads, and no key-length key
  std::size_t ffn = 512;
  std::size_t layers = 4;
  std::size_t vocab = 320;
  std::size_t context = 256;
  bool tied = true;
  TensorType type = TensorType::F32;  // of the matrices; vectors stay F32
  float output_scale = 0.1f;
  std::optional<MadeVocab> vocab_override;  // its size replaces `vocab`
};

// A model a few kilobytes large, for tests that run it many times: 64 wide,
// four heads over two key-value heads, 128 in the feed-forward step.
inline ModelShape small_model_shape(Family family) {
  ModelShape s;
  s.family = family;
  s.embed = 64;
  s.heads = 4;
  s.kv_heads = 2;
  s.ffn = 128;
  return s;
}

// The vocabulary of a made model: "<unk>", "<s>", "</s>", the 256 byte
// tokens, then pieces "▁" + letters; scores fall with the index.
std::vector<std::string> made_vocabulary(std::size_t n);

// A GGUF file of that shape with weights drawn from `seed`.
std::vector<std::uint8_t> make_model(const ModelShape& shape, std::uint32_t seed);
// The same file with its matrices in each of `matrix_types` in turn (the
// shape's own type aside), from one draw of the weights.
std::vector<std::vector<std::uint8_t>> make_models(const ModelShape& shape, std::uint32_t seed,
                                                   std::span<const TensorType> matrix_types);

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& p);

// Installs the pinned package into the npm cache when it is not there;
// false with the reason when that fails.
bool ensure_llama_oracle(std::string& why);
bool ensure_tokenizers_oracle(std::string& why);
std::filesystem::path llama_oracle_dir();
std::filesystem::path tokenizers_oracle_dir();

// Files shaped like the catalog's smollm2-135m and qwen25-1.5b (random
// weights) for the AI benchmarks.
ModelShape smollm2_135m_shape();
ModelShape qwen25_1_5b_shape();
// Qwen3-0.6B's shape (heads of 128, wider than the embedding's share), with
// a context of 4096 for the long-conversation benchmarks.
ModelShape qwen3_0_6b_shape();
// Where the benchmarks keep their made model files: $QUARN_BENCH_MODELS,
// else ~/.cache/quarn-bench-models.
std::filesystem::path bench_models_dir();
// "<dir>/<name>-q4_k_m.gguf": made once as F16 here and quantized by the
// reference to Q4_K_M, kept for later runs.
std::expected<std::filesystem::path, std::string> shaped_q4_k_m(const std::filesystem::path& dir,
                                                                const std::string& name, const ModelShape& shape);

// The reference quantizer on `in`, writing `out` with file type `ftype`.
bool oracle_quantize(const std::filesystem::path& in, const std::filesystem::path& out, int ftype, std::string& why);
// The same for each (out, ftype), in one run of the reference.
bool oracle_quantize_all(const std::filesystem::path& in,
                         const std::vector<std::pair<std::filesystem::path, int>>& outs, std::string& why);

// The reference dequantizer on each tensor, in one run.
struct DequantJob {
  std::filesystem::path file;
  std::uint32_t type;
  std::uint64_t offset;  // from the start of the file
  std::uint64_t count;
};
std::expected<std::vector<std::vector<float>>, std::string> oracle_dequantize(const std::vector<DequantJob>& jobs);

// Runs the reference runtime on the jobs (see llama_oracle.mjs).
std::expected<support::Json, std::string> run_llama_oracle(const support::Json& jobs);
// Runs a script of the tokenizer tests' own with the reference tokenizer
// package's folder as its first argument and `input` as its second.
std::expected<support::Json, std::string> run_node_script(const std::filesystem::path& script,
                                                          const std::filesystem::path& module_dir,
                                                          const support::Json& input);

}  // namespace inference::testing
