// The built program in a real window under Xvfb, driven through WebDriver:
// title and size, the page head, the "Connect" dialog and a login through
// it, the rail links and Back, the stylesheet's
// rules for every rendered class, the camera answer, a screenshot kept in
// the build tree, exit status 0 when the window closes; then the program
// installed with `make install DESTDIR=...`, started through its link.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "driving.hpp"
#include "gui/stylesheet.hpp"
#include "kit.hpp"
#include "test_env.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"

namespace fs = std::filesystem;
using quarn_app_test::file_text;
using quarn_app_test::keep_png;
using quarn_app_test::painted_screenshot;
using quarn_app_test::WebDriver;
using support::Json;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

using quarn_app_test::kBridgeShown;

// A style change (a class, the end of a transition) is drawn within a
// fraction of a second; the half minute is a hang guard only.
constexpr std::chrono::seconds kStyleGuard{30};

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string path_now(WebDriver& d) {
  const Json v = d.execute("return location.pathname;");
  return v.is_string() ? v.as_string() : "";
}

// The icon's address, and the first bytes and type of what it serves.
struct Icon {
  std::string href;
  std::string type;
  std::vector<std::uint8_t> head;
};
Icon fetch_icon(WebDriver& d) {
  const Json v = d.execute_async(R"JS(
const done = arguments[arguments.length - 1];
const link = document.querySelector('link[rel=icon]');
if (!link) { done(null); return; }
fetch(link.getAttribute('href')).then(async (r) => {
  const bytes = new Uint8Array(await r.arrayBuffer());
  done({href: link.getAttribute('href'), type: r.headers.get('Content-Type') || '', head: Array.from(bytes.slice(0, 8))});
}, (e) => done({href: link.getAttribute('href'), type: 'error ' + e, head: []}));)JS");
  Icon icon;
  if (!v.is_object()) return icon;
  icon.href = v.find("href")->as_string();
  icon.type = v.find("type")->as_string();
  for (const Json& b : v.find("head")->items()) icon.head.push_back(static_cast<std::uint8_t>(b.as_uint()));
  return icon;
}

void expect_png_icon(WebDriver& d) {
  const Icon icon = fetch_icon(d);
  EXPECT_TRUE(std::regex_match(icon.href, std::regex("/assets/logo-[0-9a-f]{16}\\.png"))) << icon.href;
  EXPECT_EQ(icon.type, "image/png");
  EXPECT_EQ(icon.head, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}

// The place and size of the X window titled "Quarn": x, y, width, height.
std::optional<std::array<int, 4>> quarn_geometry() {
  const auto id = quarn_app_test::x_window("Quarn", std::chrono::seconds(30));
  if (!id) return std::nullopt;
  const std::string shell = run("xdotool getwindowgeometry --shell " + *id);
  std::array<int, 4> g{};
  int i = 0;
  for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
    const auto at = shell.find(std::string("\n") + key);
    if (at == std::string::npos) return std::nullopt;
    g[i++] = std::atoi(shell.c_str() + at + 1 + std::strlen(key));
  }
  return g;
}

std::array<int, 2> screen_size() {
  const std::string text = run("xdotool getdisplaygeometry");
  std::array<int, 2> s{};
  std::sscanf(text.c_str(), "%d %d", &s[0], &s[1]);
  return s;
}

void close_and_expect_exit_zero(WebDriver& d) {
  d.close_window();
  const auto status = d.exit_status();
  ASSERT_TRUE(status) << "the program did not end after its window closed";
  EXPECT_EQ(*status, 0);
}

}  // namespace

TEST(Window, TheProgramOpensItsWindowWithTheCompiledStylesheet) {
  const fs::path scratch = webview_host_test::scratch_root() / "built";
  // Arguments are ignored.
  WebDriver d(QUARN_PROGRAM, {"--no-such-option", "chats"}, scratch);
  ASSERT_TRUE(d.started()) << d.error();
  ASSERT_TRUE(d.wait_for(kBridgeShown));
  ASSERT_TRUE(d.wait_for(quarn_app_test::kConnectShown));
  const Json connect_html = d.execute("return document.body.outerHTML;");
  parlora_ui::test::record_classes(connect_html.as_string());
  const auto connect_png = painted_screenshot(d);
  ASSERT_TRUE(keep_png(connect_png, "connect.png"));
  ASSERT_TRUE(quarn_app_test::connect_on_this_device(d));

  // The title, and the view filling the window (no menu bar).
  const std::string tree = run("xwininfo -root -tree");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(tree, m, std::regex("\"Quarn\": \\(\"[^\"]*\" \"[^\"]*\"\\)\\s+(\\d+)x(\\d+)"))) << tree;
  const Json size = d.execute("return [window.innerWidth, window.innerHeight];");
  ASSERT_TRUE(size.is_array());
  EXPECT_EQ(std::to_string(size.items()[0].as_uint()), m[1].str());
  EXPECT_EQ(std::to_string(size.items()[1].as_uint()), m[2].str());

  // The head: the built-in stylesheet once, from the root; the
  // description, theme colour and icon.
  const Json styles = d.execute("return Array.from(document.querySelectorAll('style')).map((s) => s.textContent);");
  ASSERT_TRUE(styles.is_array());
  ASSERT_EQ(styles.items().size(), 1u);
  EXPECT_TRUE(styles.items()[0].as_string() == quarn_app::gui::app_stylesheet());
  EXPECT_EQ(d.execute("return document.querySelector('meta[name=description]').content;").as_string(),
            "Quarn \u2014 a private messenger whose mailbox is a git repo you own.");
  EXPECT_EQ(d.execute("return document.querySelector('meta[name=\"theme-color\"]').content;").as_string(), "#128C7E");
  // The page's scripts in their order, served and run. The QR decoder and
  // the code editor's host are not loaded with the page: a scan and the
  // first code editor load theirs when they first need them.
  const Json scripts = d.execute(
      "return Array.from(document.head.querySelectorAll('script[src]')).map((s) => "
      "s.getAttribute('src').replace(/-[0-9a-f]{16}[.]js$/, '.js') + ' ' + (s.getAttribute('type') || 'classic'));");
  EXPECT_EQ(scripts.dump(), R"x(["/assets/webrtc-peer.js module"])x");
  EXPECT_TRUE(d.execute("return typeof window.jsQR === 'undefined' && typeof window.QrDecode === 'undefined' && "
                        "typeof globalThis.MonacoHost === 'undefined';").as_bool());
  expect_png_icon(d);

  // The start page is the chat list.
  EXPECT_EQ(path_now(d), "/");
  ASSERT_TRUE(d.wait_for("return !!document.querySelector('main') && document.querySelector('main').textContent.includes('Chats');"));
  const auto start_png = painted_screenshot(d);
  ASSERT_TRUE(keep_png(start_png, "app-start.png"));

  // The rail links navigate and Back returns.
  const auto settings = d.find("nav a[title=Settings]");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(d.click(*settings));
  ASSERT_TRUE(d.wait_for("return location.pathname === '/profile/' && !!document.querySelector('main');"));
  const auto calls_link = d.find("a[href='/profile/appearance']");
  ASSERT_TRUE(calls_link);
  ASSERT_TRUE(d.click(*calls_link));
  ASSERT_TRUE(d.wait_for("return location.pathname === '/profile/appearance' && "
                         "!!Array.from(document.querySelectorAll('main h1')).find((h) => h.textContent === 'Appearance');"));
  d.command("POST", "/back");
  ASSERT_TRUE(d.wait_for("return location.pathname === '/profile/' && "
                         "!Array.from(document.querySelectorAll('main h1')).find((h) => h.textContent === 'Appearance');"));
  const auto drive = d.find("nav a[title=Drive]");
  ASSERT_TRUE(drive);
  ASSERT_TRUE(d.click(*drive));
  ASSERT_TRUE(d.wait_for("return location.pathname === '/drive' && "
                         "Array.from(document.querySelectorAll('main [data-explorer-item]')).some((e) => e.textContent.includes('Demo'));"))
      << d.execute("return location.pathname + ' ' + document.body.innerText;").dump();
  {
    // The drive with its demo folder, as a person reaches it from the rail.
    const auto drive_png = painted_screenshot(d);
    ASSERT_TRUE(keep_png(drive_png, "drive.png"));
    parlora_ui::test::record_classes(d.execute("return document.body.outerHTML;").as_string());
  }
  // The rail marks the drive, in its own colour once the transition ends.
  EXPECT_TRUE(d.wait_for(
      "const marked = Array.from(document.querySelectorAll('nav a')).filter((a) => a.classList.contains('!bg-white/20'));"
      "return marked.length === 1 && marked[0].title === 'Drive' &&"
      " getComputedStyle(marked[0]).backgroundColor === 'rgba(255, 255, 255, 0.2)';",
      kStyleGuard))
      << d.execute("return Array.from(document.querySelectorAll('nav a')).map((a) => a.title + ' ' + "
                   "getComputedStyle(a).backgroundColor + ' ' + getComputedStyle(a).transitionDuration);").dump();

  // Every class the page shows has a rule in the stylesheet (checked when
  // the program's tests end).
  const Json html = d.execute("return document.body.outerHTML;");
  ASSERT_TRUE(html.is_string());
  parlora_ui::test::record_classes(html.as_string());

  // Media streams are on: camera and microphone requests fail only for
  // want of a device (this machine has none; the engine says so before any
  // permission decision, as NotFoundError or, for this engine,
  // OverconstrainedError). A driven page gets the engine's own permission
  // answers, so the decision itself is tested in permission_test.cpp.
  const Json media = d.execute_async(R"JS(
const done = arguments[arguments.length - 1];
if (!navigator.mediaDevices) { done(['no media devices']); return; }
const ask = (c) => navigator.mediaDevices.getUserMedia(c).then(() => 'granted', (e) => e.name);
Promise.all([ask({video: true}), ask({audio: true})]).then(done);)JS");
  ASSERT_TRUE(media.is_array()) << media.dump();
  for (const Json& answer : media.items()) {
    EXPECT_TRUE(answer == Json("NotFoundError") || answer == Json("OverconstrainedError")) << media.dump();
  }

  const auto png = painted_screenshot(d);
  ASSERT_GT(png.size(), 8u);
  ASSERT_TRUE(keep_png(png, "app.png"));

  // The dark theme: the frame takes the class and the dark rules apply.
  ASSERT_TRUE(d.click(*d.find("nav a[title=Settings]")));
  ASSERT_TRUE(d.wait_for("return !!document.querySelector(\"a[href='/profile/appearance']\");"));
  ASSERT_TRUE(d.click(*d.find("a[href='/profile/appearance']")));
  ASSERT_TRUE(d.wait_for("return !!Array.from(document.querySelectorAll('main button')).find((b) => b.textContent.includes('Theme'));"));
  d.execute("Array.from(document.querySelectorAll('main button')).find((b) => b.textContent.includes('Theme')).click();");
  ASSERT_TRUE(d.wait_for("const f = document.querySelector('#main > div');"
                         "return f.className === 'h-[100dvh] overflow-hidden dark' &&"
                         " getComputedStyle(document.querySelector('main h1')).color === 'rgb(233, 237, 239)';",
                         kStyleGuard));
  const Json dark_html = d.execute("return document.body.outerHTML;");
  parlora_ui::test::record_classes(dark_html.as_string());
  const auto dark_png = painted_screenshot(d);
  ASSERT_TRUE(keep_png(dark_png, "app-dark.png"));

  close_and_expect_exit_zero(d);
}

// The window opens where it was left: the first time at a size that shows
// the whole Connect dialog, centred; moved and resized, then closed, it
// opens there again; a place kept on a larger screen is fitted to this one.
TEST(Window, ItOpensWhereItWasLeftFittedToTheScreen) {
  const fs::path scratch = webview_host_test::scratch_root() / "place";
  const fs::path state = scratch / "state";
  const fs::path file = state / "amber-lantern-works" / "quarn" / "window.json";
  quarn_app_test::Launch launch;
  launch.env = {"XDG_STATE_HOME=" + state.string()};
  const auto [screen_w, screen_h] = screen_size();
  ASSERT_GT(screen_w, 0);
  {
    WebDriver d(QUARN_PROGRAM, {}, scratch / "first", launch);
    ASSERT_TRUE(d.started()) << d.error();
    ASSERT_TRUE(d.wait_for(quarn_app_test::kConnectShown));
    const auto g = quarn_geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)[2], std::min(1100, screen_w - screen_w / 10));
    EXPECT_EQ((*g)[3], std::min(820, screen_h - screen_h / 10));
    EXPECT_EQ((*g)[0], (screen_w - (*g)[2]) / 2);
    EXPECT_EQ((*g)[1], (screen_h - (*g)[3]) / 2);
    // The remote form, the dialog's tallest, whole: Connect is in view and
    // nothing around it scrolls.
    d.execute("Array.from(document.querySelectorAll('form button')).find((b) => b.textContent === 'Connect git remote')"
              ".click();");
    ASSERT_TRUE(d.wait_for("return !!Array.from(document.querySelectorAll('form label')).find((l) => "
                           "l.textContent.startsWith('Git URL'));"));
    const Json fit = d.execute(R"JS(
const submit = document.querySelector('form button[type=submit]');
const r = submit.getBoundingClientRect();
let scrolls = [];
for (let n = submit.parentElement; n; n = n.parentElement) {
  if (n.scrollHeight > n.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(n).overflowY)) scrolls.push(n.className);
}
return {bottom: r.bottom, view: window.innerHeight, scrolls, needs: document.querySelector('form').closest('.max-w-3xl').scrollHeight};)JS");
    std::cout << "the Connect dialog's remote form: " << fit.dump() << "\n";
    EXPECT_LE(fit.find("bottom")->as_float(), fit.find("view")->as_float()) << fit.dump();
    EXPECT_EQ(fit.find("scrolls")->size(), 0u) << fit.dump();
    ASSERT_TRUE(keep_png(painted_screenshot(d), "window-first-start-connect.png"));
    // Moved and resized as a person does, the place is kept a moment later
    // (the half minute is a hang guard only).
    const auto id = quarn_app_test::x_window("Quarn", std::chrono::seconds(30));
    ASSERT_TRUE(id);
    run("xdotool windowsize --sync " + *id + " 900 700; xdotool windowmove --sync " + *id + " 120 90");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end &&
           file_text(file).find("\"height\":700") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string kept = file_text(file);
    EXPECT_NE(kept.find("\"x\":120"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"y\":90"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"width\":900"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"height\":700"), std::string::npos) << kept;
    close_and_expect_exit_zero(d);
  }
  {
    WebDriver d(QUARN_PROGRAM, {}, scratch / "again", launch);
    ASSERT_TRUE(d.started()) << d.error();
    ASSERT_TRUE(d.wait_for(quarn_app_test::kConnectShown));
    const auto g = quarn_geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (std::array<int, 4>{120, 90, 900, 700}));
    close_and_expect_exit_zero(d);
  }
  {
    std::ofstream(file) << R"({"x":3000,"y":-500,"width":4000,"height":3000,"maximized":false})";
    WebDriver d(QUARN_PROGRAM, {}, scratch / "larger", launch);
    ASSERT_TRUE(d.started()) << d.error();
    ASSERT_TRUE(d.wait_for(quarn_app_test::kConnectShown));
    const auto g = quarn_geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (std::array<int, 4>{0, 0, screen_w, screen_h}));
    close_and_expect_exit_zero(d);
  }
}

TEST(Window, TheRailOpensTheContactsSection) {
  const fs::path scratch = webview_host_test::scratch_root() / "contacts";
  WebDriver d(QUARN_PROGRAM, {}, scratch);
  ASSERT_TRUE(d.started()) << d.error();
  ASSERT_TRUE(d.wait_for(kBridgeShown));
  ASSERT_TRUE(quarn_app_test::connect_on_this_device(d));
  const auto contacts = d.find("nav a[title=Contacts]");
  ASSERT_TRUE(contacts);
  ASSERT_TRUE(d.click(*contacts));
  ASSERT_TRUE(d.wait_for("return location.pathname === '/contacts/' && "
                         "!!Array.from(document.querySelectorAll('h1')).find((h) => h.textContent === 'Contacts') && "
                         "!!document.querySelector('input[placeholder=\"Search contacts\"]');"));
  const Json html = d.execute("return document.body.outerHTML;");
  ASSERT_TRUE(html.is_string());
  EXPECT_EQ(html.as_string().find("/contacts/</"), std::string::npos);  // not the not-found page
  parlora_ui::test::record_classes(html.as_string());
  const auto png = painted_screenshot(d);
  ASSERT_GT(png.size(), 8u);
  ASSERT_TRUE(keep_png(png, "contacts.png"));
  close_and_expect_exit_zero(d);
}

TEST(Window, TheInstalledProgramServesItsAssetsThroughItsLink) {
  const fs::path dest = webview_host_test::scratch_root() / "dest";
  const std::string make = "make -s -C '" + std::string(QUARN_SOURCE_DIR) + "' install DESTDIR='" + dest.string() +
                           "' QUARN_BUILT='" + std::string(QUARN_BUILT_DIR) + "' 2>&1";
  const std::string made = run(make + "; echo \"rc=$?\"");
  ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
  const fs::path prefix = dest / "usr/local";
  EXPECT_TRUE(fs::is_symlink(prefix / "bin/quarn"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib/quarn/quarn"));
  EXPECT_TRUE(fs::is_directory(prefix / "lib/quarn/assets"));
  for (const char* icon : {"scalable/apps/quarn.svg", "48x48/apps/quarn.png", "128x128/apps/quarn.png",
                           "256x256/apps/quarn.png"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor" / icon)) << icon;
  }
  const fs::path entry = prefix / "share/applications/quarn.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string validated = run("desktop-file-validate '" + entry.string() + "' 2>&1; echo \"rc=$?\"");
  EXPECT_EQ(validated, "rc=0\n");
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {"Exec=quarn\n", "Icon=quarn\n", "Categories=Network;InstantMessaging;\n", "StartupWMClass=Quarn\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("QUARN_AUTOMATION"), std::string::npos);
  // The window's class is the one the entry names.
  {
    WebDriver d(prefix / "bin/quarn", {}, webview_host_test::scratch_root() / "installed");
    ASSERT_TRUE(d.started()) << d.error();
    ASSERT_TRUE(d.wait_for(kBridgeShown));
    expect_png_icon(d);
    const std::string props = run("for w in $(xdotool search --name '^Quarn$'); do xprop -id $w WM_CLASS; done");
    EXPECT_NE(props.find("\"quarn\", \"Quarn\""), std::string::npos) << props;
    close_and_expect_exit_zero(d);
  }
}
