// Proxy serving: git HTTP requests and onion deliveries an own device asks
// for over its live link, each checked against lists built from the user's
// own records.
#include <algorithm>

#include <support/encoding.hpp>

#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;
namespace px = quarn_client::proxy;

namespace {

// The id is the request's own, so the requester can match the refusal to what it asked. Status 0
// is used where no HTTP status applies, such as a missing client, a failed send or an oversized
// reply.
px::ProxyResponse refusal(const std::string& id, std::uint16_t status, std::string error) {
  px::ProxyResponse r;
  r.id = id;
  r.ok = false;
  r.status = status;
  r.error = std::move(error);
  return r;
}

// Keeps the list free of empty entries and exact duplicates. The comparison is case-sensitive, so
// "Git.example.org" and "git.example.org" are two entries.
void add_host(std::vector<std::string>& hosts, std::string host) {
  if (host.empty() || std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return;
  hosts.push_back(std::move(host));
}

// The authority of a URL ("" when it has no "://").
std::optional<std::string> authority_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  return std::string(rest);
}

bool header_text_safe(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; a view built from the literal alone
  // would stop before it and look only for CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Collects hosts from two places: the contacts' gitMailbox and gitUrl, and the session's remotes.
// The list is built anew for each git request, so a removed contact's host is gone from the next
// one unless another record still names it.
Task<std::vector<std::string>> LiveEngine::allowed_git_hosts(ApiHandlePtr api) {
  std::vector<std::string> hosts;
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  for (const Json& c : contacts_of(contacts.body)) {
    for (std::string_view key : {"gitMailbox", "gitUrl"}) {
      const Json* v = member(c, key);
      if (v == nullptr || !v->is_string()) continue;
      std::optional<std::string> auth = authority_of(v->as_string());
      if (!auth) continue;
      std::string host = auth->substr(auth->rfind('@') == std::string::npos ? 0 : auth->rfind('@') + 1);
      add_host(hosts, host.substr(0, host.find(':')));
    }
  }
  auto session_asking = api->dispatch("GET", "/auth/session", Json::object());
  const api_core::Response session = co_await std::move(session_asking);
  if (const Json* remotes = member(session.body, "remotes"); remotes != nullptr && remotes->is_array()) {
    for (const Json& r : remotes->items()) {
      const Json* url = member(r, "url");
      if (url == nullptr || !url->is_string()) continue;
      std::optional<std::string> auth = authority_of(url->as_string());
      if (!auth) continue;
      add_host(hosts, auth->substr(0, auth->find(':')));
    }
  }
  co_return hosts;
}

// Takes onion addresses from a contact's gitUrl and from its device list. Entries may repeat,
// which does not matter for a membership check.
Task<std::vector<std::string>> LiveEngine::known_onions(ApiHandlePtr api) {
  std::vector<std::string> onions;
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  for (const Json& c : contacts_of(contacts.body)) {
    const std::string url = text_of(c, "gitUrl");
    if (url.size() >= 6 && url.starts_with("onion:")) onions.push_back(url);
    const Json* devices = member(c, "peerDevices");
    // peerDevices is a string that itself contains a JSON array, hence the second parse. If it is
    // missing or does not parse, only this contact's devices are skipped; a gitUrl found above
    // stays in the list.
    if (devices == nullptr || !devices->is_string()) continue;
    auto parsed = support::parse_json(devices->as_string());
    if (!parsed || !parsed->is_array()) continue;
    for (const Json& d : parsed->items()) {
      std::string onion = text_of(d, "onionAddress");
      if (!onion.empty()) onions.push_back(std::move(onion));
    }
  }
  co_return onions;
}

// The URL is checked against `hosts` before the headers are looked at, and both checks come before
// the HTTP client is called. The request goes out through the link layer's SOCKS proxy setting.
Task<px::ProxyResponse> LiveEngine::proxy_git_http(px::GitHttp request, std::vector<std::string> hosts) {
  auto decoded = support::base64_decode(request.body_b64);
  if (!decoded) request.body_b64.clear();
  if (!px::allow_git_url(request.url, hosts)) co_return refusal(request.id, 403, "git host is not allowlisted");
  // A header that could end the request line early is never sent.
  for (const auto& [name, value] : request.headers) {
    if (!header_text_safe(name) || !header_text_safe(value)) {
      co_return refusal(request.id, 400, "header with a line break or NUL");
    }
  }
  if (!http_) co_return refusal(request.id, 0, "no HTTP client");
  // Copied before the request is moved into http_, then written over whatever id the client's
  // response carries, so the reply matches the request.
  const std::string id = request.id;
  auto fetching = http_(std::move(request), links_->socks_proxy());
  px::ProxyResponse response = co_await std::move(fetching);
  response.id = id;
  co_return response;
}

// The request names a contact, not an address. The address is looked up here and must also be in
// `onions`, so the requester cannot choose a free destination.
Task<px::ProxyResponse> LiveEngine::proxy_onion_send(px::OnionSend request, std::vector<std::string> onions) {
  auto looking = links_->contact_onion(request.contact_id);
  const std::optional<std::string> address = co_await std::move(looking);
  if (!address || !px::allow_onion(*address, onions)) {
    co_return refusal(request.id, 403, "onion address is not on a contact");
  }
  auto sending = links_->onion_send(request.contact_id, request.frame);
  const Done sent = co_await std::move(sending);
  if (!sent) co_return refusal(request.id, 0, sent.error());
  px::ProxyResponse ok;
  ok.id = request.id;
  ok.ok = true;
  // No HTTP exchange took place; 200 just marks a frame that onion_send reported as sent.
  ok.status = 200;
  co_return ok;
}

// True means the frame was proxy traffic and is dealt with; false means it parsed as neither
// request nor response.
Task<bool> LiveEngine::handle_proxy_frame(ApiHandlePtr api, std::string requester, std::string frame) {
  std::optional<px::ProxyRequest> request = px::parse_request(frame);
  if (!request) co_return px::parse_response(frame).has_value();
  // Requests are served only for links whose id starts with kSelfPrefix. One from another link is
  // consumed without a reply.
  if (!requester.starts_with(kSelfPrefix)) co_return true;
  // A slow host holds only its own request, never the frame round.
  ui_runtime::spawn_app(serve_proxy_request(std::move(api), std::move(requester), std::move(*request)));
  co_return true;
}

// Runs detached from handle_proxy_frame, so it takes its arguments by value; references would
// point into a coroutine that has already finished. Only the list that the request kind needs is
// built.
Task<void> LiveEngine::serve_proxy_request(ApiHandlePtr api, std::string requester, px::ProxyRequest request) {
  px::ProxyResponse response;
  if (auto* git = std::get_if<px::GitHttp>(&request)) {
    auto listing = allowed_git_hosts(api);
    std::vector<std::string> hosts = co_await std::move(listing);
    auto serving = proxy_git_http(std::move(*git), std::move(hosts));
    response = co_await std::move(serving);
  } else {
    auto listing = known_onions(api);
    std::vector<std::string> onions = co_await std::move(listing);
    auto serving = proxy_onion_send(std::move(std::get<px::OnionSend>(request)), std::move(onions));
    response = co_await std::move(serving);
  }
  std::string text = px::encode_response(response);
  // The limit applies to the encoded text, not the raw body, and a text of exactly
  // kMaxProxyFrameBytes still goes out. A longer one is replaced by a short refusal with the same
  // id, so the requester gets an answer rather than silence.
  if (text.size() > kMaxProxyFrameBytes) {
    text = px::encode_response(refusal(response.id, 0, std::string(kProxyTooLarge)));
  }
  auto sending = links_->dc_send(requester, std::move(text));
  (void)co_await std::move(sending);
}

}  // namespace quarn_live
