#include "tor_core/stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

Result<std::size_t> FdStream::write_some(std::span<const char> bytes) {
  for (;;) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data(), bytes.size());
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

}  // namespace tor_core::stream
