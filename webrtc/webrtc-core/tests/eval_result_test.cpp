// Reading what the page sent back: the failure marker, exact and
// case-sensitive at the very start, and every kind of JSON value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc_core/eval_result.hpp"

namespace webrtc_core::eval_result {
namespace {

using support::Json;

// With ok set, text is the expected value; otherwise it is the expected error message, without the
// marker.
struct Case {
  std::string name;
  Json value;
  bool ok;
  std::string text;
};

// Null and the empty string give the same outcome, as do the number 42 and the text "42". Arrays
// and objects come back as compact JSON with their members in the order given.
TEST(EvalResult, EveryValueGivesAnOutcome) {
  const std::vector<Case> cases = {
      {"null", Json(), true, ""},
      {"empty string", Json(""), true, ""},
      {"plain text", Json("hello"), true, "hello"},
      {"number as text", Json("42"), true, "42"},
      {"bare marker", Json("__ERR__:"), false, ""},
      {"marker and message", Json("__ERR__:boom"), false, "boom"},
      {"message keeps its blanks", Json("__ERR__:  two  "), false, "  two  "},
      {"marker twice", Json("__ERR__:__ERR__:x"), false, "__ERR__:x"},
      {"marker without colon", Json("__ERR__"), true, "__ERR__"},
      {"marker after a blank", Json(" __ERR__:x"), true, " __ERR__:x"},
      {"marker in small letters", Json("__err__:x"), true, "__err__:x"},
      {"marker inside", Json("a__ERR__:x"), true, "a__ERR__:x"},
      {"line breaks kept", Json("\r\nx\n"), true, "\r\nx\n"},
      {"non-ASCII kept", Json("gr\u00fc\u00df\u2028"), true, "gr\u00fc\u00df\u2028"},
      {"number", Json(42), true, "42"},
      {"negative number", Json(-7), true, "-7"},
      {"fraction", Json(12.5), true, "12.5"},
      {"true", Json(true), true, "true"},
      {"false", Json(false), true, "false"},
      {"array", Json::array({Json(1), Json(2)}), true, "[1,2]"},
      {"object", Json::object({{"open", Json(true)}, {"n", Json("a\"b")}}), true, R"({"open":true,"n":"a\"b"})"},
      {"empty object", Json::object(), true, "{}"},
  };
  for (const auto& c : cases) {
    const EvalOutcome got = decode_eval_payload(c.value);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(got ? *got : got.error(), c.text) << c.name;
    // For strings the two entry points must agree, so each string row tests both.
    if (c.value.is_string()) {
      const EvalOutcome direct = decode_eval_result(c.value.as_string());
      EXPECT_EQ(direct, got) << c.name;
    }
  }
}

TEST(EvalResult, TextsWithNulAndShortPrefixes) {
  // The length is given because a plain literal would end at the first NUL.
  EXPECT_EQ(decode_eval_result(std::string("a\0b", 3)), EvalOutcome(std::string("a\0b", 3)));
  // Eight bytes of marker leave one NUL, which must survive as the message.
  EXPECT_EQ(decode_eval_result(std::string("__ERR__:\0", 9)), EvalOutcome(std::unexpect, std::string(1, '\0')));
  // Any part of the marker short of the whole, from the empty text up, is an ordinary result. A
  // comparison that looked only at the bytes present would take these for failures.
  for (std::size_t n = 0; n < kErrorMarker.size(); ++n) {
    const std::string part(kErrorMarker.substr(0, n));
    EXPECT_EQ(decode_eval_result(part), EvalOutcome(part)) << n;
  }
}

}  // namespace
}  // namespace webrtc_core::eval_result
