#include <string>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "support/text.hpp"

namespace parlora_ui::components {

using explorer::FileKind;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

bool token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || u <= 0x20) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The data URL of an attachment when it is one the screens may show.
std::optional<std::string> shown_data(const data::models::MessageAttachment& a) {
  if (!a.data_url || !is_data_url(*a.data_url)) return std::nullopt;
  return a.data_url;
}

}  // namespace

bool is_data_url(std::string_view url) {
  if (!url.starts_with("data:")) return false;
  std::size_t i = 5;
  const auto token = [&] {
    const std::size_t start = i;
    while (i < url.size() && token_char(url[i])) ++i;
    return i > start;
  };
  if (!token() || i >= url.size() || url[i] != '/') return false;
  ++i;
  if (!token()) return false;
  constexpr std::string_view kTail = ";base64,";
  if (url.substr(i, kTail.size()) != kTail) return false;
  const std::string_view payload = url.substr(i + kTail.size());
  if (payload.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < payload.size() && payload[payload.size() - 1 - pad] == '=') ++pad;
  for (std::size_t k = 0; k + pad < payload.size(); ++k) {
    if (!base64_char(payload[k])) return false;
  }
  return true;
}

Element ImageAttachmentSkeleton(const ImageAttachmentSkeletonProps&) {
  return h("div")
      .cls("mb-1 w-full max-w-xs overflow-hidden rounded-md")
      .attr("aria-busy", "true")
      .attr("aria-label", "Generating image")
      .child(component(Skeleton, SkeletonProps{"aspect-square h-48 w-full max-h-72"}));
}

Element DocumentAttachment(const DocumentAttachmentProps& p) {
  Element row = h("div");
  row.cls("mb-1 flex items-center gap-2").child(icon(p.icon, "h-4 w-4 shrink-0 text-zv-teal dark:text-zv-accent-dark"));
  if (p.href) {
    row.child(h("a").attr("href", *p.href).attr("download", p.name).cls("truncate text-sm font-medium underline").text_child(support::visible_direction_controls(p.name)));
  } else {
    row.child(h("span").cls("truncate text-sm font-medium").text_child(support::visible_direction_controls(p.name)));
  }
  row.child(h("span").cls("shrink-0 text-[11px] text-zv-muted dark:text-zv-muted-dark").text_child(p.size_label));
  return row;
}

Element ImageAttachment(const ImageAttachmentProps& p) {
  const auto open = ui_runtime::use_signal(false);
  Element box = h("div");
  box.cls("mb-1 max-w-full");
  box.child(h("button")
                .attr("type", "button")
                .cls("block max-w-full overflow-hidden rounded-md p-0 text-left")
                .attr("title", "View image")
                .on("click", [open](Event&) { open.set(true); })
                .child(h("img").cls("max-h-72 max-w-full object-cover").attr("src", p.src).attr("alt", p.name)));
  box.child(h("p")
                .cls("mt-1 truncate text-[11px] text-zv-muted dark:text-zv-muted-dark")
                .text_child(support::visible_direction_controls(p.name)));
  if (open.read()) {
    box.child(h("div")
                  .cls("fixed inset-0 z-[100] flex items-center justify-center bg-black/85 p-4")
                  .attr("role", "dialog")
                  .attr("aria-modal", "true")
                  .attr("tabindex", "0")
                  .on("click", [open](Event&) { open.set(false); })
                  .on("keydown", [open](Event& e) {
                    if (e.keyboard().key == "Escape") open.set(false);
                  })
                  .child(h("button")
                             .attr("type", "button")
                             .cls("absolute right-3 top-3 rounded-full bg-black/40 p-2 text-white hover:bg-black/60")
                             .attr("title", "Close")
                             .on("click", [open](Event& e) {
                               e.stop_propagation();
                               open.set(false);
                             })
                             .child(icon(IconKind::Close, "h-5 w-5")))
                  .child(h("img")
                             .cls("max-h-full max-w-full object-contain")
                             .attr("src", p.src)
                             .attr("alt", p.name)
                             .on("click", [](Event& e) { e.stop_propagation(); })));
  }
  return box;
}

Element MessageAttachmentPreview(const MessageAttachmentPreviewProps& p) {
  const auto& a = p.attachment;
  std::optional<std::string_view> mime;
  if (!a.mime.empty()) mime = a.mime;
  const FileKind kind = explorer::file_kind(a.name, mime);
  const std::string size_label = explorer::format_size(a.size);
  const std::optional<std::string> data = shown_data(a);
  DocumentAttachmentProps row{a.name, size_label, data, file_kind_icon(kind)};
  switch (kind) {
    case FileKind::Image:
      // Only a picture URL shows inline; other data would show a broken
      // picture or a placeholder that never ends.
      if (!a.data_url) return component(ImageAttachmentSkeleton, ImageAttachmentSkeletonProps{});
      if (data && data->starts_with("data:image/")) return component(ImageAttachment, ImageAttachmentProps{*data, a.name});
      row.href.reset();
      return component(DocumentAttachment, row);
    case FileKind::Video:
      if (!data) return component(DocumentAttachment, row);
      return h("div")
          .cls("mb-1 max-w-full overflow-hidden rounded-md")
          .child(h("video")
                     .cls("max-h-72 w-full rounded-md bg-black/80 object-contain")
                     .attr("src", *data)
                     .flag("controls", true)
                     .flag("playsinline", true)
                     .attr("preload", "metadata"))
          .child(h("p")
                     .cls("mt-1 truncate text-[11px] text-zv-muted dark:text-zv-muted-dark")
                     .text_child(a.name + " \u00b7 " + size_label));
    case FileKind::Audio:
      if (!data) return component(DocumentAttachment, row);
      return h("div")
          .cls("mb-1 flex min-w-[12rem] max-w-full flex-col gap-1")
          .child(h("div")
                     .cls("flex items-center gap-2")
                     .child(icon(IconKind::Mic, "h-4 w-4 shrink-0 text-zv-teal dark:text-zv-accent-dark"))
                     .child(h("span").cls("truncate text-sm font-medium").text_child(support::visible_direction_controls(a.name))))
          .child(h("audio").cls("w-full max-w-xs").attr("src", *data).flag("controls", true).attr("preload", "metadata"))
          .child(h("span").cls("text-[11px] text-zv-muted dark:text-zv-muted-dark").text_child(size_label));
    default: return component(DocumentAttachment, row);
  }
}

}  // namespace parlora_ui::components
