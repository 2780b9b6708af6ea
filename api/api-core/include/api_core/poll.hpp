#pragma once
// A poll of the contacts' mailboxes in its two halves, for a caller that
// keeps network work off the thread that runs requests: the network half
// (each contact's clone listed, and fetched only when its mailbox moved)
// runs on the sync supervisor's threads; then the request
// "POST /messages/poll" with poll_after_network_body() reads and ingests
// what moved, and hands the own mailbox's push to those threads in turn.
// "POST /messages/poll" without that body runs both halves itself.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "git_core/sync.hpp"
#include "support/json.hpp"

namespace api_core {

class ApiApp;

struct PollNetwork {
  git_core::SyncSupervisor supervisor;
  std::vector<git_core::SyncHandle> clones;  // one per contact's mailbox
  std::size_t limit = 1;                     // rounds at the same time
};

// On the thread that runs requests, without touching the disk: nothing when
// no contact is polled or the store has no git side.
std::optional<PollNetwork> plan_poll_network(ApiApp& app);
// Every clone's round on the supervisor's threads, then `done` once (on one
// of them, or at once on the caller's when there is no clone).
void run_poll_network(const PollNetwork& plan, std::function<void()> done);
support::Json poll_after_network_body();

}  // namespace api_core
