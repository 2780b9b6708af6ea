#pragma once
// Tokenizers: built from a published JSON description (normalizers,
// pre-tokenizers, a BPE or word-level model, added tokens, post-processors
// and decoders), or from the vocabulary a GGUF file carries. Encodes text to
// ids with or without the special tokens the rules add, and decodes ids back.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizer {

struct Error {
  std::string message;
};

// What a GGUF file says about its tokenizer ("tokenizer.ggml.*").
struct GgufVocab {
  std::string model;                // "llama", "gpt2"; empty: a plain word list
  std::vector<std::string> tokens;
  std::vector<float> scores;        // "llama": higher merges first
  std::vector<std::int32_t> types;  // 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused, 6 byte
  std::vector<std::string> merges;  // "gpt2": "left right", best first
  std::string pre;                  // "gpt2": the pre-tokenizer's name
  std::optional<std::uint32_t> bos, eos, unk;
  std::optional<bool> add_bos, add_eos, add_space_prefix;
};

class Tokenizer {
 public:
  static std::expected<Tokenizer, Error> from_json(std::string_view json);
  static std::expected<Tokenizer, Error> from_gguf_vocab(const GgufVocab& vocab);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Added tokens in the text are matched first; `add_special` adds what the
  // post-processor (or the GGUF keys) put around the ids.
  std::expected<std::vector<std::uint32_t>, Error> encode(std::string_view text, bool add_special) const;
  // The text of the ids; byte sequences that are not UTF-8 become U+FFFD.
  std::expected<std::string, Error> decode(std::span<const std::uint32_t> ids, bool skip_special) const;
  // The same before that replacement: the raw bytes, for callers that hold
  // back a character whose bytes are still to come.
  std::expected<std::string, Error> decode_bytes(std::span<const std::uint32_t> ids, bool skip_special) const;

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(std::uint32_t id) const;
  std::size_t vocab_size() const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Bytes as UTF-8 text: every maximal ill-formed part becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// How many bytes at the end of `bytes` begin a character that is not yet
// complete (0 when the text ends on a whole character or on bytes that can
// never become one).
std::size_t incomplete_utf8_tail(std::string_view bytes);

}  // namespace tokenizer
