#include <gtest/gtest.h>

#include <string>

#include "formula_engine/formula.hpp"

namespace fe = formula_engine;

namespace {
std::string round_trip(const std::string& text) {
  auto f = fe::parse_formula(text);
  if (!f) return "error: " + f.error().message;
  return fe::print_formula(*f);
}
}  // namespace

TEST(FormulaPrint, PrintsFromTheTree) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"=sum(a1:b2)", "SUM(A1:B2)"},
      {"SUM( A1 , 2 )", "SUM(A1,2)"},
      {"=$a$1+B$2*$C3", "$A$1+B$2*$C3"},
      {"=B2:A1", "A1:B2"},
      {"=Data!A1", "Data!A1"},
      {"='It''s'!A1:B3", "'It''s'!A1:B3"},
      {"='My Sheet'!c3", "'My Sheet'!C3"},
      {"=sheet1!a:b", "sheet1!A:B"},
      {"=SUM(3:5)", "SUM(3:5)"},
      {"=\"say \"\"hi\"\"\"&1", "\"say \"\"hi\"\"\"&1"},
      {"=1.50+1e3-.5", "1.5+1000-0.5"},
      {"=-2^2", "-2^2"},
      {"=50%", "50%"},
      {"=true<>false", "TRUE<>FALSE"},
      {"=#div/0!", "#DIV/0!"},
      {"=IF(A1,,2)", "IF(A1,,2)"},
      {"={1,2;3,4}", "{1,2;3,4}"},
      {"=foo", "foo"},  // a name as spelled: a defined name keeps its case
      {"=log10(100)", "LOG10(100)"},
      {"=A1>=B1", "A1>=B1"},
      {"=((1))", "((1))"},
      {"=1e300", "1E+300"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(FormulaPrint, QuotesSheetNamesThatNeedIt) {
  EXPECT_EQ(fe::quote_sheet_name("Data"), "Data");
  EXPECT_EQ(fe::quote_sheet_name("A1"), "'A1'");
  EXPECT_EQ(fe::quote_sheet_name("ABC"), "'ABC'");
  EXPECT_EQ(fe::quote_sheet_name("True"), "'True'");
  EXPECT_EQ(fe::quote_sheet_name("Q1 2024"), "'Q1 2024'");
  EXPECT_EQ(fe::quote_sheet_name("Ünïcode"), "'Ünïcode'");
}

TEST(FormulaParse, RejectsBadText) {
  for (const char* bad : {"=", "=1+", "=SUM(1", "=\"open", "=1 2", "=(1))", "='x'A1", "={1,2;3}", "=A1:", "=#FOO!",
                          "=SUM(1;2)", "=Data!"}) {
    auto f = fe::parse_formula(bad);
    EXPECT_FALSE(f) << bad;
    if (!f) {
      EXPECT_FALSE(f.error().message.empty());
    }
  }
}

TEST(FormulaParse, LimitsLengthAndDepth) {
  std::string deep = "=" + std::string(256, '(') + "1" + std::string(256, ')');
  EXPECT_TRUE(fe::parse_formula(deep));
  std::string deeper = "=" + std::string(257, '(') + "1" + std::string(257, ')');
  auto f = fe::parse_formula(deeper);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message.find("256"), std::string::npos);
  // Ten thousand levels fail at the limit rather than deep in the stack.
  EXPECT_FALSE(fe::parse_formula("=" + std::string(10000, '(') + "1" + std::string(10000, ')')));
  EXPECT_FALSE(fe::parse_formula("=" + std::string(10000, '-') + "1"));
  std::string lng = "=1";
  while (lng.size() < 8192) lng += "+1";
  lng.resize(8192);
  if (lng.back() == '+') lng.back() = '1';
  EXPECT_TRUE(fe::parse_formula(lng));
  auto too_long = fe::parse_formula(lng + "+1");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().message.find("8192"), std::string::npos);
}

TEST(FormulaParse, ReferencesOutsideTheSheetAreNames) {
  auto f = fe::parse_formula("=XFD1048576+XFE1+A1048577+A0");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->refs.size(), 1u);
  EXPECT_EQ(fe::print_formula(*f), "XFD1048576+XFE1+A1048577+A0");
  auto whole = fe::parse_formula("=SUM(A1:XFD1048576)");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->refs[0].col2, 16384u);
  EXPECT_EQ(whole->refs[0].row2, 1048576u);
}
