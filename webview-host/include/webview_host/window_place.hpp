#pragma once
// Where a window opens: the size and place it had when it last closed, kept
// in a small file between starts and fitted to the screen it opens on, or
// on a first start a size of the program's choosing shrunk to the screen
// and centred on it.
#include <filesystem>
#include <optional>

namespace webview_host {

struct WindowPlace {
  int x = 0;  // the window's top left on the screen
  int y = 0;
  int width = 0;  // the inner size
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

// The part of the screen windows may take (the monitor's work area).
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The smallest size a kept place is given back at.
inline constexpr int kSmallestWindowWidth = 360;
inline constexpr int kSmallestWindowHeight = 320;

// The kept place, or none when the file is missing, unreadable or holds no
// place of a positive size.
std::optional<WindowPlace> read_window_place(const std::filesystem::path& file);
// Writes the place through a file beside it renamed over it, so a reader
// never sees half of one, making the folder when missing; false on failure.
bool write_window_place(const std::filesystem::path& file, const WindowPlace& place);

// A kept place made to fit `area`: no larger than it, no smaller than the
// smallest size (unless the area is), and moved so the window lies within
// it whole. A screen smaller or arranged otherwise since it was kept so
// never leaves the window off it or larger than it.
WindowPlace fit_window_place(WindowPlace place, const ScreenArea& area);
// The first start's place: `width` by `height`, shrunk to the area less a
// margin, centred in it.
WindowPlace first_window_place(int width, int height, const ScreenArea& area);

}  // namespace webview_host
