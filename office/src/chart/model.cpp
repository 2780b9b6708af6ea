#include "office/chart/model.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace office::chart {

namespace {

// Room for the longest fixed text of a double: 309 integer digits, a sign,
// a point and the decimals asked for (the callers ask for at most a few).
constexpr std::size_t kChartNumberRoom = 400;

bool append_not_finite(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

void append_shortest(std::string& out, double x) {
  if (append_not_finite(out, x)) return;
  char buf[kChartNumberRoom];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  (void)ec;
  out.append(buf, end);
}

std::string shortest_text(double x) {
  std::string out;
  append_shortest(out, x);
  return out;
}

void append_fixed(std::string& out, double x, int decimals) {
  if (append_not_finite(out, x)) return;
  if (decimals < 0) decimals = 0;
  if (decimals > 60) decimals = 60;
  char buf[kChartNumberRoom];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  (void)ec;
  out.append(buf, end);
}

void append_fixed_from_shortest(std::string& out, double x, std::string_view shortest, int decimals) {
  // Rounding the shortest text gives the digits of rounding x itself unless
  // a rounding boundary (a 5 just past the kept decimals) lies between x and
  // its text. Both lie in the interval of reals that read back as x; where
  // that interval is narrower than half the last kept decimal, a boundary in
  // it would be a text at most as long as the shortest and nearer to x, so
  // the shortest text would be that boundary itself. Only a text ending in
  // that lone 5, or a number too large for the argument, is formatted again.
  constexpr int kMaxDecimals = 3;
  constexpr double kNarrowEnough = 1e12;  // below 2^52 halves of 10^-3
  if (decimals < 0 || decimals > kMaxDecimals || !std::isfinite(x) || std::fabs(x) >= kNarrowEnough) {
    append_fixed(out, x, decimals);
    return;
  }
  const auto n = static_cast<std::size_t>(decimals);
  std::string_view digits = shortest;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  const std::size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  if (whole.empty()) {
    append_fixed(out, x, decimals);
    return;
  }
  if (fraction.size() > n && fraction[n] == '5' && fraction.size() == n + 1) {
    append_fixed(out, x, decimals);
    return;
  }
  // The kept digits, whole part and decimals without the point, rounded up
  // when the first dropped digit is 5 or more (a lone 5 went above).
  char buf[32];
  const std::size_t kept = whole.size() + n;
  if (kept + 1 > sizeof buf) {
    append_fixed(out, x, decimals);
    return;
  }
  char* d = buf + 1;  // buf[0]: room for a carry out of the first digit
  std::memcpy(d, whole.data(), whole.size());
  for (std::size_t i = 0; i < n; ++i) d[whole.size() + i] = i < fraction.size() ? fraction[i] : '0';
  std::size_t whole_digits = whole.size();
  if (fraction.size() > n && fraction[n] >= '5') {
    std::size_t i = kept;
    while (i > 0 && d[i - 1] == '9') d[--i] = '0';
    if (i > 0) {
      ++d[i - 1];
    } else {
      *--d = '1';
      ++whole_digits;
    }
  }
  if (negative) out += '-';
  out.append(d, whole_digits);
  if (n > 0) {
    out += '.';
    out.append(d + whole_digits, n);
  }
}

std::string fixed_text(double x, int decimals) {
  std::string out;
  append_fixed(out, x, decimals);
  return out;
}

namespace model {

namespace {

constexpr std::array<std::string_view, 5> kKindTexts = {"Column", "Line", "Pie", "Bar", "Scatter"};
constexpr std::array<std::string_view, 3> kLabelTexts = {"None", "Value", "Percent"};

support::Json json_number(double x) { return std::isfinite(x) ? support::Json(x) : support::Json(); }

support::Json axis_json(const AxisOptions& a) {
  auto o = support::Json::object();
  o.push("title", a.title);
  o.push("gridlines", a.gridlines);
  o.push("min", a.min ? json_number(*a.min) : support::Json());
  o.push("max", a.max ? json_number(*a.max) : support::Json());
  return o;
}

// Series values: numbers of any kind; null, which the writer puts for a
// value that is not finite, comes back as NaN.
support::ReadResult read_series_values(const support::Json& v, std::vector<double>& out) {
  if (!v.is_array()) return std::unexpected(support::at(support::invalid_type(v, "a sequence"), v));
  std::vector<double> values;
  values.reserve(v.items().size());
  for (const support::Json& item : v.items()) {
    if (item.is_null()) {
      values.push_back(std::nan(""));
      continue;
    }
    if (!item.is_number()) return std::unexpected(support::at(support::invalid_type(item, "f64"), item));
    values.push_back(item.as_float());
  }
  out = std::move(values);
  return {};
}

}  // namespace

support::ReadResult read_unit_variant(const support::Json& v, std::span<const std::string_view> names,
                                      std::size_t& index) {
  const auto fail = [&v](support::JsonError e) { return std::unexpected(support::at(std::move(e), v)); };
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    if (v.members().size() != 1) return fail(support::invalid_value(v, "map with a single key"));
    name = &v.members().front().first;
  } else {
    return fail(support::invalid_type(v, "string or map"));
  }
  std::size_t i = 0;
  while (i < names.size() && names[i] != *name) ++i;
  if (i == names.size()) return fail(support::unknown_variant(*name, names));
  if (v.is_object()) {
    const support::Json& payload = v.members().front().second;
    if (!(payload.is_null() || (payload.is_object() && payload.members().empty())))
      return std::unexpected(support::at(support::invalid_type(payload, "unit variant"), payload));
  }
  index = i;
  return {};
}

std::string_view kind_text(ChartKind kind) { return kKindTexts[static_cast<std::size_t>(kind) % 5]; }
std::string_view label_mode_text(DataLabelMode mode) { return kLabelTexts[static_cast<std::size_t>(mode) % 3]; }

ChartSeries ChartSeries::make(std::string name, std::vector<double> values, std::string color) {
  return ChartSeries{std::move(name), std::move(values), std::move(color), false};
}

ChartModel ChartModel::sample_column(std::string title) {
  ChartModel m;
  m.title = std::move(title);
  m.kind = ChartKind::Column;
  m.categories = {"A", "B", "C", "D"};
  m.series.push_back(ChartSeries::make("Series 1", {4, 7, 3, 8}, std::string(PALETTE[0])));
  m.legend = true;
  m.x_axis = AxisOptions{};
  m.y_axis = AxisOptions{};
  m.data_labels = DataLabelMode::None;
  return m;
}

std::size_t ChartModel::point_count() const {
  std::size_t n = categories.size();
  for (const auto& s : series) n = std::max(n, s.values.size());
  return n == 0 ? 1 : n;
}

void ChartModel::add_series(std::string name) {
  const std::size_t n = point_count();
  std::string color(palette_color(series.size()));
  series.push_back(ChartSeries::make(std::move(name), std::vector<double>(n, 0.0), std::move(color)));
}

support::Json to_json(const ChartModel& m) {
  auto categories = support::Json::array();
  categories.items().reserve(m.categories.size());
  for (const auto& c : m.categories) categories.push_back(c);
  auto series = support::Json::array();
  series.items().reserve(m.series.size());
  for (const auto& s : m.series) {
    auto values = support::Json::array();
    values.items().reserve(s.values.size());
    for (double x : s.values) values.push_back(json_number(x));
    auto o = support::Json::object();
    o.push("name", s.name);
    o.push("values", std::move(values));
    o.push("color", s.color);
    o.push("trendline", s.trendline);
    series.push_back(std::move(o));
  }
  auto o = support::Json::object();
  o.push("title", m.title);
  o.push("kind", std::string(kind_text(m.kind)));
  o.push("categories", std::move(categories));
  o.push("series", std::move(series));
  o.push("legend", m.legend);
  o.push("x_axis", axis_json(m.x_axis));
  o.push("y_axis", axis_json(m.y_axis));
  o.push("data_labels", std::string(label_mode_text(m.data_labels)));
  return o;
}

std::string to_json_text(const ChartModel& model) { return to_json(model).dump(); }

support::ReadResult read_value(const support::Json& v, ChartKind& out) {
  std::size_t i = 0;
  if (auto r = read_unit_variant(v, kKindTexts, i); !r) return r;
  out = static_cast<ChartKind>(i);
  return {};
}

support::ReadResult read_value(const support::Json& v, DataLabelMode& out) {
  std::size_t i = 0;
  if (auto r = read_unit_variant(v, kLabelTexts, i); !r) return r;
  out = static_cast<DataLabelMode>(i);
  return {};
}

support::ReadResult read_value(const support::Json& v, AxisOptions& out) {
  // In the positional form both ends hold a place (null for none), so an
  // array of the title and the switch alone is too short.
  if (v.is_array() && v.size() < 4)
    return std::unexpected(support::at(support::invalid_length(v.size(), "struct AxisOptions with 4 elements"), v));
  AxisOptions a;
  if (auto r = support::read_record(v, "struct AxisOptions",
                                    {support::required("title", a.title), support::required("gridlines", a.gridlines),
                                     support::optional("min", a.min), support::optional("max", a.max)});
      !r)
    return r;
  out = std::move(a);
  return {};
}

support::ReadResult read_value(const support::Json& v, ChartSeries& out) {
  ChartSeries s;
  if (auto r = support::read_record(
          v, "struct ChartSeries",
          {support::required("name", s.name),
           support::custom("values", support::Presence::Required,
                           [&s](const support::Json& x) { return read_series_values(x, s.values); }),
           support::required("color", s.color), support::required("trendline", s.trendline)});
      !r)
    return r;
  out = std::move(s);
  return {};
}

support::ReadResult read_value(const support::Json& v, ChartModel& out) {
  ChartModel m;
  if (auto r = support::read_record(
          v, "struct ChartModel",
          {support::required("title", m.title), support::required("kind", m.kind),
           support::required("categories", m.categories), support::required("series", m.series),
           support::required("legend", m.legend), support::required("x_axis", m.x_axis),
           support::required("y_axis", m.y_axis), support::required("data_labels", m.data_labels)});
      !r)
    return r;
  out = std::move(m);
  return {};
}

std::expected<ChartModel, support::JsonError> from_json_text(std::string_view text) {
  return support::from_json_text<ChartModel>(text);
}

}  // namespace model
}  // namespace office::chart
