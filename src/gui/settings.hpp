#pragma once
// The settings sections that act: the own name and handle, the git remotes
// of the mailbox, the Tor controls, sign-out, and the pairing of two devices
// of one user with the merge of their mailboxes. The screens hold the
// signals; everything here runs on the interface thread, as tasks where it
// waits on the API or the device link.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/toast.hpp>
#include <quarn_client/connect.hpp>
#include <quarn_client/ops.hpp>
#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "device_pair/device_pair.hpp"
#include "gui/contexts.hpp"

namespace quarn_app::gui {

// What the settings screen needs of the session host beyond the client
// context: the Connect dialog's switch, and the two Tor actions.
struct SessionSwitches {
  Sig<bool> start_view;
  Sig<bool> session_active;
  Sig<bool> loaded;
  friend bool operator==(const SessionSwitches&, const SessionSwitches&) = default;
};

// ---- the own name and handle ----

// PUT "/profile" as typed; on 200 the shown name, and a handle that is not
// empty, change in place. Anything else changes and says nothing.
ui_runtime::Task<void> save_identity(ClientCtx client, parlora_ui::components::AppStateSignal state,
                                     std::optional<parlora_ui::components::ToastController> toast, std::string name,
                                     std::string handle);
// The own subtitle ("@handle · id") with its handle replaced.
std::string subtitle_with_handle(std::string_view subtitle, std::string_view handle);

// ---- the git remotes ----

struct RemoteForm {
  Sig<std::string> url, username, token, error;
  Sig<bool> busy, auth_failed, force_open;
  friend bool operator==(const RemoteForm&, const RemoteForm&) = default;
};
// Attached and saved remotes follow the API's answer; the saved connection
// follows them, without any token (written by a task of its own).
void apply_attached_remotes(const ClientCtx& client, std::vector<quarn_client::ops::AttachedRemote> list,
                            std::optional<quarn_client::connect::SavedRemote> added);
// The saved list after an answer: the new remote in place of the one of the
// same trimmed URL (or appended), then only those the API lists.
std::vector<quarn_client::connect::SavedRemote> saved_after(
    std::vector<quarn_client::connect::SavedRemote> saved, const std::vector<quarn_client::ops::AttachedRemote>& list,
    const std::optional<quarn_client::connect::SavedRemote>& added);
ui_runtime::Task<void> attach_remote(ClientCtx client, RemoteForm form, bool force);
ui_runtime::Task<void> detach_remote(ClientCtx client, RemoteForm form, std::string url);
ui_runtime::Task<void> use_https(ClientCtx client);
inline constexpr std::string_view kRemoteAttached = "Git remote attached. Local history will push.";
inline constexpr std::string_view kRemoteRemoved = "Git remote removed.";
inline constexpr std::string_view kUsingHttps = "Using HTTPS for remotes.";

// The four copy outcomes the remote and Tor panels report on the notice line.
struct CopyNotices {
  ui_runtime::Callback<void(std::string)> remote_copied;
  ui_runtime::Callback<void()> remote_copy_failed;
  ui_runtime::Callback<void()> socks_copied;
  ui_runtime::Callback<void()> onion_copied;
};
CopyNotices copy_notices(Sig<std::string> notice);

// ---- Tor ----

// The bar's fraction of a status text that starts with a percentage.
std::optional<float> tor_progress(std::string_view status);
// The Tor panel's Connect: the session's own start, unless one runs or no
// one is signed in (its Disconnect is the session's `stop_tor`).
ui_runtime::Task<void> settings_begin_tor(ClientCtx client, parlora_ui::components::ToastController toast);

// ---- device pairing ----

struct PairState {
  Sig<std::string> phase, code, companion, error, remote_snapshot, my_choice, other_choice, conflicts, safety_number,
      last_frame, toasted_phase, toasted_error;
  Sig<bool> visible, busy;
  friend bool operator==(const PairState&, const PairState&) = default;
};
// Fresh signals, owned by the calling component (call from a hook).
PairState make_pair_state();
// Back to the start (a sign-out).
void reset_pair_state(const PairState& pair);

// What pairing reaches outside the screen: the API and the live engine.
struct PairDeps {
  std::function<std::optional<device_pair::Request>()> request;  // none before login
  device_pair::Link link;
  std::function<ui_runtime::Task<std::expected<quarn_live::LiveEngine::Code, std::string>>()> mint;
  std::function<ui_runtime::Task<std::expected<std::optional<quarn_live::LiveEngine::Code>, std::string>>(
      std::string code, std::string own_json, std::string own_code)>
      apply;
};
PairDeps engine_pair_deps(const ClientCtx& client);

ui_runtime::Task<void> show_pairing_code(PairState pair, PairDeps deps);
ui_runtime::Task<void> apply_pairing_code(PairState pair, PairDeps deps, std::string code);
ui_runtime::Task<void> send_own_snapshot(PairState pair, PairDeps deps);
ui_runtime::Task<void> choose_survivor(PairState pair, PairDeps deps, std::string choice);
ui_runtime::Task<void> merge_devices(PairState pair, PairDeps deps);
ui_runtime::Task<void> cancel_merge(PairState pair, PairDeps deps);
// A frame text the frame loop left: the reaction of its op, once per text.
void handle_pair_frame(const PairState& pair, const PairDeps& deps, const std::string& text);
// The toasts of phase and error changes, each shown once.
void toast_pair_changes(const PairState& pair, const parlora_ui::components::ToastController& toast);
inline constexpr std::string_view kOtherCancelled = "The other device cancelled. Nothing was changed.";
inline constexpr std::string_view kMergeCancelled = "Merge cancelled. This device was left unchanged.";

// A test page's own pairing road (the program's goes to the live engine).
struct PairSeams {
  std::function<PairDeps(const ClientCtx&)> deps;
};

struct ProfileIdentityProps {
  friend bool operator==(const ProfileIdentityProps&, const ProfileIdentityProps&) = default;
};
// The own name and handle, saved through the API.
ui_runtime::Element ProfileIdentity(const ProfileIdentityProps& props);

// ---- sign-out ----

// Asks the API to log out, then ends the session here: the state emptied,
// the API handle dropped, Tor stopped, the password and the pairing
// cleared, and the Connect dialog shown again.
ui_runtime::Task<void> log_out(ClientCtx client, SessionSwitches session, parlora_ui::components::AppStateSignal state,
                               std::optional<PairState> pair);

}  // namespace quarn_app::gui
