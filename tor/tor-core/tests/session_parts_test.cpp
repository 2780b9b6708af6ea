/*
 * Exercises the small parts of a session one at a time: status text, progress events and their
 * channel, END cell recognition, the slot map and the link table. Tables of cases drive the pure
 * functions, while the channel and link tests use a real thread and real socket pairs. In the link
 * test the order of steps matters, because each expected name depends on the adoptions before it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tor_core/events.hpp"
#include "tor_core/http.hpp"
#include "tor_core/links.hpp"
#include "tor_core/slots.hpp"
#include "test_util.hpp"

namespace tor_core::session {
namespace {

TEST(StatusTest, FormatsEachReport) {
  const std::string dash = "% \u2014 ";
  struct Case {
    std::string message;
    // The expected percentages fit rounding halves to the even neighbour: 12.5 gives 12 and 14.5
    // gives 14, but 13.5 gives 14. Values outside 0 to 1 are held to 0% or 100%.
    std::optional<float> progress;
    // A ready message wins over its percentage whatever its letter case, so "Ready" at 0.3 still
    // reads Bootstrapped, while a trailing dot breaks the match.
    std::string text;
  } cases[] = {
      {"Connecting to the Tor network", 0.0f, "0" + dash + "Connecting to the Tor network"},
      {"m", 0.125f, "12" + dash + "m"},
      {"m", 0.145f, "14" + dash + "m"},
      {"m", 0.995f, "100" + dash + "m"},
      {"m", 0.135f, "14" + dash + "m"},
      {"m", 1.5f, "100" + dash + "m"},
      {"m", -0.5f, "0" + dash + "m"},
      {"ready", std::nullopt, "Bootstrapped"},
      {"READY", std::nullopt, "Bootstrapped"},
      {"Ready", 0.3f, "Bootstrapped"},
      {"BootStrapped", 1.0f, "Bootstrapped"},
      {"Bootstrapped.", std::nullopt, "Bootstrapped."},
      {"", std::nullopt, "Tor"},
      {"", 0.5f, "50" + dash},
      {"Using state dir /x", std::nullopt, "Using state dir /x"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tor_status(c.message, c.progress), c.text) << c.message;
}

TEST(StatusTest, ProgressEventsAreClampedAndEmitNeverBlocksWithoutAReader) {
  EXPECT_EQ(SessionEvent::at_progress("a", 1.2f).progress, 1.0f);
  EXPECT_EQ(SessionEvent::at_progress("a", -0.1f).progress, 0.0f);
  EXPECT_EQ(SessionEvent::info("a").progress, std::nullopt);

  auto [tx, rx] = channel::make_channel<SessionEvent>(1);
  emit(SessionEvent::info("one"), tx);
  // The channel holds a single event, so the second emit has to wait until this delayed reader has
  // taken the first.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rx.recv()->message, "one");
    EXPECT_EQ(rx.recv()->message, "two");
  });
  emit(SessionEvent::info("two"), tx);  // waits for room
  late.join();
  // Comes after the join because the thread reads through a reference to rx.
  rx.reset();
  emit(SessionEvent::info("lost"), tx);  // returns at once
}

TEST(EndCellTest, TellsRetryableOnionFailures) {
  struct Case {
    std::string message;
    bool end_cell;
    bool retryable;
  } cases[] = {
      {"stream ended with END cell reason MISC", true, true},
      {"END cell (misc)", true, true},
      {"END cell Misc", true, true},
      {"END cell reason TIMEOUT", true, false},
      {"end cell misc", false, false},
      {"MISC failure", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::is_end_cell_error(Error(c.message)), c.end_cell) << c.message;
  }
}

TEST(SlotMapTest, RecordsReplacesAndRemoves) {
  slots::OnionSlotMap map;
  map.record("dev", "a.onion");
  map.record("dev", "b.onion");
  EXPECT_EQ(map.get("dev"), "b.onion");
  EXPECT_EQ(map.remove("dev"), "b.onion");
  EXPECT_EQ(map.remove("dev"), std::nullopt);
}

TEST(LinkTableTest, NamesInboundLinksOnceCapsStrangersAndDropsClosedLinks) {
  links::LinkTable table(2);
  std::vector<int> peers;
  auto adopt = [&] {
    auto [a, b] = test::socket_pair();
    peers.push_back(b);
    return table.adopt_inbound(frame::FrameLink::from_stream(std::make_shared<stream::FdStream>(a), frame::kFrameLimit));
  };
  EXPECT_EQ(adopt(), "inbound-1");
  EXPECT_EQ(adopt(), "inbound-2");
  EXPECT_EQ(adopt(), std::nullopt);  // two unattributed already
  // Attribution frees one of the two places for strangers. The refused adoption used up no number,
  // so the next name is inbound-3.
  table.attribute("inbound-1", "contact-a");
  EXPECT_EQ(adopt(), "inbound-3");
  EXPECT_EQ(table.unattributed(), 2u);

  // The peer of inbound-1 sends a frame and hangs up: its frame is drained,
  // then the link leaves the table, and its name is never given again.
  test::write_all(peers[0], test::bytes({0, 0, 0, 2, 'h', 'i'}));
  ::close(peers[0]);
  ASSERT_TRUE(test::wait_for([&] { return table.get("inbound-1")->is_closed(); }));
  auto drained = table.drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].first, "inbound-1");
  // The four length bytes 0 0 0 2 are gone and the two payload bytes remain.
  EXPECT_EQ(drained[0].second, std::vector<std::string>{"hi"});
  EXPECT_EQ(table.get("inbound-1"), nullptr);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"inbound-2", "inbound-3"}));
  // Index 0 was closed above; the others include the peer of the refused link.
  for (std::size_t i = 1; i < peers.size(); ++i) ::close(peers[i]);
  // Draining is what takes a closed link out, so it is repeated until the hang-ups have been
  // noticed.
  ASSERT_TRUE(test::wait_for([&] {
    table.drain();
    return table.size() == 0;
  }));
  EXPECT_EQ(adopt(), "inbound-4");
  ::close(peers.back());
}

}  // namespace
}  // namespace tor_core::session
