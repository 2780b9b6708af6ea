#pragma once
// The stored text of a password-sealed byte string, shared by every writer and
// reader of it so that all of them produce and accept the same bytes.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto_core/password.hpp"
#include "support/json.hpp"

namespace crypto_core::password {

// The members in stored order; the byte strings as base64 text. A version 2
// envelope carries a seventh, "keySalt", after the ciphertext (last, so that
// the positional form of six values stays what it was).
struct EnvelopeJson {
  std::uint8_t version = 1;
  std::uint8_t kdf = 1;
  std::uint8_t aead = 1;
  std::string salt;
  std::string nonce;
  std::string ciphertext;
  std::string key_salt;  // empty: not written

  friend bool operator==(const EnvelopeJson&, const EnvelopeJson&) = default;
};

EnvelopeJson to_envelope(const PasswordCiphertext& record);

// "{", LF, the members each on its own line indented by two spaces as
// `"key": value`, "," at the end of all but the last, LF, "}"; nothing after.
std::string write_envelope(const EnvelopeJson& envelope);

// Seals `plaintext` as `encrypt_record` does and writes its envelope straight
// into one buffer: the bytes `write_envelope(to_envelope(...))` gives for the
// same record, without the ciphertext and its base64 each copied into a text
// of their own on the way (documents of many megabytes are sealed so).
Result<Bytes> seal_envelope(std::string_view password, std::span<const std::uint8_t> plaintext);

// The object (or its positional array form) under the shared record rules;
// "keySalt" may be absent; only white space may follow it.
std::expected<EnvelopeJson, support::JsonError> read_envelope(std::string_view text);

// Which base64 member failed to decode first, with the decoder's message.
enum class EnvelopeField { Salt, Nonce, Ciphertext, KeySalt };
struct EnvelopeDecodeError {
  EnvelopeField field;
  std::string message;
};
// Decodes salt, then nonce, then ciphertext, then the key salt when there is
// one; identifiers and lengths are left
// to `decrypt_bytes`.
std::expected<PasswordCiphertext, EnvelopeDecodeError> from_envelope(const EnvelopeJson& envelope);

}  // namespace crypto_core::password
