// Tasks: ownership by scope, the app's tasks, channels from other threads,
// the async mutex's queue and blocking work.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit.hpp"
#include "ui_runtime/task.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using testing::TestApp;

// A waker the test can wait on, as the host's loop would.
class WakeFlag {
 public:
  // The returned function points at this object, so the flag must outlive whatever holds the
  // waker. The lock lets it be called from any thread.
  std::function<void()> waker() {
    return [this] {
      std::lock_guard l(m_);
      woken_ = true;
      cv_.notify_all();
    };
  }
  // A wake that came before the call is not lost, as the predicate sees woken_ already set.
  // Several wakes before one wait count as one, so the caller must handle all pending work after
  // each return. Gives false if ten seconds pass without a wake.
  bool wait() {
    std::unique_lock l(m_);
    bool ok = cv_.wait_for(l, std::chrono::seconds(10), [this] { return woken_; });
    woken_ = false;
    return ok;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
};

struct SpawnerProps {
  std::vector<std::string>* log;
  bool app_owned;
  friend bool operator==(const SpawnerProps&, const SpawnerProps&) = default;
};

Task<int> twice(int v) {
  co_await sleep_ms(10);
  co_return v * 2;
}

Element Spawner(const SpawnerProps& p) {
  auto* log = p.log;
  bool app_owned = p.app_owned;
  use_effect([log, app_owned] {
    // The lambda captures nothing and takes the log as a parameter on purpose. Parameters are
    // copied into the coroutine's frame, while captures would stay in the closure, which is gone
    // at the end of this statement, long before the task resumes.
    auto body = [](std::vector<std::string>* l) -> Task<void> {
      int v = co_await twice(21);
      l->push_back("got " + std::to_string(v));
      co_await sleep_ms(100);
      l->push_back("later");
    }(log);
    if (app_owned) {
      spawn_app(std::move(body));
    } else {
      spawn(std::move(body));
    }
  });
  return text("spawner");
}

// A click replaces Spawner with empty(), which ends its scope while the task it started is still
// asleep.
Element SpawnerHost(const SpawnerProps& p) {
  auto on = use_signal(true);
  return h("div").children({h("button").on("click", [on](Event&) { on.set(false); }),
                            on.read() ? component(Spawner, p) : empty()});
}

TEST(Tasks, ScopeTasksEndWithTheirScopeAndAppTasksDoNot) {
  for (bool app_owned : {false, true}) {
    std::vector<std::string> log;
    TestApp app(SpawnerHost, SpawnerProps{&log, app_owned});
    // Ten milliseconds finish the sleep in twice(), which gives 21 * 2 = 42. The task then waits
    // in its 100 ms sleep, so the click below catches it halfway.
    app.advance(10);
    EXPECT_EQ(log, std::vector<std::string>{"got 42"});
    app.click("//button");
    // Well past the 100 ms that remain, so a missing "later" means the task was ended and not
    // merely late.
    app.advance(200);
    if (app_owned) {
      EXPECT_EQ(log, (std::vector<std::string>{"got 42", "later"}));
    } else {
      EXPECT_EQ(log, std::vector<std::string>{"got 42"});
    }
  }
}

struct InboxProps {
  Sender<std::string>** tx_out;
  friend bool operator==(const InboxProps&, const InboxProps&) = default;
};

Element Inbox(const InboxProps& p) {
  auto lines = use_signal(std::vector<std::string>());
  auto** tx_out = p.tx_out;
  // Runs on the first render only; otherwise each new line would render the component again and
  // make another channel and task.
  use_hook([lines, tx_out] {
    // The local tx ends with this initializer, which leaves the heap copy as the only sender. The
    // test can then close the channel at a moment it chooses, by deleting that copy.
    auto [tx, rx] = channel<std::string>();
    *tx_out = new Sender<std::string>(tx);
    // The receiver and the signal are moved or copied into the coroutine's frame as parameters.
    // The loop ends when recv() gives an empty result, once the channel is closed and drained, and
    // "closed" is then added as the last line.
    spawn([](Receiver<std::string> r, Signal<std::vector<std::string>> out) -> Task<void> {
      while (auto v = co_await r.recv()) out.with_mut([&](auto& l) { l.push_back(*v); });
      out.with_mut([](auto& l) { l.push_back("closed"); });
    }(std::move(rx), lines));
    return 0;
  });
  std::vector<Element> items;
  for (const auto& l : lines.read()) items.push_back(h("li").child(text(l)));
  return h("ul").children(std::move(items));
}

TEST(Tasks, ChannelSendsFromAnotherThreadWakeTheExecutor) {
  Sender<std::string>* tx = nullptr;
  // The flag outlives the app, whose waker points at it.
  WakeFlag flag;
  TestApp app(Inbox, InboxProps{&tx});
  // Set before the app starts, so that no wake can come while there is nobody to hear it.
  app.vdom().set_waker(flag.waker());
  app.start();
  ASSERT_NE(tx, nullptr);
  std::thread t([tx] {
    tx->send("one");
    tx->send("two");
  });
  // After the join both messages are in the channel, so one settle() shows both lines, whichever
  // wake the flag recorded.
  t.join();
  ASSERT_TRUE(flag.wait());
  app.settle();
  EXPECT_EQ(app.html(), "<ul><li>one</li><li>two</li></ul>");
  // Dropping the last sender on another thread must wake the executor just as a send does, or the
  // task would wait in recv() for good.
  std::thread closer([tx] { delete tx; });
  closer.join();
  ASSERT_TRUE(flag.wait());
  app.settle();
  EXPECT_EQ(app.html(), "<ul><li>one</li><li>two</li><li>closed</li></ul>");
}

struct LockProps {
  std::vector<std::string>* log;
  AsyncMutex* mutex;
  friend bool operator==(const LockProps&, const LockProps&) = default;
};

Element Lockers(const LockProps& p) {
  auto* log = p.log;
  auto* m = p.mutex;
  use_hook([log, m] {
    for (int i = 0; i < 3; ++i) {
      spawn([](int n, std::vector<std::string>* l, AsyncMutex* mu) -> Task<void> {
        // The guard lives in the coroutine's frame, so the lock is held across the sleep and
        // released when the body ends. That keeps each "enter" next to its own "leave".
        auto guard = co_await mu->lock();
        l->push_back("enter " + std::to_string(n));
        co_await sleep_ms(10);
        l->push_back("leave " + std::to_string(n));
      }(i, log, m));
    }
    return 0;
  });
  return empty();
}

TEST(Tasks, AsyncMutexServesWaitersInOrder) {
  std::vector<std::string> log;
  AsyncMutex m;
  {
    TestApp app(Lockers, LockProps{&log, &m});
    app.start();
    // Task 0 has the lock and is asleep; tasks 1 and 2 are queued.
    EXPECT_EQ(m.waiting(), 2u);
    // Three holders in turn at 10 ms each.
    app.advance(30);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"enter 0", "leave 0", "enter 1", "leave 1", "enter 2", "leave 2"}));
  EXPECT_FALSE(m.locked());
}

TEST(Tasks, AWaiterDestroyedInTheQueueLeavesIt) {
  std::vector<std::string> log;
  AsyncMutex m;
  // The test itself holds the lock, so all three tasks queue and none gets to write to the log.
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  {
    TestApp app(Lockers, LockProps{&log, &m});
    app.start();
    EXPECT_EQ(m.waiting(), 3u);
  }  // the page goes away with its tasks
  // Destroying a suspended task must take its entry out of the queue. Otherwise the release below
  // would hand the lock to a coroutine that no longer exists.
  EXPECT_EQ(m.waiting(), 0u);
  held->release();
  EXPECT_FALSE(m.locked());
}

struct BlockingProps {
  std::thread::id* worker;
  friend bool operator==(const BlockingProps&, const BlockingProps&) = default;
};

Element Blocking(const BlockingProps& p) {
  auto result = use_signal(std::string("pending"));
  auto* worker = p.worker;
  auto fut = use_future([result, worker]() -> Task<void> {
    std::string v = co_await spawn_blocking([worker] {
      *worker = std::this_thread::get_id();
      return std::string("computed");
    });
    result.set(v);
  });
  // The text changes twice, when the result is set and when the future ends, so "computed done"
  // shows that the task ran to its end.
  return text(result.read() + (fut.finished() ? " done" : ""));
}

TEST(Tasks, SpawnBlockingRunsOnAWorkerAndResumesHere) {
  std::thread::id worker;
  // The flag outlives the app, whose waker points at it.
  WakeFlag flag;
  TestApp app(Blocking, BlockingProps{&worker});
  app.vdom().set_waker(flag.waker());
  app.start();
  // A wake may come before the worker is done, so the loop settles and looks again. The cap of 20
  // and the timeout in wait() turn a lost wake into a failed check instead of a hang.
  for (int i = 0; i < 20 && app.html() != "computed done"; ++i) {
    if (!flag.wait()) break;
    app.settle();
  }
  EXPECT_EQ(app.html(), "computed done");
  EXPECT_NE(worker, std::this_thread::get_id());
}

// A function that returns nothing, holding texts of its own that it must
// still have when it runs on the worker and give back once, after.
struct BlockingVoidProps {
  std::size_t* seen;
  friend bool operator==(const BlockingVoidProps&, const BlockingVoidProps&) = default;
};

Element BlockingVoid(const BlockingVoidProps& p) {
  auto result = use_signal(std::string("pending"));
  auto* seen = p.seen;
  auto fut = use_future([result, seen]() -> Task<void> {
    // At 40 and 100 characters both strings are beyond the small-string buffer of the usual
    // standard libraries. The closure's copies therefore own heap memory, and losing or freeing
    // them twice would do real damage.
    std::string file(40, 'f');
    std::string text(100, 't');
    // Named first: g++ 12 frees a closure made inside a co_await twice.
    auto running = spawn_blocking([file, text, seen] { *seen = file.size() + text.size(); });
    co_await std::move(running);
    result.set("ran");
  });
  return text(result.read() + (fut.finished() ? " done" : ""));
}

TEST(Tasks, SpawnBlockingOfAFunctionReturningNothingKeepsItsCaptures) {
  std::size_t seen = 0;
  // The flag outlives the app, whose waker points at it.
  WakeFlag flag;
  TestApp app(BlockingVoid, BlockingVoidProps{&seen});
  app.vdom().set_waker(flag.waker());
  app.start();
  for (int i = 0; i < 20 && app.html() != "ran done"; ++i) {
    if (!flag.wait()) break;
    app.settle();
  }
  EXPECT_EQ(app.html(), "ran done");
  // 40 + 100, read on the worker from the captured copies.
  EXPECT_EQ(seen, 140u);
}

// The host drives a tree by its waker and the next timer, without the kit.
struct TickerProps {
  friend bool operator==(const TickerProps&, const TickerProps&) = default;
};
Element Ticker(const TickerProps&) {
  auto n = use_signal(0);
  use_effect([n] {
    // The signal handle is passed as a parameter so that it lives in the coroutine's frame after
    // the effect has returned.
    spawn([](Signal<int> s) -> Task<void> {
      co_await sleep_ms(250);
      s.set(1);
    }(n));
  });
  return text(std::to_string(n.read()));
}

TEST(Tasks, TheHostPollsByWakerAndNextTimer) {
  auto clock = std::make_shared<VirtualClock>();
  VirtualDom dom(Ticker, TickerProps{}, clock);
  int wakes = 0;
  dom.set_waker([&] { ++wakes; });
  testing::TestDom page;
  EditEncoder enc;
  dom.rebuild(enc);
  ASSERT_TRUE(page.apply(enc.take()));
  EXPECT_GE(wakes, 1);  // the spawned task is ready to start
  // This call runs the task as far as its sleep. Nothing was written, so there is nothing to
  // render and the answer is false.
  EXPECT_FALSE(dom.wait_for_work());
  EXPECT_EQ(dom.next_timer_in_ms(), 250);
  clock->advance(100);
  EXPECT_FALSE(dom.wait_for_work());
  // 250 - 100: the answer is the time left, not the length of the sleep.
  EXPECT_EQ(dom.next_timer_in_ms(), 150);
  clock->advance(150);
  // The timer is due, so the task resumes and sets the signal. That marks Ticker as dirty, and the
  // answer becomes true.
  EXPECT_TRUE(dom.wait_for_work());
  dom.render_dirty(enc);
  ASSERT_TRUE(page.apply(enc.take()));
  EXPECT_EQ(page.serialize(), "1");
  // The task has ended and no timer is left, so the host has no time to wait for.
  EXPECT_FALSE(dom.next_timer_in_ms().has_value());
  EXPECT_FALSE(dom.wait_for_work());
}

}  // namespace
}  // namespace ui_runtime
