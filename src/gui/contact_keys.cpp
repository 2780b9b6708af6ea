#include "gui/contact_keys.hpp"

#include <utility>

#include <parlora_ui/components/contacts.hpp>
#include <quarn_client/ui_adapter.hpp>

#include "gui/live.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using quarn_client::handle::ApiHandlePtr;
using support::Json;

namespace {

std::optional<RotationOps>& replaced_ops() {
  static std::optional<RotationOps> ops;
  return ops;
}
RotationOps current_ops() { return replaced_ops() ? *replaced_ops() : program_rotation_ops(); }

ui_runtime::Task<RotationOps::Done> send_frame(ApiHandlePtr api, std::string contact, std::string rotation,
                                               std::string stage) {
  auto sending = live_engine().send_session_rotate(std::move(api), std::move(contact), std::move(rotation),
                                                   std::move(stage));
  co_return co_await std::move(sending);
}
ui_runtime::Task<RotationOps::Done> reset_session(ApiHandlePtr api, std::string contact) {
  auto resetting = live_engine().reset_peer_session(std::move(api), std::move(contact));
  co_return co_await std::move(resetting);
}

void toast_of(const lib::ToastController& toast, std::string text, lib::ToastKind kind) {
  toast.show(lib::ToastMessage{std::move(text), std::nullopt, kind});
}

std::string text_member(const Json& body, std::string_view key) {
  const Json* v = body.is_object() ? body.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

RotationOps program_rotation_ops() {
  RotationOps ops;
  ops.send = [](ApiHandlePtr api, std::string contact, std::string rotation, std::string stage) {
    return send_frame(std::move(api), std::move(contact), std::move(rotation), std::move(stage));
  };
  ops.reset = [](ApiHandlePtr api, std::string contact) { return reset_session(std::move(api), std::move(contact)); };
  ops.now_ms = [] { return quarn_client::ui_adapter::now_millis(); };
  return ops;
}

void set_rotation_ops(std::optional<RotationOps> ops) { replaced_ops() = std::move(ops); }

Json accept_key_body(const PendingKeyOffer& offer) {
  Json body = Json::object({{"contactId", offer.contact_id},
                            {"publicKey", offer.public_key},
                            {"protocolBundles", offer.protocol_bundles}});
  if (!offer.profile_id.empty()) body.set("peerProfileId", Json(offer.profile_id));
  if (!offer.device_id.empty()) body.set("deviceId", Json(offer.device_id));
  if (!offer.onion_address.empty()) body.set("onionAddress", Json(offer.onion_address));
  return body;
}

ApiRequest request_of(ApiHandlePtr api) {
  // A plain function: a temporary inside a co_await would be released twice
  // by GCC 12.
  return [api](std::string_view method, std::string_view path, Json body) {
    return api->dispatch(method, path, std::move(body));
  };
}

ui_runtime::Task<void> fetch_key_status(ApiHandlePtr api, std::string contact, KeyValues keys) {
  ApiRequest request;
  if (api) request = request_of(std::move(api));
  return fetch_key_status_with(std::move(request), std::move(contact), keys);
}

ui_runtime::Task<void> accept_key_change(ApiHandlePtr api, PendingKeyOffer offer,
                                         Sig<std::optional<PendingKeyOffer>> pending, KeyValues keys,
                                         lib::ToastController toast) {
  ApiRequest request;
  if (api) request = request_of(std::move(api));
  return accept_key_change_with(std::move(request), std::move(offer), pending, keys, std::move(toast));
}

ui_runtime::Task<void> fetch_key_status_with(ApiRequest request, std::string contact, KeyValues keys) {
  if (!request) co_return;
  auto asking = request("POST", "/peer/key-status", Json::object({{"contactId", contact}}));
  const api_core::Response r = co_await std::move(asking);
  if (r.status != 200 || !keys.safety_number.alive() || !keys.session_established.alive()) co_return;
  keys.safety_number.set(text_member(r.body, "safetyNumber"));
  const Json* established = r.body.is_object() ? r.body.find("sessionEstablished") : nullptr;
  keys.session_established.set(established != nullptr && established->is_bool() && established->as_bool());
}

ui_runtime::Task<void> accept_key_change_with(ApiRequest request, PendingKeyOffer offer,
                                              Sig<std::optional<PendingKeyOffer>> pending, KeyValues keys,
                                              lib::ToastController toast) {
  if (!request) co_return;
  auto accepting = request("POST", "/peer/accept-key", accept_key_body(offer));
  const api_core::Response r = co_await std::move(accepting);
  const Json* connected = r.body.is_object() ? r.body.find("connected") : nullptr;
  if (r.status != 200 || connected == nullptr || !connected->is_bool() || !connected->as_bool()) {
    toast_of(toast, "Could not accept key: accept-key failed: " + r.body.dump(), lib::ToastKind::Error);
    co_return;
  }
  std::string number = text_member(r.body, "safetyNumber");
  const Json* given = r.body.find("safetyNumber");
  if (given == nullptr || !given->is_string()) number = offer.safety_number;
  if (pending.alive()) pending.set(std::nullopt);
  if (keys.safety_number.alive()) keys.safety_number.set(number);
  if (keys.session_established.alive()) keys.session_established.set(false);
  toast_of(toast, "New key accepted. Safety number: " + lib::format_safety_number(number), lib::ToastKind::Success);
}

void keep_previous_key(Sig<std::optional<PendingKeyOffer>> pending, const lib::ToastController& toast) {
  pending.set(std::nullopt);
  toast_of(toast, std::string(kKeptPreviousKey), lib::ToastKind::Info);
}

ui_runtime::Task<void> start_rotation(ApiHandlePtr api, std::string contact, Sig<RotationMap> map,
                                      lib::ToastController toast) {
  if (!api) co_return;
  const RotationOps ops = current_ops();
  const std::int64_t now = ops.now_ms();
  const std::string rotation = "rot-" + std::to_string(now);
  auto sending = ops.send(api, contact, rotation, "request");
  const RotationOps::Done sent = co_await std::move(sending);
  if (!sent) {
    toast_of(toast, "Could not start rotate: " + sent.error(), lib::ToastKind::Error);
    co_return;
  }
  map.with_mut([&](RotationMap& m) {
    m[contact] = RotatePending{rotation, "awaiting_peer", ops.now_ms(), true};
  });
  toast_of(toast, "Waiting for peer to confirm rotate\u2026", lib::ToastKind::Info);
}

ui_runtime::Task<void> accept_rotation(ApiHandlePtr api, std::string contact, Sig<RotationMap> map,
                                       lib::ToastController toast) {
  if (!api) co_return;
  const auto found = map.peek().find(contact);
  if (found == map.peek().end()) co_return;
  const std::string rotation = found->second.rotation_id;
  const RotationOps ops = current_ops();
  auto resetting = ops.reset(api, contact);
  const RotationOps::Done reset = co_await std::move(resetting);
  if (!reset) {
    toast_of(toast, "Could not reset session: " + reset.error(), lib::ToastKind::Error);
    co_return;
  }
  map.with_mut([&](RotationMap& m) {
    if (auto it = m.find(contact); it != m.end() && it->second.rotation_id == rotation) it->second.phase = "completing";
  });
  auto sending = ops.send(api, contact, rotation, "accept");
  const RotationOps::Done sent = co_await std::move(sending);
  if (sent) {
    toast_of(toast, "Accepted. Waiting for peer to finish rotate\u2026", lib::ToastKind::Info);
    co_return;
  }
  map.with_mut([&](RotationMap& m) {
    if (auto it = m.find(contact); it != m.end() && it->second.rotation_id == rotation) m.erase(it);
  });
  toast_of(toast, "Could not accept rotate: " + sent.error(), lib::ToastKind::Error);
}

ui_runtime::Task<void> end_rotation(ApiHandlePtr api, std::string contact, Sig<RotationMap> map,
                                    lib::ToastController toast, RotationEnd how) {
  if (!api) co_return;
  const auto found = map.peek().find(contact);
  if (found == map.peek().end()) co_return;
  const std::string rotation = found->second.rotation_id;
  auto sending = current_ops().send(api, contact, rotation, "reject");
  (void)co_await std::move(sending);
  // Only the rotation given up goes: a new request that came meanwhile stays.
  map.with_mut([&](RotationMap& m) {
    if (auto it = m.find(contact); it != m.end() && it->second.rotation_id == rotation) m.erase(it);
  });
  if (how == RotationEnd::Reject) toast_of(toast, "Session rotate rejected.", lib::ToastKind::Info);
  if (how == RotationEnd::Cancel) toast_of(toast, "Session rotate cancelled.", lib::ToastKind::Info);
}

}  // namespace quarn_app::gui
