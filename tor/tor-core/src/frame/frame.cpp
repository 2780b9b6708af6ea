#include "support/encoding.hpp"
#include "support/memory.hpp"
#include "tor_core/frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tor_core::frame {

Result<std::string> encode_frame_limited(std::string_view payload, std::size_t limit) {
  if (payload.size() > limit)
    return fail("frame payload is " + std::to_string(payload.size()) + " bytes; max is " + std::to_string(limit));
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return fail("frame payload too large");
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(payload.size() + 4);
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(payload);
  return out;
}

namespace {
Result<void> check_length(std::size_t size, std::size_t limit) {
  if (size > limit) return fail("frame payload is " + std::to_string(size) + " bytes; max is " + std::to_string(limit));
  if (size > std::numeric_limits<std::uint32_t>::max()) return fail("frame payload too large");
  return {};
}
}  // namespace

Result<void> write_frame_limited(stream::Writer& writer, std::string_view payload, std::size_t limit) {
  if (auto r = check_length(payload.size(), limit); !r) return r;
  // The length and the payload go out back to back without copying the
  // payload into a second buffer; a small frame goes out in one write.
  const auto n = static_cast<std::uint32_t>(payload.size());
  char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  if (payload.size() <= 4096) {
    char small[4096 + 4];
    std::copy_n(head, 4, small);
    std::copy_n(payload.data(), payload.size(), small + 4);
    if (auto w = stream::write_all(writer, std::span<const char>(small, payload.size() + 4)); !w) return w;
  } else {
    if (auto w = stream::write_all(writer, std::span<const char>(head, 4)); !w) return w;
    if (auto w = stream::write_text(writer, payload); !w) return w;
  }
  return writer.flush();
}

Result<std::string> read_frame(stream::Reader& reader, std::size_t limit) {
  std::array<char, 4> head{};
  if (auto r = stream::read_exact(reader, head); !r) return std::unexpected(r.error());
  const std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(head[0])) << 24) |
                          (std::uint32_t(static_cast<unsigned char>(head[1])) << 16) |
                          (std::uint32_t(static_cast<unsigned char>(head[2])) << 8) |
                          std::uint32_t(static_cast<unsigned char>(head[3]));
  if (n > limit) return fail("frame length " + std::to_string(n) + " exceeds max " + std::to_string(limit));
  // No need to clear what the read below fills. The callback answers the
  // size asked for: GCC 12's libstdc++ may hand it a larger buffer size when
  // the string grows out of its inline storage.
  std::string payload;
  payload.resize_and_overwrite(n, [n](char*, std::size_t) { return static_cast<std::size_t>(n); });
  if (n > 0) {
    if (auto r = stream::read_exact(reader, std::span<char>(payload.data(), payload.size())); !r)
      return std::unexpected(r.error());
  }
  if (!support::is_valid_utf8(payload)) return fail("frame payload is not valid UTF-8");
  return payload;
}

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

// Everything before `known_ascii` was found to be ASCII as it arrived, so
// the full check starts there.
bool is_text(std::string_view payload, std::size_t known_ascii = 0) {
  return support::is_valid_utf8(payload.substr(known_ascii));
}

std::uint32_t decode_length(const char* head) {
  return (std::uint32_t(static_cast<unsigned char>(head[0])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(head[1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(head[2])) << 8) | std::uint32_t(static_cast<unsigned char>(head[3]));
}

std::string uninitialised(std::size_t n) {
  // The callback answers the size asked for: GCC 12's libstdc++ may hand it
  // a larger buffer size when the string grows out of its inline storage.
  std::string out;
  out.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
  return out;
}

std::string length_error(std::size_t n, std::size_t limit) {
  return "frame length " + std::to_string(n) + " exceeds max " + std::to_string(limit);
}

}  // namespace

FrameReader::FrameReader(stream::Reader& reader, std::size_t limit)
    : reader_(reader), limit_(limit), buffer_(new char[kReadBuffer]) {}

Result<void> FrameReader::read_frames(std::vector<std::string>& out) {
  const std::size_t before = out.size();
  for (;;) {
    while (!failed_ && end_ - begin_ >= 4) {
      const std::size_t n = decode_length(buffer_.get() + begin_);
      if (n > limit_) {
        failed_ = Error(length_error(n, limit_));
        break;
      }
      if (n + 4 > kReadBuffer) {
        // Hand over what is complete before waiting for a large payload.
        if (out.size() > before) return {};
        begin_ += 4;
        return read_large(n, out);
      }
      if (end_ - begin_ - 4 < n) break;
      std::string payload(buffer_.get() + begin_ + 4, n);
      begin_ += 4 + n;
      if (!is_text(payload)) {
        failed_ = Error("frame payload is not valid UTF-8");
        break;
      }
      out.push_back(std::move(payload));
    }
    if (out.size() > before) return {};
    if (failed_) return std::unexpected(*failed_);
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    auto got = reader_.read_some(std::span<char>(buffer_.get() + end_, kReadBuffer - end_));
    if (!got) failed_ = got.error();
    else if (*got == 0) failed_ = Error("early eof");
    else end_ += *got;
  }
}

Result<void> FrameReader::read_large(std::size_t length, std::vector<std::string>& out) {
  std::string payload = uninitialised(length);
  // The buffer holds less than one large payload, so all of it belongs here.
  std::size_t have = end_ - begin_;
  std::memcpy(payload.data(), buffer_.get() + begin_, have);
  begin_ = end_ = 0;
  // The ASCII pass follows the reads, while what just came is still in cache.
  std::size_t ascii = support::ascii_run(std::string_view(payload.data(), have));
  while (have < length) {
    // The read that ends the payload also starts the buffer with what comes
    // after it, so the next frame needs no read of its own to begin.
    const std::span<char> pieces[] = {{payload.data() + have, length - have}, {buffer_.get(), kReadBuffer}};
    auto got = reader_.read_some_of(pieces);
    if (!got) failed_ = got.error();
    else if (*got == 0) failed_ = Error("early eof");
    if (failed_) return std::unexpected(*failed_);
    const std::size_t into_payload = std::min(*got, length - have);
    end_ = *got - into_payload;
    have += into_payload;
    ascii += support::ascii_run(std::string_view(payload.data() + ascii, have - ascii));
  }
  if (!is_text(payload, ascii)) {
    failed_ = Error("frame payload is not valid UTF-8");
    return std::unexpected(*failed_);
  }
  out.push_back(std::move(payload));
  return {};
}

bool is_eof(const Error& error) {
  const auto& m = error.message();
  for (std::string_view phrase : {"early eof", "UnexpectedEof", "unexpected end of file", "failed to fill whole buffer"})
    if (m.find(phrase) != std::string::npos) return true;
  return false;
}

std::vector<std::string> take_queued(channel::Receiver<std::string>& queue) {
  std::vector<std::string> out;
  while (auto text = queue.try_recv()) out.push_back(std::move(*text));
  return out;
}

namespace {

// Frames from this size on are written by their sender when nothing else is
// on its way.
constexpr std::size_t kDirectWrite = 64 * 1024;

void put_length(std::array<char, 4>& head, std::size_t size) {
  // Lengths were checked before a frame is written or queued.
  const auto n = static_cast<std::uint32_t>(size);
  head = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

}  // namespace

// What the link shares with its two threads.
struct FrameLink::Shared {
  // A frame waiting to go out; `sent` bytes of its length and payload are
  // on the stream already when a write on the sender's thread took only
  // part of it.
  struct Outgoing {
    std::string payload;
    std::size_t sent = 0;
  };
  std::atomic<bool> closed{false};
  std::mutex mutex;
  std::condition_variable inbound_room;  // the reader waits here while the inbound cap is reached
  std::condition_variable outbound_ready;
  std::vector<std::string> inbound;
  std::size_t inbound_bytes = 0;
  std::vector<Outgoing> outbound;
  // Someone (a sender or the writer thread) is writing to the stream; only
  // one at a time, and frames queued meanwhile go out after its bytes.
  bool writing = false;
  bool writer_stopped = false;
  bool stopping = false;  // the link is being dropped
  std::size_t inbound_cap = kInboundByteCap;

  void stop_writer() {
    writer_stopped = true;
    outbound.clear();
    closed.store(true);
  }
};

std::shared_ptr<FrameLink> FrameLink::from_stream(std::shared_ptr<stream::Stream> stream, std::size_t limit,
                                                  LinkOptions options) {
  // A unix socket (an onion service's inbound stream) holds about 200 KiB
  // unread by default: a largest frame then goes out in several writes,
  // each waiting for the reader, and past the first the writer thread's.
  // Room for one whole frame lets its sender write it at once.
  if (auto* fd = dynamic_cast<stream::FdStream*>(stream.get())) fd->hold_unread(limit + 4);
  std::shared_ptr<stream::Reader> reader = stream;
  std::shared_ptr<stream::Writer> writer = stream;
  return from_split(std::move(reader), std::move(writer), limit, options);
}

std::shared_ptr<FrameLink> FrameLink::from_split(std::shared_ptr<stream::Reader> reader,
                                                 std::shared_ptr<stream::Writer> writer, std::size_t limit,
                                                 LinkOptions options) {
  // Frames are up to 1 MiB each: a freed frame buffer stays in the heap for
  // the next frame instead of being faulted in again.
  support::keep_freed_memory();
  std::shared_ptr<FrameLink> link(new FrameLink());
  link->shared_ = std::make_shared<Shared>();
  link->shared_->inbound_cap = options.inbound_byte_cap;
  link->reader_ = reader;
  link->writer_ = writer;
  link->limit_ = limit;
  auto shared = link->shared_;

  link->reader_thread_ = std::thread([shared, reader, limit] {
    FrameReader frames(*reader, limit);
    std::vector<std::string> batch;
    for (;;) {
      batch.clear();
      // Frames that came before a failure are queued before the link closes.
      auto status = frames.read_frames(batch);
      std::unique_lock lock(shared->mutex);
      for (auto& payload : batch) {
        const std::size_t size = payload.size();
        // Backpressure: hold the frame until the consumer has made room, so
        // a peer cannot grow this device's memory without bound (beyond the
        // one read buffer's worth the reader holds).
        shared->inbound_room.wait(lock, [&] {
          return shared->stopping || shared->inbound_bytes == 0 || shared->inbound_bytes + size <= shared->inbound_cap;
        });
        if (shared->stopping) break;
        shared->inbound_bytes += size;
        shared->inbound.push_back(std::move(payload));
      }
      if (shared->stopping || !status) break;
    }
    shared->closed.store(true);
  });

  link->writer_thread_ = std::thread([shared, writer] {
    // Everything queued goes out together: one wakeup and, on a socket, one
    // vectored write for many frames, with no payload copied.
    std::vector<Shared::Outgoing> batch;
    std::vector<std::array<char, 4>> heads;
    std::vector<std::span<const char>> pieces;
    for (;;) {
      batch.clear();
      {
        std::unique_lock lock(shared->mutex);
        shared->outbound_ready.wait(lock, [&] {
          return shared->stopping || shared->writer_stopped || (!shared->outbound.empty() && !shared->writing);
        });
        if (shared->stopping || shared->writer_stopped) break;
        batch.swap(shared->outbound);
        shared->writing = true;
      }
      heads.resize(batch.size());
      pieces.clear();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        put_length(heads[i], batch[i].payload.size());
        // What a sender wrote of a frame already is skipped.
        std::size_t skip = batch[i].sent;
        const std::size_t of_head = std::min<std::size_t>(skip, 4);
        pieces.emplace_back(heads[i].data() + of_head, 4 - of_head);
        skip -= of_head;
        pieces.emplace_back(batch[i].payload.data() + skip, batch[i].payload.size() - skip);
      }
      const bool ok = stream::write_all_of(*writer, pieces) && writer->flush();
      std::lock_guard lock(shared->mutex);
      shared->writing = false;
      if (!ok) {
        shared->stop_writer();
        return;
      }
    }
    std::lock_guard lock(shared->mutex);
    shared->stop_writer();
  });
  return link;
}

FrameLink::~FrameLink() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->inbound_room.notify_all();
  shared_->outbound_ready.notify_all();
  reader_->cancel();
  writer_->cancel();
  if (reader_thread_.joinable()) reader_thread_.join();
  if (writer_thread_.joinable()) writer_thread_.join();
  shared_->closed.store(true);
}

Result<void> FrameLink::send(std::string_view payload) {
  if (auto check = check_length(payload.size(), limit_); !check) return check;
  return send_frame(payload, nullptr);
}

Result<void> FrameLink::send_owned(std::string payload) {
  if (auto check = check_length(payload.size(), limit_); !check) return check;
  return send_frame(payload, &payload);
}

Result<void> FrameLink::send_frame(std::string_view payload, std::string* owned) {
  auto keep = [&] { return owned != nullptr ? std::move(*owned) : std::string(payload); };
  std::unique_lock lock(shared_->mutex);
  if (shared_->writer_stopped || shared_->stopping) return fail("frame link closed");
  // Small frames are queued: a burst of them goes out in one vectored write
  // of the writer thread, where a write each from here would cost a system
  // call per frame.
  if (payload.size() < kDirectWrite || shared_->writing || !shared_->outbound.empty()) {
    shared_->outbound.push_back({keep(), 0});
    lock.unlock();
    shared_->outbound_ready.notify_one();
    return {};
  }
  // Nothing is on its way: the frame goes onto the stream from here, as much
  // of it as the stream takes without waiting, while its bytes are still in
  // this thread's cache and with no wakeup of the writer. The rest, if any,
  // is the writer thread's.
  shared_->writing = true;
  lock.unlock();
  std::array<char, 4> head;
  put_length(head, payload.size());
  const std::span<const char> pieces[] = {head, {payload.data(), payload.size()}};
  auto wrote = writer_->write_now_of(pieces);
  lock.lock();
  shared_->writing = false;
  if (!wrote) {
    shared_->stop_writer();
    lock.unlock();
    shared_->outbound_ready.notify_one();
    return fail("frame link closed");
  }
  if (*wrote < payload.size() + 4) shared_->outbound.insert(shared_->outbound.begin(), Shared::Outgoing{keep(), *wrote});
  const bool more = !shared_->outbound.empty();
  lock.unlock();
  if (more) shared_->outbound_ready.notify_one();
  return {};
}

std::vector<std::string> FrameLink::try_take() {
  std::unique_lock take(take_lock_, std::try_to_lock);
  if (!take.owns_lock()) return {};
  std::vector<std::string> out;
  {
    std::lock_guard lock(shared_->mutex);
    out.swap(shared_->inbound);
    shared_->inbound_bytes = 0;
  }
  shared_->inbound_room.notify_all();
  return out;
}

bool FrameLink::is_closed() const noexcept { return shared_->closed.load(); }

std::size_t FrameLink::queued_bytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inbound_bytes;
}

Result<void> serve_frames(stream::Reader& reader, const channel::Sender<std::string>& out, std::size_t limit) {
  for (;;) {
    auto payload = read_frame(reader, limit);
    if (!payload) {
      if (is_eof(payload.error())) return {};
      return std::unexpected(payload.error());
    }
    if (!out.send(std::move(*payload))) return {};
  }
}

}  // namespace tor_core::frame
