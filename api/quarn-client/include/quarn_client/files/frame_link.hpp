#pragma once
// The one way the transfer manager reaches a peer: send a frame's text on the
// peer's channel, and wait until the channel's send buffer has drained below
// a mark. Native data channels serve it in the program; tests join two
// managers by an in-memory pipe that behaves like a channel.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "ui_runtime/task.hpp"
#include "webrtc_core/error.hpp"

namespace quarn_client::files {

using webrtc_core::WebrtcError;
using webrtc_core::error::Result;

class FrameLink {
 public:
  virtual ~FrameLink() = default;
  // One frame, one channel message.
  virtual Result<void> dc_send(std::string_view peer_id, std::string_view text) = 0;
  // The bytes still buffered once they fell to `threshold` or the wait ended.
  virtual std::uint64_t wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) = 0;
  // The same wait for the interface thread, which must never block on a
  // channel: a link whose wait takes real time suspends the task instead.
  virtual ui_runtime::Task<std::uint64_t> wait_low(std::string peer_id, std::uint64_t threshold) {
    co_return wait_buffered_amount_low(peer_id, threshold);
  }
  // Wall-clock milliseconds as the link sees them.
  virtual std::int64_t now_ms() = 0;
};

// Two ends joined in memory. Each direction has a send buffer that drains at
// `bytes_per_ms` on a clock of the pipe's own, which moves only while a side
// waits or the test advances it, so runs are exact and never sleep. A frame
// reaches the other end's handler when its last byte has drained. Messages
// over 65536 bytes are refused like a data channel refuses them; a cut link
// refuses sends and loses the frames in flight until it is restored.
class FramePipe {
 public:
  using Handler = std::function<void(std::string text)>;
  static constexpr std::size_t kMaxMessage = 65536;

  explicit FramePipe(std::uint64_t bytes_per_ms, std::int64_t start_ms = 1'700'000'000'000);

  // End 0 and end 1; each is the link of one side, talking to `peer` only.
  FrameLink& end(int side);
  void on_receive(int side, Handler handler);
  void set_peer_ids(std::string id_of_side0, std::string id_of_side1);

  void cut();
  void restore();
  bool is_cut() const { return cut_; }

  // Moves the clock by `ms`, delivering every frame that drains meanwhile.
  void advance(std::int64_t ms);
  // Delivers until both buffers are empty.
  void run_until_idle();
  std::uint64_t buffered(int side) const { return dirs_[side].buffered; }
  std::int64_t now() const { return now_us_ / 1000; }
  std::uint64_t messages_sent(int side) const { return dirs_[side].messages; }

 private:
  // The clock counts microseconds, so that a frame that drains in a
  // fraction of a millisecond costs that fraction, not a whole one.
  struct InFlight {
    std::string text;
    std::int64_t done_at_us = 0;  // when the last byte has drained
  };
  struct Direction {
    std::deque<InFlight> queue;
    std::uint64_t buffered = 0;
    std::int64_t busy_until_us = 0;
    std::uint64_t messages = 0;
  };
  class End : public FrameLink {
   public:
    End(FramePipe& pipe, int side) : pipe_(pipe), side_(side) {}
    Result<void> dc_send(std::string_view peer_id, std::string_view text) override;
    std::uint64_t wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) override;
    std::int64_t now_ms() override { return pipe_.now(); }

   private:
    FramePipe& pipe_;
    int side_;
  };

  // Delivers the earliest frame due by `limit_us`; false when none is.
  bool deliver_one(std::int64_t limit_us);

  std::uint64_t rate_;
  std::int64_t now_us_;
  bool cut_ = false;
  Direction dirs_[2];
  Handler handlers_[2];
  std::string peer_of_[2];  // the id each side uses for the other
  End ends_[2];
};

}  // namespace quarn_client::files

namespace quarn_client::files {

// The program's link: the native data channels of the WebRTC engine.
class NativeFrameLink : public FrameLink {
 public:
  Result<void> dc_send(std::string_view peer_id, std::string_view text) override;
  std::uint64_t wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) override;
  // Asks again every 50 ms, suspended in between.
  ui_runtime::Task<std::uint64_t> wait_low(std::string peer_id, std::uint64_t threshold) override;
  std::int64_t now_ms() override;
};

}  // namespace quarn_client::files
