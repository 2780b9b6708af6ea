#pragma once
// Tokens of the GraphQL language, read one at a time from UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "graphql_core/document.hpp"

namespace graphql_core::detail {

enum class Tok {
  Eof,
  Bang,
  Dollar,
  Amp,
  ParenL,
  ParenR,
  Spread,
  Colon,
  Equals,
  At,
  BracketL,
  BracketR,
  BraceL,
  Pipe,
  BraceR,
  Name,
  Int,
  Float,
  String,
  BlockString,
};

struct Token {
  Tok kind = Tok::Eof;
  // Name, Int and Float: the text as written; String and BlockString: the
  // decoded value.
  std::string value;
  Location location;
};

// A short description of a token for messages: "Name \"x\"", "\"{\"", "<EOF>".
std::string describe(const Token& token);

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token, skipping white space, commas, comments and BOMs.
  std::expected<Token, Error> next();

 private:
  std::expected<char32_t, Error> peek_code_point(std::size_t at, std::size_t& length) const;
  void advance_bytes(std::size_t n);  // within one line, one code point
  void newline(std::size_t n);
  Error error(std::string message) const;
  Error error_at(std::string message, Location at) const;

  std::expected<Token, Error> read_number(Location start);
  std::expected<Token, Error> read_string(Location start);
  std::expected<Token, Error> read_block_string(Location start);
  std::expected<char32_t, Error> read_hex_escape();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

// The value of a block string from its raw text (escapes already replaced):
// common indentation removed and blank first and last lines dropped.
std::string block_string_value(std::string_view raw);

}  // namespace graphql_core::detail
