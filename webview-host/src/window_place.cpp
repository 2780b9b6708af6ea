#include "webview_host/window_place.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <support/json.hpp>

namespace webview_host {

namespace fs = std::filesystem;
using support::Json;

namespace {

// A whole number field of at most six digits' size, or none.
std::optional<int> small_int(const Json& object, const char* key) {
  const Json* v = object.find(key);
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  const std::int64_t n = v->as_int();
  if (n < -1'000'000 || n > 1'000'000) return std::nullopt;
  return static_cast<int>(n);
}

// One side of the area: the window's extent `size` at `at`, moved to lie
// within [start, start + span) when it fits there.
int within(int at, int size, int start, int span) {
  if (at + size > start + span) at = start + span - size;
  return std::max(at, start);
}

}  // namespace

std::optional<WindowPlace> read_window_place(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text.size() > 4096) return std::nullopt;
  const auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto x = small_int(*parsed, "x"), y = small_int(*parsed, "y");
  const auto width = small_int(*parsed, "width"), height = small_int(*parsed, "height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  const Json* maximized = parsed->find("maximized");
  return WindowPlace{*x, *y, *width, *height, maximized != nullptr && maximized->is_bool() && maximized->as_bool()};
}

bool write_window_place(const fs::path& file, const WindowPlace& place) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  const Json doc = Json::object({{"x", Json(static_cast<long long>(place.x))},
                                 {"y", Json(static_cast<long long>(place.y))},
                                 {"width", Json(static_cast<long long>(place.width))},
                                 {"height", Json(static_cast<long long>(place.height))},
                                 {"maximized", Json(place.maximized)}});
  fs::path partial = file;
  partial += ".part-" + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << doc.dump() << '\n';
    if (!out.flush()) {
      fs::remove(partial, ec);
      return false;
    }
  }
  fs::rename(partial, file, ec);
  if (ec) fs::remove(partial, ec);
  return !ec;
}

WindowPlace fit_window_place(WindowPlace place, const ScreenArea& area) {
  if (area.width <= 0 || area.height <= 0) return place;
  place.width = std::min(std::max(place.width, kSmallestWindowWidth), area.width);
  place.height = std::min(std::max(place.height, kSmallestWindowHeight), area.height);
  place.x = within(place.x, place.width, area.x, area.width);
  place.y = within(place.y, place.height, area.y, area.height);
  return place;
}

WindowPlace first_window_place(int width, int height, const ScreenArea& area) {
  WindowPlace place{0, 0, width, height, false};
  if (area.width <= 0 || area.height <= 0) return place;
  // A twentieth of the area free on each side at most.
  place.width = std::min(width, area.width - area.width / 10);
  place.height = std::min(height, area.height - area.height / 10);
  place.x = area.x + (area.width - place.width) / 2;
  place.y = area.y + (area.height - place.height) / 2;
  return place;
}

}  // namespace webview_host
