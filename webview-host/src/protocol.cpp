/*
 * Decides how requests from the page are answered and puts the index page together. route_request
 * picks a route from an address's host, the Origin and the path; percent_decode gives a path the
 * form that the serving functions expect, and these look it up in one folder with symlinks
 * resolved. The index is made in steps: module_loader writes the script block, assemble_index
 * places it in the HTML and index_response adds the policy header. Further checks classify link
 * targets by their text. The functions keep no state between calls.
 */
#include "support/encoding.hpp"
#include "webview_host/protocol.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/json.hpp"

namespace webview_host {

namespace fs = std::filesystem;

// Names compare without regard to case and the first match wins. The pointer aims into headers, so
// adding a header may invalidate it; null means there is no such header.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

// Sets no Content-Type; callers that need one add it.
HttpResponse text_response(int status, std::string_view body) {
  HttpResponse r;
  r.status = status;
  r.body.assign(body.begin(), body.end());
  return r;
}

HttpResponse forbidden_response() {
  HttpResponse r = text_response(403, "Forbidden");
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

HttpResponse not_found_response() {
  HttpResponse r = text_response(404, "Not Found");
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

std::string uri_path(std::string_view uri) {
  std::string_view rest = uri;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.empty()) return "/";
  return std::string(rest);
}

// Slashes at both ends are ignored for the reserved names, so "/__edits/" is still Edits. Other
// paths are File whether or not such a file exists.
Route route_for_path(std::string_view path) {
  if (path.empty() || path == "/") return Route::Index;
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed == "__events") return Route::Events;
  if (trimmed == "__edits") return Route::Edits;
  if (trimmed == "__messages") return Route::Messages;
  return Route::File;
}

namespace {

// Whether the address is on exactly this host: the origin, then the end or
// a path, query or fragment.
bool on_host(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

// The order of the checks decides: the embed host is routed before the Origin is looked at, other
// foreign hosts are NotFound, and on the page's host an Origin that differs from the page's is
// Forbidden whatever the path. A request without an Origin goes on to the path.
Route route_request(std::string_view uri, const std::optional<std::string>& origin) {
  if (on_host(uri, kEmbedOrigin)) return Route::Embedded;
  if (!on_host(uri, kPageOrigin)) return Route::NotFound;
  if (origin && *origin != kPageOrigin) return Route::Forbidden;
  return route_for_path(uri_path(uri));
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A '%' without two hex digits after it is kept, so "%4" and "%zz" stay while "%41" becomes "A".
// There is a single pass: "%2541" gives "%41". The result is nullopt when the decoded bytes are
// not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_digit(path[i + 1]);
      int lo = hex_digit(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  if (!support::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string default_index_page() {
  return "<!DOCTYPE html>\n"
         "<html>\n"
         "    <head>\n"
         "        <title>Quarn</title>\n"
         "        <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
         "user-scalable=no\">\n"
         "        <!-- CUSTOM HEAD -->\n"
         "    </head>\n"
         "    <body>\n"
         "        <div id=\"main\"></div>\n"
         "        <!-- MODULE LOADER -->\n"
         "    </body>\n"
         "</html>\n";
}

// Returns two script elements as HTML text. The token, the root id and the URLs pass through
// quote_json_string to become JavaScript literals, while the texts in scripts go in unquoted, as
// code.
std::string module_loader(const PageScripts& scripts, std::string_view root_id, bool headless, std::string_view token) {
  std::string out;
  out += "<script type=\"module\">\n";
  // The token stays in this module's scope; the wrappers below add it to the
  // page's own messages, which go to the host's bridge as an event on this
  // document, and to its channel requests.
  out += "const uihostToken = " + support::quote_json_string(token) + ";\n";
  // The block keeps its own references to browser functions, so a page script that later replaces
  // JSON.stringify does not change what these wrappers call. post takes text that begins with "{"
  // (character code 123): with token T, {"method":"x"} travels as {"token":"T","method":"x"}. A
  // text longer than kLongMessage goes unspliced, with the token in a header. For XHR, open notes
  // whether the URL is a channel and send adds the header, since headers can be set only between
  // those two calls.
  out += R"JS({
  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const PageMessage = CustomEvent;
  const xhrOpen = XMLHttpRequest.prototype.open;
  const xhrSend = XMLHttpRequest.prototype.send;
  const xhrSetHeader = XMLHttpRequest.prototype.setRequestHeader;
  // The token goes in as the message's first member, spliced into the text:
  // a message of megabytes is not read and written again on its way. The
  // host reads the text strictly, so a second "token" drops the message.
  const tokenMember = stringify("token") + ":" + stringify(uihostToken) + ",";
  const post = (text) => {
    if (typeof text !== "string" || text.charCodeAt(0) !== 123) return;
    if (text.length > )JS" + std::to_string(kLongMessage) + R"JS() {
      // The script channel copies and converts a text several times on its
      // way to the host; a request's body arrives as the bytes. It is
      // synchronous, so no later message overtakes it.
      const request = new XMLHttpRequest();
      try {
        xhrOpen.call(request, "POST", )JS" + support::quote_json_string(kMessagesUrl) + R"JS(, false);
        xhrSetHeader.call(request, "uihost-token", uihostToken);
        xhrSend.call(request, text);
      } catch (e) {}
      return;
    }
    dispatch.call(document, new PageMessage(")JS" +
         std::string(kPageMessageEvent) + R"JS(", { detail: "{" + tokenMember + text.slice(1) }));
  };
  Object.defineProperty(window, "ipc", { value: Object.freeze({ postMessage: post }), configurable: false, writable: false });
  const isChannel = (url) => {
    try {
      const u = new URL(String(url), document.baseURI);
      return u.protocol === "uihost:" && /^\/*(__edits|__events)\/*$/.test(u.pathname);
    } catch (e) { return false; }
  };
  const channelRequests = new WeakSet();
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    if (isChannel(url)) channelRequests.add(this); else channelRequests.delete(this);
    return xhrOpen.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function (...args) {
    if (channelRequests.has(this)) xhrSetHeader.call(this, "uihost-token", uihostToken);
    return xhrSend.apply(this, args);
  };
  const pageFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = input instanceof Request ? input.url : input;
    if (!isChannel(url)) return pageFetch(input, init);
    const options = Object.assign({}, init);
    const headers = new Headers(options.headers || (input instanceof Request ? input.headers : undefined));
    headers.set("uihost-token", uihostToken);
    options.headers = headers;
    return pageFetch(input, options);
  };
}
)JS";
  out += scripts.interpreter_core;
  out += "\n";
  out += scripts.native_bindings;
  out += "\n";
  // NativeInterpreter must be defined by now, so this line has to follow the two script texts.
  out += "window.interpreter = new NativeInterpreter(" + support::quote_json_string(kEditsUrl) + ", " +
         support::quote_json_string(kEventsUrl) + ");\n";
  out += "window.onload = function () {\n";
  // Only the top page drives the tree: the index loaded inside a frame stays inert.
  out += "  if (window.top !== window) return;\n";
  out += "  const root = document.getElementById(" + support::quote_json_string(root_id) + ");\n";
  out += "  if (root) {\n";
  out += "    window.interpreter.initialize(root);\n";
  out += "    window.ipc.postMessage(window.interpreter.serializeIpcMessage(\"initialize\"));\n";
  out += "  }\n";
  out += std::string("  window.interpreter.waitForRequest(") + (headless ? "true" : "false") + ");\n";
  out += "};\n";
  out += "</script>\n";
  out += "<script type=\"module\">\n";
  out += scripts.query_channel;
  out += "\n</script>\n";
  return out;
}

// Picks up the events that module_loader's script dispatches on the document and forwards their
// text to WebKit's "ipc" message handler. Both sides take the event name from kPageMessageEvent.
// Without such a handler the script installs nothing.
std::string page_bridge_script() {
  return std::string(R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  document.addEventListener(")JS") +
         std::string(kPageMessageEvent) + R"JS(", (event) => {
    if (typeof event.detail === "string") handler.postMessage(event.detail);
  }, true);
})();)JS";
}

// The tags are matched literally, in lower case, at their first occurrence. The built-in page has
// both, so an error can arise only from a custom index.
std::expected<std::string, std::string> assemble_index(const std::optional<std::string>& custom_index,
                                                       const std::optional<std::string>& custom_head,
                                                       std::string_view loader) {
  std::string page = custom_index ? *custom_index : default_index_page();
  if (custom_head) {
    auto at = page.find("</head>");
    if (at == std::string::npos) return std::unexpected(std::string("Head element to exist"));
    page.insert(at, *custom_head);
  }
  auto at = page.find("</body>");
  if (at == std::string::npos) return std::unexpected(std::string("Body element to exist"));
  page.insert(at, loader);
  return page;
}

// A kind of load that is not listed falls back to default-src 'none' and is blocked. form-action
// needs its own entry because it has no such fallback.
std::string_view content_security_policy() {
  return "default-src 'none'; "
         "script-src uihost: data: blob: 'unsafe-inline' 'unsafe-eval'; "
         "style-src uihost: data: blob: 'unsafe-inline'; "
         "img-src uihost: data: blob:; "
         "media-src uihost: data: blob:; "
         "font-src uihost: data: blob:; "
         "frame-src uihost: data: blob:; "
         "child-src uihost: data: blob:; "
         "worker-src uihost: data: blob:; "
         "connect-src uihost: data: blob:; "
         "manifest-src uihost:; "
         "object-src 'none'; "
         "form-action 'none'";
}

HttpResponse index_response(std::string page) {
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", "text/html");
  r.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy()));
  r.body.assign(page.begin(), page.end());
  return r;
}

// A folder qualifies by having an "assets" directory, and the one under exe_dir wins when both do.
// With neither, exe_dir is returned anyway, so callers cannot assume that assets exist. Passing ec
// makes an unreadable path count as no directory instead of throwing.
fs::path choose_base_folder(const fs::path& exe_dir, const fs::path& system_dir) {
  std::error_code ec;
  if (fs::is_directory(exe_dir / "assets", ec)) return exe_dir;
  if (fs::is_directory(system_dir / "assets", ec)) return system_dir;
  return exe_dir;
}

namespace {

// Compares whole components, not characters: with folder /a/assets the file /a/assets2/x fails at
// the third component, where a text prefix test would pass. Both paths must be canonical, as dots
// and symlinks are not resolved here. The folder itself does not count as inside.
bool inside(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

// Looks at the last segment alone: "a.tar.gz" gives "gz", while "v1.2/readme" and ".profile" give
// nothing.
std::string extension_of(std::string_view name) {
  auto slash = name.rfind('/');
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(file.substr(dot + 1));
}

}  // namespace

std::optional<std::string> detect_by_signature(std::span<const std::uint8_t> h) {
  // Matches from the offset on, and input shorter than the pattern fails. -1 stands for any byte,
  // which is why the list holds ints: as a byte it would equal 0xFF.
  auto starts = [&](std::initializer_list<int> sig, std::size_t offset = 0) {
    if (h.size() < offset + sig.size()) return false;
    std::size_t i = offset;
    for (int b : sig) {
      if (b >= 0 && h[i] != static_cast<std::uint8_t>(b)) return false;
      ++i;
    }
    return true;
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({'G', 'I', 'F', '8'})) return "image/gif";
  if (starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'})) return "image/webp";
  if (starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'A', 'V', 'E'})) return "audio/x-wav";
  // Two letters match easily, so a minimum size is asked for too: the three-byte text "BMX" is not
  // taken for an image.
  if (starts({'B', 'M'}) && h.size() >= 14) return "image/bmp";
  if (starts({0x00, 0x00, 0x01, 0x00})) return "image/x-icon";
  if (starts({'%', 'P', 'D', 'F', '-'})) return "application/pdf";
  if (starts({'P', 'K', 0x03, 0x04})) return "application/zip";
  if (starts({0x1F, 0x8B})) return "application/gzip";
  if (starts({0x00, 'a', 's', 'm'})) return "application/wasm";
  if (starts({'w', 'O', 'F', 'F'})) return "font/woff";
  if (starts({'w', 'O', 'F', '2'})) return "font/woff2";
  if (starts({'O', 'g', 'g', 'S'})) return "audio/ogg";
  if (starts({'I', 'D', '3'})) return "audio/mpeg";
  if (starts({'f', 'L', 'a', 'C'})) return "audio/x-flac";
  if (starts({0x1A, 0x45, 0xDF, 0xA3})) return "video/webm";
  if (starts({'f', 't', 'y', 'p'}, 4)) return "video/mp4";
  return std::nullopt;
}

// The name decides for svg, then the content, then the extension: PNG bytes in "logo.css" are
// served as image/png. Without extension or known signature the type is application/octet-stream,
// while an extension missing from the list, such as "txt", gives text/html.
std::string content_type_for(std::string_view file_name, std::span<const std::uint8_t> head) {
  const std::string ext = extension_of(file_name);
  if (ext == "svg") return "image/svg+xml";
  if (auto detected = detect_by_signature(head); detected && *detected != "text/plain") return *detected;
  if (ext.empty() || !support::is_valid_utf8(ext)) return "application/octet-stream";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "csv") return "text/csv";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "rtf") return "application/rtf";
  if (ext == "mp4") return "video/mp4";
  if (ext == "bin") return "application/octet-stream";
  return "text/html; charset=utf-8";
}

namespace {

// Serves `rest`, a relative path, from `base`/`folder_name`: every segment
// must name something inside the folder, and the resolved file (symlinks
// followed) must still be inside it.
HttpResponse serve_confined(const fs::path& base, std::string_view folder_name, std::string_view rest) {
  const HttpResponse not_found = text_response(404, "Not Found");
  if (rest.empty()) return not_found;
  // Every segment must name something inside the folder.
  std::size_t start = 0;
  // The bound is <= so that a trailing slash is seen: for "a/" the second pass starts at 2, the
  // size, finds an empty segment and refuses.
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    std::string_view seg = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A NUL is refused because the system's file calls would end the name there and look up a
    // different one.
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos) return not_found;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  const fs::path folder = fs::canonical(base / fs::path(std::string(folder_name)), ec);
  if (ec) return not_found;
  // canonical fails for a path that does not exist, so a missing file ends as 404. It also
  // resolves symlinks, without which the inside test would compare the wrong path.
  const fs::path file = fs::canonical(folder / fs::path(std::string(rest)), ec);
  if (ec || !inside(folder, file)) return not_found;
  const HttpResponse failed = text_response(500, "Failed to serve asset");
  // The target exists from here on, so problems give 500 instead of 404; a directory is one of
  // them.
  if (!fs::is_regular_file(file, ec)) return failed;
  // Opening at the end makes tellg report the size, and seekg returns to the start for the read.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return failed;
  const auto size = in.tellg();
  if (size < 0) return failed;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return failed;
  HttpResponse r;
  r.status = 200;
  // The signatures need at most 14 bytes, so 64 are enough. The type is worked out before bytes is
  // moved away because the span points into it.
  const std::size_t head = std::min<std::size_t>(bytes.size(), 64);
  r.headers.emplace_back("Content-Type", content_type_for(rest, std::span(bytes.data(), head)));
  r.body = std::move(bytes);
  return r;
}

}  // namespace

// Expects a path already decoded: the segment checks look for a literal "..", and "%2e%2e" would
// be looked up as an ordinary name.
HttpResponse serve_asset(const fs::path& base, std::string_view decoded_path) {
  constexpr std::string_view prefix = "/assets/";
  if (!decoded_path.starts_with(prefix)) return text_response(404, "Not Found");
  return serve_confined(base, "assets", decoded_path.substr(prefix.size()));
}

std::string_view embedded_content_security_policy() {
  return "default-src 'self' data: blob:; script-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; "
         "style-src 'self' 'unsafe-inline' data:; frame-src 'self' data: blob:; connect-src 'self'";
}

// The policy header goes on refusals as well as on files. The leading slash is stripped because
// serve_confined refuses an empty first segment.
HttpResponse serve_embedded(const fs::path& base, std::string_view decoded_path) {
  HttpResponse r = decoded_path.starts_with('/') ? serve_confined(base, kEmbedFolder, decoded_path.substr(1))
                                                 : text_response(404, "Not Found");
  // A frame shows a refusal as text; a body of no type would be a download.
  if (r.header("Content-Type") == nullptr) r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Content-Security-Policy", std::string(embedded_content_security_policy()));
  return r;
}

namespace {

// Lowers the case of text but not of prefix, so prefix must be passed in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Navigation decide_navigation(std::string_view url) {
  if (url.starts_with("uihost://") || url.starts_with("http://uihost.") || url.starts_with("https://uihost.")) {
    return Navigation::Allow;
  }
  // Previews and print frames of the page's own making.
  if (starts_with_ci(url, "data:") || starts_with_ci(url, "blob:") || url == "about:blank" || url == "about:srcdoc") {
    return Navigation::Allow;
  }
  if (url.starts_with("http://") || url.starts_with("https://")) return Navigation::OpenExternal;
  return Navigation::Refuse;
}

// Narrower than decide_navigation: the data:, blob: and about: addresses allowed there fail here.
bool main_frame_address_ok(std::string_view url) { return on_host(url, kPageOrigin); }

// Accepts mailto with something after the colon, and http or https with a host. The case of the
// scheme does not matter, and bytes from 0x80 up pass the character check.
bool openable_external_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return false;  // no blanks or control characters
  }
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") return !rest.empty();
  if (scheme != "http" && scheme != "https") return false;
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  // A host must be left over: the authority "u@:80" shrinks to ":80" and then to nothing, so the
  // address is refused.
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A "]" marks a bracketed IPv6 host, whose own colons must not be taken for the start of a port.
  if (auto port = authority.rfind(':'); port != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    authority = authority.substr(0, port);
  }
  return !authority.empty();
}

}  // namespace webview_host
