// Test programs make RSA-4096 profile keys by the dozen, at seconds each; most
// of a messaging test's time went into them. Linked into a test program, this
// definition of generate_key_pair takes keys from a folder kept between runs
// (each checked before use) instead. Each key file is held under a lock by one
// running process at a time, so the users of one test, tests run side by
// side, and a child a test starts never share a key. A new machine's folder
// starts from the test keys kept beside these sources (tests/data, made for
// the tests and used nowhere else), so a first run makes only the keys a
// busier run needs beyond them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto_core/rsa.hpp"

namespace crypto_core::rsa {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntries = 4096;

// A stored pair: the public key's length as four bytes, big-endian, then the
// public and the private key, both DER.
std::optional<RsaKeyPair> parse_entry(const std::vector<char>& raw) {
  if (raw.size() < 4) return std::nullopt;
  std::size_t pub_len = 0;
  for (int i = 0; i < 4; ++i) pub_len = (pub_len << 8) | static_cast<unsigned char>(raw[i]);
  if (pub_len == 0 || pub_len >= raw.size() - 4) return std::nullopt;
  support::SecretBytes pub(pub_len);
  support::SecretBytes priv(raw.size() - 4 - pub_len);
  std::copy(raw.begin() + 4, raw.begin() + 4 + static_cast<std::ptrdiff_t>(pub_len), pub.data());
  std::copy(raw.begin() + 4 + static_cast<std::ptrdiff_t>(pub_len), raw.end(), priv.data());
  // A damaged or foreign file is made again rather than handed to a test.
  static constexpr std::array<std::uint8_t, 5> probe{'p', 'r', 'o', 'b', 'e'};
  auto sig = sign(std::span<const std::uint8_t>(priv.data(), priv.size()), probe);
  if (!sig || !verify(std::span<const std::uint8_t>(pub.data(), pub.size()), probe, *sig)) return std::nullopt;
  return RsaKeyPair(std::move(pub), std::move(priv));
}

std::optional<RsaKeyPair> read_entry(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return parse_entry(std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

bool write_entry(const fs::path& file, const RsaKeyPair& pair) {
  const fs::path temp = file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::size_t n = pair.public_key.size();
  std::string bytes;
  bytes.push_back(static_cast<char>((n >> 24) & 0xff));
  bytes.push_back(static_cast<char>((n >> 16) & 0xff));
  bytes.push_back(static_cast<char>((n >> 8) & 0xff));
  bytes.push_back(static_cast<char>(n & 0xff));
  bytes.append(reinterpret_cast<const char*>(pair.public_key.data()), n);
  bytes.append(reinterpret_cast<const char*>(pair.private_key.data()), pair.private_key.size());
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// The kept test keys: a line naming the file, then records of a four-byte
// big-endian length and an entry as above.
std::optional<RsaKeyPair> seed_entry(int n) {
  static const std::vector<std::vector<char>> seeds = [] {
    std::vector<std::vector<char>> out;
    std::ifstream in(QUARN_TEST_KEY_SEED, std::ios::binary);
    std::string head;
    if (!in || !std::getline(in, head) || head != "QUARN-TEST-RSA4096-POOL") return out;
    for (;;) {
      unsigned char len[4];
      if (!in.read(reinterpret_cast<char*>(len), 4)) break;
      const std::size_t size = (std::size_t{len[0]} << 24) | (std::size_t{len[1]} << 16) | (std::size_t{len[2]} << 8) | len[3];
      if (size == 0 || size > 65536) break;
      std::vector<char> entry(size);
      if (!in.read(entry.data(), static_cast<std::streamsize>(size))) break;
      out.push_back(std::move(entry));
    }
    return out;
  }();
  if (n < 0 || static_cast<std::size_t>(n) >= seeds.size()) return std::nullopt;
  return parse_entry(seeds[static_cast<std::size_t>(n)]);
}

std::mutex pool_mutex;
// Locks this process holds; they go with the process.
std::vector<int> held_locks;

}  // namespace

Result<RsaKeyPair> generate_key_pair() {
  std::lock_guard lock(pool_mutex);
  const fs::path dir(QUARN_TEST_KEY_CACHE);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) return generate_fresh_key_pair();
  for (int n = 0; n < kMaxEntries; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "rsa4096-%04d", n);
    const fs::path entry = dir / name;
    const int fd = ::open((entry.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      if (errno == EWOULDBLOCK) continue;
      break;
    }
    held_locks.push_back(fd);
    if (auto stored = read_entry(entry)) return std::move(*stored);
    if (auto seed = seed_entry(n)) {
      (void)write_entry(entry, *seed);
      return std::move(*seed);
    }
    auto fresh = generate_fresh_key_pair();
    if (fresh) (void)write_entry(entry, *fresh);
    return fresh;
  }
  return generate_fresh_key_pair();
}

}  // namespace crypto_core::rsa
