#pragma once
// What a contact's mailbox says about this user's rows: acknowledgements of
// this user's read receipts, and read receipts for this user's messages.
// Both act only on rows that concern the contact whose mailbox held them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_core/context.hpp"
#include "support/json.hpp"

namespace api_core::messaging {

// Who the mailbox belongs to, as checked against the contact row.
struct MailboxOwner {
  std::string contact_id;
  std::string profile_id;
};

// Deletes the own read receipts that the contact's messages to this user
// acknowledge; counts the receipts deleted. Never fails.
std::uint64_t process_outbound_acks(Context& ctx, const MailboxOwner& owner,
                                    const std::vector<std::string>& own_ids,
                                    const std::vector<support::Json>& outbound);

// The contact row an own outbound row went to: a direct message's sent copy
// names it; otherwise (a group member's copy, or a direct row without its
// copy) the one contact holding the recipient's profile id. Nothing when
// that is not one row.
std::optional<std::string> addressed_contact(const support::Json& row, const std::vector<support::Json>& sent,
                                             const std::vector<support::Json>& contacts);

// Stamps the sent copy and deletes the own outbound row that each of the
// contact's read receipts names, when the row went to that contact; counts
// the rows handled.
ApiResult<std::uint64_t> apply_receipts(Context& ctx, const MailboxOwner& owner,
                                        const std::vector<support::Json>& receipts);

ApiResult<void> archive_outbound_before_delete(Context& ctx, const support::Json& row, std::int64_t read_at);
ApiResult<std::optional<std::string>> contact_id_for_recipient(Context& ctx, const std::string& recipient);

}  // namespace api_core::messaging
