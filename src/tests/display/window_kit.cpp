#include "window_kit.hpp"

#include <fstream>

namespace quarn_app_test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> painted_screenshot(WebDriver& d) {
  d.execute_async("const done = arguments[arguments.length - 1];"
                  "setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(0))), 300);");
  // The driver takes its picture after the view's next drawing; drawing
  // without GL compositing, the view draws only what changed, so a page
  // that stands still would never give it one. A speck all but transparent
  // in the top left corner moves by a pixel every frame until the picture
  // is taken.
  d.execute("const speck = document.createElement('div');"
            "speck.id = 'quarn-test-speck';"
            "speck.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;"
            "opacity:0.01;background:#fff;z-index:2147483647';"
            "document.body.appendChild(speck);"
            "let n = 0;"
            "const move = () => { if (!speck.isConnected) return; speck.style.left = (++n % 2) + 'px'; "
            "requestAnimationFrame(move); };"
            "requestAnimationFrame(move);"
            "return 0;");
  std::vector<std::uint8_t> png = d.screenshot();
  d.execute("const speck = document.getElementById('quarn-test-speck'); if (speck) speck.remove(); return 0;");
  return png;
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
