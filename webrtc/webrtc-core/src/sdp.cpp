// The SDP text work of the engine: the setup-role rewrite, the idle status
// object and the checks that remote SDP and candidates pass before they
// reach the stack, which itself takes any text.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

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

namespace {

bool is_local_name(std::string_view name) {
  constexpr std::string_view suffix = ".local";
  if (name.ends_with('.')) name.remove_suffix(1);  // the fully qualified form
  if (name.size() <= suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

std::mutex& resolver_mutex() {
  static std::mutex m;
  return m;
}
LocalNameResolver& replaced_resolver() {
  static LocalNameResolver r;
  return r;
}

}  // namespace

std::optional<std::string> resolve_named_candidate(std::string_view candidate, const LocalNameResolver& resolve) {
  if (!names_a_host(candidate)) return std::string(candidate);
  const std::vector<std::string_view> tok = sdp_candidate_fields(candidate);
  const std::string_view name = tok[4];
  // Only an mDNS name is looked up, and only on the link: any other name
  // would go to a DNS server, which learns whom this device is reaching.
  if (!is_local_name(name) || !resolve) return std::nullopt;
  const std::optional<std::string> address = resolve(name);
  if (!address || !is_ip_literal_address(*address)) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(name.data() - candidate.data());
  std::string out(candidate.substr(0, at));
  out += *address;
  out += candidate.substr(at + name.size());
  return out;
}

std::string sdp_with_named_candidates_resolved(std::string_view sdp, const LocalNameResolver& resolve) {
  std::string out;
  out.reserve(sdp.size());
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    const std::size_t nl = sdp.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? sdp.size() : nl + 1;
    const std::string_view line = sdp.substr(pos, end - pos);
    pos = end;
    if (!(line.starts_with("a=candidate:") && names_a_host(line))) {
      out += line;
      continue;
    }
    std::string_view body = line;
    std::string_view eol;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    eol = line.substr(body.size());
    if (std::optional<std::string> resolved = resolve_named_candidate(body, resolve)) {
      out += *resolved;
      out += eol;
    }
  }
  return out;
}

SignalingBundle without_named_candidates(SignalingBundle bundle) {
  bundle.sdp = sdp_without_named_candidates(bundle.sdp);
  std::erase_if(bundle.ice, [](const IceCandidateJson& c) { return names_a_host(c.candidate); });
  return bundle;
}

bool hosts_line_keeps_local_names_on_link(std::string_view conf) {
  std::istringstream in{std::string(conf)};
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "hosts:") continue;
    // The sources in order: one that may ask a DNS server before an mDNS
    // source that stops there means the name can leave the link.
    bool mdns_pending = false;
    while (words >> word) {
      if (mdns_pending) {
        if (word == "[NOTFOUND=return]" || word == "[notfound=return]") return true;
        mdns_pending = false;
      }
      if (word.starts_with("mdns")) {
        mdns_pending = true;
        continue;
      }
      if (word.starts_with("[")) continue;
      if (word == "files" || word == "myhostname" || word == "mymachines") continue;
      return false;  // dns, resolve or any other source that may ask a server
    }
    return false;
  }
  return false;
}

std::optional<std::string> system_local_name(std::string_view name) {
  if (!is_local_name(name)) return std::nullopt;
  std::ifstream conf("/etc/nsswitch.conf");
  std::stringstream text;
  text << conf.rdbuf();
  if (!hosts_line_keeps_local_names_on_link(text.str())) return std::nullopt;
  // The lookup runs on a thread of its own: an mDNS question nobody answers
  // takes the resolver seconds, and a negotiation waits for none of them.
  struct Lookup {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::string> address;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host = std::string(name)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::optional<std::string> address;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      for (addrinfo* a = found; a != nullptr && !address; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        const void* raw = a->ai_family == AF_INET ? static_cast<const void*>(
                                                        &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                                  : static_cast<const void*>(
                                                        &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            ::inet_ntop(a->ai_family, raw, buf, sizeof(buf)) != nullptr)
          address = std::string(buf);
      }
      ::freeaddrinfo(found);
    }
    std::lock_guard lock(lookup->m);
    lookup->address = std::move(address);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->m);
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(1500), [&] { return lookup->finished; }))
    return std::nullopt;
  return lookup->address;
}

void set_local_name_resolver(LocalNameResolver resolve) {
  std::lock_guard lock(resolver_mutex());
  replaced_resolver() = std::move(resolve);
}

LocalNameResolver local_name_resolver() {
  std::lock_guard lock(resolver_mutex());
  if (replaced_resolver()) return replaced_resolver();
  return [](std::string_view name) { return system_local_name(name); };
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
