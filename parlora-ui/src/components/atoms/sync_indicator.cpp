#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::h;

Element SyncIndicator(const SyncIndicatorProps& p) {
  using Kind = SyncState::Kind;
  IconKind glyph = IconKind::Cloud;
  const char* tone = "text-zv-muted dark:text-zv-muted-dark";
  bool spins = false;
  switch (p.state.kind) {
    case Kind::Idle: break;
    case Kind::Checking:
    case Kind::Syncing:
      glyph = IconKind::Sync;
      tone = "text-zv-teal dark:text-zv-accent-dark";
      spins = true;
      break;
    case Kind::Synced:
      glyph = IconKind::Check;
      tone = "text-zv-teal dark:text-zv-accent-dark";
      break;
    case Kind::Error:
      glyph = IconKind::Close;
      tone = "text-red-600 dark:text-red-400";
      break;
    case Kind::Conflict:
      glyph = IconKind::MoreVert;
      tone = "text-amber-600 dark:text-amber-400";
      break;
  }
  const std::string label = p.state.label();
  return h("span")
      .cls(std::string("inline-flex items-center gap-1.5 text-xs font-medium ") + tone)
      .attr("title", label)
      .child(icon(glyph, spins ? "h-4 w-4 shrink-0 animate-spin" : "h-4 w-4 shrink-0"))
      .child(h("span").cls("truncate max-w-[14rem]").text_child(label));
}

}  // namespace parlora_ui::components
