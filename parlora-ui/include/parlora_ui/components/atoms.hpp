#pragma once
// Small controls and display atoms: search field, filter chip, the data
// table family, progress, avatar, skeletons, body text, form fields and the
// device rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/data/icon_kind.hpp"
#include "parlora_ui/data/models.hpp"

namespace parlora_ui::components {

using TextHandler = ui_runtime::Callback<void(std::string)>;

struct SearchFieldProps {
  std::string value;
  std::string placeholder;
  TextHandler oninput;
  friend bool operator==(const SearchFieldProps&, const SearchFieldProps&) = default;
};
ui_runtime::Element SearchField(const SearchFieldProps& props);

struct FilterChipProps {
  std::string label;
  bool selected = false;
  MouseHandler onclick;
  friend bool operator==(const FilterChipProps&, const FilterChipProps&) = default;
};
ui_runtime::Element FilterChip(const FilterChipProps& props);

struct TableChildrenProps {
  ui_runtime::Element children;
  friend bool operator==(const TableChildrenProps&, const TableChildrenProps&) = default;
};
ui_runtime::Element DataTable(const TableChildrenProps& props);
ui_runtime::Element TableHead(const TableChildrenProps& props);
ui_runtime::Element TableBody(const TableChildrenProps& props);
ui_runtime::Element TableRow(const TableChildrenProps& props);
ui_runtime::Element TableHeader(const TableChildrenProps& props);
ui_runtime::Element TableCell(const TableChildrenProps& props);

struct PeerOutboundRow {
  std::string id;
  std::string recipient_id;
  std::int64_t created_at = 0;
  bool to_me = false;
  friend bool operator==(const PeerOutboundRow&, const PeerOutboundRow&) = default;
};
// One table row per record, in order, for the children of a TableBody.
ui_runtime::Element outbound_rows(std::span<const PeerOutboundRow> rows);

struct ProgressMode {
  enum class Kind : std::uint8_t { Determinate, Indeterminate };
  Kind kind = Kind::Indeterminate;
  std::uint8_t percent = 0;
  static ProgressMode Determinate(std::uint8_t percent) { return {Kind::Determinate, percent}; }
  static ProgressMode Indeterminate() { return {Kind::Indeterminate, 0}; }
  friend bool operator==(const ProgressMode& a, const ProgressMode& b) {
    return a.kind == b.kind && (a.kind == Kind::Indeterminate || a.percent == b.percent);
  }
};

struct ProgressIndicatorProps {
  std::string title;
  ProgressMode mode;
  std::string status;
  std::optional<IconKind> icon;
  std::optional<ui_runtime::Callback<void()>> on_cancel;
  friend bool operator==(const ProgressIndicatorProps&, const ProgressIndicatorProps&) = default;
};
ui_runtime::Element ProgressIndicator(const ProgressIndicatorProps& props);

enum class AvatarSize : std::uint8_t { Small, Medium, Large, XLarge };

struct AvatarProps {
  std::string emoji;
  std::size_t color_seed = 0;
  AvatarSize size = AvatarSize::Medium;
  friend bool operator==(const AvatarProps&, const AvatarProps&) = default;
};
ui_runtime::Element Avatar(const AvatarProps& props);

struct SkeletonProps {
  std::string cls;
  friend bool operator==(const SkeletonProps&, const SkeletonProps&) = default;
};
ui_runtime::Element Skeleton(const SkeletonProps& props);

struct ListItemSkeletonProps {
  bool hide_trailing = false;
  friend bool operator==(const ListItemSkeletonProps&, const ListItemSkeletonProps&) = default;
};
ui_runtime::Element ListItemSkeleton(const ListItemSkeletonProps& props);

struct ListSkeletonProps {
  std::size_t rows = 0;
  bool hide_trailing = false;
  friend bool operator==(const ListSkeletonProps&, const ListSkeletonProps&) = default;
};
ui_runtime::Element ListSkeleton(const ListSkeletonProps& props);

struct BodyTextProps {
  ui_runtime::Element children;
  friend bool operator==(const BodyTextProps&, const BodyTextProps&) = default;
};
ui_runtime::Element BodyText(const BodyTextProps& props);

struct PlaceholderBodyProps {
  std::string text;
  friend bool operator==(const PlaceholderBodyProps&, const PlaceholderBodyProps&) = default;
};
ui_runtime::Element PlaceholderBody(const PlaceholderBodyProps& props);

struct FormFieldProps {
  std::string label;
  std::string value;
  std::string input_type = "text";
  TextHandler oninput;
  friend bool operator==(const FormFieldProps&, const FormFieldProps&) = default;
};
ui_runtime::Element FormField(const FormFieldProps& props);

struct SelectOption {
  std::string value;
  std::string label;
  friend bool operator==(const SelectOption&, const SelectOption&) = default;
};
// One option element, selected when its value equals `current` exactly.
ui_runtime::Element select_option(const SelectOption& option, const std::string& current);

struct SelectFieldProps {
  std::string label;
  std::string value;
  std::vector<SelectOption> options;
  TextHandler onchange;
  friend bool operator==(const SelectFieldProps&, const SelectFieldProps&) = default;
};
ui_runtime::Element SelectField(const SelectFieldProps& props);

struct TextAreaFieldProps {
  std::string label;
  std::string value;
  TextHandler oninput;
  std::uint32_t rows = 3;
  friend bool operator==(const TextAreaFieldProps&, const TextAreaFieldProps&) = default;
};
ui_runtime::Element TextAreaField(const TextAreaFieldProps& props);

// The settings devices section's rows and the contact details' rows.
ui_runtime::Element own_device_rows(std::span<const data::models::PersonDevice> devices);
ui_runtime::Element contact_device_rows(std::span<const data::models::PersonDevice> devices);

}  // namespace parlora_ui::components
