#pragma once
// A small local-AI host for the screens' tests: the interface signals the
// screens show, and a stand-in text session on a worker thread with the
// three calls of the real session. The interface polls the worker every
// 50 ms on the virtual clock and never waits on it.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <ui_runtime/task.hpp>

#include "kit.hpp"
#include "parlora_ui/components/ai.hpp"

namespace parlora_ui::test {

// The stand-in session. Every step of a download waits for the test to
// release it (`release`), so a test sees each step in turn; `stall` keeps
// the first step from ever finishing until released.
class StandInSession {
 public:
  using Progress = std::function<void(std::uint8_t, std::string)>;
  std::optional<std::string> fail_with;  // "fetch failed", "checksum mismatch"
  std::vector<std::string> pieces = {"Hello", ", ", "world", "."};
  bool gated = true;

  std::expected<void, std::string> pull_and_load(const std::string& id, const Progress& progress) {
    static const std::pair<std::uint8_t, const char*> kSteps[] = {
        {25, "Downloading\u2026 16384 bytes"},
        {50, "Downloading\u2026 32768 bytes"},
        {75, "Verifying\u2026"},
        {100, "Loading\u2026"}};
    for (const auto& [percent, status] : kSteps) {
      wait_gate();
      if (fail_with && percent == 50) return std::unexpected(*fail_with);
      progress(percent, status);
    }
    wait_gate();
    loaded_ = id;
    return {};
  }
  void generate_user(const std::string& text) {
    prompt_ = text;
    next_ = 0;
  }
  std::optional<std::string> next_token() {
    wait_gate();
    if (next_ >= pieces.size()) return std::nullopt;
    return pieces[next_++];
  }

  void release(int n = 1) {
    std::lock_guard lock(m_);
    permits_ += n;
    cv_.notify_all();
  }
  void open_gate() {
    std::lock_guard lock(m_);
    gated = false;
    cv_.notify_all();
  }
  const std::string& prompt() const { return prompt_; }
  // Blocks the test thread until the worker waits at the gate, having asked
  // for its next step.
  void wait_until_asked() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
  }

 private:
  void wait_gate() {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !gated || permits_ > 0; });
    --waiting_;
    if (gated) --permits_;
  }
  std::mutex m_;
  std::condition_variable cv_;
  int permits_ = 0;
  int waiting_ = 0;
  std::string loaded_, prompt_;
  std::size_t next_ = 0;
};

// What the worker reports, read by the interface's poll.
struct Mailbox {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::pair<std::uint8_t, std::string>> progress;
  std::optional<std::expected<void, std::string>> load_done;
  std::deque<std::string> pieces;
  bool reply_done = false;
  bool stop = false;
  std::uint64_t events = 0;  // every report counts one
  void post(const std::function<void(Mailbox&)>& fn) {
    std::lock_guard lock(m);
    fn(*this);
    ++events;
    cv.notify_all();
  }
  // Blocks the test thread until the worker has reported `n` events.
  void wait_events(std::uint64_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return events >= n; });
  }
};

// A worker thread running one job at a time.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  void post(std::function<void()> job) {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
    cv_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

struct AiUiCtx {
  ui_runtime::Signal<bool> load_open;
  ui_runtime::Signal<std::string> selected;
  ui_runtime::Signal<bool> busy;
  ui_runtime::Signal<std::optional<std::pair<std::uint8_t, std::string>>> progress;
  ui_runtime::Signal<std::string> error;
  ui_runtime::Signal<std::set<std::string>> cached;
  ui_runtime::Signal<std::optional<std::string>> loaded;
  ui_runtime::Signal<bool> generating;
  ui_runtime::Signal<std::optional<std::string>> pending_removal;
};

struct Host {
  std::shared_ptr<StandInSession> session = std::make_shared<StandInSession>();
  std::shared_ptr<Mailbox> mail = std::make_shared<Mailbox>();
  std::vector<components::AiModelChoice> catalog = {{"tiny", "Tiny chat"}, {"small", "Small <b>chat</b>"}};
  AiUiCtx ctx;
  std::unique_ptr<Worker> worker = std::make_unique<Worker>();
  // A job still waiting on the stand-in must not keep the worker alive.
  ~Host() { session->open_gate(); }
};

struct AiHostProps {
  std::shared_ptr<Host> host;
  friend bool operator==(const AiHostProps&, const AiHostProps&) = default;
};

ui_runtime::Element AiHost(const AiHostProps& props);

}  // namespace parlora_ui::test
