// The chats section: ticks and badges, the rows of the list, the pane's
// search, chips, menu and loading state, and the layout around them.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "kit.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
using namespace parlora_ui::testing;
using nav::NavTarget;
using test::env_with;
using test::Page;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

Message at(Message m, std::string day, std::string time, DeliveryStatus d = DeliveryStatus::Sent) {
  m.day_label = std::move(day);
  m.time_label = std::move(time);
  m.delivery = d;
  return m;
}

// Ann (direct, 1), Bob (direct, 2, pinned, old), the group 7 "Team" and the
// local assistant's chat.
state::AppState three_chats() {
  state::AppState s = state::AppState::empty();
  Contact ann = contact(1, "Ann");
  ann.color_seed = 14;
  s.contacts = {ann, contact(2, "Bob"), contact(3, "Cleo")};
  Chat a = direct(1, {at(msg(1, from(1), "hi there", 5), "Yesterday", "09:00"),
                      at(msg(2, own(), "See you", 30), "Today", "Just now", DeliveryStatus::Read)});
  a.unread = 0;
  Chat b = direct(2, {at(msg(3, from(2), "ancient news", 2), "Monday", "08:00")});
  b.pinned = 1;
  b.muted = true;
  b.unread = 3;
  Chat g = group(7, "Team", {2, 3}, {at(msg(4, from(3), "standup?", 20), "Today", "10:15")});
  Chat ai;
  ai.id = kLocalAiId;
  ai.kind = LocalAiChat{};
  s.chats = {a, b, g, ai};
  return s;
}

TEST(UnreadBadge, LabelsAndMarkup) {
  struct Case {
    std::uint32_t count;
    const char* label;  // nullptr: none
  };
  for (const Case& c : {Case{0, nullptr}, Case{1, "1"}, Case{9, "9"}, Case{10, "10"}, Case{99, "99"}, Case{100, "99+"},
                        Case{4294967295u, "99+"}}) {
    const auto label = unread_count_label(c.count);
    EXPECT_EQ(label.has_value(), c.label != nullptr) << c.count;
    if (label && c.label) {
      EXPECT_EQ(*label, c.label);
    }
    Page page(env_with([n = c.count](int) { return h("div").id("box").child(component(UnreadBadge, UnreadBadgeProps{n})); }));
    if (c.label) {
      EXPECT_EQ(page.app().text("//div[@id='box']/span"), c.label);
    } else {
      EXPECT_TRUE(page.app().find("//div[@id='box']/*").empty()) << page.html();
    }
  }
}

TEST(TickMarks, WidthsAndColoursByStatus) {
  struct Case {
    DeliveryStatus status;
    bool on_bubble;
    const char* cls;
    const char* name;
  };
  std::string paths[6];
  int i = 0;
  for (const Case& c :
       {Case{DeliveryStatus::Sent, false, "inline-block h-3.5 w-3.5 text-zv-muted dark:text-zv-muted-dark", "sent"},
        Case{DeliveryStatus::Delivered, false, "inline-block h-3.5 w-[18px] text-zv-muted dark:text-zv-muted-dark",
             "delivered"},
        Case{DeliveryStatus::Read, false, "inline-block h-3.5 w-[18px] text-sky-600 dark:text-sky-400", "read"},
        Case{DeliveryStatus::Sent, true, "inline-block h-3.5 w-3.5 text-zv-tick dark:text-slate-400", "sent"},
        Case{DeliveryStatus::Delivered, true, "inline-block h-3.5 w-[18px] text-zv-tick dark:text-slate-400",
             "delivered"},
        Case{DeliveryStatus::Read, true, "inline-block h-3.5 w-[18px] text-sky-900 dark:text-sky-100", "read"}}) {
    Page page(env_with([c](int) { return component(TickMarks, TickMarksProps{c.status, c.on_bubble}); }));
    const std::string html = page.html();
    EXPECT_NE(html.find(std::string("class=\"") + c.cls + "\""), std::string::npos) << html;
    EXPECT_NE(html.find(std::string("data-ticks=\"") + c.name + "\""), std::string::npos) << html;
    EXPECT_NE(html.find("viewBox=\"0 0 16 15\""), std::string::npos);
    EXPECT_NE(html.find("fill=\"currentColor\""), std::string::npos);
    EXPECT_EQ(page.app().find("//*[local-name()='path']").size(), 1u);
    paths[i++] = html.substr(html.find(" d=\""));
  }
  EXPECT_NE(paths[0], paths[1]);  // one check against two
  EXPECT_EQ(paths[1], paths[2]);  // delivered and read differ only in colour
  EXPECT_EQ(paths[4], paths[5]);
}

std::unique_ptr<Page> pane(state::AppState s, NavTarget active = NavTarget::Chats(), std::optional<bool> loaded = {}) {
  auto env = env_with(
      [active, loaded](int) {
        if (loaded) {
          const auto flag = ui_runtime::use_signal(*loaded);
          ui_runtime::provide_context(LoadedFlag{flag});
        }
        ChatListPaneProps p;
        p.active = active;
        return component(ChatListPane, p);
      },
      std::move(s));
  return std::make_unique<Page>(env);
}

TEST(ChatListItem, WhatOneRowShows) {
  auto page = pane(three_chats(), NavTarget::ChatFiles(1));
  auto& app = page->app();
  const std::string html = page->html();
  // Pinned first, then by the last message's sequence number; the local
  // assistant is never listed.
  EXPECT_EQ(app.find("//a").size(), 3u) << html;
  EXPECT_EQ(app.text("(//a)[1]//span[contains(@class,'truncate font-medium')]"), "Bob\U0001F4CC\U0001F507");
  EXPECT_EQ(app.text("(//a)[2]//span[contains(@class,'truncate font-medium')]"), "Ann");
  EXPECT_EQ(app.text("(//a)[3]//span[contains(@class,'truncate font-medium')]"), "Team");
  // Pin before mute, both inside the truncated title.
  EXPECT_EQ(app.find("(//a)[1]//span[contains(@class,'truncate font-medium')]/span").size(), 2u);
  // The files page highlights its chat like the conversation.
  EXPECT_NE(app.find("(//a)[2][contains(@class,'bg-zv-header dark:bg-zv-header-dark')]").size(), 0u);
  EXPECT_EQ(app.find("//a[contains(@class,' bg-zv-header ')]").size(), 1u);
  // Ann: own last message of today shows its time and blue ticks; the
  // grey time means nothing unread; the avatar colour is seed 14 mod 10.
  EXPECT_EQ(app.text("(//a)[2]/div[2]/div[1]/span[2]"), "Just now");
  EXPECT_NE(app.find("(//a)[2]/div[2]/div[1]/span[2][@class='shrink-0 text-xs text-zv-muted dark:text-zv-muted-dark']").size(), 0u);
  EXPECT_EQ(app.find("(//a)[2]//*[local-name()='svg'][@data-ticks='read']").size(), 1u);
  EXPECT_EQ(app.text("(//a)[2]//span[@class='truncate']"), "You: See you");
  EXPECT_NE(app.find("(//a)[2]/div[1][contains(@class,'bg-amber-500')]").size(), 0u);
  // Bob: an older day shows the day label, green time, badge 3, no ticks.
  EXPECT_EQ(app.text("(//a)[1]/div[2]/div[1]/span[2]"), "Monday");
  EXPECT_NE(app.find("(//a)[1]/div[2]/div[1]/span[2][@class='shrink-0 text-xs font-medium text-zv-teal dark:text-zv-accent-dark']").size(), 0u);
  EXPECT_EQ(app.text("(//a)[1]/div[2]/div[2]/span"), "3");
  EXPECT_TRUE(app.find("(//a)[1]//*[local-name()='svg']").empty());
  // The group's seed is its title's length in bytes: "Team" gives 4.
  EXPECT_NE(app.find("(//a)[3]/div[1][contains(@class,'bg-amber-500')]").size(), 0u);
  EXPECT_EQ(app.text("(//a)[3]//span[@class='truncate']"), "Cleo: standup?");
  // A click opens the conversation.
  app.click("(//a)[3]");
  EXPECT_EQ(page->env().went.back(), NavTarget::Chat(7));
}

TEST(ChatListItem, LastMessageTimeAndTicksRules) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
    const char* time;
    bool ticks;
  };
  const std::vector<Case> cases = {
      {"no messages", {}, "", false},
      {"only system messages: the last of them",
       {at(msg(1, sys(), "a", 1), "Today", "08:00"), at(msg(2, sys(), "b", 2), "Yesterday", "07:00")}, "Yesterday", false},
      {"a contact after an own message hides the ticks",
       {at(msg(1, own(), "mine", 1), "Today", "08:00"), at(msg(2, from(1), "theirs", 2), "Today", "08:01")}, "08:01",
       false},
      {"a system message after an own one is skipped",
       {at(msg(1, own(), "mine", 1), "Today", "Just now"), at(msg(2, sys(), "joined", 2), "Today", "08:01")},
       "Just now", true},
      {"day labels are compared exactly", {at(msg(1, own(), "x", 1), "today", "08:00")}, "today", true},
  };
  for (const Case& c : cases) {
    state::AppState s = state::AppState::empty();
    s.contacts = {contact(1, "Ann")};
    s.chats = {direct(1, c.messages)};
    auto page = pane(s);
    EXPECT_EQ(page->app().text("//a/div[2]/div[1]/span[2]"), c.time) << c.name;
    EXPECT_EQ(page->app().find("//a//*[local-name()='svg']").size(), c.ticks ? 1u : 0u) << c.name;
  }
}

TEST(ChatListPane, SearchChipsAndEmptyStates) {
  auto page = pane(three_chats());
  auto& app = page->app();
  // Typing writes the search exactly as typed; capitals find small letters,
  // the preview of the last message is searched too.
  app.input("//input", "  ANN ");
  EXPECT_EQ(page->env().app.peek().search, "  ANN ");
  EXPECT_EQ(app.find("//a").size(), 1u);
  app.input("//input", "standup");
  EXPECT_EQ(app.text("//a//span[contains(@class,'truncate font-medium')]"), "Team");
  app.input("//input", "   ");
  EXPECT_EQ(app.find("//a").size(), 3u);
  app.input("//input", "nobody");
  EXPECT_EQ(app.text("//div[contains(@class,'py-10')]"), "No chats match your search.");
  app.input("//input", "");
  // Chips: one selected at a time; the filter alone can empty the list.
  app.click("//button[text()='Unread']");
  EXPECT_EQ(page->env().app.peek().chat_filter, state::ChatFilter::Unread);
  EXPECT_EQ(app.find("//a").size(), 1u);
  app.click("//button[text()='Groups']");
  EXPECT_EQ(app.find("//a").size(), 1u);
  page->env().app.with_mut([](state::AppState& s) { s.chats.erase(s.chats.begin() + 2); });
  page->settle();
  EXPECT_EQ(app.text("//div[contains(@class,'py-10')]"), "No chats match your search.");
  app.click("//button[text()='All']");
  EXPECT_EQ(app.find("//a").size(), 2u);

  // Only the assistant's chat, which is not listed here: no chat yet, and
  // no search to blame.
  state::AppState only_ai = state::AppState::empty();
  only_ai.ensure_local_ai_chat();
  auto ai = pane(only_ai);
  EXPECT_EQ(ai->app().text("//div[contains(@class,'py-10')]/p"), "No chats yet. Add a contact to get started.");
  auto none = pane(state::AppState::empty());
  EXPECT_EQ(none->app().text("//div[contains(@class,'py-10')]/p"), "No chats yet. Add a contact to get started.");
}

TEST(ChatListPane, LoadingShowsPlaceholderRowsUntilTheFlagTurns) {
  auto page = pane(three_chats(), NavTarget::Chats(), false);
  EXPECT_TRUE(page->app().find("//a").empty());
  EXPECT_EQ(page->app().find("//div[contains(@class,'h-12 w-12 shrink-0 rounded-full')]").size(), 8u) << page->html();
  EXPECT_TRUE(page->app().find("//div[contains(@class,'h-3 w-10 shrink-0')]").empty());
  // Search is live meanwhile.
  page->app().input("//input", "x");
  EXPECT_EQ(page->env().app.peek().search, "x");
  // Without the flag in the tree the list shows at once (the default pane).
  EXPECT_EQ(pane(three_chats())->app().find("//a").size(), 3u);
}

TEST(ChatListPane, HeaderMenuEntriesAndTheFloatingSlot) {
  struct Case {
    bool group, add, extra;
    std::vector<std::string> labels;
    bool divider;
  };
  for (const Case& c : {Case{true, true, false, {"New group", "Add contact"}, false},
                        Case{false, false, true, {"Extra"}, false}, Case{false, true, true, {"Add contact", "Extra"}, true},
                        Case{false, false, false, {}, false}}) {
    auto calls = std::make_shared<std::vector<std::string>>();
    auto env = env_with([c, calls](int) {
      ChatListPaneProps p;
      if (c.group) p.on_new_group = ui_runtime::Callback<void()>([calls] { calls->push_back("group"); });
      if (c.add) p.on_add_contact = ui_runtime::Callback<void()>([calls] { calls->push_back("add"); });
      if (c.extra)
        p.menu_items = component(HeaderMenuItem, HeaderMenuItemProps{"Extra", std::nullopt, false, [calls] { calls->push_back("extra"); }});
      p.fab = h("button").id("fab");
      return component(ChatListPane, p);
    });
    Page page(env);
    page.app().click("//button[@title='Menu']");
    std::vector<std::string> labels;
    for (const auto id : page.app().find("//div[contains(@class,'min-w-[12rem]')]/button"))
      labels.push_back(page.app().dom().text_content(id));
    EXPECT_EQ(labels, c.labels) << page.html();
    EXPECT_EQ(page.app().find("//div[@class='my-1 border-t border-zv-border dark:border-zv-border-dark']").size(),
              c.divider ? 1u : 0u);
    if (!c.labels.empty()) {
      page.app().click("//div[contains(@class,'min-w-[12rem]')]/button[1]");
      ASSERT_EQ(calls->size(), 1u);
      EXPECT_TRUE(page.app().find("//div[contains(@class,'min-w-[12rem]')]").empty());  // the menu closed
    }
    EXPECT_EQ(page.app().find("//div[@class='pointer-events-none absolute bottom-4 right-4 z-10']/div/button[@id='fab']").size(), 1u);
  }
}

TEST(ChatsLayout, DetailOpensOnlyForAConversationOrItsFiles) {
  struct Case {
    NavTarget active;
    bool open;
  };
  for (const Case& c : {Case{NavTarget::Chats(), false}, Case{NavTarget::Chat(1), true}, Case{NavTarget::ChatFiles(1), true},
                        Case{NavTarget::Contact(1), false}}) {
    auto env = env_with([a = c.active](int) {
      return component(ChatsLayout, ChatsLayoutProps{a, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                     component(Chats, ChatsProps{})});
    }, three_chats());
    Page page(env);
    const std::string html = page.html();
    EXPECT_EQ(page.app().find("//h2[text()='Quarn']").size(), c.open ? 1u : 0u) << html;
    EXPECT_EQ(page.app().find("//div[contains(@class,'list-split-pane hidden h-full md:flex')]").size(), c.open ? 1u : 0u);
    EXPECT_EQ(page.app().find("//div[@class='flex h-full w-full min-w-0']").size(), c.open ? 0u : 1u);
    EXPECT_EQ(page.app().find("//h1[text()='Chats']").size(), 1u);
  }
  // The welcome card's own text.
  Page welcome(env_with([](int) { return component(Chats, ChatsProps{}); }));
  EXPECT_NE(welcome.html().find("Select a chat on the left to get started \u2014 or open one from the list on mobile."),
            std::string::npos);
}

TEST(ChatListItem, AVanishedChatRendersNothing) {
  Page page(env_with([](int) { return h("div").id("box").child(component(ChatListItem, ChatListItemProps{99, false})); },
                     three_chats()));
  EXPECT_TRUE(page.app().find("//div[@id='box']/*").empty());
}

}  // namespace
