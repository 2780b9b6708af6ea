// The contacts section on the in-memory page: the layout with its list
// pane, rows, search, retry and the detail flag; the empty page; the
// "New call" rows.
#include "fixture.hpp"
#include "parlora_ui/components/settings.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using parlora_ui::test::people;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

constexpr const char* kNames = "//span[contains(@class,'truncate font-medium')]";
constexpr const char* kRetry = "//button[text()='Retry']";

struct Layout {
  std::vector<std::uint64_t> retried;
  int added = 0;
};

Element layout(std::shared_ptr<Layout> seen, NavTarget current, bool with_callbacks = true) {
  std::optional<VoidHandler> on_add;
  std::optional<IdHandler> on_retry;
  if (with_callbacks) {
    on_add = VoidHandler([seen] { ++seen->added; });
    on_retry = IdHandler([seen](std::uint64_t id) { seen->retried.push_back(id); });
  }
  return component(ContactsLayout, ContactsLayoutProps{current, std::nullopt, on_add, on_retry,
                                                       h("section").id("detail").text_child("detail")});
}

std::vector<std::string> texts(Page& page, const char* xpath) {
  std::vector<std::string> out;
  page.html();
  for (const auto id : page.app().find(xpath)) out.push_back(page.app().dom().text_content(id));
  return out;
}

struct ReadyProps {
  ui_runtime::Signal<bool> ready;
  Element body;
  friend bool operator==(const ReadyProps&, const ReadyProps&) = default;
};
Element WithReady(const ReadyProps& p) {
  ui_runtime::provide_context(DataReady{p.ready});
  return p.body;
}

}  // namespace

TEST(ContactsLayout, SearchRetryNavigationAndDetailFlag) {
  auto seen = std::make_shared<Layout>();
  auto current = std::make_shared<NavTarget>(NavTarget::Contacts());
  Page page(env_with([seen, current](int) { return layout(seen, *current); }, people()));
  auto& app = page.app();
  // The local assistant is never listed; equal names keep the list's order.
  EXPECT_EQ(texts(page, kNames), (std::vector<std::string>{"Ann", "bob", "Bob", "Cy"}));
  EXPECT_EQ(app.text("//h1"), "Contacts");
  // Retry shows for the pending and the failed contact only, and calls back
  // without navigating.
  ASSERT_EQ(app.find(kRetry).size(), 2u);
  app.click("(//button[text()='Retry'])[2]");
  app.click("(//button[text()='Retry'])[1]");
  EXPECT_EQ(seen->retried, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_TRUE(page.env().went.empty());
  app.click("//button[@title='Add contact']");
  EXPECT_EQ(seen->added, 1);
  // The URL is shown without the token it carries.
  EXPECT_EQ(page.html().find("s3cret"), std::string::npos);
  EXPECT_NE(page.html().find("https://git.example/cy.git"), std::string::npos);

  // Typing filters by name, URL and status; the field keeps the text as typed.
  app.input("//input", "PEND ");
  EXPECT_EQ(texts(page, kNames), std::vector<std::string>{"Ann"});
  EXPECT_EQ(page.env().app.peek().search, "PEND ");
  app.input("//input", "git.example/3");
  EXPECT_EQ(texts(page, kNames), std::vector<std::string>{"Bob"});
  app.input("//input", "nobody");
  EXPECT_TRUE(texts(page, kNames).empty());
  EXPECT_EQ(app.text("//div[contains(@class,'px-6 py-10')]"), "No contacts yet. Tap Add contact to get started.");
  app.input("//input", "");

  // A row click opens the contact.
  app.click("//a[.//span[text()='Bob']]");
  ASSERT_EQ(page.env().went.size(), 1u);
  EXPECT_EQ(page.env().went[0], NavTarget::Contact(3));

  // The detail shows only while a contact (or its files) is open, and that
  // contact's row is highlighted.
  const auto highlighted = [&] {
    std::vector<std::string> out;
    page.html();
    for (const auto id : app.find("//div[contains(@class,'bg-zv-header dark:bg-zv-header-dark')]//span[contains(@class,'truncate')]")) {
      out.push_back(app.dom().text_content(id));
    }
    return out;
  };
  struct Case {
    NavTarget target;
    bool detail;
    std::vector<std::string> highlighted;
  };
  for (const Case& c : std::vector<Case>{{NavTarget::Contacts(), false, {}},
                                         {NavTarget::Contact(3), true, {"Bob"}},
                                         {NavTarget::ContactFiles(2), true, {"Ann"}},
                                         {NavTarget::Chat(3), false, {}},
                                         {NavTarget::Settings(), false, {}}}) {
    *current = c.target;
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
    EXPECT_EQ(app.find("//section[@id='detail']").size(), c.detail ? 1u : 0u) << static_cast<int>(c.target.kind());
    EXPECT_EQ(app.find("//div[contains(@class,'list-split-pane')]").size(), c.detail ? 1u : 0u);
    EXPECT_EQ(highlighted(), c.highlighted) << static_cast<int>(c.target.kind());
  }
}

TEST(ContactsLayout, WithoutCallbacksNoAddNoRetryAndAnEmptyMenu) {
  auto seen = std::make_shared<Layout>();
  Page page(env_with([seen](int) { return layout(seen, NavTarget::Contacts(), false); }, people()));
  auto& app = page.app();
  EXPECT_TRUE(app.find("//button[@title='Add contact']").empty());
  EXPECT_TRUE(app.find(kRetry).empty());
  ASSERT_EQ(app.find("//button[@title='Menu']").size(), 1u);
  app.click("//button[@title='Menu']");
  EXPECT_EQ(app.find("//div[contains(@class,'min-w-[12rem]')]").size(), 1u);
}

TEST(ContactsLayout, SkeletonUntilLoadedThenTheRows) {
  auto seen = std::make_shared<Layout>();
  auto ready = std::make_shared<std::optional<ui_runtime::Signal<bool>>>();
  Page page(env_with(
      [seen, ready](int) {
        if (!*ready) *ready = ui_runtime::create_root_signal(false);
        return component(WithReady, ReadyProps{**ready, layout(seen, NavTarget::Contacts())});
      },
      people()));
  auto& app = page.app();
  EXPECT_TRUE(app.find(kNames).empty());
  EXPECT_EQ(app.find("//input").size(), 1u);  // the header and the search show meanwhile
  EXPECT_EQ(app.find("//div[contains(@class,'animate-pulse')]").size() >= 8u, true) << page.html();
  (*ready)->set(true);
  page.settle();
  EXPECT_EQ(app.find(kNames).size(), 4u);
}

TEST(ContactsLayout, RowsFollowTheirContactAndVanishWithIt) {
  auto seen = std::make_shared<Layout>();
  Page page(env_with([seen](int) { return layout(seen, NavTarget::Contacts()); }, people()));
  page.env().app.with_mut([](state::AppState& s) { s.contacts[1].status = "Live"; });
  page.settle();
  EXPECT_EQ(page.app().find(kRetry).size(), 1u);
  page.env().app.with_mut([](state::AppState& s) { s.contacts.erase(s.contacts.begin()); });
  page.settle();
  EXPECT_EQ(texts(page, kNames), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  // Incremental updates give the page a fresh render gives.
  parlora_ui::test::expect_incremental_equals_fresh(
      [seen](int step) { return layout(seen, step == 0 ? NavTarget::Contacts() : NavTarget::Contact(2)); }, people());
}

TEST(ContactsPage, EmptyDetailCard) {
  Page page(env_with([](int) { return component(Contacts, ContactsProps{}); }));
  EXPECT_EQ(page.app().text("//h2"), "Contacts");
  EXPECT_EQ(page.app().text("//p"),
            "Select a contact on the left to see their details \u2014 or open one from the list on mobile.");
  EXPECT_EQ(page.app().find("//*[local-name()='svg'][contains(@class,'h-14 w-14')]").size(), 1u);
}

TEST(NewCallRows, OneRowPerContactAndTheirTwoCalls) {
  std::vector<std::pair<std::uint64_t, bool>> started;
  Page page(env_with([&started](int) {
    auto s = people();
    return h("div").child(new_call_contact_rows(s.contacts, [&started](std::uint64_t id, bool video) {
      started.emplace_back(id, video);
    }));
  }));
  auto& app = page.app();
  EXPECT_EQ(app.find("//button[@title='Voice call']").size(), 5u);
  EXPECT_TRUE(app.find("//span[contains(@class,'rounded-full px-2')]").empty());  // no badges
  app.click("(//button[@title='Video call'])[3]");
  app.click("(//button[@title='Voice call'])[1]");
  EXPECT_EQ(started, (std::vector<std::pair<std::uint64_t, bool>>{{3, true}, {1, false}}));
  EXPECT_EQ(page.html().find("s3cret"), std::string::npos);
  Page empty(env_with([](int) { return h("div").child(new_call_contact_rows({}, [](std::uint64_t, bool) {})); }));
  EXPECT_TRUE(empty.app().find("//button").empty());
}

TEST(ContactsLayout, NarrowingRendersOnlyTheRowsThatStay) {
  state::AppState s = state::AppState::empty();
  for (std::uint64_t i = 1; i <= 200; ++i) s.contacts.push_back(parlora_ui::test::contact(i, "P" + std::to_string(i), "Active"));
  Page page(env_with([](int) { return component(ContactListPane, ContactListPaneProps{}); }, s));
  const auto before = page.app().renders("ContactListItem");
  page.app().input("//input", "P1");
  const auto after = page.app().renders("ContactListItem");
  // "P1" keeps 1, 10-19 and 100-199: 111 rows, each rendering once; the
  // rows that leave do not render on their way out.
  EXPECT_EQ(page.app().find("//a").size(), 111u);
  EXPECT_EQ(after - before, 111u);
}
