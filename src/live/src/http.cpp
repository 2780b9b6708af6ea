// The HTTP client of git over peer, on libcurl, off the interface thread.
#include <curl/curl.h>

#include <mutex>

#include <support/encoding.hpp>

#include "quarn_live/engine.hpp"

namespace quarn_live {

namespace px = quarn_client::proxy;

namespace {

// The raw body that still fits one response frame once base64-encoded.
constexpr std::size_t kMaxRawBody = (kMaxProxyFrameBytes / 4) * 3 - 4096;

// Both callbacks fill this for a single transfer. It lives on the stack of perform, which reads it
// once the transfer has ended.
struct Collected {
  std::string body;
  std::vector<px::Header> headers;
  bool too_large = false;
};

// libcurl hands the body over in pieces of size * n bytes. Taking fewer than offered makes it stop
// with a write error, which is how an oversized answer is cut short.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t len = size * n;
  // Tested before the append, so the body never grows past kMaxRawBody; a body of exactly that
  // size still passes.
  if (c->body.size() + len > kMaxRawBody) {
    c->too_large = true;
    return 0;  // ends the transfer
  }
  c->body.append(data, len);
  return len;
}

// Called once per header line, the status line and the closing blank line included. It returns len
// even for a line it skips, since any other count would end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    c->headers.clear();  // a new response (after a 100 Continue)
    return len;
  }
  // The first colon splits the line, so "Host: a:80" gives "Host" and "a:80". The blank line that
  // ends the headers has no colon and is skipped.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // A value that is not UTF-8 drops that one header; the rest of the response is kept.
  if (support::is_valid_utf8(value)) c->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

// Accepts the characters HTTP allows in a token. A space or line break is refused, as it would
// split the request line.
bool method_token(std::string_view m) {
  if (m.empty()) return false;
  for (char ch : m) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

px::ProxyResponse perform(const px::GitHttp& request, const std::optional<std::string>& socks) {
  // The global setup of libcurl must run once before its handles are used, and workers may arrive
  // here at the same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  px::ProxyResponse out;
  out.id = request.id;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    out.error = "could not build the HTTP client";
    return out;
  }
  Collected c;
  std::string body;
  if (auto decoded = support::base64_decode(request.body_b64)) body.assign(decoded->begin(), decoded->end());
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the temporary string may go at once. The list itself
  // must last until the transfer is over.
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect goes back to the requester as it came; 302 counts as ok below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this, libcurl may use signals for timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kProxyTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kProxyTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &c);
  const std::string method = method_token(request.method) ? request.method : "GET";
  // This replaces just the method word, so a request with a body, which libcurl would send as
  // POST, can go out as PUT.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) {
    // libcurl keeps this pointer without copying, so body must stay unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets the body hold zero bytes; otherwise libcurl would measure it as a C
    // string.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (socks) {
    // The proxy resolves names itself, so no lookup leaves this device.
    const std::string proxy = "socks5h://" + *socks;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Checked before the code: stopping in on_body also comes back as a write error, which would
  // hide the real reason.
  if (c.too_large) {
    out.error = std::string(kProxyTooLarge);
    return out;
  }
  if (code != CURLE_OK) {
    out.error = curl_easy_strerror(code);
    return out;
  }
  out.status = static_cast<std::uint16_t>(status);
  // A 404 is not ok, yet its status, headers and body are still passed on, with no error text.
  out.ok = status >= 200 && status < 400;
  out.headers = std::move(c.headers);
  out.body_b64 = support::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()));
  return out;
}

// A plain function: the request moves into the worker's job without a
// coroutine frame around the lambda.
ui_runtime::Task<px::ProxyResponse> fetch_with_curl(px::GitHttp request, std::optional<std::string> socks) {
  // The job owns both values, because it runs on a worker after this function has returned.
  return ui_runtime::spawn_blocking([request = std::move(request), socks = std::move(socks)] {
    return perform(request, socks);
  });
}

}  // namespace

HttpFetch curl_fetch() { return fetch_with_curl; }

}  // namespace quarn_live
