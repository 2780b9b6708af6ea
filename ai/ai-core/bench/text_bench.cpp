// The text engine against the reference runtime and tokenizers, on files
// shaped like the catalog's smollm2-135m and qwen25-1.5b (random weights,
// Q4_K_M by the reference quantizer; made once and kept in
// ~/.cache/quarn-bench-models, or $QUARN_BENCH_MODELS):
// - decode: greedy ids per second after an 8-id prompt, ours over the
//   reference's on the same file with the same threads (1 and 4), goal at
//   least 1.0;
// - memory bound: the bytes of weights one step reads over the read
//   bandwidth measured here with the same threads, against our step time
//   (qwen25-1.5b), goal at least 0.6;
// - prefill: 256 ids in slices of 16 against the reference at batch 16 (4
//   threads), goal at least 1.0;
// - encode: 1 MiB of text through a Qwen2-shaped tokenizer against the
//   reference tokenizers, goal at least 1.0;
// - a long conversation on a file shaped like qwen3-0.6b (context 4096), our
//   times over the reference's, goal at most 1.0 each: the time to the
//   first word at turn 10 of a scripted chat (user turns of 150 words,
//   replies of up to 32 ids; ours through the text engine as the session
//   drives it, the reference reading the same new ids each turn on one
//   sequence), reading 2 048 ids (in batches of 512 on both sides), and a
//   decode step at position 2 200; the best of two rounds on each side.
// Each ratio is printed as "<name> = <x> (goal at least <g>)" (or "at
// most"), with MISSED when it falls short. QUARN_BENCH_SMOKE=1 runs tiny files made in a
// temporary folder with 2 threads in place of 4 (the reference's threads
// wait for each other at every step by spinning, so more threads than a
// loaded test machine's processors spend the run spinning), and the goals
// are not judged.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "ai_core/engine.hpp"
#include "ai_core/prompt.hpp"
#include "inference/gguf.hpp"
#include "inference/model.hpp"
#include "made_description.hpp"
#include "oracle.hpp"
#include "quarn_test_paths.hpp"
#include "tokenizer/tokenizer.hpp"

namespace {

namespace fs = std::filesystem;
namespace it = inference::testing;
using Clock = std::chrono::steady_clock;
using inference::Family;
using inference::testing::ModelShape;
using support::Json;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
// The threads of the runs on more than one.
std::size_t many_threads() { return smoke() ? 2 : 4; }
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Goal {
  std::string name;
  double value;
  double goal;  // at least (at most with at_most); 0: printed only
  bool at_most = false;
};
std::vector<Goal>& goals() {
  static std::vector<Goal> g;
  return g;
}

struct Shaped {
  const char* name;
  ModelShape shape;
};

std::vector<Shaped> shapes() {
  if (smoke()) {
    ModelShape a;
    a.family = Family::Llama;
    a.embed = 256, a.heads = 4, a.kv_heads = 2, a.ffn = 512, a.layers = 2, a.vocab = 512, a.context = 512;
    ModelShape b = a;
    b.family = Family::Qwen2;
    return {{"smollm2-135m", a}, {"qwen25-1.5b", b}};
  }
  return {{"smollm2-135m", it::smollm2_135m_shape()}, {"qwen25-1.5b", it::qwen25_1_5b_shape()}};
}

fs::path models_dir() {
  static const fs::path dir = [] {
    if (smoke()) {
      static it::TempDir tmp;
      return tmp.path();
    }
    return it::bench_models_dir();
  }();
  return dir;
}

// The shaped file, Q4_K_M: made as F16 here, quantized by the reference.
std::expected<fs::path, std::string> shaped_file(const Shaped& s) {
  return it::shaped_q4_k_m(models_dir(), s.name, s.shape);
}

// Bytes of weights one decode step reads: every tensor but the token
// embeddings, which only a file without "output.weight" reads whole.
std::size_t step_bytes(const fs::path& file) {
  auto g = inference::Gguf::read(*inference::Bytes::map_file(file.string()));
  const bool tied = g->tensor("output.weight") == nullptr;
  std::size_t n = 0;
  for (const auto& t : g->tensors())
    if (t.name != "token_embd.weight" || tied) n += t.byte_size;
  return n;
}

[[gnu::target("avx2")]] float sum_avx2(const float* p, std::size_t n) {
  __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
  for (std::size_t i = 0; i + 32 <= n; i += 32) {
    a = _mm256_add_ps(a, _mm256_load_ps(p + i));
    b = _mm256_add_ps(b, _mm256_load_ps(p + i + 8));
    c = _mm256_add_ps(c, _mm256_load_ps(p + i + 16));
    d = _mm256_add_ps(d, _mm256_load_ps(p + i + 24));
  }
  alignas(32) float out[8];
  _mm256_store_ps(out, _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, d)));
  return out[0] + out[1] + out[2] + out[3] + out[4] + out[5] + out[6] + out[7];
}
float sum_scalar(const float* p, std::size_t n) {
  float s[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) s[k] += p[i + k];
  return s[0] + s[1] + s[2] + s[3];
}

// Read bandwidth with `threads` threads over a buffer far larger than the
// caches: the best of three passes, bytes per second.
double read_bandwidth(std::size_t threads) {
  const std::size_t n = (smoke() ? 64u : 1024u) << 18;  // floats: 64 or 1024 MiB
  std::unique_ptr<float[], decltype(&std::free)> buf(static_cast<float*>(std::aligned_alloc(64, n * 4)), &std::free);
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<float>(i & 7);
  const bool avx2 = __builtin_cpu_supports("avx2");
  double best = 0;
  volatile float sink = 0;
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::thread> pool;
    std::vector<float> sums(threads);
    const std::size_t per = n / threads / 32 * 32;
    const auto start = Clock::now();
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        const float* p = buf.get() + t * per;
        sums[t] = avx2 ? sum_avx2(p, per) : sum_scalar(p, per);
      });
    for (auto& th : pool) th.join();
    best = std::max(best, static_cast<double>(per * threads * 4) / seconds_since(start));
    for (float s : sums) sink = sink + s;
  }
  return best;
}

Json ids_json(const std::vector<std::uint32_t>& ids) {
  Json a = Json::array();
  for (std::uint32_t id : ids) a.push_back(Json(id));
  return a;
}
double number_at(const Json& answers, std::size_t i, std::string_view key) {
  const Json* v = answers.is_array() && i < answers.size() ? answers.items()[i].find(key) : nullptr;
  return v && v->is_number() ? v->as_float() : 0;
}

std::vector<std::uint32_t> prompt_ids(std::size_t n, std::size_t vocab) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(3 + static_cast<std::uint32_t>(rng() % (vocab - 3)));
  return ids;
}

// Our greedy steps per second after the prompt.
double our_decode_seconds_per_step(inference::Model& m, const std::vector<std::uint32_t>& prompt, std::size_t steps) {
  auto logits = m.forward(inference::make_ids(inference::Device::Cpu, prompt), 0);
  if (!logits) return -1;
  std::size_t pos = prompt.size();
  auto next = inference::argmax(logits->span());
  const auto start = Clock::now();
  for (std::size_t i = 0; i < steps; ++i) {
    const std::uint32_t id = *next;
    logits = m.forward(inference::make_ids(inference::Device::Cpu, std::span<const std::uint32_t>(&id, 1)), pos++);
    if (!logits) return -1;
    next = inference::argmax(logits->span());
  }
  return seconds_since(start) / static_cast<double>(steps);
}

double our_prefill_seconds(inference::Model& m, const std::vector<std::uint32_t>& ids) {
  const auto start = Clock::now();
  for (std::size_t at = 0; at < ids.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, ids.size() - at);
    if (!m.forward(inference::make_ids(inference::Device::Cpu, std::span(ids).subspan(at, n)), at)) return -1;
  }
  return seconds_since(start);
}

void BM_TextModel(benchmark::State& state, Shaped s) {
  auto file = shaped_file(s);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  auto model = inference::Model::load_file(s.shape.family, file->string());
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  const std::size_t vocab = model->config().vocab;
  const std::vector<std::uint32_t> prompt = prompt_ids(8, vocab);
  const std::vector<std::uint32_t> long_prompt = prompt_ids(256, vocab);
  const std::size_t steps = smoke() ? 4 : 32;
  const std::size_t rounds = smoke() ? 1 : 3;
  const double bytes = static_cast<double>(step_bytes(*file));
  const std::string name = s.name;
  // The machine's load moves between runs, so ours and the reference's take
  // turns and each keeps its best.
  for (auto _ : state) {
    for (std::size_t threads : {std::size_t{1}, many_threads()}) {
      model->set_threads(threads);
      const Json job = Json::object({{"model", Json(file->string())}, {"mode", "decode"}, {"ids", ids_json(prompt)},
                                     {"count", Json(steps + 1)}, {"threads", Json(threads)}, {"context", Json(512)}});
      double ours = 1e30, theirs = 1e30;
      for (std::size_t r = 0; r < rounds; ++r) {
        ours = std::min(ours, our_decode_seconds_per_step(*model, prompt, steps));
        auto answers = it::run_llama_oracle(Json::array({job}));
        if (!answers) {
          state.SkipWithError(answers.error().c_str());
          return;
        }
        const double sec = number_at(*answers, 0, "seconds"), n = number_at(*answers, 0, "steps");
        if (n > 0) theirs = std::min(theirs, sec / n);
      }
      const std::string t = "_t" + std::to_string(threads);
      state.counters["ours_tok_per_s" + t] = 1 / ours;
      state.counters["oracle_tok_per_s" + t] = 1 / theirs;
      goals().push_back({"decode_" + name + t, theirs / ours, 1.0});
      const double bw = read_bandwidth(threads);
      state.counters["read_GBps" + t] = bw / 1e9;
      goals().push_back({"memory_bound_" + name + t, bytes / bw / ours, name == "qwen25-1.5b" ? 0.6 : 0.0});
    }
    model->set_threads(many_threads());
    const Json job = Json::object({{"model", Json(file->string())}, {"mode", "prefill"}, {"ids", ids_json(long_prompt)},
                                   {"batch", Json(16)}, {"threads", Json(many_threads())}, {"context", Json(512)}});
    double ours = 1e30, theirs = 1e30;
    for (std::size_t r = 0; r < rounds; ++r) {
      ours = std::min(ours, our_prefill_seconds(*model, long_prompt));
      auto answers = it::run_llama_oracle(Json::array({job}));
      if (!answers) {
        state.SkipWithError(answers.error().c_str());
        return;
      }
      theirs = std::min(theirs, number_at(*answers, 0, "seconds"));
    }
    state.counters["ours_prefill_s"] = ours;
    state.counters["oracle_prefill_s"] = theirs;
    goals().push_back({"prefill_" + name + "_t" + std::to_string(many_threads()), theirs / ours, 1.0});
  }
  state.counters["weights_MB_per_step"] = bytes / 1e6;
}

// About 1 MiB of text: sentences of common words, numbers, punctuation,
// some CJK and accented words, line ends.
std::string mebibyte_text(std::size_t size) {
  static const char* words[] = {"the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with",
                                "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
                                "model", "token", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "we're",
                                "it's", "don't", "\xc3\xbc" "ber", "caf\xc3\xa9", "na\xc3\xafve", "\xe4\xb8\xad\xe6\x96\x87",
                                "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "Hello", "World", "THE", "Network"};
  std::mt19937 rng(11);
  std::string t;
  while (t.size() < size) {
    const std::size_t n = 4 + rng() % 12;
    for (std::size_t i = 0; i < n; ++i) {
      t += words[rng() % std::size(words)];
      if (rng() % 9 == 0) t += std::to_string(rng() % 100000);
      t += rng() % 13 == 0 ? ", " : " ";
    }
    t += rng() % 5 == 0 ? ".\n" : ". ";
  }
  t.resize(size);
  while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
  if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0xC0) t.pop_back();
  return t;
}

void BM_Encode(benchmark::State& state) {
  std::string why;
  if (!it::ensure_tokenizers_oracle(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::string text = mebibyte_text(smoke() ? (64u << 10) : (1u << 20));
  // Merges learned from a slice of the text, distinct words once each.
  std::string sample = text.substr(0, smoke() ? 8000 : 60000);
  auto words = tokenizer::testing::byte_level_words(sample);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  tokenizer::testing::Vocab v;
  for (int b = 0; b < 256; ++b) v.tokens.push_back(tokenizer::testing::byte_level(std::string(1, static_cast<char>(b))));
  v.merges = tokenizer::testing::learn_merges(words, smoke() ? 100 : 1500);
  for (const auto& [a, b] : v.merges) v.tokens.push_back(a + b);
  const std::string json = tokenizer::testing::qwen2_description(v).dump();
  auto tok = tokenizer::Tokenizer::from_json(json);
  if (!tok) {
    state.SkipWithError(tok.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    double ours = 1e30;
    std::size_t count = 0;
    for (int r = 0; r < 3; ++r) {
      const auto start = Clock::now();
      auto ids = tok->encode(text, false);
      ours = std::min(ours, seconds_since(start));
      count = ids ? ids->size() : 0;
    }
    auto answer = it::run_node_script(fs::path(QUARN_SOURCE_DIR) / "ai/tokenizer/tests/oracle/tokenizers_oracle.mjs",
                                      it::tokenizers_oracle_dir(),
                                      Json::object({{"json", Json(json)}, {"texts", Json::array({Json(text)})},
                                                    {"rounds", Json(3)}}));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    const Json wrapped = Json::array({*answer});
    const double theirs = number_at(wrapped, 0, "seconds");
    state.counters["ours_s"] = ours;
    state.counters["oracle_s"] = theirs;
    state.counters["ids"] = static_cast<double>(count);
    state.counters["oracle_ids"] = number_at(wrapped, 0, "ids");
    goals().push_back({"encode_1mib", theirs / ours, 1.0});
  }
}

}  // namespace

// Words w0 .. w(n-1) split at white space and decoded with spaces between
// them, "<|im_start|>" as id 1 and "<|im_end|>" as id 2 (the made files' end
// id): a reply's text encodes back to its ids, as a real tokenizer's mostly
// does.
std::string chat_tokenizer_json(std::size_t words) {
  std::string vocab;
  for (std::size_t i = 0; i < words; ++i)
    vocab += (i ? "," : "") + std::string("\"w") + std::to_string(i) + "\":" + std::to_string(i);
  return R"({"added_tokens":[{"id":1,"content":"<|im_start|>","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},)"
         R"({"id":2,"content":"<|im_end|>","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true}],)"
         R"("normalizer":null,"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordLevel","vocab":{)" +
         vocab + R"(},"unk_token":"w0"},"decoder":{"type":"WordPiece","prefix":"##","cleanup":false}})";
}

Shaped conversation_shape() {
  if (smoke()) {
    ModelShape a;
    a.family = Family::Qwen3;
    a.embed = 128, a.heads = 4, a.kv_heads = 2, a.head_dim = 64, a.ffn = 256, a.layers = 2, a.vocab = 512;
    a.context = 4096;
    return {"qwen3-0.6b", a};
  }
  return {"qwen3-0.6b", it::qwen3_0_6b_shape()};
}

// Reads `ids` from position 0 in the engine's batches; seconds.
double read_in_batches(inference::Model& m, const std::vector<std::uint32_t>& ids) {
  const auto start = Clock::now();
  for (std::size_t at = 0; at < ids.size(); at += ai_core::GgufEngine::kPromptBatch) {
    const std::size_t n = std::min(ai_core::GgufEngine::kPromptBatch, ids.size() - at);
    if (!m.forward(inference::make_ids(inference::Device::Cpu, std::span(ids).subspan(at, n)), at)) return -1;
  }
  return seconds_since(start);
}

std::string user_words(std::size_t turn, std::size_t n, std::size_t vocab) {
  std::mt19937 rng(static_cast<std::uint32_t>(100 + turn));
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(3 + rng() % (vocab - 3));
  return s;
}

// One round of the conversation benchmark, ours then the reference's.
struct ConversationTimes {
  std::vector<double> ours_first, theirs_first, ours_held, theirs_held;
  double ours_prefill = 0, theirs_prefill = 0, ours_step = 0, theirs_step = 0;
  double last_prompt = 0;
};

std::expected<ConversationTimes, std::string> conversation_round(const Shaped& s, const fs::path& file,
                                                                 const inference::Bytes& mapped,
                                                                 const std::vector<std::uint8_t>& tok_bytes) {
  const std::size_t threads = many_threads();
  const std::size_t vocab = s.shape.vocab;
  const std::size_t turns = 10, words = smoke() ? 20 : 150;
  const std::size_t prefill = smoke() ? 256 : 2048, decode_at = smoke() ? 300 : 2200, steps = smoke() ? 4 : 16;
  ConversationTimes out;
  // The scripted chat through the engine, as the text session drives it.
  ai_core::GgufEngine engine;
  ai_core::ChatModelSpec spec;
  spec.id = "qwen3-0.6b-bench";
  spec.arch = ai_core::ModelArch::Qwen3;
  spec.prompt_style = ai_core::PromptStyle::ChatMl;
  if (!engine.load(spec, mapped, inference::Bytes::own(tok_bytes))) return std::unexpected("the engine did not load the file");
  engine.set_threads(threads);
  std::vector<ai_core::ChatTurn> history;
  Json oracle_turns = Json::array();
  for (std::size_t t = 0; t < turns; ++t) {
    history.push_back({user_words(t, words, vocab), ai_core::ChatRole::User});
    const auto start = Clock::now();
    if (!engine.start(ai_core::prompt::render_prompt(ai_core::PromptStyle::ChatMl, history)))
      return std::unexpected("the engine refused a prompt");
    const std::size_t from = engine.position();
    std::string text;
    bool first = true;
    for (;;) {
      auto piece = engine.next_token();
      if (!piece) return std::unexpected("the engine failed");
      if (!*piece) break;
      if (first && engine.generated() > 0) {
        out.ours_first.push_back(seconds_since(start));
        first = false;
      }
      text += **piece;
    }
    if (first) out.ours_first.push_back(seconds_since(start));
    // The reference reads the same new ids and answers as many ids (its
    // end id among them when ours ended on one).
    const auto all = engine.tokens();
    std::vector<std::uint32_t> fresh(all.begin() + static_cast<std::ptrdiff_t>(from),
                                     all.begin() + static_cast<std::ptrdiff_t>(engine.prompt_length()));
    const std::size_t count = std::max<std::size_t>(
        1, engine.generated() + (engine.generated() < ai_core::GgufEngine::kMaxReplyTokens ? 1 : 0));
    oracle_turns.push_back(Json::object({{"ids", ids_json(fresh)}, {"count", Json(count)}}));
    history.push_back({text, ai_core::ChatRole::Assistant});
    out.ours_held.push_back(static_cast<double>(from));
  }
  out.last_prompt = static_cast<double>(engine.prompt_length());

  auto model = inference::Model::load_file(s.shape.family, file.string());
  if (!model) return std::unexpected(model.error().message);
  model->set_threads(threads);
  const std::vector<std::uint32_t> long_ids = prompt_ids(prefill, vocab);
  const std::vector<std::uint32_t> decode_ids = prompt_ids(decode_at, vocab);
  out.ours_prefill = read_in_batches(*model, long_ids);
  out.ours_step = -1;
  if (read_in_batches(*model, decode_ids) >= 0) {
    auto logits =
        model->forward(inference::make_ids(inference::Device::Cpu, std::span(decode_ids).last(1)), decode_at - 1);
    std::size_t pos = decode_at;
    const auto start = Clock::now();
    for (std::size_t i = 0; logits && i < steps; ++i) {
      const std::uint32_t id = *inference::argmax(logits->span());
      logits = model->forward(inference::make_ids(inference::Device::Cpu, std::span<const std::uint32_t>(&id, 1)), pos++);
    }
    if (logits) out.ours_step = seconds_since(start) / static_cast<double>(steps);
  }
  if (out.ours_prefill < 0 || out.ours_step < 0) return std::unexpected("our forward pass failed");

  const Json base = Json::object({{"model", Json(file.string())}, {"threads", Json(threads)}, {"context", Json(4096)},
                                  {"batch", Json(ai_core::GgufEngine::kPromptBatch)}});
  Json chat_job = base, prefill_job = base, decode_job = base;
  chat_job.set("mode", Json("chat"));
  chat_job.set("ids", Json::array());
  chat_job.set("turns", oracle_turns);
  prefill_job.set("mode", Json("prefill"));
  prefill_job.set("ids", ids_json(long_ids));
  decode_job.set("mode", Json("decode"));
  decode_job.set("ids", ids_json(decode_ids));
  decode_job.set("count", Json(steps + 1));
  auto answers = it::run_llama_oracle(Json::array({chat_job, prefill_job, decode_job}));
  if (!answers) return std::unexpected(answers.error());
  const Json* first = answers->items()[0].find("first");
  const Json* held = answers->items()[0].find("held");
  if (first == nullptr || !first->is_array() || first->size() != turns || held == nullptr || !held->is_array() ||
      held->size() != turns)
    return std::unexpected("the reference answered no chat times");
  for (std::size_t t = 0; t < turns; ++t) {
    out.theirs_first.push_back(first->items()[t].as_float());
    out.theirs_held.push_back(held->items()[t].as_float());
  }
  out.theirs_prefill = number_at(*answers, 1, "seconds");
  out.theirs_step = number_at(*answers, 2, "seconds") / std::max(1.0, number_at(*answers, 2, "steps"));
  return out;
}

void BM_Conversation(benchmark::State& state) {
  const Shaped s = conversation_shape();
  auto file = shaped_file(s);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  auto mapped = inference::Bytes::map_file(file->string());
  if (!mapped) {
    state.SkipWithError(mapped.error().message.c_str());
    return;
  }
  const std::string tok = chat_tokenizer_json(s.shape.vocab);
  const std::vector<std::uint8_t> tok_bytes(tok.begin(), tok.end());
  const std::size_t rounds = smoke() ? 1 : 2;
  for (auto _ : state) {
    // The machine's load moves between runs: each side keeps its best.
    std::optional<ConversationTimes> best;
    for (std::size_t r = 0; r < rounds; ++r) {
      auto got = conversation_round(s, *file, *mapped, tok_bytes);
      if (!got) {
        state.SkipWithError(got.error().c_str());
        return;
      }
      if (!best) {
        best = std::move(*got);
        continue;
      }
      for (std::size_t t = 0; t < got->ours_first.size(); ++t) {
        best->ours_first[t] = std::min(best->ours_first[t], got->ours_first[t]);
        best->theirs_first[t] = std::min(best->theirs_first[t], got->theirs_first[t]);
      }
      best->ours_prefill = std::min(best->ours_prefill, got->ours_prefill);
      best->theirs_prefill = std::min(best->theirs_prefill, got->theirs_prefill);
      best->ours_step = std::min(best->ours_step, got->ours_step);
      best->theirs_step = std::min(best->theirs_step, got->theirs_step);
    }
    const ConversationTimes& c = *best;
    const std::size_t last = c.ours_first.size() - 1;
    for (std::size_t t : {std::size_t{0}, std::size_t{4}, last}) {
      const std::string k = std::to_string(t + 1);
      state.counters["ours_first_s_turn" + k] = c.ours_first[t];
      state.counters["oracle_first_s_turn" + k] = c.theirs_first[t];
      state.counters["ours_held_turn" + k] = c.ours_held[t];
      state.counters["oracle_held_turn" + k] = c.theirs_held[t];
    }
    state.counters["turn10_prompt_ids"] = c.last_prompt;
    state.counters["ours_prefill_s"] = c.ours_prefill;
    state.counters["oracle_prefill_s"] = c.theirs_prefill;
    state.counters["ours_step_ms_at_pos"] = c.ours_step * 1e3;
    state.counters["oracle_step_ms_at_pos"] = c.theirs_step * 1e3;
    const std::string t = "_t" + std::to_string(many_threads());
    const std::string prefill = smoke() ? "256" : "2048", decode_at = smoke() ? "300" : "2200";
    goals().push_back({"first_word_turn10_" + std::string(s.name) + t, c.ours_first[last] / c.theirs_first[last], 1.0, true});
    goals().push_back({"prefill_" + prefill + "_" + s.name + t, c.ours_prefill / c.theirs_prefill, 1.0, true});
    goals().push_back({"decode_at_" + decode_at + "_" + s.name + t, c.ours_step / c.theirs_step, 1.0, true});
  }
}

int main(int argc, char** argv) {
  for (const auto& s : shapes())
    benchmark::RegisterBenchmark((std::string("BM_TextModel/") + s.name).c_str(), BM_TextModel, s)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Conversation/qwen3-0.6b", BM_Conversation)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Encode", BM_Encode)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& g : goals()) {
    if (g.goal <= 0) {
      std::printf("%s = %.3f\n", g.name.c_str(), g.value);
    } else {
      const bool missed = g.at_most ? g.value > g.goal : g.value < g.goal;
      std::printf("%s = %.3f (goal at %s %.1f)%s\n", g.name.c_str(), g.value, g.at_most ? "most" : "least", g.goal,
                  !smoke() && missed ? " MISSED" : "");
    }
  }
  return 0;
}
