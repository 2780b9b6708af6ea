#pragma once
// Signing, MACing and encrypting framed content into PublicMessage and
// PrivateMessage form, and the reverse.
#include "key_schedule.hpp"
#include "messages.hpp"
#include "secret_tree.hpp"

namespace mls_engine::framing {

// The signed form of a content; members and new members sign over the group context.
Bytes content_tbs(wire::WireFormat wire_format, const wire::FramedContent& content,
                  const wire::GroupContext& context);
Result<Bytes> sign_content(crypto::View signature_private, wire::WireFormat wire_format,
                           const wire::FramedContent& content, const wire::GroupContext& context);
bool verify_content(crypto::View signature_public, const AuthenticatedContent& ac,
                    const wire::GroupContext& context);

Bytes membership_tag(crypto::View membership_key, const AuthenticatedContent& ac, const wire::GroupContext& context);

// A PublicMessage of signed content, with its membership tag when a member sent it.
wire::PublicMessage to_public_message(const AuthenticatedContent& ac, crypto::View membership_key,
                                      const wire::GroupContext& context);
// Checks the membership tag of a member's message (not the signature) and
// hands back its content.
Result<AuthenticatedContent> from_public_message(const wire::PublicMessage& msg, crypto::View membership_key,
                                                 const wire::GroupContext& context);

// Encrypts signed content from a member; `padding` zero bytes are appended.
Result<wire::PrivateMessage> encrypt(const AuthenticatedContent& ac, SecretTree& secrets,
                                     crypto::View sender_data_secret, std::size_t padding = 0);
// Decrypts one PrivateMessage; the signature is left for the caller, which
// knows the sender's key.
Result<AuthenticatedContent> decrypt(const wire::PrivateMessage& msg, SecretTree& secrets,
                                     crypto::View sender_data_secret);

}  // namespace mls_engine::framing
