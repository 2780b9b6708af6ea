#pragma once
// What frames the word processor's pages: the inch ruler that follows the
// zoom, the navigation pane of headings, comments and revision notes, and
// the format pane of the typing style with the two list-indent buttons.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/word/edit.hpp"

namespace office_ui::hosts::word {

// One inch at the zoom, in whole px (truncated, saturating).
std::int32_t ruler_inch_px(std::uint32_t zoom);

struct RulerProps {
  std::uint32_t zoom = 100;
  friend bool operator==(const RulerProps&, const RulerProps&) = default;
};
ui_runtime::Element Ruler(const RulerProps& props);

struct NavPaneProps {
  std::vector<std::pair<office::style::StyleId, std::string>> toc;
  std::vector<std::pair<std::size_t, std::string>> comments;
  std::vector<std::pair<std::size_t, std::string>> revisions;
  friend bool operator==(const NavPaneProps&, const NavPaneProps&) = default;
};
ui_runtime::Element NavPane(const NavPaneProps& props);

struct WordFormatPaneProps {
  ui_runtime::Signal<office::edit::Editor> editor;
  friend bool operator==(const WordFormatPaneProps&, const WordFormatPaneProps&) = default;
};
ui_runtime::Element WordFormatPane(const WordFormatPaneProps& props);

}  // namespace office_ui::hosts::word
