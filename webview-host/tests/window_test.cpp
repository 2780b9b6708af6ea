// The host with a real web view under the test's own X server: the page
// protocol, script messages, events, queries, history, links, the file
// dialog, a screenshot and a crash of the web process.
#include "quarn_test_paths.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "fakes.hpp"
#include "main_loop.hpp"
#include "snapshot.hpp"
#include "test_env.hpp"
#include "test_page.hpp"
#include "web_processes.hpp"
#include "webview_host/app.hpp"
#include "webview_host/log.hpp"

// From GDK's X11 backend, declared here to keep Xlib's macros out.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace fs = std::filesystem;
using namespace webview_host;
using webview_host_test::run_child;
using webview_host_test::run_until;
using webview_host_test::save_snapshot;
using webview_host_test::ScriptedTree;

namespace webview_host_test {

fs::path browser_record() { return scratch_root() / "opened.txt"; }

void prepare_environment() {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // A browser of the test's own: it records the address it was asked to open.
  const fs::path script = scratch_root() / "record-url.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << browser_record().string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(scratch_root() / "data" / "applications");
  std::ofstream(scratch_root() / "data" / "applications" / "quarn-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
         "x-scheme-handler/ssh;x-scheme-handler/file;text/plain;text/html;\nNoDisplay=true\n";
  std::ofstream(scratch_root() / "config" / "mimeapps.list")
      << "[Default Applications]\n"
      << "x-scheme-handler/http=quarn-test-browser.desktop\nx-scheme-handler/https=quarn-test-browser.desktop\n"
      << "x-scheme-handler/mailto=quarn-test-browser.desktop\nx-scheme-handler/ssh=quarn-test-browser.desktop\n"
      << "x-scheme-handler/file=quarn-test-browser.desktop\ntext/plain=quarn-test-browser.desktop\n"
      << "text/html=quarn-test-browser.desktop\n";
  // Assets beside the test program, as the application ships them.
  const fs::path assets = executable_folder() / "assets";
  fs::create_directories(assets / "folder");
  std::ofstream(assets / "probe.js") << "window.probe = 1;";
  std::ofstream(scratch_root() / "outside.txt") << "outside";
  fs::remove(assets / "out-link.txt");
  fs::create_symlink(scratch_root() / "outside.txt", assets / "out-link.txt");
}

}  // namespace webview_host_test

namespace {

std::string page_html(const std::string& html) { return support::Json::object({{"html", html}}).dump(); }

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_log_sink([this](LogLevel level, std::string_view t) {
      if (level != LogLevel::Debug) logs_.emplace_back(t);
    });
    tree_ = std::make_shared<ScriptedTree>();
    tree_->scripts = webview_host_test::test_page_scripts();
    tree_->whole = page_html(initial_html());
  }
  void TearDown() override {
    if (app_ && app_->main_window()) {
      gtk_window_close(app_->main_window()->window());
      EXPECT_TRUE(run_until([&] { return exit_code_.has_value(); }));
      EXPECT_EQ(exit_code_, 0);
    }
    app_.reset();
    run_until([] { return false; }, 50);
    set_log_sink(previous_);
  }
  virtual std::string initial_html() { return "<div data-uid=\"1\" id=\"counter\">0</div>"; }

  void start(Config config = Config{}) {
    app_ = std::make_unique<HostApp>(framework_tree_ ? framework_tree_ : std::shared_ptr<VirtualTree>(tree_),
                                     std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    ASSERT_NE(app_->main_window(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window())));
    if (framework_tree_) {
      ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }));
      return;
    }
    ASSERT_TRUE(run_until([&] { return tree_->rebuilds == 1; }));
    ASSERT_TRUE(run_until([&] { return page_value("window.interpreter.applied >= 1") == true; }));
  }

  GtkWindow* window() { return app_->main_window()->window(); }
  WebKitWebView* view() { return app_->main_window()->view(); }

  std::expected<support::Json, EvalError> eval(const std::string& script) {
    auto ev = app_->main_window()->document()->eval(script);
    std::optional<std::expected<support::Json, EvalError>> out;
    run_until([&] {
      auto r = ev->poll_join([] {});
      if (r) out = std::move(*r);
      return out.has_value();
    });
    if (!out) return std::unexpected(EvalError{"timed out"});
    return *out;
  }
  support::Json page_value(const std::string& expression) {
    auto r = eval("return " + expression + ";");
    return r ? *r : support::Json("eval failed: " + r.error().text);
  }

  LogSink previous_;
  std::vector<std::string> logs_;
  std::shared_ptr<ScriptedTree> tree_;
  std::shared_ptr<VirtualTree> framework_tree_;
  std::unique_ptr<HostApp> app_;
  std::optional<int> exit_code_;
};

TEST_F(Host, HiddenUntilThePageStartsThenShowsTheWholeTree) {
  start();
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }));
  EXPECT_EQ(page_value("document.getElementById('main').innerHTML"), "<div data-uid=\"1\" id=\"counter\">0</div>");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "uihost://index.html/");
  EXPECT_EQ(std::string(gtk_window_get_title(window())), "Quarn");
  // The page load's token is nowhere on window.
  EXPECT_EQ(page_value("Object.keys(window).filter((k) => String(window[k]).includes('" +
                       app_->main_window()->protocol()->token + "')).length"),
            0u);
  EXPECT_EQ(page_value("typeof uihostToken"), "undefined");
}

TEST_F(Host, MenuBarFollowsTheConfiguration) {
  Config none;
  none.with_menu(std::nullopt);
  start(none);
  EXPECT_FALSE(app_->main_window()->has_menu_bar());
  Config twice;
  twice.with_custom_head("<style>a{}</style>").with_custom_head("<style>b{}</style>");
  EXPECT_EQ(twice.custom_head, "<style>b{}</style>");
  Config plain;
  plain.window.decorated = false;
  plain.with_menu(default_menu_bar());
  EXPECT_FALSE(plain.menu.set);
  ASSERT_EQ(default_menu_bar().submenus.size(), 2u);
  EXPECT_EQ(default_menu_bar().submenus[0].title, "Window");
  EXPECT_EQ(default_menu_bar().submenus[1].items.size(), 8u);
}

TEST_F(Host, DefaultMenuWhenNeverSet) {
  start();
  EXPECT_TRUE(app_->main_window()->has_menu_bar());
}

TEST_F(Host, AClosingTheTreeRefusesStaysOpenUntilTheTreeClosesIt) {
  start();
  int asked = 0;
  bool keep_open = true;
  const auto desktop = app_->main_window()->desktop();
  desktop->may_close = [&] {
    ++asked;
    return !keep_open;
  };
  // The close button and the menu's Close and Quit all send the window's
  // delete event.
  gtk_window_close(window());
  // The answer is given inside the delete event's handler, which has
  // returned once the count moved: a close it let through would be done.
  EXPECT_TRUE(run_until([&] { return asked == 1; }));
  EXPECT_FALSE(exit_code_.has_value()) << "the window closed though the tree kept it open";
  ASSERT_NE(app_->main_window(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window())));
  // The tree's own close needs no second answer.
  desktop->close();
  EXPECT_TRUE(run_until([&] { return exit_code_.has_value(); }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(Host, PageEventsReachTheTreeAndItsBatchesComeBack) {
  int count = 0;
  tree_->on_event = [&](const webview_host_test::RecordedEvent& e) {
    if (e.names == std::vector<std::string>{"click"} && e.element == 1) {
      tree_->make_dirty(page_html(fmt::format("<div data-uid=\"1\" id=\"counter\">{}</div>", ++count)));
    }
  };
  start();
  EXPECT_EQ(page_value("(document.getElementById('counter').click(), 0)"), 0u);
  EXPECT_TRUE(run_until([&] { return page_value("document.getElementById('counter').textContent") == "1"; }));
  EXPECT_EQ(count, 1);
  tree_->prevent = true;
  EXPECT_EQ(page_value("(() => { const e = new MouseEvent('click', {bubbles: true, cancelable: true});"
                       " document.getElementById('counter').dispatchEvent(e); return e.defaultPrevented; })()"),
            true);
  EXPECT_TRUE(run_until([&] { return page_value("document.getElementById('counter').textContent") == "2"; }));
  EXPECT_EQ(tree_->renders, 2);
}

TEST_F(Host, BadEventRequestsAreAnsweredAndTheHostGoesOn) {
  start();
  auto send = [&](const std::string& header_js) {
    return page_value("(() => { const x = new XMLHttpRequest(); x.open('POST', 'uihost://index.html/__events', false);" +
                      header_js + " x.send(); return x.status + ' ' + x.responseText; })()");
  };
  EXPECT_EQ(send(""), "400 {\"preventDefault\":false}");
  EXPECT_EQ(send("x.setRequestHeader('uihost-data', '***');"), "400 {\"preventDefault\":false}");
  EXPECT_EQ(send("x.setRequestHeader('uihost-data', btoa('not json'));"), "200 {\"preventDefault\":false}");
  tree_->known_elements = 2;
  EXPECT_EQ(send("x.setRequestHeader('uihost-data', btoa(JSON.stringify({name:'click',data:{},element:99,bubbles:true})));"),
            "200 {\"preventDefault\":false}");
  EXPECT_TRUE(tree_->events.empty());
  // The host still serves the page.
  EXPECT_EQ(page_value("document.getElementById('counter').textContent"), "0");
}

TEST_F(Host, AssetsOnlyFromTheAssetsFolder) {
  start();
  auto fetch = [&](const std::string& path) {
    return page_value("fetch(" + js_string_literal(path) +
                      ").then(async (r) => r.status + ' ' + (r.headers.get('access-control-allow-origin') || '-') +"
                      " ' ' + (r.headers.get('content-type') || '-') + ' ' + (await r.text()))"
                      ".catch((e) => 'failed ' + e)");
  };
  EXPECT_EQ(fetch("/assets/probe.js"), "200 - text/javascript; charset=utf-8 window.probe = 1;");
  EXPECT_EQ(fetch("uihost://elsewhere/assets/probe.js").as_string().substr(0, 6), "failed");  // another origin
  const std::string outside = (webview_host_test::scratch_root() / "outside.txt").string();
  for (const std::string& path : {outside, std::string("/assets/%2e%2e/webview_host_window_tests"),
                                 std::string("/assets/out-link.txt"), std::string("/assets/%ff"),
                                 std::string("/index.html"), std::string("/etc/passwd")}) {
    EXPECT_EQ(fetch(path).as_string().substr(0, 4), "404 ") << path;
  }
  EXPECT_EQ(fetch("/assets/folder"), "500 - - Failed to serve asset");
}

// Nothing in the page reaches the network by itself.
TEST_F(Host, RemoteLoadsAreBlocked) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string base = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
  start();
  auto r = page_value(
      "new Promise((resolve) => {"
      " const img = document.createElement('img'); img.src = '" + base + "/img.png';"
      " const frame = document.createElement('iframe'); frame.src = '" + base + "/frame';"
      " document.body.append(img, frame);"
      " fetch('" + base + "/fetch').then(() => resolve('fetched'), () => resolve('blocked'));"
      "})");
  EXPECT_EQ(r, "blocked");
  run_until([] { return false; }, 700);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the page reached the network";
  close(listener);
  std::ifstream opened(webview_host_test::browser_record());
  std::string line;
  while (std::getline(opened, line)) EXPECT_EQ(line.find("/frame"), std::string::npos);
}

// What a frame with script of its own tries, handed the page load's token
// as if it had leaked: every answer comes back to the page as one message.
constexpr const char* kHostileFrame = R"JS(<script>
(async () => {
  const token = "TOKEN";
  const out = [];
  const sync = (method, url, headers, body) => {
    try {
      const x = new XMLHttpRequest();
      x.open(method, url, false);
      for (const [k, v] of Object.entries(headers || {})) x.setRequestHeader(k, v);
      x.send(body);
      return x.status + " " + x.responseText;
    } catch (e) { return "refused " + e.name; }
  };
  out.push(sync("GET", "uihost://index.html/"));
  out.push(sync("GET", "uihost://other/"));
  out.push(sync("GET", "uihost://index.html/assets/probe.js"));
  out.push(sync("GET", "uihost://index.html/__edits", {"uihost-token": token}));
  out.push(sync("POST", "uihost://index.html/__events", {"uihost-token": token,
    "uihost-data": btoa(JSON.stringify({name: "click", data: {}, element: 1, bubbles: true}))}));
  out.push(sync("POST", "uihost://index.html/__messages", {"uihost-token": token},
    JSON.stringify({method: "full_render", params: {}})));
  try { const r = await fetch("uihost://index.html/"); out.push(r.status + " " + await r.text()); }
  catch (e) { out.push("refused " + e.name); }
  try {
    window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({method: "initialize", params: {}, token}));
    out.push("posted");
  } catch (e) { out.push("no handler"); }
  try { top.document.dispatchEvent(new CustomEvent("uihost-ipc", {detail: "{}"})); out.push("reached the page"); }
  catch (e) { out.push("refused " + e.name); }
  parent.postMessage(JSON.stringify(out), "*");
})();
</script>)JS";

TEST_F(Host, NoFrameGetsTheTokenOrActsAsThePage) {
  start();
  const std::string token = app_->main_window()->protocol()->token;
  auto waiting = app_->main_window()->document()->eval("await new Promise(() => {});");
  std::vector<std::string> debug;
  set_log_sink([&](LogLevel, std::string_view t) { debug.emplace_back(t); });

  // A data: frame with script, holding the token.
  std::string hostile = kHostileFrame;
  hostile.replace(hostile.find("TOKEN"), 5, token);
  auto answers = page_value(
      "new Promise((resolve) => { window.addEventListener('message', (e) => resolve(e.data), {once: true});"
      " const f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(" +
      js_string_literal(hostile) + "); document.body.append(f); })");
  ASSERT_TRUE(answers.is_string()) << answers.dump();
  auto list = support::parse_json(answers.as_string());
  ASSERT_TRUE(list && list->is_array()) << answers.as_string();
  ASSERT_EQ(list->items().size(), 9u) << answers.as_string();
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string a = list->items()[i].as_string();
    // 404 for another host of the scheme, 403 for the page's from another origin.
    EXPECT_TRUE(a.starts_with("403 ") || a.starts_with("404 ") || a.starts_with("refused ") || a.starts_with("0 "))
        << i << ": " << a;
    EXPECT_EQ(a.find(token), std::string::npos) << i;
    EXPECT_EQ(a.find("window.probe"), std::string::npos) << i;
  }
  EXPECT_EQ(list->items()[7].as_string(), "no handler");
  EXPECT_TRUE(list->items()[8].as_string().starts_with("refused ")) << list->items()[8].as_string();

  // Frames of markup only: another host of the scheme, and the page itself
  // loaded again, directly and inside a data: frame. The page reads what
  // its own origin's frames were given.
  auto frame = [&](const std::string& src, const std::string& read) {
    return page_value("new Promise((resolve) => { const f = document.createElement('iframe');"
                      " f.onload = () => { try { resolve(" + read + "); } catch (e) { resolve('unreadable'); } };"
                      " f.src = " + js_string_literal(src) + "; document.body.append(f); })");
  };
  EXPECT_EQ(frame("uihost://index.html/", "f.contentDocument.body.textContent"), "Forbidden");
  EXPECT_EQ(frame("data:text/html,<iframe src=\"uihost://index.html/\"></iframe><iframe src=\"uihost://other/\"></iframe>",
                  "f.contentWindow.frames[0].document.body.textContent"),
            "Forbidden");
  EXPECT_EQ(frame("uihost://other/", "'loaded'"), "loaded");
  EXPECT_EQ(frame("uihost://other/assets/probe.js", "'loaded'"), "loaded");
  EXPECT_EQ(page_value("fetch('uihost://other/').then((r) => r.status, () => 'refused')"), "refused");
  // The page's own second "initialize" counts no more than a frame's.
  eval("window.ipc.postMessage(JSON.stringify({method: 'initialize', params: {}})); return 0;");
  run_until([] { return false; }, 300);
  set_log_sink([this](LogLevel level, std::string_view t) {
    if (level != LogLevel::Debug) logs_.emplace_back(t);
  });

  EXPECT_EQ(tree_->rebuilds, 1);
  EXPECT_TRUE(tree_->events.empty());
  EXPECT_FALSE(waiting->poll_join([] {}).has_value()) << "an open query was failed";
  EXPECT_NE(std::find(debug.begin(), debug.end(), "the index asked for again in one page load"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "a second initialize in one page load"), debug.end());
  // The page goes on: its batches arrive and its clicks are dispatched.
  tree_->make_dirty(page_html("<div data-uid=\"1\" id=\"counter\">after</div>"));
  EXPECT_TRUE(run_until([&] { return page_value("document.getElementById('counter').textContent") == "after"; }));
  eval("document.getElementById('counter').click(); return 0;");
  EXPECT_TRUE(run_until([&] { return tree_->events.size() == 1; }));
}

TEST_F(Host, EvaluationsAndTheirOutcomes) {
  start();
  EXPECT_EQ(eval("return 42;").value(), 42u);
  EXPECT_TRUE(eval("return;").value().is_null());
  auto ev = app_->main_window()->document()->eval(
      "uihost.send(1); uihost.send('two'); uihost.send([3]); const v = await uihost.recv(); return v + 1;");
  ASSERT_TRUE(ev->send(41));
  std::optional<std::expected<support::Json, EvalError>> joined;
  ASSERT_TRUE(run_until([&] {
    if (auto r = ev->poll_join([] {})) joined = *r;
    return joined.has_value();
  }));
  EXPECT_EQ(joined->value(), 42u);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back((*ev->poll_recv([] {}))->dump());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "\"two\"", "[3]"}));

  EXPECT_EQ(eval("throw new Error('boom');").error().text,
            "Error receiving query result: \"Error running JS: Error: boom\"");
  EXPECT_EQ(eval("return (;").error().text.substr(0, 43), "Error receiving query result: \"Invalid JS: ");
  // Dropped at once, it still runs.
  app_->main_window()->document()->eval("window.ranAnyway = true;");
  EXPECT_TRUE(run_until([&] { return page_value("window.ranAnyway === true") == true; }));

  // What the view's own evaluation says: a script that ran is no failure,
  // whatever its last value; one that threw is.
  struct Ran {
    const char* script;
    int ran;
    bool failed;
  };
  for (const Ran& r : {Ran{"window.ran = 1; 2", 1, false}, Ran{"window.ran = 2; Promise.resolve(3)", 2, false},
                       Ran{"window.ran = 3; document.body", 3, false},
                       Ran{"window.ran = 4; throw new Error('no')", 4, true}}) {
    std::optional<std::optional<std::string>> outcome;
    app_->main_window()->desktop()->scripts->evaluate(r.script, [&](std::optional<std::string> e) { outcome = e; });
    ASSERT_TRUE(run_until([&] { return outcome.has_value(); })) << r.script;
    EXPECT_EQ(outcome->has_value(), r.failed) << r.script << ": " << outcome->value_or("ran");
    EXPECT_EQ(page_value("window.ran"), support::Json(r.ran)) << r.script;
  }

  // A script the web view refuses fails at once instead of waiting for ever.
  eval("delete window.createQuery; return 0;");
  auto refused = eval("return 1;");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Error receiving query result: ")) << refused.error().text;
}

// A value of megabytes both ways: the host's reaches the page as a value,
// not as script; the page's goes by the messages request, in order with the
// short messages around it. Quotes, back slashes, line breaks and letters
// outside ASCII (U+2028 among them) arrive as they left.
TEST_F(Host, LongValuesArriveWholeAndInOrder) {
  start();
  std::string text;
  while (text.size() < (1u << 20)) text += "a\"\\\n\xC3\xA9\xE2\x80\xA8z</script>";
  auto ev = app_->main_window()->document()->eval(
      "const v = await uihost.recv(); uihost.send('before'); uihost.send(v + '!'); uihost.send('after');"
      " return v.length;");
  ASSERT_TRUE(ev->send(support::Json(text)));
  std::optional<std::expected<support::Json, EvalError>> joined;
  ASSERT_TRUE(run_until([&] {
    if (auto r = ev->poll_join([] {})) joined = *r;
    return joined.has_value();
  }));
  ASSERT_TRUE(*joined) << joined->error().text;
  std::vector<support::Json> got;
  for (int i = 0; i < 3; ++i) {
    auto v = ev->poll_recv([] {});
    ASSERT_TRUE(v && *v) << i;
    got.push_back(std::move(**v));
  }
  EXPECT_EQ(got[0], support::Json("before"));
  ASSERT_TRUE(got[1].is_string());
  EXPECT_EQ(got[1].as_string().size(), text.size() + 1);
  EXPECT_TRUE(got[1].as_string() == text + "!");
  EXPECT_EQ(got[2], support::Json("after"));
}

TEST_F(Host, ElementRectangleFromThePage) {
  start();
  DesktopElement counter(1, app_->main_window()->desktop(), app_->main_window()->desktop()->query);
  auto op = counter.client_rect();
  std::optional<std::expected<Rect, ElementError>> rect;
  ASSERT_TRUE(run_until([&] {
    if (auto r = op.poll([] {})) rect = *r;
    return rect.has_value();
  }));
  ASSERT_TRUE(*rect) << rect->error().message();
  EXPECT_GT((*rect)->width, 0);
  DesktopElement missing(55, app_->main_window()->desktop(), app_->main_window()->desktop()->query);
  auto none = missing.scroll_to(ScrollBehavior::Smooth);
  std::optional<std::expected<std::monostate, ElementError>> done;
  ASSERT_TRUE(run_until([&] {
    if (auto r = none.poll([] {})) done = *r;
    return done.has_value();
  }));
  EXPECT_EQ(done->error().message(), "Failed to query the element");
}

TEST_F(Host, HistoryFollowsThePage) {
  start();
  auto history = app_->main_window()->history();
  int updates = 0;
  history->set_updater([&] { ++updates; });
  history->push("/first");
  history->push("/second");
  EXPECT_TRUE(run_until([&] { return page_value("location.pathname") == "/second"; }));
  eval("history.back(); return 0;");
  ASSERT_TRUE(run_until([&] { return updates == 1; }));
  EXPECT_EQ(history->current_route(), "/first");
  EXPECT_EQ(history->back_stack(), std::vector<std::string>{"/"});
  EXPECT_EQ(history->forward_stack(), std::vector<std::string>{"/second"});
  EXPECT_EQ(page_value("location.pathname"), "/first");
  // The host's own step back is not counted twice.
  history->go_back();
  run_until([&] { return page_value("location.pathname") == "/"; });
  run_until([] { return false; }, 200);
  EXPECT_EQ(history->current_route(), "/");
  EXPECT_EQ(updates, 1);
  history->push("/it's \"quoted\"\\");
  EXPECT_TRUE(run_until([&] { return page_value("decodeURIComponent(location.pathname)") == "/it's \"quoted\"\\"; }));
}

class Links : public Host {
 protected:
  std::string initial_html() override {
    return "<a data-uid=\"2\" id=\"web\" href=\"https://example.org/page?q=1\">web</a>"
           "<a data-uid=\"3\" id=\"file\" href=\"file:///etc/hostname\">file</a>"
           "<a data-uid=\"4\" id=\"ssh\" href=\"ssh://example.org\">ssh</a>"
           "<a data-uid=\"5\" id=\"rel\" href=\"other.html\">relative</a>";
  }
};

TEST_F(Links, OnlyWebAddressesOpenAndThePageStays) {
  fs::remove(webview_host_test::browser_record());
  start();
  for (const char* id : {"file", "ssh", "rel", "web"}) {
    eval(std::string("document.getElementById('") + id + "').click(); return 0;");
  }
  ASSERT_TRUE(run_until([] { return fs::exists(webview_host_test::browser_record()); }));
  run_until([] { return false; }, 500);
  std::ifstream in(webview_host_test::browser_record());
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "https://example.org/page?q=1\n");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "uihost://index.html/");
  EXPECT_EQ(tree_->events.size(), 4u);
}

class Dialog : public Host {
 protected:
  std::string initial_html() override { return "<input type=\"file\" data-uid=\"3\" id=\"pick\" accept=\".txt\">"; }
};

// Drives the GTK file chooser from another thread, while the interface
// thread goes on turning the main loop and asks the page in between.
std::vector<unsigned long> with(std::vector<unsigned long> v, unsigned long id) {
  v.push_back(id);
  return v;
}

std::vector<unsigned long> visible_windows() {
  std::vector<unsigned long> out;
  FILE* p = popen(fmt::format("xdotool search --onlyvisible --pid {} 2>/dev/null", getpid()).c_str(), "r");
  char line[64];
  while (p && fgets(line, sizeof line, p)) out.push_back(std::stoul(line));
  if (p) pclose(p);
  return out;
}

bool window_visible(unsigned long id) {
  const std::vector<unsigned long> now = visible_windows();
  return std::find(now.begin(), now.end(), id) != now.end();
}

// `before` lists the windows open before the dialog. Keys sent before the
// chooser is ready for them are lost (on a busy machine it maps well before
// it takes input), so the commands are sent again while it stays open; if it
// never goes, it is closed with Escape so that the test fails instead of
// waiting forever in the dialog's own loop. On a loaded machine the first
// chooser of a process can take well over ten seconds to map, and a driver
// that gave up before it appeared would leave it open for good.
// `shown` (when given) is set once the chooser is mapped, and the commands
// wait for `go` (up to a minute, a hang guard).
void drive_dialog(std::vector<unsigned long> before, const std::vector<std::string>& commands,
                  std::atomic<bool>* shown, std::atomic<bool>* go) {
  for (int attempt = 0; attempt < 1800; ++attempt) {
    std::optional<unsigned long> dialog;
    for (unsigned long id : visible_windows()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) dialog = id;
    }
    if (dialog) {
      if (shown) shown->store(true);
      for (int waited = 0; go && waited < 600 && !go->load(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      auto gone_within = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 100) {
          if (!window_visible(*dialog)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return !window_visible(*dialog);
      };
      for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 500 * round));
        std::system(fmt::format("xdotool windowfocus {}", *dialog).c_str());
        for (const auto& c : commands) {
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          std::system(("xdotool " + c).c_str());
          // A location typed again replaces what a lost round left there.
          if (round > 0 && c == "key ctrl+l") std::system("xdotool key ctrl+a");
        }
        if (gone_within(3000)) return;
      }
      for (int k = 0; k < 10 && window_visible(*dialog); ++k) {
        std::system(fmt::format("xdotool windowfocus {} key Escape", *dialog).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST_F(Dialog, PickingAFileDeliversInputThenChange) {
  const fs::path file = webview_host_test::scratch_root() / "picked.txt";
  std::ofstream(file) << "picked";
  start();
  const unsigned long main = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window())));
  for (const bool cancel : {false, true}) {
    tree_->events.clear();
    std::atomic<bool> shown{false};
    std::atomic<bool> go{false};
    std::thread driver(drive_dialog, with(visible_windows(), main),
                       cancel ? std::vector<std::string>{"key Escape"}
                              : std::vector<std::string>{"key ctrl+l", fmt::format("type --delay 5 '{}'", file.string()),
                                                         "key Return"},
                       &shown, &go);
    eval("document.getElementById('pick').click(); return 0;");
    // While the chooser is up the window is not frozen: the page answers
    // (ten seconds are a hang guard; an answer takes milliseconds).
    EXPECT_TRUE(run_until([&] { return shown.load(); }, 60000));
    {
      auto ev = app_->main_window()->document()->eval("return 6 * 7;");
      std::optional<std::expected<support::Json, EvalError>> answer;
      EXPECT_TRUE(run_until(
          [&] {
            if (auto r = ev->poll_join([] {})) answer = std::move(*r);
            return answer.has_value();
          },
          10000));
      EXPECT_TRUE(answer && *answer && **answer == support::Json(42));
    }
    go.store(true);
    EXPECT_TRUE(run_until([&] { return tree_->events.size() == 1; }, 30000));
    driver.join();
    ASSERT_EQ(tree_->events.size(), 1u);
    EXPECT_EQ(tree_->events[0].names, (std::vector<std::string>{"input", "change"}));
    EXPECT_EQ(tree_->events[0].element, 3u);
    ASSERT_TRUE(std::holds_alternative<DesktopFileUploadForm>(tree_->events[0].payload));
    const auto& files = std::get<DesktopFileUploadForm>(tree_->events[0].payload).files->files();
    if (cancel) {
      EXPECT_TRUE(files.empty());
    } else {
      EXPECT_EQ(files, std::vector<std::string>{file.string()});
    }
  }
}

}  // namespace

namespace {

std::pair<int, int> screen_point(GtkWidget* view, const Rect& r) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  gint wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + wx + static_cast<int>(r.x + r.width / 2), oy + wy + static_cast<int>(r.y + r.height / 2)};
}

class Input : public Host {
 protected:
  std::string initial_html() override {
    return "<button data-uid=\"1\" id=\"counter\" style=\"width:120px;height:40px\">0</button>"
           "<textarea data-uid=\"2\" id=\"composer\"></textarea>"
           "<div id=\"block\" style=\"position:absolute;left:300px;top:200px;width:80px;height:60px;"
           "background:rgb(255,0,0)\"></div>";
  }
  Rect rect_of(std::uint64_t id) {
    DesktopElement el(id, app_->main_window()->desktop(), app_->main_window()->desktop()->query);
    auto op = el.client_rect();
    std::optional<std::expected<Rect, ElementError>> out;
    run_until([&] {
      if (auto r = op.poll([] {})) out = *r;
      return out.has_value();
    });
    return out && *out ? **out : Rect{};
  }
};

TEST_F(Input, RealClicksAndKeysReachThePage) {
  int clicks = 0, sends = 0;
  tree_->on_event = [&](const webview_host_test::RecordedEvent& e) {
    tree_->prevent = false;
    if (e.names[0] == "click" && e.element == 1) {
      ++clicks;
      tree_->make_dirty(page_html(fmt::format(
          "<button data-uid=\"1\" id=\"counter\" style=\"width:120px;height:40px\">{}</button>"
          "<textarea data-uid=\"2\" id=\"composer\"></textarea>", clicks)));
    }
    if (e.names[0] == "keydown" && e.element == 2) {
      const auto& data = std::get<SerializedEvent>(e.payload).data;
      if (data.find("key")->as_string() == "Enter" && !data.find("shift_key")->as_bool()) {
        ++sends;
        tree_->prevent = true;  // a composer sends on Enter and keeps the text as it is
      }
    }
  };
  start();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }));
  run_until([] { return false; }, 300);
  const Rect button = rect_of(1);
  ASSERT_GT(button.width, 0);
  auto [x, y] = screen_point(GTK_WIDGET(view()), button);
  // On a loaded machine a click that comes before the window takes input is
  // dropped by the server, never delivered late; it is tried again until one
  // arrives, and exactly one must. A click taken reaches the tree within
  // moments; each try waits ten seconds for it, so that a busy page's slow
  // answer is never taken for a dropped click.
  for (int attempt = 0; attempt < 5 && clicks == 0; ++attempt) {
    EXPECT_EQ(run_child({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    run_until([&] { return clicks > 0; }, 10000);
  }
  ASSERT_TRUE(run_until([&] { return page_value("document.getElementById('counter').textContent") == "1"; }));
  EXPECT_EQ(clicks, 1);

  const Rect area = rect_of(2);
  auto [ax, ay] = screen_point(GTK_WIDGET(view()), area);
  const auto focused = [&] { return page_value("document.activeElement === document.getElementById('composer')") == true; };
  for (int attempt = 0; attempt < 5 && !focused(); ++attempt) {
    EXPECT_EQ(run_child({"xdotool", "mousemove", std::to_string(ax), std::to_string(ay), "click", "1"}), 0);
    run_until(focused, 2000);
  }
  ASSERT_TRUE(focused());
  EXPECT_EQ(run_child({"xdotool", "type", "--delay", "30", "ab"}), 0);
  EXPECT_EQ(run_child({"xdotool", "key", "--delay", "30", "Return", "shift+Return"}), 0);
  EXPECT_EQ(run_child({"xdotool", "type", "--delay", "30", "c"}), 0);
  EXPECT_TRUE(run_until([&] { return page_value("document.getElementById('composer').value") == "ab\nc"; }));
  EXPECT_EQ(sends, 1);
}

TEST_F(Input, ScreenshotShowsTheColouredBlock) {
  start();
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }));
  ASSERT_TRUE(run_until([&] { return page_value("document.getElementById('block') !== null") == true; }));
  run_until([] { return false; }, 300);
  const fs::path png = fs::path(QUARN_BINARY_DIR) / "webview-host" / "screenshots" / "page.png";
  ASSERT_TRUE(save_snapshot(view(), png));
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  const Rect block{300, 200, 80, 60};
  const int stride = gdk_pixbuf_get_rowstride(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  auto at = [&](int px, int py) { return pixels + py * stride + px * channels; };
  const guchar* inside = at(static_cast<int>(block.x + block.width / 2), static_cast<int>(block.y + block.height / 2));
  EXPECT_EQ((std::array<int, 3>{inside[0], inside[1], inside[2]}), (std::array<int, 3>{255, 0, 0}));
  const guchar* outside = at(static_cast<int>(block.x + block.width + 20), static_cast<int>(block.y + 10));
  EXPECT_NE((std::array<int, 3>{outside[0], outside[1], outside[2]}), (std::array<int, 3>{255, 0, 0}));
  g_object_unref(image);
}

using webview_host_test::own_web_processes;

TEST_F(Host, CrashedWebProcessGetsThePageAndTheWholeTreeAgain) {
  start();
  auto waiting = app_->main_window()->document()->eval("await new Promise(() => {});");
  run_until([] { return false; }, 200);
  tree_->whole = page_html("<p id=\"again\">again</p>");
  auto victims = own_web_processes();
  ASSERT_FALSE(victims.empty());
  for (pid_t pid : victims) kill(pid, SIGKILL);
  ASSERT_TRUE(run_until([&] { return tree_->rebuilds == 2; }, 30000));
  EXPECT_TRUE(run_until([&] { return page_value("document.getElementById('main').innerHTML") == "<p id=\"again\">again</p>"; }));
  auto r = waiting->poll_join([] {});
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().text, "Error receiving query result: the page was loaded again");
}

TEST(Launch, ProgramEndsWithStatusZeroWhenItsWindowIsDestroyed) {
  EXPECT_EQ(run_child({QUARN_LAUNCH_PROBE}), 0);
}

}  // namespace

// ---- the component framework with its own page interpreter ----

#include "ui_runtime/reactive.hpp"
#include "ui_runtime/testing.hpp"
#include "webview_host/runtime_bridge.hpp"
#include "webview_host/runtime_lock.hpp"

namespace {

namespace ur = ui_runtime;

struct AppState {
  int clicks = 0;
  int sends = 0;
  std::string draft;
  std::optional<std::uint64_t> counter_id;
  std::vector<std::string> file_events;
  std::vector<std::vector<std::string>> file_lists;
};
AppState* app_state = nullptr;

struct AppProps {
  friend bool operator==(const AppProps&, const AppProps&) = default;
};

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

ur::Element Panel(const AppProps&) {
  auto count = ur::use_signal(0);
  auto draft = ur::use_signal(std::string());
  auto trimmed = ur::use_signal(std::string());
  auto order = ur::use_signal(std::vector<std::string>{"a", "b", "c"});
  std::vector<ur::Element> items;
  for (const auto& k : order.read()) items.push_back(ur::h("li").key(k).child(ur::text("item " + k)));
  return ur::h("div").id("panel").children({
      ur::h("button")
          .id("count")
          .attr("style", "width:140px;height:40px")
          .on("click", [count](ur::Event&) {
            count.set(count.peek() + 1);
            if (app_state) ++app_state->clicks;
          })
          .on("mounted", [](ur::Event& e) {
            if (auto m = e.mounted(); m && app_state) app_state->counter_id = m->id();
          })
          .child(ur::text("count " + std::to_string(count.read()))),
      ur::h("textarea")
          .id("composer")
          .value(draft.read())
          .on("input", [draft](ur::Event& e) {
            draft.set(e.form().value);
            if (app_state) app_state->draft = draft.peek();
          })
          .on("keydown", [](ur::Event& e) {
            auto k = e.keyboard();
            if (k.key == "Enter" && !k.modifiers.shift) {
              e.prevent_default();
              if (app_state) ++app_state->sends;
            }
          }),
      ur::h("input").id("trim").value(trimmed.read()).on("input", [trimmed](ur::Event& e) {
        trimmed.set(trim(e.form().value));
      }),
      ur::h("ul").id("list").children(std::move(items)),
      ur::h("button").id("reorder").on("click", [order](ur::Event&) {
        auto v = order.peek();
        std::reverse(v.begin(), v.end());
        order.set(v);
      }).child(ur::text("reorder")),
      ur::h("a").id("web").attr("href", "https://example.org/from-component").child(ur::text("web")),
      ur::h("a").id("file").attr("href", "file:///etc/hostname").child(ur::text("file")),
      ur::h("a").id("ssh").attr("href", "ssh://example.org").child(ur::text("ssh")),
      ur::h("a").id("rel").attr("href", "other.html").child(ur::text("relative")),
      ur::h("input")
          .id("file-input")
          .attr("type", "file")
          .on("input", [](ur::Event& e) {
            if (!app_state) return;
            app_state->file_events.push_back("input");
            app_state->file_lists.push_back(e.form().file_names());
          })
          .on("change", [](ur::Event& e) {
            if (!app_state) return;
            app_state->file_events.push_back("change");
            app_state->file_lists.push_back(e.form().file_names());
          }),
      ur::h("div").id("block").attr(
          "style", "position:absolute;left:400px;top:300px;width:80px;height:60px;background:rgb(0,0,255)"),
  });
}

ur::Element AppRoot(const AppProps& p) { return ur::h("main").child(ur::component(Panel, p)); }

class Framework : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    app_state = &state_;
    install_event_converter();
    auto dom = std::make_unique<ur::VirtualDom>(AppRoot, AppProps{});
    framework_tree_ = std::make_shared<VirtualDomTree>(std::move(dom), framework_page_scripts());
  }
  void TearDown() override {
    Host::TearDown();
    app_state = nullptr;
    ur::set_event_converter(nullptr);
  }
  std::string text_of(const std::string& id) {
    auto v = page_value("(document.getElementById('" + id + "') || {}).textContent");
    return v.is_string() ? v.as_string() : v.dump();
  }
  std::string value_of(const std::string& id) {
    auto v = page_value("document.getElementById('" + id + "').value");
    return v.is_string() ? v.as_string() : v.dump();
  }
  void click_at(const Rect& r) {
    auto [x, y] = screen_point(GTK_WIDGET(view()), r);
    EXPECT_EQ(run_child({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  }
  Rect rect_of_counter() {
    EXPECT_TRUE(run_until([&] { return state_.counter_id.has_value(); }));
    DesktopElement el(state_.counter_id.value_or(0), app_->main_window()->desktop(),
                      app_->main_window()->desktop()->query);
    auto op = el.client_rect();
    std::optional<std::expected<Rect, ElementError>> out;
    run_until([&] {
      if (auto r = op.poll([] {})) out = *r;
      return out.has_value();
    });
    return out && *out ? **out : Rect{};
  }
  Rect rect_by_id(const std::string& id) {
    auto v = page_value("(() => { const r = document.getElementById('" + id +
                        "').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    if (!v.is_array()) return {};
    return Rect{v.items()[0].as_float(), v.items()[1].as_float(), v.items()[2].as_float(), v.items()[3].as_float()};
  }
  AppState state_;
};

TEST_F(Framework, ShowsTheTreeAsTheHarnessRendersIt) {
  start();
  ASSERT_TRUE(run_until([&] { return text_of("count") == "count 0"; }));
  AppState harness_state;
  app_state = &harness_state;
  ur::testing::TestApp harness(AppRoot, AppProps{});
  const std::string expected = harness.html();
  app_state = &state_;
  // The harness closes void elements; the browser's serialisation does not.
  std::string harness_markup = expected;
  for (std::size_t at; (at = harness_markup.find("</input>")) != std::string::npos;) harness_markup.erase(at, 8);
  auto page = page_value("document.getElementById('main').innerHTML");
  ASSERT_TRUE(page.is_string());
  EXPECT_EQ(page.as_string(), harness_markup);
}

// Keys typed faster than a batch comes back: the field the page shows and
// the text the component holds keep every character, in order.
TEST_F(Framework, FastTypingKeepsEveryCharacter) {
  start();
  ASSERT_TRUE(run_until([&] { return text_of("count") == "count 0"; }));
  run_until([] { return false; }, 300);
  const std::string text = "the quick brown fox jumps over the lazy dog 0123456789 pack my box";
  const auto focused = [&] { return page_value("document.activeElement === document.getElementById('composer')") == true; };
  for (int attempt = 0; attempt < 5 && !focused(); ++attempt) {
    click_at(rect_by_id("composer"));
    run_until(focused, 2000);
  }
  ASSERT_TRUE(focused());
  EXPECT_EQ(run_child({"xdotool", "type", "--delay", "1", text}), 0);
  EXPECT_TRUE(run_until([&] { return value_of("composer") == text && state_.draft == text; }));
  EXPECT_EQ(value_of("composer"), text);
  EXPECT_EQ(state_.draft, text);
}

TEST_F(Framework, RealInputReachesTheComponents) {
  fs::remove(webview_host_test::browser_record());
  start();
  ASSERT_TRUE(run_until([&] { return text_of("count") == "count 0"; }));
  run_until([] { return false; }, 300);

  // A click where the element operation says the button is.
  const Rect counter = rect_of_counter();
  ASSERT_GT(counter.width, 0);
  click_at(counter);
  ASSERT_TRUE(run_until([&] { return text_of("count") == "count 1"; }));
  EXPECT_EQ(state_.clicks, 1);

  // A composer: Enter sends (and keeps the text), Shift+Enter breaks the line.
  click_at(rect_by_id("composer"));
  EXPECT_EQ(run_child({"xdotool", "type", "--delay", "40", "ab"}), 0);
  EXPECT_EQ(run_child({"xdotool", "key", "--delay", "40", "Return", "shift+Return"}), 0);
  EXPECT_EQ(run_child({"xdotool", "type", "--delay", "40", "c"}), 0);
  EXPECT_TRUE(run_until([&] { return value_of("composer") == "ab\nc" && state_.draft == "ab\nc"; }));
  EXPECT_EQ(value_of("composer"), "ab\nc");
  EXPECT_EQ(state_.draft, "ab\nc");
  EXPECT_EQ(state_.sends, 1);

  // A field that trims what it is given shows the trimmed text.
  click_at(rect_by_id("trim"));
  EXPECT_EQ(run_child({"xdotool", "type", "--delay", "40", " hi "}), 0);
  EXPECT_TRUE(run_until([&] { return value_of("trim") == "hi"; }));

  // A keyed list reordered keeps its nodes.
  eval("document.querySelectorAll('#list li').forEach((li) => { li.mark = li.textContent; }); return 0;");
  eval("document.getElementById('reorder').click(); return 0;");
  EXPECT_TRUE(run_until([&] { return text_of("list") == "item citem bitem a"; }));
  EXPECT_EQ(page_value("Array.from(document.querySelectorAll('#list li')).every((li) => li.mark === li.textContent)"),
            true);

  // Links: only the web address opens, through the desktop's handler.
  for (const char* id : {"file", "ssh", "rel", "web"}) {
    eval(std::string("document.getElementById('") + id + "').click(); return 0;");
  }
  ASSERT_TRUE(run_until([] { return fs::exists(webview_host_test::browser_record()); }));
  run_until([] { return false; }, 500);
  std::ifstream in(webview_host_test::browser_record());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "https://example.org/from-component\n");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "uihost://index.html/");
}

// A task that only sleeps: nothing but its timer can wake the window.
ur::Task<void> tick_three_times(ur::Signal<int> ticks) {
  for (int i = 0; i < 3; ++i) {
    co_await ur::sleep_ms(100);
    ticks.set(ticks.peek() + 1);
  }
}

struct SleeperProps {
  friend bool operator==(const SleeperProps&, const SleeperProps&) = default;
};
ur::Element Sleeper(const SleeperProps&) {
  auto ticks = ur::use_signal(0);
  ur::use_hook([ticks] {
    ur::spawn(tick_three_times(ticks));
    return 0;
  });
  return ur::h("main").child(ur::h("div").id("ticks").child(ur::text(std::to_string(ticks.read()))));
}

class Timers : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    install_event_converter();
    framework_tree_ = std::make_shared<VirtualDomTree>(std::make_unique<ur::VirtualDom>(Sleeper, SleeperProps{}),
                                                       framework_page_scripts());
  }
  void TearDown() override {
    Host::TearDown();
    ur::set_event_converter(nullptr);
  }
};

TEST_F(Timers, ASleepingTaskWakesTheWindowWhenItsTimerIsDue) {
  start();
  EXPECT_TRUE(run_until([&] { return page_value("(document.getElementById('ticks') || {}).textContent") == "3"; },
                        5000));
}

TEST_F(Framework, ScriptsThroughTheHostsEvaluation) {
  start();
  auto ev = app_->main_window()->document()->eval("uihost.send(1); uihost.send(2); uihost.send(3); return 42;");
  std::optional<std::expected<support::Json, EvalError>> joined;
  ASSERT_TRUE(run_until([&] {
    if (auto r = ev->poll_join([] {})) joined = *r;
    return joined.has_value();
  }));
  EXPECT_EQ(joined->value(), 42u);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto v = ev->poll_recv([] {});
    got.push_back(v && *v ? (*v)->dump() : "none");
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(eval("throw new Error('no');").error().text, "Error receiving query result: \"Error running JS: Error: no\"");
  app_->main_window()->document()->eval("document.title = 'ran';");
  EXPECT_TRUE(run_until([&] { return page_value("document.title") == "ran"; }));
}

TEST_F(Framework, HistoryStacksFollowThePage) {
  start();
  auto history = app_->main_window()->history();
  int updates = 0;
  history->set_updater([&] { ++updates; });
  history->push("/one");
  history->push("/two");
  ASSERT_TRUE(run_until([&] { return page_value("location.pathname") == "/two"; }));
  eval("history.back(); return 0;");
  ASSERT_TRUE(run_until([&] { return updates == 1; }));
  EXPECT_EQ(history->current_route(), "/one");
  EXPECT_EQ(history->back_stack(), std::vector<std::string>{"/"});
  EXPECT_EQ(history->forward_stack(), std::vector<std::string>{"/two"});
}

TEST_F(Framework, FileInputOpensTheDialog) {
  const fs::path file = webview_host_test::scratch_root() / "chosen.txt";
  std::ofstream(file) << "chosen";
  start();
  const unsigned long main = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window())));
  ASSERT_TRUE(run_until([&] { return page_value("document.getElementById('file-input') !== null") == true; }));
  for (const bool cancel : {false, true}) {
    state_.file_events.clear();
    state_.file_lists.clear();
    std::thread driver(drive_dialog, with(visible_windows(), main),
                       cancel ? std::vector<std::string>{"key Escape"}
                              : std::vector<std::string>{"key ctrl+l", fmt::format("type --delay 5 '{}'", file.string()),
                                                         "key Return"},
                       nullptr, nullptr);
    eval("document.getElementById('file-input').click(); return 0;");
    EXPECT_TRUE(run_until([&] { return state_.file_events.size() == 2; }, 30000));
    driver.join();
    EXPECT_EQ(state_.file_events, (std::vector<std::string>{"input", "change"}));
    const std::vector<std::string> expected = cancel ? std::vector<std::string>{} : std::vector<std::string>{file.string()};
    EXPECT_EQ(state_.file_lists, (std::vector<std::vector<std::string>>{expected, expected}));
  }
}

TEST_F(Framework, ScreenshotKeptUnderTheBuildFolder) {
  start();
  ASSERT_TRUE(run_until([&] { return page_value("document.getElementById('block') !== null") == true; }));
  run_until([] { return false; }, 300);
  const fs::path png = fs::path(QUARN_BINARY_DIR) / "webview-host" / "screenshots" / "components.png";
  ASSERT_TRUE(save_snapshot(view(), png));
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  const guchar* p = gdk_pixbuf_get_pixels(image) + 330 * gdk_pixbuf_get_rowstride(image) +
                    440 * gdk_pixbuf_get_n_channels(image);
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0, 0, 255}));
  g_object_unref(image);
}

}  // namespace

namespace {

// Outside text that is not UTF-8, and a counter to show the page goes on.
ur::Element OddText(const AppProps&) {
  auto clicks = ur::use_signal(0);
  return ur::h("main").children({
      ur::h("p").id("odd").attr("title", "t\xff").child(ur::text("name \xff\xfe.txt")),
      ur::h("button").id("more").on("click", [clicks](ur::Event&) { clicks.set(clicks.peek() + 1); })
          .child(ur::text(std::to_string(clicks.read()))),
  });
}

class Recovery : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    framework_tree_ = std::make_shared<VirtualDomTree>(std::make_unique<ur::VirtualDom>(OddText, AppProps{}),
                                                       framework_page_scripts());
  }
};

TEST_F(Recovery, TextThatIsNotUtf8ShowsAsReplacementAndABadBatchIsRecovered) {
  start();
  ASSERT_TRUE(run_until([&] { return text_of("odd") == "name \uFFFD\uFFFD.txt"; })) << text_of("odd");
  EXPECT_EQ(page_value("document.getElementById('odd').title"), "t\uFFFD");

  // A batch the page cannot read: it says so, asks for the whole tree and
  // goes on with it (the button is a new node).
  eval("document.getElementById('more').mark = 1; return 0;");
  {
    RuntimeLockGuard lock;
    auto queue = app_->main_window()->edits();
    queue->with_mutation_state_mut([](std::vector<std::uint8_t>& encoder) {
      encoder = {'Q', 'E', 1, 14, 1, 1, 0xff};  // a text that is not UTF-8
    });
    queue->send_edits();
  }
  ASSERT_TRUE(run_until([&] { return page_value("(document.getElementById('more') || {}).mark") == support::Json(); }));
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), "the page asked for the whole tree again"), logs_.end());
  EXPECT_EQ(text_of("odd"), "name \uFFFD\uFFFD.txt");
  eval("document.getElementById('more').click(); return 0;");
  EXPECT_TRUE(run_until([&] { return text_of("more") == "1"; }));
  eval("document.getElementById('more').click(); return 0;");
  EXPECT_TRUE(run_until([&] { return text_of("more") == "2"; }));
}

// Values sent from another thread, each counted by a task and shown.
struct Feed {
  std::optional<ur::Sender<int>> tx;
  std::atomic<int> counted{0};
};
Feed* feed = nullptr;

ur::Task<void> count_what_arrives(std::shared_ptr<ur::Receiver<int>> rx, ur::Signal<int> shown) {
  while (true) {
    std::optional<int> v = co_await rx->recv();
    if (!v) co_return;
    shown.set(shown.peek() + 1);
    ++feed->counted;
  }
}

ur::Element Written(const AppProps&) {
  auto shown = ur::use_signal(0);
  ur::use_future([shown] {
    auto [tx, rx] = ur::channel<int>();
    feed->tx = tx;
    return count_what_arrives(std::make_shared<ur::Receiver<int>>(std::move(rx)), shown);
  });
  return ur::h("main").child(ur::h("p").id("written").child(ur::text(std::to_string(shown.read()))));
}

class BusyPage : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    feed = &feed_;
    framework_tree_ = std::make_shared<VirtualDomTree>(std::make_unique<ur::VirtualDom>(Written, AppProps{}),
                                                       framework_page_scripts());
  }
  void TearDown() override {
    Framework::TearDown();
    feed = nullptr;
  }
  Feed feed_;
};

// The page is kept busy, with a batch it has not applied, until the test
// lets it go; meanwhile the tasks run, their renders come as one batch once
// the page is free, and a script asked for meanwhile waits for the batch.
TEST_F(BusyPage, TasksRunWhileAnUnappliedBatchWaits) {
  const fs::path release = executable_folder() / "assets" / "release.txt";
  fs::remove(release);
  start();
  ASSERT_TRUE(run_until([&] { return text_of("written") == "0" && feed_.tx.has_value(); }));
  app_->main_window()->document()->eval(
      "const free = () => { const x = new XMLHttpRequest(); x.open('GET', '/assets/release.txt', false);"
      " x.send(); return x.status === 200; };"
      "while (!free()) { const t = Date.now(); while (Date.now() - t < 20) {} }");
  run_until([] { return false; }, 200);
  feed_.tx->send(0);
  ASSERT_TRUE(run_until([&] { return feed_.counted == 1; }));
  run_until([] { return false; }, 100);  // the first render goes out to the busy page
  std::thread writer([&] {
    for (int i = 1; i < 1000; ++i) feed_.tx->send(i);
  });
  const bool all = run_until([&] { return feed_.counted == 1000; }, 30000);
  writer.join();
  EXPECT_TRUE(all) << feed_.counted << " of 1000 values counted while the page was busy";
  EXPECT_TRUE(app_->main_window()->edits()->in_flight());
  // A script asked for now runs once the page has applied the batch it
  // holds, so it sees that batch (here, or from a task, alike).
  auto look = app_->main_window()->document()->eval("return document.getElementById('written').textContent;");
  std::ofstream(release) << "go";
  std::optional<std::expected<support::Json, EvalError>> seen;
  ASSERT_TRUE(run_until([&] {
    if (auto r = look->poll_join([] {})) seen = std::move(*r);
    return seen.has_value();
  }));
  ASSERT_TRUE(*seen);
  EXPECT_NE(**seen, support::Json("0"));
  EXPECT_TRUE(run_until([&] { return text_of("written") == "1000"; }));
  fs::remove(release);
}

}  // namespace

#include "ui_runtime/router.hpp"

namespace {

ur::Element NavButtons(const AppProps&) {
  auto nav = ur::use_navigator();
  return ur::h("nav").children({
      ur::h("button").id("to-first").on("click", [nav](ur::Event&) { nav.push("/first"); }).child(ur::text("1")),
      ur::h("button").id("to-second").on("click", [nav](ur::Event&) { nav.push("/second"); }).child(ur::text("2")),
  });
}

struct PageRoute {
  std::string page;
  static PageRoute parse(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return PageRoute{path.empty() ? std::string("home") : std::string(path)};
  }
  std::string to_path() const { return page == "home" ? "/" : "/" + page; }
  std::vector<ur::Element> levels() const {
    return {ur::h("div").children({ur::h("p").id("route").child(ur::text(page)), ur::component(NavButtons, AppProps{})})};
  }
  friend bool operator==(const PageRoute&, const PageRoute&) = default;
};

ur::Element RoutedRoot(const AppProps& p) {
  (void)p;
  return ur::h("main").child(ur::component(ur::Router<PageRoute>, ur::RouterProps<PageRoute>{}));
}

class Routed : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    framework_tree_ = std::make_shared<VirtualDomTree>(std::make_unique<ur::VirtualDom>(RoutedRoot, AppProps{}),
                                                       framework_page_scripts());
  }
};

TEST_F(Routed, PageBackShowsTheFirstRoute) {
  start();
  ASSERT_TRUE(run_until([&] { return text_of("route") == "home"; }));
  eval("document.getElementById('to-first').click(); return 0;");
  ASSERT_TRUE(run_until([&] { return text_of("route") == "first"; }));
  eval("document.getElementById('to-second').click(); return 0;");
  ASSERT_TRUE(run_until([&] { return text_of("route") == "second"; }));
  eval("history.back(); return 0;");
  ASSERT_TRUE(run_until([&] { return text_of("route") == "first"; }));
  auto history = app_->main_window()->history();
  EXPECT_EQ(history->current_route(), "/first");
  EXPECT_EQ(history->back_stack(), std::vector<std::string>{"/"});
  EXPECT_EQ(history->forward_stack(), std::vector<std::string>{"/second"});
  EXPECT_EQ(page_value("location.pathname"), "/first");
}

}  // namespace
