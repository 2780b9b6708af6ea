#pragma once
// The session host's state and its tasks: the login, the session restore,
// the mailbox folders of the connect panel and the mailbox reset, the two
// mailbox steps of the offers loop, and the three global dialogs' actions.
// Everything here runs on the interface thread; what waits on git, the disk
// or the network is an API request or a blocking job, awaited as a task.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <parlora_ui/components/atoms.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/task.hpp>

#include "gui/contexts.hpp"
#include "gui/refresh.hpp"
#include "profiles/profiles.hpp"

namespace quarn_app::gui {

inline constexpr std::string_view kConnectKey = "quarn:connect";
inline constexpr std::string_view kDeviceKey = "quarn:native-device";
inline constexpr std::int64_t kOffersWaitMs = 10'000;
// A positive number of milliseconds here replaces kOffersWaitMs, and each
// offers round then writes "offers-round <n>" on the standard output: a
// test's way to drive many rounds of the real loop in a short time.
inline constexpr std::string_view kOffersWaitSetting = "QUARN_OFFERS_WAIT_MS";
// What the Connect dialog says when a new mailbox's password is not typed
// twice alike.
inline constexpr std::string_view kPasswordAgainMissing = "Type the password again under Confirm password.";
inline constexpr std::string_view kPasswordsDiffer = "The two passwords differ: type the same one in both fields.";
// What the Connect dialog says when a new profile is given no name.
inline constexpr std::string_view kNameMissing = "Type your display name: it is the name your contacts see.";

// The pairing state of the add-contact dialog: created here, driven by the
// pairing modes.
struct PairingSignals {
  Sig<std::string> phase;
  Sig<std::string> code;
  Sig<std::string> pair_json;
  Sig<bool> busy;
  Sig<bool> scanning;
  Sig<std::string> status;
  Sig<std::string> contact_id;
  // Moved on by every reset: a task that started before it writes nothing.
  Sig<std::uint64_t> run;
  friend bool operator==(const PairingSignals&, const PairingSignals&) = default;
};

// The errors of the dialogs that the host opens, each shown inside its own
// dialog and cleared when the dialog is tried again.
struct DialogErrors {
  Sig<std::string> add_contact;
  Sig<std::string> new_group;
  Sig<std::string> members;
  friend bool operator==(const DialogErrors&, const DialogErrors&) = default;
};

// The host's signals that no context carries.
struct HostSignals {
  // The connect panel.
  Sig<bool> busy;
  Sig<std::uint8_t> progress;
  Sig<std::string> status;
  Sig<std::string> display_name;
  Sig<std::string> remote_url;
  Sig<std::string> remote_user;
  Sig<std::string> remote_token;
  Sig<bool> adopt_question;
  Sig<bool> reset_question;
  Sig<profiles::MailboxProfiles> profiles;
  Sig<std::string> typed_folder;
  // The session.
  Sig<bool> start_view;
  Sig<bool> keys_ready;
  Sig<bool> announce;
  Sig<std::string> open_folder;
  Sig<std::string> open_password;
  Sig<std::uint32_t> last_retry;
  // The add-contact dialog.
  Sig<std::string> peer_url;
  Sig<std::string> peer_name;
  Sig<std::string> peer_user;
  Sig<std::string> peer_token;
  Sig<bool> onion_mode;
  PairingSignals pairing;
  // The new-group dialog.
  Sig<std::string> group_title;
  Sig<std::set<std::uint64_t>> group_ticked;
  // The live engine's bookkeeping: three sets and two maps.
  Sig<std::set<std::string>> connecting;
  Sig<std::set<std::string>> offering;
  Sig<std::set<std::string>> failed;
  Sig<std::map<std::string, std::string>> live_map;
  Sig<std::map<std::string, std::vector<std::string>>> live_lists;
  DialogErrors errors;
  Sig<std::string> refresh_failure;  // the last snapshot refresh's, already shown
  // The chosen folder holds no mailbox yet: its password is asked twice.
  // The look runs on the worker pool, so the answer names the folder it is
  // about; for another folder the login task looks again itself.
  Sig<bool> new_mailbox;
  Sig<std::string> password_again;
  Sig<std::string> new_mailbox_folder;
  friend bool operator==(const HostSignals&, const HostSignals&) = default;
};

// Everything a session task works on.
struct Session {
  ClientCtx client;
  DialogFlags dialogs;
  GroupMembersEdit members;
  HostSignals host;
  parlora_ui::components::AppStateSignal state;
  parlora_ui::components::ToastController toast;
  Sig<bool> snapshot_loaded;
  RefreshCtx refresh() const;
  friend bool operator==(const Session&, const Session&) = default;
};

// Fresh host signals, owned by the calling component (call from a hook
// initialiser).
HostSignals make_host_signals();

// Gives the interface a turn: a 16 ms timer.
ui_runtime::Task<void> yield_ui();
// The trimmed folder, or the default mailbox folder for a blank one.
std::string ensure_workdir(std::string_view folder);

// Writes the saved connection without any secret: no token, no password.
void persist_saved(std::string_view password, std::string_view cors_proxy, std::string_view workdir,
                   const std::vector<quarn_client::connect::SavedRemote>& remotes, std::string_view display_name,
                   bool local_only);

// Whether the folder (as typed; blank: the default one) holds no mailbox
// yet: missing or empty. Runs on the worker pool.
bool holds_no_mailbox(std::string_view folder);
// Starts a login unless one runs (the busy flag); a new mailbox's password
// must have been typed twice alike.
void start_login(const Session& s, bool overwrite_local);
ui_runtime::Task<void> login_task(Session s, bool overwrite_local);
// Refills the connect form from the saved connection and the profile list;
// never logs in.
void restore_session(const Session& s);

// The connect panel's folder actions. The chooser resumes with the chosen
// folder or nothing; it never runs a loop of its own.
using FolderChooser = std::function<ui_runtime::Task<std::optional<std::string>>(std::string current)>;
// What a test page provides in place of the desktop: its folder chooser,
// and a place where the host leaves its session for the test to look at.
struct HostSeams {
  FolderChooser choose;
  std::shared_ptr<std::optional<Session>> session;
};
// The desktop's folder chooser, opened at `current`.
ui_runtime::Task<std::optional<std::string>> pick_mailbox_dir(std::string current);
void choose_profile(const Session& s, const std::string& path);
ui_runtime::Task<void> browse_folder(Session s, FolderChooser chooser);
ui_runtime::Task<void> add_profile(Session s, FolderChooser chooser);
// Remembers a typed folder as a profile and chooses it; a path that is not
// a full one is refused in the panel.
void add_typed_profile(const Session& s, const std::string& typed);

// The answer to the reset question, and the reset itself.
void answer_reset(const Session& s, bool yes);
ui_runtime::Task<void> reset_task(Session s);

// One round of the offers loop's mailbox steps: poll the contacts'
// mailboxes, push the own one when its last write is not pushed yet, and
// refresh. The loop does a round only while `api` is set and both the
// session-active and keys-ready flags are on.
bool loops_may_run(const Session& s);
// After a sign-out: nothing typed for the session stays in a field or in
// memory (the remote's token, the passwords, the add-contact dialog's
// address, name and credentials, the new group's), and the remotes kept for
// the session keep their address and user name only. The saved connection's
// remote, user and display name stay in the Connect dialog, as at a start.
void clear_session_fields(const Session& s);
// Whether a poll's answer reports the own mailbox's last write as not yet
// pushed (its metrics' "own_push" "dirty").
bool own_push_pending(const support::Json& poll_answer);
ui_runtime::Task<void> offers_round(Session s);
ui_runtime::Task<void> offers_loop(Session s);
// A round at once beside the loop's own: after a login, a contact added or
// a contact reached at last, what waits in the mailboxes comes then, not
// at the loop's next turn up to ten seconds later. Outside a session, a
// snapshot refresh only.
void round_now(const Session& s);

// The body of the add-contact request: the fields as typed, the user name
// and the token only when not blank.
support::Json add_contact_body(const std::string& git_url, const std::string& display_name,
                               const std::string& username, const std::string& token);

// The three dialogs' actions.
ui_runtime::Task<void> add_contact_task(Session s);
ui_runtime::Task<void> new_group_task(Session s);
ui_runtime::Task<void> group_members_task(Session s);

// The profile choices of the connect panel: every remembered folder, and in
// front the typed folder when it is not among them.
std::vector<parlora_ui::components::SelectOption> profile_choices(const profiles::MailboxProfiles& list,
                                                                  std::string_view workdir);

}  // namespace quarn_app::gui
