// The office apps by extension, the blank and sample documents and the
// demo archive: the tables of names, bytes and texts a drive hands in, and
// every editable kind saved and opened again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../word/word_fixtures.hpp"
#include "office/apps.hpp"
#include "office/archive.hpp"
#include "office/blank.hpp"
#include "office/notes/io.hpp"
#include "office/slides/pptx.hpp"
#include "office/word/docx.hpp"

namespace oa = office::apps;
namespace ob = office::blank;
namespace om = office::model;
using oa::AppKind;
using oa::AppRegistry;
using oa::Bytes;
using word_fixture::describe_doc;
using word_fixture::StyleId;

namespace {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The registry's answer to a name and bytes: the kind's code, or the error text.
std::string open_text(std::string_view name, const Bytes& content) {
  auto opened = AppRegistry::builtin().open(name, content);
  if (!opened) return opened.error().text();
  return "kind " + std::to_string(static_cast<int>(opened->kind));
}

// A sheet opened from JSON: its sheet names and each sheet's first rows.
std::vector<std::string> sheet_cells(const office::spreadsheet::SpreadsheetWorkbook& book, std::uint32_t rows,
                                     std::uint32_t cols) {
  std::vector<std::string> out;
  for (const auto& name : book.sheet_names()) {
    std::string line = name + ":";
    for (std::uint32_t r = 1; r <= rows; ++r)
      for (std::uint32_t c = 1; c <= cols; ++c) line += " " + book.raw_value_string(name, r, c);
    out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(AppRegistry, ExtensionsAndTheAppsTheyPick) {
  const struct {
    const char* name;
    std::optional<std::string> ext;
  } extensions[] = {
      {"Report.DOCX", ".docx"}, {"notes.MD", ".md"},  {"archive.tar.gz", ".gz"}, {"README", std::nullopt},
      {"old.d/README", std::nullopt}, {".bashrc", ".bashrc"}, {"file.", "."}, {"a/b.c/d.TXT", ".txt"},
      {"dir/", std::nullopt}, {"x.\xC3\x84", ".\xC3\x84"}, {"UPPER.Png", ".png"},
  };
  for (const auto& c : extensions) EXPECT_EQ(oa::extension_of(c.name), c.ext) << c.name;

  const struct {
    const char* name;
    std::string content;
    std::string answer;
  } opens[] = {
      {"Report.DOCX", "", "load failed: not a ZIP/DOCX"},
      {"notes.MD", "# Title\nbody", "kind 0"},
      {"plain.txt", "", "kind 0"},
      {"table.csv", "a,b\n1,2\n", "kind 1"},
      {"book.json", "{}", "kind 1"},
      {"pics/cat.png", "not really a picture", "kind 4"},
      {"clip.MOV", "", "kind 5"},
      {"song.flac", "", "kind 6"},
      {"paper.pdf", "", "kind 7"},
      {"archive.tar.gz", "", "no app for type: .gz"},
      {"README", "", "no app for type: (none)"},
      {"old.d/README", "", "no app for type: (none)"},
      {".bashrc", "", "no app for type: .bashrc"},
      {"file.", "", "no app for type: ."},
      {"dir/", "", "no app for type: (none)"},
      {"x.\xC3\x84", "", "no app for type: .\xC3\x84"},
      {"deck.pptx", "text, not a package", "load failed: zip: not a ZIP archive"},
      {"book.note", "\x89PNG\r\n", "load failed: zip: not a ZIP archive"},
      {"bad.txt", "ok \xFF", "load failed: invalid utf-8 sequence of 1 bytes from index 3"},
      {"bad.csv", "\xE2\x82", "load failed: incomplete utf-8 byte sequence from index 0"},
      {"bad.md", "a\xE2\x28\xA1", "load failed: invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : opens) {
    const std::string answer = open_text(c.name, bytes(c.content));
    if (std::string(c.answer).starts_with("load failed: zip")) {
      // The package reader's own words follow its prefix.
      EXPECT_TRUE(answer.starts_with("load failed: ")) << c.name << ": " << answer;
      EXPECT_NE(answer, "load failed: ") << c.name;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
  }

  // The media apps copy the bytes as they are under the name's last part.
  auto cat = AppRegistry::builtin().open("pics/cat.png", bytes("not really a picture"));
  ASSERT_TRUE(cat);
  ASSERT_NE(cat->document.as_media(), nullptr);
  EXPECT_EQ(cat->document.as_media()->name, "cat.png");
  EXPECT_EQ(text(cat->document.as_media()->bytes), "not really a picture");
  EXPECT_EQ(cat->document.kind(), AppKind::Image);
}

TEST(AppRegistry, WordTextReadsHeadingsAndWritesThemPerExtension) {
  auto opened = AppRegistry::builtin().open("intro.txt", bytes("# Intro\n## Part\nbody\n### not a heading"));
  ASSERT_TRUE(opened);
  const auto* ed = opened->document.as_word();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(describe_doc(ed->document),
            (std::vector<std::string>{"Heading1: Intro", "Heading2: Part", "body", "### not a heading"}));
  const AppRegistry r = AppRegistry::builtin();
  EXPECT_EQ(text(*r.save("intro.txt", opened->document)), "Intro\nPart\nbody\n### not a heading");
  EXPECT_EQ(text(*r.save("intro.md", opened->document)), "# Intro\n## Part\nbody\n### not a heading");

  // Title gets "# ", Heading3 nothing.
  const auto doc = oa::OpenedDocument::word(office::edit::Editor(om::Document::from_paragraphs(
      {word_fixture::text_para("T", StyleId::Title), word_fixture::text_para("h3", StyleId::Heading3),
       word_fixture::text_para("x")})));
  EXPECT_EQ(text(*r.save("a.md", doc)), "# T\nh3\nx");
  EXPECT_EQ(text(*r.save("a.txt", doc)), "T\nh3\nx");

  // A name holding NUL is still read up to its extension.
  EXPECT_EQ(r.open(std::string("a\0b.txt", 7), bytes("x"))->kind, AppKind::Word);

  // An empty file is one empty paragraph and saves back as nothing.
  auto empty = r.open("empty.txt", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->document.as_word()->document.paragraphs.size(), 1u);
  EXPECT_EQ(r.save("empty.txt", empty->document)->size(), 0u);
}

TEST(AppRegistry, SheetJsonRules) {
  const struct {
    const char* json;
    std::string answer;  // the error text, or the sheets with A1:B2
  } cases[] = {
      {"[1, 2]", "load failed: expected JSON object of sheets"},
      {"{\"a\": 5}", "load failed: sheet must be array of rows"},
      {"{\"a\": [[\"x\"]], \"b\": 7}", "load failed: sheet must be array of rows"},
      {"{}", "Sheet1:    "},
      {"{\"b\": [[\"2\"]], \"a\": [[\"1\", 3.5], [null, true]]}", "a: 1 3.5  TRUE|b: 2   "},
      {"{\"Data\": [\"not a row\", [\"x\", \"y\"]]}", "Data:   x y"},
      {"{\"n\": [[{\"k\": [1]}]]}", "n: {\"k\":[1]}   "},
      {"{\"a\":", "load failed: "},
  };
  for (const auto& c : cases) {
    auto opened = AppRegistry::builtin().open("book.json", bytes(c.json));
    if (!opened) {
      EXPECT_TRUE(opened.error().text().starts_with(c.answer)) << c.json << ": " << opened.error().text();
      continue;
    }
    std::string got;
    for (const auto& line : sheet_cells(*opened->document.as_sheet(), 2, 2)) got += (got.empty() ? "" : "|") + line;
    EXPECT_EQ(got, c.answer) << c.json;
  }
  // Nested past what the reader takes: an error, not a crash.
  std::string deep(100000, '[');
  deep = "{\"a\": " + deep + std::string(100000, ']') + "}";
  EXPECT_FALSE(AppRegistry::builtin().open("deep.json", bytes(deep)));
}

TEST(AppRegistry, MismatchesAndReadOnlyMedia) {
  const AppRegistry r = AppRegistry::builtin();
  const auto sheet = oa::OpenedDocument::sheet({});
  EXPECT_EQ(r.save("x.docx", sheet).error().text(), "document type mismatch");
  EXPECT_EQ(r.save("x.note", sheet).error().text(), "document type mismatch");
  EXPECT_EQ(r.save("README", sheet).error().text(), "no app for type: (none)");
  const auto image = oa::OpenedDocument::media(AppKind::Image, {"a.png", bytes("png")});
  EXPECT_EQ(r.save("a.png", image).error().text(), "save failed: media viewers are read-only");
  EXPECT_EQ(r.save("a.mp3", image).error().text(), "document type mismatch");
  EXPECT_EQ(r.save("a.txt", image).error().text(), "document type mismatch");
  // An app's own save refuses another app's document.
  EXPECT_EQ(oa::save_word(sheet, "x.txt").error().text(), "document type mismatch");
  EXPECT_EQ(oa::save_notes(image, "x.note").error().text(), "document type mismatch");
}

// What each editable kind saves opens again as the same document.
TEST(AppRegistry, EveryEditableKindSavesAndOpensAgain) {
  const AppRegistry r = AppRegistry::builtin();
  const auto again = [&](const char* name, const oa::OpenedDocument& doc) {
    auto saved = r.save(name, doc);
    EXPECT_TRUE(saved) << name << ": " << (saved ? "" : saved.error().text());
    auto opened = r.open(name, saved ? *saved : Bytes{});
    EXPECT_TRUE(opened) << name << ": " << (opened ? "" : opened.error().text());
    return opened ? std::move(opened->document) : oa::OpenedDocument::sheet({});
  };

  // Word: DOCX keeps the text, the emphasis and the heading styles, a
  // heading's look also going into its runs (bold and its size), and a
  // second round changes nothing more; Markdown keeps the headings.
  const auto handbook = oa::OpenedDocument::word(office::edit::Editor(om::Document::sample_handbook()));
  const auto once = again("h.docx", handbook);
  const auto lines = describe_doc(once.as_word()->document);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "Heading1: *Getting started*@28");
  EXPECT_EQ(lines[2], describe_doc(handbook.as_word()->document)[2]);
  EXPECT_EQ(describe_doc(again("h.docx", once).as_word()->document), lines);
  const auto md = again("h.md", handbook);
  EXPECT_EQ(describe_doc(md.as_word()->document)[1], "Heading1: Getting started");

  // Sheets: every format, and JSON keeps the sheet names.
  office::spreadsheet::SpreadsheetWorkbook book;
  ASSERT_TRUE(book.set_text(book.active_sheet, 1, 1, "7"));
  ASSERT_TRUE(book.set_text(book.active_sheet, 2, 1, "=A1*6"));
  ASSERT_TRUE(book.add_sheet("Second"));
  ASSERT_TRUE(book.set_text("Second", 1, 2, "hi"));
  ASSERT_TRUE(book.rename_sheet("Sheet1", "First"));
  ASSERT_TRUE(book.activate_sheet("First"));
  ASSERT_TRUE(book.recalculate());
  const auto sheet = oa::OpenedDocument::sheet(std::move(book));
  for (const char* name : {"b.xlsx", "b.json"}) {
    auto back = again(name, sheet);
    ASSERT_NE(back.as_sheet(), nullptr) << name;
    EXPECT_EQ(back.as_sheet()->sheet_names(), (std::vector<std::string>{"First", "Second"})) << name;
    EXPECT_EQ(back.as_sheet()->raw_value_string("First", 2, 1), "42") << name;
    EXPECT_EQ(back.as_sheet()->raw_value_string("Second", 1, 2), "hi") << name;
  }
  // CSV holds the active sheet alone.
  EXPECT_EQ(again("b.csv", sheet).as_sheet()->raw_value_string("Sheet1", 2, 1), "42");

  // Slides keep the deck and its review comments; notes the workspace.
  office::slides::SlideEditor deck(ob::blank_deck());
  deck.comments.add("slide-1", "Ana", "Shorter title?", 10, 20);
  const auto slides = again("d.pptx", oa::OpenedDocument::slides(deck));
  ASSERT_NE(slides.as_slides(), nullptr);
  EXPECT_EQ(slides.as_slides()->deck.slides.size(), 1u);
  ASSERT_EQ(slides.as_slides()->comments.comments.size(), 1u);
  EXPECT_EQ(slides.as_slides()->comments.comments[0].text, "Shorter title?");
  const auto notes = again("n.note", oa::OpenedDocument::notes(office::notes::edit::NotesEditor::make(
                                         ob::blank_notes_workspace())));
  ASSERT_NE(notes.as_notes(), nullptr);
  EXPECT_EQ(notes.as_notes()->workspace, ob::blank_notes_workspace());
}

TEST(Blank, FilesOfEachKind) {
  const AppRegistry r = AppRegistry::builtin();
  EXPECT_EQ(ob::blank_file_bytes("text")->size(), 0u);
  EXPECT_EQ(text(*ob::blank_file_bytes("markdown")), "# Untitled\n\n");
  auto md = r.open("new.md", *ob::blank_file_bytes("markdown"));
  EXPECT_EQ(describe_doc(md->document.as_word()->document), (std::vector<std::string>{"Heading1: Untitled", ""}));

  auto word = office::docx::import_docx(*ob::blank_file_bytes("word"));
  ASSERT_TRUE(word);
  ASSERT_EQ(word->paragraphs.size(), 2u);
  EXPECT_EQ(describe_doc(*word)[0], "*Untitled*@16");
  EXPECT_TRUE(word->paragraphs[1].plain_text().empty());

  auto sheet = r.open("new.xlsx", *ob::blank_file_bytes("sheet"));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->document.as_sheet()->sheet_names(), (std::vector<std::string>{"Sheet1"}));

  auto deck = office::slides::import_pptx(*ob::blank_file_bytes("slides"));
  ASSERT_TRUE(deck);
  ASSERT_EQ(deck->slides.size(), 1u);
  EXPECT_TRUE(deck->slides[0].objects.empty());
  EXPECT_EQ(deck->title, "Untitled");

  auto notes = office::notes::io::import_note(*ob::blank_file_bytes("notes"));
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, ob::blank_notes_workspace());

  for (const char* key : {"Text", "md", "", "WORD", "sheet "})
    EXPECT_EQ(ob::blank_file_bytes(key).error().text(), "unknown blank kind: " + std::string(key)) << key;

  const auto ws = ob::blank_notes_workspace();
  ASSERT_EQ(ws.notebooks.size(), 1u);
  EXPECT_EQ(ws.notebooks[0].title, "Notebook");
  EXPECT_EQ(ws.active, (office::notes::model::ActivePath{"nb-1", "sec-1", "page-1"}));
  ASSERT_NE(ws.active_page(), nullptr);
  EXPECT_EQ(ws.active_page()->title, "Untitled");
  EXPECT_EQ(ws.active_page()->body.size(), 1u);
  const auto d = ob::blank_deck();
  EXPECT_EQ(d.width, 960);
  EXPECT_EQ(d.height, 540);
  EXPECT_EQ(d.slides[0].layout, office::slides::SlideLayout::Blank);
}

TEST(Blank, TheSampleHandbookAndItsEditor) {
  const om::Document d = om::Document::sample_handbook();
  const auto lines = describe_doc(d);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("Title: ")) << lines[0];
  EXPECT_EQ(lines[1], "Heading1: Getting started");
  EXPECT_TRUE(lines[2].ends_with(
      "This handbook covers the ribbon, styles, and navigation. |*Bold ideas*| and |/italic emphasis/| are "
      "first-class in the document model."))
      << lines[2];
  EXPECT_EQ(lines[3], "Heading2: Paragraph layout");
  EXPECT_EQ(lines[5], "Heading2: What is inside");
  const office::edit::Editor e = office::edit::Editor::sample();
  EXPECT_EQ(e.title, d.paragraphs[0].plain_text());
  EXPECT_EQ(e.footer, "Confidential");
  const auto& normal = e.styles.get(StyleId::Normal);
  EXPECT_EQ(e.typing_style, (om::RunStyle{normal.font_family, normal.size_pt, normal.bold, normal.italic,
                                          normal.underline}));
  EXPECT_EQ(e.document, d);
}

TEST(Archive, CreateZipAndTheDemo) {
  namespace arc = office::archive;
  const struct {
    std::vector<std::pair<std::string, Bytes>> entries;
    std::vector<std::string> names;
  } cases[] = {
      {{{"/a.txt", bytes("a")}, {"//b/c.txt", bytes("bc")}, {"/", bytes("gone")}}, {"a.txt", "b/c.txt"}},
      {{}, {}},
      {{{"", bytes("x")}}, {}},
      {{{"same.txt", bytes("1")}, {"big.bin", Bytes(1 << 20, 0x5A)}}, {"big.bin", "same.txt"}},
  };
  for (const auto& c : cases) {
    auto zip = arc::create_zip(c.entries);
    ASSERT_TRUE(zip) << zip.error().message;
    auto back = arc::Archive::open(*zip);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->entry_names(), c.names);
    for (const auto& [path, content] : c.entries) {
      std::string_view name = path;
      while (name.starts_with('/')) name.remove_prefix(1);
      if (!name.empty()) {
        EXPECT_EQ(*back->read(name), content) << name;
      }
    }
  }
  auto demo = arc::sample_demo_zip();
  ASSERT_TRUE(demo);
  auto back = arc::Archive::open(*demo);
  ASSERT_TRUE(back);
  EXPECT_EQ(text(*back->read("hello.txt")), "Hello from inside the zip.\n");
  EXPECT_EQ(text(*back->read("docs/readme.md")), "# Nested\n\nOpen me read-only from Files.\n");
  EXPECT_EQ(text(*back->read("docs/notes.txt")), "Plain notes in an archive.\n");
}
