#pragma once
// How the web view paints. Without a graphics processor the view's GL is
// Mesa's software rasteriser, which compiles every shader the view's GPU
// painting asks for (rounded clips, shadows, gradients) with LLVM while the
// first frames wait; the view's CPU painting draws the same pixels without
// any of that. A choice the user made in the environment is kept.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_app::gui {

inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether the view should paint on the CPU: no render node ("renderD…") in
// `dri` and no choice of the user's in `env`, or Mesa told to render in
// software ("LIBGL_ALWAYS_SOFTWARE" set to anything but "0" or "").
bool paint_on_cpu(const std::function<std::optional<std::string>(std::string_view)>& env,
                  const std::filesystem::path& dri);

// Sets the variable for this process and the view's processes when
// paint_on_cpu says so, before any view exists.
void choose_painting();

}  // namespace quarn_app::gui
