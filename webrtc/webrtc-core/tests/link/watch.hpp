#pragma once
#include <malloc.h>
// What a link test sees of its own process and of its private network: the
// descriptors, threads and resident memory of the process, and a packet
// capture (tcpdump on every interface of the namespace the test made).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quarn_test_net {

inline std::size_t entries_of(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

struct ProcessCounts {
  std::size_t fds = 0;
  std::size_t threads = 0;
  std::string text() const { return std::to_string(fds) + " descriptors, " + std::to_string(threads) + " threads"; }
};

inline ProcessCounts process_counts() {
  return {entries_of("/proc/self/fd"), entries_of("/proc/self/task")};
}

// The resident set of this process in bytes.
inline std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The bytes this process's allocator has handed out and not had back, over
// all its arenas. Unlike the resident set, it does not grow with the arenas
// a busy machine makes the allocator open for contending threads, nor with
// freed memory the allocator keeps: it is what the process holds.
inline std::size_t heap_in_use_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The two addresses of an IPv4 packet line as tcpdump prints it
// ("... IP 10.77.0.1.5000 > 10.77.0.2.6000: UDP, length 9"), without ports.
struct PacketEnds {
  std::string from, to;
};

inline std::optional<PacketEnds> ipv4_ends(const std::string& line) {
  const std::size_t at = line.find("IP ");
  if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) return std::nullopt;
  std::istringstream words(line.substr(at + 3));
  std::string from, arrow, to;
  if (!(words >> from >> arrow >> to) || arrow != ">") return std::nullopt;
  auto address = [](std::string w) {
    if (!w.empty() && w.back() == ':') w.pop_back();
    std::size_t dots = 0, cut = w.size();
    for (std::size_t i = 0; i < w.size(); ++i)
      if (w[i] == '.' && ++dots == 4) cut = i;
    return w.substr(0, cut);
  };
  return PacketEnds{address(from), address(to)};
}

// tcpdump on every interface of the namespace the test runs in, one line per
// packet, from `start` until `stop`.
class PacketCapture {
 public:
  PacketCapture() = default;
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;
  ~PacketCapture() { (void)stop(); }

  bool start(std::string& why) {
    dir_ = std::filesystem::temp_directory_path() / ("quarn-capture-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(++serial()));
    std::filesystem::create_directories(dir_);
    const std::string out = (dir_ / "packets.txt").string(), err = (dir_ / "tcpdump.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Every interface, numbers only, a line per packet as it comes, kept as
    // root so that nothing changes about where it may write.
    const char* argv[] = {"tcpdump", "-i", "any", "-n", "-l", "-t", "-q", "--immediate-mode", "-Z", "root", nullptr};
    const int rc = ::posix_spawnp(&pid_, "tcpdump", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      why = "tcpdump could not start (scripts/install-deps installs it)";
      return false;
    }
    // Ready once it says it listens; a hang guard far above the usual
    // tenth of a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (read(err).find("listening on") != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why = "tcpdump ended: " + read(err);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = "tcpdump did not start listening: " + read(err);
    return false;
  }

  // Stops the capture and hands over its packet lines.
  std::vector<std::string> stop() {
    std::vector<std::string> lines;
    if (pid_ <= 0) return lines;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::istringstream in(read(dir_ / "packets.txt"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    return lines;
  }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

// What a capture held: the packets between two of the allowed addresses,
// and every other line that is an IP packet (IPv6 included, which the
// private network has off).
struct CaptureVerdict {
  std::size_t between_allowed = 0;
  std::vector<std::string> foreign;
};

inline CaptureVerdict judge_capture(const std::vector<std::string>& lines, const std::set<std::string>& allowed) {
  CaptureVerdict v;
  for (const std::string& line : lines) {
    if (const auto ends = ipv4_ends(line)) {
      if (allowed.contains(ends->from) && allowed.contains(ends->to)) {
        ++v.between_allowed;
        continue;
      }
      v.foreign.push_back(line);
    } else if (line.find("IP6 ") != std::string::npos) {
      v.foreign.push_back(line);
    }
  }
  return v;
}

}  // namespace quarn_test_net
