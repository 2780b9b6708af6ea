#include <gtest/gtest.h>

#include "git_core/ignore.hpp"

using git_core::path_is_ignored;
using git_core::wildcard_match;

TEST(WildcardMatch, Table) {
  struct Case { const char* text; const char* pattern; bool match; };
  const Case cases[] = {
      {"abc", "abc", true},     {"abc", "abd", false},     {"a.log", "*.log", true},
      {"x/y/a.log", "*.log", true}, {"a.log.txt", "*.log", false}, {"abc", "a*c", true},
      {"ac", "a*c", true},      {"ab", "a*c", false},      {"aXbYc", "a*b*c", true},
      {"acb", "a*b*c", false},  {"anything", "*", true},   {"", "*", true},
      {"abc", "a**c", true},    {"a/b/c", "a*c", true},    {"aa", "a*a", true},
      {"a", "a*a", false},      {"?", "?", true},          {"x", "?", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(PathIsIgnored, PatternKinds) {
  struct Case { const char* path; const char* rules; bool ignored; };
  const Case cases[] = {
      // suffix with a star, any depth
      {"a.tmp", "*.tmp", true}, {"d/e/a.tmp", "*.tmp", true}, {"a.tmpx", "*.tmp", false},
      // plain name: top-level path, below a top-level folder, or last component
      {"build", "build", true}, {"build/x", "build", true}, {"src/build", "build", true},
      {"src/build/x", "build", false}, {"builder", "build", false},
      // a leading "/" does not anchor
      {"src/build", "/build", true}, {"build/x", "/build", true},
      // folder pattern: the folder and below, top level only
      {"local", "local/", true}, {"local/a/b", "local/", true}, {"local/", "local/", true},
      {"x/local", "local/", false}, {"x/local/a", "local/", false}, {"localx", "local/", false},
      // folder part with a star crosses "/"
      {"logs/a.txt", "logs/*.txt", true}, {"logs/deep/a.txt", "logs/*.txt", true},
      {"x/logs/a.txt", "logs/*.txt", false},
      // "**/name": in any subfolder but not at the top
      {"a/cache", "**/cache", true}, {"a/b/cache", "**/cache", true}, {"cache", "**/cache", false},
      // literal "!", "?", "[" and comments
      {"!keep", "!keep", true}, {"keep", "!keep", false}, {"a?", "a?", true}, {"ab", "a?", false},
      {"[x]", "[x]", true}, {"x", "[x]", false}, {"#note", "#note", false},
      // backslash separators and surrounding blanks
      {"local\\a", "local/", true}, {"  /local/a  ", "local/", true},
      // CRLF rule files
      {"a.tmp", "x\r\n*.tmp\r\n", true}, {"local/a", "local/\r\n", true},
      // never ignored
      {".gitignore", ".gitignore\n*\n", false}, {"", "*", false}, {"   ", "*", false}, {"/", "*", false},
      {"anything", "", false}, {"anything", "\n\n# c\n   \n/\n", false},
      // case matters
      {"Build", "build", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_is_ignored(c.path, c.rules), c.ignored) << "'" << c.path << "' with '" << c.rules << "'";
}
