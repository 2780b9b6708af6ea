#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "webview_host/protocol.hpp"
#include "webview_host/webview.hpp"

namespace fs = std::filesystem;
using namespace webview_host;

namespace {

TEST(PageProtocol, RoutesOnlyThePagesOwnHostAndOrigin) {
  const std::optional<std::string> none, own("uihost://index.html"), null("null"), other("uihost://other");
  struct Case {
    const char* uri;
    std::optional<std::string> origin;
    Route route;
  } cases[] = {
      {"uihost://index.html/", none, Route::Index},
      {"uihost://index.html", none, Route::Index},
      {"uihost://index.html/?x=1#y", own, Route::Index},
      {"uihost://index.html/__edits", none, Route::Edits},
      {"uihost://index.html/__edits/", none, Route::Edits},
      {"uihost://index.html//__events//", own, Route::Events},
      {"uihost://index.html/__events?x#y", own, Route::Events},
      {"uihost://index.html/__messages", own, Route::Messages},
      {"uihost://index.html/__messages", std::string("uihost://puter-apps"), Route::Forbidden},
      {"uihost://index.html/index.html", none, Route::File},
      {"uihost://index.html/assets/app.js", own, Route::File},
      {"uihost://index.html/__editsx", none, Route::File},
      // Another host or another spelling of the host: nothing there.
      {"uihost://other/", none, Route::NotFound},
      {"uihost://other/assets/app.js", none, Route::NotFound},
      {"uihost://index.html.evil/", none, Route::NotFound},
      {"uihost://index.html@evil/", none, Route::NotFound},
      {"uihost://index.html:8080/", none, Route::NotFound},
      {"uihost://INDEX.HTML/", none, Route::NotFound},
      {"uihost:index.html/", none, Route::NotFound},
      {"uihost:///", none, Route::NotFound},
      {"uihost://puter-apps.evil/", none, Route::NotFound},
      {"uihost://puter-apps@index.html/", none, Route::NotFound},
      // The embedded apps' host, whatever the path and the origin: it
      // serves their folder and nothing of the page.
      {"uihost://puter-apps/tasks/index.html?env=app", none, Route::Embedded},
      {"uihost://puter-apps/", own, Route::Embedded},
      {"uihost://puter-apps/__events", std::string("uihost://puter-apps"), Route::Embedded},
      {"uihost://puter-apps", null, Route::Embedded},
      // The page's host asked from an app's frame.
      {"uihost://index.html/__events", std::string("uihost://puter-apps"), Route::Forbidden},
      {"uihost://index.html/", std::string("uihost://puter-apps"), Route::Forbidden},
      {"uihost://index.html/", null, Route::Forbidden},
      {"uihost://index.html/assets/app.js", null, Route::Forbidden},
      {"uihost://index.html/__events", other, Route::Forbidden},
      {"uihost://index.html/__edits", std::string("uihost://index.html/"), Route::Forbidden},
      {"uihost://index.html/", std::string(""), Route::Forbidden},
  };
  for (const auto& c : cases) EXPECT_EQ(route_request(c.uri, c.origin), c.route) << c.uri << " " << c.origin.value_or("-");
}

// Keeps the one answer a request gets.
class KeptAnswer final : public Responder {
 public:
  explicit KeptAnswer(std::optional<HttpResponse>& out) : out_(out) {}
  void respond(HttpResponse r) override { out_ = std::move(r); }

 private:
  std::optional<HttpResponse>& out_;
};

// The handler behind the routes: the index goes out once per load and only
// there holds the token; channel requests need the token and the page's own
// origin; a script message needs the token, and "initialize" counts once.
TEST(PageProtocol, OneIndexPerLoadAndChannelsOnlyForThePage) {
  PageProtocol protocol;
  protocol.scripts = PageScripts{"", "", ""};
  protocol.edits = std::make_shared<EditQueue>();
  protocol.events = std::make_shared<WebviewEdits>(nullptr, protocol.edits);
  protocol.new_load();
  auto ask = [&](std::string uri, std::optional<std::string> origin, std::optional<std::string> token) {
    std::optional<HttpResponse> out;
    protocol.handle(SchemeRequest{"GET", std::move(uri), std::nullopt, std::move(token), std::move(origin)},
                    std::make_unique<KeptAnswer>(out));
    return out;
  };
  const std::string first = protocol.token;
  auto refused = [&](const std::optional<HttpResponse>& r) {
    return r && r->status == 403 && r->body_text().find(protocol.token) == std::string::npos;
  };
  auto elsewhere = ask("uihost://other/", std::nullopt, std::nullopt);
  EXPECT_TRUE(elsewhere && elsewhere->status == 404 && elsewhere->body_text().find(first) == std::string::npos);
  auto app_root = ask("uihost://puter-apps/", std::nullopt, std::nullopt);
  EXPECT_TRUE(app_root && app_root->status == 404 && app_root->body_text().find(first) == std::string::npos);
  EXPECT_TRUE(refused(ask("uihost://index.html/", std::string("null"), std::nullopt)));
  auto page = ask("uihost://index.html/", std::nullopt, std::nullopt);
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_NE(page->body_text().find(first), std::string::npos);
  EXPECT_TRUE(refused(ask("uihost://index.html/", std::nullopt, std::nullopt)));  // a frame loading it again
  EXPECT_TRUE(refused(ask("uihost://index.html/__edits", std::nullopt, std::nullopt)));
  EXPECT_TRUE(refused(ask("uihost://index.html/__edits", std::string("null"), first)));
  EXPECT_FALSE(ask("uihost://index.html/__edits", std::nullopt, first));  // parked for the next batch
  EXPECT_TRUE(protocol.edits->has_parked());

  EXPECT_FALSE(protocol.accept_message(IpcMessage{"initialize", support::Json::object({}), std::nullopt}));
  EXPECT_TRUE(protocol.accept_message(IpcMessage{"initialize", support::Json::object({}), first}));
  EXPECT_FALSE(protocol.accept_message(IpcMessage{"initialize", support::Json::object({}), first}));
  EXPECT_TRUE(protocol.accept_message(IpcMessage{"query", support::Json::object({}), first}));

  protocol.new_load();
  EXPECT_NE(protocol.token, first);
  EXPECT_FALSE(protocol.accept_message(IpcMessage{"query", support::Json::object({}), first}));
  auto again = ask("uihost://index.html/", std::string("uihost://index.html"), std::nullopt);
  ASSERT_TRUE(again && again->status == 200);
  EXPECT_NE(again->body_text().find(protocol.token), std::string::npos);
  EXPECT_TRUE(protocol.accept_message(IpcMessage{"initialize", support::Json::object({}), protocol.token}));
}

// A long message comes as a request's body: it needs the load's token in
// the header and the page's own origin, and then meets the script
// channel's rules (a text that does not read is dropped, "initialize"
// counts once); it is answered at once either way.
TEST(PageProtocol, LongMessagesByRequestKeepTheChannelsRules) {
  PageProtocol protocol;
  protocol.new_load();
  std::vector<IpcMessage> taken;
  protocol.on_message = [&](IpcMessage m) { taken.push_back(std::move(m)); };
  auto post = [&](std::optional<std::string> origin, std::optional<std::string> token, std::string body) {
    std::optional<HttpResponse> out;
    protocol.handle(SchemeRequest{"POST", "uihost://index.html/__messages", std::nullopt, std::move(token),
                                  std::move(origin), std::move(body)},
                    std::make_unique<KeptAnswer>(out));
    return out ? out->status : 0;
  };
  const std::string query = R"({"method":"query","params":{"id":1,"data":{"method":"send","data":"long"}}})";
  EXPECT_EQ(post(std::nullopt, std::nullopt, query), 403);
  EXPECT_EQ(post(std::nullopt, std::string("0123"), query), 403);
  EXPECT_EQ(post(std::string("uihost://puter-apps"), protocol.token, query), 403);
  EXPECT_EQ(post(std::string("null"), protocol.token, query), 403);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(post(std::string("uihost://index.html"), protocol.token, query), 204);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].method, "query");
  EXPECT_EQ(taken[0].params.dump(), R"({"id":1,"data":{"method":"send","data":"long"}})");
  EXPECT_EQ(post(std::nullopt, protocol.token, R"({"method":"query","params":1,"params":2})"), 204);
  EXPECT_EQ(post(std::nullopt, protocol.token, "{\"method\":\"query\""), 204);
  EXPECT_EQ(post(std::nullopt, protocol.token, R"({"method":"initialize","params":{}})"), 204);
  EXPECT_EQ(post(std::nullopt, protocol.token, R"({"method":"initialize","params":{}})"), 204);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].method, "initialize");
  const std::string old = protocol.token;
  protocol.new_load();
  EXPECT_EQ(post(std::nullopt, old, query), 403);
  EXPECT_EQ(taken.size(), 2u);
}

TEST(PageProtocol, PercentDecoding) {
  EXPECT_EQ(percent_decode("/assets/a%20b.png"), "/assets/a b.png");
  EXPECT_EQ(percent_decode("/assets/%2e%2e/x"), "/assets/../x");
  EXPECT_EQ(percent_decode("/a%zz%4"), "/a%zz%4");
  EXPECT_EQ(percent_decode("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(percent_decode("/%ff"), std::nullopt);
  EXPECT_EQ(percent_decode("/%C3"), std::nullopt);
  EXPECT_EQ(percent_decode("/%ED%A0%80"), std::nullopt);  // a UTF-16 surrogate
}

TEST(PageProtocol, IndexAssembly) {
  const std::string loader = "<script>LOADER</script>";
  auto plain = assemble_index(std::nullopt, std::nullopt, loader);
  ASSERT_TRUE(plain);
  std::string expected = default_index_page();
  expected.insert(expected.find("</body>"), loader);
  EXPECT_EQ(*plain, expected);
  EXPECT_TRUE(plain->starts_with("<!DOCTYPE html>\n<html>\n    <head>\n"));
  EXPECT_NE(plain->find("        <div id=\"main\"></div>\n        <!-- MODULE LOADER -->\n"), std::string::npos);

  auto styled = assemble_index(std::nullopt, std::string("<style>b{}</style>"), loader);
  ASSERT_TRUE(styled);
  EXPECT_LT(styled->find("<style>b{}</style>"), styled->find("</head>"));

  // A head that itself holds "</body>" receives the loader inside the head.
  auto odd = assemble_index(std::nullopt, std::string("<template></body></template>"), loader);
  ASSERT_TRUE(odd);
  EXPECT_LT(odd->find(loader), odd->find("</head>"));

  EXPECT_EQ(assemble_index(std::string("<html><body></body></html>"), std::string("x"), loader).error(),
            "Head element to exist");
  EXPECT_EQ(assemble_index(std::string("<html><head></head></html>"), std::nullopt, loader).error(),
            "Body element to exist");
}

TEST(PageProtocol, ModuleLoaderKeepsTheTokenOffWindow) {
  PageScripts scripts{"/*core*/", "/*bindings*/", "/*queries*/"};
  const std::string loader = module_loader(scripts, "ma\"in", true, "0123abcd");
  EXPECT_NE(loader.find("const uihostToken = \"0123abcd\";"), std::string::npos);
  EXPECT_EQ(loader.find("window.uihostToken"), std::string::npos);
  EXPECT_NE(loader.find("new NativeInterpreter(\"uihost://index.html/__edits\", \"uihost://index.html/__events\")"),
            std::string::npos);
  EXPECT_NE(loader.find("document.getElementById(\"ma\\\"in\")"), std::string::npos);
  EXPECT_NE(loader.find("window.interpreter.waitForRequest(true);"), std::string::npos);
  EXPECT_LT(loader.find("/*bindings*/"), loader.find("/*queries*/"));
  EXPECT_EQ(module_loader(scripts, "main", false, "t").find("waitForRequest(true)"), std::string::npos);
}

TEST(PageProtocol, IndexAnswerCarriesThePolicyAndNoOpenOrigin) {
  auto r = index_response("<html></html>");
  EXPECT_EQ(r.status, 200);
  ASSERT_NE(r.header("content-type"), nullptr);
  EXPECT_EQ(*r.header("Content-Type"), "text/html");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr);
  ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
  const std::string& csp = *r.header("Content-Security-Policy");
  for (const char* directive : {"default-src 'none'", "img-src uihost: data: blob:", "connect-src uihost: data: blob:",
                                "frame-src uihost: data: blob:", "media-src uihost: data: blob:"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  EXPECT_EQ(csp.find("http"), std::string::npos);
}

TEST(PageProtocol, ContentTypes) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  const std::uint8_t text[] = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* name;
    std::span<const std::uint8_t> head;
    const char* type;
  } cases[] = {
      {"app.js", text, "text/javascript; charset=utf-8"},
      {"app.mjs", text, "text/javascript; charset=utf-8"},
      {"a.css", text, "text/css; charset=utf-8"},
      {"a.json", text, "application/json; charset=utf-8"},
      {"a.jsonld", text, "application/ld+json"},
      {"a.csv", text, "text/csv"},
      {"a.ico", text, "image/vnd.microsoft.icon"},
      {"a.rtf", text, "application/rtf"},
      {"a.mp4", text, "video/mp4"},
      {"a.bin", text, "application/octet-stream"},
      {"a.txt", text, "text/html; charset=utf-8"},
      {"a.html", text, "text/html; charset=utf-8"},
      {"noext", text, "application/octet-stream"},
      {"picture.txt", png, "image/png"},
      {"picture.js", png, "image/png"},
      {"picture.svg", png, "image/svg+xml"},
      {"A.JS", text, "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name, c.head), c.type) << c.name;
}

class AssetFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn-assets-XXXXXX";
    root_ = mkdtemp(templ);
    fs::create_directories(root_ / "base" / "assets" / "sub");
    write(root_ / "base" / "assets" / "app.js", "console.log(1);");
    write(root_ / "base" / "assets" / "sub" / "my file.txt", "hi");
    write(root_ / "base" / "secret.txt", "beside, not inside");
    write(root_ / "outside.txt", "outside");
    fs::create_symlink(root_ / "outside.txt", root_ / "base" / "assets" / "link.txt");
    fs::create_symlink(root_ / "base" / "assets" / "app.js", root_ / "base" / "assets" / "inner-link.js");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path root_;
};

TEST_F(AssetFolder, ServesOnlyFilesInsideTheAssetsFolder) {
  const fs::path base = root_ / "base";
  auto js = serve_asset(base, "/assets/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body_text(), "console.log(1);");
  EXPECT_EQ(*js.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(serve_asset(base, *percent_decode("/assets/sub/my%20file.txt")).body_text(), "hi");
  EXPECT_EQ(serve_asset(base, "/assets/inner-link.js").status, 200);

  const std::string home_file = (root_ / "outside.txt").string();
  const std::string refused[] = {
      home_file,                                     // an absolute path anywhere
      "/assets/../secret.txt",                       // climbing
      *percent_decode("/assets/%2e%2e/secret.txt"),  // climbing, encoded
      "/assets/link.txt",                            // a symlink out of the folder
      "/assets//app.js",                             // an empty segment
      "/assets/./app.js",
      "/assets/",
      "/secret.txt",
      "/index.html",
      std::string("/assets/app.js\0x", 16),
      "/assets/missing.js",
  };
  for (const auto& path : refused) {
    auto r = serve_asset(base, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body_text(), "Not Found") << path;
  }
  auto folder = serve_asset(base, "/assets/sub");
  EXPECT_EQ(folder.status, 500);
  EXPECT_EQ(folder.body_text(), "Failed to serve asset");
}

// The embedded host serves the apps' folder beside "assets" under the same
// confinement, every answer with its policy header; neither host serves the
// other's folder.
TEST_F(AssetFolder, EmbeddedHostServesOnlyTheAppsFolder) {
  const fs::path base = root_ / "base";
  fs::create_directories(base / "puter-apps" / "tasks");
  write(base / "puter-apps" / "tasks" / "index.html", "<h1>Tasks</h1>");
  fs::create_symlink(base / "assets" / "app.js", base / "puter-apps" / "page-script.js");
  const std::string policy =
      "default-src 'self' data: blob:; script-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; "
      "style-src 'self' 'unsafe-inline' data:; frame-src 'self' data: blob:; connect-src 'self'";
  auto page = serve_embedded(base, "/tasks/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body_text(), "<h1>Tasks</h1>");
  EXPECT_EQ(*page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(*page.header("Content-Security-Policy"), policy);
  for (const std::string path : {"/", "", "/../assets/app.js", "/page-script.js", "/assets/app.js", "/tasks//index.html",
                                 "/../secret.txt", "/tasks/missing.html", "tasks/index.html"}) {
    auto r = serve_embedded(base, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(*r.header("Content-Security-Policy"), policy) << path;
  }
  EXPECT_EQ(serve_asset(base, "/assets/../puter-apps/tasks/index.html").status, 404);
  EXPECT_EQ(serve_asset(base, "/puter-apps/tasks/index.html").status, 404);
}

TEST_F(AssetFolder, BaseFolderPrefersTheExecutablesAssets) {
  fs::create_directories(root_ / "exe");
  fs::create_directories(root_ / "system" / "assets");
  EXPECT_EQ(choose_base_folder(root_ / "base", root_ / "system"), root_ / "base");
  EXPECT_EQ(choose_base_folder(root_ / "exe", root_ / "system"), root_ / "system");
  EXPECT_EQ(choose_base_folder(root_ / "exe", root_ / "nowhere"), root_ / "exe");
  // With neither, nothing is served: no folder "assets" at the root either.
  EXPECT_EQ(serve_asset(choose_base_folder(root_ / "exe", root_ / "nowhere"), "/assets/app.js").status, 404);
}

TEST(PageProtocol, NavigationRules) {
  struct Case {
    const char* url;
    Navigation decision;
  } cases[] = {
      {"uihost://index.html/", Navigation::Allow},
      {"http://uihost.index.html/", Navigation::Allow},
      {"https://uihost.x/", Navigation::Allow},
      {"data:text/html,<p>preview</p>", Navigation::Allow},
      {"blob:uihost://index.html/1234", Navigation::Allow},
      {"about:blank", Navigation::Allow},
      {"about:srcdoc", Navigation::Allow},
      {"https://example.org/", Navigation::OpenExternal},
      {"http://example.org/", Navigation::OpenExternal},
      {"file:///etc/passwd", Navigation::Refuse},
      {"ssh://host", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"about:config", Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url), c.decision) << c.url;
}

TEST(PageProtocol, MainFrameShowsOnlyThePage) {
  for (const char* ok : {"uihost://index.html/", "uihost://index.html", "uihost://index.html/?x#y"})
    EXPECT_TRUE(main_frame_address_ok(ok)) << ok;
  for (const char* refused : {"uihost://puter-apps/tasks/index.html", "uihost://other/", "uihost://index.html.evil/",
                              "data:text/html,x", "about:blank", "https://example.org/"})
    EXPECT_FALSE(main_frame_address_ok(refused)) << refused;
}

TEST(PageProtocol, ExternalLinksOpenOnlyForWebAndMail) {
  for (const char* ok : {"https://example.org/a?b#c", "http://user@host:8080/", "HTTPS://EXAMPLE.ORG", "mailto:a@b.c",
                         "https://[::1]/"}) {
    EXPECT_TRUE(openable_external_url(ok)) << ok;
  }
  for (const char* no : {"file:///etc/passwd", "ssh://host", "/relative", "relative.html", "https:/x", "https://",
                         "mailto:", "javascript:alert(1)", "https://a b/", "", "smb://host/share", "-https://x"}) {
    EXPECT_FALSE(openable_external_url(no)) << no;
  }
}

}  // namespace
