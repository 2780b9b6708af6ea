#pragma once
// A handle on one rendered element, delivered by its "mounted" event. Each
// operation starts at once (the page runs it whether or not the result is
// awaited) and gives a task that yields the outcome.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ui_runtime/events.hpp"
#include "ui_runtime/task.hpp"

namespace ui_runtime {

enum class ScrollBehavior : std::uint8_t { Instant, Smooth };

struct Point2 {
  double x = 0, y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

// An operation's failure; the text says why ("Failed to query the element").
struct MountedError {
  std::string message;
};

template <typename T>
using MountedResult = std::expected<T, MountedError>;

// What the host (or the test kit) implements for its elements. Implementations
// send their request before returning the task.
class MountedBackend {
 public:
  virtual ~MountedBackend() = default;
  virtual Task<MountedResult<Rect>> client_rect(std::uint64_t id) = 0;
  virtual Task<MountedResult<Size2>> scroll_size(std::uint64_t id) = 0;
  virtual Task<MountedResult<Point2>> scroll_offset(std::uint64_t id) = 0;
  virtual Task<MountedResult<void>> scroll_to(std::uint64_t id, ScrollBehavior behavior) = 0;
  virtual Task<MountedResult<void>> set_focus(std::uint64_t id, bool focus) = 0;
};

class MountedElement {
 public:
  MountedElement(std::uint64_t id, std::shared_ptr<MountedBackend> backend)
      : id_(id), backend_(std::move(backend)) {}
  std::uint64_t id() const { return id_; }
  Task<MountedResult<Rect>> client_rect() const { return backend_->client_rect(id_); }
  Task<MountedResult<Size2>> scroll_size() const { return backend_->scroll_size(id_); }
  Task<MountedResult<Point2>> scroll_offset() const { return backend_->scroll_offset(id_); }
  Task<MountedResult<void>> scroll_to(ScrollBehavior b) const { return backend_->scroll_to(id_, b); }
  Task<MountedResult<void>> set_focus(bool focus) const { return backend_->set_focus(id_, focus); }
  friend bool operator==(const MountedElement& a, const MountedElement& b) {
    return a.id_ == b.id_ && a.backend_ == b.backend_;
  }

 private:
  std::uint64_t id_;
  std::shared_ptr<MountedBackend> backend_;
};

// The mounted payload an event carries (the host's or the test kit's).
class MountedPayload final : public HostPayload {
 public:
  explicit MountedPayload(MountedElement e) : element(std::move(e)) {}
  MountedElement element;
};

}  // namespace ui_runtime
