#include <array>
#include <string>

#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/markdown_view.hpp"

namespace parlora_ui::components {

using data::models::Message;
using data::models::TransferPhase;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

const char* author_label_class(std::uint64_t color_seed) {
  static constexpr std::array<const char*, 10> kLabels = {
      "text-emerald-500", "text-sky-500",    "text-violet-500",  "text-rose-500",   "text-amber-600",
      "text-teal-500",    "text-indigo-500", "text-fuchsia-500", "text-orange-500", "text-cyan-500"};
  return kLabels[color_seed % 10];
}

Element MessageBubble(const MessageBubbleProps& p) {
  const Message& m = p.message;
  if (m.author.is_system()) {
    return h("div").cls("flex justify-center py-1").child(
        h("span")
            .cls("rounded-lg bg-zv-header/80 px-3 py-1 text-center text-xs text-zv-muted dark:bg-zv-header-dark/80 "
                 "dark:text-zv-muted-dark")
            .text_child(m.text));
  }
  const bool own = m.author.is_own();
  Element bubble = h("div");
  // Not positioned: nothing in it is placed against it, and the thread's
  // backdrop is behind its scroller; a positioned bubble is a layer of its
  // own that every layout of the page goes through, 10 000 of them in a
  // long chat.
  bubble.cls(std::string("max-w-[85%] sm:max-w-[70%] rounded-lg px-2.5 py-1.5 shadow-sm ") +
             (own ? "bg-zv-bubble text-zv-ink dark:bg-zv-bubble-dark dark:text-zv-ink-dark rounded-tr-none"
                  : "bg-zv-incoming text-zv-ink dark:bg-zv-incoming-dark dark:text-zv-ink-dark rounded-tl-none"));

  if (m.author.is_contact() && p.is_group && p.show_author) {
    const auto app = ui_runtime::use_context<AppStateSignal>();
    std::string name;
    const char* label = "text-zv-teal";
    if (const auto* c = app.read().contact(m.author.contact_id)) {
      name = c->display_name;
      label = author_label_class(c->color_seed);
    }
    bubble.child(h("span").cls(std::string("mb-0.5 block text-xs font-semibold ") + label).text_child(name));
  }

  const auto& t = m.transfer;
  if (t && t->phase != TransferPhase::Complete) {
    FileTransferProgressProps fp{t->file_name, t->bytes_done, t->bytes_total, t->phase, t->mime, t->speed_bps,
                                 t->eta_secs, std::nullopt};
    if (p.on_cancel_transfer) {
      fp.on_cancel = ui_runtime::Callback<void()>([cb = *p.on_cancel_transfer, id = t->transfer_id] { cb(id); });
    }
    Element progress = component(FileTransferProgress, fp);
    const bool moving = t->phase != TransferPhase::Failed && t->phase != TransferPhase::Cancelled;
    const auto& a = m.attachment;
    std::optional<std::string_view> mime;
    if (a && !a->mime.empty()) mime = a->mime;
    if (moving && a && a->data_url && is_data_url(*a->data_url) && a->data_url->starts_with("data:image/") &&
        explorer::file_kind(a->name, mime) == explorer::FileKind::Image) {
      bubble.child(h("div")
                       .cls("relative mb-1 overflow-hidden rounded-md")
                       .child(h("img")
                                  .cls(own ? "max-h-72 w-full object-cover"
                                           : "max-h-72 w-full origin-center scale-110 object-cover blur-md")
                                  .attr("src", *a->data_url)
                                  .attr("alt", t->file_name))
                       .child(h("div").cls("absolute inset-x-0 bottom-0 bg-black/45 p-1").child(progress)));
    } else {
      bubble.child(progress);
    }
  }
  if (m.attachment && (!t || !transfer_phase_active(t->phase)))
    bubble.child(component(MessageAttachmentPreview, MessageAttachmentPreviewProps{*m.attachment}));
  // The dark theme's own bubble is the accent blue itself: its accents and
  // faint texts are drawn in the bubble's light ink instead, or they vanish.
  const char* accent = own ? "text-zv-teal dark:text-zv-ink-dark" : "text-zv-teal dark:text-zv-accent-dark";
  const char* faint = own ? "text-zv-muted dark:text-zv-bubble" : "text-zv-muted dark:text-zv-muted-dark";
  if (m.reply) {
    bubble.child(h("div")
                     .cls("mb-1 rounded border-l-2 border-zv-teal bg-black/5 px-2 py-1 dark:border-zv-green dark:bg-white/5")
                     .child(h("p").cls(std::string("text-xs font-semibold ") + accent).text_child(m.reply->author))
                     .child(h("p").cls(std::string("truncate text-xs ") + faint).text_child(m.reply->text)));
  }
  if (!m.text.empty()) {
    if (p.markdown)
      bubble.child(component(MarkdownView, MarkdownViewProps{m.text}));
    else
      bubble.child(h("p").cls("whitespace-pre-wrap break-words text-[15px] leading-snug").text_child(m.text));
  }
  Element footer = h("div");
  footer.cls("mt-0.5 flex items-center justify-end gap-1");
  if (p.on_reply) {
    footer.child(h("button")
                     .attr("type", "button")
                     .cls(std::string("mr-auto text-[11px] hover:underline ") + accent)
                     .on("click", [cb = *p.on_reply, m](Event&) { cb(m); })
                     .text_child("Reply"));
  }
  footer.child(h("span").cls(std::string("text-[11px] ") + faint).text_child(m.time_label));
  if (own) footer.child(component(TickMarks, TickMarksProps{m.delivery, true}));
  bubble.child(footer);
  return h("div").cls(std::string("flex ") + (own ? "justify-end" : "justify-start") + " px-2 sm:px-4").child(bubble);
}

}  // namespace parlora_ui::components
