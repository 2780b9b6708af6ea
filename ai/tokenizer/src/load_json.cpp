#include "load_json.hpp"

#include <cstdio>

#include "support/json.hpp"

namespace tokenizer::detail {

namespace {

using support::Json;

Error json_error(std::string what) { return Error{"tokenizer.json: " + std::move(what)}; }

// Ids far past the number of tokens would only make the id table huge.
constexpr std::uint64_t kIdSlack = 1024;

const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? obj.find(key) : nullptr; }

std::string text_of(const Json& obj, std::string_view key, std::string fallback = "") {
  const Json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->as_string() : fallback;
}

bool flag_of(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = member(obj, key);
  return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

std::expected<std::uint64_t, Error> count_of(const Json& obj, std::string_view key, std::uint64_t fallback) {
  const Json* v = member(obj, key);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_uint()) return std::unexpected(json_error(std::string(key) + " is not a count"));
  return v->as_uint();
}

std::expected<std::string, Error> type_of(const Json& obj, const char* what) {
  if (!obj.is_object()) return std::unexpected(json_error(std::string(what) + " is not an object"));
  const Json* t = obj.find("type");
  if (t == nullptr || !t->is_string()) return std::unexpected(json_error(std::string(what) + " has no type"));
  return t->as_string();
}

std::expected<Pattern, Error> pattern_of(const Json& obj) {
  const Json* p = member(obj, "pattern");
  if (p == nullptr || !p->is_object()) return std::unexpected(json_error("a pattern is missing"));
  if (const Json* s = p->find("String"); s != nullptr && s->is_string()) {
    auto r = Pattern::compile(s->as_string(), true);
    if (!r) return std::unexpected(json_error(r.error()));
    return *r;
  }
  if (const Json* s = p->find("Regex"); s != nullptr && s->is_string()) {
    auto r = Pattern::compile(s->as_string(), false);
    if (!r) return std::unexpected(json_error(r.error()));
    return *r;
  }
  return std::unexpected(json_error("a pattern is neither String nor Regex"));
}

std::expected<void, Error> add_normalizer(const Json& j, Pipeline& p, int depth) {
  if (j.is_null()) return {};
  if (depth > 8) return std::unexpected(json_error("normalizers nested too deep"));
  auto type = type_of(j, "a normalizer");
  if (!type) return std::unexpected(type.error());
  Normalizer n;
  if (*type == "Sequence") {
    const Json* list = j.find("normalizers");
    if (list == nullptr || !list->is_array()) return std::unexpected(json_error("a normalizer sequence has no list"));
    for (const auto& item : list->items())
      if (auto r = add_normalizer(item, p, depth + 1); !r) return r;
    return {};
  }
  if (*type == "NFC" || *type == "NFD" || *type == "NFKC" || *type == "NFKD") {
    n.kind = Normalizer::Kind::Form;
    n.form = *type == "NFC"    ? unicode::Form::NFC
             : *type == "NFD"  ? unicode::Form::NFD
             : *type == "NFKC" ? unicode::Form::NFKC
                               : unicode::Form::NFKD;
  } else if (*type == "Lowercase") {
    n.kind = Normalizer::Kind::Lowercase;
  } else if (*type == "Replace") {
    n.kind = Normalizer::Kind::Replace;
    auto pat = pattern_of(j);
    if (!pat) return std::unexpected(pat.error());
    n.pattern = *pat;
    n.content = text_of(j, "content");
  } else if (*type == "Prepend") {
    n.kind = Normalizer::Kind::Prepend;
    n.content = text_of(j, "prepend");
  } else if (*type == "Strip") {
    n.kind = Normalizer::Kind::Strip;
    n.left = flag_of(j, "strip_left", true);
    n.right = flag_of(j, "strip_right", true);
  } else {
    return std::unexpected(json_error("unknown normalizer " + *type));
  }
  p.normalizers.push_back(std::move(n));
  return {};
}

std::expected<SplitBehavior, Error> behavior_of(const Json& j) {
  std::string b = text_of(j, "behavior", "Isolated");
  if (b == "Removed") return SplitBehavior::Removed;
  if (b == "Isolated") return SplitBehavior::Isolated;
  if (b == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (b == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (b == "Contiguous") return SplitBehavior::Contiguous;
  return std::unexpected(json_error("unknown split behaviour " + b));
}

std::expected<PreTokenizer::Prepend, Error> prepend_of(const Json& j) {
  if (const Json* s = member(j, "prepend_scheme"); s != nullptr && s->is_string()) {
    if (s->as_string() == "always") return PreTokenizer::Prepend::Always;
    if (s->as_string() == "first") return PreTokenizer::Prepend::First;
    if (s->as_string() == "never") return PreTokenizer::Prepend::Never;
    return std::unexpected(json_error("unknown prepend scheme " + s->as_string()));
  }
  // Older descriptions say add_prefix_space instead.
  return flag_of(j, "add_prefix_space", true) ? PreTokenizer::Prepend::Always : PreTokenizer::Prepend::Never;
}

std::expected<void, Error> add_pre_tokenizer(const Json& j, Pipeline& p, int depth) {
  if (j.is_null()) return {};
  if (depth > 8) return std::unexpected(json_error("pre-tokenizers nested too deep"));
  auto type = type_of(j, "a pre-tokenizer");
  if (!type) return std::unexpected(type.error());
  PreTokenizer t;
  if (*type == "Sequence") {
    const Json* list = j.find("pretokenizers");
    if (list == nullptr || !list->is_array()) return std::unexpected(json_error("a pre-tokenizer sequence has no list"));
    for (const auto& item : list->items())
      if (auto r = add_pre_tokenizer(item, p, depth + 1); !r) return r;
    return {};
  }
  if (*type == "Split") {
    t.kind = PreTokenizer::Kind::Split;
    auto pat = pattern_of(j);
    if (!pat) return std::unexpected(pat.error());
    t.pattern = *pat;
    auto b = behavior_of(j);
    if (!b) return std::unexpected(b.error());
    t.behavior = *b;
    t.invert = flag_of(j, "invert", false);
  } else if (*type == "ByteLevel") {
    t.kind = PreTokenizer::Kind::ByteLevel;
    t.add_prefix_space = flag_of(j, "add_prefix_space", true);
    t.use_regex = flag_of(j, "use_regex", true);
    if (t.use_regex) t.pattern = *byte_level_pattern();
  } else if (*type == "Digits") {
    t.kind = PreTokenizer::Kind::Digits;
    t.individual_digits = flag_of(j, "individual_digits", false);
  } else if (*type == "Metaspace") {
    t.kind = PreTokenizer::Kind::Metaspace;
    t.replacement = text_of(j, "replacement", "\xe2\x96\x81");
    if (t.replacement.empty()) return std::unexpected(json_error("an empty Metaspace replacement"));
    auto pre = prepend_of(j);
    if (!pre) return std::unexpected(pre.error());
    t.prepend = *pre;
    t.split = flag_of(j, "split", true);
  } else if (*type == "Whitespace") {
    t.kind = PreTokenizer::Kind::Whitespace;
    // Word characters as the reference's own regular expressions count them
    // (joiners included), which Oniguruma's \w does not.
    t.pattern = *Pattern::compile(
        "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]+|"
        "[^\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}\\p{White_Space}]+",
        false);
  } else if (*type == "WhitespaceSplit") {
    t.kind = PreTokenizer::Kind::WhitespaceSplit;
  } else {
    return std::unexpected(json_error("unknown pre-tokenizer " + *type));
  }
  p.pre_tokenizers.push_back(std::move(t));
  return {};
}

std::expected<std::uint32_t, Error> token_id(const Pipeline& p, const std::string& token) {
  if (auto it = p.added_by_content.find(token); it != p.added_by_content.end()) return it->second;
  if (auto it = p.model.vocab.find(token); it != p.model.vocab.end()) return it->second;
  return std::unexpected(json_error("the post-processor names the unknown token " + token));
}

// A [token, id] pair of the Roberta and Bert processors.
std::expected<std::uint32_t, Error> pair_id(const Json& j, const char* key) {
  const Json* v = member(j, key);
  if (v == nullptr || !v->is_array() || v->size() != 2 || !v->items()[1].is_uint() || v->items()[1].as_uint() > UINT32_MAX)
    return std::unexpected(json_error(std::string("the post-processor's ") + key + " is misshapen"));
  return static_cast<std::uint32_t>(v->items()[1].as_uint());
}

std::expected<void, Error> add_post(const Json& j, Pipeline& p, int depth) {
  if (j.is_null()) return {};
  if (depth > 8) return std::unexpected(json_error("post-processors nested too deep"));
  auto type = type_of(j, "a post-processor");
  if (!type) return std::unexpected(type.error());
  PostProcessor pp;
  if (*type == "Sequence") {
    const Json* list = j.find("processors");
    if (list == nullptr || !list->is_array()) return std::unexpected(json_error("a post-processor sequence has no list"));
    for (const auto& item : list->items())
      if (auto r = add_post(item, p, depth + 1); !r) return r;
    return {};
  }
  if (*type == "ByteLevel") {
    pp.kind = PostProcessor::Kind::ByteLevel;
  } else if (*type == "TemplateProcessing") {
    pp.kind = PostProcessor::Kind::Template;
    const Json* single = j.find("single");
    if (single == nullptr || !single->is_array()) return std::unexpected(json_error("a template has no single sequence"));
    const Json* specials = j.find("special_tokens");
    for (const auto& piece : single->items()) {
      if (const Json* seq = member(piece, "Sequence")) {
        (void)seq;
        pp.pieces.emplace_back();
        pp.is_sequence.push_back(true);
      } else if (const Json* sp = member(piece, "SpecialToken")) {
        std::string name = text_of(*sp, "id");
        const Json* entry = specials != nullptr ? member(*specials, name) : nullptr;
        std::vector<std::uint32_t> ids;
        if (entry != nullptr) {
          const Json* list = member(*entry, "ids");
          if (list == nullptr || !list->is_array()) return std::unexpected(json_error("a template token has no ids"));
          for (const auto& id : list->items()) {
            if (!id.is_uint() || id.as_uint() > UINT32_MAX) return std::unexpected(json_error("a template id is not an id"));
            ids.push_back(static_cast<std::uint32_t>(id.as_uint()));
          }
        } else {
          auto id = token_id(p, name);
          if (!id) return std::unexpected(id.error());
          ids.push_back(*id);
        }
        pp.pieces.push_back(std::move(ids));
        pp.is_sequence.push_back(false);
      } else {
        return std::unexpected(json_error("a template piece is neither Sequence nor SpecialToken"));
      }
    }
  } else if (*type == "RobertaProcessing" || *type == "BertProcessing") {
    pp.kind = PostProcessor::Kind::Roberta;
    auto cls = pair_id(j, "cls");
    auto sep = pair_id(j, "sep");
    if (!cls) return std::unexpected(cls.error());
    if (!sep) return std::unexpected(sep.error());
    pp.pieces = {{*cls}, {}, {*sep}};
    pp.is_sequence = {false, true, false};
  } else {
    return std::unexpected(json_error("unknown post-processor " + *type));
  }
  p.post.push_back(std::move(pp));
  return {};
}

std::expected<void, Error> add_decoder(const Json& j, Pipeline& p, int depth) {
  if (j.is_null()) return {};
  if (depth > 8) return std::unexpected(json_error("decoders nested too deep"));
  auto type = type_of(j, "a decoder");
  if (!type) return std::unexpected(type.error());
  p.has_decoder = true;
  Decoder d;
  if (*type == "Sequence") {
    const Json* list = j.find("decoders");
    if (list == nullptr || !list->is_array()) return std::unexpected(json_error("a decoder sequence has no list"));
    for (const auto& item : list->items())
      if (auto r = add_decoder(item, p, depth + 1); !r) return r;
    return {};
  }
  if (*type == "ByteLevel") {
    d.kind = Decoder::Kind::ByteLevel;
  } else if (*type == "Metaspace") {
    d.kind = Decoder::Kind::Metaspace;
    d.content = text_of(j, "replacement", "\xe2\x96\x81");
    auto pre = prepend_of(j);
    if (!pre) return std::unexpected(pre.error());
    d.prepend_strip = *pre != PreTokenizer::Prepend::Never;
  } else if (*type == "Replace") {
    d.kind = Decoder::Kind::Replace;
    auto pat = pattern_of(j);
    if (!pat) return std::unexpected(pat.error());
    d.pattern = *pat;
    d.content = text_of(j, "content");
  } else if (*type == "ByteFallback") {
    d.kind = Decoder::Kind::ByteFallback;
  } else if (*type == "Fuse") {
    d.kind = Decoder::Kind::Fuse;
  } else if (*type == "Strip") {
    d.kind = Decoder::Kind::Strip;
    d.content = text_of(j, "content", " ");
    auto start = count_of(j, "start", 0);
    auto stop = count_of(j, "stop", 0);
    if (!start) return std::unexpected(start.error());
    if (!stop) return std::unexpected(stop.error());
    if (d.content.empty() || *start > 1024 || *stop > 1024) return std::unexpected(json_error("a misshapen Strip decoder"));
    d.start = static_cast<std::size_t>(*start);
    d.stop = static_cast<std::size_t>(*stop);
  } else if (*type == "BPEDecoder") {
    d.kind = Decoder::Kind::BpeSuffix;
    d.content = text_of(j, "suffix", "</w>");
  } else if (*type == "WordPiece") {
    d.kind = Decoder::Kind::WordPiece;
    d.prefix = text_of(j, "prefix", "##");
    d.cleanup = flag_of(j, "cleanup", true);
  } else {
    return std::unexpected(json_error("unknown decoder " + *type));
  }
  p.decoders.push_back(std::move(d));
  return {};
}

std::expected<void, Error> load_model(const Json& j, Pipeline& p, std::size_t added_count) {
  auto type = type_of(j, "the model");
  if (!type) return std::unexpected(type.error());
  Model& m = p.model;
  if (*type == "BPE") {
    m.kind = Model::Kind::Bpe;
  } else if (*type == "WordLevel") {
    m.kind = Model::Kind::WordLevel;
  } else {
    return std::unexpected(json_error("unknown model " + *type));
  }
  const Json* vocab = j.find("vocab");
  if (vocab == nullptr || !vocab->is_object()) return std::unexpected(json_error("the model has no vocabulary"));
  if (vocab->size() == 0) return std::unexpected(json_error("the vocabulary is empty"));
  const std::uint64_t id_limit = vocab->size() + added_count + kIdSlack;
  std::uint64_t max_id = 0;
  m.vocab.reserve(vocab->size());
  for (const auto& [token, id] : vocab->members()) {
    if (!id.is_uint() || id.as_uint() >= id_limit) return std::unexpected(json_error("the id of " + token + " is out of range"));
    m.vocab[token] = static_cast<std::uint32_t>(id.as_uint());
    max_id = std::max(max_id, id.as_uint());
  }
  m.id_to_token.assign(static_cast<std::size_t>(max_id + 1), std::string());
  for (const auto& [token, id] : m.vocab) m.id_to_token[id] = token;
  if (const Json* unk = j.find("unk_token"); unk != nullptr && unk->is_string()) {
    auto it = m.vocab.find(unk->as_string());
    if (it == m.vocab.end()) return std::unexpected(json_error("the unknown token is not in the vocabulary"));
    m.unk = it->second;
  }
  m.continuing_prefix = text_of(j, "continuing_subword_prefix");
  m.end_suffix = text_of(j, "end_of_word_suffix");
  m.byte_fallback = flag_of(j, "byte_fallback", false);
  m.fuse_unk = flag_of(j, "fuse_unk", false);
  m.ignore_merges = flag_of(j, "ignore_merges", false);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    if (auto it = m.vocab.find(name); it != m.vocab.end()) m.byte_ids[static_cast<std::size_t>(b)] = it->second;
  }
  if (m.kind != Model::Kind::Bpe) return {};
  const Json* merges = j.find("merges");
  if (merges == nullptr || merges->is_null()) return {};
  if (!merges->is_array()) return std::unexpected(json_error("the merges are not a list"));
  std::uint32_t rank = 0;
  m.merges.reserve(merges->size());
  for (const auto& item : merges->items()) {
    std::string left, right;
    if (item.is_string()) {
      const std::string& s = item.as_string();
      auto space = s.find(' ');
      if (space == std::string::npos) return std::unexpected(json_error("a merge without a space: " + s));
      left = s.substr(0, space);
      right = s.substr(space + 1);
    } else if (item.is_array() && item.size() == 2 && item.items()[0].is_string() && item.items()[1].is_string()) {
      left = item.items()[0].as_string();
      right = item.items()[1].as_string();
    } else {
      return std::unexpected(json_error("a misshapen merge"));
    }
    auto a = m.vocab.find(left);
    auto b = m.vocab.find(right);
    std::string joined = left + right.substr(std::min(right.size(), right.starts_with(m.continuing_prefix) ? m.continuing_prefix.size() : 0));
    auto c = m.vocab.find(joined);
    if (a == m.vocab.end() || b == m.vocab.end() || c == m.vocab.end())
      return std::unexpected(json_error("a merge of unknown tokens: " + left + " " + right));
    m.merges.try_emplace((static_cast<std::uint64_t>(a->second) << 32) | b->second, rank++, c->second);
  }
  return {};
}

}  // namespace

const Pattern* byte_level_pattern() {
  static const Pattern p =
      *Pattern::compile("'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+", false);
  return &p;
}

std::expected<std::unique_ptr<Pipeline>, Error> load_json(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed) return std::unexpected(json_error(parsed.error().text()));
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(json_error("not an object"));
  auto p = std::make_unique<Pipeline>();
  const Json* added = root.find("added_tokens");
  std::size_t added_count = added != nullptr && added->is_array() ? added->size() : 0;
  const Json* model = root.find("model");
  if (model == nullptr) return std::unexpected(json_error("no model"));
  if (auto r = load_model(*model, *p, added_count); !r) return std::unexpected(r.error());
  if (added != nullptr && !added->is_null()) {
    if (!added->is_array()) return std::unexpected(json_error("added_tokens is not a list"));
    const std::uint64_t id_limit = p->model.vocab.size() + added_count + kIdSlack;
    for (const auto& t : added->items()) {
      const Json* id = member(t, "id");
      const Json* content = member(t, "content");
      if (id == nullptr || !id->is_uint() || id->as_uint() >= id_limit || content == nullptr || !content->is_string() ||
          content->as_string().empty())
        return std::unexpected(json_error("a misshapen added token"));
      AddedToken a;
      a.id = static_cast<std::uint32_t>(id->as_uint());
      a.content = content->as_string();
      a.special = flag_of(t, "special", false);
      a.lstrip = flag_of(t, "lstrip", false);
      a.rstrip = flag_of(t, "rstrip", false);
      a.single_word = flag_of(t, "single_word", false);
      if (a.id >= p->model.id_to_token.size()) p->model.id_to_token.resize(a.id + 1);
      if (p->model.id_to_token[a.id].empty()) p->model.id_to_token[a.id] = a.content;
      p->add_token(std::move(a));
    }
  }
  if (const Json* n = root.find("normalizer"); n != nullptr)
    if (auto r = add_normalizer(*n, *p, 0); !r) return std::unexpected(r.error());
  if (const Json* n = root.find("pre_tokenizer"); n != nullptr)
    if (auto r = add_pre_tokenizer(*n, *p, 0); !r) return std::unexpected(r.error());
  if (const Json* n = root.find("post_processor"); n != nullptr)
    if (auto r = add_post(*n, *p, 0); !r) return std::unexpected(r.error());
  if (const Json* n = root.find("decoder"); n != nullptr)
    if (auto r = add_decoder(*n, *p, 0); !r) return std::unexpected(r.error());
  return p;
}

}  // namespace tokenizer::detail
