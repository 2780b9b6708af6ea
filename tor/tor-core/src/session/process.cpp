/*
 * Runs a child program and collects its output as lines. The child's stdout and stderr share one
 * pipe, which a drain thread reads into a bounded list under the mutex while other calls search or
 * copy that list. Exit is noticed only when a caller polls through alive(), which reaps the child
 * without blocking. Stopping asks with SIGTERM first and falls back to SIGKILL.
 */
#include "tor_core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tor_core::process {

namespace {
constexpr std::size_t kKeptLines = 200;
}

Result<std::unique_ptr<Process>> Process::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  int pipe_fds[2];
  // Close-on-exec keeps both original pipe ends out of the started program; the copies made by
  // dup2 on 1 and 2 do not carry the flag and stay open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return fail("could not start " + argv[0] + ": " + Error::from_errno(rc).message());
  }
  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->out_fd_ = pipe_fds[0];
  // The thread holds a plain pointer, which stays valid because the destructor joins it before the
  // members go.
  Process* self = p.get();
  p->drain_ = std::thread([self] {
    char buf[4096];
    for (;;) {
      // The parent has closed its write end by now, so this read reaches end of file once the last
      // holder of the child's end closes it.
      ssize_t n = ::read(self->out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(self->mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          self->lines_.push_back(std::move(self->partial_));
          self->partial_.clear();
          if (self->lines_.size() > kKeptLines) self->lines_.pop_front();
        } else if (self->partial_.size() < 4096) {
          // Bytes past 4096 in one line are dropped until the next newline, which bounds memory
          // for endless lines.
          self->partial_.push_back(buf[i]);
        }
      }
    }
    std::lock_guard lock(self->mutex_);
    // Output that ends without a newline still counts as a line.
    if (!self->partial_.empty()) self->lines_.push_back(std::move(self->partial_));
  });
  return p;
}

Process::~Process() {
  stop();
  if (drain_.joinable()) drain_.join();
  // Closed after the join, since the drain thread reads this descriptor until it ends.
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Once reaped_ is set, the pid may belong to another process. The signalling methods therefore
// call alive() first and send nothing after a reap.
void Process::reap(bool block) {
  if (reaped_ || pid_ <= 0) return;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) reaped_ = true;  // not our child any more
    return;
  }
}

bool Process::alive() {
  reap(false);
  return !reaped_;
}

// Skips blank lines from the newest backwards, and falls back to the unfinished line when none has
// text.
std::string Process::last_line() const {
  std::lock_guard lock(mutex_);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (!it->empty()) return *it;
  return partial_;
}

std::vector<std::string> Process::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

bool Process::wait_for_line(std::string_view text, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) return true;
    }
    // Tested after the search, so even a bound of zero looks through the stored lines once.
    if (!alive() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Process::stop(std::chrono::milliseconds grace) {
  if (!alive()) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (alive()) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

void Process::kill_now() {
  if (!alive()) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

}  // namespace tor_core::process
