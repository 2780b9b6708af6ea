#include "office_ui/typing_field.hpp"

#include <ui_runtime/task.hpp>

namespace office_ui::typing {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

void FieldHandle::focus() const {
  if (!element) return;
  ui_runtime::spawn([](ui_runtime::MountedElement el) -> ui_runtime::Task<void> {
    (void)co_await el.set_focus(true);
  }(*element));
}

bool is_composition_key(const ui_runtime::KeyboardData& key) {
  return key.is_composing || key.key == "Dead" || key.key == "Process";
}

Element TypingField(const TypingFieldProps& p) {
  const auto handle = p.handle;
  const auto on_text = p.on_text;
  const auto on_composition = p.on_composition;
  Element field = h("input");
  // Fixed and transparent: the field never moves the page when it takes
  // the focus, and never shows; the canvas draws what it holds.
  field.attr("type", StaticText("text"))
      .attr("data-ui-takes-text", StaticText(""))
      .attr("aria-label", StaticText("Document text"))
      .attr("autocomplete", StaticText("off"))
      .attr("spellcheck", StaticText("false"))
      .attr("style", StaticText("position: fixed; left: 0; top: 0; width: 1px; height: 1px; padding: 0; border: 0; "
                                "opacity: 0; pointer-events: none;"))
      .on("mounted", [handle](Event& e) {
        if (handle) handle->element = e.mounted();
      })
      .on("compositionstart", [on_composition](Event&) { on_composition(std::string()); })
      .on("compositionupdate", [on_composition](Event& e) { on_composition(e.composition().data); })
      .on("compositionend", [on_text, on_composition](Event& e) {
        on_composition(std::nullopt);
        std::string text = e.composition().data;
        if (!text.empty()) on_text(std::move(text));
      })
      // The page tells of no input inside a composition: the result comes
      // whole with its end (a web view may end a composition with nothing
      // and commit the text by a second end, without a start).
      .on("input", [on_text](Event& e) {
        std::string text = e.form().value;
        if (!text.empty()) on_text(std::move(text));
      });
  return field;
}

}  // namespace office_ui::typing
