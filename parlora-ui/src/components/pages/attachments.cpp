#include <string>
#include <utility>
#include <vector>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components {

using explorer::FileKind;
using nav::NavTarget;
using state::SharedFileRow;
using state::SharedLinkRow;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace attachments {

FilesTab files_tab_from_index(std::size_t index) {
  return index < 4 ? static_cast<FilesTab>(index) : FilesTab::Media;
}

std::string file_size_label(std::uint64_t n) { return state::shared_size_label(n); }

Element FileRows(const FileRowsProps& p) {
  if (p.rows.empty())
    return h("p").cls("px-4 py-8 text-sm text-zv-muted dark:text-zv-muted-dark").text_child(p.empty_text);
  Element list = h("ul");
  std::size_t i = 0;
  for (const SharedFileRow& row : p.rows) {
    list.child(h("li")
                   .key(std::to_string(i++) + "-" + row.name)
                   .cls("flex items-center gap-3 border-b border-zv-border px-4 py-3 dark:border-zv-border-dark")
                   .child(icon(file_kind_icon(row.kind), "h-5 w-5 shrink-0 text-zv-teal dark:text-zv-accent-dark"))
                   .child(h("div")
                              .cls("min-w-0 flex-1")
                              .child(h("p")
                                         .cls("truncate text-sm font-medium text-zv-ink dark:text-zv-ink-dark")
                                         .text_child(row.name))
                              .child(h("p")
                                         .cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark")
                                         .text_child(row.time_label + " \u00b7 " + file_size_label(row.size))))
                   .child(h("button")
                              .attr("type", "button")
                              .cls("shrink-0 text-xs font-semibold text-zv-teal")
                              .on("click", [cb = p.on_save, row](Event&) { cb(row); })
                              .text_child("Save to Drive")));
  }
  return list;
}

Element LinkRows(const LinkRowsProps& p) {
  if (p.links.empty())
    return h("p").cls("px-4 py-8 text-sm text-zv-muted dark:text-zv-muted-dark").text_child("No links yet.");
  Element list = h("ul");
  std::size_t i = 0;
  for (const SharedLinkRow& link : p.links) {
    list.child(
        h("li")
            .key(std::to_string(i++) + "-" + link.url)
            .cls("border-b border-zv-border dark:border-zv-border-dark")
            .child(h("a")
                       .attr("href", link.url)
                       .attr("target", "_blank")
                       .attr("rel", "noopener noreferrer")
                       .cls("flex items-center gap-3 px-4 py-3 hover:bg-zv-header dark:hover:bg-zv-header-dark")
                       .child(icon(IconKind::Link, "h-5 w-5 shrink-0 text-zv-teal dark:text-zv-accent-dark"))
                       .child(h("div")
                                  .cls("min-w-0 flex-1")
                                  .child(h("p")
                                             .cls("truncate text-sm font-medium text-zv-ink dark:text-zv-ink-dark")
                                             .text_child(link.host))
                                  .child(h("p")
                                             .cls("truncate text-xs text-zv-muted dark:text-zv-muted-dark")
                                             .text_child(link.path.empty() ? link.time_label
                                                                           : link.path + " \u00b7 " + link.time_label)))));
  }
  return list;
}

Element MediaLightbox(const MediaLightboxProps& p) {
  return h("div")
      .cls("fixed inset-0 z-[100] flex items-center justify-center bg-black/85 p-4")
      .attr("role", "dialog")
      .attr("aria-modal", "true")
      .attr("tabindex", "0")
      .on("click", [cb = p.on_close](Event&) { cb(); })
      .on("keydown",
          [cb = p.on_close](Event& e) {
            if (e.keyboard().key == "Escape") cb();
          })
      .child(h("button")
                 .attr("type", "button")
                 .cls("absolute right-3 top-3 rounded-full bg-black/40 p-2 text-white hover:bg-black/60")
                 .attr("title", "Close")
                 .on("click",
                     [cb = p.on_close](Event& e) {
                       e.stop_propagation();
                       cb();
                     })
                 .child(icon(IconKind::Close, "h-5 w-5")))
      .child(h("img")
                 .cls("max-h-full max-w-full object-contain")
                 .attr("src", p.src)
                 .attr("alt", p.alt)
                 .on("click", [](Event& e) { e.stop_propagation(); }));
}

Element MediaTile(const MediaTileProps& p) {
  std::optional<std::string> preview;
  if (p.file.kind == FileKind::Image && p.file.data_url && is_data_url(*p.file.data_url) &&
      p.file.data_url->starts_with("data:image/"))
    preview = p.file.data_url;
  Element b = h("button");
  b.attr("type", "button")
      .cls("relative aspect-square overflow-hidden bg-zv-header text-left dark:bg-zv-header-dark")
      .attr("title", p.file.name);
  if (preview) {
    b.child(h("img").cls("h-full w-full object-cover").attr("src", *preview).attr("alt", p.file.name));
    b.on("click", [cb = p.on_open, src = *preview, name = p.file.name](Event&) { cb({src, name}); });
  } else {
    b.child(h("div")
                .cls("flex h-full w-full flex-col items-center justify-center gap-1 px-2")
                .child(icon(file_kind_icon(p.file.kind), "h-7 w-7 text-zv-teal dark:text-zv-accent-dark"))
                .child(h("span")
                           .cls("w-full truncate text-center text-[11px] text-zv-muted dark:text-zv-muted-dark")
                           .text_child(p.file.name)));
  }
  return b;
}

Element MediaGrid(const MediaGridProps& p) {
  using Pair = std::pair<std::string, std::string>;
  const auto open = ui_runtime::use_signal(std::optional<Pair>());
  const auto on_open = ui_runtime::use_callback<void(Pair)>([open](Pair v) { open.set(std::move(v)); });
  const auto on_close = ui_runtime::use_callback<void()>([open] { open.set(std::nullopt); });
  if (p.files.empty())
    return h("p").cls("px-4 py-8 text-sm text-zv-muted dark:text-zv-muted-dark").text_child("No media yet.");
  Element grid = h("div");
  grid.cls("grid grid-cols-3 gap-0.5 bg-zv-border dark:bg-zv-border-dark");
  std::size_t i = 0;
  for (const SharedFileRow& f : p.files)
    grid.child(component(MediaTile, MediaTileProps{f, on_open}).key(std::to_string(i++) + "-" + f.name));
  const std::optional<Pair> shown = open.read();
  return ui_runtime::fragment(
      {grid, shown ? component(MediaLightbox, MediaLightboxProps{shown->first, shown->second, on_close})
                   : ui_runtime::empty()});
}

}  // namespace attachments

Element AttachmentsPage(const AttachmentsPageProps& p) {
  using attachments::FilesTab;
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto tab = ui_runtime::use_signal(attachments::files_tab_from_index(p.initial_tab));
  ui_runtime::use_effect(p.initial_tab, [tab, index = p.initial_tab] { tab.set(attachments::files_tab_from_index(index)); });

  const std::vector<SharedFileRow> files = app.read().shared_files(p.chat_id, p.contact_id);
  std::vector<SharedLinkRow> links = app.read().shared_links(p.chat_id, p.contact_id);
  std::vector<SharedFileRow> media, docs, audio;
  for (const SharedFileRow& f : files) {
    switch (f.kind) {
      case FileKind::Image:
      case FileKind::Video: media.push_back(f); break;
      case FileKind::Audio: audio.push_back(f); break;
      default: docs.push_back(f); break;
    }
  }
  std::optional<NavTarget> back;
  if (p.chat_id)
    back = NavTarget::Chat(*p.chat_id);
  else if (p.contact_id)
    back = NavTarget::Contact(*p.contact_id);

  Element header = h("header");
  header.cls("flex shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 py-2 dark:border-zv-border-dark "
             "dark:bg-zv-header-dark sm:px-4");
  if (back) {
    header.child(component(nav::NavLink,
                           nav::NavLinkProps{*back,
                                             "flex h-10 w-10 shrink-0 items-center justify-center rounded-full "
                                             "text-zv-teal hover:bg-black/5 dark:text-zv-accent-dark dark:hover:bg-white/5",
                                             std::string("Back"), icon(IconKind::ArrowBack, "h-6 w-6")}));
  }
  header.child(h("h2")
                   .cls("min-w-0 truncate text-base font-semibold text-zv-ink dark:text-zv-ink-dark")
                   .text_child("Media, links, and docs"));

  const FilesTab current = tab.read();
  Element chips = h("div");
  chips.cls("flex shrink-0 gap-2 overflow-x-auto border-b border-zv-border px-3 py-2 dark:border-zv-border-dark");
  for (const auto& [label, value] : {std::pair{"Media", FilesTab::Media}, std::pair{"Docs", FilesTab::Docs},
                                     std::pair{"Links", FilesTab::Links}, std::pair{"Audio", FilesTab::Audio}}) {
    chips.child(component(FilterChip, FilterChipProps{label, current == value, [tab, v = value](Event&) { tab.set(v); }}));
  }

  Element body = h("div");
  body.cls("min-h-0 flex-1 overflow-y-auto");
  switch (current) {
    case FilesTab::Media:
      body.child(component(attachments::MediaGrid, attachments::MediaGridProps{std::move(media)}));
      break;
    case FilesTab::Docs:
      body.child(component(attachments::FileRows, attachments::FileRowsProps{std::move(docs), "No documents yet.", p.on_save}));
      break;
    case FilesTab::Links:
      body.child(component(attachments::LinkRows, attachments::LinkRowsProps{std::move(links)}));
      break;
    case FilesTab::Audio:
      body.child(component(attachments::FileRows, attachments::FileRowsProps{std::move(audio), "No audio yet.", p.on_save}));
      break;
  }
  return h("div")
      .cls("flex h-full min-h-0 flex-col bg-zv-panel dark:bg-zv-panel-dark")
      .child(header)
      .child(chips)
      .child(body);
}

}  // namespace parlora_ui::components
