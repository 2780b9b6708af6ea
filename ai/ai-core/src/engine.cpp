/*
 * Runs a chat model from a GGUF file, producing its reply one token at a time by always taking the
 * likeliest id. load builds the tokenizer and the weights into one Loaded state; start encodes a
 * prompt and works out how much of it the attention cache already covers. Each next_token call
 * then reads a batch of the prompt or the newest reply id through forward_range, and step_from
 * turns the logits into an id and the text that became complete. An empty string means go on
 * calling; an empty optional means the reply is over. load must come before start, and start
 * before next_token.
 */
#include "ai_core/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <variant>

#include "inference/gguf.hpp"
#include "inference/model.hpp"
#include "tokenizer/tokenizer.hpp"

namespace ai_core {

namespace {

namespace fs = std::filesystem;

// Also what eos_id reports while no model is loaded.
constexpr std::uint32_t kDefaultEos = 2;

// One weights variant per family, each holding its attention cache.
struct LlamaWeights {
  inference::Model model;
};
struct Qwen2Weights {
  inference::Model model;
};
struct Qwen3Weights {
  inference::Model model;
};
struct SmolLm3Weights {
  inference::Model model;
};
using Weights = std::variant<LlamaWeights, Qwen2Weights, Qwen3Weights, SmolLm3Weights>;

inference::Family family_of(ModelArch a) {
  switch (a) {
    case ModelArch::Llama: return inference::Family::Llama;
    case ModelArch::Qwen2: return inference::Family::Qwen2;
    case ModelArch::Qwen3: return inference::Family::Qwen3;
    case ModelArch::SmolLm3: return inference::Family::SmolLm3;
  }
  return inference::Family::Llama;
}

// wrap picks the alternative this function looks for, so the two switches must map alike;
// forward_range refuses to run when they disagree.
bool arch_matches(const Weights& w, ModelArch a) {
  switch (a) {
    case ModelArch::Llama: return std::holds_alternative<LlamaWeights>(w);
    case ModelArch::Qwen2: return std::holds_alternative<Qwen2Weights>(w);
    case ModelArch::Qwen3: return std::holds_alternative<Qwen3Weights>(w);
    case ModelArch::SmolLm3: return std::holds_alternative<SmolLm3Weights>(w);
  }
  return false;
}

// Gives the model inside whichever alternative is held, so callers need not know the family. The
// reference lives as long as w.
inference::Model& model_of(Weights& w) {
  return std::visit([](auto& v) -> inference::Model& { return v.model; }, w);
}

Weights wrap(ModelArch a, inference::Model m) {
  switch (a) {
    case ModelArch::Llama: return LlamaWeights{std::move(m)};
    case ModelArch::Qwen2: return Qwen2Weights{std::move(m)};
    case ModelArch::Qwen3: return Qwen3Weights{std::move(m)};
    case ModelArch::SmolLm3: return SmolLm3Weights{std::move(m)};
  }
  return LlamaWeights{std::move(m)};
}

// The end id as the file states it: unsigned 32-bit as it is, signed 32-bit
// when not negative, unsigned 64-bit truncated; anything else is 2.
std::uint32_t eos_from(const inference::Gguf& g) {
  const inference::Value* v = g.find("tokenizer.ggml.eos_token_id");
  if (v == nullptr) return kDefaultEos;
  switch (v->type) {
    case inference::ValueType::U32: return static_cast<std::uint32_t>(v->u);
    // A stored -1 thus gives 2 and not 4294967295.
    case inference::ValueType::I32: return v->i >= 0 ? static_cast<std::uint32_t>(v->i) : kDefaultEos;
    // Keeps the low 32 bits: 0x100000002 becomes 2.
    case inference::ValueType::U64: return static_cast<std::uint32_t>(v->u & 0xffffffffu);
    default: return kDefaultEos;
  }
}

// A value beyond 32 bits is treated as absent here, not truncated as in eos_from.
std::optional<std::uint32_t> id_key(const inference::Gguf& g, const char* key) {
  auto v = g.get_uint(key);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// A key of another type counts as absent, which leaves the choice to the tokenizer instead of
// reading a wrong value as true or false.
std::optional<bool> bool_key(const inference::Gguf& g, const char* key) {
  const inference::Value* v = g.find(key);
  if (v == nullptr || v->type != inference::ValueType::Bool) return std::nullopt;
  return v->b;
}

// The tokenizer a file carries. A file that names its model ("llama" with
// scores and byte tokens, "gpt2" with merges) gets that model; only a file
// that names none is read as a plain word list.
std::expected<tokenizer::Tokenizer, Error> tokenizer_from_gguf(const inference::Gguf& g) {
  // The token list is the one part that must be there: missing, empty or not strings is an error,
  // since an id is an index into it.
  const inference::Value* tokens = g.find("tokenizer.ggml.tokens");
  if (tokens == nullptr || tokens->type != inference::ValueType::Array ||
      tokens->element != inference::ValueType::String || tokens->size() == 0)
    return std::unexpected(Error::Tokenizer);
  tokenizer::GgufVocab v;
  v.tokens.reserve(tokens->size());
  for (std::size_t k = 0; k < tokens->size(); ++k) v.tokens.emplace_back(tokens->string_at(k));
  if (const inference::Value* m = g.find("tokenizer.ggml.model")) {
    // A model name of the wrong type is an error and not skipped, because skipping it would have
    // the file read as one that names no model.
    if (m->type != inference::ValueType::String) return std::unexpected(Error::Tokenizer);
    v.model = m->s;
  }
  // Scores, types and merges are optional: one that is missing or has another element type leaves
  // its vector empty, and the tokenizer builder below judges whether the rest is enough.
  if (const inference::Value* s = g.find("tokenizer.ggml.scores");
      s != nullptr && s->type == inference::ValueType::Array && s->element == inference::ValueType::F32) {
    v.scores.reserve(s->size());
    for (std::size_t k = 0; k < s->size(); ++k) v.scores.push_back(static_cast<float>(s->at(k).f));
  }
  if (const inference::Value* s = g.find("tokenizer.ggml.token_type");
      s != nullptr && s->type == inference::ValueType::Array && s->element == inference::ValueType::I32) {
    v.types.reserve(s->size());
    for (std::size_t k = 0; k < s->size(); ++k) v.types.push_back(static_cast<std::int32_t>(s->at(k).i));
  }
  if (const inference::Value* s = g.find("tokenizer.ggml.merges");
      s != nullptr && s->type == inference::ValueType::Array && s->element == inference::ValueType::String) {
    v.merges.reserve(s->size());
    for (std::size_t k = 0; k < s->size(); ++k) v.merges.emplace_back(s->string_at(k));
  }
  if (auto pre = g.get_string("tokenizer.ggml.pre")) v.pre = *pre;
  v.bos = id_key(g, "tokenizer.ggml.bos_token_id");
  v.eos = id_key(g, "tokenizer.ggml.eos_token_id");
  v.unk = id_key(g, "tokenizer.ggml.unknown_token_id");
  v.add_bos = bool_key(g, "tokenizer.ggml.add_bos_token");
  v.add_eos = bool_key(g, "tokenizer.ggml.add_eos_token");
  v.add_space_prefix = bool_key(g, "tokenizer.ggml.add_space_prefix");
  auto t = tokenizer::Tokenizer::from_gguf_vocab(v);
  if (!t) return std::unexpected(Error::Tokenizer);
  return std::move(*t);
}

// Slashes of both kinds become "_", so an id such as "a/b" yields one file name, "a_b", and not a
// path into another folder.
std::string file_name_part(std::string_view id) {
  std::string s(id);
  std::replace(s.begin(), s.end(), '/', '_');
  std::replace(s.begin(), s.end(), '\\', '_');
  return s;
}

// Loads a model through a file: a private folder (0700) made for this load
// in the temporary folder, the file inside it created afresh (never through
// a link, owner-only), both removed whatever the load gave.
std::expected<inference::Model, Error> load_through_file(inference::Family family, std::string_view id,
                                                          const inference::Bytes& bytes) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(Error::Engine);
  // mkdtemp replaces the six X in place, so the buffer must be writable and dir can be taken from
  // it only after the call.
  std::string tmpl = (base / "ai-core-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(Error::Engine);
  const fs::path dir = tmpl;
  const fs::path file = dir / ("ai-core-" + file_name_part(id) + "-" + std::to_string(::getpid()) + ".gguf");
  // The file goes first, as rmdir removes only an empty folder. Errors are ignored, so it also
  // serves when the file was never created.
  auto cleanup = [&] {
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
  };
  // O_EXCL makes the open fail if the name exists already, so the bytes go into a new file and not
  // into something placed there.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    cleanup();
    return std::unexpected(Error::Engine);
  }
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Closed before the load, so that a write error reported late still stops it.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    cleanup();
    return std::unexpected(Error::Engine);
  }
  // The loader reads by path, so the cleanup has to come after it, and before the result is looked
  // at so that a failed load is cleaned up too.
  auto model = inference::Model::load_file(family, file.string());
  cleanup();
  if (!model) return std::unexpected(Error::Engine);
  return std::move(*model);
}

}  // namespace

// All that belongs to one loaded model. tokens holds the prompt's ids and, from prompt_length on,
// the reply's. Between next_token calls that succeed, cached has position ids and equals the start
// of tokens; reuse across prompts depends on that match.
struct GgufEngine::Loaded {
  tokenizer::Tokenizer tok;
  Weights weights;
  std::string id;
  ModelArch arch;
  std::uint32_t eos = kDefaultEos;
  std::size_t context = 0;
  std::vector<std::uint32_t> tokens;
  // The ids whose keys and values the model's cache holds, from position 0.
  std::vector<std::uint32_t> cached;
  // Ids passed through the model since it was loaded. Neither start nor reset clears it, so its
  // growth shows how much of a prompt was really read again.
  std::size_t ids_read = 0;
  std::size_t prompt_length = 0;
  // How many of tokens the model has read for the current reply; the next read starts here.
  std::size_t position = 0;
  std::size_t generated = 0;
  bool generating = false;
  std::string emitted;  // the reply's text handed out so far
};

GgufEngine::GgufEngine() = default;
GgufEngine::~GgufEngine() = default;

// model_ is replaced only in the last step, so any failure leaves the model loaded before in use.
// Until then both the old and the new weights are in memory.
std::expected<void, Error> GgufEngine::load(const ChatModelSpec& spec, inference::Bytes weights,
                                            std::optional<inference::Bytes> tokenizer_bytes) {
  if (weights.empty()) return std::unexpected(Error::Engine);
  auto file = inference::Gguf::read(weights);
  if (!file) return std::unexpected(Error::Engine);
  // A file that states no architecture passes; only a stated one that differs is WrongFamily.
  if (const inference::Value* a = file->find("general.architecture");
      a != nullptr && a->type == inference::ValueType::String && a->s != catalog::architecture_key(spec.arch))
    return std::unexpected(Error::WrongFamily);
  // Without a separate count, each attention head has its own key and value head, so the number of
  // heads is copied under the missing key. This changes only the parsed description, which is what
  // Model::load receives below, not the weight bytes.
  if (spec.arch == ModelArch::Llama && file->find("llama.attention.head_count_kv") == nullptr) {
    if (const inference::Value* heads = file->find("llama.attention.head_count"))
      file->set("llama.attention.head_count_kv", *heads);
  }
  std::optional<tokenizer::Tokenizer> tok;
  // A tokenizer file that is given replaces the one inside the GGUF, and if it is empty or
  // unreadable the load fails; there is no falling back to the other.
  if (tokenizer_bytes) {
    if (tokenizer_bytes->empty()) return std::unexpected(Error::Tokenizer);
    auto t = tokenizer::Tokenizer::from_json(
        std::string_view(reinterpret_cast<const char*>(tokenizer_bytes->data()), tokenizer_bytes->size()));
    if (!t) return std::unexpected(Error::Tokenizer);
    tok.emplace(std::move(*t));
  } else {
    auto t = tokenizer_from_gguf(*file);
    if (!t) return std::unexpected(t.error());
    tok.emplace(std::move(*t));
  }
  // Taken from the GGUF even when the tokenizer came from its own file.
  const std::uint32_t eos = eos_from(*file);
  const inference::Family family = family_of(spec.arch);
  // Starts out as a failure, so a Model::load that gives nothing needs no branch of its own.
  std::expected<inference::Model, Error> model = std::unexpected(Error::Engine);
  if (spec.arch == ModelArch::SmolLm3) {
    model = load_through_file(family, spec.id, weights);
  } else {
    auto m = inference::Model::load(family, *file);
    if (m) model = std::move(*m);
  }
  if (!model) return std::unexpected(model.error());
  // hardware_concurrency may return 0 when the number is unknown, which becomes 1; a machine with
  // 16 threads gets 4.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  model->set_threads(threads);
  const std::size_t context = model->config().context;
  // The values follow the order of Loaded's fields, so a new or moved field has to be matched
  // here. context is read beforehand because this line moves the model away.
  model_ = std::make_unique<Loaded>(Loaded{std::move(*tok), wrap(spec.arch, std::move(*model)), std::string(spec.id),
                                           spec.arch, eos, context, {}, {}, 0, 0, 0, 0, false, {}});
  return {};
}

// Forgets the conversation but keeps the weights and the tokenizer. With cached empty, the next
// start shares nothing and the whole prompt is read from position 0.
void GgufEngine::reset() {
  if (!model_) return;
  model_->tokens.clear();
  model_->cached.clear();
  model_->prompt_length = model_->position = model_->generated = 0;
  model_->generating = false;
  model_->emitted.clear();
}

// Prepares a reply without running the model; the reading happens in next_token. A failure returns
// before the state is changed, so a reply under way can go on.
std::expected<void, Error> GgufEngine::start(std::string_view prompt) {
  if (!model_) return std::unexpected(Error::NotLoaded);
  if (prompt.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return std::unexpected(Error::InvalidInput);
  auto ids = model_->tok.encode(prompt, true);
  // At least one id is needed below, where ids->size() - 1 would wrap round on an empty list.
  if (!ids || ids->empty()) return std::unexpected(Error::Tokenizer);
  // A prompt that leaves the reply no room keeps its newest ids, after the
  // marks the tokenizer puts first (the BOS id). The reply's room is at
  // most half a small context, so a short one still holds a prompt.
  const std::size_t context = std::max<std::size_t>(model_->context, 2);
  // With a context of 100 and kReplyRoom at 50 or more, room is 50. A context of 0 or 1 counts as
  // 2, which keeps room at 1 or more.
  const std::size_t room = context - std::min(kReplyRoom, context / 2);
  if (ids->size() > room) {
    // Encoding again without the marks shows how many there are. If plain is itself the start of
    // ids, the extra ids stand at the end and lead stays 0. lead is held below room, so at least
    // one id of the prompt survives.
    auto plain = model_->tok.encode(prompt, false);
    std::size_t lead = 0;
    if (plain && ids->size() > plain->size() && !std::equal(plain->begin(), plain->end(), ids->begin()))
      lead = std::min(ids->size() - plain->size(), room - 1);
    // With room 50, 61 ids and a lead of 1, this erases the 11 ids at index 1 to 11 and leaves the
    // first id and the newest 49.
    ids->erase(ids->begin() + static_cast<std::ptrdiff_t>(lead), ids->end() - static_cast<std::ptrdiff_t>(room - lead));
  }
  // The ids the cache holds for the start of this prompt stay; the rest of
  // the cache is dropped (a changed or trimmed conversation shares little or
  // nothing, and reads again from there). The last id is always read, for
  // the logits the reply starts from.
  const std::vector<std::uint32_t>& held = model_->cached;
  // If the same 10 ids come again, limit is 9: nine stay cached and the tenth is read. held refers
  // to cached itself, so the comparison must be done before the resize below.
  const std::size_t limit = std::min(held.size(), ids->size() - 1);
  std::size_t shared = 0;
  while (shared < limit && held[shared] == (*ids)[shared]) ++shared;
  model_->cached.resize(shared);
  model_->tokens = std::move(*ids);
  model_->prompt_length = model_->tokens.size();
  model_->position = shared;
  model_->generated = 0;
  model_->generating = true;
  model_->emitted.clear();
  return {};
}

// Runs the ids in [begin, end) through the model and records them as cached. The range must not be
// empty or pass the end of tokens, and the cache must already hold exactly the ids before begin;
// otherwise the keys and values in it would belong to another text.
std::expected<inference::FloatTensor, Error> GgufEngine::forward_range(inference::Device device, std::size_t begin,
                                                                       std::size_t end) {
  if (!model_) return std::unexpected(Error::NotLoaded);
  Loaded& m = *model_;
  if (begin >= end || end > m.tokens.size()) return std::unexpected(Error::Engine);
  if (begin > m.cached.size() || !std::equal(m.cached.begin(), m.cached.begin() + static_cast<std::ptrdiff_t>(begin),
                                             m.tokens.begin()))
    return std::unexpected(Error::Engine);
  auto ids = inference::make_ids(device, std::span(m.tokens).subspan(begin, end - begin));
  if (!arch_matches(m.weights, m.arch)) return std::unexpected(Error::Engine);
  auto logits = model_of(m.weights).forward(ids, begin);
  if (!logits) {
    // After a failure there is no telling what the model's cache holds, so none of it is trusted:
    // a begin past 0 is refused until start sets the position back to 0.
    m.cached.clear();
    return std::unexpected(Error::Engine);
  }
  // A begin below the cached length drops the ids after it first, so cached ends up as the first
  // end ids of tokens.
  m.cached.resize(begin);
  m.cached.insert(m.cached.end(), m.tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                  m.tokens.begin() + static_cast<std::ptrdiff_t>(end));
  m.ids_read += end - begin;
  return std::move(*logits);
}

// Does one bounded piece of work per call, so the caller gets control back between prompt batches
// and between tokens. Once generating is false it keeps returning an empty optional.
std::expected<std::optional<std::string>, Error> GgufEngine::next_token() {
  if (!model_) return std::unexpected(Error::NotLoaded);
  Loaded& m = *model_;
  if (!m.generating) return std::optional<std::string>();
  if (m.generated >= kMaxReplyTokens) return finish();
  // A prompt with two and a half batches unread takes three calls: the first two return an empty
  // string, and the third goes on to pick the first reply id from its logits.
  if (m.position < m.prompt_length) {
    const std::size_t end = std::min(m.prompt_length, m.position + kPromptBatch);
    auto logits = forward_range(inference::Device::Cpu, m.position, end);
    if (!logits) return std::unexpected(logits.error());
    m.position = end;
    if (m.position < m.prompt_length) return std::optional<std::string>(std::string());
    return step_from(std::move(*logits));
  }
  // step_from leaves one unread id behind each time it goes on, so there is normally exactly one
  // to read; this keeps an empty range from reaching the model.
  if (m.position >= m.tokens.size()) return std::unexpected(Error::Engine);
  // The context is full: the reply ends here rather than failing.
  if (m.tokens.size() > m.context) return finish();
  auto logits = forward_range(inference::Device::Cpu, m.position, m.tokens.size());
  if (!logits) return std::unexpected(logits.error());
  m.position = m.tokens.size();
  return step_from(std::move(*logits));
}

// Ends the reply and hands out what step_from held back, such as the bytes of an unfinished
// character. generating goes false first, so the reply is over even if decoding fails. With no
// text left the result is an empty optional at once.
std::expected<std::optional<std::string>, Error> GgufEngine::finish() {
  Loaded& m = *model_;
  m.generating = false;
  auto all = m.tok.decode(std::span(m.tokens).subspan(m.prompt_length), true);
  if (!all) return std::unexpected(Error::Tokenizer);
  if (all->size() > m.emitted.size() && all->starts_with(m.emitted)) {
    std::string rest = all->substr(m.emitted.size());
    m.emitted = std::move(*all);
    return std::optional<std::string>(std::move(rest));
  }
  return std::optional<std::string>();
}

// Takes the highest logit, with no random choice, so the same logits always give the same id.
std::expected<std::optional<std::string>, Error> GgufEngine::step_from(inference::FloatTensor logits) {
  Loaded& m = *model_;
  auto row = inference::squeeze_leading(std::move(logits));
  auto id = inference::argmax(row.values);
  if (!id) return std::unexpected(Error::Engine);
  // The end id is not added to tokens, so it counts in neither the reply's length nor its text.
  if (*id == m.eos) return finish();
  m.tokens.push_back(*id);
  ++m.generated;
  // The reply so far, as bytes: a character whose last bytes are still to
  // come is held back, so no piece ever splits one.
  auto bytes = m.tok.decode_bytes(std::span(m.tokens).subspan(m.prompt_length), true);
  if (!bytes) return std::unexpected(Error::Tokenizer);
  // The whole reply is decoded each time, since one character may be spread over several ids. For
  // "€", bytes E2 82 AC, a reply ending in E2 82 has 2 bytes held back, and the piece stays empty
  // until AC arrives.
  const std::size_t held = tokenizer::incomplete_utf8_tail(*bytes);
  std::string stable = tokenizer::utf8_lossy(std::string_view(*bytes).substr(0, bytes->size() - held));
  std::string piece;
  // Only text that extends what was already given is handed out, as an emitted piece cannot be
  // taken back.
  if (stable.size() > m.emitted.size() && stable.starts_with(m.emitted)) {
    piece = stable.substr(m.emitted.size());
    m.emitted = std::move(stable);
  }
  return std::optional<std::string>(std::move(piece));
}

bool GgufEngine::loaded() const { return model_ != nullptr; }
bool GgufEngine::generating() const { return model_ && model_->generating; }
// The view points into the loaded model's own id, so it ends with the next successful load.
std::string_view GgufEngine::model_id() const { return model_ ? std::string_view(model_->id) : std::string_view(); }
std::optional<ModelArch> GgufEngine::arch() const {
  if (!model_) return std::nullopt;
  return model_->arch;
}
std::uint32_t GgufEngine::eos_id() const { return model_ ? model_->eos : kDefaultEos; }
// A view of the live vector: a later start, next_token, reset or load can leave it dangling, so
// copy the ids to keep them.
std::span<const std::uint32_t> GgufEngine::tokens() const {
  return model_ ? std::span<const std::uint32_t>(model_->tokens) : std::span<const std::uint32_t>();
}
std::size_t GgufEngine::prompt_length() const { return model_ ? model_->prompt_length : 0; }
std::size_t GgufEngine::position() const { return model_ ? model_->position : 0; }
std::size_t GgufEngine::generated() const { return model_ ? model_->generated : 0; }
std::size_t GgufEngine::ids_read() const { return model_ ? model_->ids_read : 0; }
// Does nothing without a model. load sets its own number from 1 to 4, so a chosen one has to be
// set again after each load.
void GgufEngine::set_threads(std::size_t threads) {
  if (model_) model_of(model_->weights).set_threads(threads);
}

std::expected<inference::FloatTensor, Error> forward_range(GgufEngine& engine, inference::Device device,
                                                           std::size_t begin, std::size_t end) {
  return engine.forward_range(device, begin, end);
}

}  // namespace ai_core
