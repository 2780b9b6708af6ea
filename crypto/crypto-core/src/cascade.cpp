/*
 * Runs data through an ordered stack of cipher layers and back. Encryption hands each layer the
 * framed output of the one before, a frame being a layer's parameters and ciphertext as two
 * length-prefixed chunks; the last layer's parts stay separate in the result. Decryption walks the
 * layers in reverse and splits each opened frame into the parameters and ciphertext of the next
 * layer inward. One metadata record per layer goes with the payload and ties it to the order in
 * which the layers were added.
 */
#include "crypto_core/cascade.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/encoding.hpp"
#include "support/secret_bytes.hpp"

namespace crypto_core::cascade {

using error::Error;

CipherLayer::~CipherLayer() = default;

// Fallback for a layer without an in-place opening: the named payload binds to decrypt's const
// reference, so nothing is moved out of it.
Result<Bytes> CipherLayer::decrypt_owned(EncryptedPayload&& payload) const { return decrypt(payload); }

// Fallback that copies both parts of encrypt's result into one frame. parameters_size counts the
// parameter bytes alone, without their 4-byte length.
Result<FramedPayload> CipherLayer::encrypt_framed(std::span<const std::uint8_t> data) const {
  auto step = encrypt(data);
  if (!step) return std::unexpected(step.error());
  FramedPayload out;
  out.parameters_size = step->parameters.size();
  out.framed = encode_chunks({step->parameters, step->ciphertext});
  out.metadata = std::move(step->metadata);
  // The frame now has its own copy of the parameters, so this one, which may hold a key, is
  // cleared before it is freed.
  support::secure_wipe(step->parameters);
  return out;
}

CascadingCipherManager::CascadingCipherManager() = default;
CascadingCipherManager::CascadingCipherManager(CascadingCipherManager&&) noexcept = default;
CascadingCipherManager& CascadingCipherManager::operator=(CascadingCipherManager&&) noexcept =
    default;
CascadingCipherManager::~CascadingCipherManager() = default;

// Takes ownership, and the order of calls becomes the order of encryption. Names must be unique
// because decrypt matches each record to its layer by name.
Result<void> CascadingCipherManager::add(std::unique_ptr<CipherLayer> layer) {
  if (!layer) return std::unexpected(Error::InvalidInput);
  const std::string_view name = layer->name();
  for (const auto& existing : layers_)
    if (existing->name() == name) return std::unexpected(Error::InvalidInput);
  layers_.push_back(std::move(layer));
  return {};
}

Result<CascadedPayload> CascadingCipherManager::encrypt(std::span<const std::uint8_t> data) const {
  if (layers_.empty()) return std::unexpected(Error::InvalidInput);
  CascadedPayload out;
  out.layers.reserve(layers_.size());
  // The first layer reads the caller's bytes where they are; later layers
  // read the framed output of the one before. Its parameters can hold keys
  // (the ephemeral AES layer carries its own) and are wiped; the ciphertext
  // after them is no secret, and wiping its megabytes on every layer costs as
  // much as the layer's cipher.
  Bytes current;
  // Counts the bytes at the front of current that need wiping. It stays 0 until a frame is stored,
  // so the first drop_current wipes nothing.
  std::size_t secret_prefix = 0;
  auto drop_current = [&] {
    support::secure_wipe(current.data(), secret_prefix);
    current = Bytes();
  };
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    // From the second layer on, input is a view into current, so current may be dropped only after
    // the layer's call has returned.
    const std::span<const std::uint8_t> input = i == 0 ? data : std::span<const std::uint8_t>(current);
    if (i + 1 < layers_.size()) {
      auto step = layers_[i]->encrypt_framed(input);
      // Comes before the error check so that the previous frame's parameters are wiped on failure
      // too.
      drop_current();
      if (!step) return std::unexpected(step.error());
      out.layers.push_back(std::move(step->metadata));
      // Covers the first length field and the parameters: 52 bytes of parameters make a prefix of
      // 4 + 52 = 56.
      secret_prefix = 4 + step->parameters_size;
      current = std::move(step->framed);
    } else {
      // Nothing reads the last layer's output as input, so it is not framed.
      auto step = layers_[i]->encrypt(input);
      drop_current();
      if (!step) return std::unexpected(step.error());
      out.layers.push_back(std::move(step->metadata));
      out.final_ciphertext = std::move(step->ciphertext);
      out.outer_parameters = std::move(step->parameters);
    }
  }
  out.plaintext_size = data.size();
  out.final_size = out.final_ciphertext.size();
  return out;
}

// The checks run before the copy so that a payload that does not fit is refused without
// duplicating its ciphertext. The temporary then selects the overload that consumes its argument.
Result<Bytes> CascadingCipherManager::decrypt(const CascadedPayload& payload) const {
  if (layers_.empty()) return std::unexpected(Error::InvalidInput);
  if (payload.layers.size() != layers_.size()) return std::unexpected(Error::InvalidCiphertext);
  return decrypt(CascadedPayload(payload));
}

Result<Bytes> CascadingCipherManager::decrypt(CascadedPayload&& payload) const {
  if (layers_.empty()) return std::unexpected(Error::InvalidInput);
  if (payload.layers.size() != layers_.size()) return std::unexpected(Error::InvalidCiphertext);
  Bytes ciphertext = std::move(payload.final_ciphertext);
  Bytes parameters = std::move(payload.outer_parameters);
  // The test compares before it decrements, so three layers give i = 2, 1, 0 and the unsigned
  // index never wraps inside the body.
  for (std::size_t i = layers_.size(); i-- > 0;) {
    const CipherLayer& layer = *layers_[i];
    const LayerMetadata& record = payload.layers[i];
    // The record at this position must name the layer at the same position, so a stack built in
    // another order is refused before the wrong layer gets the data.
    if (record.algorithm != layer.name()) return std::unexpected(Error::InvalidCiphertext);
    auto opened = layer.decrypt_owned(EncryptedPayload{std::move(ciphertext), record, std::move(parameters)});
    if (!opened) return std::unexpected(opened.error());
    // The first layer encrypted the caller's bytes and not a frame, so its output is returned
    // without being split.
    if (i == 0) return std::move(*opened);
    // The views point into the opened buffer, which must stay unmoved and unchanged until both
    // have been used.
    auto chunks = decode_chunk_views(*opened);
    if (!chunks || chunks->size() != 2) {
      support::secure_wipe(*opened);
      return std::unexpected(Error::InvalidCiphertext);
    }
    // Copied out before the wipe below, which clears the very bytes this view refers to.
    parameters.assign((*chunks)[0].begin(), (*chunks)[0].end());
    // The next ciphertext is slid to the front of the opened bytes rather than
    // copied out; what stood before it (the parameters can hold keys) is
    // wiped first, so no copy of it is left in the buffer.
    const auto start = static_cast<std::size_t>((*chunks)[1].data() - opened->data());
    // start includes both length fields, so 52 bytes of parameters give 4 + 52 + 4 = 60. The size
    // is read now, while the view still describes the buffer.
    const std::size_t size = (*chunks)[1].size();
    support::secure_wipe(opened->data(), start);
    // Source and target overlap whenever the ciphertext is longer than start, which memmove allows
    // and memcpy does not.
    if (size != 0) std::memmove(opened->data(), opened->data() + start, size);
    opened->resize(size);
    ciphertext = std::move(*opened);
  }
  return std::unexpected(Error::InvalidInput);  // unreachable: there is at least one layer
}

namespace {

void append_chunk(Bytes& out, std::span<const std::uint8_t> chunk) {
  const std::size_t n =
      std::min<std::size_t>(chunk.size(), std::numeric_limits<std::uint32_t>::max());
  // The length goes first as four bytes, highest first: 300 becomes 00 00 01 2C.
  // decode_chunk_views and seal_framed depend on the same layout.
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
}

template <typename Range>
Bytes encode_range(const Range& chunks) {
  // Reserving the whole size up front keeps the appends from reallocating, which would leave freed
  // copies of any key bytes already written.
  std::size_t total = 0;
  for (const auto& c : chunks) total += 4 + c.size();
  Bytes out;
  out.reserve(total);
  for (const auto& c : chunks) append_chunk(out, c);
  return out;
}

}  // namespace

Bytes encode_chunks(std::span<const Bytes> chunks) { return encode_range(chunks); }

Bytes encode_chunks(std::initializer_list<std::span<const std::uint8_t>> chunks) {
  return encode_range(chunks);
}

// The returned spans borrow from bytes and are valid only as long as that buffer. Empty input
// gives an empty list and no error, so callers check the number of chunks themselves. For example,
// 00 00 00 01 AA 00 00 00 00 gives a one-byte chunk and an empty one.
Result<std::vector<std::span<const std::uint8_t>>> decode_chunk_views(std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) return std::unexpected(Error::InvalidCiphertext);
    const std::size_t n = (std::size_t{bytes[pos]} << 24) | (std::size_t{bytes[pos + 1]} << 16) |
                          (std::size_t{bytes[pos + 2]} << 8) | std::size_t{bytes[pos + 3]};
    pos += 4;
    // pos never passes the end, so the subtraction cannot wrap, whereas adding a large n to pos
    // could where size_t has 32 bits.
    if (bytes.size() - pos < n) return std::unexpected(Error::InvalidCiphertext);
    out.push_back(bytes.subspan(pos, n));
    pos += n;
  }
  return out;
}

// Copies each chunk, for callers whose parts must outlive the input or be moved elsewhere.
Result<std::vector<Bytes>> decode_chunks(std::span<const std::uint8_t> bytes) {
  auto views = decode_chunk_views(bytes);
  if (!views) return std::unexpected(views.error());
  std::vector<Bytes> out;
  out.reserve(views->size());
  for (auto view : *views) out.emplace_back(view.begin(), view.end());
  return out;
}

}  // namespace crypto_core::cascade
