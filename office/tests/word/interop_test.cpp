// Word documents against independent readers: python-docx reads what we
// write, LibreOffice exports its text and makes realistic fixtures that we
// import. One helper process (and so one LibreOffice) serves the program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "office/archive.hpp"
#include "office/word/docx.hpp"
#include "office/word/edit.hpp"
#include "word_oracle.hpp"
#include "word_fixtures.hpp"

namespace od = office::docx;
namespace oe = office::edit;
namespace om = office::model;
namespace fs = std::filesystem;
using support::Json;
using word_fixture::caret;
using word_fixture::describe_doc;
using word_fixture::doc;
using word_fixture::StyleId;
using word_fixture::text_para;

namespace {

const auto* const kWordEnvironment = ::testing::AddGlobalTestEnvironment(new word_oracle::Environment);
using word_oracle::ask;

// Where the files given to the readers are kept.
fs::path out_dir_wi() {
  auto d = fs::path(QUARN_BINARY_DIR) / "office" / "docx-out";
  fs::create_directories(d);
  return d;
}

fs::path save_wi(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  fs::path p = out_dir_wi() / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::vector<std::uint8_t> load_wi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct SeenRun {
  std::string text;
  bool bold;
  bool italic;
  double size;
};

// python-docx's reading: each paragraph's text and runs (a property it
// reads as unset counts as false, a size as 0).
std::vector<std::pair<std::string, std::vector<SeenRun>>> python_docx_wi(const fs::path& file) {
  Json a = ask("docx_read", {{"path", Json(file.string())}});
  std::vector<std::pair<std::string, std::vector<SeenRun>>> out;
  const Json* ps = a.find("paragraphs");
  if (!ps) return out;
  for (const auto& p : ps->items()) {
    std::vector<SeenRun> runs;
    for (const auto& r : p.find("runs")->items()) {
      const auto flag = [&](const char* k) {
        const Json* v = r.find(k);
        return v && v->is_bool() && v->as_bool();
      };
      const Json* size = r.find("size");
      runs.push_back(SeenRun{r.find("text")->as_string(), flag("bold"), flag("italic"),
                             size && size->is_number() ? size->as_float() : 0.0});
    }
    out.emplace_back(p.find("text")->as_string(), std::move(runs));
  }
  return out;
}

}  // namespace

// One session as a person has it: typing, breaks, deletion, cut and paste,
// formatting, lists, find, then undo and redo through every step, and the
// saved file read by python-docx, LibreOffice and ourselves.
TEST(WordInterop, MainRoad) {
  oe::Editor ed(doc({text_para("Plans", StyleId::Title), text_para("Goals", StyleId::Heading1),
                     text_para("Ship the editor."), text_para("Write the tests.")}));
  // The state before each recorded step, for undo to come back to.
  std::vector<std::vector<std::string>> before;
  std::vector<oe::Caret> carets;
  const auto step = [&](auto&& op) {
    before.push_back(describe_doc(ed.document));
    carets.push_back(ed.caret);
    op();
  };
  const auto now = [&] { return describe_doc(ed.document); };

  ed.move_to(2, 5);
  ed.toggle_bold();
  step([&] { ed.insert_text("new "); });
  ed.toggle_bold();
  step([&] { ed.insert_text("and "); });
  EXPECT_EQ(now()[2], "Ship |*new *|and the editor.");
  ed.move_to(3, 5);
  step([&] { ed.insert_paragraph_break(); });
  EXPECT_EQ(now(), (std::vector<std::string>{"Title: Plans", "Heading1: Goals", "Ship |*new *|and the editor.",
                                             "Write", " the tests."}));
  ed.caret = caret(1, 5, 3, 5);
  step([&] { ed.delete_backward(); });
  EXPECT_EQ(now(), (std::vector<std::string>{"Title: Plans", "Heading1: Goals", " the tests."}));
  ed.move_to(2, 0);
  step([&] { ed.insert_text("Run"); });
  ed.move_to(2, 14);
  step([&] { ed.insert_paragraph_break(); });
  step([&] { ed.insert_text("Line one"); });
  step([&] { ed.insert_paragraph_break(); });
  step([&] { ed.insert_text("Line two"); });
  ed.caret = caret(3, 0, 4, 8);
  step([&] { ed.copy(true); });
  EXPECT_EQ(ed.clipboard, "Line one\nLine two");
  step([&] { ed.paste(); });
  EXPECT_EQ(now(), (std::vector<std::string>{"Title: Plans", "Heading1: Goals", "Run the tests.",
                                             "Line one\nLine two"}));
  ed.caret = caret(2, 0, 2, 3);
  ed.toggle_bold();
  ed.set_font_size(14);
  ed.caret = caret(2, 4, 2, 7);
  ed.apply_run_style({.italic = true});
  EXPECT_EQ(now()[2], "*Run*@14| |/the/| tests.");
  ed.move_to(2, 14);
  step([&] { ed.insert_paragraph_break(); });
  step([&] { ed.insert_text("Details"); });
  ed.apply_paragraph_style(StyleId::Heading2);
  EXPECT_EQ(ed.typing_style, (om::RunStyle{"Calibri Light", 13, true, false, false}));
  ed.move_to(4, 0);
  step([&] { ed.indent_list(); });
  step([&] { ed.indent_list(); });
  step([&] { ed.outdent_list(); });
  const std::string dot = "\xE2\x80\xA2 ";
  EXPECT_EQ(now()[4], "L1 " + dot + "Line one\nLine two");
  ed.find_query = "tests";
  ed.move_to(4, 0);
  ASSERT_TRUE(ed.find_next());
  EXPECT_EQ(ed.caret, caret(2, 8, 2, 13));

  const std::vector<std::string> final_state = now();
  ASSERT_EQ(ed.undo_stack.size(), before.size());
  for (std::size_t k = before.size(); k-- > 0;) {
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(now(), before[k]) << "undo to step " << k;
    EXPECT_EQ(ed.caret, carets[k]) << "undo to step " << k;
  }
  EXPECT_FALSE(ed.undo());
  for (std::size_t k = 1; k <= before.size(); ++k) {
    ASSERT_TRUE(ed.redo());
    EXPECT_EQ(now(), k < before.size() ? before[k] : final_state) << "redo " << k;
  }
  EXPECT_FALSE(ed.redo());

  const auto bytes = od::export_docx(ed.document, "Main road");
  ASSERT_TRUE(bytes) << bytes.error().message;
  const fs::path file = save_wi(*bytes, "main-road.docx");

  // Our own reading: texts, sizes, emphasis, heading styles and the list.
  const auto back = od::import_docx(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(describe_doc(*back),
            (std::vector<std::string>{"*Main road*@16", "Title: *Plans*@36", "Heading1: *Goals*@28",
                                      "*Run*@14| |/the/| tests.", "Heading2: *Details*@24",
                                      "L1 " + dot + "Line one\nLine two"}));

  REQUIRE_WORD_ORACLE();
  const auto seen = python_docx_wi(file);
  ASSERT_EQ(seen.size(), 6u);
  // The bullet is the list's, not text.
  const std::vector<std::string> texts = {"Main road", "Plans", "Goals", "Run the tests.", "Details",
                                          "Line one\nLine two"};
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, texts[i]) << i;
  const std::pair<std::size_t, double> bold_sizes[] = {{0, 16}, {1, 36}, {2, 28}, {4, 24}};
  for (const auto& [i, size] : bold_sizes) {
    ASSERT_EQ(seen[i].second.size(), 1u) << i;
    EXPECT_TRUE(seen[i].second[0].bold) << i;
    EXPECT_EQ(seen[i].second[0].size, size) << i;
  }
  const auto& runs = seen[3].second;
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_TRUE(runs[0].bold);
  EXPECT_EQ(runs[0].size, 14);
  EXPECT_FALSE(runs[1].bold);
  EXPECT_EQ(runs[1].size, 11);
  EXPECT_TRUE(runs[2].italic);
  EXPECT_EQ(seen[5].second[0].size, 11);

  // LibreOffice writes the list's label, indented.
  EXPECT_EQ(word_oracle::lo_lines(file), (std::vector<std::string>{"Main road", "Plans", "Goals", "Run the tests.", "Details",
                                                          "    " + dot + "Line one", "Line two"}));
}

// A document LibreOffice makes from HTML: heading styles, list levels,
// emphasis, a table and a link, as another program's file looks.
TEST(WordInterop, ImportsLibreOfficeFixture) {
  REQUIRE_WORD_ORACLE();
  const fs::path file = out_dir_wi() / "libreoffice-fixture.docx";
  ask("lo_html_docx",
           {{"html", Json("<html><body><h1>One</h1><h2>Two</h2><h3>Three</h3>"
                          "<ul><li>item</li><ul><li>nested</li></ul></ul>"
                          "<p><b>bold</b> <i>italic</i> <u>under</u></p>"
                          "<table><tr><td>cell</td></tr></table>"
                          "<p>see <a href=\"http://example.invalid/\">our site</a> now</p></body></html>")},
            {"out", Json(file.string())}});
  const auto d = od::import_docx(load_wi(file));
  ASSERT_TRUE(d) << d.error().message;
  std::vector<std::string> kept;
  for (const auto& p : d->paragraphs)
    if (!p.plain_text().empty()) kept.push_back(word_fixture::describe_para(p));
  ASSERT_EQ(kept.size(), 8u) << ::testing::PrintToString(kept);
  const auto& ps = d->paragraphs;
  const auto find = [&](const std::string& text) -> const om::Paragraph* {
    for (const auto& p : ps)
      if (p.plain_text() == text) return &p;
    return nullptr;
  };
  const std::pair<const char*, StyleId> headings[] = {
      {"One", StyleId::Heading1}, {"Two", StyleId::Heading2}, {"Three", StyleId::Heading3}};
  for (const auto& [text, style] : headings) {
    const om::Paragraph* p = find(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->style, style) << text;
  }
  // A list item is the editor's: its bullet first.
  const std::string dot = "\xE2\x80\xA2 ";
  ASSERT_TRUE(find(dot + "item"));
  EXPECT_EQ(find(dot + "item")->list_level, 1);
  ASSERT_TRUE(find(dot + "nested"));
  EXPECT_EQ(find(dot + "nested")->list_level, 2);
  const om::Paragraph* emphasis = find("bold italic under");
  ASSERT_TRUE(emphasis);
  bool b = false, i = false, u = false;
  for (const auto& r : emphasis->runs) {
    b |= r.text == "bold" && r.bold;
    i |= r.text == "italic" && r.italic;
    u |= r.text == "under" && r.underline;
  }
  EXPECT_TRUE(b && i && u) << word_fixture::describe_para(*emphasis);
  // A table's cell is a paragraph of its text.
  EXPECT_TRUE(find("cell"));
  // The link's text is kept, as LibreOffice shows it.
  EXPECT_TRUE(find("see our site now"));
  const auto lo = word_oracle::lo_lines(file);
  EXPECT_NE(std::find(lo.begin(), lo.end(), "see our site now"), lo.end()) << ::testing::PrintToString(lo);
}

// What other programs write reads back here, and what we write of odd
// text still opens in both readers.
TEST(WordInterop, ReadersOpenEveryDocumentWeWrite) {
  REQUIRE_WORD_ORACLE();
  const om::Document odd =
      doc({text_para(std::string("form\x0c" "feed\x01 and NUL\0!", 20)), text_para("tab\there"), text_para(""),
           text_para("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 <&>")});
  const fs::path file = save_wi(*od::export_docx(odd, ""), "odd-text.docx");
  const auto seen = python_docx_wi(file);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "formfeed and NUL!");
  EXPECT_EQ(seen[1].first, "tab\there");
  EXPECT_EQ(seen[3].first, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 <&>");
  EXPECT_EQ(word_oracle::lo_lines(file), (std::vector<std::string>{"formfeed and NUL!", "tab\there", "",
                                                         "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 <&>"}));

  const fs::path theirs = out_dir_wi() / "python-docx.docx";
  auto run = [](const char* text, bool bold, bool italic, double size) {
    auto r = Json::object();
    r.push("text", text);
    r.push("bold", bold);
    r.push("italic", italic);
    r.push("size", size);
    return r;
  };
  auto heading = Json::object();
  heading.push("style", "Heading 2");
  heading.push("runs", Json::array({run("Section", false, false, 0)}));
  auto body = Json::object();
  body.push("style", "List Bullet");
  body.push("runs", Json::array({run("plain ", false, false, 0), run("strong", true, true, 15)}));
  ask("docx_write", {{"paragraphs", Json::array({heading, body})}, {"out", Json(theirs.string())}});
  const auto d = od::import_docx(load_wi(theirs));
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(describe_doc(*d), (std::vector<std::string>{"Heading2: Section@13", "L1 \xE2\x80\xA2 plain |/*strong*/@15"}));
}

namespace {

// A line as the comparison reads it: runs of whitespace as one space and
// none at the ends. Whitespace is where the two readings differ without
// losing text: LibreOffice's export writes a list label and a tab before
// an item, keeps or drops spaces at a paragraph's ends as its layout
// does, and ends some lines with a carriage return.
std::string squeeze_wi(std::string_view s) {
  std::string out;
  bool space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool ws = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    // U+00A0, the no-break space, LibreOffice writes as it is; kept.
    if (ws) {
      space = !out.empty();
      ++i;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += s[i++];
  }
  return out;
}

struct OurLine {
  std::string text;
  // A list item, whose line LibreOffice starts with the list's label.
  bool list = false;
};

// Our document as lines: a line break inside a paragraph starts a line,
// as in LibreOffice's export; the editor's bullet is left to the label
// LibreOffice writes of its own.
std::vector<OurLine> our_lines_wi(const om::Document& d) {
  std::vector<OurLine> out;
  const std::string bullet = "\xE2\x80\xA2 ";
  for (const auto& p : d.paragraphs) {
    std::string text = p.plain_text();
    const bool list = p.list_level > 0;
    if (list && text.starts_with(bullet)) text.erase(0, bullet.size());
    std::size_t at = 0;
    bool first = true;
    while (true) {
      const auto nl = text.find('\n', at);
      OurLine line{squeeze_wi(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at)), list && first};
      if (!line.text.empty() || line.list) out.push_back(std::move(line));
      first = false;
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }
  return out;
}

// Where our lines and LibreOffice's first part, or empty when every line
// matches. Blank lines are left out on both sides: an empty paragraph
// shows no text, and LibreOffice writes one for each merged-away cell and
// after a nested table. A list item matches a line of its text after a
// label (a word of at most 16 bytes: "•", "1.", "iv)").
//
// Two more differences are no text of the body lost. A page-number field
// whose stored result is empty LibreOffice fills in by counting pages:
// such a line matches ours once the digits are left out of both. And
// LibreOffice writes the text of a frame anchored in a page header: a
// line of theirs that is a paragraph of a header or footer part is
// skipped (headers and footers are no body text; the import reports them).
std::string first_difference_wi(const std::vector<OurLine>& ours, std::vector<std::string> theirs,
                                const std::vector<std::string>& header_lines) {
  std::vector<std::string> lo;
  for (auto& l : theirs)
    if (auto s = squeeze_wi(l); !s.empty()) lo.push_back(std::move(s));
  const auto no_digits = [](std::string s) {
    std::erase_if(s, [](char c) { return c >= '0' && c <= '9'; });
    return squeeze_wi(s);
  };
  const auto label_then = [](const std::string& line, const std::string& text) {
    if (line == text) return true;
    const std::string rest = text.empty() ? std::string() : " " + text;
    if (line.size() < rest.size() || line.compare(line.size() - rest.size(), rest.size(), rest) != 0) return false;
    const std::string label = line.substr(0, line.size() - rest.size());
    return !label.empty() && label.size() <= 16 && label.find(' ') == std::string::npos;
  };
  const auto same = [&](std::size_t i, std::size_t j) {
    if (i >= ours.size() || j >= lo.size()) return false;
    if (ours[i].list) return label_then(lo[j], ours[i].text);
    return lo[j] == ours[i].text || (lo[j] != ours[i].text && no_digits(lo[j]) == no_digits(ours[i].text) &&
                                     no_digits(ours[i].text).size() < lo[j].size());
  };
  std::size_t i = 0, j = 0;
  while (i < ours.size() || j < lo.size()) {
    // An empty list item shows as its label alone, or as a blank line when
    // the next line of ours that is not one is the line LibreOffice shows
    // here.
    if (i < ours.size() && ours[i].list && ours[i].text.empty()) {
      std::size_t k = i;
      while (k < ours.size() && ours[k].list && ours[k].text.empty()) ++k;
      if (same(k, j) || !same(i, j)) {
        ++i;
        continue;
      }
    }
    if (same(i, j)) {
      ++i, ++j;
      continue;
    }
    if (j < lo.size() && std::find(header_lines.begin(), header_lines.end(), lo[j]) != header_lines.end()) {
      ++j;
      continue;
    }
    // The lines around, for finding the cause.
    std::string context = "\nours:";
    for (std::size_t k = i < 3 ? 0 : i - 3; k < std::min(ours.size(), i + 3); ++k)
      context += fmt::format("\n  {}{}", ours[k].list ? "[list] " : "", ours[k].text);
    context += "\ntheirs:";
    for (std::size_t k = j < 3 ? 0 : j - 3; k < std::min(lo.size(), j + 3); ++k) context += "\n  " + lo[k];
    return fmt::format("line {} of ours, {} of LibreOffice's: ours \"{}\", theirs \"{}\"{}", i, j,
                       i < ours.size() ? ours[i].text : "(end)", j < lo.size() ? lo[j] : "(end)", context);
  }
  return {};
}

// Each paragraph's text in the package's header and footer parts, squeezed.
std::vector<std::string> header_footer_lines_wi(const std::vector<std::uint8_t>& docx) {
  std::vector<std::string> out;
  auto pkg = office::archive::Archive::open(docx);
  if (!pkg) return out;
  for (const auto& name : pkg->entry_names()) {
    if (!name.starts_with("word/header") && !name.starts_with("word/footer")) continue;
    auto xml = pkg->read_text(name);
    if (!xml) continue;
    std::size_t at = 0;
    while (at < xml->size()) {
      const std::size_t end = std::min(xml->find("</w:p>", at), xml->size());
      std::string text;
      for (std::size_t t = xml->find("<w:t", at); t < end; t = xml->find("<w:t", t + 1)) {
        const std::size_t open_end = xml->find('>', t);
        if (open_end == std::string::npos || (xml->at(t + 4) != '>' && xml->at(t + 4) != ' ')) continue;
        text += xml->substr(open_end + 1, xml->find('<', open_end) - open_end - 1);
      }
      for (const auto& [entity, ch] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
        for (std::size_t k = text.find(entity); k != std::string::npos; k = text.find(entity, k + 1))
          text.replace(k, std::string_view(entity).size(), ch);
      if (auto s = squeeze_wi(text); !s.empty()) out.push_back(std::move(s));
      at = end + 6;
    }
  }
  return out;
}

// The word-processing files LibreOffice ships: its credits and its
// templates and sample documents.
std::vector<fs::path> shipped_documents_wi() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const char* root : {"/usr/lib/libreoffice", "/usr/share/libreoffice"}) {
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string ext = it->path().extension().string();
      if (ext != ".odt" && ext != ".ott" && ext != ".fodt") continue;
      const fs::path real = fs::canonical(it->path(), ec);
      if (!ec && std::find(out.begin(), out.end(), real) == out.end()) out.push_back(real);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Every line of body text LibreOffice shows of a file, ours shows too: a
// python-docx file with each construct that holds text, and LibreOffice's
// own documents saved as DOCX by LibreOffice, tables included.
TEST(WordInterop, ImportKeepsEveryLineLibreOfficeShows) {
  REQUIRE_WORD_ORACLE();
  const fs::path dir = out_dir_wi() / "corpus";
  fs::create_directories(dir);
  std::vector<fs::path> files;
  const fs::path constructs = dir / "python-docx-constructs.docx";
  ask("docx_constructs", {{"out", Json(constructs.string())}});
  files.push_back(constructs);
  const std::vector<fs::path> shipped = shipped_documents_wi();
  if (shipped.empty()) QUARN_SKIP_OR_FAIL() << "no LibreOffice documents or templates installed";
  for (const fs::path& src : shipped) {
    const std::string name = src.parent_path().filename().string() + "-" + src.stem().string() + ".docx";
    const fs::path out = dir / name;
    ask("lo_to_docx", {{"path", Json(src.string())}, {"out", Json(out.string())}});
    if (fs::exists(out)) files.push_back(out);
  }
  std::size_t lines = 0;
  for (const fs::path& file : files) {
    const auto bytes = load_wi(file);
    auto imported = od::import_docx_package(bytes);
    ASSERT_TRUE(imported) << file << ": " << imported.error().message;
    const auto ours = our_lines_wi(imported->document);
    lines += ours.size();
    EXPECT_EQ(first_difference_wi(ours, word_oracle::lo_lines(file), header_footer_lines_wi(bytes)), "") << file;
  }
  std::printf("%zu files, %zu lines of ours compared\n", files.size(), lines);
  // The constructs file, as a reader sees it.
  const auto constructs_doc = od::import_docx(load_wi(constructs));
  ASSERT_TRUE(constructs_doc);
  const std::vector<std::string> texts = word_fixture::texts(*constructs_doc);
  for (const char* expected : {"r1c2", "nested two", "Inline control", "Dear Ada", "See the result here",
                               "Kept moved inserted", "non\u2011breaking, soft\u00ADhyphen",
                               "Symbols\uF061\uF0E0\u00A9", "tab\tthen break\nthen return\nend", "Visit our site"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
}

// What the ribbon sets reads back in python-docx as it was set: faces,
// sizes, emphasis, underline, alignment, the five styles, and lists as
// numbering (levels in a numbering part), not bullet text.
TEST(WordInterop, PythonDocxReadsEveryFormatTheRibbonSets) {
  REQUIRE_WORD_ORACLE();
  using office::style::Alignment;
  oe::Editor ed(doc({text_para("face"), text_para("size"), text_para("emphasis"), text_para("centre"),
                     text_para("right"), text_para("Title"), text_para("One"), text_para("Two"), text_para("Three"),
                     text_para("item"), text_para("deeper")}));
  const auto on = [&](std::size_t p) { ed.caret = caret(p, 0, p, ed.document.paragraphs[p].char_len()); };
  on(0);
  ed.apply_run_style({.font_family = "Georgia"});
  on(1);
  ed.set_font_size(18);
  on(2);
  ed.toggle_bold();
  ed.toggle_italic();
  ed.toggle_underline();
  ed.move_to(3, 0);
  ed.set_alignment(Alignment::Center);
  ed.move_to(4, 0);
  ed.set_alignment(Alignment::Right);
  const StyleId styles[] = {StyleId::Title, StyleId::Heading1, StyleId::Heading2, StyleId::Heading3};
  for (std::size_t i = 0; i < 4; ++i) {
    ed.move_to(5 + i, 0);
    ed.apply_paragraph_style(styles[i]);
  }
  ed.move_to(9, 0);
  ed.toggle_bullet();
  ed.move_to(10, 0);
  ed.toggle_bullet();
  ed.indent_list();
  const fs::path file = save_wi(*od::export_docx(ed.document, ""), "ribbon-formats.docx");

  const Json formats = ask("docx_formats", {{"path", Json(file.string())}});
  const auto& ps = formats.find("paragraphs")->items();
  ASSERT_EQ(ps.size(), 11u);
  const auto run = [&](std::size_t p) -> const Json& { return ps[p].find("runs")->items().at(0); };
  const auto str = [](const Json& j, const char* k) {
    const Json* v = j.find(k);
    return v && v->is_string() ? v->as_string() : std::string("(none)");
  };
  const auto flag = [](const Json& j, const char* k) { return j.find(k)->as_bool(); };
  EXPECT_EQ(str(run(0), "font"), "Georgia");
  EXPECT_EQ(run(1).find("size")->as_float(), 18);
  EXPECT_TRUE(flag(run(2), "bold") && flag(run(2), "italic") && flag(run(2), "underline"));
  EXPECT_FALSE(flag(run(0), "underline"));
  EXPECT_EQ(str(ps[3], "align"), "CENTER");
  EXPECT_EQ(str(ps[4], "align"), "RIGHT");
  const char* names[] = {"Title", "Heading 1", "Heading 2", "Heading 3"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(str(ps[5 + i], "style"), names[i]);
  EXPECT_EQ(str(ps[0], "style"), "Normal");
  // The items' text is theirs alone; the bullet is the numbering's.
  EXPECT_EQ(str(run(9), "text"), "item");
  const Json numbering = ask("docx_numbering", {{"path", Json(file.string())}});
  EXPECT_TRUE(numbering.find("numbering_part")->as_bool());
  const auto& levels = numbering.find("levels")->items();
  ASSERT_EQ(levels.size(), 11u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(levels[i].is_null()) << i;
  EXPECT_EQ(levels[9].as_int(), 0);
  EXPECT_EQ(levels[10].as_int(), 1);
  // LibreOffice draws the list's bullets (a level of its own choice for
  // the deeper item).
  const auto lo = word_oracle::lo_lines(file);
  ASSERT_GE(lo.size(), 11u);
  EXPECT_EQ(squeeze_wi(lo[9]), "\xE2\x80\xA2 item");
  EXPECT_TRUE(squeeze_wi(lo[10]).ends_with(" deeper")) << lo[10];
}
