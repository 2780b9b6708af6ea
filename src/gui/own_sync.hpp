#pragma once
// Whether what this device saved has reached the user's own remote: read
// from each mailbox round's answer, and said where the user looks (the
// drive's sync line and the side rail), so a save that cannot be sent is
// never taken for one that was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <parlora_ui/explorer/items.hpp>
#include <support/json.hpp>

namespace quarn_app::gui {

struct OwnSync {
  enum class Kind : std::uint8_t { Unknown, LocalOnly, UpToDate, Waiting, Failed, Diverged };
  Kind kind = Kind::Unknown;
  std::string error;                        // Failed: in the user's words
  std::optional<std::string> last_pushed;   // the remote's head as last sent
  std::int64_t last_sent_ms = 0;            // when that head was first seen sent
  friend bool operator==(const OwnSync&, const OwnSync&) = default;
};

// The state after a round whose answer is `poll_body`; `before` gives when
// the last send was first seen.
OwnSync read_own_sync(const support::Json& poll_body, const OwnSync& before, std::int64_t now_ms);

// A git or network failure as the user reads it: what happened and what to
// do, with git's own first line after it.
std::string sync_error_words(std::string_view git_error);

// "Up to date with your remote", "Saved on this device; being sent to your
// remote", "Not sent to your remote: …", "This device only".
std::string own_sync_text(const OwnSync& sync);

// The explorer's and the rail's indicator.
parlora_ui::explorer::SyncState as_sync_state(const OwnSync& sync);

}  // namespace quarn_app::gui
