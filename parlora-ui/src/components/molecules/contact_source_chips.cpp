#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

ContactSourceMode ContactSourceMode::from_git_url(std::string_view address) {
  const std::string_view a = data::text::trim(address);
  if (a.starts_with("onion:")) return Onion;
  if (a.starts_with("webrtc:")) return WebRtc;
  return Git;
}

bool git_url_scheme_changes(std::string_view old_address, std::string_view new_address) {
  return ContactSourceMode::from_git_url(old_address) != ContactSourceMode::from_git_url(new_address);
}

Element ContactSourceChips(const ContactSourceChipsProps& p) {
  const bool full = p.labels == ContactSourceLabels::Full;
  auto chip = [&](ContactSourceMode mode, const char* label) {
    return component(FilterChip, FilterChipProps{label, p.mode == mode,
                                                 MouseHandler([on_mode = p.on_mode, mode](Event&) { on_mode(mode); })});
  };
  Element row = h("div").cls("flex flex-wrap gap-2");
  row.child(chip(ContactSourceMode::Git, full ? "Git URL" : "Git"));
  row.child(chip(ContactSourceMode::WebRtc, full ? "Pair now" : "P2P"));
  if (p.show_tor) row.child(chip(ContactSourceMode::Onion, "Onion"));
  return row;
}

}  // namespace parlora_ui::components
