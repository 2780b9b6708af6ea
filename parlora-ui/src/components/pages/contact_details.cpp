#include "parlora_ui/components/contacts.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;

ContactDetailsBuilder::ContactDetailsBuilder(std::uint64_t id, ContactSourceMode reach_mode, ModeHandler on_reach_mode,
                                             bool show_tor) {
  p_.id = id;
  p_.reach_mode = reach_mode;
  p_.on_reach_mode = std::move(on_reach_mode);
  p_.show_tor = show_tor;
}
ContactDetailsBuilder& ContactDetailsBuilder::inspect(PeerOutboundInspect v) { p_.inspect = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::inspect_loading(bool v) { p_.inspect_loading = v; return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::inspect_error(std::string v) { p_.inspect_error = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::p2p(data::models::PeerP2pStatus v) { p_.p2p = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::pairing(Element v) { p_.pairing = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::reach_body(Element v) { p_.reach_body = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::confirm(Element v) { p_.confirm = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::menu(Element v) { p_.menu = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::on_git_enabled(FlagHandler v) { p_.on_git_enabled = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::on_tor_enabled(FlagHandler v) { p_.on_tor_enabled = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::on_webrtc_enabled(FlagHandler v) {
  p_.on_webrtc_enabled = std::move(v);
  return *this;
}
ContactDetailsBuilder& ContactDetailsBuilder::on_stun_url(TextHandler v) { p_.on_stun_url = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::on_force_stun(FlagHandler v) { p_.on_force_stun = std::move(v); return *this; }
ContactDetailsBuilder& ContactDetailsBuilder::keys(Element v) { p_.keys = std::move(v); return *this; }

Element ContactDetails(const ContactDetailsProps& p) {
  return ui_runtime::fragment({component(ContactDetailsPanel, static_cast<const ContactDetailsPanelProps&>(p))});
}

}  // namespace parlora_ui::components
