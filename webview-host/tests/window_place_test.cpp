// The kept window place: its file read and written, a kept place fitted to
// the screen it opens on, and the first start's place.
#include "webview_host/window_place.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using webview_host::fit_window_place;
using webview_host::first_window_place;
using webview_host::read_window_place;
using webview_host::ScreenArea;
using webview_host::WindowPlace;
using webview_host::write_window_place;

class Folder {
 public:
  Folder() {
    std::string templ = (fs::temp_directory_path() / "window-place-XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) root_ = templ;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(WindowPlace, WrittenAndReadBackIntoAFolderMadeForIt) {
  Folder folder;
  const fs::path file = folder.root() / "state" / "quarn" / "window.json";
  EXPECT_FALSE(read_window_place(file));
  const WindowPlace place{-40, 30, 900, 700, true};
  ASSERT_TRUE(write_window_place(file, place));
  EXPECT_EQ(read_window_place(file), place);
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) entries += e.path() == file ? 1 : 100;
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(write_window_place(file, WindowPlace{1, 2, 3, 4, false}));
  EXPECT_EQ(read_window_place(file), (WindowPlace{1, 2, 3, 4, false}));
}

TEST(WindowPlace, AFileThatHoldsNoPlaceIsNoneAndAWriteIntoNoFolderFails) {
  Folder folder;
  const fs::path file = folder.root() / "window.json";
  for (const char* text : {"", "{", "[]", R"({"x":1,"y":2,"width":3})", R"({"x":1,"y":2,"width":0,"height":4})",
                           R"({"x":1,"y":2,"width":-3,"height":4})", R"({"x":"1","y":2,"width":3,"height":4})",
                           R"({"x":1.5,"y":2,"width":3,"height":4})", R"({"x":1,"y":2,"width":30000000,"height":4})"}) {
    put(file, text);
    EXPECT_FALSE(read_window_place(file)) << text;
  }
  // Without "maximized", or with another kind there, it is not maximized.
  put(file, R"({"x":1,"y":2,"width":3,"height":4,"maximized":"yes"})");
  EXPECT_EQ(read_window_place(file), (WindowPlace{1, 2, 3, 4, false}));
  put(file, "not a file's parent");
  EXPECT_FALSE(write_window_place(file / "window.json", WindowPlace{1, 2, 3, 4, false}));
}

TEST(WindowPlace, AKeptPlaceIsFittedToTheScreen) {
  const ScreenArea screen{0, 0, 1280, 1024};
  // Within the screen: as it was.
  EXPECT_EQ(fit_window_place({120, 90, 900, 700, false}, screen), (WindowPlace{120, 90, 900, 700, false}));
  // Larger than the screen and off it: shrunk to it and moved onto it.
  EXPECT_EQ(fit_window_place({3000, -500, 4000, 3000, true}, screen), (WindowPlace{0, 0, 1280, 1024, true}));
  // Partly off the right and bottom edges: moved back in whole.
  EXPECT_EQ(fit_window_place({1000, 900, 800, 600, false}, screen), (WindowPlace{480, 424, 800, 600, false}));
  // Too small to use: the smallest size.
  EXPECT_EQ(fit_window_place({10, 10, 20, 20, false}, screen),
            (WindowPlace{10, 10, webview_host::kSmallestWindowWidth, webview_host::kSmallestWindowHeight, false}));
  // A work area that does not start at the screen's corner (a panel at
  // the top and one on the left), and a second monitor's area.
  EXPECT_EQ(fit_window_place({0, 0, 800, 600, false}, ScreenArea{64, 32, 1216, 992}),
            (WindowPlace{64, 32, 800, 600, false}));
  EXPECT_EQ(fit_window_place({1200, 100, 800, 600, false}, ScreenArea{1280, 0, 1920, 1080}),
            (WindowPlace{1280, 100, 800, 600, false}));
  // No area known: as it was.
  EXPECT_EQ(fit_window_place({5, 6, 7, 8, false}, ScreenArea{}), (WindowPlace{5, 6, 7, 8, false}));
}

TEST(WindowPlace, TheFirstPlaceIsTheWantedSizeCentredOrTheScreenLessAMargin) {
  EXPECT_EQ(first_window_place(1100, 820, ScreenArea{0, 0, 1280, 1024}), (WindowPlace{90, 102, 1100, 820, false}));
  EXPECT_EQ(first_window_place(1100, 820, ScreenArea{0, 0, 1920, 1040}), (WindowPlace{410, 110, 1100, 820, false}));
  // A small laptop screen: a tenth of it left free, centred.
  EXPECT_EQ(first_window_place(1100, 820, ScreenArea{0, 27, 1366, 741}), (WindowPlace{133, 64, 1100, 667, false}));
  EXPECT_EQ(first_window_place(1100, 820, ScreenArea{}), (WindowPlace{0, 0, 1100, 820, false}));
}

}  // namespace
