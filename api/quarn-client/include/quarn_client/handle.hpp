#pragma once
// The interface's only door to the in-process API. The application lives on
// a thread of its own (the API thread) so that the interface thread never
// waits on git or the disk: each request is posted there, runs to its end
// alone, in the order posted, and its answer comes back through a channel
// that wakes the interface thread's executor.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "api_core/app.hpp"
#include "support/json.hpp"
#include "ui_runtime/task.hpp"

namespace quarn_client::handle {

class ApiHandle;
// Handles are shared; two are equal exactly when they are the same handle.
using ApiHandlePtr = std::shared_ptr<ApiHandle>;

class ApiHandle {
 public:
  // Takes the application over; it moves to the handle's API thread.
  static ApiHandlePtr create(api_core::ApiApp app);
  // A fresh application on an empty in-memory store, built on the API thread.
  static ui_runtime::Task<std::expected<ApiHandlePtr, std::string>> memory();

  ~ApiHandle();
  ApiHandle(const ApiHandle&) = delete;
  ApiHandle& operator=(const ApiHandle&) = delete;

  // Posts the request now and answers when it has run. Never fails by
  // itself: every failure is an answer with an error status. A request
  // posted from inside a request (on the API thread) would wait on itself;
  // it is refused at once with status 500.
  ui_runtime::Task<api_core::Response> dispatch(std::string_view method, std::string_view path,
                                                support::Json body = support::Json::object());

  // One request of a sequence.
  struct Request {
    std::string method;
    std::string path;
    support::Json body = support::Json::object();
  };
  // Posts the requests as one job: they run back to back in their order,
  // with no other request between them, until one answers with a status
  // other than 200; the answers of those that ran (the last one the
  // failure, if any) come back together, so the interface thread wakes once
  // instead of once per request. Refused as `dispatch` refuses a request
  // posted from inside a request: then the one answer is that refusal.
  ui_runtime::Task<std::vector<api_core::Response>> dispatch_while_ok(std::vector<Request> requests);

  // Runs `fn` on the API thread with the application, in the order of the
  // requests posted, and answers what it returned: nothing when the API
  // thread stopped or there is no application, or (the refusal `dispatch`
  // makes) when posted from the API thread itself. For the work a request
  // splits off: what `fn` hands to other threads no longer holds the API
  // thread.
  template <typename Fn>
  auto with_app(Fn fn) -> ui_runtime::Task<std::optional<std::invoke_result_t<Fn&, api_core::ApiApp&>>> {
    using T = std::invoke_result_t<Fn&, api_core::ApiApp&>;
    if (on_api_thread()) return nothing<T>();
    auto [tx, rx] = ui_runtime::channel<T>();
    post([this, tx = std::move(tx), fn = std::move(fn)]() mutable {
      if (app_) tx.send(fn(*app_));
    });
    return answer(std::move(rx));
  }

  // Whether the calling thread is this handle's API thread.
  bool on_api_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs `task` (requests through this handle and their answers) to its end
  // on the calling thread, which waits meanwhile: for the synchronous code a
  // worker thread runs, such as a volume's calls. Refused (nothing, and the
  // task never starts) on the API thread, which would wait on itself, on
  // the interface thread and inside any task, which must never wait.
  template <typename T>
  std::optional<T> run_blocking(ui_runtime::Task<T> task) {
    if (!blocking_allowed()) return std::nullopt;
    std::optional<T> out;
    run_here(fill(std::move(task), out));
    return out;
  }
  bool blocking_allowed() const;
  // Marks the calling thread as the interface thread (the window's loop
  // calls it once; tests that play that thread do as well).
  static void mark_interface_thread();

 private:
  struct Construct {};

 public:
  explicit ApiHandle(Construct, std::unique_ptr<api_core::ApiApp> app);

 private:
  using Job = std::function<void()>;
  void post(Job job);
  void run();
  template <typename T>
  static ui_runtime::Task<void> fill(ui_runtime::Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
  }
  // Drives `task` on an executor of the calling thread's own until it ends.
  static void run_here(ui_runtime::Task<void> task);
  template <typename T>
  static ui_runtime::Task<std::optional<T>> nothing() {
    co_return std::nullopt;
  }
  template <typename T>
  static ui_runtime::Task<std::optional<T>> answer(ui_runtime::Receiver<T> rx) {
    co_return co_await rx.recv();
  }

  std::unique_ptr<api_core::ApiApp> app_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// The answer a request posted from inside a request gets.
inline constexpr std::string_view kNestedRequestError =
    "storage: request posted from inside another request on the API thread";

}  // namespace quarn_client::handle
