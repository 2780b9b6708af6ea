#pragma once
// The two classic cascade layers: a fresh AES-256-GCM key per message, either
// carried in the layer's own parameters or wrapped for an RSA public key.
#include <string>

#include "crypto_core/cascade.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::cascade {

// Parameters: chunks (the 32-byte key, the 12-byte nonce). Whoever reads them
// can open the ciphertext, so this layer only makes sense under other layers.
class EphemeralAesLayer final : public CipherLayer {
 public:
  explicit EphemeralAesLayer(std::string name);
  std::string_view name() const override { return name_; }
  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override;
  Result<FramedPayload> encrypt_framed(std::span<const std::uint8_t> data) const override;
  Result<Bytes> decrypt(const EncryptedPayload& payload) const override;
  Result<Bytes> decrypt_owned(EncryptedPayload&& payload) const override;

 private:
  std::string name_;
};

// Parameters: chunks (the AES key under RSA-OAEP for the public key, the
// 12-byte nonce). `encrypt` reads only the public key and `decrypt` only the
// private key, so the other may be empty. The private key is wiped on release.
class RsaHybridLayer final : public CipherLayer {
 public:
  RsaHybridLayer(std::string name, Bytes public_key, Bytes private_key);
  RsaHybridLayer(const RsaHybridLayer&) = delete;
  RsaHybridLayer& operator=(const RsaHybridLayer&) = delete;

  std::string_view name() const override { return name_; }
  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override;
  Result<FramedPayload> encrypt_framed(std::span<const std::uint8_t> data) const override;
  Result<Bytes> decrypt(const EncryptedPayload& payload) const override;
  Result<Bytes> decrypt_owned(EncryptedPayload&& payload) const override;

 private:
  std::string name_;
  Bytes public_key_;
  support::SecretBytes private_key_;
};

}  // namespace crypto_core::cascade
