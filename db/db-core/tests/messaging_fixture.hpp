#pragma once
// The messaging application's schema, shared by the tests that run against it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "db_core/schema.hpp"
#include "db_core/schema_sdl.hpp"

namespace db_core {

// The messaging application's current schema, as the program declares it.
inline constexpr const char* kMessagingSdl = R"SDL(
schema @app(name: "messaging", version: 11) { query: Query }

type Query { _empty: Boolean }

type ProfilePublic @document(path: "profile-public.json") {
  id: ID!
  publicKey: String!
  protocolBundles: String
  retiredProfileIds: String
}

type Device @collection(dir: "devices") {
  id: ID!
  label: String
  platform: String
  onionAddress: String
  createdAt: Int
  lastSeenAt: Int
  retiredProfileId: String
}

type ProfileSecrets @document(path: "profile-secrets.json") @encrypted {
  id: ID!
  displayName: String!
  handle: String!
  privateKey: String!
  protocolSecrets: String
}

type Contact @collection(dir: "contacts") @encrypted {
  id: ID!
  peerProfileId: ID!
  gitUrl: String!
  displayName: String!
  username: String
  token: String
  lastPolledAt: Int
  clockOffsetMs: Int
  connectionStatus: String
  lastVerifyError: String
  peerPublicKey: String
  peerProtocolBundles: String
  localOnionAddress: String
  gitMailbox: String
  peerDevices: String
  gitEnabled: String
  torEnabled: String
  webrtcEnabled: String
  stunUrl: String
  forceStun: String
}

type OutboundMessage @collection(dir: "outbound") {
  id: ID!
  recipientId: ID!
  senderId: ID!
  ciphertext: String!
  body: String
  createdAt: Int
  ackReadReceiptIds: String
  groupId: ID
}

type ReadReceipt @collection(dir: "readreceipts") {
  id: ID!
  messageId: ID!
  senderId: ID!
  readAt: Int
}

type InboxMessage @collection(dir: "inbox") @encrypted {
  id: ID!
  senderId: ID!
  body: String!
  outboundMessageId: ID!
  fromContactId: ID!
  receivedAt: Int
  createdAt: Int
  attachmentName: String
  attachmentMime: String
  attachmentSize: Int
  attachmentData: String
  groupId: ID
}

type SentMessage @collection(dir: "sent") @encrypted {
  id: ID!
  contactId: ID!
  recipientId: ID!
  body: String!
  outboundMessageId: ID!
  createdAt: Int
  readAt: Int
  attachmentName: String
  attachmentMime: String
  attachmentSize: Int
  attachmentData: String
  groupId: ID
}

type Group @collection(dir: "groups") @encrypted {
  id: ID!
  title: String!
  memberProfileIds: String!
  createdAt: Int
}

type SignalingSession @collection(dir: "signaling") {
  id: ID!
  recipientId: ID!
  senderId: ID!
  role: String
  ciphertext: String!
  updatedAt: Int
  fromDeviceId: String
  toDeviceId: String
}

type ProtocolSession @collection(dir: "protocol-sessions") @encrypted {
  id: ID!
  contactId: ID!
  state: String!
}

type GroupProtocolSession @collection(dir: "group-protocol-sessions") @encrypted {
  id: ID!
  groupId: ID!
  state: String!
}

type FileTransfer @collection(dir: "file-transfers") @encrypted {
  id: ID!
  contactId: ID!
  direction: String!
  name: String!
  mime: String
  size: Int!
  ciphertext: String!
  bytesDone: Int!
  phase: String!
  createdAt: Int
}

type DriveEntry @collection(dir: "drive") @encrypted {
  id: ID!
  scopeKind: String!
  scopeId: String
  path: String!
  name: String!
  kind: String!
  mime: String
  size: Int
  storageMode: String!
  contentHash: String
  revision: Int
  syncPolicy: String!
  starred: Boolean
  deletedAt: Int
  createdAt: Int
  updatedAt: Int
  lastOpenedAt: Int
  importedFromMessageId: ID
}

type DriveBlob @collection(dir: "drive-blobs") @encrypted {
  id: ID!
  data: String!
}
)SDL";

// The first version of each type, and of each field added after its type.
inline const std::map<std::string, std::uint32_t>& messaging_type_since() {
  static const std::map<std::string, std::uint32_t> m = {
      {"ProfilePublic", 1}, {"Device", 8},        {"ProfileSecrets", 1},
      {"Contact", 1},       {"OutboundMessage", 1}, {"ReadReceipt", 1},
      {"InboxMessage", 1},  {"SentMessage", 1},   {"Group", 5},
      {"SignalingSession", 2}, {"ProtocolSession", 3}, {"GroupProtocolSession", 10},
      {"FileTransfer", 4},  {"DriveEntry", 11},   {"DriveBlob", 11},
  };
  return m;
}

inline const std::map<std::pair<std::string, std::string>, std::uint32_t>& messaging_field_since() {
  static const std::map<std::pair<std::string, std::string>, std::uint32_t> m = {
      {{"ProfilePublic", "protocolBundles"}, 3},
      {{"ProfilePublic", "retiredProfileIds"}, 8},
      {{"ProfileSecrets", "protocolSecrets"}, 3},
      {{"Contact", "clockOffsetMs"}, 3},
      {{"Contact", "peerPublicKey"}, 6},
      {{"Contact", "peerProtocolBundles"}, 6},
      {{"Contact", "localOnionAddress"}, 7},
      {{"Contact", "gitMailbox"}, 8},
      {{"Contact", "peerDevices"}, 8},
      {{"Contact", "gitEnabled"}, 9},
      {{"Contact", "torEnabled"}, 9},
      {{"Contact", "webrtcEnabled"}, 9},
      {{"Contact", "stunUrl"}, 9},
      {{"Contact", "forceStun"}, 9},
      {{"OutboundMessage", "groupId"}, 5},
      {{"InboxMessage", "createdAt"}, 3},
      {{"InboxMessage", "attachmentName"}, 4},
      {{"InboxMessage", "attachmentMime"}, 4},
      {{"InboxMessage", "attachmentSize"}, 4},
      {{"InboxMessage", "attachmentData"}, 4},
      {{"InboxMessage", "groupId"}, 5},
      {{"SentMessage", "attachmentName"}, 4},
      {{"SentMessage", "attachmentMime"}, 4},
      {{"SentMessage", "attachmentSize"}, 4},
      {{"SentMessage", "attachmentData"}, 4},
      {{"SentMessage", "groupId"}, 5},
      {{"SignalingSession", "fromDeviceId"}, 8},
      {{"SignalingSession", "toDeviceId"}, 8},
  };
  return m;
}

inline Schema messaging_schema() {
  auto s = from_sdl(kMessagingSdl);
  return s ? *s : Schema{};
}

// Version n: the current schema restricted to what existed at n.
inline Schema messaging_schema_at(std::uint32_t version) {
  Schema full = messaging_schema();
  Schema out{full.app, version, {}};
  for (TypeDef t : full.types) {
    std::uint32_t type_since = messaging_type_since().at(t.name);
    if (type_since > version) continue;
    std::erase_if(t.fields, [&](const FieldDef& f) {
      auto it = messaging_field_since().find({t.name, f.name});
      return (it == messaging_field_since().end() ? type_since : it->second) > version;
    });
    out.types.push_back(std::move(t));
  }
  return out;
}

}  // namespace db_core
