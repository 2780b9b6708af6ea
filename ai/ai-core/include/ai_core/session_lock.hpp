#pragma once
// The lock around a process-wide session. A worker that ends by an
// exception while holding it marks it poisoned, and later workers refuse to
// use what it guards. The facts the interface shows (the loaded model's id,
// the compute device, the cache) are kept beside the lock under a mutex of
// their own that is only held to copy them, so the interface never waits on
// a worker's long hold.
#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ai_core/cache.hpp"
#include "ai_core/error.hpp"

namespace ai_core {

struct SessionFacts {
  std::optional<std::string> loaded_id;
  ComputeDevice device = ComputeDevice::cpu();
  std::shared_ptr<ByteCache> cache;  // none when the session could not be made
};

enum class LockFailure {
  Poisoned,  // "session lock"
  Create,    // the session could not be made: "cache failure"
};
std::string_view to_text(LockFailure f);

template <class T>
class SessionLock {
 public:
  // Makes the session on first use.
  using Factory = std::function<std::expected<std::unique_ptr<T>, Error>()>;
  explicit SessionLock(Factory make) : make_(std::move(make)) {}
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  class Guard {
   public:
    Guard(SessionLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return *owner_->value_; }
    T* operator->() const { return owner_->value_.get(); }
    // Publishes what the interface may read without this lock.
    void publish(SessionFacts facts) const {
      std::lock_guard l(owner_->facts_mutex_);
      owner_->facts_ = std::move(facts);
    }

   private:
    SessionLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the lock; refuses a poisoned one and a session that cannot
  // be made.
  std::expected<Guard, LockFailure> lock() { return enter(std::unique_lock(mutex_)); }
  // The same without waiting: none while another thread holds it.
  std::optional<std::expected<Guard, LockFailure>> try_lock() {
    std::unique_lock l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return enter(std::move(l));
  }

  bool poisoned() const { return poisoned_.load(); }
  SessionFacts facts() const {
    std::lock_guard l(facts_mutex_);
    return facts_;
  }

  // Puts a session in place of the current one (or of the first use), with
  // the poison mark cleared: for tests, and for a program that brings its
  // own fetcher or cache.
  void install(std::unique_ptr<T> value, SessionFacts facts) {
    std::lock_guard l(mutex_);
    value_ = std::move(value);
    made_ = true;
    poisoned_ = false;
    std::lock_guard f(facts_mutex_);
    facts_ = std::move(facts);
  }

 private:
  std::expected<Guard, LockFailure> enter(std::unique_lock<std::mutex> l) {
    if (poisoned_) return std::unexpected(LockFailure::Poisoned);
    if (!made_) {
      made_ = true;
      auto made = make_();
      if (made) {
        value_ = std::move(*made);
        std::lock_guard f(facts_mutex_);
        facts_ = value_->facts();
      }
    }
    if (!value_) return std::unexpected(LockFailure::Create);
    return Guard(this, std::move(l));
  }

  Factory make_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  bool made_ = false;
  std::unique_ptr<T> value_;
  mutable std::mutex facts_mutex_;
  SessionFacts facts_;
};

}  // namespace ai_core
