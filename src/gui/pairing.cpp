/*
 * Drives the pairing of a new contact through the signals in s.host.pairing. An invite task has a
 * code minted and shows it; a code task applies the other side's code, then shows our reply or
 * goes straight to waiting, and go_live ends a pairing whose hello came. The tasks reach the onion
 * module and the live engine through a PairingOps table. They note the run number before they
 * first suspend and compare it after a wait, because reset_pair_state moves it on. The panel
 * functions turn the same signals into props whose handlers start these tasks.
 */
#include "gui/pairing.hpp"

#include <utility>
#include <variant>

#include <quarn_client/webrtc_js.hpp>

#include "gui/live.hpp"
#include "gui/tor_control.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using quarn_client::handle::ApiHandlePtr;
using quarn_live::IdSet;
using ui_runtime::Event;

// The values are passed by position, so their order here has to follow the order of
// PendingKeyOffer's fields.
PendingKeyOffer key_offer_of(const onion::KeyChangeOffered& o) {
  return PendingKeyOffer{o.contact_id, o.safety_number, o.public_key, o.protocol_bundles,
                         o.profile_id,  o.device_id,     o.onion_address};
}

namespace {

// The replacement lives in a function's static, made at the first call; while it is empty,
// current_ops builds the program's table instead.
std::optional<PairingOps>& replaced_ops() {
  static std::optional<PairingOps> ops;
  return ops;
}

// Returns a copy, so a task that keeps it goes on with the same operations even when
// set_pairing_ops changes them during a wait.
PairingOps current_ops() { return replaced_ops() ? *replaced_ops() : program_pairing_ops(); }

// This and the similar wrappers below take strings and handles by value, so the arguments live in
// the coroutine's own frame and do not depend on the caller's variables once it is suspended.
ui_runtime::Task<onion::Reply<onion::Code>> mint_invite_for(ApiHandlePtr api, std::string contact) {
  auto minting = onion::mint_onion_invite_for(std::move(api), std::move(contact));
  co_return co_await std::move(minting);
}
ui_runtime::Task<bool> open_of(std::string key) {
  auto asking = quarn_client::webrtc_js::peer_open(std::move(key));
  co_return co_await std::move(asking);
}
ui_runtime::Task<void> reset_of(std::string key) {
  auto resetting = quarn_client::webrtc_js::reset_peer(std::move(key));
  co_await std::move(resetting);
}

// Whether the pairing state is still the one the task began with.
bool still(const PairingSignals& p, std::uint64_t run) { return p.run.alive() && p.run.peek() == run; }

// An invite task's start: busy on the invite's own phase.
void begin_invite(const PairingSignals& p) {
  p.status.set("");
  p.busy.set(true);
  // Leaving "idle" also makes should_auto_start answer false, so the same invite is not started a
  // second time while it is being minted.
  p.phase.set("share_invite");
}

// No invite to show: the reason on the status line.
void invite_failed(const PairingSignals& p, std::string why) {
  p.busy.set(false);
  p.phase.set("failed");
  p.status.set(std::move(why));
}

// A code to show the other side (an invite or our reply) and its JSON.
void show_code(const PairingSignals& p, std::string json, std::string qr) {
  // Both texts are kept because the code tasks later pass them back as own_json and own_qr when
  // the other side's code is applied. The phase is left to the caller: an invite already has its
  // own, a reply sets "share_reply" afterwards.
  p.pair_json.set(std::move(json));
  p.code.set(std::move(qr));
  p.busy.set(false);
}

// A code task's start: the scanner closed, busy.
void begin_code(const PairingSignals& p) {
  p.scanning.set(false);
  p.status.set("");
  p.busy.set(true);
}

// A code refused or a wait ended: the reason, the phase as it was.
void stopped(const PairingSignals& p, std::string why) {
  p.busy.set(false);
  p.status.set(std::move(why));
}

// What the wait added to its copy of the live set goes onto the current
// set, with the id: the loops may have changed it meanwhile.
void add_live(const Session& s, const IdSet& before, const IdSet& after, const std::string& id) {
  // The wait can outlast the signal, so it is checked before it is touched.
  if (!s.client.live_contacts.alive()) return;
  s.client.live_contacts.with_mut([&](IdSet& live) {
    // Only what the wait itself added is merged. With before {a}, after {a, b} and a current set
    // of {c}, the result holds b and c: a was removed meanwhile and is not put back.
    for (const std::string& added : after)
      if (!before.contains(added)) live.insert(added);
    // The id is added even if the wait's copy lacks it, as when onion_code_task found the contact
    // already marked live in the shared set.
    live.insert(id);
  });
}

// The contact joins the live set whatever became of the dialog; the phase, the dialog and the
// pairing state are touched only if this run is still the current one.
void go_live(const Session& s, std::uint64_t run, const IdSet& before, const IdSet& after, const std::string& id) {
  add_live(s, before, after, id);
  const PairingSignals& p = s.host.pairing;
  if (still(p, run)) {
    p.phase.set("live");
    // Closed before the reset, because an "idle" phase in an open dialog is what should_auto_start
    // takes as the sign to begin a new invite.
    s.dialogs.add_contact_open.set(false);
    reset_pair_state(p);
  }
  ui_runtime::spawn_app(snapshot_refresh(s.refresh()));
}

ui_runtime::Task<onion::Reply<onion::Invite>> mint_invite(ApiHandlePtr api) {
  auto minting = onion::mint_onion_invite(std::move(api));
  co_return co_await std::move(minting);
}
ui_runtime::Task<onion::Reply<onion::OnionApplied>> apply_code(ApiHandlePtr api, std::string contact, std::string code,
                                                               std::string own_json, std::string own_qr) {
  auto applying = onion::apply_onion_code(std::move(api), std::move(contact), std::move(code), std::move(own_json),
                                          std::move(own_qr));
  co_return co_await std::move(applying);
}
// The set is passed by reference down to the engine, so the caller's copy has to live until this
// task has ended. The code tasks keep it in their own frame and await the task there.
ui_runtime::Task<std::optional<std::string>> finish_onion(ApiHandlePtr api, std::string contact, IdSet& live) {
  auto waiting = live_engine().finish_onion_live(std::move(api), std::move(contact), live, false);
  co_return co_await std::move(waiting);
}
ui_runtime::Task<std::expected<PairingOps::Code, std::string>> mint_oob(std::string key) {
  auto minting = live_engine().mint_oob_invite(std::move(key));
  co_return co_await std::move(minting);
}
ui_runtime::Task<std::expected<std::optional<PairingOps::Code>, std::string>> apply_oob(std::string key, std::string code,
                                                                                       std::string own_json,
                                                                                       std::string own_qr) {
  auto applying = live_engine().apply_oob_code(std::move(key), std::move(code), std::move(own_json), std::move(own_qr));
  co_return co_await std::move(applying);
}
ui_runtime::Task<std::expected<std::optional<std::string>, std::string>> finish_oob(ApiHandlePtr api, std::string key,
                                                                                   IdSet& live) {
  auto waiting = live_engine().finish_oob_live(std::move(api), std::move(key), live, false);
  co_return co_await std::move(waiting);
}

bool mentions(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

// The lambdas capture nothing and are not coroutines themselves; each returns the task of a
// wrapper above, so the table may be destroyed while such a task is still running.
PairingOps program_pairing_ops() {
  PairingOps ops;
  ops.mint_onion_invite = [](ApiHandlePtr api) { return mint_invite(std::move(api)); };
  ops.mint_onion_invite_for = [](ApiHandlePtr api, std::string contact) {
    return mint_invite_for(std::move(api), std::move(contact));
  };
  ops.peer_open = [](std::string key) { return open_of(std::move(key)); };
  ops.reset_peer = [](std::string key) { return reset_of(std::move(key)); };
  ops.apply_onion_code = [](ApiHandlePtr api, std::string contact, std::string code, std::string own_json,
                            std::string own_qr) {
    return apply_code(std::move(api), std::move(contact), std::move(code), std::move(own_json), std::move(own_qr));
  };
  ops.finish_onion_live = [](ApiHandlePtr api, std::string contact, IdSet& live) {
    return finish_onion(std::move(api), std::move(contact), live);
  };
  ops.mint_oob_invite = [](std::string key) { return mint_oob(std::move(key)); };
  ops.apply_oob_code = [](std::string key, std::string code, std::string own_json, std::string own_qr) {
    return apply_oob(std::move(key), std::move(code), std::move(own_json), std::move(own_qr));
  };
  ops.finish_oob_live = [](ApiHandlePtr api, std::string key, IdSet& live) {
    return finish_oob(std::move(api), std::move(key), live);
  };
  return ops;
}

void set_pairing_ops(std::optional<PairingOps> ops) { replaced_ops() = std::move(ops); }

PairingOps pairing_ops() { return current_ops(); }

void reset_pair_state(const PairingSignals& p) {
  p.phase.set("idle");
  p.code.set("");
  p.pair_json.set("");
  p.busy.set(false);
  p.scanning.set(false);
  p.status.set("");
  p.contact_id.set("");
  // A task that began with run 4 finds 5 after its wait, and still answers false for it. Without
  // this step a late result would write its code into the freshly reset state.
  p.run.set(p.run.peek() + 1);
}

// The views point at string literals, so they stay valid after the call. "idle" and unknown phases
// get the last text.
std::string_view onion_pair_hint(std::string_view phase) {
  if (phase == "share_invite") return "Show this onion invite. They scan it, then you scan their reply.";
  if (phase == "share_reply") return "Show this onion reply so they can finish pairing.";
  if (phase == "connecting") return "Waiting for their onion hello\u2026";
  if (phase == "live") return "Onion chat is live.";
  if (phase == "failed") return "Onion pairing failed. Try again after Tor is ready.";
  return "Share a code with your onion and profile.";
}

// Onion wins if both flags are set; Git is the mode with neither.
lib::ContactSourceMode dialog_mode(const Session& s) {
  if (s.host.onion_mode.read()) return lib::ContactSourceMode::Onion;
  if (s.client.pair_now_mode.read()) return lib::ContactSourceMode::WebRtc;
  return lib::ContactSourceMode::Git;
}

void choose_mode(const Session& s, lib::ContactSourceMode mode) {
  // Choosing the current mode again must not reset: that would drop the code on show and end the
  // wait behind it.
  if (mode == dialog_mode(s)) return;
  reset_pair_state(s.host.pairing);
  s.host.onion_mode.set(mode == lib::ContactSourceMode::Onion);
  s.client.pair_now_mode.set(mode == lib::ContactSourceMode::WebRtc);
}

void close_add_contact(const Session& s) {
  // The dialog closes first, in the same order as in go_live, so the reset to "idle" does not
  // happen in an open dialog.
  s.dialogs.add_contact_open.set(false);
  s.host.errors.add_contact.set("");
  reset_pair_state(s.host.pairing);
}

ui_runtime::Task<void> onion_invite_task(Session s) {
  const PairingSignals p = s.host.pairing;
  // Starting a task does not move the run number; only a reset does. An invite task and a code
  // task of the same pairing therefore share one number.
  const std::uint64_t run = p.run.peek();
  begin_invite(p);
  const ApiHandlePtr api = s.client.api.peek();
  if (!api) {
    invite_failed(p, std::string(kNotSignedIn));
    co_return;
  }
  // The copy of the table is gone at the end of this statement, before the await. A replacement
  // operation must therefore not be a coroutine lambda that still reads its captures after
  // suspending.
  auto minting = current_ops().mint_onion_invite(api);
  auto minted = co_await std::move(minting);
  if (!still(p, run)) co_return;
  if (!minted) {
    const std::string e = minted.error();
    invite_failed(p, e);
    // The failure kinds are told apart by the wording of the error alone; if either phrase changes
    // where the error is made, the toast no longer appears.
    if (mentions(e, "not bootstrapped") || mentions(e, "desktop only")) show_tor_failure(s.toast, e);
    co_return;
  }
  // onion_code_task applies the other side's code to this contact and refuses to start without the
  // id.
  p.contact_id.set(minted->contact_id);
  show_code(p, minted->code.json, minted->code.qr);
}

// Applies the other side's code to the contact of our invite. A changed key ends the task with an
// offer; otherwise it waits for the hello, round after round, until the contact is live or the
// pairing is reset.
ui_runtime::Task<void> onion_code_task(Session s, std::string code) {
  const ApiHandlePtr api = s.client.api.peek();
  if (!api) co_return;
  const PairingSignals p = s.host.pairing;
  const std::uint64_t run = p.run.peek();
  begin_code(p);
  // The id is empty until an invite has been minted, so a code that comes earlier is turned down
  // with a message and nothing is applied.
  const std::string contact = p.contact_id.peek();
  if (contact.empty()) {
    stopped(p, std::string(kOnionNotYet));
    co_return;
  }
  const PairingOps ops = current_ops();
  auto applying = ops.apply_onion_code(api, contact, std::move(code), p.pair_json.peek(), p.code.peek());
  auto applied = co_await std::move(applying);
  if (!still(p, run)) co_return;
  if (!applied) {
    stopped(p, applied.error());
    co_return;
  }
  if (const auto* offered = std::get_if<onion::KeyChangeOffered>(&*applied)) {
    s.client.key_offer.set(key_offer_of(*offered));
    stopped(p, std::string(kCodeKeyChanged));
    co_return;
  }
  std::string id;
  if (const auto* connected = std::get_if<onion::Connected>(&*applied)) {
    id = connected->contact_id;
    // This phase keeps the panel busy through shared_panel, even after stopped has cleared the
    // busy signal for a late hello.
    p.phase.set("connecting");
  } else {
    // The remaining alternative is taken for granted: std::get throws if the variant holds another
    // one, so a new outcome needs its own branch above.
    const auto& reply = std::get<onion::ReplyToShow>(*applied);
    id = reply.contact_id;
    p.contact_id.set(id);
    show_code(p, reply.code.json, reply.code.qr);
    p.phase.set("share_reply");
  }
  const bool replied = std::holds_alternative<onion::ReplyToShow>(*applied);
  const IdSet before = s.client.live_contacts.peek();
  // The wait fills a private copy, since the shared set can change while the task is suspended;
  // before is kept so that add_live can tell what the wait added.
  IdSet live = before;
  auto waiting = ops.finish_onion_live(api, id, live);
  std::optional<std::string> finished = co_await std::move(waiting);
  // After our reply their hello comes only once they have scanned it, which
  // takes a person far longer than one wait: keep waiting while the reply
  // shows. After their reply, a hello slower than one wait (a circuit to
  // their onion still being built) is said to be late, and waited for all
  // the same while the dialog shows this pairing. The frame loop may take
  // that hello first and mark them live itself, which finishes the pairing
  // too.
  bool late_told = false;
  while (!finished && still(p, run)) {
    if (!replied && !late_told) {
      stopped(p, std::string(kNoHello));
      late_told = true;
    }
    if (s.client.live_contacts.peek().contains(id)) {
      finished = id;
      break;
    }
    co_await ui_runtime::sleep_ms(kReplyWaitPauseMs);
    // The dialog may have been closed during the pause; no further round is started then.
    if (!still(p, run)) co_return;
    auto again = ops.finish_onion_live(api, id, live);
    finished = co_await std::move(again);
  }
  // The run is not checked here, as go_live does that itself: a hello that came after the dialog
  // was closed still makes the contact live. Without a hello the pairing was reset, and the task
  // ends silently.
  if (finished) go_live(s, run, before, live, *finished);
}

ui_runtime::Task<void> pair_now_invite_task(Session s) {
  const PairingSignals p = s.host.pairing;
  const std::uint64_t run = p.run.peek();
  begin_invite(p);
  // All WebRTC pairings use the one fixed key, so unlike the onion invite this needs no API handle
  // and leaves contact_id alone.
  auto minting = current_ops().mint_oob_invite(std::string(kPairKey));
  auto minted = co_await std::move(minting);
  if (!still(p, run)) co_return;
  if (!minted) {
    invite_failed(p, minted.error());
    co_return;
  }
  show_code(p, minted->json, minted->code);
}

ui_runtime::Task<void> pair_now_code_task(Session s, std::string code) {
  const ApiHandlePtr api = s.client.api.peek();
  if (!api) co_return;
  const PairingSignals p = s.host.pairing;
  const std::uint64_t run = p.run.peek();
  begin_code(p);
  const PairingOps ops = current_ops();
  auto applying = ops.apply_oob_code(std::string(kPairKey), std::move(code), p.pair_json.peek(), p.code.peek());
  auto applied = co_await std::move(applying);
  if (!still(p, run)) co_return;
  if (!applied) {
    stopped(p, applied.error());
    co_return;
  }
  // No code in a successful result means that there is nothing to show back, and only the channel
  // is left to wait for.
  if (!*applied) {
    p.phase.set("connecting");
  } else {
    show_code(p, (*applied)->json, (*applied)->code);
    p.phase.set("share_reply");
  }
  // Nothing suspends between setting the phase and reading it here, so it tells which branch was
  // taken just above.
  const bool replied = p.phase.peek() == "share_reply";
  const IdSet before = s.client.live_contacts.peek();
  IdSet live = before;
  auto waiting = ops.finish_oob_live(api, std::string(kPairKey), live);
  auto finished = co_await std::move(waiting);
  // After our answer the channel opens only once they have scanned it and
  // applied it, which takes a person longer than one wait: a wait that
  // found no channel is tried again while the answer shows.
  while (replied && !finished && still(p, run) && p.phase.peek() == "share_reply") {
    co_await ui_runtime::sleep_ms(kReplyWaitPauseMs);
    // The phase is checked besides the run, because begin_invite changes the phase without moving
    // the run number.
    if (!still(p, run) || p.phase.peek() != "share_reply") co_return;
    auto again = ops.finish_oob_live(api, std::string(kPairKey), live);
    finished = co_await std::move(again);
  }
  // Three layers are opened in turn: an error, a wait that ended without an id, and the id. An
  // empty id or "__pair__" itself names no contact, so it counts as a missing hello.
  if (finished && *finished && !(*finished)->empty() && **finished != kPairKey) {
    go_live(s, run, before, live, **finished);
    co_return;
  }
  if (!still(p, run)) co_return;
  stopped(p, finished ? std::string(kNoHello) : finished.error());
}

bool should_auto_start(const Session& s, bool onion) {
  if (!s.dialogs.add_contact_open.read()) return false;
  if (onion ? !s.host.onion_mode.read() : !s.client.pair_now_mode.read()) return false;
  const std::string& phase = s.host.pairing.phase.read();
  // A failed invite has the phase "failed", so it is not retried by itself until a reset brings
  // back "idle".
  return phase.empty() || phase == "idle";
}

namespace {

// Fills in what both modes share; the callers add the handlers that start their own invite and
// code tasks.
lib::P2pPairingPanelProps shared_panel(const Session& s) {
  const PairingSignals& p = s.host.pairing;
  lib::P2pPairingPanelProps props;
  props.phase = p.phase.read();
  props.payload = p.code.read();
  props.busy = p.busy.read() || props.phase == "connecting";
  props.status_line = p.status.read();
  props.scanning = p.scanning.read();
  props.on_toggle_scan = lib::MouseHandler([scanning = p.scanning](Event&) { scanning.set(true); });
  props.on_close_scan = lib::MouseHandler([scanning = p.scanning](Event&) { scanning.set(false); });
  return props;
}

}  // namespace

lib::P2pPairingPanelProps pair_now_panel(const Session& s) {
  lib::P2pPairingPanelProps props = shared_panel(s);
  // The handler holds its own copy of the session, because a click comes long after the reference
  // passed in here may have ended.
  props.on_start_invite = lib::MouseHandler([s](Event&) { ui_runtime::spawn_app(pair_now_invite_task(s)); });
  props.on_code = lib::TextHandler([s](std::string code) { ui_runtime::spawn_app(pair_now_code_task(s, std::move(code))); });
  return props;
}

lib::P2pPairingPanelProps onion_panel(const Session& s) {
  lib::P2pPairingPanelProps props = shared_panel(s);
  // Applying a code also sets busy, but an invite is normally on show by then; the non-empty
  // payload keeps the publishing label away.
  props.busy_label = s.host.pairing.busy.read() && props.payload.empty() ? std::string(kPublishingOnion) : "";
  props.hint = std::string(onion_pair_hint(props.phase));
  props.start_label = std::string(kShowOnionInvite);
  props.on_start_invite = lib::MouseHandler([s](Event&) { ui_runtime::spawn_app(onion_invite_task(s)); });
  props.on_code = lib::TextHandler([s](std::string code) { ui_runtime::spawn_app(onion_code_task(s, std::move(code))); });
  return props;
}

}  // namespace quarn_app::gui
