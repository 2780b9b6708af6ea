#pragma once
// The shared rules for reading JSON records:
// - object form: keys in any order, unknown keys skipped with their value,
//   a record key given twice fails at once ("duplicate field `k`"), then the
//   first absent required field in field order fails ("missing field `k`");
// - positional form: an array of the values in field order; trailing optional
//   or defaulted fields may be left off; too few values fail with
//   "invalid length N, expected <type text> with K elements", too many with
//   "invalid length N, expected K elements in sequence";
// - any other value fails with "invalid type: <found>, expected <type text>";
// - each value is read as its key or position is reached, so a value of the
//   wrong kind fails before an absent field is reported;
// - an explicit null is accepted only where the target is std::optional.
// The integer 4, the float 4.0 and the string "4" are different kinds.
//
// Usage:
//   KeyPair kp;
//   auto r = support::read_record(json, "struct KeyPair", {
//       support::required("public_key", kp.public_key),
//       support::required("private_key", kp.private_key)});
// Record types of other libraries take part by declaring, in their own
// namespace, `std::expected<void, support::JsonError> read_value(const support::Json&, T&)`.
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace support {

class SecretBytes;

using ReadResult = std::expected<void, JsonError>;

// The reader's texts, for callers that check values of their own.
// `found` describes a value as the reader does: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& v);
JsonError invalid_type(const Json& found, std::string_view expected);
JsonError invalid_value(const Json& found, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError invalid_length(std::size_t n, std::string_view expected);
// "unknown variant `x`, expected one of `A`, `B`" (or "expected `A` or `B`").
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> names);
// Sets the error's position to the value's when it has none yet.
JsonError at(JsonError e, const Json& v);

// Readers of plain values; each fails with the reader's standard texts.
ReadResult read_value(const Json& v, bool& out);
ReadResult read_value(const Json& v, std::uint8_t& out);
ReadResult read_value(const Json& v, std::uint16_t& out);
ReadResult read_value(const Json& v, std::uint32_t& out);
ReadResult read_value(const Json& v, std::uint64_t& out);
ReadResult read_value(const Json& v, std::int32_t& out);
ReadResult read_value(const Json& v, std::int64_t& out);
ReadResult read_value(const Json& v, float& out);
ReadResult read_value(const Json& v, double& out);
ReadResult read_value(const Json& v, std::string& out);
ReadResult read_value(const Json& v, Json& out);  // any value, kept as it is
// Bytes: a JSON array of integers 0 to 255.
ReadResult read_value(const Json& v, Bytes& out);
// The same form into a secret byte string; the value it held is wiped.
ReadResult read_value(const Json& v, SecretBytes& out);

template <typename T>
ReadResult read_value(const Json& v, std::optional<T>& out);
template <typename T>
ReadResult read_value(const Json& v, std::vector<T>& out);
template <typename T>
ReadResult read_value(const Json& v, std::map<std::string, T>& out);

enum class Presence { Required, Optional, Defaulted };

struct Field {
  std::string_view key;
  Presence presence;
  std::function<ReadResult(const Json&)> read;
};

namespace detail {
template <typename T>
std::function<ReadResult(const Json&)> reader_into(T& out) {
  return [&out](const Json& v) -> ReadResult { return read_value(v, out); };
}
}  // namespace detail

// A field that must be present.
template <typename T>
Field required(std::string_view key, T& out) {
  return Field{key, Presence::Required, detail::reader_into(out)};
}
// A field that may be absent; `out` is a std::optional, left empty when absent
// and set to empty by an explicit null.
template <typename T>
Field optional(std::string_view key, std::optional<T>& out) {
  return Field{key, Presence::Optional, detail::reader_into(out)};
}
// A field that keeps the value `out` already holds when absent (null fails
// unless the target is itself std::optional).
template <typename T>
Field defaulted(std::string_view key, T& out) {
  return Field{key, Presence::Defaulted, detail::reader_into(out)};
}
// A field read by a function of the caller's. With Presence::Optional the
// function is called with null when the key or position is absent.
inline Field custom(std::string_view key, Presence presence,
                    std::function<ReadResult(const Json&)> read) {
  return Field{key, presence, std::move(read)};
}

// Reads a record under the shared rules. `type_text` names the shape in
// errors ("struct KeyPair"); the positional form's expectation adds
// " with K elements".
ReadResult read_record(const Json& v, std::string_view type_text,
                       std::span<const Field> fields);
inline ReadResult read_record(const Json& v, std::string_view type_text,
                              std::initializer_list<Field> fields) {
  return read_record(v, type_text, std::span<const Field>(fields.begin(), fields.size()));
}

// Parses `text` and reads the whole value with `read`; errors carry positions.
template <typename T>
std::expected<T, JsonError> from_json_text(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return std::unexpected(v.error());
  T out{};
  if (auto r = read_value(*v, out); !r) return std::unexpected(r.error());
  return out;
}

// ---- template definitions ----

template <typename T>
ReadResult read_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_value(v, value); !r) return r;
  out = std::move(value);
  return {};
}

template <typename T>
ReadResult read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected(at(invalid_type(v, "a sequence"), v));
  std::vector<T> result;
  result.reserve(v.items().size());
  for (const Json& item : v.items()) {
    T value{};
    if (auto r = read_value(item, value); !r) return r;
    result.push_back(std::move(value));
  }
  out = std::move(result);
  return {};
}

template <typename T>
ReadResult read_value(const Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return std::unexpected(at(invalid_type(v, "a map"), v));
  std::map<std::string, T> result;
  for (const auto& [key, item] : v.members()) {
    T value{};
    if (auto r = read_value(item, value); !r) return r;
    result.insert_or_assign(key, std::move(value));
  }
  out = std::move(result);
  return {};
}

}  // namespace support
