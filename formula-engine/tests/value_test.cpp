#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formula_engine/value.hpp"

namespace fe = formula_engine;

TEST(ValueText, NumbersAndKinds) {
  struct Case {
    fe::Value v;
    const char* text;
  };
  const Case cases[] = {
      {fe::Value(std::int64_t{-42}), "-42"},
      {fe::Value(3.0), "3"},
      {fe::Value(0.1 + 0.2), "0.30000000000000004"},
      {fe::Value(1e15), "1000000000000000"},
      {fe::Value(1e14), "100000000000000"},
      {fe::Value(1e-6), "0.000001"},
      {fe::Value(1e20), "100000000000000000000"},
      {fe::Value(123456789012345.6), "123456789012345.6"},
      {fe::Value(-0.0), "0"},
      {fe::Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {fe::Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {fe::Value(true), "TRUE"},
      {fe::Value(fe::Date{2024, 5, 1}), "2024-05-01"},
      {fe::Value(fe::TimeOfDay{7, 5, 3, 0}), "07:05:03"},
      {fe::Value(fe::TimeOfDay{7, 5, 3, 500000000}), "07:05:03.500"},
      {fe::Value(fe::TimeOfDay{0, 0, 0, 1500}), "00:00:00.000001500"},
      {fe::Value(fe::DateTime{{2024, 1, 2}, {3, 4, 5, 0}}), "2024-01-02 03:04:05"},
      {fe::Value(fe::Duration{90'000'000'000}), "PT90S"},
      {fe::Value(fe::Duration{1'500'000'000}), "PT1.5S"},
      {fe::Value(fe::Duration{-30'000'000'000}), "-PT30S"},
      {fe::Value(fe::Duration{0}), "P0D"},
      {fe::Value(fe::Duration{86400'000'000'000}), "PT86400S"},
      {fe::Value(fe::ErrorCode::Div0), "#DIV/0!"},
      {fe::Value(fe::Empty{}), ""},
      {fe::Value(fe::Pending{}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fe::value_text(c.v), c.text);
}

TEST(ValueText, DecimalAndIntegerSyntax) {
  EXPECT_EQ(fe::parse_decimal("12.50"), 12.5);
  EXPECT_EQ(fe::parse_decimal("5."), 5.0);
  EXPECT_EQ(fe::parse_decimal(".5"), 0.5);
  EXPECT_EQ(fe::parse_decimal("-1e3"), -1000.0);
  EXPECT_TRUE(std::isinf(*fe::parse_decimal("-Infinity")));
  EXPECT_TRUE(std::isnan(*fe::parse_decimal("NaN")));
  EXPECT_EQ(fe::parse_decimal("1e999"), std::numeric_limits<double>::infinity());
  for (const char* bad : {"", " 1", "1 ", "1e", ".", "+", "1,000", "0x10", "--1", "1e+"})
    EXPECT_FALSE(fe::parse_decimal(bad)) << bad;
  EXPECT_EQ(fe::parse_integer("+7"), 7);
  EXPECT_EQ(fe::parse_integer("-0"), 0);
  EXPECT_EQ(fe::parse_integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"9223372036854775808", "+-5", "-", "1.0", "1e3", " 1"})
    EXPECT_FALSE(fe::parse_integer(bad)) << bad;
}

TEST(ValueText, SerialDates) {
  EXPECT_EQ(fe::date_to_serial({1899, 12, 30}), 0);
  EXPECT_EQ(fe::date_to_serial({1900, 3, 1}), 61);
  EXPECT_EQ(fe::date_to_serial({2024, 5, 1}), 45413);
  EXPECT_EQ(fe::serial_to_date(45413), (fe::Date{2024, 5, 1}));
  EXPECT_EQ(fe::fraction_to_time(0.5), (fe::TimeOfDay{12, 0, 0, 0}));
  EXPECT_TRUE(fe::valid_date(2024, 2, 29));
  EXPECT_FALSE(fe::valid_date(2023, 2, 29));
  EXPECT_EQ(fe::error_code_from_text("#n/a"), fe::ErrorCode::NA);
  EXPECT_FALSE(fe::error_code_from_text("#NA"));
}
