#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::h;

ConnectionStatus ConnectionStatus::parse(std::string_view text) {
  const std::string word = data::text::to_lower(data::text::trim(text));
  if (word == "live") return Live;
  if (word == "offering" || word == "connecting") return Connecting;
  if (word == "pending") return Pending;
  if (word == "failed" || word == "unreachable") return Unreachable;
  return Active;
}

std::string_view ConnectionStatus::label() const {
  switch (v_) {
    case Live: return "Live";
    case Connecting: return "Connecting";
    case Pending: return "Pending";
    case Unreachable: return "Unreachable";
    default: return "Active";
  }
}

std::string_view ConnectionStatus::classes() const {
  switch (v_) {
    case Live: return "bg-sky-500/15 text-sky-700 dark:text-sky-300";
    case Connecting: return "bg-violet-500/15 text-violet-700 dark:text-violet-300";
    case Pending: return "bg-amber-500/15 text-amber-800 dark:text-amber-200";
    case Unreachable: return "bg-red-500/15 text-red-700 dark:text-red-300";
    default: return "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300";
  }
}

Element ConnectionBadge(const ConnectionBadgeProps& p) {
  return h("span")
      .cls("inline-flex shrink-0 rounded-full px-2 py-0.5 text-[11px] font-medium " + std::string(p.status.classes()))
      .text_child(std::string(p.status.label()));
}

}  // namespace parlora_ui::components
