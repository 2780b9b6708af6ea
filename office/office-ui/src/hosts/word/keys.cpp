#include "office_ui/hosts/word/keys.hpp"

#include "office_ui/shortcuts.hpp"
#include "office_ui/typing_field.hpp"

namespace office_ui::hosts::word {

namespace {

using office::edit::Editor;

// Whether any character of the text is a C0 or C1 control or DEL.
bool has_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// A character key: what it produces, not a named key like "Enter" (named
// keys are ASCII words; a produced text may be a cluster of characters).
bool is_character_key(const std::string& key) {
  if (key.empty()) return false;
  for (const char ch : key)
    if (static_cast<unsigned char>(ch) >= 0x80) return true;
  const auto b = static_cast<unsigned char>(key[0]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  return n != 0 && n == key.size();
}

void step(Editor& e, bool forward) {
  // Read without asking for a paragraph to change, which would copy it.
  const office::model::ParagraphList& paragraphs = e.document.paragraphs;
  const std::size_t count = paragraphs.size();
  std::size_t p = e.caret.focus.paragraph;
  std::size_t o = e.caret.focus.offset;
  // A caret left beyond the document (no operation of the editor leaves it
  // there) is brought back to the end before it moves.
  if (p >= count) {
    p = count - 1;
    o = paragraphs[p].char_len();
  }
  const std::size_t len = paragraphs[p].char_len();
  o = std::min(o, len);
  if (forward) {
    if (o < len) {
      e.move_to(p, o + 1);
    } else if (p + 1 < count) {
      e.move_to(p + 1, 0);
    } else {
      e.move_to(p, o);
    }
  } else {
    if (o > 0) {
      e.move_to(p, o - 1);
    } else if (p > 0) {
      e.move_to(p - 1, paragraphs[p - 1].char_len());
    } else {
      e.move_to(p, o);
    }
  }
}

}  // namespace

void type_text(const EditorSignal& editor, std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    kept += text[i];
  }
  if (kept.empty()) return;
  editor.with_mut([&kept](Editor& e) { e.insert_text(kept); });
}

bool handle_key(const EditorSignal& editor, const TextSignal& status, ui_runtime::Event& event) {
  const ui_runtime::KeyboardData key = event.keyboard();
  // The field's input method has this key: what it types comes from the
  // field, and Enter or Backspace inside a composition are the method's.
  if (office_ui::typing::is_composition_key(key)) return false;
  if (const auto c = office_ui::shortcuts::mod_char(key)) {
    event.prevent_default();
    switch (*c) {
      case U'b': editor.with_mut([](Editor& e) { e.toggle_bold(); }); break;
      case U'i': editor.with_mut([](Editor& e) { e.toggle_italic(); }); break;
      case U'u': editor.with_mut([](Editor& e) { e.toggle_underline(); }); break;
      case U'c': editor.with_mut([](Editor& e) { e.copy(false); }); break;
      case U'x': editor.with_mut([](Editor& e) { e.copy(true); }); break;
      case U'v': editor.with_mut([](Editor& e) { e.paste(); }); break;
      case U'z':
        if (editor.with_mut([](Editor& e) { return e.undo(); })) status.set("Undo");
        break;
      case U'y':
        if (editor.with_mut([](Editor& e) { return e.redo(); })) status.set("Redo");
        break;
      case U's': return true;
      default: break;
    }
    return false;
  }
  const std::string& k = key.key;
  if (k == "Enter") {
    event.prevent_default();
    editor.with_mut([](Editor& e) { e.insert_paragraph_break(); });
  } else if (k == "Tab") {
    event.prevent_default();
    const bool shift = key.modifiers.shift;
    editor.with_mut([shift](Editor& e) { shift ? e.outdent_list() : e.indent_list(); });
  } else if (k == "ArrowLeft" || k == "ArrowRight") {
    event.prevent_default();
    const bool forward = k == "ArrowRight";
    editor.with_mut([forward](Editor& e) { step(e, forward); });
  } else if (k == "Backspace") {
    event.prevent_default();
    editor.with_mut([](Editor& e) { e.delete_backward(); });
  } else if (is_character_key(k) && !key.modifiers.ctrl && !key.modifiers.meta && !has_control(k)) {
    event.prevent_default();
    editor.with_mut([&k](Editor& e) { e.insert_text(k); });
  }
  return false;
}

}  // namespace office_ui::hosts::word
