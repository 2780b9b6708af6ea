#pragma once
// A benchmark run's own home folder. The page's session restore and Tor's
// state write below HOME and XDG_DATA_HOME, which must never be the user's;
// the folder goes when the run ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn_bench {

class RunHome {
 public:
  // Makes "/tmp/quarn-<name>-XXXXXX" and points HOME and XDG_DATA_HOME into it.
  explicit RunHome(std::string_view name) : path_("/tmp/quarn-" + std::string(name) + "-XXXXXX") {
    made_ = ::mkdtemp(path_.data()) != nullptr;
    if (!made_) return;
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ + "/data").c_str(), 1);
  }
  ~RunHome() {
    std::error_code ec;
    if (made_) std::filesystem::remove_all(path_, ec);
  }
  RunHome(const RunHome&) = delete;
  RunHome& operator=(const RunHome&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace quarn_bench
