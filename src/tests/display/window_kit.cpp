#include "window_kit.hpp"

#include <fstream>

namespace quarn_app_test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> painted_screenshot(WebDriver& d) {
  d.execute_async("const done = arguments[arguments.length - 1];"
                  "setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(0))), 300);");
  return d.screenshot();
}

bool keep_png(const std::vector<std::uint8_t>& png, const std::string& name) {
  if (png.size() <= 8) return false;
  std::error_code ec;
  fs::create_directories(fs::path(QUARN_SCREENSHOTS), ec);
  std::ofstream out(fs::path(QUARN_SCREENSHOTS) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

bool keep_screenshot(WebDriver& d, const std::string& name) { return keep_png(painted_screenshot(d), name); }

}  // namespace quarn_app_test
