#pragma once
// Bringing into this profile's store what one contact's mailbox holds for it.
#include <cstdint>
#include <string>
#include <vector>

#include "api_core/context.hpp"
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

ApiResult<void> upsert_group(Context& ctx, const WireGroup& group, const std::string& sender_id);
ApiResult<void> upsert_shared_drive_file(Context& ctx, const std::string& contact_id, const std::string& inbox_id,
                                         const WirePlain& plain, const WireAttachment& attachment);

// A received file's name reduced to one harmless path component.
std::string safe_file_name(std::string_view wanted);

}  // namespace api_core::messaging
