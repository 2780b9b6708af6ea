#include "gui/painting.hpp"

#include <sched.h>

#include <cstdlib>
#include <system_error>

namespace quarn_app::gui {

bool software_gl(const std::function<std::optional<std::string>(std::string_view)>& env,
                 const std::filesystem::path& dri) {
  if (const auto software = env("LIBGL_ALWAYS_SOFTWARE"); software && !software->empty() && *software != "0")
    return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool choose_cpu_painting() {
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  if (!software_gl(env, "/dev/dri")) return false;
  // The view's processes take the environment with them; a value the user
  // set stays.
  ::setenv(std::string(kCpuPaintingVariable).c_str(), "1", 0);
  ::setenv(std::string(kNoCompositingVariable).c_str(), "1", 0);
  // The software rasteriser starts a thread per processor of the machine;
  // past the processors this process may run on they only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    ::setenv(std::string(kRasteriserThreadsVariable).c_str(), std::to_string(CPU_COUNT(&allowed)).c_str(), 0);
  return true;
}

}  // namespace quarn_app::gui
