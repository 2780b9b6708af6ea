#include "gui/contact_screen.hpp"

#include <set>
#include <utility>
#include <variant>

#include <parlora_ui/components/buttons.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <parlora_ui/components/pairing.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/nav.hpp>
#include <quarn_client/tor.hpp>
#include <ui_runtime/task.hpp>

#include "gui/chat_page.hpp"
#include "gui/contact_keys.hpp"
#include "gui/contexts.hpp"
#include "gui/pairing.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using lib::ContactSourceMode;
using quarn_client::handle::ApiHandlePtr;
using support::Json;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;

namespace {

constexpr std::string_view kContactNotFound = "Contact not found.";
constexpr std::string_view kNoOnionHello = "Timed out waiting for onion hello.";
constexpr std::string_view kNoDataChannel = "Timed out waiting for the data channel.";

bool blank(std::string_view text) { return quarn_client::tor::trim_space(text).empty(); }

std::string_view mode_label(ContactSourceMode mode) {
  switch (mode.value()) {
    case ContactSourceMode::WebRtc: return "P2P";
    case ContactSourceMode::Onion: return "onion";
    default: return "git";
  }
}

// The screen's own state.
struct ScreenState {
  Sig<std::string> pair_phase, pair_code, pair_json;
  Sig<bool> scanning, pair_busy;
  Sig<std::string> pair_status, git_url_input, username_input, token_input;
  Sig<bool> git_busy;
  Sig<std::string> git_error;
  Sig<bool> copied;
  Sig<std::optional<std::string>> confirm_kind;
  Sig<ContactSourceMode> reach_mode;
  Sig<std::string> safety_number;
  Sig<bool> session_established;
  friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

ScreenState make_state() {
  using ui_runtime::create_signal;
  return ScreenState{create_signal(std::string("idle")), create_signal(std::string()), create_signal(std::string()),
                     create_signal(false),               create_signal(false),         create_signal(std::string()),
                     create_signal(std::string()),       create_signal(std::string()), create_signal(std::string()),
                     create_signal(false),               create_signal(std::string()), create_signal(false),
                     create_signal(std::optional<std::string>()), create_signal(ContactSourceMode(ContactSourceMode::Git)),
                     create_signal(std::string()),       create_signal(false)};
}

// Everything a task of the screen works on.
struct Screen {
  std::uint64_t id = 0;
  ScreenState st;
  ClientCtx client;
  lib::ToastController toast;
  parlora_ui::nav::Nav nav;
  RefreshNow refresh;
  std::optional<std::string> api_id() const {
    const auto& ids = client.contact_ids.peek();
    auto it = ids.find(id);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  void not_found() const { client.notice.set(std::string(kContactNotFound)); }
};

void add_live(const Screen& s, const std::string& id) {
  s.client.live_contacts.with_mut([&](std::set<std::string>& live) { live.insert(id); });
}

void add_live_since(const Screen& s, const quarn_live::IdSet& before, const quarn_live::IdSet& after) {
  if (!s.client.live_contacts.alive()) return;
  bool added = false;
  for (const std::string& id : after) added = added || !before.contains(id);
  if (!added) return;
  s.client.live_contacts.with_mut([&](std::set<std::string>& live) {
    for (const std::string& id : after)
      if (!before.contains(id)) live.insert(id);
  });
}

ui_runtime::Task<void> patch_contact_transport(Screen s, std::string field, Json value) {
  const auto api_id = s.api_id();
  const ApiHandlePtr api = s.client.api.peek();
  if (!api_id || !api) co_return;
  auto putting = api->dispatch("PUT", "/resources/contacts/" + *api_id, Json::object({{field, std::move(value)}}));
  const api_core::Response r = co_await std::move(putting);
  if (r.status == 200) {
    s.refresh.request();
  } else {
    s.client.notice.set("Could not save contact preference: " + r.body.dump());
  }
}

ui_runtime::Task<void> save_address(Screen s) {
  s.st.git_error.set("");
  s.st.git_busy.set(true);
  const ApiHandlePtr api = s.client.api.peek();
  const auto api_id = s.api_id();
  if (!api || !api_id) {
    s.st.git_error.set(std::string(!api ? kNotSignedIn : kContactNotFound));
    s.st.git_busy.set(false);
    co_return;
  }
  const std::string url = s.st.git_url_input.peek();
  auto saving = api->dispatch("POST", "/contacts/" + *api_id + "/mailbox",
                              mailbox_body(url, s.st.username_input.peek(), s.st.token_input.peek()));
  const api_core::Response r = co_await std::move(saving);
  s.st.git_busy.set(false);
  if (r.status != 200) {
    s.st.git_error.set("Update mailbox: " + r.body.dump());
    co_return;
  }
  s.st.token_input.set("");
  s.st.reach_mode.set(ContactSourceMode::from_git_url(url));
  s.refresh.request();
}

ui_runtime::Task<void> onion_invite(Screen s) {
  s.st.pair_status.set("");
  s.st.pair_busy.set(true);
  s.st.pair_phase.set("share_invite");
  const ApiHandlePtr api = s.client.api.peek();
  if (!api) {
    s.st.pair_busy.set(false);
    s.st.pair_phase.set("failed");
    s.st.pair_status.set(std::string(kNotSignedIn));
    co_return;
  }
  const auto api_id = s.api_id();
  if (!api_id) {
    s.st.pair_busy.set(false);
    s.not_found();
    co_return;
  }
  auto minting = pairing_ops().mint_onion_invite_for(api, *api_id);
  auto minted = co_await std::move(minting);
  s.st.pair_busy.set(false);
  if (!minted) {
    s.st.pair_phase.set("failed");
    s.st.pair_status.set(minted.error());
    co_return;
  }
  s.st.pair_json.set(minted->json);
  s.st.pair_code.set(minted->qr);
}

ui_runtime::Task<void> onion_code(Screen s, std::string code) {
  const ApiHandlePtr api = s.client.api.peek();
  if (!api) co_return;
  const auto api_id = s.api_id();
  if (!api_id) co_return s.not_found();
  s.st.scanning.set(false);
  s.st.pair_status.set("");
  s.st.pair_busy.set(true);
  const PairingOps ops = pairing_ops();
  auto applying = ops.apply_onion_code(api, *api_id, std::move(code), s.st.pair_json.peek(), s.st.pair_code.peek());
  auto applied = co_await std::move(applying);
  if (!applied) {
    s.st.pair_busy.set(false);
    s.st.pair_status.set(applied.error());
    co_return;
  }
  if (const auto* offered = std::get_if<onion::KeyChangeOffered>(&*applied)) {
    // Shown in the key panel, as a hello's changed key is.
    s.client.key_offer.set(key_offer_of(*offered));
    s.st.pair_busy.set(false);
    s.st.pair_status.set(std::string(kCodeKeyChanged));
    co_return;
  }
  const bool replied = std::holds_alternative<onion::ReplyToShow>(*applied);
  if (replied) {
    const auto& reply = std::get<onion::ReplyToShow>(*applied);
    s.st.pair_json.set(reply.code.json);
    s.st.pair_code.set(reply.code.qr);
    s.st.pair_phase.set("share_reply");
    s.st.pair_busy.set(false);
  } else {
    s.st.pair_phase.set("connecting");
  }
  quarn_live::IdSet live = s.client.live_contacts.peek();
  auto waiting = ops.finish_onion_live(api, *api_id, live);
  const std::optional<std::string> finished = co_await std::move(waiting);
  if (finished) {
    add_live(s, *finished);
    s.st.pair_busy.set(false);
    s.st.pair_phase.set("live");
    s.refresh.request();
  } else if (!replied) {
    s.st.pair_busy.set(false);
    s.st.pair_status.set(std::string(kNoOnionHello));
  }
}

ui_runtime::Task<void> go_live(Screen s) {
  s.st.pair_status.set("");
  s.st.pair_busy.set(true);
  const ApiHandlePtr api = s.client.api.peek();
  const auto api_id = s.api_id();
  if (!api || !api_id) {
    s.st.pair_busy.set(false);
    if (!api) s.st.pair_status.set(std::string(kNotSignedIn));
    else s.not_found();
    co_return;
  }
  quarn_live::IdSet live = s.client.live_contacts.peek();
  auto waiting = pairing_ops().finish_onion_live(api, *api_id, live);
  const std::optional<std::string> finished = co_await std::move(waiting);
  s.st.pair_busy.set(false);
  if (!finished) {
    s.st.pair_status.set(std::string(kNoOnionHello));
    co_return;
  }
  add_live(s, *finished);
  s.st.pair_phase.set("live");
  s.nav.go(parlora_ui::nav::NavTarget::Chat(s.id));
}

std::string peer_key_of(const Screen& s) {
  const auto api_id = s.api_id();
  if (!api_id || api_id->empty() || *api_id == kPairKey) return std::string(kPairKey);
  return *api_id;
}

// Whether the screen still shows our answer `code`.
bool answer_shows(const Screen& s, const std::string& code) {
  return s.st.pair_phase.alive() && s.st.pair_phase.peek() == "share_reply" && s.st.pair_code.peek() == code;
}

// `answer`: the code of our answer on screen, or empty after theirs.
ui_runtime::Task<void> complete_contact_connect(Screen s, std::string key, std::string answer) {
  const ApiHandlePtr api = s.client.api.peek();
  if (!api) co_return;
  const PairingOps ops = pairing_ops();
  const quarn_live::IdSet before = s.client.live_contacts.peek();
  quarn_live::IdSet live = before;
  auto waiting = ops.finish_oob_live(api, key, live);
  auto finished = co_await std::move(waiting);
  // After our answer the channel opens only once they have scanned it and
  // applied it, which takes a person longer than one wait: a wait that
  // found no channel is tried again while the answer shows.
  while (!answer.empty() && !finished && answer_shows(s, answer)) {
    co_await ui_runtime::sleep_ms(kReplyWaitPauseMs);
    if (!answer_shows(s, answer)) co_return;
    auto again = ops.finish_oob_live(api, key, live);
    finished = co_await std::move(again);
  }
  // A known contact's hello on its own link makes it live in the wait's
  // copy of the set only: what the wait added goes onto the current set
  // (the loops may have changed it meanwhile), or the hello would be lost.
  add_live_since(s, before, live);
  if (!s.st.pair_phase.alive()) co_return;  // the screen is gone
  if (!finished) {
    s.st.pair_phase.set("failed");
    s.st.pair_status.set(finished.error());
    co_return;
  }
  const bool seen = finished->has_value() || s.client.live_contacts.peek().contains(key);
  auto asking = ops.peer_open(key);
  const bool open = co_await std::move(asking);
  if (!seen) {
    s.st.pair_phase.set("failed");
    s.st.pair_status.set(std::string(kNoHello));
    co_return;
  }
  const auto id = quarn_live::live_id_after_finish(*finished, key, open);
  if (!id) {
    s.st.pair_phase.set("failed");
    s.st.pair_status.set(std::string(kNoDataChannel));
    co_return;
  }
  add_live(s, *id);
  s.st.pair_phase.set("live");
  s.nav.go(parlora_ui::nav::NavTarget::Chat(s.id));
}

ui_runtime::Task<void> pair_now_invite(Screen s) {
  if (!s.api_id()) co_return s.not_found();
  const std::string key = peer_key_of(s);
  const PairingOps ops = pairing_ops();
  auto resetting = ops.reset_peer(key);
  co_await std::move(resetting);
  auto minting = ops.mint_oob_invite(key);
  auto minted = co_await std::move(minting);
  if (!minted) {
    s.client.notice.set(minted.error());
    co_return;
  }
  s.st.pair_json.set(minted->json);
  s.st.pair_code.set(minted->code);
  s.st.pair_status.set("");
  s.st.pair_phase.set("share_invite");
}

ui_runtime::Task<void> pair_now_code(Screen s, std::string code) {
  if (!s.api_id()) co_return s.not_found();
  const std::string key = peer_key_of(s);
  s.st.scanning.set(false);
  auto applying = pairing_ops().apply_oob_code(key, std::move(code), s.st.pair_json.peek(), s.st.pair_code.peek());
  auto applied = co_await std::move(applying);
  if (!applied) {
    s.client.notice.set(applied.error());
    co_return;
  }
  // The reason an earlier connection failed no longer holds.
  s.st.pair_status.set("");
  if (*applied) {
    s.st.pair_json.set((*applied)->json);
    s.st.pair_code.set((*applied)->code);
    s.st.pair_phase.set("share_reply");
  } else {
    s.st.pair_phase.set("connecting");
  }
  auto connecting = complete_contact_connect(s, key, *applied ? (*applied)->code : std::string());
  co_await std::move(connecting);
}

Element button(std::string caption, lib::ButtonVariant variant, lib::MouseHandler onclick) {
  return component(lib::Button, lib::ButtonProps{variant, std::move(onclick), ui_runtime::text(std::move(caption))});
}

// The dialog of the action that asks first.
Element confirm_dialog(const Screen& s, const std::string& kind, ContactSourceMode current,
                       const std::optional<PendingKeyOffer>& offer, const std::optional<std::string>& api_id) {
  const ConfirmTexts t = confirm_texts(kind, current, offer ? offer->safety_number : "");
  auto primary = [s, kind, offer, api_id](Event&) {
    s.st.confirm_kind.set(std::nullopt);
    const ApiHandlePtr api = s.client.api.peek();
    if (kind == "git") ui_runtime::spawn_app(save_address(s));
    if (kind == "onion") ui_runtime::spawn_app(onion_invite(s));
    if (kind == "rotate" && api_id) ui_runtime::spawn_app(start_rotation(api, *api_id, s.client.rotations, s.toast));
    if (kind == "rotate_incoming" && api_id)
      ui_runtime::spawn_app(accept_rotation(api, *api_id, s.client.rotations, s.toast));
    if (kind == "accept_key") {
      // The offer as it is now: it may have gone while the dialog was open.
      if (auto now = s.client.key_offer.peek())
        ui_runtime::spawn_app(accept_key_change(api, *now, s.client.key_offer,
                                                KeyValues{s.st.safety_number, s.st.session_established}, s.toast));
    }
  };
  auto secondary = [s, kind, api_id](Event&) {
    s.st.confirm_kind.set(std::nullopt);
    if (kind == "accept_key") keep_previous_key(s.client.key_offer, s.toast);
    if (kind == "rotate_incoming" && api_id)
      ui_runtime::spawn_app(end_rotation(s.client.api.peek(), *api_id, s.client.rotations, s.toast, RotationEnd::Reject));
  };
  auto close = [s, kind, api_id](Event&) {
    if (kind == "rotate_incoming" && api_id)
      ui_runtime::spawn_app(end_rotation(s.client.api.peek(), *api_id, s.client.rotations, s.toast, RotationEnd::Dismiss));
    s.st.confirm_kind.set(std::nullopt);
  };
  Element body = ui_runtime::h("div").cls("flex flex-col gap-4");
  body.child(ui_runtime::h("p").cls("whitespace-pre-line text-sm").text_child(t.body));
  body.child(ui_runtime::h("div")
                 .cls("flex justify-end gap-2")
                 .child(button(t.secondary, lib::ButtonVariant::Secondary, lib::MouseHandler(secondary)))
                 .child(button(t.primary, lib::ButtonVariant::Primary, lib::MouseHandler(primary))));
  return component(lib::OverlayDialog,
                   lib::OverlayDialogProps{t.title, true, lib::MouseHandler(close), std::move(body), std::nullopt});
}

}  // namespace

Json mailbox_body(const std::string& git_url, const std::string& username, const std::string& token) {
  Json body = Json::object({{"gitUrl", git_url}, {"verify", true}});
  if (!blank(username)) body.set("username", Json(username));
  if (!blank(token)) body.set("token", Json(token));
  return body;
}

ConfirmTexts confirm_texts(std::string_view kind, ContactSourceMode current, std::string_view new_safety_number) {
  const std::string uses = "This contact currently uses " + std::string(mode_label(current)) + ". ";
  if (kind == "git") return {"Replace how you reach them?", uses + "This git URL replaces that single address.", "Replace", "Cancel"};
  if (kind == "onion")
    return {"Replace how you reach them?", uses + "Onion pairing replaces that single address.", "Replace", "Cancel"};
  if (kind == "rotate")
    return {"Rotate session keys?",
            "Both of you must confirm. Your cascade session will be cleared and re-established over the live link. "
            "The safety number stays the same.",
            "Confirm rotate", "Cancel"};
  if (kind == "accept_key")
    return {"Accept new safety number?",
            "New safety number:\n" + lib::format_safety_number(new_safety_number) +
                "\n\nAccept only if you verified this change with your contact. The old session will be cleared.",
            "Accept new key", "Reject"};
  if (kind == "rotate_incoming")
    return {"Peer requests key rotate",
            "Your contact wants to rotate session keys on this live link. Confirm only if you expect this.",
            "Confirm rotate", "Reject"};
  return {"", "", "OK", "Cancel"};
}

ContactReach reach_of(std::string_view address) {
  return {ContactSourceMode::from_git_url(address), quarn_client::tor::parse_onion_url(address)};
}

namespace {

// What every part of the screen reaches through its contexts.
Screen screen_of(std::uint64_t id, const ScreenState& st) {
  return Screen{id,
                st,
                ui_runtime::use_context<ClientCtx>(),
                lib::use_toast(),
                parlora_ui::nav::use_nav(),
                ui_runtime::use_context<RefreshNow>()};
}

std::optional<std::string> api_id_of(const ClientCtx& client, std::uint64_t id) {
  const auto& ids = client.contact_ids.read();
  const auto found = ids.find(id);
  return found == ids.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The parts that follow the live set and the rotations are components of
// their own, so that the frame loop's changes render only them. They are
// handed just the signals they read and act on: the client context holds
// some thirty, and a copy of it in every handler of every render would
// cost more than the render itself.
struct LiveSigs {
  Sig<std::map<std::uint64_t, std::string>> contact_ids;
  Sig<std::set<std::string>> live_contacts;
  friend bool operator==(const LiveSigs&, const LiveSigs&) = default;
};

bool live_now(const LiveSigs& sigs, std::uint64_t id) {
  const auto& ids = sigs.contact_ids.read();
  const auto found = ids.find(id);
  return found != ids.end() && sigs.live_contacts.read().contains(found->second);
}

struct KeysPartProps {
  std::uint64_t id = 0;
  LiveSigs live;
  Sig<quarn_client::handle::ApiHandlePtr> api;
  Sig<RotationMap> rotations;
  Sig<std::optional<PendingKeyOffer>> key_offer;
  Sig<std::string> safety_number;
  Sig<bool> session_established;
  Sig<std::optional<std::string>> confirm_kind;
  lib::ToastController toast;
  friend bool operator==(const KeysPartProps&, const KeysPartProps&) = default;
};

Element KeysPart(const KeysPartProps& p) {
  const auto& ids = p.live.contact_ids.read();
  const auto found = ids.find(p.id);
  const std::optional<std::string> api_id =
      found == ids.end() ? std::nullopt : std::optional<std::string>(found->second);
  const bool live = api_id && p.live.live_contacts.read().contains(*api_id);
  const auto& rotations = p.rotations.read();
  std::string rotate_phase = "idle";
  std::string rotation_id;
  if (api_id)
    if (auto it = rotations.find(*api_id); it != rotations.end()) {
      rotate_phase = it->second.phase;
      rotation_id = it->second.rotation_id;
    }
  const std::optional<PendingKeyOffer>& offer = p.key_offer.read();
  const bool key_change = offer && api_id && offer->contact_id == *api_id;

  // A request of this contact opens its dialog by itself, once: confirmed,
  // rejected or closed, it stays closed while the answer is on its way and
  // the map still holds the request.
  const std::string incoming = rotate_phase == "incoming" ? rotation_id : std::string();
  ui_runtime::use_effect(incoming, [confirm = p.confirm_kind, incoming] {
    if (!incoming.empty()) confirm.set("rotate_incoming");
  });

  lib::ContactKeyPanelProps kp;
  kp.safety_number = p.safety_number.read();
  kp.session_established = p.session_established.read();
  kp.live = live;
  kp.rotate_phase = rotate_phase;
  kp.mismatch_pending = key_change;
  kp.mismatch_number = key_change ? offer->safety_number : "";
  kp.on_request_rotate = lib::MouseHandler([confirm = p.confirm_kind, toast = p.toast, live](Event&) {
    if (live) confirm.set("rotate");
    else toast.show(lib::ToastMessage{"Connect live over Tor or WebRTC before rotating keys.", std::nullopt, lib::ToastKind::Info});
  });
  kp.on_cancel_rotate = lib::MouseHandler([api = p.api, rotations = p.rotations, toast = p.toast, api_id](Event&) {
    if (api_id) ui_runtime::spawn_app(end_rotation(api.peek(), *api_id, rotations, toast, RotationEnd::Cancel));
  });
  kp.on_accept_key = lib::MouseHandler([confirm = p.confirm_kind](Event&) { confirm.set("accept_key"); });
  kp.on_reject_key = lib::MouseHandler([offer = p.key_offer, toast = p.toast](Event&) { keep_previous_key(offer, toast); });
  return component(lib::ContactKeyPanel, std::move(kp));
}

struct ReachPartProps {
  std::uint64_t id = 0;
  ScreenState st;
  std::string address, local_onion;
  friend bool operator==(const ReachPartProps&, const ReachPartProps&) = default;
};

// The onion reach card's two parts that follow the live set, each a
// component of its own: a change of the set renders only them, not the
// card or the reach panel around it.
struct ReachLiveProps {
  std::uint64_t id = 0;
  LiveSigs live;
  bool busy = false;
  lib::MouseHandler on_go_live;
  friend bool operator==(const ReachLiveProps&, const ReachLiveProps&) = default;
};

Element ReachLiveLine(const ReachLiveProps& p) {
  return component(lib::OnionReachLine, lib::OnionReachLineProps{live_now(p.live, p.id)});
}

Element ReachLiveAction(const ReachLiveProps& p) {
  return component(lib::OnionReachAction, lib::OnionReachActionProps{live_now(p.live, p.id), p.busy, p.on_go_live});
}

// The reach panel of the chosen way.
Element ReachPart(const ReachPartProps& p) {
  const Screen s = screen_of(p.id, p.st);
  const ScreenState& st = p.st;
  const ContactReach reach = reach_of(p.address);
  const ContactSourceMode mode = st.reach_mode.read();
  if (mode == ContactSourceMode::Onion && reach.peer_onion) {
    const lib::MouseHandler go([s](Event&) { ui_runtime::spawn_app(go_live(s)); });
    lib::OnionReachCardProps cp;
    cp.peer_onion = p.address;
    cp.local_onion = p.local_onion;
    cp.error = st.pair_status.read();
    const LiveSigs live{s.client.contact_ids, s.client.live_contacts};
    cp.line = component(ReachLiveLine, ReachLiveProps{p.id, live, false, go});
    cp.action = component(ReachLiveAction, ReachLiveProps{p.id, live, st.pair_busy.read(), go});
    return component(lib::OnionReachCard, std::move(cp));
  }
  // The pairing panels show "live" for a live contact, whatever the phase;
  // the git form does not follow the live set.
  const auto phase_now = [&] {
    return live_now(LiveSigs{s.client.contact_ids, s.client.live_contacts}, p.id) ? std::string("live")
                                                                                 : st.pair_phase.read();
  };
  if (mode == ContactSourceMode::WebRtc) {
    const std::string phase = phase_now();
    lib::P2pPairingPanelProps pp;
    pp.phase = phase;
    pp.payload = st.pair_code.read();
    pp.busy = st.pair_phase.read() == "connecting";
    // Why a connection failed ("Timed out waiting for the peer hello.", the
    // engine's own text): without it the panel would only say it failed.
    pp.status_line = st.pair_status.read();
    pp.scanning = st.scanning.read();
    pp.on_start_invite = lib::MouseHandler([s](Event&) { ui_runtime::spawn_app(pair_now_invite(s)); });
    pp.on_code = lib::TextHandler([s](std::string code) { ui_runtime::spawn_app(pair_now_code(s, std::move(code))); });
    pp.on_toggle_scan = lib::MouseHandler([sc = st.scanning](Event&) { sc.set(!sc.peek()); });
    pp.on_close_scan = lib::MouseHandler([sc = st.scanning](Event&) { sc.set(false); });
    return component(lib::P2pPairingPanel, std::move(pp));
  }
  if (mode == ContactSourceMode::Onion) {
    const std::string phase = phase_now();
    lib::P2pPairingPanelProps pp;
    pp.phase = phase;
    pp.payload = st.pair_code.read();
    pp.busy = st.pair_busy.read() || st.pair_phase.read() == "connecting";
    pp.busy_label = st.pair_busy.read() && pp.payload.empty() ? std::string(kPublishingOnion) : "";
    pp.status_line = st.pair_status.read();
    pp.scanning = st.scanning.read();
    pp.start_label = std::string(kShowOnionInvite);
    pp.hint = std::string(onion_pair_hint(st.pair_phase.read()));
    const bool onion_now = reach.mode == ContactSourceMode::Onion;
    pp.on_start_invite = lib::MouseHandler([s, onion_now](Event&) {
      if (onion_now) ui_runtime::spawn_app(onion_invite(s));
      else s.st.confirm_kind.set("onion");
    });
    pp.on_code = lib::TextHandler([s](std::string code) { ui_runtime::spawn_app(onion_code(s, std::move(code))); });
    pp.on_toggle_scan = lib::MouseHandler([sc = st.scanning](Event&) { sc.set(true); });
    pp.on_close_scan = lib::MouseHandler([sc = st.scanning](Event&) { sc.set(false); });
    return component(lib::P2pPairingPanel, std::move(pp));
  }
  lib::PeerGitFormProps gp;
  gp.git_url = st.git_url_input.read();
  gp.username = st.username_input.read();
  gp.token = st.token_input.read();
  gp.busy = st.git_busy.read();
  gp.error = st.git_error.read();
  gp.copied = st.copied.read();
  gp.on_git_url = lib::TextHandler([sig = st.git_url_input](std::string t) { sig.set(std::move(t)); });
  gp.on_username = lib::TextHandler([sig = st.username_input](std::string t) { sig.set(std::move(t)); });
  gp.on_token = lib::TextHandler([sig = st.token_input](std::string t) { sig.set(std::move(t)); });
  gp.on_save = lib::MouseHandler([s, address = p.address](Event&) {
    if (lib::git_url_scheme_changes(address, s.st.git_url_input.peek())) s.st.confirm_kind.set("git");
    else ui_runtime::spawn_app(save_address(s));
  });
  gp.on_copied = lib::VoidHandler([sig = st.copied] { sig.set(true); });
  gp.on_copy_error = lib::VoidHandler([sig = st.git_error] { sig.set("Could not copy."); });
  return component(lib::PeerGitForm, std::move(gp));
}

}  // namespace

Element ContactScreen(const ContactScreenProps& p) {
  const auto app_state = ui_runtime::use_context<lib::AppStateSignal>();
  const ScreenState st = ui_runtime::use_hook([] { return make_state(); });
  const Screen s = screen_of(p.id, st);

  const parlora_ui::data::models::Contact* contact = lib::find_contact(app_state.read(), p.id);
  const std::string address =
      contact == nullptr ? "" : (!contact->source_url.empty() ? contact->source_url : contact->git_url);
  const std::string local_onion = contact == nullptr ? "" : contact->local_onion_address;
  const ContactReach reach = reach_of(address);
  const std::optional<std::string> api_id = api_id_of(s.client, p.id);

  // Once: the form and the mode from the contact as it is now.
  ui_runtime::use_effect(0, [st, address] {
    st.reach_mode.set(ContactSourceMode::from_git_url(address));
    st.git_url_input.set(address);
    for (auto sig : {st.username_input, st.token_input, st.git_error, st.pair_code, st.pair_json, st.pair_status,
                     st.safety_number})
      sig.set("");
    for (auto sig : {st.copied, st.scanning, st.pair_busy, st.session_established}) sig.set(false);
    st.confirm_kind.set(std::nullopt);
    st.pair_phase.set("idle");
  });
  ui_runtime::use_effect(api_id, [api_id, s] {
    if (api_id)
      ui_runtime::spawn(fetch_key_status(s.client.api.peek(), *api_id, KeyValues{s.st.safety_number, s.st.session_established}));
  });
  const std::optional<std::string> kind = st.confirm_kind.read();

  auto switch_handler = [s](std::string field) {
    return lib::FlagHandler([s, field](bool on) {
      ui_runtime::spawn_app(patch_contact_transport(s, field, Json(std::string(transport_text(on)))));
    });
  };
  lib::ContactDetailsBuilder page(
      p.id, st.reach_mode.read(),
      lib::ModeHandler([st](ContactSourceMode m) {
        if (m == st.reach_mode.peek()) return;
        st.pair_phase.set("idle");
        for (auto sig : {st.pair_code, st.pair_json, st.pair_status}) sig.set("");
        st.scanning.set(false);
        st.pair_busy.set(false);
        st.confirm_kind.set(std::nullopt);
        st.reach_mode.set(m);
      }),
      true);
  page.reach_body(component(ReachPart, ReachPartProps{p.id, st, address, local_onion}))
      .on_git_enabled(switch_handler("gitEnabled"))
      .on_tor_enabled(switch_handler("torEnabled"))
      .on_webrtc_enabled(switch_handler("webrtcEnabled"))
      .on_force_stun(switch_handler("forceStun"))
      .on_stun_url(lib::TextHandler([s](std::string url) { ui_runtime::spawn_app(patch_contact_transport(s, "stunUrl", Json(std::move(url)))); }))
      .keys(component(KeysPart, KeysPartProps{p.id, LiveSigs{s.client.contact_ids, s.client.live_contacts},
                                              s.client.api, s.client.rotations, s.client.key_offer, st.safety_number,
                                              st.session_established, st.confirm_kind, s.toast}));
  if (kind) page.confirm(confirm_dialog(s, *kind, reach.mode, s.client.key_offer.peek(), api_id));
  return component(lib::ContactDetails, page.build());
}

}  // namespace quarn_app::gui
