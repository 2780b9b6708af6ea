// The hello exchange: the own profile when a link comes up, with a challenge
// for the peer and the answer to the peer's; a peer's hello, once it has
// answered, kept current in the API; a changed key held for the user; and a
// pairing link moved to the new contact its peer becomes.
#include <api_core/routes.hpp>
#include <crypto_core/random.hpp>
#include <support/encoding.hpp>

#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

namespace person = api_core::routes::person;

using detail::member;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

std::string LiveEngine::challenge_for(const std::string& id) {
  if (auto it = challenges_.find(id); it != challenges_.end()) return it->second;
  auto bytes = crypto_core::random::bytes(person::kLiveHelloChallengeBytes);
  if (!bytes) return {};
  return challenges_[id] = support::base64_encode(*bytes);
}

Task<void> LiveEngine::send_hello(ApiHandlePtr api, std::string contact_id) {
  auto asking = hello_from_session(api);
  const std::optional<HelloProfile> own = co_await std::move(asking);
  if (!own) co_return;
  HelloProfile profile = *own;
  auto onion_asking = links_->local_onion_for(contact_id);
  if (std::optional<std::string> local = co_await std::move(onion_asking)) profile.onion_address = *local;
  chat::Hello hello{std::move(profile), now(), challenge_for(contact_id), ""};
  std::string answering;
  if (auto it = peer_challenges_.find(contact_id); it != peer_challenges_.end()) {
    answering = it->second;
    auto signing = api->dispatch("POST", "/peer/hello-signature", Json::object({{"challenge", answering}}));
    const api_core::Response proof = co_await std::move(signing);
    if (proof.status == 200) hello.proof = text_of(proof.body, "signature");
  }
  const bool answered = !hello.proof.empty();
  ChatFrame frame{std::move(hello)};
  auto text = frame.to_json();
  if (!text) co_return;
  std::string out = std::move(*text);
  hello_sent_.insert(contact_id);
  if (answered) answered_[contact_id] = answering;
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

Task<std::expected<std::string, std::string>> LiveEngine::add_paired_contact(ApiHandlePtr api,
                                                                            HelloProfile profile) {
  // "pending" stands for a profile id not known yet: it names nobody.
  const std::string_view pid = detail::trim_space(profile.id);
  if (pid.empty() || pid == "pending") co_return std::unexpected(std::string("contact: no profile id"));
  const std::string git_url = "webrtc://" + profile.id;
  const std::string name =
      detail::trim_space(profile.display_name).empty() ? std::string("Peer") : profile.display_name;
  // The API refuses a profile id another contact holds: a code's peer that
  // names a known person's id is not taken for that person.
  auto adding = api->dispatch(
      "POST", "/contacts",
      Json::object({{"peerProfileId", profile.id}, {"gitUrl", git_url}, {"displayName", name}, {"verify", true}}));
  const api_core::Response added = co_await std::move(adding);
  if (added.status != 200) co_return std::unexpected("contact: " + added.body.dump());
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

Task<std::optional<std::string>> LiveEngine::apply_hello_frame(chat::Hello hello, ApiHandlePtr api, IdSet& live,
                                                               std::string id, IncomingFrames& record) {
  record.changed = true;
  if (id == kDevicePairId) co_return std::nullopt;
  const HelloProfile& profile = hello.profile;
  // The peer's challenge is answered whatever its hello shows: each side
  // waits for the other's answer before it counts the other's hello.
  bool unanswered = false;
  if (person::is_live_hello_challenge(hello.challenge)) {
    peer_challenges_[id] = hello.challenge;
    const auto it = answered_.find(id);
    unanswered = it == answered_.end() || it->second != hello.challenge;
  }
  // A profile's key and bundles are public: a hello shows whose it is only
  // by answering this link's challenge with that key.
  const auto mine = challenges_.find(id);
  const bool proven = mine != challenges_.end() &&
                      person::live_hello_proven(profile.public_key, mine->second, profile.id, hello.proof);
  // Answered only when this side has not greeted the peer since its link
  // came up or owes it the answer to a new challenge: a greeting for every
  // greeting would commit and push forever.
  const bool greet = unanswered || !hello_sent_.contains(id);
  if (!proven) {
    if (greet) {
      auto greeting = send_hello(api, id);
      co_await std::move(greeting);
    }
    co_return std::nullopt;
  }
  if (id == kPairId) {
    // A pairing code is for someone who is not a contact yet: its peer
    // becomes a new contact with the key it has just shown it holds.
    auto adding = add_paired_contact(api, profile);
    const auto added = co_await std::move(adding);
    if (!added) co_return std::nullopt;
    const std::string contact_id = *added;
    auto accepting = api->dispatch("POST", "/peer/accept-key", hello_body(contact_id, profile));
    (void)co_await std::move(accepting);
    auto adopting = links_->adopt_session(std::string(kPairId), contact_id);
    (void)co_await std::move(adopting);
    link_up(contact_id);
    for (auto* table : {&challenges_, &peer_challenges_, &answered_}) {
      if (auto node = table->extract(std::string(kPairId))) (*table)[contact_id] = std::move(node.mapped());
    }
    hello_sent_.erase(std::string(kPairId));
    live.insert(contact_id);
    record.paired_contact = contact_id;
    paired_unclaimed_ = contact_id;
    auto greeting = send_hello(api, contact_id);
    co_await std::move(greeting);
    co_return contact_id;
  }
  // A contact's hello is checked against the key its mailbox published or
  // the user accepted; it brings no key of its own.
  auto telling = api->dispatch("POST", "/peer/hello", hello_body(id, profile));
  const api_core::Response told = co_await std::move(telling);
  const std::string trust = text_of(told.body, "trust");
  if (trust == "mismatch") {
    record.key_offer = PendingKeyOffer{id,
                                       text_of(told.body, "safetyNumber"),
                                       profile.public_key,
                                       profile.protocol_bundles,
                                       profile.id,
                                       profile.device_id,
                                       profile.onion_address};
    co_return std::nullopt;
  }
  if (told.status != 200 || trust != "match") co_return std::nullopt;
  live.insert(id);
  if (greet) {
    auto greeting = send_hello(api, id);
    co_await std::move(greeting);
  }
  co_return id;
}

}  // namespace quarn_live
