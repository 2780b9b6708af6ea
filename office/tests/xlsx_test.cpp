#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>

#include <parlora_ui/volume/zip_writer.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace sp = office::spreadsheet;
namespace ar = office::archive;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string part_of(const Bytes& pkg, const std::string& name) {
  auto zip = ar::Archive::open(pkg);
  if (!zip) return "no archive: " + zip.error().message;
  auto t = zip->read_text(name);
  return t ? *t : "no part: " + t.error().message;
}

const char* kBookRels =
    "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>";

// A package of the given worksheet texts, named in the workbook part.
Bytes package(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& strings = "",
              const std::string& styles = "") {
  std::vector<ar::Entry> e;
  std::string book = "<workbook><sheets>";
  std::string rels = "<Relationships>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    book += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].first, i + 1, i + 1);
    rels += fmt::format("<Relationship Id=\"rId{}\" Target=\"worksheets/sheet{}.xml\"/>", i + 1, i + 1);
    e.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets[i].second});
  }
  e.push_back({"xl/workbook.xml", book + "</sheets></workbook>"});
  e.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  if (!strings.empty()) e.push_back({"xl/sharedStrings.xml", strings});
  if (!styles.empty()) e.push_back({"xl/styles.xml", styles});
  return *ar::write_archive(e);
}

std::string sheet_xml(const std::string& cells) { return "<worksheet><sheetData><row>" + cells + "</row></sheetData></worksheet>"; }

}  // namespace

TEST(SheetXlsxWriter, FallbackPackageExactly) {
  auto pkg = sp::export_xlsx_matrix("R&D", {{"Name", "5"}, {"", "x&y"}});
  ASSERT_TRUE(pkg);
  auto zip = ar::Archive::open(*pkg);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->entry_names().size(), 6u);
  EXPECT_EQ(part_of(*pkg, "[Content_Types].xml").size(), 700u);
  EXPECT_EQ(part_of(*pkg, "_rels/.rels").size(), 298u);
  EXPECT_EQ(part_of(*pkg, "xl/_rels/workbook.xml.rels").size(), 441u);
  EXPECT_NE(part_of(*pkg, "xl/workbook.xml").find("<sheets><sheet name=\"R&amp;D\" sheetId=\"1\" r:id=\"rId1\"/></sheets>\n"),
            std::string::npos);
  const std::string sheet = part_of(*pkg, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<dimension ref=\"A1:B2\"/><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\">"
                       "<v>5</v></c></row><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c></row></sheetData>\n</worksheet>"),
            std::string::npos);
  EXPECT_NE(part_of(*pkg, "xl/sharedStrings.xml")
                .find("count=\"2\" uniqueCount=\"2\"><si><t>Name</t></si><si><t>x&amp;y</t></si></sst>"),
            std::string::npos);
  auto empty = sp::export_xlsx_matrix("S", {});
  EXPECT_NE(part_of(*empty, "xl/worksheets/sheet1.xml").find("<dimension ref=\"A1\"/><sheetData></sheetData>"),
            std::string::npos);
  EXPECT_NE(part_of(*empty, "xl/sharedStrings.xml").find("count=\"0\" uniqueCount=\"0\""), std::string::npos);
  auto kinds = sp::export_xlsx_matrix("S", {{"1e3", "-0.5", "+7", " 5", "TRUE", "TRUE"}});
  const std::string k = part_of(*kinds, "xl/worksheets/sheet1.xml");
  EXPECT_NE(k.find("<c r=\"C1\"><v>+7</v></c><c r=\"D1\" t=\"s\"><v>0</v></c><c r=\"E1\" t=\"s\"><v>1</v></c>"
                   "<c r=\"F1\" t=\"s\"><v>1</v></c>"),
            std::string::npos);
  EXPECT_EQ(sp::xml_escape("a&<>\"'"), "a&amp;&lt;&gt;&quot;'");
}

TEST(SheetXlsxReader, TextFunctions) {
  EXPECT_EQ(sp::attr("<c r=\"B3\" t='s'>", "r"), "B3");
  EXPECT_EQ(sp::attr("<c r=\"B3\" t='s'>", "t"), "s");
  EXPECT_FALSE(sp::attr("<c r=\"B3\">", "s"));
  EXPECT_EQ(sp::between("a<v>1</v>", "<v>", "</v>"), "1");
  EXPECT_FALSE(sp::between("a<v>1", "<v>", "</v>"));
  EXPECT_EQ(sp::unescape("&amp;lt; &lt;&gt;&quot;&apos;&#65;&#x1F600;&amp;#65; &#0; &#xD800; &bad; &"),
            "&lt; <>\"'A😀&#65; &#0; &#xD800; &bad; &");
}

TEST(SheetXlsxReader, EdgeCases) {
  EXPECT_EQ(sp::import_xlsx_bytes({'P', 'K', 3}).error().text(), "not a ZIP/XLSX");
  auto pkg = package({{"Data", sheet_xml("<c r=\"b3\" t=\"s\"><v>1</v></c><c r=\"A0\"><v>9</v></c><c r=\"12\"><v>9</v></c>"
                                         "<c r=\"AB\"><v>9</v></c><c r=\"A1\" t=\"b\"><v>1</v></c>"
                                         "<c r=\"A2\"><f>SUM(A1:A2)</f><v>3</v></c>"
                                         "<c r=\"C1\"><f t=\"shared\" si=\"0\"/><v>7</v></c>"
                                         "<c r=\"C2\" t=\"s\"><v>x</v></c><x:c r=\"D9\"><v>1</v></x:c>"
                                         "<c r=\"A3\" t=\"inlineStr\"><is><t>in&amp;line</t></is></c>"
                                         // Attributes in any order and quote, matched by whole name.
                                         "<c s='0' t='s' r='B1'><v>1</v></c><c xr=\"Z9\"  r=\"B2\" ><v>5</v></c>")}},
                     "<sst><si><r><t>Tot</t></r><r><t>al</t></r></si><si><t>b</t></si><si></si></sst>");
  auto data = sp::import_xlsx_bytes(pkg);
  ASSERT_TRUE(data) << data.error().text();
  ASSERT_EQ(data->sheets.size(), 1u);
  const auto& m = data->sheets[0].cells;
  ASSERT_EQ(m.size(), 3u);
  ASSERT_EQ(m[0].size(), 3u);
  EXPECT_EQ(m[2][1], "b");
  EXPECT_EQ(m[0][0], "1");
  EXPECT_EQ(m[1][0], "3");
  EXPECT_EQ(m[0][2], "7");
  EXPECT_EQ(m[1][2], "x");
  EXPECT_EQ(m[2][0], "in&line");
  EXPECT_EQ(m[0][1], "b");
  EXPECT_EQ(m[1][1], "5");

  sp::SpreadsheetWorkbook wb;
  auto r = wb.import_xlsx(pkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(wb.sheet_names(), std::vector<std::string>{"Data"});
  EXPECT_EQ(wb.active_sheet, "Data");
  EXPECT_EQ(wb.raw_value_string("Data", 1, 1), "TRUE");
  EXPECT_EQ(wb.formula_text(2, 1), "=SUM(A1:A2)");  // a cycle here: it reads itself
  EXPECT_EQ(wb.raw_value_string("Data", 3, 2), "b");
  EXPECT_EQ(wb.raw_value_string("Data", 1, 3), "7");  // a child without master keeps its value

  // Sheets without relationships fall back to the worksheet entries.
  std::vector<ar::Entry> e = {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\" r:id=\"rId9\"/></sheets></workbook>"},
                              {"xl/worksheets/sheet1.xml", sheet_xml("<c r=\"Z100\"/>")},
                              {"xl/worksheets/sheet10.xml", sheet_xml("<c r=\"A1\"><v>10</v></c>")},
                              {"xl/worksheets/sheet2.xml", ""},
                              {"xl/worksheets/_rels/sheet1.xml.rels", ""}};
  auto fb = sp::import_xlsx_bytes(*ar::write_archive(e));
  ASSERT_TRUE(fb);
  ASSERT_EQ(fb->sheets.size(), 3u);
  EXPECT_EQ(fb->sheets[1].name, "Sheet2");
  EXPECT_EQ(fb->sheets[1].cells[0][0], "10");
  EXPECT_EQ(fb->sheets[0].cells.size(), 100u);
  EXPECT_EQ(fb->sheets[0].cells[0].size(), 26u);
  EXPECT_TRUE(fb->sheets[2].cells.empty());
  std::vector<ar::Entry> none = {{"xl/workbook.xml", "<workbook/>"}};
  EXPECT_EQ(sp::import_xlsx_bytes(*ar::write_archive(none)).error().text(), "no worksheets found");
  std::vector<ar::Entry> nobook = {{"xl/worksheets/sheet1.xml", ""}};
  EXPECT_FALSE(sp::import_xlsx_bytes(*ar::write_archive(nobook)));
  // A name missing after two sheets.
  std::vector<ar::Entry> unnamed = {
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"P\" r:id=\"rId1\"/><sheet name=\"Q\" r:id=\"rId1\"/>"
                          "<sheet r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", kBookRels},
      {"xl/worksheets/sheet1.xml", ""}};
  auto un = sp::import_xlsx_bytes(*ar::write_archive(unnamed));
  ASSERT_TRUE(un);
  EXPECT_EQ(un->sheets[2].name, "Sheet3");
}

TEST(SheetXlsx, OwnSaveReopensWithFormulasDatesAndBooleans) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.rename_sheet("Sheet1", "Main"));
  ASSERT_TRUE(wb.add_sheet("It's"));
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"4"}}));
  ASSERT_TRUE(wb.activate_sheet("Main"));
  const char* typed[] = {"3", "=SUM('It''s'!A1,A1)", "TRUE", "=DATE(2024,5,1)", "=TIME(6,30,0)", "=A4+0", "=1/0", "=B1"};
  for (std::uint32_t i = 0; i < std::size(typed); ++i) {
    wb.select_cell(i + 1, 1);
    if (i == 7) wb.select_cell(1, 2);
    ASSERT_TRUE(wb.commit_edit(typed[i]));
  }
  ASSERT_TRUE(wb.engine.set_value("Main", 9, 1, formula_engine::Value(formula_engine::DateTime{{2024, 1, 2}, {3, 4, 5, 0}})));
  ASSERT_TRUE(wb.engine.set_value("Main", 10, 1, formula_engine::Value(formula_engine::Duration{5400'000'000'000})));
  ASSERT_TRUE(wb.recalculate());
  auto bytes = wb.export_as(sp::ExportFormat::Xlsx);
  ASSERT_TRUE(bytes);
  sp::SpreadsheetWorkbook back;
  ASSERT_TRUE(back.import_xlsx(*bytes));
  EXPECT_EQ(back.sheet_names(), (std::vector<std::string>{"Main", "It's"}));
  for (std::uint32_t row = 1; row <= 10; ++row) {
    EXPECT_EQ(back.raw_value_string("Main", row, 1), wb.raw_value_string("Main", row, 1)) << row;
    EXPECT_EQ(back.formula_text(row, 1), wb.formula_text(row, 1)) << row;
  }
  EXPECT_EQ(back.raw_value_string("Main", 2, 1), "7");
  EXPECT_EQ(back.raw_value_string("Main", 4, 1), "2024-05-01");
  EXPECT_EQ(back.raw_value_string("Main", 1, 2), "#CIRC!");
  EXPECT_EQ(back.raw_value_string("Main", 10, 1), "PT5400S");
}

TEST(SheetXlsx, BadInputFailsCleanly) {
  const Bytes garbage = {'P', 'K', 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(sp::import_xlsx_bytes(garbage));
  sp::SpreadsheetWorkbook good;
  ASSERT_TRUE(good.set_text("Sheet1", 1, 1, "x"));
  Bytes whole = *good.export_as(sp::ExportFormat::Xlsx);
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  EXPECT_FALSE(sp::import_xlsx_bytes(cut));
  auto locked = parlora_ui::volume::create_zip_bytes({{"xl/workbook.xml", Bytes{'<', 'w', '/', '>'}}}, "pw");
  ASSERT_TRUE(locked);
  auto enc = sp::import_xlsx_bytes(*locked);
  ASSERT_FALSE(enc);
  EXPECT_NE(enc.error().text().find("password"), std::string::npos);

  // An entry that inflates past what it declares, and one that declares too much.
  std::string zeros(1 << 20, '0');
  Bytes bomb = *ar::write_archive({{"xl/workbook.xml", zeros}});
  auto patch_sizes = [](Bytes b, std::uint32_t size) {
    for (std::size_t i = 0; i + 30 < b.size(); ++i) {
      const bool local = b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 3 && b[i + 3] == 4;
      const bool central = b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 1 && b[i + 3] == 2;
      if (!local && !central) continue;
      const std::size_t at = i + (local ? 22 : 24);
      for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
    }
    return b;
  };
  EXPECT_FALSE(sp::import_xlsx_bytes(patch_sizes(bomb, 1000)));
  auto huge = sp::import_xlsx_bytes(patch_sizes(bomb, 300u << 20));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().text().find("too large"), std::string::npos);

  auto far = sp::import_xlsx_bytes(package({{"Big", sheet_xml("<c r=\"XFD1048576\"><v>1</v></c>")}}));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().text(), "worksheet too large: Big");
  auto wide = sp::import_xlsx_bytes(package({{"W", sheet_xml("<c r=\"A20000\"/><c r=\"ZZ1\"/>")}}));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "worksheet too large: W");

  // Scans stay linear: markers without their ends.
  std::string rels;
  for (int i = 0; i < 100000; ++i) rels += "<Relationship Id=\"r\" ";
  std::vector<ar::Entry> e = {{"xl/workbook.xml", "<workbook/>"}, {"xl/_rels/workbook.xml.rels", rels},
                              {"xl/worksheets/sheet1.xml", sheet_xml("<c r=\"A1\"><v>1</v></c>")}};
  EXPECT_TRUE(sp::import_xlsx_bytes(*ar::write_archive(e)));
  std::string cells;
  for (int i = 0; i < 100000; ++i) cells += "<c r=\"A1\"><v>1";
  EXPECT_TRUE(sp::import_xlsx_bytes(package({{"S", sheet_xml(cells)}})));
  std::string items;
  for (int i = 0; i < 100000; ++i) items += "<si><t>x";
  EXPECT_TRUE(sp::import_xlsx_bytes(package({{"S", sheet_xml("")}}, items)));

  std::string book = "<workbook><sheets>";
  for (int i = 0; i < 100000; ++i) book += "<sheet name=\"S\" r:id=\"rId1\"/>";
  std::vector<ar::Entry> many = {{"xl/workbook.xml", book + "</sheets></workbook>"},
                                 {"xl/_rels/workbook.xml.rels", kBookRels}};
  auto too_many = sp::import_xlsx_bytes(*ar::write_archive(many));
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().text().find("1024"), std::string::npos);

  // A CSV line of 100 MB with stray quotes and carriage returns.
  std::string line(100u << 20, 'a');
  for (std::size_t i = 0; i < line.size(); i += 4099) line[i] = (i / 4099) % 2 ? '"' : '\r';
  auto rows = sp::csv_to_matrix(line + "\r\n,\"");
  EXPECT_EQ(rows.size(), 2u);
}
