/*
 * Makes GGUF models from a shape and a seed, and runs reference programs whose answers tests can
 * compare with this library's. The model functions draw random weights and hand back the bytes of
 * finished files. The oracle functions pass their jobs to a Python or Node process through files
 * in a TempDir and read the results back the same way, reporting a failure as text rather than
 * throwing it. They expect the reference packages to be installed already, so the matching ensure
 * function must have succeeded first; shaped_q4_k_m makes that call itself.
 */
#include "oracle.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "inference/gguf.hpp"
#include "oracle_server.hpp"
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"

namespace inference::testing {

namespace fs = std::filesystem;

namespace {

// The version is part of the cache directory's name and appears again in the ensure function's
// package list. Both must change together, or a directory would hold another version than its name
// says.
const char* kLlamaPackage = "node-llama-cpp-3.22.3";
const char* kTokenizersPackage = "tokenizers-0.23.2";

// Takes F32, F16 or BF16. Whatever is neither of the first two goes through float_to_bf16, so a
// quantized type must not be passed.
std::vector<std::uint8_t> encode_matrix(const std::vector<float>& w, TensorType type) {
  std::vector<std::uint8_t> out;
  if (type == TensorType::F32) {
    out.resize(w.size() * 4);
    std::memcpy(out.data(), w.data(), out.size());
    return out;
  }
  out.resize(w.size() * 2);
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint16_t h = type == TensorType::F16 ? float_to_half(w[i]) : float_to_bf16(w[i]);
    // The low byte goes first, as the file format wants, whatever the host's order: 1.0 as a half
    // is 0x3C00 and is stored as 00 3C.
    out[2 * i] = static_cast<std::uint8_t>(h & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
  }
  return out;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Lays out three special tokens, then the 256 byte tokens at 3 to 258, then word pieces from 259
// on. make_models assigns token types by these same bounds, so the two must change together.
std::vector<std::string> made_vocabulary(std::size_t n) {
  std::vector<std::string> v = {"<unk>", "<s>", "</s>"};
  for (int b = 0; b < 256 && v.size() < n; ++b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<0x%02X>", b);
    v.emplace_back(buf);
  }
  const std::string letters = "etaoinshrdlucmfwypvbgkjqxz";
  for (std::size_t i = 0; v.size() < n; ++i) {
    // U+2581, the mark SentencePiece uses for a space. The letters after it are i in base 26,
    // lowest digit first: 0 gives e, 25 gives z and 26 gives et. Different i give different
    // pieces, so no token appears twice.
    std::string piece = "\xe2\x96\x81";
    std::size_t k = i;
    do {
      piece += letters[k % letters.size()];
      k /= letters.size();
    } while (k > 0);
    v.push_back(piece);
  }
  // Changes something only when n is below 3, where it cuts the special tokens short.
  v.resize(n);
  return v;
}

// Returns one file per entry of matrix_types, in that order, all with the same weights before
// encoding. One generator feeds every tensor in turn, so adding, dropping or moving a draw changes
// all the weights after it for the same seed.
std::vector<std::vector<std::uint8_t>> make_models(const ModelShape& s, std::uint32_t seed,
                                                   std::span<const TensorType> matrix_types) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // A head's width is its share of the embedding unless the shape names one. With 1024 and 16
  // heads the share is 64, but a head_dim of 128 makes the query matrix 2048 rows, wider than the
  // embedding.
  const std::size_t D = s.head_dim != 0 ? s.head_dim : s.embed / s.heads;
  const std::size_t QW = s.heads * D, KW = s.kv_heads * D;
  const std::string a(family_key(s.family));
  // One writer per type, fed the same draws.
  std::vector<GgufWriter> writers(matrix_types.size());
  const auto set = [&](const std::string& key, const Value& v) {
    for (auto& w : writers) w.set(key, v);
  };
  set("general.architecture", Value::of_string(a));
  set("general.name", Value::of_string("made " + a));
  set("general.alignment", Value::of_u32(32));
  set(a + ".context_length", Value::of_u32(static_cast<std::uint32_t>(s.context)));
  set(a + ".embedding_length", Value::of_u32(static_cast<std::uint32_t>(s.embed)));
  set(a + ".block_count", Value::of_u32(static_cast<std::uint32_t>(s.layers)));
  set(a + ".feed_forward_length", Value::of_u32(static_cast<std::uint32_t>(s.ffn)));
  set(a + ".attention.head_count", Value::of_u32(static_cast<std::uint32_t>(s.heads)));
  set(a + ".attention.head_count_kv", Value::of_u32(static_cast<std::uint32_t>(s.kv_heads)));
  if (s.head_dim != 0) {
    set(a + ".attention.key_length", Value::of_u32(static_cast<std::uint32_t>(D)));
    set(a + ".attention.value_length", Value::of_u32(static_cast<std::uint32_t>(D)));
  }
  set(a + ".rope.dimension_count", Value::of_u32(static_cast<std::uint32_t>(D)));
  set(a + ".attention.layer_norm_rms_epsilon", Value::of_f32(1e-5f));
  set(a + ".rope.freq_base", Value::of_f32(10000.0f));
  std::size_t n_vocab = s.vocab;
  if (s.vocab_override) {
    const MadeVocab& v = *s.vocab_override;
    // The override's token list decides the number of embedding rows and s.vocab is ignored, so
    // the matrix and the tokenizer agree.
    n_vocab = v.tokens.size();
    set("tokenizer.ggml.model", Value::of_string(v.model));
    set("tokenizer.ggml.tokens", Value::of_strings(v.tokens));
    if (!v.scores.empty()) set("tokenizer.ggml.scores", Value::of_f32s(v.scores));
    if (!v.types.empty()) set("tokenizer.ggml.token_type", Value::of_i32s(v.types));
    if (!v.merges.empty()) set("tokenizer.ggml.merges", Value::of_strings(v.merges));
    if (!v.pre.empty()) set("tokenizer.ggml.pre", Value::of_string(v.pre));
    set("tokenizer.ggml.bos_token_id", Value::of_u32(v.bos));
    set("tokenizer.ggml.eos_token_id", Value::of_u32(v.eos));
    set("tokenizer.ggml.add_bos_token", Value::of_bool(v.add_bos));
    if (v.model == "llama") set("tokenizer.ggml.add_space_prefix", Value::of_bool(v.add_space_prefix));
  } else {
    auto vocab = made_vocabulary(s.vocab);
    std::vector<float> scores;
    std::vector<std::int32_t> types;
    for (std::size_t i = 0; i < vocab.size(); ++i) {
      // Scores fall with the index, so where a tokenizer prefers the higher score the earlier
      // piece wins.
      scores.push_back(-static_cast<float>(i));
      // Type 2 goes to the unknown token, 3 to the two sequence marks, 6 to the byte tokens and 1
      // to the pieces.
      types.push_back(i == 0 ? 2 : i < 3 ? 3 : i < 259 ? 6 : 1);
    }
    set("tokenizer.ggml.model", Value::of_string("llama"));
    set("tokenizer.ggml.tokens", Value::of_strings(vocab));
    set("tokenizer.ggml.scores", Value::of_f32s(scores));
    set("tokenizer.ggml.token_type", Value::of_i32s(types));
    set("tokenizer.ggml.bos_token_id", Value::of_u32(1));
    set("tokenizer.ggml.eos_token_id", Value::of_u32(2));
    set("tokenizer.ggml.unknown_token_id", Value::of_u32(0));
  }

  auto random = [&](std::size_t n, float stddev) {
    std::vector<float> v(n);
    for (auto& x : v) x = normal(rng) * stddev;
    return v;
  };
  // Norm weights scatter closely around 1, so a norm scales its input mildly instead of wiping it
  // out or flipping signs.
  auto norm = [&](std::size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) x = 1.0f + 0.1f * normal(rng);
    return v;
  };
  auto matrix = [&](const std::string& name, std::size_t cols, std::size_t rows, float stddev) {
    // Drawn once, outside the loop over the writers: drawing inside it would give each type other
    // weights, and the files could no longer be compared.
    const std::vector<float> v = random(cols * rows, stddev);
    for (std::size_t k = 0; k < writers.size(); ++k)
      writers[k].add_tensor(name, {cols, rows}, matrix_types[k], encode_matrix(v, matrix_types[k]));
  };
  // Norms and biases stay F32 in every file, whatever the matrix type.
  auto vec = [&](const std::string& name, std::vector<float> v) {
    std::vector<std::uint64_t> dims = {v.size()};
    for (auto& w : writers) w.add_tensor(name, dims, TensorType::F32, encode_matrix(v, TensorType::F32));
  };
  // A sum of n products keeps about the size of its inputs when the weights' spread is 1 /
  // sqrt(n), so activations neither blow up nor fade through the layers. For 576 inputs that is 1
  // / 24.
  const auto fan = [](std::size_t n) { return 1.0f / std::sqrt(static_cast<float>(n)); };
  matrix("token_embd.weight", s.embed, n_vocab, s.output_scale);
  vec("output_norm.weight", norm(s.embed));
  // A tied model has no output matrix of its own; its embeddings serve for both, which is why they
  // too are drawn at output_scale.
  if (!s.tied) matrix("output.weight", s.embed, n_vocab, s.output_scale);
  for (std::size_t l = 0; l < s.layers; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    vec(p + "attn_norm.weight", norm(s.embed));
    matrix(p + "attn_q.weight", s.embed, QW, fan(s.embed));
    matrix(p + "attn_k.weight", s.embed, KW, fan(s.embed));
    matrix(p + "attn_v.weight", s.embed, KW, fan(s.embed));
    if (s.family == Family::Qwen2) {
      vec(p + "attn_q.bias", random(QW, 0.1f));
      vec(p + "attn_k.bias", random(KW, 0.1f));
      vec(p + "attn_v.bias", random(KW, 0.1f));
    }
    if (s.family == Family::Qwen3) {
      // These norms are one head wide, not QW or KW, so the same weights serve each head.
      vec(p + "attn_q_norm.weight", norm(D));
      vec(p + "attn_k_norm.weight", norm(D));
    }
    matrix(p + "attn_output.weight", QW, s.embed, fan(QW));
    vec(p + "ffn_norm.weight", norm(s.embed));
    matrix(p + "ffn_gate.weight", s.embed, s.ffn, fan(s.embed));
    matrix(p + "ffn_up.weight", s.embed, s.ffn, fan(s.embed));
    matrix(p + "ffn_down.weight", s.ffn, s.embed, fan(s.ffn));
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& w : writers) out.push_back(w.finish());
  return out;
}

std::vector<std::uint8_t> make_model(const ModelShape& s, std::uint32_t seed) {
  // The span views the shape's own type field as a list of one, so there is exactly one file to
  // move out.
  return std::move(make_models(s, seed, std::span(&s.type, 1)).front());
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "quarn-ai-test-XXXXXX").string();
  // mkdtemp fills in the X's in place. Without a directory the process stops here, so no test goes
  // on to write to a path that was never made.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}
TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal instead of throwing, and an exception
  // leaving a destructor would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::string s = read_text(p);
  return {s.begin(), s.end()};
}

fs::path llama_oracle_dir() { return fs::path(QUARN_NPM_CACHE) / kLlamaPackage; }
fs::path tokenizers_oracle_dir() { return fs::path(QUARN_NPM_CACHE) / kTokenizersPackage; }

bool ensure_llama_oracle(std::string& why) {
  // Its processor builds ship inside the platform package; nothing is built
  // or fetched when it installs or runs.
  return quarn_testing::npm_install_once(llama_oracle_dir(), "node-llama-cpp@3.22.3 @node-llama-cpp/linux-x64@3.22.3",
                                         "--omit=optional --ignore-scripts",
                                         "node_modules/@node-llama-cpp/linux-x64/bins/linux-x64/libllama.v0.9.0.so", why);
}

bool ensure_tokenizers_oracle(std::string& why) {
  return quarn_testing::npm_install_once(tokenizers_oracle_dir(), "tokenizers@0.23.2", "",
                                         "node_modules/tokenizers/package.json", why);
}

namespace {
fs::path oracle_lib_dir() { return llama_oracle_dir() / "node_modules/@node-llama-cpp/linux-x64/bins/linux-x64"; }
fs::path oracle_script(const char* name) { return fs::path(QUARN_SOURCE_DIR) / "ai/inference/tests/oracle" / name; }
}  // namespace

// Quantizes one file to several types in a single run of the script, with one line of file type,
// tab and output path for each. One failure fails the whole batch, and the script's own output is
// discarded.
bool oracle_quantize_all(const fs::path& in, const std::vector<std::pair<fs::path, int>>& outs, std::string& why) {
  TempDir dir;
  {
    // The inner scope closes the list, and so flushes it, before the script starts reading.
    std::ofstream list(dir / "list.txt");
    for (const auto& [out, ftype] : outs) list << ftype << '\t' << out.string() << '\n';
  }
  const std::string cmd = "/usr/bin/python3 '" + oracle_script("oracle.py").string() + "' '" + oracle_lib_dir().string() +
                          "' quantize '" + in.string() + "' '" + (dir / "list.txt").string() + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    why = "the reference quantizer failed";
    return false;
  }
  return true;
}

bool oracle_quantize(const fs::path& in, const fs::path& out, int ftype, std::string& why) {
  if (oracle_quantize_all(in, {{out, ftype}}, why)) return true;
  why = "the reference quantizer failed for file type " + std::to_string(ftype);
  return false;
}

std::expected<std::vector<std::vector<float>>, std::string> oracle_dequantize(const std::vector<DequantJob>& jobs) {
  TempDir dir;
  std::ofstream list(dir / "jobs.txt");
  // Result i goes to a file named i, which keeps the answers in the order of the jobs when they
  // are read back.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    list << jobs[i].file.string() << '\t' << jobs[i].type << '\t' << jobs[i].offset << '\t' << jobs[i].count << '\t'
         << (dir / std::to_string(i)).string() << '\n';
  // Closed by hand because the stream lives on to the end of the function, and unflushed lines
  // would be missing for the script.
  list.close();
  const std::string cmd = "/usr/bin/python3 '" + oracle_script("oracle.py").string() + "' '" + oracle_lib_dir().string() +
                          "' dequantize '" + (dir / "jobs.txt").string() + "'";
  if (std::system(cmd.c_str()) != 0) return std::unexpected("the reference dequantizer failed");
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto bytes = read_file(dir / std::to_string(i));
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    out.push_back(std::move(v));
  }
  return out;
}

std::expected<support::Json, std::string> run_node_script(const fs::path& script, const fs::path& module_dir,
                                                          const support::Json& input) {
  TempDir dir;
  {
    std::ofstream(dir / "input.json") << input.dump();
  }
  const std::string cmd = "node '" + script.string() + "' '" + module_dir.string() + "' '" +
                          (dir / "input.json").string() + "' > '" + (dir / "output.json").string() + "' 2> '" +
                          (dir / "error.txt").string() + "'";
  // Standard error went to a file of its own, which keeps the JSON on standard output whole and
  // lets the message quote up to 4000 characters of it.
  if (std::system(cmd.c_str()) != 0) return std::unexpected("node failed: " + read_text(dir / "error.txt").substr(0, 4000));
  auto j = support::parse_json(read_text(dir / "output.json"));
  if (!j) return std::unexpected("node answered no JSON: " + j.error().text());
  return *j;
}

std::expected<support::Json, std::string> run_llama_oracle(const support::Json& jobs) {
  // The runtime loads once for the program.
  static OracleServer server({"/usr/bin/env", "node", oracle_script("llama_oracle.mjs").string(),
                              llama_oracle_dir().string(), "--serve"});
  if (!server.ready()) return std::unexpected("the reference runtime did not start");
  TempDir dir;
  {
    std::ofstream(dir / "jobs.json") << jobs.dump();
  }
  // Only the two paths go over the pipe, split by a tab; the jobs and answers travel as files. The
  // reply is ok or the reason for the failure, and an empty one is taken to mean that the process
  // ended.
  const std::string answer = server.ask((dir / "jobs.json").string() + "\t" + (dir / "answers.json").string());
  if (answer != "ok") return std::unexpected("the reference runtime failed: " + (answer.empty() ? "it ended" : answer));
  auto j = support::parse_json(read_text(dir / "answers.json"));
  if (!j) return std::unexpected("the reference runtime answered no JSON: " + j.error().text());
  return *j;
}

ModelShape smollm2_135m_shape() {
  ModelShape s;
  s.family = Family::Llama;
  // 576 divides into 9 heads of 64, and the 3 key-value heads divide the 9.
  s.embed = 576, s.heads = 9, s.kv_heads = 3, s.ffn = 1536, s.layers = 30, s.vocab = 49152, s.context = 512;
  s.tied = true;
  return s;
}

ModelShape qwen25_1_5b_shape() {
  ModelShape q;
  q.family = Family::Qwen2;
  q.embed = 1536, q.heads = 12, q.kv_heads = 2, q.ffn = 8960, q.layers = 28, q.vocab = 32000, q.context = 512;
  q.tied = true;
  return q;
}

ModelShape qwen3_0_6b_shape() {
  ModelShape q;
  q.family = Family::Qwen3;
  // head_dim has to be given here, since 1024 / 16 would make the heads 64 wide and not 128.
  q.embed = 1024, q.heads = 16, q.kv_heads = 8, q.head_dim = 128, q.ffn = 3072, q.layers = 28, q.vocab = 151936;
  q.context = 4096;
  q.tied = true;
  return q;
}

// The environment variable wins, then a cache directory under HOME, then one under /tmp.
std::filesystem::path bench_models_dir() {
  if (const char* d = std::getenv("QUARN_BENCH_MODELS")) return std::filesystem::path(d);
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache" / "quarn-bench-models";
}

std::expected<std::filesystem::path, std::string> shaped_q4_k_m(const std::filesystem::path& dir,
                                                                const std::string& name, const ModelShape& shape) {
  namespace fs = std::filesystem;
  const fs::path out = dir / (name + "-q4_k_m.gguf");
  // An existing file is returned by its name alone, without comparing it to the shape, so a
  // changed shape needs a new name or an emptied directory.
  if (fs::exists(out)) return out;
  std::string why;
  if (!ensure_llama_oracle(why)) return std::unexpected(why);
  fs::create_directories(dir);
  const fs::path f16 = dir / (name + "-f16.gguf.part");
  ModelShape f16_shape = shape;
  f16_shape.type = TensorType::F16;
  std::fprintf(stderr, "making %s once in %s\n", name.c_str(), dir.c_str());
  write_file(f16, make_model(f16_shape, 51));
  const fs::path part = fs::path(out.string() + ".part");
  const bool ok = oracle_quantize(f16, part, 15, why);
  // The F16 file is only a step on the way and goes whether or not the quantizer succeeded.
  fs::remove(f16);
  if (!ok) return std::unexpected(why);
  // The final name appears only once the file is complete, so an interrupted run leaves a .part
  // file that the check at the top does not take for a finished model.
  fs::rename(part, out);
  return out;
}

}  // namespace inference::testing
