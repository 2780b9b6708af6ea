#pragma once
// The hand-route handlers of the route table.
#include "api_core/context.hpp"

namespace api_core::routes {

#define API_CORE_HANDLER(name) ApiResult<Response> name(Context ctx)

namespace auth {
API_CORE_HANDLER(auth_login);
API_CORE_HANDLER(auth_logout);
API_CORE_HANDLER(auth_session);
}  // namespace auth

namespace sync {
API_CORE_HANDLER(sync_own_repo);
API_CORE_HANDLER(sync_status);
API_CORE_HANDLER(sync_set_socks);
API_CORE_HANDLER(push_own_repo);
API_CORE_HANDLER(list_conflicts);
API_CORE_HANDLER(resolve_conflict);
}  // namespace sync

// The routes below are served by the people and messaging handlers; until
// those are in place each answers that it is not implemented.
namespace profile {
API_CORE_HANDLER(profile_setup);
API_CORE_HANDLER(profile_rotate_prekeys);
API_CORE_HANDLER(profile_get);
API_CORE_HANDLER(profile_update);
}  // namespace profile

namespace contacts {
API_CORE_HANDLER(contacts_list);
API_CORE_HANDLER(contacts_add);
API_CORE_HANDLER(contacts_verify);
API_CORE_HANDLER(contacts_sync);
API_CORE_HANDLER(contacts_set_clock_offset);
API_CORE_HANDLER(contacts_set_onion);
API_CORE_HANDLER(contacts_adopt);
API_CORE_HANDLER(contacts_mailbox);
API_CORE_HANDLER(contacts_remove);
API_CORE_HANDLER(peer_cache_profile);
}  // namespace contacts

namespace person {
API_CORE_HANDLER(contacts_addresses);
API_CORE_HANDLER(contacts_backfill);
API_CORE_HANDLER(devices_list);
API_CORE_HANDLER(devices_snapshot);
API_CORE_HANDLER(devices_ensure);
API_CORE_HANDLER(retired_ids);
API_CORE_HANDLER(devices_merge_preview);
API_CORE_HANDLER(devices_merge_apply);
API_CORE_HANDLER(peer_hello);
API_CORE_HANDLER(peer_accept_key);
API_CORE_HANDLER(peer_reset_session);
API_CORE_HANDLER(peer_key_status);
// Signs with the profile key either a hello sent over an onion link
// ("message": a text that begins with `kHelloSignaturePrefix`) or the answer
// to a live link's challenge ("challenge": the text the route signs is made
// here, `live_hello_message` of it and the own profile id), so the key never
// vouches for anything but those two.
API_CORE_HANDLER(peer_hello_signature);
inline constexpr std::string_view kHelloSignaturePrefix = "quarn onion hello v1\n";
inline constexpr std::string_view kLiveHelloSignaturePrefix = "quarn live hello v1\n";
// A live link's challenge: the standard base64 text of 32 random bytes.
inline constexpr std::size_t kLiveHelloChallengeBytes = 32;
bool is_live_hello_challenge(std::string_view challenge);
// What the sender of a hello signs to answer the receiver's challenge.
std::string live_hello_message(std::string_view challenge, std::string_view profile_id);
// Whether `proof` (base64) is the signature, by the key `public_key` names
// (base64, as a profile publishes it), over the answer to `challenge` for
// `profile_id`.
bool live_hello_proven(std::string_view public_key, std::string_view challenge, std::string_view profile_id,
                       std::string_view proof);
}  // namespace person

namespace groups {
API_CORE_HANDLER(groups_list);
API_CORE_HANDLER(groups_create);
API_CORE_HANDLER(groups_add_members);
API_CORE_HANDLER(groups_remove_member);
}  // namespace groups

namespace messages {
API_CORE_HANDLER(messages_send);
API_CORE_HANDLER(messages_seal);
API_CORE_HANDLER(messages_unseal);
API_CORE_HANDLER(messages_direct);
API_CORE_HANDLER(messages_direct_receive);
API_CORE_HANDLER(messages_direct_clear);
API_CORE_HANDLER(messages_awaiting_receipt);
API_CORE_HANDLER(messages_inbox);
API_CORE_HANDLER(messages_outbound);
API_CORE_HANDLER(messages_sent);
API_CORE_HANDLER(messages_sent_ack);
API_CORE_HANDLER(messages_read);
API_CORE_HANDLER(messages_read_many);
API_CORE_HANDLER(messages_poll);
}  // namespace messages

namespace signaling {
API_CORE_HANDLER(signaling_publish);
API_CORE_HANDLER(signaling_mine);
API_CORE_HANDLER(signaling_clear);
}  // namespace signaling

#undef API_CORE_HANDLER

}  // namespace api_core::routes
