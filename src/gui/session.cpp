#include "gui/session.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <utility>

#include <quarn_client/connect.hpp>
#include <quarn_client/ops.hpp>
#include <quarn_client/tor_native.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <quarn_client/web_storage.hpp>

#include "gui/dialog_checks.hpp"
#include "gui/live.hpp"
#include "gui/tor_control.hpp"
#include "profiles/folders.hpp"
#include <support/encoding.hpp>
#include <support/text.hpp>

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
namespace storage = quarn_client::web_storage;
using quarn_client::connect::SavedConnect;
using quarn_client::connect::SavedRemote;
using quarn_client::handle::ApiHandle;
using quarn_client::handle::ApiHandlePtr;
using support::Json;
using ui_runtime::create_signal;

namespace {

bool blank(std::string_view s) { return support::trim_ascii_space(s).empty(); }

bool is_true(const Json& body, std::string_view key) {
  const Json* v = body.is_object() ? body.find(key) : nullptr;
  return v != nullptr && v->is_bool() && v->as_bool();
}

std::string text_in(const Json& body, std::string_view key) {
  const Json* v = body.is_object() ? body.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The handle the session has, or a new one on an empty in-memory store.
ui_runtime::Task<std::expected<ApiHandlePtr, std::string>> session_api(Session s) {
  if (ApiHandlePtr api = s.client.api.peek()) co_return api;
  auto making = ApiHandle::memory();
  auto made = co_await std::move(making);
  if (!made) co_return std::unexpected(std::move(made.error()));
  s.client.api.set(*made);
  co_return std::move(*made);
}

// Ends a connect-panel task with an error text.
void fail_panel(const Session& s, const std::string& e) {
  s.host.status.set(e);
  s.client.notice.set(e);
  s.host.busy.set(false);
}

void save_profiles_of(const Session& s) { profiles::save_profiles(s.host.profiles.peek()); }

}  // namespace

RefreshCtx Session::refresh() const {
  return RefreshCtx{client.api,         client.contact_ids, client.group_ids,   client.pending_outbound,
                    state,              client.sent_cache,  client.live_contacts, host.connecting,
                    host.offering,      host.failed,        snapshot_loaded,    host.announce,
                    toast,              host.refresh_failure};
}

HostSignals make_host_signals() {
  return HostSignals{
      create_signal(false),
      create_signal(std::uint8_t{0}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(false),
      create_signal(false),
      create_signal(profiles::MailboxProfiles{}),
      create_signal(std::string{}),
      create_signal(true),
      create_signal(false),
      create_signal(false),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(std::uint32_t{0}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(false),
      PairingSignals{create_signal(std::string("idle")), create_signal(std::string{}), create_signal(std::string{}),
                     create_signal(false), create_signal(false), create_signal(std::string{}),
                     create_signal(std::string{}), create_signal(std::uint64_t{0})},
      create_signal(std::string{}),
      create_signal(std::set<std::uint64_t>{}),
      create_signal(std::set<std::string>{}),
      create_signal(std::set<std::string>{}),
      create_signal(std::set<std::string>{}),
      create_signal(std::map<std::string, std::string>{}),
      create_signal(std::map<std::string, std::vector<std::string>>{}),
      DialogErrors{create_signal(std::string{}), create_signal(std::string{}), create_signal(std::string{})},
      create_signal(std::string{}),
      create_signal(false),
      create_signal(std::string{}),
      create_signal(std::string{}),
  };
}

ui_runtime::Task<void> yield_ui() { co_await ui_runtime::sleep_ms(16); }

std::string ensure_workdir(std::string_view folder) {
  const std::string_view t = support::trim_ascii_space(folder);
  if (t.empty()) return storage::default_mailbox_dir();
  return std::string(t);
}

void persist_saved(std::string_view /*password: never stored*/, std::string_view cors_proxy, std::string_view workdir,
                   const std::vector<SavedRemote>& remotes, std::string_view display_name, bool local_only) {
  const std::optional<SavedConnect> previous = storage::native_load_connect(kConnectKey);
  SavedConnect c;
  if (!remotes.empty()) {
    c.url = remotes.front().url;
    c.username = remotes.front().username;
  }
  c.cors_proxy = std::string(cors_proxy);
  c.local_only = local_only;
  c.workdir = std::string(workdir);
  for (const SavedRemote& r : remotes) c.remotes.push_back(SavedRemote{r.url, r.username, ""});
  if (!blank(display_name)) c.display_name = std::string(display_name);
  else if (previous) c.display_name = previous->display_name;
  // Tokens, the password and a password written into a url stay in memory.
  storage::native_save_json(kConnectKey, c.for_persist());
}

bool holds_no_mailbox(std::string_view folder) {
  const auto path = profiles::folder_path(ensure_workdir(folder));
  if (!path) return false;
  const auto kind = profiles::inspect_folder(*path);
  return kind && (*kind == profiles::FolderKind::Missing || *kind == profiles::FolderKind::Empty);
}

namespace {

// For a new mailbox, what is wrong with its password typed twice; "" when
// nothing is (or the mailbox is not new, or no password is typed yet).
std::string password_again_refusal(const Session& s, bool new_mailbox) {
  if (!new_mailbox || blank(s.client.password.peek())) return "";
  const std::string& again = s.host.password_again.peek();
  if (!again.empty() && again == s.client.password.peek()) return "";
  return std::string(again.empty() ? kPasswordAgainMissing : kPasswordsDiffer);
}

}  // namespace

namespace {

// The live transfers this device left unfinished (a kill, a restart) are
// found again in its device store, which names the logged-in profile: it is
// opened before the first hello asks to go on with them.
ui_runtime::Task<void> open_transfer_store(ApiHandlePtr api) {
  auto opening = quarn_client::files::open_device_store(std::move(api), live_engine().transfers());
  (void)co_await std::move(opening);
}

}  // namespace

void start_login(const Session& s, bool overwrite_local) {
  if (s.host.busy.peek()) return;
  // Known for this folder already: refused at once. Otherwise the login
  // task looks first.
  if (s.host.new_mailbox_folder.peek() == s.client.workdir.peek()) {
    if (std::string refused = password_again_refusal(s, s.host.new_mailbox.peek()); !refused.empty()) {
      s.client.notice.set(std::move(refused));
      return;
    }
  }
  s.host.busy.set(true);
  s.host.progress.set(15);
  s.host.status.set("Opening mailbox\u2026");
  s.client.notice.set("");
  ui_runtime::spawn_app(login_task(s, overwrite_local));
}

ui_runtime::Task<void> login_task(Session s, bool overwrite_local) {
  auto step = [&s](std::uint8_t progress, std::string text) {
    if (progress != 0) s.host.progress.set(progress);
    s.host.status.set(std::move(text));
    return yield_ui();
  };
  {
    auto turn = yield_ui();
    co_await std::move(turn);
  }
  auto getting = session_api(s);
  auto got = co_await std::move(getting);
  if (!got) co_return fail_panel(s, got.error());
  ApiHandlePtr api = std::move(*got);

  std::vector<SavedRemote> remotes;
  if (!s.client.local_only.peek()) {
    remotes.push_back(SavedRemote{s.host.remote_url.peek(), s.host.remote_user.peek(), s.host.remote_token.peek()});
  }
  std::string workdir = ensure_workdir(s.client.workdir.peek());
  s.client.workdir.set(workdir);
  quarn_client::ops::LoginRequest request{remotes,   s.client.password.peek(), s.client.cors_proxy.peek(),
                                          s.client.local_only.peek(), workdir, overwrite_local};
  // The form's own errors come before anything touches the folder.
  if (auto body = quarn_client::ops::login_body(request); !body) co_return fail_panel(s, body.error());
  // Whether the folder is a new mailbox is looked at before the folder is
  // prepared (which makes a missing one), so a password typed once for a
  // mailbox not there yet is caught even before the panel's own look came.
  // A refused password leaves a missing folder as it was.
  const bool refused_if_new = !password_again_refusal(s, true).empty();
  auto checking = ui_runtime::spawn_blocking([workdir, overwrite_local, refused_if_new] {
    const bool fresh = holds_no_mailbox(workdir);
    std::expected<profiles::LoginFolder, std::string> prepared = std::unexpected(std::string());
    if (!fresh || !refused_if_new) prepared = profiles::prepare_login_folder(workdir, overwrite_local);
    return std::pair(fresh, std::move(prepared));
  });
  auto [fresh, checked] = co_await std::move(checking);
  s.host.new_mailbox_folder.set(workdir);
  if (s.host.new_mailbox.peek() != fresh) s.host.new_mailbox.set(fresh);
  if (std::string refused = password_again_refusal(s, fresh); !refused.empty()) {
    // As when the panel knew at once: the dialog says it, nothing started.
    s.host.status.set("");
    s.host.progress.set(0);
    s.client.notice.set(std::move(refused));
    s.host.busy.set(false);
    co_return;
  }
  if (!checked) co_return fail_panel(s, checked.error());
  // From here on the folder is the one resolved: a link is followed once, and
  // the user sees where it led.
  std::string said;
  if (checked->link) {
    workdir = checked->dir.string();
    request.workdir = workdir;
    s.client.workdir.set(workdir);
    said = checked->link->string() + " is a link; the mailbox is in " + workdir + ".";
    s.host.status.set(said);
  }

  auto logging_in = quarn_client::ops::login(api, std::move(request));
  auto answer = co_await std::move(logging_in);
  if (!answer) {
    if (answer.error() == quarn_client::ops::kAdoptRemote) {
      s.host.busy.set(false);
      s.host.status.set("");
      s.host.progress.set(0);
      s.host.adopt_question.set(true);
      co_return;
    }
    co_return fail_panel(s, answer.error());
  }
  s.host.adopt_question.set(false);
  if (const Json* kept = answer->is_object() ? answer->find("keptFiles") : nullptr; kept && kept->is_array()) {
    std::string names;
    for (const Json& k : kept->items()) {
      if (!k.is_string()) continue;
      names += (names.empty() ? "" : ", ") + k.as_string();
    }
    if (!names.empty()) {
      said += std::string(said.empty() ? "" : " ") + "Kept in the folder, being none of the mailbox's: " + names + ".";
    }
  }

  auto asking = api->dispatch("GET", "/auth/session", Json::object());
  const api_core::Response session = co_await std::move(asking);
  s.client.attached_remotes.set(quarn_client::ops::attached_remotes(session.body));
  s.client.saved_remotes.set(remotes);

  if (is_true(session.body, "hasProfile")) {
    auto s1 = step(55, "Refreshing protocol keys\u2026");
    co_await std::move(s1);
    auto rotating = api->dispatch("POST", "/profile/rotate-prekeys", Json::object());
    (void)co_await std::move(rotating);
    auto s2 = step(70, "Saving session\u2026");
    co_await std::move(s2);
    s.host.keys_ready.set(true);
  } else {
    // A new profile's name is what its contacts will see: none is made up.
    std::string name(support::trim_ascii_space(s.host.display_name.peek()));
    if (name.empty()) {
      auto closing = api->dispatch("POST", "/auth/logout", Json::object());
      (void)co_await std::move(closing);
      co_return fail_panel(s, std::string(kNameMissing));
    }
    auto s1 = step(40, "Generating keys\u2026");
    co_await std::move(s1);
    const std::string handle = quarn_client::ops::slug_handle(name);
    auto setting_up = api->dispatch("POST", "/profile/setup",
                                    Json::object({{"displayName", name}, {"handle", handle}, {"useDemoKeys", false}}));
    const api_core::Response setup = co_await std::move(setting_up);
    if (setup.status != 200) co_return fail_panel(s, "Profile setup: " + quarn_client::ops::answer_text(setup.body));
    auto s2 = step(0, "Generating protocol keys\u2026");
    co_await std::move(s2);
    s.host.keys_ready.set(true);
  }
  auto s3 = step(70, "Saving session\u2026");
  co_await std::move(s3);

  const std::string password = s.client.password.peek();
  const std::string display_name = s.host.display_name.peek();
  persist_saved(password, s.client.cors_proxy.peek(), workdir, remotes, display_name, s.client.local_only.peek());
  s.host.profiles.set(profiles::remember_profile(s.host.profiles.peek(), workdir, display_name));
  save_profiles_of(s);
  s.host.open_folder.set(workdir);
  s.host.open_password.set(password);

  std::string device;
  if (auto stored = storage::native_load_string(kDeviceKey); stored && !blank(*stored)) {
    device = *stored;
  } else {
    device = "dev-" + std::to_string(quarn_client::ui_adapter::now_millis());
    storage::native_save_string(kDeviceKey, device);
  }
  // The label is published to contacts, who see it beside this device: it
  // names the kind of device, never "This device", which reads wrong to them.
  auto ensuring = api->dispatch("POST", "/devices/ensure",
                                Json::object({{"id", device}, {"label", "Desktop"}, {"platform", "native"}}));
  (void)co_await std::move(ensuring);

  s.host.progress.set(100);
  s.host.status.set("Ready");
  s.host.busy.set(false);
  s.dialogs.session_active.set(true);
  // Message ids go over live links and must not repeat after a restart: the
  // counter starts from the clock.
  const auto from_clock = static_cast<std::uint64_t>(quarn_client::ui_adapter::now_millis());
  if (s.client.counter.peek() < from_clock) s.client.counter.set(from_clock);
  s.host.start_view.set(false);
  s.host.password_again.set("");
  s.host.announce.set(true);
  // What the folder's checks found (a link followed, entries kept) goes to
  // the user in a toast, the Connect dialog that could say it being gone.
  s.toast.show(lib::ToastMessage{said.empty() ? std::string("Decrypting mailbox\u2026") : said, std::nullopt,
                                 lib::ToastKind::Info});
  // The chats first, as they are on the disk; then what the mailboxes hold.
  ui_runtime::spawn_app(open_transfer_store(api));
  ui_runtime::spawn_app(snapshot_refresh(s.refresh()));
  // Tor for this device, beside the first refresh; its links are the live
  // engine's to use once it is up.
  if (quarn_client::tor_native::tor_at_login()) ui_runtime::spawn_app(begin_tor(api, s.toast, s.client));
  round_now(s);
}

void restore_session(const Session& s) {
  if (std::optional<SavedConnect> saved = storage::native_load_connect(kConnectKey)) {
    // A record from before secrets were kept out of it is cleaned the first
    // time it is read: tokens, the password, passwords inside urls.
    if (saved->has_plaintext_token() || !saved->encryption_password.empty()) {
      storage::native_save_json(kConnectKey, saved->for_persist());
    }
    const SavedConnect shown = saved->for_persist();
    s.client.cors_proxy.set(shown.cors_proxy);
    s.client.local_only.set(shown.local_only);
    s.host.remote_url.set(shown.url);
    s.host.remote_user.set(shown.username);
    s.host.remote_token.set("");
    if (!blank(shown.workdir)) {
      s.client.workdir.set(shown.workdir);
      s.host.open_folder.set(shown.workdir);
    }
    if (!blank(shown.display_name)) s.host.display_name.set(shown.display_name);
    std::vector<SavedRemote> remotes = shown.remotes_to_login();
    std::vector<quarn_client::ops::AttachedRemote> attached;
    for (const SavedRemote& r : remotes) attached.push_back({r.url, "origin", false});
    s.client.saved_remotes.set(std::move(remotes));
    s.client.attached_remotes.set(std::move(attached));
  }
  profiles::MailboxProfiles list = profiles::load_profiles();
  const std::string folder = s.client.workdir.peek();
  profiles::seed_from_workdir(list, folder, s.host.display_name.peek());
  if (blank(list.last)) {
    list.last = folder;
  } else if (list.last != folder) {
    s.client.workdir.set(list.last);
    if (auto name = profiles::display_name_for(list, list.last)) s.host.display_name.set(*name);
    s.client.password.set(s.host.open_folder.peek() == list.last ? s.host.open_password.peek() : std::string());
  }
  s.host.profiles.set(std::move(list));
  save_profiles_of(s);
}

void choose_profile(const Session& s, const std::string& path) {
  s.client.workdir.set(path);
  // A name never carries over either: a new mailbox's profile is named by
  // whoever makes it, not after the last one opened here.
  const auto name = profiles::display_name_for(s.host.profiles.peek(), path);
  s.host.display_name.set(name ? *name : std::string());
  // A password never carries over to another mailbox.
  s.client.password.set(path == s.host.open_folder.peek() ? s.host.open_password.peek() : std::string());
}

ui_runtime::Task<void> browse_folder(Session s, FolderChooser chooser) {
  auto choosing = chooser(s.client.workdir.peek());
  if (auto chosen = co_await std::move(choosing)) s.client.workdir.set(*chosen);
}

namespace {

void remember_and_choose(const Session& s, const std::string& folder) {
  s.host.profiles.set(profiles::remember_profile(s.host.profiles.peek(), folder, s.host.display_name.peek()));
  save_profiles_of(s);
  choose_profile(s, folder);
}

}  // namespace

ui_runtime::Task<void> add_profile(Session s, FolderChooser chooser) {
  auto choosing = chooser(s.client.workdir.peek());
  const std::optional<std::string> chosen = co_await std::move(choosing);
  if (!chosen) co_return;
  remember_and_choose(s, *chosen);
}

void add_typed_profile(const Session& s, const std::string& typed) {
  const std::string folder(support::trim_ascii_space(typed));
  if (folder.empty() || folder.front() != '/') {
    s.client.notice.set("Type the mailbox folder's full path, starting with /.");
    return;
  }
  s.client.notice.set("");
  s.host.typed_folder.set("");
  remember_and_choose(s, folder);
}

void answer_reset(const Session& s, bool yes) {
  if (!yes) {
    s.host.reset_question.set(false);
    return;
  }
  if (s.host.busy.peek()) return;
  if (blank(s.client.password.peek())) {
    s.client.notice.set("Enter the mailbox password first.");
    return;
  }
  s.host.busy.set(true);
  s.host.progress.set(20);
  s.host.status.set("Checking password\u2026");
  s.client.notice.set("");
  ui_runtime::spawn_app(reset_task(s));
}

ui_runtime::Task<void> reset_task(Session s) {
  {
    auto turn = yield_ui();
    co_await std::move(turn);
  }
  auto getting = session_api(s);
  auto got = co_await std::move(getting);
  if (!got) co_return fail_panel(s, got.error());
  ApiHandlePtr api = std::move(*got);
  const std::string workdir = ensure_workdir(s.client.workdir.peek());
  s.client.workdir.set(workdir);

  // Only a mailbox is ever deleted: the password check below logs in, and a
  // login makes a mailbox of any empty folder.
  auto checking = ui_runtime::spawn_blocking([workdir] { return profiles::check_reset_folder(workdir); });
  auto checked = co_await std::move(checking);
  if (!checked) co_return fail_panel(s, checked.error());

  quarn_client::ops::LoginRequest request{{}, s.client.password.peek(), "", true, workdir, false};
  auto logging_in = quarn_client::ops::login(api, std::move(request));
  auto answer = co_await std::move(logging_in);
  if (!answer) co_return fail_panel(s, answer.error());
  // A password that opens no profile proves nothing about this mailbox.
  const bool proven = is_true(*answer, "hasProfile");

  // Whatever the check found, the mailbox is closed before anything else.
  auto closing = api->dispatch("POST", "/auth/logout", Json::object());
  (void)co_await std::move(closing);
  if (!proven) co_return fail_panel(s, "That password opens no profile in this mailbox. Nothing was deleted.");

  s.host.progress.set(70);
  s.host.status.set("Deleting mailbox\u2026");
  {
    auto turn = yield_ui();
    co_await std::move(turn);
  }
  api.reset();
  s.client.api.set(nullptr);
  co_await ui_runtime::sleep_ms(80);

  auto deleting = ui_runtime::spawn_blocking([workdir] { return profiles::delete_mailbox_folder(workdir); });
  auto deleted = co_await std::move(deleting);
  if (!deleted) {
    s.host.status.set(deleted.error());
    s.client.notice.set("Could not delete mailbox: " + deleted.error());
    s.host.busy.set(false);
    co_return;
  }
  s.host.progress.set(100);
  s.host.status.set("Mailbox reset");
  s.host.busy.set(false);
  s.host.reset_question.set(false);
  std::string kept;
  for (const std::string& name : *deleted) kept += (kept.empty() ? "" : ", ") + name;
  s.client.notice.set("Mailbox reset. Continue to create this profile again." +
                      (kept.empty() ? std::string() : " Kept in the folder, being none of the mailbox's: " + kept + "."));
}

void clear_session_fields(const Session& s) {
  for (const auto& field : {s.host.remote_token, s.host.open_password, s.host.password_again, s.client.password,
                            s.host.peer_url, s.host.peer_name, s.host.peer_user, s.host.peer_token,
                            s.host.group_title, s.host.display_name}) {
    if (!field.peek().empty()) field.set("");
  }
  if (!s.host.group_ticked.peek().empty()) s.host.group_ticked.set({});
  std::vector<SavedRemote> remotes = s.client.saved_remotes.peek();
  bool had_token = false;
  for (SavedRemote& r : remotes) {
    had_token = had_token || !r.token.empty();
    r.token.clear();
  }
  if (had_token) s.client.saved_remotes.set(std::move(remotes));
}

bool loops_may_run(const Session& s) {
  return s.client.api.peek() != nullptr && s.dialogs.session_active.peek() && s.host.keys_ready.peek();
}

bool own_push_pending(const Json& poll_answer) {
  const Json* metrics = poll_answer.is_object() ? poll_answer.find("metrics") : nullptr;
  const Json* own = metrics != nullptr && metrics->is_object() ? metrics->find("own_push") : nullptr;
  return own != nullptr && own->is_object() && is_true(*own, "dirty");
}

namespace {
std::optional<std::int64_t> offers_wait_setting();

// With the round wait set (the tests that time rounds), a contact's mailbox
// that failed, or whose texts were skipped or unreadable, is told on stdout
// beside the round's line, and so is a round that filed new texts: a run that
// waited in vain shows which side stopped where.
void tell_poll_trouble(const api_core::Response& poll) {
  if (!offers_wait_setting()) return;
  if (poll.status != 200) {
    std::printf("poll-failed %d %s\n", poll.status, poll.body.dump().c_str());
    std::fflush(stdout);
    return;
  }
  const Json* metrics = poll.body.is_object() ? poll.body.find("metrics") : nullptr;
  if (metrics == nullptr || !metrics->is_object()) return;
  if (const Json* own = metrics->find("own_sync_error"); own != nullptr && !own->is_null()) {
    std::printf("poll own-sync-error %s\n", own->dump().c_str());
    std::fflush(stdout);
  }
  const Json* details = metrics->find("contacts_detail");
  if (details == nullptr || !details->is_array()) return;
  for (const Json& d : details->items()) {
    const Json* error = d.is_object() ? d.find("error") : nullptr;
    const auto count = [&](const char* key) {
      const Json* v = d.is_object() ? d.find(key) : nullptr;
      return v != nullptr && v->is_integer() ? v->as_int() : 0;
    };
    if ((error != nullptr && !error->is_null()) || count("new_messages") != 0 || count("skipped_outbound") != 0 ||
        count("unreadable") != 0) {
      std::printf("poll %s\n", d.dump().c_str());
      std::fflush(stdout);
    }
  }
}
}  // namespace

ui_runtime::Task<void> offers_round(Session s) {
  if (!loops_may_run(s)) co_return;
  ApiHandlePtr api = s.client.api.peek();
  auto polling = quarn_client::ops::poll_mailboxes(api);
  const api_core::Response poll = co_await std::move(polling);
  tell_poll_trouble(poll);
  if (poll.status == 200) {
    const OwnSync sync =
        read_own_sync(poll.body, s.client.own_sync.peek(), static_cast<std::int64_t>(support::now_ms()));
    if (sync != s.client.own_sync.peek()) s.client.own_sync.set(sync);
  }
  // The live engine's half: signaling applied and published, links
  // promoted; it pushes when it changed anything.
  auto signaling = live_signaling(s, poll.status == 200 ? poll.body : Json::object());
  const bool pushed = co_await std::move(signaling);
  if (!pushed && poll.status == 200 && own_push_pending(poll.body)) {
    auto pushing = api->dispatch("POST", "/push", Json::object());
    (void)co_await std::move(pushing);
  }
  auto refreshing = snapshot_refresh(s.refresh());
  co_await std::move(refreshing);
}

void round_now(const Session& s) {
  ui_runtime::spawn_app(loops_may_run(s) ? offers_round(s) : snapshot_refresh(s.refresh()));
}

namespace {
// The wait kOffersWaitSetting sets; nothing when it is unset or no positive
// number.
std::optional<std::int64_t> offers_wait_setting() {
  const char* v = std::getenv(std::string(kOffersWaitSetting).c_str());
  if (v == nullptr) return std::nullopt;
  std::int64_t ms = 0;
  const std::string_view text(v);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return ms;
}
}  // namespace

ui_runtime::Task<void> offers_loop(Session s) {
  const std::optional<std::int64_t> set_wait = offers_wait_setting();
  for (std::uint64_t n = 1;; ++n) {
    const auto began = std::chrono::steady_clock::now();
    auto round = offers_round(s);
    co_await std::move(round);
    if (set_wait) {
      // The round's number, then how long it took (ms).
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      std::printf("offers-round %llu %lld\n", static_cast<unsigned long long>(n), static_cast<long long>(took.count()));
      std::fflush(stdout);
    }
    co_await ui_runtime::sleep_ms(set_wait.value_or(kOffersWaitMs));
  }
}

Json add_contact_body(const std::string& git_url, const std::string& display_name, const std::string& username,
                      const std::string& token) {
  Json body = Json::object({{"gitUrl", git_url}, {"displayName", display_name}, {"verify", true}, {"allowPending", true}});
  if (!blank(username)) body.push("username", username);
  if (!blank(token)) body.push("token", token);
  return body;
}

ui_runtime::Task<void> add_contact_task(Session s) {
  ApiHandlePtr api = s.client.api.peek();
  if (!api) co_return;
  const Sig<std::string> error = s.host.errors.add_contact;
  error.set("");
  const std::string name(support::trim_ascii_space(s.host.peer_name.peek()));
  const std::string url(support::trim_ascii_space(s.host.peer_url.peek()));
  std::vector<std::pair<std::string, std::string>> known;
  for (const auto& contact : s.state.peek().contacts) known.emplace_back(contact.display_name, contact.git_url);
  if (std::string refused = add_contact_refusal(name, url, known); !refused.empty()) {
    error.set(std::move(refused));
    co_return;
  }
  Json body = add_contact_body(url, name, s.host.peer_user.peek(), s.host.peer_token.peek());
  auto adding = api->dispatch("POST", "/contacts", std::move(body));
  const api_core::Response r = co_await std::move(adding);
  if (r.status != 200) {
    error.set("Could not add " + name + ": " + reach_problem(quarn_client::ops::answer_text(r.body)) + ".");
    co_return;
  }
  s.dialogs.add_contact_open.set(false);
  for (const auto& field : {s.host.peer_url, s.host.peer_name, s.host.peer_user, s.host.peer_token}) field.set("");
  // Added all the same when its mailbox cannot be reached yet: its chat
  // says so and offers to try again.
  if (text_in(r.body, "connectionStatus") == "pending") {
    s.toast.show(lib::ToastMessage{name + " was added, but " + url + " cannot be reached yet: " +
                                       reach_problem(text_in(r.body, "lastVerifyError")) + ".",
                                   std::nullopt, lib::ToastKind::Info});
  }
  round_now(s);
}

ui_runtime::Task<void> new_group_task(Session s) {
  ApiHandlePtr api = s.client.api.peek();
  if (!api) co_return;
  const Sig<std::string> error = s.host.errors.new_group;
  error.set("");
  if (blank(s.host.group_title.peek())) {
    error.set("Give the group a title.");
    co_return;
  }
  Json ids = Json::array();
  const auto& table = s.client.contact_ids.peek();
  for (std::uint64_t n : s.host.group_ticked.peek()) {
    if (auto it = table.find(n); it != table.end()) ids.push_back(it->second);
  }
  auto creating =
      api->dispatch("POST", "/groups", Json::object({{"title", s.host.group_title.peek()}, {"memberContactIds", ids}}));
  const api_core::Response r = co_await std::move(creating);
  if (r.status != 200) {
    error.set(group_problem(quarn_client::ops::answer_text(r.body)));
    co_return;
  }
  s.dialogs.new_group_open.set(false);
  s.host.group_title.set("");
  s.host.group_ticked.set({});
  ui_runtime::spawn_app(snapshot_refresh(s.refresh()));
}

ui_runtime::Task<void> group_members_task(Session s) {
  ApiHandlePtr api = s.client.api.peek();
  const std::optional<std::uint64_t> group = s.members.group.peek();
  if (!api || !group) co_return;
  const Sig<std::string> error = s.host.errors.members;
  error.set("");
  const auto& groups = s.client.group_ids.peek();
  auto found = groups.find(*group);
  if (found == groups.end()) {
    error.set(group_problem("group not found"));
    co_return;
  }
  const std::string group_id = found->second;
  std::set<std::uint64_t> current;
  if (const auto* chat = s.state.peek().chat(*group); chat != nullptr && chat->group() != nullptr) {
    current.insert(chat->group()->member_ids.begin(), chat->group()->member_ids.end());
  }
  const std::set<std::uint64_t> wanted = s.members.members.peek();
  const auto contacts = s.client.contact_ids.peek();

  Json additions = Json::array();
  for (std::uint64_t n : wanted) {
    if (current.contains(n)) continue;
    if (auto it = contacts.find(n); it != contacts.end()) additions.push_back(it->second);
  }
  if (additions.size() != 0) {
    auto adding = api->dispatch("POST", "/groups/" + group_id + "/members",
                                Json::object({{"memberContactIds", std::move(additions)}}));
    const api_core::Response r = co_await std::move(adding);
    if (r.status != 200) {
      error.set(group_problem(quarn_client::ops::answer_text(r.body)));
      co_return;
    }
  }
  for (std::uint64_t n : current) {
    if (wanted.contains(n)) continue;
    const auto* contact = s.state.peek().contact(n);
    if (contact == nullptr || contact->peer_profile_id.empty()) continue;
    auto removing = api->dispatch("DELETE", "/groups/" + group_id + "/members/" + contact->peer_profile_id,
                                  Json::object());
    const api_core::Response r = co_await std::move(removing);
    if (r.status != 200) {
      error.set(group_problem(quarn_client::ops::answer_text(r.body)));
      co_return;
    }
  }
  s.members.open.set(false);
  ui_runtime::spawn_app(snapshot_refresh(s.refresh()));
}

std::vector<lib::SelectOption> profile_choices(const profiles::MailboxProfiles& list, std::string_view workdir) {
  std::vector<lib::SelectOption> out;
  out.reserve(list.profiles.size() + 1);
  for (const profiles::MailboxProfile& p : list.profiles) out.push_back({p.path, profiles::profile_label(p)});
  const std::string typed(support::trim_ascii_space(workdir));
  if (!typed.empty() && std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.value == typed; })) {
    out.insert(out.begin(), lib::SelectOption{typed, profiles::profile_label({typed, ""})});
  }
  return out;
}

}  // namespace quarn_app::gui
