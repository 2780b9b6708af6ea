#include "parlora_ui/components/connectivity.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

constexpr const char* kConnectMuted = "text-sm text-zv-muted dark:text-zv-muted-dark";
// Two fields side by side where the dialog is wide, so the whole remote
// form shows in the first window without a scroll.
constexpr const char* kConnectPair = "grid gap-3 sm:grid-cols-2";

Element connect_button(ButtonVariant v, const char* label, std::function<void(Event&)> fn) {
  return component(Button, ButtonProps{v, MouseHandler(std::move(fn)), ui_runtime::text(label)});
}

Element connect_field(const char* label, const std::string& value, const char* type, TextHandler on_input) {
  return component(FormField, FormFieldProps{label, value, type, std::move(on_input)});
}

}  // namespace

Element ConnectPanel(const ConnectPanelProps& p) {
  const std::string description = !p.hint.empty() ? p.hint
                                  : p.local_only
                                      ? "Your messages stay in a local git repo on this device. You can attach a remote later."
                                      : "Connect your git remote. Its token and your password are never stored; "
                                        "the git URL and user name are remembered on this device.";
  const char* caption = p.busy ? "Working\u2026" : p.local_only ? "Start" : "Connect";
  const std::string progress_title = p.progress_title.empty() ? std::string("Connecting") : p.progress_title;
  const ProgressMode mode =
      p.progress_percent == 0 ? ProgressMode::Indeterminate() : ProgressMode::Determinate(p.progress_percent);
  auto progress = [&] {
    return component(ProgressIndicator, ProgressIndicatorProps{progress_title, mode, p.progress_status, std::nullopt, std::nullopt});
  };
  auto error_line = [&] {
    return h("p").attr("role", "alert").cls("text-sm text-red-700 dark:text-red-300").text_child(p.error);
  };
  const bool busy = p.busy;

  Element body;
  if (p.reset_confirm_open) {
    body = h("div").cls("flex flex-col gap-3");
    body.child(h("p")
                   .cls("text-sm text-slate-600 dark:text-slate-300")
                   .child(ui_runtime::text("This deletes the git mailbox in "))
                   .child(h("span").cls("font-mono break-all").text_child(p.mailbox_dir))
                   .child(ui_runtime::text(". Profile, contacts, and chat history in that folder are gone.")));
    body.child(h("p").cls(kConnectMuted).text_child("The profile stays in the list so you can unlock it again with this password."));
    if (busy) body.child(progress());
    if (!busy && !p.error.empty()) body.child(error_line());
    body.child(h("div")
                   .cls("flex flex-wrap justify-end gap-2")
                   .child(connect_button(ButtonVariant::Secondary, "Cancel", [cb = p.on_reset_confirm, busy](Event&) {
                     if (!busy) cb(false);
                   }))
                   .child(connect_button(ButtonVariant::Primary, "Reset mailbox", [cb = p.on_reset_confirm, busy](Event&) {
                     if (!busy) cb(true);
                   })));
  } else {
    body = h("form").cls("flex flex-col gap-3").attr("autocomplete", "on").attr("action", "javascript:void(0)");
    body.on("submit", [cb = p.on_submit, busy](Event& e) {
      // The page never navigates away on a submission.
      e.prevent_default();
      if (!busy) cb();
    });
    body.child(h("div")
                   .cls("flex flex-wrap gap-2")
                   .child(component(FilterChip, FilterChipProps{"Start on this device", p.local_only,
                                                                MouseHandler([cb = p.on_local_only](Event&) { cb(true); })}))
                   .child(component(FilterChip, FilterChipProps{"Connect git remote", !p.local_only,
                                                                MouseHandler([cb = p.on_local_only](Event&) { cb(false); })})));
    body.child(h("p").cls("text-sm text-slate-600 dark:text-slate-300").text_child(description));
    if (p.show_profiles) {
      if (!p.profiles.empty()) {
        body.child(component(SelectField, SelectFieldProps{"Profile", p.mailbox_dir, p.profiles, p.on_profile}));
      } else {
        body.child(h("p").cls(kConnectMuted).text_child("No saved profiles yet. Add a folder to start one."));
      }
      Element row = h("div").cls("flex flex-wrap gap-2");
      if (p.on_add_profile) {
        row.child(connect_button(ButtonVariant::Secondary, "Add profile", [cb = *p.on_add_profile, busy](Event& e) {
          if (!busy) cb(e);
        }));
      }
      if (p.on_reset_profile) {
        row.child(connect_button(ButtonVariant::Secondary, "Reset profile", [cb = *p.on_reset_profile, busy](Event&) {
          if (!busy) cb();
        }));
      }
      body.child(row);
      if (p.on_add_typed_folder) {
        // Enter here adds the folder; it does not send the whole form.
        body.child(h("div")
                       .cls("flex items-end gap-2")
                       .child(h("label")
                                  .cls("flex min-w-0 flex-1 flex-col gap-1")
                                  .child(h("span").cls(kConnectMuted).text_child("Folder path"))
                                  .child(h("input")
                                             .attr("type", "text")
                                             .attr("placeholder", "/home/you/Mailbox")
                                             .cls("rounded-lg border border-zv-border bg-white px-3 py-2 text-sm "
                                                  "text-zv-ink outline-none focus:border-zv-teal dark:border-zv-border-dark "
                                                  "dark:bg-zv-panel-dark dark:text-zv-ink-dark")
                                             .value(p.typed_folder)
                                             .on("input", [cb = p.on_typed_folder](Event& e) { cb(e.form().value); })
                                             .on("keydown", [cb = *p.on_add_typed_folder, busy](Event& e) {
                                               if (e.keyboard().key != "Enter") return;
                                               e.prevent_default();
                                               if (!busy) cb();
                                             })))
                       .child(connect_button(ButtonVariant::Secondary, "Add folder", [cb = *p.on_add_typed_folder, busy](Event&) {
                         if (!busy) cb();
                       })));
      }
      if (!p.mailbox_dir.empty()) {
        body.child(h("p").cls("break-all font-mono text-xs text-zv-muted dark:text-zv-muted-dark").text_child(p.mailbox_dir));
      }
    }
    if (p.show_display_name) body.child(connect_field("Display name", p.display_name, "text", p.on_display_name));
    if (!p.confirm_password) {
      body.child(connect_field("Encryption password", p.password, "password", p.on_password));
    } else {
      body.child(h("div")
                     .cls(kConnectPair)
                     .child(connect_field("Encryption password", p.password, "password", p.on_password))
                     .child(connect_field("Confirm password", p.password_again, "password", p.on_password_again)));
      body.child(h("p")
                     .cls("text-xs text-zv-muted dark:text-zv-muted-dark")
                     .text_child("A new mailbox: the password encrypts everything in it and cannot be recovered, so "
                                 "it is asked twice."));
    }
    if (p.show_mailbox_dir && !p.show_profiles) {
      Element line = h("div").cls("flex items-center gap-2").child(
          h("div").cls("min-w-0 flex-1").child(connect_field("", p.mailbox_dir, "text", p.on_mailbox_dir)));
      if (p.on_browse) {
        line.child(connect_button(ButtonVariant::Secondary, "Browse", [cb = *p.on_browse, busy](Event& e) {
          if (!busy) cb(e);
        }));
      }
      body.child(h("div")
                     .cls("flex flex-col gap-1")
                     .child(h("span").cls(kConnectMuted).text_child("Mailbox directory"))
                     .child(line)
                     .child(h("p")
                                .cls("text-xs text-zv-muted dark:text-zv-muted-dark")
                                .text_child("Encrypted git mailbox on this device. Use the same folder next time to skip "
                                            "generating keys.")));
    }
    if (!p.local_only) {
      body.child(connect_field("Git URL", p.url, "text", p.on_url));
      body.child(h("div")
                     .cls(kConnectPair)
                     .child(connect_field("Username", p.username, "text", p.on_username))
                     .child(connect_field("Access token", p.token, "password", p.on_token)));
      if (p.show_cors) {
        body.child(connect_field("CORS proxy (web)", p.cors_proxy, "text", p.on_cors_proxy));
        body.child(h("p")
                       .cls("text-xs text-zv-muted dark:text-zv-muted-dark")
                       .text_child("Leave empty unless a host blocks the browser. Use a proxy you run, a linked desktop "
                                   "device, or the native app. A public CORS proxy sees git URLs and credentials."));
      }
    }
    if (p.show_tor && !p.tor_status.empty()) body.child(h("p").cls(kConnectMuted).text_child("Tor: " + p.tor_status));
    if (p.show_submit) {
      body.child(h("button")
                     .attr("type", "submit")
                     .cls("px-4 py-2 rounded-lg bg-sky-700 text-white font-semibold hover:bg-sky-800 active:scale-95 "
                          "transition self-start disabled:pointer-events-none disabled:opacity-50")
                     .flag("disabled", busy)
                     .text_child(caption));
    } else {
      body.child(h("button")
                     .attr("type", "submit")
                     .cls("sr-only")
                     .attr("tabindex", "-1")
                     .flag("disabled", busy)
                     .text_child("Submit"));
    }
    if (busy) body.child(progress());
    if (!busy && !p.error.empty()) body.child(error_line());
  }

  Element root = h("div").cls("relative").child(body);
  if (p.adopt_confirm_open) {
    root.child(component(
        OverlayDialog,
        OverlayDialogProps{"Adopt remote history?", true, MouseHandler([cb = p.on_adopt_cancel](Event&) { cb(); }),
                           component(BodyText, BodyTextProps{ui_runtime::text(
                                                   "This device's local git history diverges from the remote. Adopting "
                                                   "the remote will discard local-only commits on this device. This "
                                                   "cannot be undone from the app.")}),
                           ui_runtime::fragment(
                               {connect_button(ButtonVariant::Secondary, "Cancel", [cb = p.on_adopt_cancel](Event&) { cb(); }),
                                connect_button(ButtonVariant::Primary, "Adopt remote", [cb = p.on_adopt_confirm](Event&) { cb(); })})}));
  }
  return root;
}

}  // namespace parlora_ui::components
