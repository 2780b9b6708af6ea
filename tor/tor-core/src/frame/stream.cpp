#include "tor_core/stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <vector>

namespace tor_core::stream {

FdStream::~FdStream() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A socket is read and written without waiting inside recv or send: a wait
// there sleeps on the socket's one wait queue, which every event of the
// socket wakes, so a reader waiting for bytes was woken each time the peer
// took some of what this side wrote, and a writer waiting for room each time
// the peer wrote. poll waits for the one event asked for only.
// The socket's own time limit for the wait (SO_RCVTIMEO, SO_SNDTIMEO), which
// recv and send would have kept; false when it ran out.
bool wait_for(int fd, short event) {
  timeval limit{};
  socklen_t size = sizeof limit;
  int ms = -1;
  if (::getsockopt(fd, SOL_SOCKET, event == POLLIN ? SO_RCVTIMEO : SO_SNDTIMEO, &limit, &size) == 0 &&
      (limit.tv_sec > 0 || limit.tv_usec > 0))
    ms = static_cast<int>(std::min<long long>(limit.tv_sec * 1000LL + (limit.tv_usec + 999) / 1000, INT_MAX));
  pollfd p{fd, event, 0};
  // A failure or a hang-up shows in the next recv or send.
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;
  }
}

bool would_wait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

Result<std::size_t> receive(int fd, std::span<iovec> iov) {
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = iov.size();
  for (;;) {
    ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    // Not a socket (a pipe, a file): a plain read, which may wait.
    if (n < 0 && errno == ENOTSOCK) n = ::readv(fd, iov.data(), static_cast<int>(iov.size()));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (would_wait(errno)) {
      if (!wait_for(fd, POLLIN)) return std::unexpected(Error::from_errno(EAGAIN));
      continue;
    }
    return std::unexpected(Error::from_errno(errno));
  }
}

// Up to 512 frames' heads and payloads per call. `wait` false: a socket
// takes what fits and a descriptor that is no socket takes nothing, since
// only a socket's send can be told not to wait.
Result<std::size_t> send_pieces(int fd, std::span<const std::span<const char>> pieces, bool wait) {
  std::array<iovec, 1024> iov;
  const std::size_t count = std::min<std::size_t>({pieces.size(), iov.size(), IOV_MAX});
  for (std::size_t i = 0; i < count; ++i)
    iov[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) {
      if (!wait) return std::size_t{0};
      n = ::writev(fd, iov.data(), static_cast<int>(count));
    }
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (would_wait(errno)) {
      if (!wait) return std::size_t{0};
      if (!wait_for(fd, POLLOUT)) return std::unexpected(Error::from_errno(EAGAIN));
      continue;
    }
    return std::unexpected(Error::from_errno(errno));
  }
}

}  // namespace

Result<std::size_t> FdStream::read_some(std::span<char> buffer) {
  iovec one{buffer.data(), buffer.size()};
  return receive(fd_, std::span(&one, 1));
}

Result<std::size_t> Reader::read_some_of(std::span<const std::span<char>> pieces) {
  for (const auto& piece : pieces)
    if (!piece.empty()) return read_some(piece);
  return std::size_t{0};
}

Result<std::size_t> FdStream::read_some_of(std::span<const std::span<char>> pieces) {
  std::array<iovec, 8> iov;
  const std::size_t count = std::min(pieces.size(), iov.size());
  for (std::size_t i = 0; i < count; ++i) iov[i] = {pieces[i].data(), pieces[i].size()};
  return receive(fd_, std::span(iov.data(), count));
}

Result<std::size_t> FdStream::write_some(std::span<const char> bytes) {
  const std::span<const char> one[] = {bytes};
  return send_pieces(fd_, one, true);
}

Result<std::size_t> Writer::write_some_of(std::span<const std::span<const char>> pieces) {
  for (const auto& piece : pieces)
    if (!piece.empty()) return write_some(piece);
  return std::size_t{0};
}

Result<std::size_t> FdStream::write_some_of(std::span<const std::span<const char>> pieces) {
  return send_pieces(fd_, pieces, true);
}

Result<std::size_t> FdStream::write_now_of(std::span<const std::span<const char>> pieces) {
  return send_pieces(fd_, pieces, false);
}

void FdStream::hold_unread(std::size_t bytes) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_UNIX) return;
  int current = 0;
  socklen_t size = sizeof current;
  // The system doubles what is asked for, for its own bookkeeping, and
  // reports the doubled size.
  const int wanted = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX / 2));
  if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &current, &size) == 0 && current >= 2 * wanted) return;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
}

void FdStream::shutdown_write() { ::shutdown(fd_, SHUT_WR); }
void FdStream::cancel() { ::shutdown(fd_, SHUT_RDWR); }

Result<void> read_exact(Reader& reader, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = reader.read_some(buffer.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail("early eof");
    done += *n;
  }
  return {};
}

Result<void> write_all(Writer& writer, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = writer.write_some(bytes.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(Error::from_errno(EPIPE));
    done += *n;
  }
  return {};
}

Result<void> write_all_of(Writer& writer, std::span<const std::span<const char>> pieces) {
  std::vector<std::span<const char>> rest;
  for (const auto& piece : pieces)
    if (!piece.empty()) rest.push_back(piece);
  std::size_t first = 0;
  while (first < rest.size()) {
    auto n = writer.write_some_of(std::span(rest).subspan(first));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(Error::from_errno(EPIPE));
    // Skip what went out: whole pieces, then the front of a partial one.
    std::size_t done = *n;
    while (first < rest.size() && done >= rest[first].size()) done -= rest[first++].size();
    if (done > 0 && first < rest.size()) rest[first] = rest[first].subspan(done);
  }
  return {};
}

}  // namespace tor_core::stream
