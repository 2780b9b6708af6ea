#include "webview_host/runtime_lock.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace webview_host {
namespace {

std::mutex& runtime_mutex() {
  static std::mutex m;
  return m;
}

std::atomic<bool>& poisoned() {
  static std::atomic<bool> p{false};
  return p;
}

}  // namespace

RuntimeLockGuard::RuntimeLockGuard() : exceptions_at_entry_(std::uncaught_exceptions()) {
  runtime_mutex().lock();
  if (poisoned().load()) {
    // A holder failed half-way: the tree's state can no longer be trusted.
    std::fputs("webview_host: the runtime lock is poisoned: a holder failed while holding it\n", stderr);
    std::abort();
  }
}

RuntimeLockGuard::~RuntimeLockGuard() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) poisoned().store(true);
  runtime_mutex().unlock();
}

}  // namespace webview_host
