#pragma once
// Word-processing documents to and from DOCX bytes, and plain text or
// Markdown lines into a document. Paragraph text, the five styles, list
// levels and run emphasis survive an import; the export writes text,
// breaks, tabs, bold, italic and size.
#include <cstdint>
#include <expected>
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

// A non-empty title is written first as a paragraph of its own, bold 16 pt.
DocxResult<std::vector<std::uint8_t>> export_docx(const model::Document& document, std::string_view title);
DocxResult<model::Document> import_docx(const std::vector<std::uint8_t>& bytes);
// One paragraph per line; "# " and "## " lines are headings.
model::Document import_plain_lines(std::string_view text);

}  // namespace office::docx
