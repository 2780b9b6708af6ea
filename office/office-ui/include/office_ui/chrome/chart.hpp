#pragma once
// A chart's picture and its settings pane. `ChartSvg` draws the geometry the
// office library computes for a model in its 100 by 100 unit space, scaled
// to the given size with the aspect kept. `ChartInspector` shows the model
// as a form above that picture and hands every edit back as a whole model.
#include <string>

#include <ui_runtime/element.hpp>

#include "office/chart/model.hpp"
#include "office/chart/render.hpp"
#include "office_ui/chrome/chart_rows.hpp"

namespace office_ui::chrome::chart {

struct ChartSvgProps {
  office::chart::model::ChartModel model;
  std::string width;   // CSS lengths, written unchanged
  std::string height;
  friend bool operator==(const ChartSvgProps&, const ChartSvgProps&) = default;
};
ui_runtime::Element ChartSvg(const ChartSvgProps& props);

// The drawing of an already computed geometry: what ChartSvg renders.
ui_runtime::Element chart_svg_element(const office::chart::render::ChartGeom& geom, std::string width,
                                      std::string height);

struct ChartInspectorProps {
  office::chart::model::ChartModel model;
  ChartChange on_change;
  friend bool operator==(const ChartInspectorProps&, const ChartInspectorProps&) = default;
};
ui_runtime::Element ChartInspector(const ChartInspectorProps& props);

}  // namespace office_ui::chrome::chart
