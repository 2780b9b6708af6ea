/*
 * Draws the running slideshow over the whole window: a bar with the slide number and tool, the
 * slide's objects placed in percentages, and above them an SVG layer with pen ink and the laser
 * trail. SlideshowOverlay draws from the editor signal, and its handlers change that same signal,
 * so a pointer move or key press leads to the next drawing. Pointer positions become slide
 * coordinates through the box rectangle last stored by measure_box, which therefore runs on mount
 * and again on each resize.
 */
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/events.hpp>
#include <ui_runtime/mounted.hpp>
#include <ui_runtime/task.hpp>

#include "office_ui/hosts/slides/components.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace sl = office::slides;
using office_ui::numbers::append_shortest_f32;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::MountedElement;
using ui_runtime::StaticText;
using BoxSignal = ui_runtime::Signal<ui_runtime::Rect>;

// The parameters are taken by value because the task outlives the event handler that spawns it.
// When no rectangle can be had, the signal keeps its former value, so pointer mapping still has
// one to work with.
ui_runtime::Task<void> measure_box(MountedElement box, BoxSignal rect) {
  auto r = co_await box.client_rect();
  if (!r) co_return;
  rect.set(*r);
}

// The result is dropped on purpose: if the focus cannot be taken, the show still runs by pointer.
// With the focus on the root, its keydown handler hears the keys.
ui_runtime::Task<void> take_focus(MountedElement root) { (void)co_await root.set_focus(true); }

// Gives the number without a sign, so callers add "%" themselves: 240 of 960 gives 25. The whole
// is a divisor and must not be zero.
std::string percent(float v, float whole) {
  std::string out;
  append_shortest_f32(out, v / whole * 100.0f);
  return out;
}

// On a 960 by 540 slide the points (0, 0) and (480, 270) become "M 0 0 L 50 50". A stroke with no
// points gives an empty string.
std::string path_data(const sl::InkStroke& stroke, float W, float H) {
  std::string d;
  for (std::size_t i = 0; i < stroke.points.size(); ++i) {
    d += i == 0 ? "M " : " L ";
    append_shortest_f32(d, stroke.points[i].x / W * 100.0f);
    d += ' ';
    append_shortest_f32(d, stroke.points[i].y / H * 100.0f);
  }
  return d;
}

// The viewBox is stretched unevenly to fit the slide, which would make a line thicker in one
// direction than the other; non-scaling-stroke keeps its width the same both ways.
Element ink_path(const sl::InkStroke& stroke, float W, float H) {
  Element p = h("path");
  p.attr("d", path_data(stroke, W, H))
      .attr("fill", StaticText("none"))
      .attr("stroke", stroke.color)
      .attr("stroke-width", StaticText("0.4"))
      .attr("vector-effect", StaticText("non-scaling-stroke"));
  return p;
}

// One object of the shown slide, placed in percentages of the box; a
// component of its own, so that a laser move or a pen stroke redraws the
// ink and not every object (a picture's data text is long).
struct ShowObjectProps {
  // A copy rather than a pointer into the deck, so that comparing old props with new ones compares
  // two states of the object even after the deck was edited in place.
  sl::SlideObject object;
  // The slide size in the same units as the object's rectangle; the two are only ever used as
  // divisors.
  float W = 960, H = 540;
  friend bool operator==(const ShowObjectProps&, const ShowObjectProps&) = default;
};

// Only the wrapper carries position, size and turn; what render_object returns fills it. On a
// slide 960 wide, an object at x 240 with width 480 gets "left: 25%" and "width: 50%", so it
// scales with the box without being measured.
Element ShowObject(const ShowObjectProps& p) {
  const sl::ObjectMeta& m = sl::meta_of(p.object);
  std::string style = "left: " + percent(m.rect.x, p.W) + "%; top: " + percent(m.rect.y, p.H) +
                      "%; width: " + percent(m.rect.w, p.W) + "%; height: " + percent(m.rect.h, p.H) + "%;";
  // Turned about its centre, as the editor's canvas draws it.
  if (std::isfinite(m.rotation) && m.rotation != 0) {
    // Reached only for a finite, non-zero angle: NaN or infinity would not make a valid CSS angle,
    // and zero needs no transform.
    style += " transform: rotate(";
    append_shortest_f32(style, m.rotation);
    style += "deg);";
  }
  Element wrap = h("div");
  wrap.cls(StaticText("absolute")).attr("style", std::move(style)).child(render_object(p.object));
  return wrap;
}

}  // namespace

Element SlideshowOverlay(const SlideshowOverlayProps& props) {
  const Editor editor = props.editor;
  const Text status = props.status;
  // Until the first measurement arrives, the box is taken to be as large as the deck and to sit at
  // the origin. The deck is only peeked at, as this is just a starting value.
  const BoxSignal box = ui_runtime::use_signal_with([&] {
    const sl::Deck& d = editor.peek().deck;
    return ui_runtime::Rect{0, 0, d.width, d.height};
  });
  // Kept because the resize handler measures again through this handle. Both signals are made
  // above the early return below, so they are set up on every drawing, even one that shows
  // nothing.
  const auto mounted_box = ui_runtime::use_signal(std::optional<MountedElement>{});

  const sl::SlideEditor& ed = editor.read();
  const float W = ed.deck.width, H = ed.deck.height;
  const std::size_t index = ed.slideshow.index;
  const std::size_t count = ed.deck.slides.size();
  // Covers an empty deck as well as an index past the end, and makes the slide lookup below valid.
  if (index >= count) return ui_runtime::empty();
  const sl::ShowTool tool = ed.slideshow.tool;
  const sl::Slide& slide = ed.deck.slides[index];
  std::size_t pairs = 0;
  // Pairs are counted against the following slide. The last slide has none, so the count stays 0
  // and the bar shows no Morph label.
  if (index + 1 < count) pairs = sl::morph_pairs(slide, ed.deck.slides[index + 1]).size();
  const std::string bg = slide.background.value_or(ed.deck.theme.background);

  const char* hint = tool == sl::ShowTool::Laser ? "Laser"
                     : tool == sl::ShowTool::Pen ? "Pen"
                                                 : "Pointer off (L laser \u00B7 P pen \u00B7 N none)";
  Element end = h("button");
  end.cls(StaticText("ml-auto rounded px-2 py-1"))
      .attr("style", StaticText("background: #333;"))
      .on("click",
          [editor, status](Event&) {
            editor.with_mut([](sl::SlideEditor& e) { e.stop_slideshow(); });
            status.set("Ready");
          })
      .text_child("End (Esc)");
  Element bar = h("div");
  bar.cls(StaticText("flex items-center gap-2 px-3 py-2 text-xs text-white/80"))
      .child(h("span").text_child("Slide " + std::to_string(index + 1) + " / " + std::to_string(count)))
      .child(h("span").cls(StaticText("opacity-60")).text_child(hint));
  if (slide.transition == sl::Transition::Morph && pairs > 0) {
    bar.child(h("span").cls(StaticText("opacity-60")).text_child("Morph \u00B7 " + std::to_string(pairs) + " pairs"));
  }
  bar.child(std::move(end));

  Element inner = h("div");
  inner.cls(StaticText("absolute inset-0"));
  std::vector<Element> objects;
  for (const sl::SlideObject* o : slide.objects_by_z()) {
    // Later siblings are painted over earlier ones, so the order from objects_by_z decides what
    // covers what. The key follows the object's id, not its position, so a change of order does
    // not turn one object into another.
    objects.push_back(ui_runtime::component(ShowObject, ShowObjectProps{*o, W, H}).key("show-" + sl::meta_of(*o).id));
  }
  inner.child(ui_runtime::fragment(std::move(objects)));
  // The path data is in hundredths of the box across and down: the drawing
  // is stretched over the box, so ink lies where the pointer went at any
  // box size.
  Element svg = h("svg");
  svg.cls(StaticText("pointer-events-none absolute inset-0 h-full w-full"))
      .attr("viewBox", StaticText("0 0 100 100"))
      .attr("preserveAspectRatio", StaticText("none"));
  // Finished strokes go in first, so the one still being drawn lies on top of them.
  for (const sl::InkStroke& s : ed.slideshow.strokes) svg.child(ink_path(s, W, H));
  if (ed.slideshow.current_stroke) svg.child(ink_path(*ed.slideshow.current_stroke, W, H));
  const auto& trail = ed.slideshow.laser_trail;
  // The opacity rises along the trail: four points get 0.25, 0.5, 0.75 and 1, so the last entry is
  // solid and the earlier ones fade.
  for (std::size_t i = 0; i < trail.size(); ++i) {
    // Percentages inside the SVG are resolved against the 100 by 100 viewBox, so a dot at 50%
    // meets ink drawn at the bare number 50.
    std::string cx = percent(trail[i].x, W) + "%", cy = percent(trail[i].y, H) + "%";
    std::string opacity;
    append_shortest_f32(opacity, static_cast<float>(i + 1) / static_cast<float>(trail.size()));
    Element c = h("circle");
    c.attr("cx", std::move(cx))
        .attr("cy", std::move(cy))
        .attr("r", StaticText("0.8%"))
        .attr("fill", StaticText("red"))
        .attr("fill-opacity", std::move(opacity));
    svg.child(std::move(c));
  }
  inner.child(std::move(svg));

  // As large as the window takes beside the bar, in the slide's shape.
  std::string box_style = "width: min(calc(100vw - 32px), calc((100vh - 80px) * ";
  // A side that is not positive falls back to 16:9 here. For a 960 by 540 slide in a 1280 by 800
  // window, the width is the lesser of 1248px and 720px times 1.78, about 1280px, so 1248px wins.
  append_shortest_f32(box_style, H > 0 && W > 0 ? W / H : 16.0f / 9.0f);
  box_style += ")); aspect-ratio: ";
  append_shortest_f32(box_style, W);
  box_style += " / ";
  append_shortest_f32(box_style, H);
  box_style += "; background: " + bg + ";";
  // The signal is captured, not its rectangle, so each event maps through the newest measurement,
  // even one that came after this drawing.
  const auto to_slide = [box, W, H](const ui_runtime::MouseData& md) {
    const ui_runtime::Rect& r = box.peek();
    return stage_to_slide(md.client_x, md.client_y, r, r.width, r.height, W, H);
  };
  Element slide_box = h("div");
  slide_box.cls(StaticText("relative shadow-2xl"))
      .attr("style", std::move(box_style))
      .on("mounted",
          [box, mounted_box](Event& e) {
            auto m = e.mounted();
            if (!m) return;
            mounted_box.set(*m);
            ui_runtime::spawn(measure_box(*m, box));
          })
      .on("resize",
          [box, mounted_box](Event&) {
            // Before the mount event there is no element, and a resize then does nothing.
            if (const auto& m = mounted_box.peek()) ui_runtime::spawn(measure_box(*m, box));
          })
      .on("mousedown",
          [editor, to_slide](Event& e) {
            if (editor.peek().slideshow.tool != sl::ShowTool::Pen) return;
            const sl::Point p = to_slide(e.mouse());
            editor.with_mut([&](sl::SlideEditor& x) { x.slideshow.pen_down(p.x, p.y); });
          })
      .on("mousemove",
          [editor, to_slide](Event& e) {
            // The laser follows every move, with or without a button held. The pen adds points
            // only while a stroke is open, so hovering draws nothing.
            const sl::Slideshow& show = editor.peek().slideshow;
            if (show.tool == sl::ShowTool::Laser) {
              const sl::Point p = to_slide(e.mouse());
              editor.with_mut([&](sl::SlideEditor& x) { x.slideshow.laser_move(p.x, p.y); });
            } else if (show.tool == sl::ShowTool::Pen && show.current_stroke) {
              const sl::Point p = to_slide(e.mouse());
              editor.with_mut([&](sl::SlideEditor& x) { x.slideshow.pen_move(p.x, p.y); });
            }
          })
      .on("mouseup",
          [editor, to_slide](Event& e) {
            const auto& stroke = editor.peek().slideshow.current_stroke;
            // The tool is not asked here, so a stroke begun with the pen is still closed if L or N
            // was pressed before the button was let go.
            if (!stroke) return;
            // A stroke ends where the button was let go, even when the view
            // merged the last moves into the release.
            const sl::Point p = to_slide(e.mouse());
            // Settled before with_mut, because stroke refers into the state that is about to
            // change. If the last point is already the release point, it is not added twice.
            const bool moved = stroke->points.empty() || !(stroke->points.back() == p);
            editor.with_mut([&](sl::SlideEditor& x) {
              if (moved) x.slideshow.pen_move(p.x, p.y);
              x.slideshow.pen_up();
            });
          })
      .child(std::move(inner));

  Element stage = h("div");
  stage.cls(StaticText("relative mx-auto flex min-h-0 flex-1 items-center justify-center p-4")).child(std::move(slide_box));

  Element root = h("div");
  // Over the whole window, whatever holds the host.
  root.cls(StaticText("sd-show fixed inset-0 z-50 flex flex-col"))
      .attr("style", StaticText("background: #111;"))
      .attr("tabindex", StaticText("0"))
      .flag("autofocus", true)
      .on("mounted",
          [](Event& e) {
            // Autofocus does not act on an element added after the page
            // loaded: the root takes the focus itself.
            if (auto m = e.mounted()) ui_runtime::spawn(take_focus(*m));
          })
      .on("keydown",
          [editor, status](Event& e) {
            // Letters are matched in both cases, since Shift or Caps Lock changes the reported
            // key.
            const std::string key = e.keyboard().key;
            if (key == "l" || key == "L") {
              editor.with_mut([](sl::SlideEditor& x) { x.slideshow.tool = sl::ShowTool::Laser; });
            } else if (key == "p" || key == "P") {
              editor.with_mut([](sl::SlideEditor& x) { x.slideshow.tool = sl::ShowTool::Pen; });
            } else if (key == "n" || key == "N") {
              editor.with_mut([](sl::SlideEditor& x) { x.slideshow.tool = sl::ShowTool::Off; });
            } else if (key == " " || key == "Enter" || key == "ArrowRight") {
              editor.with_mut([](sl::SlideEditor& x) { x.show_next(); });
            } else if (key == "ArrowLeft") {
              editor.with_mut([](sl::SlideEditor& x) { x.show_prev(); });
            } else if (key == "Escape") {
              // Ends the show with the same two steps as the End button; a change to one belongs
              // in the other.
              editor.with_mut([](sl::SlideEditor& x) { x.stop_slideshow(); });
              status.set("Ready");
            }
          })
      .child(std::move(bar))
      .child(std::move(stage));
  return root;
}

}  // namespace office_ui::hosts::slides
