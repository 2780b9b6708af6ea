/*
 * Answers HTTP requests on a loopback port from a table of prepared responses, so that download
 * tests can shape each reply. One thread accepts connections and gives each its own worker thread,
 * which reads one request, copies the entry for its path and sends it, trimmed, dripped or stalled
 * as the entry asks. The mutex m_ guards the table, the counts, the stall state and the worker
 * list, and cv_ carries stall news both ways between test and workers. Teardown must set quit_
 * before it joins the threads.
 */
#include "serve.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace ai_core::testing {

TestServer::TestServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname()
  // reads back which for base() and port().
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, since the loop polls listen_fd_ from its first turn.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  quit_ = true;
  // Stalled workers sleep on cv_, so quit_ alone would not wake them. A worker that reaches its
  // stall later finds quit_ set and does not wait.
  release_stalls();
  acceptor_.join();
  ::close(listen_fd_);
  // The threads are moved out under the lock but joined without it, because a worker still needs
  // m_ to finish its request.
  std::vector<std::thread> ws;
  {
    std::lock_guard l(m_);
    ws.swap(workers_);
  }
  for (auto& w : ws) w.join();
}

std::string TestServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Replaces the entry of a path, so a test can turn a 404 into a file between two requests.
void TestServer::serve(const std::string& path, Served s) {
  std::lock_guard l(m_);
  files_[path] = std::move(s);
}

std::size_t TestServer::requests(const std::string& path) const {
  std::lock_guard l(m_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> TestServer::ranges(const std::string& path) const {
  std::lock_guard l(m_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::string>() : it->second;
}

std::size_t TestServer::total_requests() const {
  std::lock_guard l(m_);
  std::size_t n = 0;
  for (const auto& [p, c] : counts_) n += c;
  return n;
}

// stalled_ is a running total that release_stalls() does not lower: for a second stall a test
// waits with n = 2.
void TestServer::wait_stalled(std::size_t n) {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return stalled_ >= n; });
}

std::size_t TestServer::stalls() const {
  std::lock_guard l(m_);
  return stalled_;
}

void TestServer::release_stalls() {
  std::lock_guard l(m_);
  ++release_round_;
  cv_.notify_all();
}

void TestServer::accept_loop() {
  while (!quit_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit makes the loop look at quit_ again even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(m_);
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

namespace {

// Repeats after short writes. MSG_NOSIGNAL turns a client that hung up into a false result instead
// of a SIGPIPE that would end the test program.
bool send_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void TestServer::handle(int fd) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    req.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp1 = req.find(' ');
  const std::size_t sp2 = req.find(' ', sp1 + 1);
  const std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string range;
  for (std::size_t at = req.find("\r\n"); at != std::string::npos && at + 2 < req.size(); at = req.find("\r\n", at + 2)) {
    const std::string line = req.substr(at + 2, req.find("\r\n", at + 2) - at - 2);
    if (line.size() > 6 && (line.starts_with("Range:") || line.starts_with("range:"))) {
      range = line.substr(6);
      while (!range.empty() && range.front() == ' ') range.erase(0, 1);
    }
  }
  Served s;
  bool found = false;
  {
    std::lock_guard l(m_);
    // Counted before the lookup, so requests for paths with no entry show up in the totals too.
    ++counts_[path];
    ranges_[path].push_back(range);
    auto it = files_.find(path);
    if (it != files_.end()) {
      s = it->second;
      found = true;
    }
  }
  if (!found) s = Served::with_status(404);
  std::string content_range;
  if (found && s.ranges && s.status == 200 && range.starts_with("bytes=") && range.ends_with("-")) {
    // For "bytes=5-" this takes one character from position 6, so first is 5; a 12-byte body is
    // then sent from byte 5 with "bytes 5-11/12".
    const std::size_t first = std::stoull(range.substr(6, range.size() - 7));
    if (first >= s.body.size()) {
      s = Served::with_status(416);
    } else {
      content_range = "bytes " + std::to_string(first) + "-" + std::to_string(s.body.size() - 1) + "/" +
                      std::to_string(s.body.size());
      s.body.erase(s.body.begin(), s.body.begin() + static_cast<std::ptrdiff_t>(first));
      s.status = 206;
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(s.status) +
                     (s.status < 300 ? " OK" : s.status < 400 ? " Found" : " Not Found") + "\r\n";
  if (!s.location.empty()) head += "Location: " + s.location + "\r\n";
  if (!content_range.empty()) head += "Content-Range: " + content_range + "\r\n";
  if (!s.declared_length.empty()) head += "Content-Length: " + s.declared_length + "\r\n";
  else if (s.send_length) head += "Content-Length: " + std::to_string(s.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  bool ok = send_all(fd, head.data(), head.size());
  std::size_t at = 0;
  if (ok && s.stall) {
    const std::size_t first = std::min(s.stall_after, s.body.size());
    ok = send_all(fd, s.body.data(), first);
    at = first;
    std::unique_lock l(m_);
    ++stalled_;
    // The round is read under the lock, so only a release made after this stall began ends the
    // wait.
    const std::uint64_t round = release_round_;
    cv_.notify_all();
    cv_.wait(l, [&] { return release_round_ != round || quit_; });
  }
  while (ok && at < s.body.size()) {
    // With 10 bytes left and drip_bytes 4 the pieces are 4, 4 and 2; with drip_bytes 0 the rest
    // goes out at once.
    const std::size_t piece = s.drip_bytes ? std::min(s.drip_bytes, s.body.size() - at) : s.body.size() - at;
    ok = send_all(fd, s.body.data() + at, piece);
    at += piece;
    if (s.drip_ms && at < s.body.size()) std::this_thread::sleep_for(std::chrono::milliseconds(s.drip_ms));
  }
  ::shutdown(fd, SHUT_WR);
  // Drain until the client closes, so it reads the whole body.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace ai_core::testing

namespace ai_core::testing {
TestServer& hub_server() {
  // Held by pointer and not deleted, so the server runs until the process ends, and all tests of
  // the program share its files and counts.
  static TestServer* server = [] {
    auto* s = new TestServer();
    ::setenv("QUARN_MODEL_HUB", s->base().c_str(), 1);
    return s;
  }();
  return *server;
}
}  // namespace ai_core::testing
