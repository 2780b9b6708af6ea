#include "parlora_ui/native_clipboard.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "support/encoding.hpp"

extern char** environ;

namespace parlora_ui::native_clipboard {
namespace {

using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Writes everything to a non-blocking pipe before the deadline. A reader
// that is gone gives EPIPE, which counts as a failed write: SIGPIPE is
// blocked for the write and a pending one is taken back afterwards, so the
// program does not end.
bool write_all(int fd, std::string_view text, Clock::time_point deadline) {
  sigset_t pipe_only;
  sigset_t old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  bool ok = true;
  bool broken = false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int wait = millis_left(deadline);
      if (wait == 0 || ::poll(&p, 1, wait) <= 0) {
        ok = false;
        break;
      }
      continue;
    }
    broken = n < 0 && errno == EPIPE;
    ok = false;
    break;
  }
  if (broken) {
    // Take back the SIGPIPE this thread raised, unless one was already
    // pending before the write.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
      const timespec zero{0, 0};
      sigtimedwait(&pipe_only, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// Waits for the child until the deadline, then kills it; it is always
// reaped. Returns the wait status, or none when it had to be killed.
bool wait_child(pid_t pid, Clock::time_point deadline, int& status) {
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(static_cast<int>(pidfd));
      return true;
    }
    if (r < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(static_cast<int>(pidfd));
      return false;
    }
    const int wait = millis_left(deadline);
    if (wait == 0) break;
    if (pidfd >= 0) {
      pollfd p{static_cast<int>(pidfd), POLLIN, 0};
      ::poll(&p, 1, wait);
    } else {
      ::usleep(static_cast<useconds_t>(std::min(wait, 10)) * 1000);
    }
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(static_cast<int>(pidfd));
  return false;
}

bool copy_with_toolkit(std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return true;
}

bool copy_with_osc52(std::string_view text) {
  // A desktop program's standard output is usually a file or a pipe: the
  // bytes would be taken and nothing copied, so only a terminal counts.
  if (::isatty(STDOUT_FILENO) != 1) return false;
  const std::string seq = osc52_sequence(text);
  if (std::fwrite(seq.data(), 1, seq.size(), stdout) != seq.size()) return false;
  return std::fflush(stdout) == 0;
}

}  // namespace

std::string osc52_sequence(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return "\x1b]52;c;" + support::base64_encode(std::span<const std::uint8_t>(bytes, text.size())) + "\x07";
}

bool copy_via_stdin(const std::string& program, const std::vector<std::string>& args, std::string_view text,
                    std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child starts with the default SIGPIPE handling whatever ours is.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    return false;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const bool written = write_all(fds[1], text, deadline);
  ::close(fds[1]);
  int status = 0;
  const bool ended = wait_child(pid, deadline, status);
  return written && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool copy_text_native(std::string_view text) {
  if (text.empty()) return false;
  if (copy_with_toolkit(text)) return true;
  if (copy_via_stdin("wl-copy", {}, text)) return true;
  if (copy_via_stdin("xclip", {"-selection", "clipboard"}, text)) return true;
  if (copy_via_stdin("xsel", {"--clipboard", "--input"}, text)) return true;
  return copy_with_osc52(text);
}

}  // namespace parlora_ui::native_clipboard
