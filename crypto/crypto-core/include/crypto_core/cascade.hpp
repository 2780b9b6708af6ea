#pragma once
// The cascade engine: a byte string sealed through an ordered stack of named
// layers and opened by running them in reverse, plus the chunk codec that
// frames several byte strings into one.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/error.hpp"

namespace crypto_core::cascade {

// What one layer records about one encryption.
struct LayerMetadata {
  std::string algorithm;
  std::string version;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;

  friend bool operator==(const LayerMetadata&, const LayerMetadata&) = default;
};

// One layer's output, and what it takes back to decrypt.
struct EncryptedPayload {
  Bytes ciphertext;
  LayerMetadata metadata;
  Bytes parameters;  // framed by the layer itself; may be empty
};

// A whole cascade's output.
struct CascadedPayload {
  Bytes final_ciphertext;
  std::vector<LayerMetadata> layers;  // in the order the layers ran, innermost first
  Bytes outer_parameters;             // the last layer's parameters, unframed
  std::uint64_t plaintext_size = 0;
  std::uint64_t final_size = 0;
};

// A layer's output framed for the next layer: chunks (parameters,
// ciphertext), the parameters' chunk and its length first.
struct FramedPayload {
  Bytes framed;
  LayerMetadata metadata;
  std::size_t parameters_size = 0;
};

// One layer of a cascade. `encrypt` and `decrypt` leave the layer object as it
// is; layers with protocol state reach it through a cell they share.
class CipherLayer {
 public:
  virtual ~CipherLayer();
  virtual std::string_view name() const = 0;
  virtual Result<EncryptedPayload> encrypt(std::span<const std::uint8_t> data) const = 0;
  // `encrypt`, framed as chunks (parameters, ciphertext) for the layer above.
  // Layers that know their parameters before they encrypt override it to
  // seal straight into the frame, which saves a copy of the message.
  virtual Result<FramedPayload> encrypt_framed(std::span<const std::uint8_t> data) const;
  virtual Result<Bytes> decrypt(const EncryptedPayload& payload) const = 0;
  // As `decrypt`, free to take the payload's buffers over. The cascade opens
  // through this one; layers whose primitive wants the ciphertext as its own
  // byte string override it to move it there instead of copying.
  virtual Result<Bytes> decrypt_owned(EncryptedPayload&& payload) const;
};

class CascadingCipherManager {
 public:
  CascadingCipherManager();
  CascadingCipherManager(CascadingCipherManager&&) noexcept;
  CascadingCipherManager& operator=(CascadingCipherManager&&) noexcept;
  ~CascadingCipherManager();

  // Appends the layer (innermost first). A name already present gives
  // "invalid input"; the offered layer is then released.
  Result<void> add(std::unique_ptr<CipherLayer> layer);
  std::size_t size() const { return layers_.size(); }

  Result<CascadedPayload> encrypt(std::span<const std::uint8_t> data) const;
  Result<Bytes> decrypt(const CascadedPayload& payload) const;
  // Takes the payload's buffers over rather than copying them.
  Result<Bytes> decrypt(CascadedPayload&& payload) const;

 private:
  std::vector<std::unique_ptr<CipherLayer>> layers_;
};

// Each string as a 32-bit big-endian length and its bytes, one after the
// other, without count or header. Strings longer than 4,294,967,295 bytes are
// cut to that length so the length field always matches what follows.
Bytes encode_chunks(std::span<const Bytes> chunks);
Bytes encode_chunks(std::initializer_list<std::span<const std::uint8_t>> chunks);
// The chunks again; truncated framing gives "invalid ciphertext".
Result<std::vector<Bytes>> decode_chunks(std::span<const std::uint8_t> bytes);
// The same, as views into `bytes`.
Result<std::vector<std::span<const std::uint8_t>>> decode_chunk_views(std::span<const std::uint8_t> bytes);

}  // namespace crypto_core::cascade
