// Interface addresses: any text parses or fails only for want of the
// leading "/", and a route that can be written reads back from its path.
#include <cstddef>
#include <cstdint>
#include <string>

#include <support/encoding.hpp>

#include "gui/route.hpp"

using quarn_app::gui::Route;

namespace {

// Routes whose path can stand for them alone: no empty or not-UTF-8 text
// parameter, no
// trailing empty segment (one "/" at the end is dropped when parsing), no
// segment that is not UTF-8 (it would read back in its encoded form).
bool prints_back(const Route& r) {
  switch (r.kind) {
    case Route::Kind::ProfileSection:
    case Route::Kind::ActiveCallPage: return !r.text.empty() && support::is_valid_utf8(r.text);
    case Route::Kind::NotFound:
      if (r.segments.empty() || r.segments.back().empty()) return false;
      for (const std::string& s : r.segments) {
        if (!support::is_valid_utf8(s)) return false;
      }
      return true;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = Route::try_parse(text);
  if (parsed.has_value() != (!text.empty() && text[0] == '/')) __builtin_trap();
  if (!parsed) {
    if (parsed.error().path != text) __builtin_trap();
    return 0;
  }
  (void)parsed->location();
  (void)Route::from_target(parsed->location()).to_path();
  const std::string path = parsed->to_path();
  if (!prints_back(*parsed)) return 0;
  const auto again = Route::try_parse(path);
  if (!again || *again != *parsed || again->to_path() != path) __builtin_trap();
  return 0;
}
