#include "office_ui/chrome/chart.hpp"

#include <utility>

namespace office_ui::chrome::chart {

namespace {

namespace cr = office::chart::render;
using office::chart::shortest_text;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;

Element svg_label(double x, double y, const std::string& text, StaticText size, StaticText fill) {
  Element t = h("text");
  t.attr("x", shortest_text(x))
      .attr("y", shortest_text(y))
      .attr("text-anchor", StaticText("middle"))
      .attr("font-size", size)
      .attr("fill", fill)
      .text_child(text);
  return t;
}

void append_series_drawing(std::vector<Element>& out, const cr::SeriesGeom& s) {
  for (const cr::BarRect& b : s.bars) {
    Element r = h("rect");
    r.attr("x", shortest_text(b.x))
        .attr("y", shortest_text(b.y))
        .attr("width", shortest_text(b.w))
        .attr("height", shortest_text(b.h))
        .attr("fill", s.color);
    out.push_back(std::move(r));
  }
  if (!s.path.empty()) {
    Element line = h("polyline");
    line.attr("points", s.path)
        .attr("fill", StaticText("none"))
        .attr("stroke", s.color)
        .attr("stroke-width", StaticText("0.8"));
    out.push_back(std::move(line));
  }
  for (const cr::PointXY& p : s.points) {
    Element c = h("circle");
    c.attr("cx", shortest_text(p.x)).attr("cy", shortest_text(p.y)).attr("r", StaticText("1.1")).attr("fill", s.color);
    out.push_back(std::move(c));
  }
  if (s.trendline && !s.trendline->empty()) {
    Element trend = h("polyline");
    trend.attr("points", *s.trendline)
        .attr("fill", StaticText("none"))
        .attr("stroke", s.color)
        .attr("stroke-width", StaticText("0.6"))
        .attr("stroke-dasharray", StaticText("2 1"));
    out.push_back(std::move(trend));
  }
  for (const cr::PlacedText& l : s.labels)
    out.push_back(svg_label(l.x, l.y, l.text, StaticText("2.2"), StaticText("#333")));
}

}  // namespace

Element chart_svg_element(const cr::ChartGeom& geom, std::string width, std::string height) {
  std::vector<Element> parts;
  Element title = h("text");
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
    Element line = h("line");
    line.attr("x1", shortest_text(plot.x))
        .attr("y1", shortest_text(g))
        .attr("x2", shortest_text(plot.x + plot.w))
        .attr("y2", shortest_text(g))
        .attr("stroke", StaticText("#e0e0e0"))
        .attr("stroke-width", StaticText("0.3"));
    parts.push_back(std::move(line));
  }
  Element frame = h("rect");
  frame.attr("x", shortest_text(plot.x))
      .attr("y", shortest_text(plot.y))
      .attr("width", shortest_text(plot.w))
      .attr("height", shortest_text(plot.h))
      .attr("fill", StaticText("none"))
      .attr("stroke", StaticText("#ccc"))
      .attr("stroke-width", StaticText("0.4"));
  parts.push_back(std::move(frame));
  for (const cr::PieSlice& slice : geom.slices) {
    Element path = h("path");
    path.attr("d", slice.path)
        .attr("fill", slice.color)
        .attr("stroke", StaticText("#fff"))
        .attr("stroke-width", StaticText("0.3"));
    parts.push_back(std::move(path));
    if (!slice.label.empty())
      parts.push_back(svg_label(slice.label_x, slice.label_y, slice.label, StaticText("2.5"), StaticText("#222")));
  }
  for (const cr::SeriesGeom& s : geom.series) append_series_drawing(parts, s);
  for (const cr::PlacedText& l : geom.category_labels)
    parts.push_back(svg_label(l.x, l.y, l.text, StaticText("2.4"), StaticText("#666")));
  if (!geom.x_title.empty()) parts.push_back(svg_label(50, 98, geom.x_title, StaticText("2.5"), StaticText("#444")));
  if (!geom.y_title.empty()) {
    Element y = svg_label(3, 50, geom.y_title, StaticText("2.5"), StaticText("#444"));
    y.attr("transform", StaticText("rotate(-90 3 50)"));
    parts.push_back(std::move(y));
  }
  if (geom.show_legend) {
    for (std::size_t i = 0; i < geom.legend.size(); ++i) {
      const double x = 12.0 + 22.0 * static_cast<double>(i);
      Element square = h("rect");
      square.attr("x", shortest_text(x))
          .attr("y", StaticText("9"))
          .attr("width", StaticText("2.5"))
          .attr("height", StaticText("2.5"))
          .attr("fill", geom.legend[i].color);
      parts.push_back(std::move(square));
      Element name = h("text");
      name.attr("x", shortest_text(x + 3.5))
          .attr("y", StaticText("11.2"))
          .attr("font-size", StaticText("2.3"))
          .attr("fill", StaticText("#444"))
          .text_child(geom.legend[i].label);
      parts.push_back(std::move(name));
    }
  }
  Element svg = h("svg");
  svg.attr("width", std::move(width))
      .attr("height", std::move(height))
      .attr("viewBox", StaticText("0 0 100 100"))
      .attr("preserveAspectRatio", StaticText("xMidYMid meet"))
      .attr("style", StaticText("background: #fafafa; display: block;"))
      .take_children(parts);
  return svg;
}

Element ChartSvg(const ChartSvgProps& props) {
  return chart_svg_element(cr::render_geometry(props.model), props.width, props.height);
}

}  // namespace office_ui::chrome::chart
