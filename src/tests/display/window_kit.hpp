#pragma once
// What the program's window tests share beyond the WebDriver client: a
// screenshot taken once the page has painted, kept in the build tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "webdriver.hpp"

namespace quarn_app_test {

// True once the session host's root is in the page (the bridge is up).
inline constexpr const char* kBridgeShown = "return !!document.querySelector('div.relative.h-full.w-full');";

// A screenshot once the page has painted what it shows now (transitions
// of 200 ms included), also of a page that stands still.
std::vector<std::uint8_t> painted_screenshot(WebDriver& d);
// Writes `png` as "<screenshots folder>/<name>"; false when it is empty or
// cannot be written.
bool keep_png(const std::vector<std::uint8_t>& png, const std::string& name);
// Both at once.
bool keep_screenshot(WebDriver& d, const std::string& name);

}  // namespace quarn_app_test
