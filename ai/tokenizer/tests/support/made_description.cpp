/*
 * Learns BPE merges from a text and builds tokenizer descriptions as JSON trees. Text is cut into
 * words, the words become lists of byte-level characters, and learn_merges turns those lists into
 * an ordered merge list; a vocabulary is then the base symbols followed by the joined text of the
 * merges. No id is stored with a token: vocab_json hands ids out by position, so the order in
 * which tokens are appended decides them, and the added tokens are numbered from the size it
 * reports. The two whole descriptions at the end are put together from the small piece builders.
 */
#include "made_description.hpp"

#include <map>
#include <set>

#include "../../src/unicode.hpp"

namespace tokenizer::testing {

using support::Json;

// Learns `n` merges over words given as symbol lists: the most frequent
// neighbouring pair first, ties to the earliest seen.
std::vector<std::pair<std::string, std::string>> learn_merges(std::vector<std::vector<std::string>> words, int n) {
  std::vector<std::pair<std::string, std::string>> merges;
  for (int step = 0; step < n; ++step) {
    // Counted afresh in each step, because a merge changes the neighbours around it. The map sorts
    // by text, so `order` keeps the sequence of first sight that ties are settled by.
    std::map<std::pair<std::string, std::string>, int> counts;
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& w : words)
      for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        auto key = std::make_pair(w[i], w[i + 1]);
        if (counts[key]++ == 0) order.push_back(key);
      }
    // No pairs are left once the words are down to one symbol each.
    if (order.empty()) break;
    auto best = order.front();
    for (const auto& k : order)
      if (counts[k] > counts[best]) best = k;
    // A pair seen once is not worth a merge, so fewer than `n` may come back. With the words "a
    // b", "a b", "a c" the first step merges a+b (count 2); then a+c has count 1 and learning
    // stops after one merge.
    if (counts[best] < 2) break;
    merges.push_back(best);
    for (auto& w : words) {
      std::vector<std::string> r;
      for (std::size_t i = 0; i < w.size(); ++i) {
        // Pairs are joined from left to right without overlap: "a a a" with the pair (a, a)
        // becomes "aa a". The extra step of `i` skips the right half, which is already used.
        if (i + 1 < w.size() && w[i] == best.first && w[i + 1] == best.second) {
          r.push_back(w[i] + w[i + 1]);
          ++i;
        } else {
          r.push_back(w[i]);
        }
      }
      w = std::move(r);
    }
  }
  return merges;
}

std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = unicode::char_len(s, i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string byte_level(const std::string& s) {
  std::string out;
  // Goes by bytes, not characters: "ü" is C3 BC in UTF-8 and gives two characters.
  for (unsigned char c : s) out += unicode::byte_to_char(c);
  return out;
}

std::vector<std::vector<std::string>> byte_level_words(const std::string& c) {
  std::vector<std::vector<std::string>> words;
  std::string cur;
  // Called before the separator is added to `cur`, so a space or line end opens the next word: "a
  // b" gives "a" and " b", and two spaces in a row leave a word that is one space. The cut is made
  // on the raw text because the byte-level alphabet has no plain space or line end to find.
  auto flush = [&] {
    if (!cur.empty()) words.push_back(chars_of(byte_level(cur)));
    cur.clear();
  };
  for (char ch : c) {
    if (ch == ' ' || ch == '\n') flush();
    cur += ch;
  }
  flush();
  return words;
}

Vocab byte_level_vocab(const std::string& text, int n_merges) {
  Vocab v;
  // The byte characters come first, so byte b gets id b and the merged tokens start at 256.
  for (int b = 0; b < 256; ++b) v.tokens.push_back(unicode::byte_to_char(static_cast<std::uint8_t>(b)));
  v.merges = learn_merges(byte_level_words(text), n_merges);
  for (const auto& [a, b] : v.merges) v.tokens.push_back(a + b);
  return v;
}

Json vocab_json(const std::vector<std::string>& tokens) {
  Json o = Json::object();
  std::set<std::string> seen;
  std::uint32_t id = 0;
  for (const auto& t : tokens) {
    // Two merges can join to the same text, as "a"+"bc" and "ab"+"c" do. The first keeps its id
    // and the repeat uses none up, so ids stay dense: x, y, x, z become 0, 1 and 2.
    if (!seen.insert(t).second) continue;
    o.push(t, Json(id++));
  }
  return o;
}

Json merges_json(const std::vector<std::pair<std::string, std::string>>& merges, bool as_pairs) {
  Json a = Json::array();
  for (const auto& [l, r] : merges) {
    if (as_pairs) {
      a.push_back(Json::array({Json(l), Json(r)}));
    } else {
      // This form needs symbols without a space in them, which byte-level characters ensure.
      a.push_back(Json(l + " " + r));
    }
  }
  return a;
}

Json added(std::uint32_t id, const std::string& content, bool special) {
  return Json::object({{"id", Json(id)},         {"content", Json(content)}, {"single_word", Json(false)},
                       {"lstrip", Json(false)},  {"rstrip", Json(false)},    {"normalized", Json(false)},
                       {"special", Json(special)}});
}

// The descriptions below pass false here, since a Split step ahead of it has already cut the text.
Json byte_level_pre(bool use_regex) {
  return Json::object({{"type", "ByteLevel"}, {"add_prefix_space", Json(false)}, {"trim_offsets", Json(true)},
                       {"use_regex", Json(use_regex)}});
}
Json split(const std::string& regex, const char* behavior, bool invert) {
  return Json::object({{"type", "Split"}, {"pattern", Json::object({{"Regex", Json(regex)}})},
                       {"behavior", Json(behavior)}, {"invert", Json(invert)}});
}
Json bpe_model(const Vocab& v, bool pairs, Json unk) {
  return Json::object({{"type", "BPE"},
                       {"dropout", nullptr},
                       {"unk_token", std::move(unk)},
                       {"continuing_subword_prefix", nullptr},
                       {"end_of_word_suffix", nullptr},
                       {"fuse_unk", Json(false)},
                       {"byte_fallback", Json(false)},
                       {"ignore_merges", Json(false)},
                       {"vocab", vocab_json(v.tokens)},
                       {"merges", merges_json(v.merges, pairs)}});
}
Json description(Json added_tokens, Json normalizer, Json pre, Json post, Json decoder, Json model) {
  return Json::object({{"version", "1.0"},
                       {"truncation", nullptr},
                       {"padding", nullptr},
                       {"added_tokens", std::move(added_tokens)},
                       {"normalizer", std::move(normalizer)},
                       {"pre_tokenizer", std::move(pre)},
                       {"post_processor", std::move(post)},
                       {"decoder", std::move(decoder)},
                       {"model", std::move(model)}});
}
Json byte_level_post() {
  return Json::object({{"type", "ByteLevel"}, {"add_prefix_space", Json(false)}, {"trim_offsets", Json(false)},
                       {"use_regex", Json(false)}});
}

// A const at namespace scope is private to its file unless it was declared extern first, and other
// files link to these patterns.
extern const std::string kQwen2Pattern;
extern const std::string kLlama3Pattern;
// The alternative with the lookahead gives back the last space of a run, so that it joins the next
// word: "a  b" is cut into "a", " " and " b".
const std::string kQwen2Pattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
// Differs from the pattern above in its digits: "12345" is cut into "123" and "45" here, but into
// five single digits there.
const std::string kLlama3Pattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

Json chat_added(std::uint32_t base) {
  return Json::array({added(base, "<|endoftext|>"), added(base + 1, "<|im_start|>"), added(base + 2, "<|im_end|>")});
}

Json qwen2_description(const Vocab& v) {
  // Counts the distinct tokens rather than the list, so that the chat tokens follow the last id in
  // use without a gap.
  auto n = static_cast<std::uint32_t>(vocab_json(v.tokens).size());
  return description(chat_added(n), Json::object({{"type", "NFC"}}),
                     Json::object({{"type", "Sequence"},
                                   {"pretokenizers", Json::array({split(kQwen2Pattern, "Isolated"), byte_level_pre(false)})}}),
                     byte_level_post(), Json::object({{"type", "ByteLevel"}, {"add_prefix_space", Json(true)},
                                                      {"trim_offsets", Json(true)}, {"use_regex", Json(true)}}),
                     bpe_model(v, false));
}

Json clip_description(const std::string& corpus) {
  // Words are lower-case letter runs, single digits and punctuation runs; the
  // last symbol of each carries "</w>".
  std::vector<std::vector<std::string>> words;
  std::string c = corpus, cur;
  // The cast is needed because tolower is undefined for negative values, which bytes from 0x80 can
  // be as plain char.
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto flush = [&] {
    if (cur.empty()) return;
    auto syms = chars_of(byte_level(cur));
    // Added after the split into characters, so that it stays part of the last symbol: "cat" gives
    // "c", "a", "t</w>". The early return above guarantees that there is a last symbol.
    syms.back() += "</w>";
    words.push_back(syms);
    cur.clear();
  };
  for (char ch : c) {
    if (ch == ' ' || ch == '\n' || ch == ',' || ch == '.') {
      flush();
      continue;
    }
    cur += ch;
  }
  flush();
  Vocab v;
  for (int b = 0; b < 256; ++b) v.tokens.push_back(byte_level(std::string(1, static_cast<char>(b))));
  // Word-final forms follow the plain ones, so byte b is id b inside a word and 256 + b at its
  // end: "a" is 97 or 353.
  for (int b = 0; b < 256; ++b) v.tokens.push_back(byte_level(std::string(1, static_cast<char>(b))) + "</w>");
  v.merges = learn_merges(words, 300);
  for (const auto& [a, b] : v.merges) v.tokens.push_back(a + b);
  // These two must stay last and in this order: the post-processor and the added tokens below take
  // their ids as n - 2 and n - 1.
  v.tokens.push_back("<|startoftext|>");
  v.tokens.push_back("<|endoftext|>");
  Json vocab = vocab_json(v.tokens);
  auto n = static_cast<std::uint32_t>(vocab.size());
  Json model = bpe_model(v, false, Json("<|endoftext|>"));
  model.set("continuing_subword_prefix", Json(""));
  // Has to be the same suffix that the words were learned with, or the merges would not apply at
  // word ends.
  model.set("end_of_word_suffix", Json("</w>"));
  Json normalizer = Json::object(
      {{"type", "Sequence"},
       {"normalizers", Json::array({Json::object({{"type", "NFC"}}),
                                    Json::object({{"type", "Replace"}, {"pattern", Json::object({{"Regex", "\\s+"}})}, {"content", " "}}),
                                    Json::object({{"type", "Lowercase"}})})}});
  // With "Removed" and invert set, the matches are the pieces kept and the text between them is
  // dropped.
  Json pre = Json::object(
      {{"type", "Sequence"},
       {"pretokenizers",
        Json::array({split("'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+", "Removed", true), byte_level_pre(false)})}});
  Json post = Json::object({{"type", "RobertaProcessing"},
                            {"sep", Json::array({Json("<|endoftext|>"), Json(n - 1)})},
                            {"cls", Json::array({Json("<|startoftext|>"), Json(n - 2)})},
                            {"trim_offsets", Json(false)},
                            {"add_prefix_space", Json(false)}});
  return description(Json::array({added(n - 2, "<|startoftext|>"), added(n - 1, "<|endoftext|>")}), normalizer, pre, post,
                     Json::object({{"type", "BPEDecoder"}, {"suffix", "</w>"}}), model);
}

}  // namespace tokenizer::testing
