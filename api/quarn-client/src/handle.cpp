/*
 * Keeps an API application on one worker thread and lets coroutines ask it for answers. A request
 * becomes a job in a queue guarded by mutex_, run() takes the jobs in posting order, and the
 * answer returns through a channel the caller awaits. Jobs use app_ without a lock because they
 * run one at a time on that thread. Apart from the queue, run_here drives a task to its end on the
 * calling thread, and blocking_allowed says whether that thread may wait.
 */
#include "quarn_client/handle.hpp"

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

#include "ui_runtime/clock.hpp"

#include "api_core/router.hpp"
#include "api_core/schema.hpp"
#include "db_core/database.hpp"

namespace quarn_client::handle {

using api_core::Response;
using support::Json;

// The thread starts in the body, after the members are initialised, because run() uses the mutex
// and the queue at once.
ApiHandle::ApiHandle(Construct, std::unique_ptr<api_core::ApiApp> app) : app_(std::move(app)) {
  thread_ = std::thread([this] { run(); });
}

ApiHandlePtr ApiHandle::create(api_core::ApiApp app) {
  // Behind a handle the mailboxes' pushes run on the sync supervisor's
  // threads, never on the API thread (see ops::poll_mailboxes for polls).
  app.set_background_sync(true);
  return std::make_shared<ApiHandle>(Construct{}, std::make_unique<api_core::ApiApp>(std::move(app)));
}

ApiHandle::~ApiHandle() {
  {
    // The flag changes under the mutex, so run() cannot test it, miss the change and then sleep
    // through the notification.
    std::lock_guard l(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    // The last handle may go away on the API thread itself (a job holding
    // it); the thread then ends on its own after this job.
    if (on_api_thread()) thread_.detach();
    else thread_.join();
  }
}

void ApiHandle::post(Job job) {
  {
    std::lock_guard l(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ApiHandle::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock l(mutex_);
      cv_.wait(l, [this] { return stop_ || !jobs_.empty(); });
      // Requests already posted still run, so nothing accepted is lost.
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs with the mutex released, so other threads can post meanwhile.
    job();
  }
  // The application is dropped on the thread that used it.
  app_.reset();
}

namespace {
ui_runtime::Task<Response> ready(Response r) { co_return r; }

ui_runtime::Task<Response> await_answer(ui_runtime::Receiver<Response> rx) {
  std::optional<Response> r = co_await rx.recv();
  if (!r) co_return Response{Json::object({{"error", "storage: the API thread stopped"}}), 500};
  co_return std::move(*r);
}
}  // namespace

// This is a plain function, not a coroutine: the job is queued at the call, before the returned
// task is awaited. The views are copied into strings because the job runs later on another thread.
ui_runtime::Task<Response> ApiHandle::dispatch(std::string_view method, std::string_view path, Json body) {
  if (on_api_thread()) {
    std::fprintf(stderr, "quarn_client: %.*s %.*s posted from inside a request; refused\n",
                 static_cast<int>(method.size()), method.data(), static_cast<int>(path.size()), path.data());
    // The API thread runs one job at a time, so a job waiting here for its answer would wait for
    // itself.
    return ready(Response{Json::object({{"error", std::string(kNestedRequestError)}}), 500});
  }
  auto [tx, rx] = ui_runtime::channel<Response>();
  post([this, tx = std::move(tx), m = std::string(method), p = std::string(path), b = std::move(body)]() mutable {
    if (!app_) {
      tx.send(Response{Json::object({{"error", "storage: no API application"}}), 500});
      return;
    }
    tx.send(app_->dispatch(m, p, std::move(b)));
  });
  return await_answer(std::move(rx));
}

namespace {
ui_runtime::Task<std::vector<Response>> ready_all(std::vector<Response> r) { co_return r; }

ui_runtime::Task<std::vector<Response>> await_answers(ui_runtime::Receiver<std::vector<Response>> rx) {
  std::optional<std::vector<Response>> r = co_await rx.recv();
  if (!r) {
    std::vector<Response> stopped;
    stopped.push_back(Response{Json::object({{"error", "storage: the API thread stopped"}}), 500});
    co_return stopped;
  }
  co_return std::move(*r);
}
}  // namespace

// Answer i belongs to request i, and the list ends with the first answer that is not 200. If the
// third of six requests gives 404, three answers come back. The whole sequence is one job, so no
// other job runs between its requests.
ui_runtime::Task<std::vector<Response>> ApiHandle::dispatch_while_ok(std::vector<Request> requests) {
  if (on_api_thread()) {
    const std::string_view path = requests.empty() ? std::string_view() : std::string_view(requests.front().path);
    std::fprintf(stderr, "quarn_client: a sequence from %.*s posted from inside a request; refused\n",
                 static_cast<int>(path.size()), path.data());
    std::vector<Response> refused;
    refused.push_back(Response{Json::object({{"error", std::string(kNestedRequestError)}}), 500});
    return ready_all(std::move(refused));
  }
  auto [tx, rx] = ui_runtime::channel<std::vector<Response>>();
  post([this, tx = std::move(tx), requests = std::move(requests)]() mutable {
    std::vector<Response> answers;
    answers.reserve(requests.size());
    for (Request& q : requests) {
      if (!app_) {
        answers.push_back(Response{Json::object({{"error", "storage: no API application"}}), 500});
        break;
      }
      answers.push_back(app_->dispatch(q.method, q.path, std::move(q.body)));
      if (answers.back().status != 200) break;
    }
    tx.send(std::move(answers));
  });
  return await_answers(std::move(rx));
}

ui_runtime::Task<std::expected<ApiHandlePtr, std::string>> ApiHandle::memory() {
  // Building the store writes its schema stamps; that too happens off the
  // interface thread, on the new handle's own API thread.
  auto handle = std::make_shared<ApiHandle>(Construct{}, nullptr);
  auto [tx, rx] = ui_runtime::channel<std::optional<std::string>>();
  // The job gets a plain pointer. The coroutine's own handle keeps the object alive while it waits
  // for the result.
  handle->post([h = handle.get(), tx = std::move(tx)] {
    db_core::DbResult<db_core::Database> db = db_core::Database::memory(api_core::messaging_schema());
    if (!db) {
      tx.send(api_core::ApiError::from(db.error()).display());
      return;
    }
    h->app_ = std::make_unique<api_core::ApiApp>(api_core::default_router(), api_core::Database(std::move(*db)));
    h->app_->set_background_sync(true);
    tx.send(std::nullopt);
  });
  // The outer optional is empty when no result arrived. The inner one is empty on success and
  // holds the error text when the store could not be opened.
  std::optional<std::optional<std::string>> failed = co_await rx.recv();
  if (!failed) co_return std::unexpected(std::string("storage: the API thread stopped"));
  if (*failed) co_return std::unexpected(std::move(**failed));
  co_return handle;
}

namespace {
// The default id belongs to no thread, so blocking_allowed turns nobody away by this test until
// mark_interface_thread has run.
std::atomic<std::thread::id> g_interface_thread{};
}  // namespace

void ApiHandle::mark_interface_thread() { g_interface_thread.store(std::this_thread::get_id()); }

bool ApiHandle::blocking_allowed() const {
  if (on_api_thread() || ui_runtime::detail::current_task() != 0) return false;
  return std::this_thread::get_id() != g_interface_thread.load();
}

void ApiHandle::run_here(ui_runtime::Task<void> task) {
  ui_runtime::detail::Executor executor(std::make_shared<ui_runtime::SteadyClock>());
  // Shared with the waker: a thread may still be calling it after the last
  // wake was taken and this frame is gone.
  struct Wake {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };
  auto wake = std::make_shared<Wake>();
  executor.set_waker([wake] {
    std::lock_guard l(wake->m);
    wake->woken = true;
    wake->cv.notify_all();
  });
  const std::uint64_t id = executor.spawn(task.release(), nullptr);
  for (;;) {
    executor.run_ready();
    if (!executor.running(id)) break;
    std::unique_lock l(wake->m);
    // The wait lasts at most a second, or less if a timer is due: one due in 40 ms makes it 40 ms.
    auto wait = std::chrono::milliseconds(1000);
    if (auto t = executor.next_timer_in_ms()) wait = std::min(wait, std::chrono::milliseconds(*t));
    // A wake that came after run_ready but before the lock has already set the flag, so the wait
    // returns at once and the wake is not lost.
    wake->cv.wait_for(l, wait, [&] { return wake->woken; });
    wake->woken = false;
  }
}

}  // namespace quarn_client::handle
