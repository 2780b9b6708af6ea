#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "formula_engine/workbook.hpp"

namespace fe = formula_engine;

namespace {

std::string text_at(const fe::Workbook& wb, const char* sheet, std::uint32_t row, std::uint32_t col) {
  auto v = wb.get_value(sheet, row, col);
  return v ? fe::value_text(*v) : "";
}

}  // namespace

TEST(WorkbookSheets, NamesAndLimits) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("Sheet1"));
  EXPECT_FALSE(wb.add_sheet("SHEET1"));
  EXPECT_FALSE(wb.add_sheet(""));
  EXPECT_FALSE(wb.add_sheet(std::string(32, 'a')));
  EXPECT_TRUE(wb.add_sheet(std::string(31, 'a')));
  for (const char* bad : {"a[b", "a]", "a:b", "a*", "a?", "a/b", "a\\b"}) EXPECT_FALSE(wb.add_sheet(bad)) << bad;
  EXPECT_TRUE(wb.add_sheet("Ünïcode"));
  EXPECT_FALSE(wb.add_sheet("üNÏCODE"));
  EXPECT_FALSE(wb.set_value("Sheet1", 1048577, 1, fe::Value(1)));
  EXPECT_FALSE(wb.set_value("Sheet1", 1, 16385, fe::Value(1)));
  EXPECT_FALSE(wb.set_value("Sheet1", 0, 1, fe::Value(1)));
  EXPECT_TRUE(wb.set_value("Sheet1", 1048576, 16384, fe::Value(1)));
  EXPECT_FALSE(wb.set_value("Nope", 1, 1, fe::Value(1)));
  fe::Workbook many;
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(many.add_sheet(fmt::format("S{}", i)));
  auto over = many.add_sheet("S1024");
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("1024"), std::string::npos);
}

TEST(WorkbookSheets, FormulasFollowARenamedSheet) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("Sheet1"));
  // The formula names a sheet that does not exist yet.
  ASSERT_TRUE(wb.set_formula("Sheet1", 1, 1, "=data!B2*2"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "Sheet1", 1, 1), "#REF!");
  ASSERT_TRUE(wb.add_sheet("Data"));
  ASSERT_TRUE(wb.set_value("Data", 2, 2, fe::Value(21)));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "Sheet1", 1, 1), "42");
  ASSERT_TRUE(wb.rename_sheet("Data", "It's"));
  EXPECT_EQ(wb.get_formula("Sheet1", 1, 1), "'It''s'!B2*2");
  ASSERT_TRUE(wb.set_value("It's", 2, 2, fe::Value(5)));
  wb.evaluate_cell("It's", 2, 2);
  EXPECT_EQ(text_at(wb, "Sheet1", 1, 1), "10");
  EXPECT_FALSE(wb.rename_sheet("It's", "sheet1"));
  EXPECT_TRUE(wb.rename_sheet("It's", "IT'S"));
  EXPECT_FALSE(wb.rename_sheet("Gone", "X"));
}

TEST(WorkbookEvaluate, CyclesAndTheirDependents) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  ASSERT_TRUE(wb.set_formula("S", 1, 1, "=B1+1"));
  ASSERT_TRUE(wb.set_formula("S", 1, 2, "=A1+1"));
  ASSERT_TRUE(wb.set_formula("S", 1, 3, "=A1*2"));
  ASSERT_TRUE(wb.set_formula("S", 2, 1, "=A2"));
  ASSERT_TRUE(wb.set_formula("S", 3, 1, "=SUM(A1:A5)"));
  ASSERT_TRUE(wb.set_formula("S", 4, 1, "=IFERROR(C1,7)"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 1), "#CIRC!");
  EXPECT_EQ(text_at(wb, "S", 1, 2), "#CIRC!");
  EXPECT_EQ(text_at(wb, "S", 1, 3), "#CIRC!");
  EXPECT_EQ(text_at(wb, "S", 2, 1), "#CIRC!");
  EXPECT_EQ(text_at(wb, "S", 3, 1), "#CIRC!");  // the range holds itself
  // C1 only reads the cycle: it takes its error and IFERROR catches it.
  EXPECT_EQ(text_at(wb, "S", 4, 1), "7");
  // Breaking the cycle heals its cells on the next evaluation of B1.
  ASSERT_TRUE(wb.set_value("S", 1, 2, fe::Value(1)));
  wb.evaluate_cell("S", 1, 2);
  EXPECT_EQ(text_at(wb, "S", 1, 1), "2");
  EXPECT_EQ(text_at(wb, "S", 1, 3), "4");
}

TEST(WorkbookEvaluate, EvaluatingACellReachesItsTransitiveDependents) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  ASSERT_TRUE(wb.add_sheet("T"));
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(1)));
  ASSERT_TRUE(wb.set_formula("S", 2, 1, "=A1*10"));
  ASSERT_TRUE(wb.set_formula("S", 3, 1, "=SUM(A1:A2)"));
  ASSERT_TRUE(wb.set_formula("T", 1, 1, "=S!A3+1"));
  ASSERT_TRUE(wb.set_formula("S", 1, 5, "=99"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "T", 1, 1), "12");
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(2)));
  ASSERT_TRUE(wb.set_formula("S", 1, 5, "=100"));
  wb.evaluate_cell("S", 1, 1);
  EXPECT_EQ(text_at(wb, "S", 2, 1), "20");
  EXPECT_EQ(text_at(wb, "S", 3, 1), "22");
  EXPECT_EQ(text_at(wb, "T", 1, 1), "23");
  EXPECT_EQ(text_at(wb, "S", 1, 5), "");  // not a dependent: not evaluated yet
}

// Range functions read numbers from a per-column copy; every way a value
// changes (a typed value, a recomputed formula, a cycle, a text, a removed
// cell) shows in the next sum, count and conditional sum; and a cell read
// by a reference that turns into a formula is evaluated before its reader.
TEST(WorkbookEvaluate, RangeReadsFollowEveryValueChange) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  for (std::uint32_t r = 1; r <= 10; ++r) {
    ASSERT_TRUE(wb.set_value("S", r, 1, fe::Value(static_cast<std::int64_t>(r))));
    ASSERT_TRUE(wb.set_formula("S", r, 2, fmt::format("=A{}*2", r)));
  }
  ASSERT_TRUE(wb.set_formula("S", 1, 4, "=SUM(B1:B10)"));
  ASSERT_TRUE(wb.set_formula("S", 2, 4, "=COUNT(A1:A10)"));
  ASSERT_TRUE(wb.set_formula("S", 3, 4, "=SUMIF(A1:A10,\">5\",B1:B10)"));
  ASSERT_TRUE(wb.set_formula("S", 4, 4, "=SUMIF(A2:A10,\"<4\",B1:B9)"));  // target shifted by a row
  ASSERT_TRUE(wb.set_formula("S", 5, 4, "=MAX(A1:B10)"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 4), "110");
  EXPECT_EQ(text_at(wb, "S", 2, 4), "10");
  EXPECT_EQ(text_at(wb, "S", 3, 4), "80");
  EXPECT_EQ(text_at(wb, "S", 4, 4), "6");  // A2, A3 -> B1, B2
  EXPECT_EQ(text_at(wb, "S", 5, 4), "20");
  ASSERT_TRUE(wb.set_value("S", 10, 1, fe::Value(100)));
  wb.evaluate_cell("S", 10, 1);
  EXPECT_EQ(text_at(wb, "S", 1, 4), "290");
  EXPECT_EQ(text_at(wb, "S", 3, 4), "260");
  EXPECT_EQ(text_at(wb, "S", 5, 4), "200");
  ASSERT_TRUE(wb.set_value("S", 10, 1, fe::Value(std::string("x"))));
  wb.evaluate_cell("S", 10, 1);
  EXPECT_EQ(text_at(wb, "S", 2, 4), "9");
  EXPECT_EQ(text_at(wb, "S", 1, 4), "#VALUE!");
  ASSERT_TRUE(wb.set_value("S", 10, 1, fe::Value()));
  wb.evaluate_cell("S", 10, 1);
  EXPECT_EQ(text_at(wb, "S", 2, 4), "9");
  EXPECT_EQ(text_at(wb, "S", 1, 4), "90");
  ASSERT_TRUE(wb.set_formula("S", 1, 2, "=B1+1"));  // a cycle in the summed column
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 4), "#CIRC!");
  ASSERT_TRUE(wb.set_formula("S", 1, 2, "=A1*2"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 4), "90");
  // A value cell read by a formula to its left becomes a formula itself:
  // the reader must now wait for it.
  ASSERT_TRUE(wb.set_value("S", 1, 7, fe::Value(5)));
  ASSERT_TRUE(wb.set_value("S", 1, 8, fe::Value(10)));
  ASSERT_TRUE(wb.set_formula("S", 1, 6, "=G1+1"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 6), "6");
  ASSERT_TRUE(wb.set_formula("S", 1, 7, "=H1*2"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 6), "21");
  // Criteria against numbers that differ only in their last bits.
  ASSERT_TRUE(wb.set_formula("S", 1, 9, "=0.1+0.2"));
  ASSERT_TRUE(wb.set_value("S", 2, 9, fe::Value(0.3)));
  ASSERT_TRUE(wb.set_value("S", 3, 9, fe::Value(0.30000001)));
  ASSERT_TRUE(wb.set_formula("S", 1, 10, "=COUNTIF(I1:I3,0.3)"));
  ASSERT_TRUE(wb.set_formula("S", 2, 10, "=COUNTIF(I1:I3,\"<0.3\")"));
  ASSERT_TRUE(wb.set_formula("S", 3, 10, "=COUNTIF(I1:I3,\">0.3\")"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 1, 10), "2");
  EXPECT_EQ(text_at(wb, "S", 2, 10), "0");
  EXPECT_EQ(text_at(wb, "S", 3, 10), "1");
}

// The readers of a range are found by an index of the ranges' rows and
// columns, and sums from the top of a column come from its running sums.
// After each edit, evaluating only the edited cell's readers must leave
// every formula as evaluating all of them does, for ranges of every shape:
// running totals, moving windows, several columns, wide ones (whole rows),
// whole columns, and ranges that a replaced formula no longer reads.
TEST(WorkbookEvaluate, EditsReachEveryRangeThatHoldsThem) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  wb.set_change_log(false);
  constexpr std::uint32_t kRows = 120;
  // Values whose sum depends on the order of the additions.
  auto value_at = [](std::uint32_t r, std::uint32_t c) {
    return (r % 7 == 0 ? 1e16 : 0.1 * static_cast<double>(r)) * (c % 2 ? 1 : -1) + 0.3 * c;
  };
  for (std::uint32_t r = 1; r <= kRows; ++r)
    for (std::uint32_t c = 1; c <= 3; ++c) ASSERT_TRUE(wb.set_value("S", r, c, fe::Value(value_at(r, c))));
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    ASSERT_TRUE(wb.set_formula("S", r, 5, fmt::format("=SUM(A$1:A{})", r)));
    ASSERT_TRUE(wb.set_formula("S", r, 6, fmt::format("=SUM(A{}:A{})", r > 3 ? r - 3 : 1, r)));
    ASSERT_TRUE(wb.set_formula("S", r, 7, fmt::format("=SUM(A1:C{})+COUNT(B{}:B{})", r, r, kRows)));
    ASSERT_TRUE(wb.set_formula("S", r, 8, fmt::format("=SUM(E$1:E{})", r)));  // totals of totals
  }
  ASSERT_TRUE(wb.set_formula("S", 200, 1, "=SUM(5:5)"));      // a whole row: a wide range
  ASSERT_TRUE(wb.set_formula("S", 201, 1, "=SUM($A$2:$Z$3)"));  // wide too
  ASSERT_TRUE(wb.set_formula("S", 202, 2, "=SUM(A:A)"));      // a whole column, itself below
  ASSERT_TRUE(wb.set_formula("S", 203, 3, "=MAX(B10:B20)"));
  ASSERT_TRUE(wb.evaluate_all());

  auto snapshot = [&] {
    std::vector<fe::Value> out;
    for (std::uint32_t r = 1; r <= 203; ++r)
      for (std::uint32_t c = 1; c <= 8; ++c) out.push_back(wb.get_value("S", r, c).value_or(fe::Value()));
    return out;
  };
  struct Edit {
    std::uint32_t row, col;
    const char* text;  // a formula, or a number; empty clears
  };
  const Edit edits[] = {
      {1, 1, "1e17"}, {60, 1, "-2.5"}, {kRows, 1, "7"}, {2, 2, "3"}, {5, 3, "40"}, {15, 2, "1000"},
      {3, 26, "9"},   {5, 200, "4"},   {30, 1, ""},     {30, 1, "0.7"},
      // A replaced formula leaves its old range behind in the index.
      {203, 3, "=MAX(B50:B60)"}, {15, 2, "2000"}, {55, 2, "3000"},
      {1, 1, "=1/0"},  // an error in the summed column
      {1, 1, "0.25"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(fmt::format("R{}C{} {}", e.row, e.col, e.text));
    const std::string t = e.text;
    if (t.empty()) {
      ASSERT_TRUE(wb.set_value("S", e.row, e.col, fe::Value()));
    } else if (t[0] == '=') {
      ASSERT_TRUE(wb.set_formula("S", e.row, e.col, t));
    } else {
      ASSERT_TRUE(wb.set_value("S", e.row, e.col, fe::Value(std::stod(t))));
    }
    wb.evaluate_cell("S", e.row, e.col);
    const auto reached = snapshot();
    ASSERT_TRUE(wb.evaluate_all());
    const auto all = snapshot();
    for (std::size_t i = 0; i < all.size(); ++i)
      EXPECT_EQ(fe::value_text(reached[i]), fe::value_text(all[i])) << "R" << i / 8 + 1 << "C" << i % 8 + 1;
  }
  // The running total is the sum added up row by row, to the last bit.
  double sum = 0;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    const auto v = wb.get_value("S", r, 1);
    if (v && v->is_numeric()) sum += v->number();
    ASSERT_EQ(wb.get_value("S", r, 5)->number(), sum) << r;
  }
}

TEST(WorkbookEvaluate, MillionCellChainWithoutRecursion) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  wb.set_change_log(false);
  constexpr std::uint32_t kRows = 1000000;
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(1)));
  // Written bottom up, so the order of the cells is no help.
  for (std::uint32_t r = kRows; r >= 2; --r) ASSERT_TRUE(wb.set_formula("S", r, 1, fmt::format("=A{}+1", r - 1)));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", kRows, 1), "1000000");
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(0)));
  wb.evaluate_cell("S", 1, 1);
  EXPECT_EQ(text_at(wb, "S", kRows, 1), "999999");
  // Closing the chain into a ring turns every cell into #CIRC!.
  ASSERT_TRUE(wb.set_formula("S", 1, 1, fmt::format("=A{}", kRows)));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(text_at(wb, "S", 500000, 1), "#CIRC!");
}

TEST(WorkbookChangeLog, GroupsUndoRedoAndDependents) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  // Set-up writes share one group, closed by the evaluation.
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(1)));
  ASSERT_TRUE(wb.set_formula("S", 2, 1, "=A1*2"));
  ASSERT_TRUE(wb.evaluate_all());
  EXPECT_EQ(wb.undo_depth(), 1u);
  wb.begin_group("edit A1");
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(5)));
  wb.end_action();
  wb.evaluate_cell("S", 1, 1);
  EXPECT_EQ(text_at(wb, "S", 2, 1), "10");
  EXPECT_EQ(wb.undo_label(), "edit A1");
  ASSERT_TRUE(wb.undo());
  EXPECT_EQ(text_at(wb, "S", 1, 1), "1");
  EXPECT_EQ(text_at(wb, "S", 2, 1), "2");  // the dependent follows
  ASSERT_TRUE(wb.redo());
  EXPECT_EQ(text_at(wb, "S", 2, 1), "10");
  ASSERT_TRUE(wb.undo());
  ASSERT_TRUE(wb.undo());  // the set-up group
  EXPECT_FALSE(wb.get_value("S", 1, 1));
  EXPECT_FALSE(wb.get_formula("S", 2, 1));
  auto none = wb.undo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "nothing to undo");
  ASSERT_TRUE(wb.redo());
  ASSERT_TRUE(wb.redo());
  EXPECT_EQ(text_at(wb, "S", 2, 1), "10");
  EXPECT_FALSE(wb.redo());
  // A new write forgets what could be redone.
  ASSERT_TRUE(wb.undo());
  wb.begin_group("edit B1");
  ASSERT_TRUE(wb.set_value("S", 1, 2, fe::Value(3)));
  wb.end_action();
  EXPECT_EQ(wb.redo_depth(), 0u);
  wb.clear_history();
  EXPECT_FALSE(wb.undo());
  EXPECT_EQ(text_at(wb, "S", 1, 2), "3");
}

TEST(WorkbookChangeLog, SameCellTwiceInOneGroupAndTheHundredGroupBound) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("S"));
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(1)));
  wb.end_action();
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(2)));
  ASSERT_TRUE(wb.set_value("S", 1, 1, fe::Value(3)));
  wb.end_action();
  ASSERT_TRUE(wb.undo());
  EXPECT_EQ(text_at(wb, "S", 1, 1), "1");
  ASSERT_TRUE(wb.redo());
  EXPECT_EQ(text_at(wb, "S", 1, 1), "3");
  for (int i = 0; i < 150; ++i) {
    wb.begin_group("edit");
    ASSERT_TRUE(wb.set_value("S", 2, 1, fe::Value(i)));
    wb.end_action();
  }
  int undone = 0;
  while (wb.undo()) ++undone;
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(text_at(wb, "S", 2, 1), "49");
}

TEST(WorkbookXlsx, PartsCarryFormulasResultsAndKinds) {
  fe::Workbook wb;
  ASSERT_TRUE(wb.add_sheet("R&D"));
  ASSERT_TRUE(wb.set_value("R&D", 1, 1, fe::Value("a<b")));
  ASSERT_TRUE(wb.set_value("R&D", 1, 2, fe::Value(2.5)));
  ASSERT_TRUE(wb.set_formula("R&D", 1, 3, "=B1*2"));
  ASSERT_TRUE(wb.set_formula("R&D", 1, 4, "=1/0"));
  ASSERT_TRUE(wb.set_formula("R&D", 1, 5, "=A1&\"!\""));
  ASSERT_TRUE(wb.set_formula("R&D", 1, 6, "=1>0"));
  ASSERT_TRUE(wb.set_formula("R&D", 1, 7, "=G1"));
  ASSERT_TRUE(wb.set_formula("R&D", 1, 8, "=DATE(2024,5,1)"));
  ASSERT_TRUE(wb.set_value("R&D", 2, 1, fe::Value(fe::Duration{3600'000'000'000})));
  ASSERT_TRUE(wb.evaluate_all());
  auto parts = wb.xlsx_parts();
  ASSERT_TRUE(parts);
  std::string sheet, strings, book;
  for (const auto& p : *parts) {
    if (p.name == "xl/worksheets/sheet1.xml") sheet = p.content;
    if (p.name == "xl/sharedStrings.xml") strings = p.content;
    if (p.name == "xl/workbook.xml") book = p.content;
  }
  EXPECT_NE(book.find("name=\"R&amp;D\""), std::string::npos);
  EXPECT_NE(strings.find("<t xml:space=\"preserve\">a&lt;b</t>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A1\" t=\"s\"><v>0</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"C1\"><f>B1*2</f><v>5</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"D1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"E1\" t=\"str\"><f>A1&amp;&quot;!&quot;</f><v>a&lt;b!</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"F1\" t=\"b\"><f>1&gt;0</f><v>1</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"G1\"><f>G1</f></c>"), std::string::npos);  // #CIRC! has no cached form
  EXPECT_NE(sheet.find("<c r=\"H1\" s=\"1\"><f>DATE(2024,5,1)</f><v>45413</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A2\" s=\"4\"><v>0.041666666666666664</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<dimension ref=\"A1:H2\"/>"), std::string::npos);
}
