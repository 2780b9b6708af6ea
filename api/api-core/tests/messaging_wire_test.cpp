/*
 * Pins the plain-message wire format from both directions. A message with nothing but a body is
 * sent as the bare text, while a group, attachment or drive share switches the encoder to a JSON
 * object marked with version 1. Decoding reverses this and never reports an error here: text that
 * doesn't qualify as the object form becomes the body, odd members fall back to defaults, and
 * invalid UTF-8 yields an empty message. Expected strings are compared byte for byte, so a change
 * in member order or escaping fails these tests.
 */
#include <gtest/gtest.h>

#include "messaging/wire.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

// Records below name only the members a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace api_core::messaging {
namespace {

WirePlain decode(std::string_view s) { return decode_wire_plain(support::to_bytes(s)); }

TEST(WirePlain, BodyAloneTravelsAsItself) {
  EXPECT_EQ(encode_wire_plain({.body = "hello"}), "hello");
  EXPECT_EQ(encode_wire_plain({}), "");
  EXPECT_EQ(decode("hello"), WirePlain{.body = "hello"});
  EXPECT_EQ(decode(""), WirePlain{});
  // Not trimmed, not unescaped.
  EXPECT_EQ(decode("  \"quoted\" \n").body, "  \"quoted\" \n");
}

TEST(WirePlain, ObjectFormHasSortedCompactMembers) {
  WirePlain all{.body = "b\"\\/\t\x01\xc3\xa9",
                .group = WireGroup{"g1", "Team", {"p1", "p2"}},
                .attachment = WireAttachment{"a.txt", "text/plain", -5, "ZGF0YQ=="},
                .drive_share = WireDriveShare{"docs/a.txt", "group"}};
  EXPECT_EQ(encode_wire_plain(all),
            "{\"attachmentData\":\"ZGF0YQ==\",\"attachmentMime\":\"text/plain\",\"attachmentName\":\"a.txt\","
            "\"attachmentSize\":-5,\"body\":\"b\\\"\\\\/\\t\\u0001\xc3\xa9\",\"drivePath\":\"docs/a.txt\","
            "\"driveScopeKind\":\"group\",\"driveShare\":true,\"groupId\":\"g1\",\"groupMemberIds\":[\"p1\",\"p2\"],"
            "\"groupTitle\":\"Team\",\"v\":1}");
  EXPECT_EQ(decode(encode_wire_plain(all)), all);
  // Empty texts of a present part are still written.
  EXPECT_EQ(encode_wire_plain({.drive_share = WireDriveShare{"", ""}}),
            "{\"body\":\"\",\"drivePath\":\"\",\"driveScopeKind\":\"\",\"driveShare\":true,\"v\":1}");
}

TEST(WirePlain, RoundTripLosesOnlyUnnamedParts) {
  // An empty group id or attachment name makes the whole part vanish, even when its other members
  // are filled in; the body is kept.
  WirePlain no_group_id{.body = "x", .group = WireGroup{"", "T", {"a"}}};
  EXPECT_EQ(decode(encode_wire_plain(no_group_id)), WirePlain{.body = "x"});
  WirePlain no_name{.body = "x", .attachment = WireAttachment{"", "m", 1, "d"}};
  EXPECT_EQ(decode(encode_wire_plain(no_name)), WirePlain{.body = "x"});
  // A user's text that happens to be the object form is read as one.
  WirePlain sneaky{.body = "{\"v\":1,\"body\":\"inner\"}"};
  EXPECT_EQ(decode(encode_wire_plain(sneaky)), WirePlain{.body = "inner"});
}

// Holds a borrowed pointer, so the text must outlive the table that uses it.
struct DecodeCase {
  const char* text;
  WirePlain want;
};

TEST(WirePlain, DecodingToleratesOddMembers) {
  // These four fail the test for the object form, which needs an integer v equal to 1 and a body
  // member. Each is named because it serves as both input and expected body.
  const std::string v2 = "{\"v\":2,\"body\":\"x\"}";
  const std::string v_text = "{\"v\":\"1\",\"body\":\"x\"}";
  const std::string v_float = "{\"v\":1.0,\"body\":\"x\"}";
  const std::string no_body = "{\"v\":1}";
  // A body of the wrong type still counts as present, so 7 or null gives an empty body instead of
  // the raw text. Member ids may also arrive as a string holding a JSON array: a real array skips
  // non-string entries, but one such entry empties the string form. Defaults apply to absent
  // members, not to empty ones. A size that is no integer or exceeds int64, such as
  // 9223372036854775808, becomes 0.
  const DecodeCase cases[] = {
      {v2.c_str(), {.body = v2}},
      {v_text.c_str(), {.body = v_text}},
      {v_float.c_str(), {.body = v_float}},
      {no_body.c_str(), {.body = no_body}},
      {"[1,2]", {.body = "[1,2]"}},
      {"\"s\"", {.body = "\"s\""}},
      {"42", {.body = "42"}},
      {"{\"v\":1,\"body\":7}", {}},
      {"{\"v\":1,\"body\":null}", {}},
      {"{\"v\":1,\"body\":\"\",\"groupId\":\"\",\"groupTitle\":\"T\",\"groupMemberIds\":[\"a\"]}", {}},
      {"{\"v\":1,\"body\":\"\",\"groupTitle\":\"T\"}", {}},
      {"{\"v\":1,\"body\":\"\",\"groupId\":\"g\",\"groupMemberIds\":\"[\\\"a\\\",\\\"b\\\"]\"}",
       {.group = WireGroup{"g", "", {"a", "b"}}}},
      {"{\"v\":1,\"body\":\"\",\"groupId\":\"g\",\"groupMemberIds\":[\"a\",3,\"b\",null]}",
       {.group = WireGroup{"g", "", {"a", "b"}}}},
      {"{\"v\":1,\"body\":\"\",\"groupId\":\"g\",\"groupMemberIds\":\"[\\\"a\\\",3]\"}", {.group = WireGroup{"g", "", {}}}},
      {"{\"v\":1,\"body\":\"\",\"groupId\":\"g\",\"groupMemberIds\":5}", {.group = WireGroup{"g", "", {}}}},
      {"{\"v\":1,\"body\":\"\",\"attachmentName\":\"f\"}",
       {.attachment = WireAttachment{"f", "application/octet-stream", 0, ""}}},
      {"{\"v\":1,\"body\":\"\",\"attachmentName\":\"f\",\"attachmentMime\":\"\",\"attachmentSize\":12.5}",
       {.attachment = WireAttachment{"f", "", 0, ""}}},
      {"{\"v\":1,\"body\":\"\",\"attachmentName\":\"f\",\"attachmentSize\":\"12\"}",
       {.attachment = WireAttachment{"f", "application/octet-stream", 0, ""}}},
      {"{\"v\":1,\"body\":\"\",\"attachmentName\":\"f\",\"attachmentSize\":-9223372036854775808}",
       {.attachment = WireAttachment{"f", "application/octet-stream", INT64_MIN, ""}}},
      {"{\"v\":1,\"body\":\"\",\"attachmentName\":\"f\",\"attachmentSize\":9223372036854775808}",
       {.attachment = WireAttachment{"f", "application/octet-stream", 0, ""}}},
      {"{\"v\":1,\"body\":\"x\",\"driveShare\":\"true\",\"drivePath\":\"p\"}", {.body = "x"}},
      {"{\"v\":1,\"body\":\"x\",\"driveShare\":1}", {.body = "x"}},
      {"{\"v\":1,\"body\":\"x\",\"driveShare\":true}", {.body = "x", .drive_share = WireDriveShare{"", "contact"}}},
      {"{\"v\":1,\"body\":\"x\",\"driveShare\":true,\"driveScopeKind\":\"\"}",
       {.body = "x", .drive_share = WireDriveShare{"", ""}}},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decode(c.text), c.want) << c.text;
}

TEST(WirePlain, BytesThatAreNotUtf8GiveAnEmptyMessage) {
  // In order: a byte UTF-8 never uses, a sequence cut short after a valid letter, an overlong NUL,
  // the surrogate U+D800, and U+110000, one past the last code point. The leading 'a' is not
  // salvaged.
  const support::Bytes inputs[] = {{0xFF}, {'a', 0xC3}, {0xC0, 0x80}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}};
  for (const support::Bytes& b : inputs) EXPECT_EQ(decode_wire_plain(b), WirePlain{});
  // A valid four-byte sequence, U+1F600, must still pass unchanged.
  EXPECT_EQ(decode_wire_plain(support::to_bytes("\xF0\x9F\x98\x80")).body, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace api_core::messaging
