#pragma once
// Bringing into this profile's store what one contact's mailbox holds for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api_core/context.hpp"
#include "api_core/file_names.hpp"
#include "messaging/wire.hpp"
#include "support/json.hpp"

namespace api_core::messaging {

// The rows of a contact's mailbox that ingestion reads.
struct MailboxRows {
  std::vector<support::Json> outbound;
  std::vector<support::Json> read_receipts;
};

struct IngestCounts {
  std::uint64_t new_messages = 0;
  std::uint64_t removed_outbound = 0;
  std::uint64_t removed_read_receipts = 0;
  std::uint64_t skipped_outbound = 0;
  std::uint64_t skipped_wrong_recipient = 0;
  bool operator==(const IngestCounts&) const = default;
};

// `contacts`, when given, is the contact list the caller already read.
ApiResult<IngestCounts> ingest_peer_snapshot(Context& ctx, const std::string& contact_id, const MailboxRows& rows,
                                             const std::vector<support::Json>* contacts = nullptr);

// What the MLS group a group message opened in says of its members: the
// roster's labels after opening, with this profile's ids and its contacts to
// name them by.
struct GroupConfirmation {
  const std::vector<std::string>& roster_labels;
  const std::vector<std::string>& own_ids;
  const std::vector<support::Json>& contacts;
};

// Creates the group's row, or adds to a stored row the members it lacks, from
// a group message's member list: only the ids the confirmation vouches for
// (this profile, and contacts whose identity is in the roster). Without a
// confirmation (the message did not open in that group's MLS group) nothing
// is written.
ApiResult<void> upsert_group(Context& ctx, const WireGroup& group, const std::string& sender_id,
                             const GroupConfirmation* confirmation);
ApiResult<void> upsert_shared_drive_file(Context& ctx, const std::string& contact_id, const std::string& inbox_id,
                                         const WirePlain& plain, const WireAttachment& attachment);


}  // namespace api_core::messaging
