// A chart model read from any JSON text: when it reads, it writes, reads
// back equal (when every number is finite) and draws without a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <office/chart/model.hpp>
#include <office/chart/render.hpp>

namespace {

bool chart_fuzz_all_finite(const office::chart::model::ChartModel& m) {
  for (const auto& s : m.series)
    for (double v : s.values)
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cm = office::chart::model;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = cm::from_json_text(text);
  if (!m) return 0;
  const std::string written = cm::to_json_text(*m);
  auto again = cm::from_json_text(written);
  if (!again) std::abort();
  if (chart_fuzz_all_finite(*m) && !(*again == *m)) std::abort();
  if (cm::to_json_text(*again) != written) std::abort();
  auto geom = office::chart::render::render_geometry(*m);
  if (geom.kind != m->kind) std::abort();
  return 0;
}
