// Snippets of any text for any query: the input is a query, a NUL and a
// text. A snippet of UTF-8 text is UTF-8 and never longer than the text
// and its two ellipses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <office/notes/blocks.hpp>
#include <office/notes/search.hpp>

namespace {

bool fuzz_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto nul = in.find('\0');
  const std::string_view query = nul == std::string_view::npos ? in.substr(0, 0) : in.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? in : in.substr(nul + 1);
  const std::string lowered = office::notes::blocks::lower(query);
  const std::string snip = office::notes::search::truncate_snippet(text, lowered);
  if (snip.size() > text.size() + 6) std::abort();
  if (fuzz_valid_utf8(text) && !fuzz_valid_utf8(snip)) std::abort();
  return 0;
}
