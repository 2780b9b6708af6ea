#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/components/overlays.hpp"

namespace parlora_ui::components {

using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

constexpr const char* kTitle = "text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark";
constexpr const char* kValue = "mt-1 break-all text-sm text-zv-ink dark:text-zv-ink-dark";
constexpr const char* kMutedLine = "mt-2 text-sm text-zv-muted dark:text-zv-muted-dark";
constexpr const char* kBlock = "border-t border-zv-border px-4 py-3 dark:border-zv-border-dark";

Element p_text(const char* cls, std::string t) { return h("p").cls(cls).text_child(std::move(t)); }

Element outbound_content(const ContactDetailsPanelProps& p) {
  if (!p.inspect) {
    if (p.inspect_loading) return p_text(kMutedLine, "Reading local clone\u2026");
    if (!p.inspect_error.empty()) return p_text("mt-2 text-sm text-red-700 dark:text-red-300", p.inspect_error);
    return p_text(kMutedLine, "No inspect data yet.");
  }
  const PeerOutboundInspect& in = *p.inspect;
  std::vector<Element> out;
  out.push_back(p_text("mt-2 text-sm text-zv-ink dark:text-zv-ink-dark",
                       std::to_string(in.outbound) + " outbound \u00b7 " + std::to_string(in.to_me) +
                           " addressed to you \u00b7 " + std::to_string(in.new_rows) + " new"));
  if (in.skipped_outbound != 0 || in.wrong_recipient != 0) {
    out.push_back(p_text("mt-1 text-xs text-zv-muted dark:text-zv-muted-dark",
                         "Skipped " + std::to_string(in.skipped_outbound) + " outbound \u00b7 " +
                             std::to_string(in.wrong_recipient) + " wrong recipient"));
  }
  if (!in.rows.empty()) {
    auto header = [](const char* t) { return component(TableHeader, TableChildrenProps{ui_runtime::text(t)}); };
    Element head = component(
        TableHead, TableChildrenProps{component(
                       TableRow, TableChildrenProps{ui_runtime::fragment(
                                     {header("Id"), header("Recipient"), header("To me"), header("Created")})})});
    Element body = component(TableBody, TableChildrenProps{outbound_rows(in.rows)});
    out.push_back(h("div").cls("mt-3").child(component(DataTable, TableChildrenProps{ui_runtime::fragment({head, body})})));
  } else {
    out.push_back(p_text(kMutedLine, "No outbound rows on this peer."));
  }
  if (p.inspect_loading) {
    out.push_back(p_text("mt-2 text-xs text-zv-muted dark:text-zv-muted-dark", "Updating from local clone\u2026"));
  }
  if (!p.inspect_error.empty()) out.push_back(p_text("mt-1 text-xs text-red-700 dark:text-red-300", p.inspect_error));
  return ui_runtime::fragment(std::move(out));
}

Element p2p_block(const data::models::PeerP2pStatus& s) {
  Element block = h("div").cls("flex flex-col gap-2");
  block.child(p_text("text-sm text-zv-ink dark:text-zv-ink-dark", s.phase_label()));
  if (s.has_session()) {
    block.child(p_text("text-xs text-zv-muted dark:text-zv-muted-dark",
                       "ICE " + s.ice_gathering + " \u00b7 " + s.ice_connection + " \u00b7 PC " + s.connection +
                           " \u00b7 DC " + s.data_channel));
  }
  return block;
}

}  // namespace

Element ContactDetailsPanel(const ContactDetailsPanelProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  std::optional<Contact> found;
  {
    const Contact* c = find_contact(app.read(), p.id);
    if (c != nullptr) found = *c;
  }
  if (!found) {
    return h("div")
        .cls("flex h-full items-center justify-center text-sm text-zv-muted dark:text-zv-muted-dark")
        .text_child("Contact not found.");
  }
  const Contact& c = *found;
  const ConnectionStatus status = ConnectionStatus::parse(c.status);

  Element header =
      h("header")
          .cls("relative flex shrink-0 items-center gap-2 border-b border-zv-border bg-zv-header px-2 py-2 "
               "dark:border-zv-border-dark dark:bg-zv-header-dark sm:px-4")
          .child(component(nav::NavLink,
                           nav::NavLinkProps{NavTarget::Contacts(),
                                             "flex h-10 w-10 items-center justify-center rounded-full text-zv-teal "
                                             "hover:bg-black/5 md:hidden dark:text-zv-accent-dark dark:hover:bg-white/5",
                                             std::nullopt, icon(IconKind::ArrowBack, "h-6 w-6")}))
          .child(h("h2").cls("min-w-0 flex-1 truncate text-lg font-semibold text-zv-ink dark:text-zv-ink-dark").text_child("Contact"))
          .child(component(nav::NavLink,
                           nav::NavLinkProps{NavTarget::Chat(p.id),
                                             "inline-flex items-center gap-1 rounded-lg bg-sky-700 px-3 py-2 text-sm "
                                             "font-semibold text-white hover:bg-sky-800",
                                             std::nullopt,
                                             ui_runtime::fragment({icon(IconKind::Chat, "h-4 w-4"), ui_runtime::text("Message")})}))
          .child(component(HeaderMenu, HeaderMenuProps{std::nullopt, p.menu.value_or(ui_runtime::fragment({}))}));

  Element banner =
      h("div")
          .cls("relative bg-zv-teal px-4 pb-8 pt-6 text-white dark:bg-zv-teal-dark")
          .child(h("div")
                     .cls("flex flex-col items-center gap-3")
                     .child(component(Avatar, AvatarProps{c.avatar, static_cast<std::size_t>(c.color_seed), AvatarSize::XLarge}))
                     .child(h("h3").cls("text-2xl font-semibold").text_child(c.display_name))
                     // The badge's tints are made for a light panel: on the
                     // banner's blue its blue text vanished, so it sits on one.
                     .child(h("span")
                                .cls("inline-flex rounded-full bg-white dark:bg-zv-panel-dark")
                                .child(component(ConnectionBadge, ConnectionBadgeProps{status}))));

  // A contact added by its git URL has that URL as its mailbox; a live or
  // onion contact's address is not one.
  const auto is_git_address = [](std::string_view u) {
    for (std::string_view scheme : {"https://", "http://", "ssh://", "git://", "file://", "git@", "/"}) {
      if (u.starts_with(scheme)) return true;
    }
    return false;
  };
  const std::string mailbox = !c.git_mailbox.empty()          ? c.git_mailbox
                              : is_git_address(c.git_url) ? c.git_url
                                                          : std::string();
  Element identity = h("section").cls("bg-zv-panel dark:bg-zv-panel-dark");
  identity.child(h("div")
                     .cls("px-4 py-3")
                     .child(p_text(kTitle, "Peer profile id"))
                     .child(p_text(kValue, c.peer_profile_id.empty() ? "\u2014" : c.peer_profile_id)));
  identity.child(h("div")
                     .cls(kBlock)
                     .child(p_text(kTitle, "Git mailbox"))
                     .child(p_text(kValue, mailbox.empty() ? "Not set" : url_without_user_info(mailbox))));
  Element devices = h("div").cls(kBlock).child(p_text(kTitle, "Devices"));
  if (c.devices.empty()) {
    devices.child(p_text("mt-1 text-sm text-zv-muted dark:text-zv-muted-dark",
                         "No device addresses yet. WebRTC is tried first, then onion."));
  } else {
    devices.child(contact_device_rows(c.devices));
  }
  identity.child(devices);
  identity.child(h("div").cls(kBlock).child(component(
      nav::NavLink, nav::NavLinkProps{NavTarget::ContactFiles(p.id),
                                      "text-sm font-medium text-zv-teal hover:underline dark:text-zv-accent-dark", std::nullopt,
                                      ui_runtime::text("Shared files")})));

  Element keys = p.keys ? *p.keys
                        : component(ContactKeyPanel,
                                    ContactKeyPanelProps{"", false, status == ConnectionStatus::Live, "idle", false, "",
                                                         MouseHandler([](ui_runtime::Event&) {}),
                                                         MouseHandler([](ui_runtime::Event&) {}), std::nullopt,
                                                         std::nullopt});

  auto route_flag = [](const std::optional<FlagHandler>& cb) {
    return FlagHandler([cb](bool v) {
      if (cb) (*cb)(v);
    });
  };
  Element prefs = component(
      ContactTransportPrefs,
      ContactTransportPrefsProps{c.git_enabled, c.tor_enabled, c.webrtc_enabled, c.stun_url, c.force_stun,
                                 route_flag(p.on_git_enabled), route_flag(p.on_tor_enabled),
                                 route_flag(p.on_webrtc_enabled), TextHandler([cb = p.on_stun_url](std::string v) {
                                   if (cb) (*cb)(std::move(v));
                                 }),
                                 route_flag(p.on_force_stun)});

  Element reach_children = p.reach_body  ? *p.reach_body
                           : p.pairing   ? *p.pairing
                           : p.p2p       ? p2p_block(*p.p2p)
                                         : p_text("text-sm text-zv-muted dark:text-zv-muted-dark",
                                                  "Pick Git, P2P, or Onion to change how you reach them.");
  const std::string& address = c.source_url.empty() ? c.git_url : c.source_url;
  Element reach = component(
      ReachMethodSection,
      ReachMethodSectionProps{p.reach_mode, p.show_tor, ContactSourceLabels::Short, url_without_user_info(address),
                              ModeHandler([cb = p.on_reach_mode](ContactSourceMode m) { cb(m); }), reach_children});

  Element column = h("div").cls("relative mx-auto w-full max-w-lg space-y-3 px-0 py-3 sm:px-4");
  column.child(identity).child(keys).child(prefs).child(reach);
  column.child(h("section")
                   .cls("bg-zv-panel px-4 py-3 dark:bg-zv-panel-dark")
                   .child(p_text(kTitle, "Outbound"))
                   .child(outbound_content(p)));

  // The part that scrolls makes no stacking context of its own: the view
  // clips what lies in a scrolled layer, the enlarged pairing code too,
  // which would then be cut off by the contact list. What it shows is
  // positioned instead, so it stays above the pattern.
  Element page = component(PatternBackground,
                           PatternBackgroundProps{"flex h-full min-h-0 flex-col overflow-y-auto bg-zv-chat "
                                                  "dark:bg-zv-chat-dark",
                                                  ui_runtime::fragment({header, banner, column}), PatternStyle::Random});
  // The dialog covers what the panel shows, outside the part that scrolls:
  // inside it, it would lie at the top of the page, out of sight of a
  // person who scrolled down to the button that opened it.
  return h("div").cls("relative flex h-full min-h-0 flex-col").child(page).child(p.confirm.value_or(ui_runtime::empty()));
}

}  // namespace parlora_ui::components
