// The Tor status panel, the login form, the git-remote panel, the peer git
// form and the onion reach card on the in-memory page.
#include <cstdlib>

#include "fixture.hpp"
#include "support/json.hpp"
#include "tor_core/onion.hpp"
#include "tor_core/session.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using support::Json;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestEvaluation;

namespace {

using parlora_ui::test::Seen;

VoidHandler note(std::shared_ptr<Seen> seen, std::string what) {
  return VoidHandler([seen, what] { seen->calls.push_back(what); });
}
TextHandler note_text(std::shared_ptr<Seen> seen, std::string what) {
  return TextHandler([seen, what](std::string v) { seen->calls.push_back(what + " " + v); });
}
MouseHandler note_click(std::shared_ptr<Seen> seen, std::string what) {
  return MouseHandler([seen, what](ui_runtime::Event&) { seen->calls.push_back(what); });
}

// No clipboard program and no display: copies go to the page, which the
// test answers.
class PageClipboard {
 public:
  explicit PageClipboard(Page& page, bool ok) {
    const char* p = std::getenv("PATH");
    path_ = p ? p : "";
    if (const char* d = std::getenv("DISPLAY")) display_ = d;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("PATH", "/nonexistent", 1);
    page.app().document().set_responder([this, ok](TestEvaluation& e) {
      if (e.script().find("execCommand('copy')") == std::string::npos) return;
      copied.push_back(e.script());
      e.reply(Json(ok ? "ok" : "fail"));
    });
  }
  ~PageClipboard() {
    setenv("PATH", path_.c_str(), 1);
    if (display_) setenv("DISPLAY", display_->c_str(), 1);
  }
  std::vector<std::string> copied;

 private:
  std::string path_;
  std::optional<std::string> display_;
};

std::string socks() { return tor_core::session::socks5h_proxy_url(tor_core::net::SocketAddr{"127.0.0.1", 9150}); }
std::string onion() { return tor_core::onion::ensure_onion_suffix("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd"); }

TorStatusPanelProps tor_props(std::shared_ptr<Seen> seen, TorPhase phase, bool busy, std::optional<float> progress) {
  TorStatusPanelProps p;
  p.status = "Bootstrapped 45% (loading_descriptors)";
  p.phase = phase;
  p.progress = progress;
  p.socks_url = socks();
  p.state_dir = "/home/u/.local/share/quarn/tor";
  p.onion_address = onion();
  p.busy = busy;
  p.on_connect = note(seen, "connect");
  p.on_disconnect = note(seen, "disconnect");
  p.on_retry = note(seen, "retry");
  p.on_use_https = note(seen, "https");
  p.on_socks_copied = note(seen, "socks copied");
  p.on_onion_copied = note(seen, "onion copied");
  return p;
}

}  // namespace

TEST(TorStatusPanel, ClicksFollowPhaseAndBusy) {
  struct Case {
    TorPhase phase;
    bool busy;
    std::vector<std::string> calls;  // after clicking Connect, Disconnect, Retry, Use HTTPS
    std::string connect_label, disconnect_label;
  };
  const std::vector<Case> cases = {
      {TorPhase::Off, false, {"connect"}, "Connect", "Disconnect"},
      {TorPhase::Off, true, {}, "Connect", "Disconnecting\u2026"},
      {TorPhase::Connecting, false, {"disconnect"}, "Connect", "Disconnect"},
      {TorPhase::Connecting, true, {}, "Connecting\u2026", "Disconnect"},
      {TorPhase::Connected, false, {"disconnect"}, "Connect", "Disconnect"},
      {TorPhase::Failed, false, {"connect", "retry", "https"}, "Connect", "Disconnect"},
      {TorPhase::Failed, true, {}, "Connect", "Disconnecting\u2026"},
  };
  for (const Case& c : cases) {
    auto seen = std::make_shared<Seen>();
    Page page(env_with([&c, seen](int) { return component(TorStatusPanel, tor_props(seen, c.phase, c.busy, std::nullopt)); }));
    auto& app = page.app();
    const std::string label = std::string(tor_phase_label(c.phase)) + (c.busy ? " busy" : "");
    EXPECT_EQ(app.text("//section[1]//p[contains(@class,'font-medium text-zv-ink')]"), tor_phase_label(c.phase));
    EXPECT_EQ(app.text("(//section[2]//button)[1]"), c.connect_label) << label;
    EXPECT_EQ(app.text("(//section[2]//button)[2]"), c.disconnect_label) << label;
    app.click("(//section[2]//button)[1]");
    app.click("(//section[2]//button)[2]");
    const bool failed = c.phase == TorPhase::Failed;
    EXPECT_EQ(app.find("//button[text()='Retry']").size(), failed ? 1u : 0u);
    EXPECT_EQ(app.find("//p[starts-with(.,'Use HTTPS clears')]").size(), failed ? 1u : 0u);
    if (failed) {
      app.click("//button[text()='Retry']");
      app.click("//button[text()='Use HTTPS']");
    }
    EXPECT_EQ(seen->calls, c.calls) << label;
    // The bar only while connecting or with a figure.
    EXPECT_EQ(app.find("//span[text()='Bootstrap']").size(), c.phase == TorPhase::Connecting ? 1u : 0u) << label;
  }
}

TEST(TorStatusPanel, ProgressEndpointsAndCopies) {
  auto seen = std::make_shared<Seen>();
  auto props = std::make_shared<TorStatusPanelProps>(tor_props(seen, TorPhase::Connected, false, 0.456f));
  Page page(env_with([props](int) { return component(TorStatusPanel, *props); }));
  auto& app = page.app();
  const auto bump = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  EXPECT_EQ(app.text("//span[contains(@class,'tabular-nums')]"), "46%");
  EXPECT_EQ(app.text("(//section[3]//p)[3]"), socks());
  EXPECT_EQ(app.text("(//section[4]//p)[3]"), onion());
  {
    PageClipboard clip(page, true);
    app.click("//button[@title='Copy SOCKS URL']");
    app.click("//button[@title='Copy onion address']");
    EXPECT_EQ(seen->calls, (std::vector<std::string>{"socks copied", "onion copied"}));
    ASSERT_EQ(clip.copied.size(), 2u);
    EXPECT_NE(clip.copied[0].find(socks()), std::string::npos);
  }
  {
    PageClipboard clip(page, false);
    app.click("//button[@title='Copy SOCKS URL']");
    EXPECT_EQ(seen->calls.size(), 2u);  // a failed copy says nothing
  }
  // Empty texts: a dash, no copy button, no onion section; no status text.
  props->socks_url.clear();
  props->onion_address.clear();
  props->state_dir.clear();
  props->status.clear();
  props->progress.reset();
  props->phase = TorPhase::Connecting;
  props->error = "<script>x</script>";
  bump();
  EXPECT_TRUE(app.find("//button[@title='Copy SOCKS URL']").empty());
  EXPECT_TRUE(app.find("//p[text()='Onion address']").empty());
  EXPECT_EQ(app.find("//p[text()='\u2014']").size(), 2u);
  EXPECT_EQ(app.text("//section[1]/div[1]//p[contains(@class,'break-words')]"), "Tor is not running.");
  EXPECT_NE(page.html().find("Starting Tor\u2026"), std::string::npos);
  EXPECT_TRUE(app.find("//span[contains(@class,'tabular-nums')]").empty());  // indeterminate
  EXPECT_TRUE(app.find("//script").empty());
  EXPECT_EQ(app.text("//p[contains(@class,'text-red-700')]"), "<script>x</script>");
}

namespace {

ConnectPanelProps connect_props(std::shared_ptr<Seen> seen) {
  ConnectPanelProps p;
  p.on_local_only = FlagHandler([seen](bool v) { seen->calls.push_back(std::string("local ") + (v ? "on" : "off")); });
  p.password = "hunter2";
  p.on_password = note_text(seen, "password");
  p.on_password_again = note_text(seen, "again");
  p.on_display_name = note_text(seen, "name");
  p.url = "https://git.example/me.git";
  p.on_url = note_text(seen, "url");
  p.on_username = note_text(seen, "user");
  p.on_token = note_text(seen, "token");
  p.on_cors_proxy = note_text(seen, "cors");
  p.show_cors = true;
  p.show_tor = true;
  p.tor_status = "Connected";
  p.on_adopt_confirm = note(seen, "adopt");
  p.on_adopt_cancel = note(seen, "adopt cancel");
  p.on_submit = note(seen, "submit");
  p.show_mailbox_dir = true;
  p.mailbox_dir = "/home/u/mail";
  p.on_mailbox_dir = note_text(seen, "dir");
  p.on_browse = note_click(seen, "browse");
  p.profiles = {{"/home/u/mail", "Mail"}, {"/home/u/work", "Work"}};
  p.on_profile = note_text(seen, "profile");
  p.on_add_profile = note_click(seen, "add profile");
  p.on_reset_profile = note(seen, "reset profile");
  p.on_reset_confirm = FlagHandler([seen](bool v) { seen->calls.push_back(std::string("reset ") + (v ? "yes" : "no")); });
  return p;
}

}  // namespace

TEST(ConnectPanel, ModesInputsAndSubmission) {
  auto seen = std::make_shared<Seen>();
  auto props = std::make_shared<ConnectPanelProps>(connect_props(seen));
  Page page(env_with([props](int) { return component(ConnectPanel, *props); }));
  auto& app = page.app();
  const auto bump = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  EXPECT_EQ(app.text("//form/p[1]"),
            "Connect your git remote. Its token and your password are never stored; the git URL and user name are "
            "remembered on this device.");
  EXPECT_EQ(app.text("//button[@type='submit']"), "Connect");
  EXPECT_EQ(app.text("//p[starts-with(.,'Tor: ')]"), "Tor: Connected");
  page.html();
  EXPECT_EQ(*app.dom().attribute(app.find_one("//label[span='Access token']/input"), "type"), "password");
  EXPECT_EQ(*app.dom().attribute(app.find_one("//label[span='Encryption password']/input"), "type"), "password");
  app.input("//label[span='Git URL']/input", " https://x ");
  app.input("//label[span='CORS proxy (web)']/input", "p");
  app.click("//button[text()='Start on this device']");
  app.click("//button[text()='Connect git remote']");
  app.click("//button[text()='Browse']");
  // Enter in an input submits the form; the page never navigates.
  EXPECT_TRUE(app.dispatch("//form", "submit", ui_runtime::testing::form_value("")));
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"url  https://x ", "cors p", "local on", "local off", "browse", "submit"}));
  EXPECT_TRUE(page.env().went.empty());
  seen->calls.clear();

  // Local mode: no remote inputs; caption "Start".
  props->local_only = true;
  bump();
  EXPECT_TRUE(app.find("//label[span='Git URL']").empty());
  EXPECT_TRUE(app.find("//label[span='CORS proxy (web)']").empty());
  EXPECT_EQ(app.text("//button[@type='submit']"), "Start");
  EXPECT_EQ(app.text("//form/p[1]"),
            "Your messages stay in a local git repo on this device. You can attach a remote later.");

  // A new mailbox asks for its password twice.
  EXPECT_TRUE(app.find("//label[span='Confirm password']").empty());
  props->confirm_password = true;
  props->password_again = "pw";
  bump();
  const auto again = app.find_one("//label[span='Confirm password']/input");
  EXPECT_EQ(*app.dom().attribute(again, "type"), "password");
  app.input("//label[span='Confirm password']/input", "pw2");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"again pw2"});
  seen->calls.clear();
  props->confirm_password = false;
  bump();

  // Busy: the only disabled control, "Working…", the bar, no error; presses do nothing.
  props->busy = true;
  props->error = "wrong password";
  bump();
  page.html();
  EXPECT_EQ(app.text("//button[@type='submit']"), "Working\u2026");
  EXPECT_TRUE(app.dom().attribute(app.find_one("//button[@type='submit']"), "disabled").has_value());
  EXPECT_EQ(app.find("//*[@disabled]").size(), 1u);
  EXPECT_TRUE(app.find("//p[text()='wrong password']").empty());
  app.click("//button[text()='Browse']");
  app.dispatch("//form", "submit", ui_runtime::testing::form_value(""));
  app.click("//button[text()='Start on this device']");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"local on"});
  seen->calls.clear();
  props->busy = false;
  bump();
  EXPECT_EQ(app.find("//p[text()='wrong password']").size(), 1u);

  // Profiles replace the folder block.
  props->show_profiles = true;
  bump();
  EXPECT_TRUE(app.find("//span[text()='Mailbox directory']").empty());
  app.dispatch("//select", "change", ui_runtime::testing::form_value("/home/u/work"));
  app.click("//button[text()='Add profile']");
  app.click("//button[text()='Reset profile']");
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"profile /home/u/work", "add profile", "reset profile"}));
  props->profiles.clear();
  props->on_add_profile.reset();
  bump();
  EXPECT_EQ(app.find("//p[text()='No saved profiles yet. Add a folder to start one.']").size(), 1u);
  EXPECT_TRUE(app.find("//button[text()='Add profile']").empty());

  // Without the visible submit, a hidden one still lets Enter submit.
  props->show_submit = false;
  bump();
  EXPECT_EQ(app.text("//button[@type='submit']"), "Submit");
  EXPECT_EQ(*app.dom().attribute(app.find_one("//button[@type='submit']"), "class"), "sr-only");
}

TEST(ConnectPanel, ResetConfirmationAndAdoptDialog) {
  auto seen = std::make_shared<Seen>();
  auto props = std::make_shared<ConnectPanelProps>(connect_props(seen));
  props->reset_confirm_open = true;
  props->adopt_confirm_open = true;
  props->mailbox_dir = "/home/u/<mail>";
  Page page(env_with([props](int) { return component(ConnectPanel, *props); }));
  auto& app = page.app();
  const auto bump = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  EXPECT_TRUE(app.find("//form").empty());
  EXPECT_EQ(app.text("//span[contains(@class,'font-mono break-all')]"), "/home/u/<mail>");
  EXPECT_EQ(app.text("//h2"), "Adopt remote history?");
  app.click("//button[text()='Reset mailbox']");
  app.click("//div[contains(@class,'flex-wrap justify-end')]/button[text()='Cancel']");
  app.click("//button[text()='Adopt remote']");
  app.click("//footer/button[text()='Cancel']");
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"reset yes", "reset no", "adopt", "adopt cancel"}));
  EXPECT_EQ(app.find("//h2[text()='Adopt remote history?']").size(), 1u);  // the caller closes it
  seen->calls.clear();
  props->busy = true;
  props->progress_percent = 40;
  props->progress_title = "Resetting";
  bump();
  app.click("//button[text()='Reset mailbox']");
  EXPECT_TRUE(seen->calls.empty());
  EXPECT_NE(page.html().find("Resetting"), std::string::npos);
  EXPECT_EQ(app.text("//span[contains(@class,'tabular-nums')]"), "40%");
}

TEST(AttachRemotePanel, RowsCopiesRemovalAndCredentials) {
  auto seen = std::make_shared<Seen>();
  auto props = std::make_shared<AttachRemotePanelProps>();
  props->remotes = {{"https://me:ghp_secret@git.example/mail.git", "origin", false},
                    {"https://git.example/backup.git", "backup", true}};
  props->url = "https://new.example/x.git";
  props->on_url = note_text(seen, "url");
  props->on_username = note_text(seen, "user");
  props->on_token = note_text(seen, "token");
  props->on_attach = note_click(seen, "attach");
  props->on_remove = note_text(seen, "remove");
  props->on_edit = note_text(seen, "edit");
  props->on_copied = note_text(seen, "copied");
  props->on_copy_error = note(seen, "copy error");
  props->on_force_confirm = note(seen, "force");
  props->on_force_cancel = note(seen, "force cancel");
  props->show_tor = true;
  props->tor_status = "Off";
  Page page(env_with([props](int) { return component(AttachRemotePanel, *props); }));
  auto& app = page.app();
  const auto bump = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  // The token is neither shown nor copied.
  EXPECT_EQ(page.html().find("ghp_secret"), std::string::npos);
  EXPECT_EQ(app.text("(//p[contains(@class,'break-all font-mono')])[1]"), "https://git.example/mail.git");
  EXPECT_EQ(app.find("//p[text()='Credentials were rejected.']").size(), 1u);
  EXPECT_EQ(app.find("//button[@title='Edit credentials']").size(), 1u);
  {
    PageClipboard clip(page, true);
    app.click("(//button[@title='Copy'])[1]");
    ASSERT_EQ(clip.copied.size(), 1u);
    EXPECT_EQ(clip.copied[0].find("ghp_secret"), std::string::npos);
  }
  {
    PageClipboard clip(page, false);
    app.click("(//button[@title='Copy'])[2]");
  }
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"copied https://git.example/mail.git", "copy error"}));
  seen->calls.clear();

  // Removal waits for the dialog, which names the remote without its token
  // and hands the caller the full URL.
  app.click("(//button[@title='Remove'])[1]");
  EXPECT_EQ(app.text("//h2"), "Remove git remote?");
  EXPECT_EQ(page.html().find("ghp_secret"), std::string::npos);
  EXPECT_NE(page.html().find("This remote will stop receiving backups. Local history stays."), std::string::npos);
  EXPECT_TRUE(seen->calls.empty());
  app.click("//button[text()='Remove']");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"remove https://me:ghp_secret@git.example/mail.git"});
  EXPECT_TRUE(app.find("//h2").empty());
  seen->calls.clear();

  // Credentials fold away after a rejection until Edit, then stay.
  props->auth_failed = true;
  props->show_cors = true;
  bump();
  EXPECT_TRUE(app.find("//label[span='Username']").empty());
  EXPECT_TRUE(app.find("//label[span='CORS proxy (web)']").empty());
  app.click("//button[text()='Edit']");
  EXPECT_EQ(app.find("//label[span='Username']").size(), 1u);
  EXPECT_TRUE(app.find("//button[text()='Edit']").empty());
  props->auth_failed = false;
  bump();
  props->auth_failed = true;
  bump();
  EXPECT_EQ(app.find("//label[span='Access token']").size(), 1u);
  app.click("//button[@title='Edit credentials']");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"edit https://git.example/backup.git"});
  seen->calls.clear();

  // The last remote, the force dialog, busy.
  props->remotes.resize(1);
  props->force_confirm_open = true;
  props->busy = true;
  props->error = "push <refused>";
  bump();
  app.click("//button[@title='Remove']");
  EXPECT_NE(page.html().find("This is the last remote. This device will become local-only. Local history stays."),
            std::string::npos);
  EXPECT_EQ(app.find("//h2").size(), 2u);
  app.click("//button[text()='Force-push this device']");
  app.click("//button[text()='Attaching\u2026']");
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"force", "attach"}));
  EXPECT_EQ(app.text("//p[contains(@class,'bg-red-500/10')]"), "push <refused>");
  props->remotes.clear();
  bump();
  EXPECT_EQ(app.find("//p[text()='No remotes yet \u2014 this device is local-only.']").size(), 1u);
}

TEST(PeerGitForm, SaveCopyAndFields) {
  auto seen = std::make_shared<Seen>();
  auto props = std::make_shared<PeerGitFormProps>();
  props->git_url = " https://bob:tok@git.example/bob.git ";
  props->on_git_url = note_text(seen, "url");
  props->on_username = note_text(seen, "user");
  props->on_token = note_text(seen, "token");
  props->on_save = note_click(seen, "save");
  props->on_copied = note(seen, "copied");
  props->on_copy_error = note(seen, "copy error");
  Page page(env_with([props](int) { return component(PeerGitForm, *props); }));
  auto& app = page.app();
  const auto bump = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  page.html();
  EXPECT_EQ(*app.dom().attribute(app.find_one("//label[span='Access token (optional)']/input"), "type"), "password");
  EXPECT_EQ(*app.dom().attribute(app.find_one("//label[span='Username (optional)']/input"), "type"), "text");
  app.click("//button[text()='Save git details']");
  app.input("//label[span='Access token (optional)']/input", "t0k");
  {
    PageClipboard clip(page, true);
    app.click("//button[@title='Copy']");
    ASSERT_EQ(clip.copied.size(), 1u);
    // Blanks kept, user information dropped.
    EXPECT_NE(clip.copied[0].find("' https://git.example/bob.git '"), std::string::npos);
  }
  EXPECT_EQ(seen->calls, (std::vector<std::string>{"save", "token t0k", "copied"}));
  seen->calls.clear();
  for (auto [url, busy] : std::vector<std::pair<std::string, bool>>{{"  \n", false}, {"https://x", true}}) {
    props->git_url = url;
    props->busy = busy;
    bump();
    app.click("//button[text()='Save git details' or text()='Saving\u2026']");
  }
  EXPECT_EQ(app.find("//button[text()='Saving\u2026']").size(), 1u);
  props->git_url.clear();
  props->copied = true;
  props->error = "bad url";
  bump();
  app.click("//button[@title='Copy']");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"copy error"});
  EXPECT_EQ(app.find("//p[text()='Copied.']").size(), 1u);
  EXPECT_EQ(app.find("//p[text()='bad url']").size(), 1u);
}

TEST(OnionReachCard, LabelsAndAddresses) {
  struct Case {
    bool live, busy;
    std::string intro, button;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, "You already have their onion address. Go live to send Hello over Tor.", "Go live"},
           {true, false, "Onion chat is live.", "Reconnect"},
           {true, true, "Onion chat is live.", "Connecting\u2026"},
           {false, true, "You already have their onion address. Go live to send Hello over Tor.", "Connecting\u2026"}}) {
    auto seen = std::make_shared<Seen>();
    Page page(env_with([&c, seen](int) {
      return component(OnionReachCard, OnionReachCardProps{"", c.live ? onion() : "", c.live, c.busy,
                                                           c.busy ? "<b>timeout</b>" : "", note_click(seen, "go"),
                                                           std::nullopt, std::nullopt});
    }));
    auto& app = page.app();
    EXPECT_EQ(app.text("(//p)[1]"), c.intro);
    EXPECT_EQ(app.text("(//p)[3]"), "\u2014");
    EXPECT_EQ(app.find("//p[text()='Your onion']").size(), c.live ? 1u : 0u);
    EXPECT_EQ(app.find("//p[contains(@class,'text-red-700')]").size(), c.busy ? 1u : 0u);
    EXPECT_TRUE(app.find("//b").empty());
    app.click("//button");
    EXPECT_EQ(app.text("//button"), c.button);
    EXPECT_EQ(seen->calls, std::vector<std::string>{"go"});
  }

  // Parts the caller made take the places of the line and the button, and
  // the card's own live state no longer shows.
  auto seen = std::make_shared<Seen>();
  Page page(env_with([seen](int) {
    OnionReachCardProps p{"", "", true, true, "", note_click(seen, "card"), std::nullopt, std::nullopt};
    p.line = component(OnionReachLine, OnionReachLineProps{false});
    p.action = component(OnionReachAction, OnionReachActionProps{false, false, note_click(seen, "part")});
    return component(OnionReachCard, std::move(p));
  }));
  auto& app = page.app();
  EXPECT_EQ(app.text("(//p)[1]"), "You already have their onion address. Go live to send Hello over Tor.");
  EXPECT_EQ(app.text("(//p)[2]"), "Their onion");
  app.click("//button");
  EXPECT_EQ(app.text("//button"), "Go live");
  EXPECT_EQ(seen->calls, std::vector<std::string>{"part"});
}
