// The two halves of a poll for a caller that runs the network half itself.
#include "api_core/poll.hpp"

#include "api_core/app.hpp"
#include "api_core/db_ops.hpp"
#include "people/peer_reader.hpp"

namespace api_core {

std::optional<PollNetwork> plan_poll_network(ApiApp& app) {
  if (!app.database().has_git()) return std::nullopt;
  auto contacts = db_ops::contacts_list(app.database());
  if (!contacts) return std::nullopt;
  return peer::plan_peer_network(app.database(), app.session(), peer::polled_addresses(*contacts));
}

void run_poll_network(const PollNetwork& plan, std::function<void()> done) {
  std::vector<std::function<void()>> rounds;
  rounds.reserve(plan.clones.size());
  for (const git_core::SyncHandle& clone : plan.clones) {
    // Each round lists the contact's remote under the engine's time limit,
    // and fetches only when the mailbox moved; a failure stays in its report.
    rounds.push_back([clone] {
      // A clone that cannot even be opened is that contact's failure too.
      if (auto r = git_core::tick(clone, git_core::SyncPolicy{0, 0}); !r) {
        clone.with_state([&](git_core::HandleState& s) {
          s.last_round_ms = git_core::now_ms();
          s.report.fetched = false;
          s.report.error = r.error().message;
        });
      }
    });
  }
  plan.supervisor.run_all(std::move(rounds), plan.limit, std::move(done));
}

support::Json poll_after_network_body() { return support::Json::object({{"fetched", true}}); }

}  // namespace api_core
