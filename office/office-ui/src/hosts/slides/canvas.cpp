/*
 * Draws the current slide in a pane and turns mouse and key events on it into calls on the shared
 * slide editor. The pane is measured first, the deck is fitted into it and scaled by the zoom, and
 * the stage is then measured again for its new origin. Pointer handlers use that origin and the
 * stage size to turn window positions into slide coordinates. Handlers change the document only
 * through the editor signal, and the next render shows the result. Measurements run as spawned
 * tasks, so the markup starts from default sizes and corrects itself when they finish.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/events.hpp>
#include <ui_runtime/mounted.hpp>
#include <ui_runtime/task.hpp>

#include "office_ui/chrome/handles.hpp"
#include "office_ui/hosts/slides/components.hpp"
#include "office_ui/numbers.hpp"
#include "office_ui/shortcuts.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace sl = office::slides;
namespace hd = office_ui::chrome::handles;
using office_ui::numbers::append_shortest_f32;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::MountedElement;
using ui_runtime::StaticText;

// Left leaves the switch and shares the final return, so a value outside the enum also gives
// "left".
std::string_view area_align(sl::TextAlign a) {
  switch (a) {
    case sl::TextAlign::Center: return "center";
    case sl::TextAlign::Right: return "right";
    case sl::TextAlign::Left: break;
  }
  return "left";
}

// One object of the slide layer: its wrapper in slide pixels and its
// content, or the text area while it is edited in place. A component of
// its own, so that a slide of many objects patches only the ones changed.
struct CanvasObjectProps {
  sl::SlideObject object;
  bool edited = false;
  Editor editor;
  // The object is held by value, so this comparison sets the old content against the new and not
  // one reference against itself.
  friend bool operator==(const CanvasObjectProps&, const CanvasObjectProps&) = default;
};

// Positions are in slide units, not screen pixels: the layer around the objects carries the scale.
// A rect of 10, 20, 300, 50 with rotation 15 gives "left: 10px; top: 20px; width: 300px; height:
// 50px; transform: rotate(15deg);".
Element CanvasObject(const CanvasObjectProps& p) {
  const sl::ObjectMeta& m = sl::meta_of(p.object);
  std::string style = "left: ";
  append_shortest_f32(style, m.rect.x);
  style += "px; top: ";
  append_shortest_f32(style, m.rect.y);
  style += "px; width: ";
  append_shortest_f32(style, m.rect.w);
  style += "px; height: ";
  append_shortest_f32(style, m.rect.h);
  style += "px; transform: rotate(";
  append_shortest_f32(style, m.rotation);
  style += "deg);";
  Element wrapper = h("div");
  // The two sd-anim classes must match the names in the style sheet that the host puts on the
  // page; without those rules the object simply appears unanimated.
  switch (m.animation) {
    case sl::Animation::Appear: wrapper.cls(StaticText("absolute sd-anim-appear")); break;
    case sl::Animation::FlyIn: wrapper.cls(StaticText("absolute sd-anim-flyin")); break;
    case sl::Animation::None: wrapper.cls(StaticText("absolute ")); break;
  }
  wrapper.attr("style", std::move(style));
  if (!p.edited) {
    wrapper.child(render_object(p.object));
    return wrapper;
  }
  // Only a text box has an in-place editor. Another kind marked as edited gives an empty wrapper.
  const auto* t = std::get_if<sl::TextBox>(&p.object);
  if (t == nullptr) return wrapper;
  std::string area_style = "font-size: ";
  append_shortest_f32(area_style, t->font_size);
  area_style += "px; color: " + t->color + "; font-weight: ";
  area_style += t->bold ? "700" : "400";
  area_style += "; text-align: ";
  area_style += area_align(t->align);
  area_style += ';';
  // The handlers outlive this call and its props reference, so they capture a copy of the editor
  // handle.
  const Editor editor = p.editor;
  Element area = h("textarea");
  area.cls(StaticText("h-full w-full resize-none border-0 bg-transparent p-1 outline-none"))
      .attr("style", std::move(area_style))
      .value(t->text)
      .on("mousedown", [](Event& e) { e.stop_propagation(); })
      .on("input", [editor](Event& e) {
        std::string v = e.form().value;
        editor.with_mut([&](sl::SlideEditor& ed) { ed.set_selected_text(std::move(v)); });
      })
      .on("blur", [editor](Event&) {
        // The edit may already be over when focus leaves, for example after Escape on the stage.
        // Checking with peek first avoids a needless mutation and a second end_text_edit.
        if (!std::holds_alternative<sl::pointer::TextEdit>(editor.peek().pointer)) return;
        editor.with_mut([](sl::SlideEditor& ed) { ed.end_text_edit(); });
      });
  wrapper.child(std::move(area));
  return wrapper;
}

// What the handlers share with the measurements: the stage's mounted
// handle, kept to measure it again when it moves.
struct CanvasHandles {
  // Empty until the stage's mounted event, so users of it test it first.
  std::optional<MountedElement> stage;
};

using Floats = ui_runtime::Signal<float>;
using RectSignal = ui_runtime::Signal<ui_runtime::Rect>;

// An equal value is not written, so measuring a pane of unchanged size leaves the signals alone.
void set_if_changed(const Floats& s, float v) {
  if (!(s.peek() == v)) s.set(v);
}

// The arguments are taken by value because the coroutine suspends at the measurement and the
// caller's variables may be gone when it resumes. A failed measurement keeps the previous extents.
ui_runtime::Task<void> measure_pane(MountedElement pane, Floats aw, Floats ah) {
  auto r = co_await pane.client_rect();
  if (!r) co_return;
  set_if_changed(aw, available_extent(r->width));
  set_if_changed(ah, available_extent(r->height));
}

// Records where the stage lies in the window. The pointer handlers depend on its x and y; a failed
// measurement leaves the last known rect in place.
ui_runtime::Task<void> measure_stage(MountedElement stage, RectSignal rect) {
  auto r = co_await stage.client_rect();
  if (!r) co_return;
  rect.set(*r);
}

// Whether a pointer move or release can change anything: only during a
// gesture (a text edit is none).
bool in_gesture(const sl::SlideEditor& ed) {
  return !std::holds_alternative<sl::pointer::Idle>(ed.pointer) &&
         !std::holds_alternative<sl::pointer::TextEdit>(ed.pointer);
}

}  // namespace

// The smaller quotient wins, so the whole deck fits. For 800 by 500 available and a 960 by 540
// deck the quotients are about 0.833 and 0.926, so zoom 100 gives 0.833 and zoom 50 gives 0.417.
float fit_scale(float avail_w, float avail_h, float deck_w, float deck_h, std::uint32_t zoom) {
  // A quotient that is no finite number (a deck of zero or no size from
  // another program) is left out, so the stage never becomes infinite.
  const float qw = avail_w / deck_w, qh = avail_h / deck_h;
  float fit;
  if (!std::isfinite(qw)) fit = qh;
  else if (!std::isfinite(qh)) fit = qw;
  else fit = std::min(qw, qh);
  // Reached when neither side gave a usable quotient, as with a deck of 0 by 0.
  if (!std::isfinite(fit)) fit = 0.05f;
  fit = std::max(fit, 0.05f);
  // The zoom comes after the lower bound, so the result can be smaller than 0.05: a fit of 0.05 at
  // zoom 50 gives 0.025.
  return fit * (static_cast<float>(zoom) / 100.0f);
}

// Takes a margin of 24 off the measured side and keeps at least 80: 824 gives 800, while 90 would
// give 66 and so becomes 80.
float available_extent(double measured_side) {
  const float v = static_cast<float>(measured_side) - 24.0f;
  // std::max(v, 80.0f) returns its first argument when the comparison is false, so a NaN would
  // pass through it; it has to be caught before.
  if (std::isnan(v)) return 80.0f;
  return std::max(v, 80.0f);
}

// Maps a window position to slide units by its share of the stage. With a deck 960 wide and a
// stage at x 100 that is 480 wide, cx 340 gives 960 * 240 / 480 = 480. The result is not clamped:
// a point left of the stage comes out negative.
sl::Point stage_to_slide(double cx, double cy, const ui_runtime::Rect& stage, double size_w, double size_h,
                         float deck_w, float deck_h) {
  // A side of at least 1 keeps the divisions below from dividing by zero.
  const double w = std::max(size_w, 1.0), hgt = std::max(size_h, 1.0);
  return {static_cast<float>(static_cast<double>(deck_w) * (cx - stage.x) / w),
          static_cast<float>(static_cast<double>(deck_h) * (cy - stage.y) / hgt)};
}

Element SlideCanvas(const SlideCanvasProps& props) {
  const Editor editor = props.editor;
  // Starting extents for the first render, replaced once measure_pane has finished.
  const auto avail_w = ui_runtime::use_signal(800.0f);
  const auto avail_h = ui_runtime::use_signal(500.0f);
  // Until the stage is measured, its origin is taken as 0, 0 and its size as the deck's own.
  const RectSignal stage_rect = ui_runtime::use_signal_with([&] {
    const sl::Deck& d = editor.peek().deck;
    return ui_runtime::Rect{0, 0, d.width, d.height};
  });
  const auto pane_handle = ui_runtime::use_signal(std::optional<MountedElement>{});
  // A shared pointer and not a signal: handlers and effects of different renders see the same
  // stage handle, and storing it asks for no new render.
  const auto& handles = ui_runtime::use_hook([] { return std::make_shared<CanvasHandles>(); });

  // Read once; the copies below are what the markup and handlers use.
  const sl::SlideEditor& ed = editor.read();
  const float W = ed.deck.width, H = ed.deck.height;
  const float s = fit_scale(avail_w.read(), avail_h.read(), W, H, ed.zoom);
  const float stage_w = W * s, stage_h = H * s;
  const bool snap = ed.snap_enabled;
  // With snapping off the guides are empty, so the loops below draw none.
  const sl::Guides guides = snap ? ed.guides : sl::Guides{};
  const std::string theme_bg = ed.deck.theme.background;
  std::optional<hd::MarqueeRectProps> marquee;
  // The drag may run in any direction, so the corner is the minimum and the size the absolute
  // difference. From 300, 200 to 100, 250 gives a rect at 100, 200 that is 200 wide and 50 high.
  if (const auto* mq = std::get_if<sl::pointer::Marquee>(&ed.pointer)) {
    marquee = hd::MarqueeRectProps{std::min(mq->origin.x, mq->current.x), std::min(mq->origin.y, mq->current.y),
                                   std::fabs(mq->origin.x - mq->current.x), std::fabs(mq->origin.y - mq->current.y)};
  }
  std::optional<std::string> edited;
  if (const auto* te = std::get_if<sl::pointer::TextEdit>(&ed.pointer)) edited = te->id;
  // An index past the end, which includes an empty deck, gives null and leads to the "No slides"
  // element below.
  const sl::Slide* current = ed.current_slide < ed.deck.slides.size() ? &ed.deck.slides[ed.current_slide] : nullptr;
  std::optional<hd::ObjectHandlesProps> target;
  // The handles belong to the first selected id only. If that id is not on the current slide,
  // target stays empty and no handles are drawn.
  if (current != nullptr && !ed.selection.empty()) {
    for (const auto& o : current->objects) {
      const sl::ObjectMeta& m = sl::meta_of(o);
      if (m.id != ed.selection.front()) continue;
      target = hd::ObjectHandlesProps{m.rotation, {m.rect.x, m.rect.y, m.rect.w, m.rect.h}};
      break;
    }
  }

  // The pane measured when its handle comes; the stage again whenever its
  // size changed, since the pane centres it and its origin moves with it.
  ui_runtime::use_effect([pane_handle, avail_w, avail_h] {
    if (const auto& pane = pane_handle.read()) ui_runtime::spawn(measure_pane(*pane, avail_w, avail_h));
  });
  // Keyed on the stage size. If it runs before the stage is mounted there is no handle yet, and
  // the mounted handler does the measuring instead.
  ui_runtime::use_effect(std::pair<float, float>{stage_w, stage_h}, [handles, stage_rect] {
    if (handles->stage) ui_runtime::spawn(measure_stage(*handles->stage, stage_rect));
  });

  // This return stands after the hooks above, so renders with and without a slide call the same
  // hooks in the same order.
  if (current == nullptr) {
    Element none = h("div");
    none.cls(StaticText("flex flex-1 items-center justify-center text-sm")).text_child("No slides");
    return none;
  }
  const std::string bg = current->background.value_or(theme_bg);

  // The layer keeps the deck's own size and is scaled by s from its top left corner, while the
  // stage has the scaled size W * s by H * s. Both therefore cover the same area, and children of
  // the layer can use slide units.
  Element layer = h("div");
  std::string layer_style = "width: ";
  append_shortest_f32(layer_style, W);
  layer_style += "px; height: ";
  append_shortest_f32(layer_style, H);
  layer_style += "px; transform: scale(";
  append_shortest_f32(layer_style, s);
  layer_style += ");";
  layer.cls(StaticText("absolute left-0 top-0 origin-top-left")).attr("style", std::move(layer_style));
  for (float x : guides.vertical) {
    std::string st = "left: ";
    append_shortest_f32(st, x);
    st += "px; background: rgba(33,115,70,0.35);";
    layer.child(h("div").cls(StaticText("sd-guide-v absolute top-0 bottom-0 w-px")).attr("style", std::move(st)));
  }
  for (float y : guides.horizontal) {
    std::string st = "top: ";
    append_shortest_f32(st, y);
    st += "px; background: rgba(33,115,70,0.35);";
    layer.child(h("div").cls(StaticText("sd-guide-h absolute left-0 right-0 h-px")).attr("style", std::move(st)));
  }
  std::vector<Element> objects;
  // Elements placed later are painted above earlier ones, so the z order becomes the child order.
  // The id as key ties each component to its object when that order changes.
  const auto by_z = current->objects_by_z();
  objects.reserve(by_z.size());
  for (const sl::SlideObject* o : by_z) {
    const std::string& id = sl::meta_of(*o).id;
    objects.push_back(
        ui_runtime::component(CanvasObject, CanvasObjectProps{*o, edited && *edited == id, editor}).key(id));
  }
  layer.child(ui_runtime::fragment(std::move(objects)));
  // Handles and marquee follow the objects so that they are painted over them, and sit in the
  // layer because their rects are in slide units.
  if (target) layer.child(ui_runtime::component(hd::ObjectHandles, *target));
  if (marquee) layer.child(ui_runtime::component(hd::MarqueeRect, *marquee));

  const auto on_save_request = props.on_save_request;
  std::string stage_style = "width: ";
  append_shortest_f32(stage_style, stage_w);
  stage_style += "px; height: ";
  append_shortest_f32(stage_style, stage_h);
  stage_style += "px; background: " + bg + ";";
  Element stage = h("div");
  // The tabindex below lets this div take focus; without it the keydown handler would get keys
  // only from a focused child such as the text area.
  stage.cls(StaticText("sd-stage relative shrink-0 shadow-lg select-none"))
      .attr("style", std::move(stage_style))
      .attr("tabindex", StaticText("0"))
      .on("mounted",
          [handles, stage_rect](Event& e) {
            auto m = e.mounted();
            if (!m) return;
            handles->stage = *m;
            ui_runtime::spawn(measure_stage(*m, stage_rect));
          })
      .on("mousedown",
          [editor, stage_rect, W, H, stage_w, stage_h](Event& e) {
            const ui_runtime::MouseData md = e.mouse();
            // Only the origin comes from the last measurement. The size is that of this render, as
            // a measurement still under way could leave an old one. The merged rect is stored
            // because the move and release handlers take their width and height from it.
            ui_runtime::Rect r = stage_rect.peek();
            r.width = static_cast<double>(std::max(stage_w, 1.0f));
            r.height = static_cast<double>(std::max(stage_h, 1.0f));
            stage_rect.set(r);
            const sl::Point p = stage_to_slide(md.client_x, md.client_y, r, r.width, r.height, W, H);
            const bool additive = md.modifiers.shift;
            editor.with_mut([&](sl::SlideEditor& x) { x.pointer_down(additive, p.x, p.y); });
          })
      .on("mousemove",
          [editor, stage_rect, W, H](Event& e) {
            // Plain hovering ends here without touching the editor signal, which would otherwise
            // be mutated at each mouse move.
            if (!in_gesture(editor.peek())) return;
            const ui_runtime::MouseData md = e.mouse();
            const ui_runtime::Rect& r = stage_rect.peek();
            const sl::Point p = stage_to_slide(md.client_x, md.client_y, r, r.width, r.height, W, H);
            editor.with_mut([&](sl::SlideEditor& x) { x.pointer_move(p.x, p.y); });
          })
      .on("mouseup",
          [editor, stage_rect, W, H](Event& e) {
            if (!in_gesture(editor.peek())) return;
            // The view merges moves that arrive within one frame, so the
            // last of a fast drag can come only with the release: the
            // gesture ends where the button was let go.
            const ui_runtime::MouseData md = e.mouse();
            const ui_runtime::Rect& r = stage_rect.peek();
            const sl::Point p = stage_to_slide(md.client_x, md.client_y, r, r.width, r.height, W, H);
            editor.with_mut([&](sl::SlideEditor& x) {
              x.pointer_move(p.x, p.y);
              x.pointer_up();
            });
          })
      .on("mouseleave",
          [editor](Event&) {
            // No position is taken on leaving, so the gesture ends at the last point a move
            // reported.
            if (!in_gesture(editor.peek())) return;
            editor.with_mut([](sl::SlideEditor& x) { x.pointer_up(); });
          })
      .on("dblclick",
          [editor, stage_rect, W, H, stage_w, stage_h](Event& e) {
            const ui_runtime::MouseData md = e.mouse();
            // Same merge as on mousedown: measured origin, size of this render.
            ui_runtime::Rect r = stage_rect.peek();
            r.width = static_cast<double>(std::max(stage_w, 1.0f));
            r.height = static_cast<double>(std::max(stage_h, 1.0f));
            stage_rect.set(r);
            const sl::Point p = stage_to_slide(md.client_x, md.client_y, r, r.width, r.height, W, H);
            editor.with_mut([&](sl::SlideEditor& x) { x.pointer_dblclick(p.x, p.y); });
          })
      .on("keydown",
          [editor, on_save_request](Event& e) {
            const ui_runtime::KeyboardData k = e.keyboard();
            // A shortcut is finished in this branch and never reaches the arrow and delete keys
            // below. The browser's default is stopped for any character returned, also for one the
            // switch has no case for.
            if (const auto c = office_ui::shortcuts::mod_char(k)) {
              e.prevent_default();
              switch (*c) {
                case U'c': editor.with_mut([](sl::SlideEditor& x) { x.copy(false); }); break;
                case U'x': editor.with_mut([](sl::SlideEditor& x) { x.copy(true); }); break;
                case U'v': editor.with_mut([](sl::SlideEditor& x) { x.paste(); }); break;
                case U'z': editor.with_mut([](sl::SlideEditor& x) { x.undo(); }); break;
                case U'y': editor.with_mut([](sl::SlideEditor& x) { x.redo(); }); break;
                case U'b': {
                  // Stays empty when nothing is selected or the first selected object is no text
                  // box, and then no edit is made. The inner block ends the use of the peeked
                  // editor before with_mut changes it.
                  std::optional<bool> bold;
                  {
                    const sl::SlideEditor& x = editor.peek();
                    const sl::Slide* sl_ = x.slide();
                    if (sl_ != nullptr && !x.selection.empty()) {
                      for (const auto& o : sl_->objects) {
                        if (sl::meta_of(o).id != x.selection.front()) continue;
                        if (const auto* t = std::get_if<sl::TextBox>(&o)) bold = !t->bold;
                        break;
                      }
                    }
                  }
                  if (bold) {
                    editor.with_mut([&](sl::SlideEditor& x) {
                      x.set_primary_text_style(std::nullopt, *bold, std::nullopt, std::nullopt);
                    });
                  }
                  break;
                }
                case U's': on_save_request(); break;
                default: break;
              }
              return;
            }
            // One press moves the selection by 8 slide units, whatever the zoom, since
            // move_selected gets no scaled value.
            float dx = 0, dy = 0;
            if (k.key == "ArrowLeft") dx = -8;
            else if (k.key == "ArrowRight") dx = 8;
            else if (k.key == "ArrowUp") dy = -8;
            else if (k.key == "ArrowDown") dy = 8;
            if (dx != 0 || dy != 0) {
              e.prevent_default();
              editor.with_mut([&](sl::SlideEditor& x) { x.move_selected(dx, dy); });
            } else if (k.key == "Backspace" || k.key == "Delete") {
              // During a text edit the key is left to the text area, where it removes characters;
              // otherwise it would delete the object being edited.
              if (std::holds_alternative<sl::pointer::TextEdit>(editor.peek().pointer)) return;
              e.prevent_default();
              editor.with_mut([](sl::SlideEditor& x) { x.delete_selected(); });
            } else if (k.key == "Escape") {
              e.prevent_default();
              editor.with_mut([](sl::SlideEditor& x) { x.end_text_edit(); });
            }
          })
      .child(std::move(layer));

  Element pane = h("div");
  pane.cls(StaticText("sd-pane relative flex min-h-0 flex-1 items-center justify-center overflow-hidden p-3"))
      .attr("style", StaticText("background: var(--of-desk);"))
      .on("mounted",
          [pane_handle, avail_w, avail_h](Event& e) {
            auto m = e.mounted();
            if (!m) return;
            // Setting the signal reruns the effect that reads it, and that effect measures the
            // pane, so nothing is measured here.
            pane_handle.set(*m);
          })
      .on("resize",
          [pane_handle, avail_w, avail_h, handles, stage_rect](Event&) {
            if (const auto& pane = pane_handle.peek()) ui_runtime::spawn(measure_pane(*pane, avail_w, avail_h));
            // The stage is measured here too, because its origin can move while its size stays: a
            // pane that grows only in the direction that does not limit the fit recentres the
            // stage, and the effect keyed on size does not run.
            if (handles->stage) ui_runtime::spawn(measure_stage(*handles->stage, stage_rect));
          })
      .child(std::move(stage));
  return pane;
}

}  // namespace office_ui::hosts::slides
