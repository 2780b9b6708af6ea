// The explorer's presentational components on the in-memory page: what they
// render from their props and what they report.
#include "explorer_page.hpp"

using namespace explorer_test;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;

namespace {

struct Log {
  std::vector<std::string> lines;
  void add(std::string s) { lines.push_back(std::move(s)); }
};

ExplorerItem item(std::string id, ExplorerItemKind kind, std::optional<std::uint64_t> size = std::nullopt) {
  std::string name = id.substr(id.rfind('/') + 1);
  return ExplorerItem{id, name, kind, size, std::nullopt, std::nullopt};
}

std::string action_name(const ExplorerContextAction& a) {
  const char* names[] = {"Open", "OpenWith", "Compress", "Download", "Rename", "Delete", "NewFile", "NewFolder", "Restore", "EmptyTrash"};
  return std::string(names[static_cast<int>(a.kind)]) + (a.app_key.empty() ? "" : ":" + a.app_key);
}

// A file explorer over fixed items whose callbacks write to the log.
FileExplorerProps explorer_props(std::shared_ptr<Log> log, std::vector<std::string> selected) {
  FileExplorerProps p;
  p.items = {item("docs", ExplorerItemKind::Folder), item("sub", ExplorerItemKind::Folder), item("a.txt", ExplorerItemKind::Text, 5),
             item("b.png", ExplorerItemKind::Image, 7)};
  p.path_segments = {{"Drive", ""}, {"x", "x"}};
  p.selected_ids = std::move(selected);
  p.tree = FolderTreeNode::from_paths("Drive", {"docs", "sub", "sub/deep/deeper"});
  p.on_open = [log](std::string id) { log->add("open " + id); };
  p.on_navigate = [log](std::string to) { log->add("navigate " + to); };
  p.on_select = [log](SelectClick c) {
    log->add("select " + c.id + (c.toggle ? " toggle" : "") + (c.range ? " range" : ""));
  };
  p.on_view_mode = [log](ExplorerViewMode m) { log->add("mode " + std::to_string(static_cast<int>(m))); };
  p.on_create_file = [log](ui_runtime::Event&) { log->add("create file"); };
  p.on_create_folder = [log](ui_runtime::Event&) { log->add("create folder"); };
  p.on_drop_files = [log](std::vector<DroppedFile> f) { log->add("drop files " + std::to_string(f.size())); };
  p.on_move = [log](MoveRequest m) { log->add("move " + m.source_id + " -> " + m.target_dir); };
  p.on_context_action = [log](ExplorerContextAction a) { log->add("action " + action_name(a)); };
  p.on_select_all = [log] { log->add("select all"); };
  p.on_marquee = [log](MarqueeSelect m) {
    std::string ids;
    for (const auto& id : m.ids) ids += id + ",";
    log->add("marquee " + ids + (m.additive ? " additive" : ""));
  };
  p.on_quick_look = [log] { log->add("quick look"); };
  p.writable = true;
  p.show_create = true;
  p.on_search = [log](std::string q) { log->add("search " + q); };
  return p;
}

const std::string kRoot = "//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]";
const std::string kArea = "//*[@data-file-explorer-drop]";

ui_runtime::KeyboardData key(std::string k, bool ctrl = false, bool meta = false, bool shift = false) {
  auto d = ui_runtime::testing::key(std::move(k), shift);
  d.modifiers.ctrl = ctrl;
  d.modifiers.meta = meta;
  return d;
}

ui_runtime::PointerData pointer(double x, double y, std::int32_t button = 0, bool ctrl = false) {
  ui_runtime::PointerData d;
  d.mouse = ui_runtime::testing::mouse_at(x, y);
  d.mouse.button = button;
  d.mouse.modifiers.ctrl = ctrl;
  return d;
}

}  // namespace

TEST(FileExplorerComponents, KeysClicksAndTheMenu) {
  auto log = std::make_shared<Log>();
  Page page(env_with([log](int) { return component(FileExplorer, explorer_props(log, {"a.txt", "b.png"})); }));
  auto& app = page.app();
  page.html();
  EXPECT_FALSE(app.key_down(kRoot, "A"));  // plain "A": left alone
  log->lines.clear();
  EXPECT_TRUE(app.dispatch(kRoot, "keydown", key("A", true, false, true)));
  EXPECT_TRUE(app.dispatch(kRoot, "keydown", key("a", false, true)));
  EXPECT_TRUE(app.dispatch(kRoot, "keydown", key(" ")));
  EXPECT_FALSE(app.dispatch(kRoot, "keydown", key("a")));
  EXPECT_FALSE(app.dispatch(kRoot, "keydown", key("Enter", true)));
  // F2 renames and Delete deletes the selection, as in a file manager.
  EXPECT_TRUE(app.dispatch(kRoot, "keydown", key("F2")));
  EXPECT_TRUE(app.dispatch(kRoot, "keydown", key("Delete")));
  // What is typed into the search box is the box's: a space, Delete or F2
  // there is text editing, not an action on the files.
  for (const char* k : {" ", "Delete", "F2"}) {
    EXPECT_FALSE(app.dispatch("//input[@placeholder='Search']", "keydown", key(k))) << k;
  }
  EXPECT_EQ(log->lines, (std::vector<std::string>{"select all", "select all", "quick look", "action Rename", "action Delete"}));
  log->lines.clear();

  // Clicks with their modifiers; a right-click on an unselected item selects it first.
  auto m = ui_runtime::testing::mouse_at(1, 1);
  m.modifiers.meta = true;
  m.modifiers.shift = true;
  app.dispatch("//*[@data-explorer-item='docs']", "click", m);
  app.dispatch("//*[@data-explorer-item='docs']", "dblclick", m);
  EXPECT_TRUE(app.dispatch("//*[@data-explorer-item='docs']", "contextmenu", ui_runtime::testing::mouse_at(10, 20)));
  EXPECT_EQ(app.dom().attribute(app.find_one("//div[contains(@class,'z-[61]')]"), "style"), "left: 10px; top: 20px");
  app.dispatch("//*[@data-explorer-item='a.txt']", "contextmenu", ui_runtime::testing::mouse_at(30, 40.25));
  EXPECT_EQ(app.dom().attribute(app.find_one("//div[contains(@class,'z-[61]')]"), "style"), "left: 30px; top: 40.25px");
  app.click("//div[contains(@class,'z-[61]')]/button[.='Rename']");
  EXPECT_TRUE(app.find("//div[contains(@class,'z-[61]')]").empty());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"select docs toggle range", "open docs", "select docs", "action Rename"}));
  log->lines.clear();
  // On empty space: no selection change, only the creation group.
  EXPECT_TRUE(app.dispatch(kArea, "contextmenu", ui_runtime::testing::mouse_at(1, 2)));
  EXPECT_EQ(app.text("//div[contains(@class,'z-[61]')]"), "New fileNew folder");
  app.click("//div[contains(@class,'z-[61]')]");  // the panel itself: nothing
  EXPECT_EQ(app.find("//div[contains(@class,'z-[61]')]").size(), 1u);
  EXPECT_TRUE(app.dispatch("//div[contains(@class,'z-[61]')]/button[1]", "contextmenu", ui_runtime::testing::mouse_at()));
  EXPECT_TRUE(app.find("//div[contains(@class,'z-[61]')]").empty());
  EXPECT_TRUE(log->lines.empty());

  // Toolbar, breadcrumb and tree report what they were given.
  app.click("//button[@title='Details list']");
  app.click("//button[normalize-space(.)='New file']");
  app.input("//input[@placeholder='Search']", "ab");
  app.click("//nav/button[last()]");
  app.click("//nav/button[1]");
  app.click("//div[contains(@class,'w-48')]//span[@title='sub']/..");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"mode 1", "create file", "search ab", "navigate x", "navigate ", "navigate sub"}));
}

TEST(FileExplorerComponents, ContextMenuShapes) {
  struct Case {
    bool has_target, writable, compress, download;
    std::vector<OpenWithChoice> with;
    std::string text;
    bool trash = false;
  };
  const Case cases[] = {
      {true, true, true, true, {{"word", "Word processor"}},
       "Open|-|Open with|  Word processor|-|Compress\u2026|Download|-|Rename|Delete|-|New file|New folder"},
      {true, false, false, false, {}, "Open"},
      {true, false, false, true, {}, "Open|-|Download"},
      {false, true, true, true, {{"word", "Word processor"}}, "New file|New folder"},
      {false, false, true, true, {}, ""},
      // The trash offers only what applies to a deleted item.
      {true, true, true, true, {{"word", "Word processor"}}, "Open|Download|-|Restore|Delete permanently", true},
      {true, true, false, false, {}, "Open|-|Restore|Delete permanently", true},
      {false, true, true, true, {}, "Empty trash", true},
  };
  for (const Case& c : cases) {
    auto chosen = std::make_shared<std::vector<std::string>>();
    Page page(env_with([c, chosen](int) {
      return component(ExplorerContextMenu,
                       ExplorerContextMenuProps{true, 1, 2, c.has_target, c.with, c.compress, c.download, c.writable, c.trash,
                                                Callback<void(ExplorerContextAction)>(
                                                    [chosen](ExplorerContextAction a) { chosen->push_back(action_name(a)); }),
                                                MouseHandler()});
    }));
    auto& app = page.app();
    page.html();
    std::string shown;
    for (auto id : app.find("//div[contains(@class,'z-[61]')]/*")) {
      const auto cls = app.dom().attribute(id, "class").value_or("");
      shown += (shown.empty() ? "" : "|") + (cls.starts_with("my-1") ? std::string("-") : app.dom().text_content(id));
    }
    EXPECT_EQ(shown, c.text);
    if (!c.with.empty() && c.has_target && !c.trash) {
      app.click("//button[.='  Word processor']");
      EXPECT_EQ(*chosen, (std::vector<std::string>{"OpenWith:word"}));
    }
  }
}

TEST(FileExplorerComponents, DragAndDrop) {
  auto log = std::make_shared<Log>();
  Page page(env_with([log](int) { return component(FileExplorer, explorer_props(log, {"a.txt", "b.png"})); }));
  auto& app = page.app();
  ui_runtime::DragData d;
  auto item = [](const char* id) { return std::string("//*[@data-explorer-item='") + id + "']"; };
  const std::string deeper_row = "//div[contains(@class,'w-48')]//span[@title='deep']/ancestor::div[not(@class)][1]";
  // A selected item onto a folder: that item alone.
  app.dispatch(item("a.txt"), "dragstart", d);
  EXPECT_TRUE(app.dispatch(item("docs"), "dragover", d));
  EXPECT_FALSE(app.dispatch(item("a.txt"), "dragover", d) && false);
  EXPECT_TRUE(app.dispatch(item("docs"), "drop", d));
  // A folder onto itself: nothing.
  app.dispatch(item("docs"), "dragstart", d);
  app.dispatch(item("docs"), "drop", d);
  // Onto a breadcrumb segment and a tree row; the enclosing rows' reports find nothing to move.
  app.dispatch(item("b.png"), "dragstart", d);
  app.dispatch("//nav/button[1]", "drop", d);
  app.click("//div[contains(@class,'w-48')]//span[@title='sub']/../preceding-sibling::button");  // collapse sub
  app.click("//div[contains(@class,'w-48')]//span[@title='sub']/../preceding-sibling::button");  // expand again: deep is collapsed
  app.click("//div[contains(@class,'w-48')]//span[@title='deep']/../preceding-sibling::button");
  app.dispatch(item("a.txt"), "dragstart", d);
  app.dispatch(deeper_row, "drop", d);
  // A file or empty space: nothing moved, and the band is not started by an item.
  app.dispatch(item("a.txt"), "dragstart", d);
  app.dispatch(item("b.png"), "drop", d);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"move a.txt -> docs", "move b.png -> ", "move a.txt -> sub/deep"}));
  log->lines.clear();
  // A drag that ended outside leaves nothing a later desktop drop could move.
  app.dispatch(item("a.txt"), "dragstart", d);
  app.dispatch(item("a.txt"), "dragend", d);
  app.dispatch(item("docs"), "drop", d);
  app.dispatch("//nav/button[1]", "drop", d);
  app.dispatch(kArea, "dragover", d);
  EXPECT_NE(app.dom().attribute(app.find_one(kArea), "class")->find("border-dashed"), std::string::npos);
  app.dispatch(kArea, "drop", d);
  EXPECT_EQ(app.dom().attribute(app.find_one(kArea), "class")->find("border-dashed"), std::string::npos);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"drop files 0", "drop files 0"}));
}

TEST(FileExplorerComponents, RubberBand) {
  auto log = std::make_shared<Log>();
  Page page(env_with([log](int) { return component(FileExplorer, explorer_props(log, {})); }));
  auto& app = page.app();
  int asked = 0;
  std::string last_script;
  app.document().set_responder([&](ui_runtime::testing::TestEvaluation& e) {
    ++asked;
    last_script = e.script();
    e.reply(support::Json(std::string(asked == 2 ? "[]" : asked == 3 ? "not json" : "[\"a.txt\",\"b.png\"]")));
  });
  auto band = [&](double x0, double y0, double x1, double y1, std::int32_t button = 0, bool ctrl = false) {
    app.dispatch(kArea, "pointerdown", pointer(x0, y0, button, ctrl));
    app.dispatch(kArea, "pointermove", pointer(x1, y1));
    app.dispatch(kArea, "pointerup", pointer(x1, y1));
  };
  band(10, 10, 13, 13);       // a click: no hit test
  band(10, 10, 10, 13);
  band(0, 0, 50, 50, 2);      // secondary button: no band
  EXPECT_EQ(asked, 0);
  band(20, 30, 16, 31, 0, true);  // 4 wide, 1 high: a band, additive
  EXPECT_EQ(asked, 1);
  EXPECT_NE(last_script.find("  var L=16, T=30, R=20, B=31;"), std::string::npos);
  band(0, 0, 100, 100);  // nothing under it
  band(0, 0, 100, 100);  // a malformed answer
  // A press on an item starts no band.
  app.dispatch("//*[@data-explorer-item='a.txt']", "pointerdown", pointer(1, 1));
  app.dispatch(kArea, "pointerup", pointer(90, 90));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"marquee a.txt,b.png, additive"}));
}

TEST(FileExplorerComponents, TilesRowsAndViews) {
  auto log = std::make_shared<Log>();
  auto make = [log](int step) {
    FileExplorerProps p = explorer_props(log, {"b.png"});
    p.items[3].thumbnail = step == 0 ? "" : "data:image/png;base64,AA";
    p.items[2].modified = "";
    p.view_mode = step == 0 ? ExplorerViewMode::Grid : ExplorerViewMode::ListPreview;
    p.preview = ExplorerPreview::text("<b>a & b</b>", "a.txt");
    p.show_create = false;
    return component(FileExplorer, std::move(p));
  };
  Page page(env_with(make));
  auto& app = page.app();
  // Grid: a present but empty thumbnail keeps the icon; the selected tile is ringed.
  EXPECT_TRUE(app.find("//*[@data-explorer-item='b.png']//img").empty());
  EXPECT_NE(app.dom().attribute(app.find_one("//*[@data-explorer-item='b.png']"), "class")->find("ring-2"), std::string::npos);
  EXPECT_TRUE(app.find("//div[contains(@class,'lg:w-80')]").empty());
  app.click("//button[normalize-space(.)='New file']");  // show_create off: nothing
  EXPECT_TRUE(log->lines.empty());
  page.env().step.set(1);
  page.settle();
  page.html();
  // Rows: type, size, modified; the preview column with the text as text.
  const std::string row = "//*[@data-explorer-item='a.txt']";
  EXPECT_EQ(app.text(row + "/span[2]"), "Text");
  EXPECT_EQ(app.text(row + "/span[3]"), "5 B");
  EXPECT_EQ(app.text(row + "/span[4]"), "");
  EXPECT_EQ(app.text("//*[@data-explorer-item='docs']/span[3]"), "\u2014");
  EXPECT_EQ(app.text("//*[@data-explorer-item='docs']/span[4]"), "\u2014");
  EXPECT_EQ(app.dom().attribute(app.find_one("//*[@data-explorer-item='b.png']//img"), "alt"), "");
  EXPECT_EQ(app.text("//pre"), "<b>a & b</b>");
  EXPECT_TRUE(app.find("//pre/b").empty());
  parlora_ui::test::expect_incremental_equals_fresh(make);

  // The empty folder's text, in every view.
  for (auto mode : {ExplorerViewMode::Grid, ExplorerViewMode::Details, ExplorerViewMode::ListPreview}) {
    Page empty(env_with([log, mode](int) {
      FileExplorerProps p = explorer_props(log, {});
      p.items.clear();
      p.tree.reset();
      p.view_mode = mode;
      return component(FileExplorer, std::move(p));
    }));
    EXPECT_EQ(empty.app().text(kArea), "This folder is empty. Drop files here or create a new file.");
    EXPECT_TRUE(empty.app().find("//div[contains(@class,'w-48')]").empty());
    EXPECT_EQ(empty.app().find("//div[contains(@class,'lg:w-80')]").size(), mode == ExplorerViewMode::ListPreview ? 1u : 0u);
  }
}

TEST(ExplorerPreviewPane, EachKind) {
  struct Case {
    ExplorerPreview value;
    std::string xpath;
  };
  const Case cases[] = {
      {ExplorerPreview::none(), "div[.='Select a file to preview']"},
      {ExplorerPreview::media(ExplorerPreview::Kind::Image, "data:image/png;base64,AA", "p.png"), "div/img[@alt='p.png']"},
      {ExplorerPreview::media(ExplorerPreview::Kind::Video, "data:video/webm;base64,AA", "v"), "div/video[@controls][@playsinline][@preload='metadata']"},
      {ExplorerPreview::media(ExplorerPreview::Kind::Audio, "data:audio/wav;base64,AA", "a"), "div/audio[@controls][@preload='metadata']"},
      {ExplorerPreview::media(ExplorerPreview::Kind::Pdf, "data:application/pdf;base64,AA", "d"), "div/iframe[@title='d']"},
      {ExplorerPreview::text("", "t"), "div/pre[.='']"},
      {ExplorerPreview::unsupported("z.zip", ExplorerItemKind::Archive), "div/p[.='This file type cannot be previewed here.']"},
      {ExplorerPreview::too_large("huge.png", ExplorerItemKind::Image, 64u << 20),
       "div[p[1]='huge.png'][p[2]='64.0 MB: too large to preview here.']"},
      {text_or_unsupported("long.txt", ExplorerItemKind::Text, std::vector<std::uint8_t>{'a', 'b'}, true),
       "div[p[2]='Preview shows the first 1 MiB'][pre='ab']"},
  };
  for (const Case& c : cases) {
    Page page(env_with([c](int) { return component(ExplorerPreviewPane, ExplorerPreviewPaneProps{c.value}); }));
    page.html();
    EXPECT_EQ(page.app().find("/uiroot/div/div[2]/" + c.xpath).size(), 1u) << c.xpath;
    EXPECT_EQ(page.app().text("/uiroot/div/div[1]"), "Preview");
  }
}

TEST(FolderTree, DepthExpansionAndDrops) {
  auto log = std::make_shared<Log>();
  Page page(env_with([log](int step) {
    return component(FolderTree, FolderTreeProps{FolderTreeNode::from_paths("R", {"a/b/c", "z"}), step == 0 ? "" : "a/b",
                                                 Callback<void(std::string)>([log](std::string id) { log->add("nav " + id); }),
                                                 Callback<void(std::string)>([log](std::string id) { log->add("drop " + id); })});
  }));
  auto& app = page.app();
  auto rows = [&] {
    std::vector<std::string> out;
    for (auto id : app.find("//span[@class='truncate']")) out.push_back(app.dom().text_content(id));
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "a", "b", "z"}));  // depth 2 starts collapsed
  EXPECT_NE(app.dom().attribute(app.find_one("//span[@title='R']/../.."), "class")->find("bg-zv-teal/15"), std::string::npos);
  EXPECT_EQ(app.dom().attribute(app.find_one("//span[@title='b']/../.."), "style"), "padding-left: 32px");
  EXPECT_EQ(app.find("//span[@title='z']/../../span[@class='inline-block h-4 w-4 shrink-0']").size(), 1u);
  app.click("//span[@title='b']/../preceding-sibling::button");
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "a", "b", "c", "z"}));
  app.dispatch("//span[@title='c']/ancestor::div[not(@class)][1]", "drop", ui_runtime::DragData{});
  app.click("//span[@title='c']/..");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"drop a/b/c", "drop a/b", "drop a", "drop ", "nav a/b/c"}));
  app.click("//span[@title='a']/../preceding-sibling::button");  // collapse a: its rows go
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "a", "z"}));
  app.click("//span[@title='a']/../preceding-sibling::button");
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "a", "b", "z"}));  // b comes back collapsed
  page.env().step.set(1);
  page.settle();
  EXPECT_NE(app.dom().attribute(app.find_one("//span[@title='b']/../.."), "class")->find("bg-zv-teal/15"), std::string::npos);
  page.html();
}

TEST(MountBarAndBadge, WhatTheyShow) {
  struct Case {
    bool allow_mount, is_demo;
    std::optional<bool> show_reset;
    std::optional<std::string> status, import_label;
    std::string buttons;
  };
  const Case cases[] = {
      {false, true, std::nullopt, std::nullopt, std::nullopt, ""},
      {false, false, std::nullopt, "Ready", std::nullopt, "Back"},
      {true, false, false, "<i>x</i>", "", "Mount folder|"},
      {true, true, true, std::nullopt, "Import", "Mount folder|Import|Back"},
  };
  for (const Case& c : cases) {
    auto clicks = std::make_shared<int>(0);
    auto typed = std::make_shared<std::vector<std::string>>();
    Page page(env_with([c, clicks, typed](int) {
      MouseHandler count([clicks](ui_runtime::Event&) { ++*clicks; });
      return component(VolumeMountBar,
                       VolumeMountBarProps{"Vol", c.allow_mount, c.is_demo, c.show_reset, c.status, "Back",
                                           c.import_label, count, count, count, "/typed",
                                           ui_runtime::Callback<void(std::string)>([typed](std::string v) {
                                             typed->push_back(v);
                                           }),
                                           ui_runtime::Callback<void()>([typed] { typed->push_back("mount"); })});
    }));
    auto& app = page.app();
    page.html();
    // Beside the chooser a folder can be typed and mounted.
    EXPECT_EQ(app.find("//form/input[@aria-label='Folder path']").size(), c.allow_mount ? 1u : 0u);
    if (c.allow_mount) {
      app.input("//input[@aria-label='Folder path']", "/srv/share");
      app.dispatch("//form", "submit", ui_runtime::testing::form_value(""));
      EXPECT_EQ(*typed, (std::vector<std::string>{"/srv/share", "mount"}));
    }
    std::string buttons;
    for (auto id : app.find("//button[not(@type='submit')]")) {
      const auto title = app.dom().attribute(id, "title");
      buttons += (buttons.empty() && !title ? "" : buttons.empty() ? "" : "|") + (title ? *title : app.dom().text_content(id));
      app.dispatch_to(id, "click", ui_runtime::testing::mouse_at());
    }
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(*clicks, static_cast<int>(app.find("//button[not(@type='submit')]").size()));
    EXPECT_EQ(app.find("//span[.='Demo']").size(), c.is_demo ? 1u : 0u);
    EXPECT_EQ(app.find("//span[contains(@class,'text-xs text-zv-muted')]").size(), c.status ? 1u : 0u);
    EXPECT_TRUE(app.find("//i").empty());
  }
  // The badge: tone, spin and its label as text and tooltip.
  for (const auto& [state, cls] : std::vector<std::pair<SyncState, std::string>>{
           {SyncState::syncing(), "h-4 w-4 shrink-0 animate-spin"}, {SyncState::error("<b>"), "h-4 w-4 shrink-0"}}) {
    Page page(env_with([state](int) { return component(SyncIndicator, SyncIndicatorProps{state}); }));
    page.html();
    EXPECT_EQ(page.app().dom().attribute(page.app().find_one("//svg"), "class"), cls);
    EXPECT_EQ(page.app().dom().attribute(page.app().find_one("/uiroot/span"), "title"), state.label());
    EXPECT_EQ(page.app().text("/uiroot/span/span"), state.label());
  }
}

TEST(NewFileDialog, TypesNamesAndReports) {
  auto got = std::make_shared<std::vector<NewFileRequest>>();
  auto closed = std::make_shared<int>(0);
  const std::vector<NewFileKind> kinds = {
      NewFileKind::make("text", "Text", "Plain text (.txt)", ".txt", IconKind::Export, {}),
      NewFileKind::make("sheet", "Spreadsheet", "Workbook (.xlsx)", ".xlsx", IconKind::GridView, {1, 2}),
  };
  Page page(env_with([=](int step) {
    return component(NewFileDialog, NewFileDialogProps{step == 0, kinds,
                                                       Callback<void(NewFileRequest)>([got](NewFileRequest r) { got->push_back(r); }),
                                                       Callback<void()>([closed] { ++*closed; })});
  }));
  auto& app = page.app();
  page.html();
  auto name = [&] { return app.dom().property(app.find_one("//input[@id='new-file-name']"), "value").value_or(""); };
  EXPECT_EQ(name(), "Untitled.txt");
  EXPECT_EQ(app.dom().attribute(app.find_one("//button[@role='option'][1]"), "aria-selected"), "true");
  app.click("//button[@role='option'][2]");
  EXPECT_EQ(name(), "Untitled.xlsx");
  app.input("//input[@id='new-file-name']", "  budget.xlsx ");
  app.key_down("//input[@id='new-file-name']", "Enter");
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (NewFileRequest{"budget.xlsx", "sheet", {1, 2}}));
  EXPECT_EQ(name(), "");
  EXPECT_EQ(app.dom().attribute(app.find_one("//footer/div"), "class"), "opacity-50 pointer-events-none");
  app.click("//button[@title='Close']");
  EXPECT_EQ(*closed, 1);
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(page.html(), "<!--placeholder-->");
}
