#pragma once
// The plain-text and Markdown editor of the office suite: a header with the
// file's name, language, badges and status, the code editor filling the rest,
// and the AI side panel at its right. It keeps the text the shell handed
// over and hands the UTF-8 bytes back through `on_save`; it stores nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts::text {

struct TextMarkdownAppHostProps {
  std::optional<std::string> initial_text;  // the built-in sample when absent
  std::optional<std::string> file_name;     // shown as "notes.md" when absent
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  // True when the host marks the text changed, false after a save.
  ui_runtime::Callback<void(bool)> on_dirty;
  bool read_only = false;
  bool ai_open = false;                   // whether the AI panel starts open
  std::optional<std::string> editor_id;  // the editor instance's DOM id
  friend bool operator==(const TextMarkdownAppHostProps&, const TextMarkdownAppHostProps&) = default;
};
ui_runtime::Element TextMarkdownAppHost(const TextMarkdownAppHostProps& props);

// The text the host starts with when it is given none.
std::string_view sample_text();

}  // namespace office_ui::hosts::text
