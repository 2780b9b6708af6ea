#pragma once
// This device's own links: the Tor status panel, the login form and the
// git remotes of the mailbox.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/components/contacts.hpp"

namespace parlora_ui::components {

enum class TorPhase : std::uint8_t { Off, Connecting, Connected, Failed };
std::string_view tor_phase_label(TorPhase phase);
// The bar's percentage of a fraction: clamped to 0..1, halves away from
// zero, NaN as 0.
std::uint8_t tor_progress_percent(float fraction);

struct TorStatusPanelProps {
  std::string status;
  TorPhase phase = TorPhase::Off;
  std::optional<float> progress;
  std::string socks_url;
  std::string state_dir;
  std::string onion_address;
  bool busy = false;
  std::string error;
  VoidHandler on_connect;
  VoidHandler on_disconnect;
  std::optional<VoidHandler> on_retry;
  std::optional<VoidHandler> on_use_https;
  std::optional<VoidHandler> on_socks_copied;
  std::optional<VoidHandler> on_onion_copied;
  // A present NaN never equals anything, so it always renders again.
  friend bool operator==(const TorStatusPanelProps&, const TorStatusPanelProps&) = default;
};
ui_runtime::Element TorStatusPanel(const TorStatusPanelProps& props);

struct ConnectPanelProps {
  bool local_only = false;
  FlagHandler on_local_only;
  std::string password;
  TextHandler on_password;
  // A new mailbox takes its password twice: a typo would lock its owner out.
  bool confirm_password = false;
  std::string password_again;
  TextHandler on_password_again;
  std::string display_name;
  TextHandler on_display_name;
  bool show_display_name = false;
  std::string url;
  TextHandler on_url;
  std::string username;
  TextHandler on_username;
  std::string token;
  TextHandler on_token;
  std::string cors_proxy;
  TextHandler on_cors_proxy;
  std::string hint;
  bool show_cors = false;
  bool show_tor = false;
  std::string tor_status;
  bool adopt_confirm_open = false;
  VoidHandler on_adopt_confirm;
  VoidHandler on_adopt_cancel;
  VoidHandler on_submit;
  bool busy = false;
  std::string progress_status;
  std::uint8_t progress_percent = 0;
  bool show_submit = true;
  bool show_mailbox_dir = false;
  std::string mailbox_dir;
  TextHandler on_mailbox_dir;
  std::optional<MouseHandler> on_browse;
  bool show_profiles = false;
  std::vector<SelectOption> profiles;
  TextHandler on_profile;
  std::optional<MouseHandler> on_add_profile;
  // A folder typed beside the chooser, added as a profile.
  std::string typed_folder;
  TextHandler on_typed_folder;
  std::optional<VoidHandler> on_add_typed_folder;
  std::optional<VoidHandler> on_reset_profile;
  bool reset_confirm_open = false;
  FlagHandler on_reset_confirm;
  std::string progress_title;
  std::string error;
  friend bool operator==(const ConnectPanelProps&, const ConnectPanelProps&) = default;
};
ui_runtime::Element ConnectPanel(const ConnectPanelProps& props);

struct AttachedRemote {
  std::string url;
  std::string label;
  bool credentials_rejected = false;
  friend bool operator==(const AttachedRemote&, const AttachedRemote&) = default;
};

struct AttachRemotePanelProps {
  std::vector<AttachedRemote> remotes;
  std::string url;
  TextHandler on_url;
  std::string username;
  TextHandler on_username;
  std::string token;
  TextHandler on_token;
  std::string cors_proxy;
  TextHandler on_cors_proxy;
  bool busy = false;
  std::string error;
  bool auth_failed = false;
  bool show_cors = false;
  bool show_tor = false;
  std::string tor_status;
  MouseHandler on_attach;
  TextHandler on_remove;
  TextHandler on_edit;
  TextHandler on_copied;
  VoidHandler on_copy_error;
  bool force_confirm_open = false;
  VoidHandler on_force_confirm;
  VoidHandler on_force_cancel;
  friend bool operator==(const AttachRemotePanelProps&, const AttachRemotePanelProps&) = default;
};
ui_runtime::Element AttachRemotePanel(const AttachRemotePanelProps& props);

}  // namespace parlora_ui::components
