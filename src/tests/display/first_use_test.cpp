// The built program as a new user meets it, in a real window under the
// tests' own X server: driven through WebDriver and, where the desktop is
// involved (native choosers, tooltips, focus, the window's place), with
// real pointer and key input through xdotool. One program ("Bea") runs for
// the whole suite with a git remote of her own; her contact "Ann" is an API
// application in this process, logged in on a bare repository of hers, so
// that messages travel both ways through the two mailboxes. The cases run in
// order and each brings the program as far as it needs (logged in, Ann
// added); screenshots are kept under build/src/screenshots/.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "driving.hpp"
#include "facade_road.hpp"
#include "git_home.hpp"
#include "test_env.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"

namespace fs = std::filesystem;
namespace road = quarn_client::road;
using quarn_app_test::file_text;
using quarn_app_test::kCrossStep;
using quarn_app_test::kEnter;
using quarn_app_test::kLogin;
using quarn_app_test::clear_field;
using quarn_app_test::click;
using quarn_app_test::element;
using quarn_app_test::field_xpath;
using quarn_app_test::js_string;
using quarn_app_test::type;
using quarn_app_test::value_of;
using quarn_app_test::WebDriver;
using support::Json;
using namespace std::chrono_literals;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

// A page that answers takes milliseconds; a frozen one never does.
constexpr auto kAnswerGuard = 10s;
// What the program works out beside the page (the folder looked at, a
// login refused, a scroll run to its end) shows within a second or two;
// the half minute is a hang guard only.
constexpr auto kShownGuard = 30s;

void make_private_dir(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

// The whole screen (the page and whatever the desktop shows over it: a
// chooser, a tooltip) as a PNG under the screenshots folder.
bool keep_screen(const std::string& name) {
  static const bool opened = gdk_init_check(nullptr, nullptr);
  if (!opened) return false;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return false;
  std::error_code ec;
  fs::create_directories(fs::path(QUARN_SCREENSHOTS), ec);
  const bool saved = gdk_pixbuf_save(shot, (fs::path(QUARN_SCREENSHOTS) / name).c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

class FirstUse : public ::testing::Test {
 protected:
  struct World {
    fs::path root;
    fs::path remote;
    std::string url;
    fs::path log;
    int runs = 0;
    std::unique_ptr<WebDriver> d;
    road::Client ann = road::user("ann", "Ann");
    bool logged_in = false;
    bool ann_added = false;
    // What the Connect dialog showed and said at the first login: its
    // close buttons, whether a click beside it closed it, its description,
    // and its refusals of a blank name and of passwords that differ.
    int connect_close_buttons = -1;
    bool connect_closed_by_backdrop = false;
    std::string connect_description;
    std::string nameless_refusal;
    std::string password_refusal;
    // Every contrast sweep so far: the screen, the theme, the answer.
    struct Swept {
      std::string screen;
      bool dark;
      Json result;
    };
    std::vector<Swept> sweeps;
    pid_t elsewhere = -1;  // a window of another program, to take the focus
    fs::path app_data() const { return root / "data" / "amber-lantern-works" / "quarn"; }
  };
  static inline std::unique_ptr<World> w;

  static void SetUpTestSuite() {
    w = std::make_unique<World>();
    w->root = webview_host_test::scratch_root() / "bea";
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "state"}) make_private_dir(w->root / sub);
    w->remote = w->root / "bea.git";
    quarn_app_test::sh("git init -q --bare '" + w->remote.string() + "' 2>&1");
    w->url = "file://" + w->remote.string();
    w->log = w->root / "program.log";
    start_program();
  }
  static void TearDownTestSuite() {
    quarn_app_test::stop(w->elsewhere);
    w->d.reset();
    w.reset();
  }
  void TearDown() override {
    if (!HasFailure()) return;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (w->d && w->d->started()) quarn_app_test::keep_screenshot(*w->d, "first-use-failed-" + name + ".png");
    keep_screen("first-use-failed-" + name + "-screen.png");
    std::cerr << "---- the program's log:\n" << file_text(w->log) << "\n";
  }

  static void start_program() {
    ++w->runs;
    quarn_app_test::Launch launch;
    launch.env = {"HOME=" + (w->root / "home").string(),
                  "XDG_CONFIG_HOME=" + (w->root / "config").string(),
                  "XDG_DATA_HOME=" + (w->root / "data").string(),
                  "XDG_CACHE_HOME=" + (w->root / "cache").string(),
                  "XDG_STATE_HOME=" + (w->root / "state").string(),
                  "XDG_RUNTIME_DIR=" + (w->root / "runtime").string()};
    launch.log = w->log;
    w->d = std::make_unique<WebDriver>(QUARN_PROGRAM, std::vector<std::string>{},
                                       w->root / ("driver-" + std::to_string(w->runs)), std::move(launch));
  }
  static WebDriver& d() { return *w->d; }

  static void until_connect_dialog() {
    ASSERT_TRUE(d().started()) << d().error();
    ASSERT_TRUE(element(d(), field_xpath("Encryption password"), 60s)) << "no Connect dialog";
  }

  // Measures the contrast of every text on the screen as it is, in the
  // light theme and in the dark one, and keeps the answers.
  static void sweep(const std::string& screen) {
    quarn_app_test::sh("xdotool mousemove 1279 1023");  // nothing shows its hover look
    for (const bool dark : {false, true}) {
      quarn_app_test::set_dark(d(), dark);
      std::this_thread::sleep_for(50ms);  // the styles of the other theme apply
      w->sweeps.push_back({screen, dark, quarn_app_test::contrast_sweep(d())});
    }
    quarn_app_test::set_dark(d(), false);
  }

  // The Connect dialog's error line, or "" without one.
  static std::string connect_error() {
    const Json e = d().execute("const p = document.querySelector('form p[role=alert]'); return p ? p.textContent : '';");
    return e.is_string() ? e.as_string() : "";
  }

  // Bea's first login, once: her remote, a password typed twice, and her
  // name once the dialog has asked for it (first left blank).
  static void ensure_logged_in() {
    if (w->logged_in) return;
    ASSERT_NO_FATAL_FAILURE(until_connect_dialog());
    // Neither a close button nor a click beside it takes the dialog away.
    w->connect_close_buttons =
        static_cast<int>(d().execute("return document.querySelectorAll('div.inset-0.z-50 button[title=Close]').length;")
                             .as_int());
    d().execute("document.querySelector('div.inset-0.z-50').click();");
    std::this_thread::sleep_for(300ms);
    w->connect_closed_by_backdrop = !d().find_xpath(field_xpath("Encryption password"));
    ASSERT_FALSE(w->connect_closed_by_backdrop);
    sweep("Connect, on this device");
    click(d(), "//form//button[text()='Connect git remote']");
    ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Git URL"), w->url));
    const Json description = d().execute("return document.querySelector('div.inset-0.z-50 form').innerText;");
    w->connect_description = description.is_string() ? description.as_string() : "";
    ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Encryption password"), "bea mailbox password"));
    // A new mailbox: the password twice, and a typo is caught.
    ASSERT_TRUE(element(d(), field_xpath("Confirm password"), kShownGuard)) << "a new mailbox's password was asked once";
    ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Confirm password"), "bea mailbox pasword"));
    click(d(), "//form//button[@type='submit']");
    EXPECT_TRUE(d().wait_for("return !!document.querySelector('form p[role=alert]');", kShownGuard));
    w->password_refusal = connect_error();
    sweep("Connect, a git remote, with an error");
    d().execute("const p = document.querySelector('form p[role=alert]'); if (p) p.scrollIntoView({block: 'nearest'});");
    quarn_app_test::keep_screenshot(d(), "first-use-7-passwords-differ.png");
    ASSERT_NO_FATAL_FAILURE(clear_field(d(), field_xpath("Confirm password")));
    ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Confirm password"), "bea mailbox password"));
    if (value_of(d(), field_xpath("Display name")).empty()) {
      click(d(), "//form//button[@type='submit']");
      // The refusal of the passwords may still show for a moment.
      EXPECT_TRUE(d().wait_for("const p = document.querySelector('form p[role=alert]'); return !!p && p.textContent !== " +
                                   js_string(w->password_refusal) + ";",
                               kLogin));
      w->nameless_refusal = connect_error();
      d().execute("const p = document.querySelector('form p[role=alert]'); if (p) p.scrollIntoView({block: 'nearest'});");
      quarn_app_test::keep_screenshot(d(), "first-use-6-nameless-profile.png");
      ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Display name"), "Bea"));
    }
    click(d(), "//form//button[@type='submit']");
    ASSERT_TRUE(d().wait_for("return !document.querySelector('form input[type=password]');", kLogin))
        << d().execute("return document.body.innerText;").dump();
    w->logged_in = true;
  }

  // Ann, in this process, and each in the other's contacts.
  static void ensure_ann() {
    ASSERT_NO_FATAL_FAILURE(ensure_logged_in());
    if (w->ann_added) return;
    ASSERT_NO_FATAL_FAILURE(road::start(w->ann, w->root / "ann"));
    ASSERT_NO_FATAL_FAILURE(add_contact_in_dialog("Ann", "file://" + w->ann.bare.string()));
    ASSERT_TRUE(d().wait_for("return !!document.querySelector('main a[href^=\"/chats/\"]');", kCrossStep));
    road::Client bea;
    bea.name = "bea";
    bea.bare = w->remote;
    road::add(w->ann, bea);
    w->ann_added = true;
  }

  static void add_contact_in_dialog(const std::string& name, const std::string& url) {
    open_add_contact();
    ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Display name"), name));
    ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Peer git URL"), url));
    click(d(), "//button[text()='Add']");
    ASSERT_TRUE(d().wait_for("return !Array.from(document.querySelectorAll('span')).some((s) => s.textContent === "
                             "'Peer git URL');",
                             kCrossStep))
        << d().execute("return document.body.innerText;").dump();
  }

  static void open_add_contact() {
    go_to_chats();
    click(d(), "//main//button[@title='Menu']");
    click(d(), "//button[text()='Add contact']");
    ASSERT_TRUE(element(d(), field_xpath("Peer git URL")));
  }

  static void go_to_chats() {
    click(d(), "//nav//a[@title='Chats']");
    ASSERT_TRUE(d().wait_for("return location.pathname === '/' || location.pathname === '/chats/';"));
  }

  static void open_ann_chat() {
    go_to_chats();
    click(d(), "//main//a[starts-with(@href,'/chats/')][.//span[text()='Ann']]");
    ASSERT_TRUE(element(d(), "//textarea"));
  }

  // Opens Ann's chat and sends `text` from Bea; Ann reads it after a poll.
  static void send_to_ann(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(open_ann_chat());
    ASSERT_NO_FATAL_FAILURE(type(d(), "//textarea", text));
    const auto field = element(d(), "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(d().send_keys(*field, kEnter));
  }

  // Polls Ann's side until her inbox holds `text` (a hang guard of
  // `limit`).
  static bool ann_receives(const std::string& text, std::chrono::milliseconds limit = kCrossStep) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      road::ok(w->ann, "POST", "/messages/poll");
      const Json inbox = road::ok(w->ann, "GET", "/messages/inbox");
      if (inbox.dump().find(js_string(text)) != std::string::npos) return true;
      std::this_thread::sleep_for(1s);
    }
    return false;
  }

  // Ann sends `text` to Bea.
  static void ann_sends(const std::string& text) {
    auto sent = quarn_client::testing::run(quarn_client::ops::send_text(
        w->ann.api, quarn_client::ops::SendRequest{w->ann.contact_of.at("bea"), text, std::nullopt, std::nullopt,
                                                   std::nullopt, false}));
    ASSERT_TRUE(sent.has_value()) << sent.error();
  }

  // When Bea read what Ann sent as `text`, as Ann learns it after a poll (0:
  // not yet).
  static std::int64_t ann_sees_read(const std::string& text) {
    road::ok(w->ann, "POST", "/messages/poll");
    const Json sent = road::ok(w->ann, "GET", "/messages/sent");
    for (const Json& row : sent.find("messages")->items()) {
      if (road::text_of(row, "body") == text) return quarn_client::ui_adapter::i64_from_field(row, "readAt");
    }
    return 0;
  }

  // Whether Bea's window shows `text` in the open thread.
  static bool shows_in_thread(const std::string& text, std::chrono::milliseconds limit = kCrossStep) {
    return d().wait_for("return document.querySelector('main').innerText.includes(" + js_string(text) + ");", limit);
  }

  // Whether the bubble of `text` lies wholly inside the thread's visible
  // part.
  static bool in_view(const std::string& text) {
    return d().execute(
               "const end = document.querySelector('[data-thread-end]'); const s = end && end.closest('.overflow-y-auto');"
               "if (!s) return false; const t = Array.from(s.querySelectorAll('p, span')).find((e) => e.textContent === "
               "arguments[0]); if (!t) return false;"
               "const a = t.getBoundingClientRect(), b = s.getBoundingClientRect();"
               "return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;",
               Json::array({Json(text)})) == Json(true);
  }

  // Whether it does once a scroll, a smooth one, has run (a fraction of a
  // second; the limit is a hang guard only).
  static bool comes_in_view(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + kShownGuard;
    while (!in_view(text) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    return in_view(text);
  }

  // The open dialog's error line, or "" without one.
  static std::string dialog_error() {
    const Json e = d().execute(
        "const p = document.querySelector('div.inset-0.z-50 p[role=alert]'); return p ? p.textContent : '';");
    return e.is_string() ? e.as_string() : "";
  }

  // How many chats in the list are named `name`.
  static int chats_named(const std::string& name) {
    return static_cast<int>(d().execute("return Array.from(document.querySelectorAll('main a[href^=\"/chats/\"] "
                                        "span')).filter((s) => s.textContent === arguments[0]).length;",
                                        Json::array({Json(name)}))
                                .as_int());
  }

  // Gives the keyboard to Bea's window, or to a window of another program.
  static void focus_bea(bool on) {
    const auto bea = quarn_app_test::x_window("Quarn", kShownGuard);
    ASSERT_TRUE(bea);
    if (!on) {
      if (!quarn_app_test::x_window_shown("Elsewhere")) {
        w->elsewhere = quarn_app_test::spawn({"xmessage", "-title", "Elsewhere", "-geometry", "+0+0", "Elsewhere"});
      }
      const auto other = quarn_app_test::x_window("Elsewhere", kShownGuard);
      ASSERT_TRUE(other) << "no other window";
      quarn_app_test::sh("xdotool windowfocus --sync " + *other);
    } else {
      quarn_app_test::sh("xdotool windowfocus --sync " + *bea);
    }
  }

  // While the chooser titled `title` is open the page answers and the
  // window draws; then Escape closes it.
  static void chooser_leaves_the_window_answering(const std::string& title, const std::string& shot) {
    const auto chooser = quarn_app_test::x_window(title, 60s);
    ASSERT_TRUE(chooser) << "the chooser " << title << " never showed";
    // The evaluation's own limit is the hang guard.
    const Json answer = d().execute("return 6 * 7;", Json::array(), kAnswerGuard);
    EXPECT_EQ(answer, Json(42)) << "the page did not answer while " << title << " was open";
    EXPECT_TRUE(keep_screen(shot));
    EXPECT_TRUE(quarn_app_test::x_cancel(title)) << title << " stayed open";
  }
};

// Every native chooser is shown beside a window that goes on answering and
// drawing; cancelled, it leaves the program working (a message goes out),
// and a typed folder does what a chosen one does.
TEST_F(FirstUse, ChoosersLeaveTheWindowAnsweringAndFoldersCanBeTyped) {
  ASSERT_NO_FATAL_FAILURE(until_connect_dialog());
  // Connect → "Add profile".
  ASSERT_TRUE(quarn_app_test::x_click(d(), "//form//button[text()='Add profile']"));
  ASSERT_NO_FATAL_FAILURE(chooser_leaves_the_window_answering("Choose mailbox directory", "first-use-1-add-profile.png"));
  // The same folder typed beside it becomes the profile.
  const fs::path typed = w->root / "typed-mailbox";
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Folder path"), typed.string()));
  click(d(), "//form//button[text()='Add folder']");
  EXPECT_TRUE(d().wait_for("return Array.from(document.querySelectorAll('form p')).some((p) => p.textContent === " +
                           js_string(typed.string()) + ");"))
      << d().execute("return document.querySelector('form').innerText;").dump();
  // Bea's mailbox is the folder she typed.
  ASSERT_NO_FATAL_FAILURE(ensure_logged_in());
  EXPECT_TRUE(fs::is_directory(typed / ".git"));

  // The Drive's "Mount folder", and a folder typed beside it.
  click(d(), "//nav//a[@title='Drive']");
  ASSERT_TRUE(d().wait_for("return location.pathname === '/drive';"));
  ASSERT_TRUE(quarn_app_test::x_click(d(), "//main//button[@title='Mount folder']"));
  ASSERT_NO_FATAL_FAILURE(chooser_leaves_the_window_answering("Mount folder", "first-use-1-mount-folder.png"));
  const fs::path shared = w->root / "shared";
  fs::create_directories(shared);
  std::ofstream(shared / "hello-from-disk.txt") << "hello";
  ASSERT_NO_FATAL_FAILURE(type(d(), "//input[@aria-label='Folder path']", shared.string()));
  click(d(), "//main//button[text()='Mount']");
  EXPECT_TRUE(d().wait_for("return document.querySelector('main').innerText.includes('hello-from-disk.txt');"))
      << d().execute("return document.querySelector('main').innerText;").dump();
  quarn_app_test::keep_screenshot(d(), "first-use-1-typed-mount.png");

  // The program still works: a message reaches Ann. (The program's chats
  // attach nothing yet; the composer's own chooser has its test in the
  // interface library's chat window tests.)
  ASSERT_NO_FATAL_FAILURE(ensure_ann());
  ASSERT_NO_FATAL_FAILURE(send_to_ann("Sent after the choosers"));
  EXPECT_TRUE(ann_receives("Sent after the choosers"));
}

// What arrives in the open chat is read as it shows while the window is
// active; while another window has the keyboard it stays unread until the
// window is back.
TEST_F(FirstUse, WhatArrivesInTheOpenChatIsReadWhileTheWindowIsActive) {
  ASSERT_NO_FATAL_FAILURE(ensure_ann());
  ASSERT_NO_FATAL_FAILURE(open_ann_chat());
  ASSERT_NO_FATAL_FAILURE(focus_bea(true));
  ASSERT_NO_FATAL_FAILURE(ann_sends("Are you there?"));
  ASSERT_TRUE(shows_in_thread("Are you there?"));
  const auto read_by = std::chrono::steady_clock::now() + kCrossStep;
  while (ann_sees_read("Are you there?") == 0 && std::chrono::steady_clock::now() < read_by) std::this_thread::sleep_for(1s);
  EXPECT_GT(ann_sees_read("Are you there?"), 0) << "what arrived in the open chat stayed unread";
  quarn_app_test::keep_screenshot(d(), "first-use-2-read-in-the-open-chat.png");

  ASSERT_NO_FATAL_FAILURE(focus_bea(false));
  ASSERT_NO_FATAL_FAILURE(ann_sends("Still there?"));
  ASSERT_TRUE(shows_in_thread("Still there?"));
  // A read would reach Ann within seconds; none comes.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(ann_sees_read("Still there?"), 0) << "a window in the background read a message";
  ASSERT_NO_FATAL_FAILURE(focus_bea(true));
  const auto back_by = std::chrono::steady_clock::now() + kCrossStep;
  while (ann_sees_read("Still there?") == 0 && std::chrono::steady_clock::now() < back_by) std::this_thread::sleep_for(1s);
  EXPECT_GT(ann_sees_read("Still there?"), 0) << "the window came back and read nothing";
}

// The open thread follows what arrives while it shows its end; scrolled
// back by the user it stays where it is and offers a jump to what came.
TEST_F(FirstUse, TheThreadFollowsWhatArrivesOrOffersAJumpToIt) {
  ASSERT_NO_FATAL_FAILURE(ensure_ann());
  ASSERT_NO_FATAL_FAILURE(open_ann_chat());
  ASSERT_NO_FATAL_FAILURE(focus_bea(true));
  // More than the thread's height, all at once.
  const std::string filler = " - a long line that wraps in the bubble, said twice to take room on the screen,"
                             " a long line that wraps in the bubble, said twice to take room on the screen.";
  for (int i = 1; i <= 6; ++i) ASSERT_NO_FATAL_FAILURE(ann_sends("Line " + std::to_string(i) + filler));
  const std::string last = "Line 6" + filler;
  ASSERT_TRUE(shows_in_thread(last));
  EXPECT_TRUE(comes_in_view(last)) << "the thread did not follow what arrived";
  quarn_app_test::keep_screenshot(d(), "first-use-3-follows.png");

  // The wheel takes the thread back; what arrives then is not scrolled to.
  ASSERT_TRUE(quarn_app_test::x_hover(d(), "//main//div[contains(@class,'overflow-y-auto')][.//div[@data-thread-end]]"));
  for (int i = 0; i < 15; ++i) quarn_app_test::sh("xdotool click 4");
  ASSERT_TRUE(d().wait_for(
      "return document.querySelector('[data-thread-end]').closest('.overflow-y-auto').scrollTop < 50;", kShownGuard));
  ASSERT_NO_FATAL_FAILURE(ann_sends("Below the fold"));
  ASSERT_TRUE(shows_in_thread("Below the fold"));
  const std::string jump = "//main//button[contains(text(),'new message')]";
  ASSERT_TRUE(element(d(), jump, kShownGuard)) << "no jump to what arrived";
  EXPECT_FALSE(in_view("Below the fold"));
  std::this_thread::sleep_for(300ms);  // the view draws the jump
  keep_screen("first-use-3-new-messages-jump.png");
  // The jump brings it into view, and goes.
  ASSERT_TRUE(quarn_app_test::x_click(d(), jump));
  EXPECT_TRUE(d().wait_for("return !Array.from(document.querySelectorAll('main button')).some((b) => "
                           "b.textContent.includes('new message'));",
                           kShownGuard));
  EXPECT_TRUE(comes_in_view("Below the fold"));
}

// Add contact refuses a nameless contact and a git URL another contact
// has, in the dialog and in plain words, each error gone on the next try; a
// mailbox that cannot be reached is added as pending, says so in its chat,
// and is reached with "Try again" once it is there.
TEST_F(FirstUse, AddContactRefusesNamelessAndTakenAndKeepsTheUnreachablePending) {
  ASSERT_NO_FATAL_FAILURE(ensure_ann());
  ASSERT_NO_FATAL_FAILURE(open_add_contact());
  const std::string ann_url = "file://" + w->ann.bare.string();
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Peer git URL"), ann_url));
  click(d(), "//button[text()='Add']");
  ASSERT_TRUE(d().wait_for("return !!document.querySelector('div.inset-0.z-50 p[role=alert]');", kShownGuard));
  EXPECT_EQ(dialog_error(), "Give the contact a name.");
  quarn_app_test::keep_screenshot(d(), "first-use-4-nameless.png");
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Display name"), "Ann again"));
  click(d(), "//button[text()='Add']");
  // The name's refusal goes as the add starts again; the URL's comes once
  // the contacts are looked at.
  const std::string taken = "\u201CAnn\u201D already has this git URL.";
  EXPECT_TRUE(d().wait_for("return (document.querySelector('div.inset-0.z-50 p[role=alert]') || {}).textContent === " +
                               js_string(taken) + ";",
                           kShownGuard));
  EXPECT_EQ(dialog_error(), taken);
  quarn_app_test::keep_screenshot(d(), "first-use-4-taken-url.png");

  // A mailbox not there yet: Cy's, who has not started.
  road::Client cy = road::user("cy", "Cy");
  const fs::path cy_bare = w->root / "cy" / "cy.git";
  ASSERT_NO_FATAL_FAILURE(clear_field(d(), field_xpath("Display name")));
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Display name"), "Cy"));
  ASSERT_NO_FATAL_FAILURE(clear_field(d(), field_xpath("Peer git URL")));
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Peer git URL"), cy_bare.string()));
  click(d(), "//button[text()='Add']");
  ASSERT_TRUE(d().wait_for("return !Array.from(document.querySelectorAll('span')).some((s) => s.textContent === "
                           "'Peer git URL');",
                           kCrossStep))
      << dialog_error();
  EXPECT_EQ(chats_named("Ann"), 1) << "a second chat for the same mailbox";
  ASSERT_TRUE(element(d(), "//main//a[starts-with(@href,'/chats/')][.//span[text()='Cy']]", kCrossStep));
  click(d(), "//main//a[starts-with(@href,'/chats/')][.//span[text()='Cy']]");
  const std::string hint = "//p[contains(@class,'mb-2 text-center')]";
  ASSERT_TRUE(element(d(), hint + "/button[text()='Try again']"));
  EXPECT_EQ(d().execute("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, "
                        "null).singleNodeValue.firstChild.textContent;",
                        Json::array({Json(hint)})),
            Json("Cannot reach " + cy_bare.string() + " yet."));
  EXPECT_EQ(d().execute("return document.querySelector('textarea').placeholder;"),
            Json("Press Try again above to send"));
  EXPECT_TRUE(shows_in_thread("Cannot reach this contact yet"));
  quarn_app_test::keep_screenshot(d(), "first-use-4-pending.png");
  // Tried while it is still not there: why, in plain words.
  click(d(), hint + "/button[text()='Try again']");
  EXPECT_TRUE(d().wait_for("return document.evaluate(" + js_string(hint) +
                               ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue"
                               ".textContent.includes('The last try failed: no mailbox was found there.');",
                           kCrossStep))
      << d().execute("return document.querySelector('main').innerText;").dump();
  // Once Cy has started, "Try again" reaches her and the composer opens.
  ASSERT_NO_FATAL_FAILURE(road::start(cy, w->root / "cy"));
  click(d(), hint + "/button[text()='Try again']");
  EXPECT_TRUE(d().wait_for("return !document.querySelector('textarea').disabled && "
                           "document.querySelector('textarea').placeholder === 'Type a message';",
                           kCrossStep))
      << d().execute("return document.querySelector('main').innerText;").dump();
  quarn_app_test::keep_screenshot(d(), "first-use-4-reached.png");
}

// A dialog's error shows inside it, where the user looks, in plain words,
// and goes on the next try; nothing is written above the app, which stays
// where it was.
TEST_F(FirstUse, DialogErrorsShowInTheirDialogAndGoOnTheNextTry) {
  ASSERT_NO_FATAL_FAILURE(ensure_ann());
  go_to_chats();
  const std::string frame_top = "return Math.round(document.querySelector('nav').getBoundingClientRect().top);";
  const Json top_before = d().execute(frame_top);
  click(d(), "//main//button[@title='Menu']");
  click(d(), "//button[text()='New group']");
  ASSERT_TRUE(element(d(), field_xpath("Title")));
  click(d(), "//div[contains(@class,'inset-0 z-50')]//button[text()='Create']");
  ASSERT_TRUE(d().wait_for("return !!document.querySelector('div.inset-0.z-50 p[role=alert]');", kShownGuard));
  EXPECT_EQ(dialog_error(), "Give the group a title.");
  // Inside the dialog's panel, not behind its backdrop.
  EXPECT_EQ(d().execute("const p = document.querySelector('div.inset-0.z-50 p[role=alert]'); const r = p.getBoundingClientRect();"
                        "return document.elementFromPoint(r.x + 2, r.y + r.height / 2) === p;"),
            Json(true));
  EXPECT_EQ(d().execute(frame_top), top_before) << "the app moved";
  EXPECT_EQ(d().execute("return document.querySelectorAll('p[role=alert]').length;"), Json(1));
  quarn_app_test::keep_screenshot(d(), "first-use-5-dialog-error.png");
  // The next try starts without it: the title given, the group is made.
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Title"), "Neighbours"));
  click(d(), "//div[contains(@class,'inset-0 z-50')]//button[text()='Create']");
  ASSERT_TRUE(d().wait_for("return !document.querySelector('div.inset-0.z-50');", kCrossStep)) << dialog_error();
  ASSERT_TRUE(element(d(), "//main//a[starts-with(@href,'/chats/')][.//span[text()='Neighbours']]", kCrossStep));
  // Open again, it is a fresh dialog.
  click(d(), "//main//button[@title='Menu']");
  click(d(), "//button[text()='New group']");
  ASSERT_TRUE(element(d(), field_xpath("Title")));
  EXPECT_EQ(dialog_error(), "");
  EXPECT_EQ(value_of(d(), field_xpath("Title")), "");
  click(d(), "//div[contains(@class,'inset-0 z-50')]//button[@title='Close']");
  EXPECT_TRUE(d().wait_for("return !document.querySelector('div.inset-0.z-50');"));
}

// A profile is never left nameless: at the first start the Connect dialog
// asks for the name instead of making one up, and Settings → Profile says
// so when the name is cleared, then saves a real one.
TEST_F(FirstUse, AProfileNeedsAName) {
  ASSERT_NO_FATAL_FAILURE(ensure_logged_in());
  EXPECT_EQ(w->nameless_refusal, "Type your display name: it is the name your contacts see.");
  click(d(), "//nav//a[@title='Settings']");
  click(d(), "//main//a[.//*[text()='Profile']]");
  ASSERT_TRUE(element(d(), field_xpath("Display name")));
  ASSERT_NO_FATAL_FAILURE(clear_field(d(), field_xpath("Display name")));
  click(d(), "//main//button[text()='Save']");
  EXPECT_TRUE(d().wait_for("return !!document.querySelector('main p[role=alert]');"));
  EXPECT_EQ(d().execute("return document.querySelector('main p[role=alert]').textContent;"),
            Json("Type a display name: it is the name your contacts see."));
  quarn_app_test::keep_screenshot(d(), "first-use-6-profile-without-name.png");
  // A name saves, goes through the mailbox and shows; the error goes.
  ASSERT_NO_FATAL_FAILURE(type(d(), field_xpath("Display name"), "Bea Brook"));
  click(d(), "//main//button[text()='Save']");
  EXPECT_TRUE(d().wait_for("return !document.querySelector('main p[role=alert]');"));
  EXPECT_TRUE(d().wait_for("return Array.from(document.querySelectorAll('main h2')).some((h) => h.textContent === "
                           "'Bea Brook');",
                           kCrossStep))
      << d().execute("return document.querySelector('main').innerText;").dump();
}

// The Connect dialog is the way in: no "×" that does nothing, nor a click
// beside it; a new mailbox's password is asked twice and a typo is caught;
// it speaks of this device, not of a browser's tab.
TEST_F(FirstUse, TheConnectDialogAsksTwiceAndHasNoDeadClose) {
  ASSERT_NO_FATAL_FAILURE(ensure_logged_in());
  EXPECT_EQ(w->connect_close_buttons, 0);
  EXPECT_FALSE(w->connect_closed_by_backdrop);
  EXPECT_EQ(w->password_refusal, "The two passwords differ: type the same one in both fields.");
  EXPECT_EQ(w->connect_description.find("tab"), std::string::npos) << w->connect_description;
  EXPECT_NE(w->connect_description.find("never stored"), std::string::npos) << w->connect_description;
}

// Tooltips go once their control is clicked and do not come back while the
// pointer stays on it, and a tooltip never swallows a click meant for what
// lies under it.
TEST_F(FirstUse, TooltipsGoOnAClickAndNeverTakeOne) {
  ASSERT_NO_FATAL_FAILURE(ensure_logged_in());
  go_to_chats();
  // "Menu": its tooltip shows, a click opens the menu and takes it away.
  ASSERT_TRUE(quarn_app_test::x_hover_until_tooltip(d(), "//main//button[@title='Menu']")) << "no tooltip on hover";

  quarn_app_test::sh("xdotool click 1");
  ASSERT_TRUE(element(d(), "//button[text()='New group']", kAnswerGuard));
  // Gone with the click's frame; the limit is a hang guard only.
  EXPECT_TRUE(quarn_app_test::x_tooltip_gone(kAnswerGuard)) << "the tooltip stayed after the click";
  quarn_app_test::sh("xdotool mousemove_relative --sync 0 3");
  EXPECT_FALSE(quarn_app_test::x_tooltip_shown(1500ms)) << "the tooltip came back over the open menu";
  keep_screen("first-use-8-menu-without-tooltip.png");
  quarn_app_test::sh("xdotool key Escape");
  click(d(), "//main//button[@title='Menu']");
  (void)d().wait_for("return !Array.from(document.querySelectorAll('button')).some((b) => b.textContent === 'New group');", 3s);

  // "Drive" on the rail: clicked, its tooltip goes, and stays away as the
  // pointer moves on the icon.
  ASSERT_TRUE(quarn_app_test::x_hover_until_tooltip(d(), "//nav//a[@title='Drive']")) << "no tooltip over Drive";
  keep_screen("first-use-8-drive-tooltip.png");
  quarn_app_test::sh("xdotool click 1");
  ASSERT_TRUE(d().wait_for("return location.pathname === '/drive';", kAnswerGuard));
  quarn_app_test::sh("xdotool mousemove_relative --sync 3 0");
  EXPECT_FALSE(quarn_app_test::x_tooltip_shown(1500ms)) << "the tooltip came back after the click";
  // Over another control a tooltip shows again; the click beneath a
  // tooltip still reaches the page: "Contacts" right after Drive's tooltip.
  for (int round = 0; round < 3; ++round) {
    go_to_chats();
    // Away from the rail first, long enough for the page to see it.
    ASSERT_TRUE(quarn_app_test::x_hover(d(), "//main//h1"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(quarn_app_test::x_hover_until_tooltip(d(), "//nav//a[@title='Drive']")) << "no tooltip over Drive";
    ASSERT_TRUE(quarn_app_test::x_click(d(), "//nav//a[@title='Contacts']"));
    // A hang guard: a click that arrives is followed within a fraction of
    // this; one that a tooltip took never is.
    EXPECT_TRUE(d().wait_for("return location.pathname.startsWith('/contacts');", kAnswerGuard))
        << "the click on Contacts was lost (round " << round << ")";
  }
}

// Every text of every screen these tests reach is readable in both themes:
// a contrast of at least 4.5:1 against what lies behind it, measured in the
// window (the Connect dialog's screens are measured as the first login
// passes them).
TEST_F(FirstUse, EveryTextIsReadableInBothThemes) {
  ASSERT_NO_FATAL_FAILURE(ensure_ann());
  // The thread with messages both ways, Bea's first one read by Ann and
  // her last one not: both kinds of ticks on the own bubbles.
  ASSERT_NO_FATAL_FAILURE(send_to_ann("Readable in both themes?"));
  ASSERT_NO_FATAL_FAILURE(ann_sends("Let us measure."));
  ASSERT_TRUE(shows_in_thread("Let us measure."));
  ASSERT_TRUE(ann_receives("Readable in both themes?"));
  quarn_client::testing::run(quarn_client::ops::mark_inbox_read(w->ann.api, w->ann.contact_of.at("bea")));
  ASSERT_NO_FATAL_FAILURE(send_to_ann("And this one, not read yet?"));
  ASSERT_TRUE(shows_in_thread("And this one, not read yet?"));
  ASSERT_TRUE(d().wait_for("return !!document.querySelector('main [class*=\"bg-zv-bubble\"] svg[data-ticks=\"read\"]') && "
                           "!!document.querySelector('main [class*=\"bg-zv-bubble\"] svg[data-ticks]:not([data-ticks=\"read\"])');",
                           kCrossStep))
      << "the thread never showed read and unread ticks together";
  sweep("Ann's chat");
  for (const World::Swept& s : w->sweeps) {
    if (s.screen != "Ann's chat") continue;
    const std::string theme = s.dark ? "dark" : "light";
    // Drawn marks need 3:1 against their backdrop; read and not read on
    // the blue bubble differ in lightness by 2:1.
    EXPECT_GE(s.result.find("ticksLowest")->as_float(), 3.0) << theme;
    EXPECT_GE(s.result.find("ticksApart")->as_float(), 2.0) << theme;
    EXPECT_LT(s.result.find("ticksApart")->as_float(), 21.0) << theme << ": both ticks not measured";
    std::cout << "ticks (" << theme << "): lowest " << s.result.find("ticksLowest")->as_float() << ", read apart "
              << s.result.find("ticksApart")->as_float() << "\n";
  }
  quarn_app_test::set_dark(d(), true);
  quarn_app_test::keep_screenshot(d(), "first-use-9-chat-dark.png");
  quarn_app_test::set_dark(d(), false);
  quarn_app_test::keep_screenshot(d(), "first-use-9-chat-light.png");
  go_to_chats();
  sweep("Chats");
  click(d(), "//main//button[@title='Menu']");
  ASSERT_TRUE(element(d(), "//button[text()='New group']"));
  sweep("Chats, the menu open");
  click(d(), "//button[text()='Add contact']");
  ASSERT_TRUE(element(d(), field_xpath("Peer git URL")));
  click(d(), "//button[text()='Add']");
  ASSERT_TRUE(d().wait_for("return !!document.querySelector('div.inset-0.z-50 p[role=alert]');", kShownGuard));
  sweep("Add contact, with an error");
  click(d(), "//div[contains(@class,'inset-0 z-50')]//button[@title='Close']");
  click(d(), "//main//button[@title='Menu']");
  click(d(), "//button[text()='New group']");
  click(d(), "//div[contains(@class,'inset-0 z-50')]//button[text()='Create']");
  ASSERT_TRUE(d().wait_for("return !!document.querySelector('div.inset-0.z-50 p[role=alert]');", kShownGuard));
  sweep("New group, with an error");
  click(d(), "//div[contains(@class,'inset-0 z-50')]//button[@title='Close']");
  if (d().find_xpath("//main//a[starts-with(@href,'/chats/')][.//span[text()='Cy']]")) {
    click(d(), "//main//a[starts-with(@href,'/chats/')][.//span[text()='Cy']]");
    sweep("Cy's chat");
  }
  click(d(), "//nav//a[@title='Drive']");
  ASSERT_TRUE(d().wait_for("return location.pathname === '/drive';"));
  ASSERT_TRUE(element(d(), "//main//button[@title='Mount folder']"));
  sweep("Drive");
  // Each office app on the demo's own file, in both themes: what the page
  // holds is drawn as paper, the chrome around it in the theme.
  {
    const auto open_tile = [](const std::string& name) {
      const std::string tile = "//main//*[@data-file-explorer-drop]//*[text()='" + name + "']";
      ASSERT_TRUE(element(d(), tile, kShownGuard)) << name;
      d().execute("const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
                  "e.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));",
                  Json::array({Json(tile)}));
    };
    ASSERT_NO_FATAL_FAILURE(open_tile("Demo"));
    for (const char* file : {"brief.docx", "sales.xlsx", "pitch.pptx", "workspace.note"}) {
      ASSERT_NO_FATAL_FAILURE(open_tile(file));
      ASSERT_TRUE(element(d(), "//main//div[contains(@class,'office-app')]", kShownGuard)) << file;
      std::this_thread::sleep_for(300ms);  // its first pages drawn
      sweep(std::string("Drive, ") + file);
      click(d(), "//main//button[contains(., 'Drive')][contains(., '\u2190')]");
      ASSERT_TRUE(element(d(), "//main//*[@data-file-explorer-drop]", kShownGuard)) << file;
    }
  }
  click(d(), "//nav//a[@title='Contacts']");
  ASSERT_TRUE(d().wait_for("return location.pathname.startsWith('/contacts');"));
  sweep("Contacts");
  click(d(), "//nav//a[@title='Settings']");
  for (const char* section : {"Profile", "Devices", "Appearance", "Notifications", "Privacy", "Chats", "Sync",
                              "Tor status", "Account"}) {
    click(d(), std::string("//main//a[.//*[text()='") + section + "']]");
    std::this_thread::sleep_for(200ms);
    sweep(std::string("Settings, ") + section);
  }
  // A toast over the page: the profile saved.
  click(d(), "//main//a[.//*[text()='Profile']]");
  click(d(), "//main//button[text()='Save']");
  ASSERT_TRUE(d().wait_for("return document.body.innerText.includes('Profile saved');", kCrossStep));
  sweep("Settings, Profile, a toast");

  double lowest = 21;
  std::string report;
  for (const World::Swept& s : w->sweeps) {
    const double here = s.result.find("lowest") != nullptr ? s.result.find("lowest")->as_float() : 0;
    lowest = std::min(lowest, here);
    const Json* low = s.result.find("low");
    if (low == nullptr || low->size() == 0) continue;
    report += "\n" + s.screen + (s.dark ? " (dark)" : " (light)") + ":";
    for (const Json& t : low->items()) {
      report += "\n  " + Json(t.find("ratio")->as_float()).dump() + "  \"" + road::text_of(t, "text") + "\"  " +
                road::text_of(t, "fg") + " on " + road::text_of(t, "bg") + "  " + road::text_of(t, "path");
    }
  }
  std::cout << "lowest text contrast over " << w->sweeps.size() << " screens and themes: " << lowest << "\n";
  EXPECT_GE(lowest, 4.5) << "texts below 4.5:1:" << report;
}

}  // namespace
