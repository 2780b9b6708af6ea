// The hello exchange: the own profile when a link comes up, a peer's hello
// kept current in the API, a changed key held for the user, and a pairing
// link moved to the contact it turned out to be.
#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

Task<void> LiveEngine::send_hello(ApiHandlePtr api, std::string contact_id) {
  auto asking = hello_from_session(api);
  const std::optional<HelloProfile> own = co_await std::move(asking);
  if (!own) co_return;
  HelloProfile profile = *own;
  auto onion_asking = links_->local_onion_for(contact_id);
  if (std::optional<std::string> local = co_await std::move(onion_asking)) profile.onion_address = *local;
  ChatFrame frame{chat::Hello{std::move(profile), now()}};
  auto text = frame.to_json();
  if (!text) co_return;
  std::string out = std::move(*text);
  hello_sent_.insert(contact_id);
  auto url_asking = contact_git_url(api, contact_id);
  const std::optional<std::string> url = co_await std::move(url_asking);
  // Over onion the hello is signed, so that the peer knows whose link it is.
  auto open_asking = links_->peer_open(contact_id);
  const bool dc_open = co_await std::move(open_asking);
  if (!dc_open) {
    auto known_asking = links_->contact_onion(contact_id);
    const bool onion_known = (co_await std::move(known_asking)).has_value();
    if (onion_known || (url && url->starts_with("onion:"))) {
      auto signing = links_->signed_hello(api, contact_id, out);
      const TextReply signed_text = co_await std::move(signing);
      if (signed_text) {
        auto sending = links_->onion_send(contact_id, *signed_text);
        (void)co_await std::move(sending);
        co_return;
      }
    }
  }
  auto sending = send_direct_frame(api, contact_id, url.value_or(std::string()), out);
  (void)co_await std::move(sending);
}

Task<std::expected<std::string, std::string>> LiveEngine::upsert_webrtc_contact(ApiHandlePtr api,
                                                                               HelloProfile profile) {
  const std::string git_url = "webrtc://" + profile.id;
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  for (const Json& c : contacts_of(contacts.body)) {
    const Json* id = member(c, "id");
    if (text_of(c, "peerProfileId") != profile.id || id == nullptr || !id->is_string()) continue;
    auto caching = cache_hello_profile(api, git_url, profile);
    co_await std::move(caching);
    co_return id->as_string();
  }
  const std::string name =
      detail::trim_space(profile.display_name).empty() ? std::string("Peer") : profile.display_name;
  auto adding = api->dispatch(
      "POST", "/contacts",
      Json::object({{"peerProfileId", profile.id}, {"gitUrl", git_url}, {"displayName", name}, {"verify", true}}));
  const api_core::Response added = co_await std::move(adding);
  if (added.status != 200) co_return std::unexpected("contact: " + added.body.dump());
  auto caching = cache_hello_profile(api, git_url, profile);
  co_await std::move(caching);
  const Json* id = member(added.body, "id");
  if (id == nullptr || !id->is_string()) co_return std::unexpected(std::string("missing contact id"));
  co_return id->as_string();
}

namespace {
Json hello_body(const std::string& contact_id, const HelloProfile& p) {
  return Json::object({{"contactId", contact_id},
                       {"peerProfileId", p.id},
                       {"publicKey", p.public_key},
                       {"protocolBundles", p.protocol_bundles},
                       {"deviceId", p.device_id},
                       {"gitMailbox", p.git_mailbox},
                       {"onionAddress", p.onion_address},
                       {"displayName", p.display_name}});
}
}  // namespace

Task<std::optional<std::string>> LiveEngine::apply_hello_frame(HelloProfile profile, ApiHandlePtr api, IdSet& live,
                                                               std::string id, IncomingFrames& record) {
  record.changed = true;
  if (id == kDevicePairId) co_return std::nullopt;
  std::string contact_id = id;
  bool pairing = false;
  if (id == kPairId) {
    auto upserting = upsert_webrtc_contact(api, profile);
    const auto found = co_await std::move(upserting);
    if (!found) co_return std::nullopt;
    contact_id = *found;
    pairing = true;
  }
  // Every hello is checked against the key stored for its contact, also one
  // that a pairing link resolved to an existing contact.
  auto url_asking = contact_git_url(api, contact_id);
  const std::optional<std::string> url = co_await std::move(url_asking);
  const std::string git_url = url.value_or("webrtc://" + profile.id);
  if (!pairing) {
    auto caching = cache_hello_profile(api, git_url, profile);
    co_await std::move(caching);
  }
  auto telling = api->dispatch("POST", "/peer/hello", hello_body(contact_id, profile));
  const api_core::Response told = co_await std::move(telling);
  if (text_of(told.body, "trust") == "mismatch") {
    record.key_offer = PendingKeyOffer{contact_id,         text_of(told.body, "safetyNumber"),
                                       profile.public_key, profile.protocol_bundles,
                                       profile.id,         profile.device_id,
                                       profile.onion_address};
    // A pairing link stays under its placeholder.
    co_return std::nullopt;
  }
  if (pairing) {
    auto adopting = links_->adopt_session(std::string(kPairId), contact_id);
    (void)co_await std::move(adopting);
    live.insert(contact_id);
    record.paired_contact = contact_id;
    link_up(contact_id);
    auto greeting = send_hello(api, contact_id);
    co_await std::move(greeting);
    co_return contact_id;
  }
  live.insert(contact_id);
  // Answered only when this side has not greeted the peer since its link
  // came up: a greeting for a greeting would commit and push forever.
  if (!hello_sent_.contains(contact_id)) {
    auto greeting = send_hello(api, contact_id);
    co_await std::move(greeting);
  }
  co_return std::nullopt;
}

}  // namespace quarn_live
