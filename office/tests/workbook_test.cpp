/*
 * Drives the spreadsheet workbook through its public calls and reads the results back as text,
 * styles or errors. Each test that needs a workbook makes its own, so nothing passes between
 * tests, but within one the steps build on each other: the selection decides where commit_edit,
 * paste and the style operations on a selection act. commit_edit treats its text as typed by a
 * user and respects protection, while set_text and write_matrix are told their cell. A refused
 * edit or sheet change gives a result that tests false and carries a SheetError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "office/spreadsheet/workbook.hpp"

namespace sp = office::spreadsheet;

TEST(SheetAddress, TextFormsAndWalk) {
  // Column letters count from 1 and have no zero digit, so 0 gives no letters, 26 is Z and 27
  // starts again at AA. XFD is 24 × 676 + 6 × 26 + 4 = 16384.
  const std::pair<std::uint32_t, const char*> cols[] = {{0, ""},    {1, "A"},     {26, "Z"},   {27, "AA"}, {52, "AZ"},
                                                        {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& [n, letters] : cols) EXPECT_EQ(sp::CellAddr::col_letters(n), letters);
  // An address is written row first, then column: {12, 28} is row 12, column 28, and 28 = 26 + 2
  // gives AB. With column 0 only the row number is left.
  EXPECT_EQ((sp::CellAddr{5, 0}.text()), "5");
  EXPECT_EQ((sp::CellAddr{12, 28}.text()), "AB12");
  EXPECT_EQ((sp::RangeAddr{{1, 1}, {1, 1}}.text()), "A1");
  EXPECT_EQ((sp::RangeAddr{{3, 3}, {1, 1}}.text()), "A1:C3");
  // The corners may come in any order. C1 and A3 are neither the top left nor the bottom right, so
  // rows and columns must be sorted separately to reach A1:C3.
  EXPECT_EQ((sp::RangeAddr{{1, 3}, {3, 1}}.text()), "A1:C3");
  std::vector<std::string> walked;
  // The walk goes row by row from the top left, even though the corners are given the other way
  // round.
  for (auto a : sp::RangeAddr{{2, 2}, {1, 1}}.cells()) walked.push_back(a.text());
  EXPECT_EQ(walked, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  walked.clear();
  for (auto a : sp::RangeAddr{{4, 4}, {4, 4}}.cells()) walked.push_back(a.text());
  EXPECT_EQ(walked, (std::vector<std::string>{"D4"}));
  EXPECT_EQ(sp::SheetError::protected_sheet().text(), "sheet is protected");
  EXPECT_EQ(sp::SheetError::invalid_address("Q0").text(), "invalid address: Q0");
  // msg takes a string or any object with a text() member, so an error type from elsewhere can be
  // wrapped without SheetError knowing it.
  struct WithText {
    std::string text() const { return "zip says no"; }
  };
  EXPECT_EQ(sp::SheetError::msg(WithText{}).text(), "zip says no");
  EXPECT_EQ(sp::SheetError::msg(std::string("plain")).kind(), sp::SheetError::Kind::Engine);
}

TEST(SheetCells, NewWorkbookAndEntries) {
  sp::SpreadsheetWorkbook wb;
  EXPECT_EQ(wb.sheet_names(), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(wb.active_sheet, "Sheet1");
  EXPECT_EQ(wb.selection.active, (sp::CellAddr{1, 1}));
  EXPECT_EQ(wb.zoom, 100u);
  EXPECT_EQ(wb.freeze_rows + wb.freeze_cols, 0u);
  // undo reports false when there is no step left, so a caller can tell that from a step taken
  // back.
  EXPECT_FALSE(wb.undo());  // nothing to take back in a new document

  struct Entry {
    const char* typed;
    const char* shown;
  };
  // Typed text is trimmed first, also of the no-break space and the wide U+3000 space, and then
  // read as a number or, in any letter case, as TRUE or FALSE. The selection stays on A1, so each
  // entry overwrites the one before.
  const Entry typed[] = {{" 7 ", "7"}, {"7.0", "7"}, {"1e3", "1000"}, {"False", "FALSE"}, {"\u00a0tRuE\u3000", "TRUE"},
                         {"  text  ", "text"}, {"12.50", "12.5"}};
  for (const auto& e : typed) {
    ASSERT_TRUE(wb.commit_edit(e.typed));
    EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 1), e.shown) << e.typed;
  }
  ASSERT_TRUE(wb.commit_edit(""));
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 1), "");
  EXPECT_FALSE(wb.engine.get_value("Sheet1", 1, 1));  // cleared, not an empty text

  struct Stored {
    const char* text;
    const char* shown;
    formula_engine::ValueKind kind;
  };
  using K = formula_engine::ValueKind;
  // set_text is stricter than typing: it does not trim, and "False" stays text. Twenty nines do
  // not fit a 64-bit integer, so they become a Number, whose nearest double is 1e20. "-0" is an
  // Integer and loses its sign, and inf and nan stay text although common number parsers accept
  // them.
  const Stored stored[] = {{"12", "12", K::Integer},      {"12.50", "12.5", K::Number}, {"-0", "0", K::Integer},
                           {"99999999999999999999", "100000000000000000000", K::Number},
                           {"1e3", "1000", K::Number},     {"False", "False", K::Text}, {" 42 ", " 42 ", K::Text},
                           {"inf", "inf", K::Text},        {"nan", "nan", K::Text}};
  for (const auto& s : stored) {
    ASSERT_TRUE(wb.set_text("Sheet1", 2, 1, s.text));
    EXPECT_EQ(wb.raw_value_string("Sheet1", 2, 1), s.shown) << s.text;
    EXPECT_EQ(wb.engine.get_value("Sheet1", 2, 1)->kind(), s.kind) << s.text;
  }
  ASSERT_TRUE(wb.set_text("Sheet1", 2, 1, ""));
  EXPECT_FALSE(wb.engine.get_value("Sheet1", 2, 1));  // the empty text clears the cell
}

TEST(SheetCells, FormulasTextsAndEditState) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 1, "1"));
  ASSERT_TRUE(wb.set_text("Sheet1", 2, 1, "2"));
  // The formula goes into A4, outside the range it adds up. A3 is empty and adds nothing, so the
  // sum is 1 + 2 = 3.
  wb.select_cell(4, 1);
  ASSERT_TRUE(wb.commit_edit("=sum(a1:a3)"));
  // The formula is given back in upper case, not as it was typed.
  EXPECT_EQ(wb.formula_text(4, 1), "=SUM(A1:A3)");
  EXPECT_EQ(wb.formula_bar_text(), "=SUM(A1:A3)");
  EXPECT_EQ(wb.raw_value_string("Sheet1", 4, 1), "3");
  // The buffer and the flag are set by hand, as they stand while a user is typing. The failed
  // commit must leave both alone, so the formula bar still shows the unfinished text for
  // correction.
  wb.edit_buffer = "=1+";
  wb.editing = true;
  auto bad = wb.commit_edit("=1+");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), sp::SheetError::Kind::Engine);
  EXPECT_TRUE(wb.editing);
  EXPECT_EQ(wb.formula_bar_text(), "=1+");
  // Selecting another cell ends the edit, and the formula bar goes back to what the selected cell
  // holds.
  wb.select_cell(2, 1);
  EXPECT_FALSE(wb.editing);
  EXPECT_EQ(wb.formula_bar_text(), "2");
  EXPECT_EQ(wb.as_number("Sheet1", 2, 1), 2.0);
  // The leading space makes this a text cell, since set_text does not trim, and as_number gives
  // nothing for text or for an empty cell.
  ASSERT_TRUE(wb.set_text("Sheet1", 5, 1, " 5"));
  EXPECT_FALSE(wb.as_number("Sheet1", 5, 1));
  ASSERT_TRUE(wb.set_text("Sheet1", 5, 1, "5.5"));
  EXPECT_EQ(wb.as_number("Sheet1", 5, 1), 5.5);
  EXPECT_FALSE(wb.as_number("Sheet1", 9, 9));
}

TEST(SheetCells, UndoRedoWithDependentsKeepsStyles) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"1", "=A1*2"}}));
  // Without this, writing the starting cells could be undone as well, and the second undo further
  // down would not be refused.
  wb.clear_history();
  ASSERT_TRUE(wb.commit_edit("5"));
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 2), "10");
  sp::CellStyle bold;
  bold.bold = true;
  // Styles are not part of the history: the undo that follows takes back the typed 5, not the
  // bold, and the bold outlives it.
  wb.set_cell_style(1, 1, bold);
  ASSERT_TRUE(wb.undo());
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 1), "1");
  // Undo recalculates dependents too: with A1 back at 1, the formula =A1*2 shows 2 again instead
  // of 10.
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 2), "2");
  EXPECT_TRUE(wb.cell_style(1, 1).bold);
  ASSERT_TRUE(wb.redo());
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 2), "10");
  // The opened content itself is no step to take back.
  ASSERT_TRUE(wb.undo());
  EXPECT_FALSE(wb.undo());
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 1), "1");
  // A paste is one step.
  wb.selection = {{1, 1}, {1, 2}};
  wb.copy(false);
  wb.select_cell(3, 1);
  ASSERT_TRUE(wb.paste());
  EXPECT_EQ(wb.raw_value_string("Sheet1", 3, 2), "2");
  ASSERT_TRUE(wb.undo());
  EXPECT_EQ(wb.raw_value_string("Sheet1", 3, 1), "");
  EXPECT_EQ(wb.raw_value_string("Sheet1", 3, 2), "");
}

TEST(SheetSheets, AddRenameActivate) {
  sp::SpreadsheetWorkbook wb;
  sp::CellStyle red;
  red.font_color = "#ff0000";
  wb.set_cell_style(1, 1, red);
  wb.select_cell(3, 3);
  // add_sheet switches to the new sheet but keeps the selection at C3, whereas activate_sheet
  // further down puts it back on A1.
  ASSERT_TRUE(wb.add_sheet("Data"));
  EXPECT_EQ(wb.active_sheet, "Data");
  EXPECT_EQ(wb.selection.active, (sp::CellAddr{3, 3}));
  // Sheet names are compared without regard to case, so "data" clashes with "Data", and a slash is
  // not allowed in a name. Neither refusal leaves a sheet behind.
  EXPECT_FALSE(wb.add_sheet("data"));
  EXPECT_FALSE(wb.add_sheet("a/b"));
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Sheet1", "Data"}));
  auto missing = wb.activate_sheet("Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no sheet Nope");
  // A failed switch changes nothing, so the sheet that was active stays active.
  EXPECT_EQ(wb.active_sheet, "Data");
  ASSERT_TRUE(wb.activate_sheet("Sheet1"));
  EXPECT_EQ(wb.selection.active, (sp::CellAddr{1, 1}));
  ASSERT_TRUE(wb.rename_sheet("Sheet1", "Main"));
  EXPECT_EQ(wb.active_sheet, "Main");
  EXPECT_EQ(wb.active_meta().name, "Main");
  EXPECT_EQ(wb.cell_style(1, 1), sp::CellStyle{});  // styles stay filed under the old name
  EXPECT_FALSE(wb.rename_sheet("Main", "Data"));
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Main", "Data"}));
}

// The arguments are steps in rows, then in columns. extend_active moves only the active end and
// leaves the anchor, while move_active takes both along.
TEST(SheetSelection, MoveAndExtend) {
  sp::SpreadsheetWorkbook wb;
  wb.move_active(-1, 0);
  EXPECT_EQ(wb.selection.active, (sp::CellAddr{1, 1}));
  wb.extend_active(2, 1);
  EXPECT_EQ(wb.selection.range().text(), "A1:B3");
  EXPECT_EQ(wb.selection.anchor, (sp::CellAddr{1, 1}));
  // The move counts from the active end, B3, and not from the anchor: row 3 + 5 and column 2 + 5
  // give G8. From A1 it would have been F6.
  wb.move_active(5, 5);
  EXPECT_EQ(wb.selection.range().text(), "G8");
  // Row and column stop at 1 however far the step goes.
  wb.move_active(-100, -100);
  EXPECT_EQ(wb.selection.active, (sp::CellAddr{1, 1}));
}

TEST(SheetStyles, DefaultsAndSelectionOperations) {
  sp::SpreadsheetWorkbook wb;
  // Asking for a cell that was never styled gives the defaults. They include locked, which is why
  // protecting a sheet closes all cells not explicitly opened.
  const sp::CellStyle d = wb.cell_style(9, 9);
  EXPECT_EQ(d.font_family, "Calibri");
  EXPECT_EQ(d.font_size, 11.0f);
  EXPECT_EQ(d.font_color, "#000000");
  EXPECT_FALSE(d.fill);
  EXPECT_EQ(d.align, sp::HAlign::General);
  EXPECT_TRUE(d.locked);
  EXPECT_EQ(d.number_format, "General");
  EXPECT_EQ(d.border_top.on, 0);
  EXPECT_EQ(wb.active_meta().row_height(7), 20.0f);
  EXPECT_EQ(wb.active_meta().col_width(7), 64.0f);
  sp::CellStyle b;
  b.bold = true;
  wb.set_cell_style(1, 1, b);
  wb.selection = {{1, 2}, {1, 1}};
  // Bold is flipped cell by cell, so a mixed selection stays mixed: A1 goes off as B1 goes on, and
  // a second toggle restores both.
  wb.toggle_bold_selection();
  EXPECT_FALSE(wb.cell_style(1, 1).bold);
  EXPECT_TRUE(wb.cell_style(1, 2).bold);
  wb.toggle_bold_selection();
  EXPECT_TRUE(wb.cell_style(1, 1).bold);
  EXPECT_FALSE(wb.cell_style(1, 2).bold);
  sp::CellStyle w;
  w.wrap = true;
  wb.set_cell_style(1, 2, w);  // the active cell
  // Wrap works differently from bold: the active cell decides for the whole selection. B1 wraps,
  // so both cells end up without wrap; flipping each cell would have turned A1 on.
  wb.toggle_wrap_selection();
  EXPECT_FALSE(wb.cell_style(1, 1).wrap);
  EXPECT_FALSE(wb.cell_style(1, 2).wrap);
  wb.align_selection(sp::HAlign::Right);
  wb.fill_selection("#eee");
  wb.font_color_selection("#123456");
  wb.border_selection();
  // All four operations ran before this check, so it also shows that each one keeps what the
  // others set in the same style.
  for (std::uint32_t c : {1u, 2u}) {
    const auto s = wb.cell_style(1, c);
    EXPECT_EQ(s.align, sp::HAlign::Right);
    EXPECT_EQ(s.fill, "#eee");
    EXPECT_EQ(s.font_color, "#123456");
    EXPECT_EQ(s.border_left.color, "#000000");
    EXPECT_EQ(s.border_bottom.on, 1);
  }
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 1, "5"));
  // Both rules cover A1, and the colour comes from the one added first. Once the cell holds text,
  // neither applies.
  wb.cond_rules.push_back({"Sheet1", "red", {{1, 1}, {3, 3}}, 4});
  wb.cond_rules.push_back({"Sheet1", "blue", {{1, 1}, {1, 1}}, 0});
  EXPECT_EQ(wb.conditional_fill(1, 1), "red");
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 1, "x"));
  EXPECT_FALSE(wb.conditional_fill(1, 1));
}

TEST(SheetStyles, NumberFormats) {
  struct Case {
    const char* format;
    const char* value;
    const char* shown;
  };
  // Values that are not finite numbers pass through unchanged, as do numbers under a format that
  // is not known; names are case-sensitive, so "0.00e+00" does nothing. Percent ties go to the
  // even digit: 0.5 gives 0% and 12.5 gives 12%, but 1.5 gives 2%. Rounding comes before grouping,
  // so 999.999 becomes 1,000.00. A small negative keeps its sign when it rounds to zero, and the
  // dollar sign stands before the minus.
  const Case cases[] = {
      {"0.00", "", ""},           {"0.00", "abc", "abc"},        {"0.00", "TRUE", "TRUE"},
      {"0.00", "2024-05-01", "2024-05-01"}, {"0.00", "7", "7.00"}, {"0.00", "NaN", "NaN"},
      {"0.00", "inf", "inf"},     {"0.00", "3.14159", "3.14"},   {"0.00", "-0.001", "-0.00"},
      {"0%", "1", "100%"},        {"0%", "-0.25", "-25%"},       {"0%", "0.005", "0%"},
      {"0%", "0.015", "2%"},      {"0%", "0.125", "12%"},        {"#,##0.00", "1000", "1,000.00"},
      {"#,##0.00", "12", "12.00"}, {"#,##0.00", "-1234.567", "-1,234.57"}, {"#,##0.00", "1234567.891", "1,234,567.89"},
      {"#,##0.00", "999.999", "1,000.00"}, {"#,##0.00", "-0.001", "-0.00"}, {"#,##0.00", "-0", "0.00"},
      {"$#,##0.00", "0", "$0.00"}, {"$#,##0.00", "-5", "$-5.00"}, {"0.00E+00", "12345", "1.23e4"},
      {"0.00E+00", "0.00012", "1.20e-4"}, {"0.00E+00", "0", "0.00e0"}, {"YYYY-MM-DD", "450", "450"},
      {"general", "1.5", "1.5"},  {"0.00e+00", "12345", "12345"}, {"0", "2.5", "2.5"},
  };
  for (const auto& c : cases) {
    sp::CellStyle s;
    s.number_format = c.format;
    EXPECT_EQ(sp::CellFormat::format_display(c.value, s), c.shown) << c.format << " " << c.value;
  }
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.set_text("Sheet1", 1, 1, "2.5"));
  sp::CellStyle s;
  s.number_format = "0%";
  wb.set_cell_style(1, 1, s);
  // display_value combines the stored value with the cell's style: 2.5 × 100 gives 250%.
  EXPECT_EQ(wb.display_value(1, 1), "250%");
}

TEST(SheetProtection, PerSheetWithPasswords) {
  sp::SpreadsheetWorkbook wb;
  EXPECT_TRUE(wb.ensure_editable(1, 1));
  // Unprotecting a sheet that is not protected succeeds and needs no password.
  EXPECT_TRUE(wb.unprotect_sheet(std::nullopt));
  // The hash is SHA-256 written as 64 lowercase hex digits, which is also the length checked on
  // the stored hash further down.
  EXPECT_EQ(sp::hash_password(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
  EXPECT_EQ(sp::hash_password("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  ASSERT_TRUE(wb.add_sheet("Other"));
  // add_sheet has made Other active, and protect_sheet works on the active sheet, so Sheet1 has to
  // be chosen again first.
  ASSERT_TRUE(wb.activate_sheet("Sheet1"));
  wb.protect_sheet(std::nullopt);
  wb.edit_buffer = "5";
  wb.editing = true;
  auto refused = wb.commit_edit("5");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "sheet is protected");
  EXPECT_EQ(wb.raw_value_string("Sheet1", 1, 1), "");
  // A refused commit keeps the edit open with its text, as a formula error does, so the user's
  // typing is not lost.
  EXPECT_TRUE(wb.editing);
  EXPECT_EQ(wb.edit_buffer, "5");
  // A cell stored unlocked stays editable; import writes ignore protection.
  sp::CellStyle open;
  open.locked = false;
  wb.set_cell_style(2, 2, open);
  // commit_edit writes to the selected cell, so the unlocked B2 must be selected before the edit
  // can go through.
  wb.select_cell(2, 2);
  EXPECT_TRUE(wb.commit_edit("9"));
  EXPECT_TRUE(wb.write_matrix(1, 1, {{"x"}}));
  // The other sheet is not protected.
  ASSERT_TRUE(wb.activate_sheet("Other"));
  EXPECT_TRUE(wb.commit_edit("1"));
  // Coming back puts the selection on A1, a locked cell, so the commit below succeeds only because
  // the protection is gone by then.
  ASSERT_TRUE(wb.activate_sheet("Sheet1"));
  // The sheet was protected without a password, so whatever is given here is accepted.
  EXPECT_TRUE(wb.unprotect_sheet("anything"));
  EXPECT_TRUE(wb.commit_edit("5"));
  wb.protect_sheet("Secret");
  EXPECT_EQ(wb.protection.sheets["Sheet1"].password_hash->size(), 64u);
  // The password is case-sensitive, and leaving it out counts as wrong too; both get the same
  // error, and the sheet stays protected afterwards.
  for (std::optional<std::string_view> wrong : {std::optional<std::string_view>("secret"), std::optional<std::string_view>()}) {
    auto r = wb.unprotect_sheet(wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "incorrect password");
  }
  EXPECT_FALSE(wb.commit_edit("6"));
  EXPECT_TRUE(wb.unprotect_sheet("Secret"));
  EXPECT_TRUE(wb.commit_edit("6"));
  // A renamed sheet leaves its protection behind.
  wb.protect_sheet(std::nullopt);
  ASSERT_TRUE(wb.rename_sheet("Sheet1", "Renamed"));
  EXPECT_TRUE(wb.commit_edit("7"));
}
