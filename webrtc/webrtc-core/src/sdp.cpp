// The SDP text work of the engine: the setup-role rewrite, the idle status
// object and the checks that remote SDP and candidates pass before they
// reach the stack, which itself takes any text.
#include <arpa/inet.h>

#include <charconv>

#include "webrtc_core/native_peer.hpp"

namespace webrtc_core::native_peer {

using support::Json;

std::string peer_key(std::string_view peer_id) { return std::string(peer_id); }

std::string sdp_set_setup(std::string_view sdp, std::string_view role) {
  const std::string_view eol = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  out.reserve(sdp.size() + 32);
  bool found = false;
  bool first = true;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += eol;
    first = false;
    if (line.starts_with("a=setup:")) {
      out += "a=setup:";
      out += role;
      found = true;
    } else {
      out += line;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!found) {
    if (out.empty() || out.back() != '\n') out += eol;
    out += "a=setup:";
    out += role;
    out += eol;
  }
  return out;
}

std::string sdp_setup_role(std::string_view sdp) {
  std::size_t pos = 0;
  while (pos <= sdp.size()) {
    const std::size_t nl = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("a=setup:")) return std::string(line.substr(8));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

Json idle_status() {
  return Json::object({{"hasSession", Json(false)},
                       {"iceGathering", Json("none")},
                       {"iceConnection", Json("none")},
                       {"connection", Json("none")},
                       {"dtls", Json("none")},
                       {"dataChannel", Json("none")},
                       {"iceCount", Json(0u)},
                       {"open", Json(false)},
                       {"hasLocal", Json(false)},
                       {"hasShare", Json(false)},
                       {"hasRemote", Json(false)},
                       {"hasRemoteShare", Json(false)}});
}

Result<void> check_sdp(std::string_view sdp) {
  auto fail = [](std::string why) { return std::unexpected(WebrtcError::signaling("invalid sdp: " + why)); };
  if (sdp.find('\0') != std::string_view::npos) return fail("contains a NUL character");
  bool first = true, o = false, s = false, t = false, m = false;
  std::size_t pos = 0;
  while (pos <= sdp.size()) {
    const std::size_t nl = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != "v=0") return fail("the first line must be v=0");
      first = false;
    }
    o = o || line.starts_with("o=");
    s = s || line.starts_with("s=");
    t = t || line.starts_with("t=");
    m = m || line.starts_with("m=");
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!o) return fail("no o= line");
  if (!s) return fail("no s= line");
  if (!t) return fail("no t= line");
  if (!m) return fail("no m= line");
  return {};
}

namespace {

bool all_digits(std::string_view s, std::size_t max_len) {
  if (s.empty() || s.size() > max_len) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ice_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

namespace {

// The blank-separated fields of a candidate line.
std::vector<std::string_view> sdp_candidate_fields(std::string_view line) {
  std::vector<std::string_view> tok;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) tok.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return tok;
}

bool is_ip_literal_address(std::string_view address) {
  // An IPv6 address may name its interface after '%'.
  const std::string text(address.substr(0, address.find('%')));
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

bool names_a_host(std::string_view candidate) {
  const std::vector<std::string_view> tok = sdp_candidate_fields(candidate);
  if (tok.size() < 5) return false;
  std::string_view head = tok[0];
  if (head.starts_with("a=")) head.remove_prefix(2);
  if (!head.starts_with("candidate:")) return false;
  return !is_ip_literal_address(tok[4]);
}

std::string sdp_without_named_candidates(std::string_view sdp) {
  std::string out;
  out.reserve(sdp.size());
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    const std::size_t nl = sdp.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? sdp.size() : nl + 1;
    const std::string_view line = sdp.substr(pos, end - pos);
    if (!(line.starts_with("a=candidate:") && names_a_host(line))) out += line;
    pos = end;
  }
  return out;
}

Result<void> check_candidate(std::string_view line) {
  auto fail = [](std::string why) { return std::unexpected(WebrtcError::channel("invalid ice candidate: " + why)); };
  for (char c : line) {
    if (c == '\0' || c == '\r' || c == '\n') return fail("contains a control character");
  }
  const std::vector<std::string_view> tok = sdp_candidate_fields(line);
  if (tok.empty() || !tok[0].starts_with("candidate:")) return fail("must begin with candidate:");
  const std::string_view foundation = tok[0].substr(10);
  if (foundation.empty() || foundation.size() > 32) return fail("bad foundation");
  for (char c : foundation) {
    if (!ice_char(c)) return fail("bad foundation");
  }
  if (tok.size() < 8) return fail("too few fields");
  if (!all_digits(tok[1], 3) || number(tok[1]) < 1 || number(tok[1]) > 256) return fail("bad component");
  for (char c : tok[2]) {
    if (!ice_char(c) && c != '-') return fail("bad transport");
  }
  if (!all_digits(tok[3], 10) || number(tok[3]) > 0xFFFFFFFFull) return fail("bad priority");
  for (char c : tok[4]) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == ':' || c == '-' || c == '%' || c == '_';
    if (!ok) return fail("bad address");
  }
  if (!all_digits(tok[5], 5) || number(tok[5]) > 65535) return fail("bad port");
  if (tok[6] != "typ") return fail("missing typ");
  const std::string_view type = tok[7];
  if (type != "host" && type != "srflx" && type != "prflx" && type != "relay") return fail("unknown type");
  return {};
}

}  // namespace webrtc_core::native_peer
