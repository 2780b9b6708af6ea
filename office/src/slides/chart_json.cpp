#include "office/slides/chart_json.hpp"

#include <cmath>

namespace office::slides::chart_json {

namespace {

using support::Json;

std::string cj_text(const Json& o, std::string_view key, std::string fallback = {}) {
  const Json* v = o.is_object() ? o.find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : fallback;
}

bool cj_flag(const Json& o, std::string_view key, bool fallback) {
  const Json* v = o.is_object() ? o.find(key) : nullptr;
  return v && v->is_bool() ? v->as_bool() : fallback;
}

std::optional<double> cj_number(const Json& o, std::string_view key) {
  const Json* v = o.is_object() ? o.find(key) : nullptr;
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_float();
}

Axis cj_axis(const Json* a) {
  Axis out;
  if (!a || !a->is_object()) return out;
  out.title = cj_text(*a, "title");
  out.gridlines = cj_flag(*a, "gridlines", true);
  out.min = cj_number(*a, "min");
  out.max = cj_number(*a, "max");
  return out;
}

Json cj_optional_number(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return Json(nullptr);
  return Json(*v);
}

Json cj_axis_json(const Axis& a) {
  Json o = Json::object();
  o.push("title", Json(a.title));
  o.push("gridlines", Json(a.gridlines));
  o.push("min", cj_optional_number(a.min));
  o.push("max", cj_optional_number(a.max));
  return o;
}

}  // namespace

Json sample_column(std::string title) {
  View v;
  v.title = std::move(title);
  v.categories = {"A", "B", "C", "D"};
  v.series.push_back(Series{"Series 1", {4, 7, 3, 8}, "#1976d2", false});
  return write(v);
}

View read(const Json& chart) {
  View v;
  if (!chart.is_object()) return v;
  v.title = cj_text(chart, "title");
  const std::string kind = cj_text(chart, "kind", "Column");
  for (auto k : kKinds)
    if (k == kind) v.kind = kind;
  if (const Json* c = chart.find("categories"); c && c->is_array())
    for (const auto& item : c->items()) v.categories.push_back(item.is_string() ? item.as_string() : std::string());
  if (const Json* s = chart.find("series"); s && s->is_array()) {
    for (const auto& item : s->items()) {
      Series ser;
      ser.name = cj_text(item, "name");
      ser.color = cj_text(item, "color");
      ser.trendline = cj_flag(item, "trendline", false);
      if (const Json* vals = item.is_object() ? item.find("values") : nullptr; vals && vals->is_array())
        for (const auto& x : vals->items()) ser.values.push_back(x.is_number() ? x.as_float() : std::nan(""));
      v.series.push_back(std::move(ser));
    }
  }
  v.legend = cj_flag(chart, "legend", true);
  v.x_axis = cj_axis(chart.find("x_axis"));
  v.y_axis = cj_axis(chart.find("y_axis"));
  const std::string labels = cj_text(chart, "data_labels", "None");
  if (labels == "Value" || labels == "Percent") v.data_labels = labels;
  return v;
}

Json write(const View& v) {
  Json cats = Json::array();
  for (const auto& c : v.categories) cats.push_back(Json(c));
  Json series = Json::array();
  for (const auto& s : v.series) {
    Json vals = Json::array();
    for (double x : s.values) vals.push_back(std::isfinite(x) ? Json(x) : Json(nullptr));
    Json one = Json::object();
    one.push("name", Json(s.name));
    one.push("values", std::move(vals));
    one.push("color", Json(s.color));
    one.push("trendline", Json(s.trendline));
    series.push_back(std::move(one));
  }
  Json o = Json::object();
  o.push("title", Json(v.title));
  o.push("kind", Json(v.kind));
  o.push("categories", std::move(cats));
  o.push("series", std::move(series));
  o.push("legend", Json(v.legend));
  o.push("x_axis", cj_axis_json(v.x_axis));
  o.push("y_axis", cj_axis_json(v.y_axis));
  o.push("data_labels", Json(v.data_labels));
  return o;
}

}  // namespace office::slides::chart_json
