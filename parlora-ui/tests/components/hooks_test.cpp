#include "kit.hpp"
#include "parlora_ui/components/overlays.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using data::models::CallKind;
using nav::NavTarget;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

struct CallListProps {
  friend bool operator==(const CallListProps&, const CallListProps&) = default;
};

// A call list's header as the call screens build it.
Element TestCallList(const CallListProps&) {
  const auto new_call = ui_runtime::use_signal(false);
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto nav = nav::use_nav();
  const Element entries = screen_hooks::use_call_list_menu_entries(new_call, calls, app, nav);
  return h("header")
      .child(component(HeaderMenu,
                       HeaderMenuProps{std::nullopt, entries}))
      .child(new_call.read() ? h("section").child(text("New call")) : ui_runtime::empty());
}

std::shared_ptr<test::Env> call_list_env(state::AppState s = state::AppState::empty()) {
  return env_with([](int) { return component(TestCallList, CallListProps{}); }, std::move(s));
}

void choose(Page& page, const std::string& label) {
  page.app().click("//button[@title='Menu']");
  page.app().click("//button[text()='" + label + "']");
}

}  // namespace

TEST(IncomingCalls, RingTheFirstContactAndTimeOutAsMissed) {
  Page page(call_list_env());
  choose(page, "Incoming voice");
  const auto& c = page.env().calls.peek();
  ASSERT_TRUE(c.current);
  EXPECT_EQ(c.current->contact_id, 1u);
  EXPECT_EQ(c.current->phase, 1);
  EXPECT_EQ(c.current->direction, CallKind::Incoming);
  EXPECT_FALSE(c.current->video || c.current->camera_on);
  EXPECT_EQ(c.next_session, 2u);
  ASSERT_EQ(page.env().went.size(), 1u);
  EXPECT_EQ(page.env().went[0], NavTarget::ActiveCall(1, "voice"));
  EXPECT_TRUE(page.app().find("//div[contains(@class,'min-w-[12rem]')]").empty());  // the menu closed
  page.html();

  page.app().advance(19999);
  EXPECT_TRUE(page.env().calls.peek().current);
  page.app().advance(1);
  EXPECT_FALSE(page.env().calls.peek().current);
  const auto& calls = page.env().app.peek().calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (data::models::CallEntry{"Just now", 1, 1, false, CallKind::Missed}));
  EXPECT_EQ(page.env().calls.peek().next_history_id, 2u);
}

TEST(IncomingCalls, ASecondCallLeavesTheFirstTimeoutNothingToRecord) {
  state::AppState s = state::AppState::empty();
  data::models::Contact ann;
  ann.id = 42;
  ann.display_name = "Ann";
  s.contacts.push_back(ann);
  Page page(call_list_env(s));
  choose(page, "Incoming video");
  page.app().advance(5000);
  choose(page, "Incoming voice");
  EXPECT_EQ(page.env().calls.peek().current->session, 2u);
  EXPECT_EQ(page.env().went.at(0), NavTarget::ActiveCall(42, "video"));
  page.app().advance(15000);  // the first call's 20 s are over
  EXPECT_TRUE(page.env().app.peek().calls.empty());
  EXPECT_TRUE(page.env().calls.peek().current);
  page.app().advance(5000);
  ASSERT_EQ(page.env().app.peek().calls.size(), 1u);
  EXPECT_FALSE(page.env().app.peek().calls[0].video);

  // A call answered in time records nothing.
  choose(page, "Incoming video");
  EXPECT_TRUE(page.env().calls.peek().current->camera_on);
  page.env().calls.with_mut([](call_state::CallController& c) { c.current->phase = 2; });
  page.app().advance(20000);
  EXPECT_EQ(page.env().app.peek().calls.size(), 1u);
}

TEST(ScreenMenus, NewCallAndTheChatListEntries) {
  Page page(call_list_env());
  choose(page, "New call");
  EXPECT_EQ(page.app().text("//section"), "New call");
  EXPECT_FALSE(page.env().calls.peek().current);

  auto added = std::make_shared<int>(0);
  Page pane(env_with([added](int) {
    return component(HeaderMenu, HeaderMenuProps{std::nullopt, screen_hooks::chat_list_menu_entries(
                                                                   std::nullopt, Callback<void()>([added] { ++*added; }))});
  }));
  pane.app().click("//button[@title='Menu']");
  EXPECT_TRUE(pane.app().find("//button[text()='New group']").empty());
  pane.html();
  pane.app().click("//button[text()='Add contact']");
  EXPECT_EQ(*added, 1);
}

TEST(ScreenHooks, NewFileResetAndFirstValues) {
  struct Seen {
    ui_runtime::Signal<std::size_t> selected;
    ui_runtime::Signal<std::string> name;
    std::string archive, scope, handle;
  };
  auto seen = std::make_shared<Seen>();
  auto md = std::vector<explorer::NewFileKind>{
      explorer::NewFileKind::make("markdown", "Markdown", "Markdown (.md)", ".md", IconKind::Description, {})};
  state::AppState s = state::AppState::empty();
  s.me.subtitle = "  @ann · 0123";
  Page page(env_with(
      [seen, md](int step) {
        const bool open = step == 1 || step == 3;
        seen->selected = ui_runtime::use_signal(std::size_t{0});
        seen->name = screen_hooks::use_new_file_name();
        screen_hooks::use_new_file_reset(open, md, seen->selected, seen->name);
        seen->archive = screen_hooks::use_archive_name().peek();
        seen->scope = screen_hooks::use_drive_scope_kind().peek();
        seen->handle = screen_hooks::use_profile_handle(ui_runtime::use_context<AppStateSignal>().peek()).peek();
        return h("p").child(text(seen->name.read()));
      },
      s));
  EXPECT_EQ(seen->name.peek(), "Untitled.txt");  // closed at first
  EXPECT_EQ(seen->archive, "archive.zip");
  EXPECT_EQ(seen->scope, "personal");
  EXPECT_EQ(seen->handle, "ann");
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(seen->name.peek(), "Untitled.md");
  seen->name.set("notes.md");
  seen->selected.set(3);
  page.env().step.set(2);  // closing leaves the name alone
  page.settle();
  EXPECT_EQ(seen->name.peek(), "notes.md");
  page.env().step.set(3);  // reopening resets it
  page.settle();
  EXPECT_EQ(seen->name.peek(), "Untitled.md");
  EXPECT_EQ(seen->selected.peek(), 0u);
  page.html();
}
