// The root component and the route chain on the in-memory page: the
// contexts and their first values, the head, the frame's class, every
// route's chain of layouts, navigation through the bridge and Back, the
// application frame's drive marking and the section layouts' actions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "ai_native/context.hpp"
#include "gui/app.hpp"
#include "gui/assets.hpp"
#include "gui/contexts.hpp"
#include "gui/layouts.hpp"
#include "gui/painting.hpp"
#include "gui/route.hpp"
#include "gui/stylesheet.hpp"
#include "kit.hpp"

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using parlora_ui::nav::NavTarget;
using ui_runtime::Element;
using ui_runtime::testing::TestApp;

namespace {

// The XPath compares the whole class string, so the trailing space counts: it is the empty place
// where the dark theme puts its word. A change in the frame's class order or spacing has to be
// made in both constants.
constexpr const char* kFrame = "//uiroot/div[@class='h-[100dvh] overflow-hidden ']";
constexpr const char* kDarkFrame = "//uiroot/div[@class='h-[100dvh] overflow-hidden dark']";
// Appended to one of the frame constants. The leading double slash then means any depth below the
// frame, so wrappers between frame and bridge do not matter.
constexpr const char* kBridge = "//div[@class='relative h-full w-full']";

// The test keeps its own pointer to the history the app uses, so it can read the current route and
// go Back without a click.
struct Page {
  std::shared_ptr<ui_runtime::MemoryHistory> history;
  std::unique_ptr<TestApp> app;
  // Reading the markup also hands its classes to the kit. Tests that call this and drop the result
  // do so for that record.
  std::string html() {
    std::string h = app->html();
    parlora_ui::test::record_classes(h);
    return h;
  }
  bool shows(const std::string& text) { return html().find(text) != std::string::npos; }
};

// Both contexts have to be in place before start(), because the first render already asks for
// them. The history is passed as a pointer to its base type, since the tree knows only that
// interface. After settle() the first page can be searched.
void provide_host(Page& p, std::string path) {
  p.history = std::make_shared<ui_runtime::MemoryHistory>(std::move(path));
  p.app->provide_root_context(std::shared_ptr<ui_runtime::History>(p.history));
  // The window's services without a window: no web view to set up.
  p.app->provide_root_context(std::make_shared<webview_host::DesktopService>());
  p.app->start();
  p.app->settle();
  p.html();
}

// Runs the real root component, which makes its own state and contexts. A test that has to prepare
// or reach that state uses start_hosted instead.
Page start_app(std::string path) {
  Page p;
  p.app = std::make_unique<TestApp>(gui::App, gui::AppProps{});
  provide_host(p, std::move(path));
  return p;
}

}  // namespace

// Starts on the appearance page because the theme switch clicked further down is there.
TEST(App, StartsLightWithItsHeadAndTurnsDarkWithTheTheme) {
  Page p = start_app("/profile/appearance");
  ASSERT_EQ(p.app->find(kFrame).size(), 1u);
  // The head: description, theme colour, icon, the stylesheet, then the
  // scripts the program carries with the page, in their order, each with its
  // served path as its source and nothing else.
  const auto& head = p.app->document().head();
  // Four fixed elements plus one script. This is an ASSERT because the checks below index up to
  // head[4]; a shorter list has to end the test before they run.
  ASSERT_EQ(head.size(), 5u);
  EXPECT_EQ(head[0].tag, "meta");
  EXPECT_EQ(head[0].attributes, (ui_runtime::HeadAttributes{{"name", "description"},
                                                            {"content", "Quarn \u2014 a private messenger whose mailbox "
                                                                        "is a git repo you own."}}));
  EXPECT_EQ(head[1].attributes, (ui_runtime::HeadAttributes{{"name", "theme-color"}, {"content", "#128C7E"}}));
  EXPECT_EQ(head[2].tag, "link");
  ASSERT_EQ(head[2].attributes.size(), 2u);
  EXPECT_EQ(head[2].attributes[0], (std::pair<std::string, std::string>{"rel", "icon"}));
  // The name is matched by shape only, sixteen lower-case hex digits, so the test does not depend
  // on their value.
  EXPECT_TRUE(std::regex_match(head[2].attributes[1].second, std::regex("/assets/logo-[0-9a-f]{16}\\.png")))
      << head[2].attributes[1].second;
  EXPECT_EQ(head[3].tag, "style");
  // The contents are optional and are dereferenced on the next line, so a missing value has to
  // stop the test here.
  ASSERT_TRUE(head[3].contents);
  EXPECT_EQ(*head[3].contents, gui::app_stylesheet());
  // The comparison above would also hold for two empty strings; this pins a real beginning.
  EXPECT_TRUE(gui::app_stylesheet().starts_with("*,:after,:before{"));
  struct Script {
    const char* pattern;
    bool module;
  };
  // The QR decoder and the code-editor host are not among them: a scan and
  // the first code editor load theirs.
  const Script scripts[] = {{"/assets/webrtc-peer-[0-9a-f]{16}\\.js", true}};
  // Scripts follow the four fixed elements, so script i is head[4 + i]. Another script needs a row
  // in the table and a higher count in both size checks of this test.
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    const auto& e = head[4 + i];
    EXPECT_EQ(e.tag, "script");
    // A module has type and then src, a plain script src alone. Reading src through back()
    // therefore works for both, and this check makes sure back() has something to return.
    ASSERT_EQ(e.attributes.size(), scripts[i].module ? 2u : 1u) << i;
    if (scripts[i].module) {
      EXPECT_EQ(e.attributes[0], (std::pair<std::string, std::string>{"type", "module"}));
    }
    EXPECT_EQ(e.attributes.back().first, "src");
    EXPECT_TRUE(std::regex_match(e.attributes.back().second, std::regex(scripts[i].pattern))) << e.attributes.back().second;
  }

  // The theme switch on the appearance page re-renders the frame.
  p.app->click("//button[.//p[text()='Theme']]");
  p.html();
  EXPECT_EQ(p.app->find(kFrame).size(), 0u);
  ASSERT_EQ(p.app->find(kDarkFrame).size(), 1u);
  EXPECT_EQ(p.app->find(std::string(kDarkFrame) + kBridge).size(), 1u);
  p.app->click("//button[.//p[text()='Theme']]");
  EXPECT_EQ(p.app->find(kFrame).size(), 1u);
  // The head elements are added once.
  EXPECT_EQ(p.app->document().head().size(), 5u);
}

// The environment and the device folder are both passed in, so the result does not depend on the
// machine that runs the test.
TEST(Painting, GlCountsAsSoftwareWithoutARenderNodeOrWhenMesaIsToldSo) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  const auto root = std::filesystem::temp_directory_path() / ("quarn-painting-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "gpu");
  std::filesystem::create_directories(root / "card-only");
  // One byte is enough to create the file. Plain files stand in for device nodes, so the decision
  // can rest on the folder's entries alone.
  std::ofstream(root / "gpu" / "card0").put('\n');
  std::ofstream(root / "gpu" / "renderD128").put('\n');
  std::ofstream(root / "card-only" / "card0").put('\n');
  struct Case {
    const char* name;
    // The transparent comparator lets find() take the string_view of the lookup below without
    // building a string.
    std::map<std::string, std::string, std::less<>> env;
    std::string dri;
    bool software;
  } cases[] = {
      {"a render node", {}, "gpu", false},
      {"no dri folder", {}, "missing", true},
      {"a display card without a render node", {}, "card-only", true},
      {"software GL asked for", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, "gpu", true},
      {"software GL turned off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, "gpu", false},
      {"software GL set empty", {{"LIBGL_ALWAYS_SOFTWARE", ""}}, "gpu", false},
  };
  for (const auto& c : cases) {
    // An unset variable gives nullopt and an empty one gives an empty string. The last case needs
    // that difference: set but empty must not turn software GL on.
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(gui::software_gl(env, root / c.dri), c.software) << c.name;
  }
  // The checks in the loop are EXPECTs, so this cleanup is reached even when a case fails.
  std::filesystem::remove_all(root);
}

TEST(App, TheFirstCallOfTheHistoryGetsIdOne) {
  // The address is opened before entry 1 exists. The same address is shown again at the end, and
  // the changed text proves that the call was filed under id 1.
  Page p = start_app("/calls/1");
  EXPECT_EQ(p.app->find("//main//*[text()='Call not found.']").size(), 1u);
  p.app->click("//button[@title='Menu']");
  p.app->click("//button[text()='Incoming voice']");
  // The call screen asked the bridge for the active call: a new history
  // entry, outside the application frame.
  EXPECT_EQ(p.history->current_route(), "/call/1/voice");
  EXPECT_TRUE(p.history->can_go_back());
  EXPECT_EQ(p.app->find("//main").size(), 0u);
  EXPECT_GT(p.app->renders("CallScreen"), 0u);
  // Nobody answers: the incoming call times out into the history.
  p.app->advance(60000);
  p.history->go_back();
  p.app->settle();
  EXPECT_EQ(p.history->current_route(), "/calls/1");
  // Entry 1 exists now (its caller is not a contact of the empty state).
  EXPECT_EQ(p.app->find("//main//*[text()='Contact not found.']").size(), 1u) << p.html();
}

TEST(App, EveryRouteRendersItsChain) {
  struct Case {
    std::string path;
    // Components that render, outermost first (a list layout shows its
    // index page's list only).
    std::vector<std::string> chain;
    bool framed;                     // inside the application frame
    std::string page;                // an XPath into what the page shows
  };
  // Takes the path as the page shows it, already decoded: the route /x/%3Cb%3E is looked up as
  // "/x/<b>". The text sits in single quotes within the XPath, so a path passed here must not
  // contain one.
  auto nf = [](const std::string& path) { return "//p[text()='No page matches \"" + path + "\".']"; };
  const std::vector<Case> cases = {
      {"/chats/", {"NavBridge", "AppShellRoute", "AppShell", "ChatsLayoutRoute", "ChatsLayout", "ChatListPane"}, true,
       "//main"},
      {"/chats/5/files", {"NavBridge", "AppShellRoute", "AppShell", "ChatsLayoutRoute", "ChatsLayout", "ChatFiles",
                          "AttachmentsPage"},
       true, "//main"},
      {"/chats/5", {"NavBridge", "AppShellRoute", "AppShell", "ChatsLayoutRoute", "ChatsLayout", "ChatThread",
                    "MessageThread"},
       true, "//main"},
      {"/calls/", {"NavBridge", "AppShellRoute", "AppShell", "CallsLayoutRoute", "CallsLayout", "CallList"},
       true, "//main//button[@title='Menu']"},
      {"/calls/7", {"NavBridge", "AppShellRoute", "AppShell", "CallsLayoutRoute", "CallsLayout", "CallDetails"}, true,
       "//main//*[text()='Call not found.']"},
      {"/contacts/", {"NavBridge", "AppShellRoute", "AppShell", "ContactsLayoutRoute", "ContactsLayout",
                      "ContactListPane"},
       true, "//main"},
      {"/contacts/4/files", {"NavBridge", "AppShellRoute", "AppShell", "ContactsLayoutRoute", "ContactsLayout",
                             "ContactFiles", "AttachmentsPage"},
       true, "//main"},
      {"/contacts/4", {"NavBridge", "AppShellRoute", "AppShell", "ContactsLayoutRoute", "ContactsLayout",
                       "ContactDetails"},
       true, "//main"},
      {"/profile/", {"NavBridge", "AppShellRoute", "AppShell", "SettingsLayoutRoute", "SettingsLayout", "SettingsList"},
       true, "//main"},
      {"/profile/tor", {"NavBridge", "AppShellRoute", "AppShell", "SettingsLayoutRoute", "SettingsLayout",
                        "ProfileSection", "SettingsSectionPanel"},
       true, "//main//h1[text()='Tor status']"},
      {"/ai", {"NavBridge", "AppShellRoute", "AppShell", "AiChat", "AiChatPage", "AiHostOverlays"}, true,
       "//main//header//p[text()='Local AI']"},
      // Before a login the drive has no store to show.
      {"/drive", {"NavBridge", "AppShellRoute", "AppShell", "Drive"}, true,
       "//main//div[text()='Connect a mailbox to use Drive.']"},
      {"/call/3/video", {"NavBridge", "ActiveCallPage", "CallScreen"}, false, "//div[text()='Contact not found']"},
      {"/x/%3Cb%3E", {"NavBridge", "NotFound"}, false, nf("/x/<b>")},
  };
  // Components that stand for one branch of the routes. A case that does not list one of them must
  // not render it, NotFound excepted.
  const std::vector<std::string> all = {"AppShellRoute", "ChatsLayoutRoute", "CallsLayoutRoute", "ContactsLayoutRoute",
                                        "SettingsLayoutRoute", "ActiveCallPage", "NotFound"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh app for each case starts the render counts at zero, so a count above zero belongs to
    // this path alone.
    Page p = start_app(c.path);
    for (const std::string& name : c.chain) EXPECT_GT(p.app->renders(name), 0u) << name;
    for (const std::string& name : all) {
      // For /ai the chain holds AppShellRoute, so the four section layouts and the call page must
      // have a count of zero.
      if (std::find(c.chain.begin(), c.chain.end(), name) == c.chain.end() && name != "NotFound") {
        EXPECT_EQ(p.app->renders(name), 0u) << name;
      }
    }
    // Frame, bridge, then the shell's main area or the page alone.
    ASSERT_EQ(p.app->find(std::string(kFrame) + kBridge).size(), 1u);
    // The call page and the not-found page stand outside the shell, so neither the main area nor
    // the rail may appear with them.
    EXPECT_EQ(p.app->find("//main").size(), c.framed ? 1u : 0u);
    EXPECT_EQ(p.app->find("//nav[contains(@class,'md:flex')]").size(), c.framed ? 1u : 0u);  // the rail
    EXPECT_EQ(p.app->find(c.page).size(), 1u) << p.html();
  }
}

TEST(App, NotFoundShowsTheJoinedSegmentsAsText) {
  // Each pair is an address and the text expected for it. An empty segment survives, so /a//b
  // shows two slashes; valid escapes are decoded; and %zz, which is no valid escape, stays as
  // written.
  for (const auto& [path, shown] : std::vector<std::pair<std::string, std::string>>{
           {"/a/b", "a/b"}, {"/a//b", "a//b"}, {"/%3Cimg%20src%3Dx%3E", "<img src=x>"}, {"/%zz", "%zz"}}) {
    Page p = start_app(path);
    EXPECT_EQ(p.app->find("//p[text()='No page matches \"/" + shown + "\".']").size(), 1u) << path;
    // The decoded text looks like an image tag. Finding no img element proves it went into the
    // page as text and was not parsed as markup.
    EXPECT_EQ(p.app->find("//img").size(), 0u) << path;
    // The two halves cover a label in a direct span and a label at any depth. An XPath union holds
    // a node once, so a link that fits both still counts as one.
    EXPECT_EQ(p.app->find("//a[@href='/chats/'][span[text()='Back to chats']] | //a[@href='/chats/'][.//text()='Back to chats']").size(), 1u) << path;
  }
  EXPECT_EQ(gui::joined_path({}), "");
  EXPECT_EQ(gui::joined_path({"a", "b"}), "a/b");
  // Two empty segments give one slash: the separator goes between segments, not before or after
  // them.
  EXPECT_EQ(gui::joined_path({"", ""}), "/");
}

TEST(App, LinksGoThroughTheBridgeAndBackReturns) {
  Page p = start_app("/calls/");
  // Both drive targets lead to one address; the rail links carry theirs.
  EXPECT_EQ(p.app->find("//nav[1]//a[@title='Drive'][@href='/drive']").size(), 1u);
  EXPECT_EQ(p.app->find("//nav[1]//a[@title='Settings'][@href='/profile/']").size(), 1u);
  p.app->click("//nav[1]//a[@title='Settings']");
  EXPECT_EQ(p.history->current_route(), "/profile/");
  EXPECT_GT(p.app->renders("SettingsLayout"), 0u);
  EXPECT_TRUE(p.history->can_go_back());
  // Moving the history by hand renders nothing by itself; settle() lets the router follow before
  // the page is searched.
  p.history->go_back();
  p.app->settle();
  EXPECT_EQ(p.history->current_route(), "/calls/");
  EXPECT_EQ(p.app->find("//main//button[@title='Menu']").size(), 1u);
  // The settings list's section links, and the not-found page's link.
  p.history->go_forward();
  p.app->settle();
  EXPECT_EQ(p.history->current_route(), "/profile/");
  EXPECT_EQ(p.app->find("//main//a[@href='/profile/sync']").size(), 1u);
  p.app->click("//main//a[@href='/profile/sync']");
  EXPECT_EQ(p.history->current_route(), "/profile/sync");
  EXPECT_EQ(p.app->find("//main//h1[text()='Sync']").size(), 1u);
  Page lost = start_app("/nowhere");
  lost.app->click("//a[.//text()='Back to chats']");
  EXPECT_EQ(lost.history->current_route(), "/chats/");
  // The not-found page has no main area, so finding one shows that the shell was rendered anew
  // around the chat list.
  EXPECT_EQ(lost.app->find("//main").size(), 1u);
}

// --- The layouts against contexts the test holds.

namespace {

// Shared by a test and the components it mounts. The state and the calls go in and are read when
// the signals are created; the client context and the dialog flags come out, and are usable once
// the app has rendered.
struct Held {
  parlora_ui::state::AppState initial = parlora_ui::state::AppState::empty();
  parlora_ui::call_state::CallController calls;
  gui::ClientCtx client;
  gui::DialogFlags dialogs;
};

struct HostProps {
  std::shared_ptr<Held> held;
  // Compares the shared pointers, not what they point to: props with the same record stay equal
  // whatever the test writes into it.
  friend bool operator==(const HostProps&, const HostProps&) = default;
};

// The session host's place, with the records handed out to the test.
Element Host(const HostProps& p) {
  // use_hook keeps the value of the first render, so a later render provides the same signals and
  // the copies held by the test stay connected to the tree.
  const auto client = ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_client_ctx(); }));
  const auto dialogs = ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_dialog_flags(); }));
  (void)quarn_app::ai_native::provide_ai_ctx();
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_group_members_edit(); }));
  p.held->client = client;
  p.held->dialogs = dialogs;
  return ui_runtime::component(ui_runtime::Router<gui::Route>, ui_runtime::RouterProps<gui::Route>{});
}

// Provides app state, calls and theme above the toast host, which wraps Host. It provides no flag
// for the first snapshot, and the last test relies on that.
Element Root(const HostProps& p) {
  const auto held = p.held;
  ui_runtime::provide_context(lib::AppStateSignal(ui_runtime::use_signal_with([held] { return held->initial; })));
  ui_runtime::provide_context(parlora_ui::CallControllerSignal(ui_runtime::use_signal_with([held] { return held->calls; })));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(Host, p)});
}

struct Hosted : Page {
  std::shared_ptr<Held> held = std::make_shared<Held>();
};

Hosted start_hosted(std::string path, std::function<void(Held&)> prepare = {}) {
  Hosted h;
  // The preparation has to run before the app starts, since the signals copy the record's values
  // on the first render. An empty function is skipped because calling one would throw.
  if (prepare) prepare(*h.held);
  h.app = std::make_unique<TestApp>(Root, HostProps{h.held});
  provide_host(h, std::move(path));
  return h;
}

constexpr const char* kTabs = "//nav[contains(@class,'md:hidden')]";
// Matches the highlighted rail link; tests append a title to ask which one it is. In XPath, nav[1]
// is the first nav within its parent, so the rail has to stay ahead of a sibling nav.
constexpr const char* kActiveRail = "//nav[1]//a[contains(@class,'!bg-white/20')]";

}  // namespace

TEST(Layouts, TheShellMarksTheSecondDriveTargetWhileADocumentIsOpen) {
  // The pure rule first: only the drive target changes with the flag. The mounted shell is then
  // checked against the same flag.
  EXPECT_EQ(gui::shell_target(NavTarget::Drive(), true), NavTarget::DriveDetail());
  EXPECT_EQ(gui::shell_target(NavTarget::Drive(), false), NavTarget::Drive());
  EXPECT_EQ(gui::shell_target(NavTarget::Calls(), true), NavTarget::Calls());

  Hosted h = start_hosted("/drive");
  EXPECT_EQ(h.app->find(kTabs).size(), 1u);
  EXPECT_EQ(h.app->find(std::string(kActiveRail) + "[@title='Drive']").size(), 1u);
  // Set from outside a click, so the shell shows the change only after the settle() that follows.
  h.held->client.document_open.set(true);
  h.app->settle();
  // The second drive target is an opened item: the tab bar steps aside, the
  // rail still marks the drive.
  EXPECT_EQ(h.app->find(kTabs).size(), 0u);
  EXPECT_EQ(h.app->find(std::string(kActiveRail) + "[@title='Drive']").size(), 1u);
  h.held->client.document_open.set(false);
  h.app->settle();
  EXPECT_EQ(h.app->find(kTabs).size(), 1u);

  // Elsewhere the flag changes nothing.
  Hosted calls = start_hosted("/calls/");
  calls.held->client.document_open.set(true);
  calls.app->settle();
  EXPECT_EQ(calls.app->find(kTabs).size(), 1u);
}

TEST(Layouts, TheActiveCallPageHandsOverItsTwoVideoElements) {
  // Both parts are needed: the contact with id 3, without which the page says "Contact not found",
  // and a current call for that same id in its active phase with video on.
  Hosted h = start_hosted("/call/3/video", [](Held& held) {
    parlora_ui::data::models::Contact ann;
    ann.id = 3;
    ann.display_name = "Ann";
    held.initial.contacts.push_back(ann);
    held.calls.current = parlora_ui::call_state::CurrentCall{};
    held.calls.current->contact_id = 3;
    held.calls.current->session = 1;
    held.calls.current->phase = static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Active);
    held.calls.current->video = true;
    held.calls.current->camera_on = true;
  });
  EXPECT_EQ(h.app->find("//main").size(), 0u);
  // The remote video must not be muted, or the other side could not be heard; the self view is
  // muted so that users do not hear themselves.
  EXPECT_EQ(h.app->find("//video[@id='quarn-remote-video'][@autoplay][@playsinline][not(@muted)]").size(), 1u) << h.html();
  EXPECT_EQ(h.app->find("//video[@id='quarn-self-video'][@autoplay][@muted][@playsinline]").size(), 1u);
  EXPECT_EQ(h.app->find("//video[@class='h-full w-full object-cover']").size(), 2u);
}

TEST(Layouts, NewContactTakesTheDefaultModeAndNewGroupOnlyItsSwitch) {
  Hosted h = start_hosted("/chats/");
  // The copies are const, yet set() works through them: they are handles to the signals the app
  // uses.
  const gui::ClientCtx c = h.held->client;
  const gui::DialogFlags d = h.held->dialogs;
  struct Case {
    bool local_only;
    bool mode_before;
  };
  // All four combinations run. With {true, false}, opening a group leaves the mode false, and
  // opening a contact then turns it true, the local-only value.
  for (const Case k : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
    c.local_only.set(k.local_only);
    c.pair_now_mode.set(k.mode_before);
    // The flags live as long as the app, so each round closes both dialogs before it checks which
    // one opens.
    d.add_contact_open.set(false);
    d.new_group_open.set(false);
    gui::open_new_group(d);
    EXPECT_TRUE(d.new_group_open.peek());
    EXPECT_FALSE(d.add_contact_open.peek());
    EXPECT_EQ(c.pair_now_mode.peek(), k.mode_before);
    gui::open_new_contact(c, d);
    EXPECT_TRUE(d.add_contact_open.peek());
    EXPECT_EQ(c.pair_now_mode.peek(), k.local_only);
    EXPECT_FALSE(d.session_active.peek());
  }
}

TEST(Layouts, TheSectionsActionsOpenTheSessionHostsDialogs) {
  // From the chat list's menu.
  Hosted chats = start_hosted("/chats/");
  const gui::ClientCtx c = chats.held->client;
  const gui::DialogFlags d = chats.held->dialogs;
  // The pair mode starts true, so a false local-only flag makes the two actions distinguishable:
  // New group leaves the mode true, Add contact turns it false.
  c.local_only.set(false);
  chats.app->settle();
  chats.app->click("//main//button[@title='Menu']");
  chats.app->click("//button[text()='New group']");
  EXPECT_TRUE(d.new_group_open.peek());
  EXPECT_FALSE(d.add_contact_open.peek());
  EXPECT_TRUE(c.pair_now_mode.peek());
  chats.app->click("//main//button[@title='Menu']");
  chats.app->click("//button[text()='Add contact']");
  EXPECT_TRUE(d.add_contact_open.peek());
  EXPECT_FALSE(c.pair_now_mode.peek());  // the local-only flag's value

  // From the contact list's button.
  Hosted contacts = start_hosted("/contacts/");
  const gui::ClientCtx k = contacts.held->client;
  // The reverse of the chat list's case: local-only keeps its first value, true, and the mode
  // starts false, so the button has to change it.
  k.pair_now_mode.set(false);
  contacts.app->settle();
  contacts.app->click("//main//button[@title='Add contact']");
  EXPECT_TRUE(contacts.held->dialogs.add_contact_open.peek());
  EXPECT_TRUE(k.pair_now_mode.peek());
  EXPECT_FALSE(contacts.held->dialogs.new_group_open.peek());
}

TEST(Layouts, TheClientContextStartsAtItsFirstValues) {
  Hosted h = start_hosted("/chats/");
  const gui::ClientCtx& c = h.held->client;
  EXPECT_EQ(c.api.peek(), nullptr);
  EXPECT_TRUE(c.local_only.peek());
  EXPECT_TRUE(c.pair_now_mode.peek());
  // Client message ids are built from this number, so the first send is c1.
  EXPECT_EQ(c.counter.peek(), 1u);
  EXPECT_EQ(c.tor_phase.peek(), gui::TorPhase::Off);
  EXPECT_FALSE(c.workdir.peek().empty());
  // Only the ending is fixed; the folder in front of it is not part of the check.
  EXPECT_TRUE(c.workdir.peek().ends_with("/mailbox"));
  EXPECT_FALSE(c.document_open.peek());
  EXPECT_FALSE(c.key_offer.peek());
  EXPECT_TRUE(c.rotations.peek().empty());
  EXPECT_FALSE(h.held->dialogs.add_contact_open.peek());
}

TEST(Layouts, TheListsWaitForTheFirstSnapshotUnderOneFlag) {
  // The root's flag starts false, and the chat list, the contact list and
  // the profile panel read the same one: each shows its placeholders.
  for (const char* path : {"/chats/", "/contacts/", "/profile/me"}) {
    Page p = start_app(path);
    EXPECT_GT(p.app->renders("Skeleton"), 0u) << path;
  }
  Hosted ready = start_hosted("/chats/");  // a tree without the flag counts as loaded
  // The count covers the whole run, so placeholders shown for just the first render would fail
  // here too.
  EXPECT_EQ(ready.app->renders("Skeleton"), 0u);
}

