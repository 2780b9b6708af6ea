#pragma once
// A chart model turned into everything its drawing needs, already placed in
// a 0 0 100 100 view box (x to the right, y downwards). A pure function of
// the model: the drawing component maps the result onto SVG elements.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "office/chart/model.hpp"

namespace office::chart::render {

struct BarRect {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const BarRect&, const BarRect&) = default;
};

struct PointXY {
  double x = 0, y = 0;
  friend bool operator==(const PointXY&, const PointXY&) = default;
};

struct PlacedText {
  double x = 0, y = 0;
  std::string text;
  friend bool operator==(const PlacedText&, const PlacedText&) = default;
};

struct LegendEntry {
  std::string label;
  std::string color;
  friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};

struct PlotBox {
  double x = 12, y = 14, w = 80, h = 70;
  friend bool operator==(const PlotBox&, const PlotBox&) = default;
};

struct SeriesGeom {
  std::string color;
  std::string name;
  std::vector<BarRect> bars;
  std::string path;  // a line chart's SVG points list
  std::vector<PointXY> points;
  // The shortest text of each point's x and y, back to back in
  // `point_texts`, each ending where `point_text_ends` says (x, then y,
  // for each point in turn): written once here, where the line's points
  // text is rounded from them, for the drawing to copy.
  std::string point_texts;
  std::vector<std::size_t> point_text_ends;
  // Point i's x or y text; empty when the texts were not written.
  std::string_view point_x_text(std::size_t i) const { return point_text(2 * i); }
  std::string_view point_y_text(std::size_t i) const { return point_text(2 * i + 1); }
  bool has_point_texts() const { return point_text_ends.size() == 2 * points.size(); }
  std::vector<PlacedText> labels;
  // Absent unless asked for and the kind draws one; empty when no line fits.
  std::optional<std::string> trendline;
  std::size_t index = 0;

 private:
  std::string_view point_text(std::size_t k) const {
    if (k >= point_text_ends.size()) return {};
    const std::size_t from = k == 0 ? 0 : point_text_ends[k - 1];
    return std::string_view(point_texts).substr(from, point_text_ends[k] - from);
  }
};

struct PieSlice {
  std::string path;
  std::string color;
  std::string label;
  std::string name;
  double label_x = 0, label_y = 0;
};

struct ChartGeom {
  std::string title;
  std::vector<double> gridlines;
  std::string x_title;
  std::string y_title;
  std::vector<PlacedText> category_labels;
  std::vector<SeriesGeom> series;
  std::vector<PieSlice> slices;
  std::vector<LegendEntry> legend;
  PlotBox plot;
  bool show_legend = true;
  model::ChartKind kind = model::ChartKind::Column;
};

ChartGeom render_geometry(const model::ChartModel& model);
std::vector<PieSlice> pie_slices(const model::ChartModel& model);
// The least-squares line of series `index` between the value-range ends
// `lo` and `hi`, as "X1,Y1 X2,Y2"; empty when no line can be fitted.
std::string trendline_polyline(const model::ChartModel& model, std::size_t index, double lo, double hi);
ChartGeom base_geom(const model::ChartModel& model, std::vector<SeriesGeom> series,
                    std::vector<PlacedText> category_labels, std::vector<PieSlice> slices);

}  // namespace office::chart::render
