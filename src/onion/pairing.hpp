#pragma once
// Pairing over Tor by two short codes: an invite and a reply, each carrying
// the sender's onion address and published profile, shown as "on1:" QR
// text and read back pasted or scanned. Minting an invite, applying a code
// (adopting the sender as the contact it was meant for, caching its keys,
// recording its onion) and answering an invite with a reply. Reaching the
// peer afterwards is the live engine's. Every operation is a task of the
// interface thread; what the user sees of a failure is its text.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <quarn_client/handle.hpp>
#include <ui_runtime/task.hpp>

namespace quarn_app::onion {

using quarn_client::handle::ApiHandlePtr;
template <typename T>
using Reply = std::expected<T, std::string>;

// The placeholder contact an invite from the add-contact dialog belongs to
// until the peer is known.
inline constexpr std::string_view kPairingGitUrl = "onion://pairing";
inline constexpr std::string_view kPairingName = "Onion pair";

inline constexpr std::string_view kOwnCode = "That's your own code.";
inline constexpr std::string_view kProfileNotReady = "Profile not ready.";
inline constexpr std::string_view kOnionNotPublished = "Your onion is not published yet.";

// Both forms of one code: its JSON and its QR text.
struct Code {
  std::string json, qr;
  friend bool operator==(const Code&, const Code&) = default;
};
struct Invite {
  std::string contact_id;
  Code code;
  friend bool operator==(const Invite&, const Invite&) = default;
};

// The outcome of applying a code: their reply (nothing more to show), or
// their invite, answered by our reply.
struct Connected {
  std::string contact_id;
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct ReplyToShow {
  Code code;
  std::string contact_id;
  friend bool operator==(const ReplyToShow&, const ReplyToShow&) = default;
};
// A code naming other keys than the ones kept for an existing contact:
// nothing is adopted or kept, and the change waits for the user, offered as
// a changed key of a hello is (the offer's fields, from the code).
struct KeyChangeOffered {
  std::string contact_id;
  std::string safety_number;
  std::string public_key;
  std::string protocol_bundles;
  std::string profile_id;
  std::string device_id;
  std::string onion_address;
  friend bool operator==(const KeyChangeOffered&, const KeyChangeOffered&) = default;
};
using OnionApplied = std::variant<Connected, ReplyToShow, KeyChangeOffered>;

// Finds or makes the pairing contact, then mints its invite.
ui_runtime::Task<Reply<Invite>> mint_onion_invite(ApiHandlePtr api);
// An invite for this contact (the pairing contact or an existing one).
ui_runtime::Task<Reply<Code>> mint_onion_invite_for(ApiHandlePtr api, std::string contact_id);
// Applies their code to `contact_id`, the contact its sender becomes. The
// own code (either form) is refused, and nothing is written before the code
// has parsed. On an existing contact (not the pairing placeholder) the
// code's keys are judged as a hello's are: other keys than the ones kept
// come back as a key change to offer, with nothing written.
ui_runtime::Task<Reply<OnionApplied>> apply_onion_code(ApiHandlePtr api, std::string contact_id, std::string code,
                                                       std::string own_json, std::string own_qr);
ui_runtime::Task<Reply<void>> adopt_onion_pair(ApiHandlePtr api, std::string contact_id, std::string git_url,
                                               std::string display_name, std::string peer_profile_id);

}  // namespace quarn_app::onion
