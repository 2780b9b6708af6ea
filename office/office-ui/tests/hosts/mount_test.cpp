// The open road as the drive runs it, in the in-memory DOM: a file of each
// kind opened through the registry, prepared with each open-as key and
// mounted, the host that shows for it, the save reaching the caller's
// newest callback, and a host kept or replaced when the payload changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/apps.hpp"
#include "office/blank.hpp"
#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office/spreadsheet/workbook.hpp"
#include "office_ui/hosts/mount.hpp"
#include "quarn_test_paths.hpp"

namespace oa = office::apps;
namespace hs = office_ui::hosts;
using ui_runtime::testing::TestApp;

namespace {

oa::Bytes file_bytes(std::string_view text) { return oa::Bytes(text.begin(), text.end()); }

oa::Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

hs::PreparedOpen prepared(std::string_view name, const oa::Bytes& content,
                          std::optional<std::string_view> key = std::nullopt) {
  auto opened = oa::AppRegistry::builtin().open(name, content);
  EXPECT_TRUE(opened) << name << ": " << (opened ? "" : opened.error().text());
  if (!opened) return {};
  auto p = hs::PreparedOpen::from_open(name, content, std::move(opened->document), key);
  EXPECT_TRUE(p) << name << ": " << (p ? "" : p.error());
  return p ? std::move(*p) : hs::PreparedOpen{};
}

// What the caller saw of the host's calls, and which render's closures saw it.
struct Seen {
  std::vector<std::pair<int, std::size_t>> saves;  // render number, byte count
  std::vector<std::pair<int, bool>> dirty;
};

// The drive's side: the payload and file name in signals, new closures at
// every render (the handles stay, pointed at the newest closure).
struct DriveState {
  ui_runtime::Signal<hs::PreparedOpen> payload;
  ui_runtime::Signal<std::string> name;
  ui_runtime::Signal<int> render;
};
struct DriveProps {
  std::shared_ptr<Seen> seen;
  std::shared_ptr<DriveState> state;
  hs::PreparedOpen first;
  std::string first_name;
  bool read_only = false;
  friend bool operator==(const DriveProps& a, const DriveProps& b) { return a.seen == b.seen; }
};
ui_runtime::Element Drive(const DriveProps& p) {
  auto payload = ui_runtime::use_signal(p.first);
  auto name = ui_runtime::use_signal(p.first_name);
  auto render = ui_runtime::use_signal(0);
  p.state->payload = payload;
  p.state->name = name;
  p.state->render = render;
  const int n = render.read();
  auto seen = p.seen;
  return ui_runtime::h("div").attr("id", "drive").child(ui_runtime::component(
      hs::MountPreparedApp,
      hs::MountPreparedAppProps{payload.read(), name.read(),
                                [seen, n](std::vector<std::uint8_t> b) { seen->saves.emplace_back(n, b.size()); },
                                [seen, n](bool d) { seen->dirty.emplace_back(n, d); }, p.read_only}));
}

struct Mounted {
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<DriveState> state = std::make_shared<DriveState>();
  std::unique_ptr<TestApp> app;
  Mounted(hs::PreparedOpen payload, std::string name, bool read_only = false) {
    app = std::make_unique<TestApp>(Drive, DriveProps{seen, state, std::move(payload), std::move(name), read_only});
    app->start();
  }
};

// Which host shows: each host by its own markup, the sheet
// host shows its grid, the viewer its media element.
std::string shown(TestApp& app) {
  if (app.renders("TextMarkdownAppHost") > 0 && !app.find("//div[@id='drive']/*").empty()) return "text";
  if (app.renders("SlideDeckAppHost") > 0) return "slides";
  if (!app.find("//span[text()='Word processor \u00B7 office']").empty())
    return "word " + app.text("//div[contains(@class,'bg-zv-header px-3')]/span[1]");
  if (!app.find("//div[@id='drive']/div[contains(@class,'np-app')]").empty()) return "notes";
  if (!app.find("//*[@title='Save']").empty() || !app.find("//div[@id='drive']//table").empty() ||
      app.renders("SpreadsheetAppHost") > 0)
    return "sheet";
  for (const char* tag : {"img", "video", "audio", "iframe"})
    if (!app.find(std::string("//div[@id='drive']//") + tag).empty()) return std::string("viewer ") + tag;
  return "nothing";
}

}  // namespace

TEST(MountPreparedApp, EachKindOfFileShowsInItsHost) {
  const oa::Bytes lo_docx = read_file(std::filesystem::path(QUARN_SOURCE_DIR) /
                                      "fuzz/corpus/office_import_docx/libreoffice-fixture.docx");
  ASSERT_FALSE(lo_docx.empty());
  office::spreadsheet::SpreadsheetWorkbook book;
  ASSERT_TRUE(book.set_text(book.active_sheet, 1, 1, "42"));
  const oa::Bytes xlsx = *book.export_as(office::spreadsheet::ExportFormat::Xlsx);
  const oa::Bytes note = *office::notes::io::export_note(office::notes::seed::seed_workspace());
  const struct {
    const char* name;
    oa::Bytes content;
    std::optional<std::string_view> key;
    std::string host;
    std::size_t payload;  // the variant's index
  } cases[] = {
      {"report.docx", lo_docx, std::nullopt, "word report.docx", 2},
      {"report.docx", lo_docx, "text", "text", 0},
      {"notes.md", file_bytes("# Notes\nbody"), std::nullopt, "text", 0},
      {"notes.md", file_bytes("# Notes\nbody"), "word", "word notes.md", 1},
      {"plain.txt", file_bytes("just text"), std::nullopt, "text", 0},
      {"table.csv", file_bytes("a,b\n1,2\n"), std::nullopt, "sheet", 3},
      {"book.json", file_bytes("{\"Data\": [[\"1\", \"2\"]]}"), std::nullopt, "sheet", 4},
      {"book.xlsx", xlsx, std::nullopt, "sheet", 5},
      {"deck.pptx", *office::blank::blank_file_bytes("slides"), std::nullopt, "slides", 6},
      {"sample.note", note, std::nullopt, "notes", 7},
      {"pic.png", file_bytes("\x89PNG"), std::nullopt, "viewer img", 8},
      {"clip.mp4", file_bytes("...."), std::nullopt, "viewer video", 9},
      {"tone.wav", file_bytes("RIFF"), std::nullopt, "viewer audio", 10},
      {"paper.pdf", file_bytes("%PDF-1.4"), std::nullopt, "viewer iframe", 11},
  };
  for (const auto& c : cases) {
    hs::PreparedOpen p = prepared(c.name, c.content, c.key);
    EXPECT_EQ(p.value.index(), c.payload) << c.name;
    Mounted m(std::move(p), c.name);
    EXPECT_EQ(shown(*m.app), c.host) << c.name;
    // The mount adds nothing around the host (the spreadsheet and word
    // hosts bring their own style element beside their window, the slides
    // host two).
    if (c.host != "text") {
      const bool styled = c.host == "sheet" || c.host.starts_with("word ");
      const bool two_beside = c.host == "slides" || c.host == "notes";
      EXPECT_EQ(m.app->find("//div[@id='drive']/*").size(), two_beside ? 3u : styled ? 2u : 1u) << c.name;
    }
  }
}

TEST(MountPreparedApp, ASaveReachesTheNewestCallbacks) {
  Mounted m(prepared("table.csv", file_bytes("a,b\n1,2\n")), "table.csv");
  ASSERT_EQ(shown(*m.app), "sheet");
  // The drive renders again with fresh closures (and the same payload).
  m.state->render.set(1);
  m.app->settle();
  ASSERT_FALSE(m.app->find("//button[@title='Save']").empty());
  m.app->click("//button[@title='Save']");
  ASSERT_EQ(m.seen->saves.size(), 1u);
  EXPECT_EQ(m.seen->saves[0].first, 1) << "the save went to an old closure";
  EXPECT_GT(m.seen->saves[0].second, 0u);
  ASSERT_FALSE(m.seen->dirty.empty());
  EXPECT_EQ(m.seen->dirty.back(), (std::pair<int, bool>{1, false}));

  // Read-only reaches the host: it offers no Save.
  Mounted ro(prepared("table.csv", file_bytes("a,b\n")), "table.csv", true);
  EXPECT_TRUE(ro.app->find("//button[@title='Save']").empty());
}

TEST(MountPreparedApp, AHostIsKeptForItsKindAndReplacedForAnother) {
  const oa::Bytes docx = *office::blank::blank_file_bytes("word");
  Mounted m(prepared("a.docx", docx), "a.docx");
  const auto first = m.app->find_one("//div[@id='drive']/div");
  EXPECT_EQ(m.app->renders("WordAppHost"), 1u);
  // Another DOCX: the same host, given the new props.
  m.state->payload.set(hs::PreparedOpen{hs::DocxPayload{file_bytes("PK\x03\x04 other")}});
  m.state->name.set("b.docx");
  m.app->settle();
  EXPECT_EQ(m.app->renders("WordAppHost"), 2u);
  EXPECT_EQ(m.app->find_one("//div[@id='drive']/div"), first);
  EXPECT_EQ(shown(*m.app), "word b.docx");
  // An equal payload and name render nothing again.
  m.state->payload.set(hs::PreparedOpen{hs::DocxPayload{file_bytes("PK\x03\x04 other")}});
  m.app->settle();
  EXPECT_EQ(m.app->renders("WordAppHost"), 2u);
  // A picture: the viewer takes the word host's place.
  m.state->payload.set(hs::PreparedOpen{hs::ImagePayload{{"cat.png", file_bytes("png")}}});
  m.app->settle();
  EXPECT_EQ(shown(*m.app), "viewer img");
  EXPECT_EQ(m.app->text("//div[@id='drive']/div/div[1]"), "cat.png") << "the media file's own name";
}
