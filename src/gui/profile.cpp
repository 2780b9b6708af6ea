// The profile route and the settings sections: the own name and handle, the
// pairing block of the devices section, the git remotes, the Tor panel and
// the sign-out.
#include <office_ui/hosts/unsaved.hpp>
#include <parlora_ui/components/connectivity.hpp>
#include <parlora_ui/components/pairing.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/data/settings.hpp>
#include <quarn_client/tor_native.hpp>
#include <quarn_client/web_storage.hpp>

#include "gui/layouts.hpp"
#include "gui/settings.hpp"
#include "gui/tor_control.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

// The handler keeps a copy of the signal handle, so it writes to the same signal after the calling
// function has returned.
lib::TextHandler set_text(Sig<std::string> sig) {
  return lib::TextHandler([sig](std::string v) { sig.set(std::move(v)); });
}

// The type "button" keeps a click from submitting a form that the button might stand in. The
// action is moved into the click handler, which then owns it.
Element pairing_button(std::string label, std::function<void()> act) {
  return h("button")
      .attr("type", "button")
      .cls("rounded-md border border-zv-border px-3 py-1.5 text-sm font-medium text-zv-ink hover:bg-zv-panel "
           "dark:border-zv-border-dark dark:text-zv-ink-dark")
      .on("click", [act = std::move(act)](ui_runtime::Event&) { act(); })
      .text_child(std::move(label));
}

// Builds the block anew from the pairing signals: hidden, it offers one button to show the code;
// visible, the phase decides which further steps appear. The buttons change nothing here
// themselves but spawn tasks, which get copies of pair and deps because both references may end
// before a click.
Element pairing_block(const PairState& pair, const PairDeps& deps) {
  std::vector<Element> body;
  body.push_back(h("h3").cls("text-sm font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("Pair a device"));
  body.push_back(h("p").cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                     .text_child("Scan the code on the other device. You both pick the surviving profile. Unique records "
                           "are kept. Conflicting records are replaced only after you confirm."));
  const std::string phase = pair.phase.read();
  if (!pair.visible.read()) {
    body.push_back(pairing_button("Show pairing code", [pair, deps] { ui_runtime::spawn_app(show_pairing_code(pair, deps)); }));
  } else {
    // The share panel waits for a code, so right after the block becomes visible it can be missing
    // while an error or another step already shows.
    if (const std::string code = pair.code.read(); !code.empty()) {
      lib::ShareCodePanelProps share;
      share.payload = code;
      share.busy = pair.busy.read();
      share.on_toggle_scan = lib::MouseHandler([](ui_runtime::Event&) {});
      share.on_code = lib::TextHandler(
          [pair, deps](std::string text) { ui_runtime::spawn_app(apply_pairing_code(pair, deps, std::move(text))); });
      body.push_back(component(lib::ShareCodePanel, std::move(share)));
    }
    // The choice stays on show in "confirm" too, so the survivor can still be changed before the
    // merge is confirmed.
    if (phase == "choose" || phase == "confirm") {
      body.push_back(h("p").cls("text-sm font-mono text-zv-ink dark:text-zv-ink-dark")
                         .text_child("Safety number " + pair.safety_number.read()));
      body.push_back(h("p").cls("text-sm text-zv-ink dark:text-zv-ink-dark")
                         .text_child("Choose which profile survives. The other device must choose the same one."));
      // The two buttons differ only in the word handed to choose_survivor: "local" for this
      // device's profile, "remote" for the other one.
      body.push_back(h("div").cls("flex flex-wrap gap-2").children({
          pairing_button("Keep this profile", [pair, deps] { ui_runtime::spawn_app(choose_survivor(pair, deps, "local")); }),
          pairing_button("Keep the other profile",
                         [pair, deps] { ui_runtime::spawn_app(choose_survivor(pair, deps, "remote")); }),
      }));
    }
    // Replacing records is offered only together with the list of what would be replaced; in
    // "confirm" with an empty list neither the warning nor its two buttons appear.
    if (phase == "confirm" && !pair.conflicts.read().empty()) {
      body.push_back(h("p").cls("text-sm text-zv-ink dark:text-zv-ink-dark")
                         .text_child("Conflicting local records will be replaced by the surviving profile: " +
                               pair.conflicts.read() + ". Cancel leaves this device unchanged."));
      body.push_back(h("div").cls("flex flex-wrap gap-2").children({
          pairing_button("Replace conflicts and merge", [pair, deps] { ui_runtime::spawn_app(merge_devices(pair, deps)); }),
          pairing_button("Cancel", [pair, deps] { ui_runtime::spawn_app(cancel_merge(pair, deps)); }),
      }));
    }
    // This phase starts the same merge_devices task as the confirmation above, but without a list
    // of conflicts.
    if (phase == "apply") {
      body.push_back(pairing_button("Merge mailboxes", [pair, deps] { ui_runtime::spawn_app(merge_devices(pair, deps)); }));
    }
    // The error is shown beside the step of the current phase and does not replace it, so the
    // buttons of that step stay usable.
    if (const std::string error = pair.error.read(); !error.empty()) {
      body.push_back(h("p").cls("text-sm text-red-700 dark:text-red-300").text_child(error));
    }
    if (phase == "done") body.push_back(h("p").cls("text-sm text-zv-ink dark:text-zv-ink-dark").text_child("Devices merged."));
  }
  return h("section").cls("flex flex-col gap-3 p-4").children(std::move(body));
}

// Joins two sources: the attached remotes, the proxy and the Tor status come from the client
// context, while the typed address, name and token and the state of an attempt come from the form.
// The handlers copy both, as they run after this call.
Element remote_panel(const ClientCtx& client, const RemoteForm& form) {
  lib::AttachRemotePanelProps p;
  for (const auto& r : client.attached_remotes.read())
    p.remotes.push_back(lib::AttachedRemote{r.url, r.git_name, r.needs_edit});
  p.url = form.url.read();
  p.on_url = set_text(form.url);
  p.username = form.username.read();
  p.on_username = set_text(form.username);
  p.token = form.token.read();
  p.on_token = set_text(form.token);
  p.cors_proxy = client.cors_proxy.read();
  // Unlike the other text fields, this one writes straight into the client's signal, so an edit
  // takes effect there without an attach.
  p.on_cors_proxy = set_text(client.cors_proxy);
  p.busy = form.busy.read();
  p.error = form.error.read();
  p.auth_failed = form.auth_failed.read();
  p.show_cors = false;
  p.show_tor = true;
  p.tor_status = client.tor_status.read();
  // The last argument is the force flag. A plain attach passes false; if force_open shows the
  // confirmation, confirming it runs the same task with true, and cancelling only closes the
  // question.
  p.on_attach = lib::MouseHandler([client, form](ui_runtime::Event&) { ui_runtime::spawn_app(attach_remote(client, form, false)); });
  p.force_confirm_open = form.force_open.read();
  p.on_force_confirm = lib::VoidHandler([client, form] { ui_runtime::spawn_app(attach_remote(client, form, true)); });
  p.on_force_cancel = lib::VoidHandler([form] { form.force_open.set(false); });
  p.on_remove = lib::TextHandler([client, form](std::string url) { ui_runtime::spawn_app(detach_remote(client, form, std::move(url))); });
  // Editing puts the given text into the address field and leaves the name and token fields as
  // they are.
  p.on_edit = set_text(form.url);
  // The copy handlers are made from the client's notice signal, the one whose text ProfileSection
  // shows under the section.
  const CopyNotices copies = copy_notices(client.notice);
  p.on_copied = copies.remote_copied;
  p.on_copy_error = copies.remote_copy_failed;
  return component(lib::AttachRemotePanel, std::move(p));
}

// Translates the program's phase into the library's enum of the same name. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when a phase is added;
// the return after it covers a value outside the enum.
lib::TorPhase panel_phase(TorPhase phase) {
  switch (phase) {
    case TorPhase::Off: return lib::TorPhase::Off;
    case TorPhase::Connecting: return lib::TorPhase::Connecting;
    case TorPhase::Connected: return lib::TorPhase::Connected;
    case TorPhase::Failed: return lib::TorPhase::Failed;
  }
  return lib::TorPhase::Off;
}

Element tor_panel(const ClientCtx& client, const lib::ToastController& toast) {
  lib::TorStatusPanelProps p;
  p.status = client.tor_status.read();
  p.phase = panel_phase(client.tor_phase.read());
  // The progress is worked out from the status text and not from a signal of its own, so the two
  // cannot disagree within one render.
  p.progress = tor_progress(p.status);
  // Asked for again each time the panel is built; with no proxy in use the panel gets an empty
  // text.
  p.socks_url = quarn_client::tor_native::current_socks_proxy().value_or("");
  p.state_dir = quarn_client::web_storage::default_tor_state_dir().string();
  p.onion_address = client.onion_address.read();
  p.busy = client.tor_busy.read();
  p.error = client.tor_error_text.read();
  p.on_connect = lib::VoidHandler([client, toast] { ui_runtime::spawn_app(settings_begin_tor(client, toast)); });
  // The group of Tor signals is built from the captured client at the click, not when the panel is
  // made.
  p.on_disconnect = lib::VoidHandler([client] { ui_runtime::spawn_app(stop_tor(TorSignals(client))); });
  p.on_use_https = lib::VoidHandler([client] { ui_runtime::spawn_app(use_https(client)); });
  const CopyNotices copies = copy_notices(client.notice);
  p.on_socks_copied = copies.socks_copied;
  p.on_onion_copied = copies.onion_copied;
  return component(lib::TorStatusPanel, std::move(p));
}

}  // namespace

Element ProfileIdentity(const ProfileIdentityProps&) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  const auto state = ui_runtime::use_context<lib::AppStateSignal>();
  // The toast controller is optional here: without one in the context the lookup yields nothing,
  // and saving is handed that empty value.
  const auto toast = ui_runtime::use_hook([] { return ui_runtime::try_use_context<lib::ToastController>(); });
  const lib::SaveProfileHandler save =
      ui_runtime::use_callback<void(std::string, std::string)>([client, state, toast](std::string n, std::string hd) {
        ui_runtime::spawn_app(save_identity(client, state, toast, std::move(n), std::move(hd)));
      });
  return component(lib::Profile, lib::ProfileProps{std::nullopt, std::nullopt, save});
}

Element Profile(const ProfileProps&) { return component(ProfileIdentity, ProfileIdentityProps{}); }

// Runs all its hooks before it looks at the section, so each render makes the same hook calls in
// the same order, even though "Me" returns early. Pairing frames and toasts are thereby handled
// whichever section is open. A new hook belongs above that return.
Element ProfileSection(const ProfileSectionProps& p) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  const auto state = ui_runtime::use_context<lib::AppStateSignal>();
  const auto session = ui_runtime::use_hook([] { return ui_runtime::try_use_context<SessionSwitches>(); });
  const auto seams = ui_runtime::use_hook([] { return ui_runtime::try_use_context<PairSeams>(); });
  // With no guard in the context an empty one is kept, which the sign-out button below tests
  // before asking it.
  const auto guard = ui_runtime::use_hook([] {
    const auto found = ui_runtime::try_use_context<office_ui::hosts::unsaved::LeaveGuard>();
    return found ? *found : office_ui::hosts::unsaved::LeaveGuard{};
  });
  const lib::ToastController toast = lib::use_toast();
  const PairState pair = ui_runtime::use_hook([] { return make_pair_state(); });
  const RemoteForm form = ui_runtime::use_hook([] {
    using ui_runtime::create_signal;
    // Filled by position: four texts, then three flags, in the order of RemoteForm's fields.
    return RemoteForm{create_signal(std::string()), create_signal(std::string()), create_signal(std::string()),
                      create_signal(std::string()), create_signal(false),         create_signal(false),
                      create_signal(false)};
  });
  const PairDeps deps = ui_runtime::use_hook([client, seams] {
    // Dependencies supplied through the context win; the engine's own are used when there are no
    // seams or their function is empty. The choice is made once, in the hook.
    return seams && seams->deps ? seams->deps(client) : engine_pair_deps(client);
  });
  ui_runtime::use_effect([client, pair, deps] {
    // Reading the signal inside the effect ties the effect to it, so it runs again when another
    // frame is put there.
    const std::string text = client.device_pair_frame.read();
    handle_pair_frame(pair, deps, text);
  });
  ui_runtime::use_effect([pair, toast] {
    (void)pair.phase.read();
    (void)pair.error.read();
    // The two reads above discard their values: they make the effect run again when the phase or
    // the error changes, and this call gets the whole state.
    toast_pair_changes(pair, toast);
  });

  using parlora_ui::data::settings::SettingsSection;
  // An unknown slug falls back to "Me", so a mistyped route shows the own profile and not an empty
  // page.
  const auto section = parlora_ui::data::settings::from_slug(p.section).value_or(SettingsSection::Me);
  if (section == SettingsSection::Me) return component(ProfileIdentity, ProfileIdentityProps{});
  // The outcome of the last action, under the section (the session host
  // shows the notice line only in the Connect dialog).
  const std::string notice = client.notice.read();
  // The notice is captured by reference, so this helper may be used only within the current call.
  // With an empty notice the element is returned unwrapped.
  auto with_notice = [&notice](Element shown) {
    if (notice.empty()) return shown;
    return h("div").cls("flex h-full flex-col").children({
        std::move(shown),
        h("p").attr("role", "status").cls("px-4 py-2 text-sm text-zv-ink dark:text-zv-ink-dark").text_child(notice),
    });
  };
  switch (section) {
    case SettingsSection::Devices:
      return with_notice(component(lib::SettingsDetail, lib::SettingsDetailProps{section, std::nullopt, pairing_block(pair, deps), std::nullopt}));
    case SettingsSection::Sync:
      return with_notice(component(lib::SettingsDetail, lib::SettingsDetailProps{section, std::nullopt, remote_panel(client, form), std::nullopt}));
    case SettingsSection::Tor:
      return with_notice(component(lib::SettingsDetail, lib::SettingsDetailProps{section, std::nullopt, tor_panel(client, toast), std::nullopt}));
    case SettingsSection::Account: {
      Element out = h("button")
                        .attr("type", "button")
                        .cls("rounded-md bg-red-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-red-800")
                        .on("click", [client, session, state, pair, guard](ui_runtime::Event&) {
                          // Without session switches in the context there is nothing to sign out
                          // with, and the click does nothing.
                          if (!session) return;
                          // Signing out closes whatever document is open:
                          // unsaved work asks first.
                          auto go = [client, session, state, pair] {
                            // The closure owns copies of all it needs, because a guard may call it
                            // after the click handler has returned, once the question is answered.
                            ui_runtime::spawn_app(log_out(client, *session, state, pair));
                          };
                          // With a guard, signing out is left to it, and the task starts only when
                          // the guard calls go; without one it starts at once.
                          if (guard) guard.leave(go);
                          else go();
                        })
                        .text_child("Log out");
      return with_notice(component(lib::SettingsDetail,
                       lib::SettingsDetailProps{section, std::nullopt,
                                                h("div").cls("flex flex-col gap-2 p-4").child(std::move(out)), std::nullopt}));
    }
    // The remaining sections bring no content of their own from here: the library's detail view
    // gets just the section, and the notice is still added below it.
    default: return with_notice(component(lib::SettingsDetail, lib::SettingsDetailProps{section, std::nullopt, std::nullopt, std::nullopt}));
  }
}

}  // namespace quarn_app::gui
