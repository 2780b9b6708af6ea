#include "messaging/ingest.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "api_core/db_ops.hpp"
#include "api_core/session.hpp"
#include "db_core/path.hpp"
#include "mls_core/group_session.hpp"
#include "messaging/cascade.hpp"
#include "messaging/cleanup.hpp"
#include "messaging/common.hpp"
#include "messaging/hybrid.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace api_core::messaging {

using support::Json;

namespace {

constexpr std::string_view kCreateInbox =
    "mutation($senderId: ID!, $body: String!, $outboundMessageId: ID!, $fromContactId: ID!, $receivedAt: Int, $createdAt: Int, $attachmentName: String, $attachmentMime: String, $attachmentSize: Int, $attachmentData: String, $groupId: ID) {\n"
    "                createInboxMessage(\n"
    "                    senderId: $senderId,\n"
    "                    body: $body,\n"
    "                    outboundMessageId: $outboundMessageId,\n"
    "                    fromContactId: $fromContactId,\n"
    "                    receivedAt: $receivedAt,\n"
    "                    createdAt: $createdAt,\n"
    "                    attachmentName: $attachmentName,\n"
    "                    attachmentMime: $attachmentMime,\n"
    "                    attachmentSize: $attachmentSize,\n"
    "                    attachmentData: $attachmentData,\n"
    "                    groupId: $groupId\n"
    "                ) { id }\n"
    "            }";

std::int64_t created_at_of(const Json& row) {
  std::optional<std::int64_t> v = json_i64(row.find("createdAt"));
  return v && *v >= 1 ? *v : now_millis();
}

// At most `limit` bytes of the text, never ending inside a UTF-8 sequence.
std::string cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::string numbered_file_name(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  const bool has_ext = dot != std::string::npos && dot != 0 && name.size() - dot + suffix.size() < kMaxDriveName;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  return cut_utf8(stem, kMaxDriveName - suffix.size() - ext.size()) + suffix + ext;
}

namespace {

// Who a group message's member list may name: this profile, and contacts
// whose identity is in the roster of the MLS group the message opened in.
struct Roster {
  const Context& ctx;
  const std::vector<std::string>& labels;
  const std::vector<std::string>& own_ids;
  const std::vector<Json>& contacts;

  bool confirms(const std::string& id) const {
    if (std::find(own_ids.begin(), own_ids.end(), id) != own_ids.end()) return true;
    for (const Json& contact : contacts) {
      if (!contact_verified(contact) || text_of(contact, "peerProfileId") != id) continue;
      // The contact's keys as sealing to it would take them.
      auto material = peer_material(ctx, contact);
      if (!material || !material->bundles) continue;
      const std::string label = mls_core::peer_mls_label(material->bundles->signal_identity_public);
      if (std::find(labels.begin(), labels.end(), label) != labels.end()) return true;
    }
    return false;
  }
};

}  // namespace

std::string safe_file_name(std::string_view wanted) {
  // The last component only: no folders, no way up, no control characters.
  const std::size_t cut = wanted.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? wanted : wanted.substr(cut + 1));
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  name = trim_text(cut_utf8(trim_text(name), kMaxDriveName));
  if (name.empty() || name == "." || name == "..") return "attachment";
  return name;
}

ApiResult<void> upsert_group(Context& ctx, const WireGroup& group, const std::string& sender_id,
                             const GroupConfirmation* confirmation) {
  const auto& ids = group.group_member_ids;
  if (ids.empty() || std::find(ids.begin(), ids.end(), sender_id) == ids.end()) return {};
  // Only the MLS group the message opened in vouches for its member list;
  // anyone else could name anybody.
  if (confirmation == nullptr) return {};
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::groups_list(ctx.db));
  const Json* row = find_row(rows, "id", group.group_id);
  const Roster roster{ctx, confirmation->roster_labels, confirmation->own_ids, confirmation->contacts};
  std::vector<std::string> members;
  if (row != nullptr) members = parse_id_list(text_of(*row, "memberProfileIds"));
  const std::size_t stored = members.size();
  // Members join, never leave: the MLS group removes nobody, and a message
  // sent before an add carries the list from before it.
  for (const std::string& id : ids) {
    if (std::find(members.begin(), members.end(), id) == members.end() && roster.confirms(id)) members.push_back(id);
  }
  if (row == nullptr) {
    SUPPORT_TRY_ASSIGN(Json response,
                       db_ops::query(ctx.db,
                                     "mutation($id: ID, $title: String!, $memberProfileIds: String!, $createdAt: Int) {\n"
                                     "            createGroup(id: $id, title: $title, memberProfileIds: $memberProfileIds, createdAt: $createdAt) { id }\n"
                                     "        }",
                                     Json::object({{"id", group.group_id},
                                                   {"title", group.group_title},
                                                   {"memberProfileIds", db_ops::ack_ids_to_json(members)},
                                                   {"createdAt", static_cast<long long>(now_millis())}})));
    SUPPORT_TRY(db_ops::create_mutation_id(response, "createGroup"));
    return {};
  }
  if (members.size() == stored) return {};
  const Json* title = row->find("title");
  SUPPORT_TRY_ASSIGN(Json response,
                     db_ops::query(ctx.db,
                                   "mutation($id: ID!, $title: String!, $memberProfileIds: String!) {\n"
                                   "            updateGroup(id: $id, title: $title, memberProfileIds: $memberProfileIds) { id }\n"
                                   "        }",
                                   Json::object({{"id", group.group_id},
                                                 {"title", title != nullptr && title->is_string() ? title->as_string()
                                                                                                  : group.group_title},
                                                 {"memberProfileIds", db_ops::ack_ids_to_json(members)}})));
  SUPPORT_TRY(db_ops::gql_ok(response));
  return {};
}

ApiResult<void> upsert_shared_drive_file(Context& ctx, const std::string& contact_id, const std::string& inbox_id,
                                         const WirePlain& plain, const WireAttachment& attachment) {
  std::vector<Json> entries;
  if (auto response = db_ops::query(ctx.db,
                                    "{ driveEntrys { id scopeKind scopeId path name kind mime size storageMode contentHash revision syncPolicy starred deletedAt createdAt updatedAt lastOpenedAt importedFromMessageId } }",
                                    Json::object())) {
    if (auto listed = db_ops::gql_first_list(*response, "driveEntrys")) entries = std::move(*listed);
  }
  if (find_row(entries, "importedFromMessageId", inbox_id) != nullptr) return {};
  const long long now = now_millis();
  const std::string scope_kind = plain.group ? "group" : "contact";
  const std::string scope_id = plain.group ? plain.group->group_id : contact_id;
  const std::string wanted =
      plain.drive_share && !plain.drive_share->path.empty() ? plain.drive_share->path : attachment.name;
  // The sender names the file, never where it goes: it lands at the top of
  // its scope, beside what is there, never over it.
  const std::string base = safe_file_name(wanted);
  std::string path = base;
  auto taken = [&](const std::string& p) {
    return std::any_of(entries.begin(), entries.end(), [&](const Json& e) {
      return text_of(e, "scopeKind") == scope_kind && text_of(e, "scopeId") == scope_id && text_of(e, "path") == p;
    });
  };
  for (int n = 2; taken(path); ++n) path = numbered_file_name(base, n);
  auto decoded = support::base64_decode(attachment.data);
  const support::Bytes content = decoded ? *decoded : support::Bytes(attachment.data.begin(), attachment.data.end());
  SUPPORT_TRY_ASSIGN(
      Json response,
      db_ops::query(ctx.db,
                    "mutation($scopeKind: String!, $scopeId: String, $path: String!, $name: String!, $kind: String!, $mime: String, $size: Int, $storageMode: String!, $contentHash: String, $revision: Int, $syncPolicy: String!, $createdAt: Int, $updatedAt: Int, $importedFromMessageId: ID) {\n"
                    "            createDriveEntry(\n"
                    "                scopeKind: $scopeKind,\n"
                    "                scopeId: $scopeId,\n"
                    "                path: $path,\n"
                    "                name: $name,\n"
                    "                kind: $kind,\n"
                    "                mime: $mime,\n"
                    "                size: $size,\n"
                    "                storageMode: $storageMode,\n"
                    "                contentHash: $contentHash,\n"
                    "                revision: $revision,\n"
                    "                syncPolicy: $syncPolicy,\n"
                    "                createdAt: $createdAt,\n"
                    "                updatedAt: $updatedAt,\n"
                    "                importedFromMessageId: $importedFromMessageId\n"
                    "            ) { id }\n"
                    "        }",
                    Json::object({{"scopeKind", scope_kind},
                                  {"scopeId", scope_id},
                                  {"path", path},
                                  {"name", cut_utf8(attachment.name, kMaxDriveName)},
                                  {"kind", "file"},
                                  {"mime", attachment.mime},
                                  {"size", static_cast<long long>(attachment.size)},
                                  {"storageMode", "inline"},
                                  {"contentHash", content_hash_hex(content)},
                                  {"revision", 1},
                                  {"syncPolicy", "sync"},
                                  {"createdAt", now},
                                  {"updatedAt", now},
                                  {"importedFromMessageId", inbox_id}})));
  SUPPORT_TRY_ASSIGN(std::string entry_id, db_ops::create_mutation_id(response, "createDriveEntry"));
  SUPPORT_TRY_ASSIGN(Json blob, db_ops::query(ctx.db,
                                              "mutation($id: ID, $data: String!) {\n"
                                              "            createDriveBlob(id: $id, data: $data) { id }\n"
                                              "        }",
                                              Json::object({{"id", entry_id}, {"data", attachment.data}})));
  SUPPORT_TRY(db_ops::create_mutation_id(blob, "createDriveBlob"));
  return {};
}

ApiResult<IngestCounts> ingest_peer_snapshot(Context& ctx, const std::string& contact_id, const MailboxRows& rows,
                                             const std::vector<Json>* contacts) {
  const std::string own_id = ctx.session.profile_id;
  std::vector<std::string> own_ids{own_id};
  SUPPORT_TRY_ASSIGN(std::optional<Json> profile, db_ops::profile_public(ctx.db));
  if (profile) {
    if (std::optional<std::string> text = db_ops::str_field(*profile, "retiredProfileIds")) {
      for (std::string& id : parse_id_list(*text)) own_ids.push_back(std::move(id));
    }
  }
  SUPPORT_TRY_ASSIGN(std::vector<Json> inbox, db_ops::inbox_list(ctx.db));
  // What this contact's mailbox already brought. Another contact's ids say
  // nothing about it: they are readable in that contact's public mailbox and
  // could be republished here to keep the real message out.
  std::unordered_set<std::string> seen;
  for (const Json& row : inbox) {
    if (text_of(row, "fromContactId") != contact_id) continue;
    if (std::optional<std::string> id = db_ops::str_field(row, "outboundMessageId")) seen.insert(*id);
  }
  // The mailbox speaks for the contact it belongs to and for nobody else.
  std::vector<Json> listed;
  if (contacts == nullptr) {
    SUPPORT_TRY_ASSIGN(listed, db_ops::contacts_list(ctx.db));
    contacts = &listed;
  }
  const Json* contact = find_row(*contacts, "id", contact_id);
  MailboxOwner owner{contact_id, contact != nullptr && contact_verified(*contact) ? text_of(*contact, "peerProfileId") : ""};
  const std::optional<Json> contact_row = contact != nullptr ? std::optional<Json>(*contact) : std::nullopt;

  IngestCounts counts;
  counts.removed_read_receipts = process_outbound_acks(ctx, owner, own_ids, rows.outbound);
  std::vector<const Json*> pending;
  for (const Json& row : rows.outbound) {
    if (std::find(own_ids.begin(), own_ids.end(), text_of(row, "recipientId")) == own_ids.end()) {
      ++counts.skipped_wrong_recipient;
      continue;
    }
    if (seen.contains(text_of(row, "id"))) continue;
    if (owner.profile_id.empty() || text_of(row, "senderId") != owner.profile_id) {
      ++counts.skipped_outbound;
      continue;
    }
    pending.push_back(&row);
  }

  // Files one row; false when it did not open as a group message might later.
  auto ingest_row = [&](const Json& row) -> ApiResult<bool> {
    const std::string outbound_id = text_of(row, "id");
    auto opened = open_from_contact(ctx, contact_id, text_of(row, "ciphertext"), contact_row);
    if (!opened) {
      if (opened.error().message == kGroupDecryptFailed) return false;
      ++counts.skipped_outbound;
      return true;
    }
    const WirePlain plain = decode_wire_plain(opened->plaintext);
    // A group id names the group's row in the store: one that could not be a
    // row id is refused with its message, and the rest of the mailbox goes on.
    if ((plain.body.empty() && !plain.attachment) || (plain.group && !db_core::check_row_id(plain.group->group_id))) {
      SUPPORT_TRY(store_opened(ctx, *opened));
      ++counts.skipped_outbound;
      return true;
    }
    if (plain.group) {
      std::optional<GroupConfirmation> confirmation;
      if (opened->group && opened->group->first == plain.group->group_id) {
        confirmation.emplace(GroupConfirmation{opened->group->second.session.member_labels, own_ids, *contacts});
      }
      SUPPORT_TRY(upsert_group(ctx, *plain.group, owner.profile_id, confirmation ? &*confirmation : nullptr));
    }
    const std::int64_t created_at = created_at_of(row);
    const std::int64_t received_at = now_millis();
    const WireAttachment* a = plain.attachment ? &*plain.attachment : nullptr;
    SUPPORT_TRY_ASSIGN(
        Json response,
        db_ops::query(ctx.db, kCreateInbox,
                      Json::object({{"senderId", owner.profile_id},
                                    {"body", plain.body},
                                    {"outboundMessageId", outbound_id},
                                    {"fromContactId", contact_id},
                                    {"receivedAt", static_cast<long long>(received_at)},
                                    {"createdAt", static_cast<long long>(created_at)},
                                    {"attachmentName", a != nullptr ? Json(a->name) : Json()},
                                    {"attachmentMime", a != nullptr ? Json(a->mime) : Json()},
                                    {"attachmentSize", a != nullptr ? Json(static_cast<long long>(a->size)) : Json()},
                                    {"attachmentData", a != nullptr ? Json(a->data) : Json()},
                                    {"groupId", plain.group ? Json(plain.group->group_id) : Json()}})));
    SUPPORT_TRY_ASSIGN(std::string inbox_id, db_ops::create_mutation_id(response, "createInboxMessage"));
    // The advanced sessions are stored only beside the message they opened.
    if (auto stored = store_opened(ctx, *opened); !stored) {
      (void)db_ops::query(ctx.db, "mutation($id: ID!) { deleteInboxMessage(id: $id) }", Json::object({{"id", inbox_id}}));
      return std::unexpected(std::move(stored).error());
    }
    if (a != nullptr) SUPPORT_TRY(upsert_shared_drive_file(ctx, contact_id, inbox_id, plain, *a));
    ++counts.new_messages;
    return true;
  };

  // The files of a mailbox come in no particular order, while sessions open
  // best in the order their messages were sealed: the sender's clock orders
  // them. A group message sent after an add that still comes before the one
  // that carries the add's commit opens once that one has.
  std::stable_sort(pending.begin(), pending.end(), [](const Json* a, const Json* b) {
    return json_i64(a->find("createdAt")).value_or(INT64_MAX) < json_i64(b->find("createdAt")).value_or(INT64_MAX);
  });
  while (!pending.empty()) {
    std::vector<const Json*> later;
    for (const Json* row : pending) {
      SUPPORT_TRY_ASSIGN(bool done, ingest_row(*row));
      if (!done) later.push_back(row);
    }
    if (later.size() == pending.size()) break;
    pending = std::move(later);
  }
  counts.skipped_outbound += pending.size();
  SUPPORT_TRY_ASSIGN(counts.removed_outbound, apply_receipts(ctx, owner, rows.read_receipts));
  return counts;
}

}  // namespace api_core::messaging
