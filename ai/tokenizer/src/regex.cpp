#include "regex.hpp"

#include <oniguruma.h>

#include <mutex>
#include <optional>

#include "unicode.hpp"

namespace tokenizer {

namespace {

// Each search may retry this many times; the catalog's patterns need a few
// per character.
constexpr unsigned long kRetryLimit = 1'000'000;

void init_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

struct Pattern::Compiled {
  regex_t* reg = nullptr;
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    if (reg != nullptr) onig_free(reg);
  }
};

std::expected<Pattern, std::string> Pattern::compile(std::string_view source, bool literal) {
  Pattern p;
  if (literal) {
    if (source.empty()) return std::unexpected(std::string("an empty split text"));
    p.literal_ = std::string(source);
    return p;
  }
  init_oniguruma();
  auto c = std::make_shared<Compiled>();
  OnigErrorInfo info;
  const auto* begin = reinterpret_cast<const OnigUChar*>(source.data());
  int rc = onig_new(&c->reg, begin, begin + source.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY,
                    &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(msg, rc, &info);
    c->reg = nullptr;
    return std::unexpected("refused pattern: " + std::string(reinterpret_cast<char*>(msg)));
  }
  p.compiled_ = std::move(c);
  return p;
}

std::expected<std::vector<std::pair<std::size_t, std::size_t>>, std::string> Pattern::find_all(
    std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (!compiled_) {
    // An empty string matches nothing (rather than everywhere).
    if (literal_.empty()) return out;
    for (std::size_t at = text.find(literal_); at != std::string_view::npos; at = text.find(literal_, at + literal_.size()))
      out.emplace_back(at, at + literal_.size());
    return out;
  }
  OnigRegion* region = onig_region_new();
  OnigMatchParam* param = onig_new_match_param();
  onig_initialize_match_param(param);
  onig_set_retry_limit_in_match_of_match_param(param, kRetryLimit);
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = s + text.size();
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  std::string failure;
  while (pos <= text.size()) {
    int r = onig_search_with_param(compiled_->reg, s, end, s + pos, end, region, ONIG_OPTION_NONE, param);
    if (r == ONIG_MISMATCH) break;
    if (r < 0) {
      failure = "the split pattern gave up on this text";
      break;
    }
    auto b = static_cast<std::size_t>(region->beg[0]);
    auto e = static_cast<std::size_t>(region->end[0]);
    // Empty matches count (a pattern that matches the empty string splits
    // between characters), except one right where the last match ended;
    // after that the search steps over one character.
    if (e == b && last_end == e) {
      if (pos >= text.size()) break;
      pos += unicode::char_len(text, pos);
      continue;
    }
    out.emplace_back(b, e);
    pos = e;
    last_end = e;
  }
  onig_free_match_param(param);
  onig_region_free(region, 1);
  if (!failure.empty()) return std::unexpected(failure);
  return out;
}

}  // namespace tokenizer
