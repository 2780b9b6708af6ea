#pragma once
// What the slides need of a chart held as the chart model's JSON object:
// the sample a new chart starts from, its kind, and a lenient reading of the
// fields a PPTX chart part carries (and the object made back from them).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/json.hpp>

namespace office::slides::chart_json {

// "Column", "Line", "Pie", "Bar", "Scatter".
inline constexpr std::string_view kKinds[] = {"Column", "Line", "Pie", "Bar", "Scatter"};

struct Axis {
  std::string title;
  bool gridlines = true;
  std::optional<double> min, max;
};

struct Series {
  std::string name;
  std::vector<double> values;
  std::string color;
  bool trendline = false;
};

struct View {
  std::string title;
  std::string kind = "Column";
  std::vector<std::string> categories;
  std::vector<Series> series;
  bool legend = true;
  Axis x_axis, y_axis;
  std::string data_labels = "None";  // "None", "Value", "Percent"
};

// A Column chart titled `title`: categories A to D, "Series 1" of 4, 7, 3, 8
// in "#1976d2", legend and gridlines on, no data labels.
support::Json sample_column(std::string title);
// Missing or mistyped fields take the defaults of View.
View read(const support::Json& chart);
// The JSON object in the chart model's key order.
support::Json write(const View& v);

}  // namespace office::slides::chart_json
