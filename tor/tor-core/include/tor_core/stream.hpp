#pragma once
// Byte streams the transport reads and writes: a socket descriptor, or any
// reader and writer a caller supplies. cancel() makes a blocked read or write
// return, so that the tasks working on a stream can be stopped.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "tor_core/error.hpp"

namespace tor_core::stream {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads what is there, at least one byte; 0 means end of stream.
  virtual Result<std::size_t> read_some(std::span<char> buffer) = 0;
  // The same into pieces filled in order, so that one read can finish one
  // buffer and start the next; by default only the first non-empty piece.
  virtual Result<std::size_t> read_some_of(std::span<const std::span<char>> pieces);
  virtual void cancel() {}
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes at least one byte, or fails; 0 counts as a failure to the callers.
  virtual Result<std::size_t> write_some(std::span<const char> bytes) = 0;
  // The same over pieces taken in order, so a caller with many small pieces
  // need not join them first; by default only the first non-empty piece.
  virtual Result<std::size_t> write_some_of(std::span<const std::span<const char>> pieces);
  // Writes what fits right now without waiting, possibly nothing (0); a
  // writer that cannot tell takes nothing, and the bytes wait for a write
  // that may wait. Only for writers that need no flush.
  virtual Result<std::size_t> write_now_of(std::span<const std::span<const char>>) { return std::size_t{0}; }
  virtual Result<void> flush() { return {}; }
  virtual void shutdown_write() {}
  virtual void cancel() {}
};

class Stream : public Reader, public Writer {
 public:
  void cancel() override = 0;
};

// A connected socket (TCP or unix), owned: closed when the object goes.
class FdStream final : public Stream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override;
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  Result<std::size_t> read_some(std::span<char> buffer) override;
  Result<std::size_t> read_some_of(std::span<const std::span<char>> pieces) override;
  Result<std::size_t> write_some(std::span<const char> bytes) override;
  Result<std::size_t> write_some_of(std::span<const std::span<const char>> pieces) override;
  Result<std::size_t> write_now_of(std::span<const std::span<const char>> pieces) override;
  void shutdown_write() override;
  void cancel() override;
  // Lets a unix socket hold at least `bytes` written and not yet read, as
  // far as the system's cap allows; a TCP socket sizes its buffers itself.
  void hold_unread(std::size_t bytes);
  int fd() const noexcept { return fd_; }
  // Gives up ownership: the descriptor is no longer closed here.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads exactly buffer.size() bytes; an end of stream first is "early eof".
Result<void> read_exact(Reader& reader, std::span<char> buffer);
// Writes every byte; a write that takes none is an I/O failure.
Result<void> write_all(Writer& writer, std::span<const char> bytes);
// Writes every byte of every piece, in order.
Result<void> write_all_of(Writer& writer, std::span<const std::span<const char>> pieces);
inline Result<void> write_text(Writer& writer, std::string_view bytes) {
  return write_all(writer, std::span<const char>(bytes.data(), bytes.size()));
}

}  // namespace tor_core::stream
