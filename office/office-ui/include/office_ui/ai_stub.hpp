#pragma once
// The side panel the office hosts open from their AI command: a fixed notice
// with a Close button. It makes no AI calls and never reads or changes the
// document it is bound to.
#include <optional>
#include <string>
#include <variant>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/slides/editor.hpp"
#include "office/spreadsheet/workbook.hpp"
#include "office/word/edit.hpp"

namespace office_ui::ai_stub {

// The host that opened the panel, with a handle on its state compared by
// identity.
struct WordBinding {
  ui_runtime::Signal<office::edit::Editor> editor;
  friend bool operator==(const WordBinding&, const WordBinding&) = default;
};
struct SheetBinding {
  ui_runtime::Signal<office::spreadsheet::SpreadsheetWorkbook> workbook;
  friend bool operator==(const SheetBinding&, const SheetBinding&) = default;
};
struct SlidesBinding {
  ui_runtime::Signal<office::slides::SlideEditor> editor;
  friend bool operator==(const SlidesBinding&, const SlidesBinding&) = default;
};
struct TextBinding {
  ui_runtime::Signal<std::string> text;
  friend bool operator==(const TextBinding&, const TextBinding&) = default;
};
// In this order: Word, Sheet, Slides, Text.
using OfficeBinding = std::variant<WordBinding, SheetBinding, SlidesBinding, TextBinding>;

struct OfficeAiPanelProps {
  OfficeBinding binding;
  std::optional<ui_runtime::Callback<void()>> on_close;  // no Close button without it
  std::optional<std::string> context;                     // kept, never shown
  friend bool operator==(const OfficeAiPanelProps&, const OfficeAiPanelProps&) = default;
};
ui_runtime::Element OfficeAiPanel(const OfficeAiPanelProps& props);

}  // namespace office_ui::ai_stub
