#pragma once
// What frames the word processor's pages: the inch ruler that follows the
// zoom, the navigation pane of headings, comments and revision notes, and
// the format pane of the typing style with the two list-indent buttons.
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The contents list as the editor keeps it: a list the editor has not
// built again is told unchanged at once.
class TocList {
 public:
  using Items = std::vector<std::pair<office::style::StyleId, std::string>>;
  TocList() = default;
  TocList(Items items) : items_(std::make_shared<const Items>(std::move(items))) {}  // NOLINT: stands for the vector
  TocList(std::shared_ptr<const Items> items) : items_(std::move(items)) {}         // NOLINT: as the editor shares it

  Items::const_iterator begin() const { return items().begin(); }
  Items::const_iterator end() const { return items().end(); }

  friend bool operator==(const TocList& a, const TocList& b) { return a.items_ == b.items_ || a.items() == b.items(); }

 private:
  const Items& items() const {
    static const Items kNone;
    return items_ ? *items_ : kNone;
  }
  std::shared_ptr<const Items> items_;
};

struct NavPaneProps {
  TocList toc;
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
