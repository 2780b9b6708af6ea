#include "tor_core/stream.hpp"

#include <sys/socket.h>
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

Result<std::size_t> FdStream::read_some(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == ENOTSOCK) n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(Error::from_errno(errno));
  }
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
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::recvmsg(fd_, &message, 0);
    if (n < 0 && errno == ENOTSOCK) n = ::readv(fd_, iov.data(), static_cast<int>(count));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(Error::from_errno(errno));
  }
}

Result<std::size_t> FdStream::write_some(std::span<const char> bytes) {
  for (;;) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(Error::from_errno(errno));
  }
}

Result<std::size_t> Writer::write_some_of(std::span<const std::span<const char>> pieces) {
  for (const auto& piece : pieces)
    if (!piece.empty()) return write_some(piece);
  return std::size_t{0};
}

Result<std::size_t> FdStream::write_some_of(std::span<const std::span<const char>> pieces) {
  // Up to 512 frames' heads and payloads per call.
  std::array<iovec, 1024> iov;
  const std::size_t count = std::min<std::size_t>({pieces.size(), iov.size(), IOV_MAX});
  for (std::size_t i = 0; i < count; ++i)
    iov[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::writev(fd_, iov.data(), static_cast<int>(count));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(Error::from_errno(errno));
  }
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
