#pragma once
// Whole writes and reads on a socket for the benchmarks: a short or failed
// one ends the run at once, since a figure over lost bytes means nothing.
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tor_core::bench {

inline void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

// Fills all of `buffer`.
inline void read_exact(int fd, std::string& buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tor_core::bench
