#include "office_ui/new_file_kinds.hpp"

namespace office_ui {

std::vector<parlora_ui::explorer::NewFileKind> office_new_file_kinds() {
  return office_new_file_kinds_from(&office::blank::blank_file_bytes);
}

std::vector<parlora_ui::explorer::NewFileKind> office_new_file_kinds_from(const BlankMaker& blank) {
  using parlora_ui::IconKind;
  struct Row {
    const char* key;
    const char* label;
    const char* description;
    const char* extension;
    IconKind icon;
  };
  // Text and word share a page icon; Markdown has another value with the
  // same picture.
  static constexpr Row kRows[] = {
      {"text", "Text", "Plain text (.txt)", ".txt", static_cast<IconKind>(53)},
      {"markdown", "Markdown", "Markdown (.md)", ".md", static_cast<IconKind>(28)},
      {"word", "Word", "Document (.docx)", ".docx", static_cast<IconKind>(53)},
      {"sheet", "Spreadsheet", "Workbook (.xlsx)", ".xlsx", static_cast<IconKind>(31)},
      {"slides", "Slides", "Presentation (.pptx)", ".pptx", static_cast<IconKind>(30)},
      {"notes", "Notes", "Notebook (.note)", ".note", static_cast<IconKind>(16)},
  };
  std::vector<parlora_ui::explorer::NewFileKind> out;
  out.reserve(std::size(kRows));
  for (const Row& row : kRows) {
    auto bytes = blank(row.key);
    out.push_back(parlora_ui::explorer::NewFileKind::make(row.key, row.label, row.description, row.extension, row.icon,
                                                          bytes ? std::move(*bytes) : std::vector<std::uint8_t>{}));
  }
  return out;
}

}  // namespace office_ui
