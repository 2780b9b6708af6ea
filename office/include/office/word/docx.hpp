#pragma once
// Word-processing documents to and from DOCX bytes, and plain text or
// Markdown lines into a document. An import keeps every character of the
// body a reader shows (tables' cells, content controls, field results,
// tracked insertions and moves, symbols) with the five styles, list
// levels and run formatting, and reports what the model cannot hold; the
// export writes text, breaks, tabs, styles, alignment, bulleted lists and
// each run's face, size, bold, italic and underline.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "office/word/model.hpp"

namespace office::docx {

struct DocxError {
  std::string message;
  const std::string& text() const { return message; }
};

template <typename T>
using DocxResult = std::expected<T, DocxError>;

// What a file held that the document cannot: each kind with how many
// times it was met.
enum class NotKept {
  TableLayout,
  Picture,
  TextBox,
  Chart,
  Drawing,
  EmbeddedObject,
  Equation,
  HeadersFooters,
  Footnote,
  Endnote,
  Comment,
  HyperlinkTarget,
  TrackedChange,
  FieldCode,
  ContentControl,
  DeepHeading,
  NumberedList,
  PageBreak,
  StrikeThrough,
  Colour,
  Highlight,
};

struct ImportReport {
  std::map<NotKept, std::size_t> left_out;
  void note(NotKept what, std::size_t n = 1) { left_out[what] += n; }
  bool empty() const { return left_out.empty(); }
  std::size_t count(NotKept what) const {
    const auto it = left_out.find(what);
    return it == left_out.end() ? 0 : it->second;
  }
  // One line in words, "5 tables' layout, 3 pictures, headers and
  // footers", or empty.
  std::string summary() const;
};

struct ImportedDocument {
  model::Document document;
  ImportReport report;
};

// A non-empty title is written first as a paragraph of its own, bold 16 pt.
DocxResult<std::vector<std::uint8_t>> export_docx(const model::Document& document, std::string_view title);
DocxResult<ImportedDocument> import_docx_package(const std::vector<std::uint8_t>& bytes);
// The document of import_docx_package, without the report.
DocxResult<model::Document> import_docx(const std::vector<std::uint8_t>& bytes);
// One paragraph per line; "# " and "## " lines are headings.
model::Document import_plain_lines(std::string_view text);

}  // namespace office::docx
