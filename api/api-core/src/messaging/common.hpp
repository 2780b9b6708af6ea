#pragma once
// Small readers and steps that the message, group and signaling routes share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/context.hpp"
#include "api_core/database.hpp"
#include "api_core/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace api_core::messaging {

// Wall-clock milliseconds since the epoch; 0 before it.
std::int64_t now_millis();

// A stored JSON array text of ids; anything else is the empty list.
std::vector<std::string> parse_id_list(std::string_view text);

struct AttachmentFields {
  std::optional<std::string> name;
  std::optional<std::string> mime;
  std::optional<std::int64_t> size;
  std::optional<std::string> data;
};

// The attachment members of a request as given; `fields()` applies the
// rule that an empty text counts as absent.
struct AttachmentRequest {
  std::optional<std::string> name;
  std::optional<std::string> mime;
  std::optional<std::int64_t> size;
  std::optional<std::string> data;
  // The record fields that fill this request; appended to a route's own.
  void add_to(std::vector<support::Field>& fields);
  AttachmentFields fields() const&;
  // The same, taking the data over: a file's data is megabytes long.
  AttachmentFields fields() &&;
};

// Optional sign then ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text);
// A member as a signed 64-bit number: integers and digit strings; else 0.
std::int64_t i64_from_field(const support::Json& value, std::string_view name);
// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_i64(const support::Json* value);

// The member's text, or the empty text when it is not a JSON string.
std::string text_of(const support::Json& row, std::string_view key);

// The first row whose member is a JSON string equal to `value`.
const support::Json* find_row(const std::vector<support::Json>& rows, std::string_view key,
                              std::string_view value);

// Active (or unset status) with a real profile id.
bool contact_eligible(const support::Json& contact);
// A real profile id, whatever the status.
bool contact_verified(const support::Json& contact);

// Hands the written store to the mailbox's push step.
ApiResult<void> push_mailbox(Database& db);

// Requests that the store answered, as a JSON integer or null.
support::Json opt_int(const std::optional<std::int64_t>& v);
support::Json opt_text(const std::optional<std::string>& v);

}  // namespace api_core::messaging
