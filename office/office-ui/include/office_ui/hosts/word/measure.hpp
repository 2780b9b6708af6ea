#pragma once
// The widths the word processor's page draws its text with, for the layout
// engine: Pango over fontconfig, with each family resolved the way the web
// view resolves it, cached per face and fragment.
#include <memory>
#include <string>
#include <string_view>

#include "office/word/layout.hpp"

namespace office_ui::hosts::word {

// The family the page draws `family` in: the family itself when fontconfig
// has it, its metric-compatible stand-in (Calibri → Carlito, Arial →
// Liberation Sans, Times New Roman → Liberation Serif, Courier New →
// Liberation Mono, Cambria → Caladea) when that is installed, and otherwise
// the generic sans-serif family, as a span styled "'family', sans-serif"
// falls back to. Empty family: sans-serif.
std::string drawn_family(std::string_view family);

// The page's measure, shared by every word host of the process; the
// interface thread's alone (its caches are not locked).
std::shared_ptr<const office::layout::TextMeasure> page_text_measure();

// What the host's layout breaks lines short of the content width by.
inline constexpr float kLineBreakSlackPx = 2.0f;

}  // namespace office_ui::hosts::word
