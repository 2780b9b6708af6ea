/*
 * Reads fields from JSON whose shape is not known beforehand. An absent key, a wrong type or a
 * value that is no object reads as null, false or empty text, so callers need no checks of their
 * own.
 */
#pragma once
// Small readers the engine's sources share.
#include <string>
#include <string_view>

#include <support/json.hpp>

namespace quarn_live::detail {

inline const support::Json* member(const support::Json& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

inline std::string_view trim_space(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A number 1 or the text "true" does not count.
inline bool is_true(const support::Json& v, std::string_view key) {
  const support::Json* m = member(v, key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

// A contact without a mailbox: only its live link carries texts.
inline bool has_no_mailbox(const support::Json& contact) {
  const support::Json* url = member(contact, "gitUrl");
  const std::string u = url != nullptr && url->is_string() ? url->as_string() : std::string();
  const support::Json* box = member(contact, "gitMailbox");
  const std::string b = box != nullptr && box->is_string() ? box->as_string() : std::string();
  // "webrtc:x" with no mailbox gives true, and with a mailbox false; an "onion:" address gives
  // false either way.
  return u.empty() || (u.starts_with("webrtc:") && b.empty());
}

}  // namespace quarn_live::detail
