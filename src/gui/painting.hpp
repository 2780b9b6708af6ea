#pragma once
// How the web view paints. Without a graphics processor the view's GL is
// Mesa's software rasteriser: the view's GPU painting then compiles every
// shader it asks for (rounded clips, shadows, gradients) with LLVM while the
// first frames wait, and compositing the page's layers on it redraws the
// whole window on every frame of an animation (a loading placeholder's
// pulse kept two and a half processors busy). Painting on the CPU without
// GL compositing draws the same pixels, redrawing only what changed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_app::gui {

inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
inline constexpr std::string_view kNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
inline constexpr std::string_view kRasteriserThreadsVariable = "LP_NUM_THREADS";

// Whether GL renders in software: no render node ("renderD…") in `dri`, or
// Mesa told so ("LIBGL_ALWAYS_SOFTWARE" set to anything but "" or "0").
bool software_gl(const std::function<std::optional<std::string>(std::string_view)>& env,
                 const std::filesystem::path& dri);

// Before any view exists: with software GL, asks the views to draw without
// GL compositing and their processes to paint on the CPU, and the software
// rasteriser (left to whatever still draws with GL) for one thread per
// processor this process may run on (each unless the environment already
// says otherwise); true then.
bool choose_cpu_painting();

}  // namespace quarn_app::gui
