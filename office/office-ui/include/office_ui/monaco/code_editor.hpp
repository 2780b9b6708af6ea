#pragma once
// The code editor in the page, which the program addresses only through
// short scripts: the page's script asset "monaco-host.js" defines
// `globalThis.MonacoHost`, whose instances are named by the id of the
// element each is mounted in. `CodeEditor` gives the asset an element to
// mount into, or shows a plain text area when the asset does not mount it;
// `read_editor_text` asks an instance for its text.
#include <cstdint>
#include <string>
#include <string_view>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

namespace office_ui::monaco {

struct CodeEditorProps {
  std::string id;        // the container's DOM id, naming the instance
  std::string value;     // the text the editor is to show
  std::string language;  // "markdown" or "plaintext"
  bool fill = false;     // fill the parent instead of a fixed height
  std::uint32_t height_px = 0;
  bool read_only = false;
  // The whole new text after an edit in the text area (the editor itself
  // reports no edits).
  ui_runtime::Callback<void(std::string)> on_change;
  friend bool operator==(const CodeEditorProps&, const CodeEditorProps&) = default;
};
ui_runtime::Element CodeEditor(const CodeEditorProps& props);

// The current text of the instance `id`, or `fallback` when the page does not
// answer with a string (no asset, no instance, a failure).
ui_runtime::Task<std::string> read_editor_text(std::string_view id, std::string fallback);

// "markdown" for names ending in ".md" or ".markdown" in any ASCII case,
// "plaintext" otherwise.
std::string_view language_for_path(std::string_view path);

// The five scripts, each answering once through the page's channel. Strings
// are written as JavaScript string literals that read back as exactly the
// text given.
std::string mount_script(std::string_view id, std::uint32_t height_px, bool read_only, bool fill, bool dark);
std::string set_value_script(std::string_view id, std::string_view text, std::string_view language, bool read_only,
                             std::uint32_t height_px, bool fill, bool dark);
std::string read_script(std::string_view id);
std::string theme_script(std::string_view theme);
std::string dispose_script(std::string_view id);

}  // namespace office_ui::monaco
