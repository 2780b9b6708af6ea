// The word processor host against the reference readers: documents that
// python-docx and LibreOffice wrote are opened in the host (in the
// in-memory DOM), edited with its keys and ribbon, and saved; python-docx
// and LibreOffice read the saved bytes back and agree with what the page
// showed. One LibreOffice for the whole program.
#include "quarn_test_paths.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../word/word_kit.hpp"
#include "word/word_oracle.hpp"

namespace word_test {
namespace {

namespace fs = std::filesystem;
using support::Json;
using word_oracle::ask;

// googletest takes ownership of the environment and deletes it, so nothing here frees it.
// Registering from a namespace-scope initializer puts it in place before main runs the tests.
const auto* const kWordEnvironment = ::testing::AddGlobalTestEnvironment(new word_oracle::Environment);

// An existing directory is not an error, and one that cannot be made throws, which fails the test.
// The documents stay in the build tree after the run, so a failing one can be opened by hand.
fs::path out_dir() {
  const fs::path d = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "word";
  fs::create_directories(d);
  return d;
}
// A file that cannot be opened gives an empty vector, not an error, so a document the oracle
// failed to write reaches the host as zero bytes.
std::vector<std::uint8_t> load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
// The stream is a temporary, destroyed at the end of its statement. The file is therefore flushed
// and closed before the path goes to a reader.
fs::path keep(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const fs::path p = out_dir() / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// texts and styles run in parallel, one entry per paragraph. bold_runs is one flat list over all
// paragraphs, so it does not tell which paragraph a run came from.
struct Read {
  std::vector<std::string> texts, styles;
  std::vector<std::string> bold_runs;  // of the body's paragraphs (headings' runs are bold too)
};
// A reply without a paragraph array yields an empty Read, which then fails the caller's
// comparisons. Every entry must carry text and style, and a Normal one also runs, because these
// are dereferenced directly.
Read python_docx(const fs::path& file) {
  const Json a = ask("docx_read", {{"path", Json(file.string())}});
  Read out;
  const Json* ps = a.find("paragraphs");
  if (!ps || !ps->is_array()) return out;
  for (const auto& p : ps->items()) {
    out.texts.push_back(p.find("text")->as_string());
    // A style that is not a string is stored as "", which keeps the two vectors the same length.
    out.styles.push_back(p.find("style")->is_string() ? p.find("style")->as_string() : "");
    if (out.styles.back() != "Normal") continue;
    for (const auto& r : p.find("runs")->items())
      if (r.find("bold")->is_bool() && r.find("bold")->as_bool()) out.bold_runs.push_back(r.find("text")->as_string());
  }
  return out;
}

// The texts of the page's lines, in order.
std::vector<std::string> line_texts(TestApp& app) {
  std::vector<std::string> out;
  for (auto id : app.find("//article/div[contains(@class,'cursor-text')]")) out.push_back(app.dom().text_content(id));
  return out;
}

TEST(WordInterop, PythonDocxDocumentEditedAndReadBack) {
  REQUIRE_WORD_ORACLE();
  auto paragraphs = Json::array();
  // The int beside each text picks its format: 0 plain, 1 bold, 2 italic. A null align leaves the
  // key out of the request altogether.
  const auto para = [&](const char* style, std::vector<std::pair<std::string, int>> runs, const char* align = nullptr) {
    auto p = Json::object();
    p.push("style", style);
    if (align) p.push("align", align);
    auto rs = Json::array();
    for (auto& [text, kind] : runs) {
      auto r = Json::object();
      r.push("text", text);
      if (kind == 1) r.push("bold", true);
      if (kind == 2) r.push("italic", true);
      rs.push_back(std::move(r));
    }
    p.push("runs", std::move(rs));
    paragraphs.push_back(std::move(p));
  };
  para("Title", {{"Plan", 0}});
  para("Heading 1", {{"Goals", 0}});
  // Five runs with three formats must come out as the single line "Ship bold and careful work."
  para("Normal", {{"Ship ", 0}, {"bold", 1}, {" and ", 0}, {"careful", 2}, {" work.", 0}});
  para("Normal", {{"In the middle", 0}}, "center");
  para("Heading 2", {{"Steps", 0}});
  para("Heading 3", {{"First", 0}});
  const fs::path made = out_dir() / "interop-made.docx";
  ask("docx_write", {{"paragraphs", paragraphs}, {"out", Json(made.string())}});

  auto log = std::make_shared<HostLog>();
  auto props = host_props(log);
  props.docx_bytes = load(made);
  props.file_name = "plan.docx";
  TestApp app(ow::WordAppHost, props);
  EXPECT_EQ(line_texts(app), (std::vector<std::string>{"Plan", "Goals", "Ship bold and careful work.", "In the middle",
                                                       "Steps", "First"}));
  // The prefix "justify-content: center;" is exactly 24 characters, so centring has to be the
  // first declaration; whatever follows it is ignored. XPath counts from 1, so [4] is "In the
  // middle".
  EXPECT_EQ(attr(app, "//article/div[contains(@class,'cursor-text')][4]", "style").substr(0, 24),
            "justify-content: center;");
  // The outline's entries run together as one string: the title and the three headings, without
  // the two body paragraphs.
  EXPECT_EQ(app.text("//aside[contains(@class,'border-r')]/ul[1]"), "PlanGoalsStepsFirst");

  // Typed at the end of the third paragraph, with a bold word, a new
  // paragraph and a heading style from the ribbon.
  app.dispatch(text_box(1, 3), "mousedown", press_at(10000));
  for (const char* k : {" ", "N", "o", "w"}) app.dispatch(kCanvas, "keydown", chord(k, false));
  // With nothing selected, the chord switches bold for what is typed next, so " Now" stays plain
  // and "!!" becomes a bold run of its own.
  app.dispatch(kCanvas, "keydown", chord("b", true));
  for (const char* k : {"!", "!"}) app.dispatch(kCanvas, "keydown", chord(k, false));
  app.dispatch(kCanvas, "keydown", chord("Enter", false));
  for (const char* k : {"E", "n", "d"}) app.dispatch(kCanvas, "keydown", chord(k, false));
  // The style goes to the paragraph holding the caret, which is "End" since Enter split the line.
  app.click("//button[@title='Heading 2']");
  app.dispatch(kCanvas, "keydown", chord("s", true));
  // Asserted, because saves[0] is read next.
  ASSERT_EQ(log->saves.size(), 1u);
  const fs::path saved = keep(log->saves[0], "interop-saved.docx");

  const Read r = python_docx(saved);
  const std::vector<std::string> want = {"Plan", "Goals", "Ship bold and careful work. Now!!", "End", "In the middle",
                                         "Steps", "First"};
  EXPECT_EQ(r.texts, want);
  EXPECT_EQ(line_texts(app), want);
  ASSERT_EQ(r.styles.size(), want.size());
  EXPECT_EQ(r.styles[0], "Title");
  EXPECT_EQ(r.styles[1], "Heading 1");
  // Index 3 is the new "End" paragraph. It moves "Steps" from index 4 to 5, and that one must keep
  // the style it was made with.
  EXPECT_EQ(r.styles[3], "Heading 2");
  EXPECT_EQ(r.styles[5], "Heading 2");
  EXPECT_EQ(r.styles[6], "Heading 3");
  // "careful" is italic and "End" is a heading, so neither belongs in the list.
  EXPECT_EQ(r.bold_runs, (std::vector<std::string>{"bold", "!!"}));
  EXPECT_EQ(word_oracle::lo_lines(saved), want);
}

TEST(WordInterop, LibreOfficeDocumentShowsItsHeadingsAndSavesTheSameText) {
  REQUIRE_WORD_ORACLE();
  const fs::path made = out_dir() / "interop-libreoffice.docx";
  ask("lo_html_docx", {{"html", Json("<html><body><h1>Report</h1><p><b>Strong</b> start, <i>soft</i> end.</p>"
                                      "<h2>Details</h2><p align=\"center\">centred</p><h3>Note</h3>"
                                      "<p>caf\u00e9 \u65e5\u672c</p></body></html>")},
                       {"out", Json(made.string())}});
  auto log = std::make_shared<HostLog>();
  auto props = host_props(log);
  props.docx_bytes = load(made);
  props.file_name = "report.docx";
  TestApp app(ow::WordAppHost, props);
  EXPECT_EQ(app.text("//aside[contains(@class,'border-r')]/ul[1]"), "ReportDetailsNote");
  // Taken before the save, these lines are what both readers must find in the saved file.
  const std::vector<std::string> lines = line_texts(app);
  EXPECT_EQ(lines, (std::vector<std::string>{"Report", "Strong start, soft end.", "Details", "centred", "Note",
                                             "caf\u00e9 \u65e5\u672c"}));
  EXPECT_EQ(attr(app, "//article/div[contains(@class,'cursor-text')][4]", "style").substr(0, 24),
            "justify-content: center;");
  // This test saves with the ribbon button, the other one with the key chord.
  app.click("//button[@title='Save']");
  ASSERT_EQ(log->saves.size(), 1u);
  const fs::path saved = keep(log->saves[0], "interop-libreoffice-saved.docx");
  EXPECT_EQ(python_docx(saved).texts, lines);
  EXPECT_EQ(word_oracle::lo_lines(saved), lines);
}

}  // namespace
}  // namespace word_test
