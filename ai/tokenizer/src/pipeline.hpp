#pragma once
// The parts a tokenizer is made of, as the JSON description names them.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "regex.hpp"
#include "tokenizer/tokenizer.hpp"
#include "unicode.hpp"

namespace tokenizer::detail {

struct Normalizer {
  enum class Kind { Form, Lowercase, Replace, Prepend, Strip } kind = Kind::Form;
  unicode::Form form = unicode::Form::NFC;
  Pattern pattern;
  std::string content;
  bool left = false, right = false;
};

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

struct PreTokenizer {
  enum class Kind { Split, ByteLevel, Digits, Metaspace, Whitespace, WhitespaceSplit } kind = Kind::Split;
  Pattern pattern;
  SplitBehavior behavior = SplitBehavior::Isolated;
  bool invert = false;
  bool add_prefix_space = false;
  bool use_regex = true;
  bool individual_digits = false;
  std::string replacement;       // Metaspace
  enum class Prepend { Always, First, Never } prepend = Prepend::Always;
  bool split = true;
};

struct PostProcessor {
  enum class Kind { ByteLevel, Template, Roberta } kind = Kind::ByteLevel;
  // Template: the single sequence's pieces; a negative entry stands for the
  // text's own ids.
  std::vector<std::vector<std::uint32_t>> pieces;
  std::vector<bool> is_sequence;
};

struct Decoder {
  enum class Kind { ByteLevel, Metaspace, Replace, ByteFallback, Fuse, Strip, BpeSuffix, WordPiece } kind = Kind::ByteLevel;
  Pattern pattern;
  std::string content;  // Replace's content, Strip's character, the suffix, Metaspace's replacement
  std::size_t start = 0, stop = 0;
  bool prepend_strip = true;  // Metaspace: the first token loses its leading space
  std::string prefix;         // WordPiece
  bool cleanup = false;
};

struct AddedToken {
  std::uint32_t id = 0;
  std::string content;
  bool special = false;
  bool lstrip = false, rstrip = false, single_word = false;
};

// BPE (byte-level or not), SentencePiece-style merges by score, and word
// lookup share one vocabulary.
struct Model {
  enum class Kind { Bpe, WordLevel, Scores } kind = Kind::Bpe;
  std::unordered_map<std::string, std::uint32_t> vocab;
  std::vector<std::string> id_to_token;
  std::optional<std::uint32_t> unk;
  std::string continuing_prefix, end_suffix;
  bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
  // (left id << 32 | right id) → (rank, merged id).
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> merges;
  std::vector<float> scores;
  std::array<std::optional<std::uint32_t>, 256> byte_ids;

  mutable std::mutex cache_mutex;
  mutable std::unordered_map<std::string, std::vector<std::uint32_t>> cache;

  // Appends the ids of one pre-tokenized word.
  // False when a character has no id and there is no unknown token.
  bool tokenize_word(std::string_view word, std::vector<std::uint32_t>& out) const;

 private:
  bool bpe_word(std::string_view word, std::vector<std::uint32_t>& out) const;
  bool score_word(std::string_view word, std::vector<std::uint32_t>& out) const;
};

struct Pipeline {
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  Model model;
  std::vector<PostProcessor> post;
  std::vector<Decoder> decoders;
  bool has_decoder = false;
  std::vector<AddedToken> added;
  std::unordered_map<std::uint32_t, std::size_t> added_by_id;
  std::unordered_map<std::string, std::uint32_t> added_by_content;

  // GGUF "llama" vocabularies: the word-boundary mark goes in front of the
  // text and after every special token, and BOS/EOS come from their keys.
  bool gguf_spm = false;
  bool add_space_prefix = false;
  std::optional<std::uint32_t> bos, eos;
  bool add_bos = false, add_eos = false;

  void add_token(AddedToken t);
};

}  // namespace tokenizer::detail
