#pragma once
// What a script evaluated in the web view sent back, read as an outcome.
// The page marks a failure by starting its text with "__ERR__:"; anything
// else is a success text, passed on byte for byte.
#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace webrtc_core::eval_result {

// The marker that starts a failure text sent back by the page.
inline constexpr std::string_view kErrorMarker = "__ERR__:";

// A success text, or an error text.
using EvalOutcome = std::expected<std::string, std::string>;

// A text: the marker at its first eight bytes makes the rest an error
// (possibly empty); otherwise the whole text is the success, untrimmed.
EvalOutcome decode_eval_result(std::string_view text);
// A value: null is the empty success, a string is read as a text, any other
// value as its compact JSON text.
EvalOutcome decode_eval_payload(const support::Json& value);

}  // namespace webrtc_core::eval_result
