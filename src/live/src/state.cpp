/*
 * Holds the small decisions and lookups the live engine rests on: moving a contact between
 * offered, connecting and failed, reading contact and profile answers, and recognising pairing
 * codes. Most of it is plain functions over JSON that treat an absent or wrongly typed field as a
 * default and do not raise an error. The few coroutines fetch an answer from the API and hand its
 * body to those functions, giving an empty result when there is no API handle. Nothing is
 * remembered between calls; the link state belongs to the caller and is changed in place.
 */
#include "quarn_live/state.hpp"
#include "quarn_live/device_parts.hpp"

#include <algorithm>

#include <webrtc_core/signaling.hpp>

#include "internal.hpp"

namespace quarn_live {

using detail::member;
namespace {

// Only the text is lowered, not the prefix, so the prefix must be given in lower case. "ON1:abc"
// matches "on1:". Letters outside ASCII are compared as they are.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// A failed id leaves the other two sets, so it is not also counted as offered or connecting. The
// fingerprint in applied stays.
void mark_failed(LiveState& state, const std::string& id) {
  state.failed.insert(id);
  state.offered.erase(id);
  state.connecting.erase(id);
}

// Records which fingerprint was applied, replacing an earlier one for this id, and lifts a former
// failure. Unlike mark_failed it does not touch the offered set.
void mark_connecting(LiveState& state, const std::string& id, std::string fingerprint) {
  state.applied[id] = std::move(fingerprint);
  state.connecting.insert(id);
  state.failed.erase(id);
}

// Keeps the ids present in both sets. It walks the smaller one and looks each id up in the larger;
// comparing addresses tells which of the two was picked, even at equal sizes.
IdSet reconcile_live_ids(const IdSet& a, const IdSet& b) {
  const IdSet& small = a.size() <= b.size() ? a : b;
  const IdSet& other = &small == &a ? b : a;
  IdSet out;
  for (const std::string& id : small) {
    if (other.contains(id)) out.insert(id);
  }
  return out;
}

// A resolved id wins, even if the link is not open, unless it is empty or still the pairing
// placeholder. Otherwise the given id counts only for an open link. With kPairId resolved, "k1"
// given and the link open, the result is "k1".
std::optional<std::string> live_id_after_finish(const std::optional<std::string>& resolved, const std::string& given,
                                                bool open) {
  if (resolved && !resolved->empty() && *resolved != kPairId) return resolved;
  if (!open || given == kPairId) return std::nullopt;
  return given;
}

// An absent key, a value that is not a string and an empty string all come back as "", so callers
// test only for empty.
std::string text_of(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// On unless switched off: only the trimmed strings "0", "off" and "false" turn it off. The
// function below is its mirror, off unless one of three strings turns it on.
bool contact_flag_on(const Json& contact, std::string_view key) {
  const Json* v = member(contact, key);
  if (v == nullptr || !v->is_string()) return true;
  const std::string_view t = detail::trim_space(v->as_string());
  return !(t == "0" || t == "off" || t == "false");
}

bool contact_flag_off_default(const Json& contact, std::string_view key) {
  const Json* v = member(contact, key);
  if (v == nullptr || !v->is_string()) return false;
  const std::string_view t = detail::trim_space(v->as_string());
  return t == "1" || t == "on" || t == "true";
}

// An onion git address is enough. Failing that, peerDevices is examined, which may come as an
// array or as JSON kept in a string.
bool contact_has_peer_onion(const Json& contact) {
  const Json* url = member(contact, "gitUrl");
  if (url != nullptr && url->is_string() && url->as_string().starts_with("onion:")) return true;
  const Json* devices = member(contact, "peerDevices");
  if (devices == nullptr) return false;
  if (devices->is_array()) {
    for (const Json& d : devices->items()) {
      const Json* onion = member(d, "onionAddress");
      if (onion != nullptr && onion->is_string() && !detail::trim_space(onion->as_string()).empty()) return true;
    }
    return false;
  }
  if (devices->is_string()) {
    // The string form is searched, not parsed, so a mention of an onion address anywhere in it
    // counts.
    const std::string& t = devices->as_string();
    return t.find(".onion") != std::string::npos || t.find("onion:") != std::string::npos;
  }
  return false;
}

const std::vector<Json>& contacts_of(const Json& answer) {
  // Static, so that the reference returned for an answer without contacts stays valid. Otherwise
  // the reference points into the answer, which must outlive its use; the same holds for
  // find_contact's pointer.
  static const std::vector<Json> none;
  const Json* list = member(answer, "contacts");
  return list != nullptr && list->is_array() ? list->items() : none;
}

const Json* find_contact(const Json& answer, std::string_view id) {
  for (const Json& c : contacts_of(answer)) {
    const Json* cid = member(c, "id");
    if (cid != nullptr && cid->is_string() && cid->as_string() == id) return &c;
  }
  return nullptr;
}

// Picks the smallest remaining device id in string order, so the choice does not depend on the
// order of the list. From d3, d1 and d2 with d1 excluded it gives d2. No contact, unreadable
// devices or nothing left gives an empty string.
std::string target_device_of(const Json& contacts_answer, std::string_view contact_id,
                             const std::vector<std::string>& exclude) {
  const Json* contact = find_contact(contacts_answer, contact_id);
  if (contact == nullptr) return {};
  const Json* devices = member(*contact, "peerDevices");
  const std::string text = devices != nullptr && devices->is_string() ? devices->as_string() : "[]";
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> ids;
  for (const Json& d : parsed->items()) {
    std::string id = text_of(d, "id");
    if (id.empty() || std::find(exclude.begin(), exclude.end(), id) != exclude.end()) continue;
    ids.push_back(std::move(id));
  }
  if (ids.empty()) return {};
  return *std::min_element(ids.begin(), ids.end());
}

Task<std::optional<std::string>> my_device_id(ApiHandlePtr api) {
  if (!api) co_return std::nullopt;
  auto asking = api->dispatch("GET", "/profile", Json::object());
  const api_core::Response r = co_await std::move(asking);
  std::string id = text_of(r.body, "deviceId");
  if (id.empty()) co_return std::nullopt;
  co_return id;
}

Task<std::optional<std::string>> my_profile_id(ApiHandlePtr api) {
  if (!api) co_return std::nullopt;
  auto asking = api->dispatch("GET", "/profile", Json::object());
  const api_core::Response r = co_await std::move(asking);
  const Json* pub = member(r.body, "public");
  const Json* id = pub != nullptr ? member(*pub, "id") : nullptr;
  if (id == nullptr || !id->is_string()) co_return std::nullopt;
  co_return id->as_string();
}

// The contact id and the exclusions are taken by value, because they are used after the await,
// when a caller's temporaries could be gone.
Task<std::string> contact_target_device(ApiHandlePtr api, std::string contact_id, std::vector<std::string> exclude) {
  if (!api) co_return std::string();
  auto asking = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response r = co_await std::move(asking);
  co_return target_device_of(r.body, contact_id, exclude);
}

// A string is returned as its content; dumping it would wrap it in quotes and escape it once more.
std::optional<std::string> bundle_to_string(const Json& bundle) {
  if (bundle.is_string()) return bundle.as_string();
  return bundle.dump();
}

// Text that does not parse as a bundle, or cannot be turned into a code, is returned unchanged, so
// the caller has something to show.
std::string bundle_qr_payload(std::string_view bundle_json) {
  auto bundle = webrtc_core::SignalingBundle::from_json(bundle_json);
  if (!bundle) return std::string(bundle_json);
  auto code = bundle->to_qr_payload();
  if (!code) return std::string(bundle_json);
  return *code;
}

bool is_own_code(std::string_view code, std::string_view own_bundle_json, std::string_view own_code) {
  const std::string_view c = detail::trim_space(code);
  // Must come before the comparison: an empty own code would otherwise equal an empty paste and be
  // taken for a match.
  if (c.empty()) return false;
  if (c == detail::trim_space(own_bundle_json) || c == detail::trim_space(own_code)) return true;
  // The same bundle can be written in different ways, so when the texts differ both are decoded
  // and compared by type, SDP and ICE.
  auto pasted = webrtc_core::SignalingBundle::from_qr_payload(c);
  auto own = webrtc_core::SignalingBundle::from_json(own_bundle_json);
  if (!pasted || !own) return false;
  return pasted->type == own->type && pasted->sdp == own->sdp && pasted->ice == own->ice;
}

// Builds the profile this side introduces itself with. A failed answer, or one without a public
// part, secrets or an id, gives nullopt; the other fields may be empty.
Task<std::optional<HelloProfile>> hello_from_session(ApiHandlePtr api) {
  if (!api) co_return std::nullopt;
  auto asking = api->dispatch("GET", "/profile", Json::object());
  const api_core::Response r = co_await std::move(asking);
  if (r.status != 200) co_return std::nullopt;
  const Json* pub = member(r.body, "public");
  if (pub == nullptr || !pub->is_object()) co_return std::nullopt;
  // The name and handle are kept with the profile's secrets, not its
  // public part; a profile without them is not ready to be shown.
  const Json* secrets = member(r.body, "secrets");
  if (secrets == nullptr || !secrets->is_object()) co_return std::nullopt;
  HelloProfile p;
  const Json* id = member(*pub, "id");
  if (id == nullptr || !id->is_string() || id->as_string().empty()) co_return std::nullopt;
  p.id = id->as_string();
  p.display_name = text_of(*secrets, "displayName");
  p.handle = text_of(*secrets, "handle");
  p.public_key = text_of(*pub, "publicKey");
  const Json* bundles = member(*pub, "protocolBundles");
  // The bundles travel as text: a string is taken as it is, and a structure is dumped to JSON.
  if (bundles != nullptr) p.protocol_bundles = bundles->is_string() ? bundles->as_string() : bundles->dump();
  p.device_id = text_of(r.body, "deviceId");
  // A contact made over a live link alone (a pairing code) learns from the
  // hello where to read this side when the link is down.
  p.git_mailbox = text_of(r.body, "gitMailbox");
  co_return p;
}

Task<void> cache_hello_profile(ApiHandlePtr api, std::string git_url, HelloProfile profile) {
  if (!api) co_return;
  auto caching = api->dispatch("POST", "/peer/cache-profile",
                               Json::object({{"gitUrl", git_url},
                                             {"id", profile.id},
                                             {"publicKey", profile.public_key},
                                             {"protocolBundles", profile.protocol_bundles}}));
  (void)co_await std::move(caching);
}

// Gives the message to show when a code of one kind is pasted into the other kind's tab. A code
// with neither prefix passes here and is left to later parsing.
std::optional<std::string> pairing_tab_mismatch(std::string_view code, bool onion_tab) {
  const std::string_view c = detail::trim_space(code);
  if (!onion_tab && starts_with_ci(c, "on1:")) return std::string(kOnionCodeOnLiveTab);
  if (onion_tab && starts_with_ci(c, "kq1:")) return std::string(kLiveCodeOnOnionTab);
  return std::nullopt;
}

namespace device_pair {
// The size is checked before parsing, so an oversized text costs no parse. Only a JSON object with
// the expected kind is accepted; everything else is nullopt.
std::optional<Json> parse_frame(std::string_view text) {
  // A device frame may be a whole mailbox's snapshot, put together from parts.
  if (text.size() > kMaxAssembled) return std::nullopt;
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (text_of(*parsed, "kind") != "quarnDevicePair") return std::nullopt;
  return std::move(*parsed);
}
}  // namespace device_pair

}  // namespace quarn_live
