/*
 * Computes SHA-256 digests through OpenSSL's EVP calls and compares them as hex text. Bytes held
 * in memory go through one call, while data that arrives in pieces goes through the Sha256 object:
 * update for each piece in order, then finish_hex.
 */
#include "ai_core/hashutil.hpp"

#include <openssl/evp.h>

namespace ai_core::hashutil {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // EVP_Digest sets n to the digest's length, 32 for SHA-256, which makes 64 hex digits.
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0xA7 gives 'a', then '7'.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }
}  // namespace

// The expected text is checked before hashing, so malformed text gives InvalidInput and never
// ChecksumMismatch. Only the expected side is lowered, since sha256_hex writes lower case.
std::expected<void, Error> verify_sha256(std::span<const std::uint8_t> bytes, std::string_view expected) {
  if (expected.size() != 64) return std::unexpected(Error::InvalidInput);
  for (char c : expected)
    if (!is_hex(c)) return std::unexpected(Error::InvalidInput);
  const std::string actual = sha256_hex(bytes);
  for (std::size_t i = 0; i < 64; ++i)
    if (lower(expected[i]) != actual[i]) return std::unexpected(Error::ChecksumMismatch);
  return {};
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { restart(); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::restart() { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &n);
  // Makes the object ready for another message, which needs no call to restart.
  restart();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != 64 || b.size() != 64) return false;
  // Testing a alone is enough: a character of b that equals a hex digit is one too.
  for (std::size_t i = 0; i < 64; ++i)
    if (!is_hex(a[i]) || lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace ai_core::hashutil
