#pragma once
// Request bodies read once into typed records under the shared record rules,
// so that every route refuses a wrongly typed field with the same words.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "api_core/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace api_core::request {

// Reads the body's members into the fields' targets. A null body reads as
// an empty object; unknown members are skipped. A member of the wrong type
// fails with BadRequest "<key>: invalid type: <found>, expected <type>".
ApiResult<void> read(const support::Json& body, std::span<const support::Field> fields);
// The text of a body's string member, taken out of the body (which keeps an
// empty text there, so a read after this still finds a string); nothing when
// the member is absent or not a string. For the megabyte members of file
// routes, which would otherwise be copied out.
std::optional<std::string> take_text(support::Json& body, std::string_view key);
inline ApiResult<void> read(const support::Json& body, std::initializer_list<support::Field> fields) {
  return read(body, std::span<const support::Field>(fields.begin(), fields.size()));
}

// A member whose presence counts even when it is null: `out` holds the
// value as given, or stays empty when the member is absent.
inline support::Field present(std::string_view key, std::optional<support::Json>& out) {
  return support::custom(key, support::Presence::Defaulted, [&out](const support::Json& v) -> support::ReadResult {
    out = v;
    return {};
  });
}

// An integer, or a string of an optional sign and decimal digits, within the
// signed 64-bit range.
support::ReadResult read_i64_or_digits(const support::Json& v, std::optional<std::int64_t>& out);
inline support::Field i64_or_digits(std::string_view key, std::optional<std::int64_t>& out) {
  return support::custom(key, support::Presence::Optional,
                         [&out](const support::Json& v) { return read_i64_or_digits(v, out); });
}

// Text the caller treats as absent when empty.
inline std::optional<std::string> nonempty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Whether a request value may enter the program: nesting within the JSON
// reader's own limit and every text (keys included) valid UTF-8. Walks the
// value without recursion, so any depth is answered.
ApiResult<void> check_value(const support::Json& value);

// Takes a value apart without recursion: a value nested deeper than the
// stack could follow is released here instead of by its destructor.
void release(support::Json value);

}  // namespace api_core::request
