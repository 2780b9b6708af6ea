#pragma once
// Sealing a message for one contact and opening what a contact sealed: an
// inner cascade over the pairwise protocol sessions, then an outer cascade of
// RSA-OAEP and ML-KEM-1024 hybrid encryption, as a cascade envelope text.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crypto_cascade/bundles.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_cascade/session.hpp"
#include "crypto_cascade/wire.hpp"
#include "crypto_core/cascade.hpp"
#include "crypto_core/layers.hpp"

namespace crypto_cascade::layers {
class MlKemLayer;
}

namespace crypto_cascade {

// Both outer layers hold (contact's public key, own private key); sealing
// reads the first, opening the second.
std::unique_ptr<crypto_core::cascade::RsaHybridLayer> rsa_layer(std::span<const std::uint8_t> public_key,
                                                                std::span<const std::uint8_t> private_key);
std::unique_ptr<layers::MlKemLayer> mlkem_layer(std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> private_key);

// "rsa" then "ml-kem" over the payload.
Result<crypto_core::cascade::CascadedPayload> run_outer_cascade(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> contact_rsa_public,
    std::span<const std::uint8_t> own_rsa_private, std::span<const std::uint8_t> contact_mlkem_public,
    std::span<const std::uint8_t> own_mlkem_private);

// The outer cascade alone, as envelope text; no session is involved.
Result<std::string> seal_outer_for_peer(std::span<const std::uint8_t> payload,
                                        const ProtocolSecrets& secrets,
                                        std::span<const std::uint8_t> own_rsa_private,
                                        const PeerPublicMaterial& contact);

// The bytes inside the outer cascade of a read envelope; malformed base64 is
// "invalid input", layer failures pass through.
Result<Bytes> open_outer_cascade(const wire::CascadeWire& envelope,
                                 std::span<const std::uint8_t> contact_rsa_public,
                                 std::span<const std::uint8_t> own_rsa_private,
                                 std::span<const std::uint8_t> contact_mlkem_public,
                                 std::span<const std::uint8_t> own_mlkem_private);

// A layer record rebuilt for opening: version "1", both sizes 0.
crypto_core::cascade::LayerMetadata named_layer(std::string_view name);

}  // namespace crypto_cascade
