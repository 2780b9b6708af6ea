/*
 * Checks the plain data records: the labels of a peer connection, equality, and the way a
 * MessageList reports its changes. A reader of such a list remembers writes(), and later passes
 * that number to changed_from() to learn the first position it has to read again. The ident()
 * tells lists apart, so a remembered number is used with the list it came from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "parlora_ui/data/models.hpp"

using namespace parlora_ui::data::models;

TEST(PeerP2pStatus, SessionAndLabelFollowThePhaseInAnyCase) {
  struct Case {
    const char* phase;
    bool session;
    const char* label;
  };
  // Only an empty phase and "idle" mean that no session exists. An unknown phase such as "warming"
  // counts as a session but still gets the "Not started" label.
  const Case cases[] = {
      {"", false, "Not started"},
      {"idle", false, "Not started"},
      {"IdLe", false, "Not started"},
      {"offering", true, "Offer published — waiting for answer"},
      {"connecting", true, "Establishing P2P…"},
      {"LIVE", true, "Live data channel"},
      {"failed", true, "P2P failed"},
      {"warming", true, "Not started"},
  };
  for (const Case& c : cases) {
    PeerP2pStatus s;
    s.phase = c.phase;
    EXPECT_EQ(s.has_session(), c.session) << c.phase;
    EXPECT_EQ(s.phase_label(), c.label) << c.phase;
  }
}

TEST(Records, EqualityLooksAtEveryOptionalPart) {
  FileTransferView a{"t1", "a.bin", std::nullopt, 1, 2, TransferPhase::Sending, 10, 5};
  FileTransferView b = a;
  EXPECT_EQ(a, b);
  b.eta_secs = 6;
  EXPECT_NE(a, b);

  MessageAttachment x{"a.png", "image/png", std::nullopt, 3};
  MessageAttachment y = x;
  // An empty string is not the same as no value, so the two attachments differ.
  y.data_url = "";
  EXPECT_NE(x, y);
  // The labels are C strings, so the characters are compared, not the pointers.
  EXPECT_STREQ(transfer_phase_label(TransferPhase::Encrypting), "Encrypting…");
  EXPECT_STREQ(transfer_phase_label(TransferPhase::Cancelled), "Cancelled");
}

namespace {

// The message at position i has id i + 1, so in the table below id 8 sits at position 7.
MessageList numbered(std::uint64_t n) {
  std::vector<Message> ms(n);
  for (std::uint64_t i = 0; i < n; ++i) ms[i].id = i + 1;
  return MessageList(std::move(ms));
}

}  // namespace

// Where each way of changing a list says its change begins: a reader skips
// every message before it, so a position too late shows a stale message.
TEST(MessageList, EachChangeNotesTheFirstPositionItMayTouch) {
  struct Case {
    const char* what;
    std::function<void(MessageList&)> change;
    std::size_t from;
  };
  // The largest size_type value means that nothing changed. Access through a non-const list counts
  // as a change from the earliest place it could reach, so walking it, even from the back, gives
  // 0, while a const read notes nothing. Erasing ids divisible by 4 removes 4 and 8 and reports
  // position 3, where id 4 stood.
  const std::vector<Case> cases = {
      {"append", [](MessageList& l) { l.push_back(Message{}); }, 10},
      {"emplace", [](MessageList& l) { l.emplace_back(); }, 10},
      {"last to change", [](MessageList& l) { l.back().text = "x"; }, 9},
      {"one by position", [](MessageList& l) { l[4].text = "x"; }, 4},
      {"one by checked position", [](MessageList& l) { l.at(6).text = "x"; }, 6},
      {"one by id", [](MessageList& l) { l.find(8)->text = "x"; }, 7},
      {"an id it lacks", [](MessageList& l) { EXPECT_EQ(l.find(99), nullptr); }, MessageList::size_type(-1)},
      {"first", [](MessageList& l) { l.front().text = "x"; }, 0},
      {"walked to change", [](MessageList& l) { for (Message& m : l) m.seq = 1; }, 0},
      {"walked back to change", [](MessageList& l) { l.rbegin()->seq = 1; }, 0},
      {"insert", [](MessageList& l) { l.insert(l.cbegin() + 3, Message{}); }, 3},
      {"erase one", [](MessageList& l) { l.erase(l.cbegin() + 5); }, 5},
      {"erase a range", [](MessageList& l) { l.erase(l.cbegin() + 2, l.cbegin() + 4); }, 2},
      {"erase matching", [](MessageList& l) { EXPECT_EQ(l.erase_if([](const Message& m) { return m.id % 4 == 0; }), 2u); }, 3},
      {"erase none matching", [](MessageList& l) { EXPECT_EQ(l.erase_if([](const Message&) { return false; }), 0u); },
       MessageList::size_type(-1)},
      {"drop the last", [](MessageList& l) { l.pop_back(); }, 9},
      {"shrink", [](MessageList& l) { l.resize(7); }, 7},
      {"clear", [](MessageList& l) { l.clear(); }, 0},
      {"only read", [](MessageList& l) { EXPECT_EQ(std::as_const(l)[2].id, 3u); }, MessageList::size_type(-1)},
      {"two changes, the later one earlier", [](MessageList& l) { l.back().text = "x"; l[1].text = "y"; }, 1},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh list, since notes from an earlier case could lower the reported
    // position.
    MessageList l = numbered(10);
    const std::uint64_t seen = l.writes();
    c.change(l);
    EXPECT_EQ(l.changed_from(seen), c.from) << c.what;
    // A reader that already saw the change sees nothing more.
    EXPECT_GE(l.changed_from(l.writes()), l.size()) << c.what;
  }
}

TEST(MessageList, CopiesAreOtherListsAndMovesCarryTheirNotes) {
  MessageList a = numbered(40);
  const std::uint64_t ident = a.ident();
  const std::uint64_t seen = a.writes();
  // More changes than are kept: a reader that far behind reads everything.
  a[30].text = "early";
  // These forty writes all touch position 39 and push out the note about position 30. The list can
  // no longer name the exact place and answers 0.
  for (int i = 0; i < 40; ++i) a.back().seq = i;
  EXPECT_EQ(a.changed_from(seen), 0u);

  const std::uint64_t now = a.writes();
  a[20].text = "moved along";
  // A move hands over identity and notes, so a reader of the old list can go on with b and is told
  // 20. The source must end up empty with a new identity, or two lists would answer to the same
  // one.
  MessageList b = std::move(a);
  EXPECT_EQ(b.ident(), ident);
  EXPECT_EQ(b.changed_from(now), 20u);
  EXPECT_TRUE(a.empty());
  EXPECT_NE(a.ident(), ident);

  // Equality compares the messages and not the identity, so a copy is equal to its source and
  // still a different list.
  MessageList c = b;
  EXPECT_NE(c.ident(), b.ident());
  EXPECT_EQ(c, b);
  c = numbered(3);
  EXPECT_NE(c, b);
  MessageList d;
  const std::uint64_t before = d.ident();
  // Assignment replaces the content, so d must also drop its old identity; a reader that kept it
  // would apply its remembered write count to unrelated messages.
  d = b;
  EXPECT_NE(d.ident(), before);
  EXPECT_NE(d.ident(), b.ident());
}
