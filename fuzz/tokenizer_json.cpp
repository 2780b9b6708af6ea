// Whatever the description, building a tokenizer from it ends in a value or
// an error; one that builds encodes and decodes a short text.
#include <cstdint>
#include <string_view>

#include "tokenizer/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  auto t = tokenizer::Tokenizer::from_json(json);
  if (!t) return 0;
  auto ids = t->encode("Hello, w\xc3\xb6rld 123 \xe4\xb8\xad\xe6\x96\x87!", true);
  if (ids) {
    (void)t->decode(*ids, true);
    (void)t->decode_bytes(*ids, false);
  }
  return 0;
}
