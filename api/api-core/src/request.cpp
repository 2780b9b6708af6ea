/*
 * Reads JSON request bodies into typed fields and screens or dismantles JSON values whose nesting
 * may be too deep for recursion. `read` wraps the caller's field readers and hands them to the
 * shared record reader, so a refusal comes back as a BadRequest naming the member. `check_value`
 * and `release` walk a value with an explicit stack, so depth costs heap memory and not call
 * stack.
 */
#include "request.hpp"

#include <vector>

#include "messaging/common.hpp"
#include "support/encoding.hpp"

namespace api_core::request {

using support::Json;

ApiResult<void> read(const Json& body, std::span<const support::Field> fields) {
  if (!body.is_null() && !body.is_object()) {
    return std::unexpected(
        ApiError::bad_request("request body: " + support::invalid_type(body, "an object").text()));
  }
  std::vector<support::Field> named;
  named.reserve(fields.size());
  // Each reader is wrapped so that its error starts with the member's key, as in "gitUrl: invalid
  // type: ...". The wrapper holds its own copy of the inner reader, so it does not depend on the
  // loop variable.
  for (const support::Field& f : fields) {
    named.push_back(support::custom(f.key, f.presence, [key = f.key, inner = f.read](const Json& v) -> support::ReadResult {
      auto r = inner(v);
      if (!r) return std::unexpected(support::JsonError{std::string(key) + ": " + r.error().message});
      return r;
    }));
  }
  const Json empty = Json::object();
  auto r = support::read_record(body.is_null() ? empty : body, "a request object", named);
  if (!r) return std::unexpected(ApiError::bad_request(r.error().message));
  return {};
}

support::ReadResult read_i64_or_digits(const Json& v, std::optional<std::int64_t>& out) {
  constexpr std::string_view expected = "an integer or a string of decimal digits";
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (v.is_string()) {
    // The target is assigned before the check, so a string that does not parse leaves it empty,
    // not holding an earlier value.
    out = messaging::parse_i64(v.as_string());
    if (!out) return std::unexpected(support::at(support::invalid_value(v, expected), v));
    return {};
  }
  std::int64_t n = 0;
  // An integer outside the signed 64-bit range, such as 9223372036854775808, is reported as an
  // invalid value; a fraction or an object is reported as an invalid type.
  if (v.is_integer()) {
    if (support::read_value(v, n)) {
      out = n;
      return {};
    }
    return std::unexpected(support::at(support::invalid_value(v, expected), v));
  }
  return std::unexpected(support::at(support::invalid_type(v, expected), v));
}

namespace {

constexpr std::size_t kMaxDepth = 128;  // the JSON reader's own limit

bool valid_utf8(std::string_view s) {
  // A file's base64 is megabytes of ASCII, passed over in wide steps.
  std::size_t i = s.size() >= 64 ? support::ascii_run(s) : 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so a sequence cut off by the end fails here: E2 82
    // alone has i = 0, n = 2 and size 2.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3Fu);
    }
    // `least` refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates are refused
    // too: ED A0 80 gives 0xD800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> take_text(Json& body, std::string_view key) {
  Json* member = body.is_object() ? body.find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->take_string();
}

ApiResult<void> check_value(const Json& value) {
  struct Item {
    const Json* v;
    std::size_t depth;
  };
  // The items point into `value`, which must stay unchanged during the walk. The root has depth 0,
  // so 128 nested arrays pass and a 129th, at depth 128, is refused; a scalar at that depth still
  // passes.
  std::vector<Item> todo{{&value, 0}};
  while (!todo.empty()) {
    const Item item = todo.back();
    todo.pop_back();
    const Json& v = *item.v;
    if (v.is_string()) {
      if (!valid_utf8(v.as_string())) {
        return std::unexpected(ApiError::bad_request("request body holds text that is not valid UTF-8"));
      }
      continue;
    }
    if (!v.is_array() && !v.is_object()) continue;
    if (item.depth >= kMaxDepth) {
      return std::unexpected(ApiError::bad_request("request body is nested too deeply"));
    }
    if (v.is_array()) {
      for (const Json& child : v.items()) todo.push_back({&child, item.depth + 1});
    } else {
      for (const auto& [key, child] : v.members()) {
        if (!valid_utf8(key)) {
          return std::unexpected(ApiError::bad_request("request body holds text that is not valid UTF-8"));
        }
        todo.push_back({&child, item.depth + 1});
      }
    }
  }
  return {};
}

void release(Json value) {
  std::vector<Json> todo;
  todo.push_back(std::move(value));
  while (!todo.empty()) {
    // Nested containers are moved out to the stack before `v` dies, so its destructor never has a
    // deep chain to follow.
    Json v = std::move(todo.back());
    todo.pop_back();
    if (v.is_array()) {
      for (Json& child : v.items()) {
        if (child.is_array() || child.is_object()) todo.push_back(std::move(child));
      }
    } else if (v.is_object()) {
      for (auto& member : v.members()) {
        if (member.second.is_array() || member.second.is_object()) todo.push_back(std::move(member.second));
      }
    }
    // `v` now holds only scalars and emptied containers.
  }
}

}  // namespace api_core::request
