/*
 * Builds an AppState from a few contacts and chats, drives it through its methods or the free
 * composer functions, and checks the text, order and counters that come out. The early tests cover
 * what is derived from the state: titles, previews, search and the visible lists. The later ones
 * change it by sending, replying, logging calls and making AI images. Ids and sequence numbers
 * come from counters in the state, so many expected values follow from the highest ones in the
 * fixture.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace parlora_ui::testing;
using parlora_ui::state::ChatFilter;
using parlora_ui::state::composer_commit_send;
using parlora_ui::state::composer_finish_reply;
using parlora_ui::state::message_matches_query;

namespace {

// Keeps the order of the input, so a comparison checks the sorting of a list as well as its
// members.
std::vector<std::uint64_t> ids(const std::vector<const Chat*>& chats) {
  std::vector<std::uint64_t> out;
  for (const Chat* c : chats) out.push_back(c->id);
  return out;
}

}  // namespace

TEST(AppStateNew, CountersStartAboveEveryMessage) {
  // With no messages to go by, ids start at 1 and sequence numbers at 10001.
  AppState none = AppState::make({}, {}, {}, {});
  EXPECT_EQ(none.next_message_id, 1u);
  EXPECT_EQ(none.next_seq, 10001);
  EXPECT_EQ(none.list_width, 380);
  EXPECT_EQ(none.chat_filter, ChatFilter::All);

  // Each counter is one above its own maximum over all chats: ids 5 and 9 give 10, sequence
  // numbers 3 and -4 give 4. The 10001 above is therefore a start value for an empty state, not a
  // lower bound.
  AppState two = AppState::make({}, {direct(1, {msg(5, own(), "a", 3)}), direct(2, {msg(9, own(), "b", -4)})}, {}, {});
  EXPECT_EQ(two.next_message_id, 10u);
  EXPECT_EQ(two.next_seq, 4);

  // Sequence numbers can be as large as millisecond timestamps, so the counter needs 64 bits.
  AppState one = AppState::make({}, {direct(1, {msg(1, own(), "a", 1700000000000)})}, {}, {});
  EXPECT_EQ(one.next_seq, 1700000000001);

  AppState e = AppState::empty();
  EXPECT_EQ(e.me.avatar, "\U0001F464");
  EXPECT_TRUE(e.me.display_name.empty());
}

TEST(AppStateTexts, TitlesEmojisAndSubtitles) {
  // Contact 77 and group member 99 have no contact record. The direct chat then falls back to
  // "Unknown" with an empty subtitle, while the group subtitle leaves the member out and reads
  // "Ann, Bob".
  AppState s = AppState::make({contact(1, "Ann", "LiVe"), contact(2, "Bob")},
                              {direct(1), direct(77), group(10, "Team", {1, 99, 2})}, {}, {});
  s.chats.push_back(Chat{parlora_ui::data::models::kLocalAiId, LocalAiChat{}, {}, 0, 0, 0});
  // These references are taken after the push_back, which may move the chats already stored.
  const Chat& ann = s.chats[0];
  const Chat& ghost = s.chats[1];
  const Chat& team = s.chats[2];
  const Chat& ai = s.chats[3];
  EXPECT_EQ(s.chat_title(ann), "Ann");
  EXPECT_EQ(s.chat_title(ghost), "Unknown");
  EXPECT_EQ(s.chat_title(team), "Team");
  EXPECT_EQ(s.chat_title(ai), "Local AI");
  EXPECT_EQ(s.chat_emoji(ghost), "\U0001F464");
  EXPECT_EQ(s.chat_emoji(ai), "\U0001F916");
  EXPECT_EQ(s.chat_subtitle(team), "Ann, Bob");
  EXPECT_EQ(s.chat_subtitle(ghost), "");
  EXPECT_EQ(s.chat_subtitle(ai), "On-device");

  // Presence has a fixed precedence. A live status, matched in any letter case, gives "online"
  // even when a last-seen entry exists; with another status the last-seen text wins; with neither,
  // the status itself is shown.
  s.last_seen[1] = "yesterday";
  EXPECT_EQ(s.presence_line(ann), "online");
  s.contacts[0].status = "Active";
  EXPECT_EQ(s.presence_line(ann), "last seen yesterday");
  s.last_seen.clear();
  EXPECT_EQ(s.presence_line(ann), "Active");
  EXPECT_EQ(s.presence_line(ghost), "");
  EXPECT_EQ(s.presence_line(team), "Ann, Bob");
  EXPECT_EQ(s.presence_line(ai), "On-device · works offline after download");

  EXPECT_EQ(s.author_label(own()), "You");
  EXPECT_EQ(s.author_label(from(2)), "Bob");
  // An author whose id has no contact gets the generic label instead of an empty one.
  EXPECT_EQ(s.author_label(from(3)), "Contact");
  EXPECT_EQ(s.author_label(sys()), "System");
}

TEST(AppStateTexts, GroupSubtitleCutsAtWholeCharacters) {
  // Names joined to 48 characters stay; 49 are cut to 45 and an ellipsis.
  // The names hold multi-byte letters so a byte count would cut wrongly.
  const std::string a20 = "ééééééééééééééééééé" "x";  // 20 characters
  // The joined names count 20 + 2 + 26 = 48 characters, which is the longest text left whole.
  AppState s = AppState::make({contact(1, a20), contact(2, a20 + "yyyyyy")}, {group(5, "G", {1, 2})}, {}, {});
  EXPECT_EQ(s.chat_subtitle(s.chats[0]), a20 + ", " + a20 + "yyyyyy");  // 48
  // With one more letter the text has 49 characters, so 45 stay: 20 + 2 + 20 and three of the y's.
  s.contacts[1].display_name += "z";                                     // 49
  EXPECT_EQ(s.chat_subtitle(s.chats[0]), a20 + ", " + a20 + "yyy…");

  // A stray byte is one character and never splits or crashes the cut.
  s.contacts[0].display_name = std::string(60, '\xff');
  const std::string cut = s.chat_subtitle(s.chats[0]);
  EXPECT_EQ(cut, std::string(45, '\xff') + "…");
}

TEST(AppStateTexts, PreviewPicksTheLastNonSystemLine) {
  Message att = msg(3, from(2), "", 3);
  att.attachment = MessageAttachment{"cat.png", "image/png", std::nullopt, 4};
  Message tr = msg(4, own(), "", 4);
  tr.transfer = FileTransferView{"t", "big.iso", std::nullopt, 0, 9, TransferPhase::Sending, {}, {}};
  AppState s = AppState::make({contact(2, "Bob")},
                              {direct(2, {msg(1, from(2), "hi", 1), msg(2, sys(), "joined", 2)}),
                               group(9, "G", {2}, {att}), group(8, "H", {7}, {msg(1, from(7), "yo", 1)}),
                               direct(2, {tr}), direct(3, {msg(1, sys(), "one", 1), msg(2, sys(), "two", 2)}),
                               direct(4)},
                              {}, {});
  // System lines are skipped while there is any other message, so "hi" wins over the newer
  // "joined". Chat 4 holds nothing but system lines and shows the last of them, and chat 5 has no
  // messages and gives an empty string.
  EXPECT_EQ(s.preview_text(s.chats[0]), "hi");
  // Incoming group lines carry the sender's name, or "?" when member 7 has no contact, and own
  // lines carry "You: ". A message without text shows the file name of its attachment or transfer
  // behind a paperclip.
  EXPECT_EQ(s.preview_text(s.chats[1]), "Bob: 📎 cat.png");
  EXPECT_EQ(s.preview_text(s.chats[2]), "?: yo");
  EXPECT_EQ(s.preview_text(s.chats[3]), "You: 📎 big.iso");
  EXPECT_EQ(s.preview_text(s.chats[4]), "two");
  EXPECT_EQ(s.preview_text(s.chats[5]), "");
}

TEST(AppStateSearch, MessageMatchesBodyThenQuote) {
  Message m = msg(1, own(), "Hello WÖRLD", 1);
  // A blank query matches everything. Other queries are trimmed and compared without regard to
  // case, beyond ASCII too, as "wörld" against "WÖRLD" shows.
  EXPECT_TRUE(message_matches_query(m, "   "));
  EXPECT_TRUE(message_matches_query(m, "  wörld "));
  EXPECT_FALSE(message_matches_query(m, "bye"));
  m.reply = ReplyQuote{"Ann", "See you Tomorrow"};
  // Both the quoted author and the quoted text are searched.
  EXPECT_TRUE(message_matches_query(m, "ann"));
  EXPECT_TRUE(message_matches_query(m, "TOMORROW"));
  Message a = msg(2, own(), "", 2);
  a.attachment = MessageAttachment{"Plan.PDF", "application/pdf", std::nullopt, 1};
  // The message has no text, so the file name and its paperclip sign are what the query can hit.
  EXPECT_TRUE(message_matches_query(a, "plan.pdf"));
  EXPECT_TRUE(message_matches_query(a, "📎"));
}

TEST(AppStateLists, VisibleChatsFilterSearchAndOrder) {
  Chat pinned = direct(3, {msg(1, from(3), "old", 1)});
  pinned.pinned = 1;
  Chat unread = direct(1, {msg(2, from(1), "Grüße aus Köln", 50)});
  unread.unread = 2;
  AppState s = AppState::make({contact(1, "Ann"), contact(2, "Bob"), contact(3, "Cid")},
                              {direct(2, {msg(3, own(), "later", 90)}), unread, pinned, group(20, "Hikers", {1, 2}),
                               Chat{parlora_ui::data::models::kLocalAiId, LocalAiChat{}, {msg(9, own(), "x", 999)}, 0,
                                    5, 1}},
                              {}, {});
  // Pinned chat 3 leads despite its sequence number of 1; then the newest message decides, 90
  // before 50, and the empty group 20 comes last. The local AI chat is left out although its 999
  // is the highest. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(ids(s.visible_chats()), (std::vector<std::uint64_t>{3, 2, 1, 20}));
  s.chat_filter = ChatFilter::Unread;
  EXPECT_EQ(ids(s.visible_chats()), (std::vector<std::uint64_t>{1}));
  s.chat_filter = ChatFilter::Groups;
  EXPECT_EQ(ids(s.visible_chats()), (std::vector<std::uint64_t>{20}));
  s.chat_filter = ChatFilter::All;
  s.search = "  KÖLN ";
  EXPECT_EQ(ids(s.visible_chats()), (std::vector<std::uint64_t>{1}));
  s.search = "hik";
  EXPECT_EQ(ids(s.visible_chats()), (std::vector<std::uint64_t>{20}));
  // No title or message here contains "you:". It matches through the preview of chat 2, "You:
  // later", so a change to the preview prefixes also changes search results.
  s.search = "you:";
  EXPECT_EQ(ids(s.visible_chats()), (std::vector<std::uint64_t>{2}));
}

TEST(AppStateLists, VisibleContactsSortByLowerCasedName) {
  Contact git = contact(4, "zed");
  git.git_url = "https://git.example/Mailbox";
  AppState s = AppState::make({contact(1, "bobby"), contact(2, "Bob"), contact(3, "alice", "Pending"), git,
                               contact(parlora_ui::data::models::kLocalAiId, "Local AI")},
                              {}, {}, {});
  std::vector<std::uint64_t> order;
  for (const Contact* c : s.visible_contacts()) order.push_back(c->id);
  // Lower-cased, the names sort as alice, bob, bobby, zed; a plain byte comparison would put "Bob"
  // before "alice". The local AI contact is not listed.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 2, 1, 4}));
  // Contact search also looks at the git address, and below at the status text.
  s.search = "MAILBOX";
  ASSERT_EQ(s.visible_contacts().size(), 1u);
  s.search = "pend";
  ASSERT_EQ(s.visible_contacts().size(), 1u);
  EXPECT_EQ(s.visible_contacts()[0]->id, 3u);
}

TEST(AppStateUnread, CursorsNeverGoNegative) {
  AppState s = AppState::make({}, {direct(1, {msg(1, from(1), "a", 1), msg(2, own(), "b", 2), msg(3, from(1), "c", 3)}),
                                   direct(2, {msg(4, from(2), "d", 4)})},
                              {}, {});
  // Own messages never count as unread: chat 1 holds three messages and a cursor of 1, yet just
  // one is left. In chat 2 the cursor of 7 lies beyond its single message, and the result must
  // stop at 0.
  s.read_cursors[1] = 1;
  s.read_cursors[2] = 7;
  s.apply_unread_from_cursors();
  EXPECT_EQ(s.chats[0].unread, 1u);
  EXPECT_EQ(s.chats[1].unread, 0u);
}

TEST(AppStateCalls, HistoryIdsAndOrder) {
  AppState s = AppState::empty();
  // An empty history starts at 1. Gaps are not filled later: ids 3 and 7 give 8, and the newest
  // call stands at the front.
  EXPECT_EQ(s.next_call_history_id(), 1u);
  s.prepend_call(CallEntry{"Just now", 3, 1, false, CallKind::Missed});
  s.prepend_call(CallEntry{"Just now", 7, 2, true, CallKind::Outgoing});
  EXPECT_EQ(s.calls.front().id, 7u);
  EXPECT_EQ(s.next_call_history_id(), 8u);
}

TEST(LocalSending, BlankAndMissingChats) {
  AppState s = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  const auto id0 = s.next_message_id;
  const auto seq0 = s.next_seq;
  // Blank text is refused before an id or sequence number is taken, so both counters stay as they
  // were.
  EXPECT_FALSE(composer_commit_send(s, 1, "   "));
  EXPECT_FALSE(s.send_message(1, " \t\n"));
  EXPECT_EQ(s.next_message_id, id0);
  EXPECT_EQ(s.next_seq, seq0);

  // A missing chat is noticed later than blank text. The call returns false, but it has already
  // used up one id and one sequence number and dropped the reply draft for that chat.
  s.reply_drafts[42] = ReplyQuote{"Ann", "q"};
  EXPECT_FALSE(s.send_message(42, "hello"));
  EXPECT_EQ(s.next_message_id, id0 + 1);
  EXPECT_EQ(s.next_seq, seq0 + 1);
  EXPECT_FALSE(s.reply_drafts.contains(42));
}

TEST(LocalSending, SendMarksEverythingReadAndMovesTheChatFirst) {
  std::vector<Message> five;
  // Ids and sequence numbers both run from 1 to 5, which is why the sent message gets 6 for each.
  for (std::uint64_t i = 1; i <= 5; ++i) five.push_back(msg(i, from(2), "m", static_cast<std::int64_t>(i)));
  Chat bob = direct(2, five);
  bob.unread = 5;
  AppState s = AppState::make({contact(1, "Ann"), contact(2, "Bob")}, {direct(1), bob}, {}, {});
  s.reply_drafts[2] = ReplyQuote{"Bob", "m"};
  // Sending trims the text, clears the unread count, and moves the chat from second place to
  // first, so the checks below read index 0.
  EXPECT_TRUE(composer_commit_send(s, 2, "  on my way  "));
  EXPECT_EQ(s.chats[0].id, 2u);
  EXPECT_EQ(s.chats[0].unread, 0u);
  // The cursor stops at 5 although the chat now holds six messages, because the user's own message
  // does not advance it.
  EXPECT_EQ(s.read_cursors[2], 5u);
  const Message& sent = s.chats[0].messages.back();
  EXPECT_EQ(sent.text, "on my way");
  EXPECT_EQ(sent.id, 6u);
  EXPECT_EQ(sent.seq, 6);
  EXPECT_EQ(sent.time_label, "Now");
  EXPECT_EQ(sent.day_label, "Today");
  EXPECT_EQ(sent.delivery, DeliveryStatus::Sent);
  // The waiting reply draft becomes the quote of the sent message, and a quoted send is also
  // recorded in quoted_sends.
  ASSERT_TRUE(sent.reply);
  EXPECT_EQ(sent.reply->text, "m");
  ASSERT_EQ(s.quoted_sends.size(), 1u);
  EXPECT_EQ(s.quoted_sends[0].text, "on my way");
}

TEST(SimulatedReplies, DirectChatsTurnTheCannedTexts) {
  AppState s = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  s.reply_texts = {"one", "two"};
  // Each finished reply ends the typing state and takes the next canned text. With two texts, the
  // third round wraps around to "one".
  for (int i = 0; i < 3; ++i) {
    s.typing_chat = 1;
    composer_finish_reply(s, 1);
    EXPECT_FALSE(s.typing_chat);
  }
  ASSERT_EQ(s.chats[0].messages.size(), 3u);
  EXPECT_EQ(s.chats[0].messages[0].text, "one");
  EXPECT_EQ(s.chats[0].messages[1].text, "two");
  EXPECT_EQ(s.chats[0].messages[2].text, "one");
  for (const Message& m : s.chats[0].messages) {
    EXPECT_EQ(m.author, from(1));
    EXPECT_EQ(m.delivery, DeliveryStatus::Delivered);
  }
}

TEST(SimulatedReplies, GroupsMissingChatsAndEmptyGroups) {
  AppState s = AppState::make({}, {group(5, "G", {7, 9}), group(6, "Nobody", {})}, {}, {});
  s.reply_texts = {"hey"};
  // The first reply in this group comes from 9, the second member listed, not from 7. Neither has
  // a contact record, and none is needed. Chats are looked up by id here, so the checks do not
  // depend on list order.
  composer_finish_reply(s, 5);
  ASSERT_EQ(s.chat(5)->messages.size(), 1u);
  EXPECT_EQ(s.chat(5)->messages[0].author, from(9));

  s.typing_chat = 77;
  // Typing must stop even when the chat is gone, or the indicator would stay on for a chat that
  // cannot answer.
  composer_finish_reply(s, 77);
  EXPECT_FALSE(s.typing_chat);

  // A group without members takes no reply and no turn; typing stops.
  const auto before = s.next_message_id;
  s.typing_chat = 6;
  composer_finish_reply(s, 6);
  EXPECT_FALSE(s.typing_chat);
  EXPECT_TRUE(s.chat(6)->messages.empty());
  EXPECT_EQ(s.chat(6)->reply_turn, 0u);
  EXPECT_EQ(s.next_message_id, before);

  // Without canned texts nothing is added either.
  s.reply_texts.clear();
  composer_finish_reply(s, 5);
  EXPECT_EQ(s.chat(5)->messages.size(), 1u);
}

TEST(LocalAi, ImagesAndTheChatItself) {
  AppState s = AppState::make({contact(1, "Ann")}, {direct(1)}, {}, {});
  s.ensure_local_ai_chat();
  // The second call must add nothing: Ann and the AI make two contacts and two chats.
  s.ensure_local_ai_chat();
  ASSERT_EQ(s.contacts.size(), 2u);
  ASSERT_EQ(s.chats.size(), 2u);
  const Contact& ai = s.contacts[1];
  EXPECT_EQ(ai.display_name, "Local AI");
  EXPECT_EQ(ai.color_seed, 3u);
  EXPECT_EQ(ai.peer_profile_id, "local-ai");
  ASSERT_EQ(ai.devices.size(), 1u);
  EXPECT_EQ(ai.devices[0], (PersonDevice{"this-device", "On-device model", "desktop", ""}));
  EXPECT_FALSE(ai.git_enabled || ai.tor_enabled || ai.webrtc_enabled || ai.force_stun);

  // An unknown chat yields no id, so the caller has nothing to complete or fail later.
  EXPECT_FALSE(s.append_ai_image_pending(99, "x", from(kLocalAiId)));
  // The pending image is an ordinary message with an empty placeholder attachment. Its returned id
  // is what the later complete and fail calls use to find it, and adding it leaves the AI chat
  // first in the list.
  const auto id = s.append_ai_image_pending(kLocalAiId, "drawing…", from(kLocalAiId));
  ASSERT_TRUE(id);
  EXPECT_EQ(s.chats[0].id, kLocalAiId);
  EXPECT_EQ(s.chats[0].messages[0].id, *id);
  EXPECT_EQ(s.chats[0].messages[0].attachment,
            (MessageAttachment{"generating.png", "image/png", std::nullopt, 0}));
  // An id that matches no message changes nothing and returns false.
  EXPECT_FALSE(s.complete_ai_image(kLocalAiId, *id + 1, "done", {}));
  EXPECT_TRUE(s.complete_ai_image(kLocalAiId, *id, "done", MessageAttachment{"cat.png", "image/png", "data:x", 3}));
  EXPECT_EQ(s.chats[0].messages[0].text, "done");
  EXPECT_EQ(s.chats[0].messages[0].attachment->size, 3u);
  // Failing also works on an image that was already completed: it removes the attachment and puts
  // the error in place of the text.
  EXPECT_TRUE(s.fail_ai_image(kLocalAiId, *id, "out of memory"));
  EXPECT_FALSE(s.chats[0].messages[0].attachment);
  EXPECT_EQ(s.chats[0].messages[0].text, "out of memory");
  // Clearing empties the messages but keeps the chat itself in the list.
  s.clear_local_ai_messages();
  EXPECT_TRUE(s.chats[0].messages.empty());
  EXPECT_EQ(s.chats.size(), 2u);
}
