#pragma once
// Unicode helpers of the tokenizer: UTF-8 steps, ICU normal forms and case,
// the byte-level alphabet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizer::unicode {

// Length of the UTF-8 character starting at text[i] (1 for a stray byte).
std::size_t char_len(std::string_view text, std::size_t i);
// The code point at text[i] (U+FFFD for a stray byte) and its length.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len);
void append(std::string& out, char32_t cp);

enum class Form { NFC, NFD, NFKC, NFKD };
// False when ICU refuses the text.
bool normalize(Form form, std::string_view in, std::string& out);
bool lowercase(std::string_view in, std::string& out);

// Unicode numeric (general categories Nd, Nl, No) and white space.
bool is_numeric(char32_t cp);
bool is_whitespace(char32_t cp);

// The byte-level alphabet: every byte as a printable character.
const std::string& byte_to_char(std::uint8_t b);
// The byte a character of that alphabet stands for, or -1.
int char_to_byte(char32_t cp);

}  // namespace tokenizer::unicode
