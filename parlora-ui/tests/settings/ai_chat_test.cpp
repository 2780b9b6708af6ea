// The local assistant's chat page on the in-memory page: the local chat,
// the typing line, the composer's states and the thread's incremental
// renders. The host that drives it is the program's (its tests live there).
#include <string>
#include <vector>

#include "kit.hpp"
#include "parlora_ui/components/ai.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::data::models::kLocalAiId;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;

namespace parlora_ui::test {

void add_message(state::AppState& s, data::models::MessageAuthor author, std::string text) {
  auto* chat = s.chat(kLocalAiId);
  if (!chat) return;
  data::models::Message m;
  m.id = s.next_message_id++;
  m.author = author;
  m.text = std::move(text);
  chat->messages.push_back(std::move(m));
}

}  // namespace parlora_ui::test

namespace {

constexpr const char* kSubtitle = "//header/div/p[2]";

}  // namespace

TEST(AiChatPage, AddsTheLocalChatOnceAndShowsTypingOnlyForIt) {
  Page page(env_with([](int) {
    return component(AiChatPage, AiChatPageProps{"", std::nullopt, std::nullopt, false, std::nullopt, false,
                                                 std::nullopt});
  }));
  auto& app = page.app();
  const auto count_local = [&] {
    std::size_t n = 0;
    for (const auto& ch : page.env().app.peek().chats) n += ch.id == kLocalAiId;
    return n;
  };
  EXPECT_EQ(count_local(), 1u);
  EXPECT_EQ(app.text("//header/div/p[1]"), "Local AI");
  EXPECT_EQ(app.text(kSubtitle), "On-device");
  page.env().app.with_mut([](state::AppState& s) { s.typing_chat = 7; });
  page.settle();
  EXPECT_EQ(app.text(kSubtitle), "On-device");
  EXPECT_TRUE(app.find("//span[contains(@class,'animate-bounce')]").empty());
  page.env().app.with_mut([](state::AppState& s) { s.typing_chat = kLocalAiId; });
  page.settle();
  EXPECT_EQ(app.text(kSubtitle), "typing ");
  // The inline dots in the header and the incoming bubble in the thread.
  EXPECT_EQ(app.find("//header//span[contains(@class,'h-1.5 w-1.5 animate-bounce')]").size(), 3u);
  EXPECT_EQ(app.find("//div[contains(@class,'bg-zv-incoming')]/span[contains(@class,'animate-bounce')]").size(), 3u);
  EXPECT_EQ(count_local(), 1u);
}

// What the page hands the thread's composer: sending, the disabled state
// with its hint, and stopping; never a way to attach a file.
TEST(AiChatPage, TheComposerFollowsThePageAndOffersNoAttachment) {
  struct Calls {
    std::vector<std::string> sent;
    int stops = 0;
  };
  struct Case {
    bool disabled;
    std::optional<std::string> hint;
    bool generating;
  };
  for (const Case& c : {Case{false, std::nullopt, false}, Case{true, "Load a model to chat", false},
                        Case{false, std::nullopt, true}}) {
    auto calls = std::make_shared<Calls>();
    Page page(env_with([calls, c](int) {
      return component(AiChatPage,
                       AiChatPageProps{"Tiny", std::nullopt,
                                       Callback<void(std::string)>([calls](std::string t) { calls->sent.push_back(t); }),
                                       c.disabled, c.hint, c.generating,
                                       Callback<void()>([calls] { ++calls->stops; })});
    }));
    auto& app = page.app();
    SCOPED_TRACE(testing::Message() << "disabled " << c.disabled << " generating " << c.generating);
    EXPECT_TRUE(app.find("//input[@type='file']").empty());
    EXPECT_TRUE(app.find("//button[@title='Attach file' or @title='Connect to send files']").empty());
    EXPECT_EQ(app.find("//p[text()='Load a model to chat']").size(), c.hint ? 1u : 0u);
    app.input("//textarea", "  hello ");
    app.key_down("//textarea", "Enter");
    if (c.generating) {
      app.click("//button[@title='Stop generating']");
      EXPECT_EQ(calls->stops, 1);
      EXPECT_TRUE(app.find("//button[@title='Send']").empty());
    } else {
      EXPECT_TRUE(app.find("//button[@title='Stop generating']").empty());
    }
    // Enter sends, trimmed, unless the composer is off or a reply is running.
    EXPECT_EQ(calls->sent, c.disabled || c.generating ? std::vector<std::string>{} : std::vector<std::string>{"hello"});
  }
}

// The thread renders again only the messages that changed; after streaming,
// new messages and a cleared chat the page must equal a fresh one.
TEST(AiChatPage, StreamedAndAppendedMessagesMatchAFreshPage) {
  auto page_of = [](state::AppState s) {
    return Page(env_with(
        [](int) {
          return component(AiChatPage, AiChatPageProps{"Tiny", std::nullopt, std::nullopt, false, std::nullopt, true,
                                                       std::nullopt});
        },
        std::move(s)));
  };
  state::AppState s = state::AppState::empty();
  s.ensure_local_ai_chat();
  for (int i = 0; i < 3; ++i) test::add_message(s, data::models::MessageAuthor::own(), "m" + std::to_string(i));
  Page live = page_of(s);
  live.html();
  for (const char* piece : {"a", "<b>", "c"}) {
    live.env().app.with_mut([&](state::AppState& st) { st.chat(kLocalAiId)->messages.back().text += piece; });
    live.settle();
  }
  live.env().app.with_mut([](state::AppState& st) {
    test::add_message(st, data::models::MessageAuthor::own(), "next");
    test::add_message(st, data::models::MessageAuthor::contact(kLocalAiId), "reply");
  });
  live.settle();
  live.env().app.with_mut([](state::AppState& st) { st.clear_local_ai_messages(); });
  live.settle();
  live.env().app.with_mut([](state::AppState& st) { test::add_message(st, data::models::MessageAuthor::own(), "again"); });
  live.settle();
  Page fresh = page_of(live.env().app.peek());
  EXPECT_EQ(live.html(), fresh.html());
  EXPECT_NE(live.html().find(">again<"), std::string::npos);
}
