// A temporary folder mounted through "Mount folder" over a host's memory
// volume and changed through the dialogs; archives checked with 7zz.
#include "explorer_page.hpp"
#include "parlora_ui/volume/native.hpp"
#include "volume_test_support.hpp"

using namespace explorer_test;
using volume_test::read_file;
using volume_test::TempDir;
using volume_test::text_of;
using volume_test::write_file;
namespace fs = std::filesystem;

namespace {

// The files a desktop drop hands over.
class DroppedPaths final : public ui_runtime::FileEngine {
 public:
  // The paths are handed over as they are and never opened here, so a test may list files that do
  // not exist.
  explicit DroppedPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::vector<std::string> files() const override { return paths_; }

 private:
  std::vector<std::string> paths_;
};

const std::string kExplorerRoot = "//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]";

// Builds a host that starts on a memory volume holding only "host.txt", so a listing shows at once
// whether the page is on the host's volume or on the mounted folder.
std::shared_ptr<Host> host_over(const fs::path& folder) {
  auto host = std::make_shared<Host>();
  auto drive = std::make_shared<volume::MemoryVolume>("Drive");
  (void)drive->write("host.txt", bytes("kept"));
  host->volume = drive;
  host->props.allow_mount = true;
  host->props.import_label = "Import";
  // The first kind has an empty template and the second has content, which lets a test tell
  // whether the template reached the new file.
  host->props.new_file_kinds = {
      NewFileKind::make("text", "Text", "Plain text (.txt)", ".txt", IconKind::Export, {}),
      NewFileKind::make("markdown", "Markdown", "Markdown (.md)", ".md", IconKind::Description, bytes("# Title\n")),
  };
  // The path is captured by copy because the callback outlives this function's reference
  // parameter. Every pick opens the folder anew.
  host->pick = [folder] { return open_native(folder); };
  return host;
}

// Reads the live property, not the attribute, so it sees what was typed or reset. A field without
// the property reads as "", the same as an empty one; find_one needs the field to be there.
std::string input_value(ExplorerPage& page, const std::string& xpath) {
  return page.app().dom().property(page.app().find_one(xpath), "value").value_or("");
}

}  // namespace

TEST(MountedFolder, ChangesThroughTheDialogsLandOnDisk) {
  TempDir dir;
  const fs::path root = dir / "mounted";
  write_file(root / "a.txt", "alpha");
  write_file(root / "b.txt", "beta");
  write_file(root / "sub/inner.txt", "inner");
  ExplorerPage page(host_over(root));
  auto& app = page.app();
  // Before mounting, the page lists the host's volume and offers no Import; that button belongs to
  // a mounted folder.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"host.txt"}));
  EXPECT_TRUE(app.find("//button[.='Import']").empty());

  app.click("//button[@title='Mount folder']");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"sub", "a.txt", "b.txt"}));
  EXPECT_EQ(app.text(kBreadcrumb + "/button[2]"), "mounted");
  EXPECT_EQ(app.find("//button[.='Use demo volume']").size(), 1u);

  // A new file from the dialog, with the kind's template, handed to the host.
  app.click("//button[normalize-space(.)='New file']");
  ASSERT_TRUE(page.has_dialog("Create file"));
  app.click("//button[@role='option'][.//span[.='Markdown']]");
  // Picking the kind has given the suggested name that kind's ending.
  EXPECT_EQ(input_value(page, "//input[@id='new-file-name']"), "Untitled.md");
  // The blanks around the name are trimmed, so the file on disk is "notes.md".
  page.type_into("//input[@id='new-file-name']", " notes.md ");
  page.dialog_button("Create");
  EXPECT_FALSE(page.has_dialog("Create file"));
  EXPECT_EQ(text_of(read_file(root / "notes.md")), "# Title\n");
  ASSERT_EQ(page.host().opened.size(), 1u);
  // The last value is the read-only flag: false for a file in the folder, and true further down
  // for one opened from an archive.
  EXPECT_EQ(page.host().opened[0], (OpenFileRequest{"notes.md", "notes.md", bytes("# Title\n"), std::nullopt, false}));

  // The same name again: refused before anything is written.
  write_file(root / "notes.md", "edited by hand");
  app.click("//button[normalize-space(.)='New file']");
  page.type_into("//input[@id='new-file-name']", "notes.md");
  page.dialog_button("Create");
  EXPECT_EQ(page.status(), "already exists: notes.md");
  EXPECT_TRUE(page.has_dialog("Create file"));
  EXPECT_EQ(text_of(read_file(root / "notes.md")), "edited by hand");
  // Names that are not one entry of this folder fade Create and do nothing.
  for (const char* bad : {"..", ".", "x/y", "   "}) {
    page.type_into("//input[@id='new-file-name']", bad);
    EXPECT_EQ(app.dom().attribute(app.find_one("//footer/div"), "class"), "opacity-50 pointer-events-none") << bad;
    // The button is pressed although it is faded, and the count after the loop shows that no file
    // was handed to the host.
    page.dialog_button("Create");
  }
  EXPECT_EQ(page.host().opened.size(), 1u);
  page.dialog_button("Cancel");

  // A folder, then a rename through the naming dialog.
  app.click("//button[normalize-space(.)='New folder']");
  ASSERT_TRUE(page.has_dialog("New folder"));
  EXPECT_EQ(input_value(page, "//footer/preceding-sibling::*//input"), "new-folder");
  page.type_into("//div[contains(@class,'max-w-3xl')]//input", "docs");
  page.dialog_button("OK");
  EXPECT_TRUE(fs::is_directory(root / "docs"));
  // Enter in the field does what OK does.
  app.click("//button[normalize-space(.)='New folder']");
  page.type_into("//div[contains(@class,'max-w-3xl')]//input", "by-enter");
  app.key_down("//div[contains(@class,'max-w-3xl')]//input", "Enter");
  EXPECT_TRUE(fs::is_directory(root / "by-enter"));
  EXPECT_FALSE(page.has_dialog("New folder"));
  // The Delete key asks as the menu's Delete does, then deletes.
  page.click_item("by-enter");
  app.key_down("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", "Delete");
  ASSERT_TRUE(page.has_dialog("Delete"));
  // Nothing is removed until the question is answered.
  EXPECT_TRUE(fs::is_directory(root / "by-enter"));
  page.dialog_button("Delete");
  EXPECT_FALSE(fs::exists(root / "by-enter"));
  page.click_item("a.txt");
  page.menu("a.txt", "Rename");
  // The dialog stays open after each refusal, so the next name can be typed into the same field.
  for (const char* bad : {"../escape.txt", "..", "x/y"}) {
    page.type_into("//div[contains(@class,'max-w-3xl')]//input", bad);
    page.dialog_button("OK");
    EXPECT_EQ(page.status(), "Invalid name") << bad;
    // Said inside the dialog too: the status line lies behind its overlay.
    EXPECT_EQ(page.app().text("//div[contains(@class,'max-w-3xl')]//p[@role='alert']"), "Invalid name") << bad;
  }
  page.type_into("//div[contains(@class,'max-w-3xl')]//input", "b.txt");  // taken
  page.dialog_button("OK");
  EXPECT_EQ(page.status(), "already exists: b.txt");
  // The rename must fail without replacing the target: "b.txt" still holds its own text.
  EXPECT_EQ(text_of(read_file(root / "b.txt")), "beta");
  page.type_into("//div[contains(@class,'max-w-3xl')]//input", "  first.txt ");
  page.dialog_button("OK");
  EXPECT_FALSE(page.has_dialog("Rename"));
  EXPECT_EQ(text_of(read_file(root / "first.txt")), "alpha");
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  // This is where "../escape.txt" would have landed, one level above the mounted folder.
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"docs", "sub", "b.txt", "first.txt", "notes.md"}));

  // Drags: onto a folder tile, a breadcrumb segment and a tree row.
  page.drag("first.txt", page.item("docs"));
  EXPECT_TRUE(fs::exists(root / "docs/first.txt"));
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"docs", "sub", "b.txt", "notes.md"}));
  page.open_item("docs");
  // Inside "docs" the item's id holds its path, "docs/first.txt", and the drop on the root's
  // breadcrumb moves it up one level.
  page.drag("docs/first.txt", kBreadcrumb + "/button[.='mounted']");
  EXPECT_TRUE(fs::exists(root / "first.txt"));
  // The drop does not navigate: the page still shows "docs", which is now empty.
  EXPECT_TRUE(page.shown().empty());
  app.click(kBreadcrumb + "/button[.='mounted']");
  // The tree row is found from its title span by going up to the nearest div without a class. On
  // the ancestor axis [1] means the closest match, so giving that div a class would break this
  // lookup.
  const std::string sub_row = "//div[contains(@class,'w-48')]//span[@title='sub']/ancestor::div[not(@class)][1]";
  page.drag("first.txt", sub_row);
  EXPECT_TRUE(fs::exists(root / "sub/first.txt"));
  // Onto a folder that holds that name already: refused, both kept.
  write_file(root / "docs/b.txt", "other beta");
  page.drag("b.txt", page.item("docs"));
  // The message names the destination path, not the dragged file.
  EXPECT_EQ(page.status(), "already exists: docs/b.txt");
  EXPECT_EQ(text_of(read_file(root / "b.txt")), "beta");
  EXPECT_EQ(text_of(read_file(root / "docs/b.txt")), "other beta");

  // Deleting a folder with contents, after its question.
  page.click_item("docs");
  page.menu("docs", "Delete");
  // "docs" still holds the "b.txt" written above, so the delete has to take a folder that is not
  // empty.
  EXPECT_EQ(app.text("//div[contains(@class,'max-w-3xl')]//p"), "Delete folder \"docs\" and its contents?");
  page.dialog_button("Delete");
  EXPECT_FALSE(fs::exists(root / "docs"));
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"sub", "b.txt", "notes.md"}));
}

TEST(MountedFolder, CompressOpenWithPasswordAndImport) {
  TempDir dir;
  const fs::path root = dir / "mounted";
  write_file(root / "b.txt", "beta");
  write_file(root / "sub/inner.txt", "inner");
  write_file(root / "sub/deep/leaf.txt", "leaf");
  ExplorerPage page(host_over(root));
  auto& app = page.app();
  app.click("//button[@title='Mount folder']");

  page.click_item("b.txt");
  // The second argument adds to the selection instead of replacing it, so the archive gets the
  // file and the whole folder.
  page.click_item("sub", true);
  page.menu("sub", "Compress\u2026");
  ASSERT_TRUE(page.has_dialog("Compress"));
  const std::string name_box = "//div[contains(@class,'flex-col gap-2')]/input[1]";
  const std::string pass_box = "//input[@type='password']";
  // With two items selected neither gives its name to the archive, and the suggestion is
  // "archive.zip".
  EXPECT_EQ(input_value(page, name_box), "archive.zip");
  page.type_into(name_box, "../outside");
  page.dialog_button("Create");
  EXPECT_EQ(page.status(), "Invalid name");
  // Trimmed and given the ending ".zip", this becomes "pack.zip".
  page.type_into(name_box, " pack ");
  page.type_into(pass_box, "s3cret");
  page.dialog_button("Create");
  EXPECT_FALSE(page.has_dialog("Compress"));
  const fs::path zip = root / "pack.zip";
  ASSERT_TRUE(fs::exists(zip));
  // The refused name "../outside" would have made this file beside the mounted folder.
  EXPECT_FALSE(fs::exists(dir / "outside.zip"));
  // run gives the exit code first and the output second; an exit code of 0 means that 7zz could
  // read and check every entry.
  const auto ok = volume_test::run("7zz t -ps3cret " + volume_test::shell_quote(zip.string()));
  EXPECT_EQ(ok.first, 0) << ok.second;
  EXPECT_NE(ok.second.find("Everything is Ok"), std::string::npos);
  // A wrong password has to fail, or the entries would not really be encrypted.
  EXPECT_NE(volume_test::run("7zz t -pwrong " + volume_test::shell_quote(zip.string())).first, 0);
  // With -slt 7zz prints one property per line, so paths and the encryption mark can be found as
  // plain text. The entry names are relative to the folder on screen and keep their subfolders.
  const auto listing = volume_test::run("7zz l -slt -ps3cret " + volume_test::shell_quote(zip.string()));
  for (const char* entry : {"Path = b.txt", "Path = sub/inner.txt", "Path = sub/deep/leaf.txt", "Encrypted = +"})
    EXPECT_NE(listing.second.find(entry), std::string::npos) << entry;
  // A second archive of that name is refused, the first one kept.
  page.menu("sub", "Compress\u2026");
  EXPECT_EQ(input_value(page, pass_box), "");  // the password is not kept
  // The whole archive is kept for comparison, so even a partial rewrite by the refused attempt
  // would show.
  const auto before = read_file(zip);
  page.type_into(name_box, "pack");
  page.dialog_button("Create");
  EXPECT_EQ(page.status(), "already exists: pack.zip");
  EXPECT_TRUE(page.has_dialog("Compress"));
  EXPECT_EQ(read_file(zip), before);
  page.dialog_button("Cancel");

  // Opening it: a wrong password keeps the dialog, the right one browses.
  page.open_item("pack.zip");
  ASSERT_TRUE(page.has_dialog("Archive password"));
  page.type_into(pass_box, "wrong");
  page.dialog_button("Open");
  EXPECT_TRUE(page.has_dialog("Archive password"));
  EXPECT_NE(page.status().find("incorrect password"), std::string::npos) << page.status();
  // A failed attempt empties the field, so the next password is not added to the wrong one.
  EXPECT_EQ(input_value(page, pass_box), "");
  page.type_into(pass_box, "s3cret");
  page.dialog_button("Open");
  EXPECT_FALSE(page.has_dialog("Archive password"));
  // Paths now start at the archive's root, with no "pack.zip" in front.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"sub", "b.txt"}));
  EXPECT_EQ(app.text(kBreadcrumb + "/button[2]"), "mounted");
  EXPECT_EQ(app.text(kBreadcrumb + "/button[3]"), "pack.zip");
  // Read-only: no mounting, no creating, a menu with Open alone.
  EXPECT_TRUE(app.find("//button[@title='Mount folder']").empty());
  // Both buttons are still there inside the archive, but clicking them must open no dialog.
  app.click("//button[normalize-space(.)='New file']");
  app.click("//button[normalize-space(.)='New folder']");
  EXPECT_FALSE(page.has_dialog("Create file"));
  EXPECT_FALSE(page.has_dialog("New folder"));
  page.click_item("b.txt");
  app.dispatch(page.item("b.txt"), "contextmenu", ui_runtime::testing::mouse_at(1, 1));
  // The text of the whole menu is compared, so any further entry would fail the check.
  EXPECT_EQ(app.text("//div[contains(@class,'z-[61]')]"), "Open");
  app.click("//div[contains(@class,'z-[61]')]/button[.='Open']");
  ASSERT_EQ(page.host().opened.size(), 1u);
  EXPECT_EQ(page.host().opened[0], (OpenFileRequest{"b.txt", "b.txt", bytes("beta"), std::nullopt, true}));
  page.open_item("sub");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"sub/deep", "sub/inner.txt"}));
  // "__pop_zip__": back to the folder's root.
  app.click(kBreadcrumb + "/button[2]");
  // The archive stands between the folder and the plain file, as in the explorer's order: folders,
  // archives, other files.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"sub", "pack.zip", "b.txt"}));
  // The host is told the folder's real path, which is empty for the root, and not the marker.
  EXPECT_EQ(page.host().paths.back(), "");

  // Import with nothing selected: every file, subfolder files by path, then
  // the host's volume again.
  app.click(kBreadcrumb + "/button[2]");  // a plain navigation empties the selection
  app.click("//button[.='Import']");
  ASSERT_EQ(page.host().imports.size(), 1u);
  std::map<std::string, std::string> got;
  for (const auto& [name, content] : page.host().imports[0]) got[name] = std::string(content.begin(), content.end());
  // The size is checked before the lookups because operator[] adds a missing name to the map. The
  // four are the three text files and "pack.zip", which comes in as a file and is not unpacked.
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got["b.txt"], "beta");
  EXPECT_EQ(got["sub/inner.txt"], "inner");
  EXPECT_EQ(got["sub/deep/leaf.txt"], "leaf");
  EXPECT_TRUE(got.contains("pack.zip"));
  // A finished import also ends the mount, so the two buttons that go with it disappear.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"host.txt"}));
  EXPECT_TRUE(app.find("//button[.='Import']").empty());
  EXPECT_TRUE(app.find("//button[.='Use demo volume']").empty());
  page.html();
}

// The volume to come back to is the host's, whatever happened at the pick.
// Upload adds the chosen files, and a desktop drop its files, to the folder
// on screen: a name already there is kept and the new file numbered, a
// folder or a missing file is skipped and named.
TEST(MountedFolder, UploadAndDropAddFilesToTheFolderOnScreen) {
  TempDir dir;
  const fs::path root = dir / "mounted";
  write_file(root / "sub/a.txt", "mine");
  write_file(dir / "outside/a.txt", "uploaded");
  // Large enough that a copy cut short would show in the size checked below.
  write_file(dir / "outside/b.bin", std::string(300000, 'b'));
  fs::create_directories(dir / "outside/folder");
  auto host = host_over(root);
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='Mount folder']");
  // Uploads go to the folder on screen, so opening "sub" first makes them land there and not in
  // the mounted root.
  page.open_item("sub");
  // Two good files come before a folder and a missing path. The bad ones must not undo the good
  // ones, and the status names each with its reason.
  host->upload_paths = {(dir / "outside/a.txt").string(), (dir / "outside/b.bin").string(),
                        (dir / "outside/folder").string(), (dir / "outside/gone.txt").string()};
  app.click("//button[normalize-space(.)='Upload']");
  EXPECT_EQ(text_of(read_file(root / "sub/a.txt")), "mine");
  EXPECT_EQ(text_of(read_file(root / "sub/a (2).txt")), "uploaded");
  EXPECT_EQ(fs::file_size(root / "sub/b.bin"), 300000u);
  EXPECT_EQ(page.status(), "Uploaded 2 files; skipped folder (a folder), gone.txt (not found)");
  // "a (2).txt" comes before "a.txt" because a blank has a lower code than a dot.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"sub/a (2).txt", "sub/a.txt", "sub/b.bin"}));

  // A drop from the desktop, by path.
  ui_runtime::DragData drop;
  drop.has_files = true;
  drop.files = std::make_shared<DroppedPaths>(std::vector<std::string>{(dir / "outside/a.txt").string()});
  app.dispatch("//*[@data-file-explorer-drop]", "drop", drop);
  // "a.txt" and "a (2).txt" are both taken by now, so the number goes up to 3 instead of replacing
  // the earlier upload.
  EXPECT_EQ(text_of(read_file(root / "sub/a (3).txt")), "uploaded");
  EXPECT_EQ(page.status(), "Uploaded 1 file");
}

TEST(MountedFolder, CancelledAndSecondPicksKeepTheHostVolume) {
  TempDir dir;
  write_file(dir / "one/1.txt", "1");
  write_file(dir / "two/2.txt", "2");
  auto host = host_over(dir / "one");
  // The list is shared by pointer, so every copy of the callback draws from the same queue. An
  // empty path stands for a cancelled pick.
  auto picks = std::make_shared<std::vector<fs::path>>(std::vector<fs::path>{"", dir / "one", dir / "two"});
  host->pick = [picks]() -> volume::VolumeResult<Volume> {
    // Each pick uses up one entry. The three entries match the three mount clicks below; front()
    // on an empty vector is undefined, so another click needs another entry.
    const fs::path next = picks->front();
    picks->erase(picks->begin());
    if (next.empty()) return std::unexpected(volume::VolumeError::cancelled());
    return open_native(next);
  };
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='Mount folder']");  // cancelled: silent
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"host.txt"}));
  EXPECT_EQ(page.status(), "Ready");
  app.click("//button[@title='Mount folder']");
  app.click("//button[@title='Mount folder']");
  // The second mount replaces the first, and its files alone are listed.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"2.txt"}));
  app.click("//button[.='Use demo volume']");
  // Leaving goes straight to the host's volume, not back to folder "one", so a second mount must
  // not store the first as the volume to return to.
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"host.txt"}));
  // The volume that the host itself sees has to be back too, not only the listing on the page.
  EXPECT_EQ(page.host().volume_signal->peek()->display_root(), "Drive");
}
