#include <gtest/gtest.h>

#include "office/spreadsheet/workbook.hpp"

namespace sp = office::spreadsheet;

namespace {
std::string at(const sp::SpreadsheetWorkbook& wb, std::uint32_t row, std::uint32_t col) {
  return wb.raw_value_string(wb.active_sheet, row, col);
}
}  // namespace

TEST(SheetRanges, CopyPasteCutAndFill) {
  sp::SpreadsheetWorkbook wb;
  EXPECT_TRUE(wb.paste());  // empty clipboard
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"1", "2"}, {"x", "=A1*2"}}));
  wb.selection = {{2, 2}, {1, 1}};
  wb.copy(false);
  wb.select_cell(5, 4);
  ASSERT_TRUE(wb.paste());
  EXPECT_EQ(at(wb, 5, 4), "1");
  EXPECT_EQ(at(wb, 5, 5), "2");
  EXPECT_EQ(at(wb, 6, 4), "x");
  EXPECT_EQ(wb.formula_text(6, 5), "=A1*2");  // not shifted
  EXPECT_EQ(at(wb, 6, 5), "2");
  ASSERT_TRUE(wb.paste());  // a copy pastes again
  // Cut A1:A2 to C1.
  wb.selection = {{1, 1}, {2, 1}};
  wb.copy(true);
  wb.select_cell(1, 3);
  ASSERT_TRUE(wb.paste());
  EXPECT_EQ(at(wb, 1, 3), "1");
  EXPECT_EQ(at(wb, 2, 3), "x");
  EXPECT_EQ(at(wb, 1, 1), "");
  EXPECT_EQ(at(wb, 2, 1), "");
  EXPECT_FALSE(wb.clipboard);
  // A cut onto an overlapping place keeps what it wrote.
  wb.selection = {{1, 3}, {2, 3}};
  wb.copy(true);
  wb.select_cell(2, 3);
  ASSERT_TRUE(wb.paste());
  EXPECT_EQ(at(wb, 1, 3), "");
  EXPECT_EQ(at(wb, 2, 3), "1");
  EXPECT_EQ(at(wb, 3, 3), "x");

  sp::SpreadsheetWorkbook fill;
  ASSERT_TRUE(fill.write_matrix(1, 1, {{"5", "=A1+1"}}));
  fill.selection = {{1, 1}, {4, 2}};
  ASSERT_TRUE(fill.fill_down());
  for (std::uint32_t r = 2; r <= 4; ++r) {
    EXPECT_EQ(at(fill, r, 1), "5");
    EXPECT_EQ(fill.formula_text(r, 2), "=A1+1");
    EXPECT_EQ(at(fill, r, 2), "6");
  }
}

TEST(SheetRanges, ProtectionStopsPasteAndFill) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"1"}, {""}}));
  wb.copy(false);
  wb.protect_sheet(std::nullopt);
  wb.select_cell(3, 3);
  auto p = wb.paste();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), sp::SheetError::Kind::Protected);
  wb.selection = {{1, 1}, {2, 1}};
  EXPECT_FALSE(wb.fill_down());
  EXPECT_EQ(at(wb, 2, 1), "");
  EXPECT_TRUE(wb.sort_selection_asc());  // sort ignores protection
}

TEST(SheetRanges, SortStatsNamesAndSideTables) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"Name", "n"}, {"b", "2"}, {"B", "1"}, {"a", "3"}, {"10", "x"}, {"9", "y"}}));
  wb.selection = {{1, 1}, {6, 2}};
  ASSERT_TRUE(wb.sort_selection_asc());
  EXPECT_EQ(wb.read_matrix({{1, 1}, {6, 2}}),
            (sp::CellMatrix{{"Name", "n"}, {"10", "x"}, {"9", "y"}, {"B", "1"}, {"a", "3"}, {"b", "2"}}));

  sp::SpreadsheetWorkbook st;
  ASSERT_TRUE(st.write_matrix(1, 1, {{"2", "3", "x"}}));
  st.select_cell(1, 4);
  ASSERT_TRUE(st.commit_edit("TRUE"));
  st.selection = {{1, 1}, {1, 6}};
  auto s = st.selection_stats();
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.sum, 6.0);
  EXPECT_EQ(s.average, 2.0);
  st.selection = {{5, 5}, {6, 6}};
  s = st.selection_stats();
  EXPECT_EQ(s.count, 0u);
  EXPECT_FALSE(s.sum);
  EXPECT_FALSE(s.average);

  st.selection = {{1, 1}, {2, 2}};
  st.define_name("Block");
  st.selection = {{3, 3}, {3, 3}};
  st.define_name("Block");
  EXPECT_EQ(st.names.size(), 1u);
  EXPECT_EQ(st.names["Block"].range.text(), "C3");
  st.add_list_validation({"yes", "no"});
  st.add_list_validation({"maybe"});
  EXPECT_EQ(st.validations.size(), 2u);
  st.set_autofilter();
  EXPECT_EQ(st.autofilters["Sheet1"].text(), "C3");
  st.set_comment("Ann", "check");
  EXPECT_EQ(st.comments.get("Sheet1", 3, 3)->text, "check");
  st.set_comment("Bob", "again");
  EXPECT_EQ(st.comments.get("Sheet1", 3, 3)->author, "Bob");
  EXPECT_FALSE(st.comments.get("Sheet1", 1, 1));
}
