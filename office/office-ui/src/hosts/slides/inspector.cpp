/*
 * Shows the panel at the right of the slides with its Notes, Format and Comments tabs, and turns
 * edits in its fields into editor calls. Each render copies what it needs from the editor: the
 * slide's comments, the selection and the first selected object. The fields are built from those
 * copies, and their handlers write back through the editor signal or the host's callbacks, which
 * leads to a new render with fresh values. Small helpers convert between stored numbers or colours
 * and the text that input fields hold.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/events.hpp>

#include "office_ui/chrome/chart.hpp"
#include "office_ui/hosts/slides/components.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace sl = office::slides;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// The fields take the pane's ink colour, so they sit on the field colour
// of the theme, dark in the dark one.
constexpr char kFieldStyle[] = "background: var(--of-formula-bg);";

// The open tab is stored in the editor and not in a local signal; the click writes n there, and
// the panel, which reads the editor, renders again with that tab.
Element tab_button(const Editor& editor, std::uint8_t n, const char* label, bool open) {
  Element b = h("button");
  b.cls(StaticText("flex-1 px-2 py-1.5"))
      .attr("style", open ? StaticText("color: var(--of-accent); font-weight: 600; box-shadow: inset 0 -2px 0 var(--of-accent);")
                          : StaticText("color: var(--of-muted);"))
      .on("click", [editor, n](Event&) { editor.with_mut([&](sl::SlideEditor& e) { e.inspector_tab = n; }); })
      .text_child(label);
  return b;
}

// A number field of the geometry block, passing the other four stored
// values along with the one edited.
Element geometry_field(const Editor& editor, const char* label, bool wide, float shown, sl::Rect r, float rot,
                       int which) {
  // The number in which names the value the field edits: 0 to 3 for x, y, w and h, anything else
  // for the rotation. With a rect of 10, 20, 300, 50, rotation 15 and which 2, typing 400 calls
  // set_primary_transform(10, 20, 400, 50, 15).
  Element input = h("input");
  input.attr("type", StaticText("number"))
      .cls(StaticText("w-full rounded border px-1"))
      .attr("style", StaticText(kFieldStyle))
      .value(field_number(shown))
      .on("change", [editor, r, rot, which](Event& e) {
        // Text that is no number changes nothing. The other four values are the captured floats
        // and not the text of their fields, which shows whole numbers only; so editing X does not
        // cut a width of 300.5 to 300.
        const auto v = parse_field(e.form().value);
        if (!v) return;
        float x = r.x, y = r.y, w = r.w, hh = r.h, a = rot;
        switch (which) {
          case 0: x = *v; break;
          case 1: y = *v; break;
          case 2: w = *v; break;
          case 3: hh = *v; break;
          default: a = *v; break;
        }
        editor.with_mut([&](sl::SlideEditor& ed) { ed.set_primary_transform(x, y, w, hh, a); });
      });
  Element l = h("label");
  if (wide) l.cls(StaticText("col-span-2"));
  l.text_child(label).child(std::move(input));
  return l;
}

// Bound to "input", so apply can run several times while a colour is being picked, not just once
// at the end.
Element colour_input(std::string_view stored, std::function<void(std::string)> apply) {
  Element input = h("input");
  input.attr("type", StaticText("color")).value(field_colour(stored)).on("input", [apply = std::move(apply)](Event& e) {
    apply(e.form().value);
  });
  return input;
}

Element bold_label(const char* text) { return h("label").cls(StaticText("font-semibold")).text_child(text); }

}  // namespace

// Cuts toward zero: 12.7 gives "12", -12.7 gives "-12" and -0.5 gives "0". NaN also gives "0", and
// a value beyond 32 bits gives the nearest limit, so 3e9 gives "2147483647".
std::string field_number(float v) {
  if (std::isnan(v)) return "0";
  const double t = std::trunc(static_cast<double>(v));
  // The limits are checked before the cast, since converting a floating value outside the
  // integer's range is undefined. The comparison is made in double because float cannot hold the
  // upper limit exactly. Infinities end here too.
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::to_string(std::numeric_limits<std::int32_t>::max());
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::to_string(std::numeric_limits<std::int32_t>::min());
  return std::to_string(static_cast<std::int32_t>(t));
}

// Accepts text only if the whole of it is one finite number: "12.5", "+5" and "1e3" pass, while
// "12px", " 5" and a lone "+" give nothing. The decimal sign is a point whatever the locale, as
// from_chars ignores it.
std::optional<float> parse_field(std::string_view text) {
  // Has to come first, as front() on an empty view is undefined.
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading "+": a field may hold one.
  if (text.front() == '+') text.remove_prefix(1);
  float v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // A number too large for float comes back with an error code, and a pointer short of the end
  // means that characters were left over.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  // "inf" and "nan" read as floats but are no decimal number.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Keeps the seven characters of the "#rrggbb" form a colour input takes: "#336699ff" becomes
// "#336699". Shorter text is returned unchanged.
std::string field_colour(std::string_view stored) { return std::string(stored.substr(0, 7)); }

Element RightInspector(const RightInspectorProps& props) {
  const Editor editor = props.editor;
  // This read subscribes the panel to the editor; the peek below can then copy the rest without
  // subscribing again.
  const std::uint8_t tab = editor.read().inspector_tab;
  std::string slide_id;
  std::optional<sl::Transition> transition;
  std::vector<sl::SlideComment> comments;
  std::vector<std::string> selection;
  std::size_t morph_pairs = 0;
  std::optional<sl::SlideObject> primary;
  {
    const sl::SlideEditor& ed = editor.peek();
    if (const sl::Slide* s = ed.slide()) {
      slide_id = s->id;
      transition = s->transition;
      if (!ed.selection.empty()) {
        // The first selected id decides which object the Format tab edits. If it is not on this
        // slide, primary stays empty and the tab shows its hint instead.
        for (const auto& o : s->objects) {
          if (sl::meta_of(o).id == ed.selection.front()) {
            primary = o;
            break;
          }
        }
      }
    }
    // The store hands out pointers, so the comments are copied while the editor is being looked
    // at.
    for (const sl::SlideComment* c : ed.comments.for_slide(slide_id)) comments.push_back(*c);
    selection = ed.selection;
    // Only the Notes tab shows the count.
    if (tab == 0) morph_pairs = ed.morph_preview().size();
  }

  Element strip = h("div");
  strip.cls(StaticText("flex border-b text-[11px]"))
      .attr("style", StaticText("border-color: var(--of-ribbon-border);"))
      .child(tab_button(editor, 0, "Notes", tab == 0))
      .child(tab_button(editor, 1, "Format", tab == 1))
      .child(tab_button(editor, 2, "Comments", tab == 2));

  Element body = h("div");
  body.cls(StaticText("min-h-0 flex-1 overflow-y-auto p-2 text-xs"));
  if (tab == 0) {
    // Copied because the handler outlives this call and its props reference.
    const auto on_notes = props.on_notes_input;
    Element area = h("textarea");
    area.cls(StaticText("h-40 w-full resize-y rounded border p-2 text-xs"))
        .attr("style", StaticText("border-color: var(--of-ribbon-border); background: var(--of-formula-bg);"))
        .value(props.notes_text.read())
        .on("input", [on_notes](Event& e) { on_notes(e.form().value); });
    std::string line = "Transition: ";
    // The dash stands for a missing slide, the one case in which transition is left empty.
    line += transition ? transition_label(*transition) : std::string_view("\u2014");
    if (morph_pairs > 0) line += " \u00B7 Morph pairs to next: " + std::to_string(morph_pairs);
    body.child(h("label").cls(StaticText("mb-1 block font-semibold")).text_child("Speaker notes"))
        .child(std::move(area))
        .child(h("p").cls(StaticText("mt-2")).attr("style", StaticText("color: var(--of-muted);")).text_child(line));
  } else if (tab == 1) {
    body.child(h("p").cls(StaticText("font-semibold mb-1")).text_child("Format"));
    if (!primary) {
      body.child(h("p")
                     .attr("style", StaticText("color: var(--of-muted);"))
                     .text_child("Select an object. Drag to move, use handles to resize and rotate, double-click "
                                 "text to edit."));
    } else {
      const sl::ObjectMeta& m = sl::meta_of(*primary);
      // The editor call takes all five values at once, so each field gets the whole rect and the
      // rotation, not just its own number.
      const sl::Rect r = m.rect;
      const float rot = m.rotation;
      body.child(h("p").cls(StaticText("mb-1 font-mono text-[10px]")).text_child(m.id));
      body.child(h("p")
                     .cls(StaticText("mb-1"))
                     .attr("style", StaticText("color: var(--of-muted);"))
                     .text_child("Anim: " + std::string(animation_label(m.animation))));
      Element grid = h("div");
      // The last argument of each field must agree with the switch in geometry_field; swapping two
      // of them would write a width into a height, for instance.
      grid.cls(StaticText("mb-2 grid grid-cols-2 gap-1"))
          .child(geometry_field(editor, "X", false, r.x, r, rot, 0))
          .child(geometry_field(editor, "Y", false, r.y, r, rot, 1))
          .child(geometry_field(editor, "W", false, r.w, r, rot, 2))
          .child(geometry_field(editor, "H", false, r.h, r, rot, 3))
          .child(geometry_field(editor, "Rotation \u00B0", true, rot, r, rot, 4));
      body.child(std::move(grid));
      // The controls depend on the kind of the first selected object, even when several are
      // selected. Kinds without controls of their own fall through to the count at the end.
      if (const auto* t = std::get_if<sl::TextBox>(&*primary)) {
        const bool bold = t->bold;
        Element size = h("input");
        size.attr("type", StaticText("number"))
            .cls(StaticText("mb-1 w-full rounded border px-1"))
            .attr("style", StaticText(kFieldStyle))
            .value(field_number(t->font_size))
            .on("change", [editor](Event& e) {
              const auto v = parse_field(e.form().value);
              if (!v) return;
              editor.with_mut(
                  [&](sl::SlideEditor& ed) { ed.set_primary_text_style(*v, std::nullopt, std::nullopt, std::nullopt); });
            });
        Element check = h("input");
        // The new state is the opposite of the one this render showed, not one read from the
        // event. That holds because the editor change renders the panel again, and the new handler
        // captures the new value.
        check.attr("type", StaticText("checkbox")).checked(bold).on("change", [editor, bold](Event&) {
          editor.with_mut(
              [&](sl::SlideEditor& ed) { ed.set_primary_text_style(std::nullopt, !bold, std::nullopt, std::nullopt); });
        });
        body.child(bold_label("Font size"))
            .child(std::move(size))
            .child(h("label").cls(StaticText("flex items-center gap-1")).child(std::move(check)).text_child("Bold"))
            .child(bold_label("Color"))
            .child(colour_input(t->color, [editor](std::string v) {
              editor.with_mut(
                  [&](sl::SlideEditor& ed) { ed.set_primary_text_style(std::nullopt, std::nullopt, std::move(v), std::nullopt); });
            }));
      } else if (const auto* s = std::get_if<sl::ShapeObj>(&*primary)) {
        // Fill is the first argument of set_primary_shape_style and stroke the second; each input
        // passes its own colour and leaves the other empty.
        body.child(bold_label("Fill"))
            .child(colour_input(s->fill,
                                [editor](std::string v) {
                                  editor.with_mut(
                                      [&](sl::SlideEditor& ed) { ed.set_primary_shape_style(std::move(v), std::nullopt); });
                                }))
            .child(bold_label("Stroke"))
            .child(colour_input(s->line, [editor](std::string v) {
              editor.with_mut([&](sl::SlideEditor& ed) { ed.set_primary_shape_style(std::nullopt, std::move(v)); });
            }));
      } else if (const auto* c = std::get_if<sl::ChartObj>(&*primary)) {
        // The chart pane gets a copy of the model and hands back a whole one, which replaces the
        // selected chart's model in a single editor call.
        body.child(ui_runtime::component(
            office_ui::chrome::chart::ChartInspector,
            office_ui::chrome::chart::ChartInspectorProps{
                c->chart, office_ui::chrome::chart::ChartChange([editor](office::chart::model::ChartModel model) {
                  editor.with_mut([&](sl::SlideEditor& ed) { ed.set_selected_chart(std::move(model)); });
                })}));
      } else {
        body.child(h("p")
                       .attr("style", StaticText("color: var(--of-muted);"))
                       .text_child(std::to_string(selection.size()) + " selected"));
      }
    }
  } else {
    // The draft signal belongs to the host. Its add callback clears the signal, and as the field
    // takes its value from there, the field empties too.
    const Text draft = props.comment_draft;
    const auto on_add = props.on_add_comment;
    Element field = h("input");
    field.cls(StaticText("min-w-0 flex-1 rounded border px-1 py-1 text-xs"))
        .attr("style", StaticText("border-color: var(--of-ribbon-border); background: var(--of-formula-bg);"))
        .attr("placeholder", StaticText("Add comment\u2026"))
        .value(draft.read())
        .on("input", [draft](Event& e) { draft.set(e.form().value); });
    Element add = h("button");
    add.cls(StaticText("rounded px-2 py-1 text-xs text-white"))
        .attr("style", StaticText("background: var(--of-accent);"))
        .on("click", [on_add](Event&) { on_add(); })
        .text_child("Add");
    body.child(h("div").cls(StaticText("mb-2 flex gap-1")).child(std::move(field)).child(std::move(add)));
    for (const sl::SlideComment& c : comments) {
      // The click handler runs long after the loop and the local list of comments are gone, so it
      // captures a copy of the id.
      const std::string id = c.id;
      Element toggle = h("button");
      // The change is made inside with_mut, so the panel renders again with the new state. The
      // comment store is also part of what the host compares to find unsaved work.
      toggle.cls(StaticText("mt-1 text-[10px]"))
          .attr("style", StaticText("color: var(--of-accent);"))
          .on("click", [editor, id](Event&) { editor.with_mut([&](sl::SlideEditor& e) { e.comments.toggle_resolved(id); }); })
          .text_child("Toggle resolved");
      Element card = h("div");
      card.cls(StaticText("mb-2 rounded border p-2"))
          .attr("style", StaticText("border-color: var(--of-ribbon-border);"))
          .child(h("p").cls(StaticText("font-semibold")).text_child(c.author + (c.resolved ? " \u00B7 resolved" : "")))
          .child(h("p").text_child(c.text))
          .child(std::move(toggle));
      body.child(std::move(card));
    }
  }

  // The ink colour too: on the dark surface, labels and the chart pane's
  // texts would otherwise keep the page's dark default.
  Element pane = h("div");
  pane.cls(StaticText("flex w-56 shrink-0 flex-col border-l"))
      .attr("style",
            StaticText("border-color: var(--of-ribbon-border); background: var(--of-surface); color: var(--of-ink);"))
      .child(std::move(strip))
      .child(std::move(body));
  return pane;
}

}  // namespace office_ui::hosts::slides
