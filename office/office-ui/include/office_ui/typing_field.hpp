#pragma once
// The hidden text field a canvas of the office apps types through. A page
// drawn from the document is no editable element, so the web view runs no
// input method over it: dead keys and composing input methods reach such a
// page as bare keys. The canvas keeps this field focused instead and takes
// its text from the field's input and composition events; the page empties
// the field as each text is taken (data-ui-takes-text), and the composition
// in progress is reported for the canvas to show at its caret.
#include <memory>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/mounted.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::typing {

// What the canvas holds of its field: the element once mounted.
struct FieldHandle {
  std::optional<ui_runtime::MountedElement> element;
  // Moves the keyboard focus to the field (nothing before it is mounted).
  void focus() const;
};

struct TypingFieldProps {
  std::shared_ptr<FieldHandle> handle;
  // Text typed outside a composition, and each composition's result.
  ui_runtime::Callback<void(std::string)> on_text;
  // The composition in progress as it changes ("" when one starts); none
  // once it ends.
  ui_runtime::Callback<void(std::optional<std::string>)> on_composition;
  friend bool operator==(const TypingFieldProps&, const TypingFieldProps&) = default;
};
ui_runtime::Element TypingField(const TypingFieldProps& props);

// Whether a key-down belongs to an input method or a dead key: such a key
// types nothing itself and its default stays the field's, so the
// composition it starts or continues takes place there.
bool is_composition_key(const ui_runtime::KeyboardData& key);

}  // namespace office_ui::typing
