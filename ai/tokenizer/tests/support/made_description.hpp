#pragma once
// Test support for the tokenizer's tests and the AI benchmark: BPE merges
// learned from a text, and tokenizer descriptions (tokenizer.json) built from
// them in the shapes the catalog's models use.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace tokenizer::testing {

struct Vocab {
  std::vector<std::string> tokens;
  std::vector<std::pair<std::string, std::string>> merges;
};

// Learns `n` merges over words given as symbol lists: the most frequent
// neighbouring pair first, ties to the earliest seen.
std::vector<std::pair<std::string, std::string>> learn_merges(std::vector<std::vector<std::string>> words, int n);
// The UTF-8 characters of `s`, one string each.
std::vector<std::string> chars_of(const std::string& s);
// `s` in the byte-level alphabet (one character for each byte).
std::string byte_level(const std::string& s);
// The words of `text`, split before each space and line end, as byte-level
// characters.
std::vector<std::vector<std::string>> byte_level_words(const std::string& text);
// The 256 byte-level characters and `n_merges` merges learned from `text`.
Vocab byte_level_vocab(const std::string& text, int n_merges);

extern const std::string kQwen2Pattern;
extern const std::string kLlama3Pattern;

// Pieces of a description.
support::Json vocab_json(const std::vector<std::string>& tokens);
support::Json merges_json(const std::vector<std::pair<std::string, std::string>>& merges, bool as_pairs);
support::Json added(std::uint32_t id, const std::string& content, bool special = true);
support::Json byte_level_pre(bool use_regex);
support::Json split(const std::string& regex, const char* behavior, bool invert = false);
support::Json bpe_model(const Vocab& v, bool pairs, support::Json unk = nullptr);
support::Json description(support::Json added_tokens, support::Json normalizer, support::Json pre,
                          support::Json post, support::Json decoder, support::Json model);
support::Json byte_level_post();
// "<|endoftext|>", "<|im_start|>", "<|im_end|>" from id `base`.
support::Json chat_added(std::uint32_t base);
// Qwen2's shape: NFC, its split then byte level, BPE on `v`, the chat tokens.
support::Json qwen2_description(const Vocab& v);

// CLIP's shape: NFC, white space runs as one space, lower case, words split
// off and byte level with "</w>" ending each word, BPE on merges learned
// from `corpus`, "<|startoftext|>" and "<|endoftext|>" last and put around
// the ids.
support::Json clip_description(const std::string& corpus);

}  // namespace tokenizer::testing
