// What a session sends onto the network and what a hostile peer's bundles
// and texts can make it hold: only the peer and the STUN server ever see a
// packet, candidates named by mDNS names are looked up on the link only
// (a peer offering nothing else connects through that lookup) and leave
// nothing behind, a bundle of thousands of candidates never reaches the
// stack, and a flood of tiny texts closes the session at its bound.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "engine_pair.hpp"
#include "watch.hpp"

namespace webrtc_core::native_peer::link_test {
namespace {

using quarn_test_net::PacketCapture;

class HostileLink : public EngineLink {
 protected:
  void SetUp() override {
    EngineLink::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static std::string why;
    static const bool routed = quarn_test_net::route_other_addresses_onto_the_pair(why);
    ASSERT_TRUE(routed) << why;
  }
};

std::string lines_of(const std::vector<std::string>& lines, std::size_t most = 8) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < most; ++i) out += lines[i] + "\n";
  if (lines.size() > most) out += "... " + std::to_string(lines.size() - most) + " more\n";
  return out;
}

// Both ends of a session: A offers, B answers, A accepts, both channels open,
// then texts both ways and a reset of both ends.
TEST_F(HostileLink, AWholeSessionSendsToNothingButThePeerAndTheStunServer) {
  PacketCapture capture;
  std::string why;
  ASSERT_TRUE(capture.start(why)) << why;
  connect();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(a_->send("b", "to b"));
  ASSERT_TRUE(b_->send("a", "to a"));
  EXPECT_EQ(drain(*b_, "a", 1), std::vector<std::string>{"to b"});
  EXPECT_EQ(drain(*a_, "b", 1), std::vector<std::string>{"to a"});
  a_->reset("b");
  b_->reset("a");
  // Whatever the agents still had to say after the reset.
  std::this_thread::sleep_for(1s);
  const auto verdict = quarn_test_net::judge_capture(capture.stop(), {quarn_test_net::kAddrA, quarn_test_net::kAddrB});
  EXPECT_GT(verdict.between_allowed, 0u) << "the capture saw nothing of the session";
  EXPECT_TRUE(verdict.foreign.empty()) << "packets to other addresses:\n" << lines_of(verdict.foreign);
}

// Every host candidate of `bundle_json` again under an mDNS name, in the
// list and in the SDP, as browsers send them.
std::string with_mdns_twins(const std::string& bundle_json, int serial) {
  auto b = *SignalingBundle::from_json(bundle_json);
  std::vector<IceCandidateJson> twins;
  std::string sdp_lines;
  for (const IceCandidateJson& c : b.ice) {
    if (c.candidate.find(" typ host") == std::string::npos) continue;
    std::string named = c.candidate;
    for (const char* address : {quarn_test_net::kAddrA, quarn_test_net::kAddrB}) {
      const std::size_t at = named.find(std::string(" ") + address + " ");
      if (at != std::string::npos)
        named.replace(at + 1, std::string_view(address).size(),
                      "3f1c9e2a-1b2c-4d5e-8f90-" + std::to_string(100000000000 + serial) + ".local");
    }
    twins.push_back({named, c.sdp_mid, c.sdp_mline_index});
    sdp_lines += "a=" + named + "\r\n";
  }
  b.ice.insert(b.ice.end(), twins.begin(), twins.end());
  b.sdp += sdp_lines;
  return *b.to_json();
}

TEST_F(HostileLink, MdnsCandidatesAreNeverLookedUpAndSessionsLeaveNothingBehind) {
  // Names nobody on the link answers: the lookup finds nothing, whatever
  // this machine's own resolver would do.
  set_local_name_resolver([](std::string_view) { return std::optional<std::string>(); });
  struct Restore {
    ~Restore() { set_local_name_resolver({}); }
  } restore;
  // The first session starts GStreamer's own threads, which stay.
  connect();
  if (HasFatalFailure()) return;
  a_->reset("b");
  b_->reset("a");
  std::this_thread::sleep_for(500ms);
  const auto before = quarn_test_net::process_counts();

  PacketCapture capture;
  std::string why;
  ASSERT_TRUE(capture.start(why)) << why;
  for (int i = 0; i < 8; ++i) {
    auto offer = a_->create_offer("b");
    ASSERT_TRUE(offer) << offer.error().text();
    auto answer = b_->accept_offer("a", with_mdns_twins(*offer, i));
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(a_->retry_remote("b", with_mdns_twins(*answer, i)));
    ASSERT_TRUE(wait_until([&] { return flag(a_->status("b"), "open") && flag(b_->status("a"), "open"); }, kLinkGuard))
        << "session " << i << ": the named twins must not keep the real candidates from working";
    a_->reset("b");
    b_->reset("a");
  }
  // Stopped pipelines let go of their sockets and threads within half a
  // second; a lookup still running would hold them for good (a hang guard
  // only). What the first session was still letting go of when counted may
  // be gone by now.
  wait_until(
      [&] {
        const auto now = quarn_test_net::process_counts();
        return now.fds <= before.fds && now.threads <= before.threads;
      },
      kLinkGuard);
  const auto after = quarn_test_net::process_counts();
  std::printf("after 8 sessions with mDNS candidates: %s (before: %s)\n", after.text().c_str(),
              before.text().c_str());
  EXPECT_LE(after.fds, before.fds) << "before: " << before.text() << ", after: " << after.text();
  EXPECT_LE(after.threads, before.threads + 2) << "before: " << before.text() << ", after: " << after.text();
  // No name went to the system's DNS server (or anywhere else).
  const auto verdict = quarn_test_net::judge_capture(capture.stop(), {quarn_test_net::kAddrA, quarn_test_net::kAddrB});
  EXPECT_TRUE(verdict.foreign.empty()) << "packets to other addresses:\n" << lines_of(verdict.foreign);
}

// The bundle with its host candidates under mDNS names only ("a-N.local"
// for A's address, "b-N.local" for B's), in the list and in the SDP, and no
// other candidate: a browser's offer on a link without STUN.
std::string with_mdns_names_only(const std::string& bundle_json, int serial) {
  auto b = *SignalingBundle::from_json(bundle_json);
  const auto named = [serial](std::string line) -> std::optional<std::string> {
    if (line.find(" typ host") == std::string::npos) return std::nullopt;
    for (const auto& [address, side] : {std::pair{quarn_test_net::kAddrA, "a-"}, std::pair{quarn_test_net::kAddrB, "b-"}}) {
      const std::size_t at = line.find(std::string(" ") + address + " ");
      if (at != std::string::npos)
        return line.replace(at + 1, std::string_view(address).size(), side + std::to_string(serial) + ".local");
    }
    return std::nullopt;
  };
  std::vector<IceCandidateJson> kept;
  for (const IceCandidateJson& c : b.ice)
    if (auto line = named(c.candidate)) kept.push_back({*line, c.sdp_mid, c.sdp_mline_index});
  b.ice = std::move(kept);
  std::string sdp;
  std::size_t pos = 0;
  while (pos < b.sdp.size()) {
    const std::size_t nl = b.sdp.find('\n', pos);
    const std::size_t end = nl == std::string::npos ? b.sdp.size() : nl + 1;
    std::string line = b.sdp.substr(pos, end - pos);
    pos = end;
    if (!line.starts_with("a=candidate:")) {
      sdp += line;
    } else if (auto renamed = named(line)) {
      sdp += *renamed;
    }
  }
  b.sdp = std::move(sdp);
  return *b.to_json();
}

// A peer that offers nothing but mDNS names connects once the names are
// looked up on the link (here a resolver of the test's own answers them
// with the pair's addresses), and no packet goes anywhere but to the peer;
// names it does not answer are never handed to the stack.
TEST_F(HostileLink, APeerOfferingOnlyMdnsNamesConnectsThroughTheLinksLookup) {
  std::vector<std::string> asked;
  std::mutex asked_mutex;
  set_local_name_resolver([&](std::string_view name) -> std::optional<std::string> {
    std::lock_guard lock(asked_mutex);
    asked.emplace_back(name);
    if (name.starts_with("a-")) return std::string(quarn_test_net::kAddrA);
    if (name.starts_with("b-")) return std::string(quarn_test_net::kAddrB);
    return std::nullopt;
  });
  struct Restore {
    ~Restore() { set_local_name_resolver({}); }
  } restore;
  PacketCapture capture;
  std::string why;
  ASSERT_TRUE(capture.start(why)) << why;
  auto offer = a_->create_offer("b");
  ASSERT_TRUE(offer) << offer.error().text();
  const std::string named_offer = with_mdns_names_only(*offer, 1);
  ASSERT_EQ(named_offer.find(quarn_test_net::kAddrA), std::string::npos) << "the offer still carries the address";
  auto answer = b_->accept_offer("a", named_offer);
  ASSERT_TRUE(answer) << answer.error().text();
  // What B sends names no host.
  const auto sent = SignalingBundle::from_json(*answer);
  ASSERT_TRUE(sent);
  for (const IceCandidateJson& c : sent->ice) EXPECT_FALSE(names_a_host(c.candidate));
  ASSERT_TRUE(a_->retry_remote("b", with_mdns_names_only(*answer, 1)));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return flag(a_->status("b"), "open") && flag(b_->status("a"), "open"); }, kLinkGuard))
      << "both ends offered only names the link's lookup answers";
  std::printf("open after %lld ms on mDNS names only\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  ASSERT_TRUE(a_->send("b", "over names"));
  EXPECT_EQ(drain(*b_, "a", 1), std::vector<std::string>{"over names"});
  a_->reset("b");
  b_->reset("a");
  {
    std::lock_guard lock(asked_mutex);
    EXPECT_FALSE(asked.empty());
    for (const std::string& name : asked) EXPECT_TRUE(name.ends_with(".local")) << name;
  }
  const auto verdict = quarn_test_net::judge_capture(capture.stop(), {quarn_test_net::kAddrA, quarn_test_net::kAddrB});
  EXPECT_TRUE(verdict.foreign.empty()) << "packets to other addresses:\n" << lines_of(verdict.foreign);
}

// `count` host candidates of made-up ports, as a bundle's list entries.
std::vector<IceCandidateJson> made_up_candidates(std::size_t count) {
  std::vector<IceCandidateJson> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({"candidate:" + std::to_string(i + 1) + " 1 UDP 1 10.77.0.9 " + std::to_string(1024 + i % 60000) +
                       " typ host",
                   std::string("0"), std::uint16_t{0}});
  return out;
}

TEST_F(HostileLink, BundlesOfTooManyCandidatesNeverReachTheStack) {
  auto offer = a_->create_offer("b");
  ASSERT_TRUE(offer) << offer.error().text();
  const SignalingBundle real = *SignalingBundle::from_json(*offer);
  auto padded_list = [&](std::size_t total) {
    SignalingBundle b = real;
    auto extra = made_up_candidates(total - b.ice.size());
    b.ice.insert(b.ice.end(), extra.begin(), extra.end());
    return *b.to_json();
  };
  auto padded_sdp = [&](std::size_t lines) {
    SignalingBundle b = real;
    for (const IceCandidateJson& c : made_up_candidates(lines)) b.sdp += "a=" + c.candidate + "\r\n";
    return *b.to_json();
  };
  const std::string refused = "signaling: bundle holds more than 64 candidates";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"65 listed", padded_list(65)},
      {"100000 listed", padded_list(100000)},
      {"65 in the SDP", padded_sdp(65)},
  };
  for (const auto& [name, bundle] : cases) {
    auto r = b_->accept_offer("a", bundle);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), refused) << name;
    // The engine answers at once (the stack never saw the candidates).
    EXPECT_TRUE(flag(b_->status("a"), "hasSession")) << name;
    EXPECT_FALSE(a_->retry_remote("b", bundle)) << name;
  }
  // A bundle at the bound is taken whole, and its real candidates connect.
  auto answer = b_->accept_offer("a", padded_list(64));
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_TRUE(a_->retry_remote("b", *answer));
  EXPECT_TRUE(wait_until([&] { return flag(a_->status("b"), "open") && flag(b_->status("a"), "open"); }, kLinkGuard));
}

struct FloodCase {
  std::string name;
  std::size_t max_bytes;  // the inbox bounds of A's session
  std::size_t max_texts;
  std::size_t kept;       // the texts A holds when the session closes
  std::string reason;
};

// B floods A with one-byte texts that A never takes, until B's sends fail.
TEST_F(HostileLink, AFloodOfTinyTextsClosesTheSessionAtItsBoundWithTheReason) {
  const std::size_t cost_bound = 16384 * (1 + kInboxTextCharge);
  const std::vector<FloodCase> cases = {
      {"the number of texts (the default bound)", kMaxInboxBytes, kMaxInboxTexts, kMaxInboxTexts,
       "channel: the session was closed: 65536 received texts were not taken"},
      {"what the texts cost", cost_bound, kMaxInboxTexts, 16384,
       "channel: the session was closed: received texts not taken passed " + std::to_string(cost_bound) + " bytes"},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    a_->set_max_inbox_bytes(c.max_bytes);
    a_->set_max_inbox_texts(c.max_texts);
    connect();
    if (HasFatalFailure()) return;
    const std::size_t heap_before = quarn_test_net::heap_in_use_bytes();
    // B hears of the close only when its keepalive checks fail, so it stops
    // once A has closed (both ends live in this process), at twice the
    // bound at most. It keeps about a thousand texts queued at most: tiny
    // texts barely move its buffered byte count, and a long queue of them
    // would weigh on this process, which holds both ends.
    for (std::size_t sent = 0; sent < 2 * c.kept; ++sent) {
      if (!b_->send("a", "x")) break;
      if (sent % 1024 == 0) {
        b_->wait_buffered_amount_low("a", 1024);
        if (!flag(a_->status("b"), "open")) break;
      }
    }
    ASSERT_TRUE(wait_until([&] { return !flag(a_->status("b"), "open"); }, kLinkGuard)) << a_->status("b").dump();
    SessionHandle s = a_->get("b");
    ASSERT_TRUE(s);
    std::size_t held = 0, cost = 0;
    {
      std::lock_guard lock(s->mutex);
      EXPECT_TRUE(s->inner.inbox_full);
      held = s->inner.inbox.size();
      cost = s->inner.inbox_bytes;
    }
    EXPECT_EQ(held, c.kept);
    EXPECT_LE(cost, c.max_bytes);
    auto refused = a_->send("b", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.reason);
    // What the flood made the process hold: the texts kept and whatever the
    // stacks of both ends buffered on the way. On a busy machine the
    // receiving stack falls behind and holds texts in flight, each in a
    // buffer of its own of a few hundred bytes; 16 MiB and 640 bytes per
    // text kept leave room for that, and none for a flood kept without end.
    const std::size_t heap_after = quarn_test_net::heap_in_use_bytes();
    const std::size_t grew = heap_after - std::min(heap_before, heap_after);
    const std::size_t bound = cost + (std::size_t{16} << 20) + held * 640;
    std::printf("%s: %zu texts held at a cost of %zu bytes; the heap grew %zu KiB (bound %zu KiB)\n",
                c.name.c_str(), held, cost, grew >> 10, bound >> 10);
    // Under AddressSanitizer freed memory waits in its quarantine and every
    // block carries red zones, so the process's size says nothing there.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LE(grew, bound);
#endif
    EXPECT_EQ(a_->take_all_messages().find("b")->size(), c.kept) << "what was kept is all there";
  }
}

}  // namespace
}  // namespace webrtc_core::native_peer::link_test
