#pragma once
// How the web view paints. Without a graphics processor the view's GL is
// Mesa's software rasteriser: the view's GPU painting then compiles every
// shader it asks for (rounded clips, shadows, gradients) with LLVM while the
// first frames wait. Painting on the CPU draws the same pixels without that;
// the compositing of the page's layers stays on GL.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_app::gui {

inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
inline constexpr std::string_view kRasteriserThreadsVariable = "LP_NUM_THREADS";

// Whether GL renders in software: no render node ("renderD…") in `dri`, or
// Mesa told so ("LIBGL_ALWAYS_SOFTWARE" set to anything but "" or "0").
bool software_gl(const std::function<std::optional<std::string>(std::string_view)>& env,
                 const std::filesystem::path& dri);

// Before any view exists: with software GL, asks the view's processes to
// paint on the CPU and the software rasteriser, which still composites the
// page's layers, for one thread per processor this process may run on
// (each unless the environment already says otherwise); true then.
bool choose_cpu_painting();

}  // namespace quarn_app::gui
