#pragma once
// The records the session host shares with the screens: the client context
// (every member a signal), the dialog switches and the group-members edit.
// The session host creates and provides them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <quarn_client/connect.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/ops.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <quarn_live/engine.hpp>
#include <ui_runtime/reactive.hpp>

#include "gui/own_sync.hpp"

namespace quarn_app::gui {

// The records the frame loop leaves for the contact screen live with the
// engine.
using PendingKeyOffer = quarn_live::PendingKeyOffer;
using RotatePending = quarn_live::RotatePending;

enum class TorPhase : std::uint8_t { Off = 0, Connecting = 1, Connected = 2, Failed = 3 };

template <typename T>
using Sig = ui_runtime::Signal<T>;

struct ClientCtx {
  Sig<quarn_client::handle::ApiHandlePtr> api;  // null before login
  Sig<std::vector<quarn_client::ui_adapter::SentMessageCache>> sent_cache;
  Sig<std::map<std::uint64_t, std::string>> contact_ids;
  Sig<std::map<std::uint64_t, std::string>> group_ids;
  Sig<std::set<std::string>> pending_outbound;
  Sig<std::set<std::string>> live_contacts;
  Sig<std::string> notice;
  Sig<std::uint64_t> counter;
  Sig<std::string> password;
  Sig<std::string> cors_proxy;
  Sig<bool> local_only;
  Sig<std::vector<quarn_client::ops::AttachedRemote>> attached_remotes;
  Sig<std::vector<quarn_client::connect::SavedRemote>> saved_remotes;
  Sig<bool> pair_now_mode;
  Sig<std::optional<std::string>> optional_text;
  Sig<std::string> tor_status;
  Sig<TorPhase> tor_phase;
  Sig<bool> tor_busy;
  Sig<std::string> tor_error_text;
  Sig<std::string> onion_address;
  Sig<std::string> workdir;
  Sig<std::string> device_pair_frame;
  Sig<std::optional<PendingKeyOffer>> key_offer;
  Sig<std::map<std::string, RotatePending>> rotations;
  Sig<bool> document_open;
  // Whether this device's saves have reached the user's own remote.
  Sig<OwnSync> own_sync;
  friend bool operator==(const ClientCtx&, const ClientCtx&) = default;
};

struct DialogFlags {
  Sig<bool> add_contact_open;
  Sig<bool> new_group_open;
  Sig<bool> session_active;
  friend bool operator==(const DialogFlags&, const DialogFlags&) = default;
};

struct GroupMembersEdit {
  Sig<bool> open;
  Sig<std::optional<std::uint64_t>> group;
  Sig<std::set<std::uint64_t>> members;
  friend bool operator==(const GroupMembersEdit&, const GroupMembersEdit&) = default;
};

// Fresh records with every member at its first value, owned by the calling
// component (call from a hook initialiser).
ClientCtx make_client_ctx();
DialogFlags make_dialog_flags();
GroupMembersEdit make_group_members_edit();

}  // namespace quarn_app::gui
