#pragma once
// The runtime's clock: timers of `sleep_ms` are due by it. Tests use the
// virtual clock and advance it by hand.
#include <atomic>
#include <cstdint>

namespace ui_runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
};

class SteadyClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

class VirtualClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return now_.load(); }
  void advance(std::int64_t ms) { now_.fetch_add(ms); }
  void set(std::int64_t ms) { now_.store(ms); }

 private:
  std::atomic<std::int64_t> now_{0};
};

}  // namespace ui_runtime
