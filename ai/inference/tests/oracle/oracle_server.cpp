#include "oracle_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace inference::testing {

OracleServer::OracleServer(std::vector<std::string> argv) {
  // A server that has died fails the next question instead of ending the
  // test program on the write.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 3);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) pid_ = -1;
  to_ = ::fdopen(in[1], "w");
  from_ = ::fdopen(out[0], "r");
  ready_ = rc == 0 && to_ != nullptr && from_ != nullptr && read_line() == "ready";
}

OracleServer::~OracleServer() {
  if (to_ != nullptr) std::fclose(to_);
  if (from_ != nullptr) std::fclose(from_);
  if (pid_ <= 0) return;
  // Its input closed, it ends; one that has not within ten seconds (a hang
  // guard only) is killed, so the test program still ends.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, 10000) == 0) ::kill(pid_, SIGKILL);
    ::close(pidfd);
  }
  ::waitpid(pid_, nullptr, 0);
}

std::string OracleServer::ask(const std::string& question) {
  std::lock_guard lock(m_);
  if (!ready_) return {};
  std::fprintf(to_, "%s\n", question.c_str());
  std::fflush(to_);
  std::string answer = read_line();
  if (answer.empty()) ready_ = false;
  return answer;
}

std::string OracleServer::read_line() {
  std::string line;
  for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

}  // namespace inference::testing
