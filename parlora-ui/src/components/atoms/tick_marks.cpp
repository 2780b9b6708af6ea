#include <string>

#include "parlora_ui/components/chats.hpp"

namespace parlora_ui::components {

using data::models::DeliveryStatus;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

// One check stroke at the left of the 16 by 15 box, its long arm ending
// near x = 11.
constexpr const char* kSingleCheck = "M1 8.2 2.1 7.1 4.3 9.3 9.8 2.9 11 3.9 4.4 11.6Z";
// The same check and a second one 4.1 units to the right; the second's
// short arm stops where it would cross the first.
constexpr const char* kDoubleCheck =
    "M1 8.2 2.1 7.1 4.3 9.3 9.8 2.9 11 3.9 4.4 11.6ZM7.9 10.5 8.4 9.3 13.9 2.9 15.1 3.9 8.5 11.6Z";

}  // namespace

std::optional<std::string> unread_count_label(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  if (count >= 100) return std::string("99+");
  return std::to_string(count);
}

Element TickMarks(const TickMarksProps& p) {
  const bool read = p.status == DeliveryStatus::Read;
  const bool single = p.status == DeliveryStatus::Sent;
  std::string cls = single ? "inline-block h-3.5 w-3.5 " : "inline-block h-3.5 w-[18px] ";
  if (p.on_bubble)
    cls += read ? "text-sky-900 dark:text-sky-100" : "text-zv-tick dark:text-slate-400";
  else
    cls += read ? "text-sky-600 dark:text-sky-400" : "text-zv-muted dark:text-zv-muted-dark";
  return h("svg")
      .attr("class", cls)
      .attr("data-ticks", read ? "read" : single ? "sent" : "delivered")
      .attr("viewBox", "0 0 16 15")
      .attr("fill", "currentColor")
      .child(h("path").attr("d", single ? kSingleCheck : kDoubleCheck));
}

Element UnreadBadge(const UnreadBadgeProps& p) {
  const auto label = unread_count_label(p.count);
  if (!label) return ui_runtime::empty();
  return h("span")
      .cls("inline-flex min-w-[1.25rem] items-center justify-center rounded-full bg-zv-green px-1.5 py-0.5 text-[11px] "
           "font-semibold leading-none text-white")
      .text_child(*label);
}

IconKind file_kind_icon(explorer::FileKind kind) {
  switch (kind) {
    case explorer::FileKind::Image: return IconKind::Image;
    case explorer::FileKind::Video: return IconKind::Videocam;
    case explorer::FileKind::Audio: return IconKind::Mic;
    case explorer::FileKind::Pdf: return IconKind::Export;
    case explorer::FileKind::Archive: return IconKind::CreateNewFolder;
    case explorer::FileKind::Other: return IconKind::Description;
  }
  return IconKind::Description;
}

}  // namespace parlora_ui::components
