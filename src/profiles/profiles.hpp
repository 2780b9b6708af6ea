#pragma once
// The remembered mailbox folders, newest first, each with the display name it
// was last used with, and how they are stored under "quarn:profiles". The
// list only helps the user choose a folder: it holds no secret.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_app::profiles {

inline constexpr std::size_t kMaxProfiles = 12;
inline constexpr std::string_view kProfilesKey = "quarn:profiles";

struct MailboxProfile {
  std::string path;
  std::string display_name;
  friend bool operator==(const MailboxProfile&, const MailboxProfile&) = default;
};

struct MailboxProfiles {
  std::string last;
  std::vector<MailboxProfile> profiles;
  friend bool operator==(const MailboxProfiles&, const MailboxProfiles&) = default;
};

// Adds or refreshes one folder at the front (trimmed; a blank path changes
// nothing), keeps at most twelve entries and makes it the last folder.
MailboxProfiles remember_profile(MailboxProfiles list, std::string_view path, std::string_view display_name);
// Makes the current folder known when no entry has exactly its trimmed path.
void seed_from_workdir(MailboxProfiles& list, std::string_view workdir, std::string_view display_name);
// "Name — folder" with a remembered name, else the folder's own name.
std::string profile_label(const MailboxProfile& profile);
// The remembered name of the first entry with exactly this path, when not blank.
std::optional<std::string> display_name_for(const MailboxProfiles& list, std::string_view path);

// Compact JSON: {"last": ..., "profiles": [{"path": ..., "display_name": ...}]}.
std::string profiles_json(const MailboxProfiles& list);
// None for anything malformed: not JSON, a key of the wrong type, an entry
// without a text "path". Unknown keys are ignored.
std::optional<MailboxProfiles> read_profiles(std::string_view text);

// The stored list (empty when missing or unreadable) and its write (a
// failure is not reported: the list is only a convenience).
MailboxProfiles load_profiles();
void save_profiles(const MailboxProfiles& list);

}  // namespace quarn_app::profiles
