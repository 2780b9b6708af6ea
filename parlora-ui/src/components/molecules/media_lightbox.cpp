#include "parlora_ui/components/media_lightbox.hpp"

#include <algorithm>
#include <functional>

#include <ui_runtime/events.hpp>

#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::size_t media_lightbox_previous(std::size_t current, std::size_t count) {
  return current == 0 ? count - 1 : current - 1;
}

std::size_t media_lightbox_next(std::size_t current, std::size_t count) { return (current + 1) % count; }

namespace {

constexpr const char* kRoundButton = "rounded-full bg-white/10 p-2 hover:bg-white/20";

// Plain closures: the handlers are rebuilt at every render anyway.
Element round_button(const char* title, IconKind glyph, std::function<void()> onclick) {
  return h("button")
      .attr("type", "button")
      .cls(kRoundButton)
      .attr("title", title)
      .on("click", [onclick = std::move(onclick)](Event&) { onclick(); })
      .child(icon(glyph, "h-5 w-5"));
}

Element media_element(const MediaLightboxItem& item) {
  switch (item.kind) {
    case MediaLightboxKind::Image:
      return h("img").cls("max-h-[85vh] max-w-full object-contain").attr("src", item.src).attr("alt", item.name);
    case MediaLightboxKind::Video:
      return h("video")
          .cls("max-h-[85vh] max-w-full bg-black object-contain")
          .attr("src", item.src)
          .flag("controls", true)
          .flag("autoplay", true)
          .flag("playsinline", true);
    case MediaLightboxKind::Audio:
      return h("div")
          .cls("flex w-full max-w-lg flex-col gap-3 rounded-lg bg-white/10 p-6")
          .child(h("p").cls("text-center text-white").text_child(item.name))
          .child(h("audio").cls("w-full").attr("src", item.src).flag("controls", true).flag("autoplay", true));
    case MediaLightboxKind::Pdf:
      break;
  }
  // A data frame of another type (HTML, SVG) would run in the page and could
  // reach the host's script messages; only a PDF's own data URL is loaded,
  // anything else leaves the frame empty.
  Element frame = h("iframe").cls("h-[85vh] w-[min(56rem,95vw)] rounded-md bg-white");
  if (item.src.starts_with("data:application/pdf;base64,")) frame.attr("src", item.src);
  return std::move(frame).attr("title", item.name);
}

}  // namespace

Element MediaLightbox(const MediaLightboxProps& p) {
  const std::size_t count = p.items.size();
  if (count == 0) return ui_runtime::empty();
  const std::size_t current = std::min(p.index, count - 1);
  const MediaLightboxItem& item = p.items[current];
  const bool browsing = count >= 2;
  const std::size_t previous = media_lightbox_previous(current, count);
  const std::size_t next = media_lightbox_next(current, count);

  Element controls = h("div").cls("flex items-center gap-1");
  if (browsing) {
    controls.child(h("span")
                       .cls("mr-2 text-xs text-white/70")
                       .text_child(std::to_string(current + 1) + " / " + std::to_string(count)));
    controls.child(round_button("Previous", IconKind::ArrowBack, [nav = p.on_navigate, previous] { nav(previous); }));
    controls.child(round_button("Next", IconKind::ChevronRight, [nav = p.on_navigate, next] { nav(next); }));
  }
  controls.child(round_button("Close", IconKind::Close, [close = p.on_close] { close(); }));

  Element header = h("div")
                       .cls("flex items-center justify-between gap-2 px-3 py-2 text-white")
                       .child(h("p").cls("truncate text-sm font-medium").text_child(item.name))
                       .child(std::move(controls));

  Element body = h("div")
                     .cls("flex min-h-0 flex-1 items-center justify-center p-4")
                     .on("click", [close = p.on_close](Event&) { close(); })
                     .child(h("div")
                                .cls("flex max-h-full max-w-full items-center justify-center")
                                .on("click", [](Event& e) { e.stop_propagation(); })
                                .child(media_element(item)));

  return h("div")
      .cls("fixed inset-0 z-[100] flex flex-col bg-black/90")
      .attr("role", "dialog")
      .attr("aria-modal", "true")
      .attr("aria-label", "Media preview")
      .attr("tabindex", "0")
      .on("keydown",
          [close = p.on_close, nav = p.on_navigate, browsing, previous, next](Event& e) {
            const std::string& key = e.keyboard().key;
            if (key == "Escape") close();
            else if (browsing && key == "ArrowLeft") nav(previous);
            else if (browsing && key == "ArrowRight") nav(next);
          })
      .child(std::move(header))
      .child(std::move(body));
}

}  // namespace parlora_ui::components
