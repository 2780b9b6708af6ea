#pragma once
// One window's queue of encoded edit batches and the page's edits requests.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "webview_host/protocol.hpp"

namespace webview_host {

using Waker = std::function<void()>;

// A one-shot answer channel for one scheme request. Dropping it unanswered
// finishes the request with an error, so the page never waits for ever.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(HttpResponse response) = 0;
};

class EditQueue {
 public:
  // Serves one edits request: the oldest queued batch at once, else the
  // request is parked (replacing and failing any parked before it), the
  // in-flight flag is cleared, the held steps run and the flush waiter is
  // woken.
  void handle_request(std::unique_ptr<Responder> responder);
  // Hands the batch that the last render wrote into the encoder to the page;
  // `whole` marks a batch of the whole tree, for which the page empties its
  // root first.
  void send_edits(bool whole = false);
  // Ready (true) when no batch is in flight; otherwise the waker is kept,
  // in place of one an earlier poll left (the window polls as often as its
  // tasks wake it while the page is busy, and one wake-up is enough).
  bool poll_edits_flushed(const Waker& waker);
  // Runs `step` once the page has applied every batch handed to it so far:
  // at once when none is in flight, else when the page next asks for edits,
  // after the steps held before it and before the next render. The window's
  // evaluations go through here, so a script a task runs while the page is
  // busy still sees what the task's earlier renders wrote. It may be called
  // during a render (a route change evaluates a script); a step must not
  // hold another.
  void after_applied(std::function<void()> step);
  // Runs a render on the encoder with the queue's write lock held.
  void with_mutation_state_mut(const std::function<void(std::vector<std::uint8_t>& encoder)>& render);
  // A new page load: batches meant for the old page are discarded (the new
  // page receives the whole tree next).
  void reset_for_new_page();

  // The page is being replaced: its parked request can never apply a batch.
  void drop_parked();

  // How many batches the current page has been handed (a new page starts
  // again at 0); the page numbers the batches it applies the same way.
  std::uint64_t batches_sent() const;

  bool in_flight() const;
  std::size_t queued() const;
  bool has_parked() const;

 private:
  struct Batch {
    std::vector<std::uint8_t> bytes;
    bool whole = false;
  };
  mutable std::shared_mutex mutex_;
  std::deque<Batch> queue_;
  std::unique_ptr<Responder> parked_;
  bool in_flight_ = false;
  Waker flush_waiter_;
  // The held steps have a lock of their own, as a render holds the other.
  std::mutex steps_mutex_;
  bool holding_ = false;
  std::vector<std::function<void()>> after_applied_;
  std::vector<std::uint8_t> encoder_;
  std::uint64_t sent_ = 0;
};

// A batch as the page's edits request gets it; a whole tree's carries the
// header "uihost-batch: whole".
HttpResponse batch_response(std::vector<std::uint8_t> batch, bool whole = false);

}  // namespace webview_host
