#include "tokenizer/tokenizer.hpp"

#include <algorithm>
#include <cstdio>

#include "load_json.hpp"
#include "pipeline.hpp"
#include "support/encoding.hpp"

namespace tokenizer {

using detail::AddedToken;
using detail::Decoder;
using detail::Normalizer;
using detail::Pipeline;
using detail::PostProcessor;
using detail::PreTokenizer;
using detail::SplitBehavior;

struct Tokenizer::Impl {
  std::unique_ptr<Pipeline> p;
};

namespace {

Error tok_error(std::string what) { return Error{"tokenizer: " + std::move(what)}; }

const std::string kWordMark = "\xe2\x96\x81";  // ▁

bool is_word_char(char32_t cp) { return cp == '_' || (cp < 0x80 ? std::isalnum(static_cast<int>(cp)) != 0 : cp > 0x7f); }

// A piece of the input: either an added token already matched, or text that
// goes through normalization, pre-tokenization and the model.
struct Segment {
  std::string text;
  std::optional<std::uint32_t> token;
  std::size_t offset = 0;  // where it began in the input
};

std::vector<Segment> split_added(const Pipeline& p, std::string_view text) {
  std::vector<Segment> out;
  if (p.added.empty()) {
    out.push_back({std::string(text), std::nullopt, 0});
    return out;
  }
  std::vector<std::size_t> next(p.added.size(), 0);
  auto find_from = [&](std::size_t k, std::size_t from) {
    const AddedToken& t = p.added[k];
    for (std::size_t at = text.find(t.content, from); at != std::string_view::npos; at = text.find(t.content, at + 1)) {
      if (!t.single_word) return at;
      std::size_t len;
      bool left_ok = at == 0;
      if (!left_ok) {
        std::size_t b = at - 1;
        while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xc0) == 0x80) --b;
        left_ok = !is_word_char(unicode::decode_at(text, b, len));
      }
      std::size_t e = at + t.content.size();
      bool right_ok = e >= text.size() || !is_word_char(unicode::decode_at(text, e, len));
      if (left_ok && right_ok) return at;
    }
    return std::string_view::npos;
  };
  for (std::size_t k = 0; k < p.added.size(); ++k) next[k] = find_from(k, 0);
  std::size_t pos = 0;
  for (;;) {
    std::size_t best = p.added.size();
    for (std::size_t k = 0; k < p.added.size(); ++k) {
      if (next[k] < pos) next[k] = find_from(k, pos);
      if (next[k] == std::string_view::npos) continue;
      if (best == p.added.size() || next[k] < next[best] ||
          (next[k] == next[best] && p.added[k].content.size() > p.added[best].content.size()))
        best = k;
    }
    if (best == p.added.size()) break;
    const AddedToken& t = p.added[best];
    std::size_t begin = next[best], end = begin + t.content.size();
    if (t.lstrip)
      while (begin > pos && std::isspace(static_cast<unsigned char>(text[begin - 1]))) --begin;
    if (t.rstrip)
      while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (begin > pos) out.push_back({std::string(text.substr(pos, begin - pos)), std::nullopt, pos});
    out.push_back({std::string(), t.id, begin});
    pos = end;
  }
  if (pos < text.size()) out.push_back({std::string(text.substr(pos)), std::nullopt, pos});
  return out;
}

std::expected<std::string, Error> replace_all(const Pattern& pat, const std::string& in, const std::string& with) {
  auto matches = pat.find_all(in);
  if (!matches) return std::unexpected(tok_error(matches.error()));
  if (matches->empty()) return in;
  std::string out;
  std::size_t pos = 0;
  for (auto [b, e] : *matches) {
    out.append(in, pos, b - pos);
    out += with;
    pos = e;
  }
  out.append(in, pos);
  return out;
}

std::expected<std::string, Error> normalize(const Pipeline& p, std::string text) {
  for (const Normalizer& n : p.normalizers) {
    std::string out;
    switch (n.kind) {
      case Normalizer::Kind::Form:
        if (!unicode::normalize(n.form, text, out)) return std::unexpected(tok_error("the text cannot be normalized"));
        break;
      case Normalizer::Kind::Lowercase:
        if (!unicode::lowercase(text, out)) return std::unexpected(tok_error("the text cannot be lower-cased"));
        break;
      case Normalizer::Kind::Replace: {
        auto r = replace_all(n.pattern, text, n.content);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        break;
      }
      case Normalizer::Kind::Prepend: out = text.empty() ? text : n.content + text; break;
      case Normalizer::Kind::Strip: {
        std::size_t b = 0, e = text.size();
        std::size_t len;
        while (n.left && b < e && unicode::is_whitespace(unicode::decode_at(text, b, len))) b += len;
        while (n.right && e > b) {
          std::size_t s = e - 1;
          while (s > b && (static_cast<unsigned char>(text[s]) & 0xc0) == 0x80) --s;
          if (!unicode::is_whitespace(unicode::decode_at(text, s, len))) break;
          e = s;
        }
        out = text.substr(b, e - b);
        break;
      }
    }
    text = std::move(out);
  }
  return text;
}

// Splits `s` at the matched ranges as the behaviour says.
void split_by(const std::string& s, const std::vector<std::pair<std::size_t, std::size_t>>& matches,
              SplitBehavior behavior, bool invert, std::vector<std::string>& out) {
  std::vector<std::pair<std::string, bool>> pieces;  // text, is a match
  std::size_t pos = 0;
  for (auto [b, e] : matches) {
    if (b > pos) pieces.emplace_back(s.substr(pos, b - pos), invert);
    pieces.emplace_back(s.substr(b, e - b), !invert);
    pos = e;
  }
  if (pos < s.size()) pieces.emplace_back(s.substr(pos), invert);
  switch (behavior) {
    case SplitBehavior::Removed:
      for (auto& [t, m] : pieces)
        if (!m) out.push_back(std::move(t));
      return;
    case SplitBehavior::Isolated:
      for (auto& [t, m] : pieces) out.push_back(std::move(t));
      return;
    case SplitBehavior::MergedWithPrevious: {
      std::vector<std::string> r;
      bool prev_open = false;
      for (auto& [t, m] : pieces) {
        if (m && prev_open && !r.empty()) {
          r.back() += t;
        } else {
          r.push_back(std::move(t));
        }
        prev_open = !m;
      }
      for (auto& t : r) out.push_back(std::move(t));
      return;
    }
    case SplitBehavior::MergedWithNext: {
      // A match joins the piece right after it only when that piece is no
      // match itself: of a run of matches each stays alone but the last
      // ("a  b" under Metaspace: "\u2581a", "\u2581", "\u2581b").
      std::vector<std::string> r;
      bool next_is_match = false;
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        auto& [t, m] = *it;
        if (m && !next_is_match && !r.empty()) {
          r.back() = t + r.back();
        } else {
          r.push_back(std::move(t));
        }
        next_is_match = m;
      }
      for (auto it = r.rbegin(); it != r.rend(); ++it) out.push_back(std::move(*it));
      return;
    }
    case SplitBehavior::Contiguous: {
      bool last_match = false;
      bool any = false;
      for (auto& [t, m] : pieces) {
        if (m && last_match && any) {
          out.back() += t;
        } else {
          out.push_back(std::move(t));
        }
        last_match = m;
        any = true;
      }
      return;
    }
  }
}

std::expected<std::vector<std::string>, Error> pre_tokenize(const Pipeline& p, std::string text, bool first_segment) {
  std::vector<std::string> splits;
  splits.push_back(std::move(text));
  for (const PreTokenizer& t : p.pre_tokenizers) {
    std::vector<std::string> next;
    for (auto& s : splits) {
      switch (t.kind) {
        case PreTokenizer::Kind::Split:
        case PreTokenizer::Kind::Whitespace: {
          auto m = t.pattern.find_all(s);
          if (!m) return std::unexpected(tok_error(m.error()));
          if (t.kind == PreTokenizer::Kind::Whitespace) {
            split_by(s, *m, SplitBehavior::Removed, true, next);
          } else {
            split_by(s, *m, t.behavior, t.invert, next);
          }
          break;
        }
        case PreTokenizer::Kind::WhitespaceSplit: {
          std::size_t i = 0, start = 0, len;
          bool in_word = false;
          while (i < s.size()) {
            bool ws = unicode::is_whitespace(unicode::decode_at(s, i, len));
            if (ws && in_word) next.push_back(s.substr(start, i - start));
            if (!ws && !in_word) start = i;
            in_word = !ws;
            i += len;
          }
          if (in_word) next.push_back(s.substr(start));
          break;
        }
        case PreTokenizer::Kind::ByteLevel: {
          std::string src = s;
          if (t.add_prefix_space && !src.starts_with(' ')) src.insert(src.begin(), ' ');
          std::vector<std::string> parts;
          if (t.use_regex) {
            auto m = t.pattern.find_all(src);
            if (!m) return std::unexpected(tok_error(m.error()));
            split_by(src, *m, SplitBehavior::Isolated, false, parts);
          } else {
            parts.push_back(std::move(src));
          }
          for (const auto& part : parts) {
            std::string mapped;
            mapped.reserve(part.size() * 2);
            for (unsigned char c : part) mapped += unicode::byte_to_char(c);
            next.push_back(std::move(mapped));
          }
          break;
        }
        case PreTokenizer::Kind::Digits: {
          std::vector<std::pair<std::size_t, std::size_t>> m;
          std::size_t len;
          for (std::size_t i = 0; i < s.size(); i += len) {
            if (!unicode::is_numeric(unicode::decode_at(s, i, len))) continue;
            if (!t.individual_digits && !m.empty() && m.back().second == i) {
              m.back().second = i + len;
            } else {
              m.emplace_back(i, i + len);
            }
          }
          split_by(s, m, SplitBehavior::Isolated, false, next);
          break;
        }
        case PreTokenizer::Kind::Metaspace: {
          std::string r;
          for (char c : s) {
            if (c == ' ') {
              r += t.replacement;
            } else {
              r += c;
            }
          }
          bool prepend = t.prepend == PreTokenizer::Prepend::Always ||
                         (t.prepend == PreTokenizer::Prepend::First && first_segment);
          if (prepend && !r.starts_with(t.replacement)) r = t.replacement + r;
          if (t.split) {
            std::vector<std::pair<std::size_t, std::size_t>> m;
            for (std::size_t at = r.find(t.replacement); at != std::string::npos;
                 at = r.find(t.replacement, at + t.replacement.size()))
              m.emplace_back(at, at + t.replacement.size());
            split_by(r, m, SplitBehavior::MergedWithNext, false, next);
          } else {
            next.push_back(std::move(r));
          }
          break;
        }
      }
    }
    splits.clear();
    for (auto& s : next)
      if (!s.empty()) splits.push_back(std::move(s));
  }
  return splits;
}

// The tokens of the ids, in the decoders' hands.
std::vector<std::string> decode_chain(const Pipeline& p, std::vector<std::string> tokens, bool raw) {
  for (const Decoder& d : p.decoders) {
    std::vector<std::string> out;
    switch (d.kind) {
      case Decoder::Kind::ByteLevel: {
        std::string bytes;
        for (const auto& t : tokens) {
          std::string mine;
          bool all = true;
          std::size_t len;
          for (std::size_t i = 0; i < t.size(); i += len) {
            int b = unicode::char_to_byte(unicode::decode_at(t, i, len));
            if (b < 0) {
              all = false;
              break;
            }
            mine += static_cast<char>(b);
          }
          bytes += all ? mine : t;
        }
        out.push_back(raw ? bytes : utf8_lossy(bytes));
        break;
      }
      case Decoder::Kind::Metaspace:
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          std::string r;
          const std::string& t = tokens[i];
          for (std::size_t k = 0; k < t.size();) {
            if (t.compare(k, d.content.size(), d.content) == 0) {
              r += ' ';
              k += d.content.size();
            } else {
              r += t[k++];
            }
          }
          if (i == 0 && d.prepend_strip && r.starts_with(' ')) r.erase(0, 1);
          out.push_back(std::move(r));
        }
        break;
      case Decoder::Kind::Replace:
        for (const auto& t : tokens) {
          auto r = replace_all(d.pattern, t, d.content);
          out.push_back(r ? *r : t);
        }
        break;
      case Decoder::Kind::ByteFallback: {
        std::string pending;
        auto flush = [&] {
          if (pending.empty()) return;
          if (raw || support::is_valid_utf8(pending)) {
            out.push_back(pending);
          } else {
            // Each byte of a run that is not UTF-8 stands for one U+FFFD.
            for (std::size_t i = 0; i < pending.size(); ++i) out.push_back("\xef\xbf\xbd");
          }
          pending.clear();
        };
        for (const auto& t : tokens) {
          unsigned v;
          if (t.size() == 6 && t.starts_with("<0x") && t[5] == '>' && std::isxdigit(static_cast<unsigned char>(t[3])) &&
              std::isxdigit(static_cast<unsigned char>(t[4])) && std::sscanf(t.c_str() + 3, "%2x", &v) == 1) {
            pending += static_cast<char>(v);
          } else {
            flush();
            out.push_back(t);
          }
        }
        flush();
        break;
      }
      case Decoder::Kind::Fuse: {
        std::string all;
        for (const auto& t : tokens) all += t;
        out.push_back(std::move(all));
        break;
      }
      case Decoder::Kind::Strip:
        for (const auto& t : tokens) {
          std::size_t b = 0, e = t.size();
          for (std::size_t k = 0; k < d.start && t.compare(b, d.content.size(), d.content) == 0; ++k) b += d.content.size();
          for (std::size_t k = 0; k < d.stop && e >= b + d.content.size() &&
                                  t.compare(e - d.content.size(), d.content.size(), d.content) == 0;
               ++k)
            e -= d.content.size();
          out.push_back(t.substr(b, e - b));
        }
        break;
      case Decoder::Kind::BpeSuffix:
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          const std::string with = i + 1 == tokens.size() ? "" : " ";
          std::string r;
          const std::string& t = tokens[i];
          for (std::size_t k = 0; k < t.size();) {
            if (!d.content.empty() && t.compare(k, d.content.size(), d.content) == 0) {
              r += with;
              k += d.content.size();
            } else {
              r += t[k++];
            }
          }
          out.push_back(std::move(r));
        }
        break;
      case Decoder::Kind::WordPiece:
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          std::string t = tokens[i];
          if (i != 0) {
            if (t.starts_with(d.prefix)) {
              t.erase(0, d.prefix.size());
            } else {
              t.insert(t.begin(), ' ');
            }
          }
          out.push_back(std::move(t));
        }
        break;
    }
    tokens = std::move(out);
  }
  return tokens;
}

std::expected<std::string, Error> decode_impl(const Pipeline& p, std::span<const std::uint32_t> ids, bool skip_special,
                                              bool raw) {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (auto id : ids) {
    if (auto it = p.added_by_id.find(id); it != p.added_by_id.end()) {
      if (skip_special && p.added[it->second].special) continue;
      tokens.push_back(p.added[it->second].content);
      continue;
    }
    if (id >= p.model.id_to_token.size() || p.model.id_to_token[id].empty())
      return std::unexpected(tok_error("id " + std::to_string(id) + " is not in the vocabulary"));
    tokens.push_back(p.model.id_to_token[id]);
  }
  std::string out;
  if (!p.has_decoder) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) out += ' ';
      out += tokens[i];
    }
    return out;
  }
  for (const auto& t : decode_chain(p, std::move(tokens), raw)) out += t;
  return out;
}

}  // namespace

std::expected<Tokenizer, Error> Tokenizer::from_json(std::string_view json) {
  auto p = detail::load_json(json);
  if (!p) return std::unexpected(p.error());
  auto impl = std::make_unique<Impl>();
  impl->p = std::move(*p);
  return Tokenizer(std::move(impl));
}

std::expected<std::vector<std::uint32_t>, Error> Tokenizer::encode(std::string_view text, bool add_special) const {
  const Pipeline& p = *impl_->p;
  if (!support::is_valid_utf8(text)) return std::unexpected(tok_error("the text is not UTF-8"));
  std::vector<std::uint32_t> ids;
  if (p.gguf_spm && add_special && p.add_bos && p.bos) ids.push_back(*p.bos);
  bool prev_special = true;
  for (auto& seg : split_added(p, text)) {
    if (seg.token) {
      ids.push_back(*seg.token);
      prev_special = true;
      continue;
    }
    if (p.gguf_spm) {
      std::string t = (p.add_space_prefix && prev_special) ? " " + seg.text : seg.text;
      std::string escaped;
      for (char c : t) {
        if (c == ' ') {
          escaped += kWordMark;
        } else {
          escaped += c;
        }
      }
      if (!p.model.tokenize_word(escaped, ids)) return std::unexpected(tok_error("a character has no token"));
      prev_special = false;
      continue;
    }
    auto norm = normalize(p, std::move(seg.text));
    if (!norm) return std::unexpected(norm.error());
    auto words = pre_tokenize(p, std::move(*norm), seg.offset == 0);
    if (!words) return std::unexpected(words.error());
    for (const auto& w : *words)
      if (!p.model.tokenize_word(w, ids)) return std::unexpected(tok_error("a word has no token and there is no unknown token"));
  }
  if (p.gguf_spm) {
    if (add_special && p.add_eos && p.eos) ids.push_back(*p.eos);
    return ids;
  }
  if (add_special && !p.post.empty()) {
    for (const PostProcessor& pp : p.post) {
      if (pp.kind == PostProcessor::Kind::ByteLevel) continue;
      std::vector<std::uint32_t> out;
      for (std::size_t k = 0; k < pp.pieces.size(); ++k) {
        if (pp.is_sequence[k]) {
          out.insert(out.end(), ids.begin(), ids.end());
        } else {
          out.insert(out.end(), pp.pieces[k].begin(), pp.pieces[k].end());
        }
      }
      ids = std::move(out);
    }
  }
  return ids;
}

std::expected<std::string, Error> Tokenizer::decode(std::span<const std::uint32_t> ids, bool skip_special) const {
  auto s = decode_impl(*impl_->p, ids, skip_special, false);
  if (!s) return s;
  // Decoders that join bytes have replaced what is not UTF-8 already; the
  // others may still carry such bytes from the vocabulary itself.
  return utf8_lossy(*s);
}

std::expected<std::string, Error> Tokenizer::decode_bytes(std::span<const std::uint32_t> ids, bool skip_special) const {
  return decode_impl(*impl_->p, ids, skip_special, true);
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  const Pipeline& p = *impl_->p;
  if (auto it = p.added_by_content.find(std::string(token)); it != p.added_by_content.end()) return it->second;
  if (auto it = p.model.vocab.find(std::string(token)); it != p.model.vocab.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> Tokenizer::id_to_token(std::uint32_t id) const {
  const Pipeline& p = *impl_->p;
  if (auto it = p.added_by_id.find(id); it != p.added_by_id.end()) return p.added[it->second].content;
  if (id < p.model.id_to_token.size() && !p.model.id_to_token[id].empty()) return p.model.id_to_token[id];
  return std::nullopt;
}

std::size_t Tokenizer::vocab_size() const { return impl_->p->model.id_to_token.size(); }

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::expected<Tokenizer, Error> Tokenizer::from_gguf_vocab(const GgufVocab& v) {
  if (v.tokens.empty()) return std::unexpected(tok_error("the vocabulary is empty"));
  if (v.tokens.size() > (1u << 24)) return std::unexpected(tok_error("the vocabulary is too large"));
  auto p = std::make_unique<Pipeline>();
  detail::Model& m = p->model;
  m.id_to_token = v.tokens;
  for (std::size_t i = 0; i < v.tokens.size(); ++i) {
    if (v.tokens[i].empty()) m.id_to_token[i] = std::string();  // such an id decodes to nothing known
    m.vocab[v.tokens[i]] = static_cast<std::uint32_t>(i);
  }
  auto in_range = [&](std::optional<std::uint32_t> id) -> std::optional<std::uint32_t> {
    if (id && *id < v.tokens.size()) return id;
    return std::nullopt;
  };
  const auto type_at = [&](std::size_t i) { return i < v.types.size() ? v.types[i] : 1; };
  // The tokens matched whole in the text before anything else: control
  // tokens, and user-defined and unknown ones where the model says so (the
  // text "<unk>" is the unknown id under a "llama" vocabulary).
  auto add_specials = [&](bool with_user_defined, bool with_unknown = false) {
    for (std::size_t i = 0; i < v.tokens.size(); ++i) {
      int t = type_at(i);
      if ((t == 3 || (with_user_defined && t == 4) || (with_unknown && t == 2)) && !v.tokens[i].empty()) {
        AddedToken a;
        a.id = static_cast<std::uint32_t>(i);
        a.content = v.tokens[i];
        a.special = t == 3;
        p->add_token(std::move(a));
      }
    }
  };
  if (v.model.empty()) {
    // A plain word list: every text is looked up whole, the first token
    // standing for the unknown.
    m.kind = detail::Model::Kind::WordLevel;
    m.vocab.clear();
    for (std::size_t i = 0; i < v.tokens.size(); ++i) m.vocab[v.tokens[i]] = static_cast<std::uint32_t>(i);
    m.unk = 0;
    return Tokenizer(std::unique_ptr<Impl>(new Impl{std::move(p)}));
  }
  if (v.model == "llama") {
    m.kind = detail::Model::Kind::Scores;
    m.scores = v.scores;
    m.scores.resize(v.tokens.size(), 0.0f);
    for (std::size_t i = 0; i < v.tokens.size(); ++i) {
      const std::string& t = v.tokens[i];
      unsigned b;
      if (type_at(i) == 6 && t.size() == 6 && t.starts_with("<0x") && std::sscanf(t.c_str() + 3, "%2x>", &b) == 1)
        m.byte_ids[b] = static_cast<std::uint32_t>(i);
    }
    // Control and unknown tokens are never made from text by merging.
    for (std::size_t i = 0; i < v.tokens.size(); ++i)
      if (int t = type_at(i); t == 2 || t == 3 || t == 5) m.vocab.erase(v.tokens[i]);
    m.unk = in_range(v.unk);
    p->gguf_spm = true;
    p->add_space_prefix = v.add_space_prefix.value_or(true);
    p->bos = in_range(v.bos);
    p->eos = in_range(v.eos);
    p->add_bos = v.add_bos.value_or(true);
    p->add_eos = v.add_eos.value_or(false);
    add_specials(true, true);
    p->has_decoder = true;
    Decoder rep;
    rep.kind = Decoder::Kind::Replace;
    rep.pattern = *Pattern::compile(kWordMark, true);
    rep.content = " ";
    p->decoders.push_back(rep);
    Decoder fb;
    fb.kind = Decoder::Kind::ByteFallback;
    p->decoders.push_back(fb);
    Decoder fuse;
    fuse.kind = Decoder::Kind::Fuse;
    p->decoders.push_back(fuse);
    if (p->add_space_prefix) {
      Decoder strip;
      strip.kind = Decoder::Kind::Strip;
      strip.content = " ";
      strip.start = 1;
      p->decoders.push_back(strip);
    }
    return Tokenizer(std::unique_ptr<Impl>(new Impl{std::move(p)}));
  }
  if (v.model == "gpt2") {
    m.kind = detail::Model::Kind::Bpe;
    std::string pattern;
    const std::string pre = v.pre.empty() ? "default" : v.pre;
    if (pre == "default" || pre == "gpt2") {
      pattern = "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";
    } else if (pre == "qwen2") {
      pattern =
          "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
          "\\s+(?!\\S)|\\s+";
    } else if (pre == "llama-bpe" || pre == "llama3") {
      pattern =
          "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
          "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
      m.ignore_merges = true;
    } else {
      return std::unexpected(tok_error("unknown pre-tokenizer " + pre));
    }
    PreTokenizer split;
    split.kind = PreTokenizer::Kind::Split;
    split.pattern = *Pattern::compile(pattern, false);
    split.behavior = SplitBehavior::Isolated;
    p->pre_tokenizers.push_back(split);
    PreTokenizer bytes;
    bytes.kind = PreTokenizer::Kind::ByteLevel;
    bytes.add_prefix_space = false;
    bytes.use_regex = false;
    p->pre_tokenizers.push_back(bytes);
    std::uint32_t rank = 0;
    for (const auto& line : v.merges) {
      auto space = line.find(' ');
      if (space == std::string::npos) return std::unexpected(tok_error("a merge without a space: " + line));
      auto a = m.vocab.find(line.substr(0, space));
      auto b = m.vocab.find(line.substr(space + 1));
      auto c = m.vocab.find(line.substr(0, space) + line.substr(space + 1));
      if (a == m.vocab.end() || b == m.vocab.end() || c == m.vocab.end())
        return std::unexpected(tok_error("a merge of unknown tokens: " + line));
      m.merges.try_emplace((static_cast<std::uint64_t>(a->second) << 32) | b->second, rank++, c->second);
    }
    m.unk = in_range(v.unk);
    add_specials(true);
    p->has_decoder = true;
    Decoder bl;
    bl.kind = Decoder::Kind::ByteLevel;
    p->decoders.push_back(bl);
    if (v.add_bos.value_or(false) && in_range(v.bos)) {
      PostProcessor t;
      t.kind = PostProcessor::Kind::Template;
      t.pieces = {{*in_range(v.bos)}, {}};
      t.is_sequence = {false, true};
      p->post.push_back(t);
    }
    if (v.add_eos.value_or(false) && in_range(v.eos)) {
      PostProcessor t;
      t.kind = PostProcessor::Kind::Template;
      t.pieces = {{}, {*in_range(v.eos)}};
      t.is_sequence = {true, false};
      p->post.push_back(t);
    }
    return Tokenizer(std::unique_ptr<Impl>(new Impl{std::move(p)}));
  }
  return std::unexpected(tok_error("unknown tokenizer model " + v.model));
}

}  // namespace tokenizer
