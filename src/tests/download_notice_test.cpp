// The word that a download landed, on the in-memory page: the file's name
// and folder with its two actions, a failure in words, and dismissal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "gui/download_notice.hpp"
#include "webview_host/downloads.hpp"

namespace quarn_app::gui {
namespace {

// The tests' own home is put back for the tests after these.
struct HomeFor {
  explicit HomeFor(const char* home) {
    const char* was = std::getenv("HOME");
    // The value is copied before setenv runs, since the pointer getenv returned need not stay
    // valid once the environment changes.
    saved = was ? was : "";
    setenv("HOME", home, 1);
  }
  ~HomeFor() { setenv("HOME", saved.c_str(), 1); }
  std::string saved;
};

TEST(DownloadNotice, NamesTheFileAndActsOnIt) {
  const HomeFor home("/home/ann");
  std::vector<std::string> opened, shown;
  DownloadNoticeProps props;
  // push_back returns nothing, so the comma expression records the path and then yields the bool
  // the callback has to return.
  props.open = [&](const std::string& p) { return opened.push_back(p), true; };
  props.show = [&](const std::string& p) { return shown.push_back(p), true; };
  ui_runtime::testing::TestApp app(DownloadNotice, props);
  app.settle();
  EXPECT_TRUE(app.find("//*[@data-download-notice]").empty());

  webview_host::tell_download_listener({true, "/home/ann/Downloads/lo-doc (2).docx", "lo-doc (2).docx", ""});
  app.settle();
  EXPECT_EQ(app.text("//*[@data-download-notice='saved']/span"), "Saved \u201clo-doc (2).docx\u201d in ~/Downloads");
  app.click("//button[text()='Open']");
  app.click("//button[text()='Show in folder']");
  // Both actions receive the full path, not the shortened folder shown in the text.
  EXPECT_EQ(opened, std::vector<std::string>{"/home/ann/Downloads/lo-doc (2).docx"});
  EXPECT_EQ(shown, std::vector<std::string>{"/home/ann/Downloads/lo-doc (2).docx"});

  // The failure arrives while the first notice is still up and takes its place, so the Open button
  // has to be gone afterwards.
  webview_host::tell_download_listener({false, "/home/ann/Downloads/x.bin", "x.bin", "The download was cancelled"});
  app.settle();
  EXPECT_EQ(app.text("//*[@data-download-notice='failed']/span"), "The download was cancelled");
  EXPECT_TRUE(app.find("//button[text()='Open']").empty());
  app.click("//button[@title='Dismiss']");
  app.settle();
  EXPECT_TRUE(app.find("//*[@data-download-notice]").empty());
}

TEST(DownloadNotice, FoldersOutsideHomeAreShownWhole) {
  const HomeFor home("/home/ann");
  // The third case guards the prefix test: /home/anna begins with /home/ann, but the next
  // character is not a slash, so the path stays whole. A file directly in the home gives a bare ~
  // with no slash after it.
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"/home/ann/Downloads/a.txt", "~/Downloads"},
               {"/home/ann/a.txt", "~"},
               {"/home/anna/Downloads/a.txt", "/home/anna/Downloads"},
               {"/srv/share/a.txt", "/srv/share"}};
  for (const Case& c : cases) EXPECT_EQ(shown_folder(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace quarn_app::gui
