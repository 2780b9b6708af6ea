// The page protocol's router and handler over sequences of scheme requests
// (address, Origin header, token header) and script messages across page
// loads: only a request on the page's own host, from the page's own origin
// or none, ever gets the index page, only the first of a load gets it, and
// no other answer holds the load's token; the channels answer only with the
// token. The embedded apps' host answers only with files of their folder,
// each answer with its policy; the page's host never serves that folder, and
// no host serves a file outside its folder. Any other host gets 404. The
// checks here read the address on their own, not through the router.
//
// The input is lines: "!load" starts a new page load; "!msg", then a method
// and a token, is a script message; anything else is a request's address
// followed by its Origin header and its token header ("-" for none, "T" for
// the load's own token).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_host/log.hpp"
#include "webview_host/webview.hpp"

namespace {

class KeptAnswer final : public webview_host::Responder {
 public:
  explicit KeptAnswer(std::optional<webview_host::HttpResponse>& out) : out_(out) {}
  void respond(webview_host::HttpResponse r) override { out_ = std::move(r); }

 private:
  std::optional<webview_host::HttpResponse>& out_;
};

bool own_host(std::string_view uri) {
  constexpr std::string_view page = "uihost://index.html";
  if (uri.substr(0, page.size()) != page) return false;
  return uri.size() == page.size() || uri[page.size()] == '/' || uri[page.size()] == '?' || uri[page.size()] == '#';
}

// The path without query and fragment.
std::string_view raw_path(std::string_view uri) {
  uri.remove_prefix(std::string_view("uihost://index.html").size());
  return uri.substr(0, uri.find_first_of("?#"));
}

// The path with its leading and trailing "/" removed, as the channels are
// named.
std::string_view bare_path(std::string_view uri) {
  std::string_view path = raw_path(uri);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool on_embed_host(std::string_view uri) {
  constexpr std::string_view apps = "uihost://puter-apps";
  if (uri.substr(0, apps.size()) != apps) return false;
  return uri.size() == apps.size() || uri[apps.size()] == '/' || uri[apps.size()] == '?' || uri[apps.size()] == '#';
}

// A base folder whose every file holds a mark of where it lies: the page's
// assets, the apps' folder, and a file beside both that nothing may serve.
const std::filesystem::path& marked_base() {
  static const std::filesystem::path base = [] {
    // Kept for the removal at exit, which may run after the path is gone.
    static char templ[] = "/tmp/quarn-fuzz-router-XXXXXX";
    const char* made = mkdtemp(templ);
    if (made == nullptr) __builtin_trap();
    const std::filesystem::path b(made);
    std::filesystem::create_directories(b / "assets" / "sub");
    std::filesystem::create_directories(b / "puter-apps" / "tasks");
    std::ofstream(b / "assets" / "app.js") << "ASSET-MARK";
    std::ofstream(b / "assets" / "sub" / "x.css") << "ASSET-MARK";
    std::ofstream(b / "puter-apps" / "tasks" / "index.html") << "APP-MARK";
    std::ofstream(b / "puter-apps" / "index.html") << "APP-MARK";
    std::ofstream(b / "secret.txt") << "SECRET-MARK";
    std::error_code ec;
    std::filesystem::create_symlink(b / "assets" / "app.js", b / "puter-apps" / "out.js", ec);
    std::filesystem::create_symlink(b / "puter-apps" / "index.html", b / "assets" / "in.html", ec);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(templ, ignored);
    });
    return b;
  }();
  return base;
}

bool holds(const webview_host::HttpResponse& r, std::string_view mark) {
  return r.body_text().find(mark) != std::string::npos;
}

std::optional<std::string> field(std::string_view line, const std::string& token) {
  if (line == "-") return std::nullopt;
  if (line == "T") return token;
  return std::string(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    webview_host::set_log_sink([](webview_host::LogLevel, std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::vector<std::string_view> lines;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && lines.size() < 256) {
    const auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }

  webview_host::PageProtocol protocol;
  protocol.scripts = webview_host::PageScripts{"", "", ""};
  protocol.edits = std::make_shared<webview_host::EditQueue>();
  protocol.events = std::make_shared<webview_host::WebviewEdits>(nullptr, protocol.edits);
  protocol.base_folder = marked_base();
  protocol.new_load();
  bool index_given = false, initialized = false;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string token = protocol.token;
    if (lines[i] == "!load") {
      protocol.new_load();
      if (protocol.token == token) __builtin_trap();
      index_given = initialized = false;
      ++i;
      continue;
    }
    if (lines[i] == "!msg") {
      if (i + 2 >= lines.size()) break;
      const std::string method(lines[i + 1]);
      const auto given = field(lines[i + 2], token);
      const bool accepted =
          protocol.accept_message(webview_host::IpcMessage{method, support::Json::object({}), given});
      const bool token_ok = given == token;
      if (accepted != (token_ok && !(method == "initialize" && initialized))) __builtin_trap();
      if (accepted && method == "initialize") initialized = true;
      i += 3;
      continue;
    }
    if (i + 2 >= lines.size()) break;
    const std::string uri(lines[i]);
    const auto origin = field(lines[i + 1], token);
    const auto token_header = field(lines[i + 2], token);
    i += 3;
    const bool embedded = on_embed_host(uri);
    const bool from_page = own_host(uri) && (!origin || *origin == "uihost://index.html");
    const std::string_view path = own_host(uri) ? bare_path(uri) : std::string_view();
    // The index is the root alone ("" or "/"); "//" is a file like any other.
    const bool root = own_host(uri) && (raw_path(uri).empty() || raw_path(uri) == "/");
    std::optional<webview_host::HttpResponse> answer;
    protocol.handle(webview_host::SchemeRequest{"GET", uri, std::nullopt, token_header, origin},
                    std::make_unique<KeptAnswer>(answer));
    if (embedded) {
      if (!answer || holds(*answer, token) || holds(*answer, "ASSET-MARK") || holds(*answer, "SECRET-MARK"))
        __builtin_trap();
      if (answer->status == 200 && answer->body_text() != "APP-MARK") __builtin_trap();
      if (answer->status != 200 && answer->status != 404 && answer->status != 500) __builtin_trap();
      const std::string* policy = answer->header("Content-Security-Policy");
      if (policy == nullptr || policy->find("frame-src 'self' data: blob:") == std::string::npos) __builtin_trap();
      continue;
    }
    if (!own_host(uri) && (!answer || answer->status != 404 || holds(*answer, token))) __builtin_trap();
    if (own_host(uri) && !from_page && (!answer || answer->status != 403)) __builtin_trap();
    if (answer && (holds(*answer, "APP-MARK") || holds(*answer, "SECRET-MARK"))) __builtin_trap();
    if (!answer) {
      // Parked: only the page's own edits request with the token.
      if (!from_page || path != "__edits" || token_header != token || !protocol.edits->has_parked()) __builtin_trap();
      continue;
    }
    const bool holds_token = answer->body_text().find(token) != std::string::npos;
    const bool index = from_page && root && !index_given;
    if (holds_token && !index) __builtin_trap();
    if (index) {
      if (answer->status != 200 || !holds_token) __builtin_trap();
      index_given = true;
    }
    if (from_page && (path == "__events" || path == "__edits") && token_header != token && answer->status != 403)
      __builtin_trap();
  }
  return 0;
}
