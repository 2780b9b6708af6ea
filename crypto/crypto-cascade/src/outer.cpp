/*
 * Wraps a payload in the two outer encryption layers, RSA hybrid and ML-KEM, and opens it again.
 * Sealing and opening build a fresh manager for the call from the contact's public keys and our
 * private keys, so nothing is kept between calls. A sealed result leaves as a JSON envelope, while
 * opening starts from the envelope's base64 texts. The layer names and their order are fixed in
 * the code and must agree between the two directions.
 */
#include "crypto_cascade/layers.hpp"
#include "crypto_cascade/peer.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace crypto_cascade {

using crypto_core::error::Error;
using crypto_core::cascade::CascadedPayload;
using crypto_core::cascade::CascadingCipherManager;

namespace {
// The layers own their keys, so the caller's buffers need not outlive the manager.
Bytes copy(std::span<const std::uint8_t> b) { return Bytes(b.begin(), b.end()); }

Result<CascadingCipherManager> outer_manager(std::span<const std::uint8_t> contact_rsa_public,
                                             std::span<const std::uint8_t> own_rsa_private,
                                             std::span<const std::uint8_t> contact_mlkem_public,
                                             std::span<const std::uint8_t> own_mlkem_private) {
  CascadingCipherManager manager;
  // The order of adding is the order open_outer_cascade spells out in its layer list; a change to
  // one needs the same change to the other.
  SUPPORT_TRY(manager.add(rsa_layer(contact_rsa_public, own_rsa_private)));
  SUPPORT_TRY(manager.add(mlkem_layer(contact_mlkem_public, own_mlkem_private)));
  return manager;
}
}  // namespace

std::unique_ptr<crypto_core::cascade::RsaHybridLayer> rsa_layer(std::span<const std::uint8_t> public_key,
                                                                std::span<const std::uint8_t> private_key) {
  // The name must equal the one open_outer_cascade puts in its layer list; the same holds for
  // "ml-kem" below.
  return std::make_unique<crypto_core::cascade::RsaHybridLayer>("rsa", copy(public_key), copy(private_key));
}

std::unique_ptr<layers::MlKemLayer> mlkem_layer(std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> private_key) {
  return std::make_unique<layers::MlKemLayer>("ml-kem", copy(public_key), copy(private_key));
}

// Takes our private keys as well because the layers are built whole, though MlKemLayer::encrypt
// uses just the public one.
Result<CascadedPayload> run_outer_cascade(std::span<const std::uint8_t> payload,
                                          std::span<const std::uint8_t> contact_rsa_public,
                                          std::span<const std::uint8_t> own_rsa_private,
                                          std::span<const std::uint8_t> contact_mlkem_public,
                                          std::span<const std::uint8_t> own_mlkem_private) {
  SUPPORT_TRY_ASSIGN(auto manager, outer_manager(contact_rsa_public, own_rsa_private,
                                                 contact_mlkem_public, own_mlkem_private));
  return manager.encrypt(payload);
}

// Seals the payload as given, with no inner cascade and no session. decrypt_read_from_peer hands
// such a payload back directly if it recognises it as a group envelope. The ML-KEM private key
// comes from the secrets, while the RSA one is passed separately.
Result<std::string> seal_outer_for_peer(std::span<const std::uint8_t> payload,
                                        const ProtocolSecrets& secrets,
                                        std::span<const std::uint8_t> own_rsa_private,
                                        const PeerPublicMaterial& contact) {
  SUPPORT_TRY_ASSIGN(auto outer, run_outer_cascade(payload, contact.rsa_public_key, own_rsa_private,
                                                   contact.mlkem_public, secrets.mlkem_private));
  return wire::outer_to_json(outer);
}

// Rebuilds metadata for a payload about to be opened: the version is the "1" that the layers
// write, and both sizes stay zero.
crypto_core::cascade::LayerMetadata named_layer(std::string_view name) {
  return {std::string(name), "1", 0, 0};
}

Result<Bytes> open_outer_cascade(std::string_view final_ciphertext, std::string_view outer_parameters,
                                 std::span<const std::uint8_t> contact_rsa_public,
                                 std::span<const std::uint8_t> own_rsa_private,
                                 std::span<const std::uint8_t> contact_mlkem_public,
                                 std::span<const std::uint8_t> own_mlkem_private) {
  // Bad base64 in either text gives InvalidInput before any key is copied or any layer is built.
  auto ciphertext = support::base64_decode_long(final_ciphertext);
  if (!ciphertext) return std::unexpected(Error::InvalidInput);
  auto parameters = support::base64_decode(outer_parameters);
  if (!parameters) return std::unexpected(Error::InvalidInput);
  CascadedPayload payload;
  payload.final_ciphertext = std::move(*ciphertext);
  // Named here, not read from the envelope, so its text has no say in which outer layers are
  // opened.
  payload.layers = {named_layer("rsa"), named_layer("ml-kem")};
  payload.outer_parameters = std::move(*parameters);
  SUPPORT_TRY_ASSIGN(auto manager, outer_manager(contact_rsa_public, own_rsa_private,
                                                 contact_mlkem_public, own_mlkem_private));
  // Moved in, so the manager may reuse the ciphertext's buffer.
  return manager.decrypt(std::move(payload));
}

// Forwards the record's two texts to the form above; nothing else in the envelope is consulted.
Result<Bytes> open_outer_cascade(const wire::CascadeWire& envelope,
                                 std::span<const std::uint8_t> contact_rsa_public,
                                 std::span<const std::uint8_t> own_rsa_private,
                                 std::span<const std::uint8_t> contact_mlkem_public,
                                 std::span<const std::uint8_t> own_mlkem_private) {
  return open_outer_cascade(envelope.final_ciphertext, envelope.outer_parameters, contact_rsa_public,
                            own_rsa_private, contact_mlkem_public, own_mlkem_private);
}

}  // namespace crypto_cascade
