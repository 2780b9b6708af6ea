#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"
#include "support/text.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::h;

namespace {

Element name_line(const std::string& name) {
  return h("p").cls("truncate text-sm font-medium text-zv-ink dark:text-zv-ink-dark").text_child(name);
}

// The item's icon and name, and why it shows no preview.
Element no_preview(const ExplorerPreview& v, const std::string& why) {
  return h("div")
      .cls("flex h-full flex-col items-center justify-center gap-3 text-center")
      .child(icon(explorer::item_kind_icon(v.item_kind), "h-12 w-12 text-zv-muted dark:text-zv-muted-dark"))
      .child(h("p").cls("text-sm font-medium text-zv-ink dark:text-zv-ink-dark").text_child(support::visible_direction_controls(v.name)))
      .child(h("p").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(why));
}

Element content(const ExplorerPreview& v) {
  using Kind = ExplorerPreview::Kind;
  switch (v.kind) {
    case Kind::None:
      break;
    case Kind::Image:
      return h("div").cls("flex flex-col gap-2").child(name_line(v.name)).child(
          h("img").attr("src", v.content).attr("alt", v.name).cls("max-h-80 w-full rounded-md object-contain"));
    case Kind::Video:
      return h("div").cls("flex flex-col gap-2").child(name_line(v.name)).child(
          h("video")
              .cls("max-h-80 w-full rounded-md bg-black/80 object-contain")
              .attr("preload", "metadata")
              .attr("src", v.content)
              .flag("controls", true)
              .flag("playsinline", true));
    case Kind::Audio:
      return h("div").cls("flex flex-col gap-2").child(name_line(v.name)).child(
          h("audio").cls("w-full").attr("preload", "metadata").attr("src", v.content).flag("controls", true));
    case Kind::Pdf:
      return h("div").cls("flex h-full min-h-[16rem] flex-col gap-2").child(name_line(v.name)).child(
          h("iframe")
              .cls("min-h-[14rem] w-full flex-1 rounded-md border border-zv-border dark:border-zv-border-dark")
              .attr("src", v.content)
              .attr("title", v.name));
    case Kind::Text: {
      Element box = h("div").cls("flex h-full flex-col gap-2").child(name_line(v.name));
      if (!v.note.empty()) box.child(h("p").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(v.note));
      return box.child(
          h("pre")
              .cls("min-h-0 flex-1 overflow-auto whitespace-pre-wrap rounded-md bg-black/5 p-3 font-mono text-xs "
                   "text-zv-ink dark:bg-white/5 dark:text-zv-ink-dark")
              .text_child(v.content));
    }
    case Kind::TooLarge:
      return no_preview(v, explorer::format_size(v.size) + ": too large to preview here.");
    case Kind::Unsupported:
      return no_preview(v, "This file type cannot be previewed here.");
  }
  return h("div")
      .cls("flex h-full items-center justify-center text-sm text-zv-muted dark:text-zv-muted-dark")
      .text_child("Select a file to preview");
}

}  // namespace

Element ExplorerPreviewPane(const ExplorerPreviewPaneProps& p) {
  return h("div")
      .cls("flex h-full min-h-0 flex-col overflow-hidden rounded-lg border border-zv-border bg-zv-panel "
           "dark:border-zv-border-dark dark:bg-zv-panel-dark")
      .child(h("div")
                 .cls("border-b border-zv-border px-3 py-2 text-xs font-semibold uppercase tracking-wide text-zv-muted "
                      "dark:border-zv-border-dark dark:text-zv-muted-dark")
                 .text_child("Preview"))
      .child(h("div").cls("min-h-0 flex-1 overflow-auto p-3").child(content(p.preview)));
}

}  // namespace parlora_ui::components
