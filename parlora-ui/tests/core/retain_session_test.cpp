#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace parlora_ui::testing;
using parlora_ui::state::ChatFilter;
using parlora_ui::state::QuotedSend;

TEST(RetainSession, SessionFieldsMoveAcrossAndUnreadFollowsCursors) {
  AppState prev = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  prev.search = "ann";
  prev.chat_filter = ChatFilter::Unread;
  prev.read_cursors[1] = 1;
  prev.drafts[1] = "draft";
  prev.thread_texts[1] = "thread";
  prev.typing_chat = 1;
  AppState next = AppState::make({contact(1, "Ann")},
                                 {direct(1, {msg(1, from(1), "a", 1), msg(2, from(1), "b", 2), msg(3, from(1), "c", 3)})},
                                 {}, {});
  next.drafts[9] = "stale";
  next.retain_session(prev);
  EXPECT_EQ(next.search, "ann");
  EXPECT_EQ(next.chat_filter, ChatFilter::Unread);
  EXPECT_EQ(next.drafts, prev.drafts);
  EXPECT_EQ(next.thread_texts, prev.thread_texts);
  EXPECT_EQ(next.typing_chat, 1u);
  EXPECT_EQ(next.chats[0].unread, 2u);

  // The rebuilt state's cursors (the store's read stamps) hold where the
  // session has none or a smaller one; a further session cursor wins.
  auto three = [] {
    return direct(1, {msg(1, from(1), "a", 1), msg(2, from(1), "b", 2), msg(3, from(1), "c", 3)});
  };
  struct Case {
    std::optional<std::uint32_t> session, stamps;
    std::uint32_t unread;
  };
  for (const Case& c : {Case{std::nullopt, 2u, 1u}, Case{1u, 2u, 1u}, Case{3u, 2u, 0u}, Case{std::nullopt, std::nullopt, 3u}}) {
    AppState before = AppState::make({contact(1, "Ann")}, {three()}, {}, {});
    if (c.session) before.read_cursors[1] = *c.session;
    AppState fresh = AppState::make({contact(1, "Ann")}, {three()}, {}, {});
    if (c.stamps) fresh.read_cursors[1] = *c.stamps;
    fresh.retain_session(before);
    EXPECT_EQ(fresh.chats[0].unread, c.unread) << c.session.value_or(99) << "/" << c.stamps.value_or(99);
  }
}

TEST(RetainSession, UnlistedOwnMessagesReplaceThePlaceholder) {
  AppState prev = AppState::make({}, {direct(1, {msg(500, own(), "sent just now", 20000)})}, {}, {});
  AppState next = AppState::make({}, {direct(1, {msg(1, sys(), "No messages yet", 0)})}, {}, {});
  next.retain_session(prev);
  ASSERT_EQ(next.chats[0].messages.size(), 1u);
  EXPECT_EQ(next.chats[0].messages[0], prev.chats[0].messages[0]);
  EXPECT_EQ(next.next_message_id, 501u);
  EXPECT_EQ(next.next_seq, 20001);
}

TEST(RetainSession, TheTextMultisetCountsRepeats) {
  AppState prev = AppState::make(
      {}, {direct(1, {msg(1, own(), "ok", 10), msg(2, from(1), "?", 11), msg(3, own(), "ok", 12)})}, {}, {});
  AppState next = AppState::make({}, {direct(1, {msg(50, own(), "ok", 10), msg(51, from(1), "?", 11)})}, {}, {});
  next.retain_session(prev);
  const auto& m = next.chats[0].messages;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2].id, 3u);  // the second "ok" is carried and sorted by seq
  EXPECT_EQ(m[0].id, 50u);

  // A carried message older than the rebuilt ones is sorted into place.
  AppState older = AppState::make({}, {direct(1, {msg(1, own(), "early", 5)})}, {}, {});
  AppState rebuilt = AppState::make({}, {direct(1, {msg(60, from(1), "a", 8), msg(61, from(1), "b", 9)})}, {}, {});
  rebuilt.retain_session(older);
  ASSERT_EQ(rebuilt.chats[0].messages.size(), 3u);
  EXPECT_EQ(rebuilt.chats[0].messages[0].text, "early");
  EXPECT_EQ(rebuilt.chats[0].messages[2].text, "b");
}

TEST(RetainSession, QuotesReturnByIdOrThroughQuotedSends) {
  Message quoted = msg(7, own(), "yes", 10);
  quoted.reply = ReplyQuote{"Ann", "coffee?"};
  Message other = msg(8, own(), "later", 11);
  other.reply = ReplyQuote{"Ann", "tea?"};
  AppState prev = AppState::make({}, {direct(1, {quoted, other})}, {}, {});
  prev.quoted_sends = {QuotedSend{1, "later", ReplyQuote{"Ann", "tea?"}}, QuotedSend{2, "gone", ReplyQuote{"B", "x"}}};

  // Message 7 keeps its id; "later" comes back with a new id twice, and only
  // the newest copy without a quote gets it.
  AppState next = AppState::make(
      {}, {direct(1, {msg(7, own(), "yes", 10), msg(20, own(), "later", 11), msg(21, own(), "later", 12)})}, {}, {});
  next.retain_session(prev);
  const auto& m = next.chats[0].messages;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].reply, quoted.reply);
  EXPECT_FALSE(m[1].reply);
  EXPECT_EQ(m[2].reply, other.reply);
  ASSERT_EQ(next.quoted_sends.size(), 1u);
  EXPECT_EQ(next.quoted_sends[0].chat_id, 2u);
}

TEST(RetainSession, LocalAiSurvivesARefresh) {
  AppState prev = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  prev.ensure_local_ai_chat();
  prev.append_reply(kLocalAiId, "hello from the model", from(kLocalAiId));
  AppState next = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  next.retain_session(prev);
  ASSERT_TRUE(next.contact(kLocalAiId));
  ASSERT_TRUE(next.chat(kLocalAiId));
  EXPECT_EQ(*next.chat(kLocalAiId), *prev.chat(kLocalAiId));
  EXPECT_GT(next.next_message_id, prev.chat(kLocalAiId)->messages[0].id);
}

TEST(RetainSession, LastSeenFollowsLivePresence) {
  AppState prev = AppState::make({contact(1, "Ann", "live"), contact(2, "Bob", "LIVE")}, {}, {}, {});
  prev.last_seen[2] = "old";
  AppState next = AppState::make({contact(1, "Ann", "Active"), contact(2, "Bob", "Live"), contact(3, "Cid")}, {}, {}, {});
  next.retain_session(prev);
  EXPECT_EQ(next.last_seen.at(1), "just now");
  EXPECT_FALSE(next.last_seen.contains(2));
  EXPECT_FALSE(next.last_seen.contains(3));

  AppState later = AppState::make({contact(1, "Ann", "Active")}, {}, {}, {});
  next.last_seen[1] = "just now";
  later.retain_session(next);
  EXPECT_EQ(later.last_seen.at(1), "just now");
  AppState back = AppState::make({contact(1, "Ann", "live")}, {}, {}, {});
  back.retain_session(later);
  EXPECT_FALSE(back.last_seen.contains(1));
}

TEST(RetainSession, CountersOnlyRise) {
  AppState prev = AppState::empty();
  AppState next = AppState::make({}, {direct(1, {msg(5, own(), "a", 3)})}, {}, {});
  next.next_message_id = 20;
  next.next_seq = 10;
  next.retain_session(prev);
  EXPECT_EQ(next.next_message_id, 20u);
  EXPECT_EQ(next.next_seq, 10);
  next.chats[0].messages[0].id = 500;
  next.chats[0].messages[0].seq = 10;
  next.retain_session(prev);
  EXPECT_EQ(next.next_message_id, 501u);
  EXPECT_EQ(next.next_seq, 11);
}

TEST(RetainSession, TheCallHistoryOutlivesARefresh) {
  AppState prev = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  prev.prepend_call(parlora_ui::data::models::CallEntry{"Just now", 4, 1, true, parlora_ui::data::models::CallKind::Missed});
  AppState next = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  next.retain_session(prev);
  EXPECT_EQ(next.calls, prev.calls);
  EXPECT_EQ(next.next_call_history_id(), 5u);
}
