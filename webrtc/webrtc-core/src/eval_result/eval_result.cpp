/*
 * Sorts evaluation text into failure, when it starts with kErrorMarker (which is cut off), or
 * success; null becomes empty text and other non-strings are dumped first.
 */
#include "webrtc_core/eval_result.hpp"

namespace webrtc_core::eval_result {

EvalOutcome decode_eval_result(std::string_view text) {
  if (text.starts_with(kErrorMarker)) return std::unexpected(std::string(text.substr(kErrorMarker.size())));
  return std::string(text);
}

EvalOutcome decode_eval_payload(const support::Json& value) {
  if (value.is_null()) return std::string();
  if (value.is_string()) return decode_eval_result(value.as_string());
  return decode_eval_result(value.dump());
}

}  // namespace webrtc_core::eval_result
