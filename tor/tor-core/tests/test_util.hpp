#pragma once
// Helpers shared by the transport's tests: socket pairs, scripted readers and
// waiting on a condition with a bound.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tor_core/stream.hpp"

namespace tor_core::test {

// Two connected stream sockets.
std::pair<int, int> socket_pair();
std::pair<std::shared_ptr<stream::FdStream>, std::shared_ptr<stream::FdStream>> stream_pair();

// A reader that hands out the given chunks one per read, then ends.
class ChunkReader : public stream::Reader {
 public:
  explicit ChunkReader(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  Result<std::size_t> read_some(std::span<char> buffer) override;

 private:
  std::vector<std::string> chunks_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

// Polls cond until it holds or the bound passes.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Reads from fd until end of stream (or bound); returns everything read.
std::string read_all(int fd, std::chrono::milliseconds bound = std::chrono::seconds(10));
void write_all(int fd, std::string_view bytes);

std::string bytes(std::initializer_list<int> values);

}  // namespace tor_core::test
