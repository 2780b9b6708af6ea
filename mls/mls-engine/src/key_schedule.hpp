#pragma once
// The per-epoch secrets and the transcript hashes that chain epochs.
#include <string_view>

#include "crypto.hpp"
#include "messages.hpp"

namespace mls_engine {

struct EpochSecrets {
  Bytes joiner_secret;
  Bytes welcome_secret;
  Bytes sender_data_secret;
  Bytes encryption_secret;
  Bytes exporter_secret;
  Bytes external_secret;
  Bytes confirmation_key;
  Bytes membership_key;
  Bytes resumption_psk;
  Bytes epoch_authenticator;
  Bytes init_secret;  // the next epoch's

  void wipe();
};

// The joiner secret of the epoch whose context is `group_context` (encoded).
Result<Bytes> joiner_secret(crypto::View init_secret, crypto::View commit_secret, crypto::View group_context);
// Everything after the joiner secret; `psk_secret` is all zeros without PSKs.
Result<EpochSecrets> epoch_secrets(crypto::View joiner_secret, crypto::View psk_secret,
                                   crypto::View group_context);
// The secrets below the epoch secret, as a new group draws it at random.
Result<EpochSecrets> secrets_from_epoch_secret(crypto::View epoch_secret);
// One step from the previous epoch's init secret.
Result<EpochSecrets> next_epoch_secrets(crypto::View init_secret, crypto::View commit_secret,
                                        crypto::View group_context);

// Combines the pre-shared keys a commit or Welcome names, in order; all
// zeros when there are none.
Result<Bytes> psk_secret(const std::vector<std::pair<wire::PreSharedKeyId, Bytes>>& psks);

Result<Bytes> mls_exporter(crypto::View exporter_secret, std::string_view label, crypto::View context,
                           std::size_t length);

struct WelcomeKey {
  Bytes key;
  Bytes nonce;
};
Result<WelcomeKey> welcome_key(crypto::View welcome_secret);

// Encoded AuthenticatedContent: the wire format, the content and its auth data.
struct AuthenticatedContent {
  wire::WireFormat wire_format = wire::WireFormat::PublicMessage;
  wire::FramedContent content;
  wire::FramedContentAuthData auth;
};
void write(codec::Writer& w, const AuthenticatedContent& v);
void write(codec::Writer& w, const EpochSecrets& v);
void read(codec::Reader& r, EpochSecrets& v);
void read(codec::Reader& r, AuthenticatedContent& v);

Bytes confirmed_transcript_hash(crypto::View interim_before, const AuthenticatedContent& commit);
Bytes interim_transcript_hash(crypto::View confirmed, crypto::View confirmation_tag);

}  // namespace mls_engine
