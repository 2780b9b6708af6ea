/*
 * Ownership rules for the buffers of key pairs, encapsulation results and hybrid records.
 * Constructors take their buffers by value and move them in; assignments and destructors pass the
 * old buffers through wipe() first, so their storage is zeroed before the vector can release or
 * reuse it.
 */
#include "ml_kem_core/types.hpp"

#include <utility>

#include "support/encoding.hpp"
#include "wipe.hpp"

namespace ml_kem_core {

void wipe(Bytes& bytes) noexcept {
  // Growing to capacity() cannot reallocate, so the existing storage is what gets zeroed. It also
  // brings bytes past the old size, left behind by an earlier shrink, within reach of the wipe.
  bytes.resize(bytes.capacity());
  support::secure_wipe(bytes);
}

KeyPair::KeyPair(Bytes pk, Bytes sk) : public_key(std::move(pk)), private_key(std::move(sk)) {}
KeyPair& KeyPair::operator=(const KeyPair& other) {
  // Without this test, self-assignment would wipe the source before it is copied.
  if (this != &other) {
    // Vector assignment may free or overwrite the old storage without zeroing it, so the wipe has
    // to come first. If the copy then throws, the old key is already gone.
    wipe(public_key);
    wipe(private_key);
    public_key = other.public_key;
    private_key = other.private_key;
  }
  return *this;
}
KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
  if (this != &other) {
    // Moving in a new buffer drops the old one, which therefore has to be zeroed beforehand.
    wipe(public_key);
    wipe(private_key);
    public_key = std::move(other.public_key);
    private_key = std::move(other.private_key);
  }
  return *this;
}
// Each copy owns separate buffers and wipes its own. A moved-from pair has nothing left to clear.
KeyPair::~KeyPair() {
  wipe(public_key);
  wipe(private_key);
}

EncapsulationResult::EncapsulationResult(Bytes ct, Bytes ss)
    : ciphertext(std::move(ct)), shared_secret(std::move(ss)) {}
EncapsulationResult& EncapsulationResult::operator=(const EncapsulationResult& other) {
  if (this != &other) {
    // Same order as in KeyPair: wipe, then copy.
    wipe(ciphertext);
    wipe(shared_secret);
    ciphertext = other.ciphertext;
    shared_secret = other.shared_secret;
  }
  return *this;
}
EncapsulationResult& EncapsulationResult::operator=(EncapsulationResult&& other) noexcept {
  if (this != &other) {
    wipe(ciphertext);
    wipe(shared_secret);
    ciphertext = std::move(other.ciphertext);
    shared_secret = std::move(other.shared_secret);
  }
  return *this;
}
EncapsulationResult::~EncapsulationResult() {
  wipe(ciphertext);
  wipe(shared_secret);
}

HybridCiphertext::HybridCiphertext(Bytes ct, Bytes n, Bytes s, Bytes kem_ct)
    : ciphertext(std::move(ct)), nonce(std::move(n)), salt(std::move(s)), kem_ciphertext(std::move(kem_ct)) {}
HybridCiphertext& HybridCiphertext::operator=(const HybridCiphertext& other) {
  if (this != &other) {
    // All four fields are wiped before the first copy, so a throw midway leaves no old field
    // behind.
    wipe(ciphertext);
    wipe(nonce);
    wipe(salt);
    wipe(kem_ciphertext);
    ciphertext = other.ciphertext;
    nonce = other.nonce;
    salt = other.salt;
    kem_ciphertext = other.kem_ciphertext;
  }
  return *this;
}
HybridCiphertext& HybridCiphertext::operator=(HybridCiphertext&& other) noexcept {
  if (this != &other) {
    wipe(ciphertext);
    wipe(nonce);
    wipe(salt);
    wipe(kem_ciphertext);
    ciphertext = std::move(other.ciphertext);
    nonce = std::move(other.nonce);
    salt = std::move(other.salt);
    kem_ciphertext = std::move(other.kem_ciphertext);
  }
  return *this;
}
HybridCiphertext::~HybridCiphertext() {
  wipe(ciphertext);
  wipe(nonce);
  wipe(salt);
  wipe(kem_ciphertext);
}

}  // namespace ml_kem_core
