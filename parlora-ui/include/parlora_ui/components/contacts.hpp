#pragma once
// The contacts section and a contact's page: the connection badge, the
// reach-method chips and section, the list pane with its rows, the layout
// and empty page, the key panel, the transport preferences, the details
// panel and page, the onion reach card, the peer git form and the rows of
// the "New call" sheet.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/data/models.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::components {

using OptionalElement = std::optional<ui_runtime::Element>;
using VoidHandler = ui_runtime::Callback<void()>;
using IdHandler = ui_runtime::Callback<void(std::uint64_t)>;
using FlagHandler = ui_runtime::Callback<void(bool)>;

// ---- Connection state and how a contact is reached.

class ConnectionStatus {
 public:
  enum Value : std::uint8_t { Active, Live, Connecting, Pending, Unreachable };
  constexpr ConnectionStatus(Value v = Active) : v_(v) {}  // NOLINT: the states convert
  // A contact's status label or a peer phase word, trimmed and lower-cased;
  // only the exact words count, anything else is Active.
  static ConnectionStatus parse(std::string_view text);
  constexpr Value value() const { return v_; }
  std::string_view label() const;
  std::string_view classes() const;
  friend constexpr bool operator==(ConnectionStatus, ConnectionStatus) = default;

 private:
  Value v_;
};

struct ConnectionBadgeProps {
  ConnectionStatus status;
  friend bool operator==(const ConnectionBadgeProps&, const ConnectionBadgeProps&) = default;
};
ui_runtime::Element ConnectionBadge(const ConnectionBadgeProps& props);

class ContactSourceMode {
 public:
  enum Value : std::uint8_t { Git, WebRtc, Onion };
  constexpr ContactSourceMode(Value v = Git) : v_(v) {}  // NOLINT
  // "onion:" and "webrtc:" (lower case, after leading white space) name
  // their kind; every other address is a git URL.
  static ContactSourceMode from_git_url(std::string_view address);
  constexpr Value value() const { return v_; }
  friend constexpr bool operator==(ContactSourceMode, ContactSourceMode) = default;

 private:
  Value v_;
};

// Whether an edit of an address switches it to another way of reaching.
bool git_url_scheme_changes(std::string_view old_address, std::string_view new_address);

enum class ContactSourceLabels : std::uint8_t { Full, Short };

using ModeHandler = ui_runtime::Callback<void(ContactSourceMode)>;

struct ContactSourceChipsProps {
  ContactSourceMode mode;
  bool show_tor = false;
  ContactSourceLabels labels = ContactSourceLabels::Full;
  ModeHandler on_mode;
  friend bool operator==(const ContactSourceChipsProps&, const ContactSourceChipsProps&) = default;
};
ui_runtime::Element ContactSourceChips(const ContactSourceChipsProps& props);

struct ReachMethodSectionProps {
  ContactSourceMode mode;
  bool show_tor = false;
  ContactSourceLabels labels = ContactSourceLabels::Full;
  std::string summary;
  ModeHandler on_mode;
  OptionalElement children;
  friend bool operator==(const ReachMethodSectionProps&, const ReachMethodSectionProps&) = default;
};
ui_runtime::Element ReachMethodSection(const ReachMethodSectionProps& props);

// ---- The contacts section.

// The contact with this id: the client adapter numbers contacts by their
// place in the list, so the entry at id - 1 is tried before a scan.
const data::models::Contact* find_contact(const state::AppState& state, std::uint64_t id);

// A URL as the contact screens show and copy it: without the user
// information ("name:token@") of its authority.
std::string url_without_user_info(std::string_view url);

struct ContactListItemProps {
  std::uint64_t contact_id = 0;
  bool active = false;
  std::optional<IdHandler> on_retry;
  friend bool operator==(const ContactListItemProps&, const ContactListItemProps&) = default;
};
ui_runtime::Element ContactListItem(const ContactListItemProps& props);

struct ContactListPaneProps {
  nav::NavTarget current = nav::NavTarget::Contacts();
  std::optional<VoidHandler> on_add;
  std::optional<IdHandler> on_retry;
  OptionalElement menu;
  friend bool operator==(const ContactListPaneProps&, const ContactListPaneProps&) = default;
};
ui_runtime::Element ContactListPane(const ContactListPaneProps& props);

// The contact a target opens (the contact or its files), if any.
std::optional<std::uint64_t> open_contact_of(const nav::NavTarget& target);

struct ContactsLayoutProps {
  nav::NavTarget current = nav::NavTarget::Contacts();
  OptionalElement menu;
  std::optional<VoidHandler> on_add;
  std::optional<IdHandler> on_retry;
  ui_runtime::Element children;
  friend bool operator==(const ContactsLayoutProps&, const ContactsLayoutProps&) = default;
};
ui_runtime::Element ContactsLayout(const ContactsLayoutProps& props);

struct ContactsProps {
  friend bool operator==(const ContactsProps&, const ContactsProps&) = default;
};
ui_runtime::Element Contacts(const ContactsProps& props);

// The "New call" sheet's rows, one per contact in order, unkeyed; `start`
// gets the contact id and whether the call is a video call.
ui_runtime::Element new_call_contact_rows(std::vector<data::models::Contact> contacts,
                                          std::function<void(std::uint64_t, bool)> start);

// ---- Keys and transports.

// Safety numbers in groups of five bytes, white space dropped; a group that
// splits a character becomes empty.
std::string format_safety_number(std::string_view number);

struct ContactKeyPanelProps {
  std::string safety_number;
  bool session_established = false;
  bool live = false;
  std::string rotate_phase;
  bool mismatch_pending = false;
  std::string mismatch_number;
  MouseHandler on_request_rotate;
  MouseHandler on_cancel_rotate;
  std::optional<MouseHandler> on_accept_key;
  std::optional<MouseHandler> on_reject_key;
  friend bool operator==(const ContactKeyPanelProps&, const ContactKeyPanelProps&) = default;
};
ui_runtime::Element ContactKeyPanel(const ContactKeyPanelProps& props);

struct StunChoice {
  std::string_view value;
  std::string_view label;
};
// The five STUN choices in the order the list offers them.
std::span<const StunChoice> stun_choices();

struct ContactTransportPrefsProps {
  bool git_enabled = false;
  bool tor_enabled = false;
  bool webrtc_enabled = false;
  std::string stun_url;
  bool force_stun = false;
  FlagHandler on_git_enabled;
  FlagHandler on_tor_enabled;
  FlagHandler on_webrtc_enabled;
  TextHandler on_stun_url;
  FlagHandler on_force_stun;
  friend bool operator==(const ContactTransportPrefsProps&, const ContactTransportPrefsProps&) = default;
};
ui_runtime::Element ContactTransportPrefs(const ContactTransportPrefsProps& props);

// ---- A contact's page.

struct PeerOutboundInspect {
  std::vector<PeerOutboundRow> rows;
  std::uint32_t outbound = 0;
  std::uint32_t to_me = 0;
  std::uint32_t new_rows = 0;
  std::uint32_t skipped_outbound = 0;
  std::uint32_t wrong_recipient = 0;
  friend bool operator==(const PeerOutboundInspect&, const PeerOutboundInspect&) = default;
};

struct ContactDetailsPanelProps {
  std::uint64_t id = 0;
  std::optional<PeerOutboundInspect> inspect;
  bool inspect_loading = false;
  std::string inspect_error;
  std::optional<data::models::PeerP2pStatus> p2p;
  OptionalElement pairing;
  ContactSourceMode reach_mode;
  ModeHandler on_reach_mode;
  OptionalElement reach_body;
  OptionalElement confirm;
  OptionalElement menu;
  bool show_tor = false;
  std::optional<FlagHandler> on_git_enabled;
  std::optional<FlagHandler> on_tor_enabled;
  std::optional<FlagHandler> on_webrtc_enabled;
  std::optional<TextHandler> on_stun_url;
  std::optional<FlagHandler> on_force_stun;
  OptionalElement keys;
  friend bool operator==(const ContactDetailsPanelProps&, const ContactDetailsPanelProps&) = default;
};
ui_runtime::Element ContactDetailsPanel(const ContactDetailsPanelProps& props);

// The page's props are the panel's, one to one.
struct ContactDetailsProps : ContactDetailsPanelProps {
  friend bool operator==(const ContactDetailsProps&, const ContactDetailsProps&) = default;
};
// Builds the props; the transport setters take plain handlers.
class ContactDetailsBuilder {
 public:
  ContactDetailsBuilder(std::uint64_t id, ContactSourceMode reach_mode, ModeHandler on_reach_mode, bool show_tor);
  ContactDetailsBuilder& inspect(PeerOutboundInspect v);
  ContactDetailsBuilder& inspect_loading(bool v);
  ContactDetailsBuilder& inspect_error(std::string v);
  ContactDetailsBuilder& p2p(data::models::PeerP2pStatus v);
  ContactDetailsBuilder& pairing(ui_runtime::Element v);
  ContactDetailsBuilder& reach_body(ui_runtime::Element v);
  ContactDetailsBuilder& confirm(ui_runtime::Element v);
  ContactDetailsBuilder& menu(ui_runtime::Element v);
  ContactDetailsBuilder& on_git_enabled(FlagHandler v);
  ContactDetailsBuilder& on_tor_enabled(FlagHandler v);
  ContactDetailsBuilder& on_webrtc_enabled(FlagHandler v);
  ContactDetailsBuilder& on_stun_url(TextHandler v);
  ContactDetailsBuilder& on_force_stun(FlagHandler v);
  ContactDetailsBuilder& keys(ui_runtime::Element v);
  ContactDetailsProps build() const { return p_; }

 private:
  ContactDetailsProps p_;
};
ui_runtime::Element ContactDetails(const ContactDetailsProps& props);

// The two parts of the onion reach card that follow the live state: the
// line at its top and the go-live button at its foot.
struct OnionReachLineProps {
  bool live = false;
  friend bool operator==(const OnionReachLineProps&, const OnionReachLineProps&) = default;
};
ui_runtime::Element OnionReachLine(const OnionReachLineProps& props);
struct OnionReachActionProps {
  bool live = false;
  bool busy = false;
  MouseHandler on_go_live;
  friend bool operator==(const OnionReachActionProps&, const OnionReachActionProps&) = default;
};
ui_runtime::Element OnionReachAction(const OnionReachActionProps& props);

struct OnionReachCardProps {
  std::string peer_onion;
  std::string local_onion;
  bool live = false;
  bool busy = false;
  std::string error;
  MouseHandler on_go_live;
  // A caller that follows the live state itself gives both parts (made of
  // the two components above), so that a change of it renders only them;
  // the card then ignores `live`, `busy` and `on_go_live`.
  OptionalElement line;
  OptionalElement action;
  friend bool operator==(const OnionReachCardProps&, const OnionReachCardProps&) = default;
};
ui_runtime::Element OnionReachCard(const OnionReachCardProps& props);

struct PeerGitFormProps {
  std::string git_url;
  std::string username;
  std::string token;
  bool busy = false;
  std::string error;
  bool copied = false;
  TextHandler on_git_url;
  TextHandler on_username;
  TextHandler on_token;
  MouseHandler on_save;
  VoidHandler on_copied;
  VoidHandler on_copy_error;
  friend bool operator==(const PeerGitFormProps&, const PeerGitFormProps&) = default;
};
ui_runtime::Element PeerGitForm(const PeerGitFormProps& props);

// ---- Copying from a panel.

// Puts `text` on the clipboard through the clipboard programs, else the
// page; false for an empty text or when neither worked.
ui_runtime::Task<bool> copy_text(std::string text);
// Starts a copy owned by the calling scope; then calls `done` with the outcome.
void spawn_copy(std::string text, std::function<void(bool)> done);

}  // namespace parlora_ui::components
