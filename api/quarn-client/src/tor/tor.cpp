#include "quarn_client/tor.hpp"

#include <vector>

#include "api_core/routes.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "tor_core/events.hpp"
#include "tor_core/onion.hpp"

namespace quarn_client::tor {

namespace {

// Length of the Unicode white-space character at the start of `s`, or 0.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto cp3 = [&](unsigned a, unsigned b, unsigned c3) {
    return s.size() >= 3 && static_cast<unsigned char>(s[0]) == a && static_cast<unsigned char>(s[1]) == b &&
           static_cast<unsigned char>(s[2]) == c3;
  };
  if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (cp3(0xE1, 0x9A, 0x80) || cp3(0xE2, 0x80, 0xA8) || cp3(0xE2, 0x80, 0xA9) || cp3(0xE2, 0x80, 0xAF) ||
      cp3(0xE2, 0x81, 0x9F) || cp3(0xE3, 0x80, 0x80))
    return 3;
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    const auto t = static_cast<unsigned char>(s[2]);
    if (t >= 0x80 && t <= 0x8A) return 3;  // U+2000 to U+200A
  }
  return 0;
}

// Length of the Unicode white-space character that ends `s`, or 0.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    if (space_at(tail) == len) return len;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string_view trim_space(std::string_view text) { return trim(text); }

bool is_onion_url(std::string_view text) { return trim(text).starts_with("onion:"); }

std::optional<std::string> parse_onion_url(std::string_view text) {
  std::string_view t = trim(text);
  std::string_view rest;
  if (t.size() >= 8 && t.starts_with("onion://")) {
    rest = t.substr(8);
  } else if (t.size() >= 6 && t.starts_with("onion:")) {
    rest = t.substr(6);
  } else {
    return std::nullopt;
  }
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  rest = trim(rest);
  if (rest.empty() || ascii_iequal(rest, "pairing")) return std::nullopt;
  return std::string(rest);
}

std::string format_onion_url(std::string_view address) {
  std::string_view t = trim(address);
  if (t.empty()) return {};
  if (t.starts_with("onion:")) return std::string(t);
  return "onion://" + std::string(t);
}

bool is_pairing_onion_url(std::string_view text) {
  std::string_view t = trim(text);
  return ascii_iequal(t, "onion://pairing") || ascii_iequal(t, "onion:pairing");
}

std::string socks5h_proxy_url(std::uint16_t port) { return "socks5h://127.0.0.1:" + std::to_string(port); }

std::string nickname_from_contact_id(std::string_view id) {
  std::string kept;
  for (char c : id)
    if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '_') kept.push_back(c);
  if (kept.empty()) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char b : id) {
      h ^= b;
      h *= 0x100000001b3ull;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%015llx", static_cast<unsigned long long>(h));
    return ("c" + std::string(hex)).substr(0, 16);
  }
  std::string out = kept.substr(0, 16);
  if (!is_ascii_alnum(out[0])) out = ("c" + out).substr(0, 16);
  return out;
}

Reply<std::string> mint_onion_pair_json(std::string_view kind, std::string_view onion,
                                        webrtc_core::chat::HelloProfile profile) {
  const std::string_view address = trim(onion);
  if (address.empty()) return std::unexpected(std::string("empty onion"));
  if (trim(profile.id).empty()) return std::unexpected(std::string("empty profile id"));
  const std::string k = support::ascii_lower(trim(kind));
  webrtc_core::OnionPairBundle bundle;
  if (k == "reply") {
    bundle = webrtc_core::OnionPairBundle::reply(address, std::move(profile));
  } else if (k == "invite") {
    bundle = webrtc_core::OnionPairBundle::invite(address, std::move(profile));
  } else {
    return std::unexpected("unknown onion pair kind " + k);
  }
  auto json = bundle.to_json();
  if (!json) return std::unexpected(json.error().text());
  return *json;
}

Reply<std::string> onion_pair_qr_from_json(std::string_view json) {
  auto bundle = webrtc_core::OnionPairBundle::from_json(json);
  if (!bundle) return std::unexpected(bundle.error().text());
  auto code = bundle->to_qr_payload();
  if (!code) return std::unexpected(code.error().text());
  return *code;
}

Reply<webrtc_core::OnionPairBundle> parse_onion_pair_payload(std::string_view text) {
  auto bundle = webrtc_core::OnionPairBundle::from_qr_payload(text);
  if (!bundle) return std::unexpected(bundle.error().text());
  return *bundle;
}

bool is_own_onion_code(std::string_view code, std::string_view own_first, std::string_view own_second) {
  const std::string_view c = trim(code);
  if (c.empty()) return false;
  if (c == trim(own_first) || c == trim(own_second)) return true;
  auto theirs = parse_onion_pair_payload(c);
  auto ours = parse_onion_pair_payload(own_first);
  if (!theirs || !ours) return false;
  return *theirs == *ours;
}

std::string format_tor_status(const TorProgress& p) {
  return tor_core::session::format_tor_status(p.message, p.progress);
}

std::string hello_json_with_local_onion(std::string_view hello, std::string_view local_onion) {
  if (trim(local_onion).empty()) return std::string(hello);
  auto parsed = support::parse_json(hello);
  support::Json doc = parsed ? std::move(*parsed) : support::Json::object();
  // Any other top-level kind becomes an object too: a hello is an object,
  // and the address must be readable.
  if (!doc.is_object()) doc = support::Json::object();
  doc.set("localOnionAddress", support::Json(local_onion));
  if (support::Json* profile = doc.find("profile")) {
    if (profile->is_null()) *profile = support::Json::object();
    if (profile->is_object()) profile->set("localOnionAddress", support::Json(local_onion));
  }
  return doc.sorted().dump();
}

Reply<HelloToSign> hello_signing_text(std::string_view hello) {
  auto doc = support::parse_json(hello);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("hello is not a JSON object"));
  const support::Json* kind = doc->find("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "hello")
    return std::unexpected(std::string("not a hello frame"));
  const support::Json* now = doc->find("now");
  if (now == nullptr || !now->is_integer()) return std::unexpected(std::string("hello has no integer now"));
  if (now->is_uint() && now->as_uint() > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(std::string("hello has no integer now"));
  doc->erase(kHelloSignatureKey);
  return HelloToSign{doc->sorted().dump(), now->as_int()};
}

std::string hello_signature_message(std::string_view hello_text, std::string_view dialled, std::int64_t now) {
  const std::string to = tor_core::onion::ensure_onion_suffix(trim(dialled));
  std::string out(api_core::routes::person::kHelloSignaturePrefix);
  out += to;
  out += '\n';
  out += std::to_string(now);
  out += '\n';
  out += hello_text;
  return out;
}

std::string hello_with_signature(std::string_view hello_text, std::string_view signature_b64) {
  auto doc = support::parse_json(hello_text);
  if (!doc || !doc->is_object()) return std::string(hello_text);
  doc->set(kHelloSignatureKey, support::Json(signature_b64));
  return doc->sorted().dump();
}

std::optional<SignedHello> read_signed_hello(std::string_view frame, std::string_view local_onion) {
  auto doc = support::parse_json(frame);
  if (!doc || !doc->is_object()) return std::nullopt;
  const support::Json* sig = doc->find(kHelloSignatureKey);
  if (sig == nullptr || !sig->is_string()) return std::nullopt;
  const support::Json* profile = doc->find("profile");
  const support::Json* id = profile != nullptr && profile->is_object() ? profile->find("id") : nullptr;
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
  auto text = hello_signing_text(frame);
  if (!text) return std::nullopt;
  SignedHello out;
  out.profile_id = id->as_string();
  out.signature = sig->as_string();
  out.now = text->now;
  out.message = hello_signature_message(text->text, local_onion, text->now);
  return out;
}

}  // namespace quarn_client::tor
