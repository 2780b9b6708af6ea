#include "primitives.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace signal_protocol_core::detail {

namespace {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium failed to initialise\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void random_bytes(std::uint8_t* out, std::size_t size) {
  ensure_sodium();
  randombytes_buf(out, size);
}

}  // namespace signal_protocol_core::detail
