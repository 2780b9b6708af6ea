#pragma once
// The messaging protocols as cascade layers. The ratchet and group layers
// reach live state through a cell they share with whoever built them; that
// builder reads the advanced state back once the cascade has run.
#include <cassert>
#include <memory>
#include <string>
#include <utility>

#include "crypto_core/cascade.hpp"
#include "mls_core/group.hpp"
#include "signal_protocol_core/double_ratchet.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_cascade::layers {

using crypto_core::Bytes;
using crypto_core::Result;
using crypto_core::cascade::EncryptedPayload;

// A single-thread cell with a borrow flag: a layer holds its content
// exclusively for one encrypt or decrypt. Taking it twice is a programming
// error; cascades run their layers one after the other.
template <typename T>
class Cell {
 public:
  explicit Cell(T value) : value_(std::move(value)) {}

  class Borrow {
   public:
    explicit Borrow(Cell& cell) : cell_(cell) {
      assert(!cell_.taken_);
      cell_.taken_ = true;
    }
    ~Borrow() { cell_.taken_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    T& operator*() { return cell_.value_; }
    T* operator->() { return &cell_.value_; }

   private:
    Cell& cell_;
  };

  Borrow take() { return Borrow(*this); }
  const T& peek() const {
    assert(!taken_);
    return value_;
  }

 private:
  T value_;
  bool taken_ = false;
};

template <typename T>
using SharedCell = std::shared_ptr<Cell<T>>;

template <typename T>
SharedCell<T> make_cell(T value) {
  return std::make_shared<Cell<T>>(std::move(value));
}

using RatchetCell = SharedCell<signal_protocol_core::DoubleRatchetState>;
using GroupCell = SharedCell<mls_core::MlsGroup>;

// Application messages of the contact's two-member MLS group; no parameters.
class MlsLayer final : public crypto_core::cascade::CipherLayer {
 public:
  static MlsLayer shared(std::string name, GroupCell group) {
    return MlsLayer(std::move(name), std::move(group));
  }
  std::string_view name() const override { return name_; }
  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override;
  Result<crypto_core::cascade::FramedPayload> encrypt_framed(std::span<const std::uint8_t> data) const override;
  Result<Bytes> decrypt(const EncryptedPayload& payload) const override;

 private:
  MlsLayer(std::string name, GroupCell group) : name_(std::move(name)), group_(std::move(group)) {}
  std::string name_;
  GroupCell group_;
};

// Parameters: chunks (ratchet public key, message number, previous chain
// length), both numbers 4 bytes big-endian.
class SignalLayer final : public crypto_core::cascade::CipherLayer {
 public:
  static SignalLayer shared(std::string name, RatchetCell state) {
    return SignalLayer(std::move(name), std::move(state));
  }
  std::string_view name() const override { return name_; }
  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override;
  Result<crypto_core::cascade::FramedPayload> encrypt_framed(std::span<const std::uint8_t> data) const override;
  Result<Bytes> decrypt(const EncryptedPayload& payload) const override;
  Result<Bytes> decrypt_owned(EncryptedPayload&& payload) const override;

 private:
  SignalLayer(std::string name, RatchetCell state) : name_(std::move(name)), state_(std::move(state)) {}
  std::string name_;
  RatchetCell state_;
};

// The same framing over the PQXDH session operations.
class PqxdhLayer final : public crypto_core::cascade::CipherLayer {
 public:
  static PqxdhLayer shared(std::string name, RatchetCell state) {
    return PqxdhLayer(std::move(name), std::move(state));
  }
  std::string_view name() const override { return name_; }
  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override;
  Result<Bytes> decrypt(const EncryptedPayload& payload) const override;
  Result<Bytes> decrypt_owned(EncryptedPayload&& payload) const override;

 private:
  PqxdhLayer(std::string name, RatchetCell state) : name_(std::move(name)), state_(std::move(state)) {}
  std::string name_;
  RatchetCell state_;
};

// Hybrid ML-KEM-1024 encryption to `public_key`; `decrypt` uses
// `private_key`. Parameters: chunks (nonce, salt, KEM ciphertext).
class MlKemLayer final : public crypto_core::cascade::CipherLayer {
 public:
  MlKemLayer(std::string name, Bytes public_key, Bytes private_key);
  MlKemLayer(const MlKemLayer&) = delete;
  MlKemLayer& operator=(const MlKemLayer&) = delete;

  std::string_view name() const override { return name_; }
  Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const override;
  Result<Bytes> decrypt(const EncryptedPayload& payload) const override;
  Result<Bytes> decrypt_owned(EncryptedPayload&& payload) const override;

 private:
  std::string name_;
  Bytes public_key_;
  support::SecretBytes private_key_;
};

}  // namespace crypto_cascade::layers
