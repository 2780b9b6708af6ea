// The idle watch: a transfer that makes no progress for the idle timeout
// ends failed, and its peer hears why. It runs on the interface thread while
// any transfer is unfinished and holds the stores only between its sleeps.
#include <algorithm>

#include "internal.hpp"
#include "quarn_client/files/transfers.hpp"

namespace quarn_client::files {

using webrtc_core::transfer::is_terminal;

ui_runtime::Task<void> expire_idle(std::shared_ptr<ApiHandle> api, TransfersPtr t) {
  for (const std::string& id : t->idle_transfers()) {
    TransferSession* s = t->mux.get(id);
    const auto contact = t->contact_of(id);
    if (s == nullptr || is_terminal(s->phase()) || !contact) continue;
    const bool incoming = s->incoming();
    detail::fail_and_tell(*t, *contact, *s, kStalledReason, std::string(kStalledHere));
    auto writing = upsert_transfer(api, t, id, *contact);
    co_await std::move(writing);
    if (incoming) {
      auto again = detail::retry_unopened(api, t, *contact);
      co_await std::move(again);
    }
  }
}

namespace {

bool any_unfinished(const Transfers& t) {
  return std::ranges::any_of(t.mux.order(), [&](const std::string& id) {
    const TransferSession* s = t.mux.get(id);
    return s != nullptr && !is_terminal(s->phase());
  });
}

ui_runtime::Task<void> idle_watch_loop(std::shared_ptr<ApiHandle> api, std::weak_ptr<Transfers> weak) {
  for (;;) {
    std::int64_t period = 0;
    {
      TransfersPtr t = weak.lock();
      if (!t) co_return;
      if (!any_unfinished(*t)) {
        t->watching = false;
        co_return;
      }
      // A few looks per timeout, and one every ten seconds at most.
      period = std::clamp<std::int64_t>(t->idle_timeout().count() / 4, 10, 10'000);
    }
    co_await ui_runtime::sleep_ms(period);
    TransfersPtr t = weak.lock();
    if (!t) co_return;
    auto expiring = expire_idle(api, t);
    co_await std::move(expiring);
  }
}

}  // namespace

void watch_idle(std::shared_ptr<ApiHandle> api, const TransfersPtr& t) {
  if (t->watching) return;
  t->watching = true;
  ui_runtime::spawn_app(idle_watch_loop(std::move(api), t));
}

}  // namespace quarn_client::files
