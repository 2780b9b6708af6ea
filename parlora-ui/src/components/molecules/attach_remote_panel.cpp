#include "parlora_ui/components/connectivity.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

constexpr const char* kMuted = "text-sm text-zv-muted dark:text-zv-muted-dark";
constexpr const char* kRowButton =
    "flex h-9 w-9 shrink-0 items-center justify-center rounded-full text-zv-muted hover:bg-zv-header "
    "dark:text-zv-muted-dark dark:hover:bg-zv-header-dark";

Element button(ButtonVariant v, const char* label, std::function<void(Event&)> fn) {
  return component(Button, ButtonProps{v, MouseHandler(std::move(fn)), ui_runtime::text(label)});
}

}  // namespace

Element AttachRemotePanel(const AttachRemotePanelProps& p) {
  const auto pending_remove = ui_runtime::use_signal(std::optional<AttachedRemote>());
  const auto editing_credentials = ui_runtime::use_signal(false);
  const bool editing = editing_credentials.read();

  Element section = h("section").cls("flex flex-col gap-3 bg-zv-panel px-4 py-3 dark:bg-zv-panel-dark");
  section.child(h("p").cls("text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark").text_child("Git remotes"));
  section.child(h("p").cls(kMuted).text_child(
      "Each HTTPS remote is a backup. A push keeps them in sync. Copy a URL to share with a peer. Extra remotes must be "
      "empty or already this device's history \u2014 or confirm force-push to replace the remote."));
  if (p.show_tor && !p.tor_status.empty()) section.child(h("p").cls(kMuted).text_child("Tor: " + p.tor_status));
  if (p.remotes.empty()) section.child(h("p").cls(kMuted).text_child("No remotes yet \u2014 this device is local-only."));
  for (const AttachedRemote& r : p.remotes) {
    // Shown and copied without user information, which may hold a token;
    // removal and editing name the remote by its full URL.
    const std::string shown = url_without_user_info(r.url);
    Element info = h("div").cls("min-w-0 flex-1");
    info.child(h("p").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(r.label));
    info.child(h("p")
                   .cls("break-all font-mono text-sm text-zv-ink dark:text-zv-ink-dark")
                   .text_child(shown.empty() ? std::string("\u2014") : shown));
    if (r.credentials_rejected) {
      info.child(h("p").cls("text-xs text-red-700 dark:text-red-300").text_child("Credentials were rejected."));
    }
    Element row = h("div").cls("flex items-start gap-2 border-t border-zv-border py-2 dark:border-zv-border-dark").child(info);
    row.child(h("button")
                  .attr("type", "button")
                  .attr("title", "Copy")
                  .cls(kRowButton)
                  .on("click",
                      [shown, ok = p.on_copied, fail = p.on_copy_error](Event&) {
                        spawn_copy(shown, [shown, ok, fail](bool copied) { copied ? ok(shown) : fail(); });
                      })
                  .child(icon(IconKind::ContentCopy, "h-4 w-4")));
    if (r.credentials_rejected) {
      row.child(h("button")
                    .attr("type", "button")
                    .attr("title", "Edit credentials")
                    .cls(kRowButton)
                    .on("click",
                        [editing_credentials, url = r.url, cb = p.on_edit](Event&) {
                          editing_credentials.set(true);
                          cb(url);
                        })
                    .child(icon(IconKind::Edit, "h-4 w-4")));
    }
    row.child(h("button")
                  .attr("type", "button")
                  .attr("title", "Remove")
                  .cls(kRowButton)
                  .on("click", [pending_remove, r](Event&) { pending_remove.set(r); })
                  .child(icon(IconKind::Delete, "h-4 w-4")));
    section.child(row);
  }
  section.child(component(FormField, FormFieldProps{"Git URL", p.url, "text", p.on_url}));
  if (!p.auth_failed || editing) {
    section.child(component(FormField, FormFieldProps{"Username", p.username, "text", p.on_username}));
    section.child(component(FormField, FormFieldProps{"Access token", p.token, "password", p.on_token}));
    if (p.show_cors) {
      section.child(component(FormField, FormFieldProps{"CORS proxy (web)", p.cors_proxy, "text", p.on_cors_proxy}));
      section.child(h("p")
                        .cls("text-xs text-zv-muted dark:text-zv-muted-dark")
                        .text_child("Optional. A public CORS proxy sees git URLs and credentials. Prefer a proxy you run "
                                    "or the desktop app."));
    }
  }
  if (!p.error.empty()) {
    section.child(h("p").cls("rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-700 dark:text-red-300").text_child(p.error));
  }
  Element actions = h("div").cls("flex justify-end gap-2");
  if (p.auth_failed && !editing) {
    actions.child(button(ButtonVariant::Secondary, "Edit", [editing_credentials](Event&) { editing_credentials.set(true); }));
  }
  actions.child(button(ButtonVariant::Primary, p.busy ? "Attaching\u2026" : "Attach remote",
                       [cb = p.on_attach](Event& e) { cb(e); }));
  section.child(actions);

  Element root = h("div").cls("relative").child(section);
  if (const std::optional<AttachedRemote> pending = pending_remove.read()) {
    const std::string shown = url_without_user_info(pending->url);
    root.child(component(
        OverlayDialog,
        OverlayDialogProps{
            "Remove git remote?", true, MouseHandler([pending_remove](Event&) { pending_remove.set(std::nullopt); }),
            ui_runtime::fragment(
                {component(BodyText, BodyTextProps{ui_runtime::text(
                                         p.remotes.size() == 1
                                             ? "This is the last remote. This device will become local-only. Local "
                                               "history stays."
                                             : "This remote will stop receiving backups. Local history stays.")}),
                 h("p")
                     .cls("mt-2 break-all font-mono text-sm text-zv-ink dark:text-zv-ink-dark")
                     .text_child(shown.empty() ? std::string("\u2014") : shown)}),
            ui_runtime::fragment(
                {button(ButtonVariant::Secondary, "Cancel", [pending_remove](Event&) { pending_remove.set(std::nullopt); }),
                 button(ButtonVariant::Primary, "Remove", [pending_remove, url = pending->url, cb = p.on_remove](Event&) {
                   pending_remove.set(std::nullopt);
                   cb(url);
                 })})}));
  }
  if (p.force_confirm_open) {
    root.child(component(
        OverlayDialog,
        OverlayDialogProps{"Replace remote history?", true, MouseHandler([cb = p.on_force_cancel](Event&) { cb(); }),
                           component(BodyText, BodyTextProps{ui_runtime::text(
                                                   "This remote has commits that are not in this device's history. "
                                                   "Force-push will replace them with this device's history. Remote-only "
                                                   "commits will be lost. This cannot be undone from the app.")}),
                           ui_runtime::fragment(
                               {button(ButtonVariant::Secondary, "Cancel", [cb = p.on_force_cancel](Event&) { cb(); }),
                                button(ButtonVariant::Primary, "Force-push this device",
                                       [cb = p.on_force_confirm](Event&) { cb(); })})}));
  }
  return root;
}

}  // namespace parlora_ui::components
