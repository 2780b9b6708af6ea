#include "test_util.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace tor_core::test {

std::pair<int, int> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {fds[0], fds[1]};
}

std::pair<std::shared_ptr<stream::FdStream>, std::shared_ptr<stream::FdStream>> stream_pair() {
  auto [a, b] = socket_pair();
  return {std::make_shared<stream::FdStream>(a), std::make_shared<stream::FdStream>(b)};
}

Result<std::size_t> ChunkReader::read_some(std::span<char> buffer) {
  while (index_ < chunks_.size() && offset_ == chunks_[index_].size()) {
    ++index_;
    offset_ = 0;
  }
  if (index_ >= chunks_.size()) return std::size_t{0};
  const auto& chunk = chunks_[index_];
  std::size_t n = std::min(buffer.size(), chunk.size() - offset_);
  std::copy_n(chunk.data() + offset_, n, buffer.data());
  offset_ += n;
  return n;
}

Result<std::size_t> ChunkReader::read_some_of(std::span<const std::span<char>> pieces) {
  if (!vectored_) return Reader::read_some_of(pieces);
  std::size_t total = 0;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    if (total > 0 && (index_ >= chunks_.size() || offset_ == chunks_[index_].size())) break;
    const std::size_t n = *read_some(piece);
    total += n;
    if (n < piece.size()) break;
  }
  return total;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

std::string read_all(int fd, std::chrono::milliseconds bound) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + bound;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("write");
    done += static_cast<std::size_t>(n);
  }
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace tor_core::test
