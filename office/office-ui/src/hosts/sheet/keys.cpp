#include "office_ui/hosts/sheet/keys.hpp"

#include <string_view>

#include "office_ui/hosts/sheet/grid.hpp"
#include "office_ui/shortcuts.hpp"

namespace office_ui::hosts::sheet {

namespace {

namespace ss = office::spreadsheet;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Named key values ("Enter", "ArrowUp", "F5", "Unidentified") are a capital
// followed by ASCII letters and digits, at least one lower case or a digit;
// a character key's value is the text it types.
bool named_key(std::string_view key) {
  if (key.size() < 2 || key[0] < 'A' || key[0] > 'Z') return false;
  bool softer = false;
  for (char c : key.substr(1)) {
    if (!ascii_alnum(c)) return false;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) softer = true;
  }
  return softer;
}

// U+0000 to U+001F, U+007F, and the C1 controls U+0080 to U+009F (in UTF-8
// C2 80 to C2 9F).
bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

void refresh(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text) {
  edit_text.set(workbook.peek().formula_bar_text());
}

}  // namespace

PendingEditKey pending_edit_key(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text,
                                ui_runtime::Event& event) {
  if (!workbook.peek().editing) return PendingEditKey::None;
  const ui_runtime::KeyboardData k = event.keyboard();
  if (k.is_composing || k.modifiers.ctrl || k.modifiers.meta || k.modifiers.alt || k.key.empty()) {
    return PendingEditKey::None;
  }
  if (k.key == "Enter") {
    event.prevent_default();
    return PendingEditKey::Commit;
  }
  if (k.key == "Escape") {
    event.prevent_default();
    return PendingEditKey::Cancel;
  }
  if (named_key(k.key) || holds_control(k.key)) return PendingEditKey::None;
  event.prevent_default();
  std::string text = edit_text.peek() + k.key;
  workbook.with_mut([&](ss::SpreadsheetWorkbook& w) { w.edit_buffer = text; });
  edit_text.set(std::move(text));
  return PendingEditKey::Typed;
}

GridKeyOutcome grid_key(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text,
                        const ui_runtime::Signal<std::string>& status, ui_runtime::Event& event) {
  GridKeyOutcome out;
  const ui_runtime::KeyboardData k = event.keyboard();
  // The key belongs to an input method putting a character together: it is
  // not a character yet, and whatever it ends in reaches the page as text.
  if (k.is_composing) return out;
  if (const auto chord = shortcuts::mod_char(k)) {
    event.prevent_default();
    switch (*chord) {
      case U'b':
        workbook.with_mut([](ss::SpreadsheetWorkbook& w) { w.toggle_bold_selection(); });
        break;
      case U'c':
        workbook.with_mut([](ss::SpreadsheetWorkbook& w) { w.copy(false); });
        break;
      case U'x':
        workbook.with_mut([](ss::SpreadsheetWorkbook& w) { w.copy(true); });
        out.changed = true;
        break;
      case U'v': {
        const auto r = workbook.with_mut([](ss::SpreadsheetWorkbook& w) { return w.paste(); });
        if (!r) status.set(r.error().text());
        // A refused paste may have written the cells before the refused one.
        out.changed = true;
        break;
      }
      case U'z':
        out.changed = workbook.with_mut([](ss::SpreadsheetWorkbook& w) { return w.undo().has_value(); });
        break;
      case U'y':
        out.changed = workbook.with_mut([](ss::SpreadsheetWorkbook& w) { return w.redo().has_value(); });
        break;
      case U's':
        out.save = true;
        break;
      default:
        break;
    }
    return out;
  }
  if (workbook.peek().editing) return out;

  const auto step = [&](std::int32_t rows, std::int32_t cols) {
    event.prevent_default();
    const bool extend = k.modifiers.shift;
    workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
      if (extend) {
        w.extend_active(rows, cols);
      } else {
        w.move_active(rows, cols);
      }
      follow_active(w);
    });
    refresh(workbook, edit_text);
  };
  if (k.key.empty()) return out;
  if (!named_key(k.key)) {
    if (holds_control(k.key)) return out;
    event.prevent_default();
    workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
      w.editing = true;
      w.edit_buffer = k.key;
    });
    edit_text.set(k.key);
    out.started_edit = true;
  } else if (k.key == "Enter") {
    event.prevent_default();
    workbook.with_mut([](ss::SpreadsheetWorkbook& w) { w.editing = true; });
    refresh(workbook, edit_text);
    out.started_edit = true;
  } else if (k.key == "ArrowRight" || k.key == "Tab") {
    step(0, 1);
  } else if (k.key == "ArrowLeft") {
    step(0, -1);
  } else if (k.key == "ArrowDown") {
    step(1, 0);
  } else if (k.key == "ArrowUp") {
    step(-1, 0);
  }
  return out;
}

bool handle_grid_key(const Workbook& workbook, const ui_runtime::Signal<std::string>& edit_text,
                     const ui_runtime::Signal<std::string>& status, ui_runtime::Event& event) {
  return grid_key(workbook, edit_text, status, event).save;
}

}  // namespace office_ui::hosts::sheet
