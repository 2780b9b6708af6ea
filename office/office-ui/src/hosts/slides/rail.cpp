/*
 * Draws the column of slide thumbnails beside the editor. ThumbnailRail walks the slides in order,
 * puts a section button before the slide where a section starts, and leaves out slides that lie in
 * a folded section. A click on a card hands the slide's index to on_select, while a click on a
 * section button folds or unfolds it in the editor itself.
 */
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/events.hpp>

#include "office_ui/hosts/slides/components.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace sl = office::slides;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// Whether slide i lies inside a folded section that starts before it.
bool folded_away(const std::vector<sl::Section>& sections, std::size_t i) {
  for (const sl::Section& sec : sections) {
    // The slide on which a section starts does not count as inside it here; ThumbnailRail deals
    // with that one where it draws the header.
    if (!sec.collapsed || sec.start >= i) continue;
    std::optional<std::size_t> next;
    for (const sl::Section& other : sections) {
      // Looks for the nearest later start, so the list of sections need not be sorted. With starts
      // 0, 3 and 6 and the first one folded, slides 1 and 2 are folded away and slide 3 is not.
      if (other.start > sec.start && (!next || other.start < *next)) next = other.start;
    }
    // With no later section, this one runs to the end of the deck.
    if (!next || i < *next) return true;
  }
  return false;
}

}  // namespace

Element ThumbnailRail(const ThumbnailRailProps& props) {
  const Editor editor = props.editor;
  const auto on_select = props.on_select;
  const sl::SlideEditor& ed = editor.read();
  const sl::Deck& deck = ed.deck;
  std::string aspect = "aspect-ratio: ";
  office_ui::numbers::append_shortest_f32(aspect, deck.width);
  aspect += " / ";
  office_ui::numbers::append_shortest_f32(aspect, deck.height);
  // Shared by all previews: the width comes from the rail, and the browser works out the height
  // from the deck's proportions, such as 960 / 540.
  aspect += "; background: #fff; border: 1px solid var(--of-grid-line);";

  std::vector<Element> items;
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    const sl::Section* header = nullptr;
    for (const sl::Section& sec : deck.sections) {
      // If several sections start at the same slide, the first in the list gives the header.
      if (sec.start == i) {
        header = &sec;
        break;
      }
    }
    if (header != nullptr) {
      // Copied for the click handler, because header points into the deck, which may have changed
      // by the time of the click.
      const std::string id = header->id;
      Element b = h("button");
      b.cls(StaticText("sd-section flex w-full items-center gap-1 rounded px-1 py-0.5 text-left text-[10px] "
                       "font-semibold uppercase tracking-wide"))
          .attr("style", StaticText("color: var(--of-accent);"))
          .on("click", [editor, id](Event&) { editor.with_mut([&](sl::SlideEditor& e) { e.toggle_section(id); }); })
          .child(h("span").text_child(header->collapsed ? "\u25B8 " : "\u25BE "))
          .text_child(header->name);
      // Headers and cards share one list, and the prefix keeps a section's key apart from a
      // slide's.
      items.push_back(std::move(b).key("sec-" + id));
      // The header is already in the list, so a folded section can still be opened. This skips its
      // first slide; folded_away skips the rest.
      if (header->collapsed) continue;
    } else if (folded_away(deck.sections, i)) {
      continue;
    }
    const sl::Slide& slide = deck.slides[i];
    Element preview = h("div");
    // A slide the show passes over is drawn faded.
    preview.cls(StaticText("sd-thumb-preview relative w-full overflow-hidden rounded"))
        .attr("style", slide.hidden ? aspect + " opacity: 0.45;" : aspect)
        .child(h("span")
                   .cls(StaticText("absolute left-1 top-0.5 text-[9px]"))
                   .attr("style", StaticText("color: #54656f;"))
                   .text_child(std::to_string(i + 1)))
        .child(h("span")
                   .cls(StaticText("absolute inset-x-1 bottom-0.5 truncate text-[8px]"))
                   .attr("style", StaticText("color: #444;"))
                   .text_child(slide.title_hint()));
    Element card = h("button");
    card.cls(StaticText("sd-thumb flex w-full flex-col gap-0.5 rounded border p-1 text-left"))
        .attr("style", i == ed.current_slide
                           ? StaticText("border-color: var(--of-selection-border); background: var(--of-accent-soft);")
                           : StaticText("border-color: var(--of-ribbon-border); background: var(--of-surface);"))
        .on("click", [on_select, i](Event&) { on_select(i); })
        .child(std::move(preview))
        .child(h("span")
                   .cls(StaticText("truncate text-[9px]"))
                   .attr("style", StaticText("color: var(--of-muted);"))
                   .text_child(std::string(transition_label(slide.transition)) +
                               (slide.hidden ? " \u00B7 Hidden in the show" : "")));
    // Keyed by the slide's id, so a card stays with its slide when slides are moved or removed,
    // although the number shown on it changes.
    items.push_back(std::move(card).key(slide.id));
  }
  Element rail = h("div");
  rail.cls(StaticText("sd-rail flex w-40 shrink-0 flex-col gap-1 overflow-y-auto border-r p-2"))
      .attr("style", StaticText("border-color: var(--of-ribbon-border); background: var(--of-header-bg);"))
      .children(std::move(items));
  return rail;
}

}  // namespace office_ui::hosts::slides
