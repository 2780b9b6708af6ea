/*
 * Checks the XLSX reader and writer on packages built in memory, with no other program involved.
 * Small helpers assemble worksheet, shared string, style and relationship XML into a ZIP; `opened`
 * imports it, `reopened` sends a workbook through our own save and open, and `shown` turns a cell
 * into a short text that carries both its type and its value. Many tests run the same checks on
 * the first and the second workbook, so a loss in either reading or writing shows. Others look at
 * the saved XML itself, at the error text of a refused file, or at the limits on size and number
 * of sheets and cells.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>

#include <parlora_ui/volume/zip_writer.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace sp = office::spreadsheet;
namespace ar = office::archive;
namespace fe = formula_engine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// kRel and kPkg are easy to mix up. kRel is the namespace of the r:id attribute and the stem of
// relationship types such as ".../worksheet"; kPkg is the namespace of the relationships part's
// own elements.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkg = "http://schemas.openxmlformats.org/package/2006/relationships";

// A failure is returned as text instead of stopping the test, so the search or size check on the
// result fails and can print the reason.
std::string part_of(const Bytes& pkg, const std::string& name) {
  auto zip = ar::Archive::open(pkg);
  if (!zip) return "no archive: " + zip.error().message;
  auto t = zip->read_text(name);
  return t ? *t : "no part: " + t.error().message;
}

// Sheet i, counted from 0, gets rId(i+1) and the file number i+1. Targets are relative to the xl
// folder, so "worksheets/sheet1.xml" means xl/worksheets/sheet1.xml.
std::string rels_xml(std::size_t sheets, const std::string& prefix = "worksheets/sheet") {
  std::string rels = fmt::format("<Relationships xmlns=\"{}\">", kPkg);
  for (std::size_t i = 0; i < sheets; ++i)
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"{}{}.xml\"/>", i + 1, kRel, prefix, i + 1);
  return rels + "</Relationships>";
}

// A package of the given worksheet texts, named in the workbook part;
// `book_tail` goes after the sheet list (defined names, say).
Bytes package(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& strings = "",
              const std::string& styles = "", const std::string& book_tail = "", const std::string& book_head = "") {
  // The rId numbers given here must stay in step with rels_xml. Sheet names go into the attribute
  // unescaped, and one test below relies on that to add a further attribute. The package has no
  // [Content_Types].xml and no root relationships, so the reader has to manage without them.
  std::vector<ar::Entry> e;
  std::string book = fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">{}<sheets>", kMain, kRel, book_head);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    book += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].first, i + 1, i + 1);
    e.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets[i].second});
  }
  e.push_back({"xl/workbook.xml", book + "</sheets>" + book_tail + "</workbook>"});
  e.push_back({"xl/_rels/workbook.xml.rels", rels_xml(sheets.size())});
  // An empty text leaves the part out altogether, which is not the same as a part that is there
  // and empty.
  if (!strings.empty()) e.push_back({"xl/sharedStrings.xml", strings});
  if (!styles.empty()) e.push_back({"xl/styles.xml", styles});
  return *ar::write_archive(e);
}

// The cells all go into one element for row 1, whatever their own references say.
std::string sheet_xml(const std::string& cells) {
  return fmt::format("<worksheet xmlns=\"{}\"><sheetData><row r=\"1\">{}</row></sheetData></worksheet>", kMain, cells);
}

// Items are raw XML placed inside <si>, so a caller can pass plain text, runs or phonetic marks. A
// cell refers to an item by its position, counted from 0.
std::string sst(const std::vector<std::string>& items) {
  std::string out = fmt::format("<sst xmlns=\"{}\">", kMain);
  for (const auto& i : items) out += "<si>" + i + "</si>";
  return out + "</sst>";
}

// A cell as kind and text: "t:00123", "n:5", "e:#N/A", "b:TRUE", "d:2024-01-15",
// "dt:", "tm:", "du:"; "-" for a cell that holds nothing.
std::string shown(const sp::SpreadsheetWorkbook& wb, const std::string& sheet, std::uint32_t row, std::uint32_t col) {
  auto v = wb.engine.get_value(sheet, row, col);
  if (!v) return "-";
  const char* kind = "?";
  switch (v->kind()) {
    // Integer and Number share the letter "n", so a test does not depend on which of the two the
    // engine picked for a whole number.
    case fe::ValueKind::Integer:
    case fe::ValueKind::Number: kind = "n"; break;
    case fe::ValueKind::Text: kind = "t"; break;
    case fe::ValueKind::Boolean: kind = "b"; break;
    case fe::ValueKind::Error: kind = "e"; break;
    case fe::ValueKind::Date: kind = "d"; break;
    case fe::ValueKind::DateTime: kind = "dt"; break;
    case fe::ValueKind::Time: kind = "tm"; break;
    case fe::ValueKind::Duration: kind = "du"; break;
    default: break;
  }
  return std::string(kind) + ":" + fe::value_text(*v);
}

// Reports a failed import but still returns the workbook, so the checks that follow in the calling
// test run as well.
sp::SpreadsheetWorkbook opened(const Bytes& pkg) {
  sp::SpreadsheetWorkbook wb;
  auto r = wb.import_xlsx(pkg);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return wb;
}

// Our save of the workbook, opened again.
sp::SpreadsheetWorkbook reopened(const sp::SpreadsheetWorkbook& wb) {
  auto bytes = wb.export_as(sp::ExportFormat::Xlsx);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
  // A failed save gives a fresh workbook, so later comparisons fail instead of reading a result
  // that is not there.
  return bytes ? opened(*bytes) : sp::SpreadsheetWorkbook();
}

// The entry's sizes in its local and central headers set to `size`.
Bytes patch_entry_size(Bytes b, const std::string& name, std::uint32_t size) {
  // Scans for the ZIP signatures, PK 3 4 for a local header and PK 1 2 for a central one. The
  // bound uses the longer fixed part, 46 bytes, plus the name, so no index below runs past the
  // end. The package is taken by value, and the caller's copy stays as it was.
  for (std::size_t i = 0; i + 46 + name.size() < b.size(); ++i) {
    const bool local = b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 3 && b[i + 3] == 4;
    const bool central = b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 1 && b[i + 3] == 2;
    if (!local && !central) continue;
    // The name follows the fixed part of the header, which is 30 bytes in a local header and 46 in
    // a central one.
    const std::size_t name_at = i + (local ? 30 : 46);
    if (std::string(b.begin() + static_cast<std::ptrdiff_t>(name_at),
                    b.begin() + static_cast<std::ptrdiff_t>(name_at + name.size())) != name)
      continue;
    // The uncompressed size is at offset 22 in the local header and 24 in the central one; the
    // compressed size and the data stay as they are. The loop carries on after a match, since both
    // headers have to tell the same size.
    const std::size_t at = i + (local ? 22 : 24);
    // ZIP numbers have the low byte first: 1000 is 0x3E8 and is written as E8 03 00 00.
    for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
  }
  return b;
}

}  // namespace

// Pins the output of the matrix writer. The parts that hold no user data are checked by length,
// the others by the pieces that depend on the input, so a change of wording or spacing in the
// writer has to be matched here.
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
  // The blank at A2 gets no cell, yet the dimension still covers A1:B2. "5" is written as a
  // number, and the two texts are indexes 0 and 1 into the shared strings.
  const std::string sheet = part_of(*pkg, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<dimension ref=\"A1:B2\"/><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\">"
                       "<v>5</v></c></row><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c></row></sheetData>\n</worksheet>"),
            std::string::npos);
  EXPECT_NE(part_of(*pkg, "xl/sharedStrings.xml")
                .find("count=\"2\" uniqueCount=\"2\"><si><t>Name</t></si><si><t>x&amp;y</t></si></sst>"),
            std::string::npos);
  // An empty matrix still gives a whole package, with the dimension A1, no rows and a string table
  // of zero items.
  auto empty = sp::export_xlsx_matrix("S", {});
  EXPECT_NE(part_of(*empty, "xl/worksheets/sheet1.xml").find("<dimension ref=\"A1\"/><sheetData></sheetData>"),
            std::string::npos);
  EXPECT_NE(part_of(*empty, "xl/sharedStrings.xml").find("count=\"0\" uniqueCount=\"0\""), std::string::npos);
  // "+7" counts as a number and is written as typed, while " 5" with its leading space is a text.
  // TRUE is a text here too, and its second use points to the same string, index 1.
  auto kinds = sp::export_xlsx_matrix("S", {{"1e3", "-0.5", "+7", " 5", "TRUE", "TRUE"}});
  const std::string k = part_of(*kinds, "xl/worksheets/sheet1.xml");
  EXPECT_NE(k.find("<c r=\"C1\"><v>+7</v></c><c r=\"D1\" t=\"s\"><v>0</v></c><c r=\"E1\" t=\"s\"><v>1</v></c>"
                   "<c r=\"F1\" t=\"s\"><v>1</v></c>"),
            std::string::npos);
  EXPECT_EQ(sp::xml_escape("a&<>\"'"), "a&amp;&lt;&gt;&quot;'");
}

// Files other writers make that a text search misread: each reads as the
// reference programs read it.
TEST(SheetXlsxReader, ReadsWhatWritersWrite) {
  // Each case is a package, the sheet names expected from it, and a few cells in the form that
  // `shown` returns.
  struct Expect {
    std::string sheet;
    std::uint32_t row, col;
    std::string shown;
  };
  struct Case {
    std::string what;
    Bytes pkg;
    std::vector<std::string> sheets;
    std::vector<Expect> cells;
  };
  const std::string one_sheet_book =
      fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                  "</sheets></workbook>",
                  kMain, kRel);
  // For cases that need their own relationships or their own path for the sheet part; `package`
  // fixes both.
  auto one_sheet = [&](const std::string& rels, const std::string& sheet_path, const std::string& sheet) {
    return *ar::write_archive({{"xl/workbook.xml", one_sheet_book}, {"xl/_rels/workbook.xml.rels", rels}, {sheet_path, sheet}});
  };
  const std::string plain_cell = sheet_xml("<c r=\"A1\"><v>7</v></c>");
  std::vector<Case> cases;
  // A reader that looks for "<sheet" or "<c" as text finds nothing here, since the prefix is free
  // and the namespace decides. The formula on the second sheet doubles B1 of the first: 21*2 = 42.
  cases.push_back(
      {"parts whose elements carry the x: prefix",
       *ar::write_archive(
           {{"xl/workbook.xml",
             fmt::format("<x:workbook xmlns:x=\"{}\" xmlns:r=\"{}\"><x:sheets><x:sheet name=\"Q1 Sales\" sheetId=\"1\" "
                         "r:id=\"rId1\"/><x:sheet name=\"Sum\" sheetId=\"2\" r:id=\"rId2\"/></x:sheets></x:workbook>",
                         kMain, kRel)},
            {"xl/_rels/workbook.xml.rels", rels_xml(2)},
            {"xl/worksheets/sheet1.xml",
             fmt::format("<x:worksheet xmlns:x=\"{}\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
                         "<x:c r=\"B1\"><x:v>21</x:v></x:c></x:row></x:sheetData></x:worksheet>",
                         kMain)},
            {"xl/worksheets/sheet2.xml",
             fmt::format("<x:worksheet xmlns:x=\"{}\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:f>'Q1 Sales'!B1*2</x:f>"
                         "<x:v>42</x:v></x:c></x:row></x:sheetData></x:worksheet>",
                         kMain)},
            {"xl/sharedStrings.xml",
             fmt::format("<x:sst xmlns:x=\"{}\"><x:si><x:t>North</x:t></x:si></x:sst>", kMain)}}),
       {"Q1 Sales", "Sum"},
       {{"Q1 Sales", 1, 1, "t:North"}, {"Q1 Sales", 1, 2, "n:21"}, {"Sum", 1, 1, "n:42"}}});
  std::string rels_end_tags = fmt::format("<Relationships xmlns=\"{}\">", kPkg);
  for (int i = 1; i <= 2; ++i)
    rels_end_tags += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\">"
                                 "</Relationship>\n",
                                 i, kRel, i);
  rels_end_tags += "</Relationships>";
  {
    // Takes a normal package apart and writes it again with the relationships part replaced, so
    // the end tags are the one thing that differs. Sheet B must show 2, which proves that rId2 was
    // matched to the second part.
    auto pkg = package({{"A", sheet_xml("<c r=\"A1\"><v>1</v></c>")}, {"B", sheet_xml("<c r=\"A1\"><v>2</v></c>")}});
    auto zip = ar::Archive::open(pkg);
    std::vector<ar::Entry> e;
    for (const auto& n : zip->entry_names())
      e.push_back({n, n == "xl/_rels/workbook.xml.rels" ? rels_end_tags : *zip->read_text(n)});
    cases.push_back({"relationships written with end tags", *ar::write_archive(e), {"A", "B"}, {{"B", 1, 1, "n:2"}}});
  }
  // XML allows blanks around the equals sign and either kind of quote. The blanks in " 5 " are
  // kept by xml:space, and the cell must still read as the number 5.
  cases.push_back({"spaces, tabs and line feeds around attributes, xml:space on values",
                   package({{"S", sheet_xml("<c r = \"B1\"\n\tt=\"s\" ><v xml:space=\"preserve\">0</v></c>"
                                            "<c\tr='C1'\n><v xml:space=\"preserve\"> 5 </v></c>")}},
                           sst({"<t>x</t>"})),
                   {"S"},
                   {{"S", 1, 2, "t:x"}, {"S", 1, 3, "n:5"}}});
  // The rPh element has a <t> of its own, which gives the pronunciation. Joining every <t> inside
  // the item would add it to the cell's text.
  cases.push_back({"phonetic runs beside the text",
                   package({{"S", sheet_xml("<c r=\"A1\" t=\"s\"><v>0</v></c>")}},
                           sst({"<t>\xE6\xA2\xA8</t><rPh sb=\"0\" eb=\"1\"><t>\xE3\x83\x8A\xE3\x82\xB7</t></rPh>"
                                "<phoneticPr fontId=\"1\"/>"})),
                   {"S"},
                   {{"S", 1, 1, "t:\xE6\xA2\xA8"}}});
  // The runs are joined with their blanks kept: "Hel", "lo " and "world" make "Hello world".
  // Losing xml:space would give "Helloworld".
  cases.push_back({"rich text in every run, inline and shared",
                   package({{"S", sheet_xml("<c r=\"A1\" t=\"inlineStr\"><is><r><t>Hel</t></r><r><rPr><b/></rPr>"
                                            "<t xml:space=\"preserve\">lo </t></r><r><t>world</t></r></is></c>"
                                            "<c r=\"B1\" t=\"s\"><v>0</v></c>")}},
                           sst({"<r><t>Tot</t></r><r><rPr><i/></rPr><t>al</t></r>"})),
                   {"S"},
                   {{"S", 1, 1, "t:Hello world"}, {"S", 1, 2, "t:Total"}}});
  // The target is resolved from xl/, so "../xl/worksheets/./sheet1.xml" comes back to
  // xl/worksheets/sheet1.xml.
  cases.push_back({"a target that climbs out of the workbook's folder and back",
                   one_sheet(fmt::format("<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
                                         "Target=\"../xl/worksheets/./sheet1.xml\"/></Relationships>",
                                         kPkg, kRel),
                             "xl/worksheets/sheet1.xml", plain_cell),
                   {"S"},
                   {{"S", 1, 1, "n:7"}}});
  // A leading slash counts from the package root. Joined to the workbook's folder, the path would
  // be xl/xl/sheets/first.xml, which does not exist.
  cases.push_back({"a target from the package root",
                   one_sheet(fmt::format("<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
                                         "Target=\"/xl/sheets/first.xml\"/></Relationships>",
                                         kPkg, kRel),
                             "xl/sheets/first.xml", plain_cell),
                   {"S"},
                   {{"S", 1, 1, "n:7"}}});
  // The id attribute must be found by its namespace, since "r" is just the customary prefix.
  cases.push_back(
      {"the relationships namespace under another prefix",
       *ar::write_archive({{"xl/workbook.xml",
                            fmt::format("<workbook xmlns=\"{}\" xmlns:rel=\"{}\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                                        "rel:id=\"rId1\"/></sheets></workbook>",
                                        kMain, kRel)},
                           {"xl/_rels/workbook.xml.rels", rels_xml(1)},
                           {"xl/worksheets/sheet1.xml", plain_cell}}),
       {"S"},
       {{"S", 1, 1, "n:7"}}});
  // A cell without a reference goes to the column after the last one, and a row without a number
  // to the row after the last, here 4 after 3. _x000D_ stands for a carriage return, and _x005F_
  // for an underscore, so "_x005F_x0041_" becomes the literal text "_x0041_" and not "A".
  cases.push_back({"cells and rows without references, escaped characters",
                   package({{"S", fmt::format("<worksheet xmlns=\"{}\"><sheetData><row r=\"3\"><c><v>1</v></c><c t=\"s\">"
                                              "<v>0</v></c></row><row><c><v>4</v></c></row></sheetData></worksheet>",
                                              kMain)}},
                           sst({"<t>a_x000D_b_x005F_x0041_</t>"})),
                   {"S"},
                   {{"S", 3, 1, "n:1"}, {"S", 3, 2, "t:a\rb_x0041_"}, {"S", 4, 1, "n:4"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sp::SpreadsheetWorkbook wb;
    auto r = wb.import_xlsx(c.pkg);
    // An ASSERT ends the whole test, so the cases after one that does not open are not run; the
    // trace names the case.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(wb.sheet_names(), c.sheets);
    for (const auto& e : c.cells) EXPECT_EQ(shown(wb, e.sheet, e.row, e.col), e.shown) << e.sheet << " " << e.row << "," << e.col;
  }
}

// A part that cannot be read makes the open fail with a message, never an
// empty sheet.
TEST(SheetXlsxReader, EveryUnreadablePartIsAnError) {
  // The sound counterpart of the broken packages. It is opened before the loop to show that the
  // helpers' packages are accepted as such, so a refusal below comes from the damage.
  const Bytes good = package({{"S", sheet_xml("<c r=\"A1\"><v>1</v></c>")}}, sst({"<t>x</t>"}));
  // One mebibyte of blanks makes the part's true size known to be far above 1000 and far below 300
  // MiB. The same package can then be patched to claim too little or too much.
  std::string big(1 << 20, ' ');
  const Bytes roomy = package({{"S", sheet_xml("<c r=\"A1\"><v>1</v></c>" + big)}});
  struct Case {
    std::string what;
    Bytes pkg;
    std::string message;  // a piece of the error's text
  };
  // Each package is spoilt in one place, and the message has to name that place. Index 4 points
  // past a table of one string. XFE is the column after XFD, the last one. Broken shared strings
  // or styles are refused even though the sheet has no cell that uses them.
  const Case cases[] = {
      {"a sheet part that is no XML", package({{"S", sheet_xml("<c r=\"A1\"><v>1</c>")}}), "not well-formed"},
      {"a sheet part over the size limit", patch_entry_size(roomy, "xl/worksheets/sheet1.xml", 300u << 20), "too large"},
      {"a sheet part larger than it says", patch_entry_size(roomy, "xl/worksheets/sheet1.xml", 1000), "cannot read"},
      {"a sheet the package lacks",
       *ar::write_archive({{"xl/workbook.xml",
                            fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets><sheet name=\"Gone\" r:id=\"rId1\"/>"
                                        "</sheets></workbook>",
                                        kMain, kRel)},
                           {"xl/_rels/workbook.xml.rels", rels_xml(1)}}),
       "sheet \"Gone\" is missing"},
      {"a shared string the table lacks", package({{"S", sheet_xml("<c r=\"A1\" t=\"s\"><v>4</v></c>")}}, sst({"<t>x</t>"})),
       "shared string"},
      {"shared strings that are no XML", package({{"S", sheet_xml("")}}, "<sst><si><t>x</si></sst>"), "sharedStrings.xml"},
      {"styles that are no XML", package({{"S", sheet_xml("")}}, "", "<styleSheet><cellXfs>"), "styles.xml"},
      {"a number cell holding words", package({{"S", sheet_xml("<c r=\"A1\"><v>lots</v></c>")}}), "no number"},
      {"a cell reference past the sheet", package({{"S", sheet_xml("<c r=\"XFE1\"><v>1</v></c>")}}), "bad cell reference"},
      {"a workbook part that is no XML", *ar::write_archive({{"xl/workbook.xml", "<workbook><sheets>"}}), "workbook.xml"},
      {"not a package", Bytes{'P', 'K', 3}, "not a ZIP/XLSX"},
  };
  ASSERT_TRUE(opened(good).engine.get_value("S", 1, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checked at both levels: the plain import must give the error text, and the workbook's import
    // must refuse the same bytes.
    auto r = sp::import_xlsx_bytes(c.pkg);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << r.error().text();
    sp::SpreadsheetWorkbook wb;
    EXPECT_FALSE(wb.import_xlsx(c.pkg));
  }
  // An encrypted package is made with another ZIP writer. Its content is trivial, since the reader
  // has to stop at the encryption and say that a password is the reason.
  auto locked = parlora_ui::volume::create_zip_bytes({{"xl/workbook.xml", Bytes{'<', 'w', '/', '>'}}}, "pw");
  ASSERT_TRUE(locked);
  auto enc = sp::import_xlsx_bytes(*locked);
  ASSERT_FALSE(enc);
  EXPECT_NE(enc.error().text().find("password"), std::string::npos);
  // The 1100 sheets all point to one small part, so the package stays tiny and the count of sheets
  // is what gets it refused. A file with exactly 1024 sheets is accepted further down.
  std::string book = fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>", kMain, kRel);
  for (int i = 0; i < 1100; ++i) book += fmt::format("<sheet name=\"S{}\" r:id=\"rId1\"/>", i);
  auto too_many = sp::import_xlsx_bytes(*ar::write_archive(
      {{"xl/workbook.xml", book + "</sheets></workbook>"}, {"xl/_rels/workbook.xml.rels", rels_xml(1)},
       {"xl/worksheets/sheet1.xml", sheet_xml("")}}));
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().text().find("1024"), std::string::npos);
}

// Open, then save and open again: text stays text, errors errors, blanks
// absent, numbers and booleans as they were.
TEST(SheetXlsx, CellsKeepTheirTypes) {
  // Texts that look like numbers, formulas or booleans. They are stored as shared strings, so the
  // file itself says that they are text, and neither our reader nor our writer may guess again
  // from the characters.
  const std::vector<std::string> texts = {"00123", "007", "1e3", "inf", "nan", "=1+1", "=== Totals ===", "TRUE"};
  std::string cells, items;
  std::vector<std::string> sst_items;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    sst_items.push_back("<t>" + texts[i] + "</t>");
    // Text i goes to column i+1 and points to string i, so the first is A1 with the value 0.
    cells += fmt::format("<c r=\"{}1\" t=\"s\"><v>{}</v></c>", sp::CellAddr::col_letters(static_cast<std::uint32_t>(i + 1)), i);
  }
  // A4 has a style but no value and must count as blank: COUNTA(A3:A5) is 2 and ISBLANK(A4) is
  // true. B6 carries a plain 1 as its stored result, yet TRUE is expected, so the value has to
  // come from the engine. C6 has no stored result at all.
  const std::string sheet = fmt::format(
      "<worksheet xmlns=\"{}\"><sheetData><row r=\"1\">{}</row>"
      "<row r=\"2\"><c r=\"A2\" t=\"e\"><v>#N/A</v></c><c r=\"B2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"C2\" t=\"b\"><v>1</v></c>"
      "<c r=\"D2\"><v>1e3</v></c><c r=\"E2\"><v>-0.25</v></c><c r=\"F2\" t=\"str\"><f>\"0\"&amp;\"7\"</f><v>07</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row><row r=\"4\"><c r=\"A4\" s=\"0\"/></row><row r=\"5\"><c r=\"A5\"><v>2</v></c>"
      "</row><row r=\"6\"><c r=\"A6\"><f>COUNTA(A3:A5)</f><v>2</v></c><c r=\"B6\"><f>ISBLANK(A4)</f><v>1</v></c>"
      "<c r=\"C6\"><f>A1&amp;\"!\"</f></c></row></sheetData></worksheet>",
      kMain, cells);
  const Bytes pkg = package({{"S", sheet}}, sst(sst_items));
  const sp::SpreadsheetWorkbook first = opened(pkg);
  const sp::SpreadsheetWorkbook second = reopened(first);
  for (const sp::SpreadsheetWorkbook* wb : {static_cast<const sp::SpreadsheetWorkbook*>(&first), &second}) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(shown(*wb, "S", 1, static_cast<std::uint32_t>(i + 1)), "t:" + texts[i]);
    EXPECT_EQ(shown(*wb, "S", 2, 1), "e:#N/A");
    EXPECT_EQ(shown(*wb, "S", 2, 2), "e:#DIV/0!");
    EXPECT_EQ(shown(*wb, "S", 2, 3), "b:TRUE");
    // The same characters, 1e3, are a number here and a text in row 1; the cell's type makes the
    // difference.
    EXPECT_EQ(shown(*wb, "S", 2, 4), "n:1000");
    EXPECT_EQ(shown(*wb, "S", 2, 5), "n:-0.25");
    EXPECT_EQ(shown(*wb, "S", 2, 6), "t:07");
    EXPECT_EQ(shown(*wb, "S", 4, 1), "-");
    EXPECT_EQ(shown(*wb, "S", 6, 1), "n:2");
    EXPECT_EQ(shown(*wb, "S", 6, 2), "b:TRUE");
    // The leading zeros show that the formula saw A1 as text; as a number it would give "123!".
    EXPECT_EQ(shown(*wb, "S", 6, 3), "t:00123!");
  }
  // Looks at the XML itself, since a blank cell written out for A4 could still read back as blank.
  // The error must carry t="e" and not be stored as a string.
  const std::string saved = part_of(*first.export_as(sp::ExportFormat::Xlsx), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(saved.find("r=\"A4\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<c r=\"A2\" t=\"e\"><v>#N/A</v></c>"), std::string::npos) << saved;
}

// A1 and the sheet's last cell: two cells, whatever lies between.
TEST(SheetXlsx, FarCellsStayTwoCells) {
  // XFD1048576 is the last cell of a sheet, column 16384. Any store or loop that covers the
  // rectangle between the two cells would have to deal with some 17 thousand million of them.
  // H1048576 is present in the file but empty.
  const Bytes pkg = package({{"Big", fmt::format("<worksheet xmlns=\"{}\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"
                                                 "</row><row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c><c r=\"H1048576\"/>"
                                                 "</row></sheetData></worksheet>",
                                                 kMain)}});
  // The time is printed for whoever runs the test, and no limit is set on it.
  const auto start = std::chrono::steady_clock::now();
  const sp::SpreadsheetWorkbook wb = opened(pkg);
  auto saved = wb.export_as(sp::ExportFormat::Xlsx);
  ASSERT_TRUE(saved);
  const sp::SpreadsheetWorkbook back = opened(*saved);
  std::printf("far cells: open, save and open %.3f s, saved %zu bytes\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), saved->size());
  // The bound on size fails if rows or cells between the two are written out.
  EXPECT_LT(saved->size(), 8000u);
  EXPECT_EQ(shown(back, "Big", 1048576, 16384), "n:2");
  EXPECT_EQ(shown(back, "Big", 1048576, 8), "-");
  // The extent comes from the cells that hold something, here the far corner.
  EXPECT_EQ(back.engine.used_extent("Big"), (std::pair<std::uint32_t, std::uint32_t>{1048576, 16384}));
}

// Names of the workbook and of one sheet: read, computed with, written back.
TEST(SheetXlsx, DefinedNamesAreReadComputedAndWritten) {
  // "Here" is defined twice: for the whole workbook as Data!E1, and for the sheet with
  // localSheetId 1, which counts from 0 and so means Other, as Other!A1. Pi is a constant and not
  // a range, and the _xlnm name is a built-in one.
  const std::string names =
      "<definedNames><definedName name=\"Qty\">Data!$B$2:$B$4</definedName>"
      "<definedName name=\"TaxRate\">Data!$E$1</definedName>"
      "<definedName name=\"Here\" localSheetId=\"1\">Other!$A$1</definedName>"
      "<definedName name=\"Here\">Data!$E$1</definedName>"
      "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">Data!$A$1:$B$4</definedName>"
      "<definedName name=\"Pi\">3.14159</definedName></definedNames>";
  // E1 holds 0.5 and B2:B4 hold 1, 2 and 3, so SUM(Qty) is 6 and 10*TaxRate is 5. On this sheet
  // Here takes the workbook's meaning, 0.5.
  const std::string data = fmt::format(
      "<worksheet xmlns=\"{}\"><sheetData><row r=\"1\"><c r=\"C1\"><f>SUM(Qty)</f><v>6</v></c><c r=\"D1\"><f>10*TaxRate</f>"
      "<v>5</v></c><c r=\"E1\"><v>0.5</v></c><c r=\"F1\"><f>Here</f><v>0.5</v></c><c r=\"G1\"><f>Pi*2</f><v>6.28318</v></c>"
      "</row><row r=\"2\"><c r=\"B2\"><v>1</v></c></row><row r=\"3\"><c r=\"B3\"><v>2</v></c></row><row r=\"4\">"
      "<c r=\"B4\"><v>3</v></c></row></sheetData></worksheet>",
      kMain);
  // The stored 9 is not what is expected below. Qty covers rows 2 to 4 and the formula stands in
  // row 1, so the single value it needs does not exist and the engine gives #VALUE!.
  const std::string other = fmt::format(
      "<worksheet xmlns=\"{}\"><sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c><c r=\"B1\"><f>Here+Qty</f><v>9</v></c>"
      "</row></sheetData></worksheet>",
      kMain);
  sp::SpreadsheetWorkbook first = opened(package({{"Data", data}, {"Other", other}}, "", "", names));
  // The built-in filter name is dropped without a report; the constant is the one entry.
  EXPECT_EQ(first.not_kept, std::vector<std::string>{"the name Pi (not a range)"});
  const sp::SpreadsheetWorkbook second = reopened(first);
  // `first` is not const here and `second` is. The cast gives both pointers one type, which a
  // braced list in a range-for needs.
  for (const sp::SpreadsheetWorkbook* wb : {static_cast<const sp::SpreadsheetWorkbook*>(&first), &second}) {
    EXPECT_EQ(shown(*wb, "Data", 1, 3), "n:6");
    EXPECT_EQ(shown(*wb, "Data", 1, 4), "n:5");
    EXPECT_EQ(shown(*wb, "Data", 1, 6), "n:0.5");
    EXPECT_EQ(shown(*wb, "Other", 1, 2), "e:#VALUE!") << "Qty is a column: a row of another sheet meets none of it";
    // formula_text takes no sheet, so it answers for the active one, which after opening is Data.
    EXPECT_EQ(wb->formula_text(1, 3), "=SUM(Qty)");
    EXPECT_EQ(wb->formula_text(1, 4), "=10*TaxRate");
    // Qty, TaxRate and the two meanings of Here. A name that belongs to a sheet is stored under
    // "Sheet!Name", which keeps the two apart.
    ASSERT_EQ(wb->names.size(), 4u);
    EXPECT_EQ(wb->names.at("Other!Here").range, (sp::RangeAddr{{1, 1}, {1, 1}}));
    EXPECT_EQ(wb->names.at("Qty").sheet, "Data");
  }
  // A name the workbook cannot keep keeps its formula's file result.
  EXPECT_EQ(shown(first, "Data", 1, 7), "n:6.28318");
  EXPECT_EQ(first.formula_text(1, 7), "=Pi*2");
  // Changing what a name reads recomputes its readers.
  ASSERT_TRUE(first.set_text("Data", 2, 2, "10"));
  // The cell that changed is evaluated, not the one that reads it. C1 must follow through the
  // name: 10+2+3 = 15.
  first.engine.evaluate_cell("Data", 2, 2);
  EXPECT_EQ(shown(first, "Data", 1, 3), "n:15");
  // Taken from `second`, so the names have been read, written, read and written again, and the
  // edit made to `first` plays no part.
  const std::string book = part_of(*second.export_as(sp::ExportFormat::Xlsx), "xl/workbook.xml");
  EXPECT_NE(book.find("<definedName name=\"Here\" localSheetId=\"1\">Other!$A$1</definedName>"), std::string::npos) << book;
  EXPECT_NE(book.find("<definedName name=\"Qty\">Data!$B$2:$B$4</definedName>"), std::string::npos) << book;
}

// Formulas the engine cannot compute show the file's result and keep both.
TEST(SheetXlsx, UnknownFunctionsKeepTheFilesResult) {
  // The stored results cannot be worked out from these formulas by the engine, so a result shown
  // below must come from the file. E1 is an ordinary formula on top of one: B1+1 is 3+1 = 4.
  const std::string sheet = fmt::format(
      "<worksheet xmlns=\"{}\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><f>_xlfn.IFNA(1/0,\"none\")</f><v>none</v>"
      "</c><c r=\"B1\"><f>NOSUCHFUNCTION(2)</f><v>3</v></c><c r=\"C1\"><f>SUM(Table1[Amount])</f><v>12.5</v></c>"
      "<c r=\"D1\" t=\"e\"><f>_xlfn.XLOOKUP(1,A1:A2,B1:B2)</f><v>#N/A</v></c><c r=\"E1\"><f>B1+1</f><v>4</v></c>"
      "</row></sheetData></worksheet>",
      kMain);
  sp::SpreadsheetWorkbook first = opened(package({{"S", sheet}}));
  const sp::SpreadsheetWorkbook second = reopened(first);
  for (const sp::SpreadsheetWorkbook* wb : {static_cast<const sp::SpreadsheetWorkbook*>(&first), &second}) {
    EXPECT_EQ(shown(*wb, "S", 1, 1), "t:none");
    EXPECT_EQ(wb->formula_text(1, 1), "=_xlfn.IFNA(1/0,\"none\")");
    EXPECT_EQ(shown(*wb, "S", 1, 2), "n:3");
    EXPECT_EQ(wb->formula_text(1, 2), "=NOSUCHFUNCTION(2)");
    EXPECT_EQ(shown(*wb, "S", 1, 3), "n:12.5");
    EXPECT_EQ(wb->formula_text(1, 3), "=SUM(Table1[Amount])");
    EXPECT_EQ(shown(*wb, "S", 1, 4), "e:#N/A");
    EXPECT_EQ(shown(*wb, "S", 1, 5), "n:4");
  }
  // After two trips the formula text, the stored result and its type are still in the file. Quotes
  // inside the formula come out as &quot;.
  const std::string saved = part_of(*second.export_as(sp::ExportFormat::Xlsx), "xl/worksheets/sheet1.xml");
  EXPECT_NE(saved.find("<c r=\"A1\" t=\"str\"><f>_xlfn.IFNA(1/0,&quot;none&quot;)</f><v>none</v></c>"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("<c r=\"B1\"><f>NOSUCHFUNCTION(2)</f><v>3</v></c>"), std::string::npos) << saved;
  // Typing over such a cell makes it an ordinary one.
  first.select_cell(1, 2);
  ASSERT_TRUE(first.commit_edit("8"));
  EXPECT_EQ(first.formula_text(1, 2), std::nullopt);
}

// Number formats that show dates, in both date systems, and days before
// March 1900 written so that every reader takes the same day.
TEST(SheetXlsx, DateFormatsAndDateSystems) {
  struct Case {
    std::string format;  // a custom code, or "#14" for a built-in
    std::string value;
    std::string shown;
  };
  // Letters in quotes or brackets do not make a date: "day" and [Red] contain a d and stay
  // numbers. 1.5 days are 129600 s, and 0.0125 of a day is 18 minutes. A date format over a
  // fraction gives a date and time. Serial 60 is a 29 February 1900 that never was, so 59 is 28
  // February and 61 is 1 March. Below 60, days count from 1899-12-31, which makes 15 the 15th of
  // January; -212 counts from 1899-12-30 and gives 1 June 1899.
  const Case cases[] = {
      {"yyyy-mm-dd", "45306", "d:2024-01-15"},
      {"yyyy\\-mm\\-dd", "45306", "d:2024-01-15"},
      {"dd/mm/yyyy\\ hh:mm", "45306.75", "dt:2024-01-15 18:00:00"},
      {"[h]:mm", "1.5", "du:PT129600S"},
      {"h:mm AM/PM", "0.75", "tm:18:00:00"},
      {"0.00", "45306", "n:45306"},
      {"\"day\" 0", "45306", "n:45306"},
      {"[Red]0.00", "3", "n:3"},
      {"#14", "45306", "d:2024-01-15"},
      {"#15", "45306", "d:2024-01-15"},
      {"#16", "45306", "d:2024-01-15"},
      {"#17", "45306", "d:2024-01-15"},
      {"#18", "0.75", "tm:18:00:00"},
      {"#19", "0.75", "tm:18:00:00"},
      {"#20", "0.75", "tm:18:00:00"},
      {"#21", "0.75", "tm:18:00:00"},
      {"#22", "45306.5", "dt:2024-01-15 12:00:00"},
      {"#45", "0.0125", "tm:00:18:00"},
      {"#46", "1.5", "du:PT129600S"},
      {"#47", "0.0125", "tm:00:18:00"},
      {"#14", "15", "d:1900-01-15"},
      {"#14", "59", "d:1900-02-28"},
      {"#14", "61", "d:1900-03-01"},
      {"#14", "-212", "d:1899-06-01"},
      {"#14", "45306.25", "dt:2024-01-15 06:00:00"},
  };
  // Style 0 is the plain one, so case i uses style i+1 and stands in row i+1.
  std::string numfmts, xfs = "<xf numFmtId=\"0\"/>", row;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::uint32_t id = 0;
    if (c.format.starts_with('#')) {
      // Built-in formats are known by number and get no numFmt entry, so the reader has to know
      // their meaning itself.
      id = static_cast<std::uint32_t>(std::stoul(c.format.substr(1)));
    } else {
      // Numbers below 164 are kept for built-in formats. Adding i gives each custom code a number
      // of its own.
      id = static_cast<std::uint32_t>(164 + i);
      std::string code;
      // The code goes into an attribute in double quotes, so its own quotes must be escaped.
      for (char ch : c.format) code += ch == '"' ? std::string("&quot;") : std::string(1, ch);
      numfmts += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", id, code);
    }
    xfs += fmt::format("<xf numFmtId=\"{}\" applyNumberFormat=\"1\"/>", id);
    // These references run down column A, while sheet_xml puts the cells into one element for row
    // 1. The checks below therefore need the reader to place a cell by its own reference.
    row += fmt::format("<c r=\"A{}\" s=\"{}\"><v>{}</v></c>", i + 1, i + 1, c.value);
  }
  const std::string styles = fmt::format("<styleSheet xmlns=\"{}\"><numFmts>{}</numFmts><cellXfs>{}</cellXfs></styleSheet>",
                                         kMain, numfmts, xfs);
  const sp::SpreadsheetWorkbook first = opened(package({{"S", sheet_xml(row)}}, "", styles));
  const sp::SpreadsheetWorkbook second = reopened(first);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].format + " " + cases[i].value);
    EXPECT_EQ(shown(first, "S", static_cast<std::uint32_t>(i + 1), 1), cases[i].shown);
    EXPECT_EQ(shown(second, "S", static_cast<std::uint32_t>(i + 1), 1), cases[i].shown);
  }
  const std::string saved = part_of(*first.export_as(sp::ExportFormat::Xlsx), "xl/worksheets/sheet1.xml");
  // Serials before March 1900 are read as different days by different programs, so such a day is
  // written as an ISO date with t="d". The later date is still written as the plain number 45306.
  EXPECT_NE(saved.find("t=\"d\"><v>1900-01-15T00:00:00</v>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<v>45306</v>"), std::string::npos) << saved;

  // The 1904 system counts from 1904-01-01.
  const sp::SpreadsheetWorkbook mac = opened(package({{"S", sheet_xml("<c r=\"A1\" s=\"1\"><v>43844</v></c>")}}, "",
                                                     fmt::format("<styleSheet xmlns=\"{}\"><cellXfs><xf numFmtId=\"0\"/>"
                                                                 "<xf numFmtId=\"14\"/></cellXfs></styleSheet>",
                                                                 kMain),
                                                     "", "<workbookPr date1904=\"1\"/>"));
  EXPECT_EQ(shown(mac, "S", 1, 1), "d:2024-01-15");
  EXPECT_EQ(shown(reopened(mac), "S", 1, 1), "d:2024-01-15");
  // The letter m means minutes next to seconds and months next to a day, so the kind depends on
  // its neighbours.
  EXPECT_EQ(sp::date_kind_of_format("mm:ss"), sp::DateKind::Time);
  EXPECT_EQ(sp::date_kind_of_format("mmm d"), sp::DateKind::Date);
  EXPECT_EQ(sp::date_kind_of_format("General"), sp::DateKind::None);
}

// What the workbook holds besides values survives our own save and open.
TEST(SheetXlsx, OwnSaveKeepsWhatTheWorkbookHolds) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.rename_sheet("Sheet1", "Sales"));
  ASSERT_TRUE(wb.add_sheet("Notes"));
  // add_sheet leaves the new sheet active, and write_matrix takes no sheet, so without this line
  // the table would land on Notes.
  ASSERT_TRUE(wb.activate_sheet("Sales"));
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"Region", "Q1", "Q2"}, {"North", "10", "12"}, {"South", "7", "9"}}));
  sp::CellStyle bold;
  bold.bold = true;
  bold.fill = "#FFEE00";
  bold.font_color = "#1976D2";
  bold.align = sp::HAlign::Center;
  bold.wrap = true;
  bold.border_bottom = {"#000000", 1};
  wb.set_cell_style(1, 1, bold);
  sp::CellStyle money;
  money.number_format = "#,##0.00";
  money.italic = true;
  money.font_family = "Arial";
  money.font_size = 14;
  wb.set_cell_style(2, 2, money);
  sp::CellStyle day;
  day.number_format = "yyyy-mm-dd";
  wb.set_cell_style(5, 1, day);
  ASSERT_TRUE(wb.engine.set_value("Sales", 5, 1, fe::Value(fe::Date{2024, 1, 15})));
  // A style on a cell without a value: the fill has to survive while the cell stays blank, and
  // both are checked below.
  sp::CellStyle empty_fill;
  empty_fill.fill = "#00FF00";
  wb.set_cell_style(9, 9, empty_fill);
  wb.metas[0].col_widths[1] = 120;
  wb.metas[0].row_heights[2] = 32;
  wb.freeze_rows = 1;
  wb.freeze_cols = 1;
  // define_name, set_autofilter, add_list_validation and add_chart work on the current selection,
  // so each assignment has to stand right before its call. This one runs backwards from C3 to B2,
  // and the name must still come back as B2:C3.
  wb.selection = {{3, 3}, {2, 2}};
  wb.define_name("Numbers");
  wb.selection = {{3, 3}, {1, 1}};
  wb.set_autofilter();
  wb.selection = {{4, 1}, {4, 1}};
  // The file keeps the list as one quoted text, so quotes inside an item have to be escaped on the
  // way out and restored on the way in.
  wb.add_list_validation({"North", "South", "a \"quoted\" one"});
  wb.cond_rules.push_back(sp::CondRule{"Sales", "#FF0000", {{2, 2}, {3, 3}}, 10});
  // set_comment writes to the selected cell, here A2. The text holds characters that XML has to
  // escape.
  wb.select_cell(2, 1);
  wb.set_comment("Ana", "check <this> & that");
  wb.selection = {{3, 3}, {1, 1}};
  wb.add_chart(office::chart::model::ChartKind::Line, "Quarters");
  wb.add_sparkline({{2, 2}, {2, 3}}, 2, 4, true);
  ASSERT_TRUE(wb.recalculate());

  const sp::SpreadsheetWorkbook back = reopened(wb);
  EXPECT_EQ(back.sheet_names(), (std::vector<std::string>{"Sales", "Notes"}));
  EXPECT_EQ(back.styles.at("Sales").at({1, 1}), bold);
  EXPECT_EQ(back.styles.at("Sales").at({2, 2}), money);
  EXPECT_EQ(back.styles.at("Sales").at({5, 1}), day);
  EXPECT_EQ(back.styles.at("Sales").at({9, 9}), empty_fill);
  EXPECT_EQ(shown(back, "Sales", 5, 1), "d:2024-01-15");
  EXPECT_EQ(shown(back, "Sales", 9, 9), "-");
  // The file measures columns in characters and rows in points, so getting 120 and 32 back exactly
  // tests the conversion in both directions.
  EXPECT_EQ(back.metas[0].col_width(1), 120.0f);
  EXPECT_EQ(back.metas[0].row_height(2), 32.0f);
  EXPECT_EQ(back.freeze_rows, 1u);
  EXPECT_EQ(back.freeze_cols, 1u);
  ASSERT_TRUE(back.names.contains("Numbers"));
  EXPECT_EQ(back.names.at("Numbers").range, (sp::RangeAddr{{2, 2}, {3, 3}}));
  EXPECT_EQ(back.autofilters.at("Sales"), (sp::RangeAddr{{1, 1}, {3, 3}}));
  ASSERT_EQ(back.validations.size(), 1u);
  EXPECT_EQ(back.validations[0].kind.list, (std::vector<std::string>{"North", "South", "a \"quoted\" one"}));
  EXPECT_EQ(back.validations[0].range, (sp::RangeAddr{{4, 1}, {4, 1}}));
  ASSERT_EQ(back.cond_rules.size(), 1u);
  EXPECT_EQ(back.cond_rules[0].color, "#FF0000");
  EXPECT_EQ(back.cond_rules[0].threshold, 10);
  EXPECT_EQ(back.cond_rules[0].range, (sp::RangeAddr{{2, 2}, {3, 3}}));
  auto note = back.comments.get("Sales", 2, 1);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->author, "Ana");
  EXPECT_EQ(note->text, "check <this> & that");
  ASSERT_EQ(back.charts.size(), 1u);
  const auto& c = back.charts[0];
  EXPECT_EQ(c.sheet, "Sales");
  EXPECT_EQ(c.model.kind, office::chart::model::ChartKind::Line);
  EXPECT_EQ(c.model.title, "Quarters");
  // The chart is compared with the one in memory, so the test does not fix how add_chart splits
  // the selection into categories and series.
  EXPECT_EQ(c.category_range, wb.charts[0].category_range);
  EXPECT_EQ(c.series_ranges, wb.charts[0].series_ranges);
  EXPECT_EQ(c.model.categories, wb.charts[0].model.categories);
  EXPECT_EQ(c.model.series.size(), wb.charts[0].model.series.size());
  for (std::size_t k = 0; k < c.model.series.size(); ++k) {
    EXPECT_EQ(c.model.series[k].values, wb.charts[0].model.series[k].values);
    EXPECT_EQ(c.model.series[k].color, wb.charts[0].model.series[k].color);
  }
  // Position and size may be rounded when they pass through the file's units, so half a unit
  // either way is accepted.
  EXPECT_NEAR(c.x, wb.charts[0].x, 0.5);
  EXPECT_NEAR(c.y, wb.charts[0].y, 0.5);
  EXPECT_NEAR(c.w, wb.charts[0].w, 0.5);
  EXPECT_NEAR(c.h, wb.charts[0].h, 0.5);
  ASSERT_EQ(back.sparklines.at("Sales").items.size(), 1u);
  const auto& s = back.sparklines.at("Sales").items[0];
  EXPECT_EQ(s.source, (sp::RangeAddr{{2, 2}, {2, 3}}));
  EXPECT_EQ(s.target, (sp::CellAddr{2, 4}));
  EXPECT_TRUE(s.is_column);
  EXPECT_EQ(s.color, "#1976d2");
  // The reader must not report a loss for anything that our own writer puts into a file.
  EXPECT_TRUE(back.not_kept.empty());
}

// A package that names one part from every sheet reads the part once; the
// cells of all sheets together are capped.
TEST(SheetXlsxReader, OnePartForManySheets) {
  // Every sheet carries the same rId1, so the file stays small while the number of cells it stands
  // for is sheets times cells. Row r holds the value r in column A.
  auto named_by = [](std::size_t sheets, std::size_t cells) {
    std::string rows;
    for (std::size_t r = 1; r <= cells; ++r) rows += fmt::format("<row r=\"{}\"><c r=\"A{}\"><v>{}</v></c></row>", r, r, r);
    std::string book = fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>", kMain, kRel);
    for (std::size_t i = 0; i < sheets; ++i) book += fmt::format("<sheet name=\"S{}\" sheetId=\"{}\" r:id=\"rId1\"/>", i, i + 1);
    return *ar::write_archive(
        {{"xl/workbook.xml", book + "</sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", rels_xml(1)},
         {"xl/worksheets/sheet1.xml",
          fmt::format("<worksheet xmlns=\"{}\"><sheetData>{}</sheetData></worksheet>", kMain, rows)}});
  };
  auto start = std::chrono::steady_clock::now();
  // 1024 sheets are the most allowed, and 1024*400 = 409600 cells are well under the limit on
  // cells, so this one must open.
  auto data = sp::import_xlsx_bytes(named_by(1024, 400));
  ASSERT_TRUE(data) << data.error().text();
  std::printf("1024 sheets of one 400-cell part read in %.3f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ASSERT_EQ(data->sheets.size(), 1024u);
  EXPECT_EQ(data->sheets.front().part, data->sheets.back().part);
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.import_xlsx(named_by(1024, 400)));
  // Sheet names count from 0, so S1023 is the last sheet; its last row shows that the shared part
  // reached it whole.
  EXPECT_EQ(shown(wb, "S1023", 400, 1), "n:400");

  start = std::chrono::steady_clock::now();
  // 1024*10000 = 10240000 cells is just over the limit of 10000000, although the one part has
  // 10000. The cap therefore has to count a part once for each sheet that uses it.
  auto capped = sp::import_xlsx_bytes(named_by(1024, 10000));
  std::printf("1024 sheets of one 10000-cell part refused in %.3f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().text(),
            "workbook too large: it holds more than 10000000 cells, the most a workbook may hold");
}

TEST(SheetXlsx, WhatTheWorkbookCannotKeepIsNamed) {
  // One example each of a hidden row, a merge, a hyperlink and a validation that is not a list.
  // The link's rId9 has no relationships part behind it, and the open must still succeed.
  const std::string sheet = fmt::format(
      "<worksheet xmlns=\"{}\" xmlns:r=\"{}\"><sheetData><row r=\"1\" hidden=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
      "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells><hyperlinks><hyperlink ref=\"A1\" r:id=\"rId9\"/>"
      "</hyperlinks><dataValidations><dataValidation type=\"whole\" sqref=\"A1\"><formula1>1</formula1></dataValidation>"
      "</dataValidations></worksheet>",
      kMain, kRel);
  const sp::SpreadsheetWorkbook wb = opened(package({{"S", sheet}}));
  // The order of the entries is part of the check, so a reader that notes the losses in another
  // order fails here.
  EXPECT_EQ(wb.not_kept, (std::vector<std::string>{"hidden rows", "merged cells", "hyperlinks",
                                                   "data validations other than lists of values"}));
  EXPECT_EQ(shown(wb, "S", 1, 1), "n:1");

  // Colours of the theme, a hidden sheet, panes frozen on two sheets; the
  // theme's text colour is the default one and no loss.
  const std::string styles = fmt::format(
      "<styleSheet xmlns=\"{}\"><fonts><font><color theme=\"1\"/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
      "<fill><patternFill patternType=\"solid\"><fgColor theme=\"4\"/></patternFill></fill></fills>"
      "<cellXfs><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\"/>"
      "</cellXfs></styleSheet>",
      kMain);
  auto frozen = [](const std::string& cells, int rows) {
    return fmt::format("<worksheet xmlns=\"{}\"><sheetViews><sheetView><pane ySplit=\"{}\" state=\"frozen\"/>"
                       "</sheetView></sheetViews><sheetData><row r=\"1\">{}</row></sheetData></worksheet>",
                       kMain, rows, cells);
  };
  // `package` does not escape names, so the second one closes its own quote and adds
  // state="hidden" to the sheet element. The sheet is then called B. Its cell uses style 1, whose
  // fill takes a theme colour.
  const sp::SpreadsheetWorkbook themed = opened(package(
      {{"A", frozen("<c r=\"A1\" s=\"0\"><v>1</v></c>", 1)}, {"B\" state=\"hidden", frozen("<c r=\"A1\" s=\"1\"><v>2</v></c>", 2)}},
      "", styles));
  EXPECT_EQ(themed.not_kept, (std::vector<std::string>{"hidden sheets (shown)", "colours of the theme (shown as the default)",
                                                       "frozen panes of more than one sheet"}));
  // The workbook has one freeze setting. It takes the first sheet's single row, not the two rows
  // of the second.
  EXPECT_EQ(themed.freeze_rows, 1u);
}

TEST(SheetXlsx, OwnSaveReopensWithFormulasDatesAndBooleans) {
  sp::SpreadsheetWorkbook wb;
  ASSERT_TRUE(wb.rename_sheet("Sheet1", "Main"));
  ASSERT_TRUE(wb.add_sheet("It's"));
  // Goes to "It's", which add_sheet has just made active; the formula typed on Main reads this 4.
  ASSERT_TRUE(wb.write_matrix(1, 1, {{"4"}}));
  ASSERT_TRUE(wb.activate_sheet("Main"));
  // The first seven entries go to A1 to A7, and the eighth to B1, where "=B1" refers to itself.
  // The apostrophe in the sheet name has to be doubled inside the quoted reference.
  const char* typed[] = {"3", "=SUM('It''s'!A1,A1)", "TRUE", "=DATE(2024,5,1)", "=TIME(6,30,0)", "=A4+0", "=1/0", "=B1"};
  for (std::uint32_t i = 0; i < std::size(typed); ++i) {
    wb.select_cell(i + 1, 1);
    if (i == 7) wb.select_cell(1, 2);
    ASSERT_TRUE(wb.commit_edit(typed[i]));
  }
  ASSERT_TRUE(wb.engine.set_value("Main", 9, 1, formula_engine::Value(formula_engine::DateTime{{2024, 1, 2}, {3, 4, 5, 0}})));
  // The duration is given in nanoseconds: 5400 thousand million of them are 5400 s, shown as
  // PT5400S.
  ASSERT_TRUE(wb.engine.set_value("Main", 10, 1, formula_engine::Value(formula_engine::Duration{5400'000'000'000})));
  ASSERT_TRUE(wb.recalculate());
  auto bytes = wb.export_as(sp::ExportFormat::Xlsx);
  ASSERT_TRUE(bytes);
  sp::SpreadsheetWorkbook back;
  ASSERT_TRUE(back.import_xlsx(*bytes));
  EXPECT_EQ(back.sheet_names(), (std::vector<std::string>{"Main", "It's"}));
  // Row 8 is blank in both workbooks and is compared as well, so a cell that appears from nowhere
  // would be noticed.
  for (std::uint32_t row = 1; row <= 10; ++row) {
    EXPECT_EQ(back.raw_value_string("Main", row, 1), wb.raw_value_string("Main", row, 1)) << row;
    EXPECT_EQ(back.formula_text(row, 1), wb.formula_text(row, 1)) << row;
  }
  // 'It''s'!A1 + A1 is 4+3 = 7. These fixed values guard against both workbooks being wrong in the
  // same way.
  EXPECT_EQ(back.raw_value_string("Main", 2, 1), "7");
  EXPECT_EQ(back.raw_value_string("Main", 4, 1), "2024-05-01");
  EXPECT_EQ(back.raw_value_string("Main", 1, 2), "#CIRC!");
  EXPECT_EQ(back.raw_value_string("Main", 10, 1), "PT5400S");
}

