/*
 * Runs the native WebRTC engine behind one dedicated GLib thread and keeps the process-wide state
 * for it. RtcRuntime owns the thread, its main loop and a work queue, which a custom GSource
 * drains whenever post adds something. The runtime and the engine are made on first use and kept
 * in cells, each under its own mutex. Most calls pass their work through on_rtc_runtime and fetch
 * the engine inside it, while the calls ending in _here use an existing engine on the caller's
 * thread and never create one. ensure_engine has to succeed before is_active reports what it set.
 */
#include "quarn_client/webrtc_native.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace quarn_client::webrtc_native {

using webrtc_core::NativePeerEngine;

namespace {

// Set once by run_loop and null on threads that are not a runtime's own, which is how on_thread()
// and runtime() recognise the WebRTC thread without a lock.
thread_local const RtcRuntime* t_current = nullptr;

// Made on the heap by start(), since the new thread may read it after start() has returned;
// run_loop deletes it.
struct ThreadStart {
  const RtcRuntime* runtime;
  GMainContext* context;
  GMainLoop* loop;
};

gpointer run_loop(gpointer data) {
  auto* start = static_cast<ThreadStart*>(data);
  t_current = start->runtime;
  // Makes this context the thread's default, so GLib code run by queued work that attaches to the
  // default context is served by this loop. It has to happen before the loop runs any work.
  g_main_context_push_thread_default(start->context);
  GMainLoop* loop = start->loop;
  delete start;
  g_main_loop_run(loop);
  return nullptr;
}

// The cells live until the process ends and are never torn down, not even
// at exit, where stopping pipelines from static destructors could hang.
std::mutex& runtime_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
RtcRuntime*& runtime_cell() {
  static auto* cell = new RtcRuntime*(nullptr);
  return *cell;
}
// Lets runtime_built() answer without runtime_mutex, which is held for the whole of a first start.
std::atomic<bool> g_runtime_built{false};

std::mutex& engine_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<NativePeerEngine>& engine_cell() {
  static auto* cell = new std::shared_ptr<NativePeerEngine>();
  return *cell;
}
// Why the last try to make the engine failed, while none is made.
Text& engine_failure() {
  static auto* why = new Text();
  return *why;
}

}  // namespace

// A source that is ready whenever work is queued.
struct QueueSource {
  // Must stay the first member: GLib allocates and hands back a GSource pointer, and the casts
  // below depend on both starting at the same address.
  GSource base;
  RtcRuntime* runtime;

  static gboolean prepare(GSource* s, gint* timeout) {
    *timeout = -1;
    // The queue is filled from other threads, so even this look at it needs the lock. The time-out
    // of -1 sets no wake-up time of its own, which is why post has to wake the context.
    auto* q = reinterpret_cast<QueueSource*>(s);
    std::lock_guard lock(q->runtime->queue_mutex_);
    return !q->runtime->queue_.empty();
  }
  // Asked again after the poll, as work may have arrived while the loop slept.
  static gboolean check(GSource* s) {
    gint timeout = -1;
    return prepare(s, &timeout);
  }
  static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<QueueSource*>(s)->runtime->run_queue();
    // Keeps the source attached; removing it would leave later posts in the queue for good.
    return G_SOURCE_CONTINUE;
  }
  static inline GSourceFuncs funcs = {&QueueSource::prepare, &QueueSource::check, &QueueSource::dispatch, nullptr,
                                      nullptr, nullptr};
};

// The source is attached before the thread exists, so the loop finds it on its first turn. If the
// thread cannot start, the unique_ptr destroys the half-built runtime, and the destructor copes
// because thread_ is still null.
Reply<std::unique_ptr<RtcRuntime>> RtcRuntime::start() {
  std::unique_ptr<RtcRuntime> rt(new RtcRuntime());
  rt->context_ = g_main_context_new();
  rt->loop_ = g_main_loop_new(rt->context_, FALSE);
  rt->queue_source_ = g_source_new(&QueueSource::funcs, sizeof(QueueSource));
  // The plain pointer stays good when the unique_ptr is moved or released, as the object itself
  // does not move.
  reinterpret_cast<QueueSource*>(rt->queue_source_)->runtime = rt.get();
  g_source_attach(rt->queue_source_, rt->context_);
  GError* err = nullptr;
  rt->thread_ = g_thread_try_new("webrtc", &run_loop, new ThreadStart{rt.get(), rt->context_, rt->loop_}, &err);
  if (rt->thread_ == nullptr) {
    Text why = "webrtc runtime: " + Text(err != nullptr ? err->message : "the thread could not start");
    if (err != nullptr) g_error_free(err);
    return std::unexpected(why);
  }
  return rt;
}

// The thread is stopped and joined first, because run_queue uses the queue and the source that go
// away afterwards.
RtcRuntime::~RtcRuntime() {
  if (thread_ != nullptr) {
    g_main_loop_quit(loop_);
    g_thread_join(thread_);
  }
  if (queue_source_ != nullptr) {
    g_source_destroy(queue_source_);
    g_source_unref(queue_source_);
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

bool RtcRuntime::on_thread() const { return t_current == this; }

// Takes one piece of work at a time and runs it with the lock released, so work may itself call
// post without a deadlock. It returns to the loop once the queue has stayed empty for the short
// wait below.
void RtcRuntime::run_queue() {
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex_);
      if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (work) {
      work();
      continue;
    }
    // Follow-up work often comes right after a reply, and spinning for up to 200 microseconds
    // picks it up without a trip through the loop's poll.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    bool more = false;
    while (!more && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
      std::lock_guard lock(queue_mutex_);
      more = !queue_.empty();
    }
    if (!more) return;
  }
}

// May be called from any thread and returns without waiting. Work runs in the order it was posted.
void RtcRuntime::post(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(work));
  }
  // Work posted before the loop has started waits in the queue.
  g_main_context_wakeup(context_);
}

Reply<RtcRuntime*> runtime() {
  // On the WebRTC thread the answer is known at once, so work running there never waits for
  // runtime_mutex.
  if (t_current != nullptr) return const_cast<RtcRuntime*>(t_current);
  std::lock_guard lock(runtime_mutex());
  if (runtime_cell() == nullptr) {
    auto started = RtcRuntime::start();
    if (!started) return std::unexpected(started.error());
    // Ownership passes to the cell, which never deletes it. A failed start leaves the cell null,
    // so the next call tries again.
    runtime_cell() = started->release();
    g_runtime_built = true;
  }
  return runtime_cell();
}

bool runtime_built() { return g_runtime_built.load(); }

// Creation happens outside the lock, so the in-place calls, which take the same mutex, are not
// held up while the stack starts. Two first callers may both create an engine, and the one stored
// first is what both receive. A failure is recorded for made_engine and does not stop a later call
// from trying again.
Reply<std::shared_ptr<NativePeerEngine>> engine() {
  {
    std::lock_guard lock(engine_mutex());
    if (engine_cell()) return engine_cell();
  }
  auto made = NativePeerEngine::create();
  if (!made) {
    std::lock_guard lock(engine_mutex());
    engine_failure() = made.error().text();
    return std::unexpected(made.error().text());
  }
  std::lock_guard lock(engine_mutex());
  if (!engine_cell()) engine_cell() = std::move(*made);  // a racing first caller's engine is dropped
  if (!engine_cell()) return std::unexpected(Text("native webrtc engine"));
  return engine_cell();
}

ActiveCell& active_cell() {
  static auto* cell = new ActiveCell();
  return *cell;
}

bool is_active() {
  ActiveCell& cell = active_cell();
  std::lock_guard lock(cell.mutex);
  return cell.value;
}

// Marks the native side active only once an engine exists, so the callers that switch on
// is_active() find one made. Repeated calls reuse the engine.
Reply<void> ensure_engine() {
  return on_rtc_runtime([]() -> Reply<void> {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    ActiveCell& cell = active_cell();
    std::lock_guard lock(cell.mutex);
    cell.value = true;
    return {};
  });
}

Reply<std::string> create_offer(std::string peer_id) {
  return on_rtc_runtime([peer_id = std::move(peer_id)]() -> Reply<std::string> {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    auto r = (*e)->create_offer(peer_id);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
  });
}

Reply<std::string> accept_offer(std::string peer_id, std::string offer_json) {
  return on_rtc_runtime([peer_id = std::move(peer_id), offer = std::move(offer_json)]() -> Reply<std::string> {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    auto r = (*e)->accept_offer(peer_id, offer);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
  });
}

Reply<void> accept_answer(std::string peer_id, std::string answer_json) {
  return on_rtc_runtime([peer_id = std::move(peer_id), answer = std::move(answer_json)]() -> Reply<void> {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    auto r = (*e)->retry_remote(peer_id, answer);
    if (!r) return std::unexpected(r.error().text());
    return {};
  });
}

Reply<void> adopt_session(std::string old_id, std::string new_id) {
  return on_rtc_runtime([old_id = std::move(old_id), new_id = std::move(new_id)]() -> Reply<void> {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    (*e)->adopt_session(old_id, new_id);
    return {};
  });
}

Reply<void> send(std::string peer_id, std::string text) {
  return on_rtc_runtime([peer_id = std::move(peer_id), text = std::move(text)]() -> Reply<void> {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    auto r = (*e)->send(peer_id, text);
    if (!r) return std::unexpected(r.error().text());
    return {};
  });
}

std::optional<support::Json> status(std::string peer_id) {
  return on_rtc_runtime([peer_id = std::move(peer_id)]() -> std::optional<support::Json> {
    // Having no engine gives nullopt rather than an error text, unlike send.
    auto e = engine();
    if (!e) return std::nullopt;
    return (*e)->status(peer_id);
  });
}

support::Json take_all_messages() {
  return on_rtc_runtime([]() -> support::Json {
    auto e = engine();
    if (!e) return support::Json::object();
    return (*e)->take_all_messages();
  });
}

std::uint64_t buffered_amount(std::string peer_id) {
  return on_rtc_runtime([peer_id = std::move(peer_id)]() -> std::uint64_t {
    auto e = engine();
    // The same answer as a drained buffer, so 0 does not prove that a channel exists.
    if (!e) return 0;
    return (*e)->buffered_amount(peer_id);
  });
}

// The coroutine in webrtc_js does not use this; it polls buffered_amount_here with its own pauses.
std::uint64_t wait_buffered_amount_low(std::string peer_id, std::uint64_t threshold) {
  return on_rtc_runtime([peer_id = std::move(peer_id), threshold]() -> std::uint64_t {
    auto e = engine();
    if (!e) return 0;
    return (*e)->wait_buffered_amount_low(peer_id, threshold);
  });
}

namespace {

// The engine once made, never made here: the in-place calls must not start
// the stack on whichever thread asks first (the interface thread would wait
// for it). Without one, the reason its last start failed, if it did.
Reply<std::shared_ptr<NativePeerEngine>> made_engine() {
  std::lock_guard lock(engine_mutex());
  // The engine is looked for before the failure text, which is not cleared when a later try
  // succeeds. The returned shared_ptr keeps the engine alive after the lock is released.
  if (engine_cell()) return engine_cell();
  if (!engine_failure().empty()) return std::unexpected(engine_failure());
  // No engine was ever tried, so to the caller this looks like any channel that is not open yet.
  return std::unexpected(webrtc_core::WebrtcError::channel("data channel is not open").text());
}

}  // namespace

// Fails at once when there is no engine, with the reason from made_engine; otherwise the send runs
// on the calling thread.
Reply<void> send_here(std::string_view peer_id, std::string_view text) {
  const auto e = made_engine();
  if (!e) return std::unexpected(e.error());
  auto r = (*e)->send(peer_id, text);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

std::uint64_t buffered_amount_here(std::string_view peer_id) {
  const auto e = made_engine();
  return e ? (*e)->buffered_amount(peer_id) : 0;
}

std::optional<support::Json> status_here(std::string_view peer_id) {
  const auto e = made_engine();
  if (!e) return std::nullopt;
  return (*e)->status(peer_id);
}

support::Json take_all_messages_here() {
  const auto e = made_engine();
  return e ? (*e)->take_all_messages() : support::Json::object();
}

void reset(std::string peer_id) {
  on_rtc_runtime([peer_id = std::move(peer_id)] {
    // If no engine can be had there is no session to reset, and the failure is not passed on.
    if (auto e = engine()) (*e)->reset(peer_id);
  });
}

}  // namespace quarn_client::webrtc_native
