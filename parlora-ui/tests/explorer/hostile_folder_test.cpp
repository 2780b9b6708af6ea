// A mounted folder made to hurt: links inside and out, names with a line
// feed, a double quote, markup and bytes that are not UTF-8, and a folder
// of 10 000 entries. Nothing beside the folder changes, whatever is done.
#include <sys/stat.h>

#include <algorithm>

#include "explorer_page.hpp"
#include "parlora_ui/volume/native.hpp"
#include "volume_test_support.hpp"

using namespace explorer_test;
using volume_test::TempDir;
using volume_test::write_file;
namespace fs = std::filesystem;

namespace {

// Everything under `root` except the mounted folder's own tree.
std::map<std::string, std::string> beside(const fs::path& root) {
  auto all = volume_test::snapshot(root);
  // The snapshot names a link by where it leads; the only links are the
  // mounted folder's own.
  std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("mounted/") || kv.second.starts_with("->"); });
  return all;
}

}  // namespace

TEST(HostileFolder, NothingOutsideChangesAndNamesStayText) {
  TempDir dir;
  const fs::path root = dir / "mounted";
  write_file(dir / "outside/secret.txt", "secret");
  write_file(dir / "outside/keep/deep.txt", "deep");
  write_file(root / "inside.txt", "inside");
  write_file(root / "line\nfeed.txt", "lf");
  write_file(root / "quo\"te.txt", "quote");
  write_file(root / "<b>bold<i>.txt", "markup");
  write_file(root / "bad\xff.txt", "bytes");
  write_file(root / "\u202Etxt.exe", "looks like text");
  fs::create_symlink("inside.txt", root / "link-in");
  fs::create_symlink("../outside/secret.txt", root / "link-out");
  fs::create_symlink("../outside", root / "link-dir-out");
  fs::create_directories(root / "many");
  for (int i = 0; i < 10000; ++i) write_file(root / "many" / ("f" + std::to_string(i) + ".txt"), "x");
  const auto before = beside(dir.path());

  auto host = std::make_shared<Host>();
  host->props.allow_mount = true;
  host->props.import_label = "Import";
  host->props.allow_download = true;
  host->pick = [root] { return open_native(root); };
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='Mount folder']");
  const auto names = page.shown();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "many");
  const std::string html = page.html();
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_NE(html.find("&lt;b&gt;bold&lt;i&gt;.txt"), std::string::npos);
  EXPECT_TRUE(app.find("//i").empty());
  EXPECT_EQ(app.text(page.item("line\nfeed.txt") + "//span"), "line\nfeed.txt");
  EXPECT_EQ(app.text(page.item("quo\"te.txt") + "//span"), "quo\"te.txt");
  EXPECT_EQ(app.find(page.item("bad\xef\xbf\xbd.txt")).size(), 1u);  // shown with U+FFFD
  // A right-to-left override cannot make "exe" pass for "txt".
  EXPECT_EQ(app.text(page.item("\u202Etxt.exe") + "//span"), "<U+202E>txt.exe");

  // A marquee whose hit test answers the line-feed name selects it alone.
  app.document().set_responder([](ui_runtime::testing::TestEvaluation& e) {
    if (e.script().find("data-explorer-item") != std::string::npos) e.reply(support::Json(std::string("[\"line\\nfeed.txt\"]")));
  });
  ui_runtime::PointerData down;
  down.mouse = ui_runtime::testing::mouse_at(300, 300);
  app.dispatch("//*[@data-file-explorer-drop]", "pointerdown", down);
  ui_runtime::PointerData move = down;
  move.mouse.client_x = 10;
  move.mouse.client_y = 20;
  app.dispatch("//*[@data-file-explorer-drop]", "pointermove", move);
  EXPECT_EQ(app.dom().attribute(app.find_one("//div[contains(@class,'pointer-events-none fixed')]"), "style"),
            "left:10px;top:20px;width:290px;height:280px;");
  app.dispatch("//*[@data-file-explorer-drop]", "pointerup", move);
  const auto rings = app.find("//*[@data-explorer-item][contains(@class,'ring-2')]");
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(app.dom().attribute(rings[0], "data-explorer-item"), "line\nfeed.txt");

  // Downloading it: the script suggests the name with the line feed
  // replaced.
  page.menu("line\nfeed.txt", "Download");
  const auto& evals = app.document().evaluations();
  EXPECT_NE(evals.back()->script().find("a.download = \"line_feed.txt\";"), std::string::npos)
      << evals.back()->script().substr(0, 400);

  // Compressing a selection with links out of the folder: they are left
  // out and named, the rest is packed.
  page.click_item("inside.txt");
  page.click_item("link-out", true);
  page.click_item("link-dir-out", true);
  page.menu("inside.txt", "Compress\u2026");
  page.type_into("//div[contains(@class,'flex-col gap-2')]/input[1]", "linked");
  page.dialog_button("Create");
  EXPECT_EQ(page.status(),
            "Created linked.zip; skipped what could not be read: link-out (path escapes volume root), "
            "link-dir-out (path escapes volume root)");
  const auto packed = volume_test::run("7zz l -slt " + volume_test::shell_quote((root / "linked.zip").string()));
  EXPECT_NE(packed.second.find("Path = inside.txt"), std::string::npos) << packed.second;
  EXPECT_EQ(packed.second.find("secret"), std::string::npos) << packed.second;
  page.click_item("linked.zip");
  page.menu("linked.zip", "Delete");
  page.dialog_button("Delete");

  // Links: deleting one removes the link, never what it points at.
  for (const std::string link : {"link-out", "link-dir-out", "link-in"}) {
    page.click_item(link);
    page.menu(link, "Delete");
    EXPECT_EQ(app.text("//div[contains(@class,'max-w-3xl')]//p"), "Delete \"" + link + "\"?");
    page.dialog_button("Delete");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / link))) << link;
  }
  EXPECT_TRUE(fs::exists(root / "inside.txt"));

  // Names that would leave the folder, in every dialog that names something.
  page.click_item("quo\"te.txt");
  page.menu("quo\"te.txt", "Rename");
  for (const char* bad : {"../../escaped", "..", "/etc/x"}) {
    page.type_into("//div[contains(@class,'max-w-3xl')]//input", bad);
    page.dialog_button("OK");
    EXPECT_TRUE(page.has_dialog("Rename"));
  }
  page.type_into("//div[contains(@class,'max-w-3xl')]//input", std::string("a\0b", 3));
  page.dialog_button("OK");
  EXPECT_EQ(page.status(), "Invalid name");
  page.dialog_button("Cancel");
  page.menu("quo\"te.txt", "Compress\u2026");
  page.type_into("//div[contains(@class,'flex-col gap-2')]/input[1]", "../../escaped.zip");
  page.dialog_button("Create");
  EXPECT_EQ(page.status(), "Invalid name");
  page.dialog_button("Cancel");

  // Moving things into themselves and onto the links' old places.
  page.drag("many", page.item("many"));
  page.drag("inside.txt", "//nav[@aria-label='Breadcrumb']/button[1]");  // its own folder: nothing to do

  // The big folder: listed whole, selected, packed and deleted.
  page.open_item("many");
  EXPECT_EQ(app.find("//*[@data-explorer-item]").size(), 10000u);
  ui_runtime::KeyboardData ctrl_a = ui_runtime::testing::key("a");
  ctrl_a.modifiers.ctrl = true;
  app.dispatch("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", "keydown", ctrl_a);
  EXPECT_EQ(app.find("//*[@data-explorer-item][contains(@class,'ring-2')]").size(), 10000u);
  page.menu("many/f0.txt", "Compress\u2026");
  page.type_into("//div[contains(@class,'flex-col gap-2')]/input[1]", "all");
  page.dialog_button("Create");
  ASSERT_TRUE(fs::exists(root / "many/all.zip"));
  EXPECT_EQ(volume_test::run("7zz t " + volume_test::shell_quote((root / "many/all.zip").string())).first, 0);
  page.click_item("many/f0.txt");
  page.click_item("many/f9999.txt", false, true);
  page.menu("many/f5000.txt", "Delete");
  EXPECT_EQ(app.text("//div[contains(@class,'max-w-3xl')]//p"), "Delete 10000 selected items?");
  page.dialog_button("Delete");
  EXPECT_EQ(page.shown(), (std::vector<std::string>{"many/all.zip"}));

  // Import of everything left: the name that is not UTF-8 cannot be read
  // back under its shown form, so it is left out and named, and the rest
  // comes in.
  app.click("//nav[@aria-label='Breadcrumb']/button[2]");
  app.click("//button[.='Import']");
  ASSERT_EQ(host->imports.size(), 1u);
  std::vector<std::string> imported;
  for (const auto& [name, bytes] : host->imports[0]) imported.push_back(name);
  std::sort(imported.begin(), imported.end());
  // The overriding name comes in as it is: only its showing is changed.
  EXPECT_EQ(imported, (std::vector<std::string>{"<b>bold<i>.txt", "inside.txt", "line\nfeed.txt", "many/all.zip", "quo\"te.txt",
                                                "\u202Etxt.exe"}));
  EXPECT_EQ(page.status(), "Imported; skipped what could not be read: bad\xef\xbf\xbd.txt (not found)");
  EXPECT_EQ(beside(dir.path()), before);
  EXPECT_EQ(volume_test::text_of(volume_test::read_file(dir / "outside/secret.txt")), "secret");
}
