#pragma once
// Users who keep their protocol secrets, sessions and published bundles as
// JSON text, the way the messaging layer does, and seal and open through it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crypto_cascade/peer.hpp"
#include "crypto_core/rsa.hpp"
#include "support/encoding.hpp"

namespace crypto_cascade::testing {

// RSA-4096 generation takes seconds; every test shares the same few keys.
inline const crypto_core::rsa::RsaKeyPair& rsa_key(int which) {
  static std::map<int, crypto_core::rsa::RsaKeyPair> keys;
  auto it = keys.find(which);
  if (it == keys.end()) it = keys.emplace(which, crypto_core::rsa::generate_key_pair().value()).first;
  return it->second;
}

struct User {
  std::string name;
  const crypto_core::rsa::RsaKeyPair* rsa = nullptr;
  std::string secrets_text;
  std::string bundles;
  std::map<std::string, std::string> sessions;  // by contact name

  User(std::string n, int key) : name(std::move(n)), rsa(&rsa_key(key)) {
    auto s = generate_protocol_identity().value();
    store(s);
  }

  void store(const ProtocolSecrets& s) {
    secrets_text = s.to_json().value();
    bundles = s.bundles_json().value();
  }

  // What the messaging layer holds before a call: the stored record after
  // maintenance in memory.
  ProtocolSecrets loaded() const {
    auto s = ProtocolSecrets::from_json(secrets_text).value();
    EXPECT_TRUE(ensure_signed_prekeys(s).has_value());
    return s;
  }

  // The prekey rotation: stores only when maintenance changed something.
  void rotate() {
    auto s = ProtocolSecrets::from_json(secrets_text).value();
    if (ensure_signed_prekeys(s).value()) store(s);
  }

  PeerPublicMaterial material() const {
    return PeerPublicMaterial::from_profile(rsa->public_key, bundles).value();
  }

  ContactSession session_with(const User& contact) const {
    auto it = sessions.find(contact.name);
    return ContactSession::from_json(it == sessions.end() ? "" : it->second).value();
  }
};

inline Result<std::string> seal(User& from, const User& to, std::span<const std::uint8_t> plaintext) {
  ProtocolSecrets secrets = from.loaded();
  ContactSession session = from.session_with(to);
  auto envelope = encrypt_for_peer(plaintext, secrets, from.rsa->private_key, to.material(), session);
  if (envelope) from.sessions[to.name] = session.to_json().value();
  return envelope;
}

inline Result<std::string> seal(User& from, const User& to, std::string_view text) {
  return seal(from, to, support::as_bytes(text));
}

// On failure the values handed in must still be exactly what was loaded.
inline Result<Bytes> open(User& to, const User& from, std::string_view envelope) {
  ProtocolSecrets secrets = to.loaded();
  ContactSession session = to.session_with(from);
  const std::string secrets_before = secrets.to_json().value();
  const std::string session_before = session.to_json().value();
  auto plain = decrypt_from_peer(envelope, secrets, to.rsa->private_key, from.material(), session);
  if (!plain) {
    EXPECT_EQ(secrets.to_json().value(), secrets_before) << to.name << " secrets changed by a failed open";
    EXPECT_EQ(session.to_json().value(), session_before) << to.name << " session changed by a failed open";
    return plain;
  }
  to.sessions[from.name] = session.to_json().value();
  const std::string text = secrets.to_json().value();
  if (text != to.secrets_text) to.store(secrets);
  return plain;
}

}  // namespace crypto_cascade::testing
