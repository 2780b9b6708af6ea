// Two built programs side by side, each on an X display, in a home and XDG
// folders of its own and with an empty bare repository as its mailbox
// remote, driven from outside through WebDriver (the engine's trusted
// input: focus, keys, clicks) and read from their pages: both log in, add
// each other, Alice writes, Bob reads, both start again and find their
// profiles and history; the saved connection keeps no secret, the session
// files and the mailbox are owner-only, and a message written while the
// remote is away keeps its bubble and arrives once the remote is back.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <api_core/app.hpp>
#include <api_core/db_ops.hpp>
#include <quarn_client/web_storage.hpp>

#include "driving.hpp"
#include "interop/private_network.hpp"
#include "private_net.hpp"
#include "quarn_live/calls.hpp"
#include "quarn_test_skip.hpp"
#include "test_env.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
using quarn_app_test::file_text;
using quarn_app_test::kCrossStep;
using quarn_app_test::kEnter;
using quarn_app_test::kLogin;
using quarn_app_test::field_xpath;
using quarn_app_test::js_string;
using quarn_app_test::Launch;
using quarn_app_test::sh;
using quarn_app_test::WebDriver;
using support::Json;
using namespace std::chrono_literals;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

// What a page shows of its own (a bubble after Enter, a chat opened, a
// panel refilled) is there within a second; the half minute is a hang guard
// only.
constexpr auto kOnScreen = 30s;

// Every text the page shows from now on, in the order it first appears
// (a status line lives for a few frames only, so a poll could miss it).
// Only observes: nothing is dispatched into the page.
constexpr const char* kRecordTexts = R"JS(
if (!window.__seen) {
  window.__seen = [];
  const keep = (text) => {
    const t = (text || '').trim();
    if (t && !window.__seen.includes(t)) window.__seen.push(t);
  };
  const note = (node) => {
    const p = node.parentElement;
    if (!p || p.closest('script, style, head')) return;
    keep(node.data);
  };
  const walk = (n) => {
    if (n.nodeType === Node.TEXT_NODE) { note(n); return; }
    const w = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
    while (w.nextNode()) note(w.currentNode);
  };
  // A text the page replaced again before this observer ran is in the
  // records as it was: an old value or a removed node. Those come first, in
  // the records' order, then the texts as they are now.
  new MutationObserver((ms) => {
    const now = [];
    for (const m of ms) {
      if (m.type === 'characterData') {
        keep(m.oldValue);
        now.push(m.target);
      }
      for (const n of m.removedNodes) {
        if (n.nodeType === Node.TEXT_NODE) keep(n.data); else walk(n);
      }
      for (const n of m.addedNodes) now.push(n);
    }
    for (const n of now) if (n.isConnected) walk(n);
  }).observe(document.body, {subtree: true, childList: true, characterData: true, characterDataOldValue: true});
  walk(document.body);
}
return true;)JS";

// A message's bubble: its side and its tick marks, or null (the body of a
// function of the text `t`).
constexpr const char* kBubble = R"JS(
const el = Array.from(document.querySelectorAll('main *')).find((e) => e.children.length === 0 && e.textContent.trim() === t);
if (!el) return null;
let b = el;
for (let i = 0; i < 4 && b.parentElement && !b.querySelector('svg[viewBox="0 0 16 15"]'); ++i) b = b.parentElement;
const svg = b.querySelector('svg[viewBox="0 0 16 15"]');
let ticks = 'none';
if (svg) {
  const d = svg.querySelector('path').getAttribute('d');
  ticks = svg.dataset.ticks === 'read' ? 'read' : (d.split('Z').length > 2 ? 'double' : 'single');
}
return {side: el.closest('.justify-end') ? 'right' : 'left', ticks};)JS";

struct Person {
  std::string name;
  std::string password;
  std::string token;
  fs::path root;
  fs::path home;
  fs::path data;
  fs::path remote;
  std::string url;
  std::string display;
  pid_t xvfb = -1;
  fs::path log;
  int runs = 0;
  std::unique_ptr<WebDriver> d;

  fs::path app_data() const { return data / "amber-lantern-works" / "quarn"; }
  fs::path session_dir() const { return app_data() / "session"; }
  fs::path mailbox() const { return app_data() / "mailbox"; }
};

void make_private_dir(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

Person make_person(const std::string& name) {
  Person p;
  p.name = name;
  p.password = name + " mailbox password";
  p.token = name + "-token-never-stored";
  // A folder of each test's own: a saved connection of an earlier test
  // would fill the next one's Connect dialog.
  p.root = webview_host_test::scratch_root() / ::testing::UnitTest::GetInstance()->current_test_info()->name() / name;
  p.home = p.root / "home";
  p.data = p.root / "data";
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) make_private_dir(p.root / sub);
  p.remote = p.root / "remote.git";
  sh("git init -q --bare '" + p.remote.string() + "' 2>&1");
  p.url = "file://" + p.remote.string();
  p.log = p.root / "program.log";
  p.xvfb = webview_host_test::start_xvfb(p.display);
  return p;
}

// `env` adds settings ("NAME=value") to the program's environment; the
// program file and its arguments may be a launcher's.
void start(Person& p, const std::vector<std::string>& env = {}, const std::string& program = QUARN_PROGRAM,
           const std::vector<std::string>& args = {}) {
  ++p.runs;
  Launch launch;
  launch.env = {"DISPLAY=" + p.display,
                "HOME=" + p.home.string(),
                "XDG_CONFIG_HOME=" + (p.root / "config").string(),
                "XDG_DATA_HOME=" + p.data.string(),
                "XDG_CACHE_HOME=" + (p.root / "cache").string(),
                "XDG_RUNTIME_DIR=" + (p.root / "runtime").string()};
  launch.env.insert(launch.env.end(), env.begin(), env.end());
  launch.log = p.log;
  p.d = std::make_unique<WebDriver>(program, args,
                                    p.root / ("driver-" + std::to_string(p.runs)), std::move(launch));
}

// Polls `script` against a deadline.
bool wait_js(Person& p, const std::string& script, std::chrono::milliseconds limit) {
  return p.d->wait_for(script, limit);
}

std::optional<std::string> element(Person& p, const std::string& xpath, std::chrono::milliseconds limit = 20s) {
  return quarn_app_test::element(*p.d, xpath, limit);
}

std::string value_of(Person& p, const std::string& xpath) { return quarn_app_test::value_of(*p.d, xpath); }

Json seen(Person& p) { return p.d->execute("return window.__seen || [];"); }

// Where each text first appeared among the recorded ones (-1: never).
int seen_at(const Json& list, const std::string& text) {
  if (!list.is_array()) return -1;
  for (std::size_t i = 0; i < list.items().size(); ++i) {
    if (list.items()[i].is_string() && list.items()[i].as_string() == text) return static_cast<int>(i);
  }
  return -1;
}

bool seen_text(Person& p, const std::string& text, std::chrono::milliseconds limit) {
  return wait_js(p, "return (window.__seen || []).includes(" + js_string(text) + ");", limit);
}

std::string bubble_script(const std::string& text) {
  return std::string("const bubble = (t) => {") + kBubble + "}; const b = bubble(" + js_string(text) + ");";
}

Json bubble(Person& p, const std::string& text) { return p.d->execute(bubble_script(text) + "return b;"); }

// Polls until the bubble of `text` is on `side` with `ticks` (any when
// empty).
bool wait_bubble(Person& p, const std::string& text, const std::string& side, const std::string& ticks,
                 std::chrono::milliseconds limit) {
  std::string script = bubble_script(text) + "return !!b && b.side === " + js_string(side);
  if (!ticks.empty()) script += " && b.ticks === " + js_string(ticks);
  return p.d->wait_for(script + ";", limit);
}

// The chat list's rows as texts, top first.
constexpr const char* kChatRows = R"JS(
return Array.from(document.querySelectorAll('main a[href^="/chats/"]')).map((r) => r.innerText.replace(/\s+/g, ' ').trim());)JS";

// Whether the top row of the chat list names `name`, shows `preview`
// and a badge of `badge` (none when empty).
std::string top_row_script(const std::string& name, const std::string& preview, const std::string& badge) {
  return "const r = document.querySelector('main a[href^=\"/chats/\"]'); if (!r) return false;"
         "const b = r.querySelector('span.bg-zv-green');"
         "return r.innerText.includes(" + js_string(name) + ") && r.innerText.includes(" + js_string(preview) + ") && " +
         (badge.empty() ? std::string("!b;") : "!!b && b.textContent === " + js_string(badge) + ";");
}

std::string row_xpath(const std::string& name) {
  return "//main//a[starts-with(@href,'/chats/')][.//span[text()='" + name + "']]";
}

std::string mode_of(const fs::path& p) {
  struct stat st{};
  if (stat(p.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03o", st.st_mode & 0777);
  return buf;
}

// `root` and what lies under it where a group or others may read, write or
// enter.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if ((fs::status(root, ec).permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    out.push_back(root.string() + " " + mode_of(root));
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink()) continue;
    const fs::perms perms = it->status().permissions();
    if ((perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
      out.push_back(it->path().string() + " " + mode_of(it->path()));
    }
  }
  return out;
}

// The device id the program keeps between runs.
std::string device_file_text(const Person& p) {
  return file_text(p.app_data() / "kv" / quarn_client::web_storage::key_filename("quarn:native-device"));
}

// A program's log with its offers rounds left out but for those that took
// 3 s or more (a round that waited on something), and a line said again at
// once told as a count.
std::string log_without_quick_rounds(const std::string& log) {
  std::istringstream in(log);
  std::string out, line, last;
  int quick = 0, again = 0;
  const auto tell_again = [&] {
    if (again > 0) out += "  (the same " + std::to_string(again) + " more times)\n";
    again = 0;
  };
  while (std::getline(in, line)) {
    if (line.starts_with("offers-round ")) {
      const std::size_t space = line.find(' ', 13);
      if (space == std::string::npos || std::atoll(line.c_str() + space + 1) < 3000) {
        ++quick;
        continue;
      }
    }
    if (line == last) {
      ++again;
      continue;
    }
    tell_again();
    out += line + "\n";
    last = line;
  }
  tell_again();
  return out + "(" + std::to_string(quick) + " offers rounds of under 3 s left out)\n";
}

class MainRoad : public ::testing::Test {
 protected:
  Person alice = make_person("alice");
  Person bob = make_person("bob");
  std::string step = "start";

  void SetUp() override {
    // What an earlier failed run left would pass for this run's.
    std::error_code ec;
    for (const char* name : {"main-failed-alice.png", "main-failed-bob.png", "main-alice.log", "main-bob.log"}) {
      fs::remove(fs::path(QUARN_SCREENSHOTS) / name, ec);
    }
  }

  void TearDown() override {
    if (HasFailure()) {
      // Both pages first, then both logs: a run's output is often cut short
      // where it is shown, and the second person's state is as telling.
      for (Person* p : {&alice, &bob}) {
        if (p->d && p->d->started()) {
          quarn_app_test::keep_screenshot(*p->d, "main-failed-" + p->name + ".png");
          std::cerr << "---- " << p->name << " at " << step << ", page texts: " << seen(*p).dump() << "\n";
        }
      }
      for (Person* p : {&alice, &bob}) {
        std::error_code ec;
        fs::create_directories(fs::path(QUARN_SCREENSHOTS), ec);
        fs::copy_file(p->log, fs::path(QUARN_SCREENSHOTS) / ("main-" + p->name + ".log"),
                      fs::copy_options::overwrite_existing, ec);
        std::cerr << "---- " << p->name << "'s log (the whole under " << QUARN_SCREENSHOTS << "):\n"
                  << log_without_quick_rounds(file_text(p->log)) << "\n";
      }
    }
    for (Person* p : {&alice, &bob}) {
      p->d.reset();
      if (p->xvfb > 0) {
        kill(p->xvfb, SIGTERM);
        waitpid(p->xvfb, nullptr, 0);
      }
    }
  }

  void shoot(const std::string& name) {
    step = name;
    for (Person* p : {&alice, &bob}) {
      if (p->d) quarn_app_test::keep_screenshot(*p->d, "main-" + name + "-" + p->name + ".png");
    }
  }
  // Alice sent `name`: `shows` holds on Bob's screen, then on hers; after
  // the time a second copy would take to turn up, the shot, and one
  // attachment `name` on each side.
  void arrived_once(const std::string& shows, const std::string& name, const std::string& shot);
};

// The Connect dialog is up and the page's texts are being recorded.
void until_connect_dialog(Person& p) {
  ASSERT_TRUE(p.d->started()) << p.d->error();
  ASSERT_TRUE(element(p, field_xpath("Encryption password"), 60s)) << "no Connect dialog";
  ASSERT_TRUE(p.d->execute(kRecordTexts).is_bool());
}

void click(Person& p, const std::string& xpath) { quarn_app_test::click(*p.d, xpath); }

void type(Person& p, const std::string& xpath, const std::string& keys) { quarn_app_test::type(*p.d, xpath, keys); }

// With Tor starting at the login (`with_tor`), its progress toasts may
// replace "Chats ready" before it is drawn (a toast replaces the one
// shown): the login then counts as done once the chat list is there.
void first_login(Person& p, const std::string& display_name, bool with_tor = false) {
  until_connect_dialog(p);
  click(p, "//form//button[text()='Connect git remote']");
  type(p, field_xpath("Git URL"), p.url);
  type(p, field_xpath("Access token"), p.token);
  type(p, field_xpath("Encryption password"), p.password);
  // A new mailbox takes its password twice, once the program has looked at
  // the folder (a moment; the half minute is a hang guard only).
  ASSERT_TRUE(element(p, field_xpath("Confirm password"), 30s));
  type(p, field_xpath("Confirm password"), p.password);
  ASSERT_EQ(value_of(p, field_xpath("Display name")), "");
  type(p, field_xpath("Display name"), display_name);
  click(p, "//form//button[@type='submit']");
  const std::string done = with_tor ? "No chats yet. Add a contact to get started." : "Chats ready";
  ASSERT_TRUE(seen_text(p, done, kLogin)) << seen(p).dump();
  const Json texts = seen(p);
  const int opening = seen_at(texts, "Opening mailbox\u2026");
  const int keys = seen_at(texts, "Generating keys\u2026");
  const int saving = seen_at(texts, "Saving session\u2026");
  const int chats = seen_at(texts, done);
  EXPECT_GE(opening, 0) << texts.dump();
  EXPECT_GT(keys, opening) << texts.dump();
  // Saving the session can end within the frame it began in, on a busy
  // machine as well: then its text was never drawn. Drawn, it comes in turn.
  if (saving >= 0) {
    EXPECT_GT(saving, keys) << texts.dump();
  }
  EXPECT_GT(chats, std::max(keys, saving)) << texts.dump();
  EXPECT_EQ(seen_at(texts, "Refreshing protocol keys\u2026"), -1) << texts.dump();
  ASSERT_FALSE(p.d->find_xpath(field_xpath("Encryption password"))) << "the Connect dialog is still up";
}

void add_contact(Person& p, const std::string& name, const std::string& url) {
  click(p, "//main//button[@title='Menu']");
  click(p, "//button[text()='Add contact']");
  type(p, field_xpath("Display name"), name);
  type(p, field_xpath("Peer git URL"), url);
  click(p, "//button[text()='Add']");
  ASSERT_TRUE(wait_js(p, "return !Array.from(document.querySelectorAll('span')).some((s) => s.textContent === 'Peer git URL');",
                      kCrossStep))
      << seen(p).dump();
}

std::string rows_of(Person& p) { return p.d->execute(kChatRows).dump(); }

// The programs' settings for the live tests: quick offers rounds and the
// test's own STUN responder.
std::vector<std::string> live_env() {
  return {"QUARN_OFFERS_WAIT_MS=1000", std::string("QUARN_WEBRTC_STUN=") + quarn_test_net::kStunUrl};
}

// The chat header of an open chat says the contact is live.
const std::string kShowsOnline =
    "return Array.from(document.querySelectorAll('main *')).some((e) => "
    "e.children.length === 0 && e.textContent.trim() === 'online');";

// How the live tests begin: the test in its private network (or skipped,
// the caller then returns), `stun` answering there, both programs started
// with `live_env()`, logged in, and each the other's contact. With
// `link_down` the pair's link is down first, so nothing can go live.
void start_live_pair(Person& alice, Person& bob, quarn_test_net::StunResponder& stun, bool link_down = false) {
  std::string why;
  if (!quarn_test_net::enter_private_network(why)) {
    QUARN_SKIP_OR_FAIL() << "no private network: " << why;
  }
  if (link_down) {
    ASSERT_TRUE(quarn_test_net::run("ip link set qwv0 down") && quarn_test_net::run("ip link set qwv1 down"));
  }
  ASSERT_TRUE(stun.start(why)) << why;
  start(alice, live_env());
  start(bob, live_env());
  ASSERT_NO_FATAL_FAILURE(first_login(alice, "Alice"));
  ASSERT_NO_FATAL_FAILURE(first_login(bob, "Bob"));
  ASSERT_NO_FATAL_FAILURE(add_contact(alice, "Bob", bob.url));
  ASSERT_NO_FATAL_FAILURE(add_contact(bob, "Alice", alice.url));
  ASSERT_TRUE(wait_js(alice, top_row_script("Bob", "No messages yet", ""), kCrossStep)) << rows_of(alice);
  ASSERT_TRUE(wait_js(bob, top_row_script("Alice", "No messages yet", ""), kCrossStep)) << rows_of(bob);
}

}  // namespace

TEST_F(MainRoad, TwoProgramsChatThroughTheirMailboxesAndFindItAllAfterARestart) {
  const auto began = std::chrono::steady_clock::now();
  ASSERT_GT(alice.xvfb, 0);
  ASSERT_GT(bob.xvfb, 0);
  ASSERT_TRUE(fs::is_directory(alice.remote / "objects"));

  // 1. Both log in through the Connect dialog with a remote, a password,
  // an access token and a name, into the default folder.
  start(alice);
  start(bob);
  ASSERT_NO_FATAL_FAILURE(until_connect_dialog(alice));
  shoot("1-connect");
  ASSERT_NO_FATAL_FAILURE(first_login(alice, "Alice"));
  ASSERT_NO_FATAL_FAILURE(first_login(bob, "Bob"));
  shoot("1-ready");

  // The saved connection keeps the remote and the name, never the
  // password or the access token typed; the session files are owner-only,
  // and so is the mailbox.
  for (Person* p : {&alice, &bob}) {
    const std::string saved = file_text(p->session_dir() / "quarn_connect.json");
    EXPECT_NE(saved.find(p->url), std::string::npos) << saved;
    EXPECT_EQ(saved.find(p->password), std::string::npos) << saved;
    EXPECT_EQ(saved.find(p->token), std::string::npos) << saved;
    EXPECT_EQ(open_to_others(p->session_dir()), std::vector<std::string>{});
    EXPECT_EQ(open_to_others(p->app_data() / "kv"), std::vector<std::string>{});
    // Git makes the folders inside with the usual mode; the mailbox's own
    // folder keeps everyone else out of all of them.
    EXPECT_EQ(mode_of(p->mailbox()), "700");
  }
  const std::string alice_device = device_file_text(alice);
  const std::string bob_device = device_file_text(bob);
  EXPECT_NE(alice_device.find("dev-"), std::string::npos) << alice_device;
  EXPECT_NE(bob_device.find("dev-"), std::string::npos) << bob_device;

  // 2. Each adds the other by the other's remote.
  ASSERT_NO_FATAL_FAILURE(add_contact(alice, "Bob", bob.url));
  ASSERT_NO_FATAL_FAILURE(add_contact(bob, "Alice", alice.url));
  ASSERT_TRUE(wait_js(alice, top_row_script("Bob", "No messages yet", ""), kCrossStep)) << rows_of(alice);
  ASSERT_TRUE(wait_js(bob, top_row_script("Alice", "No messages yet", ""), kCrossStep)) << rows_of(bob);
  shoot("2-contacts");

  // 3. Alice writes: her bubble at once with one tick, the field empty.
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  ASSERT_NO_FATAL_FAILURE(type(alice, "//textarea", "Hello Bob"));
  {
    const auto field = element(alice, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(alice.d->send_keys(*field, kEnter));
  }
  const auto sent_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_bubble(alice, "Hello Bob", "right", "single", kOnScreen)) << bubble(alice, "Hello Bob").dump();
  EXPECT_TRUE(wait_js(alice, "return document.querySelector('textarea').value === '';", kOnScreen));
  shoot("3-sent");

  // 4. Bob's list has Alice's chat on top with the text and one unread,
  // soon; opened, the text is on the left and the badge is
  // gone; Alice then sees it read.
  // The first message between two new contacts comes with the rounds the
  // programs run at once after a login and a contact added, in a few
  // seconds. The wait is a hang guard, ten times that, which a first message
  // kept a minute or more still goes past.
  ASSERT_TRUE(wait_js(bob, top_row_script("Alice", "Hello Bob", "1"), 45s)) << rows_of(bob);
  {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent_at);
    std::cerr << "the first message reached the other screen in " << took.count() << " ms\n";
  }
  shoot("4-arrived");
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  EXPECT_TRUE(wait_bubble(bob, "Hello Bob", "left", "", kOnScreen)) << bubble(bob, "Hello Bob").dump();
  EXPECT_TRUE(wait_js(bob, top_row_script("Alice", "Hello Bob", ""), kOnScreen)) << rows_of(bob);
  EXPECT_TRUE(wait_bubble(alice, "Hello Bob", "right", "read", kCrossStep)) << bubble(alice, "Hello Bob").dump();
  shoot("4-read");

  // 5. Both windows close, the programs end with 0 and start again: the
  // panel is refilled except for the secrets, the password alone logs in
  // to the same profile on the same device, and the history is there.
  for (Person* p : {&alice, &bob}) {
    p->d->close_window();
    const auto status = p->d->exit_status(30s);
    ASSERT_TRUE(status) << p->name << "'s program did not end after its window closed";
    EXPECT_EQ(*status, 0) << p->name;
    p->d.reset();
  }
  start(alice);
  start(bob);
  for (Person* p : {&alice, &bob}) {
    ASSERT_NO_FATAL_FAILURE(until_connect_dialog(*p));
    const std::string name = p == &alice ? "Alice" : "Bob";
    // The panel is refilled as the page starts; give it that moment.
    EXPECT_TRUE(wait_js(*p, "const r = document.evaluate(" + js_string(field_xpath("Git URL")) +
                            ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
                            "return !!r && r.value === " + js_string(p->url) + ";",
                        kOnScreen));
    EXPECT_TRUE(wait_js(*p, "const b = Array.from(document.querySelectorAll('form button')).find((b) => b.textContent === "
                            "'Connect git remote'); return !!b && b.className.includes('bg-zv-teal/15');",
                        kOnScreen));
    EXPECT_EQ(value_of(*p, field_xpath("Git URL")), p->url);
    EXPECT_EQ(value_of(*p, field_xpath("Display name")), name);
    EXPECT_EQ(value_of(*p, field_xpath("Encryption password")), "");
    EXPECT_EQ(value_of(*p, field_xpath("Access token")), "");
    EXPECT_TRUE(p->d->find_xpath("//form//p[text()=" + Json(p->mailbox().string()).dump() + "]")) << seen(*p).dump();
  }
  shoot("5-restarted");
  for (Person* p : {&alice, &bob}) {
    ASSERT_NO_FATAL_FAILURE(type(*p, field_xpath("Encryption password"), p->password));
    ASSERT_NO_FATAL_FAILURE(click(*p, "//form//button[@type='submit']"));
  }
  for (Person* p : {&alice, &bob}) {
    ASSERT_TRUE(seen_text(*p, "Chats ready", kLogin)) << seen(*p).dump();
    const Json texts = seen(*p);
    // A quick step can come and go between two frames, more so on a loaded
    // machine, so a step's text may never be drawn; those that are come in
    // the login's order, and the keys are never made again.
    const int opening = seen_at(texts, "Opening mailbox\u2026");
    for (const char* step : {"Refreshing protocol keys\u2026", "Saving session\u2026", "Chats ready"}) {
      const int at = seen_at(texts, step);
      if (at >= 0) {
        EXPECT_GT(at, opening) << step << " " << texts.dump();
      }
    }
    EXPECT_EQ(seen_at(texts, "Generating keys\u2026"), -1) << texts.dump();
  }
  EXPECT_EQ(device_file_text(alice), alice_device);
  EXPECT_EQ(device_file_text(bob), bob_device);
  EXPECT_TRUE(wait_js(alice, top_row_script("Bob", "Hello Bob", ""), kOnScreen)) << rows_of(alice);
  EXPECT_TRUE(wait_js(bob, top_row_script("Alice", "Hello Bob", ""), kOnScreen)) << rows_of(bob);
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  EXPECT_TRUE(wait_bubble(alice, "Hello Bob", "right", "read", kOnScreen)) << bubble(alice, "Hello Bob").dump();
  EXPECT_TRUE(wait_bubble(bob, "Hello Bob", "left", "", kOnScreen)) << bubble(bob, "Hello Bob").dump();
  shoot("5-history");

  // With Alice's remote moved away a message keeps its bubble, and it
  // reaches Bob once the remote is back.
  const fs::path away = alice.root / "remote-away.git";
  fs::rename(alice.remote, away);
  ASSERT_NO_FATAL_FAILURE(type(alice, "//textarea", "Are you there?"));
  {
    const auto field = element(alice, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(alice.d->send_keys(*field, kEnter));
  }
  ASSERT_TRUE(wait_bubble(alice, "Are you there?", "right", "", kOnScreen)) << bubble(alice, "Are you there?").dump();
  // Two poll rounds with the remote gone, the bubble there at every look.
  {
    const auto end = std::chrono::steady_clock::now() + 2 * 10s + 2s;
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_FALSE(bubble(alice, "Are you there?").is_null()) << "the bubble went while the remote was away";
      std::this_thread::sleep_for(250ms);
    }
  }
  shoot("6-remote-away");
  EXPECT_TRUE(bubble(bob, "Are you there?").is_null());
  fs::rename(away, alice.remote);
  EXPECT_TRUE(wait_bubble(bob, "Are you there?", "left", "", 2 * kCrossStep)) << bubble(bob, "Are you there?").dump();
  EXPECT_FALSE(bubble(alice, "Are you there?").is_null());
  shoot("6-final");
  // Whatever the programs and their web views wrote, over both runs, holds
  // neither secret that was typed.
  for (Person* p : {&alice, &bob}) {
    const std::string log = file_text(p->log);
    EXPECT_EQ(log.find(p->password), std::string::npos) << p->name << "'s log";
    EXPECT_EQ(log.find(p->token), std::string::npos) << p->name << "'s log";
  }
  std::cerr << "the road took "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
            << " s\n";
}

namespace {

// How many offers rounds the program has ended, as its log tells.
int offers_rounds(const Person& p) {
  const std::string log = file_text(p.log);
  int last = 0;
  for (std::size_t at = log.find("offers-round "); at != std::string::npos; at = log.find("offers-round ", at + 1)) {
    last = std::max(last, std::atoi(log.c_str() + at + 13));
  }
  return last;
}

// Every commit the remote holds.
int commits_of(const Person& p) {
  return std::atoi(sh("git --git-dir='" + p.remote.string() + "' rev-list --count --all 2>/dev/null").c_str());
}

// The remote's branch heads, as `commits_since` takes them.
std::string heads_of(const Person& p) {
  return sh("git --git-dir='" + p.remote.string() + "' for-each-ref --format='^%(objectname)' 2>/dev/null | tr '\\n' ' '");
}

// What the remote took since `heads`: each commit with the files it touched.
std::string commits_since(const Person& p, const std::string& heads) {
  return sh("git --git-dir='" + p.remote.string() + "' log --all --format='%h %ci %s' --name-status " + heads +
            " 2>&1 | head -200");
}

// Whether the person's remote holds the commit the mailbox is at, polled
// until it does or `limit` passes (a push follows the next round).
bool pushed(const Person& p, std::chrono::milliseconds limit) {
  const std::string holds = "h=$(git -C '" + p.mailbox().string() + "' rev-parse HEAD 2>/dev/null) && [ -n \"$h\" ] && "
                            "git --git-dir='" + p.remote.string() + "' cat-file -e \"$h^{commit}\" 2>/dev/null && echo yes";
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= end;
    if (sh(holds) == "yes\n") return true;
    if (last) return false;
    std::this_thread::sleep_for(200ms);
  }
}

// The program this person's driver started: the process of the program
// file whose home is the person's.
pid_t program_pid(const Person& p) {
  const std::string home = "HOME=" + p.home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(QUARN_PROGRAM)) continue;
    const std::string environ = file_text(entry.path() / "environ");
    std::size_t at = 0;
    for (std::size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1) {
      if (environ.compare(at, end - at, home) == 0) return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// The person's program killed -9 and started again on the same folders,
// logged in with the password alone. `pid` is the program's, when the
// caller looked it up beforehand to kill at once.
void kill_and_log_in_again(Person& p, pid_t pid = -1) {
  if (pid <= 0) pid = program_pid(p);
  ASSERT_GT(pid, 0) << p.name << "'s program is not running";
  ::kill(pid, SIGKILL);
  p.d.reset();
  start(p, live_env());
  ASSERT_NO_FATAL_FAILURE(until_connect_dialog(p));
  ASSERT_NO_FATAL_FAILURE(type(p, field_xpath("Encryption password"), p.password));
  ASSERT_NO_FATAL_FAILURE(click(p, "//form//button[@type='submit']"));
  ASSERT_TRUE(seen_text(p, "Chats ready", kLogin)) << seen(p).dump();
}

// Waits until the program has ended `n` more offers rounds than `from`.
bool rounds_pass(Person& p, int from, int n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (offers_rounds(p) < from + n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Waits until `rounds` rounds of each side pass without a commit on either
// remote: what the steps before wrote (pushes, the polls that take in the
// other's mailbox and what they write) has settled. A round takes a second
// or so and the settling some seconds; `limit` is a hang guard only. The
// time it took is printed.
void until_settled(Person& a, Person& b, int rounds, std::chrono::seconds limit, const std::string& what) {
  const auto began = std::chrono::steady_clock::now();
  for (const auto end = began + limit;;) {
    const int a0 = commits_of(a), b0 = commits_of(b);
    for (Person* p : {&a, &b}) ASSERT_TRUE(rounds_pass(*p, offers_rounds(*p), rounds, limit)) << p->name;
    if (commits_of(a) == a0 && commits_of(b) == b0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the mailboxes never stopped taking commits";
  }
  std::cerr << what << " settled after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
            << " s\n";
}

}  // namespace

// Two users who only look, rounds after round, write nothing: their
// mailboxes get no commit. The offers loop runs every quarter second here
// instead of every ten, so thirty rounds (five minutes of the real pace)
// pass in seconds; the last-seen stamps, which move every ten minutes of
// real time, do not come due.
TEST_F(MainRoad, TwoProgramsWithContactsThatOnlyLookCommitNothing) {
  ASSERT_GT(alice.xvfb, 0);
  ASSERT_GT(bob.xvfb, 0);
  const std::vector<std::string> fast = {"QUARN_OFFERS_WAIT_MS=250"};
  start(alice, fast);
  start(bob, fast);
  ASSERT_NO_FATAL_FAILURE(first_login(alice, "Alice"));
  ASSERT_NO_FATAL_FAILURE(first_login(bob, "Bob"));
  ASSERT_NO_FATAL_FAILURE(add_contact(alice, "Bob", bob.url));
  ASSERT_NO_FATAL_FAILURE(add_contact(bob, "Alice", alice.url));
  ASSERT_TRUE(wait_js(alice, top_row_script("Bob", "No messages yet", ""), kCrossStep)) << rows_of(alice);
  ASSERT_TRUE(wait_js(bob, top_row_script("Alice", "No messages yet", ""), kCrossStep)) << rows_of(bob);
  // What the adding itself writes (hellos, device lists, and the live
  // link's signaling as it comes up) settles first: until eight rounds of
  // each side pass without a commit.
  ASSERT_NO_FATAL_FAILURE(until_settled(alice, bob, 8, 3 * kCrossStep, "the adding"));
  shoot("idle-start");

  const int alice_commits = commits_of(alice);
  const int bob_commits = commits_of(bob);
  ASSERT_GT(alice_commits, 0);
  ASSERT_GT(bob_commits, 0);
  const int alice_from = offers_rounds(alice);
  const int bob_from = offers_rounds(bob);
  // Thirty rounds take some fifteen seconds: a hang guard only.
  for (Person* p : {&alice, &bob}) {
    ASSERT_TRUE(rounds_pass(*p, p == &alice ? alice_from : bob_from, 30, 150s)) << p->name;
  }
  std::cerr << "over " << offers_rounds(alice) - alice_from << " and " << offers_rounds(bob) - bob_from
            << " rounds the remotes went from " << alice_commits << " and " << bob_commits << " commits to "
            << commits_of(alice) << " and " << commits_of(bob) << "\n";
  EXPECT_LE(commits_of(alice) - alice_commits, 1) << "Alice's mailbox got commits while both only looked";
  EXPECT_LE(commits_of(bob) - bob_commits, 1) << "Bob's mailbox got commits while both only looked";
  // Both still see each other.
  EXPECT_TRUE(wait_js(alice, top_row_script("Bob", "No messages yet", ""), kOnScreen)) << rows_of(alice);
  EXPECT_TRUE(wait_js(bob, top_row_script("Alice", "No messages yet", ""), kOnScreen)) << rows_of(bob);
}

// Two programs in a network namespace of the test's own (a veth pair and
// the test's STUN responder; needs root), with the offers loop every
// second: once they have added each other the link comes up (in three
// offers rounds or so, which is printed), and with Alice's remote moved
// away (no mailbox can carry anything) her text shows at Bob and her bubble
// turns delivered, then read, since Bob has her chat open. Last in this
// program: its main thread stays in the namespace.
TEST_F(MainRoad, TwoProgramsGoLiveAndATextNeedsNoMailbox) {
  quarn_test_net::StunResponder stun;
  ASSERT_NO_FATAL_FAILURE(start_live_pair(alice, bob, stun));
  if (IsSkipped()) return;
  // Some three rounds of each side: offer, answer, promotion and the
  // hellos, a few seconds. The waits are hang guards only.
  const int alice_from = offers_rounds(alice), bob_from = offers_rounds(bob);
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  const auto clicked_at = std::chrono::steady_clock::now();
  const bool alice_live = wait_js(alice, kShowsOnline, 60s);
  // Counted once, as the link shows on her screen: her rounds go on while
  // Bob's screen catches up and the shot is taken.
  const int alice_rounds = offers_rounds(alice) - alice_from;
  const auto alice_took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked_at);
  // Bob's screen follows with his next round.
  const bool bob_live = wait_js(bob, kShowsOnline, 30s);
  std::cerr << "live after " << alice_rounds << " rounds of Alice's (" << alice_took.count() << " ms) and "
            << offers_rounds(bob) - bob_from << " of Bob's\n";
  shoot("live-up");
  ASSERT_TRUE(alice_live && bob_live);

  // With her remote away only the link can carry the text and its
  // receipts, which take a frame round each: the waits are hang guards.
  fs::rename(alice.remote, alice.root / "remote-away.git");
  ASSERT_NO_FATAL_FAILURE(type(alice, "//textarea", "Straight over the link"));
  {
    const auto field = element(alice, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(alice.d->send_keys(*field, kEnter));
  }
  const auto sent_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_bubble(bob, "Straight over the link", "left", "", 20s))
      << bubble(bob, "Straight over the link").dump();
  std::cerr << "the live text showed at Bob after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent_at).count()
            << " ms\n";
  // Delivered, or already read: a look may come after both receipts.
  EXPECT_TRUE(alice.d->wait_for(bubble_script("Straight over the link") +
                                    "return !!b && b.side === 'right' && (b.ticks === 'double' || b.ticks === 'read');",
                                20s))
      << bubble(alice, "Straight over the link").dump();
  EXPECT_TRUE(wait_bubble(alice, "Straight over the link", "right", "read", 20s))
      << bubble(alice, "Straight over the link").dump();
  shoot("live-read");
  fs::rename(alice.root / "remote-away.git", alice.remote);
  // What both wrote meanwhile (Alice's text while her remote was away, Bob's
  // copy of it, the receipts) reaches their remotes, and what each takes in
  // from the other's mailbox then settles, first: on a slow machine those
  // polls come later, and they are not the idle link's.
  ASSERT_TRUE(pushed(alice, kCrossStep)) << "Alice's remote never took what her mailbox holds";
  ASSERT_TRUE(pushed(bob, kCrossStep)) << "Bob's remote never took what his mailbox holds";
  ASSERT_NO_FATAL_FAILURE(until_settled(alice, bob, 4, 3 * kCrossStep, "the live text"));

  // An idle live link writes little: over twenty seconds (twenty offers
  // rounds, forty frame rounds; fewer on a slow machine) each mailbox gets
  // at most four commits.
  const int alice_commits = commits_of(alice), bob_commits = commits_of(bob);
  const std::string alice_heads = heads_of(alice), bob_heads = heads_of(bob);
  std::this_thread::sleep_for(20s);
  std::cerr << "the idle link's twenty seconds: " << commits_of(alice) - alice_commits << " and "
            << commits_of(bob) - bob_commits << " commits\n";
  EXPECT_LE(commits_of(alice) - alice_commits, 4) << commits_since(alice, alice_heads);
  EXPECT_LE(commits_of(bob) - bob_commits, 4) << commits_since(bob, bob_heads);

  // Both ends of the pair down: the link still reads open and takes
  // sends, but nothing arrives; the texts go by mailbox once they are not
  // confirmed, and each shows once on both sides.
  ASSERT_TRUE(quarn_test_net::run("ip link set qwv0 down") && quarn_test_net::run("ip link set qwv1 down"));
  for (const char* text : {"cut 1", "cut 2"}) {
    ASSERT_NO_FATAL_FAILURE(type(alice, "//textarea", text));
    const auto field = element(alice, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(alice.d->send_keys(*field, kEnter));
  }
  const auto count_of = [](Person& p, const std::string& text) {
    // Bubbles only: the chat list's row shows the last text as well.
    const Json n = p.d->execute("return Array.from(document.querySelectorAll('main *')).filter((e) => "
                                "e.children.length === 0 && !e.closest('a[href^=\"/chats/\"]') && "
                                "e.textContent.trim() === " + js_string(text) + ").length;");
    return n.is_integer() ? n.as_int() : -1;
  };
  // Each takes the live engine's confirmation wait (15 s) and a push and a
  // poll: the limit is a hang guard only, ten times that.
  for (const char* text : {"cut 1", "cut 2"}) {
    EXPECT_TRUE(wait_bubble(bob, text, "left", "", 200s)) << text;
  }
  std::this_thread::sleep_for(3s);
  shoot("live-cut");
  for (const char* text : {"cut 1", "cut 2"}) {
    EXPECT_EQ(count_of(bob, text), 1) << text;
    EXPECT_EQ(count_of(alice, text), 1) << text;
  }

  // Up again: soon a text needs no mailbox again. The link comes back with
  // the offers rounds in some tens of seconds; the five minutes are a hang
  // guard only, and so is each try's wait, which a text over a live link
  // meets within a frame round (with the remote away nothing else carries
  // it).
  ASSERT_TRUE(quarn_test_net::run("ip link set qwv0 up") && quarn_test_net::run("ip link set qwv1 up"));
  const auto up_at = std::chrono::steady_clock::now();
  bool again = false;
  for (int n = 1; !again && std::chrono::steady_clock::now() - up_at < 300s; ++n) {
    std::this_thread::sleep_for(4s);
    fs::rename(alice.remote, alice.root / "remote-away.git");
    const std::string text = "again " + std::to_string(n);
    ASSERT_NO_FATAL_FAILURE(type(alice, "//textarea", text));
    const auto field = element(alice, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(alice.d->send_keys(*field, kEnter));
    again = wait_bubble(bob, text, "left", "", 10s);
    fs::rename(alice.root / "remote-away.git", alice.remote);
  }
  std::cerr << "live again "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - up_at).count()
            << " s after the link came back\n";
  EXPECT_TRUE(again) << "no text went live after the link came back";
  shoot("live-again");

  // Bob killed right after Alice's Enter: after his restart the text is
  // there, once, whether the link or the mailbox brought it.
  const pid_t bob_pid = program_pid(bob);
  ASSERT_GT(bob_pid, 0);
  ASSERT_NO_FATAL_FAILURE(type(alice, "//textarea", "Before the crash"));
  {
    const auto field = element(alice, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(alice.d->send_keys(*field, kEnter));
  }
  ASSERT_NO_FATAL_FAILURE(kill_and_log_in_again(bob, bob_pid));
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  // By the link once it is up again, or by the mailbox after a poll: some
  // tens of seconds, and the limit is a hang guard only.
  EXPECT_TRUE(wait_bubble(bob, "Before the crash", "left", "", 240s)) << bubble(bob, "Before the crash").dump();
  std::this_thread::sleep_for(5s);
  shoot("live-restarted");
  EXPECT_EQ(count_of(bob, "Before the crash"), 1);
  EXPECT_EQ(count_of(alice, "Before the crash"), 1);
}

// A video call over a live link: it rings at the peer, whose page offers
// Accept and Decline, and unanswered it is a missed call in the peer's
// history; this web view carries no media, which the caller is told once.
TEST_F(MainRoad, TwoProgramsRingACallOverTheLiveLink) {
  quarn_test_net::StunResponder stun;
  ASSERT_NO_FATAL_FAILURE(start_live_pair(alice, bob, stun));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  ASSERT_TRUE(wait_js(alice, kShowsOnline, 60s));

  // How many elements show the text now.
  const auto shows = [](const std::string& text) {
    return "Array.from(document.querySelectorAll('body *')).filter((e) => e.children.length === 0 && "
           "e.textContent.trim() === " + js_string(text) + ").length";
  };
  const std::string toast = "Camera or microphone unavailable: voice/video needs a webview with RTCPeerConnection";
  ASSERT_NO_FATAL_FAILURE(click(alice, "//button[@title='Video call']"));
  EXPECT_TRUE(seen_text(alice, "Calling\u2026", kOnScreen)) << seen(alice).dump();
  EXPECT_TRUE(seen_text(alice, toast, kOnScreen)) << seen(alice).dump();
  EXPECT_EQ(alice.d->execute("return " + shows(toast) + ";"), Json(1));
  // The peer's page rings; a hang guard, not a speed bound.
  EXPECT_TRUE(seen_text(bob, "Incoming call", 20s)) << seen(bob).dump();
  EXPECT_TRUE(seen_text(bob, "Accept", kOnScreen));
  EXPECT_TRUE(seen_text(bob, "Decline", kOnScreen));
  EXPECT_FALSE(seen_text(bob, toast, 1s)) << "the camera stays off while it rings";
  shoot("call-ringing");

  // Nobody answers: after its 20 s the call is a missed one at Bob, and the
  // caller's side ends as well (the two minutes are a hang guard only).
  EXPECT_TRUE(seen_text(bob, "Missed", 120s)) << seen(bob).dump();
  EXPECT_FALSE(seen_text(bob, toast, 2s)) << "a call never answered never opened the camera";
  EXPECT_TRUE(wait_js(alice, "return " + shows("Calling\u2026") + " === 0;", 30s));
  shoot("call-missed");

  // Answered: both sides connect; Bob's hang-up ends it at Alice too.
  auto placed_at = std::chrono::steady_clock::now();
  const auto place = [&] {
    ASSERT_NO_FATAL_FAILURE(click(alice, "//nav//a[@title='Chats']"));
    ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
    ASSERT_NO_FATAL_FAILURE(click(alice, "//button[@title='Video call']"));
    placed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_js(bob, "return " + shows("Incoming call") + " > 0;", 20s)) << seen(bob).dump();
  };
  ASSERT_NO_FATAL_FAILURE(place());
  ASSERT_NO_FATAL_FAILURE(click(bob, "//button[.//text()='Accept' or @title='Accept' or text()='Accept']"));
  EXPECT_TRUE(wait_js(alice, "return " + shows("Calling\u2026") + " === 0 && " + shows("End") + " > 0;", 20s))
      << "the accept reached the caller";
  shoot("call-answered");
  ASSERT_NO_FATAL_FAILURE(click(bob, "//button[.//text()='End' or @title='End' or text()='End']"));
  EXPECT_TRUE(wait_js(alice, "return " + shows("End") + " === 0;", 20s)) << "the hang-up reached the caller";

  // Declined: the caller's call ends at once, not after its timeout. The
  // limit is that timeout, counted from the click that placed the call and
  // two seconds short of it, so that the timeout never passes for the
  // decline (a bound of the behaviour, not of the machine's speed).
  ASSERT_NO_FATAL_FAILURE(place());
  ASSERT_NO_FATAL_FAILURE(click(bob, "//button[.//text()='Decline' or @title='Decline' or text()='Decline']"));
  const auto ring_ends = placed_at + std::chrono::milliseconds(quarn_live::kOutgoingRingMs) - 2s;
  const auto declined_left = std::chrono::duration_cast<std::chrono::milliseconds>(ring_ends - std::chrono::steady_clock::now());
  EXPECT_TRUE(wait_js(alice, "return " + shows("Calling\u2026") + " === 0;", std::max(declined_left, 0ms)))
      << "the decline did not reach the caller before her call's timeout";
  shoot("call-declined");
}

namespace {

// The tor daemon a person's program started: a process of the `tor` program
// whose command line names a folder of that person's data.
pid_t tor_pid(const Person& p) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).filename() != "tor") continue;
    if (file_text(entry.path() / "cmdline").find(p.data.string()) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// Types and sends a text. While the chat still sends the one before, Enter
// leaves the text in the field: it is pressed again until the field is
// empty, so that the next text does not join this one.
void send_text(Person& p, const std::string& text) {
  ASSERT_NO_FATAL_FAILURE(type(p, "//textarea", text));
  const std::string taken = "const f = document.querySelector('textarea'); return !!f && f.value === '';";
  bool sent = false;
  for (int i = 0; i < 10 && !sent; ++i) {
    const auto field = element(p, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(p.d->send_keys(*field, kEnter));
    sent = wait_js(p, taken, 3s);
  }
  ASSERT_TRUE(sent) << text << " stayed in the field";
}

}  // namespace

// Two launchers of the program on a private tor network, in a namespace
// whose only interface is the loopback (no data channel can come up there):
// each program starts Tor at login and learns the other's onion address from
// the mailbox; with both mailboxes away a text and its receipts still go
// over onion; with Bob's tor killed, the next text reaches him by mailbox.
TEST_F(MainRoad, TwoLaunchersTalkOverOnionUntilATorDies) {
  if (::unshare(CLONE_NEWNET) != 0) {
    QUARN_SKIP_OR_FAIL() << "no namespace: " << std::strerror(errno);
  }
  ASSERT_TRUE(quarn_test_net::run("ip link set lo up"));
  tor_core::test::PrivateNetwork network;
  {
    auto started = network.start(false);
    ASSERT_TRUE(started) << started.error().message();
  }
  const fs::path settings = alice.root.parent_path() / "network";
  {
    std::ofstream out(settings);
    for (const auto& [k, v] : network.settings()) out << k << ' ' << v << '\n';
  }
  for (Person* p : {&alice, &bob}) {
    // The mailbox takes a push two seconds late, so that a text the mailbox
    // carried could not pass for one the onion link did.
    const fs::path hook = p->remote / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\nsleep 2\n";
    fs::permissions(hook, fs::perms::owner_all);
  }
  const std::vector<std::string> env = {"QUARN_OFFERS_WAIT_MS=1000"};
  start(alice, env, QUARN_ONION_LAUNCHER, {settings.string()});
  start(bob, env, QUARN_ONION_LAUNCHER, {settings.string()});
  ASSERT_NO_FATAL_FAILURE(first_login(alice, "Alice", true));
  ASSERT_NO_FATAL_FAILURE(first_login(bob, "Bob", true));
  // Tor started with the login, on the private network only.
  for (Person* p : {&alice, &bob}) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (tor_pid(*p) < 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
    const pid_t tor = tor_pid(*p);
    ASSERT_GT(tor, 0) << p->name << " started no tor";
    EXPECT_NE(file_text(fs::path("/proc") / std::to_string(tor) / "cmdline").find("torrc"), std::string::npos);
  }
  // Each mailbox holds its login's push before the other adds it (the pushes
  // land late here), or the adding would find no mailbox there.
  for (Person* p : {&alice, &bob}) {
    const auto end = std::chrono::steady_clock::now() + kCrossStep;
    while (sh("git --git-dir='" + p->remote.string() + "' for-each-ref 2>/dev/null").empty() &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
    }
  }
  ASSERT_NO_FATAL_FAILURE(add_contact(alice, "Bob", bob.url));
  ASSERT_NO_FATAL_FAILURE(add_contact(bob, "Alice", alice.url));
  ASSERT_TRUE(wait_js(alice, top_row_script("Bob", "No messages yet", ""), kCrossStep)) << rows_of(alice);
  ASSERT_TRUE(wait_js(bob, top_row_script("Alice", "No messages yet", ""), kCrossStep)) << rows_of(bob);
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));

  // Once both services are published and each program has read the other's
  // address from its mailbox, a text needs neither mailbox: both are moved
  // away while it goes. Until then a try is left to the mailboxes.
  const auto away = [&](bool gone) {
    for (Person* p : {&alice, &bob}) {
      if (gone) {
        fs::rename(p->remote, p->root / "remote-away.git");
      } else {
        fs::rename(p->root / "remote-away.git", p->remote);
      }
    }
  };
  const auto began = std::chrono::steady_clock::now();
  std::string over;
  for (int n = 1; over.empty() && std::chrono::steady_clock::now() - began < 240s; ++n) {
    away(true);
    const std::string text = "over onion " + std::to_string(n);
    ASSERT_NO_FATAL_FAILURE(send_text(alice, text));
    if (wait_bubble(bob, text, "left", "", 10s)) {
      over = text;
      break;
    }
    away(false);
    std::this_thread::sleep_for(5s);
  }
  std::cerr << "over onion after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
            << " s\n";
  ASSERT_FALSE(over.empty()) << "no text went over onion";
  // Its receipts come back the same way: delivered, then read (Bob's chat is open).
  EXPECT_TRUE(wait_bubble(alice, over, "right", "read", 30s)) << bubble(alice, over).dump();
  shoot("onion-read");
  away(false);

  // Bob's tor ends; Alice's next text is not confirmed over the link and goes
  // by mailbox under the same id: it shows once on both sides.
  const pid_t bob_tor = tor_pid(bob);
  ASSERT_GT(bob_tor, 0);
  ::kill(bob_tor, SIGKILL);
  ASSERT_NO_FATAL_FAILURE(send_text(alice, "after the tor died"));
  // Where a missing text stopped: Alice's remote's newest commits, and what
  // each clone under Bob's data holds of its remote.
  const auto mailboxes = [&] {
    return sh("git -C '" + alice.remote.string() + "' log -3 --format='alice remote %h %cr %s' 2>&1; "
              "find '" + bob.data.string() + "' -name .git -type d 2>/dev/null | while read g; do "
              "d=$(dirname \"$g\"); echo \"clone $d\"; git -C \"$d\" log -1 --format='  head %h %cr' 2>&1; "
              "git -C \"$d\" log -1 --remotes --format='  remote %h %cr' 2>&1; ls \"$g\"/*.lock 2>/dev/null; done");
  };
  // It takes the live engine's confirmation wait (15 s) and a poll: the
  // bound is a hang guard only, at ten times and more those 20 s.
  const auto sent_dead = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_bubble(bob, "after the tor died", "left", "", 240s))
      << bubble(bob, "after the tor died").dump() << "\n" << mailboxes();
  std::cerr << "by mailbox after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent_dead).count()
            << " s\n";
  std::this_thread::sleep_for(3s);
  shoot("onion-mailbox");
  const auto count_of = [](Person& p, const std::string& text) {
    const Json n = p.d->execute("return Array.from(document.querySelectorAll('main *')).filter((e) => "
                                "e.children.length === 0 && !e.closest('a[href^=\"/chats/\"]') && "
                                "e.textContent.trim() === " + js_string(text) + ").length;");
    return n.is_integer() ? n.as_int() : -1;
  };
  EXPECT_EQ(count_of(bob, "after the tor died"), 1);
  EXPECT_EQ(count_of(alice, "after the tor died"), 1);
  EXPECT_EQ(count_of(bob, over), 1);
}

namespace {

// Picks `file` in the program's "Attach file" chooser as a user would: the
// composer's button, then the location typed (Ctrl+L, the path, Enter)
// through xdotool on the person's display. A round whose keys went nowhere
// (the chooser not yet focused) is typed again.
void attach_through_chooser(Person& p, const fs::path& file) {
  const std::string on = "DISPLAY=" + p.display + " xdotool ";
  const auto chooser = [&] {
    std::string id = sh(on + "search --onlyvisible --name '^Attach file$' 2>/dev/null");
    return id.substr(0, id.find('\n'));
  };
  // The button takes a click only while the composer is enabled (a state
  // refresh can disable it for a moment); a click that opened nothing is
  // given again.
  std::string id;
  for (int tries = 0; tries < 6 && id.empty(); ++tries) {
    ASSERT_NO_FATAL_FAILURE(click(p, "//button[@title='Attach file'][not(@disabled)]"));
    for (int i = 0; i < 100 && id.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      id = chooser();
    }
  }
  if (id.empty()) quarn_app_test::keep_screenshot(*p.d, "main-files-no-chooser-" + p.name + ".png");
  ASSERT_FALSE(id.empty()) << "the chooser never showed";
  for (int round = 0; round < 5 && !chooser().empty(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 500 * round));
    // Keys typed before the chooser has the focus would start its search
    // instead of filling the location.
    for (int i = 0; i < 30; ++i) {
      sh(on + "windowfocus --sync " + id + " 2>/dev/null");
      std::string focused = sh(on + "getwindowfocus 2>/dev/null");
      if (focused.substr(0, focused.find('\n')) == id) break;
      std::this_thread::sleep_for(100ms);
    }
    sh(on + "key ctrl+l 2>/dev/null");
    std::this_thread::sleep_for(200ms);
    sh(on + "key ctrl+a 2>/dev/null");
    sh(on + "type --delay 5 '" + file.string() + "' 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    sh(on + "key Return 2>/dev/null");
    for (int i = 0; i < 30 && !chooser().empty(); ++i) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(chooser().empty()) << "the chooser took no path";
  // The composer read the file: its bubble is there.
  const bool shown = seen_text(p, file.filename().string(), 30s);
  if (!shown) quarn_app_test::keep_screenshot(*p.d, "main-files-no-bubble-" + p.name + ".png");
  ASSERT_TRUE(shown) << "no bubble for " << file << ": " << seen(p).dump();
}

// How many bubbles in the open chat carry the attachment `name` (a picture
// or a file row; the chat list's rows are left out).
int attachments_named(Person& p, const std::string& name) {
  const Json n = p.d->execute(
      "return Array.from(document.querySelectorAll('main img[alt], main a[download]')).filter((e) => "
      "!e.closest('a[href^=\"/chats/\"]') && (e.getAttribute('alt') === arguments[0] || "
      "e.getAttribute('download') === arguments[0]) && !e.closest('[role=dialog]')).length;",
      Json::array({Json(name)}));
  return n.is_integer() ? static_cast<int>(n.as_int()) : -1;
}

// The SHA-256 (hex) of the bytes the file row `name` of the open chat
// carries, as its stored data URL decodes; empty when there is none.
std::string digest_of_attachment(Person& p, const std::string& name) {
  const Json r = p.d->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const a = Array.from(document.querySelectorAll('main a[download]')).find((e) => "
      "e.getAttribute('download') === arguments[0]);"
      "if (!a) { done(''); return; }"
      "fetch(a.getAttribute('href')).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))"
      ".then((d) => done(Array.from(new Uint8Array(d)).map((x) => x.toString(16).padStart(2, '0')).join('')))"
      ".catch((e) => done('error: ' + e));",
      Json::array({Json(name)}));
  return r.is_string() ? r.as_string() : r.dump();
}

// The open chat shows a file row `name` that carries its bytes.
std::string has_file_script(const std::string& name) {
  return "return Array.from(document.querySelectorAll('main a[download=' + JSON.stringify(" + js_string(name) +
         ") + ']')).some((a) => a.getAttribute('href').startsWith('data:'));";
}

}  // namespace

void MainRoad::arrived_once(const std::string& shows, const std::string& name, const std::string& shot) {
  EXPECT_TRUE(wait_js(bob, shows, kCrossStep)) << name << " never reached Bob";
  EXPECT_TRUE(wait_js(alice, shows, kOnScreen));
  std::this_thread::sleep_for(3s);
  shoot(shot);
  EXPECT_EQ(attachments_named(bob, name), 1);
  EXPECT_EQ(attachments_named(alice, name), 1);
}

// Files between two programs in a namespace of the test's own, each test
// in a new one. With the pair down from the start no link comes up: a
// picture attached through the chooser goes by mailbox and shows as a
// picture at Bob, once on each side. Once the pair is up the link comes up
// after all.
TEST_F(MainRoad, TwoProgramsSendFilesByMailbox) {
  quarn_test_net::StunResponder stun;
  ASSERT_NO_FATAL_FAILURE(start_live_pair(alice, bob, stun, /*link_down=*/true));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));

  // A real picture: a screenshot of Alice's window.
  const fs::path files = alice.root / "files";
  fs::create_directories(files);
  const fs::path picture = files / "window.png";
  {
    const std::vector<std::uint8_t> png = quarn_app_test::painted_screenshot(*alice.d);
    ASSERT_GT(png.size(), 8u);
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  ASSERT_NO_FATAL_FAILURE(attach_through_chooser(alice, picture));
  const std::string shows_picture =
      "return Array.from(document.querySelectorAll('main img[alt=\"window.png\"]'))"
      ".some((i) => i.getAttribute('src').startsWith('data:image/png;base64,') && i.complete && i.naturalWidth > 0);";
  arrived_once(shows_picture, "window.png", "files-mailbox-picture");

  // The pair up again: the link tried while it was down comes up now (a
  // hang guard, not a speed bound).
  ASSERT_TRUE(quarn_test_net::run("ip link set qwv0 up") && quarn_test_net::run("ip link set qwv1 up"));
  const auto up_at = std::chrono::steady_clock::now();
  const bool live = wait_js(alice, kShowsOnline, 180s) && wait_js(bob, kShowsOnline, 30s);
  std::cerr << "live "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - up_at).count()
            << " s after the pair came up\n";
  shoot("files-mailbox-live-after");
  EXPECT_TRUE(live) << "the link first tried while the pair was down never came up";
}

// With the pair up and the link live, an 8 MiB file of random bytes
// attached through the chooser goes over the link: Alice's bubble shows its
// progress, she opens another chat meanwhile, and Bob shows the file once,
// its stored bytes those of the file. A document to a group with Bob in it
// goes by mailbox all the same.
TEST_F(MainRoad, TwoProgramsSendFilesLive) {
  quarn_test_net::StunResponder stun;
  ASSERT_NO_FATAL_FAILURE(start_live_pair(alice, bob, stun));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  ASSERT_TRUE(wait_js(alice, kShowsOnline, 60s)) << "the link never came up";

  // Another chat for Alice to open while the file goes: a group with Bob.
  ASSERT_NO_FATAL_FAILURE(click(alice, "//nav//a[@title='Chats']"));
  ASSERT_NO_FATAL_FAILURE(click(alice, "//main//button[@title='Menu']"));
  ASSERT_NO_FATAL_FAILURE(click(alice, "//button[text()='New group']"));
  ASSERT_NO_FATAL_FAILURE(type(alice, field_xpath("Title"), "Neighbours"));
  ASSERT_NO_FATAL_FAILURE(click(alice, "//div[contains(@class,'inset-0 z-50')]//label[.//span[text()='Bob']]//input"));
  ASSERT_NO_FATAL_FAILURE(click(alice, "//div[contains(@class,'inset-0 z-50')]//button[text()='Create']"));
  ASSERT_TRUE(wait_js(alice, "return !document.querySelector('div.inset-0.z-50');", kCrossStep));
  const std::string group_row = "//main//a[starts-with(@href,'/chats/')][.//span[text()='Neighbours']]";
  ASSERT_TRUE(element(alice, group_row, kCrossStep));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  ASSERT_TRUE(wait_js(alice, kShowsOnline, 30s));

  const fs::path files = alice.root / "files";
  fs::create_directories(files);
  const fs::path big = files / "random.bin";
  sh("head -c 8388608 /dev/urandom > '" + big.string() + "'");
  ASSERT_EQ(fs::file_size(big), 8388608u);
  const std::string digest = sh("sha256sum '" + big.string() + "'").substr(0, 64);
  ASSERT_EQ(digest.size(), 64u);
  ASSERT_NO_FATAL_FAILURE(attach_through_chooser(alice, big));
  // Part of the way: a bar neither empty nor full in Alice's chat.
  const std::string midway =
      "return Array.from(document.querySelectorAll('main [style^=\"width: \"]')).some((e) => {"
      "  const n = parseInt(e.getAttribute('style').slice(7), 10); return n > 0 && n < 100; });";
  const bool saw_midway = wait_js(alice, midway, 60s);
  if (saw_midway) quarn_app_test::keep_screenshot(*alice.d, "main-files-live-progress-Alice.png");
  EXPECT_TRUE(saw_midway) << "Alice's bubble showed no progress";
  ASSERT_NO_FATAL_FAILURE(click(alice, "//nav//a[@title='Chats']"));
  ASSERT_NO_FATAL_FAILURE(click(alice, group_row));

  const std::string has_file = has_file_script("random.bin");
  EXPECT_TRUE(wait_js(bob, has_file, 120s)) << "the file never arrived at Bob";
  std::this_thread::sleep_for(3s);
  shoot("files-live-arrived");
  EXPECT_EQ(attachments_named(bob, "random.bin"), 1);
  EXPECT_EQ(digest_of_attachment(bob, "random.bin"), digest) << "Bob's stored file is not the file sent";
  ASSERT_NO_FATAL_FAILURE(click(alice, "//nav//a[@title='Chats']"));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  EXPECT_TRUE(wait_js(alice, has_file, 30s));
  EXPECT_EQ(attachments_named(alice, "random.bin"), 1);

  // A document to the group goes by mailbox although its member is live: no
  // transfer runs on either side (no new line of bytes sent, received or
  // completed), and it shows once on both.
  // A mailbox upload shows a bar that stays at nothing sent; bytes on
  // their way or a finished transfer are a link's.
  const auto transfer_lines = [](Person& p) {
    const Json n = p.d->execute(
        "return (window.__seen || []).filter((t) => (t.startsWith('Sending') && !t.startsWith('Sending\u2026 \u00b7 0 B \u00b7')) || "
        "t.startsWith('Receiving') || t.startsWith('Complete \u00b7')).length;");
    return n.is_integer() ? n.as_int() : -1;
  };
  const auto alice_lines = transfer_lines(alice), bob_lines = transfer_lines(bob);
  const fs::path document = files / "minutes.pdf";
  std::ofstream(document) << "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  ASSERT_NO_FATAL_FAILURE(click(alice, "//nav//a[@title='Chats']"));
  ASSERT_NO_FATAL_FAILURE(click(alice, group_row));
  ASSERT_NO_FATAL_FAILURE(attach_through_chooser(alice, document));
  ASSERT_NO_FATAL_FAILURE(click(bob, "//nav//a[@title='Chats']"));
  // The group reaches Bob by mailbox, on a poll of Alice's mailbox; on a
  // starved two-core machine an offers round alone takes twenty seconds, so
  // five minutes is a hang guard only. How long it took is printed.
  const auto looked = std::chrono::steady_clock::now();
  ASSERT_TRUE(element(bob, group_row, 300s)) << rows_of(bob);
  std::cerr << "the group showed at Bob "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - looked).count()
            << " s after Alice's document\n";
  ASSERT_NO_FATAL_FAILURE(click(bob, group_row));
  arrived_once(has_file_script("minutes.pdf"), "minutes.pdf", "files-group-document");
  EXPECT_EQ(transfer_lines(alice), alice_lines) << "the group's file went over a link";
  EXPECT_EQ(transfer_lines(bob), bob_lines) << "the group's file came over a link";
}

namespace {

// Writes `size` random bytes to `file`; their SHA-256 as `sha256sum` prints
// it (empty when the file did not take them).
std::string random_file(const fs::path& file, std::size_t size) {
  fs::create_directories(file.parent_path());
  sh("head -c " + std::to_string(size) + " /dev/urandom > '" + file.string() + "'");
  if (fs::file_size(file) != size) return {};
  return sh("sha256sum '" + file.string() + "'").substr(0, 64);
}

// The percentage the progress bar of the bubble of file `name` shows in the
// open chat; -1 when it shows none.
int progress_of(Person& p, const std::string& name) {
  const Json n = p.d->execute(
      "let best = -1;"
      "for (const bar of document.querySelectorAll('main [style^=\"width: \"]')) {"
      "  let b = bar;"
      "  for (let i = 0; i < 6 && b && !(b.textContent || '').includes(arguments[0]); ++i) b = b.parentElement;"
      "  if (!b || !(b.textContent || '').includes(arguments[0])) continue;"
      "  best = Math.max(best, parseInt(bar.getAttribute('style').slice(7), 10));"
      "}"
      "return best;",
      Json::array({Json(name)}));
  return n.is_integer() ? static_cast<int>(n.as_int()) : -1;
}

// Polls until the bubble of `name` shows at least `percent` (and not done).
bool wait_progress(Person& p, const std::string& name, int percent, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int now = progress_of(p, name);
    if (now >= percent && now < 100) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A mailbox on `p`'s remote, filled through the API in this process before
// the window opens: a profile of its own, the contact `contact` (an empty
// mailbox of its own beside it) and `messages` messages from that contact,
// pushed. The folder used is left behind.
void fill_mailbox(const Person& p, const std::string& profile_name, const std::string& contact, int messages) {
  api_core::ApiApp app;
  const fs::path work = p.root / "fill";
  api_core::Response r = app.dispatch(
      "POST", "/auth/login",
      Json::object({{"password", p.password},
                    {"remotes", Json::array({Json::object({{"url", p.url}})})},
                    {"workdir", work.string()}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = app.dispatch("POST", "/profile/setup",
                   Json::object({{"displayName", profile_name}, {"handle", profile_name}, {"useDemoKeys", false}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const fs::path contact_remote = p.root / (contact + ".git");
  sh("git init -q --bare '" + contact_remote.string() + "' 2>&1");
  const std::string contact_id = contact + "-contact";
  auto made = api_core::db_ops::query(
      app.database(),
      "mutation($i: ID, $p: ID!, $n: String!, $u: String!) { createContact(id: $i, peerProfileId: $p, "
      "displayName: $n, gitUrl: $u) { id } }",
      Json::object({{"i", contact_id},
                    {"p", contact + "-profile"},
                    {"n", contact},
                    {"u", "file://" + contact_remote.string()}}));
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(made->find("errors"), nullptr) << made->dump();
  for (int m = 0; m < messages; ++m) {
    auto row = api_core::db_ops::query(
        app.database(),
        "mutation($i: ID, $s: ID!, $b: String!, $o: ID!, $f: ID!, $t: Int) { createInboxMessage(id: $i, "
        "senderId: $s, body: $b, outboundMessageId: $o, fromContactId: $f, createdAt: $t, receivedAt: $t) { id } }",
        Json::object({{"i", contact + "-in-" + std::to_string(m)},
                      {"s", contact + "-profile"},
                      {"b", "message " + std::to_string(m) + " from " + contact},
                      {"o", contact + "-out-" + std::to_string(m)},
                      {"f", contact_id},
                      {"t", 1'700'000'000'000LL + m}}));
    ASSERT_TRUE(row) << row.error().message;
    ASSERT_EQ(row->find("errors"), nullptr) << row->dump();
  }
  r = app.dispatch("POST", "/push", Json::object());
  ASSERT_EQ(r.status, 200) << r.body.dump();
}

// What a fresh login on `remote` with `password` in a folder of its own
// finds: the contacts' names in order and the inbox's size.
struct Found {
  std::vector<std::string> contacts;
  std::size_t inbox = 0;
};
Found fresh_login(const std::string& remote, const std::string& password, const fs::path& work) {
  Found found;
  api_core::ApiApp app;
  api_core::Response r = app.dispatch(
      "POST", "/auth/login",
      Json::object({{"password", password},
                    {"remotes", Json::array({Json::object({{"url", remote}})})},
                    {"workdir", work.string()}}));
  EXPECT_EQ(r.status, 200) << r.body.dump();
  r = app.dispatch("GET", "/contacts", Json::object());
  if (const Json* list = r.body.is_object() ? r.body.find("contacts") : nullptr; list && list->is_array()) {
    for (const Json& c : list->items()) {
      const Json* name = c.is_object() ? c.find("displayName") : nullptr;
      found.contacts.push_back(name && name->is_string() ? name->as_string() : "?");
    }
  }
  std::sort(found.contacts.begin(), found.contacts.end());
  r = app.dispatch("GET", "/messages/inbox", Json::object());
  if (const Json* list = r.body.is_object() ? r.body.find("messages") : nullptr; list && list->is_array()) {
    found.inbox = list->items().size();
  }
  return found;
}

// A login through the Connect dialog on the person's remote, which already
// holds a mailbox: the password twice for the new folder, and the remote's
// history adopted when the dialog asks. The folder is looked at on a worker
// while the fields are typed: a "Confirm password" that comes after the
// submit (the login then refuses and waits) is filled and sent then.
void login_on_filled_remote(Person& p) {
  until_connect_dialog(p);
  click(p, "//form//button[text()='Connect git remote']");
  type(p, field_xpath("Git URL"), p.url);
  type(p, field_xpath("Encryption password"), p.password);
  if (element(p, field_xpath("Confirm password"), 5s)) type(p, field_xpath("Confirm password"), p.password);
  if (p.d->find_xpath(field_xpath("Display name")) && value_of(p, field_xpath("Display name")).empty()) {
    type(p, field_xpath("Display name"), p.name);
  }
  click(p, "//form//button[@type='submit']");
  const auto until = std::chrono::steady_clock::now() + kLogin;
  while (std::chrono::steady_clock::now() < until) {
    if (p.d->find_xpath("//button[text()='Adopt remote']")) click(p, "//button[text()='Adopt remote']");
    if (!p.d->find_xpath("//input[@type='password']")) return;
    if (p.d->find_xpath(field_xpath("Confirm password")) && value_of(p, field_xpath("Confirm password")).empty()) {
      type(p, field_xpath("Confirm password"), p.password);
      click(p, "//form//button[@type='submit']");
    }
    std::this_thread::sleep_for(200ms);
  }
  FAIL() << p.name << "'s login did not end: " << seen(p).dump();
}

void open_devices(Person& p) {
  click(p, "//nav//a[@title='Settings']");
  ASSERT_TRUE(wait_js(p, "return location.pathname.startsWith('/profile/');", 20s));
  click(p, "//main//a[.//*[text()='Devices']]");
  ASSERT_TRUE(wait_js(p, "return location.pathname === '/profile/devices';", 20s));
}

// The pairing code the screen shows now, as "Copy code" puts it on the
// person's own X clipboard, once it is another than `before` (a reply is
// made after a paste, a few seconds with its connection's set-up: the
// minute is a hang guard only); "" when none came.
std::string copied_code(Person& p, const std::string& before) {
  if (!p.d->find_xpath("//button[normalize-space()='Copy code']")) {
    click(p, "//button[normalize-space()='More ways to connect']");
  }
  std::string code;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       (code.empty() || code == before) && std::chrono::steady_clock::now() < end;) {
    click(p, "//button[normalize-space()='Copy code']");
    std::this_thread::sleep_for(300ms);
    code = sh("DISPLAY=" + p.display + " timeout 5 xclip -o -selection clipboard 2>/dev/null");
  }
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  return code == before ? "" : code;
}

// Puts `code` in the "Paste a code" field as a paste does, and uses it.
void paste_pairing_code(Person& p, const std::string& code) {
  if (!p.d->find_xpath("//button[normalize-space()='Use this code']")) {
    click(p, "//button[normalize-space()='More ways to connect']");
  }
  const std::string field = "//label[span[text()='Paste a code']]/textarea";
  ASSERT_TRUE(element(p, field));
  p.d->execute("const a = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
               "a.value = arguments[1]; a.dispatchEvent(new Event('input', {bubbles: true}));",
               Json::array({Json(field), Json(code)}));
  ASSERT_TRUE(wait_js(p, "return document.evaluate(" + js_string(field) +
                             ", document, null, 9, null).singleNodeValue.value === " + js_string(code) + ";",
                      kOnScreen));
  click(p, "//button[normalize-space()='Use this code']");
}

// The "Safety number " line of the merge screen ("" while none shows).
std::string safety_line(Person& p) {
  const Json v = p.d->execute(
      "const e = Array.from(document.querySelectorAll('main p')).find((x) => x.textContent.startsWith('Safety number '));"
      "return e ? e.textContent : '';");
  return v.is_string() ? v.as_string() : "";
}

bool shows_text(Person& p, const std::string& text, std::chrono::milliseconds limit) {
  return wait_js(p, "return document.body.innerText.includes(" + js_string(text) + ");", limit);
}

// Presses the merge of the screen: with conflicts its confirmation, else
// the plain merge.
void press_merge(Person& p) {
  const std::string button = "//main//button[normalize-space()='Replace conflicts and merge' or "
                             "normalize-space()='Merge mailboxes']";
  click(p, button);
}

// Presses the merge until it is done: a press before the other device's new
// choice has come over the link is refused as choices that differ (what
// this device knows then). The own choice (`keep`) made again takes the
// refusal away, so that the next press is answered anew. The refusal and
// the merge each come within seconds; `limit` is a hang guard only.
bool merge_once_choices_agree(Person& p, const std::string& keep, const std::string& differ,
                              std::chrono::seconds limit) {
  const std::string done = "return document.body.innerText.includes('Devices merged.');";
  const std::string settled = "return document.body.innerText.includes('Devices merged.') || "
                              "document.body.innerText.includes(" + js_string(differ) + ");";
  const std::string not_refused = "return !document.body.innerText.includes(" + js_string(differ) + ");";
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int presses = 1;; ++presses) {
    // An earlier refusal (its line, its toast) gone first, or it would
    // pass for this press's answer.
    if (!wait_js(p, not_refused, limit)) return false;
    press_merge(p);
    if (!wait_js(p, settled, limit)) return false;
    if (p.d->execute(done) == Json(true)) {
      std::cerr << p.name << " merged on press " << presses << "\n";
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    click(p, keep);
  }
}

std::string chat_names(Person& p) {
  const Json v = p.d->execute(
      "return Array.from(document.querySelectorAll('main a[href^=\"/chats/\"]')).map((r) => "
      "(r.querySelector('span') || r).textContent.trim()).sort().join(',');");
  return v.is_string() ? v.as_string() : "";
}

}  // namespace

// A file of 8 MiB random bytes over the live link with both ends of the
// pair down for ten seconds at 40 %: once the pair is back it arrives at
// Bob once, its stored bytes those of the file, and shows once at Alice.
// Then a new file each with Alice, then Bob, killed -9 mid-file and started
// again: each arrives the same way. The waits for the arrivals are hang
// guards, not speed bounds; the times they took are printed.
TEST_F(MainRoad, TwoProgramsResumeFilesAfterACutLink) {
  quarn_test_net::StunResponder stun;
  ASSERT_NO_FATAL_FAILURE(start_live_pair(alice, bob, stun));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(click(bob, row_xpath("Alice")));
  ASSERT_NO_FATAL_FAILURE(click(alice, row_xpath("Bob")));
  ASSERT_TRUE(wait_js(alice, kShowsOnline, 60s)) << "the link never came up";
  const fs::path file = alice.root / "files" / "cut.bin";
  const std::string digest = random_file(file, 8388608);
  ASSERT_EQ(digest.size(), 64u);
  ASSERT_NO_FATAL_FAILURE(attach_through_chooser(alice, file));
  ASSERT_TRUE(wait_progress(alice, "cut.bin", 40, 120s)) << "the file never got to 40 %";
  ASSERT_TRUE(quarn_test_net::run("ip link set qwv0 down") && quarn_test_net::run("ip link set qwv1 down"));
  const int at_cut = progress_of(alice, "cut.bin");
  std::this_thread::sleep_for(10s);
  shoot("files-resume-cut");
  ASSERT_TRUE(quarn_test_net::run("ip link set qwv0 up") && quarn_test_net::run("ip link set qwv1 up"));
  const auto back = std::chrono::steady_clock::now();
  const bool arrived = wait_js(bob, has_file_script("cut.bin"), 300s);
  std::cerr << "cut at " << at_cut << " %, the file arrived "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - back).count()
            << " s after the pair came back\n";
  ASSERT_TRUE(arrived) << "the file never arrived at Bob";
  EXPECT_TRUE(wait_js(alice, has_file_script("cut.bin"), 60s)) << "Alice's bubble shows no file";
  std::this_thread::sleep_for(3s);
  shoot("files-resume-cut-arrived");
  EXPECT_EQ(attachments_named(bob, "cut.bin"), 1);
  EXPECT_EQ(attachments_named(alice, "cut.bin"), 1);
  EXPECT_EQ(digest_of_attachment(bob, "cut.bin"), digest) << "Bob's stored file is not the file sent";

  // Then a new file each, with one side killed mid-file and started again
  // on its folder: Alice's send goes on from her device store; Bob, who
  // keeps no part of a text, is sent the whole file again.
  for (Person* killed : {&alice, &bob}) {
    const std::string name = killed == &alice ? "sender-killed.bin" : "receiver-killed.bin";
    step = name;
    const fs::path more = alice.root / "files" / name;
    const std::string more_digest = random_file(more, 8388608);
    ASSERT_EQ(more_digest.size(), 64u);
    ASSERT_NO_FATAL_FAILURE(attach_through_chooser(alice, more));
    ASSERT_TRUE(wait_progress(alice, name, 20, 120s)) << name << " never got to 20 %";
    const int at_kill = progress_of(alice, name);
    ASSERT_NO_FATAL_FAILURE(kill_and_log_in_again(*killed));
    ASSERT_NO_FATAL_FAILURE(click(*killed, row_xpath(killed == &alice ? "Bob" : "Alice")));
    const auto again = std::chrono::steady_clock::now();
    // A hang guard, not a speed bound: the link comes up again by the
    // offers rounds, and the file goes on after the hello.
    const bool there = wait_js(bob, has_file_script(name), 300s);
    std::cerr << (killed == &alice ? "Alice" : "Bob") << " killed at " << at_kill << " %, " << name << " arrived "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - again).count()
              << " s after the login\n";
    ASSERT_TRUE(there) << name << " never arrived at Bob";
    EXPECT_TRUE(wait_js(alice, has_file_script(name), 60s)) << "Alice's bubble shows no " << name;
    std::this_thread::sleep_for(3s);
    shoot("files-resume-" + name.substr(0, name.find('.')));
    EXPECT_EQ(attachments_named(bob, name), 1);
    EXPECT_EQ(attachments_named(alice, name), 1);
    EXPECT_EQ(digest_of_attachment(bob, name), more_digest) << "Bob's stored " << name << " is not the file sent";
  }
}

// Two devices of one user, each its own program, display, home and remote
// with the same password, pair on Settings → Devices over the live link and
// merge their mailboxes: A has one contact and 600 messages, B another and
// 400. Both reach the choice with one safety number; two survivors refuse;
// A keeping its profile and B the other's, A merges and a fresh login on
// A's remote finds everything, while B, without A's secrets, refuses and
// keeps its own. Nothing sent on the device link holds a secret.
TEST_F(MainRoad, TwoDevicesOfOneUserPairAndMergeTheirMailboxes) {
  quarn_test_net::StunResponder stun;
  std::string why;
  if (!quarn_test_net::enter_private_network(why)) {
    QUARN_SKIP_OR_FAIL() << "no private network (needs root): " << why;
  }
  ASSERT_TRUE(stun.start(why)) << why;
  Person& a = alice;
  Person& b = bob;
  b.password = a.password;
  ASSERT_NO_FATAL_FAILURE(fill_mailbox(a, "Pat", "C1", 600));
  ASSERT_NO_FATAL_FAILURE(fill_mailbox(b, "Pat", "C2", 400));
  const fs::path tap_a = a.root / "device-sends.txt", tap_b = b.root / "device-sends.txt";
  // The launcher records what each device link sends; the program has no such recorder.
  start(a, live_env(), QUARN_DEVICE_TAP_LAUNCHER, {tap_a.string()});
  start(b, live_env(), QUARN_DEVICE_TAP_LAUNCHER, {tap_b.string()});
  ASSERT_NO_FATAL_FAILURE(login_on_filled_remote(a));
  ASSERT_NO_FATAL_FAILURE(login_on_filled_remote(b));
  ASSERT_TRUE(element(a, row_xpath("C1"), kCrossStep)) << rows_of(a);
  ASSERT_TRUE(element(b, row_xpath("C2"), kCrossStep)) << rows_of(b);
  shoot("devices-1-filled");

  // 1. A shows its code, B pastes it and shows its reply, A pastes that.
  ASSERT_NO_FATAL_FAILURE(open_devices(a));
  ASSERT_NO_FATAL_FAILURE(open_devices(b));
  click(a, "//main//button[normalize-space()='Show pairing code']");
  click(b, "//main//button[normalize-space()='Show pairing code']");
  ASSERT_TRUE(element(a, "//button[@title='Tap to enlarge']", 60s)) << seen(a).dump();
  ASSERT_TRUE(element(b, "//button[@title='Tap to enlarge']", 60s)) << seen(b).dump();
  const std::string offer = copied_code(a, "");
  ASSERT_FALSE(offer.empty());
  const std::string b_first = copied_code(b, "");
  ASSERT_NO_FATAL_FAILURE(paste_pairing_code(b, offer));
  const std::string reply = copied_code(b, b_first);
  ASSERT_FALSE(reply.empty()) << seen(b).dump();
  ASSERT_NE(reply, offer);
  ASSERT_NO_FATAL_FAILURE(paste_pairing_code(a, reply));
  EXPECT_TRUE(seen_text(a, "Connecting to the other device\u2026", 20s)) << seen(a).dump();
  shoot("devices-2-connecting");
  const std::string choose = "Choose which profile survives. The other device must choose the same one.";
  ASSERT_TRUE(shows_text(a, choose, 120s)) << seen(a).dump();
  ASSERT_TRUE(shows_text(b, choose, 60s)) << seen(b).dump();
  ASSERT_TRUE(wait_js(a, "return Array.from(document.querySelectorAll('main p')).some((x) => "
                         "/^Safety number \\S/.test(x.textContent));", 30s));
  ASSERT_TRUE(wait_js(b, "return Array.from(document.querySelectorAll('main p')).some((x) => "
                         "/^Safety number \\S/.test(x.textContent));", 30s));
  EXPECT_EQ(safety_line(a), safety_line(b));
  for (Person* p : {&a, &b}) {
    p->d->execute("const e = Array.from(document.querySelectorAll('main p')).find((x) => "
                  "x.textContent.startsWith('Safety number ')); if (e) e.scrollIntoView({block: 'center'});");
  }
  shoot("devices-3-choose");

  // 2. Both keep their own: refused, nothing merged.
  const std::string differ = "Both devices must choose the same surviving profile before anything is replaced.";
  click(a, "//main//button[normalize-space()='Keep this profile']");
  click(b, "//main//button[normalize-space()='Keep this profile']");
  for (Person* p : {&a, &b}) {
    ASSERT_TRUE(element(*p, "//main//button[normalize-space()='Replace conflicts and merge' or "
                            "normalize-space()='Merge mailboxes']", 60s))
        << seen(*p).dump();
    ASSERT_NO_FATAL_FAILURE(press_merge(*p));
    EXPECT_TRUE(shows_text(*p, differ, kCrossStep)) << p->name << seen(*p).dump();
  }
  shoot("devices-4-both-kept");
  {
    const Found at_a = fresh_login(a.url, a.password, a.root / "look-1");
    EXPECT_EQ(at_a.contacts, std::vector<std::string>{"C1"});
    EXPECT_EQ(at_a.inbox, 600u);
    const Found at_b = fresh_login(b.url, b.password, b.root / "look-1");
    EXPECT_EQ(at_b.contacts, std::vector<std::string>{"C2"});
    EXPECT_EQ(at_b.inbox, 400u);
  }

  // 3. A keeps its profile, B the other: A merges, B is refused.
  const std::string keep_own = "//main//button[normalize-space()='Keep this profile']";
  click(b, "//main//button[normalize-space()='Keep the other profile']");
  click(a, keep_own);
  EXPECT_TRUE(merge_once_choices_agree(a, keep_own, differ, 120s)) << seen(a).dump();
  EXPECT_FALSE(shows_text(a, differ, 0s)) << "the refusal of the first choices still shows";
  shoot("devices-5-merged");
  // The merge is written on A first and reaches its remote with the next
  // push, which a loaded machine makes later.
  ASSERT_TRUE(pushed(a, kCrossStep)) << "A's remote never took the merged mailbox";
  {
    const Found third = fresh_login(a.url, a.password, a.root / "third");
    EXPECT_EQ(third.contacts, (std::vector<std::string>{"C1", "C2"}));
    EXPECT_EQ(third.inbox, 1000u);
  }
  ASSERT_TRUE(element(b, "//main//button[normalize-space()='Replace conflicts and merge' or "
                         "normalize-space()='Merge mailboxes']", 60s))
      << seen(b).dump();
  ASSERT_NO_FATAL_FAILURE(press_merge(b));
  EXPECT_TRUE(shows_text(b, "merge: ", 60s)) << seen(b).dump();
  EXPECT_TRUE(shows_text(b, "survivor secrets are not on this device", 1s)) << seen(b).dump();
  EXPECT_FALSE(shows_text(b, "Devices merged.", 0s));
  shoot("devices-6-refused");
  {
    const Found at_b = fresh_login(b.url, b.password, b.root / "look-2");
    EXPECT_EQ(at_b.contacts, std::vector<std::string>{"C2"});
    EXPECT_EQ(at_b.inbox, 400u);
  }
  click(b, "//nav//a[@title='Chats']");
  EXPECT_TRUE(element(b, row_xpath("C2"), 20s));
  EXPECT_EQ(chat_names(b).find("C1"), std::string::npos) << chat_names(b);

  // 4. What went over the device link: the snapshots and choices, no secret.
  for (const fs::path& tap : {tap_a, tap_b}) {
    const std::string sent = file_text(tap);
    EXPECT_NE(sent.find("quarnDevicePair"), std::string::npos) << tap;
    EXPECT_EQ(sent.find("privateKey"), std::string::npos) << tap;
    EXPECT_EQ(sent.find("protocolSecrets"), std::string::npos) << tap;
  }
}
