#pragma once
// The chat route's page: one conversation with its composer rules, the text
// send through the mailbox, the read marking of what the chat received, the
// call start and the transfer cancel. The decisions are plain functions so
// that they can be checked without a page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/state/app_state.hpp>
#include <support/json.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "gui/contexts.hpp"

namespace quarn_app::gui {

inline constexpr std::string_view kNoMembersHint = "Add a contact before sending in this group.";
inline constexpr std::string_view kNoMembersPlaceholder = "Add a contact to this group to send";
// A contact whose mailbox has not been reached: what the composer's hint
// offers, and its placeholder, which names that offer.
inline constexpr std::string_view kReachAgain = "Try again";
inline constexpr std::string_view kReachPlaceholder = "Press Try again above to send";
// A contact reached only over a live link, with no mailbox to fall back on
// (paired by a code with a program that had none): the composer says so.
inline constexpr std::string_view kNoMailboxHint =
    "This contact has no mailbox: texts reach it only over the live link, while it is up.";
inline constexpr std::string_view kLiveNotReady = "Live link is not ready \u2014 wait for the peer hello, then send again.";
// Why a call has no media in this program: the web view has no
// RTCPeerConnection and the native engine carries no call media.
inline constexpr std::string_view kCallMediaMissing = "voice/video needs a webview with RTCPeerConnection";
inline constexpr std::string_view kCallUnavailablePrefix = "Camera or microphone unavailable: ";

// What the conversation screen's composer gets for a chat.
struct ComposerRules {
  bool disabled = false;
  std::optional<std::string> hint;
  bool attach_disabled = false;
  bool members_button = false;  // a group chat, with or without members
  bool reach_again = false;     // a contact not reached yet: the hint offers to try again
  std::optional<std::string> placeholder;
  friend bool operator==(const ComposerRules&, const ComposerRules&) = default;
};
ComposerRules composer_rules(const parlora_ui::state::AppState& state, std::uint64_t chat_id);

// A notice the page can ask the session host for: a round now, the poll
// of the mailboxes and a snapshot refresh (after a contact was reached,
// say). A page without one waits for the next round.
struct RefreshNow {
  ui_runtime::Callback<void()> request;
  friend bool operator==(const RefreshNow&, const RefreshNow&) = default;
};

// Asks the API to reach the contact's mailbox again. Reached, the contact
// turns active in the interface state and a refresh is asked for; not,
// `problem` says why in the user's terms.
ui_runtime::Task<void> reach_contact(quarn_client::handle::ApiHandlePtr api, std::string contact_id,
                                     std::uint64_t chat_id, parlora_ui::components::AppStateSignal state,
                                     Sig<bool> busy, Sig<std::string> problem, std::optional<RefreshNow> refresh);

// Whether a contact can be written to only over a live link: its address is
// a live one and it named no mailbox.
bool live_only(std::string_view git_url, std::string_view git_mailbox);
// Which way a text goes: through the mailbox, over the live link, or
// refused because the contact can only be live and is not.
enum class SendRoad : std::uint8_t { Mailbox, Live, NotReady };
SendRoad send_road(std::string_view git_url, std::string_view git_mailbox, bool link_open, bool in_live_set);

// The id a message is shown under until the API names it: "c" and the
// counter's value.
std::string client_message_text(std::uint64_t counter);
// The id the API gave the message: "outboundMessageId" when the answer has
// that key, else "id"; a missing key or a value that is not a text gives
// the client's id.
std::string server_message_id(const support::Json& answer, std::string_view client_id);

// What a send and a read marking work on.
struct ChatActions {
  ClientCtx client;
  parlora_ui::components::AppStateSignal state;
  parlora_ui::components::ToastController toast;
};

// Shows `text` in the chat at once (one tick) and sends it through the
// mailbox; a refused send withdraws it, says why in an error toast and
// gives the text back to an empty composer.
ui_runtime::Task<void> send_chat_text(ChatActions actions, std::uint64_t chat_id, std::string text);

// Marks the chat's received messages read: a group chat's group messages,
// else the contact's direct ones; nothing for a chat with neither.
ui_runtime::Task<void> mark_chat_read(quarn_client::handle::ApiHandlePtr api, std::optional<std::string> group_id,
                                      std::optional<std::string> contact_id);

// Places a call to the chat's contact: it becomes the current call, ringing
// until the peer accepts or its timeout ends it, and the application's call
// task invites the peer over an open data channel (none while it is closed)
// and starts the media, whose failure is one toast. False (and nothing done)
// for a chat without an API contact.
bool start_call(const ClientCtx& client, const parlora_ui::components::ToastController& toast,
                parlora_ui::CallControllerSignal calls, parlora_ui::components::AppStateSignal state,
                std::uint64_t chat_id, bool video);

}  // namespace quarn_app::gui
