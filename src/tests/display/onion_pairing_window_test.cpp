// Two programs, each through the test launcher on a private tor network on
// 127.0.0.1, on a display and in a home of its own, start Tor at login with
// its toasts, then pair by onion codes in the Add contact dialog: Ann shows
// her "on1:" invite, Bob reads it off her screen's QR code and pastes it,
// Ann pastes Bob's reply, and each list shows the other. On their contact
// screens both are live with one safety number; a rotation is confirmed
// and one rejected; Ann's switch for Bob's Tor and a git URL she does not
// let replace his onion stay as she left them; her go-live opens the chat,
// and her text reaches Bob. With the Tor network gone, the two connect
// again by Pair now on their contact screens: Ann's "kq1:" invite read off
// her screen by Bob, his answer by her, and a text each way over the data
// channel, the only way left. As root the test runs in a network namespace
// of its own (the loopback and a veth pair, since the data channel's
// candidates are never on the loopback, with the test's STUN responder),
// so nothing leaves the machine; without root it reports a skip.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driving.hpp"
#include "interop/private_network.hpp"
#include "private_net.hpp"
#include "quarn_test_skip.hpp"
#include "test_env.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
using quarn_app_test::click;
using quarn_app_test::element;
using quarn_app_test::field_xpath;
using quarn_app_test::js_string;
using quarn_app_test::sh;
using quarn_app_test::WebDriver;
using namespace std::chrono_literals;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

struct Program {
  std::string name;
  fs::path root;
  std::string display;
  pid_t xvfb = -1;
  std::unique_ptr<WebDriver> d;
  fs::path log() const { return root / "program.log"; }
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    d.reset();
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
    }
  }
};

void start_program(Program& p, const std::string& name, const fs::path& network) {
  p.name = name;
  p.root = webview_host_test::scratch_root() / "onion-pairing" / name;
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) {
    fs::create_directories(p.root / sub);
    fs::permissions(p.root / sub, fs::perms::owner_all, fs::perm_options::replace);
  }
  p.xvfb = webview_host_test::start_xvfb(p.display);
  ASSERT_GT(p.xvfb, 0);
  quarn_app_test::Launch launch;
  launch.env = {"DISPLAY=" + p.display,
                "HOME=" + (p.root / "home").string(),
                "XDG_CONFIG_HOME=" + (p.root / "config").string(),
                "XDG_DATA_HOME=" + (p.root / "data").string(),
                "XDG_CACHE_HOME=" + (p.root / "cache").string(),
                "XDG_RUNTIME_DIR=" + (p.root / "runtime").string(),
                "QUARN_OFFERS_WAIT_MS=1000",
                std::string("QUARN_WEBRTC_STUN=") + quarn_test_net::kStunUrl};
  launch.log = p.log();
  p.d = std::make_unique<WebDriver>(QUARN_ONION_LAUNCHER, std::vector<std::string>{network.string()}, p.root / "driver",
                                    std::move(launch));
  ASSERT_TRUE(p.d->started()) << p.d->error();
}

// Every toast text the page shows from now on, in order, kept in the page
// (a toast lasts a moment; a poll from here would miss some).
void record_toasts(Program& p) {
  p.d->execute(
      "window.__toasts = [];"
      "const seen = () => { for (const t of document.querySelectorAll('[role=status] > span')) {"
      "  const text = t.textContent; const all = window.__toasts;"
      "  if (all[all.length - 1] !== text) all.push(text); } };"
      "new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, characterData: true});");
}
std::vector<std::string> toasts(Program& p) {
  std::vector<std::string> out;
  const support::Json all = p.d->execute("return window.__toasts || [];");
  if (all.is_array())
    for (const support::Json& t : all.items())
      if (t.is_string()) out.push_back(t.as_string());
  return out;
}

// The toasts of Tor's start, as the person saw them: the daemon's progress,
// then "Bootstrapped" last, and nothing of the start's failure.
// "Connecting to Tor…" comes first when the page shows it at all: on a
// loaded machine the page may take it and the first progress text in one
// batch of edits, and then only the latter ever shows.
void expect_tor_toasts(Program& p) {
  const auto tor_only = [&p] {
    std::vector<std::string> out;
    for (std::string& t : toasts(p))
      if (t != "Chats ready") out.push_back(std::move(t));
    return out;
  };
  // The last text reaches the page at the next half-second poll.
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> seen = tor_only();
  while ((seen.empty() || seen.back() != "Bootstrapped") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(250ms);
    seen = tor_only();
  }
  const std::string all = ::testing::PrintToString(seen);
  ASSERT_GE(seen.size(), 2u) << p.name << ": " << all;
  EXPECT_EQ(seen.back(), "Bootstrapped") << p.name << ": " << all;
  bool progress = false;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    if (seen[i] == "Connecting to Tor\u2026") {
      EXPECT_EQ(i, 0u) << p.name << ": " << all;
    }
    progress = progress || seen[i].find("% \u2014 ") != std::string::npos;
    EXPECT_EQ(seen[i].find("Tor failed"), std::string::npos) << p.name << ": " << all;
  }
  EXPECT_TRUE(progress) << p.name << ": " << all;
}

// A login on this device under the program's own display name.
void log_in(Program& p) {
  ASSERT_TRUE(p.d->wait_for(quarn_app_test::kConnectShown, 30s)) << p.name;
  record_toasts(p);
  ASSERT_TRUE(p.d->wait_for("return document.querySelectorAll('form input[type=password]').length >= 2;", 20s));
  quarn_app_test::type(*p.d, field_xpath("Display name"), p.name);
  ASSERT_TRUE(quarn_app_test::connect_on_this_device(*p.d)) << p.name << " did not log in";
}

// The launcher writes the Tor status line to its log: "Bootstrapped" is the
// start's last.
bool tor_up(const Program& p, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The start says "Bootstrapped" once its daemon is up and again once
    // this device's service is published, its last step.
    const std::string log = quarn_app_test::file_text(p.log());
    const auto socks = log.find("SOCKS5 listening");
    if (socks != std::string::npos && log.find("tor-status Bootstrapped\n", socks) != std::string::npos) return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

bool shows(Program& p, const std::string& text, std::chrono::milliseconds limit) {
  return p.d->wait_for("return document.body.innerText.includes(" + js_string(text) + ");", limit);
}

void open_onion_tab(Program& p) {
  click(*p.d, "//main//button[@title='Menu']");
  click(*p.d, "//button[text()='Add contact']");
  click(*p.d, "//button[normalize-space()='Onion']");
  // The tab asks for an invite as it opens; one that fails (its onion not
  // published yet) offers to try again, as a person would.
  const std::string ready = "return !!document.querySelector('button[title=\"Tap to enlarge\"]') || "
                            "document.body.innerText.includes(" + js_string("Publishing your onion\u2026") + ");";
  const std::string again = "//button[normalize-space()='Show onion invite']";
  for (int i = 0; i < 20; ++i) {
    if (p.d->wait_for(ready, 2s)) return;
    if (p.d->find_xpath(again)) click(*p.d, again);
  }
  FAIL() << p.name << " started no invite: " << p.d->execute("return document.body.innerText;").dump();
}

// The code the program's QR shows, read off a screenshot of it enlarged;
// the screenshot is kept as `shot`.
std::string code_on_screen(Program& p, const std::string& shot) {
  if (!element(*p.d, "//button[@title='Tap to enlarge']", 120s)) {
    quarn_app_test::keep_screenshot(*p.d, "no-code-" + shot);
    ADD_FAILURE() << p.name << " shows no code: " << p.d->execute("return document.body.innerText;").dump();
    return "";
  }
  click(*p.d, "//button[@title='Tap to enlarge']");
  std::this_thread::sleep_for(500ms);
  const auto png = quarn_app_test::painted_screenshot(*p.d);
  EXPECT_TRUE(quarn_app_test::keep_png(png, shot));
  const fs::path file = p.root / shot;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  std::string code = sh("zbarimg -q --raw '" + file.string() + "' 2>/dev/null");
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  click(*p.d, "//button[@title='Tap to close']");
  EXPECT_TRUE(p.d->wait_for("return !document.querySelector('button[title=\"Tap to close\"]');", 10s));
  return code;
}

// Opens the panel's other ways to move a code, unless they show.
void more_ways(Program& p) {
  if (p.d->find_xpath("//button[normalize-space()='Hide other ways to connect']")) return;
  click(*p.d, "//button[normalize-space()='More ways to connect']");
}

// The code the panel shows, by its "Copy code", read off the program's
// clipboard.
std::string copied_code(Program& p, const std::string& prefix) {
  more_ways(p);
  if (::testing::Test::HasFatalFailure()) return "";
  click(*p.d, "//button[normalize-space()='Copy code']");
  std::string code;
  // A hang guard: the copy lands in a moment, ten times what a loaded
  // machine takes.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!code.starts_with(prefix) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    code = sh("DISPLAY=" + p.display + " timeout 5 xclip -o -selection clipboard 2>/dev/null");
  }
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  return code;
}

// Pastes `code` with WebDriver's keys and uses it.
void paste_code(Program& p, const std::string& code) {
  ASSERT_NO_FATAL_FAILURE(more_ways(p));
  const std::string field = "//label[span[text()='Paste a code']]/textarea";
  const auto area = element(*p.d, field);
  ASSERT_TRUE(area);
  // A hang guard: the code goes in a key at a time, each one an input
  // event the page answers; a loaded two-core machine takes some thirty
  // seconds for a code.
  ASSERT_TRUE(p.d->send_keys(*area, code, std::chrono::seconds(300))) << code.size() << " characters";
  ASSERT_EQ(quarn_app_test::value_of(*p.d, field), code);
  click(*p.d, "//button[normalize-space()='Use this code']");
}

// Whether the chat list shows `name` (and, with `closed`, the dialog is gone).
bool lists(Program& p, const std::string& name, bool closed, std::chrono::seconds limit) {
  const std::string gone = "!Array.from(document.querySelectorAll('*')).some((e) => e.children.length === 0 && "
                           "e.textContent.trim() === 'Add contact')";
  return p.d->wait_for("return " + (closed ? gone + " && " : std::string()) +
                           "Array.from(document.querySelectorAll('main a[href^=\"/chats/\"]')).some((r) => "
                           "r.innerText.includes(" + js_string(name) + "));",
                       limit);
}

bool toasted(Program& p, const std::string& text, std::chrono::seconds limit) {
  return p.d->wait_for("return (window.__toasts || []).includes(" + js_string(text) + ");", limit);
}

// The contact screen of `name`, from the rail's Contacts.
void open_contact(Program& p, const std::string& name) {
  click(*p.d, "//nav//a[@title='Contacts']");
  ASSERT_TRUE(p.d->wait_for("return location.pathname.startsWith('/contacts');"));
  const std::string row = "//main//a[starts-with(@href,'/contacts/') and contains(., " + js_string(name) + ")]";
  ASSERT_TRUE(element(*p.d, row, 30s)) << p.name << " lists no " << name;
  click(*p.d, row);
  ASSERT_TRUE(p.d->wait_for("return /^\\/contacts\\/\\d+$/.test(location.pathname);"));
}

// The safety number the key panel shows, in its groups of five.
std::string safety_number(Program& p) {
  const support::Json n = p.d->execute(
      "const e = Array.from(document.querySelectorAll('section p.font-mono')).find((p) => /^\\d{5}( \\d{1,5})+$/"
      ".test(p.textContent.trim())); return e ? e.textContent.trim() : '';");
  return n.is_string() ? n.as_string() : std::string();
}

// One side asks to rotate; the other's request opens by itself and is
// confirmed or rejected there.
void rotate(Program& from, Program& to, bool confirm) {
  click(*from.d, "//button[normalize-space()='Rotate session keys']");
  ASSERT_TRUE(shows(from, "Rotate session keys?", 10s));
  click(*from.d, "//button[normalize-space()='Confirm rotate']");
  ASSERT_TRUE(shows(to, "Peer requests key rotate", 60s)) << to.name;
  click(*to.d, "//button[normalize-space()='" + std::string(confirm ? "Confirm rotate" : "Reject") + "']");
}

// Whether the checkbox labelled `label` is on.
bool checked(Program& p, const std::string& label) {
  const support::Json v = p.d->execute(
      "const i = document.evaluate(" + js_string("//label[contains(., '" + label + "')]/input") +
      ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; return !!i && i.checked;");
  return v.is_bool() && v.as_bool();
}

// Away to the chats and back: the contact screen is made anew from what
// the session holds.
void reopen_contact(Program& p, const std::string& name) {
  click(*p.d, "//nav//a[@title='Chats']");
  ASSERT_TRUE(p.d->wait_for("return location.pathname.startsWith('/chats');"));
  ASSERT_NO_FATAL_FAILURE(open_contact(p, name));
}

// Types and sends a text in the open chat, pressing Enter again while the
// chat still sends the one before (the text then stays in the field).
void send_text(Program& p, const std::string& text) {
  ASSERT_NO_FATAL_FAILURE(quarn_app_test::type(*p.d, "//textarea", text));
  const std::string taken = "const f = document.querySelector('textarea'); return !!f && f.value === '';";
  bool sent = false;
  for (int i = 0; i < 10 && !sent; ++i) {
    const auto field = element(*p.d, "//textarea");
    ASSERT_TRUE(field);
    ASSERT_TRUE(p.d->send_keys(*field, quarn_app_test::kEnter));
    sent = p.d->wait_for(taken, 3s);
  }
  ASSERT_TRUE(sent) << text << " stayed in the field";
}

// The program's tor daemon: the one whose command line names the
// program's own folders.
pid_t tor_pid(const Program& p) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).filename() != "tor") continue;
    if (quarn_app_test::file_text(entry.path() / "cmdline").find(p.root.string()) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

TEST(OnionPairingWindow, TwoProgramsPairByOnionCodesInTheAddContactDialog) {
  if (::geteuid() != 0) {
    QUARN_SKIP_OR_FAIL() << "needs root for a network namespace of its own";
  }
  if (sh("command -v zbarimg").empty()) {
    QUARN_SKIP_OR_FAIL() << "zbarimg is not installed";
  }
  {
    std::string why;
    if (!quarn_test_net::enter_private_network(why)) {
      QUARN_SKIP_OR_FAIL() << "no namespace: " << why;
    }
  }
  quarn_test_net::StunResponder stun;
  {
    std::string why;
    ASSERT_TRUE(stun.start(why)) << why;
  }
  tor_core::test::PrivateNetwork network;
  {
    auto started = network.start(false);
    ASSERT_TRUE(started) << started.error().message();
  }
  const fs::path settings = webview_host_test::scratch_root() / "onion-pairing-network";
  fs::create_directories(settings.parent_path());
  {
    std::ofstream out(settings);
    for (const auto& [k, v] : network.settings()) out << k << ' ' << v << '\n';
  }
  Program ann, bob;
  ASSERT_NO_FATAL_FAILURE(start_program(ann, "Ann", settings));
  ASSERT_NO_FATAL_FAILURE(start_program(bob, "Bob", settings));
  const auto shoot = [&](Program& p, const std::string& step) {
    EXPECT_TRUE(quarn_app_test::keep_screenshot(*p.d, "onion-pairing-" + step + "-" + p.name + ".png"));
  };
  ASSERT_NO_FATAL_FAILURE(log_in(ann));
  ASSERT_NO_FATAL_FAILURE(log_in(bob));
  ASSERT_TRUE(tor_up(ann, 180s)) << quarn_app_test::file_text(ann.log());
  ASSERT_TRUE(tor_up(bob, 180s)) << quarn_app_test::file_text(bob.log());
  shoot(ann, "1-tor");
  expect_tor_toasts(ann);
  expect_tor_toasts(bob);

  // Ann's invite: her onion is published, then the code shows.
  ASSERT_NO_FATAL_FAILURE(open_onion_tab(ann));
  const std::string invite = code_on_screen(ann, "onion-pairing-2-invite-Ann.png");
  ASSERT_TRUE(invite.starts_with("on1:")) << invite;

  // Bob pastes it and shows his reply.
  ASSERT_NO_FATAL_FAILURE(open_onion_tab(bob));
  ASSERT_TRUE(element(*bob.d, "//button[@title='Tap to enlarge']", 120s));
  ASSERT_NO_FATAL_FAILURE(paste_code(bob, invite));
  ASSERT_TRUE(shows(bob, "Show this onion reply so they can finish pairing.", 60s));
  const std::string reply = code_on_screen(bob, "onion-pairing-3-reply-Bob.png");
  ASSERT_TRUE(reply.starts_with("on1:")) << reply;
  EXPECT_NE(reply, invite);

  // Ann pastes the reply: she waits for Bob's hello, then both dialogs close
  // and each list shows the other.
  ASSERT_NO_FATAL_FAILURE(paste_code(ann, reply));
  shoot(ann, "4-waiting");
  EXPECT_TRUE(lists(ann, "Bob", true, 180s)) << quarn_app_test::file_text(ann.log());
  EXPECT_TRUE(lists(bob, "Ann", true, 60s)) << quarn_app_test::file_text(bob.log());
  shoot(ann, "5-paired");
  shoot(bob, "5-paired");

  // Contact screens: live over the onion on both, one safety number in
  // groups of five.
  ASSERT_NO_FATAL_FAILURE(open_contact(ann, "Bob"));
  ASSERT_NO_FATAL_FAILURE(open_contact(bob, "Ann"));
  EXPECT_TRUE(shows(ann, "Onion chat is live.", 60s));
  EXPECT_TRUE(shows(bob, "Onion chat is live.", 60s));
  std::string number_a, number_b;
  for (int i = 0; i < 120 && (number_a.empty() || number_b.empty()); ++i) {
    std::this_thread::sleep_for(250ms);
    number_a = safety_number(ann);
    number_b = safety_number(bob);
  }
  EXPECT_FALSE(number_a.empty()) << ann.d->execute("return document.body.innerText;").dump();
  EXPECT_EQ(number_a, number_b);
  shoot(ann, "6-contact");
  shoot(bob, "6-contact");

  // Ann rotates and Bob confirms; Bob rotates and Ann rejects.
  ASSERT_NO_FATAL_FAILURE(rotate(ann, bob, true));
  EXPECT_TRUE(toasted(ann, "Session keys rotated.", 90s)) << ::testing::PrintToString(toasts(ann));
  EXPECT_TRUE(toasted(bob, "Session keys rotated.", 90s)) << ::testing::PrintToString(toasts(bob));
  shoot(bob, "7-rotated");
  ASSERT_NO_FATAL_FAILURE(rotate(bob, ann, false));
  EXPECT_TRUE(toasted(ann, "Session rotate rejected.", 30s)) << ::testing::PrintToString(toasts(ann));
  EXPECT_TRUE(toasted(bob, "Session rotate cancelled.", 90s)) << ::testing::PrintToString(toasts(bob));
  shoot(bob, "8-rejected");

  // Ann turns Bob's Tor switch off and on again, each kept when the screen
  // is made anew.
  const std::string tor_switch = "//label[contains(., 'Tor / onion')]/input";
  ASSERT_TRUE(checked(ann, "Tor / onion"));
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on again" : "off");
    click(*ann.d, tor_switch);
    ASSERT_TRUE(ann.d->wait_for(std::string("const i = document.evaluate(") + js_string(tor_switch) +
                                    ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
                                    " return !!i && i.checked === " + (on ? "true" : "false") + ";",
                                10s));
    // The switch is stored and the session refreshed beside the page: the
    // screen made anew shows it once both have run (a moment; the half
    // minute is a hang guard only).
    bool kept = false;
    for (const auto end = std::chrono::steady_clock::now() + 30s; !kept && std::chrono::steady_clock::now() < end;) {
      ASSERT_NO_FATAL_FAILURE(reopen_contact(ann, "Bob"));
      kept = checked(ann, "Tor / onion") == on;
      if (!kept) std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(kept) << "the switch did not stay " << (on ? "on" : "off");
  }

  // A git URL for Bob would replace his onion: asked first, and "Cancel"
  // keeps the onion.
  click(*ann.d, "//button[normalize-space()='Git']");
  ASSERT_TRUE(element(*ann.d, field_xpath("Peer git URL"), 10s));
  ASSERT_NO_FATAL_FAILURE(quarn_app_test::clear_field(*ann.d, field_xpath("Peer git URL")));
  ASSERT_NO_FATAL_FAILURE(quarn_app_test::type(*ann.d, field_xpath("Peer git URL"), "https://git.example/bob.git"));
  click(*ann.d, "//button[normalize-space()='Save git details']");
  ASSERT_TRUE(shows(ann, "Replace how you reach them?", 10s));
  // In sight where she pressed it, low on the page.
  EXPECT_TRUE(ann.d->wait_for(
      "const t = Array.from(document.querySelectorAll('*')).find((e) => e.children.length === 0 && "
      "e.textContent === 'Replace how you reach them?'); if (!t) return false; const r = t.getBoundingClientRect();"
      " return r.top >= 0 && r.bottom <= window.innerHeight;",
      10s));
  shoot(ann, "9-replace");
  click(*ann.d, "//button[normalize-space()='Cancel']");
  ASSERT_TRUE(ann.d->wait_for("return !document.body.innerText.includes('Replace how you reach them?');", 10s));
  ASSERT_NO_FATAL_FAILURE(reopen_contact(ann, "Bob"));
  // (The card's headings are shown in capitals: looked for in the page.)
  EXPECT_TRUE(element(*ann.d, "//main//p[text()='Their onion']", 10s)) << "the onion stays Bob's address";
  EXPECT_TRUE(element(*ann.d, "//main//a[starts-with(@href,'/contacts/') and contains(., 'onion://')]", 10s));

  // The reach card's go-live opens the chat, and a text reaches Bob.
  click(*ann.d, "//button[normalize-space()='Reconnect' or normalize-space()='Go live']");
  ASSERT_TRUE(ann.d->wait_for("return /^\\/chats\\/\\d+$/.test(location.pathname);", 120s))
      << ann.d->execute("return document.body.innerText;").dump();
  ASSERT_NO_FATAL_FAILURE(send_text(ann, "over the onion, live"));
  click(*bob.d, "//a[normalize-space()='Message']");
  EXPECT_TRUE(shows(bob, "over the onion, live", 120s)) << quarn_app_test::file_text(bob.log());
  // Bob's chat also holds the note his confirmed rotation wrote.
  EXPECT_TRUE(shows(bob, "session keys rotated", 10s));
  shoot(ann, "10-sent");
  shoot(bob, "10-received");

  // Tor goes: each program's daemon is ended (a link's socket to a daemon
  // still running would read open for a long while), then the network, so
  // the onion links end and neither is live.
  for (Program* p : {&ann, &bob}) {
    const pid_t tor = tor_pid(*p);
    ASSERT_GT(tor, 0) << p->name << " runs no tor";
    ::kill(tor, SIGKILL);
  }
  network.stop(::testing::Test::HasFailure());
  ASSERT_NO_FATAL_FAILURE(open_contact(ann, "Bob"));
  ASSERT_NO_FATAL_FAILURE(open_contact(bob, "Ann"));
  const std::string pair_chip = "//button[normalize-space()='P2P']";
  const std::string connect = "//button[normalize-space()='Connect now']";
  for (Program* p : {&ann, &bob}) {
    click(*p->d, pair_chip);
    EXPECT_TRUE(element(*p->d, connect, 120s)) << p->name << " still live: "
                                                << p->d->execute("return document.body.innerText;").dump();
  }
  // Ann's invite; Bob, whose panel offers only its own invite before a
  // code, shows his and pastes hers there, and his answer shows.
  click(*ann.d, connect);
  // Enlarged on the contact screen, the whole code is in sight and reads
  // as the one copied.
  const std::string scanned = code_on_screen(ann, "onion-pairing-11-pair-invite-Ann.png");
  const std::string pair_invite = copied_code(ann, "kq1:");
  ASSERT_TRUE(pair_invite.starts_with("kq1:")) << pair_invite;
  EXPECT_EQ(scanned, pair_invite);
  click(*bob.d, connect);
  ASSERT_TRUE(element(*bob.d, "//button[@title='Tap to enlarge']", 60s));
  ASSERT_NO_FATAL_FAILURE(paste_code(bob, pair_invite));
  ASSERT_TRUE(shows(bob, "Show this reply so they can finish the handshake.", 60s))
      << bob.d->execute("return document.body.innerText;").dump();
  shoot(bob, "12-pair-answer");
  const std::string pair_answer = copied_code(bob, "kq1:");
  ASSERT_TRUE(pair_answer.starts_with("kq1:")) << pair_answer;
  EXPECT_NE(pair_answer, pair_invite);
  // Ann pastes his answer: the channel opens, the hellos cross, and each
  // screen goes on to its chat.
  ASSERT_NO_FATAL_FAILURE(paste_code(ann, pair_answer));
  const std::string in_chat = "return /^\\/chats\\/\\d+$/.test(location.pathname);";
  EXPECT_TRUE(ann.d->wait_for(in_chat, 60s)) << ann.d->execute("return document.body.innerText;").dump();
  EXPECT_TRUE(bob.d->wait_for(in_chat, 60s)) << bob.d->execute("return document.body.innerText;").dump();
  shoot(ann, "13-pair-live");
  shoot(bob, "13-pair-live");
  // A text each way, over the data channel: no Tor network and no mailbox
  // remote is left to carry it.
  ASSERT_NO_FATAL_FAILURE(send_text(ann, "over the data channel"));
  EXPECT_TRUE(shows(bob, "over the data channel", 60s)) << quarn_app_test::file_text(bob.log());
  ASSERT_NO_FATAL_FAILURE(send_text(bob, "and back the same way"));
  EXPECT_TRUE(shows(ann, "and back the same way", 60s)) << quarn_app_test::file_text(ann.log());
  shoot(ann, "14-pair-texts");
  shoot(bob, "14-pair-texts");
}

}  // namespace
