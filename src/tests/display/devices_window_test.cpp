// The settings sections in the built program's window under Xvfb, driven
// through WebDriver: the own name and handle saved and shown, also after a
// restart; a git remote attached from Settings → Sync and removed again,
// down to a local-only mailbox in the saved connection; Settings → Account →
// Log out back to an empty Connect dialog, and a login again in the same
// window; Settings → Tor on a private tor network: stopped and started
// again, the onion address copied, HTTPS chosen once Tor fails. Screenshots
// of each step are kept in the build tree.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "interop/private_network.hpp"

#include "driving.hpp"
#include "quarn_test_skip.hpp"
#include "test_env.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"

namespace fs = std::filesystem;
using quarn_app_test::click;
using quarn_app_test::field_xpath;
using quarn_app_test::keep_screenshot;
using quarn_app_test::type;
using quarn_app_test::WebDriver;
using support::Json;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

using quarn_app_test::kBridgeShown;

std::string shown_text(WebDriver& d) {
  const Json v = d.execute("return document.body.innerText;");
  return v.is_string() ? v.as_string() : "";
}

bool shows(WebDriver& d, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return d.wait_for("return document.body.innerText.includes(" + quarn_app_test::js_string(text) + ");", limit);
}

void open_section(WebDriver& d, const std::string& title, const std::string& slug) {
  click(d, "//nav//a[@title='Settings']");
  ASSERT_TRUE(d.wait_for("return location.pathname.startsWith('/profile/');"));
  click(d, "//main//a[.//*[text()='" + title + "']]");
  ASSERT_TRUE(d.wait_for("return location.pathname === '/profile/" + slug + "';"));
}

TEST(DevicesWindow, NameHandleRemotesAndLogOut) {
  const fs::path scratch = webview_host_test::scratch_root() / "devices";
  const fs::path fresh = scratch / "fresh.git";
  fs::create_directories(scratch);
  ASSERT_EQ(quarn_app_test::sh("git init -q --bare -b main '" + fresh.string() + "' && echo ok"), "ok\n");
  {
    WebDriver d(QUARN_PROGRAM, {}, scratch);
    ASSERT_TRUE(d.started()) << d.error();
    ASSERT_TRUE(d.wait_for(kBridgeShown));
    ASSERT_TRUE(quarn_app_test::connect_on_this_device(d));

    // Me: the name and handle as typed, shown at once.
    open_section(d, "Profile", "me");
    quarn_app_test::clear_field(d, field_xpath("Display name"));
    type(d, field_xpath("Display name"), "Desk");
    quarn_app_test::clear_field(d, field_xpath("Handle"));
    type(d, field_xpath("Handle"), "desk");
    click(d, "//main//button[text()='Save']");
    ASSERT_TRUE(shows(d, "Profile saved"));
    ASSERT_TRUE(shows(d, "@desk")) << shown_text(d);
    EXPECT_TRUE(keep_screenshot(d, "devices-me-saved.png"));

    // Sync: a new bare remote attached, then removed: local-only again.
    open_section(d, "Sync", "sync");
    type(d, field_xpath("Git URL"), fresh.string());
    click(d, "//main//button[text()='Attach remote']");
    ASSERT_TRUE(shows(d, "Git remote attached. Local history will push.")) << shown_text(d);
    EXPECT_TRUE(keep_screenshot(d, "devices-sync-attached.png"));
    click(d, "//main//button[@title='Remove']");
    ASSERT_TRUE(shows(d, "Remove git remote?"));
    click(d, "//button[not(@title) and .='Remove']");
    ASSERT_TRUE(shows(d, "Git remote removed.")) << shown_text(d);
    const std::string saved = quarn_app_test::sh(
        "cat \"$HOME\"/.local/share/amber-lantern-works/quarn/session/*.json 2>/dev/null");
    EXPECT_EQ(saved.find("window test password"), std::string::npos);
    EXPECT_TRUE(keep_screenshot(d, "devices-sync-removed.png"));

    // Account: Log out brings the Connect dialog back, with no password.
    open_section(d, "Account", "account");
    click(d, "//main//button[text()='Log out']");
    ASSERT_TRUE(d.wait_for(quarn_app_test::kConnectShown, std::chrono::seconds(30)));
    EXPECT_EQ(d.execute("return Array.from(document.querySelectorAll('form input[type=password]')).map((i) => i.value)"
                        ".join('');")
                  .as_string(),
              "");
    EXPECT_TRUE(keep_screenshot(d, "devices-logged-out.png"));
    ASSERT_TRUE(quarn_app_test::connect_on_this_device(d));
    ASSERT_TRUE(shows(d, "Chats"));
    EXPECT_TRUE(keep_screenshot(d, "devices-logged-in-again.png"));
    d.close_window();
  }
  // After a restart the saved name and handle show again.
  WebDriver d(QUARN_PROGRAM, {}, scratch);
  ASSERT_TRUE(d.started()) << d.error();
  ASSERT_TRUE(quarn_app_test::connect_on_this_device(d));
  open_section(d, "Profile", "me");
  ASSERT_TRUE(d.wait_for("return Array.from(document.querySelectorAll('main input')).some((i) => i.value === 'Desk');",
                         std::chrono::seconds(60)))
      << shown_text(d);
  EXPECT_TRUE(shows(d, "@desk")) << shown_text(d);
  EXPECT_TRUE(keep_screenshot(d, "devices-me-after-restart.png"));
  d.close_window();
}

// The tor daemons this test's program started: processes of the `tor`
// program whose command line names the data folder the program was given.
std::vector<pid_t> program_tors() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::vector<pid_t> found;
  if (data == nullptr) return found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).filename() != "tor") continue;
    std::ifstream in(entry.path() / "cmdline");
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(data) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The phase line of the Tor panel and the onion address it shows ("" when none).
constexpr const char* kTorPhase =
    "const p = Array.from(document.querySelectorAll('main p.font-medium')).find((e) => "
    "['Off', 'Connecting', 'Connected', 'Failed'].includes(e.textContent.trim())); return p ? p.textContent.trim() : '';";
constexpr const char* kOnionShown =
    "const b = document.querySelector('main button[title=\"Copy onion address\"]');"
    "return b ? b.parentElement.querySelector('p').textContent.trim() : '';";
constexpr const char* kProgressShown =
    "return Array.from(document.querySelectorAll('main span')).some((e) => e.textContent.trim() === 'Bootstrap');";

bool phase_is(WebDriver& d, const std::string& phase, std::chrono::seconds limit) {
  return d.wait_for(std::string("return (() => {") + kTorPhase + "})() === " + quarn_app_test::js_string(phase) + ";",
                    limit);
}

std::string onion_shown(WebDriver& d) {
  const Json v = d.execute(kOnionShown);
  return v.is_string() ? v.as_string() : "";
}

// In a network namespace of its own whose only interface is the loopback,
// the program (through the test launcher) runs Tor on a private tor network.
TEST(DevicesWindow, TorStopsStartsCopiesAndFallsBackToHttps) {
  if (::unshare(CLONE_NEWNET) != 0) {
    QUARN_SKIP_OR_FAIL() << "no network namespace (needs root): " << std::strerror(errno);
  }
  ASSERT_EQ(quarn_app_test::sh("ip link set lo up && echo ok"), "ok\n");
  tor_core::test::PrivateNetwork network;
  {
    auto started = network.start(false);
    ASSERT_TRUE(started) << started.error().message();
  }
  const fs::path scratch = webview_host_test::scratch_root() / "tor";
  fs::create_directories(scratch);
  const fs::path settings = scratch / "network";
  {
    std::ofstream out(settings);
    for (const auto& [k, v] : network.settings()) out << k << ' ' << v << '\n';
  }
  WebDriver d(QUARN_ONION_LAUNCHER, {settings.string()}, scratch);
  ASSERT_TRUE(d.started()) << d.error();
  ASSERT_TRUE(d.wait_for(kBridgeShown));
  ASSERT_TRUE(quarn_app_test::connect_on_this_device(d));
  open_section(d, "Tor status", "tor");

  // Tor started with the login: it comes up with its onion address.
  ASSERT_TRUE(phase_is(d, "Connected", std::chrono::seconds(180))) << shown_text(d);
  ASSERT_TRUE(d.wait_for(std::string("return (() => {") + kOnionShown + "})() !== '';", std::chrono::seconds(60)))
      << shown_text(d);
  EXPECT_TRUE(keep_screenshot(d, "devices-tor-connected.png"));
  const std::vector<pid_t> first = program_tors();
  ASSERT_FALSE(first.empty()) << "the program started no tor";

  // Disconnect: phase Off, no onion address, the daemon gone.
  click(d, "//main//button[.='Disconnect']");
  ASSERT_TRUE(phase_is(d, "Off", std::chrono::seconds(60))) << shown_text(d);
  EXPECT_EQ(onion_shown(d), "");
  EXPECT_TRUE(shows(d, "Tor is not running.")) << shown_text(d);
  for (const pid_t pid : first) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (alive(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(alive(pid)) << "tor " << pid << " still runs after the stop";
  }
  EXPECT_TRUE(keep_screenshot(d, "devices-tor-stopped.png"));

  // Connect again: the bootstrap progress shows until Tor is up again.
  click(d, "//main//button[.='Connect']");
  EXPECT_TRUE(d.wait_for(kProgressShown, std::chrono::seconds(20))) << shown_text(d);
  EXPECT_TRUE(keep_screenshot(d, "devices-tor-connecting.png"));
  ASSERT_TRUE(phase_is(d, "Connected", std::chrono::seconds(180))) << shown_text(d);
  ASSERT_TRUE(d.wait_for(std::string("return (() => {") + kOnionShown + "})() !== '';", std::chrono::seconds(60)))
      << shown_text(d);
  const std::string onion = onion_shown(d);
  EXPECT_NE(onion.find(".onion"), std::string::npos) << onion;

  // The onion address to the clipboard.
  click(d, "//main//button[@title='Copy onion address']");
  ASSERT_TRUE(shows(d, "Onion address copied.")) << shown_text(d);
  // The web view hands the text to the X clipboard on its own time: read it
  // until it is there (the half minute is a hang guard, not a time the copy
  // must meet).
  std::string clipboard;
  const auto copied_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    clipboard = quarn_app_test::sh("timeout 5 xclip -o -selection clipboard 2>/dev/null");
    if (clipboard == onion || std::chrono::steady_clock::now() >= copied_by) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(clipboard, onion);
  EXPECT_TRUE(keep_screenshot(d, "devices-tor-copied.png"));

  // A start that cannot work (its state folder is a file now) fails, and
  // HTTPS is offered in its place.
  click(d, "//main//button[.='Disconnect']");
  ASSERT_TRUE(phase_is(d, "Off", std::chrono::seconds(60))) << shown_text(d);
  const fs::path state = fs::path(std::getenv("XDG_DATA_HOME")) / "amber-lantern-works" / "api";
  fs::rename(state, scratch / "tor-state-away");
  std::ofstream(state) << "not a folder\n";
  click(d, "//main//button[.='Connect']");
  ASSERT_TRUE(phase_is(d, "Failed", std::chrono::seconds(120))) << shown_text(d);
  EXPECT_TRUE(keep_screenshot(d, "devices-tor-failed.png"));
  click(d, "//main//button[.='Use HTTPS']");
  ASSERT_TRUE(shows(d, "Using HTTPS for remotes.")) << shown_text(d);
  EXPECT_TRUE(keep_screenshot(d, "devices-tor-https.png"));
  d.close_window();
  fs::remove(state);
  fs::rename(scratch / "tor-state-away", state);
}

}  // namespace
