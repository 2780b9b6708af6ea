#pragma once
// The long document the word benchmarks open (100 headings and 900
// paragraphs of four runs, about 140 pages): every tenth paragraph a
// heading, the others runs of plain, bold, italic and 12 pt text, in the
// form python-docx is asked to write it.
#include <fmt/format.h>

#include <string>

#include <support/json.hpp>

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

}  // namespace long_document
