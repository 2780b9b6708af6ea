#include "webrtc_core/onion_pair.hpp"

#include "support/json.hpp"
#include "text.hpp"

namespace webrtc_core::onion_pair {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

WebrtcError json_error(std::string m) { return WebrtcError::json(std::move(m)); }

Result<const support::Json*> member(const support::Json& doc, std::string_view key) {
  const support::Json* found = nullptr;
  for (const auto& [k, v] : doc.members()) {
    if (k != key) continue;
    if (found) return std::unexpected(json_error("duplicate field `" + std::string(key) + "`"));
    found = &v;
  }
  if (!found) return std::unexpected(json_error("missing field `" + std::string(key) + "`"));
  return found;
}

Result<std::string> text_member(const support::Json& doc, std::string_view key) {
  auto v = member(doc, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string())
    return std::unexpected(json_error("invalid type for `" + std::string(key) + "`, expected a string"));
  return (*v)->as_string();
}

}  // namespace

OnionPairBundle OnionPairBundle::invite(std::string_view onion, chat::HelloProfile profile) {
  return OnionPairBundle{"invite", std::string(onion), std::move(profile)};
}

OnionPairBundle OnionPairBundle::reply(std::string_view onion, chat::HelloProfile profile) {
  return OnionPairBundle{"reply", std::string(onion), std::move(profile)};
}

bool OnionPairBundle::is_invite() const { return ascii_iequal(type, "invite"); }

OnionPairBundle OnionPairBundle::for_qr() const {
  OnionPairBundle copy = *this;
  copy.profile.protocol_bundles.clear();
  return copy;
}

Result<std::string> OnionPairBundle::to_json() const {
  const OnionPairBundle q = for_qr();
  std::string out = "{\"type\":";
  out += support::quote_json_string(q.type);
  out += ",\"onion\":";
  out += support::quote_json_string(q.onion);
  out += ",\"profile\":";
  out += q.profile.to_json();
  out += '}';
  return out;
}

Result<OnionPairBundle> OnionPairBundle::from_json(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') joined.push_back(c);
  }
  auto doc = support::parse_json(joined);
  if (!doc) return std::unexpected(json_error(doc.error().text()));
  if (!doc->is_object()) return std::unexpected(json_error("invalid type, expected struct OnionPairBundle"));
  OnionPairBundle b;
  auto type = text_member(*doc, "type");
  if (!type) return std::unexpected(type.error());
  auto onion = text_member(*doc, "onion");
  if (!onion) return std::unexpected(onion.error());
  auto profile_value = member(*doc, "profile");
  if (!profile_value) return std::unexpected(profile_value.error());
  auto profile = chat::HelloProfile::from_value(**profile_value);
  if (!profile) return std::unexpected(profile.error());
  b.type = std::move(*type);
  b.onion = std::move(*onion);
  b.profile = std::move(*profile);

  if (!ascii_iequal(b.type, "invite") && !ascii_iequal(b.type, "reply"))
    return std::unexpected(WebrtcError::signaling("unknown onion pair type " + b.type));
  if (detail::is_blank(b.onion)) return std::unexpected(WebrtcError::signaling("empty onion"));
  if (detail::is_blank(b.profile.id)) return std::unexpected(WebrtcError::signaling("empty profile id"));
  return b;
}

Result<std::string> OnionPairBundle::to_qr_payload() const {
  auto json = to_json();
  if (!json) return json;
  return signaling::compact_qr_encode(kPairPrefix, *json);
}

Result<OnionPairBundle> OnionPairBundle::from_qr_payload(std::string_view text) {
  auto decoded = signaling::compact_qr_decode(kPairPrefix, text);
  if (!decoded) return std::unexpected(decoded.error());
  return from_json(*decoded);
}

}  // namespace webrtc_core::onion_pair
