#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

Element PeerGitForm(const PeerGitFormProps& p) {
  const bool can_save = !data::text::trim(p.git_url).empty() && !p.busy;
  Element form = h("div").cls("flex flex-col gap-3");
  form.child(h("p")
                 .cls("text-sm text-zv-muted dark:text-zv-muted-dark")
                 .text_child("Peer git URL is polled for messages and WebRTC signaling. Optional clone credentials stay "
                             "encrypted in your mailbox."));
  // What is copied is what others may see: never the user information,
  // which holds the clone token when one was typed into the URL.
  Element copy = h("button")
                     .attr("type", "button")
                     .attr("title", "Copy")
                     .cls("flex h-9 w-9 shrink-0 items-center justify-center rounded-full text-zv-muted "
                          "hover:bg-zv-header dark:text-zv-muted-dark dark:hover:bg-zv-header-dark")
                     .on("click", [url = url_without_user_info(p.git_url), ok = p.on_copied, fail = p.on_copy_error](Event&) {
                       spawn_copy(url, [ok, fail](bool copied) { copied ? ok() : fail(); });
                     })
                     .child(icon(IconKind::ContentCopy, "h-4 w-4"));
  form.child(h("div")
                 .cls("flex items-end gap-2")
                 .child(h("div").cls("min-w-0 flex-1").child(component(
                     FormField, FormFieldProps{"Peer git URL", p.git_url, "text", p.on_git_url})))
                 .child(copy));
  if (p.copied) form.child(h("p").cls("text-xs text-zv-teal dark:text-zv-accent-dark").text_child("Copied."));
  form.child(component(FormField, FormFieldProps{"Username (optional)", p.username, "text", p.on_username}));
  form.child(component(FormField, FormFieldProps{"Access token (optional)", p.token, "password", p.on_token}));
  if (!p.error.empty()) form.child(h("p").cls("text-xs text-red-700 dark:text-red-300").text_child(p.error));
  form.child(component(Button, ButtonProps{ButtonVariant::Primary, MouseHandler([cb = p.on_save, can_save](Event& e) {
                                             if (can_save) cb(e);
                                           }),
                                           ui_runtime::text(p.busy ? "Saving\u2026" : "Save git details")}));
  return form;
}

}  // namespace parlora_ui::components
