#pragma once
// Two engines of one test program, linked over the veth pair of the private
// network the program moves into when it starts (skipped without root), and
// the small waits and readings their tests share.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "private_net_env.hpp"
#include "webrtc_core/native_peer.hpp"

namespace webrtc_core::native_peer::link_test {

using namespace std::chrono_literals;
using support::Json;

// The waits' limits are hang guards only: a link opens in about a second
// (kLinkGuard is ten times what a loaded two-core machine takes), a text
// crosses an open one in milliseconds (kTextGuard).
inline constexpr std::chrono::seconds kLinkGuard = 30s;
inline constexpr std::chrono::seconds kTextGuard = 10s;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

inline std::string str(const Json& status, std::string_view key) { return status.find(key)->as_string(); }
inline bool flag(const Json& status, std::string_view key) { return status.find(key)->as_bool(); }

// Texts taken from `engine` until `n` have come from `peer`.
inline std::vector<std::string> drain(NativePeerEngine& engine, const std::string& peer, std::size_t n,
                                      std::chrono::milliseconds limit = kTextGuard) {
  std::vector<std::string> got;
  wait_until(
      [&] {
        Json all = engine.take_all_messages();
        if (const Json* list = all.find(peer)) {
          for (const Json& t : list->items()) got.push_back(t.as_string());
        }
        return got.size() >= n;
      },
      limit);
  return got;
}

class EngineLink : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_SKIP_WITHOUT_PRIVATE_NETWORK();
    std::string why;
    ASSERT_TRUE(stun_.start(why)) << why;
    auto a = NativePeerEngine::with_stun(true, {quarn_test_net::kStunUrl});
    auto b = NativePeerEngine::with_stun(true, {quarn_test_net::kStunUrl});
    ASSERT_TRUE(a && b);
    a_ = *a;
    b_ = *b;
  }

  // A offers to "b", B answers "a", A accepts; both channels open.
  void connect() {
    auto offer = a_->create_offer("b");
    ASSERT_TRUE(offer) << offer.error().text();
    auto answer = b_->accept_offer("a", *offer);
    ASSERT_TRUE(answer) << answer.error().text();
    auto accepted = a_->retry_remote("b", *answer);
    ASSERT_TRUE(accepted) << accepted.error().text();
    ASSERT_TRUE(wait_until([&] { return flag(a_->status("b"), "open") && flag(b_->status("a"), "open"); }, kLinkGuard))
        << a_->status("b").dump() << "\n" << b_->status("a").dump();
    offer_ = *offer;
    answer_ = *answer;
  }

  quarn_test_net::StunResponder stun_;
  std::shared_ptr<NativePeerEngine> a_, b_;
  std::string offer_, answer_;
};

}  // namespace webrtc_core::native_peer::link_test
