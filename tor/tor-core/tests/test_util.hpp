#pragma once
// Helpers shared by the transport's tests: socket pairs, scripted readers and
// waiting on a condition with a bound.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "tor_core/stream.hpp"

namespace tor_core::test {

// Two connected stream sockets.
std::pair<int, int> socket_pair();
std::pair<std::shared_ptr<stream::FdStream>, std::shared_ptr<stream::FdStream>> stream_pair();

// A reader that hands out the given chunks one per read, then ends.
class ChunkReader : public stream::Reader {
 public:
  // With `vectored`, one read fills pieces in turn from the current chunk,
  // as a socket's vectored read does.
  explicit ChunkReader(std::vector<std::string> chunks, bool vectored = false)
      : chunks_(std::move(chunks)), vectored_(vectored) {}
  Result<std::size_t> read_some(std::span<char> buffer) override;
  Result<std::size_t> read_some_of(std::span<const std::span<char>> pieces) override;

 private:
  std::vector<std::string> chunks_;
  bool vectored_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

// Polls cond until it holds or the bound passes. The default bound is a hang
// guard only, far above what a socket pair or a scripted daemon takes.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Reads from fd until end of stream (or bound); returns everything read.
std::string read_all(int fd, std::chrono::milliseconds bound = std::chrono::seconds(10));
void write_all(int fd, std::string_view bytes);

std::string bytes(std::initializer_list<int> values);

// A stand-in for the daemon's control port: answers each command line through
// a script and can send events at any time.
class FakeControlPort {
 public:
  using Script = std::function<std::string(const std::string& command)>;
  explicit FakeControlPort(Script script) : script_(std::move(script)) {
    auto [ours, theirs] = socket_pair();
    client_fd_ = ours;
    fd_ = theirs;
    thread_ = std::thread([this] {
      std::string in;
      char buf[4096];
      for (;;) {
        auto pos = in.find("\r\n");
        if (pos == std::string::npos) {
          ssize_t n = ::read(fd_, buf, sizeof buf);
          if (n <= 0) return;
          in.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        std::string line = in.substr(0, pos);
        in.erase(0, pos + 2);
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(line);
        }
        send(script_(line));
      }
    });
  }
  ~FakeControlPort() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  void send(const std::string& wire) {
    std::lock_guard lock(write_mutex_);
    if (!wire.empty()) (void)::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }
  void hang_up() { ::shutdown(fd_, SHUT_RDWR); }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  int take_client_fd() { return client_fd_; }

 private:
  Script script_;
  int fd_ = -1;
  int client_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::vector<std::string> commands_;
};



}  // namespace tor_core::test
