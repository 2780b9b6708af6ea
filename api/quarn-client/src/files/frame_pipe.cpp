#include <limits>

#include "quarn_client/files/frame_link.hpp"

namespace quarn_client::files {

FramePipe::FramePipe(std::uint64_t bytes_per_ms, std::int64_t start_ms)
    : rate_(bytes_per_ms == 0 ? 1 : bytes_per_ms), now_us_(start_ms * 1000), ends_{End(*this, 0), End(*this, 1)} {}

FrameLink& FramePipe::end(int side) { return ends_[side]; }

void FramePipe::on_receive(int side, Handler handler) { handlers_[side] = std::move(handler); }

void FramePipe::set_peer_ids(std::string id_of_side0, std::string id_of_side1) {
  peer_of_[0] = std::move(id_of_side1);
  peer_of_[1] = std::move(id_of_side0);
}

void FramePipe::cut() {
  cut_ = true;
  for (Direction& d : dirs_) {
    d.queue.clear();
    d.buffered = 0;
    d.busy_until_us = now_us_;
  }
}

void FramePipe::restore() { cut_ = false; }

Result<void> FramePipe::End::dc_send(std::string_view peer_id, std::string_view text) {
  FramePipe& p = pipe_;
  if (!p.peer_of_[side_].empty() && peer_id != p.peer_of_[side_])
    return std::unexpected(WebrtcError::channel("no channel to " + std::string(peer_id)));
  if (p.cut_) return std::unexpected(WebrtcError::channel("channel closed"));
  if (text.size() > kMaxMessage)
    return std::unexpected(WebrtcError::channel("message of " + std::to_string(text.size()) + " bytes exceeds " +
                                                std::to_string(kMaxMessage)));
  Direction& d = p.dirs_[side_];
  const std::int64_t start = std::max(d.busy_until_us, p.now_us_);
  const auto cost = static_cast<std::int64_t>((text.size() * 1000 + p.rate_ - 1) / p.rate_);
  d.busy_until_us = start + cost;
  d.queue.push_back({std::string(text), d.busy_until_us});
  d.buffered += text.size();
  ++d.messages;
  return {};
}

std::uint64_t FramePipe::End::wait_buffered_amount_low(std::string_view, std::uint64_t threshold) {
  FramePipe& p = pipe_;
  Direction& d = p.dirs_[side_];
  while (d.buffered > threshold && !d.queue.empty()) {
    // Everything due before this direction's next frame drains first, in
    // time order, then that frame.
    const std::int64_t due = d.queue.front().done_at_us;
    while (p.deliver_one(due)) {
    }
    if (p.now_us_ < due) p.now_us_ = due;
  }
  return d.buffered;
}

bool FramePipe::deliver_one(std::int64_t limit_us) {
  int side = -1;
  for (int s = 0; s < 2; ++s) {
    if (dirs_[s].queue.empty() || dirs_[s].queue.front().done_at_us > limit_us) continue;
    if (side < 0 || dirs_[s].queue.front().done_at_us < dirs_[side].queue.front().done_at_us) side = s;
  }
  if (side < 0) return false;
  Direction& d = dirs_[side];
  InFlight f = std::move(d.queue.front());
  d.queue.pop_front();
  d.buffered -= f.text.size();
  if (now_us_ < f.done_at_us) now_us_ = f.done_at_us;
  if (handlers_[1 - side]) handlers_[1 - side](std::move(f.text));
  return true;
}

void FramePipe::advance(std::int64_t ms) {
  const std::int64_t until = now_us_ + ms * 1000;
  while (deliver_one(until)) {
  }
  if (now_us_ < until) now_us_ = until;
}

void FramePipe::run_until_idle() {
  while (deliver_one(std::numeric_limits<std::int64_t>::max())) {
  }
}

}  // namespace quarn_client::files
