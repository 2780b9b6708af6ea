#pragma once
// A JSON value tree that keeps what the shared record rules need and common
// DOM libraries drop: repeated keys, member order, the kind of each number
// (non-negative integer, negative integer, float) and where each value ended
// in the text it was read from.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

// A reader error: the reader's own text and, when the value came from text,
// the 1-based line and column where it was found (0 when there is none).
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when positioned.
  std::string text() const;
};

class Json {
 public:
  enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };
  using Member = std::pair<std::string, Json>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : kind_(Kind::Bool) { scalar_.b = b; }
  Json(int v) : Json(static_cast<long long>(v)) {}
  Json(long v) : Json(static_cast<long long>(v)) {}
  Json(long long v);
  Json(unsigned v) : Json(static_cast<unsigned long long>(v)) {}
  Json(unsigned long v) : Json(static_cast<unsigned long long>(v)) {}
  Json(unsigned long long v) : kind_(Kind::UInt) { scalar_.u = v; }
  Json(double v) : kind_(Kind::Float) { scalar_.f = v; }
  Json(std::string s) : kind_(Kind::String), heap_(std::move(s)) {}
  Json(std::string_view s) : kind_(Kind::String), heap_(std::string(s)) {}
  Json(const char* s) : kind_(Kind::String), heap_(std::string(s)) {}

  static Json array(std::vector<Json> items = {});
  static Json object(std::vector<Member> members = {});
  // A byte string in the private-record form: an array of integers 0 to 255.
  static Json byte_array(std::span<const std::uint8_t> bytes);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_uint() const { return kind_ == Kind::UInt; }
  bool is_int() const { return kind_ == Kind::Int; }
  // Either integer kind.
  bool is_integer() const { return kind_ == Kind::UInt || kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors; calling one on another kind is a programming error (asserted).
  bool as_bool() const;
  std::uint64_t as_uint() const;  // UInt only
  std::int64_t as_int() const;    // Int (always negative) or UInt that fits
  double as_float() const;        // any number, converted
  const std::string& as_string() const;
  // Strings: hands the text over, leaving the empty text in its place.
  std::string take_string();
  const std::vector<Json>& items() const;
  std::vector<Json>& items();
  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  // Arrays: append. Objects: push appends a member (keys keep the order they
  // are pushed in), set replaces the first member of that key or appends.
  Json& push_back(Json value);
  Json& push(std::string key, Json value);
  Json& set(std::string_view key, Json value);
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);
  // Element or member count; 0 for scalars.
  std::size_t size() const;

  // Where the value ended in the text it was parsed from; 0 when built in code.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  void set_position(std::size_t line, std::size_t column) {
    line_ = static_cast<std::uint32_t>(line);
    column_ = static_cast<std::uint32_t>(column);
  }

  // Compact text, members in their order.
  std::string dump() const;
  // Line breaks and `indent` spaces per level ("[]" and "{}" when empty).
  std::string dump_pretty(int indent = 2) const;
  // The same text as bytes, written straight into them.
  std::vector<std::uint8_t> dump_pretty_bytes(int indent = 2) const;
  // A copy whose object members are sorted bytewise by key at every depth.
  Json sorted() const;

  // Structural equality; member order counts, numbers of different kinds differ.
  friend bool operator==(const Json& a, const Json& b);

 private:
  // Kept small: records of byte arrays hold one value per byte.
  union Scalar {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  Kind kind_ = Kind::Null;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  Scalar scalar_{.u = 0};
  std::variant<std::monostate, std::string, std::vector<Json>, std::vector<Member>> heap_;

  const std::string& str() const { return std::get<std::string>(heap_); }
  const std::vector<Json>& arr() const { return std::get<std::vector<Json>>(heap_); }
  std::vector<Json>& arr() { return std::get<std::vector<Json>>(heap_); }
  const std::vector<Member>& obj() const { return std::get<std::vector<Member>>(heap_); }
  std::vector<Member>& obj() { return std::get<std::vector<Member>>(heap_); }
};

// Reads one JSON text (RFC 8259). Only white space may follow the value.
// Strings must be valid UTF-8; nesting is limited to 128 levels. Integers that
// do not fit 64 bits read as floats; "-0" reads as the float -0.0.
std::expected<Json, JsonError> parse_json(std::string_view text);

// The text of a JSON string literal for `s`, quotes included.
std::string quote_json_string(std::string_view s);
// The same text appended to `out`, for writers of long members that would
// rather not copy them.
void append_json_string(std::string& out, std::string_view s);

}  // namespace support
