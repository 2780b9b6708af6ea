#pragma once
// Progress reports of a start of Tor and of a service launch, and the text of
// the Tor status line made from them.
#include <optional>
#include <string>
#include <string_view>

#include "tor_core/channel.hpp"

namespace tor_core::session {

struct SessionEvent {
  std::string message;
  std::optional<float> progress;  // 0.0 to 1.0; none for a plain notice

  static SessionEvent info(std::string message) { return {std::move(message), std::nullopt}; }
  // The fraction is clamped to 0.0 to 1.0.
  static SessionEvent at_progress(std::string message, float fraction);
};

using EventSender = channel::Sender<SessionEvent>;
using EventReceiver = channel::Receiver<SessionEvent>;

// Sends, waiting for room; the event is dropped when nobody listens.
void emit(SessionEvent event, const EventSender& events);

// The status-line text for one report: "Bootstrapped" for the messages ready
// and Bootstrapped in any case, else "NN% — message" with a fraction, else the
// message, else "Tor".
std::string format_tor_status(std::string_view message, std::optional<float> progress);

}  // namespace tor_core::session
