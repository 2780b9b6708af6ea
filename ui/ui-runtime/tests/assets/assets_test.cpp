// Published asset names carry the first 16 hex digits of the content's SHA-256.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui_runtime_test_assets.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

TEST(Assets, FilesAndFoldersArePublishedUnderHashedNames) {
  // sha256("<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n") and sha256("window.mini = 1;\n").
  EXPECT_EQ(test_assets::kLogoSvg, "/assets/logo-fb91f9a03c202c5f.svg");
  EXPECT_EQ(test_assets::kAppMinJs, "/assets/app.min-403058ce61e4119a.js");
  EXPECT_TRUE(test_assets::kMiniApp.starts_with("/assets/mini-app-"));
  EXPECT_EQ(test_assets::kMiniApp.size(), std::string("/assets/mini-app-").size() + 16);
  fs::path dir(QUARN_ASSETS_DIR);
  EXPECT_EQ(read(dir / std::string(test_assets::kLogoSvg.substr(8))), read(fs::path(QUARN_SOURCE_DIR) / "ui/ui-runtime/tests/assets/logo.svg"));
  EXPECT_EQ(read(dir / std::string(test_assets::kMiniApp.substr(8)) / "sub/a.txt"), "a\n");
}

}  // namespace
