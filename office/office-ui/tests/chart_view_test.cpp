// The chart's picture and its settings pane in the in-memory DOM: the SVG
// drawn for every kind, its edge cases, each drawing rendered by rsvg-convert
// with the colours where the geometry puts them, and every inspector control
// sending the whole edited model.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office_ui/chrome/chart.hpp"

namespace cm = office::chart::model;
namespace cr = office::chart::render;
namespace oc = office_ui::chrome::chart;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

namespace {

struct SvgHostProps {
  oc::ChartSvgProps chart;
  friend bool operator==(const SvgHostProps&, const SvgHostProps&) = default;
};
Element SvgHost(const SvgHostProps& p) {
  return h("div").attr("id", "pic").child(ui_runtime::component(oc::ChartSvg, p.chart));
}

std::vector<std::string> tags_of(TestApp& app, const std::string& xpath) {
  std::vector<std::string> out;
  for (auto id : app.find(xpath)) out.push_back(app.dom().node(id)->tag);
  return out;
}
std::string at(TestApp& app, const std::string& xpath, const char* name) {
  return app.dom().attribute(app.find_one(xpath), name).value_or("<none>");
}

cm::ChartModel model_of(cm::ChartKind kind) {
  cm::ChartModel m = cm::ChartModel::sample_column("Sales & <Costs>");
  m.kind = kind;
  m.series[0].color = "#ff0000";
  m.add_series("Second");
  m.series[1].values = {1, 2, 3, 4};
  m.series[1].color = "#0000ff";
  m.series[1].trendline = true;
  m.y_axis.title = "Units";
  m.x_axis.title = "Quarter";
  m.data_labels = cm::DataLabelMode::Value;
  return m;
}

// The drawing as a standalone SVG file: the runtime's serial form with its
// "svg:" prefixes dropped and the namespace declared.
std::string standalone_svg(TestApp& app) {
  const std::uint64_t id = app.find_one("//div[@id='pic']/*");
  const std::string s = app.dom().serialize(id);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
  for (const auto& [k, v] : app.dom().node(id)->attributes) out += " " + k + "=\"" + v + "\"";
  out += ">";
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 5, "<svg:") == 0) {
      out += '<';
      i += 5;
    } else if (s.compare(i, 6, "</svg:") == 0) {
      out += "</";
      i += 6;
    } else {
      out += s[i++];
    }
  }
  return out + "</svg>";
}

struct Pixel {
  int r, g, b;
};

class RasterChart {
 public:
  // Writes the drawing under the build tree and has rsvg-convert draw it.
  bool draw(const std::string& name, const std::string& svg) {
    const std::filesystem::path dir(OFFICE_UI_CHART_OUT);
    std::filesystem::create_directories(dir);
    const auto svg_path = dir / (name + ".svg");
    const auto png_path = dir / (name + ".png");
    std::ofstream(svg_path) << svg;
    std::filesystem::remove(png_path);
    const std::string cmd = "rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    GError* err = nullptr;
    pix_ = gdk_pixbuf_new_from_file(png_path.c_str(), &err);
    if (err != nullptr) g_error_free(err);
    return pix_ != nullptr;
  }
  ~RasterChart() {
    if (pix_ != nullptr) g_object_unref(pix_);
  }
  int width() const { return gdk_pixbuf_get_width(pix_); }
  // The pixel at (x, y) of the 100-unit space.
  Pixel at_units(double ux, double uy) const {
    const double scale = width() / 100.0;
    const int x = static_cast<int>(ux * scale), y = static_cast<int>(uy * scale);
    const guchar* p = gdk_pixbuf_get_pixels(pix_) + y * gdk_pixbuf_get_rowstride(pix_) +
                      x * gdk_pixbuf_get_n_channels(pix_);
    return {p[0], p[1], p[2]};
  }

 private:
  GdkPixbuf* pix_ = nullptr;
};

bool near_colour(Pixel p, int r, int g, int b) {
  return std::abs(p.r - r) <= 8 && std::abs(p.g - g) <= 8 && std::abs(p.b - b) <= 8;
}

}  // namespace

TEST(ChartSvg, EveryKindDrawsItsGeometry) {
  for (cm::ChartKind kind : cm::kAllKinds) {
    const cm::ChartModel m = model_of(kind);
    const cr::ChartGeom g = cr::render_geometry(m);
    TestApp app(SvgHost, SvgHostProps{{m, "400", "400"}});
    app.start();
    const std::string svg = "//div[@id='pic']/*";
    const std::string name(cm::kind_text(kind));
    const ui_runtime::testing::DomNode* root = app.dom().node(app.find_one(svg));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->tag, "svg");
    EXPECT_EQ(root->attributes,
              (std::vector<std::pair<std::string, std::string>>{{"width", "400"},
                                                                {"height", "400"},
                                                                {"viewBox", "0 0 100 100"},
                                                                {"preserveAspectRatio", "xMidYMid meet"},
                                                                {"style", "background: #fafafa; color: #1a1a1a; display: block;"}}));
    // The children in paint order, counted from the geometry.
    std::vector<std::string> want = {"text"};
    want.insert(want.end(), g.gridlines.size(), "line");
    want.push_back("rect");
    for (const auto& s : g.slices) {
      want.push_back("path");
      if (!s.label.empty()) want.push_back("text");
    }
    for (const auto& s : g.series) {
      want.insert(want.end(), s.bars.size(), "rect");
      if (!s.path.empty()) want.push_back("polyline");
      want.insert(want.end(), s.points.size(), "circle");
      if (s.trendline && !s.trendline->empty()) want.push_back("polyline");
      want.insert(want.end(), s.labels.size(), "text");
    }
    want.insert(want.end(), g.category_labels.size(), "text");
    if (!g.x_title.empty()) want.push_back("text");
    if (!g.y_title.empty()) want.push_back("text");
    for (std::size_t i = 0; i < g.legend.size(); ++i) {
      want.push_back("rect");
      want.push_back("text");
    }
    EXPECT_EQ(tags_of(app, svg + "/*"), want) << name;
    EXPECT_EQ(app.text(svg + "/*[1]"), "Sales & <Costs>");
    EXPECT_EQ(at(app, svg + "/*[1]", "font-weight"), "600");
    // The plot frame, always, the pie included.
    const std::string frame = svg + "/*[local-name()='rect' and @fill='none']";
    EXPECT_EQ(at(app, frame, "x"), "12");
    EXPECT_EQ(at(app, frame, "height"), "70");
    EXPECT_EQ(at(app, frame, "stroke-width"), "0.4");
    if (!g.y_title.empty()) {
      EXPECT_EQ(at(app, svg + "/*[@transform]", "transform"), "rotate(-90 3 50)");
      EXPECT_EQ(app.text(svg + "/*[@transform]"), "Units");
      EXPECT_EQ(app.text(svg + "/*[@y='98']"), "Quarter");
    }
    if (kind == cm::ChartKind::Pie) {
      EXPECT_TRUE(app.find(svg + "/*[local-name()='line']").empty());
      EXPECT_EQ(at(app, svg + "/*[local-name()='path'][1]", "d"), g.slices[0].path);
      EXPECT_EQ(at(app, svg + "/*[local-name()='path'][1]", "stroke"), "#fff");
    }
    if (kind == cm::ChartKind::Scatter) {
      EXPECT_EQ(app.find(svg + "/*[local-name()='polyline' and not(@stroke-dasharray)]").size(), 0u);
    }
    if (kind == cm::ChartKind::Line) {
      EXPECT_EQ(at(app, svg + "/*[local-name()='polyline'][1]", "points"), g.series[0].path);
      EXPECT_EQ(at(app, svg + "/*[local-name()='polyline'][1]", "stroke-width"), "0.8");
    }
    if (kind != cm::ChartKind::Pie && g.series[1].trendline && !g.series[1].trendline->empty()) {
      EXPECT_EQ(at(app, svg + "/*[@stroke-dasharray]", "stroke"), "#0000ff") << name;
    }

    // rsvg-convert draws the file; the colours sit where the geometry says.
    RasterChart raster;
    ASSERT_TRUE(raster.draw("chart-" + name, standalone_svg(app))) << name;
    EXPECT_EQ(raster.width(), 400);
    if (kind == cm::ChartKind::Column || kind == cm::ChartKind::Bar) {
      for (std::size_t si = 0; si < 2; ++si) {
        const cr::BarRect& b = g.series[si].bars[3];
        const Pixel p = raster.at_units(b.x + b.w / 2, b.y + b.h * 0.25);
        EXPECT_TRUE(si == 0 ? near_colour(p, 255, 0, 0) : near_colour(p, 0, 0, 255))
            << name << " series " << si << " got " << p.r << "," << p.g << "," << p.b;
      }
    }
    if (kind == cm::ChartKind::Pie) {
      for (const cr::PieSlice& s : g.slices) {
        // Halfway between the centre and the label, clear of the label text.
        const Pixel p = raster.at_units((50 + s.label_x) / 2, (52 + s.label_y) / 2);
        const unsigned rgb = static_cast<unsigned>(std::stoul(s.color.substr(1), nullptr, 16));
        EXPECT_TRUE(near_colour(p, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255))
            << s.color << " got " << p.r << "," << p.g << "," << p.b;
      }
    }
  }
}

namespace {
// A drawing of a geometry made by hand.
struct GeomHolder {
  cr::ChartGeom g;
  friend bool operator==(const GeomHolder&, const GeomHolder&) { return false; }
};
struct StaleRowProps {
  cm::ChartModel m;
  std::shared_ptr<std::vector<cm::ChartModel>> sent;
  friend bool operator==(const StaleRowProps&, const StaleRowProps&) = default;
};
}  // namespace

TEST(ChartSvg, EdgeCases) {
  cm::ChartModel m = cm::ChartModel::sample_column("");
  m.legend = false;
  {
    TestApp app(SvgHost, SvgHostProps{{m, "100%", "120"}});
    app.start();
    const std::string svg = "//div[@id='pic']/*";
    EXPECT_EQ(at(app, svg, "width"), "100%");
    EXPECT_EQ(at(app, svg, "height"), "120");
    EXPECT_EQ(app.text(svg + "/*[1]"), "");
    EXPECT_TRUE(app.find(svg + "/*[@y='9']").empty()) << "no legend";
    EXPECT_TRUE(app.find(svg + "/*[@y='98']").empty()) << "no empty axis titles";
    EXPECT_TRUE(app.find(svg + "/*[@transform]").empty());
    // Gridlines span the plot at the geometry's positions.
    EXPECT_EQ(at(app, svg + "/*[local-name()='line'][2]", "y1"), "66.5");
    EXPECT_EQ(at(app, svg + "/*[local-name()='line'][2]", "x2"), "92");
  }
  // Legend squares every 22 units, not wrapped; a third of 100 in full.
  m.legend = true;
  for (int i = 0; i < 4; ++i) m.add_series("S" + std::to_string(i));
  m.categories = {"a", "b", "c"};
  for (auto& s : m.series) s.values = {1, 1, 1};
  m.kind = cm::ChartKind::Line;
  m.series[1].values = {};
  {
    TestApp app(SvgHost, SvgHostProps{{m, "400", "400"}});
    app.start();
    const std::string legend = "//div[@id='pic']/*/*[@y='9']";
    ASSERT_EQ(app.find(legend).size(), 5u);
    EXPECT_EQ(at(app, "(" + legend + ")[3]", "x"), "56");
    EXPECT_EQ(at(app, "//div[@id='pic']/*/*[@y='11.2'][3]", "x"), "59.5");
    EXPECT_EQ(at(app, "(" + legend + ")[5]", "x"), "100");
    EXPECT_EQ(app.text("//div[@id='pic']/*/*[@y='11.2'][3]"), "S1");
    const cr::ChartGeom g = cr::render_geometry(m);
    std::size_t lines = 0;
    for (const auto& s : g.series) lines += !s.path.empty();
    EXPECT_EQ(app.find("//div[@id='pic']/*/*[local-name()='polyline']").size(), lines);
  }
  // A present but empty trendline text gives no polyline.
  cr::ChartGeom g = cr::render_geometry(cm::ChartModel::sample_column("T"));
  g.series[0].trendline = std::string();
  g.series[0].path.clear();
  g.category_labels = {{100.0 / 3, 88, "third"}};
  TestApp app(+[](const GeomHolder& p) { return h("div").attr("id", "pic").child(oc::chart_svg_element(p.g, "1", "1")); },
              GeomHolder{g});
  app.start();
  EXPECT_TRUE(app.find("//div[@id='pic']/*/*[local-name()='polyline']").empty());
  // Coordinates are written in full, never rounded.
  EXPECT_EQ(app.dom().attribute(app.find_one("//div[@id='pic']/*/*[text()='third']"), "x"), "33.333333333333336");
}

TEST(ChartSvg, BadModelsStillDraw) {
  cm::ChartModel m = cm::ChartModel::sample_column("<script>alert(1)</script>");
  m.kind = cm::ChartKind::Line;
  m.series[0].values.assign(10000, 1.5);
  m.series[0].values[7] = std::numeric_limits<double>::quiet_NaN();
  m.series[0].values[8] = std::numeric_limits<double>::infinity();
  m.series[0].color = "not a colour\" onload=\"x";
  m.add_series("empty");
  m.series[1].values.clear();
  for (cm::ChartKind kind : cm::kAllKinds) {
    m.kind = kind;
    TestApp app(SvgHost, SvgHostProps{{m, "400", "400"}});
    app.start();
    EXPECT_EQ(app.dom().node(app.find_one("//div[@id='pic']/*"))->tag, "svg");
    EXPECT_TRUE(app.find("//script").empty());
    EXPECT_EQ(app.text("//div[@id='pic']/*/*[1]"), "<script>alert(1)</script>");
    EXPECT_TRUE(app.find("//*[@onload]").empty());
  }
  cm::ChartModel empty;
  TestApp app(SvgHost, SvgHostProps{{empty, "1", "1"}});
  app.start();
  EXPECT_GE(app.find("//div[@id='pic']/*/*").size(), 2u) << "title and frame";
}

namespace {

struct InspectorHostProps {
  cm::ChartModel model;
  std::shared_ptr<std::vector<cm::ChartModel>> sent;
  friend bool operator==(const InspectorHostProps&, const InspectorHostProps&) = default;
};
Element InspectorHost(const InspectorHostProps& p) {
  auto sent = p.sent;
  return h("div").attr("id", "pane").child(ui_runtime::component(
      oc::ChartInspector, oc::ChartInspectorProps{p.model, [sent](cm::ChartModel m) { sent->push_back(std::move(m)); }}));
}

class Inspector : public ::testing::Test {
 protected:
  void mount(cm::ChartModel m) {
    model_ = m;
    app_ = std::make_unique<TestApp>(InspectorHost, InspectorHostProps{std::move(m), sent_});
    app_->start();
  }
  cm::ChartModel sent_one() {
    EXPECT_EQ(sent_->size(), 1u);
    cm::ChartModel m = sent_->empty() ? cm::ChartModel{} : sent_->back();
    sent_->clear();
    return m;
  }
  std::string prop(const std::string& xpath, const char* name) {
    return app_->dom().property(app_->find_one(xpath), name).value_or("<none>");
  }
  // The text field labelled `label`.
  static std::string field(const std::string& label) {
    return "//div[@id='pane']/div/div[label='" + label + "']/input";
  }
  cm::ChartModel model_;
  std::shared_ptr<std::vector<cm::ChartModel>> sent_ = std::make_shared<std::vector<cm::ChartModel>>();
  std::unique_ptr<TestApp> app_;
};

}  // namespace

TEST_F(Inspector, ShowsTheModel) {
  cm::ChartModel m = cm::ChartModel::sample_column("Q");
  m.y_axis.title = "Units";
  m.series[0].values = {7, 4.5, 1e21};
  mount(m);
  const std::string pane = "//div[@id='pane']/div";
  EXPECT_EQ(app_->dom().attribute(app_->find_one(pane), "class"), "flex flex-col gap-2 text-xs");
  for (const char* label : {"Title", "Y axis title", "Categories (comma)"}) {
    EXPECT_EQ(app_->dom().attribute(app_->find_one(field(label)), "class"), "w-full rounded border px-1 py-0.5");
    EXPECT_EQ(app_->dom().attribute(app_->find_one(field(label)), "style"),
              "border-color: var(--of-ribbon-border); background: var(--of-formula-bg); color: var(--of-ink);");
    EXPECT_EQ(app_->dom().attribute(app_->find_one(field(label) + "/../label"), "class"), "font-semibold");
  }
  EXPECT_EQ(prop(field("Title"), "value"), "Q");
  EXPECT_EQ(prop(field("Y axis title"), "value"), "Units");
  EXPECT_EQ(prop(field("Categories (comma)"), "value"), "A, B, C, D");
  EXPECT_EQ(prop(pane + "/div[@class='rounded border p-1.5']/input[2]", "value"), "7, 4.5, 1000000000000000000000");
  EXPECT_EQ(prop(pane + "/label/input", "checked"), "true");
  EXPECT_EQ(app_->text(pane + "/label"), "Legend");
  EXPECT_EQ(app_->find(pane + "/div[label='Type']/div[@class='flex flex-wrap gap-1']/button").size(), 5u);
  EXPECT_EQ(app_->find(pane + "/div[label='Data labels']/div[@class='flex gap-1']/button").size(), 3u);
  EXPECT_EQ(app_->text(pane + "/div[@class='flex items-center justify-between']/span"), "Series");
  EXPECT_TRUE(app_->find("//button[text()='Remove']").empty()) << "one series has nothing to remove";
  // The preview last, at the pane's width.
  EXPECT_EQ(app_->dom().node(app_->find_one(pane + "/*[last()]"))->tag, "svg");
  EXPECT_EQ(app_->dom().attribute(app_->find_one(pane + "/*[last()]"), "width"), "100%");
  EXPECT_EQ(app_->dom().attribute(app_->find_one(pane + "/*[last()]"), "height"), "120");
}

TEST_F(Inspector, EveryControlSendsTheWholeEditedModel) {
  cm::ChartModel m = cm::ChartModel::sample_column("Q");
  m.add_series("Series 2");
  m.series[1].color = "hotpink";
  mount(m);
  const std::string pane = "//div[@id='pane']/div";
  struct Edit {
    std::string what;
    std::function<void()> act;
    std::function<void(cm::ChartModel&)> want;
  };
  const std::string card2 = pane + "/div[@class='rounded border p-1.5'][2]";
  const std::vector<Edit> edits = {
      {"title", [&] { app_->input(field("Title"), "New <b>"); }, [](cm::ChartModel& w) { w.title = "New <b>"; }},
      {"kind", [&] { app_->click(pane + "//button[text()='Pie']"); },
       [](cm::ChartModel& w) { w.kind = cm::ChartKind::Pie; }},
      {"current kind", [&] { app_->click(pane + "//button[text()='Column']"); }, [](cm::ChartModel&) {}},
      {"legend", [&] { app_->dispatch(pane + "/label/input", "change", ui_runtime::testing::form_value("on")); },
       [](cm::ChartModel& w) { w.legend = false; }},
      {"labels", [&] { app_->click(pane + "//button[text()='Percent']"); },
       [](cm::ChartModel& w) { w.data_labels = cm::DataLabelMode::Percent; }},
      {"y title", [&] { app_->input(field("Y axis title"), "Units"); },
       [](cm::ChartModel& w) { w.y_axis.title = "Units"; }},
      {"categories", [&] { app_->input(field("Categories (comma)"), "A, B,,C ,"); },
       [](cm::ChartModel& w) { w.categories = {"A", "B", "C"}; }},
      {"add", [&] { app_->click(pane + "//button[text()='+ Add']"); },
       [](cm::ChartModel& w) { w.add_series("Series 3"); }},
      {"values", [&] { app_->input(card2 + "/input[2]", "1, x, 3"); },
       [](cm::ChartModel& w) { w.series[1].values = {1, 3}; }},
      {"colour", [&] { app_->input(card2 + "/div/input[@type='color']", "#5b9bd5"); },
       [](cm::ChartModel& w) { w.series[1].color = "#5b9bd5"; }},
      {"trend", [&] { app_->dispatch(card2 + "/div/label/input", "change", ui_runtime::testing::form_value("")); },
       [](cm::ChartModel& w) { w.series[1].trendline = true; }},
      {"remove", [&] { app_->click(pane + "/div[@class='rounded border p-1.5'][1]/div/button"); },
       [](cm::ChartModel& w) { w.series.erase(w.series.begin()); }},
  };
  for (const Edit& e : edits) {
    e.act();
    cm::ChartModel want = m;
    e.want(want);
    EXPECT_EQ(sent_one(), want) << e.what;
  }
  EXPECT_EQ(prop(card2 + "/div/input[@type='color']", "value"), "#1976d2") << "hotpink is no picker colour";
  EXPECT_EQ(app_->find("//button[text()='Remove']").size(), 2u);
  // The host takes an edit over; the inspector shows it.
  cm::ChartModel three = m;
  three.add_series("Series 3");
  mount(three);
  EXPECT_EQ(app_->find(pane + "/div[@class='rounded border p-1.5']").size(), 3u);
  app_->click(pane + "//button[text()='+ Add']");
  EXPECT_EQ(sent_one().series.back().name, "Series 4");
}

TEST(ChartInspectorRows, StaleSeriesIndexSendsTheModelUnchanged) {
  const cm::ChartModel m = cm::ChartModel::sample_column("Q");
  auto sent = std::make_shared<std::vector<cm::ChartModel>>();
  TestApp app(+[](const StaleRowProps& p) {
                auto s = p.sent;
                return h("div").child(
                    oc::series_editor(p.m, 4, [s](cm::ChartModel x) { s->push_back(std::move(x)); }));
              },
              StaleRowProps{m, sent});
  app.start();
  app.input("//div/div/input[2]", "9, 9");
  app.dispatch("//div/div/div/label/input", "change", ui_runtime::testing::form_value(""));
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0], m);
  EXPECT_EQ((*sent)[1], m);
}
