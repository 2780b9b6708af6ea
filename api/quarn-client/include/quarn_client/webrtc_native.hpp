#pragma once
// How every native WebRTC operation reaches the process-wide engine: one
// WebRTC thread with a GLib main context of its own, started on first use,
// runs the work. A call made on that thread runs in place; a call from any
// other thread is posted there and waits for its one reply. The interface
// thread, which must never wait, uses `spawn` and gets a completion it can
// poll or have called back on its own main context.
//
// Failures come back as display texts: the kind's prefix and the message
// ("channel: data channel is not open"). A WebRTC thread that cannot start,
// or work that ends without a reply, is answered the same way ("webrtc
// runtime: ...", "webrtc task: ...") instead of stopping the program.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "webrtc_core/native_peer.hpp"

namespace quarn_client::webrtc_native {

using Text = std::string;
template <typename T>
using Reply = std::expected<T, Text>;

// ---- the dedicated WebRTC thread ----

class RtcRuntime {
 public:
  RtcRuntime(const RtcRuntime&) = delete;
  RtcRuntime& operator=(const RtcRuntime&) = delete;
  ~RtcRuntime();

  // Starts the thread and its loop; the error says why it could not.
  static Reply<std::unique_ptr<RtcRuntime>> start();

  // Whether the calling thread is the WebRTC thread.
  bool on_thread() const;
  // Runs `work` on the WebRTC thread, in the order posted.
  void post(std::function<void()> work);
  GMainContext* context() const { return context_; }

 private:
  RtcRuntime() = default;
  // Runs queued work; after the queue empties it looks for more for a short
  // while, since callers that send in a loop post again at once.
  void run_queue();
  friend struct QueueSource;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  GSource* queue_source_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GThread* thread_ = nullptr;
};

// The process-wide cells, each filled once and never emptied.
// RUNTIME: built by the first call from outside the WebRTC thread.
Reply<RtcRuntime*> runtime();
// Whether RUNTIME has been built (for callers that must not build it).
bool runtime_built();
// ENGINE: made by the first call that succeeds; a failure is tried again
// on the next call.
Reply<std::shared_ptr<webrtc_core::NativePeerEngine>> engine();

struct ActiveCell {
  std::mutex mutex;
  bool value = false;
};
// ACTIVE: false until `ensure_engine` succeeds, then true for good.
ActiveCell& active_cell();
bool is_active();

// ---- the one-shot reply ----

// One reply, delivered once. `wait` blocks; `ready`/`take` poll; `then`
// calls back on the given main context (the interface thread's loop) so the
// waiting thread never blocks.
template <typename T>
class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {}

  void set(T value) {
    std::vector<std::pair<GMainContext*, std::function<void(T)>>> callbacks;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return;
      state_->value.emplace(std::move(value));
      state_->ready.store(true, std::memory_order_release);
      callbacks.swap(state_->callbacks);
      state_->cv.notify_all();
    }
    for (auto& [ctx, cb] : callbacks) dispatch(ctx, std::move(cb));
  }
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  // Blocks until the reply is there and hands it over.
  T wait() const {
    // Replies mostly come within microseconds: look for a short while
    // before sleeping, since a wake-up costs more than that on a busy host.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (!state_->ready.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->value.has_value(); });
    return *state_->value;
  }
  // The reply, if it has come.
  std::optional<T> take() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // Calls `cb` with the reply on `ctx`'s thread once it has come.
  void then(GMainContext* ctx, std::function<void(T)> cb) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->value) {
        state_->callbacks.emplace_back(ctx, std::move(cb));
        return;
      }
    }
    dispatch(ctx, std::move(cb));
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    std::atomic<bool> ready{false};
    std::vector<std::pair<GMainContext*, std::function<void(T)>>> callbacks;
  };
  void dispatch(GMainContext* ctx, std::function<void(T)> cb) {
    struct Call {
      std::shared_ptr<State> state;
      std::function<void(T)> cb;
    };
    // Always queued on `ctx`, never run on the thread that delivers.
    auto* call = new Call{state_, std::move(cb)};
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->cb(*c->state->value);
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    g_source_attach(source, ctx);
    g_source_unref(source);
  }
  std::shared_ptr<State> state_;
};

// ---- dispatch ----

namespace detail {
// What a reply of type R says when the runtime or the task failed.
template <typename R>
R failed_reply(const Text& why) {
  if constexpr (std::is_same_v<R, void>) {
    return;
  } else if constexpr (requires { typename R::error_type; }) {
    return R(std::unexpect, why);
  } else if constexpr (std::is_same_v<R, support::Json>) {
    return support::Json::object();
  } else if constexpr (std::is_same_v<R, std::optional<support::Json>>) {
    return std::nullopt;
  } else {
    return R{};
  }
}
template <typename R>
struct Slot {
  using type = R;
};
template <>
struct Slot<void> {
  using type = std::monostate;
};
}  // namespace detail

// Runs `work` in place on the WebRTC thread, or there from any other thread
// while the caller waits. A fatal stop is answered as the reply's error.
template <typename F>
auto on_rtc_runtime(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto rt = runtime();
  if (rt && (*rt)->on_thread()) return work();
  if (!rt) return detail::failed_reply<R>(rt.error());
  using S = typename detail::Slot<R>::type;
  Completion<std::expected<S, Text>> reply;
  (*rt)->post([work = std::move(work), reply]() mutable {
    try {
      if constexpr (std::is_same_v<R, void>) {
        work();
        reply.set(S{});
      } else {
        reply.set(work());
      }
    } catch (const std::exception& e) {
      reply.set(std::unexpected(Text("webrtc task: ") + e.what()));
    } catch (...) {
      reply.set(std::unexpected(Text("webrtc task: the task ended without a reply")));
    }
  });
  auto got = reply.wait();
  if (!got) return detail::failed_reply<R>(got.error());
  if constexpr (!std::is_same_v<R, void>) return std::move(*got);
}

// The completion form: posts `work` (any of the operations below) and
// returns at once; the reply arrives on the completion.
template <typename F>
auto spawn(F work) {
  using R = std::invoke_result_t<F>;
  using S = typename detail::Slot<R>::type;
  Completion<S> done;
  auto rt = runtime();
  if (!rt) {
    if constexpr (std::is_same_v<R, void>) {
      done.set(S{});
    } else {
      done.set(detail::failed_reply<R>(rt.error()));
    }
    return done;
  }
  (*rt)->post([work = std::move(work), done]() mutable {
    try {
      if constexpr (std::is_same_v<R, void>) {
        work();
        done.set(S{});
      } else {
        done.set(work());
      }
    } catch (...) {
      if constexpr (std::is_same_v<R, void>) {
        done.set(S{});
      } else {
        done.set(detail::failed_reply<R>("webrtc task: the task ended without a reply"));
      }
    }
  });
  return done;
}

// ---- the native operations ----

Reply<void> ensure_engine();
Reply<std::string> create_offer(std::string peer_id);
Reply<std::string> accept_offer(std::string peer_id, std::string offer_json);
Reply<void> accept_answer(std::string peer_id, std::string answer_json);
Reply<void> adopt_session(std::string old_id, std::string new_id);
Reply<void> send(std::string peer_id, std::string text);
// Nothing when the engine cannot be made.
std::optional<support::Json> status(std::string peer_id);
support::Json take_all_messages();
std::uint64_t buffered_amount(std::string peer_id);
std::uint64_t wait_buffered_amount_low(std::string peer_id, std::uint64_t threshold);
void reset(std::string peer_id);

// ---- in place, on the caller's thread ----
// A send, a look at a send buffer and a drain touch only the engine's maps
// and the stack's thread-safe calls, and none of them waits on the stack, so
// these run where they are called: a frame costs no trip to the WebRTC
// thread and back, which a file's every chunk and acknowledgement would pay
// twice. Before the engine has been made there is no session: a send is
// refused as on a closed channel, and nothing is buffered or received.
Reply<void> send_here(std::string_view peer_id, std::string_view text);
std::uint64_t buffered_amount_here(std::string_view peer_id);
std::optional<support::Json> status_here(std::string_view peer_id);
support::Json take_all_messages_here();

}  // namespace quarn_client::webrtc_native
