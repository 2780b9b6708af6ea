#pragma once
// Merging the mailboxes of two devices of one user into one identity.
#include <string>
#include <string_view>
#include <vector>

#include "api_core/context.hpp"
#include "api_core/error.hpp"
#include "support/json.hpp"

namespace api_core::people {

struct MailboxSide {
  std::string profile_id;
  std::string public_key;
  std::string protocol_bundles;
  std::string display_name;
  std::string handle;
  std::string private_key;
  std::string protocol_secrets;
  std::vector<support::Json> contacts;
  std::vector<support::Json> groups;
  std::vector<support::Json> devices;
  std::vector<support::Json> inbox;
  std::vector<support::Json> sent;
  std::vector<std::string> retired_profile_ids;
};

enum class Survivor : std::uint8_t { Local, Remote };

struct MergePlan {
  std::string survivor_profile_id;
  std::string retired_profile_id;
  std::vector<std::string> conflicts;
  std::vector<support::Json> contacts;
  std::vector<support::Json> groups;
  std::vector<support::Json> devices;
  std::vector<support::Json> inbox;
  std::vector<support::Json> sent;
};

// An unreadable side is the all-empty side.
MailboxSide side_from_json(const support::Json& value);
ApiResult<Survivor> survivor_from(const support::Json& body);
std::vector<support::Json> union_by_key(const std::vector<support::Json>& local,
                                        const std::vector<support::Json>& remote, Survivor survivor,
                                        std::string_view key, std::string_view label,
                                        std::vector<std::string>& conflicts);
MergePlan preview_merge(const MailboxSide& local, const MailboxSide& remote, Survivor survivor);
support::Json plan_json(const MergePlan& plan);
std::vector<std::string> retired_after_merge(std::vector<std::string> existing, const std::string& retired);
// Writes the merged contacts, groups, inbox and outbound rows, keeping
// every member and id the rows carry.
ApiResult<void> persist_merged_records(Context& ctx, const MergePlan& plan);

}  // namespace api_core::people
