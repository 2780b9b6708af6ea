// The highlighter: language names, the token kinds of typical code, and the
// property every caller relies on: the tokens reproduce the code exactly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "code_highlight/highlight.hpp"

namespace {

using code_highlight::find_language;
using code_highlight::Language;
using code_highlight::TokenKind;
using code_highlight::tokenize;

// The last two tests loop over this list, so a language missing from it would skip both the random
// text and the long inputs without any failure: nothing here checks the list against the enum.
constexpr Language kAll[] = {Language::Rust,       Language::Shell, Language::Css,      Language::Dockerfile,
                             Language::Html,       Language::JavaScript, Language::Json, Language::Markdown,
                             Language::Python,     Language::Toml,  Language::TypeScript, Language::Yaml};

// Appends the token texts in order with nothing between them, so a byte that a lexer drops,
// doubles or moves shows up as a difference from the input. Empty tokens and split runs leave no
// trace in the result, which is why the random test checks those separately.
std::string joined(const std::vector<code_highlight::Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) out.append(t.text);
  return out;
}

// The kind of the token that is `text` with the white space that follows it
// (the first such token).
std::optional<TokenKind> kind_of(Language lang, std::string_view code, std::string_view text) {
  for (const auto& t : tokenize(lang, code)) {
    // Trimming works on a view, so t.text keeps its blanks for the second comparison below. Only
    // spaces, newlines and tabs are cut; a carriage return stays.
    std::string_view v = t.text;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t')) v.remove_suffix(1);
    // The untrimmed comparison serves callers whose text itself ends in a blank. The TOML row asks
    // for "name " with a space: the trimmed view "name" can't equal it, so only a token that
    // really holds the space matches.
    if (v == text || t.text == text) return t.kind;
  }
  // An empty optional equals no kind, so a text that is not a whole token fails the comparison in
  // the caller instead of passing as plain.
  return std::nullopt;
}

TEST(CodeHighlight, FindsLanguagesByTheirNames) {
  // Mixed-case entries such as "RS", "XML" and "TSX" are here on purpose: the lookup has to ignore
  // case as well as know the aliases.
  const std::vector<std::pair<const char*, Language>> names = {
      {"rust", Language::Rust},         {"RS", Language::Rust},          {"bash", Language::Shell},
      {"sh", Language::Shell},          {"Shell", Language::Shell},      {"zsh", Language::Shell},
      {"console", Language::Shell},     {"terminal", Language::Shell},   {"css", Language::Css},
      {"Dockerfile", Language::Dockerfile}, {"docker", Language::Dockerfile}, {"containerfile", Language::Dockerfile},
      {"html", Language::Html},         {"htm", Language::Html},         {"XML", Language::Html},
      {"svg", Language::Html},          {"javascript", Language::JavaScript}, {"js", Language::JavaScript},
      {"jsx", Language::JavaScript},    {"mjs", Language::JavaScript},   {"cjs", Language::JavaScript},
      {"json", Language::Json},         {"jsonc", Language::Json},       {"json5", Language::Json},
      {"markdown", Language::Markdown}, {"md", Language::Markdown},      {"mdx", Language::Markdown},
      {"python", Language::Python},     {"py", Language::Python},        {"py3", Language::Python},
      {"toml", Language::Toml},         {"typescript", Language::TypeScript}, {"ts", Language::TypeScript},
      {"TSX", Language::TypeScript},    {"yaml", Language::Yaml},        {"yml", Language::Yaml},
  };
  for (const auto& [name, lang] : names) EXPECT_EQ(find_language(name), lang) << name;
  // Near misses must find nothing: "rustx" rules out a prefix match and " rust" rules out
  // trimming. The last entry holds a two-byte UTF-8 letter, so bytes above 127 go through the
  // lookup too.
  for (const char* other : {"", "txt", "text", "c++", "rustx", " rust", "r\xC3\xBCst"}) {
    EXPECT_EQ(find_language(other), std::nullopt) << other;
  }
}

TEST(CodeHighlight, NamesTheFourteenKindsInOrder) {
  // The position in this array is the numeric value of the kind, so reordering the enum breaks the
  // test. The loop is bounded by kTokenKindCount and not by the array, so a new kind needs its
  // name added here at the same time.
  const char* names[] = {"plain",     "keyword",  "string", "comment",  "number",      "type",     "function",
                         "attribute", "property", "tag",    "operator", "punctuation", "constant", "variable"};
  for (int i = 0; i < code_highlight::kTokenKindCount; ++i) {
    EXPECT_EQ(code_highlight::kind_name(static_cast<TokenKind>(i)), names[i]);
  }
}

TEST(CodeHighlight, GivesTypicalCodeItsKinds) {
  // One row is one check: the code is tokenized and the first token matching the given text must
  // have the given kind. The text has to be a whole token, not part of one, and if it occurs twice
  // only the first occurrence counts.
  struct Case {
    Language lang;
    std::string code;
    std::string token;
    TokenKind kind;
  };
  // The same code is repeated with different tokens to pin down several kinds in one context. In
  // the JSON rows "k" and "v" are quoted alike, yet the key must be a property and the array
  // element a string.
  const std::vector<Case> cases = {
      {Language::Rust, "fn main() { let x: u32 = 5; }", "fn", TokenKind::Keyword},
      {Language::Rust, "fn main() { let x: u32 = 5; }", "main", TokenKind::Function},
      {Language::Rust, "fn main() { let x: u32 = 5; }", "u32", TokenKind::Type},
      {Language::Rust, "fn main() { let x: u32 = 5; }", "5", TokenKind::Number},
      {Language::Rust, "println!(\"hi {}\", x); // done", "println!", TokenKind::Function},
      {Language::Rust, "println!(\"hi {}\", x); // done", "\"hi {}\"", TokenKind::String},
      {Language::Rust, "println!(\"hi {}\", x); // done", "// done", TokenKind::Comment},
      {Language::Rust, "#[derive(Debug)]\nstruct P<'a>;", "#[derive(Debug)]", TokenKind::Attribute},
      {Language::Rust, "#[derive(Debug)]\nstruct P<'a>;", "'a", TokenKind::Variable},
      {Language::Rust, "let s = r#\"a \" b\"#;", "r#\"a \" b\"#", TokenKind::String},
      {Language::Rust, "let c = 'x';", "'x'", TokenKind::String},
      {Language::Rust, "const MAX: usize = 1;", "MAX", TokenKind::Constant},
      {Language::Rust, "let v = Some(1);", "Some", TokenKind::Constant},
      {Language::JavaScript, "const f = async () => `t ${x}`;", "`t ${x}`", TokenKind::String},
      {Language::JavaScript, "const f = async () => `t ${x}`;", "=>", TokenKind::Operator},
      {Language::JavaScript, "if (a === null) return;", "null", TokenKind::Constant},
      {Language::JavaScript, "obj.prop = 1;", "prop", TokenKind::Property},
      {Language::TypeScript, "interface A { n: number }", "interface", TokenKind::Keyword},
      {Language::TypeScript, "interface A { n: number }", "number", TokenKind::Type},
      {Language::Python, "def f(x):\n    return None  # no", "def", TokenKind::Keyword},
      {Language::Python, "def f(x):\n    return None  # no", "None", TokenKind::Constant},
      {Language::Python, "def f(x):\n    return None  # no", "# no", TokenKind::Comment},
      {Language::Python, "@app.route\ndef g(): '''doc\nmore'''", "@app.route", TokenKind::Attribute},
      {Language::Python, "@app.route\ndef g(): '''doc\nmore'''", "'''doc\nmore'''", TokenKind::String},
      {Language::Shell, "echo \"$HOME\" | grep -v x # note", "echo", TokenKind::Function},
      {Language::Shell, "echo \"$HOME\" | grep -v x # note", "\"$HOME\"", TokenKind::String},
      {Language::Shell, "echo \"$HOME\" | grep -v x # note", "-v", TokenKind::Attribute},
      {Language::Shell, "echo \"$HOME\" | grep -v x # note", "# note", TokenKind::Comment},
      {Language::Shell, "if [ -f a ]; then X=1; fi", "fi", TokenKind::Keyword},
      {Language::Shell, "cp ${SRC} x", "${SRC}", TokenKind::Variable},
      {Language::Dockerfile, "FROM debian:12\nRUN apt-get update", "FROM", TokenKind::Keyword},
      {Language::Dockerfile, "FROM debian:12\nRUN apt-get update", "RUN", TokenKind::Keyword},
      {Language::Css, ".a > p:hover { color: #fff; margin: 1.5em; }", ".a", TokenKind::Attribute},
      {Language::Css, ".a > p:hover { color: #fff; margin: 1.5em; }", "p", TokenKind::Tag},
      {Language::Css, ".a > p:hover { color: #fff; margin: 1.5em; }", "color", TokenKind::Property},
      {Language::Css, ".a > p:hover { color: #fff; margin: 1.5em; }", "1.5em", TokenKind::Number},
      {Language::Css, "@media print { }", "@media", TokenKind::Keyword},
      {Language::Html, "<a href=\"x\">t &amp; u</a><!-- c -->", "a", TokenKind::Tag},
      {Language::Html, "<a href=\"x\">t &amp; u</a><!-- c -->", "href", TokenKind::Attribute},
      {Language::Html, "<a href=\"x\">t &amp; u</a><!-- c -->", "\"x\"", TokenKind::String},
      {Language::Html, "<a href=\"x\">t &amp; u</a><!-- c -->", "&amp;", TokenKind::Constant},
      {Language::Html, "<a href=\"x\">t &amp; u</a><!-- c -->", "<!-- c -->", TokenKind::Comment},
      {Language::Json, "{\"k\": [1, true, \"v\"]}", "\"k\"", TokenKind::Property},
      {Language::Json, "{\"k\": [1, true, \"v\"]}", "\"v\"", TokenKind::String},
      {Language::Json, "{\"k\": [1, true, \"v\"]}", "true", TokenKind::Constant},
      {Language::Json, "{\"k\": -2.5e3}", "-2.5e3", TokenKind::Number},
      {Language::Yaml, "name: app\nport: 8080 # c\nlist:\n  - on", "name", TokenKind::Property},
      {Language::Yaml, "name: app\nport: 8080 # c\nlist:\n  - on", "8080", TokenKind::Number},
      {Language::Yaml, "name: app\nport: 8080 # c\nlist:\n  - on", "# c", TokenKind::Comment},
      {Language::Yaml, "name: app\nport: 8080 # c\nlist:\n  - on", "on", TokenKind::Constant},
      {Language::Toml, "[package]\nname = \"x\"\nok = true", "[package]", TokenKind::Type},
      {Language::Toml, "[package]\nname = \"x\"\nok = true", "name ", TokenKind::Property},
      {Language::Toml, "[package]\nname = \"x\"\nok = true", "\"x\"", TokenKind::String},
      {Language::Toml, "s = \"\"\"a\nb\"\"\" # c", "\"\"\"a\nb\"\"\"", TokenKind::String},
      {Language::Toml, "s = \"\"\"a\nb\"\"\" # c", "# c", TokenKind::Comment},
      {Language::Markdown, "# Title\n\nSome `code` and **bold**", "# Title", TokenKind::Keyword},
      {Language::Markdown, "# Title\n\nSome `code` and **bold**", "`code`", TokenKind::String},
      {Language::Markdown, "# Title\n\nSome `code` and **bold**", "**", TokenKind::Operator},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(c.lang, c.code, c.token), c.kind) << c.code << " / " << c.token;
  }
}

TEST(CodeHighlight, UnclosedConstructsRunToTheirNaturalEnd) {
  // A string opened on one line does not swallow the next one...
  auto t = tokenize(Language::Rust, "let s = \"open\nlet y = 1;");
  EXPECT_EQ(kind_of(Language::Rust, "let s = \"open\nlet y = 1;", "let"), TokenKind::Keyword);
  // This shows where the string stopped. Had it run past the line break, the last token would be
  // the string with "let y = 1;" inside it, not a lone semicolon.
  EXPECT_EQ(t.back().text, ";");
  // ...while a block comment or a triple-quoted string runs to the end.
  EXPECT_EQ(tokenize(Language::JavaScript, "a /* never closed\nb").back().kind, TokenKind::Comment);
  // The word after the line break is the last thing in the input, so the final token is a string
  // only if the lexer carried the open quotes across lines.
  EXPECT_EQ(tokenize(Language::Python, "x = '''never\nclosed").back().kind, TokenKind::String);
  EXPECT_EQ(tokenize(Language::Html, "<p class=\"x").back().kind, TokenKind::String);
}

TEST(CodeHighlight, TokensReproduceAnyCodeExactly) {
  // Random text drawn from the characters that matter to the lexers, plus
  // arbitrary bytes, in every language.
  const std::string alphabet =
      "abcXYZ_019 \t\n\r\"'`#/*-+=<>!&|;:,.(){}[]$@%\\~^?r";
  // The fixed seed gives the same texts on each run, so a failure can be repeated. The generator
  // is shared by all languages: changing the order of kAll or the number of rounds changes the
  // texts that later languages get.
  std::mt19937 rng(20261217);
  for (Language lang : kAll) {
    for (int round = 0; round < 300; ++round) {
      std::string code;
      // Lengths run from 0 to 199, so an empty text can turn up as well.
      std::size_t n = rng() % 200;
      for (std::size_t i = 0; i < n; ++i) {
        // About one character in eight is an arbitrary byte, including NUL and broken UTF-8; the
        // rest come from the alphabet, where quotes and comment marks meet often enough to open
        // and close constructs at random.
        code.push_back(rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()]);
      }
      auto tokens = tokenize(lang, code);
      ASSERT_EQ(joined(tokens), code) << static_cast<int>(lang);
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        // An empty token would not change the joined text, so the comparison above can't notice
        // it.
        ASSERT_FALSE(tokens[i].text.empty());
        // The first token has no left neighbour, and i - 1 would wrap around for an unsigned zero.
        if (i > 0) {
          ASSERT_NE(tokens[i].kind, tokens[i - 1].kind) << "neighbours of one kind are merged";
        }
      }
    }
    // Empty code must give no tokens at all, not a single empty one.
    EXPECT_TRUE(tokenize(lang, "").empty());
  }
}

// No time is measured here. A lexer that rescans the rest of the input at each of 200000 quotes
// would take about 20 billion steps, so quadratic behaviour shows as a test that hardly ends.
TEST(CodeHighlight, StaysLinearOnPathologicalInput) {
  // Long runs that a careless lexer would rescan: quotes, comment openers,
  // blanks before a colon, tags without an end.
  const std::vector<std::string> inputs = {std::string(200000, '"'), std::string(200000, '/'),
                                           std::string(100000, ' ') + ":", std::string(100000, '<'),
                                           std::string(200000, '#'), std::string(100000, '$')};
  for (Language lang : kAll) {
    // Comparing sizes keeps a failure message down to two numbers instead of printing the long
    // texts; the exact content is covered by the random test.
    for (const auto& in : inputs) EXPECT_EQ(joined(tokenize(lang, in)).size(), in.size());
  }
}

}  // namespace
