/*
 * Builds the frame around the application's pages: it creates the session's signals once, bundles
 * them into one Session of handles and hands that to the dialogs, the event handlers and the
 * background tasks. The signals are published as contexts before the router is rendered, because
 * pages such as the chat page look them up there. Effects react to changed values (a retry, a
 * pairing mode, a sign-out, another folder), while the futures started at mount restore the
 * session and run the offers, live frame and window close loops. The dialogs hold no state of
 * their own: each is drawn from signals while its open flag is set, and its buttons start tasks
 * that work on the same Session.
 */
#include "gui/client_host.hpp"

#include <office_ui/hosts/unsaved.hpp>
#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/connectivity.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/router.hpp>
#include <webview_host/desktop_context.hpp>

#include "ai_native/context.hpp"
#include "gui/chat_page.hpp"
#include "gui/contexts.hpp"
#include "gui/live.hpp"
#include "gui/route.hpp"
#include "gui/session.hpp"
#include "gui/pairing.hpp"
#include "gui/settings.hpp"
#include "gui/tor_control.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

// Callers build a dialog only while its signal says it is open, so closing one means that
// `on_close` has to change that signal; nothing here hides it.
Element dialog(std::string title, lib::MouseHandler on_close, Element content) {
  return component(lib::OverlayDialog, lib::OverlayDialogProps{std::move(title), true, std::move(on_close),
                                                               std::move(content), std::nullopt});
}

// The field is controlled: it shows what the signal holds and writes each edit back to it. Tasks
// therefore find the typed text in the signal, and a signal cleared elsewhere empties the field.
Element form_field(std::string label, Sig<std::string> value, std::string type = "text") {
  return component(lib::FormField, lib::FormFieldProps{std::move(label), value.read(), std::move(type),
                                                       lib::TextHandler([value](std::string t) { value.set(std::move(t)); })});
}

// A dialog's own error, where the user looks: above its buttons, read out
// as an alert; nothing when there is none.
Element error_line(const std::string& error) {
  if (error.empty()) return ui_runtime::empty();
  return h("p").attr("role", "alert").cls("text-sm text-red-700 dark:text-red-300").text_child(error);
}

// Closes a dialog and forgets its error.
lib::MouseHandler close_dialog(Sig<bool> open, Sig<std::string> error) {
  // The error is cleared together with the flag, or the dialog would open next time with the old
  // refusal still showing. Typed text and ticks are not touched here.
  return lib::MouseHandler([open, error](Event&) {
    open.set(false);
    error.set("");
  });
}

Element button(std::string caption, lib::MouseHandler onclick) {
  return component(lib::Button, lib::ButtonProps{lib::ButtonVariant::Primary, std::move(onclick),
                                                 ui_runtime::text(std::move(caption))});
}

// One row per contact, ticked from `ticked`; a change toggles the contact.
Element contact_ticks(const parlora_ui::state::AppState& state, Sig<std::set<std::uint64_t>> ticked) {
  std::vector<Element> rows;
  const std::set<std::uint64_t>& on = ticked.read();
  for (const auto& contact : state.contacts) {
    // The id is copied because the change handler runs after this render, when a reference into
    // the contact list may no longer be valid.
    const std::uint64_t n = contact.id;
    rows.push_back(h("label")
                   .cls("flex items-center gap-2 text-sm")
                   .key(std::to_string(n))
                   .child(h("input").attr("type", "checkbox").checked(on.contains(n)).on("change", [ticked, n](Event&) {
                     ticked.with_mut([n](std::set<std::uint64_t>& set) {
                       // `erase` returns how many entries it removed, so one call both tests and
                       // unticks. With {3, 5} ticked, a change on 5 removes it and leaves {3}; a
                       // change on 7 removes nothing, so 7 is inserted.
                       if (!set.erase(n)) set.insert(n);
                     });
                   }))
                   .child(h("span").text_child(contact.display_name)));
  }
  return ui_runtime::fragment(std::move(rows));
}

Element add_contact_dialog(const Session& s) {
  const lib::ContactSourceMode mode = dialog_mode(s);
  Element body = h("div").cls("flex flex-col gap-3");
  body.child(component(lib::ContactSourceChips,
                       lib::ContactSourceChipsProps{mode, true, lib::ContactSourceLabels::Full,
                                                    lib::ModeHandler([s](lib::ContactSourceMode m) { choose_mode(s, m); })}));
  // Both pairing modes use the same panel component with different props. The invite they show is
  // not started here but by the two auto-start effects in ClientHost; any other mode falls through
  // to the git form.
  if (mode == lib::ContactSourceMode::WebRtc) {
    body.child(component(lib::P2pPairingPanel, pair_now_panel(s)));
  } else if (mode == lib::ContactSourceMode::Onion) {
    body.child(component(lib::P2pPairingPanel, onion_panel(s)));
  } else {
    body.child(h("p")
                   .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                   .text_child("Peer git URL is polled for messages and WebRTC signaling. Optional clone credentials "
                               "stay encrypted in your mailbox."));
    body.child(form_field("Display name", s.host.peer_name));
    body.child(form_field("Peer git URL", s.host.peer_url));
    body.child(form_field("Username (optional)", s.host.peer_user));
    body.child(form_field("Access token (optional)", s.host.peer_token, "password"));
    body.child(error_line(s.host.errors.add_contact.read()));
    // The task belongs to the application, not to what is on screen, so closing the dialog does
    // not cut off an add that is under way.
    body.child(button("Add", [s](Event&) { ui_runtime::spawn_app(add_contact_task(s)); }));
  }
  return dialog("Add contact", lib::MouseHandler([s](Event&) { close_add_contact(s); }), std::move(body));
}

Element new_group_dialog(const Session& s) {
  const auto& state = s.state.read();
  Element body = h("div").cls("flex flex-col gap-3");
  body.child(form_field("Title", s.host.group_title));
  // With no contacts the tick list below is empty too. A group without members still opens as a
  // chat, but composer_rules keeps its composer disabled until somebody is added.
  if (state.contacts.empty()) {
    body.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").text_child(
        "No contacts yet \u2014 you can still create a group to explore. It is just you until you add people."));
  }
  body.child(contact_ticks(state, s.host.group_ticked));
  body.child(error_line(s.host.errors.new_group.read()));
  body.child(button("Create", [s](Event&) { ui_runtime::spawn_app(new_group_task(s)); }));
  return dialog("New group", close_dialog(s.dialogs.new_group_open, s.host.errors.new_group), std::move(body));
}

// Works on the GroupMembersEdit that the chat page fills before it sets `open`: first the present
// members, then the group's id. The ticks change only that working copy, and Save starts the task
// that takes it from there.
Element group_members_dialog(const Session& s) {
  Element body = h("div").cls("flex flex-col gap-3");
  body.child(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark").text_child(
      "Choose contacts in this group. Chat content uses shared group MLS; each member still gets their own sealed "
      "delivery envelope."));
  body.child(contact_ticks(s.state.read(), s.members.members));
  body.child(error_line(s.host.errors.members.read()));
  body.child(button("Save", [s](Event&) { ui_runtime::spawn_app(group_members_task(s)); }));
  return dialog("Group members", close_dialog(s.members.open, s.host.errors.members), std::move(body));
}

// Turns the session's signals into the panel's plain values and callbacks. The handlers capture
// signals or a whole Session by value, since the references `s`, `c` and `h` end with this render
// while the handlers live on.
Element connect_panel(const Session& s, const FolderChooser& chooser) {
  const ClientCtx& c = s.client;
  const HostSignals& h = s.host;
  auto set_text = [](Sig<std::string> sig) { return lib::TextHandler([sig](std::string t) { sig.set(std::move(t)); }); };
  lib::ConnectPanelProps p;
  p.local_only = c.local_only.read();
  p.on_local_only = lib::FlagHandler([sig = c.local_only](bool v) { sig.set(v); });
  p.password = c.password.read();
  p.on_password = set_text(c.password);
  // Follows what look_at_folder found out: true while the chosen folder holds no mailbox yet, so
  // that a password for a new mailbox is entered twice.
  p.confirm_password = h.new_mailbox.read();
  p.password_again = h.password_again.read();
  p.on_password_again = set_text(h.password_again);
  p.display_name = h.display_name.read();
  p.on_display_name = set_text(h.display_name);
  p.show_display_name = true;
  p.url = h.remote_url.read();
  p.on_url = set_text(h.remote_url);
  p.username = h.remote_user.read();
  p.on_username = set_text(h.remote_user);
  p.token = h.remote_token.read();
  p.on_token = set_text(h.remote_token);
  p.cors_proxy = c.cors_proxy.read();
  p.on_cors_proxy = set_text(c.cors_proxy);
  p.show_cors = false;
  p.show_tor = true;
  p.tor_status = c.tor_status.read();
  // A login can take two passes. Submitting starts it with false; when the adopt question is up,
  // confirming starts it again with true, and cancelling only takes the question down.
  p.adopt_confirm_open = h.adopt_question.read();
  p.on_adopt_confirm = lib::VoidHandler([s] { start_login(s, true); });
  p.on_adopt_cancel = lib::VoidHandler([sig = h.adopt_question] { sig.set(false); });
  p.on_submit = lib::VoidHandler([s] { start_login(s, false); });
  p.busy = h.busy.read();
  p.progress_status = h.status.read();
  p.progress_percent = h.progress.read();
  p.show_mailbox_dir = true;
  // This is the same signal that ClientHost's folder effect watches, so each edit of the path also
  // starts a new look at whether a mailbox is there.
  p.mailbox_dir = c.workdir.read();
  p.on_mailbox_dir = set_text(c.workdir);
  p.on_browse = lib::MouseHandler([s, chooser](Event&) { ui_runtime::spawn_app(browse_folder(s, chooser)); });
  p.show_profiles = true;
  // Needs `p.mailbox_dir`, so it has to stay below the line that sets it; above it, the choices
  // would be built against an empty folder.
  p.profiles = profile_choices(h.profiles.read(), p.mailbox_dir);
  p.on_profile = lib::TextHandler([s](std::string path) { choose_profile(s, path); });
  p.on_add_profile = lib::MouseHandler([s, chooser](Event&) { ui_runtime::spawn_app(add_profile(s, chooser)); });
  p.typed_folder = h.typed_folder.read();
  p.on_typed_folder = set_text(h.typed_folder);
  // The text is peeked when the handler runs, so it is what the field holds at that moment and not
  // what it held when the panel was drawn.
  p.on_add_typed_folder = lib::VoidHandler([s] { add_typed_profile(s, s.host.typed_folder.peek()); });
  // Asking for a reset only raises the question. Nothing is reset until answer_reset receives the
  // user's yes or no.
  p.on_reset_profile = lib::VoidHandler([sig = h.reset_question] { sig.set(true); });
  p.reset_confirm_open = h.reset_question.read();
  p.on_reset_confirm = lib::FlagHandler([s](bool yes) { answer_reset(s, yes); });
  // Reads the flag set two lines up, so the order matters here as well.
  p.progress_title = p.reset_confirm_open ? "Resetting" : "Connecting";
  p.error = c.notice.read();
  return component(lib::ConnectPanel, std::move(p));
}

// Wraps the plain restore call in a coroutine, because use_future expects a task. The Session is
// taken by value so that the task owns its handles.
ui_runtime::Task<void> restore_task(Session s) {
  restore_session(s);
  co_return;
}

// Looks whether the chosen folder holds a mailbox yet, on the worker pool.
ui_runtime::Task<void> look_at_folder(Sig<bool> new_mailbox, Sig<std::string> looked_at, std::string folder) {
  auto looking = ui_runtime::spawn_blocking([folder] { return holds_no_mailbox(folder); });
  const bool fresh = co_await std::move(looking);
  // The page may have gone while the worker was looking, and its signals with it, so both are
  // checked after the wait and before either is written.
  if (!new_mailbox.alive() || !looked_at.alive()) co_return;
  // Records which folder the answer belongs to, even when the answer itself is unchanged.
  looked_at.set(folder);
  // Written only on a change, so that a look with the same result does not notify the signal's
  // readers again.
  if (new_mailbox.peek() != fresh) new_mailbox.set(fresh);
}

// The window's close, when the window is there: `may_close` answers at
// once (it runs in the toolkit's handler) and hands a refused close to the
// page's task through the channel.
struct WindowCloses {
  // Weak, so that a task waiting for a close does not keep the window's service alive.
  std::weak_ptr<webview_host::DesktopService> window;
  // Shared, because this struct is copied into the hook's closure and the task; all copies must
  // draw from the one receiver.
  std::shared_ptr<ui_runtime::Receiver<int>> asked;
};

// Installs the close check and returns the receiving end. Without a desktop service the result is
// empty, and ask_before_closing then ends at once.
WindowCloses watch_window_close(const office_ui::hosts::unsaved::LeaveGuard& guard) {
  const auto found = ui_runtime::try_use_context<std::shared_ptr<webview_host::DesktopService>>();
  if (!found || !*found) return {};
  auto [tx, rx] = ui_runtime::channel<int>();
  (*found)->may_close = [guard, tx] {
    // With nothing to wait for, the close goes ahead. Otherwise a token is sent and the close
    // refused; the number sent carries no meaning, as the receiver looks only at whether something
    // arrived.
    if (!guard.must_wait()) return true;
    (void)tx.send(0);
    return false;
  };
  return WindowCloses{*found, std::make_shared<ui_runtime::Receiver<int>>(std::move(rx))};
}

ui_runtime::Task<void> ask_before_closing(WindowCloses closes, office_ui::hosts::unsaved::LeaveGuard guard) {
  if (!closes.asked) co_return;
  for (;;) {
    const std::optional<int> asked = co_await closes.asked->recv();
    // An empty result means that no further request can come, so the loop ends instead of
    // spinning.
    if (!asked) co_return;
    guard.leave([window = closes.window] {
      // The user may answer much later, so the window is looked up again; it may be gone, or have
      // no close function set.
      if (const auto w = window.lock(); w && w->close) w->close();
    });
  }
}

}  // namespace

Element ClientHost(const ClientHostProps&) {
  const lib::ToastController toast = lib::use_toast();
  const auto state = ui_runtime::use_context<lib::AppStateSignal>();
  const auto calls = ui_runtime::use_context<parlora_ui::CallControllerSignal>();
  const auto loaded = ui_runtime::use_context<lib::LoadedFlag>().loaded;
  const auto client = ui_runtime::use_hook([] { return make_client_ctx(); });
  const auto dialogs = ui_runtime::use_hook([] { return make_dialog_flags(); });
  const auto members = ui_runtime::use_hook([] { return make_group_members_edit(); });
  const auto host = ui_runtime::use_hook([] { return make_host_signals(); });
  const Session s{client, dialogs, members, host, state, toast, loaded};

  // These have to be provided before the router below renders: ChatThread, for one, takes
  // ClientCtx and GroupMembersEdit from here.
  ui_runtime::provide_context(client);
  ui_runtime::provide_context(dialogs);
  ui_runtime::provide_context(members);
  ui_runtime::provide_context(SessionSwitches{host.start_view, dialogs.session_active, loaded});
  (void)ai_native::provide_ai_ctx();
  // Made once in a hook so that pages get the same callback on each render. The chat page calls it
  // after a contact turned active.
  ui_runtime::provide_context(ui_runtime::use_hook([s] {
    return RefreshNow{ui_runtime::Callback<void()>([s] { round_now(s); })};
  }));

  // A test page brings its own folder chooser; the program asks the desktop.
  const auto seams = ui_runtime::try_use_context<HostSeams>();
  // Seams without a chooser fall back to the desktop's, just as missing seams do.
  const FolderChooser chooser = seams && seams->choose ? seams->choose : FolderChooser(pick_mailbox_dir);
  if (seams && seams->session) *seams->session = s;

  // The failure toast's "Retry" moves the retry counter: Tor starts again.
  const std::uint32_t retry = toast.retry_tick();
  ui_runtime::use_effect(retry, [s, retry] { (void)retry_tor(retry, s.host.last_retry, s.client.api.peek(), s.toast, s.client); });

  // A pairing mode shown with nothing under way mints its invite at once:
  // on opening, after a switch of mode and after a reset.
  const bool pair_now_start = should_auto_start(s, false);
  // The effect is keyed on the flag, so an invite is started when the flag turns true and not on
  // each render while it stays true. The inner test skips the change back to false.
  ui_runtime::use_effect(pair_now_start, [s, pair_now_start] {
    if (pair_now_start) ui_runtime::spawn_app(pair_now_invite_task(s));
  });
  const bool onion_start = should_auto_start(s, true);
  ui_runtime::use_effect(onion_start, [s, onion_start] {
    if (onion_start) ui_runtime::spawn_app(onion_invite_task(s));
  });

  // A sign-out leaves nothing typed for the session behind.
  const bool active = dialogs.session_active.read();
  ui_runtime::use_effect(active, [s, active] {
    if (!active) clear_session_fields(s);
  });

  ui_runtime::use_future([s] { return restore_task(s); });
  // Until a session is open, whether the chosen folder is a new mailbox.
  const std::string folder = client.workdir.read();
  const bool gate = host.start_view.read();
  // Keyed on both values: another folder, or the gate opening again, starts a new look. The task
  // is spawned on this component, not on the application, as its answer matters only here.
  ui_runtime::use_effect(std::pair(folder, gate), [host, folder, gate] {
    if (gate) ui_runtime::spawn(look_at_folder(host.new_mailbox, host.new_mailbox_folder, folder));
  });
  ui_runtime::use_future([s] { return offers_loop(s); });
  ui_runtime::use_future([ctx = live_ctx(s, calls)] { return live_engine().frame_loop(ctx); });

  // The one guard every way out of an open document asks, the window's
  // close among them: the close is refused at once and the question shows
  // in the page; its Save or Discard closes the window.
  const auto guard = ui_runtime::provide_context(
      ui_runtime::use_hook([] { return office_ui::hosts::unsaved::LeaveGuard::create(); }));
  // Must happen once only: a second call would replace `may_close` with one that sends into a new
  // channel, while the waiting task still listened to the first.
  const auto& closes = ui_runtime::use_hook([guard] { return watch_window_close(guard); });
  ui_runtime::use_future([closes, guard] { return ask_before_closing(closes, guard); });

  // A closed dialog leaves an empty element in its place, so the router stays at index 4 whichever
  // dialogs are open.
  std::vector<Element> out;
  // The "Connect" dialog is the way in: nothing behind it works before a
  // session, so it has no close button.
  out.push_back(host.start_view.read()
                    ? component(lib::GateDialog, lib::GateDialogProps{"Connect", connect_panel(s, chooser)})
                    : ui_runtime::empty());
  out.push_back(dialogs.add_contact_open.read() ? add_contact_dialog(s) : ui_runtime::empty());
  out.push_back(dialogs.new_group_open.read() ? new_group_dialog(s) : ui_runtime::empty());
  out.push_back(members.open.read() ? group_members_dialog(s) : ui_runtime::empty());
  out.push_back(component(ui_runtime::Router<Route>, ui_runtime::RouterProps<Route>{}));
  out.push_back(component(office_ui::hosts::unsaved::UnsavedDialog, office_ui::hosts::unsaved::UnsavedDialogProps{guard}));
  return ui_runtime::fragment(std::move(out));
}

}  // namespace quarn_app::gui
