#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the download tests: files by
// path, with or without "Content-Length", statuses, redirects, a slow drip,
// a stall that holds a response until released, and ranges ("bytes=N-")
// answered with 206 unless a file ignores them. Counts the requests of each
// path and keeps the ranges asked.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ai_core::testing {

struct Served {
  std::vector<std::uint8_t> body;
  int status = 200;
  bool send_length = true;
  std::string location;       // a redirect's target (status 3xx)
  int drip_ms = 0;            // wait between pieces of `drip_bytes`
  std::size_t drip_bytes = 0;
  bool stall = false;         // sends the headers, then waits for release_stalls()
  std::size_t stall_after = 0;  // bytes of the body sent before the stall
  bool ranges = true;         // honours "Range: bytes=N-"
  std::string declared_length;  // sent as "Content-Length" in place of the body's own

  static Served with_status(int status, std::vector<std::uint8_t> body = {}) {
    Served s;
    s.status = status;
    s.body = std::move(body);
    return s;
  }
  static Served without_length(std::vector<std::uint8_t> body) {
    Served s;
    s.body = std::move(body);
    s.send_length = false;
    return s;
  }
  static Served redirect(std::string to) {
    Served s;
    s.status = 302;
    s.location = std::move(to);
    return s;
  }
  static Served drip(std::vector<std::uint8_t> body, int ms, std::size_t bytes) {
    Served s;
    s.body = std::move(body);
    s.drip_ms = ms;
    s.drip_bytes = bytes;
    return s;
  }
  static Served stalled(std::vector<std::uint8_t> body, std::size_t after) {
    Served s;
    s.body = std::move(body);
    s.stall = true;
    s.stall_after = after;
    return s;
  }
};

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string base() const;
  std::uint16_t port() const { return port_; }
  void serve(const std::string& path, Served s);
  void serve(const std::string& path, std::vector<std::uint8_t> body) {
    Served s;
    s.body = std::move(body);
    serve(path, std::move(s));
  }
  std::size_t requests(const std::string& path) const;
  // The "Range" header of each request of the path, "" when none.
  std::vector<std::string> ranges(const std::string& path) const;
  std::size_t total_requests() const;
  // Blocks the test until `n` stalled responses have begun in all.
  void wait_stalled(std::size_t n = 1);
  // The stalled responses begun so far.
  std::size_t stalls() const;
  // Lets the responses stalled now go on; a later one stalls again.
  void release_stalls();

 private:
  void accept_loop();
  void handle(int fd);
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Served> files_;
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::size_t stalled_ = 0;
  std::uint64_t release_round_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace ai_core::testing

namespace ai_core::testing {
// The one server of a test program that the store's hub address names
// ($QUARN_MODEL_HUB is set when it starts, before any download).
TestServer& hub_server();
}  // namespace ai_core::testing
