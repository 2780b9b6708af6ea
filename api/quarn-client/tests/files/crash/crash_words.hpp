// What both programs of the receiver crash test read from the JSON lines
// they exchange, and how they name a file's bytes.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/encoding.hpp"
#include "support/json.hpp"

namespace files_crash {

// A string member of an object; empty when it is missing or no string.
inline std::string text_of(const support::Json& j, std::string_view key) {
  const support::Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The SHA-256 of the bytes, in lower-case hexadecimal.
inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return support::hex_encode(std::span<const std::uint8_t>(md, len));
}

}  // namespace files_crash
