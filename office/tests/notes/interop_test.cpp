// The main road of the notes core, checked against readers that are not
// ours: a session of edits over the sample workspace, its bundle listed and
// parsed by Python's zipfile and json, tested by 7-Zip, read back by our
// reader, and its Markdown export rendered by md4c. The bundle is left in
// the build tree as office/notes-out/sample.note.
#include <gtest/gtest.h>
#include <md4c-html.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "office/notes/edit.hpp"
#include "office/notes/io.hpp"
#include "office/notes/search.hpp"
#include "office/notes/seed.hpp"
#include "office/notes/tags.hpp"
#include "../oracle_client.hpp"
#include "quarn_test_paths.hpp"

namespace nm = office::notes::model;
namespace io = office::notes::io;
namespace fs = std::filesystem;
using office::notes::edit::NotesEditor;

namespace {

void png_chunk(nm::Bytes& out, const char* type, const nm::Bytes& data) {
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  nm::Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A 64 by 64 RGB picture with a diagonal gradient.
nm::Bytes png_64() {
  nm::Bytes raw;
  for (int y = 0; y < 64; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 64; ++x) {
      raw.push_back(static_cast<std::uint8_t>(x * 4));
      raw.push_back(static_cast<std::uint8_t>(y * 4));
      raw.push_back(128);
    }
  }
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  nm::Bytes z(len);
  compress(z.data(), &len, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(len);
  nm::Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png_chunk(out, "IHDR", {0, 0, 0, 64, 0, 0, 0, 64, 8, 2, 0, 0, 0});
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}


// Lists every entry as "name|method|date|mode|dir" and checks that each
// JSON entry is exactly Python's two-space dump of itself, keys in file
// order and non-ASCII unescaped.
constexpr const char* kZipCheck = R"PY(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print("%s|%d|%04d-%02d-%02d %02d:%02d:%02d|%o|%d" % ((i.filename, i.compress_type) + i.date_time + (i.external_attr >> 16, i.is_dir())))
    if i.filename.endswith(".json"):
        text = z.read(i).decode("utf-8")
        value = json.loads(text, object_pairs_hook=lambda pairs: dict(pairs))
        if json.dumps(value, indent=2, ensure_ascii=False) != text:
            print("NOT PRETTY " + i.filename)
print("END", z.testzip())
)PY";

std::string render_md(const std::string& md) {
  std::string html;
  md_html(
      md.data(), static_cast<MD_SIZE>(md.size()),
      [](const MD_CHAR* text, MD_SIZE size, void* user) { static_cast<std::string*>(user)->append(text, size); },
      &html, MD_FLAG_TABLES | MD_FLAG_TASKLISTS, 0);
  return html;
}

}  // namespace

TEST(NotesInterop, MainRoad) {
  NotesEditor e = NotesEditor::make(office::notes::seed::seed_workspace());
  EXPECT_EQ(e.id_counter, 11u);
  e.add_page("Planning", nm::TemplateKind::Meeting);
  ASSERT_NE(e.page(), nullptr);
  ASSERT_EQ(e.page()->body.size(), 10u);

  // Type into "Date: ", break the line, and join it back with Backspace.
  e.caret_block = e.anchor_block = 1;
  e.caret_offset = e.anchor_offset = 6;
  e.insert_text("\xC3\xB1" "and\xC3\xBA \xF0\x9F\x90\xA6");  // "ñandú 🐦"
  EXPECT_EQ(e.page()->body[1].plain_text(), "Date: \xC3\xB1" "and\xC3\xBA \xF0\x9F\x90\xA6");
  EXPECT_EQ(e.caret_offset, 13u);
  e.insert_paragraph_break();
  EXPECT_EQ(e.page()->body.size(), 11u);
  e.insert_text("tail");
  e.caret_offset = e.anchor_offset = 0;
  e.backspace();
  EXPECT_EQ(e.page()->body[1].plain_text(), "Date: \xC3\xB1" "and\xC3\xBA \xF0\x9F\x90\xA6tail");
  EXPECT_EQ(e.caret_offset, 13u);

  e.caret_block = e.anchor_block = 2;
  e.caret_offset = e.anchor_offset = 11;
  e.insert_text("<Ann> & \"Bo\"");

  const nm::Bytes png = png_64();
  e.insert_image_block("image/png", "gradient.png", png, "A gradient");
  e.insert_audio("audio/ogg", "clip.ogg", nm::Bytes(3000, 0x4F), "Voice memo");
  e.insert_attachment("application/pdf", "agenda.pdf", nm::Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4'});
  e.insert_table(2, 3);
  e.insert_chart_block(office::chart::model::ChartModel::sample_column("Velocity"));
  e.insert_shape();
  const std::string shape = e.selected_objects.at(0);
  const auto steps = e.undo_stack.size();
  e.begin_object_gesture();
  for (int i = 0; i < 50; ++i) e.drag_objects_by(3, 2);
  e.end_object_gesture();
  EXPECT_EQ(e.undo_stack.size(), steps + 1);
  EXPECT_EQ(e.page()->objects.back().meta.rect, (nm::Rect{250, 300, 160, 100}));
  e.ink_mode = true;
  e.ink_begin(10, 10);
  for (int i = 1; i <= 5; ++i) e.ink_move(10.0f + static_cast<float>(i) * 4.5f, 10.0f + static_cast<float>(i));
  e.ink_end();
  e.ink_mode = false;
  e.caret_block = e.anchor_block = 1;
  e.tag_current_block(nm::TagKind::of(nm::TagKind::Kind::Critical));
  e.tag_page(nm::TagKind::custom_kind("Q\xC3\xBC" "arterly"));
  e.add_comment("Check the <numbers> & \"dates\"");

  // Undo two steps and redo them: the workspace is as it was.
  const nm::NotesWorkspace done = e.workspace;
  e.undo();
  e.undo();
  EXPECT_TRUE(e.page()->comments.empty());
  e.redo();
  e.redo();
  EXPECT_EQ(e.workspace, done);

  auto bundle = io::export_note(e.workspace);
  ASSERT_TRUE(bundle) << bundle.error().text();
  const fs::path out_dir = fs::path(QUARN_BINARY_DIR) / "office" / "notes-out";
  fs::create_directories(out_dir);
  const fs::path file = out_dir / "sample.note";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bundle->data()),
                                              static_cast<std::streamsize>(bundle->size()));
  const fs::path script = out_dir / "zip_check.py";
  std::ofstream(script) << kZipCheck;

  int status = 0;
  const std::string listing = sheet_oracle::run_capture("/usr/bin/python3 " + script.string() + " " + file.string() + " 2>&1", status);
  ASSERT_EQ(status, 0) << listing;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(listing.substr(at, nl - at));
  std::vector<std::string> names;
  for (const auto& l : lines) {
    if (l.starts_with("END")) {
      EXPECT_EQ(l, "END None");
      continue;
    }
    ASSERT_EQ(l.find("NOT PRETTY"), std::string::npos) << l;
    const std::string name = l.substr(0, l.find('|'));
    names.push_back(name);
    EXPECT_EQ(l.substr(name.size()), "|8|1980-01-01 00:00:00|100644|0") << l;
  }
  std::vector<std::string> want = {"manifest.json", "notebooks/nb-1.json", "notebooks/nb-2.json", "assets/index.json"};
  for (const auto& m : e.workspace.assets.metas) want.push_back("assets/" + m.id);
  EXPECT_EQ(names, want);

  const std::string seven = sheet_oracle::run_capture("7zz t " + file.string() + " 2>&1", status);
  EXPECT_EQ(status, 0) << seven;
  EXPECT_NE(seven.find("Everything is Ok"), std::string::npos) << seven;

  auto back = io::import_note(*bundle);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, e.workspace);
  const auto& image_id = e.workspace.assets.metas.front().id;
  EXPECT_EQ(*back->assets.get(image_id), png);

  namespace srch = office::notes::search;
  auto hits = srch::search(*back, "\xC3\x91" "AND\xC3\x9A", srch::SearchScope::AllOpenNotebooks);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page_title, "Planning");
  EXPECT_EQ(hits[0].snippet, "Date: \xC3\xB1" "and\xC3\xBA \xF0\x9F\x90\xA6tail");

  auto todos = office::notes::tags::tag_summary(*back, std::nullopt, true);
  std::vector<std::string> todo_texts;
  for (const auto& t : todos)
    if (t.block_id && t.page_title == "Planning") todo_texts.push_back(t.text);
  EXPECT_EQ(todo_texts, (std::vector<std::string>{"Follow up", "Follow up", "", ""}));  // each item and its ToDo tag
  bool prototype = false;
  for (const auto& t : todos) prototype |= t.text == "Prototype note canvas";
  EXPECT_TRUE(prototype);

  const std::string md = io::export_text(*back, io::TextExportFormat::Markdown);
  const std::string html = render_md(md);
  EXPECT_NE(html.find("<th>Item</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>Canvas</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("class=\"task-list-item-checkbox\""), std::string::npos) << html;
  EXPECT_NE(html.find("Prototype note canvas"), std::string::npos);

  const std::string exported = io::export_html(*back);
  EXPECT_NE(exported.find("<p>Attendees: &lt;Ann&gt; &amp; &quot;Bo&quot;</p>"), std::string::npos);
  EXPECT_EQ(exported.find("<Ann>"), std::string::npos);
  const std::string printed = io::export_print_html(*back);
  EXPECT_NE(printed.find("<title>Planning</title>"), std::string::npos);
}
