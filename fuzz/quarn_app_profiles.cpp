// A damaged or hand-edited profile list must read as nothing or as a list
// that keeps its promises (at most twelve entries, none with a blank path)
// and writes back to the same list; its labels never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/profiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace profiles = quarn_app::profiles;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = profiles::read_profiles(text);
  if (!list) return 0;
  if (list->profiles.size() > profiles::kMaxProfiles) std::abort();
  for (const auto& p : list->profiles) {
    if (p.path.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) std::abort();
    (void)profiles::profile_label(p);
  }
  auto again = profiles::read_profiles(profiles::profiles_json(*list));
  if (!again || !(*again == *list)) std::abort();
  auto remembered = profiles::remember_profile(*list, "/fuzz/new", " name ");
  if (remembered.profiles.size() > profiles::kMaxProfiles || remembered.last != "/fuzz/new") std::abort();
  return 0;
}
