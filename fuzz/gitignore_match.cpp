// Ignore rules arrive with repositories cloned from contacts: the matcher and
// the path rules must take any bytes without crashing or looping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "git_core/ignore.hpp"
#include "git_core/options.hpp"
#include "git_core/repo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // First line: the path; the rest: the ignore text.
  auto nl = in.find('\n');
  std::string_view path = in.substr(0, nl);
  std::string_view rules = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  (void)git_core::path_is_ignored(path, rules);
  (void)git_core::wildcard_match(path, rules.substr(0, rules.find('\n')));
  (void)git_core::trim(in);
  (void)git_core::normalize_rel_str(path);
  return 0;
}
