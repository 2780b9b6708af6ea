#pragma once
// The body of the word processor's ribbon under its six tabs: a plain render
// function the host calls on every render with the active tab and the state
// its controls show; each control's handler writes the signals it was given.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <ui_runtime/element.hpp>

#include "office_ui/hosts/word/keys.hpp"

namespace office_ui::hosts::word {

inline constexpr std::array<std::string_view, 5> FONT_FAMILIES = {"Calibri", "Calibri Light", "Georgia", "Consolas",
                                                                 "Arial"};
inline constexpr std::array<float, 9> FONT_SIZES = {10, 11, 12, 14, 16, 18, 24, 28, 36};

// 0 Home, 1 Insert, 2 Layout, 3 References, 4 Review, 5 View; any other
// index shows Layout.
ui_runtime::Element wp_ribbon(std::size_t tab, const EditorSignal& editor, const TextSignal& find_text,
                              const TextSignal& status, std::string font_family, float font_size, bool bold,
                              bool italic, bool underline, office::style::StyleId paragraph_style);

// The text "Insert TOC at caret" inserts for a table of contents.
std::string table_of_contents_text(const std::vector<std::pair<office::style::StyleId, std::string>>& toc);

}  // namespace office_ui::hosts::word
