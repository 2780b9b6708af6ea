#pragma once
// The test git server (git/git-core/tests/git_http_server.py) on 127.0.0.1,
// started for one test and ended by its pid when the test is over.
#include "quarn_test_paths.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace api_core::testing_home {

class GitHttpServer {
 public:
  // Serves the repositories under `root`. `env` holds the server's settings
  // (GIT_TEST_USERS, GIT_TEST_TLS_CERT, GIT_TEST_TLS_KEY); its messages go to
  // `log` when one is named. An empty port tells that it did not start.
  explicit GitHttpServer(const std::filesystem::path& root,
                         const std::vector<std::pair<std::string, std::string>>& env = {},
                         const std::optional<std::filesystem::path>& log = std::nullopt) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (log) {
        const int fd = ::open(log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
      }
      ::close(out[0]);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::string python = "/usr/bin/python3";
      std::string script = QUARN_SOURCE_DIR "/git/git-core/tests/git_http_server.py";
      std::string served = root.string();
      char* argv[] = {python.data(), script.data(), served.data(), nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
    ::close(out[0]);
  }
  ~GitHttpServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace api_core::testing_home
