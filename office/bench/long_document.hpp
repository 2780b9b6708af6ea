#pragma once
// The long document the word benchmarks open (100 headings and 900
// paragraphs of four runs, about 140 pages): every tenth paragraph a
// heading, the others runs of plain, bold, italic and 12 pt text, in the
// form python-docx is asked to write it.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <support/json.hpp>

#include "../tests/oracle_client.hpp"

namespace long_document {

// Roughly 190 characters of words for run `k` of paragraph `p`.
inline std::string run_text(int p, int k) {
  static const char* const kWords[] = {"office", "document", "paragraph", "layout", "editor", "page",
                                       "caret",  "selection", "style",   "heading", "run",    "text",
                                       "the",    "of",        "and",     "with"};
  std::string s;
  for (int w = 0; s.size() < 190; ++w) s += std::string(kWords[(p * 7 + k * 3 + w * 5) % 16]) + " ";
  return s;
}

inline support::Json request() {
  auto paragraphs = support::Json::array();
  for (int p = 0; p < 1000; ++p) {
    auto para = support::Json::object();
    auto runs = support::Json::array();
    if (p % 10 == 0) {
      para.push("style", "Heading 1");
      auto r = support::Json::object();
      r.push("text", fmt::format("Chapter {}", p / 10 + 1));
      runs.push_back(std::move(r));
    } else {
      for (int k = 0; k < 4; ++k) {
        auto r = support::Json::object();
        r.push("text", run_text(p, k));
        if (k == 1) r.push("bold", true);
        if (k == 2) r.push("italic", true);
        if (k == 3) r.push("size", 12);
        runs.push_back(std::move(r));
      }
    }
    para.push("runs", std::move(runs));
    paragraphs.push_back(std::move(para));
  }
  return paragraphs;
}

// python-docx writes the document as `name` in the build tree and times
// opening (every paragraph's text and run properties read) and saving it,
// inside its interpreter; none when python-docx is missing or failed.
struct PythonDocx {
  double open_seconds = 0;
  double save_seconds = 0;
  std::vector<std::uint8_t> file;
};
inline std::optional<PythonDocx> measure_python_docx(const std::string& name) {
  if (std::system("/usr/bin/python3 -c 'import uno, docx' >/dev/null 2>&1") != 0) {
    std::printf("python-docx not measured: python3-docx missing\n");
    return std::nullopt;
  }
  sheet_oracle::Oracle oracle("word_oracle.py");
  const std::filesystem::path dir = std::filesystem::path(QUARN_BINARY_DIR) / "office" / "docx-out";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / name;
  oracle.ask(sheet_oracle::request("docx_write", {{"paragraphs", request()}, {"out", support::Json(file.string())}}));
  support::Json t =
      oracle.ask(sheet_oracle::request("docx_time", {{"path", support::Json(file.string())}, {"rounds", support::Json(3)}}));
  const support::Json* open = t.find("open_seconds");
  const support::Json* save = t.find("save_seconds");
  if (!open || !open->is_number() || !save || !save->is_number()) {
    std::printf("python-docx not measured: %s\n", t.dump().c_str());
    return std::nullopt;
  }
  PythonDocx out{open->as_float(), save->as_float(), {}};
  std::ifstream in(file, std::ios::binary);
  out.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out;
}

}  // namespace long_document
