// The chart model, its JSON form and its geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "office/chart/model.hpp"
#include "office/chart/render.hpp"

namespace cm = office::chart::model;
namespace cr = office::chart::render;
using office::chart::fixed_text;
using office::chart::shortest_text;

namespace {

constexpr double kNear = 0.005;  // the figures below are given to two decimals

cm::ChartModel chart(cm::ChartKind kind, std::vector<std::string> categories,
                     std::vector<std::vector<double>> series) {
  cm::ChartModel m = cm::ChartModel::sample_column("T");
  m.kind = kind;
  m.categories = std::move(categories);
  m.series.clear();
  for (std::size_t j = 0; j < series.size(); ++j) m.add_series("S");
  for (std::size_t j = 0; j < series.size(); ++j) m.series[j].values = std::move(series[j]);
  return m;
}

void expect_bar(const cr::BarRect& got, cr::BarRect want, const std::string& where) {
  EXPECT_NEAR(got.x, want.x, kNear) << where;
  EXPECT_NEAR(got.y, want.y, kNear) << where;
  EXPECT_NEAR(got.w, want.w, kNear) << where;
  EXPECT_NEAR(got.h, want.h, kNear) << where;
}

std::string error_of(std::string_view text) {
  auto r = cm::from_json_text(text);
  return r ? std::string("read") : r.error().message;
}

// Every coordinate of a geometry is finite or NaN, never infinite: nothing
// else is asserted of hostile models.
bool all_placed(const cr::ChartGeom& g) {
  auto ok = [](double x) { return !std::isinf(x); };
  for (const auto& s : g.series) {
    for (const auto& b : s.bars)
      if (!ok(b.x) || !ok(b.y) || !ok(b.w) || !ok(b.h)) return false;
    for (const auto& p : s.points)
      if (!ok(p.x) || !ok(p.y)) return false;
    for (const auto& l : s.labels)
      if (!ok(l.x) || !ok(l.y)) return false;
    if (s.path.find("inf") != std::string::npos) return false;
    if (s.trendline && s.trendline->find("inf") != std::string::npos) return false;
  }
  for (const auto& p : g.slices)
    if (!ok(p.label_x) || !ok(p.label_y) || p.path.find("inf") != std::string::npos) return false;
  return true;
}

}  // namespace

TEST(ChartModel, SampleCountsAndAddedSeries) {
  const cm::ChartModel m = cm::ChartModel::sample_column("Notes chart");
  EXPECT_EQ(m.title, "Notes chart");
  EXPECT_EQ(m.kind, cm::ChartKind::Column);
  EXPECT_EQ(m.categories, (std::vector<std::string>{"A", "B", "C", "D"}));
  ASSERT_EQ(m.series.size(), 1u);
  EXPECT_EQ(m.series[0], cm::ChartSeries::make("Series 1", {4, 7, 3, 8}, "#1976d2"));
  EXPECT_TRUE(m.legend);
  for (const auto* axis : {&m.x_axis, &m.y_axis}) {
    EXPECT_TRUE(axis->gridlines);
    EXPECT_FALSE(axis->min || axis->max);
    EXPECT_TRUE(axis->title.empty());
  }
  EXPECT_EQ(m.data_labels, cm::DataLabelMode::None);

  cm::ChartModel empty = chart(cm::ChartKind::Column, {}, {});
  EXPECT_EQ(empty.point_count(), 1u);
  empty.add_series("Series 1");
  EXPECT_EQ(empty.series[0].values, std::vector<double>{0});

  cm::ChartModel uneven = chart(cm::ChartKind::Column, {"a", "b", "c", "d"}, {{1, 2}, {1, 2, 3, 4, 5, 6}});
  EXPECT_EQ(uneven.point_count(), 6u);

  cm::ChartModel seven = chart(cm::ChartKind::Line, {"a"}, {{1}, {1}, {1}, {1}, {1}, {1}, {1, 2, 3}});
  seven.add_series("Series 8");
  EXPECT_EQ(seven.series[7].color, "#1976d2");
  EXPECT_EQ(seven.series[6].color, "#7030A0");
  EXPECT_EQ(seven.series[7].values, (std::vector<double>{0, 0, 0}));
  EXPECT_FALSE(seven.series[7].trendline);

  // Equality is numeric: a NaN never equals itself.
  cm::ChartModel with_nan = m;
  with_nan.series[0].values[0] = std::nan("");
  EXPECT_NE(with_nan, with_nan);
  EXPECT_EQ(m, cm::ChartModel(m));
}

TEST(ChartNumberTexts, ShortestAndFixed) {
  EXPECT_EQ(shortest_text(50), "50");
  EXPECT_EQ(shortest_text(2.5), "2.5");
  EXPECT_EQ(shortest_text(0.1), "0.1");
  EXPECT_EQ(shortest_text(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_text(std::nan("")), "NaN");
  EXPECT_EQ(fixed_text(12.5, 2), "12.50");
  EXPECT_EQ(fixed_text(-3, 2), "-3.00");
  EXPECT_EQ(fixed_text(1.0 / 3, 2), "0.33");
  EXPECT_EQ(fixed_text(0.125, 2), "0.12");  // an exact tie goes to the even digit
  EXPECT_EQ(fixed_text(2.5, 0), "2");
  EXPECT_EQ(fixed_text(0.15, 1), "0.1");  // 0.15 is a little below the tie
  EXPECT_EQ(fixed_text(-0.0, 2), "-0.00");
  EXPECT_EQ(fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf");
  EXPECT_EQ(fixed_text(1e308, 1).size(), 311u);
}

TEST(ChartNumberTexts, FixedRoundedFromTheShortestTextIsTheFixedText) {
  using office::chart::append_fixed_from_shortest;
  auto check = [](double x, int decimals) {
    std::string got;
    append_fixed_from_shortest(got, x, shortest_text(x), decimals);
    ASSERT_EQ(got, fixed_text(x, decimals)) << shortest_text(x) << " at " << decimals;
  };
  std::vector<double> values = {0.0, -0.0, 0.125, -0.125, 0.375, 1.005, 2.675, 0.005, 0.0005, 0.15, 0.25, 2.5,
                                -2.5, 9.995, 9.9951, 99.996, -99.996, 999.9995, 0.045, 1e-320, -1e-9, 123.456,
                                1e11 + 0.125, 999999999999.995, 1e12 + 0.5, 4.35, 1e21, -1e300,
                                std::nan(""), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 33.333333333333336, 58.099999999999994};
  // Exact ties and their neighbours at every decimal count, and the chart's
  // own coordinates.
  for (int k = -3000; k <= 3000; ++k) {
    const double tie = k / 1000.0 + 0.0005;
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 1e9));
    values.push_back(std::nextafter(tie, -1e9));
    values.push_back(k / 8.0);
    values.push_back(k / 200.0);
    values.push_back(84 - (k % 101) / 100.0 * 70);
    values.push_back(12 + (k + 3000.5) / 6001 * 80);
  }
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    const double unit = static_cast<double>(next() >> 11) / 9007199254740992.0;
    const double scale = std::pow(10.0, static_cast<double>(next() % 30) - 12);
    values.push_back((unit - 0.5) * scale);
    std::uint64_t bits = next();
    double any = 0;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (double x : values) {
    for (int decimals = -1; decimals <= 5; ++decimals) check(x, decimals);
  }
}

TEST(ChartGeometry, FiguresOfEachKind) {
  const std::vector<cr::BarRect> sample_bars = {
      {15, 49, 14, 35}, {35, 22.75, 14, 61.25}, {55, 57.75, 14, 26.25}, {75, 14, 14, 70}};
  auto with = [](cm::ChartModel m, auto change) {
    change(m);
    return m;
  };
  auto line = with(chart(cm::ChartKind::Line, {"Q1", "Q2", "Q3"}, {{2, 4, 9}}), [](cm::ChartModel& m) {
    m.data_labels = cm::DataLabelMode::Percent;
    m.series[0].trendline = true;
  });
  auto pie = with(chart(cm::ChartKind::Pie, {"A", "B", "C"}, {{1, 1, 2}, {9, 9, 9}}), [](cm::ChartModel& m) {
    m.data_labels = cm::DataLabelMode::Percent;
    m.x_axis.title = "not carried";
  });
  struct Case {
    const char* what;
    cm::ChartModel model;
    std::function<void(const cr::ChartGeom&)> check;
  };
  const std::vector<Case> cases = {
      {"sample column chart", cm::ChartModel::sample_column("Chart"),
       [&](const cr::ChartGeom& g) {
         ASSERT_EQ(g.series.size(), 1u);
         ASSERT_EQ(g.series[0].bars.size(), 4u);
         for (std::size_t i = 0; i < 4; ++i) expect_bar(g.series[0].bars[i], sample_bars[i], std::to_string(i));
         ASSERT_EQ(g.category_labels.size(), 4u);
         for (std::size_t i = 0; i < 4; ++i)
           EXPECT_EQ(g.category_labels[i], (cr::PlacedText{22 + 20.0 * static_cast<double>(i), 88,
                                                           std::string(1, static_cast<char>('A' + i))}));
         EXPECT_EQ(g.gridlines, (std::vector<double>{84, 66.5, 49, 31.5, 14}));
         EXPECT_EQ(g.legend, (std::vector<cr::LegendEntry>{{"Series 1", "#1976d2"}}));
         EXPECT_TRUE(g.series[0].labels.empty() && g.series[0].path.empty() && g.series[0].points.empty());
         EXPECT_FALSE(g.series[0].trendline);
         EXPECT_EQ(g.plot, cr::PlotBox{});
         EXPECT_EQ(g.title, "Chart");
       }},
      {"value labels over columns",
       with(cm::ChartModel::sample_column("C"), [](cm::ChartModel& m) { m.data_labels = cm::DataLabelMode::Value; }),
       [](const cr::ChartGeom& g) {
         ASSERT_EQ(g.series[0].labels.size(), 4u);
         EXPECT_EQ(g.series[0].labels[0], (cr::PlacedText{22, 47.5, "4.0"}));
       }},
      {"gridlines off",
       with(cm::ChartModel::sample_column("C"), [](cm::ChartModel& m) { m.y_axis.gridlines = false; }),
       [](const cr::ChartGeom& g) { EXPECT_TRUE(g.gridlines.empty()); }},
      {"line with percent labels and a trend line", line,
       [](const cr::ChartGeom& g) {
         const auto& s = g.series[0];
         EXPECT_EQ(s.path, "25.33,68.44 52.00,52.89 78.67,14.00");
         ASSERT_EQ(s.labels.size(), 3u);
         const char* texts[] = {"13%", "27%", "60%"};
         for (std::size_t i = 0; i < 3; ++i)
           EXPECT_EQ(s.labels[i], (cr::PlacedText{s.points[i].x, s.points[i].y - 2, texts[i]}));
         EXPECT_EQ(s.trendline, "25.33,72.33 78.67,17.89");
         EXPECT_TRUE(s.bars.empty());
       }},
      {"scatter: the line's points without a path",
       with(line, [](cm::ChartModel& m) { m.kind = cm::ChartKind::Scatter; }),
       [](const cr::ChartGeom& g) {
         EXPECT_TRUE(g.series[0].path.empty());
         ASSERT_EQ(g.series[0].points.size(), 3u);
         EXPECT_NEAR(g.series[0].points[0].x, 25.333, 0.001);
         EXPECT_NEAR(g.series[0].points[0].y, 68.444, 0.001);
         EXPECT_EQ(g.series[0].trendline, "25.33,72.33 78.67,17.89");
       }},
      {"bar chart with a short second series",
       with(chart(cm::ChartKind::Bar, {"A", "B"}, {{1, 3}, {2}}),
            [](cm::ChartModel& m) { m.series[0].trendline = true; }),
       [](const cr::ChartGeom& g) {
         expect_bar(g.series[0].bars[0], {12, 19.25, 26.67, 12.25}, "first");
         expect_bar(g.series[0].bars[1], {12, 54.25, 80, 12.25}, "second");
         expect_bar(g.series[1].bars[1], {12, 66.5, 0.2, 12.25}, "missing value");
         EXPECT_EQ(g.category_labels, (std::vector<cr::PlacedText>{{10, 31.5, "A"}, {10, 66.5, "B"}}));
         EXPECT_FALSE(g.series[0].trendline) << "bar charts draw no trend line";
       }},
      {"no categories and no series", chart(cm::ChartKind::Column, {}, {}),
       [](const cr::ChartGeom& g) {
         EXPECT_EQ(g.category_labels, (std::vector<cr::PlacedText>{{52, 88, "1"}}));
         EXPECT_TRUE(g.series.empty() && g.legend.empty());
       }},
      {"a fixed range of no width spans 1, and one position fits no trend line",
       with(chart(cm::ChartKind::Column, {"a"}, {{5.5}}),
            [](cm::ChartModel& m) {
              m.y_axis.min = 5;
              m.y_axis.max = 5;
              m.series[0].trendline = true;
            }),
       [](const cr::ChartGeom& g) {
         EXPECT_NEAR(g.series[0].bars[0].h, 35, 1e-9);  // 5.5 is half of 5 to 6
         EXPECT_EQ(g.series[0].trendline, std::optional<std::string>(""));
       }},
      {"positions past the categories are numbered", chart(cm::ChartKind::Line, {"x"}, {{1, 2, 3}}),
       [](const cr::ChartGeom& g) { EXPECT_EQ(g.category_labels[2].text, "3"); }},
      {"a value below the fixed range hangs under the baseline",
       with(chart(cm::ChartKind::Column, {"a"}, {{1}}),
            [](cm::ChartModel& m) {
              m.y_axis.min = 2;
              m.y_axis.max = 4;
            }),
       [](const cr::ChartGeom& g) {
         EXPECT_GT(g.series[0].bars[0].y, 84);
         EXPECT_DOUBLE_EQ(g.series[0].bars[0].h, 0.2);
       }},
      {"pie of 1, 1, 2", pie,
       [](const cr::ChartGeom& g) {
         ASSERT_EQ(g.slices.size(), 3u);
         EXPECT_EQ(g.slices[0].path, "M 50 52 L 50.000 24.000 A 28 28 0 0 1 78.000 52.000 Z");
         EXPECT_EQ(g.slices[2].path, "M 50 52 L 50.000 80.000 A 28 28 0 0 1 50.000 24.000 Z");
         const char* labels[] = {"25%", "25%", "50%"};
         const char* names[] = {"A", "B", "C"};
         const char* colors[] = {"#1976d2", "#5B9BD5", "#ED7D31"};
         for (std::size_t i = 0; i < 3; ++i) {
           EXPECT_EQ(g.slices[i].label, labels[i]);
           EXPECT_EQ(g.slices[i].name, names[i]);
           EXPECT_EQ(g.slices[i].color, colors[i]);
         }
         // The first slice's label sits 45 degrees past 12 o'clock.
         EXPECT_NEAR(g.slices[0].label_x, 50 + 18.2 * std::cos(-M_PI / 4), 1e-9);
         EXPECT_NEAR(g.slices[0].label_y, 52 + 18.2 * std::sin(-M_PI / 4), 1e-9);
         EXPECT_TRUE(g.series.empty() && g.gridlines.empty() && g.category_labels.empty() && g.x_title.empty());
         EXPECT_EQ(g.legend, (std::vector<cr::LegendEntry>{{"A", "#1976d2"}, {"B", "#5B9BD5"}, {"C", "#ED7D31"}}));
       }},
      {"a fourth pie value without a category",
       with(pie, [](cm::ChartModel& m) { m.series[0].values.push_back(4); }),
       [](const cr::ChartGeom& g) {
         EXPECT_EQ(g.slices[3].name, "S4");
         EXPECT_EQ(g.legend.size(), 3u) << "it has no legend entry";
         EXPECT_NE(g.slices[3].path.find(" A 28 28 0 0 1 "), std::string::npos);
       }},
      {"more than half the circle takes the large arc",
       with(pie, [](cm::ChartModel& m) { m.series[0].values = {1, 3}; }),
       [](const cr::ChartGeom& g) { EXPECT_NE(g.slices[1].path.find(" A 28 28 0 1 1 "), std::string::npos); }},
      {"one value is the whole circle, drawn as two half arcs",
       with(pie,
            [](cm::ChartModel& m) {
              m.data_labels = cm::DataLabelMode::Value;
              m.series[0].values = {3, 0};
            }),
       [](const cr::ChartGeom& g) {
         EXPECT_EQ(g.slices[0].label, "3");
         EXPECT_EQ(g.slices[0].path,
                   "M 50 52 L 50.000 24.000 A 28 28 0 1 1 50.000 80.000 A 28 28 0 1 1 50.000 24.000 Z");
       }},
      {"a pie total of 0 or less is taken as 1e-9, labels off",
       with(pie,
            [](cm::ChartModel& m) {
              m.data_labels = cm::DataLabelMode::None;
              m.series[0].values = {0, -2};
            }),
       [](const cr::ChartGeom& g) {
         ASSERT_EQ(g.slices.size(), 2u);
         EXPECT_TRUE(g.slices[0].label.empty());
       }},
      {"a pie without series", with(pie, [](cm::ChartModel& m) { m.series.clear(); }),
       [](const cr::ChartGeom& g) { EXPECT_TRUE(g.slices.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(cr::render_geometry(c.model));
  }
}

TEST(ChartGeometry, HostileNumbersNeverCrash) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const std::vector<std::vector<double>> cases = {{nan, 1, 2}, {inf, 1}, {-inf, 3}, {1e308, -1e308, 5}, {nan}};
  for (auto kind : cm::kAllKinds) {
    for (const auto& values : cases) {
      cm::ChartModel m = chart(kind, {"a", "b"}, {values, {1, 2}});
      m.data_labels = cm::DataLabelMode::Percent;
      m.series[0].trendline = true;
      EXPECT_TRUE(all_placed(cr::render_geometry(m)));
      m.y_axis.min = 10;
      m.y_axis.max = -10;  // min above max
      EXPECT_TRUE(all_placed(cr::render_geometry(m)));
      m.y_axis.min = nan;
      EXPECT_TRUE(all_placed(cr::render_geometry(m)));
    }
  }
  // A NaN leaves the data range alone.
  cm::ChartModel m = chart(cm::ChartKind::Column, {"a", "b"}, {{nan, 4}});
  cr::ChartGeom g = cr::render_geometry(m);
  EXPECT_DOUBLE_EQ(g.series[0].bars[1].h, 70);
  EXPECT_TRUE(std::isnan(g.series[0].bars[0].y));
}

TEST(ChartJson, WrittenFormAndRoundTrip) {
  cm::ChartModel m = cm::ChartModel::sample_column("Chart");
  m.y_axis.min = -1.5;
  EXPECT_EQ(cm::to_json_text(m),
            R"({"title":"Chart","kind":"Column","categories":["A","B","C","D"],"series":[{"name":"Series 1",)"
            R"("values":[4.0,7.0,3.0,8.0],"color":"#1976d2","trendline":false}],"legend":true,)"
            R"("x_axis":{"title":"","gridlines":true,"min":null,"max":null},)"
            R"("y_axis":{"title":"","gridlines":true,"min":-1.5,"max":null},"data_labels":"None"})");

  std::mt19937_64 rng(55);
  std::uniform_real_distribution<double> unit(0, 1);
  auto any_double = [&]() {
    switch (rng() % 4) {
      case 0: return static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000);
      case 1: return (unit(rng) - 0.5) * 1e6;
      case 2: return std::ldexp(unit(rng) - 0.5, static_cast<int>(rng() % 2000) - 1000);
      default: return -0.0;
    }
  };
  auto any_text = [&]() {
    static const char* pieces[] = {"a", "Ö", "\"", "\\", "\n", "😀", " ", "\x01", "Q1"};
    std::string s;
    for (std::size_t i = rng() % 5; i > 0; --i) s += pieces[rng() % 9];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    cm::ChartModel r;
    r.title = any_text();
    r.kind = cm::kAllKinds[rng() % 5];
    for (std::size_t i = rng() % 6; i > 0; --i) r.categories.push_back(any_text());
    for (std::size_t j = rng() % 4; j > 0; --j) {
      cm::ChartSeries s = cm::ChartSeries::make(any_text(), {}, any_text());
      for (std::size_t i = rng() % 8; i > 0; --i) s.values.push_back(any_double());
      s.trendline = rng() % 2 == 0;
      r.series.push_back(std::move(s));
    }
    r.legend = rng() % 2 == 0;
    for (auto* axis : {&r.x_axis, &r.y_axis}) {
      axis->title = any_text();
      axis->gridlines = rng() % 2 == 0;
      if (rng() % 2) axis->min = any_double();
      if (rng() % 2) axis->max = any_double();
    }
    r.data_labels = cm::kAllLabelModes[rng() % 3];
    auto back = cm::from_json_text(cm::to_json_text(r));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r) << cm::to_json_text(r);
    EXPECT_EQ(cm::to_json_text(*back), cm::to_json_text(r));
  }
}

TEST(ChartJson, ReadingRules) {
  const std::string axis = R"({"title":"","gridlines":true})";
  auto chart_text = [&](std::string extra, std::string kind = "\"Column\"", std::string series = "[]") {
    return R"({"title":"t","kind":)" + kind + R"(,"categories":["a"],"series":)" + series +
           R"(,"legend":true,"x_axis":)" + axis + R"(,"y_axis":)" + axis + R"(,"data_labels":"None")" + extra + "}";
  };
  struct Case {
    std::string text;
    std::string error;  // "read" when it reads
  };
  const std::vector<Case> cases = {
      {chart_text(""), "read"},
      {chart_text(R"(,"note":{"deep":[1,{"x":null}]})"), "read"},
      {chart_text(R"(,"title":"again")"), "duplicate field `title`"},
      {chart_text("", "\"column\""),
       "unknown variant `column`, expected one of `Column`, `Line`, `Pie`, `Bar`, `Scatter`"},
      {chart_text("", "2"), "invalid type: integer `2`, expected string or map"},
      {chart_text("", R"({"Pie":null})"), "read"},
      {chart_text("", R"({"Pie":null,"Bar":{}})"), "invalid value: map, expected map with a single key"},
      {chart_text("", R"({"Pie":[]})"), "invalid type: sequence, expected unit variant"},
      {R"({"title":"t","kind":"Pie","categories":[],"series":[],"x_axis":)" + axis + R"(,"y_axis":)" + axis +
           R"(,"data_labels":"None"})",
       "missing field `legend`"},
      {chart_text("", "\"Line\"", R"([{"name":"s","values":[1,2.5,-3],"color":"#fff"}])"),
       "missing field `trendline`"},
      {chart_text("", "\"Line\"", R"([{"name":"s","values":["1"],"color":"#fff","trendline":false}])"),
       "invalid type: string \"1\", expected f64"},
      {chart_text("", "\"Line\"", R"({"name":"s"})"), "invalid type: map, expected a sequence"},
      {R"({"title":"t","kind":"Bar","categories":["a"],"series":[],"legend":true,"x_axis":{"title":""},"y_axis":)" +
           axis + R"(,"data_labels":"None"})",
       "missing field `gridlines`"},
      {chart_text("").replace(chart_text("").find("\"None\""), 6, "\"none\""),
       "unknown variant `none`, expected one of `None`, `Value`, `Percent`"},
      {"null", "invalid type: null, expected struct ChartModel"},
      {chart_text("").replace(chart_text("").find(axis), axis.size(), R"(["x",true])"),
       "invalid length 2, expected struct AxisOptions with 4 elements"},
      {chart_text("").replace(chart_text("").find(axis), axis.size(), R"(["x",true,null,3])"), "read"},
      {"[1]", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of(c.text);
    if (c.error == "read")
      EXPECT_EQ(got, "read") << c.text;
    else
      EXPECT_NE(got.find(c.error), std::string::npos) << c.text << "\n -> " << got;
  }

  // Integer values become floats; null or missing axis ends are absent;
  // null values, which the writer puts for what is not finite, read as NaN.
  auto m = cm::from_json_text(chart_text(
      "", "\"Line\"", R"([{"trendline":true,"values":[1,null,-2,1e308],"color":"red","name":"s"}])"));
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->series[0].values.size(), 4u);
  EXPECT_EQ(m->series[0].values[0], 1.0);
  EXPECT_TRUE(std::isnan(m->series[0].values[1]));
  EXPECT_EQ(m->series[0].values[3], 1e308);
  EXPECT_TRUE(m->series[0].trendline);
  EXPECT_FALSE(m->y_axis.min || m->y_axis.max);
  auto nulls = cm::from_json_text(chart_text("").replace(chart_text("").find(axis), axis.size(),
                                                         R"({"max":7,"min":null,"gridlines":false,"title":"y"})"));
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE(nulls->x_axis.min);
  EXPECT_EQ(nulls->x_axis.max, 7.0);

  cm::ChartModel odd = cm::ChartModel::sample_column("x");
  odd.series[0].values = {std::numeric_limits<double>::infinity(), std::nan(""), 1};
  odd.y_axis.max = -std::numeric_limits<double>::infinity();
  auto back = cm::from_json_text(cm::to_json_text(odd));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(std::isnan(back->series[0].values[0]) && std::isnan(back->series[0].values[1]));
  EXPECT_EQ(back->series[0].values[2], 1.0);
  EXPECT_FALSE(back->y_axis.max);
}

TEST(ChartJson, LargeAndDeepInputs) {
  // A million values read and draw in one pass each.
  std::string values = "[";
  for (int i = 0; i < 1000000; ++i) values += (i ? ",1" : "1");
  values += "]";
  const std::string axis = R"({"title":"","gridlines":true})";
  const std::string text = R"({"title":"t","kind":"Line","categories":[],"series":[{"name":"s","values":)" + values +
                           R"(,"color":"#000","trendline":true}],"legend":true,"x_axis":)" + axis +
                           R"(,"y_axis":)" + axis + R"(,"data_labels":"None"})";
  auto m = cm::from_json_text(text);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(cr::render_geometry(*m).series[0].points.size(), 1000000u);
  // Nesting past the reader's limit fails in the reader.
  std::string deep = R"({"title":"t","note":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_FALSE(cm::from_json_text(deep));
}
