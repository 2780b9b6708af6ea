#pragma once
// git's smart HTTP backend on 127.0.0.1 for the tests of remotes behind
// basic authentication: the git library's test server script, started as a
// helper program of the test and ended by its pid when the test is over.
#include "quarn_test_paths.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../../../git/git-core/tests/helper_process.hpp"

namespace api_core::testing_home {

// Serves the bare repositories under `root`, in the areas the script
// describes (public, private with basic authentication, forbidden, hang,
// garbage...). `env` holds the server's settings (GIT_TEST_USERS,
// GIT_TEST_TLS_CERT, GIT_TEST_TLS_KEY); its messages go to `log`.
class GitHttpServer {
 public:
  GitHttpServer(const std::filesystem::path& root, const std::filesystem::path& log,
                std::vector<std::pair<std::string, std::string>> env = {})
      : child_({"/usr/bin/python3", QUARN_SOURCE_DIR "/git/git-core/tests/git_http_server.py", root.string()}, log,
               std::move(env)),
        port_(child_.line()) {}
  // Empty when the server did not start.
  const std::string& port() const { return port_; }
  std::string url(const std::string& area, const std::string& repo) const {
    return "http://127.0.0.1:" + port_ + "/" + area + "/" + repo;
  }

 private:
  test_process::HelperProcess child_;
  std::string port_;
};

}  // namespace api_core::testing_home
