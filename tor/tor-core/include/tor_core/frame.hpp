#pragma once
// Frame links: whole UTF-8 text frames over one two-way stream, each a 4-byte
// big-endian payload length followed by the payload. A sender writes its
// frame itself when nothing else is on its way and the stream takes the bytes
// without waiting; whatever the stream does not take yet, and every frame
// sent meanwhile, a writer thread drains onto the stream. A reader thread
// fills the inbound queue. Callers never wait for the network: send writes
// only what fits at once and queues the rest, try_take only drains.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tor_core/channel.hpp"
#include "tor_core/error.hpp"
#include "tor_core/stream.hpp"

namespace tor_core::frame {

// Every link in the system carries payloads of at most 1 MiB.
inline constexpr std::size_t kFrameLimit = 1'048'576;
// Inbound bytes a link holds for its consumer before its reader pauses (the
// peer then waits on the stream); a single frame larger than this is still
// taken when nothing else is queued.
inline constexpr std::size_t kInboundByteCap = 4 * kFrameLimit;

Result<std::string> encode_frame_limited(std::string_view payload, std::size_t limit);
Result<void> write_frame_limited(stream::Writer& writer, std::string_view payload, std::size_t limit);
Result<std::string> read_frame(stream::Reader& reader, std::size_t limit);

// Reads frames off a stream it alone reads, through a buffer: many small
// frames come in one read, and a large payload is read straight into its own
// string. It reads ahead of the frames it has returned, so the stream is no
// use to anyone else afterwards.
class FrameReader {
 public:
  FrameReader(stream::Reader& reader, std::size_t limit);
  // Appends the next frame and every further one already buffered; reads
  // only while none is complete. On a failure, the frames before it are
  // appended first and the failure comes with the next call.
  Result<void> read_frames(std::vector<std::string>& out);

 private:
  Result<void> read_large(std::size_t length, std::vector<std::string>& out);
  stream::Reader& reader_;
  std::size_t limit_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::optional<Error> failed_;
};

// Whether an error marks an end of stream rather than a failure.
bool is_eof(const Error& error);
// Everything queued right now, oldest first.
std::vector<std::string> take_queued(channel::Receiver<std::string>& queue);

struct LinkOptions {
  std::size_t inbound_byte_cap = kInboundByteCap;
};

class FrameLink {
 public:
  static std::shared_ptr<FrameLink> from_stream(std::shared_ptr<stream::Stream> stream, std::size_t limit,
                                                LinkOptions options = {});
  static std::shared_ptr<FrameLink> from_split(std::shared_ptr<stream::Reader> reader,
                                               std::shared_ptr<stream::Writer> writer, std::size_t limit,
                                               LinkOptions options = {});
  ~FrameLink();
  FrameLink(const FrameLink&) = delete;
  FrameLink& operator=(const FrameLink&) = delete;

  // Queues one frame; fails on an oversized payload or once the writer stopped.
  Result<void> send(std::string_view payload);
  // The same for a payload the caller hands over: queued without a copy.
  Result<void> send_owned(std::string payload);
  // Takes everything that has arrived; empty when another take is running.
  std::vector<std::string> try_take();
  bool is_closed() const noexcept;
  // Inbound bytes waiting for try_take.
  std::size_t queued_bytes() const;
  std::size_t limit() const noexcept { return limit_; }

  struct Shared;

 private:
  FrameLink() = default;
  // Writes the frame at once when nothing else is on its way, else queues
  // it; `owned`, when given, holds the payload and may be taken over.
  Result<void> send_frame(std::string_view payload, std::string* owned);
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<stream::Reader> reader_;
  std::shared_ptr<stream::Writer> writer_;
  std::thread reader_thread_;
  std::thread writer_thread_;
  std::mutex take_lock_;
  std::size_t limit_ = kFrameLimit;
};

// Reads frames from a stream into a channel until the stream ends (success),
// the channel is closed (success) or a frame fails (its error).
Result<void> serve_frames(stream::Reader& reader, const channel::Sender<std::string>& out, std::size_t limit);

}  // namespace tor_core::frame
