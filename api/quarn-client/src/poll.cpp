// A poll in its two halves: the network half on the sync supervisor's
// threads, the reading and ingest as a request on the API thread; and the
// wait for the pushes those threads run.
#include "api_core/poll.hpp"

#include "quarn_client/ops.hpp"

namespace quarn_client::ops {

ui_runtime::Task<api_core::Response> poll_mailboxes(ApiHandlePtr api) {
  // Planning reads the contacts and registers their clones' handles; it
  // touches no remote, so it may hold the API thread.
  auto planning = api->with_app([](api_core::ApiApp& app) { return api_core::plan_poll_network(app); });
  std::optional<std::optional<api_core::PollNetwork>> plan = co_await std::move(planning);
  if (plan && *plan) {
    auto [tx, rx] = ui_runtime::channel<bool>();
    api_core::run_poll_network(**plan, [tx] { tx.send(true); });
    (void)co_await rx.recv();
  }
  auto polling = api->dispatch("POST", "/messages/poll", api_core::poll_after_network_body());
  co_return co_await std::move(polling);
}

ui_runtime::Task<bool> pushes_done(ApiHandlePtr api) {
  for (;;) {
    auto asking = api->with_app([](api_core::ApiApp& app) { return app.database().own_round_running(); });
    const std::optional<bool> running = co_await std::move(asking);
    if (!running) co_return false;
    if (!*running) co_return true;
    // A push to a remote takes tens of milliseconds at the least.
    co_await ui_runtime::sleep_ms(5);
  }
}

}  // namespace quarn_client::ops
