// A contact's page on the in-memory page: identity, devices, the key panel
// through its phases, the transport switches and STUN list, the reach
// section's body, the P2P block and the outbound inspection.
#include <cctype>

#include "fixture.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using parlora_ui::test::people;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::form_value;

namespace {

struct Reports {
  std::vector<std::string> calls;
};

state::AppState with_devices() {
  state::AppState s = people();
  auto& bob = s.contacts[2];
  bob.peer_profile_id = "";
  bob.git_mailbox = "";
  bob.devices = {{"dev-1", "<img src=x onerror=alert(1)>Laptop", "linux", "abc.onion"}, {"dev-2", "Phone", "android", ""}};
  bob.git_enabled = true;
  bob.tor_enabled = true;
  bob.webrtc_enabled = false;
  bob.stun_url = "none";
  bob.source_url = "webrtc:https://u:tok@x";
  auto& ann = s.contacts[1];
  ann.peer_profile_id = "peer-7";
  ann.git_mailbox = "https://ann:tok@git.example/ann.git";
  return s;
}

PeerOutboundInspect inspection() {
  PeerOutboundInspect in;
  in.rows = {{"<b>row-1</b>", "me", 1700000000, true}, {"row-2", "someone", -5, false}};
  in.outbound = 2;
  in.to_me = 1;
  in.new_rows = 1;
  return in;
}

ContactDetailsBuilder full(std::shared_ptr<Reports> r, std::uint64_t id) {
  ContactDetailsBuilder b(id, ContactSourceMode::WebRtc,
                          ModeHandler([r](ContactSourceMode m) { r->calls.push_back("mode " + std::to_string(m.value())); }),
                          true);
  b.on_git_enabled(FlagHandler([r](bool v) { r->calls.push_back(std::string("git ") + (v ? "on" : "off")); }))
      .on_tor_enabled(FlagHandler([r](bool v) { r->calls.push_back(std::string("tor ") + (v ? "on" : "off")); }))
      .on_webrtc_enabled(FlagHandler([r](bool v) { r->calls.push_back(std::string("webrtc ") + (v ? "on" : "off")); }))
      .on_stun_url(TextHandler([r](std::string v) { r->calls.push_back("stun " + v); }))
      .on_force_stun(FlagHandler([r](bool v) { r->calls.push_back(std::string("force ") + (v ? "on" : "off")); }));
  return b;
}

std::string checkbox(const char* label) { return std::string("//label[contains(.,'") + label + "')]/input"; }

}  // namespace

TEST(ContactDetails, ShowsTheContactAndReportsEveryControlOnce) {
  auto r = std::make_shared<Reports>();
  Page page(env_with(
      [r](int) {
        auto b = full(r, 3);
        b.inspect(inspection()).p2p({"connecting", "gathering", "checking", "new", "connecting"});
        return component(ContactDetails, b.build());
      },
      with_devices()));
  auto& app = page.app();
  const std::string html = page.html();
  EXPECT_EQ(app.text("//h3"), "Bob");
  EXPECT_EQ(app.text("//div[contains(@class,'bg-zv-teal')]//span[contains(@class,'rounded-full px-2')]"), "Unreachable");
  EXPECT_EQ(app.text("//section[1]/div[1]/p[2]"), "\u2014");
  EXPECT_EQ(app.text("//section[1]/div[2]/p[2]"), "https://git.example/3.git");  // the URL it was added by
  // Device labels and row ids are text, never markup.
  EXPECT_TRUE(app.find("//img").empty());
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_EQ(app.text("//section[1]/div[3]/p[2]"), "<img src=x onerror=alert(1)>Laptop \u00b7 dev-1");
  EXPECT_EQ(app.text("//section[1]/div[3]/p[3]"), "onion abc.onion");
  EXPECT_EQ(app.text("//section[1]/div[3]/p[4]"), "WebRTC dev-1");
  EXPECT_EQ(app.text("//section[1]/div[3]/p[5]"), "Phone \u00b7 dev-2");
  EXPECT_EQ(app.text("//section[1]/div[3]/p[6]"), "WebRTC dev-2");
  // The reach summary prefers the second address and hides its token.
  EXPECT_NE(html.find("webrtc:https://x"), std::string::npos);
  EXPECT_EQ(html.find("tok"), std::string::npos);
  EXPECT_EQ(app.text("//p[contains(@class,'break-all font-mono text-xs')]"), "webrtc:https://x");
  // The P2P block stands in the reach body with its session line.
  EXPECT_EQ(app.text("//div[contains(@class,'flex flex-col gap-2')]/p[1]"), "Establishing P2P\u2026");
  EXPECT_EQ(app.text("//div[contains(@class,'flex flex-col gap-2')]/p[2]"),
            "ICE gathering \u00b7 checking \u00b7 PC new \u00b7 DC connecting");
  // The inspection.
  EXPECT_EQ(app.text("//p[contains(.,'outbound \u00b7')]"), "2 outbound \u00b7 1 addressed to you \u00b7 1 new");
  EXPECT_TRUE(app.find("//p[starts-with(.,'Skipped')]").empty());
  ASSERT_EQ(app.find("//tbody/tr").size(), 2u);
  EXPECT_EQ(app.text("//tbody/tr[1]/td[1]"), "<b>row-1</b>");
  EXPECT_EQ(app.text("//tbody/tr[1]/td[3]"), "Yes");
  EXPECT_NE(html.find("bg-emerald-500/10"), std::string::npos);
  EXPECT_EQ(app.text("//tbody/tr[2]/td[4]"), "-5");
  // The switches show the contact's flags and report each change once.
  page.html();
  EXPECT_EQ(app.dom().property(app.find_one(checkbox("Git mailbox")), "checked"), "true");
  EXPECT_EQ(app.dom().property(app.find_one(checkbox("WebRTC")), "checked"), "false");
  EXPECT_EQ(app.dom().property(app.find_one("//option[@value='none']"), "selected"), "true");
  app.dispatch(checkbox("Git mailbox"), "change", form_value("false"));
  app.dispatch(checkbox("Tor / onion"), "change", form_value("false"));
  app.dispatch(checkbox("WebRTC"), "change", form_value("true"));
  app.dispatch("//select", "change", form_value(""));
  app.dispatch(checkbox("Force STUN"), "change", form_value("true"));
  app.click("//button[text()='Onion']");
  app.click("//button[text()='P2P']");
  EXPECT_EQ(r->calls, (std::vector<std::string>{"git off", "tor off", "webrtc on", "stun ", "force on", "mode 2", "mode 1"}));
  // Links: back, message, shared files.
  app.click("//a[contains(.,'Message')]");
  app.click("//a[text()='Shared files']");
  EXPECT_EQ(page.env().went, (std::vector<NavTarget>{NavTarget::Chat(3), NavTarget::ContactFiles(3)}));
  // The default key panel: not live, so the rotate button is dimmed and silent.
  EXPECT_EQ(app.find("//div[contains(@class,'pointer-events-none opacity-50')]/button[text()='Rotate session keys']").size(), 1u);
}

// The mailbox a contact was added by is its git mailbox; a live or onion
// address is not one, and a mailbox a hello named is shown before it.
TEST(ContactDetails, TheMailboxAContactWasAddedByIsShown) {
  struct Case {
    const char* git_url;
    const char* git_mailbox;
    const char* shown;
  } cases[] = {{"https://bob:tok@git.example/bob.git", "", "https://git.example/bob.git"},
               {"/srv/mail/bob.git", "", "/srv/mail/bob.git"},
               {"webrtc:https://u:tok@x", "", "Not set"},
               {"abc.onion", "", "Not set"},
               {"webrtc:peer", "https://git.example/named.git", "https://git.example/named.git"}};
  for (const Case& c : cases) {
    state::AppState s = with_devices();
    s.contacts[2].git_url = c.git_url;
    s.contacts[2].git_mailbox = c.git_mailbox;
    auto r = std::make_shared<Reports>();
    Page page(env_with([r](int) { return component(ContactDetails, full(r, 3).build()); }, s));
    page.html();
    EXPECT_EQ(page.app().text("//section[1]/div[2]/p[2]"), c.shown) << c.git_url;
  }
}

TEST(ContactDetails, OutboundAndReachBodyStates) {
  struct Case {
    const char* name;
    std::function<void(ContactDetailsBuilder&)> set;
    std::vector<std::string> outbound;  // the texts under "Outbound"
  };
  const std::vector<Case> cases = {
      {"nothing", [](ContactDetailsBuilder&) {}, {"No inspect data yet."}},
      {"loading beats error", [](ContactDetailsBuilder& b) { b.inspect_loading(true).inspect_error("boom"); },
       {"Reading local clone\u2026"}},
      {"error", [](ContactDetailsBuilder& b) { b.inspect_error("<i>boom</i>"); }, {"<i>boom</i>"}},
      {"no rows, updating",
       [](ContactDetailsBuilder& b) {
         PeerOutboundInspect in;
         in.outbound = 3;
         in.skipped_outbound = 0;
         in.wrong_recipient = 4;
         b.inspect(in).inspect_loading(true).inspect_error("late");
       },
       {"3 outbound \u00b7 0 addressed to you \u00b7 0 new", "Skipped 0 outbound \u00b7 4 wrong recipient",
        "No outbound rows on this peer.", "Updating from local clone\u2026", "late"}},
  };
  for (const Case& c : cases) {
    auto r = std::make_shared<Reports>();
    Page page(env_with(
        [&c, r](int) {
          auto b = full(r, 3);
          c.set(b);
          return component(ContactDetails, b.build());
        },
        with_devices()));
    std::vector<std::string> got;
    page.html();
    for (auto id : page.app().find("//section[p[text()='Outbound']]/p[position()>1]")) {
      got.push_back(page.app().dom().text_content(id));
    }
    EXPECT_EQ(got, c.outbound) << c.name;
  }

  // Reach body: the screen's body first, then pairing, then P2P, then the hint.
  const auto body_text = [](std::function<void(ContactDetailsBuilder&)> set) {
    auto r = std::make_shared<Reports>();
    Page page(env_with(
        [set, r](int) {
          auto b = full(r, 1);
          set(b);
          return component(ContactDetails, b.build());
        },
        with_devices()));
    page.html();
    return page.app().text("//section[p[text()='How you reach them']]/div[2]");
  };
  EXPECT_EQ(body_text([](ContactDetailsBuilder& b) {
              b.reach_body(h("p").text_child("body")).pairing(h("p").text_child("pairing")).p2p({"live", "", "", "", ""});
            }),
            "body");
  EXPECT_EQ(body_text([](ContactDetailsBuilder& b) { b.pairing(h("p").text_child("pairing")).p2p({"live", "", "", "", ""}); }),
            "pairing");
  EXPECT_EQ(body_text([](ContactDetailsBuilder& b) { b.p2p({"idle", "a", "b", "c", "d"}); }), "Not started");
  EXPECT_EQ(body_text([](ContactDetailsBuilder&) {}), "Pick Git, P2P, or Onion to change how you reach them.");
}

TEST(ContactDetails, DefaultsNotFoundAndAbsentSetters) {
  // Only the twelve props the screen sets: nothing else reaches the panel.
  auto r = std::make_shared<Reports>();
  const ContactDetailsProps built = full(r, 1).keys(h("p").text_child("keys")).build();
  EXPECT_FALSE(built.inspect);
  EXPECT_FALSE(built.inspect_loading);
  EXPECT_TRUE(built.inspect_error.empty());
  EXPECT_FALSE(built.p2p);
  EXPECT_FALSE(built.pairing);
  EXPECT_FALSE(built.menu);

  Page missing(env_with([r](int) { return component(ContactDetails, full(r, 99).build()); }, people()));
  EXPECT_EQ(missing.app().text("//div"), "Contact not found.");

  // Without setters the switches change nothing and report nothing; a live
  // contact's default key panel offers rotation.
  Page bare(env_with(
      [](int) {
        return component(ContactDetails,
                         ContactDetailsBuilder(1, ContactSourceMode::Git, ModeHandler([](ContactSourceMode) {}), false).build());
      },
      with_devices()));
  auto& app = bare.app();
  app.dispatch(checkbox("Git mailbox"), "change", form_value("true"));
  app.dispatch("//select", "change", form_value("none"));
  EXPECT_TRUE(app.find("//button[text()='Onion']").empty());
  EXPECT_EQ(app.find("//div[contains(@class,'contents')]/button[text()='Rotate session keys']").size(), 1u);
  EXPECT_EQ(app.text("//section[1]/div[1]/p[2]"), "\u2014");
  EXPECT_EQ(app.find("//button[@title='Menu']").size(), 1u);
}

TEST(ContactKeyPanel, WalksItsPhases) {
  struct Case {
    const char* phase;
    bool live, mismatch, established;
    const char* status;
    bool rotate_usable, cancel;
  };
  const std::vector<Case> cases = {
      {"idle", false, false, true, "Session established", false, false},
      {"idle", true, false, false, "Session not established yet", true, false},
      {"idle", true, true, true, "Session established", false, false},
      {"awaiting_peer", true, false, true, "Waiting for peer to confirm rotate\u2026", false, true},
      {"incoming", true, false, true, "Peer requested a session key rotate.", false, false},
      {"completing", true, false, true, "Rotating keys\u2026", false, true},
      {"Awaiting_peer", true, false, true, "Session established", true, false},
      {"completing ", true, false, false, "Session not established yet", true, false},
  };
  for (const Case& c : cases) {
    auto r = std::make_shared<Reports>();
    Page page(env_with([&c, r](int) {
      return component(ContactKeyPanel,
                       ContactKeyPanelProps{"123456789012", c.established, c.live, c.phase, c.mismatch, "",
                                            MouseHandler([r](ui_runtime::Event&) { r->calls.push_back("rotate"); }),
                                            MouseHandler([r](ui_runtime::Event&) { r->calls.push_back("cancel"); }),
                                            std::nullopt, std::nullopt});
    }));
    auto& app = page.app();
    const std::string label = std::string(c.phase) + (c.live ? " live" : "") + (c.mismatch ? " mismatch" : "");
    EXPECT_EQ(app.text("//p[contains(@class,'mt-2 text-sm')]"), c.status) << label;
    EXPECT_EQ(app.text("//p[contains(@class,'font-mono')]"), "12345 67890 12") << label;
    EXPECT_EQ(app.find("//p[text()='Rotate requires an open Tor or WebRTC link.']").size(), c.live ? 0u : 1u) << label;
    EXPECT_EQ(app.find("//div[@class='contents']").size(), c.rotate_usable ? 1u : 0u) << label;
    // A click on a dimmed button (a script could still send one) fires nothing.
    app.click("//button[text()='Rotate session keys']");
    EXPECT_EQ(r->calls, c.rotate_usable ? std::vector<std::string>{"rotate"} : std::vector<std::string>{}) << label;
    EXPECT_EQ(app.find("//button[text()='Cancel']").size(), c.cancel ? 1u : 0u) << label;
    if (c.cancel) {
      app.click("//button[text()='Cancel']");
      EXPECT_EQ(r->calls.back(), "cancel");
    }
    EXPECT_EQ(app.find("//p[text()='Safety number changed']").size(), c.mismatch ? 1u : 0u) << label;
  }
}

TEST(ContactKeyPanel, ChangedKeyBoxAndMissingKey) {
  auto r = std::make_shared<Reports>();
  auto props = [r](std::string number, std::string mismatch, bool with_buttons) {
    std::optional<MouseHandler> accept, reject;
    if (with_buttons) {
      accept = MouseHandler([r](ui_runtime::Event&) { r->calls.push_back("accept"); });
      reject = MouseHandler([r](ui_runtime::Event&) { r->calls.push_back("reject"); });
    }
    return ContactKeyPanelProps{number, false, true, "idle", true, mismatch, MouseHandler(), MouseHandler(), accept, reject};
  };
  Page page(env_with([props](int) { return component(ContactKeyPanel, props(" \n\t", "1111122222", true)); }));
  auto& app = page.app();
  EXPECT_EQ(app.text("//p[contains(@class,'mt-3')]"), "No peer key yet. Connect live or verify their git profile first.");
  EXPECT_EQ(app.text("//p[contains(@class,'text-amber-900 ')]"), "11111 22222");
  app.click("//button[text()='Reject']");
  app.click("//button[text()='Accept new key']");
  EXPECT_EQ(r->calls, (std::vector<std::string>{"reject", "accept"}));
  // Reject stands before Accept.
  EXPECT_EQ(app.text("//div[contains(@class,'mt-3 flex')]/button[1]"), "Reject");
  Page bare(env_with([props](int) { return component(ContactKeyPanel, props("1", "", false)); }));
  EXPECT_EQ(bare.app().find("//p[text()='Safety number changed']").size(), 1u);
  EXPECT_TRUE(bare.app().find("//p[contains(@class,'text-amber-900 ')]").empty());
  EXPECT_TRUE(bare.app().find("//div[contains(@class,'mt-3 flex')]/button").empty());
}

TEST(ContactTransportPrefs, HintAndStunChoices) {
  struct Case {
    bool tor, webrtc;
    std::string stun;
    bool prefers_onion;
    std::optional<std::string> selected;
  };
  // The listed servers' addresses come from the list itself; the test names
  // no outside host of its own. A choice matches only as written.
  const auto choices = stun_choices();
  std::string shouted(choices[1].value);
  for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const Case& c : std::vector<Case>{{true, true, "", true, "Default (Google STUN)"},
                                         {true, false, "none", false, "No STUN (host candidates only)"},
                                         {false, false, "stun:custom.example:3478", false, std::nullopt},
                                         {false, true, shouted, false, std::nullopt},
                                         {true, true, std::string(choices[3].value), true, "Cloudflare STUN"}}) {
    Page page(env_with([&c](int) {
      return component(ContactTransportPrefs, ContactTransportPrefsProps{false, c.tor, c.webrtc, c.stun, false, {}, {}, {}, {}, {}});
    }));
    auto& app = page.app();
    EXPECT_EQ(app.text("(//p[contains(@class,'mt-1 text-xs')])[1]").starts_with("When Tor and WebRTC"), c.prefers_onion);
    page.html();
    std::optional<std::string> selected;
    for (auto id : app.find("//option")) {
      if (app.dom().property(id, "selected") == "true") selected = app.dom().text_content(id);
    }
    EXPECT_EQ(selected, c.selected) << c.stun;
    EXPECT_EQ(app.find("//option").size(), 5u);
  }
}
