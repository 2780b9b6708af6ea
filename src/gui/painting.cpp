#include "gui/painting.hpp"

#include <cstdlib>
#include <system_error>

namespace quarn_app::gui {

bool paint_on_cpu(const std::function<std::optional<std::string>(std::string_view)>& env,
                  const std::filesystem::path& dri) {
  if (env(kCpuPaintingVariable)) return false;
  if (const auto software = env("LIBGL_ALWAYS_SOFTWARE"); software && !software->empty() && *software != "0")
    return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void choose_painting() {
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  if (paint_on_cpu(env, "/dev/dri")) ::setenv(std::string(kCpuPaintingVariable).c_str(), "1", 0);
}

}  // namespace quarn_app::gui
