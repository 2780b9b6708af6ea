#pragma once
// The page protocol of the `uihost` scheme: routing, the index page with its
// module loader, confined asset serving, content types and navigation rules.
// Pure functions; the web view glue lives in webview.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webview_host {

inline constexpr std::string_view kScheme = "uihost";
// The page's own origin: the one host of the scheme anything is served on.
inline constexpr std::string_view kPageOrigin = "uihost://index.html";
inline constexpr std::string_view kPageUrl = "uihost://index.html/";
inline constexpr std::string_view kEditsUrl = "uihost://index.html/__edits";
inline constexpr std::string_view kEventsUrl = "uihost://index.html/__events";
// Where the page posts a script message too long for the script channel:
// a synchronous request whose body is the message's text.
inline constexpr std::string_view kMessagesUrl = "uihost://index.html/__messages";
// Texts longer than this (in UTF-16 units) take the messages request.
inline constexpr std::size_t kLongMessage = 64 * 1024;
// The embedded web apps' own host: their folder is served there and only
// there, so an app's frame has an origin of its own, never the page's.
inline constexpr std::string_view kEmbedOrigin = "uihost://puter-apps";
// The folder beside "assets" that the embedded host serves.
inline constexpr std::string_view kEmbedFolder = "puter-apps";
// The header that carries the page load's token on channel requests.
inline constexpr std::string_view kTokenHeader = "uihost-token";

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  const std::string* header(std::string_view name) const;
  std::string body_text() const { return {body.begin(), body.end()}; }
};

HttpResponse text_response(int status, std::string_view body);
// 403 "Forbidden" as plain text, which a frame shows (a body of no type
// would become a download).
HttpResponse forbidden_response();
// 404 "Not Found" as plain text, for a host the scheme does not serve.
HttpResponse not_found_response();

// The three page scripts of the component framework that the module loader embeds.
struct PageScripts {
  std::string interpreter_core;
  std::string native_bindings;
  std::string query_channel;
};

// The path of a scheme URI (without query and fragment); the host part is
// ignored. An empty path counts as "/".
std::string uri_path(std::string_view uri);

enum class Route { Index, Events, Edits, Messages, File, Forbidden, Embedded, NotFound };
Route route_for_path(std::string_view path);
// The route of one request. On the page's own host (exactly
// "uihost://index.html", no user, port or other spelling): Forbidden unless
// the request carries no Origin header or the page's own, then as the path
// says; frames of other hosts and data: frames (origin "null") reach
// nothing there, assets included. On the embedded apps' host (exactly
// "uihost://puter-apps"): Embedded, whatever the path. Any other host:
// NotFound.
Route route_request(std::string_view uri, const std::optional<std::string>& origin);

// Percent-decodes a URL path. Nothing when the result is not valid UTF-8.
// A "%" not followed by two hex digits stays as it is.
std::optional<std::string> percent_decode(std::string_view path);

// The script world of the page's message bridge, and the event the page's
// module loader hands its messages to the bridge with.
inline constexpr std::string_view kPageWorld = "uihost-page";
inline constexpr std::string_view kPageMessageEvent = "uihost-ipc";

// The built-in index page.
std::string default_index_page();
// The module loader for one page load. The token lives only in the loader's
// module scope: it is never put on `window`.
std::string module_loader(const PageScripts& scripts, std::string_view root_id, bool headless, std::string_view token);
// The bridge the host injects into the top frame only, in a script world of
// its own where the message handler lives: it posts what the page's loader
// dispatches on its document. Frames reach neither that world nor the top
// document, so no frame's message reaches the host.
std::string page_bridge_script();
// Custom head before the first "</head>", then the loader before the first
// "</body>". Fails with "Head element to exist" / "Body element to exist".
std::expected<std::string, std::string> assemble_index(const std::optional<std::string>& custom_index,
                                                       const std::optional<std::string>& custom_head,
                                                       std::string_view loader);
// Scripts, styles, images, media, fonts, frames, workers and connections only
// from the application's own scheme, data: and blob:.
std::string_view content_security_policy();
HttpResponse index_response(std::string page);
// The policy every embedded-host answer carries as a header: the app's own
// host, data: and blob: only, so a frame of the page's host cannot be nested
// in an app, directly or through data:, blob: or srcdoc frames.
std::string_view embedded_content_security_policy();

// Which folder holds "assets": beside the executable, else under the system
// folder, else the executable's folder (where nothing will be found).
std::filesystem::path choose_base_folder(const std::filesystem::path& exe_dir,
                                         const std::filesystem::path& system_dir = "/usr/lib/Quarn");
// Serves a percent-decoded path: only "/assets/..." inside <base>/assets, with
// no empty, ".", ".." or NUL segment and the resolved file (symlinks followed)
// still inside; else 404 "Not Found". A folder or a read failure: 500.
HttpResponse serve_asset(const std::filesystem::path& base, std::string_view decoded_path);
// Serves a percent-decoded path of the embedded host: "/<file>" inside
// <base>/puter-apps under the same rules, with the embedded policy header on
// every answer; else 404.
HttpResponse serve_embedded(const std::filesystem::path& base, std::string_view decoded_path);

// The Content-Type of a served file from its name and its first bytes.
std::string content_type_for(std::string_view file_name, std::span<const std::uint8_t> head);
// A type by content signature, or nothing.
std::optional<std::string> detect_by_signature(std::span<const std::uint8_t> head);

enum class Navigation { Allow, OpenExternal, Refuse };
// The navigation rule for the main frame and every subframe.
Navigation decide_navigation(std::string_view url);
// Whether the main frame may show this address: only the page's own host.
bool main_frame_address_ok(std::string_view url);
// Whether a link may be opened by the desktop: absolute http and https URLs
// with a host, and mailto URLs.
bool openable_external_url(std::string_view url);

}  // namespace webview_host
