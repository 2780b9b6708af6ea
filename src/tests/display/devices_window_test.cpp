// The settings sections in the built program's window under Xvfb, driven
// through WebDriver: the own name and handle saved and shown, also after a
// restart; a git remote attached from Settings → Sync and removed again,
// down to a local-only mailbox in the saved connection; Settings → Account →
// Log out back to an empty Connect dialog, and a login again in the same
// window. Screenshots of each step are kept in the build tree.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "driving.hpp"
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

constexpr const char* kBridgeShown = "return !!document.querySelector('div.relative.h-full.w-full');";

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

}  // namespace
