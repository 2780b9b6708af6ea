#include "webview_host/edits.hpp"

#include <mutex>
#include <utility>

namespace webview_host {

HttpResponse batch_response(std::vector<std::uint8_t> batch, bool whole) {
  HttpResponse r;
  r.status = 200;
  if (whole) r.headers.emplace_back("uihost-batch", "whole");
  r.body = std::move(batch);
  return r;
}

void EditQueue::handle_request(std::unique_ptr<Responder> responder) {
  Waker waiter;
  std::vector<std::function<void()>> steps;
  std::unique_ptr<Responder> replaced;
  std::unique_ptr<Responder> answer_now;
  Batch batch;
  {
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) {
      batch = std::move(queue_.front());
      queue_.pop_front();
      answer_now = std::move(responder);
    } else {
      waiter = std::exchange(flush_waiter_, {});
      in_flight_ = false;
      replaced = std::exchange(parked_, std::move(responder));
    }
  }
  if (!answer_now) {
    std::lock_guard lock(steps_mutex_);
    holding_ = false;
    steps.swap(after_applied_);
  }
  // Answers, steps and wakers run outside the locks: a waker may poll the
  // queue again.
  if (answer_now) answer_now->respond(batch_response(std::move(batch.bytes), batch.whole));
  replaced.reset();
  for (auto& step : steps) step();
  if (waiter) waiter();
}

void EditQueue::after_applied(std::function<void()> step) {
  {
    std::lock_guard lock(steps_mutex_);
    if (holding_) {
      after_applied_.push_back(std::move(step));
      return;
    }
  }
  step();
}

void EditQueue::send_edits(bool whole) {
  std::unique_ptr<Responder> parked;
  std::vector<std::uint8_t> batch;
  {
    std::unique_lock lock(mutex_);
    batch = std::exchange(encoder_, {});
    ++sent_;
    in_flight_ = true;
    if (parked_) {
      parked = std::move(parked_);
    } else {
      queue_.push_back(Batch{std::move(batch), whole});
    }
  }
  {
    std::lock_guard lock(steps_mutex_);
    holding_ = true;
  }
  if (parked) parked->respond(batch_response(std::move(batch), whole));
}

bool EditQueue::poll_edits_flushed(const Waker& waker) {
  {
    std::shared_lock lock(mutex_);
    if (!in_flight_) return true;
  }
  std::unique_lock lock(mutex_);
  if (!in_flight_) return true;
  flush_waiter_ = waker;
  return false;
}

void EditQueue::with_mutation_state_mut(const std::function<void(std::vector<std::uint8_t>&)>& render) {
  std::unique_lock lock(mutex_);
  render(encoder_);
}

void EditQueue::reset_for_new_page() {
  // A parked request may already be the new page's own: it stays.
  std::unique_lock lock(mutex_);
  queue_.clear();
  encoder_.clear();
  sent_ = 0;
}

void EditQueue::drop_parked() {
  std::unique_ptr<Responder> parked;
  std::unique_lock lock(mutex_);
  parked = std::move(parked_);
  lock.unlock();
}

std::uint64_t EditQueue::batches_sent() const {
  std::shared_lock lock(mutex_);
  return sent_;
}

bool EditQueue::in_flight() const {
  std::shared_lock lock(mutex_);
  return in_flight_;
}

std::size_t EditQueue::queued() const {
  std::shared_lock lock(mutex_);
  return queue_.size();
}

bool EditQueue::has_parked() const {
  std::shared_lock lock(mutex_);
  return parked_ != nullptr;
}

}  // namespace webview_host
