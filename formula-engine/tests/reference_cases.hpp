#pragma once
// Formulas whose results LibreOffice gives as written here, over one small
// sheet: criteria against blank cells and empty texts, exact lookups that
// compare kinds, the noise of binary arithmetic under INT and MOD, texts
// by collation, and texts that read as numbers in arithmetic. The engine's
// tests check the engine against the texts; the interop tests put the
// same sheet and formulas to LibreOffice and check it agrees.
#include <cstdint>
#include <vector>

namespace reference_cases {

struct FixtureCell {
  std::uint32_t row, col;
  enum Kind { Number, Text, Formula } kind;
  const char* text;  // a number's decimal text, a text, or a formula with "="
  double number = 0;
};

// Column A with a blank A2 (and nothing below A3) beside numbers in B; L
// with a text, an empty text from a formula and a blank; D:E a number and
// texts that read as numbers; G:H the same across; M texts for collation
// with a number; N a column long enough to be searched by an index; P a
// sorted list; Q texts that read as numbers in arithmetic.
inline std::vector<FixtureCell> fixture() {
  using K = FixtureCell::Kind;
  std::vector<FixtureCell> c = {
      {1, 1, K::Text, "x"},        {3, 1, K::Text, "y"},         {1, 2, K::Number, "3", 3},
      {2, 2, K::Number, "5", 5},   {3, 2, K::Number, "4", 4},    {1, 12, K::Text, "a"},
      {2, 12, K::Formula, "=\"\""},
      {1, 4, K::Text, "5"},        {2, 4, K::Number, "5", 5},    {3, 4, K::Text, "3e2"},
      {1, 5, K::Text, "text5"},    {2, 5, K::Text, "num5"},      {3, 5, K::Text, "t3e2"},
      {10, 7, K::Text, "5"},       {10, 8, K::Number, "5", 5},   {11, 7, K::Text, "text5"},
      {11, 8, K::Text, "num5"},
      {1, 13, K::Text, "é"},       {2, 13, K::Text, "E"},        {3, 13, K::Text, "f"},
      {4, 13, K::Text, "ß"},       {5, 13, K::Text, "ss"},       {6, 13, K::Text, "~"},
      {7, 13, K::Text, "1"},       {8, 13, K::Number, "5", 5},
      {1, 16, K::Text, "!"},       {2, 16, K::Text, "1"},        {3, 16, K::Text, "a"},
      {4, 16, K::Text, "é"},       {5, 16, K::Text, "f"},
      {1, 17, K::Text, "5%"},      {2, 17, K::Text, "$5"},       {3, 17, K::Text, "1,000"},
      {4, 17, K::Text, "2024-01-15"}, {5, 17, K::Text, "12:30"}, {6, 17, K::Text, "Infinity"},
      {7, 17, K::Text, "nan"},     {8, 17, K::Text, "1e3"},      {9, 17, K::Text, " 7 "},
  };
  static const char* const kLong[] = {"Straße", "5", "Émile"};
  for (std::uint32_t r = 1; r <= 39; ++r) {
    const char* t = r == 10 ? kLong[0] : r == 20 ? kLong[1] : r == 30 ? kLong[2] : nullptr;
    c.push_back({r, 14, K::Text, t ? t : "k", 0});
  }
  c.push_back({40, 14, K::Number, "5", 5});
  return c;
}

struct Case {
  const char* formula;
  const char* want;  // the engine's value text of LibreOffice's result
};

inline std::vector<Case> cases() {
  return {
      // Blank criteria match blank cells, and so does a "<>" of anything;
      // "=" alone matches only blank cells, "<>" alone every other one (an
      // empty text too).
      {"=SUMIF(A1:A3,\"\",B1:B3)", "5"},
      {"=SUMIF(A1:A3,\"=\",B1:B3)", "5"},
      {"=SUMIF(A1:A3,\"<>x\",B1:B3)", "9"},
      {"=SUMIF(A1:A3,\"<>*\",B1:B3)", "5"},
      {"=SUMIF(A1:A3,\"<>\",B1:B3)", "7"},
      {"=SUMIF(A1:A3,\"*\",B1:B3)", "7"},
      {"=SUMIF(L1:L3,\"<>5\",B1:B3)", "12"},
      {"=SUMIF(A1:A3,\"\",B2:B4)", "4"},
      {"=SUMIF(A1:A4,\"<>y\",B1:B4)", "8"},
      {"=SUMIF(A1:B3,\"<>x\",B1:C3)", "9"},
      {"=SUMIF(A1:A3,\"\")", "0"},
      {"=AVERAGEIF(A1:A3,\"\",B1:B3)", "5"},
      {"=AVERAGEIF(A1:A3,\"<>x\",B1:B3)", "4.5"},
      {"=COUNTIF(A1:A10,\"<>x\")", "9"},
      {"=COUNTIF(A1:A10,\"\")", "8"},
      {"=COUNTIF(A1:A10,\"=\")", "8"},
      {"=COUNTIF(A1:A10,\"<>*\")", "8"},
      {"=COUNTIF(A1:A3,\">=\")", "2"},
      {"=COUNTIF(A1:A3,\"<=\")", "0"},
      {"=COUNTIF(L1:L3,\"<>\")", "2"},
      {"=COUNTIF(L1:L3,\"\")", "2"},
      {"=COUNTIF(L1:L3,\"=\")", "1"},
      {"=COUNTIF(L1:L3,\"<>*\")", "1"},
      {"=COUNTIF(L1:L3,\"*\")", "2"},
      {"=COUNTIF(D1:D3,\"5\")", "2"},
      {"=COUNTIF(D1:D3,5)", "1"},
      {"=COUNTIF(D1:D3,\"300\")", "0"},
      // An exact lookup of a number finds numbers only; a text written as a
      // number finds the text or the number.
      {"=VLOOKUP(5,D1:E2,2,FALSE)", "num5"},
      {"=VLOOKUP(\"5\",D1:E2,2,FALSE)", "text5"},
      {"=VLOOKUP(300,D1:E3,2,0)", "#N/A"},
      {"=VLOOKUP(\"3E2\",D1:E3,2,0)", "t3e2"},
      {"=MATCH(5,D1:D3,0)", "2"},
      {"=MATCH(5,D1:D1,0)", "#N/A"},
      {"=MATCH(300,D1:D3,0)", "#N/A"},
      {"=MATCH(\"5\",D2:D3,0)", "1"},
      {"=HLOOKUP(5,G10:H11,2,FALSE)", "num5"},
      {"=HLOOKUP(\"5\",G10:H11,2,FALSE)", "text5"},
      {"=HLOOKUP(5,G10:G11,2,FALSE)", "#N/A"},
      {"=MATCH(5,N1:N40,0)", "40"},
      {"=MATCH(\"5\",N1:N40,0)", "20"},
      {"=MATCH(\"STRAßE\",N1:N40,0)", "10"},
      {"=MATCH(\"strasse\",N1:N40,0)", "#N/A"},
      {"=MATCH(\"émile\",N1:N40,0)", "30"},
      {"=MATCH(\"emile\",N1:N40,0)", "#N/A"},
      // Whole parts and remainders of the number as shown.
      {"=MOD(1E+15,7)", "6"},
      {"=MOD(-1E+15,7)", "1"},
      {"=INT(4.35*100)", "435"},
      {"=INT((0.7+0.1)*10)", "8"},
      {"=INT(8.2-0.2)", "8"},
      {"=INT(-0.1*3*10)", "-3"},
      {"=INT(1E+15+0.5)", "1000000000000000"},
      {"=MOD(0.3,0.1)", "0"},
      {"=MOD(10,3.3)", "0.10000000000000142"},
      {"=(0.7+0.1)*10=8", "TRUE"},
      {"=1E+15+1=1E+15", "FALSE"},
      {"=1E+15+1-1E+15", "1"},
      {"=0.1+0.2=0.3", "TRUE"},
      {"=8.2-0.2<8", "FALSE"},
      // Texts by collation, without letter case.
      {"=\"é\">\"f\"", "FALSE"},
      {"=\"é\">\"e\"", "TRUE"},
      {"=\"~\">\"a\"", "FALSE"},
      {"=\"~\"<\"1\"", "TRUE"},
      {"=\"_\"<\"a\"", "TRUE"},
      {"=\"a-b\"<\"ab\"", "TRUE"},
      {"=\"10\"<\"9\"", "TRUE"},
      {"=\"ß\"=\"SS\"", "FALSE"},
      {"=\"ß\"=\"ss\"", "FALSE"},
      {"=\"ß\">=\"ss\"", "TRUE"},
      {"=\"É\"=\"é\"", "TRUE"},
      {"=\"Ä\"=\"ä\"", "TRUE"},
      {"=\"ﬁ\"=\"fi\"", "TRUE"},
      {"=\"a\"<=\"A\"", "TRUE"},
      {"=\"A\"<\"a\"", "FALSE"},
      {"=COUNTIF(M1:M8,\">e\")", "4"},
      {"=COUNTIF(M1:M8,\"<f\")", "4"},
      {"=COUNTIF(M1:M8,\">=ss\")", "2"},
      {"=COUNTIF(M1:M8,\">~\")", "6"},
      {"=COUNTIF(M1:M8,\"ss\")", "1"},
      {"=COUNTIF(M1:M8,\"SS\")", "1"},
      {"=COUNTIF(M1:M8,\"é\")", "1"},
      {"=COUNTIF(P1:P5,\"<E\")", "3"},
      {"=MATCH(\"SS\",M1:M8,0)", "5"},
      {"=MATCH(\"É\",M1:M8,0)", "1"},
      {"=MATCH(\"e\",M1:M8,0)", "2"},
      {"=MATCH(\"~\",P1:P5,1)", "1"},
      {"=MATCH(\"e\",P1:P5,1)", "3"},
      {"=MATCH(\"ez\",P1:P5,1)", "4"},
      {"=MATCH(\"0\",P1:P5,1)", "1"},
      // Texts in arithmetic as VALUE reads them; inf and nan stay texts.
      {"=Q1+0", "0.05"},
      {"=Q2+0", "5"},
      {"=Q3+0", "1000"},
      {"=Q4+0", "45306"},
      {"=Q5+0", "0.5208333333333334"},
      {"=Q6+0", "#VALUE!"},
      {"=Q7+0", "#VALUE!"},
      {"=Q8+0", "1000"},
      {"=Q9+0", "7"},
      {"=-Q4", "-45306"},
      {"=Q1*2", "0.1"},
      {"=SUM(Q1:Q9)", "0"},
      {"=\"$1,234.50\"+0", "1234.5"},
      {"=\"1,00\"+0", "#VALUE!"},
      {"=\"2024-1-5\"+0", "45296"},
      {"=\"12:30:15\"+0", "0.5210069444444444"},
      {"=\"Infinity\"+0", "#VALUE!"},
  };
}

// Where the formulas go: one column right of the fixture, a row each.
inline constexpr std::uint32_t kCaseColumn = 30;

}  // namespace reference_cases
