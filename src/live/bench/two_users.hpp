#pragma once
// Two users of one process on the real engine, each with a live engine of
// its own over one shared drain, joined by a native data channel inside a
// network namespace the run makes with its own STUN responder (needs root).
// The live benchmarks time what goes between them.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <quarn_client/webrtc_native.hpp>
#include <webrtc_core/native_peer.hpp>

#include "facade_road.hpp"
#include "private_net.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live_bench {

struct TwoUsers {
  std::unique_ptr<people_test::HermeticHome> home;
  quarn_test_net::StunResponder stun;
  quarn_client::road::Client alice = quarn_client::road::user("alice"), bob = quarn_client::road::user("bob");
  std::unique_ptr<quarn_live::LiveEngine> a, b;
  // Alice's contact id for Bob, and Bob's for Alice.
  std::string ab, ba;
  // Why the world could not be made; empty when it stands.
  std::string error;
  std::uint64_t seq = 0;
};

// Makes the two users, adds each to the other, and brings their data channel
// up; `before_link` runs once both engines exist, before the link is made.
inline void join_two_users(TwoUsers& w, const std::function<void(TwoUsers&)>& before_link = {}) {
  namespace road = quarn_client::road;
  namespace wn = quarn_client::webrtc_native;
  std::string why;
  if (!quarn_test_net::enter_private_network(why) || !w.stun.start(why)) {
    w.error = "no private network: " + why;
    return;
  }
  ::setenv(webrtc_core::native_peer::kStunEnvVar, quarn_test_net::kStunUrl, 1);
  w.home = std::make_unique<people_test::HermeticHome>();
  // The benchmarks keep their world to the end of the process and never
  // destroy it (its engines' threads run until then), so the users'
  // folders, hundreds of megabytes after a large file, go at exit instead.
  static std::filesystem::path folders;
  folders = w.home->root();
  // A push still running at exit can add files while they are removed,
  // which stops one pass midway: a few passes take what it added.
  std::atexit([] {
    for (int pass = 0; pass < 10 && std::filesystem::exists(folders); ++pass) {
      std::error_code ec;
      std::filesystem::remove_all(folders, ec);
      if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  road::start(w.alice, w.home->root());
  road::start(w.bob, w.home->root());
  road::add(w.alice, w.bob);
  road::add(w.bob, w.alice);
  w.ab = w.alice.contact_of["bob"];
  w.ba = w.bob.contact_of["alice"];
  auto drain = std::make_shared<quarn_live::SharedDrain>();
  w.a = std::make_unique<quarn_live::LiveEngine>(
      std::make_shared<quarn_live::PrefixedLinks>(quarn_live::program_links(), "a/", drain),
      quarn_client::files::make_transfers());
  w.b = std::make_unique<quarn_live::LiveEngine>(
      std::make_shared<quarn_live::PrefixedLinks>(quarn_live::program_links(), "b/", drain),
      quarn_client::files::make_transfers());
  if (before_link) before_link(w);
  if (auto e = wn::ensure_engine(); !e) {
    w.error = e.error();
    return;
  }
  auto offer = wn::create_offer("a/" + w.ab);
  auto answer = offer ? wn::accept_offer("b/" + w.ba, *offer) : offer;
  if (!answer || !wn::accept_answer("a/" + w.ab, *answer)) {
    w.error = "the link did not come up";
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!(quarn_client::testing::run(w.a->links().peer_open(w.ab)) &&
           quarn_client::testing::run(w.b->links().peer_open(w.ba)))) {
    if (Clock::now() > until) {
      w.error = "the data channels did not open";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quarn_live_bench
