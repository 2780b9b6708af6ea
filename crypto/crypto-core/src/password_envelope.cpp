/*
 * Writes and reads the JSON form of a password-encrypted record, with its binary fields in base64.
 * seal_envelope goes from plaintext to finished document in one call, while to_envelope and
 * write_envelope do it in two steps for a record that is already sealed. In the other direction
 * read_envelope checks the JSON shape and from_envelope decodes the base64. Neither judges
 * versions or field sizes; decrypt_bytes does that when the record is opened.
 */
#include "crypto_core/password_envelope.hpp"

#include "crypto_core/aes.hpp"
#include "crypto_core/random.hpp"
#include "support/encoding.hpp"
#include "support/record.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::password {

using error::Error;

Result<Bytes> seal_envelope(std::string_view password, std::span<const std::uint8_t> plaintext) {
  // Supplies the record's key with the two salts needed to derive it again, and refuses an empty
  // password.
  auto fresh = new_record_key(password);
  if (!fresh) return std::unexpected(fresh.error());
  const support::SecretBytes& key = fresh->key;
  auto nonce = random::bytes(aes::nonce_size);
  if (!nonce) return std::unexpected(Error::RandomnessFailure);
  // seal_to writes into the space it is given, so the buffer is sized beforehand for the plaintext
  // and its tag.
  Bytes sealed(plaintext.size() + aes::tag_size);
  if (auto r = aes::seal_to(key, *nonce, {}, plaintext, sealed); !r) return std::unexpected(r.error());

  // Layout and field order repeat those of write_envelope, so a change to one belongs in the
  // other. decrypt_bytes accepts version 2 only together with kdf 2, aead 1 and a key salt.
  std::string head = "{\n";
  head += "  \"version\": 2,\n";
  head += "  \"kdf\": 2,\n";
  head += "  \"aead\": 1,\n";
  head += "  \"salt\": \"" + support::base64_encode(fresh->salt) + "\",\n";
  head += "  \"nonce\": \"" + support::base64_encode(*nonce) + "\",\n";
  head += "  \"ciphertext\": \"";
  const std::string tail = "\",\n  \"keySalt\": \"" + support::base64_encode(fresh->key_salt) + "\"\n}";
  // Base64 needs no escapes in a JSON string: it is written as it stands.
  Bytes out(head.size() + support::base64_encoded_size(sealed.size()) + tail.size());
  // out has exactly the size of the three parts, so each write must begin where the one before
  // ended; base64_encode_to returns the number of characters it wrote.
  auto* at = reinterpret_cast<char*>(out.data());
  at = std::copy(head.begin(), head.end(), at);
  at += support::base64_encode_to(sealed, at);
  std::copy(tail.begin(), tail.end(), at);
  return out;
}

// An empty key salt stays an empty string, which write_envelope takes as the sign to leave the
// field out.
EnvelopeJson to_envelope(const PasswordCiphertext& record) {
  return EnvelopeJson{record.version,
                      record.kdf,
                      record.aead,
                      support::base64_encode(record.salt),
                      support::base64_encode(record.nonce),
                      support::base64_encode(record.ciphertext),
                      record.key_salt.empty() ? std::string() : support::base64_encode(record.key_salt)};
}

std::string write_envelope(const EnvelopeJson& e) {
  // One buffer of the final size: the ciphertext is as long as the
  // document, often megabytes.
  std::string out;
  // The 128 is an allowance for labels, numbers and key salt. Too small a value would cost a
  // reallocation but not change the text.
  out.reserve(e.salt.size() + e.nonce.size() + e.ciphertext.size() + 128);
  out += "{\n";
  out += "  \"version\": " + std::to_string(e.version) + ",\n";
  out += "  \"kdf\": " + std::to_string(e.kdf) + ",\n";
  out += "  \"aead\": " + std::to_string(e.aead) + ",\n";
  out += "  \"salt\": ";
  support::append_json_string(out, e.salt);
  out += ",\n  \"nonce\": ";
  support::append_json_string(out, e.nonce);
  out += ",\n  \"ciphertext\": ";
  support::append_json_string(out, e.ciphertext);
  // Version 1 records have no key salt and are written without the field, which read_envelope
  // treats as optional.
  if (!e.key_salt.empty()) {
    out += ",\n  \"keySalt\": ";
    support::append_json_string(out, e.key_salt);
  }
  out += "\n}";
  return out;
}

std::expected<EnvelopeJson, support::JsonError> read_envelope(std::string_view text) {
  auto doc = support::parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  EnvelopeJson e;
  // Read apart from the other fields because it may be absent. A missing field and an empty string
  // both end as an empty key_salt.
  std::optional<std::string> key_salt;
  auto r = support::read_record(*doc, "struct EnvelopeJson",
                                {support::required("version", e.version),
                                 support::required("kdf", e.kdf),
                                 support::required("aead", e.aead),
                                 support::required("salt", e.salt),
                                 support::required("nonce", e.nonce),
                                 support::required("ciphertext", e.ciphertext),
                                 support::optional("keySalt", key_salt)});
  if (!r) return std::unexpected(r.error());
  if (key_salt) e.key_salt = std::move(*key_salt);
  return e;
}

// Stops at the first field that does not decode and names it in the error, in the order salt,
// nonce, ciphertext, key salt.
std::expected<PasswordCiphertext, EnvelopeDecodeError> from_envelope(const EnvelopeJson& e) {
  PasswordCiphertext out;
  out.version = e.version;
  out.kdf = e.kdf;
  out.aead = e.aead;
  auto salt = support::base64_decode(e.salt);
  if (!salt) return std::unexpected(EnvelopeDecodeError{EnvelopeField::Salt, salt.error()});
  auto nonce = support::base64_decode(e.nonce);
  if (!nonce) return std::unexpected(EnvelopeDecodeError{EnvelopeField::Nonce, nonce.error()});
  auto ct = support::base64_decode(e.ciphertext);
  if (!ct) return std::unexpected(EnvelopeDecodeError{EnvelopeField::Ciphertext, ct.error()});
  out.salt = std::move(*salt);
  out.nonce = std::move(*nonce);
  out.ciphertext = std::move(*ct);
  // An empty key salt is left empty, as decrypt_bytes requires of a version 1 record.
  if (!e.key_salt.empty()) {
    auto key_salt = support::base64_decode(e.key_salt);
    if (!key_salt) return std::unexpected(EnvelopeDecodeError{EnvelopeField::KeySalt, key_salt.error()});
    out.key_salt = std::move(*key_salt);
  }
  return out;
}

}  // namespace crypto_core::password
