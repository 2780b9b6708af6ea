#include "quarn_client/proxy.hpp"

#include "support/json.hpp"
#include "support/record.hpp"
#include <support/text.hpp>

namespace quarn_client::proxy {

using support::Json;

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<Json> proxy_frame(std::string_view frame) {
  if (frame.size() > kMaxFrameBytes) return std::nullopt;
  auto v = support::parse_json(frame);
  if (!v || !v->is_object()) return std::nullopt;
  const Json* kind = v->find("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "quarnProxy") return std::nullopt;
  return std::move(*v);
}

// A header list: an array of [name, value] text pairs.
std::optional<std::vector<Header>> headers_of(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Header> out;
  for (const Json& h : v.items()) {
    if (!h.is_array() || h.size() != 2 || !h.items()[0].is_string() || !h.items()[1].is_string()) return std::nullopt;
    out.emplace_back(h.items()[0].as_string(), h.items()[1].as_string());
  }
  return out;
}

bool has_repeated_member(const Json& v) {
  const auto& m = v.members();
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = i + 1; j < m.size(); ++j) {
      if (m[i].first == m[j].first) return true;
    }
  }
  return false;
}

std::string strip_onion(std::string_view s) {
  s = support::trim_ascii_space(s);
  while (s.starts_with("onion://")) s.remove_prefix(8);
  while (s.starts_with("onion:")) s.remove_prefix(6);
  return std::string(s);
}

}  // namespace

std::optional<ProxyRequest> parse_request(std::string_view frame) {
  auto v = proxy_frame(frame);
  if (!v) return std::nullopt;
  // A member given twice (whatever the member) makes the frame ambiguous.
  if (has_repeated_member(*v)) return std::nullopt;
  const Json* op = v->find("op");
  if (op == nullptr || !op->is_string()) return std::nullopt;
  if (op->as_string() == "gitHttp") {
    GitHttp g;
    auto r = support::read_record(
        *v, "struct GitHttp",
        {support::required("id", g.id), support::required("method", g.method), support::required("url", g.url),
         support::custom("headers", support::Presence::Optional,
                         [&g](const Json& h) -> support::ReadResult {
                           if (h.is_null()) return {};
                           auto list = headers_of(h);
                           if (!list) return std::unexpected(support::invalid_type(h, "a list of header pairs"));
                           g.headers = std::move(*list);
                           return {};
                         }),
         support::defaulted("body_b64", g.body_b64)});
    if (!r) return std::nullopt;
    // An explicit null is not a header list either.
    if (const Json* h = v->find("headers"); h != nullptr && h->is_null()) return std::nullopt;
    return g;
  }
  if (op->as_string() == "onionSend") {
    OnionSend o;
    auto r = support::read_record(*v, "struct OnionSend",
                                  {support::required("id", o.id), support::required("contact_id", o.contact_id),
                                   support::required("frame", o.frame)});
    if (!r) return std::nullopt;
    return o;
  }
  return std::nullopt;
}

std::optional<ProxyResponse> parse_response(std::string_view frame) {
  auto v = proxy_frame(frame);
  if (!v) return std::nullopt;
  const Json* op = v->find("op");
  if (op == nullptr || !op->is_string() || op->as_string() != "response") return std::nullopt;
  ProxyResponse r;
  auto text = [&](std::string_view key) {
    const Json* m = v->find(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
  };
  r.id = text("id");
  r.body_b64 = text("bodyB64");
  r.error = text("error");
  const Json* ok = v->find("ok");
  r.ok = ok != nullptr && ok->is_bool() && ok->as_bool();
  const Json* status = v->find("status");
  if (status != nullptr && status->is_uint() && status->as_uint() <= 65535) {
    r.status = static_cast<std::uint16_t>(status->as_uint());
  }
  if (const Json* h = v->find("headers")) {
    if (auto list = headers_of(*h)) r.headers = std::move(*list);
  }
  return r;
}

std::string encode_response(const ProxyResponse& r) {
  Json headers = Json::array();
  for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
  return Json::object({{"bodyB64", r.body_b64},
                       {"error", r.error},
                       {"headers", std::move(headers)},
                       {"id", r.id},
                       {"kind", "quarnProxy"},
                       {"ok", r.ok},
                       {"op", "response"},
                       {"status", static_cast<unsigned>(r.status)}})
      .dump();
}

bool allow_git_url(std::string_view url, const std::vector<std::string>& allow) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(sep + 3);
  // A backslash ends the authority for some URL parsers and not for others;
  // such a url names no host we can be sure of.
  const auto stop = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, stop);
  if (authority.find('\\') != std::string_view::npos) return false;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A percent-encoded host is decoded by the HTTP client into another name
  // than the one compared here.
  if (authority.find('%') != std::string_view::npos) return false;
  // Bracketed IPv6 literals hold colons; the host is the bracketed part.
  std::string_view host;
  std::optional<std::string_view> port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (const std::string& raw : allow) {
    const std::string_view entry = support::trim_ascii_space(raw);
    if (entry.empty() || entry.find("://") != std::string_view::npos) continue;
    const auto colon = entry.rfind(':');
    const bool bracketed_plain = entry.starts_with("[") && entry.ends_with("]");
    if (!bracketed_plain && colon != std::string_view::npos && colon > 0 && colon + 1 < entry.size()) {
      if (iequal(host, entry.substr(0, colon)) && port && *port == entry.substr(colon + 1)) return true;
      continue;
    }
    if (iequal(host, entry)) return true;
  }
  return false;
}

bool allow_onion(std::string_view target, const std::vector<std::string>& allow) {
  const std::string t = strip_onion(target);
  if (t.empty() || iequal(t, "pairing")) return false;
  for (const std::string& entry : allow) {
    if (strip_onion(entry) == t || entry.find(t) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quarn_client::proxy
