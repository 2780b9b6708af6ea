#include "gui/live.hpp"

#include <quarn_client/files/transfers.hpp>

#include "gui/refresh.hpp"

namespace quarn_app::gui {

quarn_live::LiveEngine& live_engine() {
  static quarn_live::LiveEngine* engine = [] {
    auto* e = new quarn_live::LiveEngine(quarn_live::program_links(), quarn_client::files::transfer_mux());
    e->set_notifier(quarn_live::desktop_notifier());
    e->set_http(quarn_live::curl_fetch());
    return e;
  }();
  return *engine;
}

quarn_live::LiveCtx live_ctx(const Session& s, parlora_ui::CallControllerSignal calls) {
  quarn_live::LiveCtx ctx;
  ctx.api = s.client.api;
  ctx.session_active = s.dialogs.session_active;
  ctx.keys_ready = s.host.keys_ready;
  ctx.live_contacts = s.client.live_contacts;
  ctx.offering = s.host.offering;
  ctx.connecting = s.host.connecting;
  ctx.failed = s.host.failed;
  ctx.live_lists = s.host.live_lists;
  ctx.live_map = s.host.live_map;
  ctx.pair_phase = s.host.pairing.phase;
  ctx.add_contact_open = s.dialogs.add_contact_open;
  ctx.add_contact_mode = s.client.pair_now_mode;
  ctx.optional_text = s.client.optional_text;
  ctx.device_pair_frame = s.client.device_pair_frame;
  ctx.key_offer = s.client.key_offer;
  ctx.rotations = s.client.rotations;
  ctx.sent_cache = s.client.sent_cache;
  ctx.pending_outbound = s.client.pending_outbound;
  ctx.contact_ids = s.client.contact_ids;
  ctx.group_ids = s.client.group_ids;
  ctx.state = s.state;
  ctx.calls = calls;
  ctx.toast = s.toast;
  const RefreshCtx refresh = s.refresh();
  ctx.refresh = [refresh] { ui_runtime::spawn_app(snapshot_refresh(refresh)); };
  return ctx;
}

ui_runtime::Task<bool> live_signaling(Session s, support::Json poll_answer) {
  auto round = live_engine().signaling_round(live_ctx(s, parlora_ui::CallControllerSignal{}), std::move(poll_answer));
  co_return co_await std::move(round);
}

}  // namespace quarn_app::gui
