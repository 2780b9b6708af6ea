// New and sample office files against readers no one here wrote: the blank
// word file and the handbook in python-docx and LibreOffice, a file
// LibreOffice wrote opened through the registry, the demo archive in
// Python's zipfile and 7-Zip. The files stay in the build tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../word/word_oracle.hpp"
#include "office/apps.hpp"
#include "office/archive.hpp"
#include "office/blank.hpp"

namespace oa = office::apps;
namespace fs = std::filesystem;
using support::Json;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new word_oracle::Environment);
using word_oracle::ask;

fs::path out_dir() {
  auto d = fs::path(QUARN_BINARY_DIR) / "office" / "docx-out";
  fs::create_directories(d);
  return d;
}

fs::path keep(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const fs::path p = out_dir() / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::vector<std::uint8_t> load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// python-docx's paragraphs as "text" or, with runs, "text [bold size]".
std::vector<std::string> python_docx(const fs::path& file) {
  Json a = ask("docx_read", {{"path", Json(file.string())}});
  std::vector<std::string> out;
  const Json* ps = a.find("paragraphs");
  if (!ps) return out;
  for (const auto& p : ps->items()) {
    std::string line = p.find("text")->as_string();
    for (const auto& r : p.find("runs")->items()) {
      const Json* bold = r.find("bold");
      const Json* size = r.find("size");
      if (bold && bold->is_bool() && bold->as_bool()) line += " [bold]";
      if (size && size->is_number()) line += " [" + std::to_string(static_cast<int>(size->as_float())) + " pt]";
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(AppsInterop, TheBlankWordFileAndTheHandbookReadElsewhere) {
  REQUIRE_WORD_ORACLE();
  auto blank = office::blank::blank_file_bytes("word");
  ASSERT_TRUE(blank) << blank.error().text();
  const fs::path blank_file = keep(*blank, "blank.docx");
  EXPECT_EQ(python_docx(blank_file), (std::vector<std::string>{"Untitled [bold] [16 pt]", ""}));
  EXPECT_EQ(word_oracle::lo_lines(blank_file), (std::vector<std::string>{"Untitled"}));

  // The handbook as the drive's demo folder stores it: through the registry.
  const auto sample = oa::OpenedDocument::word(office::edit::Editor::sample());
  auto saved = oa::AppRegistry::builtin().save("handbook.docx", sample);
  ASSERT_TRUE(saved) << saved.error().text();
  const fs::path handbook = keep(*saved, "handbook.docx");
  std::vector<std::string> expected;
  const auto& editor = *sample.as_word();
  expected.push_back(editor.title);
  for (const auto& p : editor.document.paragraphs) expected.push_back(p.plain_text());
  std::vector<std::string> seen;
  for (const auto& line : python_docx(handbook)) seen.push_back(line.substr(0, line.find(" [")));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(word_oracle::lo_lines(handbook), expected);
}

TEST(AppsInterop, AFileLibreOfficeWroteOpensInTheWordApp) {
  REQUIRE_WORD_ORACLE();
  const fs::path file = out_dir() / "lo-made.docx";
  ask("lo_html_docx", {{"html", Json("<html><body><h1>Plan</h1><p>First <b>bold</b> step</p><h2>Later</h2>"
                                     "<p>Second</p></body></html>")},
                       {"out", Json(file.string())}});
  auto opened = oa::AppRegistry::builtin().open("Lo-Made.DOCX", load(file));
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_EQ(opened->kind, oa::AppKind::Word);
  std::vector<std::pair<int, std::string>> paragraphs;
  for (const auto& p : opened->document.as_word()->document.paragraphs)
    if (!p.plain_text().empty()) paragraphs.emplace_back(static_cast<int>(p.style), p.plain_text());
  using office::style::StyleId;
  EXPECT_EQ(paragraphs, (std::vector<std::pair<int, std::string>>{{static_cast<int>(StyleId::Heading1), "Plan"},
                                                                  {static_cast<int>(StyleId::Normal), "First bold step"},
                                                                  {static_cast<int>(StyleId::Heading2), "Later"},
                                                                  {static_cast<int>(StyleId::Normal), "Second"}}));
}

TEST(AppsInterop, TheDemoArchiveReadsInZipfileAnd7Zip) {
  auto demo = office::archive::sample_demo_zip();
  ASSERT_TRUE(demo) << demo.error().message;
  const fs::path file = keep(*demo, "demo.zip");
  int status = 0;
  // Every entry as "name|method|date|system|attributes", in order.
  const std::string listing = sheet_oracle::run_capture(
      "/usr/bin/python3 -c \"import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print('%s|%d|%s|%d|%d' % (i.filename, i.compress_type, i.date_time, i.create_system, i.external_attr))\n"
      "print(zipfile.ZipFile(sys.argv[1]).read('docs/readme.md').decode())\" '" +
          file.string() + "' 2>&1",
      status);
  ASSERT_EQ(status, 0) << listing;
  EXPECT_EQ(listing,
            "hello.txt|8|(1980, 1, 1, 0, 0, 0)|0|0\n"
            "docs/readme.md|8|(1980, 1, 1, 0, 0, 0)|0|0\n"
            "docs/notes.txt|8|(1980, 1, 1, 0, 0, 0)|0|0\n"
            "# Nested\n\nOpen me read-only from Files.\n\n");

  const std::string seven = sheet_oracle::run_capture("7zz l -ba -slt '" + file.string() + "' 2>&1", status);
  ASSERT_EQ(status, 0) << seven;
  std::vector<std::string> paths;
  for (std::size_t at = 0; (at = seven.find("Path = ", at)) != std::string::npos; at += 7)
    paths.push_back(seven.substr(at + 7, seven.find('\n', at) - at - 7));
  EXPECT_EQ(paths, (std::vector<std::string>{"hello.txt", "docs/readme.md", "docs/notes.txt"}));

  // Unpacked, the files get the unpacker's usual modes, not an empty one.
  const fs::path into = out_dir() / "demo-unpacked";
  fs::remove_all(into);
  const std::string unpacked = sheet_oracle::run_capture("7zz x -y '-o" + into.string() + "' '" + file.string() + "' 2>&1", status);
  ASSERT_EQ(status, 0) << unpacked;
  for (const char* name : {"hello.txt", "docs/readme.md", "docs/notes.txt"}) {
    struct stat st{};
    ASSERT_EQ(::stat((into / name).c_str(), &st), 0) << name;
    EXPECT_NE(st.st_mode & 0444, 0u) << name << " is not readable";
  }
}
