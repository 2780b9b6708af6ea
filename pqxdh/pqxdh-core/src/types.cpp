// Construction and the wiping that private records do when released.
#include "pqxdh_core/handshake.hpp"
#include "pqxdh_core/types.hpp"
#include "wipe.hpp"

#include <utility>

namespace pqxdh_core {

using detail::wipe;

// Takes both keys by value and moves them in. A caller that moves its bytes leaves no second copy
// of the private key; one that passes an lvalue keeps its own copy and must wipe it.
EcKeyPair::EcKeyPair(Bytes pk, Bytes sk) : public_key(std::move(pk)), private_key(std::move(sk)) {}
// The old bytes are wiped before the copy, since the copy may free the old buffer or overwrite
// only part of it. With 32 bytes used out of a capacity of 64, all 64 are zeroed. If the copy then
// runs out of memory, the old key is already gone.
EcKeyPair& EcKeyPair::operator=(const EcKeyPair& other) {
  // Without this test a self-assignment would wipe the very bytes it is about to copy.
  if (this != &other) {
    wipe(public_key);
    wipe(private_key);
    public_key = other.public_key;
    private_key = other.private_key;
  }
  return *this;
}
// Moving would release the old buffer with the key still in it, so it is wiped first. The new
// buffers change hands without being copied, which leaves no stray copy of the private key in the
// source.
EcKeyPair& EcKeyPair::operator=(EcKeyPair&& other) noexcept {
  if (this != &other) {
    wipe(public_key);
    wipe(private_key);
    public_key = std::move(other.public_key);
    private_key = std::move(other.private_key);
  }
  return *this;
}
// Runs on moved-from objects too, where the buffers have been handed on and there is no key left
// to wipe.
EcKeyPair::~EcKeyPair() {
  wipe(public_key);
  wipe(private_key);
}

SignedPreKey::SignedPreKey(EcKeyPair kp, Bytes sig, std::uint32_t i)
    : key_pair(std::move(kp)), signature(std::move(sig)), id(i) {}
// `key_pair` is assigned through its own operator, which wipes the old key, so only the signature
// needs wiping here.
SignedPreKey& SignedPreKey::operator=(const SignedPreKey& other) {
  if (this != &other) {
    key_pair = other.key_pair;
    wipe(signature);
    signature = other.signature;
    id = other.id;
  }
  return *this;
}
// The same split as in the copy: the pair wipes itself. The id is a plain number, so it is copied
// and the source keeps its value.
SignedPreKey& SignedPreKey::operator=(SignedPreKey&& other) noexcept {
  if (this != &other) {
    key_pair = std::move(other.key_pair);
    wipe(signature);
    signature = std::move(other.signature);
    id = other.id;
  }
  return *this;
}
// Covers only this type's own fields. The destructor of `key_pair` runs after this body and wipes
// the keys.
SignedPreKey::~SignedPreKey() {
  wipe(signature);
  wipe(id);
}

OneTimePreKey::OneTimePreKey(EcKeyPair kp, std::uint32_t i) : key_pair(std::move(kp)), id(i) {}
// There is no wipe in this body because the only secret is in `key_pair`, whose assignment does
// it; the id is simply overwritten.
OneTimePreKey& OneTimePreKey::operator=(const OneTimePreKey& other) {
  if (this != &other) {
    key_pair = other.key_pair;
    id = other.id;
  }
  return *this;
}
OneTimePreKey& OneTimePreKey::operator=(OneTimePreKey&& other) noexcept {
  if (this != &other) {
    key_pair = std::move(other.key_pair);
    id = other.id;
  }
  return *this;
}
// The id is wiped here and the keys by the destructor of `key_pair`.
OneTimePreKey::~OneTimePreKey() { wipe(id); }

// The argument order is public key, private key, signature. All three are Bytes, so the compiler
// cannot catch a call that swaps them.
PqPreKey::PqPreKey(Bytes pk, Bytes sk, Bytes sig, std::uint32_t i, PqPreKeyKind k)
    : public_key(std::move(pk)), private_key(std::move(sk)), signature(std::move(sig)), id(i),
      kind(k) {}
// This type holds its keys directly rather than in an EcKeyPair, so it must wipe them itself. A
// new secret field would have to be added to both assignments and to the destructor.
PqPreKey& PqPreKey::operator=(const PqPreKey& other) {
  if (this != &other) {
    wipe(public_key);
    wipe(private_key);
    wipe(signature);
    public_key = other.public_key;
    private_key = other.private_key;
    signature = other.signature;
    id = other.id;
    kind = other.kind;
  }
  return *this;
}
PqPreKey& PqPreKey::operator=(PqPreKey&& other) noexcept {
  if (this != &other) {
    wipe(public_key);
    wipe(private_key);
    wipe(signature);
    public_key = std::move(other.public_key);
    private_key = std::move(other.private_key);
    signature = std::move(other.signature);
    id = other.id;
    kind = other.kind;
  }
  return *this;
}
// The private key is freed with this object, so every copy made of a PqPreKey wipes its own bytes
// separately.
PqPreKey::~PqPreKey() {
  wipe(public_key);
  wipe(private_key);
  wipe(signature);
}

PqPreKeyPublic PqPreKey::public_() const { return {public_key, signature, id, kind}; }

// Ciphertext first, then nonce. Both are Bytes, and no length is checked until the value is
// decrypted.
AeadCiphertext::AeadCiphertext(Bytes ct, Bytes n) : ciphertext(std::move(ct)), nonce(std::move(n)) {}
AeadCiphertext& AeadCiphertext::operator=(const AeadCiphertext& other) {
  if (this != &other) {
    wipe(ciphertext);
    wipe(nonce);
    ciphertext = other.ciphertext;
    nonce = other.nonce;
  }
  return *this;
}
AeadCiphertext& AeadCiphertext::operator=(AeadCiphertext&& other) noexcept {
  if (this != &other) {
    wipe(ciphertext);
    wipe(nonce);
    ciphertext = std::move(other.ciphertext);
    nonce = std::move(other.nonce);
  }
  return *this;
}
AeadCiphertext::~AeadCiphertext() {
  wipe(ciphertext);
  wipe(nonce);
}

// Holds the shared key together with the associated data, the two inputs that
// session_from_handshake takes. Both are wiped when the result is replaced or released, so a view
// passed on to a session must not outlive it.
PqxdhResult::PqxdhResult(Bytes sk, Bytes ad)
    : shared_key(std::move(sk)), associated_data(std::move(ad)) {}
PqxdhResult& PqxdhResult::operator=(const PqxdhResult& other) {
  if (this != &other) {
    wipe(shared_key);
    wipe(associated_data);
    shared_key = other.shared_key;
    associated_data = other.associated_data;
  }
  return *this;
}
PqxdhResult& PqxdhResult::operator=(PqxdhResult&& other) noexcept {
  if (this != &other) {
    wipe(shared_key);
    wipe(associated_data);
    shared_key = std::move(other.shared_key);
    associated_data = std::move(other.associated_data);
  }
  return *this;
}
PqxdhResult::~PqxdhResult() {
  wipe(shared_key);
  wipe(associated_data);
}

KemEncapsulation::KemEncapsulation(Bytes ct, Bytes ss)
    : ciphertext(std::move(ct)), shared_secret(std::move(ss)) {}
// Only the shared secret is wiped. The ciphertext is sent to the other side in the initial
// message, so it is overwritten like ordinary data.
KemEncapsulation& KemEncapsulation::operator=(const KemEncapsulation& other) {
  if (this != &other) {
    wipe(shared_secret);
    ciphertext = other.ciphertext;
    shared_secret = other.shared_secret;
  }
  return *this;
}
KemEncapsulation& KemEncapsulation::operator=(KemEncapsulation&& other) noexcept {
  if (this != &other) {
    wipe(shared_secret);
    ciphertext = std::move(other.ciphertext);
    shared_secret = std::move(other.shared_secret);
  }
  return *this;
}
// `ciphertext` is left to its normal release for the same reason as in the assignments.
KemEncapsulation::~KemEncapsulation() { wipe(shared_secret); }

KemKeyPair::KemKeyPair(Bytes pk, Bytes sk) : public_key(std::move(pk)), private_key(std::move(sk)) {}
KemKeyPair& KemKeyPair::operator=(const KemKeyPair& other) {
  if (this != &other) {
    wipe(public_key);
    wipe(private_key);
    public_key = other.public_key;
    private_key = other.private_key;
  }
  return *this;
}
// The pair is wiped before it takes over new buffers, as in EcKeyPair.
KemKeyPair& KemKeyPair::operator=(KemKeyPair&& other) noexcept {
  if (this != &other) {
    wipe(public_key);
    wipe(private_key);
    public_key = std::move(other.public_key);
    private_key = std::move(other.private_key);
  }
  return *this;
}
// generate_pq_prekey moves both halves out on success, so the wipe matters mainly on its failure
// paths, where the private key is still here.
KemKeyPair::~KemKeyPair() {
  wipe(public_key);
  wipe(private_key);
}

}  // namespace pqxdh_core
