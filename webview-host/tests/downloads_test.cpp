// Where a download lands: never over a file the user has, never outside the
// download folder, and never on a path another running download was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "webview_host/downloads.hpp"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  Scratch() {
    char templ[] = "/tmp/webview-downloads-XXXXXX";
    root = mkdtemp(templ);
  }
  ~Scratch() { fs::remove_all(root); }
  void put(const std::string& name, const std::string& bytes) { std::ofstream(root / name) << bytes; }
  fs::path root;
};

TEST(Downloads, AFreeNameLeavesEveryFileThere) {
  Scratch s;
  s.put("lo-doc.docx", "MINE");
  s.put("lo-doc (2).docx", "MINE TOO");
  s.put("notes", "x");
  s.put(".profile", "x");
  s.put("a.tar.gz", "x");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"lo-doc.docx", "lo-doc (3).docx"}, {"fresh.txt", "fresh.txt"}, {"notes", "notes (2)"},
      {".profile", ".profile (2)"},       {"a.tar.gz", "a.tar (2).gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webview_host::free_download_path(s.root, c.name), s.root / c.expected) << c.name;
  }
  // A dangling link is a name taken, too: writing there would follow it.
  fs::create_symlink(s.root / "nowhere", s.root / "link.txt");
  EXPECT_EQ(webview_host::free_download_path(s.root, "link.txt"), s.root / "link (2).txt");
  // Paths given to downloads still on their way are skipped.
  const std::set<fs::path> running{s.root / "fresh.txt", s.root / "fresh (2).txt"};
  EXPECT_EQ(webview_host::free_download_path(s.root, "fresh.txt", [&](const fs::path& p) { return running.contains(p); }),
            s.root / "fresh (3).txt");
  std::ifstream in(s.root / "lo-doc.docx");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "MINE");
}

TEST(Downloads, ASuggestedNameStaysOneComponent) {
  struct Case {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"}, {"../../.bashrc", ".bashrc"}, {"a/b/c.txt", "c.txt"}, {"..", "download"},
      {".", "download"},            {"", "download"},            {"dir/", "download"}, {"line\nfeed.txt", "line_feed.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(webview_host::download_name(c.suggested), c.expected) << c.suggested;
}

TEST(Downloads, TheFolderIsTheUsersDownloadFolder) {
  Scratch s;
  fs::create_directories(s.root / ".config");
  std::ofstream(s.root / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  setenv("XDG_CONFIG_HOME", (s.root / ".config").c_str(), 1);
  setenv("HOME", s.root.c_str(), 1);
  EXPECT_EQ(webview_host::download_folder(), s.root / "Fetched");
  setenv("HOME", saved.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
