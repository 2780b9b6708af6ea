/*
 * Derives the secrets of an MLS group epoch and the transcript hashes that link epochs. The
 * previous init secret and the commit secret give a joiner secret, which is combined with the PSK
 * secret and the group context into an epoch secret, and that one fans out into separately
 * labelled secrets. The init secret among them starts the next step. Failed derivations come back
 * as error results, and each write and read pair must keep the same field order.
 */
#include "key_schedule.hpp"

namespace mls_engine {

// Fields are listed by hand, so a secret added to the struct must be added here too or it outlives
// the wipe.
void EpochSecrets::wipe() {
  for (Bytes* b : {&joiner_secret, &welcome_secret, &sender_data_secret, &encryption_secret, &exporter_secret,
                   &external_secret, &confirmation_key, &membership_key, &resumption_psk, &epoch_authenticator,
                   &init_secret})
    crypto::wipe(*b);
}

Result<Bytes> joiner_secret(crypto::View init_secret, crypto::View commit_secret, crypto::View group_context) {
  Bytes prk = crypto::hkdf_extract(init_secret, commit_secret);
  auto out = crypto::expand_with_label(prk, "joiner", group_context, crypto::kHashLen);
  crypto::wipe(prk);
  return out;
}

Result<EpochSecrets> epoch_secrets(crypto::View joiner, crypto::View psk_secret, crypto::View group_context) {
  EpochSecrets s;
  s.joiner_secret.assign(joiner.begin(), joiner.end());
  // The welcome and epoch secrets both hang off this value, but the group context enters only the
  // epoch secret. A joiner can therefore get the welcome key first and use it to decrypt the group
  // info that carries the context.
  Bytes member = crypto::hkdf_extract(joiner, psk_secret);
  auto welcome = crypto::derive_secret(member, "welcome");
  auto epoch = crypto::expand_with_label(member, "epoch", group_context, crypto::kHashLen);
  crypto::wipe(member);
  if (!welcome || !epoch) return fail(ErrorKind::Crypto, "key schedule derivation failed");
  auto rest = secrets_from_epoch_secret(*epoch);
  crypto::wipe(*epoch);
  if (!rest) return std::unexpected(rest.error());
  // The joiner and welcome secrets lie above the epoch secret, so secrets_from_epoch_secret leaves
  // them empty and they are filled in here.
  rest->joiner_secret = std::move(s.joiner_secret);
  rest->welcome_secret = std::move(*welcome);
  return rest;
}

Result<EpochSecrets> secrets_from_epoch_secret(crypto::View epoch) {
  EpochSecrets s;
  // Each label separates one secret from its siblings. The strings are part of the protocol: a
  // changed label gives secrets that other members don't share.
  const std::pair<Bytes*, const char*> derived[] = {
      {&s.sender_data_secret, "sender data"},   {&s.encryption_secret, "encryption"},
      {&s.exporter_secret, "exporter"},         {&s.external_secret, "external"},
      {&s.confirmation_key, "confirm"},         {&s.membership_key, "membership"},
      {&s.resumption_psk, "resumption"},        {&s.epoch_authenticator, "authentication"},
      {&s.init_secret, "init"},
  };
  for (const auto& [slot, label] : derived) {
    auto v = crypto::derive_secret(epoch, label);
    if (!v) {
      // Drops the secrets already derived when a later one fails, so no half-filled set remains.
      s.wipe();
      return std::unexpected(v.error());
    }
    *slot = std::move(*v);
  }
  return s;
}

Result<EpochSecrets> next_epoch_secrets(crypto::View init_secret, crypto::View commit_secret,
                                        crypto::View group_context) {
  auto joiner = joiner_secret(init_secret, commit_secret, group_context);
  if (!joiner) return std::unexpected(joiner.error());
  const Bytes no_psk(crypto::kHashLen, 0);
  auto out = epoch_secrets(*joiner, no_psk, group_context);
  crypto::wipe(*joiner);
  return out;
}

Result<Bytes> psk_secret(const std::vector<std::pair<wire::PreSharedKeyId, Bytes>>& psks) {
  Bytes secret(crypto::kHashLen, 0);
  const auto count = static_cast<std::uint16_t>(psks.size());
  for (std::uint16_t i = 0; i < count; ++i) {
    Bytes extracted = crypto::hkdf_extract({}, psks[i].second);
    codec::Writer label;
    wire::write(label, psks[i].first);
    // Position and total go into the label, so with two PSKs the labels end in 0, 2 and 1, 2.
    // Reordering or leaving out a key changes the result.
    label.u16(i);
    label.u16(count);
    auto input = crypto::expand_with_label(extracted, "derived psk", label.bytes(), crypto::kHashLen);
    crypto::wipe(extracted);
    if (!input) return std::unexpected(input.error());
    // Chains each key onto the result so far, which makes the final secret depend on all of them.
    Bytes next = crypto::hkdf_extract(*input, secret);
    crypto::wipe(*input);
    crypto::wipe(secret);
    secret = std::move(next);
  }
  return secret;
}

Result<Bytes> mls_exporter(crypto::View exporter_secret, std::string_view label, crypto::View context,
                           std::size_t length) {
  auto derived = crypto::derive_secret(exporter_secret, label);
  if (!derived) return std::unexpected(derived.error());
  // Hashing the context first gives the expansion a fixed-size input however long the caller's
  // context is.
  auto out = crypto::expand_with_label(*derived, "exported", crypto::sha256(context), length);
  crypto::wipe(*derived);
  return out;
}

Result<WelcomeKey> welcome_key(crypto::View welcome_secret) {
  auto key = crypto::expand_with_label(welcome_secret, "key", {}, crypto::kAeadKeyLen);
  auto nonce = crypto::expand_with_label(welcome_secret, "nonce", {}, crypto::kAeadNonceLen);
  if (!key || !nonce) return fail(ErrorKind::Crypto, "welcome key derivation failed");
  return WelcomeKey{std::move(*key), std::move(*nonce)};
}

void write(codec::Writer& w, const AuthenticatedContent& v) {
  w.u16(static_cast<std::uint16_t>(v.wire_format));
  wire::write(w, v.content);
  wire::write(w, v.auth, v.content.content_type());
}

void read(codec::Reader& r, AuthenticatedContent& v) {
  v.wire_format = static_cast<wire::WireFormat>(r.u16());
  wire::read(r, v.content);
  wire::read(r, v.auth, v.content.content_type());
}

// The joiner and welcome secrets are not written, so reading back leaves those two fields as they
// were.
void write(codec::Writer& w, const EpochSecrets& v) {
  for (const Bytes* b : {&v.sender_data_secret, &v.encryption_secret, &v.exporter_secret, &v.external_secret,
                         &v.confirmation_key, &v.membership_key, &v.resumption_psk, &v.epoch_authenticator,
                         &v.init_secret})
    w.opaque(*b);
}

void read(codec::Reader& r, EpochSecrets& v) {
  for (Bytes* b : {&v.sender_data_secret, &v.encryption_secret, &v.exporter_secret, &v.external_secret,
                   &v.confirmation_key, &v.membership_key, &v.resumption_psk, &v.epoch_authenticator, &v.init_secret})
    *b = r.opaque();
}

// Covers the signature but not the confirmation tag. The tag is added afterwards by
// interim_transcript_hash, whose result is the interim_before of the next commit.
Bytes confirmed_transcript_hash(crypto::View interim_before, const AuthenticatedContent& commit) {
  codec::Writer w;
  w.raw(interim_before);
  w.u16(static_cast<std::uint16_t>(commit.wire_format));
  wire::write(w, commit.content);
  w.opaque(commit.auth.signature);
  return crypto::sha256(w.bytes());
}

Bytes interim_transcript_hash(crypto::View confirmed, crypto::View confirmation_tag) {
  codec::Writer w;
  w.raw(confirmed);
  w.opaque(confirmation_tag);
  return crypto::sha256(w.bytes());
}

}  // namespace mls_engine
