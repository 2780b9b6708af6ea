#include "messaging/common.hpp"

#include <chrono>
#include <limits>

#include "api_core/session.hpp"
#include "request.hpp"

namespace api_core::messaging {

using support::Json;

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

std::vector<std::string> parse_id_list(std::string_view text) {
  const std::string trimmed = trim_text(text);
  if (trimmed.empty()) return {};
  auto parsed = support::parse_json(trimmed);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const Json& item : parsed->items()) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string());
  }
  return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t value = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (value < (min + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> json_i64(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return v->as_int();
  if (v->is_uint() && v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_uint());
  }
  return std::nullopt;
}

std::int64_t i64_from_field(const Json& value, std::string_view name) {
  const Json* v = value.is_object() ? value.find(name) : nullptr;
  if (v == nullptr) return 0;
  if (auto n = json_i64(v)) return *n;
  if (v->is_string()) return parse_i64(v->as_string()).value_or(0);
  return 0;
}

void AttachmentRequest::add_to(std::vector<support::Field>& fields) {
  fields.push_back(support::optional("attachmentName", name));
  fields.push_back(support::optional("attachmentMime", mime));
  fields.push_back(request::i64_or_digits("attachmentSize", size));
  fields.push_back(support::optional("attachmentData", data));
}

AttachmentFields AttachmentRequest::fields() const& {
  return AttachmentFields{request::nonempty(name), request::nonempty(mime), size, request::nonempty(data)};
}

AttachmentFields AttachmentRequest::fields() && {
  return AttachmentFields{request::nonempty(name), request::nonempty(mime), size, request::nonempty(std::move(data))};
}

std::string text_of(const Json& row, std::string_view key) {
  const Json* v = row.is_object() ? row.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

const Json* find_row(const std::vector<Json>& rows, std::string_view key, std::string_view value) {
  for (const Json& row : rows) {
    const Json* v = row.is_object() ? row.find(key) : nullptr;
    if (v != nullptr && v->is_string() && v->as_string() == value) return &row;
  }
  return nullptr;
}

bool contact_verified(const Json& contact) {
  const Json* p = contact.is_object() ? contact.find("peerProfileId") : nullptr;
  return p != nullptr && p->is_string() && !p->as_string().empty() && p->as_string() != "pending";
}

bool contact_eligible(const Json& contact) {
  const Json* s = contact.is_object() ? contact.find("connectionStatus") : nullptr;
  if (s != nullptr && s->is_string() && s->as_string() != "active") return false;
  return contact_verified(contact);
}

ApiResult<void> push_mailbox(Database& db) {
  db_core::DbResult<db_core::SyncOutcome> outcome = db.push_local();
  if (!outcome) return std::unexpected(ApiError::from(outcome.error()));
  return {};
}

Json opt_int(const std::optional<std::int64_t>& v) {
  return v ? Json(static_cast<long long>(*v)) : Json();
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

}  // namespace api_core::messaging
