// Formula results on a small fixed sheet. The reference programs' answers
// for these cases are checked by the office interop tests; here they guard
// the engine on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "formula_engine/workbook.hpp"
#include "quarn_test_skip.hpp"
#include "reference_cases.hpp"

namespace fe = formula_engine;

namespace {

// A1..A4: 1, 2, "x", TRUE; B1..B3: 10, 20, 30; C1 text "3"; D1:E3 a lookup
// table (apple 1, Banana 2, cherry 3); F1 empty.
class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wb.add_sheet("S"));
    ASSERT_TRUE(wb.add_sheet("Data"));
    put(1, 1, std::int64_t{1});
    put(2, 1, 2.0);
    put(3, 1, "x");
    put(4, 1, true);
    put(1, 2, std::int64_t{10});
    put(2, 2, std::int64_t{20});
    put(3, 2, std::int64_t{30});
    put(1, 3, "3");
    put(1, 4, "apple");
    put(2, 4, "Banana");
    put(3, 4, "cherry");
    put(1, 5, std::int64_t{1});
    put(2, 5, std::int64_t{2});
    put(3, 5, std::int64_t{3});
    ASSERT_TRUE(wb.set_value("Data", 1, 1, fe::Value(std::int64_t{7})));
    wb.set_clock([] { return std::int64_t{1714564800000}; });  // 2024-05-01 12:00 UTC
  }
  void put(std::uint32_t row, std::uint32_t col, fe::Value v) { ASSERT_TRUE(wb.set_value("S", row, col, v)); }
  std::string eval(const std::string& formula) {
    auto r = wb.set_formula("S", 100, 100, formula);
    if (!r) return "parse error: " + r.error().message;
    wb.evaluate_cell("S", 100, 100);
    return fe::value_text(*wb.get_value("S", 100, 100));
  }
  fe::Workbook wb;
};

}  // namespace

TEST_F(Sheet, OperatorsAndCoercions) {
  const std::pair<const char*, const char*> cases[] = {
      {"=1+2*3", "7"},         {"=(1+2)*3", "9"},        {"=-2^2", "4"},          {"=2^-1", "0.5"},
      {"=2^3^2", "64"},        {"=0.1+0.2", "0.30000000000000004"}, {"=\"3\"+1", "4"}, {"=\"x\"+1", "#VALUE!"},
      {"=TRUE+1", "2"},        {"=F1+1", "1"},           {"=1/0", "#DIV/0!"},     {"=50%", "0.5"},
      {"=\"a\"=\"A\"", "TRUE"}, {"=1<\"a\"", "TRUE"},    {"=\"z\"<TRUE", "FALSE"}, {"=A1&B1", "110"},
      {"=1&0.1", "10.1"},      {"=TRUE&\"\"", "1"},   {"=#N/A+1", "#N/A"},     {"=1+#REF!", "#REF!"},
      {"=A1:A3", "#VALUE!"},   {"=Data!A1*2", "14"},     {"=data!a1", "7"},       {"=Nope!A1", "#REF!"},
      {"=FOO(1)", "#NAME?"},   {"=foo", "#NAME?"},       {"=0^0", "1"}, {"=0.1+0.2=0.3", "TRUE"}, {"=0.3-0.1-0.2", "0"}, {"=(-8)^(1/3)", "-2"},
      {"=(-2)^0.5", "#NUM!"}, {"=1/3&\"\"", "0.333333333333333"}, {"=1E+20&\"\"", "1E+020"},
      {"=1.5E-10&\"\"", "0.00000000015"}, {"=1E-15&\"\"", "1E-015"}, {"=F9", "0"},           {"=1e308*10", "#NUM!"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(eval(f), want) << f;
}

TEST_F(Sheet, AggregatesWalkStoredCells) {
  const std::pair<const char*, const char*> cases[] = {
      {"=SUM(A1:A4)", "4"}, {"=SUM(A1:Z99)", "70"}, {"=SUM(Data!A1:XFD1048576)", "7"},   {"=SUM(1,\"2\",TRUE)", "#VALUE!"}, {"=SUM(1,TRUE)", "2"},
      {"=SUM(C1)", "0"},              {"=SUM(\"x\")", "#VALUE!"},      {"=SUM()", "0"},
      {"=PRODUCT(B1:B3)", "6000"},    {"=AVERAGE(A1:A4)", "1.3333333333333333"},      {"=AVERAGE(F1:F9)", "#DIV/0!"},
      {"=MIN(B1:B3,5)", "5"},         {"=MAX(A1:B3)", "30"},           {"=MAX(F1:F3)", "0"},
      {"=COUNT(A1:A4)", "3"},         {"=COUNT(1,\"2\",\"x\",TRUE)", "3"}, {"=COUNTA(A1:A4,F1)", "4"},
      {"=COUNTBLANK(A1:A6)", "2"},    {"=SUMIF(B1:B3,\">15\")", "50"}, {"=SUMIF(D1:D3,\"b*\",E1:E3)", "2"},
      {"=COUNTIF(D1:D3,\"?anana\")", "1"}, {"=COUNTIF(B1:B3,20)", "1"}, {"=COUNTIF(C1,3)", "0"}, {"=COUNTIF(C1,\"3\")", "1"}, {"=COUNTIF(A1:A4,TRUE)", "2"}, {"=COUNTIF(B1:B3,\"<>20\")", "2"},
      {"=AVERAGEIF(B1:B3,\">=20\")", "25"}, {"=AVERAGEIF(B1:B3,\">99\")", "#DIV/0!"},
      {"=SUM({1,2;3,4})", "10"},      {"=SUM(A1:A2,#N/A)", "#N/A"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(eval(f), want) << f;
}

TEST_F(Sheet, LogicTextAndMath) {
  const std::pair<const char*, const char*> cases[] = {
      {"=IF(A1,\"y\",\"n\")", "y"},   {"=IF(0,1)", "FALSE"},          {"=IF(1,,2)", "0"},
      {"=IF(\"x\",1,2)", "#VALUE!"},  {"=IFERROR(1/0,\"z\")", "z"},   {"=IFERROR(5,1)", "5"},
      {"=AND(A1:A4)", "TRUE"},        {"=AND(1,0)", "FALSE"},         {"=OR(0,FALSE)", "FALSE"},
      {"=AND(\"x\")", "#VALUE!"},     {"=OR(F1:F3)", "#VALUE!"},      {"=NOT(0)", "TRUE"},
      {"=ISBLANK(F1)", "TRUE"},       {"=ISBLANK(C1)", "FALSE"},      {"=ISNUMBER(A1)", "TRUE"},
      {"=ISTEXT(C1)", "TRUE"},        {"=ISERROR(1/0)", "TRUE"},      {"=ABS(-3)", "3"},
      {"=ROUND(2.5,0)", "3"},         {"=ROUND(-2.5,0)", "-3"},       {"=ROUND(0.125,2)", "0.13"},
      {"=ROUND(2.675,2)", "2.68"},    {"=ROUND(1234.5,-2)", "1200"},  {"=ROUNDUP(1.21,1)", "1.3"},
      {"=ROUNDDOWN(-1.29,1)", "-1.2"}, {"=INT(-1.5)", "-2"},          {"=MOD(-7,3)", "2"},
      {"=MOD(7,-3)", "-2"},           {"=MOD(1,0)", "#DIV/0!"},       {"=POWER(2,10)", "1024"},
      {"=SQRT(16)", "4"},             {"=SQRT(-1)", "#NUM!"},         {"=LEN(\"é😀\")", "2"},
      {"=LEFT(\"héllo\",2)", "hé"},   {"=RIGHT(\"abc\")", "c"},       {"=MID(\"abcdef\",2,3)", "bcd"},
      {"=MID(\"abc\",5,1)", ""},      {"=LEFT(\"abc\",-1)", "#VALUE!"}, {"=UPPER(\"straße\")", "STRAẞE"},
      {"=LOWER(\"ÀB\")", "àb"},       {"=TRIM(\"  a   b  \")", "a b"}, {"=CONCATENATE(\"a\",1,TRUE)", "a11"},
      {"=VALUE(\" 12.5 \")", "12.5"}, {"=VALUE(\"x\")", "#VALUE!"},  {"=VALUE(\"50%\")", "0.5"}, {"=VALUE(\" $1,234.5 \")", "1234.5"},
      {"=VALUE(\"1,2\")", "#VALUE!"}, {"=VALUE(\"12:00\")", "0.5"}, {"=MOD(1E+20,3)", "0"}, {"=CONCATENATE()", ""},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(eval(f), want) << f;
}

TEST_F(Sheet, LookupsAndDates) {
  const std::pair<const char*, const char*> cases[] = {
      {"=VLOOKUP(\"banana\",D1:E3,2,FALSE)", "2"}, {"=VLOOKUP(\"b*\",D1:E3,2,0)", "2"},
      {"=VLOOKUP(\"kiwi\",D1:E3,2,FALSE)", "#N/A"}, {"=VLOOKUP(25,B1:B3,1)", "20"},
      {"=VLOOKUP(5,B1:B3,1)", "#N/A"},            {"=VLOOKUP(\"apple\",D1:E3,3,0)", "#REF!"},
      {"=VLOOKUP(\"apple\",D1:E3,0,0)", "#VALUE!"}, {"=HLOOKUP(10,B1:C1,1,FALSE)", "10"},
      {"=INDEX(B1:B3,2)", "20"},                   {"=INDEX(D1:E3,3,2)", "3"},
      {"=INDEX(D1:E3,4,1)", "#REF!"},              {"=INDEX({1,2,3},2)", "2"},
      {"=MATCH(30,B1:B3,0)", "3"},                 {"=MATCH(25,B1:B3)", "2"},
      {"=MATCH(\"CHERRY\",D1:D3,0)", "3"},         {"=MATCH(1,B1:B3,0)", "#N/A"},
      {"=DATE(2024,5,1)", "2024-05-01"},           {"=DATE(2024,13,1)", "2025-01-01"},
      {"=DATE(2024,3,0)", "2024-02-29"}, {"=DATE(20,1,1)", "2020-01-01"}, {"=DATE(1582,1,1)", "#NUM!"},           {"=DATE(2024,5,1)+1", "45414"},
      {"=TIME(12,30,15)", "12:30:15"},             {"=TIME(25,0,0)", "01:00:00"},
      {"=YEAR(DATE(2024,5,1))", "2024"},           {"=MONTH(45413)", "5"},
      {"=DAY(\"2024-05-09\")", "9"},               {"=YEAR(-1)", "1899"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(eval(f), want) << f;
}

// The sheet and formulas whose results LibreOffice gives (the interop
// tests put them to it): the engine gives the same.
TEST(ReferenceCases, TheEngineGivesWhatLibreOfficeGives) {
  namespace rc = reference_cases;
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  for (const auto& c : rc::fixture()) {
    if (c.kind == rc::FixtureCell::Formula) ASSERT_TRUE(wb.set_formula("S", c.row, c.col, c.text));
    else if (c.kind == rc::FixtureCell::Text) ASSERT_TRUE(wb.set_value("S", c.row, c.col, fe::Value(c.text)));
    else ASSERT_TRUE(wb.set_value("S", c.row, c.col, fe::Value(c.number)));
  }
  const auto cases = rc::cases();
  for (std::uint32_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(wb.set_formula("S", i + 1, rc::kCaseColumn, cases[i].formula)) << cases[i].formula;
  ASSERT_TRUE(wb.evaluate_all());
  for (std::uint32_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(fe::value_text(*wb.get_value("S", i + 1, rc::kCaseColumn)), cases[i].want) << cases[i].formula;
}

// TODAY and NOW read the clock on the local calendar: the time zone comes
// from TZ, set for the test and put back after it.
TEST(Clock, TodayAndNowShowTheLocalZone) {
  for (const char* zone : {"Pacific/Kiritimati", "America/Los_Angeles"})
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone))
      QUARN_SKIP_OR_FAIL() << "no time zone data for " << zone;
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  struct Case {
    const char* zone;
    std::int64_t ms;
    const char* today;
    const char* now;
  };
  const Case cases[] = {
      {"UTC", 1714564800000, "2024-05-01", "2024-05-01 12:00:00"},                  // 2024-05-01 12:00 UTC
      {"Pacific/Kiritimati", 1714564800000, "2024-05-02", "2024-05-02 02:00:00"},   // UTC+14
      {"America/Los_Angeles", 1714564800000, "2024-05-01", "2024-05-01 05:00:00"},  // summer time, UTC-7
      {"America/Los_Angeles", 1705287600250, "2024-01-14", "2024-01-14 19:00:00.250"},  // 03:00:00.25 UTC, UTC-8
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    fe::Workbook wb;
    ASSERT_TRUE(wb.add_sheet("S"));
    wb.set_clock([ms = c.ms] { return ms; });
    ASSERT_TRUE(wb.set_formula("S", 1, 1, "=TODAY()"));
    ASSERT_TRUE(wb.set_formula("S", 1, 2, "=NOW()"));
    ASSERT_TRUE(wb.evaluate_all());
    EXPECT_EQ(fe::value_text(*wb.get_value("S", 1, 1)), c.today) << c.zone;
    EXPECT_EQ(fe::value_text(*wb.get_value("S", 1, 2)), c.now) << c.zone;
  }
  if (before) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}
