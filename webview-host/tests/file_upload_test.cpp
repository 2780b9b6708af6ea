#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "webview_host/file_upload.hpp"

using namespace webview_host;

namespace {

std::vector<std::string> extensions_for(std::optional<std::string> accept) {
  FileDialogRequest r;
  r.accept = std::move(accept);
  return r.filter_extensions();
}

TEST(FileDialogs, AcceptListsBecomeOneFilter) {
  using V = std::vector<std::string>;
  EXPECT_EQ(extensions_for(".png,.jpg"), (V{"png", "jpg"}));
  EXPECT_EQ(extensions_for("image/*,.txt"), (V{"png", "jpg", "jpeg", "gif", "webp", "txt"}));
  EXPECT_EQ(extensions_for("application/pdf"), V{});
  EXPECT_EQ(extensions_for(".png, .jpg"), V{"png"});  // " .jpg" begins with a blank: a MIME type
  EXPECT_EQ(extensions_for(std::nullopt), V{});
  EXPECT_EQ(extensions_for(".a,.a,audio/*,video/*"), (V{"a", "a", "mp3", "wav", "ogg", "mp4", "webm"}));
  EXPECT_EQ(Filters::parse(""), (Filters{Filters::Kind::Mime, ""}));
  EXPECT_EQ(Filters::parse("image/png"), (Filters{Filters::Kind::Mime, "image/png"}));
  EXPECT_EQ(Filters::parse("Image/*"), (Filters{Filters::Kind::Mime, "Image/*"}));
}

TEST(FileDialogs, EngineListsUtf8PathsAndReadsFiles) {
  char templ[] = "/tmp/quarn-files-XXXXXX";
  std::filesystem::path dir = mkdtemp(templ);
  const std::string good = (dir / "a.txt").string();
  const std::string bad_name = (dir / "b\xff.txt").string();
  std::ofstream(good) << "hello";
  std::ofstream(bad_name) << "\xff\xfe";
  NativeFileEngine engine({good, bad_name});
  EXPECT_EQ(engine.files(), std::vector<std::string>{good});
  EXPECT_EQ(NativeFileEngine::file_size(good), 5u);
  EXPECT_EQ(NativeFileEngine::read_file_to_string(good), "hello");
  EXPECT_EQ(NativeFileEngine::read_file(bad_name)->size(), 2u);
  EXPECT_EQ(NativeFileEngine::read_file_to_string(bad_name), std::nullopt);
  EXPECT_EQ(NativeFileEngine::read_file((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(NativeFileEngine::file_size((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(NativeFileEngine::read_file(dir.string()), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(DroppedFiles, LatestReportDecidesTheDraggedPaths) {
  NativeFileHover hover;
  EXPECT_TRUE(hover.drag_paths().empty());
  hover.set({DragReport::Kind::Entered, {"/a", "/b"}, 1, 2});
  EXPECT_EQ(hover.drag_paths(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(hover.drag_paths().size(), 2u);  // reading does not consume
  hover.set({DragReport::Kind::Moved, {}, 3, 4});
  EXPECT_TRUE(hover.drag_paths().empty());
  hover.set({DragReport::Kind::Left, {}, 0, 0});
  EXPECT_TRUE(hover.drag_paths().empty());
  hover.set({DragReport::Kind::Dropped, {"/c"}, 5, 6});
  EXPECT_EQ(hover.drag_paths(), std::vector<std::string>{"/c"});
}

}  // namespace
