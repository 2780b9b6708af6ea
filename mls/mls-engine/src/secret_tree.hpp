#pragma once
// The per-epoch tree of encryption secrets: one handshake and one
// application hash ratchet per member, derived on first use. Consumed node
// secrets are erased; keys of skipped generations are kept for out-of-order
// delivery, at most kMaxBack generations behind the newest one seen.
#include <array>
#include <cstdint>
#include <map>

#include "codec.hpp"
#include "crypto.hpp"

namespace mls_engine {

enum class RatchetType : std::uint8_t { Handshake = 0, Application = 1 };

struct KeyNonce {
  std::uint32_t generation = 0;
  Bytes key;
  Bytes nonce;
};

class SecretTree {
 public:
  static constexpr std::uint32_t kMaxBack = 1000;
  // How far ahead of the next expected generation a message may claim to be.
  static constexpr std::uint32_t kMaxForward = 1u << 16;

  SecretTree() = default;
  SecretTree(crypto::View encryption_secret, std::uint32_t n_leaves);
  SecretTree(const SecretTree&) = default;
  SecretTree& operator=(const SecretTree&) = default;
  SecretTree(SecretTree&&) = default;
  SecretTree& operator=(SecretTree&&) = default;
  ~SecretTree();

  // The next key of our own ratchet; it is used once and forgotten.
  Result<KeyNonce> next(std::uint32_t leaf, RatchetType type);
  // The key of a received generation; each is handed out once.
  Result<KeyNonce> get(std::uint32_t leaf, RatchetType type, std::uint32_t generation);

  std::uint32_t leaf_count() const { return n_leaves_; }

  void write(codec::Writer& w) const;
  void read(codec::Reader& r);

 private:
  struct Ratchet {
    std::uint32_t next_generation = 0;
    Bytes secret;
    std::map<std::uint32_t, KeyNonce> kept;
  };
  Result<std::array<Ratchet, 2>*> ratchets_for(std::uint32_t leaf);
  static Result<KeyNonce> step(Ratchet& r);

  std::uint32_t n_leaves_ = 0;
  std::map<std::uint32_t, Bytes> nodes_;  // node index -> not yet consumed secret
  std::map<std::uint32_t, std::array<Ratchet, 2>> leaves_;
};

// Key and nonce that protect a message's sender data, from the sample of its
// ciphertext.
Result<std::pair<Bytes, Bytes>> sender_data_key_nonce(crypto::View sender_data_secret, crypto::View ciphertext);

}  // namespace mls_engine
