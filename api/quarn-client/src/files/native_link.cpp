#include <chrono>

#include "quarn_client/files/frame_link.hpp"
#include "quarn_client/webrtc_native.hpp"

namespace quarn_client::files {

Result<void> NativeFrameLink::dc_send(std::string_view peer_id, std::string_view text) {
  // In place: a chunk or an acknowledgement is handed to the stack at once,
  // with no trip to the WebRTC thread and back.
  auto sent = webrtc_native::send_here(peer_id, text);
  if (!sent) return std::unexpected(WebrtcError::channel(std::string(sent.error())));
  return {};
}

std::uint64_t NativeFrameLink::wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) {
  return webrtc_native::wait_buffered_amount_low(std::string(peer_id), threshold);
}

ui_runtime::Task<std::uint64_t> NativeFrameLink::wait_low(std::string peer_id, std::uint64_t threshold) {
  // A buffer one chunk above the mark drains in a few milliseconds: asked
  // again soon at first, so that a send waits about as long as the channel
  // needs, then every 50 ms. A channel that stops draining altogether is
  // given up after a minute: the caller's next send then finds out why.
  constexpr int kQuickRounds = 40;
  for (int round = 0;; ++round) {
    const std::uint64_t held = webrtc_native::buffered_amount_here(peer_id);
    if (held <= threshold || round >= 1200 + kQuickRounds) co_return held;
    co_await ui_runtime::sleep_ms(round < kQuickRounds ? 1 : 50);
  }
}

std::int64_t NativeFrameLink::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quarn_client::files
