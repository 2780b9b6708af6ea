// The frame round: one intake turned into interface changes, and the loop
// that runs it as soon as frames wait or half a second after the last.
#include <mutex>

#include <quarn_client/files/overlay.hpp>

#include "internal.hpp"
#include "quarn_live/calls.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using parlora_ui::components::ToastKind;
using parlora_ui::components::ToastMessage;
namespace ua = quarn_client::ui_adapter;

// The frame loop's wake: rung from the transports' threads, heard on the
// interface thread.
struct LiveEngine::Bell {
  // Guards both fields below. ring() runs on a transport's thread while wait_for_frames runs on
  // the interface thread, so neither field may be touched without it.
  std::mutex mutex;
  // Set only while a wait is asleep. It holds the channel that wakes that wait, and whoever ends
  // the wait clears it.
  std::optional<ui_runtime::Sender<int>> waiting;
  // Remembers a ring that came while nobody was waiting, so that the next wait returns at once
  // instead of sleeping through it.
  bool rung = false;
  void ring() {
    std::lock_guard lock(mutex);
    rung = true;
    // One ring wakes one wait. The sender is dropped after use, so further rings before the next
    // wait only leave the flag set.
    if (waiting) {
      (void)waiting->send(1);
      waiting.reset();
    }
  }
};

// The arrival callback is handed to the links, which are shared and may live longer than the
// engine. It therefore holds the bell weakly: once the engine and its bell are gone, a late
// arrival finds nothing to lock and does nothing.
LiveEngine::LiveEngine(std::shared_ptr<LiveLinks> links, quarn_client::files::TransfersPtr transfers)
    : links_(std::move(links)), transfers_(std::move(transfers)), bell_(std::make_shared<Bell>()) {
  std::weak_ptr<Bell> weak = bell_;
  links_->on_arrival([weak] {
    if (auto b = weak.lock()) b->ring();
  });
}

void LiveEngine::ring_bell() { bell_->ring(); }

std::int64_t LiveEngine::now() const { return now_ ? now_() : ua::now_millis(); }

namespace {
// The sender is taken by value, so the timer's coroutine owns its copy across the sleep. It sends
// 0 where the bell sends 1, but the waiter discards the value: either one just ends the wait.
ui_runtime::Task<void> ring_after(ui_runtime::Sender<int> tx, std::int64_t ms) {
  co_await ui_runtime::sleep_ms(ms);
  (void)tx.send(0);
}
}  // namespace

// Sleeps until the bell rings or the given milliseconds pass, whichever comes first. Both the bell
// and a timer hold a sender of the same channel, and the first value received ends the wait.
Task<void> LiveEngine::wait_for_frames(std::int64_t ms) {
  auto ch = ui_runtime::channel<int>();
  ui_runtime::Sender<int>& tx = ch.first;
  ui_runtime::Receiver<int>& rx = ch.second;
  {
    // Testing the flag and leaving the sender happen under one lock. Were they apart, a ring
    // falling between them would find no waiter, and the frame would sit until the timer ran out.
    std::lock_guard lock(bell_->mutex);
    if (bell_->rung) {
      bell_->rung = false;
      co_return;
    }
    bell_->waiting = tx;
  }
  ui_runtime::TaskHandle timer = ui_runtime::spawn_app(ring_after(tx, ms));
  (void)co_await rx.recv();
  // After a ring the timer is still asleep and has no more use. After a timeout it is the bell
  // that still holds a sender, which is why that is cleared below.
  timer.cancel();
  std::lock_guard lock(bell_->mutex);
  bell_->waiting.reset();
  // The ring that ended this wait also set the flag. Left set, it would make the next wait return
  // at once and run a round for nothing.
  bell_->rung = false;
}

// The map runs from interface id to API id, so the API id is searched for by value. An id that is
// not in the map and a mapped contact the state does not hold both give the neutral title.
std::string contact_name_for_api(const parlora_ui::state::AppState& state,
                                 const std::map<std::uint64_t, std::string>& ids, std::string_view contact_id) {
  for (const auto& [ui_id, api_id] : ids) {
    if (api_id != contact_id) continue;
    if (const auto* c = state.contact(ui_id)) return c->display_name;
    return "New message";
  }
  return "New message";
}

namespace {
std::optional<std::uint64_t> ui_contact(const std::map<std::uint64_t, std::string>& ids, std::string_view api_id) {
  for (const auto& [ui_id, id] : ids) {
    if (id == api_id) return ui_id;
  }
  return std::nullopt;
}
// Group chats have no direct part and are passed over. No direct chat with this contact gives
// nullopt.
std::optional<std::uint64_t> direct_chat_of(const parlora_ui::state::AppState& s, std::uint64_t contact) {
  for (const auto& chat : s.chats) {
    if (const auto* d = chat.direct(); d != nullptr && d->contact_id == contact) return chat.id;
  }
  return std::nullopt;
}
// Made outside the coroutine: GCC 12 mishandles lambdas that capture a
// coroutine's values inside it.
std::function<void()> overlay_callback(parlora_ui::AppStateSignal state,
                                       ui_runtime::Signal<std::map<std::uint64_t, std::string>> contact_ids,
                                       quarn_client::files::TransfersPtr transfers) {
  // The signals are read when the callback runs, not when it is made, so it works on the contact
  // map of that moment.
  return [state, contact_ids, transfers] {
    state.with_mut([&](parlora_ui::state::AppState& s) {
      quarn_client::files::overlay_file_transfers(s, *transfers, contact_ids.peek(), ua::now_millis());
    });
  };
}
}  // namespace

// Turns an invite into a ringing call, or turns it away when another call is in progress. An
// invite from a contact the interface does not know is dropped without an answer.
Task<void> LiveEngine::ring_incoming(LiveCtx ctx, std::string contact_id, std::string media) {
  const auto ui = ui_contact(ctx.contact_ids.peek(), contact_id);
  if (!ui) co_return;
  const bool video = media == "video";
  const std::optional<parlora_ui::call_state::CurrentCall> current = ctx.calls.peek().current;
  // A call in the Ended phase may still be held as current. It does not count as busy, and the new
  // call replaces it.
  if (current && current->phase != static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Ended)) {
    // The invite of the call already going on (sent again): nothing new.
    if (current->contact_id == *ui) co_return;
    // Busy: the current call stays, the other caller's call is recorded as
    // missed and told so.
    ctx.calls.with_mut([&](parlora_ui::call_state::CallController& c) {
      const std::uint64_t id = c.take_history_id();
      ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
        s.prepend_call(parlora_ui::data::models::CallEntry{"Just now", id, *ui, video,
                                                           parlora_ui::data::models::CallKind::Missed});
      });
    });
    auto rejecting = send_call_frame(contact_id, webrtc_core::ChatFrame{webrtc_core::chat::CallReject{0}});
    (void)co_await std::move(rejecting);
    co_return;
  }
  std::uint64_t session = 0;
  ctx.calls.with_mut([&](parlora_ui::call_state::CallController& c) {
    parlora_ui::call_state::CurrentCall call;
    call.contact_id = *ui;
    // The session number tells this call from later ones: with next_session at 7 the call gets 7
    // and the counter moves to 8. It is copied out so that the timeout below is tied to this call.
    call.session = c.next_session++;
    call.phase = static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Incoming);
    call.direction = parlora_ui::data::models::CallKind::Incoming;
    call.video = video;
    call.camera_on = video;
    c.current = call;
    session = call.session;
  });
  // Unanswered, it ends as a missed call (and the caller hears so).
  parlora_ui::call_spawn::spawn_incoming_timeout(ctx.calls, ctx.state, session);
}

Task<void> LiveEngine::frame_round(LiveCtx ctx) {
  if (!loops_may_run(ctx)) co_return;
  ApiHandlePtr api = ctx.api.peek();
  // The intake edits the copy called live, while before stays as it was. write_live_changes gets
  // both, so it can tell what this round changed.
  const IdSet before = ctx.live_contacts.peek();
  IdSet live = before;
  const std::optional<std::string> open_chat = ctx.optional_text.peek();
  auto intake = handle_dc_frames_with(api, live, open_chat, overlay_callback(ctx.state, ctx.contact_ids, transfers_));
  IncomingFrames in = co_await std::move(intake);
  // Must come before the proxy sync, which reads the live contacts from the signal and not from
  // the local set.
  write_live_changes(ctx, before, live);
  spawn_unseal_retries(api, open_chat);
  auto proxying = sync_git_proxy(ctx.live_contacts.peek());
  co_await std::move(proxying);

  if (in.device_pair) {
    std::string text = in.device_pair->dump();
    // A frame equal to the last one shown is ignored, so a repeated frame does not raise the toast
    // again.
    if (text != ctx.device_pair_frame.peek()) {
      ctx.device_pair_frame.set(std::move(text));
      ctx.toast.show(ToastMessage{"Device pairing update.", std::nullopt, ToastKind::Info});
    }
  }
  if (in.key_offer) {
    const std::string who = in.key_offer->contact_id;
    ctx.key_offer.set(in.key_offer);
    ctx.toast.show(ToastMessage{"Safety number changed for " + who + ". Open the contact to accept or reject the new key.",
                                std::nullopt, ToastKind::Info});
  }
  auto rotating = handle_rotations(api, in.rotations, ctx.rotations, ctx.toast);
  co_await std::move(rotating);

  if (in.typing) {
    const auto ui = ui_contact(ctx.contact_ids.peek(), in.typing->first);
    const bool on = in.typing->second;
    if (ui) {
      ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
        const auto chat = direct_chat_of(s, *ui);
        if (!chat) return;
        // A stop clears the mark only if it belongs to the same chat. With chat 5 marked as
        // typing, a stop from chat 3 leaves 5 in place.
        if (on) s.typing_chat = *chat;
        else if (s.typing_chat == *chat) s.typing_chat.reset();
      });
    }
  }
  for (const auto& [contact, preview] : in.notifications) {
    const std::string name = contact_name_for_api(ctx.state.peek(), ctx.contact_ids.peek(), contact);
    // Focus is asked anew for each notification, since it can change during the awaits. Any answer
    // other than "true" lets the notification show.
    auto asking = links_->window_focus();
    const std::string focus = co_await std::move(asking);
    if (focus == "true" || !notifier_) continue;
    notifier_->show(name, preview);
  }
  if (!in.receipts.empty()) {
    // Copies, not references: the group check below works on one fixed view of groups and chats
    // while the cache is being changed.
    const auto groups = ctx.group_ids.peek();
    const auto state_now = ctx.state.peek();
    ctx.sent_cache.with_mut([&](std::vector<SentMessageCache>& cache) {
      for (const ReceiptEntry& r : in.receipts) {
        // The callback answers whether a receipt's sender belongs to the group. It goes from group
        // id to chat, then from the member's API id to an interface id, and a step that finds
        // nothing answers false.
        ua::apply_live_receipt(r.message_id, static_cast<std::uint8_t>(r.state), r.contact_id, cache,
                               [&](std::string_view group, std::string_view member_id) {
                                 for (const auto& [chat_id, gid] : groups) {
                                   if (gid != group) continue;
                                   const auto* chat = state_now.chat(chat_id);
                                   const auto* g = chat != nullptr ? chat->group() : nullptr;
                                   if (g == nullptr) return false;
                                   const auto ui = ui_contact(ctx.contact_ids.peek(), member_id);
                                   return ui && std::find(g->member_ids.begin(), g->member_ids.end(), *ui) !=
                                                    g->member_ids.end();
                                 }
                                 return false;
                               });
      }
    });
    // Only read receipts are acknowledged to the API, one request after another. The cache was
    // already updated above, so the display does not depend on the answers.
    for (const ReceiptEntry& r : in.receipts) {
      if (r.state != DeliveryStatus::Read) continue;
      auto acking = api->dispatch(
          "POST", "/messages/sent-ack",
          Json::object({{"outboundMessageId", r.message_id}, {"status", "read"}, {"contactId", r.contact_id}}));
      (void)co_await std::move(acking);
    }
    const auto& pending = ctx.pending_outbound.peek();
    const ua::IdSet ids(pending.begin(), pending.end());
    // Runs after the cache has taken the receipts, because the merge carries the cache's new
    // states into the visible messages.
    ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
      ua::merge_sent_cache_into_state(s, ctx.sent_cache.peek(), ids);
    });
  }
  if (in.call_invite) {
    auto ringing = ring_incoming(ctx, in.call_invite->first, in.call_invite->second);
    co_await std::move(ringing);
  }
  if (!in.call_accepted.empty() && ctx.calls.peek().current) {
    const parlora_ui::call_state::CurrentCall call = *ctx.calls.peek().current;
    const auto it = ctx.contact_ids.peek().find(call.contact_id);
    if (it != ctx.contact_ids.peek().end() &&
        std::find(in.call_accepted.begin(), in.call_accepted.end(), it->second) != in.call_accepted.end()) {
      const std::string contact = it->second;
      // The peer took the call this side placed: it connects now, and only
      // now do its media start.
      bool moved = false;
      // The phase moves only for the same session and only from Calling. A repeated accept finds
      // Connecting or later, so it does not start the connect step twice.
      ctx.calls.with_mut([&](parlora_ui::call_state::CallController& c) {
        if (c.current && c.current->session == call.session &&
            c.current->phase == static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Calling)) {
          c.current->phase = static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Connecting);
          moved = true;
        }
      });
      if (moved) parlora_ui::call_spawn::spawn_connect_then_active(ctx.calls, call.session);
      auto starting = start_call_media(contact, call.video);
      const MediaStart started = co_await std::move(starting);
      // Only the request that really started the media reports its failure. One that joined an
      // earlier start gets the same error back and would otherwise show it a second time.
      if (started.first && !started.result) {
        ctx.toast.show(
            ToastMessage{std::string(kMediaUnavailable) + started.result.error(), std::nullopt, ToastKind::Error});
      }
    }
  }
  // The current call is read again here, because the awaits above may have let it change or end.
  if (!in.call_ended.empty() && ctx.calls.peek().current) {
    const auto it = ctx.contact_ids.peek().find(ctx.calls.peek().current->contact_id);
    if (it != ctx.contact_ids.peek().end() &&
        std::find(in.call_ended.begin(), in.call_ended.end(), it->second) != in.call_ended.end()) {
      const std::string contact = it->second;
      std::optional<parlora_ui::data::models::CallEntry> entry;
      ctx.calls.with_mut([&](parlora_ui::call_state::CallController& c) {
        // A call the caller gave up before it was answered here is a missed
        // one.
        const bool unanswered =
            c.current->phase == static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Incoming);
        peer_ended_.insert(c.current->session);
        entry = c.end_call(unanswered);
      });
      if (entry) ctx.state.with_mut([&](parlora_ui::state::AppState& s) { s.prepend_call(*entry); });
      auto stopping = stop_call_media(contact);
      co_await std::move(stopping);
    }
  }
  // Changes that touch stored data ask for a full refresh. Progress alone takes the cheaper
  // branch, which redraws the transfers over the present state.
  const bool refresh = in.transfer_done || in.changed || !in.receipts.empty() || in.call_invite ||
                       !in.call_accepted.empty() || !in.call_ended.empty();
  if (refresh) {
    if (ctx.refresh) ctx.refresh();
  } else if (in.transfer_progress) {
    ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
      quarn_client::files::overlay_file_transfers(s, *transfers_, ctx.contact_ids.peek(), ua::now_millis());
    });
  }
  auto settling = settle_pending_live(api);
  co_await std::move(settling);
}

// Each round is awaited before the next wait, so rounds of this loop do not overlap. A ring during
// a round stays in the bell's flag, and the next wait returns at once.
Task<void> LiveEngine::frame_loop(LiveCtx ctx) {
  for (;;) {
    auto waiting = wait_for_frames(500);
    co_await std::move(waiting);
    auto round = frame_round(ctx);
    co_await std::move(round);
  }
}

}  // namespace quarn_live
