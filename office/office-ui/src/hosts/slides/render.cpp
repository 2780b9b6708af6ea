/*
 * Turns one slide object into elements for the page. render_object picks the builder for the
 * object's type, and each builder fills the space it is given, leaving position and size to the
 * caller, as the slideshow's wrapper does. The label functions at the end supply the names shown
 * for transitions and animations.
 */
#include <cctype>
#include <string>
#include <utility>

#include <support/encoding.hpp>

#include "office_ui/chrome/chart.hpp"
#include "office_ui/hosts/slides/components.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace sl = office::slides;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;

// Left shares the final return with values outside the enum, so the result is never empty.
std::string_view align_text(sl::TextAlign a) {
  switch (a) {
    case sl::TextAlign::Center: return "center";
    case sl::TextAlign::Right: return "right";
    case sl::TextAlign::Left: break;
  }
  return "left";
}

// "#" and three or six hex digits: nothing else reaches a style.
bool plain_colour(std::string_view c) {
  // The lengths include the "#": "#fff" and "#1a2b3c" pass, while "red", "#ffff" and an empty
  // string do not. The cast below is needed because isxdigit is undefined for negative char
  // values.
  if (!c.starts_with('#') || (c.size() != 4 && c.size() != 7)) return false;
  for (char ch : c.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

Element text_box(const sl::TextBox& t) {
  std::string style = "font-size: ";
  office_ui::numbers::append_shortest_f32(style, t.font_size);
  style += "px; color: ";
  style += t.color;
  style += "; text-align: ";
  style += align_text(t.align);
  style += "; font-weight: ";
  style += t.bold ? "700" : "400";
  style += "; font-family: Calibri, Segoe UI, sans-serif;";
  // Without a plain colour no background is written, and what lies behind the box shows through.
  if (plain_colour(t.fill)) style += " background: " + t.fill + ";";
  Element box = h("div");
  // Pre-wrap keeps the line breaks and runs of spaces in the text, which HTML would otherwise fold
  // into single spaces.
  box.cls(StaticText("h-full w-full whitespace-pre-wrap break-words p-1")).attr("style", std::move(style));
  box.text_child(t.text);
  return box;
}

// These are views, so they must point at text that outlives them; shape_look fills them from
// string literals only.
struct ShapeLook {
  std::string_view radius, clip;
};

ShapeLook shape_look(sl::ShapeKind k) {
  switch (k) {
    case sl::ShapeKind::RoundedRect: return {"12px", "none"};
    case sl::ShapeKind::Ellipse: return {"50%", "none"};
    case sl::ShapeKind::ArrowRight:
      // The shaft takes the middle 60% of the height and runs to 60% of the width; from there the
      // head spans the full height and narrows to its tip at the middle of the right edge.
      return {"0", "polygon(0 20%, 60% 20%, 60% 0%, 100% 50%, 60% 100%, 60% 80%, 0 80%)"};
    // Joins the middles of the four sides.
    case sl::ShapeKind::Diamond: return {"0", "polygon(50% 0%, 100% 50%, 50% 100%, 0% 50%)"};
    case sl::ShapeKind::Rect: break;
  }
  return {"0", "none"};
}

Element shape(const sl::ShapeObj& s) {
  const ShapeLook look = shape_look(s.kind);
  std::string style = "background: " + s.fill + "; border: 2px solid " + s.line + "; border-radius: ";
  style += look.radius;
  style += "; clip-path: ";
  style += look.clip;
  style += "; color: #1a1a1a;";
  Element box = h("div");
  box.cls(StaticText("flex h-full w-full items-center justify-center text-center text-sm font-semibold"))
      .attr("style", std::move(style));
  if (!s.text.empty()) box.child(h("span").cls(StaticText("whitespace-pre-wrap px-2")).text_child(s.text));
  return box;
}

Element image(const sl::ImageObj& i) {
  const sl::Bytes& bytes = i.bytes();
  // Only our own data URL of a picture type reaches the page: nothing an
  // image names is ever fetched.
  if (!bytes.empty() && i.mime.starts_with("image/")) {
    std::string src = "data:" + i.mime + ";base64,";
    // The prefix length is noted before the string grows, so the encoder writes straight behind it
    // without a second buffer. "data:image/png;base64," has 22 characters; three bytes of picture
    // add four more, making 26.
    const std::size_t at = src.size();
    src.resize(at + support::base64_encoded_size(bytes.size()));
    support::base64_encode_to(bytes, src.data() + at);
    Element img = h("img");
    img.cls(StaticText("h-full w-full object-contain")).attr("src", std::move(src)).attr("alt", i.alt);
    return img;
  }
  // An image without bytes, or of a type that is not a picture, shows its alternative text in a
  // plain box instead.
  Element box = h("div");
  box.cls(StaticText("flex h-full w-full items-center justify-center text-xs"))
      .attr("style", StaticText("background: var(--of-header-bg); color: var(--of-muted);"))
      .text_child(i.alt);
  return box;
}

Element table(const sl::TableObj& t) {
  Element tbl = h("table");
  tbl.cls(StaticText("h-full w-full border-collapse text-xs"));
  const std::size_t rows = t.rows();
  std::vector<Element> trs;
  trs.reserve(rows);
  // Declared outside the loop and used again for each row: take_children empties it into the row,
  // and the next pass fills it afresh.
  std::vector<Element> tds;
  const sl::TableMerges merges = t.merge_layout();
  for (std::size_t r = 0; r < rows; ++r) {
    tds.reserve(t.cols);
    for (std::size_t c = 0; c < t.cols; ++c) {
      // A merge is one cell at its top left; the cells it covers are not drawn.
      const sl::CellMerge* m = merges.at(r, c, t.cols);
      // For a two by two merge at row 0, column 0, the other three cells are skipped. The spans
      // set below already take up their places, and drawing them too would push the rest of the
      // row to the right.
      if (m && (r != m->row || c != m->col)) continue;
      Element td = h("td");
      // A span of 1 is what HTML assumes, so the attribute is written only for larger ones.
      if (m && m->cols > 1) td.attr("colspan", std::to_string(m->cols));
      if (m && m->rows > 1) td.attr("rowspan", std::to_string(m->rows));
      td.cls(StaticText("border px-1 py-0.5"));
      // The first row is styled as the heading row.
      if (r == 0) {
        td.attr("style", StaticText("border-color: var(--of-grid-line); background: var(--of-accent-soft); font-weight: 600;"));
      } else {
        td.attr("style", StaticText("border-color: var(--of-grid-line);"));
      }
      td.text_child(std::string(t.cell(r, c)));
      tds.push_back(std::move(td));
    }
    Element tr = h("tr");
    tr.take_children(tds);
    trs.push_back(std::move(tr));
  }
  tbl.children(std::move(trs));
  return tbl;
}

}  // namespace

std::string_view transition_label(sl::Transition t) { return sl::transition_name(t); }

std::string_view animation_label(sl::Animation a) {
  switch (a) {
    case sl::Animation::Appear: return "Appear";
    case sl::Animation::FlyIn: return "Fly In";
    case sl::Animation::None: break;
  }
  return "None";
}

Element render_object(const sl::SlideObject& object) {
  return std::visit(
      [](const auto& o) -> Element {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, sl::TextBox>) {
          return text_box(o);
        } else if constexpr (std::is_same_v<T, sl::ShapeObj>) {
          return shape(o);
        } else if constexpr (std::is_same_v<T, sl::ImageObj>) {
          return image(o);
        } else if constexpr (std::is_same_v<T, sl::TableObj>) {
          return table(o);
        } else {
          // Takes whatever type is left and reads its chart member, so a new object type without
          // one fails to compile until it gets a branch of its own.
          return ui_runtime::component(office_ui::chrome::chart::ChartSvg,
                                       office_ui::chrome::chart::ChartSvgProps{o.chart, "100%", "100%"});
        }
      },
      object);
}

}  // namespace office_ui::hosts::slides
