#include "office_ui/chrome/chart.hpp"

#include <utility>

namespace office_ui::chrome::chart {

namespace {

namespace cr = office::chart::render;
using office::chart::append_shortest;
using ui_runtime::AttrValue;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;

// Writes the drawing's numbers: one text buffer for the whole drawing, so a
// number costs no string of its own (a short value is held in its
// attribute).
class Numbers {
 public:
  AttrValue operator()(double x) {
    scratch_.clear();
    append_shortest(scratch_, x);
    return AttrValue::copy_of(scratch_);
  }

 private:
  std::string scratch_;
};

Element svg_label(Numbers& num, double x, double y, const std::string& text, StaticText size, StaticText fill) {
  Element t = h("text", 5);
  t.attr("x", num(x))
      .attr("y", num(y))
      .attr("text-anchor", StaticText("middle"))
      .attr("font-size", size)
      .attr("fill", fill)
      .text_child(text);
  return t;
}

void append_series_drawing(std::vector<Element>& out, Numbers& num, const cr::SeriesGeom& s) {
  for (const cr::BarRect& b : s.bars) {
    Element r = h("rect", 5);
    r.attr("x", num(b.x))
        .attr("y", num(b.y))
        .attr("width", num(b.w))
        .attr("height", num(b.h))
        .attr("fill", AttrValue::copy_of(s.color));
    out.push_back(std::move(r));
  }
  if (!s.path.empty()) {
    Element line = h("polyline", 4);
    line.attr("points", AttrValue::copy_of(s.path))
        .attr("fill", StaticText("none"))
        .attr("stroke", AttrValue::copy_of(s.color))
        .attr("stroke-width", StaticText("0.8"));
    out.push_back(std::move(line));
  }
  // The geometry wrote each point's texts once; a geometry built elsewhere
  // without them is written here.
  const bool texts = s.has_point_texts();
  const AttrValue fill = AttrValue::copy_of(s.color);
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    const cr::PointXY& p = s.points[i];
    Element c = h("circle", 4);
    c.attr("cx", texts ? AttrValue::copy_of(s.point_x_text(i)) : num(p.x))
        .attr("cy", texts ? AttrValue::copy_of(s.point_y_text(i)) : num(p.y))
        .attr("r", StaticText("1.1"))
        .attr("fill", fill);
    out.push_back(std::move(c));
  }
  if (s.trendline && !s.trendline->empty()) {
    Element trend = h("polyline", 5);
    trend.attr("points", AttrValue::copy_of(*s.trendline))
        .attr("fill", StaticText("none"))
        .attr("stroke", AttrValue::copy_of(s.color))
        .attr("stroke-width", StaticText("0.6"))
        .attr("stroke-dasharray", StaticText("2 1"));
    out.push_back(std::move(trend));
  }
  for (const cr::PlacedText& l : s.labels)
    out.push_back(svg_label(num, l.x, l.y, l.text, StaticText("2.2"), StaticText("#333")));
}

// How many elements the drawing holds, so its list is sized once.
std::size_t part_count(const cr::ChartGeom& geom) {
  std::size_t n = 2 + geom.gridlines.size() + 2 * geom.slices.size() + geom.category_labels.size() + 2 +
                  2 * geom.legend.size();
  for (const cr::SeriesGeom& s : geom.series) n += s.bars.size() + 2 + s.points.size() + s.labels.size();
  return n;
}

}  // namespace

Element chart_svg_element(const cr::ChartGeom& geom, std::string width, std::string height) {
  std::vector<Element> parts;
  parts.reserve(part_count(geom));
  Numbers num;
  Element title = h("text", 6);
  title.attr("x", StaticText("50"))
      .attr("y", StaticText("6"))
      .attr("text-anchor", StaticText("middle"))
      .attr("font-size", StaticText("4"))
      .attr("font-weight", StaticText("600"))
      .attr("fill", StaticText("#1a1a1a"))
      .text_child(geom.title);
  parts.push_back(std::move(title));
  const cr::PlotBox& plot = geom.plot;
  for (double g : geom.gridlines) {
    Element line = h("line", 6);
    line.attr("x1", num(plot.x))
        .attr("y1", num(g))
        .attr("x2", num(plot.x + plot.w))
        .attr("y2", num(g))
        .attr("stroke", StaticText("#e0e0e0"))
        .attr("stroke-width", StaticText("0.3"));
    parts.push_back(std::move(line));
  }
  Element frame = h("rect", 7);
  frame.attr("x", num(plot.x))
      .attr("y", num(plot.y))
      .attr("width", num(plot.w))
      .attr("height", num(plot.h))
      .attr("fill", StaticText("none"))
      .attr("stroke", StaticText("#ccc"))
      .attr("stroke-width", StaticText("0.4"));
  parts.push_back(std::move(frame));
  for (const cr::PieSlice& slice : geom.slices) {
    Element path = h("path", 4);
    path.attr("d", AttrValue::copy_of(slice.path))
        .attr("fill", AttrValue::copy_of(slice.color))
        .attr("stroke", StaticText("#fff"))
        .attr("stroke-width", StaticText("0.3"));
    parts.push_back(std::move(path));
    if (!slice.label.empty())
      parts.push_back(svg_label(num, slice.label_x, slice.label_y, slice.label, StaticText("2.5"), StaticText("#222")));
  }
  for (const cr::SeriesGeom& s : geom.series) append_series_drawing(parts, num, s);
  for (const cr::PlacedText& l : geom.category_labels)
    parts.push_back(svg_label(num, l.x, l.y, l.text, StaticText("2.4"), StaticText("#666")));
  if (!geom.x_title.empty()) parts.push_back(svg_label(num, 50, 98, geom.x_title, StaticText("2.5"), StaticText("#444")));
  if (!geom.y_title.empty()) {
    Element y = svg_label(num, 3, 50, geom.y_title, StaticText("2.5"), StaticText("#444"));
    y.attr("transform", StaticText("rotate(-90 3 50)"));
    parts.push_back(std::move(y));
  }
  if (geom.show_legend) {
    for (std::size_t i = 0; i < geom.legend.size(); ++i) {
      const double x = 12.0 + 22.0 * static_cast<double>(i);
      Element square = h("rect", 5);
      square.attr("x", num(x))
          .attr("y", StaticText("9"))
          .attr("width", StaticText("2.5"))
          .attr("height", StaticText("2.5"))
          .attr("fill", AttrValue::copy_of(geom.legend[i].color));
      parts.push_back(std::move(square));
      Element name = h("text", 4);
      name.attr("x", num(x + 3.5))
          .attr("y", StaticText("11.2"))
          .attr("font-size", StaticText("2.3"))
          .attr("fill", StaticText("#444"))
          .text_child(geom.legend[i].label);
      parts.push_back(std::move(name));
    }
  }
  Element svg = h("svg", 5);
  svg.attr("width", std::move(width))
      .attr("height", std::move(height))
      .attr("viewBox", StaticText("0 0 100 100"))
      .attr("preserveAspectRatio", StaticText("xMidYMid meet"))
      // A chart is drawn on its own light ground in both themes; its texts
      // take the dark ink that ground needs.
      .attr("style", StaticText("background: #fafafa; color: #1a1a1a; display: block;"))
      .children(std::move(parts));  // a long list is kept as it comes, without a copy
  return svg;
}

Element ChartSvg(const ChartSvgProps& props) {
  return chart_svg_element(cr::render_geometry(props.model), props.width, props.height);
}

}  // namespace office_ui::chrome::chart
