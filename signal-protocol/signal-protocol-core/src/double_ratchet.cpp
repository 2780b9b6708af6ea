/*
 * Turns a shared secret into one AES-256-GCM key per message and keeps two peers' chains in step
 * when messages arrive late or out of order. Encryption takes a key from the sending chain, seals,
 * then moves the chain on. Decryption tries a stored skipped key first, then the current receiving
 * chain, and otherwise skips ahead or makes a DH step before opening. The state carries everything
 * between calls, so the peers must start from the same secret and associated data, one as
 * initiator and one as responder. Nothing here locks, so calls on one state must not overlap.
 */
#include "signal_protocol_core/double_ratchet.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "crypto_core/aes.hpp"
#include "primitives.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace signal_protocol_core {

namespace {

using detail::text_bytes;
using detail::fatal;

// Both peers must use identical labels: changing one of these five strings changes the keys
// derived with it, so messages from a peer still using the old ones no longer open.
constexpr std::string_view kRootSalt = "Morvik_QP_Tundesh";
constexpr std::string_view kMessageKeySalt = "Pelvor_Quandry_Fimb";
constexpr std::string_view kMessageKeyInfo = "Signal_DoubleRatchet_MessageKey";
constexpr std::string_view kChainKeySalt = "Tobrek_Vunqo_Herp";
constexpr std::string_view kChainKeyInfo = "Signal_DoubleRatchet_ChainKey";

constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;
// 4294967295 is refused as a message number in both directions, so adding one to an accepted
// number cannot wrap to 0. The last number that can be sent is 4294967294.
constexpr std::uint32_t kNoMessageNumber = std::numeric_limits<std::uint32_t>::max();

// The callers ask for 32 or 64 bytes, far below the HKDF limit of 8160, so an error here ends the
// program instead of reaching them.
Bytes derive_or_die(std::string_view salt, ByteView ikm, ByteView info, std::size_t length) {
  auto out = hkdf_derive(text_bytes(salt), ikm, info, length);
  if (!out) fatal("HKDF expand with short output cannot fail");
  return std::move(*out);
}

// KDF_RK: the root key is the input key material and the DH output the info.
// Returns (new root key, new chain key).
std::pair<SecretBytes, SecretBytes> root_step(ByteView root_key, ByteView dh_output) {
  // One 64-byte expansion is split in half: bytes 0 to 31 are the new root key, bytes 32 to 63 the
  // chain key. Both peers must split it the same way.
  const SecretBytes out = derive_or_die(kRootSalt, root_key, dh_output, 64);
  return {SecretBytes(out.begin(), out.begin() + 32), SecretBytes(out.begin() + 32, out.end())};
}

// Map and order list must lose the id together, or a later eviction would pass over a stale id
// without freeing a slot. The id must not refer to an element of skipped_key_order, because
// std::remove shifts the elements while it compares.
void forget_skipped(DoubleRatchetState& state, const std::string& id) {
  state.skipped_message_keys.erase(id);
  auto& order = state.skipped_key_order;
  order.erase(std::remove(order.begin(), order.end(), id), order.end());
}

Result<Bytes> open_with_key(ByteView associated_data, const DoubleRatchetMessage& message, ByteView message_key,
                            Bytes* own);

// The last step of every decryption: the message must be the next one of
// the current receiving chain. Leaves the state untouched on failure.
Result<Bytes> open_from_receiving_chain(DoubleRatchetState& state, const DoubleRatchetMessage& message,
                                        Bytes* own) {
  if (!state.receiving_chain_key)
    return std::unexpected(SignalError::invalid_input("No receiving chain key available"));
  const std::uint32_t n = message.message_number;
  // Numbers below the counter also end here: a repeat of message 4 when 7 is expected, its key no
  // longer stored, is refused before any key is derived.
  if (n != state.receiving_message_number)
    return std::unexpected(SignalError::invalid_input(
        "Message number mismatch: expected " + std::to_string(state.receiving_message_number) +
        ", got " + std::to_string(n)));
  if (n == kNoMessageNumber)
    return std::unexpected(SignalError::invalid_input("Receiving message number overflow"));
  const SecretBytes message_key = derive_message_key(*state.receiving_chain_key);
  SecretBytes next = derive_next_chain_key(*state.receiving_chain_key);
  auto plaintext = open_with_key(state.associated_data, message, message_key, own);
  if (!plaintext) return plaintext;
  // The chain moves on only after the tag has verified, so a forged message cannot use up the key
  // that the genuine one with the same number needs.
  state.receiving_chain_key = std::move(next);
  state.receiving_message_number = n + 1;
  return plaintext;
}

}  // namespace

// Message numbers restart at 0 in each chain, so the ratchet key must be part of the id. These ids
// are map keys in the stored state; changing their format would make keys saved earlier impossible
// to find.
std::string skipped_key_id(ByteView ratchet_public_key, std::uint32_t message_number) {
  return support::hex_encode(ratchet_public_key) + ":" + std::to_string(message_number);
}

// The message key and the next chain key come from the same chain key but under different salts
// and infos, so knowing a message key does not reveal the chain that follows.
Bytes derive_message_key(ByteView chain_key) {
  return derive_or_die(kMessageKeySalt, chain_key, text_bytes(kMessageKeyInfo), 32);
}

Bytes derive_next_chain_key(ByteView chain_key) {
  return derive_or_die(kChainKeySalt, chain_key, text_bytes(kChainKeyInfo), 32);
}

// Binds the header fields to the ciphertext: changing the ratchet key or either number makes the
// tag fail. With 64 bytes of associated data and a 32-byte key the result is 104 bytes.
Bytes build_message_aad(ByteView associated_data, ByteView ratchet_public_key,
                        std::uint32_t message_number, std::uint32_t previous_chain_length) {
  Bytes aad;
  aad.reserve(associated_data.size() + ratchet_public_key.size() + 8);
  aad.insert(aad.end(), associated_data.begin(), associated_data.end());
  aad.insert(aad.end(), ratchet_public_key.begin(), ratchet_public_key.end());
  // Both numbers are written as four big-endian bytes, message number first, so 258 becomes 0, 0,
  // 1, 2. Sender and receiver must agree on this order.
  for (std::uint32_t v : {message_number, previous_chain_length})
    for (int shift = 24; shift >= 0; shift -= 8) aad.push_back(static_cast<std::uint8_t>(v >> shift));
  return aad;
}

namespace {

// `own`, when given, is the message's own ciphertext, which the caller hands
// over: the message opens in it, so a message of megabytes needs no second
// buffer. On a failure it is wiped.
Result<Bytes> open_with_key(ByteView associated_data, const DoubleRatchetMessage& message, ByteView message_key,
                            Bytes* own) {
  const Bytes& c = message.ciphertext;
  if (c.size() < kNonceLength)
    return std::unexpected(SignalError::decryption("Ciphertext too short for nonce"));
  // The smallest message accepted is 28 bytes, nonce and tag around an empty plaintext. These
  // checks also keep the first and subspan calls below within bounds.
  if (c.size() < kNonceLength + kTagLength)
    return std::unexpected(SignalError::decryption("Ciphertext too short for tag"));
  const ByteView all(c);
  const Bytes aad = build_message_aad(associated_data, message.dh_public, message.message_number,
                                      message.previous_chain_length);
  // A stored skipped key of another length can only come from a damaged state.
  if (message_key.size() != crypto_core::aes::key_size)
    return std::unexpected(
        SignalError::decryption("AES-GCM decryption failed: message key must be 32 bytes"));
  if (own != nullptr) {
    auto opened = crypto_core::aes::open_in_place(message_key, all.first(kNonceLength), aad,
                                                  std::span<std::uint8_t>(*own).subspan(kNonceLength));
    if (!opened)
      return std::unexpected(SignalError::decryption("AES-GCM decryption failed: authentication failed"));
    const std::size_t size = opened->size();
    // The plaintext was opened behind the nonce, so it moves to the front of the same buffer; the
    // ranges may overlap, hence memmove. For a 284-byte ciphertext, 256 bytes shift down by 12 and
    // the vector shrinks to 256.
    std::memmove(own->data(), opened->data(), size);
    own->resize(size);
    return std::move(*own);
  }
  auto plain = crypto_core::aes::open(message_key, all.first(kNonceLength), aad,
                                      all.subspan(kNonceLength));
  if (!plain)
    return std::unexpected(SignalError::decryption("AES-GCM decryption failed: authentication failed"));
  return std::move(*plain);
}

}  // namespace

Result<Bytes> decrypt_with_key(ByteView associated_data, const DoubleRatchetMessage& message,
                               ByteView message_key) {
  return open_with_key(associated_data, message, message_key, nullptr);
}

Result<DoubleRatchetState> initialize_double_ratchet(ByteView shared_secret,
                                                     ByteView associated_data,
                                                     const RatchetRole& role) {
  if (shared_secret.size() != 32)
    return std::unexpected(SignalError::invalid_input("Shared secret must be 32 bytes"));
  if (associated_data.empty())
    return std::unexpected(
        SignalError::invalid_input("Associated data must be non-empty (IK_A || IK_B)"));
  DoubleRatchetState state;
  state.root_key.assign(shared_secret.begin(), shared_secret.end());
  state.associated_data.assign(associated_data.begin(), associated_data.end());

  if (const auto* initiator = std::get_if<RatchetRole::Initiator>(&role.role)) {
    const Bytes& remote = initiator->remote_public_key;
    if (remote.size() != 32)
      return std::unexpected(SignalError::invalid_input("Remote SPK public must be 32 bytes"));
    KeyPair own = generate_x25519_keypair_internal();
    // The responder reaches the same root and chain from its prekey and this new public key, in
    // the first half of its DH step when the first message arrives.
    SUPPORT_TRY_ASSIGN(const SecretBytes dh, x25519_ecdh(own.private_key, remote));
    auto [root, chain] = root_step(shared_secret, dh);
    state.root_key = std::move(root);
    state.sending_chain_key = std::move(chain);
    state.sending_dh_keypair = std::move(own);
    // Recorded although no receiving chain exists yet. The responder replaces its prekey pair
    // before it first sends, so its reply carries a different key and starts a new chain here.
    state.receiving_dh_public_key = remote;
  } else {
    const KeyPair& local = std::get<RatchetRole::Responder>(role.role).local_keypair;
    if (local.public_key.size() != 32 || local.private_key.size() != 32)
      return std::unexpected(
          SignalError::invalid_input("Local SPK keypair must be 32-byte keys"));
    // Only the root key and the prekey pair are set: until a first message has been decrypted
    // there is no sending chain, and encryption returns an error.
    state.sending_dh_keypair = local;
  }
  return state;
}

Result<DoubleRatchetMessage> double_ratchet_encrypt_internal(DoubleRatchetState& state,
                                                             ByteView plaintext) {
  return double_ratchet_encrypt_after(state, 0, plaintext);
}

Result<DoubleRatchetMessage> double_ratchet_encrypt_after(DoubleRatchetState& state, std::size_t headroom,
                                                          ByteView plaintext) {
  if (state.sending_message_number == kNoMessageNumber)
    return std::unexpected(SignalError::invalid_input("Sending message number overflow"));
  if (!state.sending_chain_key)
    return std::unexpected(SignalError::invalid_input("No sending chain key available"));
  if (!state.sending_dh_keypair)
    return std::unexpected(SignalError::invalid_input("No sending DH keypair available"));

  // From here on no error is returned, which is how a failed call leaves the state as it was: the
  // checks all come before the first change.
  const SecretBytes message_key = derive_message_key(*state.sending_chain_key);
  const Bytes& own_public = state.sending_dh_keypair->public_key;
  const Bytes aad = build_message_aad(state.associated_data, own_public,
                                      state.sending_message_number, state.previous_chain_length);
  DoubleRatchetMessage message;
  // The nonce, then the message sealed straight in behind it: a message can
  // be megabytes, and a buffer of its own would be copied and wiped again.
  message.ciphertext.resize(headroom + kNonceLength + plaintext.size() + kTagLength);
  const std::span<std::uint8_t> all = std::span<std::uint8_t>(message.ciphertext).subspan(headroom);
  detail::random_bytes(all.data(), kNonceLength);
  auto sealed = crypto_core::aes::seal_to(message_key, all.first(kNonceLength), aad, plaintext,
                                          all.subspan(kNonceLength));
  if (!sealed) fatal("AES-GCM encrypt with valid key cannot fail");

  // The chain advances only now that the message is sealed, so each key serves one message. The
  // header fields copied below must equal those put into the AAD above, because the receiver
  // rebuilds the AAD from them.
  state.sending_chain_key = derive_next_chain_key(*state.sending_chain_key);
  message.dh_public = own_public;
  message.message_number = state.sending_message_number;
  message.previous_chain_length = state.previous_chain_length;
  state.sending_message_number += 1;
  return message;
}

Result<void> perform_dh_ratchet_step(DoubleRatchetState& state, ByteView remote_public_key) {
  if (!state.sending_dh_keypair)
    return std::unexpected(SignalError::invalid_input(
        "DH ratchet requires a local ratchet keypair (responder must seed SPK)"));
  // The first exchange pairs the old private key with the peer's new public key and gives the
  // receiving chain, matching the sending chain the peer derived. The second uses a fresh key pair
  // and gives the sending chain. Each advances the root key, so their order must not change.
  SUPPORT_TRY_ASSIGN(const SecretBytes dh1,
                     x25519_ecdh(state.sending_dh_keypair->private_key, remote_public_key));
  auto [root1, receiving] = root_step(state.root_key, dh1);
  state.root_key = std::move(root1);
  state.receiving_chain_key = std::move(receiving);
  state.receiving_dh_public_key = Bytes(remote_public_key.begin(), remote_public_key.end());
  state.receiving_message_number = 0;

  KeyPair next = generate_x25519_keypair_internal();
  SUPPORT_TRY_ASSIGN(const SecretBytes dh2, x25519_ecdh(next.private_key, remote_public_key));
  auto [root2, sending] = root_step(state.root_key, dh2);
  state.root_key = std::move(root2);
  state.sending_chain_key = std::move(sending);
  state.sending_dh_keypair = std::move(next);
  // Must be saved before the counter is reset: after five messages, numbers 0 to 4, this becomes 5
  // and tells the peer how far to fill the old chain.
  state.previous_chain_length = state.sending_message_number;
  state.sending_message_number = 0;
  return {};
}

// Stores the keys from the receiving counter up to, but not including, `until`. With the counter
// at 3 and `until` at 6, keys 3, 4 and 5 are stored and message 6 is expected next. A target at or
// below the counter changes nothing.
Result<void> skip_message_keys(DoubleRatchetState& state, std::uint32_t until) {
  if (state.receiving_message_number >= until || !state.receiving_chain_key) return {};
  const std::uint32_t gap = until - state.receiving_message_number;
  // Checked before any derivation, so a message claiming a huge number cannot cost more than 1000
  // steps per call: a gap of 1000 passes, 1001 is refused.
  if (gap > kMaxSkipPerChain)
    return std::unexpected(SignalError::invalid_input(
        "Too many skipped message keys in one chain: " + std::to_string(gap)));
  if (!state.receiving_dh_public_key) return {};

  auto& store = state.skipped_message_keys;
  auto& order = state.skipped_key_order;
  // Evicted ids are counted off the front and erased together at the end.
  std::size_t evicted = 0;
  SecretBytes chain = *state.receiving_chain_key;
  for (std::uint32_t i = 0; i < gap; ++i) {
    std::string id = skipped_key_id(*state.receiving_dh_public_key, state.receiving_message_number + i);
    SecretBytes message_key = derive_message_key(chain);
    // An id already stored keeps its place in the order list and only its key is replaced; adding
    // it again would leave a duplicate in that list.
    if (auto it = store.find(id); it != store.end()) {
      it->second = std::move(message_key);
    } else {
      // Makes room by dropping the oldest keys. With 1000 stored and a gap of 3, three old ids are
      // evicted while three are appended, and the erase after the loop brings the list from 1003
      // back to 1000. Messages whose keys were evicted can no longer be opened.
      while (store.size() >= kMaxStoredSkippedKeys && evicted < order.size()) {
        store.erase(order[evicted]);
        ++evicted;
      }
      order.push_back(id);
      store.emplace(std::move(id), std::move(message_key));
    }
    chain = derive_next_chain_key(chain);
  }
  order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(evicted));
  state.receiving_message_number = until;
  state.receiving_chain_key = std::move(chain);
  return {};
}

namespace {

Result<Bytes> decrypt_message(DoubleRatchetState& state, const DoubleRatchetMessage& message, Bytes* own) {
  const std::uint32_t n = message.message_number;
  // Stored keys are looked up before the ratchet key is compared, because a late message from an
  // earlier chain would otherwise look like the start of a new one.
  const std::string id = skipped_key_id(message.dh_public, n);

  // The two common cases change the state only after the message opened, so
  // they need no working copy.
  if (auto it = state.skipped_message_keys.find(id); it != state.skipped_message_keys.end()) {
    SUPPORT_TRY_ASSIGN(Bytes plaintext, open_with_key(state.associated_data, message, it->second, own));
    // The key is dropped only after a successful open: a damaged copy does not use it up, while a
    // repeat of an opened message finds no key.
    forget_skipped(state, id);
    return plaintext;
  }
  const bool current_chain = state.receiving_dh_public_key &&
                             std::ranges::equal(*state.receiving_dh_public_key, message.dh_public);
  if (current_chain && n <= state.receiving_message_number)
    return open_from_receiving_chain(state, message, own);

  // Skipping keys or a DH ratchet step: every change goes to a copy that
  // replaces the state only when the message opened.
  DoubleRatchetState work = state;
  auto run = [&]() -> Result<Bytes> {
    if (current_chain) {
      SUPPORT_TRY(skip_message_keys(work, n));
    } else {
      // The old chain must be filled first, since the DH step overwrites its key, ratchet public
      // key and counter. Suppose 3 is expected and a new-chain message says previous length 5,
      // number 2: keys 3 and 4 of the old chain are stored, the DH step runs, keys 0 and 1 of the
      // new chain are stored, and the message opens as number 2.
      if (work.receiving_chain_key) SUPPORT_TRY(skip_message_keys(work, message.previous_chain_length));
      SUPPORT_TRY(perform_dh_ratchet_step(work, message.dh_public));
      SUPPORT_TRY(skip_message_keys(work, n));
    }
    return open_from_receiving_chain(work, message, own);
  };
  auto plaintext = run();
  // The working copy's keys are wiped as it goes out of scope; on success the
  // assignment wipes those it replaces.
  if (plaintext) state = std::move(work);
  return plaintext;
}

}  // namespace

Result<Bytes> double_ratchet_decrypt_internal(DoubleRatchetState& state, const DoubleRatchetMessage& message) {
  return decrypt_message(state, message, nullptr);
}

Result<Bytes> double_ratchet_decrypt_owned(DoubleRatchetState& state, DoubleRatchetMessage&& message) {
  // The message and the buffer pointer refer to the same ciphertext, so nothing may read it as
  // ciphertext once opening has begun.
  return decrypt_message(state, message, &message.ciphertext);
}

}  // namespace signal_protocol_core
