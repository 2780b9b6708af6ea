#include "gui/refresh.hpp"

#include <quarn_client/ops.hpp>
#include <quarn_client/p2p.hpp>
#include <quarn_client/ui_adapter.hpp>

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using quarn_client::ops::Snapshot;

namespace {

// The part of a refresh after the fetch, taken without a wait so that what
// the interface changed meanwhile is carried over by `retain_session`.
void apply_snapshot(const RefreshCtx& ctx, Snapshot snap, bool full) {
  auto tables = quarn_client::ui_adapter::chat_id_tables(snap.contacts, snap.groups);
  const auto pending = quarn_client::ui_adapter::pending_outbound_from_api(snap.outbound);
  parlora_ui::state::AppState fresh = std::move(snap).to_app_state(ctx.sent_cache.peek());
  // The current state is read where it lies: nothing runs between here and
  // the replacement, so no copy of it is needed to carry its session over.
  const parlora_ui::state::AppState& old = ctx.state.peek();

  const std::set<std::string> empty;
  const std::set<std::string>& live = ctx.live_contacts.peek();
  const std::set<std::string>& connecting = full ? ctx.connecting.peek() : empty;
  const std::set<std::string>& offering = full ? ctx.offering.peek() : empty;
  const std::set<std::string>& failed = full ? ctx.failed.peek() : empty;
  for (auto& contact : fresh.contacts) {
    auto it = tables.contacts.find(contact.id);
    if (it == tables.contacts.end()) continue;
    const std::string& id = it->second;
    contact.status = quarn_client::p2p::overlay_contact_status(
        contact.status, live.contains(id), connecting.contains(id) || offering.contains(id), failed.contains(id));
  }
  fresh.retain_session(old);

  // A refresh that found nothing new wakes no screen.
  std::set<std::string> outbound(pending.begin(), pending.end());
  if (ctx.contact_ids.peek() != tables.contacts) ctx.contact_ids.set(std::move(tables.contacts));
  if (ctx.group_ids.peek() != tables.groups) ctx.group_ids.set(std::move(tables.groups));
  if (ctx.pending_outbound.peek() != outbound) ctx.pending_outbound.set(std::move(outbound));
  if (!(fresh == old)) ctx.state.set(std::move(fresh));
}

ui_runtime::Task<void> run_refresh(RefreshCtx ctx, bool full) {
  quarn_client::handle::ApiHandlePtr api = ctx.api.peek();
  if (!api) co_return;
  auto fetching = quarn_client::ops::fetch_snapshot(std::move(api));
  auto snap = co_await std::move(fetching);
  if (!snap) {
    if (full && ctx.announce.peek()) ctx.announce.set(false);
    // Every ten seconds the same failure would be the same toast again.
    if (ctx.failure.peek() != snap.error()) {
      ctx.failure.set(snap.error());
      ctx.toast.show(lib::ToastMessage{"Could not load your chats: " + snap.error(), std::nullopt, lib::ToastKind::Error});
    }
    co_return;
  }
  if (!ctx.failure.peek().empty()) ctx.failure.set("");
  apply_snapshot(ctx, std::move(*snap), full);
  if (!full) co_return;
  // No transfer manager runs in the program yet, so there are no live
  // transfers to lay over the messages.
  ctx.snapshot_loaded.set(true);
  if (ctx.announce.peek()) {
    ctx.announce.set(false);
    ctx.toast.show(lib::ToastMessage{"Chats ready", std::nullopt, lib::ToastKind::Success});
  }
}

}  // namespace

ui_runtime::Task<void> snapshot_refresh(RefreshCtx ctx) { return run_refresh(std::move(ctx), true); }

ui_runtime::Task<void> refresh_contacts_from_ctx(RefreshCtx ctx) { return run_refresh(std::move(ctx), false); }

}  // namespace quarn_app::gui
