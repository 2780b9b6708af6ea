#pragma once
// A child program we started: its output is kept (the last lines) and it is
// ended by its process id when the handle goes.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tor_core/error.hpp"

namespace tor_core::process {

class Process {
 public:
  // argv[0] is looked up on PATH. Standard output and error are captured.
  static Result<std::unique_ptr<Process>> spawn(const std::vector<std::string>& argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Whether it still runs (reaps it when it has ended).
  bool alive();
  // The last line it wrote, empty when none.
  std::string last_line() const;
  std::vector<std::string> lines() const;
  // Waits for a line containing text, until the bound; false if it ended.
  bool wait_for_line(std::string_view text, std::chrono::milliseconds bound);
  // Ends it: SIGTERM, then SIGKILL after the grace period; waits for it.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Ends it at once with SIGKILL (for tests of a daemon that dies).
  void kill_now();

 private:
  Process() = default;
  void reap(bool block);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int out_fd_ = -1;
  std::thread drain_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::string partial_;
};

}  // namespace tor_core::process
