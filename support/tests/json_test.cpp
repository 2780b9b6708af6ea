#include "support/json.hpp"

#include <gtest/gtest.h>

#include <string>

using support::Json;
using support::parse_json;

TEST(Json, KeepsRepeatedKeysOrderAndNumberKinds) {
  auto v = parse_json(R"({"b":1,"a":4.0,"b":"4","n":-7,"z":null})");
  ASSERT_TRUE(v) << v.error().text();
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[2].first, "b");
  EXPECT_EQ(m[0].second.kind(), Json::Kind::UInt);
  EXPECT_EQ(m[1].second.kind(), Json::Kind::Float);
  EXPECT_EQ(m[2].second.kind(), Json::Kind::String);
  EXPECT_EQ(m[3].second.kind(), Json::Kind::Int);
  EXPECT_EQ(m[4].second.kind(), Json::Kind::Null);
  EXPECT_NE(Json(4), Json(4.0));
  EXPECT_NE(Json(4), Json("4"));
}

TEST(Json, NumberEdges) {
  struct Case {
    const char* text;
    Json::Kind kind;
    const char* written;
  } cases[] = {
      {"18446744073709551615", Json::Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Json::Kind::Float, "1.8446744073709552e19"},
      {"-9223372036854775808", Json::Kind::Int, "-9223372036854775808"},
      {"-0", Json::Kind::Float, "-0.0"},
      {"1e2", Json::Kind::Float, "100.0"},
      {"0.1", Json::Kind::Float, "0.1"},
      {"1e-400", Json::Kind::Float, "0.0"},
      {"1.5e-7", Json::Kind::Float, "1.5e-7"},
      {"2.5E+20", Json::Kind::Float, "2.5e20"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(v->dump(), c.written) << c.text;
  }
}

TEST(Json, RefusesMalformedTextWithPosition) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      // Positions after runs of plain string characters.
      {"\"abcdefgh\" x", "trailing characters at line 1 column 12"},
      {"\"abcdef", "EOF while parsing a string at line 1 column 7"},
      {"\"ab\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().text(), c.message) << c.text;
  }
}

TEST(Json, NestingIsLimited) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok));
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto v = parse_json(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

TEST(Json, WritesCompactPrettyAndSorted) {
  Json doc = Json::object();
  doc.push("zeta", Json::array({Json(1), Json("a\"\x01")}))
      .push("alpha", Json::object())
      .push("mid", Json::object({{"b", Json(true)}, {"a", Json()}}));
  EXPECT_EQ(doc.dump(), R"({"zeta":[1,"a\"\u0001"],"alpha":{},"mid":{"b":true,"a":null}})");
  EXPECT_EQ(doc.sorted().dump_pretty(),
            "{\n  \"alpha\": {},\n  \"mid\": {\n    \"a\": null,\n    \"b\": true\n  },\n"
            "  \"zeta\": [\n    1,\n    \"a\\\"\\u0001\"\n  ]\n}");
  // Bytewise order puts upper case and "_" before lower case.
  auto keys = Json::object({{"b", 1}, {"_", 2}, {"B", 3}, {"\xc3\xa9", 4}}).sorted().dump();
  EXPECT_EQ(keys, "{\"B\":3,\"_\":2,\"b\":1,\"\xc3\xa9\":4}");
}

TEST(Json, TextRoundTripsThroughTheWriter) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"xé\n",true,null],"b":{"c":{}},"d":[]})",
      R"(["\ud83d\ude00",1.5e-7,12345678901234567890])",
  };
  for (const char* t : texts) {
    auto v = parse_json(t);
    ASSERT_TRUE(v) << t;
    auto again = parse_json(v->dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v) << t;
    auto pretty = parse_json(v->dump_pretty());
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->dump(), v->dump());
    // The pretty text printed straight into bytes is the same text.
    for (int indent : {0, 2, 4}) {
      const std::string text = v->dump_pretty(indent);
      EXPECT_EQ(v->dump_pretty_bytes(indent), std::vector<std::uint8_t>(text.begin(), text.end())) << t;
    }
  }
  // A long member, with escapes in it and members after it.
  std::string blob(200000, 'Q');
  blob[1000] = '"';
  blob[150000] = '\n';
  const Json doc = Json::object({{"a", Json(blob)}, {"b", Json::array({Json(1.25), Json(-3)})}, {"c", Json("x")}});
  const std::string text = doc.dump_pretty();
  EXPECT_EQ(doc.dump_pretty_bytes(), std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(Json, ObjectEditing) {
  Json o = Json::object();
  o.push("a", 1).push("b", 2);
  o.set("a", 3);
  o.set("c", 4);
  EXPECT_EQ(o.dump(), R"({"a":3,"b":2,"c":4})");
  EXPECT_TRUE(o.erase("b"));
  EXPECT_FALSE(o.erase("b"));
  EXPECT_EQ(o.dump(), R"({"a":3,"c":4})");
  EXPECT_EQ(Json::byte_array(std::vector<std::uint8_t>{7, 0, 255}).dump(), "[7,0,255]");
}

// Runs without escapes are skipped several bytes at a time; a character that
// needs one must be caught wherever it falls in such a run, and bytes from
// 0x80 up (UTF-8) pass as they are.
TEST(Json, EscapesEveryCharacterWhereverItFalls) {
  auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c == '\b') out += "\\b";
      else if (c == '\f') out += "\\f";
      else if (c < 0x20) {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
      else out.push_back(static_cast<char>(c));
    }
    return out + "\"";
  };
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int c = 0; c < 256; ++c) {
    for (std::size_t pos = 0; pos < base.size(); ++pos) {
      std::string text = base;
      text[pos] = static_cast<char>(c);
      ASSERT_EQ(support::quote_json_string(text), reference(text)) << c << " at " << pos;
    }
  }
  const std::string mixed = "\x7f\x80\xff\"\x1f ok \xc3\xa9\\\x01";
  EXPECT_EQ(support::quote_json_string(mixed), reference(mixed));
}

// Long strings are read in wide steps: a byte that ends the plain run (the
// closing quote, an escape, a control character, the start of a UTF-8
// sequence) is found wherever it falls in or after a step.
TEST(Json, ReadsLongStringsWithTheirSpecialBytesAnywhere) {
  const std::string plain(150, 'x');
  struct Case {
    std::string inserted;  // as written inside the JSON string
    std::string read;      // what the string holds; empty: the text is refused
  };
  const Case cases[] = {
      {"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"\\u00e9", "\xc3\xa9"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\x7f", "\x7f"}, {"\x01", ""}, {"\x1f", ""}, {"\xff", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t pos : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 149u, 150u}) {
      const std::string text = "[\"" + plain.substr(0, pos) + c.inserted + plain.substr(pos) + "\"]";
      auto doc = parse_json(text);
      if (c.read.empty()) {
        EXPECT_FALSE(doc.has_value()) << pos;
        continue;
      }
      ASSERT_TRUE(doc.has_value()) << pos << ": " << doc.error().message;
      EXPECT_EQ(doc->items().at(0).as_string(), plain.substr(0, pos) + c.read + plain.substr(pos)) << pos;
    }
  }
  // A string cut short in the middle of a long run.
  EXPECT_FALSE(parse_json("\"" + plain).has_value());
}
