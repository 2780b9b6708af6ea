#pragma once
// Syntax colouring for the code blocks of rendered Markdown: a small linear
// lexer per language. The tokens of a text always add up to exactly that
// text, whatever it holds (broken UTF-8, unclosed strings, stray bytes).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace code_highlight {

// In this order; the class of a token is "hl-" followed by kind_name.
enum class TokenKind : std::uint8_t {
  Plain,
  Keyword,
  String,
  Comment,
  Number,
  Type,
  Function,
  Attribute,
  Property,
  Tag,
  Operator,
  Punctuation,
  Constant,
  Variable,
};
inline constexpr int kTokenKindCount = 14;

// "plain", "keyword", ...
std::string_view kind_name(TokenKind kind);

enum class Language : std::uint8_t {
  Rust,
  Shell,
  Css,
  Dockerfile,
  Html,
  JavaScript,
  Json,
  Markdown,
  Python,
  Toml,
  TypeScript,
  Yaml,
};

// The language a fence names ("rs", "Bash", "yml", ...), compared without
// regard to ASCII case; none for an unknown or empty name.
std::optional<Language> find_language(std::string_view name);

struct Token {
  TokenKind kind = TokenKind::Plain;
  std::string_view text;  // a slice of the code given to tokenize
  friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of `code` in order; adjacent tokens of one kind are merged, and
// white space joins the token before it.
// Time and output are linear in the code's length.
std::vector<Token> tokenize(Language language, std::string_view code);
// The same into `tokens` (emptied first), whose room a caller colouring many
// pieces of code keeps from one to the next.
void tokenize(Language language, std::string_view code, std::vector<Token>& tokens);

}  // namespace code_highlight
