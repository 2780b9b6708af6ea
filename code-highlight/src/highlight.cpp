#include "code_highlight/highlight.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace code_highlight {
namespace {

using K = TokenKind;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes of multi-byte UTF-8 sequences count as name characters, so a name
// written in another script stays one token.
bool is_ident_start(char c) { return is_alpha(c) || static_cast<unsigned char>(c) >= 0x80; }
bool is_ident(char c) { return is_ident_start(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Most names are no keyword: the length and first byte turn nearly all of
// them away before any comparison of the text.
bool in_list(std::string_view word, std::span<const std::string_view> list) {
  if (word.empty()) return std::find(list.begin(), list.end(), word) != list.end();
  for (std::string_view w : list) {
    if (w.size() == word.size() && w.front() == word.front() && w == word) return true;
  }
  return false;
}
bool in_list(std::string_view word, std::initializer_list<std::string_view> list) {
  return in_list(word, std::span<const std::string_view>(list.begin(), list.size()));
}

// Collects tokens, merging neighbours of one kind. Every lexer below emits
// each byte of the code exactly once, in order.
class Out {
 public:
  Out(std::string_view code, std::vector<Token>& tokens) : code_(code), tokens_(tokens) { tokens_.clear(); }
  void emit(K kind, std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    // White space takes no colour: it joins the token before it, which
    // keeps the number of coloured pieces (and elements) down.
    if (!tokens_.empty() && (tokens_.back().kind == kind || (kind == K::Plain && all_blank(begin, end)))) {
      auto& last = tokens_.back();
      last.text = std::string_view(last.text.data(), last.text.size() + (end - begin));
      return;
    }
    tokens_.push_back(Token{kind, code_.substr(begin, end - begin)});
  }

 private:
  bool all_blank(std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i) {
      char c = code_[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
  }

  std::string_view code_;
  std::vector<Token>& tokens_;
};

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  char at(std::size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
  bool starts(std::string_view p) const { return s.substr(i, p.size()) == p; }
  std::size_t ident_end(std::size_t from) const {
    std::size_t j = from;
    while (j < s.size() && is_ident(s[j])) ++j;
    return j;
  }
  std::size_t line_end(std::size_t from) const {
    std::size_t j = s.find('\n', from);
    return j == std::string_view::npos ? s.size() : j;
  }
  // Index of the first non-blank (space or tab) byte from `from`.
  std::size_t skip_blanks(std::size_t from) const {
    std::size_t j = from;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    return j;
  }
  bool at_line_start() const {
    std::size_t j = i;
    while (j > 0 && (s[j - 1] == ' ' || s[j - 1] == '\t')) --j;
    return j == 0 || s[j - 1] == '\n';
  }
};

// The end of a quoted run starting at `from` (on the quote): up to and with
// the closing quote, honouring backslash escapes when `escapes`; an unclosed
// run ends at the line end when `single_line`, else at the end of the code.
std::size_t quoted_end(std::string_view s, std::size_t from, char quote, bool escapes, bool single_line) {
  std::size_t j = from + 1;
  while (j < s.size()) {
    char c = s[j];
    if (escapes && c == '\\') {
      j += 2;
      continue;
    }
    if (c == quote) return j + 1;
    if (single_line && c == '\n') return j;
    ++j;
  }
  return s.size();
}

// A run delimited by `close` (for block comments and triple quotes).
std::size_t delimited_end(std::string_view s, std::size_t from, std::string_view close) {
  std::size_t j = s.find(close, from);
  return j == std::string_view::npos ? s.size() : j + close.size();
}

// The position of `ch` from `from`, looking no further than the line end
// and `limit` bytes: a lexer that looked further for a closing mark it may
// never find would rescan the same text again and again.
std::size_t find_near(std::string_view s, std::size_t from, char ch, std::size_t limit = std::string_view::npos) {
  for (std::size_t j = from; j < s.size() && j - from < limit; ++j) {
    if (s[j] == ch) return j;
    if (s[j] == '\n') break;
  }
  return std::string_view::npos;
}

std::size_t number_end(std::string_view s, std::size_t from) {
  std::size_t j = from;
  if (s.substr(j, 2) == "0x" || s.substr(j, 2) == "0X" || s.substr(j, 2) == "0b" || s.substr(j, 2) == "0o") j += 2;
  while (j < s.size()) {
    char c = s[j];
    if (is_ident(c) || c == '.') {
      // A dot belongs to the number only when a digit follows ("1.5", not "1..2" or "x.len").
      if (c == '.' && !(j + 1 < s.size() && is_digit(s[j + 1]))) break;
      ++j;
    } else if ((c == '+' || c == '-') && j > from && (s[j - 1] == 'e' || s[j - 1] == 'E') &&
               !(s.substr(from, 2) == "0x" || s.substr(from, 2) == "0X")) {
      ++j;
    } else {
      break;
    }
  }
  return j;
}

bool is_operator(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '%': case '=': case '<': case '>': case '!':
    case '&': case '|': case '^': case '~': case '?':
      return true;
    default:
      return false;
  }
}
bool is_punct(char c) {
  switch (c) {
    case '(': case ')': case '{': case '}': case '[': case ']': case ';': case ',': case '.': case ':':
      return true;
    default:
      return false;
  }
}

// A word list sorted by first byte, with the lengths its words have: most
// names (no keyword) are turned away by their length, the rest are compared
// only with the words that begin like them. Built once per language.
class WordSet {
 public:
  explicit WordSet(std::span<const std::string_view> words) : sorted_(words.begin(), words.end()) {
    std::erase_if(sorted_, [this](std::string_view w) {
      if (w.empty()) has_empty_ = true;
      return w.empty();
    });
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](std::string_view a, std::string_view b) { return first(a) < first(b); });
    for (std::string_view w : sorted_) {
      lengths_ |= std::uint64_t{1} << std::min<std::size_t>(w.size(), 63);
      ++start_[first(w) + 1];
    }
    for (std::size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
  }
  bool contains(std::string_view word) const {
    if (word.empty()) return has_empty_;
    if ((lengths_ >> std::min<std::size_t>(word.size(), 63) & 1) == 0) return false;
    const std::size_t f = first(word);
    for (std::size_t i = start_[f]; i < start_[f + 1]; ++i) {
      if (sorted_[i] == word) return true;
    }
    return false;
  }

 private:
  static std::size_t first(std::string_view w) { return static_cast<unsigned char>(w.front()); }
  std::vector<std::string_view> sorted_;
  std::array<std::uint32_t, 257> start_{};  // words beginning with byte b: [start_[b], start_[b + 1])
  std::uint64_t lengths_ = 0;
  bool has_empty_ = false;
};

// The languages with C-like or Python-like syntax share one lexer, driven by
// their words and comment forms.
struct CLikeSyntax {
  WordSet keywords;
  WordSet types;
  WordSet constants;
  bool slash_comments = true;   // "//" and "/* */"
  bool hash_comments = false;   // "#" to the line end
  bool backtick_strings = false;
  bool triple_quotes = false;   // """ and '''
  bool rust = false;            // lifetimes, "#[attr]", "name!" macros, raw strings
  bool decorators = false;      // "@name"
  bool capitalised_types = true;
};

constexpr std::string_view kRustKeywords[] = {
    "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum", "extern", "fn",
    "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub", "ref", "return",
    "self", "Self", "static", "struct", "super", "trait", "type", "unsafe", "use", "where", "while",
    "yield", "macro_rules"};
constexpr std::string_view kRustTypes[] = {
    "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize",
    "f32", "f64", "bool", "char", "str", "String", "Vec", "Option", "Result", "Box"};
constexpr std::string_view kRustConstants[] = {"true", "false", "None", "Some", "Ok", "Err"};

constexpr std::string_view kJsKeywords[] = {
    "async", "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default",
    "delete", "do", "else", "export", "extends", "finally", "for", "from", "function", "if", "import",
    "in", "instanceof", "let", "new", "of", "return", "static", "super", "switch", "this", "throw",
    "try", "typeof", "var", "void", "while", "with", "yield", "get", "set"};
constexpr std::string_view kTsKeywords[] = {
    "abstract", "as", "async", "await", "break", "case", "catch", "class", "const", "continue",
    "declare", "default", "delete", "do", "else", "enum", "export", "extends", "finally", "for",
    "from", "function", "if", "implements", "import", "in", "instanceof", "interface", "is", "keyof",
    "let", "namespace", "new", "of", "private", "protected", "public", "readonly", "return",
    "satisfies", "static", "super", "switch", "this", "throw", "try", "type", "typeof", "var",
    "void", "while", "yield"};
constexpr std::string_view kTsTypes[] = {
    "any", "boolean", "never", "number", "object", "string", "symbol", "unknown", "bigint"};
constexpr std::string_view kJsConstants[] = {"true", "false", "null", "undefined", "NaN",
                                                                  "Infinity"};

constexpr std::string_view kPythonKeywords[] = {
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
    "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield", "match",
    "case", "self"};
constexpr std::string_view kPythonTypes[] = {
    "int", "float", "str", "bytes", "bool", "list", "dict", "set", "tuple", "object", "complex"};
constexpr std::string_view kPythonConstants[] = {"True", "False", "None"};

void lex_clike(Out& out, std::string_view code, const CLikeSyntax& syn) {
  Cursor c{code};
  while (!c.done()) {
    const std::size_t b = c.i;
    const char ch = c.at();
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      // Indentation and line ends: a run at once, as it joins the token
      // before it whole.
      c.i = b + 1;
      while (!c.done() && (c.at() == ' ' || c.at() == '\t' || c.at() == '\n' || c.at() == '\r')) ++c.i;
      out.emit(K::Plain, b, c.i);
    } else if (syn.slash_comments && ch == '/' && c.at(1) == '/') {
      c.i = c.line_end(b);
      out.emit(K::Comment, b, c.i);
    } else if (syn.slash_comments && ch == '/' && c.at(1) == '*') {
      c.i = delimited_end(code, b + 2, "*/");
      out.emit(K::Comment, b, c.i);
    } else if (syn.hash_comments && ch == '#') {
      c.i = c.line_end(b);
      out.emit(K::Comment, b, c.i);
    } else if (syn.rust && ch == '#' && (c.at(1) == '[' || (c.at(1) == '!' && c.at(2) == '['))) {
      // An attribute runs to the end of its line or its closing bracket.
      std::size_t e = find_near(code, b, ']');
      c.i = e == std::string_view::npos ? c.line_end(b) : e + 1;
      out.emit(K::Attribute, b, c.i);
    } else if (syn.rust && ch == 'r' && (c.at(1) == '"' || (c.at(1) == '#' && (c.at(2) == '"' || c.at(2) == '#')))) {
      std::size_t j = b + 1;
      std::size_t hashes = 0;
      while (j < code.size() && code[j] == '#') ++hashes, ++j;
      if (j < code.size() && code[j] == '"') {
        std::string close = "\"" + std::string(hashes, '#');
        c.i = delimited_end(code, j + 1, close);
        out.emit(K::String, b, c.i);
      } else {
        c.i = c.ident_end(b);
        out.emit(K::Plain, b, c.i);
      }
    } else if (syn.rust && ch == '\'') {
      // A lifetime ('a) or a character literal ('a', '\n').
      if (c.at(1) == '\\') {
        c.i = quoted_end(code, b, '\'', true, true);
        out.emit(K::String, b, c.i);
      } else if (c.at(2) == '\'' && c.at(1) != '\n') {
        c.i = b + 3;
        out.emit(K::String, b, c.i);
      } else if (is_ident_start(c.at(1))) {
        c.i = c.ident_end(b + 1);
        out.emit(K::Variable, b, c.i);
      } else {
        c.i = b + 1;
        out.emit(K::Punctuation, b, c.i);
      }
    } else if (syn.triple_quotes && (ch == '"' || ch == '\'') && c.at(1) == ch && c.at(2) == ch) {
      c.i = delimited_end(code, b + 3, code.substr(b, 3));
      out.emit(K::String, b, c.i);
    } else if (ch == '"' || (ch == '\'' && !syn.rust) || (ch == '`' && syn.backtick_strings)) {
      c.i = quoted_end(code, b, ch, true, ch != '`');
      out.emit(K::String, b, c.i);
    } else if (syn.decorators && ch == '@' && is_ident_start(c.at(1))) {
      std::size_t j = c.ident_end(b + 1);
      while (j + 1 < code.size() && code[j] == '.' && is_ident_start(code[j + 1])) j = c.ident_end(j + 1);
      c.i = j;
      out.emit(K::Attribute, b, c.i);
    } else if (is_digit(ch)) {
      c.i = number_end(code, b);
      out.emit(K::Number, b, c.i);
    } else if (is_ident_start(ch)) {
      std::size_t e = c.ident_end(b);
      std::string_view word = code.substr(b, e - b);
      K kind = K::Plain;
      if (syn.keywords.contains(word)) {
        kind = K::Keyword;
      } else if (syn.constants.contains(word)) {
        kind = K::Constant;
      } else if (syn.types.contains(word)) {
        kind = K::Type;
      } else if (syn.rust && e < code.size() && code[e] == '!') {
        kind = K::Function;
        ++e;  // the macro's "!"
      } else if (c.skip_blanks(e) < code.size() && code[c.skip_blanks(e)] == '(') {
        kind = K::Function;
      } else if (word.size() > 1 && std::all_of(word.begin(), word.end(), [](char x) {
                   return is_upper(x) || is_digit(x) || x == '_';
                 })) {
        kind = K::Constant;
      } else if (syn.capitalised_types && is_upper(word.front())) {
        kind = K::Type;
      } else if (b > 0 && code[b - 1] == '.') {
        kind = K::Property;
      }
      c.i = e;
      out.emit(kind, b, c.i);
    } else if (is_operator(ch)) {
      c.i = b + 1;
      while (!c.done() && is_operator(c.at()) && !c.starts("//") && !c.starts("/*")) ++c.i;
      out.emit(K::Operator, b, c.i);
    } else if (is_punct(ch)) {
      c.i = b + 1;
      out.emit(K::Punctuation, b, c.i);
    } else {
      c.i = b + 1;
      out.emit(K::Plain, b, c.i);
    }
  }
}

// Shell and Dockerfile: words, quotes, variables and comments at a word start.
constexpr std::string_view kShellKeywords[] = {
    "if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac",
    "in", "function", "select", "return", "local", "export", "readonly", "declare", "time"};
constexpr std::string_view kShellBuiltins[] = {
    "echo", "cd", "printf", "read", "set", "unset", "source", "exit", "test", "eval", "exec", "shift",
    "trap", "alias", "pwd", "sudo", "apt", "apt-get", "git", "make", "cmake", "cargo", "npm", "ls",
    "cat", "grep", "sed", "awk", "mkdir", "rm", "cp", "mv", "curl", "chmod", "tar", "pip", "python3"};
constexpr std::string_view kDockerInstructions[] = {
    "from", "run", "cmd", "label", "maintainer", "expose", "env", "add", "copy", "entrypoint",
    "volume", "user", "workdir", "arg", "onbuild", "stopsignal", "healthcheck", "shell"};

std::size_t variable_end(std::string_view s, std::size_t from) {
  // On "$": "${...}", "$(" stays an operator, "$name", "$1", "$?" and friends.
  std::size_t j = from + 1;
  if (j < s.size() && s[j] == '{') {
    std::size_t e = find_near(s, j, '}', 256);
    return e == std::string_view::npos ? j + 1 : e + 1;
  }
  if (j < s.size() && is_ident_start(s[j])) {
    while (j < s.size() && is_ident(s[j])) ++j;
    return j;
  }
  if (j < s.size() && (is_digit(s[j]) || s[j] == '?' || s[j] == '@' || s[j] == '#' || s[j] == '*' || s[j] == '$' ||
                       s[j] == '!')) {
    return j + 1;
  }
  return from;
}

void lex_shell(Out& out, std::string_view code, bool dockerfile) {
  Cursor c{code};
  bool command_position = true;  // the next word is a command name
  while (!c.done()) {
    const std::size_t b = c.i;
    const char ch = c.at();
    const bool word_start = b == 0 || is_space(code[b - 1]) || code[b - 1] == ';' || code[b - 1] == '|' ||
                            code[b - 1] == '&' || code[b - 1] == '(';
    if (ch == '#' && word_start) {
      c.i = c.line_end(b);
      out.emit(K::Comment, b, c.i);
    } else if (ch == '\n') {
      c.i = b + 1;
      command_position = true;
      out.emit(K::Plain, b, c.i);
    } else if (ch == ' ' || ch == '\t' || ch == '\r') {
      c.i = b + 1;
      out.emit(K::Plain, b, c.i);
    } else if (ch == '\'') {
      c.i = quoted_end(code, b, '\'', false, false);
      out.emit(K::String, b, c.i);
      command_position = false;
    } else if (ch == '"') {
      c.i = quoted_end(code, b, '"', true, false);
      out.emit(K::String, b, c.i);
      command_position = false;
    } else if (ch == '$' && variable_end(code, b) > b) {
      c.i = variable_end(code, b);
      out.emit(K::Variable, b, c.i);
      command_position = false;
    } else if (ch == '\\') {
      c.i = std::min(code.size(), b + 2);
      out.emit(K::Operator, b, c.i);
    } else if (ch == '|' || ch == '&' || ch == ';' || ch == '>' || ch == '<' || ch == '(' || ch == ')' ||
               ch == '$' || ch == '`') {
      c.i = b + 1;
      while (!c.done() && (c.at() == '|' || c.at() == '&' || c.at() == '>' || c.at() == '<')) ++c.i;
      out.emit(K::Operator, b, c.i);
      command_position = ch != '>' && ch != '<';
    } else if (ch == '-' && word_start) {
      std::size_t j = b;
      while (j < code.size() && code[j] == '-') ++j;
      while (j < code.size() && (is_ident(code[j]) || code[j] == '-')) ++j;
      c.i = j;
      out.emit(K::Attribute, b, c.i);
    } else if (is_digit(ch) && word_start) {
      c.i = number_end(code, b);
      out.emit(K::Number, b, c.i);
    } else if (is_ident_start(ch) || ch == '.' || ch == '/' || ch == '~') {
      std::size_t j = b;
      while (j < code.size() && (is_ident(code[j]) || code[j] == '-' || code[j] == '.' || code[j] == '/' ||
                                 code[j] == '~')) {
        ++j;
      }
      std::string_view word = code.substr(b, j - b);
      K kind = K::Plain;
      if (dockerfile && c.at_line_start()) {
        std::string low;
        for (char x : word) low.push_back(lower(x));
        if (in_list(low, kDockerInstructions)) kind = K::Keyword;
      }
      if (kind == K::Plain) {
        if (j < code.size() && code[j] == '=' && word.find('/') == std::string_view::npos) {
          kind = K::Variable;  // an assignment "NAME=value"
        } else if (in_list(word, kShellKeywords)) {
          kind = K::Keyword;
        } else if (command_position) {
          kind = K::Function;
        } else if (in_list(word, kShellBuiltins)) {
          kind = K::Function;
        }
      }
      c.i = j;
      out.emit(kind, b, c.i);
      command_position = kind == K::Keyword && !dockerfile;
      if (dockerfile && kind == K::Keyword) command_position = true;
    } else if (ch == '=' || ch == '!' || ch == '[' || ch == ']' || ch == '{' || ch == '}' || ch == ',') {
      c.i = b + 1;
      out.emit(ch == '=' || ch == '!' ? K::Operator : K::Punctuation, b, c.i);
    } else {
      c.i = b + 1;
      out.emit(K::Plain, b, c.i);
    }
  }
}

// HTML and XML: tags with their attributes, comments, entities, text.
void lex_html(Out& out, std::string_view code) {
  Cursor c{code};
  while (!c.done()) {
    const std::size_t b = c.i;
    const char ch = c.at();
    if (c.starts("<!--")) {
      c.i = delimited_end(code, b + 4, "-->");
      out.emit(K::Comment, b, c.i);
    } else if (c.starts("<![CDATA[")) {
      c.i = delimited_end(code, b + 9, "]]>");
      out.emit(K::String, b, c.i);
    } else if (ch == '<' && (is_ident_start(c.at(1)) || c.at(1) == '/' || c.at(1) == '!' || c.at(1) == '?')) {
      std::size_t j = b + 1;
      if (j < code.size() && (code[j] == '/' || code[j] == '!' || code[j] == '?')) ++j;
      out.emit(K::Punctuation, b, j);
      std::size_t name_end = j;
      while (name_end < code.size() && (is_ident(code[name_end]) || code[name_end] == '-' || code[name_end] == ':' ||
                                         code[name_end] == '.')) {
        ++name_end;
      }
      out.emit(K::Tag, j, name_end);
      j = name_end;
      // Attributes up to the closing ">" (or the end of the code).
      while (j < code.size() && code[j] != '>' && code[j] != '<') {
        const std::size_t a = j;
        const char x = code[j];
        if (x == '"' || x == '\'') {
          j = quoted_end(code, j, x, false, false);
          out.emit(K::String, a, j);
        } else if (x == '=') {
          out.emit(K::Operator, a, ++j);
        } else if (x == '/' || x == '?') {
          out.emit(K::Punctuation, a, ++j);
        } else if (is_space(x)) {
          while (j < code.size() && is_space(code[j])) ++j;
          out.emit(K::Plain, a, j);
        } else {
          while (j < code.size() && !is_space(code[j]) && code[j] != '=' && code[j] != '>' && code[j] != '<' &&
                 code[j] != '"' && code[j] != '\'' && code[j] != '/') {
            ++j;
          }
          if (j == a) ++j;
          out.emit(K::Attribute, a, j);
        }
      }
      if (j < code.size() && code[j] == '>') {
        out.emit(K::Punctuation, j, j + 1);
        ++j;
      }
      c.i = j;
    } else if (ch == '&') {
      std::size_t j = b + 1;
      if (j < code.size() && code[j] == '#') ++j;
      while (j < code.size() && j - b < 40 && is_ident(code[j])) ++j;
      if (j < code.size() && code[j] == ';' && j > b + 1) {
        c.i = j + 1;
        out.emit(K::Constant, b, c.i);
      } else {
        c.i = b + 1;
        out.emit(K::Plain, b, c.i);
      }
    } else {
      std::size_t j = b + 1;
      while (j < code.size() && code[j] != '<' && code[j] != '&') ++j;
      c.i = j;
      out.emit(K::Plain, b, c.i);
    }
  }
}

void lex_css(Out& out, std::string_view code) {
  Cursor c{code};
  int depth = 0;            // open braces
  bool in_value = false;    // after "property:" up to ";" or "}"
  while (!c.done()) {
    const std::size_t b = c.i;
    const char ch = c.at();
    if (c.starts("/*")) {
      c.i = delimited_end(code, b + 2, "*/");
      out.emit(K::Comment, b, c.i);
    } else if (ch == '"' || ch == '\'') {
      c.i = quoted_end(code, b, ch, true, true);
      out.emit(K::String, b, c.i);
    } else if (ch == '{' || ch == '}' || ch == ';') {
      if (ch == '{') ++depth;
      if (ch == '}' && depth > 0) --depth;
      in_value = false;
      c.i = b + 1;
      out.emit(K::Punctuation, b, c.i);
    } else if (ch == '@' && is_ident_start(c.at(1))) {
      c.i = b + 1;
      while (!c.done() && (is_ident(c.at()) || c.at() == '-')) ++c.i;
      out.emit(K::Keyword, b, c.i);
    } else if (is_digit(ch) || (ch == '.' && is_digit(c.at(1))) ||
               (ch == '-' && (is_digit(c.at(1)) || (c.at(1) == '.' && is_digit(c.at(2)))) && in_value)) {
      std::size_t j = b + 1;
      while (j < code.size() && (is_digit(code[j]) || code[j] == '.')) ++j;
      while (j < code.size() && (is_alpha(code[j]) || code[j] == '%')) ++j;  // the unit
      c.i = j;
      out.emit(K::Number, b, c.i);
    } else if (ch == '#' && in_value) {
      std::size_t j = b + 1;
      while (j < code.size() && is_ident(code[j])) ++j;
      c.i = j;
      out.emit(K::Number, b, c.i);
    } else if (is_ident_start(ch) || ch == '-' || ((ch == '.' || ch == '#') && !in_value && is_ident_start(c.at(1)))) {
      std::size_t j = b + 1;
      while (j < code.size() && (is_ident(code[j]) || code[j] == '-')) ++j;
      K kind;
      if (ch == '.' || ch == '#') {
        kind = K::Attribute;  // a class or id selector
      } else if (in_value) {
        kind = (j < code.size() && code[j] == '(') ? K::Function : K::Constant;
      } else if (depth > 0 && c.skip_blanks(j) < code.size() && code[c.skip_blanks(j)] == ':') {
        kind = K::Property;
      } else {
        kind = K::Tag;
      }
      c.i = j;
      out.emit(kind, b, c.i);
    } else if (ch == ':') {
      if (depth > 0 && !in_value) in_value = true;
      c.i = b + 1;
      out.emit(K::Punctuation, b, c.i);
    } else if (ch == ',' || ch == '(' || ch == ')' || ch == '[' || ch == ']') {
      c.i = b + 1;
      out.emit(K::Punctuation, b, c.i);
    } else if (ch == '>' || ch == '+' || ch == '~' || ch == '*' || ch == '!' || ch == '=') {
      c.i = b + 1;
      out.emit(K::Operator, b, c.i);
    } else {
      c.i = b + 1;
      out.emit(K::Plain, b, c.i);
    }
  }
}

void lex_json(Out& out, std::string_view code) {
  Cursor c{code};
  while (!c.done()) {
    const std::size_t b = c.i;
    const char ch = c.at();
    if (c.starts("//")) {
      c.i = c.line_end(b);
      out.emit(K::Comment, b, c.i);
    } else if (c.starts("/*")) {
      c.i = delimited_end(code, b + 2, "*/");
      out.emit(K::Comment, b, c.i);
    } else if (ch == '"' || ch == '\'') {
      c.i = quoted_end(code, b, ch, true, true);
      std::size_t k = c.i;
      while (k < code.size() && is_space(code[k])) ++k;
      out.emit(k < code.size() && code[k] == ':' ? K::Property : K::String, b, c.i);
    } else if (is_digit(ch) || ((ch == '-' || ch == '+') && is_digit(c.at(1)))) {
      c.i = number_end(code, b + 1);
      out.emit(K::Number, b, c.i);
    } else if (is_ident_start(ch)) {
      std::size_t e = c.ident_end(b);
      std::string_view word = code.substr(b, e - b);
      std::size_t k = e;
      while (k < code.size() && is_space(code[k])) ++k;
      K kind = in_list(word, {"true", "false", "null", "Infinity", "NaN"}) ? K::Constant
               : (k < code.size() && code[k] == ':')                       ? K::Property
                                                                           : K::Plain;
      c.i = e;
      out.emit(kind, b, c.i);
    } else if (is_punct(ch)) {
      c.i = b + 1;
      out.emit(K::Punctuation, b, c.i);
    } else {
      c.i = b + 1;
      out.emit(K::Plain, b, c.i);
    }
  }
}

// YAML and TOML are read a line at a time: a key, then a value.
K scalar_kind(std::string_view v) {
  if (v.empty()) return K::Plain;
  if (in_list(v, {"true", "false", "null", "yes", "no", "on", "off", "True", "False", "Null", "~", "inf", "nan"})) {
    return K::Constant;
  }
  bool numeric = is_digit(v.front()) || ((v.front() == '-' || v.front() == '+' || v.front() == '.') && v.size() > 1 &&
                                         is_digit(v[1]));
  if (numeric && std::all_of(v.begin(), v.end(), [](char x) {
        return is_digit(x) || x == '.' || x == '-' || x == '+' || x == '_' || x == ':' || x == 'e' || x == 'E' ||
               x == 'x' || x == 'T' || x == 'Z' || (x >= 'a' && x <= 'f') || (x >= 'A' && x <= 'F');
      })) {
    return K::Number;
  }
  return K::Plain;
}

// The value part of a line from `b` to `e` (no line feed inside).
// Answers where it stopped: `e`, or past it when a multi-line string ran on.
std::size_t lex_value(Out& out, std::string_view code, std::size_t b, std::size_t e, bool toml) {
  std::size_t i = b;
  while (i < e) {
    const std::size_t s = i;
    const char ch = code[i];
    if (ch == '#' && (i == b || is_space(code[i - 1]))) {
      out.emit(K::Comment, s, e);
      return e;
    }
    if (ch == '"' || ch == '\'') {
      bool triple = toml && code.substr(i, 3) == std::string(3, ch);
      std::size_t q = triple ? delimited_end(code, i + 3, code.substr(i, 3)) : quoted_end(code, i, ch, ch == '"', true);
      if (q > e && !triple) q = e;
      out.emit(K::String, s, q);
      i = q;
      if (i > e) return i;  // a multi-line string has taken later lines; the caller resumes after it
      continue;
    }
    if (is_space(ch)) {
      while (i < e && is_space(code[i])) ++i;
      out.emit(K::Plain, s, i);
      continue;
    }
    if (ch == '[' || ch == ']' || ch == '{' || ch == '}' || ch == ',' || ch == ':' || ch == '|' || ch == '>' ||
        (ch == '-' && i + 1 < e && code[i + 1] == ' ')) {
      out.emit(K::Punctuation, s, ++i);
      continue;
    }
    if (ch == '=') {
      out.emit(K::Operator, s, ++i);
      continue;
    }
    if (!toml && (ch == '&' || ch == '*') && i + 1 < e && !is_space(code[i + 1])) {
      ++i;
      while (i < e && !is_space(code[i]) && code[i] != ',' && code[i] != ']' && code[i] != '}') ++i;
      out.emit(K::Variable, s, i);  // an anchor or alias
      continue;
    }
    if (!toml && ch == '!') {
      while (i < e && !is_space(code[i])) ++i;
      out.emit(K::Type, s, i);  // a tag such as "!!str"
      continue;
    }
    while (i < e && !is_space(code[i]) && code[i] != ',' && code[i] != ']' && code[i] != '}' && code[i] != '[' &&
           code[i] != '{' && code[i] != '#' && code[i] != '"' && code[i] != '\'' && code[i] != '=') {
      ++i;
    }
    if (i == s) ++i;
    out.emit(scalar_kind(code.substr(s, i - s)), s, i);
  }
  return e;
}

void lex_yaml(Out& out, std::string_view code) {
  std::size_t i = 0;
  while (i < code.size()) {
    Cursor c{code, i};
    std::size_t le = c.line_end(i);
    std::size_t j = c.skip_blanks(i);
    out.emit(K::Plain, i, j);
    if (code.substr(j, 3) == "---" || code.substr(j, 3) == "...") {
      out.emit(K::Punctuation, j, j + 3);
      j += 3;
    }
    while (j + 1 < le && code[j] == '-' && code[j + 1] == ' ') {  // sequence markers
      out.emit(K::Punctuation, j, j + 1);
      std::size_t k = c.skip_blanks(j + 1);
      out.emit(K::Plain, j + 1, k);
      j = k;
    }
    // A key: everything up to ": " (or a final ":") outside quotes and comments.
    if (j < le && code[j] != '#') {
      std::size_t k = j;
      bool quoted = code[k] == '"' || code[k] == '\'';
      if (quoted) k = std::min(quoted_end(code, k, code[k], code[k] == '"', true), le);
      while (!quoted && k < le && code[k] != ':' && code[k] != '#' && code[k] != '"' && code[k] != '\'' &&
             code[k] != '{' && code[k] != '[') {
        ++k;
      }
      if (k < le && code[k] == ':' && (k + 1 >= le || code[k + 1] == ' ' || code[k + 1] == '\t')) {
        out.emit(K::Property, j, k);
        out.emit(K::Punctuation, k, k + 1);
        j = k + 1;
      }
    }
    (void)lex_value(out, code, j, le, false);
    if (le < code.size()) out.emit(K::Plain, le, le + 1);
    i = le + 1;
  }
}

void lex_toml(Out& out, std::string_view code) {
  std::size_t i = 0;
  while (i < code.size()) {
    Cursor c{code, i};
    std::size_t le = c.line_end(i);
    std::size_t j = c.skip_blanks(i);
    out.emit(K::Plain, i, j);
    if (j < le && code[j] == '[') {
      // A table header "[name]" or "[[name]]", then maybe a comment.
      std::size_t k = find_near(code, j, ']');
      if (k == std::string_view::npos) {
        k = le;
      } else {
        ++k;
        if (k < le && code[k] == ']') ++k;
      }
      out.emit(K::Type, j, k);
      j = k;
    } else if (j < le && code[j] != '#') {
      std::size_t eq = j;
      while (eq < le && code[eq] != '=' && code[eq] != '#') {
        if (code[eq] == '"' || code[eq] == '\'') {
          eq = std::min(quoted_end(code, eq, code[eq], code[eq] == '"', true), le);
        } else {
          ++eq;
        }
      }
      if (eq < le && code[eq] == '=') {
        out.emit(K::Property, j, eq);
        out.emit(K::Operator, eq, eq + 1);
        j = eq + 1;
      }
    }
    std::size_t p = lex_value(out, code, j, le, true);
    while (p > le) {  // the rest of the line a multi-line string ended on
      le = c.line_end(p);
      p = lex_value(out, code, p, le, true);
    }
    if (le < code.size()) out.emit(K::Plain, le, le + 1);
    i = le + 1;
  }
}

// Markdown: headings, quotes, list markers, fences and the inline marks.
void lex_markdown(Out& out, std::string_view code) {
  std::size_t i = 0;
  bool in_fence = false;
  while (i < code.size()) {
    Cursor c{code, i};
    std::size_t le = c.line_end(i);
    std::size_t j = c.skip_blanks(i);
    std::string_view rest = code.substr(j, le - j);
    if (rest.starts_with("```") || rest.starts_with("~~~")) {
      out.emit(K::Plain, i, j);
      out.emit(K::String, j, le);
      in_fence = !in_fence;
    } else if (in_fence) {
      out.emit(K::String, i, le);
    } else if (rest.starts_with("#")) {
      out.emit(K::Plain, i, j);
      out.emit(K::Keyword, j, le);
    } else {
      out.emit(K::Plain, i, j);
      while (j < le && (code[j] == '>' || code[j] == ' ')) {
        out.emit(code[j] == '>' ? K::Punctuation : K::Plain, j, j + 1);
        ++j;
      }
      if (j + 1 < le && (code[j] == '-' || code[j] == '*' || code[j] == '+') && code[j + 1] == ' ') {
        out.emit(K::Punctuation, j, j + 1);
        ++j;
      } else {
        std::size_t k = j;
        while (k < le && is_digit(code[k])) ++k;
        if (k > j && k < le && (code[k] == '.' || code[k] == ')')) {
          out.emit(K::Number, j, k + 1);
          j = k + 1;
        }
      }
      std::size_t k = j;
      while (k < le) {
        const std::size_t s = k;
        const char ch = code[k];
        if (ch == '`') {
          std::size_t q = find_near(code, k + 1, '`');
          k = q == std::string_view::npos ? k + 1 : q + 1;
          out.emit(k == s + 1 ? K::Plain : K::String, s, k);
        } else if (ch == '*' || ch == '_' || ch == '~') {
          while (k < le && code[k] == ch) ++k;
          out.emit(K::Operator, s, k);
        } else if (ch == '[' || ch == ']') {
          ++k;
          out.emit(K::Punctuation, s, k);
        } else if (ch == '(' && s > 0 && code[s - 1] == ']') {
          std::size_t q = find_near(code, k, ')');
          k = q == std::string_view::npos ? le : q + 1;
          out.emit(K::String, s, k);
        } else {
          while (k < le && code[k] != '`' && code[k] != '*' && code[k] != '_' && code[k] != '~' && code[k] != '[' &&
                 code[k] != ']' && code[k] != '(') {
            ++k;
          }
          if (k == s) ++k;
          out.emit(K::Plain, s, k);
        }
      }
    }
    if (le < code.size()) out.emit(K::Plain, le, le + 1);
    i = le + 1;
  }
}

}  // namespace

std::string_view kind_name(TokenKind kind) {
  static constexpr std::array<std::string_view, kTokenKindCount> names = {
      "plain",    "keyword",   "string",   "comment",  "number",      "type",     "function",
      "attribute", "property", "tag",      "operator", "punctuation", "constant", "variable"};
  auto i = static_cast<std::size_t>(kind);
  return i < names.size() ? names[i] : "plain";
}

std::optional<Language> find_language(std::string_view name) {
  if (name.empty() || name.size() > 16) return std::nullopt;
  std::string low;
  for (char c : name) low.push_back(lower(c));
  struct Entry {
    std::string_view name;
    Language lang;
  };
  static constexpr Entry table[] = {
      {"rust", Language::Rust},          {"rs", Language::Rust},
      {"bash", Language::Shell},         {"sh", Language::Shell},
      {"shell", Language::Shell},        {"zsh", Language::Shell},
      {"console", Language::Shell},      {"terminal", Language::Shell},
      {"css", Language::Css},            {"dockerfile", Language::Dockerfile},
      {"docker", Language::Dockerfile},  {"containerfile", Language::Dockerfile},
      {"html", Language::Html},          {"htm", Language::Html},
      {"xml", Language::Html},           {"svg", Language::Html},
      {"javascript", Language::JavaScript}, {"js", Language::JavaScript},
      {"jsx", Language::JavaScript},     {"mjs", Language::JavaScript},
      {"cjs", Language::JavaScript},     {"json", Language::Json},
      {"jsonc", Language::Json},         {"json5", Language::Json},
      {"markdown", Language::Markdown},  {"md", Language::Markdown},
      {"mdx", Language::Markdown},       {"python", Language::Python},
      {"py", Language::Python},          {"py3", Language::Python},
      {"toml", Language::Toml},          {"typescript", Language::TypeScript},
      {"ts", Language::TypeScript},      {"tsx", Language::TypeScript},
      {"yaml", Language::Yaml},          {"yml", Language::Yaml},
  };
  for (const auto& e : table) {
    if (e.name == low) return e.lang;
  }
  return std::nullopt;
}

std::vector<Token> tokenize(Language language, std::string_view code) {
  std::vector<Token> tokens;
  tokenize(language, code, tokens);
  return tokens;
}

void tokenize(Language language, std::string_view code, std::vector<Token>& tokens) {
  Out out(code, tokens);
  switch (language) {
    case Language::Rust: {
      static const CLikeSyntax rust{WordSet(kRustKeywords), WordSet(kRustTypes), WordSet(kRustConstants), true,
                                    false, false, false, true, false, true};
      lex_clike(out, code, rust);
      break;
    }
    case Language::JavaScript: {
      static const CLikeSyntax js{WordSet(kJsKeywords), WordSet(std::span<const std::string_view>{}),
                                  WordSet(kJsConstants), true, false, true, false, false, true, true};
      lex_clike(out, code, js);
      break;
    }
    case Language::TypeScript: {
      static const CLikeSyntax ts{WordSet(kTsKeywords), WordSet(kTsTypes), WordSet(kJsConstants), true, false, true,
                                  false, false, true, true};
      lex_clike(out, code, ts);
      break;
    }
    case Language::Python: {
      static const CLikeSyntax python{WordSet(kPythonKeywords), WordSet(kPythonTypes), WordSet(kPythonConstants),
                                      false, true, false, true, false, true, true};
      lex_clike(out, code, python);
      break;
    }
    case Language::Shell:
      lex_shell(out, code, false);
      break;
    case Language::Dockerfile:
      lex_shell(out, code, true);
      break;
    case Language::Css:
      lex_css(out, code);
      break;
    case Language::Html:
      lex_html(out, code);
      break;
    case Language::Json:
      lex_json(out, code);
      break;
    case Language::Markdown:
      lex_markdown(out, code);
      break;
    case Language::Toml:
      lex_toml(out, code);
      break;
    case Language::Yaml:
      lex_yaml(out, code);
      break;
  }
}

}  // namespace code_highlight
