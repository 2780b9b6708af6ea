#include "support/record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using support::Json;

namespace {

// A record shaped like the ones the protocol layers store: two required
// fields, an optional one and a defaulted one.
struct Sample {
  std::uint32_t version = 0;
  std::string app;
  std::optional<support::Bytes> key;
  std::uint8_t level = 9;
};

std::expected<Sample, std::string> read_sample(std::string_view text) {
  auto v = support::parse_json(text);
  if (!v) return std::unexpected(v.error().text());
  Sample s;
  auto r = support::read_record(*v, "struct Sample",
                                {support::required("version", s.version),
                                 support::required("app", s.app),
                                 support::optional("key", s.key),
                                 support::defaulted("level", s.level)});
  if (!r) return std::unexpected(r.error().message);
  return s;
}

}  // namespace

TEST(Record, AcceptedForms) {
  struct Case {
    const char* text;
    std::uint32_t version;
    const char* app;
    bool has_key;
    std::uint8_t level;
  } cases[] = {
      {R"({"app":"x","version":11})", 11, "x", false, 9},
      {R"({"version":4294967295,"app":"x","note":{"a":[1,2]},"note":3})", 4294967295u, "x", false, 9},
      {R"({"version":1,"app":"x","key":null,"level":3})", 1, "x", false, 3},
      {R"({"version":1,"app":"x","key":[1,2,255]})", 1, "x", true, 9},
      {R"([2,"y"])", 2, "y", false, 9},
      {R"([2,"y",[0],4])", 2, "y", true, 4},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->version, c.version) << c.text;
    EXPECT_EQ(s->app, c.app) << c.text;
    EXPECT_EQ(s->key.has_value(), c.has_key) << c.text;
    EXPECT_EQ(s->level, c.level) << c.text;
  }
}

TEST(Record, RefusedForms) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"app":"x"})", "missing field `version`"},
      {R"({"app":"x","app":"y","version":1})", "duplicate field `app`"},
      // A repeated key fails before its value is looked at.
      {R"({"app":"x","app":7,"version":1})", "duplicate field `app`"},
      {R"(["x"])", "invalid type: string \"x\", expected u32"},
      {R"([1])", "invalid length 1, expected struct Sample with 4 elements"},
      {R"([1,"a",null,2,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {R"({"version":"4","app":"x"})", "invalid type: string \"4\", expected u32"},
      {R"({"version":4.0,"app":"x"})", "invalid type: floating point `4.0`, expected u32"},
      {R"({"version":1.5,"app":"x"})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"version":-1,"app":"x"})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296,"app":"x"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1,"app":null})", "invalid type: null, expected a string"},
      // A defaulted field does not take null.
      {R"({"version":1,"app":"x","level":null})", "invalid type: null, expected u8"},
      {R"({"version":1,"app":"x","key":[1,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"version":1,"app":"x","key":"AQI="})", "invalid type: string \"AQI=\", expected a sequence"},
      // The wrong kind is reported before an absent field.
      {R"({"version":true})", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.message) << c.text;
  }
}

TEST(Record, ErrorsFromTextCarryPositions) {
  auto v = support::parse_json("{\n  \"app\": \"x\"\n}");
  ASSERT_TRUE(v);
  Sample s;
  auto r = support::read_record(*v, "struct Sample",
                                {support::required("version", s.version),
                                 support::required("app", s.app)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `version` at line 3 column 1");

  // Built in code, the same record has no position to give.
  Json built = Json::object({{"app", "x"}});
  r = support::read_record(built, "struct Sample", {support::required("version", s.version)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `version`");
}

TEST(Record, NestedRecordsAndContainers) {
  auto v = support::parse_json(R"({"ids":["a","b"],"keys":{"k2":[2],"k1":[1]},"n":-5})");
  ASSERT_TRUE(v);
  std::vector<std::string> ids;
  std::map<std::string, support::Bytes> keys;
  std::int64_t n = 0;
  auto r = support::read_record(*v, "struct Nested",
                                {support::required("ids", ids), support::required("keys", keys),
                                 support::required("n", n)});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keys.begin()->first, "k1");
  EXPECT_EQ(n, -5);

  auto bad = support::parse_json(R"({"ids":["a",3]})");
  ASSERT_TRUE(bad);
  r = support::read_record(*bad, "struct Nested", {support::required("ids", ids)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid type: integer `3`, expected a string at line 1 column 13");
}
