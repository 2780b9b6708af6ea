#pragma once
// Split patterns on Oniguruma (Ruby syntax, UTF-8), with a bound on the
// backtracking one search may do, so a hostile pattern cannot hang encoding.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tokenizer {

class Pattern {
 public:
  // A regular expression, or a literal text when `literal`.
  static std::expected<Pattern, std::string> compile(std::string_view source, bool literal);
  // The [begin, end) byte ranges of the non-empty matches, left to right;
  // an error when a search passes the backtracking bound.
  std::expected<std::vector<std::pair<std::size_t, std::size_t>>, std::string> find_all(std::string_view text) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
  std::string literal_;
};

}  // namespace tokenizer
