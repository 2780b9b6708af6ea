// The explorer without a host volume, on its demo volume; and tasks that
// finish after the user moved on.
#include "explorer_page.hpp"
#include "parlora_ui/volume/zip_writer.hpp"

using namespace explorer_test;

namespace {

const std::string kRootItems = "//*[@data-file-explorer-drop]";
const std::string kTree = "//div[contains(@class,'w-48')]";

std::vector<std::string> tree_rows(ExplorerPage& page) {
  std::vector<std::string> out;
  for (auto id : page.app().find(kTree + "//span[@class='truncate']")) out.push_back(page.app().dom().text_content(id));
  return out;
}

}  // namespace

TEST(DemoVolume, BrowseSearchPreviewAndQuickLook) {
  ExplorerPage page;
  auto& app = page.app();
  page.html();
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents", "Media", "Pictures", "readme.txt"}));
  EXPECT_EQ(page.status(), "Ready");
  EXPECT_EQ(app.find("//span[contains(@class,'uppercase')][.='Demo']").size(), 1u);
  EXPECT_TRUE(app.find("//button[.='Use demo volume']").empty());  // nothing to go back to yet
  EXPECT_EQ(app.dom().attribute(app.find_one("//span[@title='Synced just now']"), "title"), "Synced just now");
  // The tree: the root and its children expanded, the grandchildren collapsed.
  EXPECT_EQ(tree_rows(page), (std::vector<std::string>{"Demo", "Documents", "Media", "Pictures"}));
  // The picture got its thumbnail as a data URL.
  page.open_item("Pictures");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Pictures/badge.svg", "Pictures/sample.png"}));
  EXPECT_EQ(app.dom().attribute(app.find_one(page.item("Pictures/sample.png") + "//img"), "src")->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(page.host().paths, (std::vector<std::string>{"Pictures"}));

  // Into Documents by double click, back by the breadcrumb's root segment.
  app.click(kBreadcrumb + "/button[2]");
  page.open_item("Documents");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents/notes.txt", "Documents/sales.csv", "Documents/todo.md"}));
  EXPECT_EQ(app.text(kBreadcrumb + "/button[last()]"), "Documents");
  app.click(kBreadcrumb + "/button[.='Demo']");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents", "Media", "Pictures", "readme.txt"}));
  EXPECT_EQ(page.host().paths.back(), "");

  // Search lists the folder and its three files by path.
  page.type_into("//input[@placeholder='Search']", "  media ");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Media", "Media/clip.webm", "Media/hello.pdf", "Media/tone.wav"}));
  EXPECT_EQ(app.text(page.item("Media/hello.pdf") + "//span"), "Media/hello.pdf");
  page.type_into("//input[@placeholder='Search']", "   ");
  EXPECT_EQ(page.shown().size(), 4u);  // blanks: the folder again

  // Quick look on one selected Media file opens the lightbox on it, with
  // the folder's other media to move through.
  page.open_item("Media");
  page.click_item("Media/hello.pdf");
  app.key_down("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", " ");
  const std::string box = "//div[@aria-label='Media preview']";
  ASSERT_EQ(app.find(box).size(), 1u);
  EXPECT_EQ(app.text(box + "/div[1]/p"), "hello.pdf");
  EXPECT_EQ(app.find(box + "//span").size(), 0u);  // only the one selected medium
  EXPECT_EQ(app.dom().attribute(app.find_one(box + "//iframe"), "src")->rfind("data:application/pdf;base64,", 0), 0u);
  app.key_down(box, "Escape");
  EXPECT_TRUE(app.find(box).empty());
  // Only a non-media item selected: every medium of the folder, from the first.
  app.click(kBreadcrumb + "/button[.='Demo']");
  page.click_item("readme.txt");
  app.key_down("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", " ");
  EXPECT_TRUE(app.find(box).empty());
  EXPECT_EQ(page.status(), "No media to preview");

  // ListPreview: readme.txt's text, clip.webm as a video.
  app.click("//button[@title='List with preview']");
  page.click_item("readme.txt");
  EXPECT_EQ(app.text("//pre").rfind("Welcome to the Files explorer.", 0), 0u);
  page.open_item("Media");
  page.click_item("Media/clip.webm");
  const auto video = app.find_one("//div[contains(@class,'lg:w-80')]//video");
  EXPECT_EQ(app.dom().attribute(video, "src")->rfind("data:video/webm;base64,", 0), 0u);
  EXPECT_EQ(app.text("//div[contains(@class,'lg:w-80')]//p"), "clip.webm");
  page.html();
}

TEST(DemoVolume, DownloadOfferedOnTheDemoAndNothingSelectedOffersNoCompress) {
  ExplorerPage page;
  auto& app = page.app();
  const std::string panel = "//div[contains(@class,'z-[61]')]";
  app.dispatch("//*[@data-file-explorer-drop]", "contextmenu", ui_runtime::testing::mouse_at(3, 4));
  EXPECT_EQ(app.text(panel), "New fileNew folder");
  app.click("//div[@class='fixed inset-0 z-[60]']");
  page.click_item("readme.txt");
  app.dispatch(page.item("readme.txt"), "contextmenu", ui_runtime::testing::mouse_at(120, 80.5));
  EXPECT_EQ(app.dom().attribute(app.find_one(panel), "style"), "left: 120px; top: 80.5px");
  std::vector<std::string> entries;
  for (auto id : app.find(panel + "/button")) entries.push_back(app.dom().text_content(id));
  EXPECT_EQ(entries, (std::vector<std::string>{"Open", "Compress\u2026", "Download", "Rename", "Delete", "New file",
                                               "New folder"}));
  app.click(panel + "/button[.='Download']");
  // One file: its own name and bytes, through a script the page runs.
  const auto& evals = app.document().evaluations();
  ASSERT_FALSE(evals.empty());
  EXPECT_NE(evals.back()->script().find("a.download = \"readme.txt\""), std::string::npos);
}

// A volume whose listing and reading of chosen paths are held on the
// virtual clock: results that arrive after the user moved on are dropped.
TEST(DemoVolume, LateResultsOfOvertakenTasksAreDropped) {
  auto host = std::make_shared<Host>();
  host->worker->delay = [](Call call, const std::string& path) -> std::int64_t {
    if (call == Call::List && path == "Documents") return 500;
    if (call == Call::Read && path == "Documents/notes.txt") return 500;
    if (call == Call::Read && path == "Media/hello.pdf") return 300;
    if (call == Call::Search && path == "note") return 500;
    return 0;
  };
  ExplorerPage page(host);
  auto& app = page.app();
  // A slow folder left behind does not replace the next one's items.
  page.open_item("Documents");
  page.open_item("Media");  // not shown yet: the grid still lists the root
  app.click("//nav[@aria-label='Breadcrumb']/button[.='Demo']");
  page.open_item("Pictures");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Pictures/badge.svg", "Pictures/sample.png"}));
  app.advance(600);
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Pictures/badge.svg", "Pictures/sample.png"}));
  EXPECT_EQ(app.text("//nav[@aria-label='Breadcrumb']/button[last()]"), "Pictures");

  // A slow preview does not replace a later one.
  app.click("//button[@title='List with preview']");
  app.click("//nav[@aria-label='Breadcrumb']/button[.='Demo']");
  page.open_item("Documents");
  app.advance(600);
  page.click_item("Documents/notes.txt");  // held 500 ms
  page.click_item("Documents/todo.md");    // at once
  EXPECT_EQ(app.text("//pre"), "- [x] Plan\n- [ ] Implement\n- [ ] Verify\n");
  app.advance(600);
  EXPECT_EQ(app.text("//pre"), "- [x] Plan\n- [ ] Implement\n- [ ] Verify\n");

  // A slow search does not replace a later one.
  page.type_into("//input[@placeholder='Search']", "note");
  page.type_into("//input[@placeholder='Search']", "sales");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents/sales.csv"}));
  app.advance(600);
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents/sales.csv"}));
  page.type_into("//input[@placeholder='Search']", "");

  // A lightbox still reading does not open over a newer one.
  app.click("//nav[@aria-label='Breadcrumb']/button[.='Demo']");
  page.open_item("Media");
  page.click_item("Media/hello.pdf");
  app.key_down("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", " ");  // held 300 ms
  page.click_item("Media/tone.wav");
  app.key_down("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", " ");
  const std::string box = "//div[@aria-label='Media preview']";
  EXPECT_EQ(app.text(box + "/div[1]/p"), "tone.wav");
  app.advance(400);
  EXPECT_EQ(app.text(box + "/div[1]/p"), "tone.wav");
}

// Work started from a menu entry or a dialog button outlives that child:
// the menu closes at once, the read finishes later.
TEST(DemoVolume, MenuWorkOutlivesTheClosedMenu) {
  auto host = std::make_shared<Host>();
  host->props.allow_download = true;
  host->worker->delay = [](Call call, const std::string&) -> std::int64_t {
    return call == Call::Read || call == Call::Collect ? 200 : 0;
  };
  ExplorerPage page(host);
  auto& app = page.app();
  page.click_item("readme.txt");
  page.menu("readme.txt", "Open");
  EXPECT_TRUE(app.find("//div[contains(@class,'z-[61]')]").empty());
  EXPECT_TRUE(host->opened.empty());
  app.advance(300);
  ASSERT_EQ(host->opened.size(), 1u);
  EXPECT_EQ(host->opened[0].path, "readme.txt");
  const std::size_t scripts = app.document().evaluations().size();
  page.menu("readme.txt", "Download");
  app.advance(300);
  ASSERT_EQ(app.document().evaluations().size(), scripts + 1);
  EXPECT_NE(app.document().evaluations().back()->script().find("a.download = \"readme.txt\""), std::string::npos);
}

// What an action applies to is what the user sees: search results while a
// search shows, the open archive's own entries; and thumbnails stop at the
// folder's budget.
TEST(HostVolume, ActionsFollowWhatIsShown) {
  auto host = std::make_shared<Host>();
  auto drive = std::make_shared<volume::MemoryVolume>("Drive");
  ASSERT_TRUE(drive->create_dir("deep").has_value());
  ASSERT_TRUE(drive->create_dir("deep/inner").has_value());
  ASSERT_TRUE(drive->write("deep/inner/report.txt", bytes("report")).has_value());
  (void)drive->write("top.txt", bytes("top"));
  host->volume = drive;
  host->props.import_label = "Import";
  ExplorerPage page(host);
  auto& app = page.app();
  // Delete and Open on a search hit that is not in the folder shown.
  page.type_into("//input[@placeholder='Search']", "report");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"deep/inner/report.txt"}));
  page.click_item("deep/inner/report.txt");
  page.menu("deep/inner/report.txt", "Open");
  ASSERT_EQ(host->opened.size(), 1u);
  EXPECT_EQ(host->opened[0].bytes, bytes("report"));
  page.menu("deep/inner/report.txt", "Delete");
  EXPECT_EQ(app.text("//div[contains(@class,'max-w-3xl')]//p"), "Delete \"deep/inner/report.txt\"?");
  page.dialog_button("Delete");
  EXPECT_FALSE(drive->read("deep/inner/report.txt").has_value());
  EXPECT_TRUE(page.shown().empty());
  page.type_into("//input[@placeholder='Search']", "");

  // Thumbnails: nine images of 9 MiB, and the budget of 64 MiB takes seven.
  auto photos = std::make_shared<volume::MemoryVolume>("Photos");
  for (int i = 0; i < 9; ++i) (void)photos->write("p" + std::to_string(i) + ".png", std::vector<std::uint8_t>(9u << 20, 1));
  host->volume_signal->set(photos);
  app.settle();
  EXPECT_EQ(app.find("//*[@data-explorer-item]//img").size(), 7u);
}

TEST(HostVolume, ImportInsideAnArchiveReadsTheArchive) {
  auto host = std::make_shared<Host>();
  auto drive = std::make_shared<volume::MemoryVolume>("Drive");
  const auto zip = volume::create_zip_bytes({{"inside.txt", bytes("from the archive")}}, std::nullopt);
  ASSERT_TRUE(zip.has_value());
  (void)drive->write("inside.txt", bytes("from the drive"));
  (void)drive->write("box.zip", *zip);
  host->volume = drive;
  host->props.allow_mount = true;
  host->props.import_label = "Import";
  auto folder = std::make_shared<volume::MemoryVolume>("Folder");
  (void)folder->write("box.zip", *zip);
  (void)folder->write("inside.txt", bytes("from the folder"));
  host->pick = [folder] { return volume::VolumeResult<Volume>(folder); };
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='Mount folder']");
  page.open_item("box.zip");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"inside.txt"}));
  app.click("//button[.='Import']");
  ASSERT_EQ(host->imports.size(), 1u);
  ASSERT_EQ(host->imports[0].size(), 1u);
  EXPECT_EQ(host->imports[0][0].second, bytes("from the archive"));
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"box.zip", "inside.txt"}));  // the drive again, at its root
}

// Without a host volume the reset button brings a fresh demo every time.
TEST(DemoVolume, ResetGivesAFreshDemo) {
  auto host = std::make_shared<Host>();
  host->props.allow_mount = true;
  auto folder = std::make_shared<volume::MemoryVolume>("Folder");
  (void)folder->write("picked.txt", bytes("p"));
  host->pick = [folder] { return volume::VolumeResult<Volume>(folder); };
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='Mount folder']");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"picked.txt"}));
  EXPECT_TRUE(app.find("//span[contains(@class,'uppercase')][.='Demo']").empty());
  app.click("//button[.='Use demo volume']");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents", "Media", "Pictures", "readme.txt"}));
  EXPECT_TRUE(app.find("//button[.='Use demo volume']").empty());
  // A change to the demo, then away and back: the change is gone.
  page.click_item("readme.txt");
  page.menu("readme.txt", "Delete");
  page.dialog_button("Delete");
  EXPECT_EQ(page.shown().size(), 3u);
  app.click("//button[@title='Mount folder']");
  app.click("//button[.='Use demo volume']");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"Documents", "Media", "Pictures", "readme.txt"}));
}

namespace {

// A memory volume whose removal of one path fails.
class StubbornVolume final : public volume::VolumeBackend {
 public:
  explicit StubbornVolume(std::string stuck) : stuck_(std::move(stuck)) {}
  volume::MemoryVolume inner{"Stubborn"};
  std::string display_root() const override { return inner.display_root(); }
  volume::VolumeResult<std::vector<volume::DirEntry>> list(std::string_view p) const override { return inner.list(p); }
  volume::VolumeResult<volume::Bytes> read(std::string_view p) const override { return inner.read(p); }
  volume::VolumeResult<void> write(std::string_view p, std::span<const std::uint8_t> d) const override {
    return inner.write(p, d);
  }
  volume::VolumeResult<void> create_dir(std::string_view p) const override { return inner.create_dir(p); }
  volume::VolumeResult<void> remove(std::string_view p, bool r) const override {
    if (p == stuck_) return std::unexpected(volume::VolumeError::io("Permission denied"));
    return inner.remove(p, r);
  }
  volume::VolumeResult<void> rename(std::string_view f, std::string_view t) const override { return inner.rename(f, t); }

 private:
  std::string stuck_;
};

}  // namespace

TEST(HostVolume, DeleteStopsAtTheFirstFailure) {
  auto host = std::make_shared<Host>();
  auto vol = std::make_shared<StubbornVolume>("b.txt");
  (void)vol->write("a.txt", bytes("a"));
  (void)vol->write("b.txt", bytes("b"));
  (void)vol->write("c.txt", bytes("c"));
  host->volume = vol;
  ExplorerPage page(host);
  auto& app = page.app();
  ui_runtime::KeyboardData ctrl_a = ui_runtime::testing::key("a");
  ctrl_a.modifiers.ctrl = true;
  app.dispatch("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", "keydown", ctrl_a);
  page.menu("a.txt", "Delete");
  EXPECT_EQ(app.text("//div[contains(@class,'max-w-3xl')]//p"), "Delete 3 selected items?");
  page.dialog_button("Delete");
  EXPECT_EQ(page.status(), "Permission denied");
  // The whole selection went to the worker as one job.
  EXPECT_EQ(std::ranges::count(host->worker->calls, VolumeWorker::Call::Remove,
                               [](const auto& call) { return call.first; }),
            1);
  EXPECT_TRUE(page.has_dialog("Delete"));
  EXPECT_FALSE(vol->read("a.txt").has_value());
  EXPECT_TRUE(vol->read("c.txt").has_value());
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));  // not listed again yet
}
