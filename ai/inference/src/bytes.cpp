#include "inference/bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace inference {

Bytes Bytes::own(std::vector<std::uint8_t> bytes) {
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  Bytes b;
  b.data_ = held->data();
  b.size_ = held->size();
  b.keep_ = std::move(held);
  return b;
}

namespace {
struct FileMapping {
  void* base = nullptr;
  std::size_t length = 0;
  FileMapping(void* b, std::size_t n) : base(b), length(n) {}
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() {
    if (base != nullptr) ::munmap(base, length);
  }
};
}  // namespace

std::expected<Bytes, Error> Bytes::map_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error{"cannot open " + path + ": " + std::strerror(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(Error{"cannot read the size of " + path + ": " + std::strerror(e)});
  }
  Bytes b;
  if (st.st_size == 0) {
    ::close(fd);
    return b;
  }
  auto length = static_cast<std::size_t>(st.st_size);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  int e = errno;
  ::close(fd);
  if (base == MAP_FAILED) return std::unexpected(Error{"cannot map " + path + ": " + std::strerror(e)});
  auto mapping = std::make_shared<const FileMapping>(base, length);
  b.data_ = static_cast<const std::uint8_t*>(base);
  b.size_ = length;
  b.keep_ = std::move(mapping);
  return b;
}

}  // namespace inference
