/*
 * Turns GraphQL source text into tokens, one per call of next(), and reports malformed input as a
 * syntax error with a line and column. next() passes over ignored text, then decides from the next
 * character whether a punctuator, a name, a number or a string begins, and hands numbers and
 * strings to the read_ methods. They all share one cursor of byte offset, line and column, which
 * moves only through advance_bytes() and newline(), so errors can take their position from it.
 * Block strings are collected raw first and then go through block_string_value(), which settles
 * their indentation and line breaks.
 */
#include "lexer.hpp"
#include "support/encoding.hpp"

#include <algorithm>
#include <vector>

namespace graphql_core::detail {
namespace {

// ASCII only and independent of the locale. The bytes of a multi-byte UTF-8 character fall outside
// these ranges, so such a character can neither start nor continue a name.
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for any other byte, which callers must test for before adding the digit to
// a number. For example 'b' gives 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string printable(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F && cp != '"') return std::string("\"") + static_cast<char>(cp) + "\"";
  static const char* digits = "0123456789ABCDEF";
  std::string s = "U+";
  // Starts at the highest digit to print: four digits up to U+FFFF, six above it. So 0xE9 gives
  // U+00E9 and 0x1F600 gives U+01F600.
  for (int shift = cp > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) s.push_back(digits[(cp >> shift) & 0xF]);
  return s;
}

const char* punctuator_text(Tok kind) {
  switch (kind) {
    case Tok::Bang: return "!";
    case Tok::Dollar: return "$";
    case Tok::Amp: return "&";
    case Tok::ParenL: return "(";
    case Tok::ParenR: return ")";
    case Tok::Spread: return "...";
    case Tok::Colon: return ":";
    case Tok::Equals: return "=";
    case Tok::At: return "@";
    case Tok::BracketL: return "[";
    case Tok::BracketR: return "]";
    case Tok::BraceL: return "{";
    case Tok::Pipe: return "|";
    case Tok::BraceR: return "}";
    default: return "";
  }
}

}  // namespace

// The contents of strings are left out, so a long or multi-line string does not end up in an error
// message.
std::string describe(const Token& token) {
  switch (token.kind) {
    case Tok::Eof: return "<EOF>";
    case Tok::Name: return "Name \"" + token.value + "\"";
    case Tok::Int: return "Int \"" + token.value + "\"";
    case Tok::Float: return "Float \"" + token.value + "\"";
    case Tok::String: return "String";
    case Tok::BlockString: return "BlockString";
    default: return std::string("\"") + punctuator_text(token.kind) + "\"";
  }
}

// Places the error at the cursor, so it has to be called before moving past the offending
// character.
Error Lexer::error(std::string message) const {
  return error_at(std::move(message), Location{line_, column_});
}

Error Lexer::error_at(std::string message, Location at) const {
  return Error{Error::Kind::Syntax, std::move(message), at};
}

// Decodes the UTF-8 sequence at `at`; refuses overlong forms, surrogates and
// values above U+10FFFF.
std::expected<char32_t, Error> Lexer::peek_code_point(std::size_t at, std::size_t& length) const {
  // Goes through unsigned char because plain char may be signed, and a byte such as 0xC3 would
  // then be negative and pass the ASCII test below.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  std::size_t n;
  char32_t cp;
  char32_t min;
  // The lead byte gives the length, the first payload bits and the smallest value that needs this
  // length. For E2 82 AC, n is 3 and cp goes from 2 to 0x82 to 0x20AC.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::unexpected(error("Invalid UTF-8 in the text"));
  }
  // Has to come before the loop, which reads n - 1 further bytes without looking for the end.
  if (at + n > text_.size()) return std::unexpected(error("Invalid UTF-8 in the text"));
  for (std::size_t i = 1; i < n; ++i) {
    unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return std::unexpected(error("Invalid UTF-8 in the text"));
    cp = (cp << 6) | (b & 0x3F);
  }
  // A value below min was written with more bytes than it needs: C0 80 decodes to 0, which is
  // below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::unexpected(error("Invalid UTF-8 in the text"));
  length = n;
  return cp;
}

// The column counts code points, not bytes, so a run of several characters has to be advanced one
// by one.
void Lexer::advance_bytes(std::size_t n) {
  pos_ += n;
  ++column_;
}

void Lexer::newline(std::size_t n) {
  pos_ += n;
  ++line_;
  column_ = 1;
}

std::expected<Token, Error> Lexer::next() {
  // Ignored tokens.
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == ',') {
      advance_bytes(1);
    } else if (c == '\n') {
      newline(1);
    } else if (c == '\r') {
      // CR followed by LF is a single break; taken apart, the two would raise the line number
      // twice.
      newline(pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1);
    } else if (c == '#') {
      // Comments are decoded too, so invalid UTF-8 in them is an error and the column stays right.
      // The line break is left to the outer loop.
      while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') {
        std::size_t len = 0;
        auto cp = peek_code_point(pos_, len);
        if (!cp) return std::unexpected(cp.error());
        advance_bytes(len);
      }
    } else if (static_cast<unsigned char>(c) == 0xEF && text_.substr(pos_, 3) == "\xEF\xBB\xBF") {
      advance_bytes(3);
    } else {
      break;
    }
  }
  Location start{line_, column_};
  Token tok;
  tok.location = start;
  // A new Token has the kind Eof, so this is the end token with its location set; further calls
  // return it again.
  if (pos_ >= text_.size()) return tok;

  char c = text_[pos_];
  auto punct = [&](Tok kind, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) advance_bytes(1);
    tok.kind = kind;
    return tok;
  };
  switch (c) {
    case '!': return punct(Tok::Bang, 1);
    case '$': return punct(Tok::Dollar, 1);
    case '&': return punct(Tok::Amp, 1);
    case '(': return punct(Tok::ParenL, 1);
    case ')': return punct(Tok::ParenR, 1);
    case ':': return punct(Tok::Colon, 1);
    case '=': return punct(Tok::Equals, 1);
    case '@': return punct(Tok::At, 1);
    case '[': return punct(Tok::BracketL, 1);
    case ']': return punct(Tok::BracketR, 1);
    case '{': return punct(Tok::BraceL, 1);
    case '|': return punct(Tok::Pipe, 1);
    case '}': return punct(Tok::BraceR, 1);
    case '.':
      if (text_.substr(pos_, 3) == "...") return punct(Tok::Spread, 3);
      return std::unexpected(error("Unexpected \".\", did you mean \"...\"?"));
    case '"':
      // Three quotes have to be tested before one, or a block string would read as an empty string
      // followed by another string.
      if (text_.substr(pos_, 3) == "\"\"\"") return read_block_string(start);
      return read_string(start);
    default: break;
  }
  if (is_name_start(c)) {
    std::size_t begin = pos_;
    while (pos_ < text_.size() && (is_name_start(text_[pos_]) || is_digit(text_[pos_]))) advance_bytes(1);
    // Keywords get no kind of their own; the parser compares the value of Name tokens where it
    // expects one.
    tok.kind = Tok::Name;
    tok.value = std::string(text_.substr(begin, pos_ - begin));
    return tok;
  }
  if (is_digit(c) || c == '-') return read_number(start);

  // Decoded in full so that the message names the whole character and not just its first byte.
  std::size_t len = 0;
  auto cp = peek_code_point(pos_, len);
  if (!cp) return std::unexpected(cp.error());
  return std::unexpected(error("Unexpected character: " + printable(*cp)));
}

// Checks the form while moving the cursor and keeps the text as written. No numeric value is
// computed, so no range limit applies here.
std::expected<Token, Error> Lexer::read_number(Location start) {
  std::size_t begin = pos_;
  bool is_float = false;
  // Gives a zero byte at the end of the text. It matches none of the tests below, so they need no
  // bounds check.
  auto at = [&]() -> char { return pos_ < text_.size() ? text_[pos_] : '\0'; };
  auto digits = [&]() -> std::expected<void, Error> {
    if (!is_digit(at())) return std::unexpected(error("Invalid number, expected digit"));
    while (is_digit(at())) advance_bytes(1);
    return {};
  };
  if (at() == '-') advance_bytes(1);
  // A leading zero has to stand alone before the fraction: 0 and -0.5 pass, 01 is refused.
  if (at() == '0') {
    advance_bytes(1);
    if (is_digit(at())) return std::unexpected(error("Invalid number, unexpected digit after 0"));
  } else {
    if (auto d = digits(); !d) return std::unexpected(d.error());
  }
  if (at() == '.') {
    is_float = true;
    advance_bytes(1);
    if (auto d = digits(); !d) return std::unexpected(d.error());
  }
  if (at() == 'e' || at() == 'E') {
    is_float = true;
    advance_bytes(1);
    if (at() == '+' || at() == '-') advance_bytes(1);
    if (auto d = digits(); !d) return std::unexpected(d.error());
  }
  // A number may not run straight into a name or a dot, so 12ab and 1.2.3 are errors and not two
  // tokens each.
  if (at() == '.' || is_name_start(at()))
    return std::unexpected(error("Invalid number, expected digit"));
  Token tok;
  tok.kind = is_float ? Tok::Float : Tok::Int;
  tok.value = std::string(text_.substr(begin, pos_ - begin));
  tok.location = start;
  return tok;
}

std::expected<char32_t, Error> Lexer::read_hex_escape() {
  // After "\u".
  auto bad = [&] { return std::unexpected(error("Invalid Unicode escape sequence")); };
  if (pos_ < text_.size() && text_[pos_] == '{') {
    advance_bytes(1);
    char32_t value = 0;
    std::size_t count = 0;
    while (pos_ < text_.size() && text_[pos_] != '}') {
      int h = hex_value(text_[pos_]);
      if (h < 0) return bad();
      // The limit is checked after each digit, so value is at most 0x10FFFF before the
      // multiplication and cannot overflow.
      value = value * 16 + static_cast<char32_t>(h);
      // Other parsers read at most eight digits; so do we, to agree on
      // which texts are GraphQL.
      if (value > 0x10FFFF || ++count > 8) return bad();
      advance_bytes(1);
    }
    if (pos_ >= text_.size() || count == 0) return bad();
    advance_bytes(1);
    if (value >= 0xD800 && value <= 0xDFFF) return bad();
    return value;
  }
  // Looks at all four digits before moving, so an error is placed at the first of them.
  auto four = [&]() -> std::expected<char32_t, Error> {
    if (pos_ + 4 > text_.size()) return bad();
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(text_[pos_ + i]);
      if (h < 0) return bad();
      v = v * 16 + static_cast<char32_t>(h);
    }
    for (int i = 0; i < 4; ++i) advance_bytes(1);
    return v;
  };
  auto first = four();
  if (!first) return first;
  if (*first >= 0xDC00 && *first <= 0xDFFF) return bad();
  if (*first >= 0xD800 && *first <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    if (text_.substr(pos_, 2) != "\\u") return bad();
    advance_bytes(1);
    advance_bytes(1);
    auto second = four();
    if (!second) return second;
    if (*second < 0xDC00 || *second > 0xDFFF) return bad();
    // Each half carries ten bits. For D83D and DE00, 0x3D << 10 is 0xF400; adding 0x200 and
    // 0x10000 gives 0x1F600.
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
  }
  return *first;
}

// A string that does not end is reported at its opening quote, a bad escape or bad UTF-8 at the
// place where it occurs.
std::expected<Token, Error> Lexer::read_string(Location start) {
  advance_bytes(1);  // opening quote
  std::string value;
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(error_at("Unterminated string", start));
    char c = text_[pos_];
    if (c == '"') {
      advance_bytes(1);
      break;
    }
    if (c == '\n' || c == '\r') return std::unexpected(error_at("Unterminated string", start));
    if (c == '\\') {
      advance_bytes(1);
      if (pos_ >= text_.size()) return std::unexpected(error_at("Unterminated string", start));
      char e = text_[pos_];
      char out = 0;
      switch (e) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u': {
          advance_bytes(1);
          auto cp = read_hex_escape();
          if (!cp) return std::unexpected(cp.error());
          support::append_utf8(value, *cp);
          // read_hex_escape() has already moved past the whole escape, so the step for
          // one-character escapes below must not run.
          continue;
        }
        default: return std::unexpected(error("Invalid character escape sequence"));
      }
      advance_bytes(1);
      value.push_back(out);
      continue;
    }
    std::size_t len = 0;
    auto cp = peek_code_point(pos_, len);
    if (!cp) return std::unexpected(cp.error());
    value.append(text_.substr(pos_, len));
    advance_bytes(len);
  }
  Token tok;
  tok.kind = Tok::String;
  tok.value = std::move(value);
  tok.location = start;
  return tok;
}

std::expected<Token, Error> Lexer::read_block_string(Location start) {
  for (int i = 0; i < 3; ++i) advance_bytes(1);
  std::string raw;
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(error_at("Unterminated string", start));
    char c = text_[pos_];
    if (text_.substr(pos_, 3) == "\"\"\"") {
      for (int i = 0; i < 3; ++i) advance_bytes(1);
      break;
    }
    // The only escape in a block string; any other backslash is copied as plain text.
    if (text_.substr(pos_, 4) == "\\\"\"\"") {
      raw += "\"\"\"";
      for (int i = 0; i < 4; ++i) advance_bytes(1);
      continue;
    }
    if (c == '\n') {
      raw.push_back('\n');
      newline(1);
      continue;
    }
    if (c == '\r') {
      bool crlf = pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
      raw += crlf ? "\r\n" : "\r";
      newline(crlf ? 2 : 1);
      continue;
    }
    std::size_t len = 0;
    auto cp = peek_code_point(pos_, len);
    if (!cp) return std::unexpected(cp.error());
    raw.append(text_.substr(pos_, len));
    advance_bytes(len);
  }
  Token tok;
  tok.kind = Tok::BlockString;
  tok.value = block_string_value(raw);
  tok.location = start;
  return tok;
}

// For the lines "", "    a", "      b" and "  " the common indentation is 4 and the result is "a\n
// b". Each kind of line break in the raw text becomes \n.
std::string block_string_value(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(begin, i - begin));
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      begin = i + 1;
    }
  }
  lines.push_back(raw.substr(begin));

  auto indent_of = [](std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
  };
  std::size_t common = std::string_view::npos;
  // The first line is left out because it begins right after the opening quotes. Lines of white
  // space alone do not count either, and without any other line common stays npos.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t indent = indent_of(lines[i]);
    if (indent < lines[i].size() && indent < common) common = indent;
  }
  if (common != std::string_view::npos) {
    // A blank line may be shorter than the common indentation, and substr() throws when it starts
    // beyond the end, hence the std::min.
    for (std::size_t i = 1; i < lines.size(); ++i)
      lines[i] = lines[i].substr(std::min(common, lines[i].size()));
  }
  auto blank = [&](std::string_view line) { return indent_of(line) == line.size(); };
  // Blank lines are dropped at both ends only; those between other lines stay.
  std::size_t first = 0, last = lines.size();
  while (first < last && blank(lines[first])) ++first;
  while (last > first && blank(lines[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace graphql_core::detail
