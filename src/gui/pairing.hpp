#pragma once
// The add-contact dialog's two pairing modes, "Pair now" (WebRTC, under the
// fixed peer key "__pair__") and "Onion" (an invite minted for a
// placeholder pairing contact): the shared pairing state, the mode chips,
// the invite and code tasks, and going live once the peer's hello came.
// Every task runs on the interface thread. A task whose dialog was closed
// or whose mode changed after it began (the state's run number moved on)
// writes no code, phase or status; a hello that still arrives makes the
// contact live and lists it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <parlora_ui/components/contacts.hpp>
#include <parlora_ui/components/pairing.hpp>
#include <quarn_live/engine.hpp>
#include <ui_runtime/task.hpp>

#include "gui/session.hpp"
#include "onion/pairing.hpp"

namespace quarn_app::gui {

inline constexpr std::string_view kPairKey = "__pair__";
inline constexpr std::string_view kNotSignedIn = "Not signed in.";
inline constexpr std::string_view kOnionNotYet = "Publishing your onion\u2026 try again in a moment.";
inline constexpr std::string_view kNoHello = "Timed out waiting for the peer hello.";
inline constexpr std::string_view kCodeKeyChanged =
    "This code carries another key than the one you have for this contact. Compare the safety number with them; "
    "once you accept the new key, paste the code again.";
// The key offer a code's changed key makes, as a hello's makes it.
PendingKeyOffer key_offer_of(const onion::KeyChangeOffered& offered);
// Between two waits for their hello while our reply shows.
inline constexpr std::int64_t kReplyWaitPauseMs = 1000;
inline constexpr std::string_view kPublishingOnion = "Publishing your onion\u2026";
inline constexpr std::string_view kShowOnionInvite = "Show onion invite";

// What the pairing tasks ask of the onion module and the live engine. The
// program uses those; a test puts scripted ones in their place.
struct PairingOps {
  using ApiHandlePtr = quarn_client::handle::ApiHandlePtr;
  using IdSet = quarn_live::IdSet;
  using Code = quarn_live::LiveEngine::Code;
  std::function<ui_runtime::Task<onion::Reply<onion::Invite>>(ApiHandlePtr)> mint_onion_invite;
  std::function<ui_runtime::Task<onion::Reply<onion::Code>>(ApiHandlePtr, std::string contact)> mint_onion_invite_for;
  std::function<ui_runtime::Task<onion::Reply<onion::OnionApplied>>(ApiHandlePtr, std::string contact, std::string code,
                                                                    std::string own_json, std::string own_qr)>
      apply_onion_code;
  // The contact id once its hello came, none after the last round.
  std::function<ui_runtime::Task<std::optional<std::string>>(ApiHandlePtr, std::string contact, IdSet& live)>
      finish_onion_live;
  std::function<ui_runtime::Task<std::expected<Code, std::string>>(std::string key)> mint_oob_invite;
  // Our answer to show for their offer; nothing for their answer.
  std::function<ui_runtime::Task<std::expected<std::optional<Code>, std::string>>(
      std::string key, std::string code, std::string own_json, std::string own_qr)>
      apply_oob_code;
  std::function<ui_runtime::Task<std::expected<std::optional<std::string>, std::string>>(ApiHandlePtr,
                                                                                         std::string key, IdSet& live)>
      finish_oob_live;
  std::function<ui_runtime::Task<bool>(std::string key)> peer_open;
  std::function<ui_runtime::Task<void>(std::string key)> reset_peer;
};
PairingOps program_pairing_ops();
// The operations in use: the program's, or the ones a test put in place.
PairingOps pairing_ops();
// Replaces the operations for what starts from now on; none: the program's.
void set_pairing_ops(std::optional<PairingOps> ops);

// Every signal of the pairing state back to its first value, in order;
// the run number moves on.
void reset_pair_state(const PairingSignals& p);
std::string_view onion_pair_hint(std::string_view phase);

// The dialog's mode: 0 Git, 1 Pair now, 2 Onion.
parlora_ui::components::ContactSourceMode dialog_mode(const Session& s);
// A chip chosen: another mode resets the pairing state, then sets the flags.
void choose_mode(const Session& s, parlora_ui::components::ContactSourceMode mode);
// Closes the add-contact dialog and resets the pairing state.
void close_add_contact(const Session& s);

ui_runtime::Task<void> onion_invite_task(Session s);
ui_runtime::Task<void> onion_code_task(Session s, std::string code);
ui_runtime::Task<void> pair_now_invite_task(Session s);
ui_runtime::Task<void> pair_now_code_task(Session s, std::string code);

// Whether a mode's invite should start by itself now: the dialog open, the
// mode on and the phase "idle" or empty.
bool should_auto_start(const Session& s, bool onion);

parlora_ui::components::P2pPairingPanelProps pair_now_panel(const Session& s);
parlora_ui::components::P2pPairingPanelProps onion_panel(const Session& s);

}  // namespace quarn_app::gui
