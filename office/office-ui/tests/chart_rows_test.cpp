// The chart settings rows in the in-memory DOM: what each control shows and
// the model it hands on when used.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office_ui/chrome/chart_rows.hpp"

namespace cm = office::chart::model;
namespace rows = office_ui::chrome::chart;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

constexpr const char* kPlain = "border-color: var(--of-ribbon-border);";
// Text fields carry the theme's field colour and ink as well.
constexpr const char* kField =
    "border-color: var(--of-ribbon-border); background: var(--of-formula-bg); color: var(--of-ink);";
constexpr const char* kChosenKind =
    "border-color: var(--of-accent); background: var(--of-accent-soft); color: var(--of-accent);";
constexpr const char* kChosenLabel = "border-color: var(--of-accent); background: var(--of-accent-soft);";

struct RowsProps {
  cm::ChartModel model;
  std::shared_ptr<std::vector<cm::ChartModel>> sent;
  friend bool operator==(const RowsProps& a, const RowsProps& b) { return a.model == b.model && a.sent == b.sent; }
};

Element ChartRowsHarness(const RowsProps& p) {
  rows::ChartChange on_change = [sent = p.sent](cm::ChartModel m) { sent->push_back(std::move(m)); };
  Element root = h("div");
  root.child(h("div").attr("id", "kinds").children(rows::kind_buttons(p.model, on_change)))
      .child(h("div").attr("id", "labels").children(rows::label_buttons(p.model, on_change)))
      .child(h("div").attr("id", "series").children(rows::series_editors(p.model, on_change)));
  return root;
}

class ChartRows : public ::testing::Test {
 protected:
  void mount(cm::ChartModel model) {
    app_ = std::make_unique<ui_runtime::testing::TestApp>(ChartRowsHarness, RowsProps{std::move(model), sent_});
    app_->start();
  }
  ui_runtime::testing::TestApp& app() { return *app_; }
  std::string attr(const std::string& xpath, const char* name) {
    return app().dom().attribute(app().find_one(xpath), name).value_or("<none>");
  }
  std::string prop(const std::string& xpath, const char* name) {
    return app().dom().property(app().find_one(xpath), name).value_or("<none>");
  }
  // The one model the last action sent.
  cm::ChartModel sent_one() {
    EXPECT_EQ(sent_->size(), 1u);
    cm::ChartModel m = sent_->empty() ? cm::ChartModel{} : sent_->back();
    sent_->clear();
    return m;
  }
  static std::string editor(std::size_t i) { return "//div[@id='series']/div[" + std::to_string(i + 1) + "]"; }

  std::shared_ptr<std::vector<cm::ChartModel>> sent_ = std::make_shared<std::vector<cm::ChartModel>>();
  std::unique_ptr<ui_runtime::testing::TestApp> app_;
};

cm::ChartModel two_series() {
  cm::ChartModel m = cm::ChartModel::sample_column("C");
  m.series[0].values = {4, 7.5, 0.1};
  m.series[0].color = "red";
  m.add_series("Series 2");
  m.series[1].color = "#ED7D31";
  return m;
}

}  // namespace

TEST_F(ChartRows, KindAndLabelButtons) {
  cm::ChartModel m = cm::ChartModel::sample_column("C");
  m.kind = cm::ChartKind::Pie;
  m.data_labels = cm::DataLabelMode::Percent;
  mount(m);
  const char* kinds[] = {"Column", "Line", "Pie", "Bar", "Scatter"};
  for (const char* k : kinds) {
    const std::string b = std::string("//div[@id='kinds']/button[text()='") + k + "']";
    EXPECT_EQ(attr(b, "class"), "rounded border px-1.5 py-0.5");
    EXPECT_EQ(attr(b, "style"), std::string(k) == "Pie" ? kChosenKind : kPlain) << k;
  }
  EXPECT_EQ(app().find("//div[@id='kinds']/button").size(), 5u);
  const char* labels[] = {"None", "Value", "Percent"};
  for (const char* l : labels) {
    const std::string b = std::string("//div[@id='labels']/button[text()='") + l + "']";
    EXPECT_EQ(attr(b, "style"), std::string(l) == "Percent" ? kChosenLabel : kPlain) << l;
  }

  app().click("//div[@id='kinds']/button[text()='Bar']");
  cm::ChartModel want = m;
  want.kind = cm::ChartKind::Bar;
  EXPECT_EQ(sent_one(), want);
  app().click("//div[@id='kinds']/button[text()='Pie']");
  EXPECT_EQ(sent_one(), m) << "the current kind sends the model unchanged";
  app().click("//div[@id='labels']/button[text()='None']");
  want = m;
  want.data_labels = cm::DataLabelMode::None;
  EXPECT_EQ(sent_one(), want);
}

TEST_F(ChartRows, SeriesEditors) {
  const cm::ChartModel m = two_series();
  mount(m);
  EXPECT_EQ(attr(editor(0), "class"), "rounded border p-1.5");
  EXPECT_EQ(attr(editor(0), "style"), kPlain);
  const std::string name = editor(0) + "/input[1]";
  const std::string values = editor(0) + "/input[2]";
  const std::string picker = editor(0) + "/div/input[@type='color']";
  const std::string trend = editor(0) + "/div/label/input[@type='checkbox']";
  EXPECT_EQ(attr(name, "class"), "mb-1 w-full rounded border px-1 py-0.5");
  EXPECT_EQ(attr(values, "class"), "mb-1 w-full rounded border px-1 py-0.5 font-mono");
  EXPECT_EQ(attr(name, "style"), kField);
  EXPECT_EQ(attr(values, "style"), kField);
  EXPECT_EQ(attr(editor(0) + "/div", "class"), "flex items-center gap-2");
  EXPECT_EQ(attr(editor(0) + "/div/label", "class"), "flex items-center gap-1");
  EXPECT_EQ(app().text(editor(0) + "/div/label"), "Trendline");
  EXPECT_EQ(prop(name, "value"), "Series 1");
  EXPECT_EQ(prop(values, "value"), "4, 7.5, 0.1");
  EXPECT_EQ(prop(picker, "value"), "#1976d2") << "red is no colour a picker shows";
  EXPECT_EQ(prop(editor(1) + "/div/input[@type='color']", "value"), "#ED7D31");
  EXPECT_EQ(prop(trend, "checked"), "false");
  const std::string remove = editor(0) + "/div/button";
  EXPECT_EQ(app().text(remove), "Remove");
  EXPECT_EQ(attr(remove, "class"), "ml-auto text-[10px]");
  EXPECT_EQ(attr(remove, "style"), "color: #a00;");
  EXPECT_EQ(app().find("//button[text()='Remove']").size(), 2u);

  app().input(values, "4, 8 ,x,,1e2");
  cm::ChartModel want = m;
  want.series[0].values = {4, 8, 100};
  EXPECT_EQ(sent_one(), want);
  app().input(values, "");
  want.series[0].values = {};
  EXPECT_EQ(sent_one(), want);
  app().input(name, "Renamed");
  want = m;
  want.series[0].name = "Renamed";
  EXPECT_EQ(sent_one(), want);
  app().input(picker, "#00ff00");
  want = m;
  want.series[0].color = "#00ff00";
  EXPECT_EQ(sent_one(), want);
  app().dispatch(trend, "change", ui_runtime::testing::form_value("on"));
  want = m;
  want.series[0].trendline = true;
  EXPECT_EQ(sent_one(), want);
  app().click(remove);
  cm::ChartModel removed = sent_one();
  ASSERT_EQ(removed.series.size(), 1u);
  EXPECT_EQ(removed.series[0], m.series[1]);
}

TEST_F(ChartRows, OneSeriesHasNoRemove) {
  cm::ChartModel one = cm::ChartModel::sample_column("C");
  one.series[0].color = "#ED7D31AA";
  mount(one);
  EXPECT_TRUE(app().find("//button[text()='Remove']").empty());
  EXPECT_EQ(prop(editor(0) + "/div/input[@type='color']", "value"), "#ED7D31");
}

// An editor for a position the model no longer has.
Element StaleEditorHarness(const RowsProps& p) {
  rows::ChartChange on_change = [sent = p.sent](cm::ChartModel m) { sent->push_back(std::move(m)); };
  return h("div").attr("id", "series").child(rows::series_editor(p.model, 2, on_change));
}

TEST(ChartRowsStale, PositionPastTheSeriesSendsTheCopy) {
  const cm::ChartModel m = two_series();
  auto sent = std::make_shared<std::vector<cm::ChartModel>>();
  ui_runtime::testing::TestApp app(StaleEditorHarness, RowsProps{m, sent});
  app.start();
  app.input("//div[@id='series']/div/input[1]", "new name");
  app.input("//div[@id='series']/div/input[2]", "1, 2");
  app.dispatch("//input[@type='checkbox']", "change", ui_runtime::testing::form_value("on"));
  app.click("//button[text()='Remove']");
  ASSERT_EQ(sent->size(), 4u);
  for (const auto& x : *sent) EXPECT_EQ(x, m);
}

TEST(ChartRowTexts, ValuesAndColours) {
  EXPECT_EQ(rows::values_text({7, 4.5, 1e21, -0.0, 0.1}), "7, 4.5, 1000000000000000000000, -0, 0.1");
  EXPECT_EQ(rows::values_text({}), "");
  struct Case {
    const char* text;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"1, x, 3", {1, 3}},     {"", {}},          {" 2.5 ,,-.5, 5.", {2.5, -0.5, 5}},
      {"1e2,1E-1,+3", {100, 0.1, 3}}, {"1,000", {1, 0}}, {"e1, ., 1e, 0x10, 1 2", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows::parse_values(c.text), c.want) << c.text;
  const auto special = rows::parse_values("inf, -Infinity, NaN");
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(std::isinf(special[0]) && special[1] < 0 && std::isnan(special[2]));
  EXPECT_EQ(rows::picker_color("#ED7D31"), "#ED7D31");
  EXPECT_EQ(rows::picker_color("#ED7D31FF"), "#ED7D31");
  EXPECT_EQ(rows::picker_color("#abc"), "#1976d2");
  EXPECT_EQ(rows::picker_color("red"), "#1976d2");
}
