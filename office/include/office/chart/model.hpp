#pragma once
// The one description of a chart in the office suite: what to draw, its
// titles, categories and series and a few display switches. Notes, slides
// and workbooks hold it; whatever holds it owns size and position. Its JSON
// form is what notes bundles and other documents store.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <support/json.hpp>
#include <support/record.hpp>

namespace office::chart {

// Number texts shared by the chart drawing, the settings rows and the pivot
// output. All write "NaN", "inf" and "-inf" for the values that are not finite.
// The shortest decimal text that reads back as x, never with an exponent,
// with no fractional part when x is whole (50, 2.5, 0.1).
std::string shortest_text(double x);
void append_shortest(std::string& out, double x);
// Exactly `decimals` digits after the point (none and no point for 0), from
// the exact binary value with exact ties to the even digit; never an exponent.
std::string fixed_text(double x, int decimals);
void append_fixed(std::string& out, double x, int decimals);
// The same text as `append_fixed`, rounded from `shortest`, x's shortest
// text, where that gives the same digits (most numbers): a drawing that
// writes a number both ways formats it once.
void append_fixed_from_shortest(std::string& out, double x, std::string_view shortest, int decimals);

namespace model {

enum class ChartKind : std::uint8_t { Column = 0, Line = 1, Pie = 2, Bar = 3, Scatter = 4 };
enum class DataLabelMode : std::uint8_t { None = 0, Value = 1, Percent = 2 };

inline constexpr std::array<ChartKind, 5> kAllKinds = {ChartKind::Column, ChartKind::Line, ChartKind::Pie,
                                                       ChartKind::Bar, ChartKind::Scatter};
inline constexpr std::array<DataLabelMode, 3> kAllLabelModes = {DataLabelMode::None, DataLabelMode::Value,
                                                                DataLabelMode::Percent};
// The JSON texts, which the settings pane also shows as button labels.
std::string_view kind_text(ChartKind kind);
std::string_view label_mode_text(DataLabelMode mode);

// The series colours, used in this order and then again from the first.
inline constexpr std::array<std::string_view, 7> PALETTE = {"#1976d2", "#5B9BD5", "#ED7D31", "#A5A5A5",
                                                            "#FFC000", "#42A5F5", "#7030A0"};
inline std::string_view palette_color(std::size_t i) { return PALETTE[i % PALETTE.size()]; }

// Equality is field by field with numbers compared numerically, so a model
// holding a NaN never equals itself (a drawing given it always redraws).
struct AxisOptions {
  std::string title;
  bool gridlines = true;
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const AxisOptions&, const AxisOptions&) = default;
};

struct ChartSeries {
  std::string name;
  std::vector<double> values;
  std::string color;
  bool trendline = false;

  static ChartSeries make(std::string name, std::vector<double> values, std::string color);
  friend bool operator==(const ChartSeries&, const ChartSeries&) = default;
};

struct ChartModel {
  std::string title;
  ChartKind kind = ChartKind::Column;
  std::vector<std::string> categories;
  std::vector<ChartSeries> series;
  bool legend = true;
  AxisOptions x_axis;
  AxisOptions y_axis;
  DataLabelMode data_labels = DataLabelMode::None;

  // The chart every insert-chart action starts from.
  static ChartModel sample_column(std::string title);
  // Category positions the chart spans: the longest of the category list and
  // the series, at least 1.
  std::size_t point_count() const;
  // Appends a zero-filled series in the next palette colour.
  void add_series(std::string name);
  friend bool operator==(const ChartModel&, const ChartModel&) = default;
};

// The JSON form: keys in the order of the fields; an absent axis end and
// every value that is not finite are written as null.
support::Json to_json(const ChartModel& model);
std::string to_json_text(const ChartModel& model);

// Reading under the shared record rules: object or positional form, keys in
// any order, unknown keys skipped, every chart and series key required, a
// key twice fails. The kind and the label mode are enumerations without
// payload (see read_unit_variant). A null series value reads as NaN, so a
// stored chart whose values were not finite stays readable.
// An enumeration without payload, as documents store them: the variant's
// name, matched exactly, or an object whose one key is the name and whose
// value is null or an empty object. Sets `index` to the name's position.
// The notes records read their own enumerations through it too.
support::ReadResult read_unit_variant(const support::Json& v, std::span<const std::string_view> names,
                                      std::size_t& index);
support::ReadResult read_value(const support::Json& v, AxisOptions& out);
support::ReadResult read_value(const support::Json& v, ChartSeries& out);
support::ReadResult read_value(const support::Json& v, ChartModel& out);
support::ReadResult read_value(const support::Json& v, ChartKind& out);
support::ReadResult read_value(const support::Json& v, DataLabelMode& out);
std::expected<ChartModel, support::JsonError> from_json_text(std::string_view text);

}  // namespace model
}  // namespace office::chart
