// Any UTF-8 text as the id, the text and the language of the set-value
// script and as the id of the mount script: each string literal the script
// carries reads back through the JSON reader as exactly the text given, and
// everything outside the literals is the fixed script text (the same as
// with empty strings), so no text can end a literal or add code.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <office_ui/monaco/code_editor.hpp>
#include <support/encoding.hpp>
#include <support/json.hpp>

namespace {

// The literal starting at `at`, up to and with its closing quote.
std::size_t literal_end(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '"') std::abort();
  std::size_t i = at + 1;
  while (i < s.size() && s[i] != '"') {
    if (static_cast<unsigned char>(s[i]) < 0x20) std::abort();  // a raw control character
    i += s[i] == '\\' ? 2 : 1;
  }
  if (i >= s.size()) std::abort();
  return i + 1;
}

// Walks `script` against the fixed pieces of `empty` (the same script with
// every string empty), reading each literal where `empty` has "".
void check(std::string_view script, std::string_view empty, const std::vector<std::string_view>& strings) {
  std::size_t si = 0, ei = 0, n = 0;
  while (ei < empty.size()) {
    const std::size_t hole = empty.find("\"\"", ei);
    const std::size_t fixed_end = hole == std::string_view::npos ? empty.size() : hole;
    const std::string_view fixed = empty.substr(ei, fixed_end - ei);
    if (script.substr(si, fixed.size()) != fixed) std::abort();
    si += fixed.size();
    if (hole == std::string_view::npos) break;
    const std::size_t end = literal_end(script, si);
    const std::string_view lit = script.substr(si, end - si);
    // Nothing that could close an inline script or split a line in older
    // engines stays raw.
    if (lit.find('<') != std::string_view::npos) std::abort();
    if (lit.find("\u2028") != std::string_view::npos || lit.find("\u2029") != std::string_view::npos) std::abort();
    auto back = support::parse_json(lit);
    if (!back || !back->is_string() || n >= strings.size() || back->as_string() != strings[n]) std::abort();
    ++n;
    si = end;
    ei = hole + 2;
  }
  if (si != script.size() || n != strings.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mo = office_ui::monaco;
  if (size < 1) return 0;
  // The first byte picks the flags and the height; the rest splits at the
  // first two 0xFF bytes (never in UTF-8) into id, text and language.
  const std::uint8_t pick = data[0];
  const bool read_only = (pick & 1) != 0, fill = (pick & 2) != 0, dark = (pick & 4) != 0;
  const std::uint32_t height = pick & 8 ? 4294967295u : pick;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view parts[3] = {rest, {}, {}};
  for (int i = 0; i < 2; ++i) {
    const auto cut = parts[i].find('\xff');
    if (cut == std::string_view::npos) break;
    parts[i + 1] = parts[i].substr(cut + 1);
    parts[i] = parts[i].substr(0, cut);
  }
  for (const auto& p : parts) {
    if (!support::is_valid_utf8(p)) return 0;
  }
  check(mo::set_value_script(parts[0], parts[1], parts[2], read_only, height, fill, dark),
        mo::set_value_script("", "", "", read_only, height, fill, dark), {parts[0], parts[1], parts[2]});
  check(mo::mount_script(parts[1], height, read_only, fill, dark), mo::mount_script("", height, read_only, fill, dark),
        {parts[1]});
  return 0;
}
