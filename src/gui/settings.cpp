/*
 * Turns the settings screen's actions into API calls, link frames and signal writes: profile, git
 * remotes, Tor start, device pairing and sign-out. Tasks take the API handle from the client
 * context, wait for the answer and then write the outcome into signals, usually after checking
 * that those are still alive, since the screen can go while a task waits. Pairing is driven by the
 * shared PairState: a code is shown or applied, snapshots cross the link, each side records a
 * choice, and the merge runs once the choices agree. Signing out clears that same state and
 * finishes by stopping Tor.
 */
#include "gui/settings.hpp"

#include <algorithm>
#include <charconv>

#include <quarn_client/drive.hpp>
#include <quarn_client/tor_native.hpp>
#include <quarn_live/state.hpp>
#include <support/text.hpp>

#include "gui/device_tap.hpp"
#include "gui/live.hpp"
#include "gui/session.hpp"
#include "gui/tor_control.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using quarn_client::connect::SavedRemote;
using quarn_client::ops::AttachedRemote;
using quarn_live::text_of;
using support::Json;

namespace {

std::string trimmed(std::string_view text) { return std::string(support::trim_ascii_space(text)); }

// Gives null for a body that is not an object as well as for a missing key, so callers can probe
// any response without checking its shape first.
const Json* member(const Json& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

}  // namespace

// ---- the own name and handle ----

std::string subtitle_with_handle(std::string_view subtitle, std::string_view handle) {
  // The separator is a middle dot in UTF-8 with a space on each side. Everything from it onward is
  // kept, so "@old · 12ab" with the handle "new" becomes "@new · 12ab"; a subtitle without the
  // separator becomes just "@new".
  static constexpr std::string_view kDot = " \xC2\xB7 ";
  const std::size_t dot = subtitle.find(kDot);
  std::string out = "@" + std::string(handle);
  if (dot != std::string_view::npos) out += subtitle.substr(dot);
  return out;
}

ui_runtime::Task<void> save_identity(ClientCtx client, lib::AppStateSignal state,
                                     std::optional<lib::ToastController> toast, std::string name, std::string handle) {
  const quarn_client::handle::ApiHandlePtr api = client.api.peek();
  if (!api) co_return;
  // The route takes both texts and stores them as given, so an empty handle
  // would wipe the stored one and the old handle would be gone after a
  // restart. An empty handle means "keep it": send the stored one instead.
  std::string sent_handle = handle;
  if (sent_handle.empty()) {
    auto reading = api->dispatch("GET", "/profile", Json::object());
    const api_core::Response stored = co_await std::move(reading);
    // A status other than 200, a missing "secrets" object and a missing handle all end as a null
    // pointer, so the single test below covers them.
    const Json* secrets = stored.status == 200 ? member(stored.body, "secrets") : nullptr;
    const Json* kept = secrets != nullptr ? member(*secrets, "handle") : nullptr;
    // Without the stored handle the save would lose it; a failed save is silent.
    if (kept == nullptr || !kept->is_string()) co_return;
    sent_handle = kept->as_string();
  }
  auto saving = api->dispatch("PUT", "/profile", Json::object({{"displayName", name}, {"handle", sent_handle}}));
  const api_core::Response r = co_await std::move(saving);
  // The shown name changes only after the API has accepted it, and only if the application state
  // outlived the wait.
  if (r.status != 200 || !state.alive()) co_return;
  state.with_mut([&](auto& s) {
    s.me.display_name = name;
    // Tests the handle as typed, not the one sent: when the stored handle was sent back, the
    // subtitle already shows it and stays untouched.
    if (!handle.empty()) s.me.subtitle = subtitle_with_handle(s.me.subtitle, handle);
  });
  if (toast) toast->show(lib::ToastMessage{"Profile saved", std::nullopt, lib::ToastKind::Success});
}

// ---- the git remotes ----

std::vector<SavedRemote> saved_after(std::vector<SavedRemote> saved, const std::vector<AttachedRemote>& list,
                                     const std::optional<SavedRemote>& added) {
  // URLs are compared trimmed on both sides, so attaching a remote again replaces its stored
  // username and token in place instead of adding a second entry.
  if (added) {
    const std::string url = trimmed(added->url);
    auto same = std::find_if(saved.begin(), saved.end(), [&](const SavedRemote& r) { return trimmed(r.url) == url; });
    if (same != saved.end()) *same = *added;
    else saved.push_back(*added);
  }
  // The API's list decides what survives: a saved remote it does not name is dropped, and an empty
  // list empties the result.
  std::erase_if(saved, [&](const SavedRemote& r) {
    return std::none_of(list.begin(), list.end(), [&](const AttachedRemote& a) { return a.url == r.url; });
  });
  return saved;
}

void apply_attached_remotes(const ClientCtx& client, std::vector<AttachedRemote> list, std::optional<SavedRemote> added) {
  std::vector<SavedRemote> saved = saved_after(client.saved_remotes.peek(), list, added);
  // Must be read before the list is moved into its signal on the next line.
  const bool local_only = list.empty();
  client.attached_remotes.set(std::move(list));
  client.saved_remotes.set(saved);
  client.local_only.set(local_only);
  // The saved connection follows in a task of its own, after the lists
  // have been shown.
  ui_runtime::spawn_app([](std::string password, std::string cors, std::string workdir, std::vector<SavedRemote> remotes,
                           bool local) -> ui_runtime::Task<void> {
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would die with the temporary lambda object.
    persist_saved(password, cors, workdir, remotes, "", local);
    co_return;
  }(client.password.peek(), client.cors_proxy.peek(), client.workdir.peek(), std::move(saved), local_only));
}

ui_runtime::Task<void> attach_remote(ClientCtx client, RemoteForm form, bool force) {
  const quarn_client::handle::ApiHandlePtr api = client.api.peek();
  if (!api) co_return;
  form.busy.set(true);
  form.error.set("");
  form.force_open.set(false);
  // Copied before the wait, so the remote saved on success is the one that was sent, even if the
  // fields are edited meanwhile.
  const SavedRemote typed{form.url.peek(), form.username.peek(), form.token.peek()};
  Json body = Json::object({{"url", typed.url}, {"username", typed.username}, {"token", typed.token}});
  if (force) body.set("force", true);
  auto attaching = api->dispatch("POST", "/sync/attach-remote", std::move(body));
  const api_core::Response r = co_await std::move(attaching);
  if (!form.busy.alive()) co_return;
  form.busy.set(false);
  const Json* needs = member(r.body, "needsOverwrite");
  // A conflict counts as a request to overwrite only when the flag is a true boolean and the
  // action is "forcePush". The form then opens its force option and keeps its fields, so a second
  // call with force set can send the same remote again. Any other 409 falls through to the error
  // handling below.
  if (r.status == 409 && needs != nullptr && needs->is_bool() && needs->as_bool() && text_of(r.body, "action") == "forcePush") {
    form.force_open.set(true);
    co_return;
  }
  if (r.status == 200) {
    form.auth_failed.set(false);
    apply_attached_remotes(client, quarn_client::ops::attached_remotes(r.body), typed);
    // The fields are emptied only on success; after a failure they stay filled for another
    // attempt.
    form.url.set("");
    form.username.set("");
    form.token.set("");
    client.notice.set(std::string(kRemoteAttached));
    co_return;
  }
  const Json* auth = member(r.body, "authFailed");
  // Written on every ordinary failure, so a later error of another kind clears an earlier
  // authentication mark.
  form.auth_failed.set(auth != nullptr && auth->is_bool() && auth->as_bool());
  const Json* error = member(r.body, "error");
  // The API's texts name a remote without its credentials already.
  form.error.set(error != nullptr && error->is_string() ? error->as_string() : device_pair::diagnostic(r.body));
}

ui_runtime::Task<void> detach_remote(ClientCtx client, RemoteForm form, std::string url) {
  const quarn_client::handle::ApiHandlePtr api = client.api.peek();
  if (!api) co_return;
  form.busy.set(true);
  form.error.set("");
  auto detaching = api->dispatch("POST", "/sync/detach-remote", Json::object({{"url", url}}));
  const api_core::Response r = co_await std::move(detaching);
  if (!form.busy.alive()) co_return;
  form.busy.set(false);
  if (r.status == 200) {
    // Nothing is added here, so the saved list can only shrink to what the API still lists.
    apply_attached_remotes(client, quarn_client::ops::attached_remotes(r.body), std::nullopt);
    client.notice.set(std::string(kRemoteRemoved));
    co_return;
  }
  form.error.set(device_pair::diagnostic(r.body));
}

ui_runtime::Task<void> use_https(ClientCtx client) {
  const quarn_client::handle::ApiHandlePtr api = client.api.peek();
  if (!api) co_return;
  auto telling = api->dispatch("POST", "/sync/socks", Json::object({{"socksProxy", ""}}));
  (void)co_await std::move(telling);
  client.notice.set(std::string(kUsingHttps));
}

CopyNotices copy_notices(Sig<std::string> notice) {
  // Takes the copied text because the callback's type asks for it, but leaves it out, so the URL
  // itself does not appear in the notice.
  return CopyNotices{ui_runtime::Callback<void(std::string)>([notice](std::string) { notice.set("Remote URL copied."); }),
                     ui_runtime::Callback<void()>([notice] { notice.set("Could not copy URL."); }),
                     ui_runtime::Callback<void()>([notice] { notice.set("SOCKS URL copied."); }),
                     ui_runtime::Callback<void()>([notice] { notice.set("Onion address copied."); })};
}

// ---- Tor ----

std::optional<float> tor_progress(std::string_view status) {
  const std::string_view whole = support::trim_ascii_space(status);
  const std::size_t percent = whole.find('%');
  // Without a percent sign the position is npos and the whole text is taken, so "45" and "45%
  // loading" both give 0.45.
  const std::string_view number = support::trim_ascii_space(whole.substr(0, percent));
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must fill the whole part before the percent sign: "Bootstrapped 45%" gives no
  // fraction, because parsing fails at the first letter.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // Written as a negated range so that NaN, which from_chars accepts and which fails every
  // comparison, is rejected along with negative values and values above 100.
  if (!(value >= 0 && value <= 100)) return std::nullopt;
  return static_cast<float>(value / 100.0);
}

ui_runtime::Task<void> settings_begin_tor(ClientCtx client, lib::ToastController toast) {
  const quarn_client::handle::ApiHandlePtr api = client.api.peek();
  // begin_tor raises the busy signal itself, so a second press during a start ends here instead of
  // starting another run.
  if (!api || client.tor_busy.peek()) co_return;
  auto starting = begin_tor(api, std::move(toast), TorSignals(client));
  co_await std::move(starting);
}

// ---- device pairing ----

PairState make_pair_state() {
  using ui_runtime::create_signal;
  auto text = [](std::string v = {}) { return create_signal(std::move(v)); };
  // The values follow the order in which PairState declares its fields, so a new field needs its
  // value at the same place. Both phase and toasted_phase start as "idle", so the first toast
  // check sees no change.
  return PairState{text("idle"), text(), text(), text(), text(), text(), text(), text(), text(), text(), text("idle"),
                   text(), create_signal(false), create_signal(false)};
}

// Clearing last_frame matters as much as the visible texts: otherwise a new pairing would ignore a
// frame equal to the last one of the old pairing.
void reset_pair_state(const PairState& pair) {
  for (const Sig<std::string>* s : {&pair.code, &pair.companion, &pair.error, &pair.remote_snapshot, &pair.my_choice,
                                    &pair.other_choice, &pair.conflicts, &pair.safety_number, &pair.last_frame,
                                    &pair.toasted_error})
    if (!s->peek().empty()) s->set("");
  pair.phase.set("idle");
  pair.toasted_phase.set("idle");
  pair.visible.set(false);
  pair.busy.set(false);
}

PairDeps engine_pair_deps(const ClientCtx& client) {
  PairDeps deps;
  // Captures the signal rather than the handle, so the handle is looked up at each call:
  // dependencies built before login work after it, and give nothing again after sign-out.
  deps.request = [api = client.api]() -> std::optional<device_pair::Request> {
    const quarn_client::handle::ApiHandlePtr handle = api.peek();
    if (!handle) return std::nullopt;
    return device_pair::request_through(handle);
  };
  deps.link = wrapped_device_link(device_pair::engine_link(live_engine()));
  deps.mint = [] { return live_engine().mint_oob_invite(std::string(device_pair::kDeviceKey)); };
  deps.apply = [](std::string code, std::string own_json, std::string own_code) {
    return live_engine().apply_oob_code(std::string(device_pair::kDeviceKey), std::move(code), std::move(own_json),
                                        std::move(own_code));
  };
  return deps;
}

ui_runtime::Task<void> show_pairing_code(PairState pair, PairDeps deps) {
  pair.error.set("");
  pair.busy.set(true);
  pair.visible.set(true);
  // The panel opens in its share phase before the code exists; the busy signal covers the gap
  // until the code is minted.
  pair.phase.set("share");
  auto minting = deps.mint();
  auto minted = co_await std::move(minting);
  if (!pair.busy.alive()) co_return;
  pair.busy.set(false);
  if (!minted) {
    pair.phase.set("failed");
    pair.error.set(minted.error());
    co_return;
  }
  // Code and companion are kept together, as apply_pairing_code later hands both back to the
  // engine along with the other device's code.
  pair.code.set(minted->code);
  pair.companion.set(minted->json);
}

ui_runtime::Task<void> send_own_snapshot(PairState pair, PairDeps deps) {
  const auto request = deps.request();
  if (!request) co_return;
  auto building = device_pair::sendable_snapshot(*request);
  auto snapshot = co_await std::move(building);
  // Either a snapshot that could not be built or a send that timed out puts an error on the
  // screen; other send failures leave no message.
  if (!pair.error.alive()) co_return;
  if (!snapshot) {
    pair.error.set(snapshot.error());
    co_return;
  }
  auto sending = device_pair::send_frame(deps.link, "snapshot", Json::object({{"snapshot", std::move(*snapshot)}}));
  const device_pair::Done sent = co_await std::move(sending);
  // The only send whose loss stops the exchange: the other side never
  // reaches its choice without it.
  if (!sent && sent.error() == device_pair::kLinkTimedOut && pair.error.alive()) pair.error.set(sent.error());
}

ui_runtime::Task<void> apply_pairing_code(PairState pair, PairDeps deps, std::string code) {
  pair.busy.set(true);
  pair.error.set("");
  auto applying = deps.apply(std::move(code), pair.companion.peek(), pair.code.peek());
  auto applied = co_await std::move(applying);
  if (!pair.busy.alive()) co_return;
  pair.busy.set(false);
  if (!applied) {
    pair.error.set(applied.error());
    co_return;
  }
  // The engine answers with a code when the other device has to scan a reply, which then replaces
  // the stored pair. An empty answer means there is nothing more to show, and the phase moves to
  // connecting.
  if (*applied) {
    pair.code.set((*applied)->code);
    pair.companion.set((*applied)->json);
    pair.phase.set("reply");
  } else {
    pair.phase.set("connecting");
  }
  // Runs as its own task, so applying the code finishes without waiting for the link to deliver
  // the snapshot.
  ui_runtime::spawn_app(send_own_snapshot(pair, deps));
}

namespace {

ui_runtime::Task<void> compute_safety_number(PairState pair, PairDeps deps) {
  const auto request = deps.request();
  if (!request) co_return;
  auto snapshotting = device_pair::local_snapshot(*request);
  auto mine = co_await std::move(snapshotting);
  // Without a local snapshot the number stays as it was and no error is shown. The remote snapshot
  // is read after the wait, so the number covers the one held at that moment.
  if (!mine || !pair.safety_number.alive()) co_return;
  pair.safety_number.set(
      device_pair::snapshot_safety_number(*mine, device_pair::parse_or_empty(pair.remote_snapshot.peek())));
}

// Sends one frame and drops the result, so it can be spawned where the sender does not depend on
// delivery. The arguments are taken by value because the task outlives its caller.
ui_runtime::Task<void> tell(device_pair::Link link, std::string op, Json payload) {
  auto sending = device_pair::send_frame(std::move(link), std::move(op), std::move(payload));
  (void)co_await std::move(sending);
}

}  // namespace

void handle_pair_frame(const PairState& pair, const PairDeps& deps, const std::string& text) {
  // Only the directly preceding text is compared. It is recorded before parsing, so an unreadable
  // frame is not parsed again on the next call either.
  if (text.empty() || text == pair.last_frame.peek()) return;
  pair.last_frame.set(text);
  const std::optional<device_pair::Reaction> r = device_pair::read_reaction(text);
  if (!r) return;
  using Op = device_pair::Reaction::Op;
  switch (r->op) {
    case Op::Snapshot:
      // Stored before the tasks below are spawned, since compute_safety_number reads it from the
      // signal, as do the later preview and merge.
      pair.remote_snapshot.set(r->snapshot);
      pair.phase.set("choose");
      pair.visible.set(true);
      // Answers a snapshot with the own one, so both sides get to choose whichever sent first. If
      // the same text comes back, the check at the top ends the exchange.
      ui_runtime::spawn_app(send_own_snapshot(pair, deps));
      ui_runtime::spawn_app(compute_safety_number(pair, deps));
      break;
    // Only recorded; merge_devices compares it with the own choice.
    case Op::Choice: pair.other_choice.set(r->survivor); break;
    case Op::Confirm: pair.phase.set("apply"); break;
    case Op::Cancel:
      pair.phase.set("cancelled");
      pair.error.set(std::string(kOtherCancelled));
      break;
  }
}

ui_runtime::Task<void> choose_survivor(PairState pair, PairDeps deps, std::string choice) {
  // A new choice answers the refusal of the last one.
  pair.error.set("");
  pair.my_choice.set(choice);
  const auto request = deps.request();
  if (!request) co_return;
  auto previewing = device_pair::preview_choice(*request, deps.link, pair.remote_snapshot.peek(), choice);
  auto preview = co_await std::move(previewing);
  if (!pair.error.alive()) co_return;
  if (!preview) {
    pair.error.set(preview.error());
    co_return;
  }
  // Conflicts are set before the phase, so they are in place when the confirm step appears. With
  // none to report, confirming is skipped and the phase goes straight to "apply".
  pair.conflicts.set(*preview);
  pair.phase.set(preview->empty() ? "apply" : "confirm");
}

ui_runtime::Task<void> merge_devices(PairState pair, PairDeps deps) {
  const std::string mine = pair.my_choice.peek();
  // Refuses until this device has chosen and the other side's recorded choice agrees, before any
  // frame or API call goes out.
  if (mine.empty() || !device_pair::choices_agree(mine, pair.other_choice.peek())) {
    pair.error.set(std::string(device_pair::kChoicesDiffer));
    co_return;
  }
  pair.error.set("");
  ui_runtime::spawn_app(tell(deps.link, "confirm", Json::object({{"survivor", mine}})));
  const auto request = deps.request();
  if (!request) co_return;
  // Takes a fresh local snapshot for the merge, while the remote side is the one stored when its
  // frame arrived.
  auto snapshotting = device_pair::local_snapshot(*request);
  auto local = co_await std::move(snapshotting);
  if (!local || !pair.phase.alive()) co_return;
  auto applying = (*request)("POST", "/devices/merge-apply",
                             Json::object({{"confirm", true},
                                           {"local", std::move(*local)},
                                           {"remote", device_pair::parse_or_empty(pair.remote_snapshot.peek())},
                                           {"survivor", mine}}));
  const api_core::Response r = co_await std::move(applying);
  if (!pair.phase.alive()) co_return;
  if (r.status == 200) pair.phase.set("done");
  else pair.error.set("merge: " + device_pair::diagnostic(r.body));
}

ui_runtime::Task<void> cancel_merge(PairState pair, PairDeps deps) {
  // The other device is told in a separate task, so this side shows the cancellation at once even
  // if the link is slow or gone.
  ui_runtime::spawn_app(tell(deps.link, "cancel", Json::object()));
  pair.phase.set("cancelled");
  pair.error.set(std::string(kMergeCancelled));
  co_return;
}

void toast_pair_changes(const PairState& pair, const lib::ToastController& toast) {
  static constexpr std::pair<std::string_view, std::string_view> kToasts[] = {
      {"share", "Show this code on the other device."},
      {"reply", "Scan the reply from the other device."},
      {"connecting", "Connecting to the other device\u2026"},
      {"choose", "Choose which profile to keep."},
      {"apply", "Merging devices\u2026"},
      {"confirm", "Confirm the merge on the other device."},
      {"done", "Devices merged. Conflicting records use the surviving profile."}};
  const std::string phase = pair.phase.peek();
  if (phase != pair.toasted_phase.peek()) {
    // Recorded even for phases without a text, such as "cancelled" or "failed"; those speak
    // through the error toast below.
    pair.toasted_phase.set(phase);
    for (const auto& [name, text] : kToasts) {
      if (name != phase) continue;
      toast.show(lib::ToastMessage{std::string(text), std::nullopt,
                                   phase == "done" ? lib::ToastKind::Success : lib::ToastKind::Info});
    }
  }
  const std::string error = pair.error.peek();
  if (error.empty()) {
    // Forgetting the toasted error once the signal is empty lets the same message be toasted again
    // when a new attempt fails in the same way.
    if (!pair.toasted_error.peek().empty()) pair.toasted_error.set("");
  } else if (error != pair.toasted_error.peek()) {
    pair.toasted_error.set(error);
    toast.show(lib::ToastMessage{error, std::nullopt, lib::ToastKind::Error});
  }
}

// ---- sign-out ----

ui_runtime::Task<void> log_out(ClientCtx client, SessionSwitches session, lib::AppStateSignal state,
                               std::optional<PairState> pair) {
  // The answer is ignored, so a refused or failed logout call still ends the session on this
  // device.
  if (const quarn_client::handle::ApiHandlePtr api = client.api.peek()) {
    auto leaving = api->dispatch("POST", "/auth/logout", Json::object());
    (void)co_await std::move(leaving);
  }
  // The drive's content name key goes with the session's password keys.
  quarn_client::drive::forget_content_name_key();
  if (!client.api.alive()) co_return;
  state.set(parlora_ui::state::AppState{});
  session.loaded.set(false);
  session.session_active.set(false);
  // From here on, actions that look up the handle find none and return at once.
  client.api.set(nullptr);
  client.password.set("");
  if (pair && pair->phase.alive()) reset_pair_state(*pair);
  session.start_view.set(true);
  // Comes last because it waits for Tor to shut down; the session is already cleared and the
  // Connect dialog requested by then. It also outdates a start still under way, which then stops
  // writing its signals.
  auto stopping = stop_tor(TorSignals(client));
  co_await std::move(stopping);
}

}  // namespace quarn_app::gui
