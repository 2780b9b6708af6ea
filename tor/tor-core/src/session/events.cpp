/*
 * Builds progress events, sends them, and turns a status message with an optional fraction into
 * one line of text. Fractions pass through the same clamp when an event is built and again when it
 * is formatted, so out-of-range input still gives 0 to 100 percent.
 */
#include "tor_core/events.hpp"

#include <algorithm>
#include <cmath>

namespace tor_core::session {

namespace {
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
float clamp01(float f) {
  if (!(f >= 0.0f)) return 0.0f;  // also NaN
  return f > 1.0f ? 1.0f : f;
}
}  // namespace

SessionEvent SessionEvent::at_progress(std::string message, float fraction) {
  return {std::move(message), clamp01(fraction)};
}

void emit(SessionEvent event, const EventSender& events) { (void)events.send(std::move(event)); }

std::string format_tor_status(std::string_view message, std::optional<float> progress) {
  // Checked before the progress, so a finished state shows no percentage even with a fraction of
  // 1.
  if (equals_ascii_nocase(message, "ready") || equals_ascii_nocase(message, "Bootstrapped")) return "Bootstrapped";
  if (progress) {
    volatile float product = clamp01(*progress) * 100.0f;  // in 32-bit float, as shown
    // 0.125 gives 12.5, which rounds to the even 12.
    const float rounded = std::nearbyint(static_cast<float>(product));  // ties to even
    return std::to_string(static_cast<int>(rounded)) + "% \u2014 " + std::string(message);
  }
  if (!message.empty()) return std::string(message);
  return "Tor";
}

}  // namespace tor_core::session
