#pragma once
// The contact's screen: the library's contact page filled with its key
// panel, the reach panel of the chosen way (git form, onion reach card,
// onion or Pair now pairing), the transport switches and the dialog of the
// five actions that ask first; and the tasks behind them that store the
// address and the switches and connect live. Every task runs on the
// interface thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <parlora_ui/components/contacts.hpp>
#include <support/json.hpp>

namespace quarn_app::gui {

// How a switch is stored on the contact record: a text, not a JSON bool.
inline std::string_view transport_text(bool on) { return on ? "true" : "false"; }

// The body of POST "/contacts/:id/mailbox": the address as typed, the user
// name and the token only when not blank.
support::Json mailbox_body(const std::string& git_url, const std::string& username, const std::string& token);

// The confirmation dialog of one kind ("git", "onion", "rotate",
// "accept_key", "rotate_incoming"; any other gives empty texts and "OK").
struct ConfirmTexts {
  std::string title, body, primary, secondary;
  friend bool operator==(const ConfirmTexts&, const ConfirmTexts&) = default;
};
ConfirmTexts confirm_texts(std::string_view kind, parlora_ui::components::ContactSourceMode current,
                           std::string_view new_safety_number);

// What the screen derives from a contact's address.
struct ContactReach {
  parlora_ui::components::ContactSourceMode mode;
  std::optional<std::string> peer_onion;  // a real onion address, not the pairing placeholder
  friend bool operator==(const ContactReach&, const ContactReach&) = default;
};
ContactReach reach_of(std::string_view address);

// The page itself, for the route "/contacts/:id".
struct ContactScreenProps {
  std::uint64_t id = 0;
  friend bool operator==(const ContactScreenProps&, const ContactScreenProps&) = default;
};
ui_runtime::Element ContactScreen(const ContactScreenProps& props);

}  // namespace quarn_app::gui
