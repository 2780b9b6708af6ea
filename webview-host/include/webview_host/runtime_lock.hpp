#pragma once
// The process-wide runtime lock: held while a component tree is polled or
// rendered and while a page event is handled. Taken before an edit queue's lock.
#include <mutex>

namespace webview_host {

class RuntimeLockGuard {
 public:
  RuntimeLockGuard();
  ~RuntimeLockGuard();
  RuntimeLockGuard(const RuntimeLockGuard&) = delete;
  RuntimeLockGuard& operator=(const RuntimeLockGuard&) = delete;

 private:
  int exceptions_at_entry_;
};

}  // namespace webview_host
