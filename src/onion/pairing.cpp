#include "onion/pairing.hpp"

#include <optional>
#include <utility>

#include <quarn_client/tor.hpp>
#include <quarn_client/tor_native.hpp>
#include <quarn_live/state.hpp>
#include <support/json.hpp>

namespace quarn_app::onion {

namespace tor = quarn_client::tor;
namespace tor_native = quarn_client::tor_native;
using support::Json;
using webrtc_core::chat::HelloProfile;

namespace {

std::string trimmed(std::string_view text) { return std::string(tor::trim_space(text)); }

// The first contact row that is the pairing placeholder, by its address.
std::optional<std::string> pairing_contact_of(const Json& answer) {
  for (const Json& row : quarn_live::contacts_of(answer)) {
    if (!row.is_object()) continue;
    const Json* url = row.find("gitUrl");
    const Json* id = row.find("id");
    if (url == nullptr || !url->is_string() || !tor::is_pairing_onion_url(url->as_string())) continue;
    if (id == nullptr || !id->is_string()) continue;
    return id->as_string();
  }
  return std::nullopt;
}

// A contact only a code can tell the keys of: no key kept, and no mailbox
// that publishes one, only an onion address (the placeholder an invite from
// the add-contact dialog made, or a contact a code without keys named).
bool known_by_codes_only(const Json& row) {
  const std::string url = quarn_live::text_of(row, "gitUrl");
  return quarn_live::text_of(row, "peerPublicKey").empty() && quarn_live::text_of(row, "gitMailbox").empty() &&
         (tor::is_pairing_onion_url(url) || tor::parse_onion_url(url));
}

Reply<Code> mint_code(std::string_view kind, const std::string& onion, HelloProfile profile) {
  auto json = tor::mint_onion_pair_json(kind, onion, std::move(profile));
  if (!json) return std::unexpected(json.error());
  auto qr = tor::onion_pair_qr_from_json(*json);
  if (!qr) return std::unexpected(qr.error());
  return Code{std::move(*json), std::move(*qr)};
}

}  // namespace

ui_runtime::Task<Reply<Invite>> mint_onion_invite(ApiHandlePtr api) {
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response listed = co_await std::move(listing);
  std::optional<std::string> id = pairing_contact_of(listed.body);
  const bool made_here = !id;
  if (!id) {
    auto adding = api->dispatch("POST", "/contacts",
                                Json::object({{"peerProfileId", "pending"},
                                              {"gitUrl", std::string(kPairingGitUrl)},
                                              {"displayName", std::string(kPairingName)},
                                              {"verify", false}}));
    const api_core::Response added = co_await std::move(adding);
    if (added.status != 200) co_return std::unexpected("pairing contact: " + added.body.dump());
    const Json* new_id = added.body.is_object() ? added.body.find("id") : nullptr;
    if (new_id == nullptr || !new_id->is_string()) co_return std::unexpected(std::string("missing pairing contact id"));
    id = new_id->as_string();
  }
  auto minting = mint_onion_invite_for(api, *id);
  auto code = co_await std::move(minting);
  if (!code) {
    // A placeholder that no invite belongs to would stay in the contact
    // list as "Onion pair" with nobody behind it: the one made for this
    // invite goes again. One found here was there before and stays.
    if (made_here) {
      auto removing = api->dispatch("DELETE", "/contacts/" + *id, Json::object());
      (void)co_await std::move(removing);
    }
    co_return std::unexpected(code.error());
  }
  co_return Invite{*id, std::move(*code)};
}

ui_runtime::Task<Reply<Code>> mint_onion_invite_for(ApiHandlePtr api, std::string contact_id) {
  auto ensuring = tor_native::ensure_onion_contact(api, contact_id);
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return std::unexpected(ensured.error());
  // The address the contact was just told is this device's, read again
  // from the running Tor.
  auto asking_onion = tor_native::local_onion_for(contact_id);
  const std::optional<std::string> own = co_await std::move(asking_onion);
  if (!own || own->empty()) co_return std::unexpected(std::string("onion service is not published"));
  auto asking = quarn_live::hello_from_session(api);
  std::optional<HelloProfile> profile = co_await std::move(asking);
  if (!profile) co_return std::unexpected(std::string(kProfileNotReady));
  co_return mint_code("invite", *own, std::move(*profile));
}

ui_runtime::Task<Reply<void>> adopt_onion_pair(ApiHandlePtr api, std::string contact_id, std::string git_url,
                                               std::string display_name, std::string peer_profile_id) {
  auto adopting = api->dispatch(
      "POST", "/contacts/" + contact_id + "/adopt",
      Json::object({{"gitUrl", git_url}, {"displayName", display_name}, {"peerProfileId", peer_profile_id}}));
  const api_core::Response adopted = co_await std::move(adopting);
  if (adopted.status != 200) co_return std::unexpected("adopt contact: " + adopted.body.dump());
  co_return Reply<void>{};
}

ui_runtime::Task<Reply<OnionApplied>> apply_onion_code(ApiHandlePtr api, std::string contact_id, std::string code,
                                                       std::string own_json, std::string own_qr) {
  if (tor::is_own_onion_code(code, own_json, own_qr)) co_return std::unexpected(std::string(kOwnCode));
  if (auto wrong_tab = quarn_live::pairing_tab_mismatch(code, true)) co_return std::unexpected(std::move(*wrong_tab));
  auto parsed = tor::parse_onion_pair_payload(code);
  if (!parsed) co_return std::unexpected(parsed.error());
  const webrtc_core::OnionPairBundle bundle = std::move(*parsed);
  const std::string git_url = tor::format_onion_url(bundle.onion);
  std::string name = trimmed(bundle.profile.display_name);
  if (name.empty()) name = "Peer";

  // A code pasted for a contact kept already names whoever minted it: its
  // keys are the contact's only when they are the keys kept (or, none kept
  // yet, the ones its mailbox publishes), judged as a hello's are. Anything
  // else is a changed key, which the user sees and accepts first, never one
  // a code brings in.
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response listed = co_await std::move(listing);
  const Json* row = quarn_live::find_contact(listed.body, contact_id);
  if (row != nullptr && !known_by_codes_only(*row)) {
    auto judging = api->dispatch("POST", "/peer/hello",
                                 Json::object({{"contactId", contact_id},
                                               {"publicKey", bundle.profile.public_key},
                                               {"protocolBundles", bundle.profile.protocol_bundles},
                                               {"peerProfileId", bundle.profile.id}}));
    const api_core::Response judged = co_await std::move(judging);
    if (quarn_live::text_of(judged.body, "trust") == "mismatch") {
      co_return KeyChangeOffered{contact_id,
                                 quarn_live::text_of(judged.body, "safetyNumber"),
                                 bundle.profile.public_key,
                                 bundle.profile.protocol_bundles,
                                 bundle.profile.id,
                                 bundle.profile.device_id,
                                 bundle.onion};
    }
    if (judged.status != 200 || quarn_live::text_of(judged.body, "trust") != "match") {
      co_return std::unexpected("check the code's key: " + judged.body.dump());
    }
  }

  auto adopting = adopt_onion_pair(api, contact_id, git_url, name, bundle.profile.id);
  auto adopted = co_await std::move(adopting);
  if (!adopted) co_return std::unexpected(adopted.error());
  auto caching = quarn_live::cache_hello_profile(api, git_url, bundle.profile);
  co_await std::move(caching);
  auto remembering = tor_native::remember_peer_onion(contact_id, git_url);
  co_await std::move(remembering);
  if (!bundle.is_invite()) co_return Connected{contact_id};

  auto asking_onion = tor_native::local_onion_for(contact_id);
  const std::optional<std::string> own = co_await std::move(asking_onion);
  if (!own || own->empty()) co_return std::unexpected(std::string(kOnionNotPublished));
  auto asking = quarn_live::hello_from_session(api);
  std::optional<HelloProfile> profile = co_await std::move(asking);
  if (!profile) co_return std::unexpected(std::string(kProfileNotReady));
  auto reply = mint_code("reply", *own, std::move(*profile));
  if (!reply) co_return std::unexpected(reply.error());
  co_return ReplyToShow{std::move(*reply), contact_id};
}

}  // namespace quarn_app::onion
