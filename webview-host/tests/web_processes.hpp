#pragma once
// The web processes a window test started, and what /proc says of their
// memory (and of the test's own), for tests that kill them or measure them.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace webview_host_test {

// The web processes this test program started (directly or through a helper).
inline std::vector<pid_t> own_web_processes() {
  namespace fs = std::filesystem;
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c.rfind("WebKitWebProces", 0) != 0) continue;
    pid_t pid = std::stoi(name);
    for (pid_t p = pid; p > 1;) {
      std::ifstream stat(fs::path("/proc") / std::to_string(p) / "stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) break;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      if (parent == getpid()) {
        out.push_back(pid);
        break;
      }
      p = parent;
    }
  }
  return out;
}

// A "kB" field of /proc/<pid>/status ("VmRSS", "VmHWM"), or -1.
inline long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace webview_host_test
