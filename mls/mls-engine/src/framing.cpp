/*
 * Signs, authenticates and encrypts MLS message content, and undoes this on receipt. A sender
 * signs with sign_content and then wraps the AuthenticatedContent either with to_public_message,
 * which adds a MAC for members, or with encrypt, which takes a key from the secret tree and hides
 * the sender. The receiving functions check the membership tag or the encryption but not the
 * signature, so verify_content has to be called on what they return. Signing and MAC inputs come
 * from write_tbs, which keeps both sides on the same bytes.
 */
#include "framing.hpp"

#include <cstring>

namespace mls_engine::framing {
namespace {

// For these two sender types the group context is part of the signed bytes; for others it is left
// out, and the context argument has no effect.
bool signs_over_context(wire::SenderType t) {
  return t == wire::SenderType::Member || t == wire::SenderType::NewMemberCommit;
}

// Proposals and commits share the handshake ratchet.
RatchetType ratchet_for(wire::ContentType t) {
  return t == wire::ContentType::Application ? RatchetType::Application : RatchetType::Handshake;
}

Bytes private_content_aad(const wire::PrivateMessage& m) {
  codec::Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(static_cast<std::uint8_t>(m.content_type));
  w.opaque(m.authenticated_data);
  return w.take();
}

// Covers the same fields as private_content_aad except authenticated_data. The two must stay
// separate, as each belongs to its own AEAD call.
Bytes sender_data_aad(const wire::PrivateMessage& m) {
  codec::Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(static_cast<std::uint8_t>(m.content_type));
  return w.take();
}

// XORs the random guard into the first 4 bytes of the nonce and leaves the rest alone. Should a
// ratchet key and nonce ever be used twice, the guard makes a repeated nonce unlikely. Both
// arguments need at least 4 bytes.
Bytes apply_guard(const Bytes& nonce, const Bytes& guard) {
  Bytes out = nonce;
  for (std::size_t i = 0; i < 4; ++i) out[i] ^= guard[i];
  return out;
}

}  // namespace

namespace {
void write_tbs(codec::Writer& w, wire::WireFormat wire_format, const wire::FramedContent& content,
               const wire::GroupContext& context) {
  w.u16(wire::kVersionMls10);
  w.u16(static_cast<std::uint16_t>(wire_format));
  wire::write(w, content);
  if (signs_over_context(content.sender.type)) wire::write(w, context);
}

// Written with its prefix, because labelled_tbs feeds ed25519_sign directly and bypasses
// sign_with_label, which would add it.
constexpr std::string_view kTbsLabel = "MLS 1.0 FramedContentTBS";

// The signed text of a content, the label's vector and the content's in
// front, written in one buffer: an application message can be megabytes, and
// the content would otherwise be written once and copied behind the label.
// Only a content of 2^14 bytes or more takes this way, whose length header
// is four bytes long; a shorter one is written out, then copied.
std::optional<Bytes> labelled_tbs(wire::WireFormat wire_format, const wire::FramedContent& content,
                                  const wire::GroupContext& context) {
  codec::Writer w;
  w.opaque(kTbsLabel);
  const std::size_t header = w.size();
  // Holds the place of the length header until the size of the content is known.
  w.u32(0);
  write_tbs(w, wire_format, content, context);
  // The label vector takes 25 bytes, so header is 25 and the content starts at 29. A buffer of
  // 20029 bytes gives n = 20000, patched in as 0x80004E20. Below 2^14 the header would have to be
  // shorter, and the signed bytes would differ from those of sign_with_label.
  const std::size_t n = w.size() - header - 4;
  if (!w.ok() || n < (std::size_t{1} << 14) || n >= (std::size_t{1} << 30)) return std::nullopt;
  w.patch_u32(header, static_cast<std::uint32_t>(0x80000000u | n));
  return w.take();
}
}  // namespace

Bytes content_tbs(wire::WireFormat wire_format, const wire::FramedContent& content,
                  const wire::GroupContext& context) {
  codec::Writer w;
  write_tbs(w, wire_format, content, context);
  return w.take();
}

// Both ways sign the same bytes; the first only saves a copy for large contents. verify_content
// makes the same choice, though it would accept either.
Result<Bytes> sign_content(crypto::View signature_private, wire::WireFormat wire_format,
                           const wire::FramedContent& content, const wire::GroupContext& context) {
  if (auto whole = labelled_tbs(wire_format, content, context)) return crypto::ed25519_sign(signature_private, *whole);
  return crypto::sign_with_label(signature_private, "FramedContentTBS", content_tbs(wire_format, content, context));
}

bool verify_content(crypto::View signature_public, const AuthenticatedContent& ac,
                    const wire::GroupContext& context) {
  if (auto whole = labelled_tbs(ac.wire_format, ac.content, context))
    return crypto::ed25519_verify(signature_public, *whole, ac.auth.signature);
  return crypto::verify_with_label(signature_public, "FramedContentTBS",
                                   content_tbs(ac.wire_format, ac.content, context), ac.auth.signature);
}

// The MAC covers the signed bytes followed by the auth data, so it also protects the signature.
Bytes membership_tag(crypto::View membership_key, const AuthenticatedContent& ac,
                     const wire::GroupContext& context) {
  codec::Writer w;
  w.raw(content_tbs(ac.wire_format, ac.content, context));
  wire::write(w, ac.auth, ac.content.content_type());
  return crypto::hmac_sha256(membership_key, w.bytes());
}

wire::PublicMessage to_public_message(const AuthenticatedContent& ac, crypto::View membership_key,
                                      const wire::GroupContext& context) {
  wire::PublicMessage m{ac.content, ac.auth, {}};
  // Senders outside the group do not hold the membership key, so their messages keep an empty tag.
  if (ac.content.sender.type == wire::SenderType::Member) m.membership_tag = membership_tag(membership_key, ac, context);
  return m;
}

// Recomputes the tag over the received content and compares it in constant time. For other senders
// nothing is checked here.
Result<AuthenticatedContent> from_public_message(const wire::PublicMessage& msg, crypto::View membership_key,
                                                 const wire::GroupContext& context) {
  AuthenticatedContent ac{wire::WireFormat::PublicMessage, msg.content, msg.auth};
  if (msg.content.sender.type == wire::SenderType::Member &&
      !crypto::equal(membership_tag(membership_key, ac, context), msg.membership_tag))
    return fail(ErrorKind::Crypto, "membership tag does not match");
  return ac;
}

// Encrypts in two layers: the content under a ratchet key, then the sender data under a key
// derived from that ciphertext. The plaintext is finished before the ratchet is asked for a key,
// so a content too long to encode uses none up.
Result<wire::PrivateMessage> encrypt(const AuthenticatedContent& ac, SecretTree& secrets,
                                     crypto::View sender_data_secret, std::size_t padding) {
  if (ac.content.sender.type != wire::SenderType::Member)
    return fail(ErrorKind::Invalid, "only members send encrypted messages");
  const wire::ContentType type = ac.content.content_type();
  wire::PrivateMessage m;
  m.group_id = ac.content.group_id;
  m.epoch = ac.content.epoch;
  m.content_type = type;
  m.authenticated_data = ac.content.authenticated_data;

  codec::Writer body;
  if (const auto* app = std::get_if<Bytes>(&ac.content.body)) {
    body.opaque(*app);
  } else if (const auto* p = std::get_if<wire::Proposal>(&ac.content.body)) {
    wire::write(body, *p);
  } else {
    wire::write(body, std::get<wire::Commit>(ac.content.body));
  }
  wire::write(body, ac.auth, type);
  // Padding is plain zero bytes behind the auth data, without a length; decrypt insists that the
  // rest is zero.
  body.raw(Bytes(padding, 0));
  auto plaintext = body.finish();
  if (!plaintext) return std::unexpected(plaintext.error());

  auto kn = secrets.next(ac.content.sender.index, ratchet_for(type));
  if (!kn) return std::unexpected(kn.error());
  auto guard = crypto::random_bytes(4);
  if (!guard) return std::unexpected(guard.error());
  auto ct = crypto::aead_seal(kn->key, apply_guard(kn->nonce, *guard), private_content_aad(m), *plaintext);
  crypto::wipe(kn->key);
  crypto::wipe(*plaintext);
  if (!ct) return std::unexpected(ct.error());
  m.ciphertext = std::move(*ct);

  // The 12 bytes a receiver needs to find the key: leaf index, generation and guard, in the order
  // decrypt reads them.
  codec::Writer sd;
  sd.u32(ac.content.sender.index);
  sd.u32(kn->generation);
  sd.raw(*guard);
  // Needs the finished ciphertext as input, so this step cannot move ahead of the content
  // encryption.
  auto sd_key = sender_data_key_nonce(sender_data_secret, m.ciphertext);
  if (!sd_key) return std::unexpected(sd_key.error());
  auto esd = crypto::aead_seal(sd_key->first, sd_key->second, sender_data_aad(m), sd.bytes());
  if (!esd) return std::unexpected(esd.error());
  m.encrypted_sender_data = std::move(*esd);
  return m;
}

// Opens the sender data first, since it tells which leaf, generation and guard the content key
// needs. The caller's secrets change only when the whole message has been opened and parsed.
Result<AuthenticatedContent> decrypt(const wire::PrivateMessage& m, SecretTree& secrets,
                                     crypto::View sender_data_secret) {
  auto sd_key = sender_data_key_nonce(sender_data_secret, m.ciphertext);
  if (!sd_key) return std::unexpected(sd_key.error());
  auto sd = crypto::aead_open(sd_key->first, sd_key->second, sender_data_aad(m), m.encrypted_sender_data);
  if (!sd) return fail(ErrorKind::Crypto, "sender data does not decrypt");
  codec::Reader sr(*sd);
  const std::uint32_t leaf = sr.u32();
  const std::uint32_t generation = sr.u32();
  const Bytes guard = sr.raw(4);
  if (!sr.ok() || !sr.empty()) return fail(ErrorKind::Decode, "malformed sender data");

  // Work on a copy so that a message that fails to decrypt consumes no key.
  SecretTree trial = secrets;
  auto kn = trial.get(leaf, ratchet_for(m.content_type), generation);
  if (!kn) return std::unexpected(kn.error());
  auto pt = crypto::aead_open(kn->key, apply_guard(kn->nonce, guard), private_content_aad(m), m.ciphertext);
  crypto::wipe(kn->key);
  if (!pt) return fail(ErrorKind::Crypto, "message does not decrypt");

  AuthenticatedContent ac;
  ac.wire_format = wire::WireFormat::PrivateMessage;
  ac.content.group_id = m.group_id;
  ac.content.epoch = m.epoch;
  // The leaf comes from the sender data, so it is a claim until verify_content succeeds with that
  // member's key.
  ac.content.sender = {wire::SenderType::Member, leaf};
  ac.content.authenticated_data = m.authenticated_data;
  codec::Reader r(*pt);
  // An application body is slid to the front of the opened bytes, which
  // become it, once everything after it is read: it can be megabytes.
  std::optional<std::pair<std::size_t, std::size_t>> application;
  switch (m.content_type) {
    case wire::ContentType::Application: {
      // Only the place of the body is noted here. A 300-byte body has the header 0x41 0x2C, so the
      // pair becomes (2, 300) and the reader skips to the auth data.
      const auto n = static_cast<std::size_t>(r.varint());
      application.emplace(r.position(), n);
      r.skip(n);
      break;
    }
    case wire::ContentType::Proposal: {
      wire::Proposal p;
      wire::read(r, p);
      ac.content.body = std::move(p);
      break;
    }
    case wire::ContentType::Commit: {
      wire::Commit c;
      wire::read(r, c);
      ac.content.body = std::move(c);
      break;
    }
  }
  wire::read(r, ac.auth, m.content_type);
  bool padding_zero = true;
  for (auto b : r.rest()) padding_zero = padding_zero && b == 0;
  // A skip past the end shows up only here, so this test must come before the move below, which
  // relies on the noted range lying inside the buffer. Returning here drops trial and leaves the
  // caller's key unused.
  if (!r.ok() || !padding_zero) {
    crypto::wipe(*pt);
    return fail(ErrorKind::Decode, "malformed message content");
  }
  if (application) {
    const auto [at, n] = *application;
    Bytes body = std::move(*pt);
    // Source and destination can overlap, which memmove allows and memcpy does not.
    if (n != 0) std::memmove(body.data(), body.data() + at, n);
    // What stood behind the body (the signature, the padding) goes with the
    // spare room.
    std::fill(body.begin() + static_cast<std::ptrdiff_t>(n), body.end(), std::uint8_t{0});
    body.resize(n);
    ac.content.body = std::move(body);
  } else {
    crypto::wipe(*pt);
  }
  // Commits the ratchet step last, after every check that can fail.
  secrets = std::move(trial);
  return ac;
}

}  // namespace mls_engine::framing
