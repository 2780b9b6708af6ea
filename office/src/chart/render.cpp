#include "office/chart/render.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace office::chart::render {

namespace {

using model::ChartKind;
using model::ChartModel;
using model::DataLabelMode;

constexpr double kPlotLeft = 12;
constexpr double kPlotTop = 14;
constexpr double kPlotWidth = 80;
constexpr double kPlotHeight = 70;
constexpr double kBaseline = kPlotTop + kPlotHeight;  // 84
constexpr double kCategoryLine = 88;
constexpr double kBarLabelColumn = 10;
constexpr double kGroupGap = 0.15;
constexpr double kGroupWidth = 0.7;
constexpr double kMinThickness = 0.5;
constexpr double kMinExtent = 0.2;
constexpr double kColumnLabelLift = 1.5;
constexpr double kPointLabelLift = 2;
constexpr double kBarLabelGap = 1.5;
constexpr double kPieX = 50;
constexpr double kPieY = 52;
constexpr double kPieRadius = 28;
constexpr double kPieLabelRadius = 18.2;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kMinTotal = 1e-9;
constexpr double kMinSpread = 1e-12;

// A coordinate that ran off to infinity (an infinite value against a fixed
// range) is not a place: it goes out as NaN, like every other coordinate
// that cannot be computed.
double placed(double x) { return std::isinf(x) ? std::numeric_limits<double>::quiet_NaN() : x; }

double value_at(const model::ChartSeries& s, std::size_t i) { return i < s.values.size() ? s.values[i] : 0.0; }

// The value range every kind but the pie maps onto the plot box.
struct ValueRange {
  double lo = 0;
  double hi = 1;
};

ValueRange value_range(const ChartModel& m) {
  double lo0 = 0;
  double hi0 = 1;
  for (const auto& s : m.series) {
    for (double v : s.values) {
      if (v > hi0) hi0 = v;
      if (v < lo0) lo0 = v;
    }
  }
  ValueRange r{m.y_axis.min.value_or(lo0), m.y_axis.max.value_or(hi0)};
  if (std::fabs(r.hi - r.lo) < std::numeric_limits<double>::epsilon()) r.hi = r.lo + 1;
  return r;
}

double first_series_total(const ChartModel& m) {
  double total = 0;
  if (!m.series.empty())
    for (double v : m.series.front().values) total += v;
  return std::max(kMinTotal, total);
}

// A data label's text, or nothing when labels are off.
bool label_text(DataLabelMode mode, double v, double total, std::string& out) {
  out.clear();
  switch (mode) {
    case DataLabelMode::None: return false;
    case DataLabelMode::Value: append_fixed(out, v, 1); return true;
    case DataLabelMode::Percent:
      append_fixed(out, v / total * 100, 0);
      out += '%';
      return true;
  }
  return false;
}

std::string category_text(const ChartModel& m, std::size_t i) {
  return i < m.categories.size() ? m.categories[i] : std::to_string(i + 1);
}

void append_pair(std::string& out, double x, double y, int decimals) {
  append_fixed(out, x, decimals);
  out += ',';
  append_fixed(out, y, decimals);
}

SeriesGeom series_shell(const model::ChartSeries& s, std::size_t j) {
  SeriesGeom g;
  g.color = s.color;
  g.name = s.name;
  g.index = j;
  return g;
}

ChartGeom column_or_bar(const ChartModel& m, bool horizontal) {
  const std::size_t n = m.point_count();
  const ValueRange range = value_range(m);
  const double span = range.hi - range.lo;
  const double total = first_series_total(m);
  const double k = static_cast<double>(std::max<std::size_t>(m.series.size(), 1));
  const double slot = (horizontal ? kPlotHeight : kPlotWidth) / static_cast<double>(n);
  const double t = kGroupWidth * slot / k;
  const double thickness = std::max(t, kMinThickness);
  std::vector<SeriesGeom> series;
  series.reserve(m.series.size());
  std::string text;
  for (std::size_t j = 0; j < m.series.size(); ++j) {
    const auto& s = m.series[j];
    SeriesGeom g = series_shell(s, j);
    g.bars.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = value_at(s, i);
      const double at = static_cast<double>(i) * slot + kGroupGap * slot + static_cast<double>(j) * t;
      if (horizontal) {
        const double len = placed((v - range.lo) / span * kPlotWidth);
        const double y = kPlotTop + at;
        g.bars.push_back({kPlotLeft, y, std::max(len, kMinExtent), thickness});
        if (label_text(m.data_labels, v, total, text))
          g.labels.push_back({kPlotLeft + len + kBarLabelGap, y + t / 2, text});
      } else {
        const double h = placed((v - range.lo) / span * kPlotHeight);
        const double x = kPlotLeft + at;
        g.bars.push_back({x, kBaseline - h, thickness, std::max(h, kMinExtent)});
        if (label_text(m.data_labels, v, total, text))
          g.labels.push_back({x + t / 2, kBaseline - h - kColumnLabelLift, text});
      }
    }
    if (!horizontal && s.trendline) g.trendline = trendline_polyline(m, j, range.lo, range.hi);
    series.push_back(std::move(g));
  }
  std::vector<PlacedText> categories;
  categories.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double mid = (static_cast<double>(i) + 0.5) * slot;
    if (horizontal)
      categories.push_back({kBarLabelColumn, kPlotTop + mid, category_text(m, i)});
    else
      categories.push_back({kPlotLeft + mid, kCategoryLine, category_text(m, i)});
  }
  return base_geom(m, std::move(series), std::move(categories), {});
}

ChartGeom line_or_scatter(const ChartModel& m, bool line) {
  const std::size_t n = m.point_count();
  const double dn = static_cast<double>(n);
  const ValueRange range = value_range(m);
  const double span = range.hi - range.lo;
  const double total = first_series_total(m);
  std::vector<SeriesGeom> series;
  series.reserve(m.series.size());
  std::string text;
  for (std::size_t j = 0; j < m.series.size(); ++j) {
    const auto& s = m.series[j];
    SeriesGeom g = series_shell(s, j);
    g.points.reserve(n);
    g.point_text_ends.reserve(2 * n);
    // Each pair of texts is at most two numbers of a few digits, a comma and
    // a space; values far outside the range only make the strings grow.
    g.point_texts.reserve(n * 36);
    if (line) g.path.reserve(n * 14);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = value_at(s, i);
      const double x = kPlotLeft + (static_cast<double>(i) + 0.5) / dn * kPlotWidth;
      const double y = placed(kBaseline - (v - range.lo) / span * kPlotHeight);
      g.points.push_back({x, y});
      const std::size_t x_from = g.point_texts.size();
      append_shortest(g.point_texts, x);
      const std::size_t y_from = g.point_texts.size();
      append_shortest(g.point_texts, y);
      g.point_text_ends.push_back(y_from);
      g.point_text_ends.push_back(g.point_texts.size());
      if (line) {
        const std::string_view texts(g.point_texts);
        if (i > 0) g.path += ' ';
        append_fixed_from_shortest(g.path, x, texts.substr(x_from, y_from - x_from), 2);
        g.path += ',';
        append_fixed_from_shortest(g.path, y, texts.substr(y_from), 2);
      }
      if (label_text(m.data_labels, v, total, text)) g.labels.push_back({x, y - kPointLabelLift, text});
    }
    if (s.trendline) g.trendline = trendline_polyline(m, j, range.lo, range.hi);
    series.push_back(std::move(g));
  }
  std::vector<PlacedText> categories;
  categories.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    categories.push_back({kPlotLeft + (static_cast<double>(i) + 0.5) / dn * kPlotWidth, kCategoryLine,
                          category_text(m, i)});
  return base_geom(m, std::move(series), std::move(categories), {});
}

void append_point3(std::string& out, double x, double y) {
  append_fixed(out, x, 3);
  out += ' ';
  append_fixed(out, y, 3);
}

}  // namespace

std::string trendline_polyline(const ChartModel& m, std::size_t index, double lo, double hi) {
  if (index >= m.series.size()) return {};
  const auto& s = m.series[index];
  const std::size_t n = m.point_count();
  if (n == 1) return {};
  const double dn = static_cast<double>(n);
  double mx = 0;
  double my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += static_cast<double>(i);
    my += value_at(s, i);
  }
  mx /= dn;
  my /= dn;
  double sxx = 0;
  double sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - mx;
    sxx += dx * dx;
    sxy += dx * (value_at(s, i) - my);
  }
  if (sxx < kMinSpread) return {};
  const double slope = sxy / sxx;
  const double intercept = my - slope * mx;
  auto end_point = [&](double i, std::string& out) {
    const double x = kPlotLeft + (i + 0.5) / dn * kPlotWidth;
    const double y = placed(kBaseline - (slope * i + intercept - lo) / (hi - lo) * kPlotHeight);
    append_pair(out, x, y, 2);
  };
  std::string out;
  end_point(0, out);
  out += ' ';
  end_point(dn - 1, out);
  return out;
}

ChartGeom base_geom(const ChartModel& m, std::vector<SeriesGeom> series, std::vector<PlacedText> category_labels,
                    std::vector<PieSlice> slices) {
  ChartGeom g;
  g.title = m.title;
  if (m.y_axis.gridlines)
    for (int k = 0; k <= 4; ++k) g.gridlines.push_back(kPlotTop + kPlotHeight * (1 - k / 4.0));
  g.x_title = m.x_axis.title;
  g.y_title = m.y_axis.title;
  g.category_labels = std::move(category_labels);
  g.series = std::move(series);
  g.slices = std::move(slices);
  g.legend.reserve(m.series.size());
  for (const auto& s : m.series) g.legend.push_back({s.name, s.color});
  g.plot = PlotBox{};
  g.show_legend = m.legend;
  g.kind = m.kind;
  return g;
}

std::vector<PieSlice> pie_slices(const ChartModel& m) {
  std::vector<PieSlice> out;
  if (m.series.empty()) return out;
  const auto& values = m.series.front().values;
  double sum = 0;
  for (double v : values) sum += v;
  const double total = std::max(kMinTotal, sum);
  double a0 = -std::numbers::pi / 2;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    const double sweep = v / total * kTwoPi;
    const double a1 = a0 + sweep;
    PieSlice slice;
    const double sx = kPieX + kPieRadius * std::cos(a0);
    const double sy = kPieY + kPieRadius * std::sin(a0);
    slice.path = "M 50 52 L ";
    append_point3(slice.path, sx, sy);
    if (std::fabs(sweep) >= kTwoPi - 1e-9) {
      // An arc whose ends meet draws nothing, so the whole circle is two
      // half arcs through the opposite point.
      slice.path += " A 28 28 0 1 1 ";
      append_point3(slice.path, kPieX + kPieRadius * std::cos(a0 + std::numbers::pi),
                    kPieY + kPieRadius * std::sin(a0 + std::numbers::pi));
      slice.path += " A 28 28 0 1 1 ";
      append_point3(slice.path, sx, sy);
    } else {
      slice.path += std::fabs(sweep) > std::numbers::pi ? " A 28 28 0 1 1 " : " A 28 28 0 0 1 ";
      append_point3(slice.path, kPieX + kPieRadius * std::cos(a1), kPieY + kPieRadius * std::sin(a1));
    }
    slice.path += " Z";
    slice.color = std::string(model::palette_color(i));
    switch (m.data_labels) {
      case DataLabelMode::None: break;
      case DataLabelMode::Value: slice.label = fixed_text(v, 0); break;
      case DataLabelMode::Percent: slice.label = fixed_text(v / total * 100, 0) + "%"; break;
    }
    slice.name = i < m.categories.size() ? m.categories[i] : "S" + std::to_string(i + 1);
    const double mid = (a0 + a1) / 2;
    slice.label_x = kPieX + kPieLabelRadius * std::cos(mid);
    slice.label_y = kPieY + kPieLabelRadius * std::sin(mid);
    out.push_back(std::move(slice));
    a0 = a1;
  }
  return out;
}

ChartGeom render_geometry(const ChartModel& m) {
  switch (m.kind) {
    case ChartKind::Column: return column_or_bar(m, false);
    case ChartKind::Bar: return column_or_bar(m, true);
    case ChartKind::Line: return line_or_scatter(m, true);
    case ChartKind::Scatter: return line_or_scatter(m, false);
    case ChartKind::Pie: break;
  }
  ChartGeom g;
  g.title = m.title;
  g.slices = pie_slices(m);
  g.legend.reserve(m.categories.size());
  for (std::size_t i = 0; i < m.categories.size(); ++i)
    g.legend.push_back({m.categories[i], std::string(model::palette_color(i))});
  g.plot = PlotBox{};
  g.show_legend = m.legend;
  g.kind = ChartKind::Pie;
  return g;
}

}  // namespace office::chart::render
