#pragma once
// The contact screen's key panel behind its controls: the key status, a
// changed key accepted or the old one kept, and the session-key rotation
// with the contact over the live link (the frame loop does the other half:
// it records requests, finishes a rotation started here and raises key
// offers). Every task runs on the interface thread and ends silently
// without an API handle.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <parlora_ui/components/toast.hpp>
#include <quarn_client/handle.hpp>
#include <support/json.hpp>
#include <ui_runtime/task.hpp>

#include "gui/contexts.hpp"

namespace quarn_app::gui {

inline constexpr std::string_view kKeptPreviousKey = "Kept the previous key.";

// What the rotation tasks ask of the live engine; a test scripts them.
struct RotationOps {
  using Done = std::expected<void, std::string>;
  std::function<ui_runtime::Task<Done>(quarn_client::handle::ApiHandlePtr, std::string contact, std::string rotation,
                                       std::string stage)>
      send;
  std::function<ui_runtime::Task<Done>(quarn_client::handle::ApiHandlePtr, std::string contact)> reset;
  std::function<std::int64_t()> now_ms;
};
RotationOps program_rotation_ops();
void set_rotation_ops(std::optional<RotationOps> ops);

// The screen's two key values.
struct KeyValues {
  Sig<std::string> safety_number;
  Sig<bool> session_established;
  friend bool operator==(const KeyValues&, const KeyValues&) = default;
};

using RotationMap = std::map<std::string, RotatePending>;

// The body of POST "/peer/accept-key": the offer's profile id, device id
// and onion address only when not empty.
support::Json accept_key_body(const PendingKeyOffer& offer);

// A request to the local API, answered as ApiHandle::dispatch answers.
using ApiRequest = std::function<ui_runtime::Task<api_core::Response>(std::string_view method, std::string_view path,
                                                                      support::Json body)>;
ApiRequest request_of(quarn_client::handle::ApiHandlePtr api);

ui_runtime::Task<void> fetch_key_status(quarn_client::handle::ApiHandlePtr api, std::string contact, KeyValues keys);
ui_runtime::Task<void> fetch_key_status_with(ApiRequest request, std::string contact, KeyValues keys);
ui_runtime::Task<void> accept_key_change(quarn_client::handle::ApiHandlePtr api, PendingKeyOffer offer,
                                         Sig<std::optional<PendingKeyOffer>> pending, KeyValues keys,
                                         parlora_ui::components::ToastController toast);
ui_runtime::Task<void> accept_key_change_with(ApiRequest request, PendingKeyOffer offer,
                                              Sig<std::optional<PendingKeyOffer>> pending, KeyValues keys,
                                              parlora_ui::components::ToastController toast);
void keep_previous_key(Sig<std::optional<PendingKeyOffer>> pending, const parlora_ui::components::ToastController& toast);

ui_runtime::Task<void> start_rotation(quarn_client::handle::ApiHandlePtr api, std::string contact, Sig<RotationMap> map,
                                      parlora_ui::components::ToastController toast);
ui_runtime::Task<void> accept_rotation(quarn_client::handle::ApiHandlePtr api, std::string contact, Sig<RotationMap> map,
                                       parlora_ui::components::ToastController toast);
// How a pending rotation is given up: rejected (the peer's request),
// dismissed (its dialog closed) or cancelled (one's own).
enum class RotationEnd : std::uint8_t { Reject, Dismiss, Cancel };
ui_runtime::Task<void> end_rotation(quarn_client::handle::ApiHandlePtr api, std::string contact, Sig<RotationMap> map,
                                    parlora_ui::components::ToastController toast, RotationEnd how);

}  // namespace quarn_app::gui
