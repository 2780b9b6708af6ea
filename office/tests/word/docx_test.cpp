// DOCX export and import: what survives each way, the mended losses, and
// bad packages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>

#include <parlora_ui/volume/zip_writer.hpp>

#include "office/archive.hpp"
#include "office/word/docx.hpp"
#include "word_fixtures.hpp"

namespace od = office::docx;
namespace om = office::model;
namespace ar = office::archive;
using word_fixture::bold;
using word_fixture::doc;
using word_fixture::italic;
using word_fixture::para;
using word_fixture::plain;
using word_fixture::sized;
using word_fixture::StyleId;
using word_fixture::text_para;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The package-level relationship that names word/document.xml as the main part. The packages built
// by hand here use it in place of the exporter's own.
constexpr const char* kRelsDt =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";

// Puts the document part in unchecked, so a test can pass broken XML or wrong encodings. Just
// these two entries are given, with no content types part, and the import has to manage without
// it.
Bytes package_dt(const std::string& document_xml) {
  return *ar::write_archive({{"_rels/.rels", kRelsDt}, {"word/document.xml", document_xml}});
}

// Binds just the w prefix. Cases with other prefixes bind them on the spot or, as with r:id on
// some links, leave them unbound.
std::string body_dt(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         inner + "</w:body></w:document>";
}

// For cases where the import must succeed. A failure is recorded with its message but does not end
// the test, so the remaining cases of a table still run.
om::Document import_body_dt(const std::string& inner) {
  auto d = od::import_docx(package_dt(body_dt(inner)));
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return d ? *d : om::Document::from_paragraphs({});
}

// Gives the raw markup, so tests can check what was written without relying on the importer to
// read it back.
std::string document_part_dt(const Bytes& docx) {
  auto pkg = ar::Archive::open(docx);
  EXPECT_TRUE(pkg);
  auto xml = pkg->read_text("word/document.xml");
  EXPECT_TRUE(xml);
  return xml ? *xml : std::string();
}

// Each written run's markup, in order.
std::vector<std::string> runs_markup_dt(const std::string& xml) {
  // Looks for the exact tag "<w:r>", so "<w:rPr>" does not match, and neither would a run tag with
  // attributes. Each piece stops before "</w:r>", so expected strings must leave out the closing
  // tag.
  std::vector<std::string> out;
  for (std::size_t at = xml.find("<w:r>"); at != std::string::npos; at = xml.find("<w:r>", at + 1))
    out.push_back(xml.substr(at, xml.find("</w:r>", at) - at));
  return out;
}

// With the default empty title no title paragraph is added, and the runs found are those of the
// document alone.
std::string exported_dt(const om::Document& d, std::string_view title = "") {
  auto bytes = od::export_docx(d, title);
  EXPECT_TRUE(bytes);
  return bytes ? document_part_dt(*bytes) : std::string();
}

}  // namespace

TEST(WordDocx, ExportWritesBoldAndSizes) {
  // Its 9 points must not show in the output: the case below puts this run in a Heading 2 and
  // expects the heading's size.
  om::Run nine = sized("h", 9);
  struct Case {
    const char* name;
    om::Paragraph paragraph;
    bool bold;
    int size;
  };
  // Sizes in the markup are half points: 48 is 24 pt and Normal's 22 is 11 pt. Doubling 10.25
  // gives 20.5, which is cut to 20. A negative size and NaN become 0 and infinity becomes the
  // largest int, so no value that an int cannot hold reaches the conversion.
  const Case cases[] = {
      {"a heading run is bold at the heading's size", para({nine}, StyleId::Heading2), true, 48},
      {"a title", text_para("t", StyleId::Title), true, 72},
      {"heading 1", text_para("t", StyleId::Heading1), true, 56},
      {"heading 3", text_para("t", StyleId::Heading3), true, 44},
      {"a bold Normal run", para({bold("b")}), true, 22},
      {"10.25 pt truncates", para({sized("s", 10.25f)}), false, 20},
      {"a negative size", para({sized("s", -3)}), false, 0},
      {"NaN", para({sized("s", std::numeric_limits<float>::quiet_NaN())}), false, 0},
      {"infinity", para({sized("s", std::numeric_limits<float>::infinity())}), false, 2147483647},
  };
  for (const auto& c : cases) {
    const auto runs = runs_markup_dt(exported_dt(doc({c.paragraph})));
    // Has to be an ASSERT, since the checks below read runs[0].
    ASSERT_EQ(runs.size(), 1u) << c.name;
    // Bold is written twice, once for ordinary and once for complex scripts, and the two must
    // stand side by side. The size below follows the same pattern, with {0} filling both values.
    EXPECT_EQ(runs[0].find("<w:b/><w:bCs/>") != std::string::npos, c.bold) << c.name;
    EXPECT_NE(runs[0].find(fmt::format(R"(<w:sz w:val="{0}"/><w:szCs w:val="{0}"/>)", c.size)), std::string::npos)
        << c.name << ": " << runs[0];
  }
  const auto it = runs_markup_dt(exported_dt(doc({para({italic("i")})})));
  EXPECT_NE(it[0].find("<w:i/><w:iCs/>"), std::string::npos);
  // An empty paragraph gets one run without properties.
  EXPECT_EQ(runs_markup_dt(exported_dt(doc({})))[0], R"(<w:r><w:t xml:space="preserve"></w:t>)");
}

TEST(WordDocx, TitleComesFirst) {
  // The document already has a Title paragraph with the same words, so the test shows that the
  // title given to the export is added and does not replace or merge with it.
  const om::Document d = doc({text_para("Report", StyleId::Title), text_para("body")});
  EXPECT_EQ(runs_markup_dt(exported_dt(d)).size(), 2u);
  // Three paragraphs come back from two: the added title is a Normal paragraph in bold 16 pt,
  // ahead of the document's own.
  const auto back = od::import_docx(*od::export_docx(d, "Report"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->paragraphs.size(), 3u);
  EXPECT_EQ(word_fixture::describe_para(back->paragraphs[0]), "*Report*@16");
  // The document's own title paragraph keeps its style.
  EXPECT_EQ(word_fixture::describe_para(back->paragraphs[1]), "Title: *Report*@36");
  EXPECT_EQ(word_fixture::describe_para(back->paragraphs[2]), "body");
}

TEST(WordDocx, RoundTripKeepsTextEmphasisAndBreaks) {
  // Underline and font are set by hand on one run, so they are checked together and without bold
  // or italic.
  om::Run fancy = plain("u");
  fancy.underline = true;
  fancy.font_family = "Arial";
  // Holds a line feed inside a run, a tab at a run's end, markup characters, both carriage return
  // forms, a paragraph of nothing but spaces and one without runs.
  const om::Document d =
      doc({para({plain("a\nb"), bold(" c\t"), italic("d")}), text_para("<&> \"'"), para({fancy}),
           text_para("a\r\nb\rc"), text_para("  "), para({})});
  const std::string xml = exported_dt(d);
  // A line feed is a break, not lost.
  EXPECT_NE(xml.find(R"(a</w:t><w:br/><w:t xml:space="preserve">b)"), std::string::npos);
  const auto back = od::import_docx(*od::export_docx(d, ""));
  ASSERT_TRUE(back);
  // In these descriptions | parts the runs, * marks bold, / italic, _ underline and [ ] the font.
  // Both "\r\n" and a lone "\r" come back as one line feed, and the two spaces survive because the
  // text is written with xml:space="preserve".
  EXPECT_EQ(word_fixture::describe_doc(*back),
            (std::vector<std::string>{"a\nb|* c\t*|/d/", "<&> \"'", "_u_[Arial]", "a\nb\nc", "  ", "(none)"}));
}

TEST(WordDocx, CharactersXmlForbidsAreLeftOut) {
  // The length 3 keeps the zero byte, which would otherwise end the string. Literals are split
  // where a letter follows a hex escape, since "\x1fc" would be read as one escape. EF BF BE and
  // EF BF BF are U+FFFE and U+FFFF, ED A0 80 is a surrogate written as UTF-8, and FF can never
  // occur in UTF-8.
  const std::string text = std::string("a\0b", 3) + "\x01\x0c\x1f" "c\xEF\xBF\xBE\xEF\xBF\xBF" "d\xED\xA0\x80" "e\xFF";
  const std::string xml = exported_dt(doc({text_para(text)}));
  // The title goes through the same filter: its vertical tab is dropped and "t" is left. It
  // becomes paragraph 0, so the text under test is paragraph 1. The surrogate's three bytes must
  // turn into one U+FFFD, not three.
  const auto back = od::import_docx(*od::export_docx(doc({text_para(text)}), std::string("t\x0b", 2)));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->paragraphs[0].plain_text(), "t");
  // Malformed UTF-8 and surrogates become U+FFFD so the file stays readable.
  EXPECT_EQ(back->paragraphs[1].plain_text(), "abcd\xEF\xBF\xBD" "e\xEF\xBF\xBD");
}

TEST(WordDocx, ImportReadsStylesAndLevels) {
  // One paragraph property block and what it must become. Level 0 means no list, so a list level
  // is the file's ilvl plus one.
  struct Case {
    std::string ppr;
    StyleId style;
    int level;
  };
  // There is no styles part here, so the style id alone decides. Short forms and lower case are
  // recognised, but "MyHeading" is not taken for a heading because it contains the word. An ilvl
  // of 3 gives level 4, and 900 is held to 255. A numPr whose ilvl is absent or not a number still
  // makes a list, at level 1.
  const Case cases[] = {
      {"", StyleId::Normal, 0},
      {R"(<w:pStyle w:val="Heading2"/>)", StyleId::Heading2, 0},
      {R"(<w:pStyle w:val="H2"/>)", StyleId::Heading2, 0},
      {R"(<w:pStyle w:val="heading 1"/>)", StyleId::Heading1, 0},
      {R"(<w:pStyle w:val="h3"/>)", StyleId::Heading3, 0},
      {R"(<w:pStyle w:val="MyHeading"/>)", StyleId::Normal, 0},
      {R"(<w:pStyle w:val="Subtitle"/>)", StyleId::Title, 0},
      {R"(<w:pStyle w:val="ListBullet"/>)", StyleId::Normal, 1},
      {R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>)", StyleId::Normal, 1},
      {R"(<w:pStyle w:val="Heading1"/><w:numPr><w:ilvl w:val="3"/></w:numPr>)", StyleId::Heading1, 4},
      {R"(<w:numPr><w:numId w:val="1"/></w:numPr>)", StyleId::Normal, 1},
      {R"(<w:numPr><w:ilvl w:val="900"/></w:numPr>)", StyleId::Normal, 255},
      {R"(<w:numPr><w:ilvl w:val="x"/></w:numPr>)", StyleId::Normal, 1},
  };
  for (const auto& c : cases) {
    const om::Document d = import_body_dt("<w:p><w:pPr>" + c.ppr + R"(</w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");
    ASSERT_EQ(d.paragraphs.size(), 1u) << c.ppr;
    EXPECT_EQ(d.paragraphs[0].style, c.style) << c.ppr;
    EXPECT_EQ(d.paragraphs[0].list_level, c.level) << c.ppr;
  }
}

TEST(WordDocx, ImportReadsRuns) {
  // The markup goes inside one paragraph; described is the fixture's notation for the runs read
  // from it, with @ before a size in points.
  struct Case {
    std::string runs;
    std::string described;
  };
  // A toggle such as w:b is on when it has no value, and off for 0, false and off in either case.
  // Sizes are halved, so 28 reads as 14. The largest accepted is 3276, or 1638 pt; 3277, 0, 22.5,
  // -4 and " 24" are ignored, and the run keeps its text without a size. A theme font gives no
  // name, so the hAnsi face is taken. Text inside a drawing or an unknown element is not read.
  const Case cases[] = {
      {R"(<w:r><w:drawing><w:t>no</w:t></w:drawing></w:r>)", "(none)"},
      {R"(<w:r><w:tab/><w:t>x</w:t></w:r>)", "\tx"},
      {R"(<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/></w:r>)", "a\nb\n"},
      {R"(<w:r><w:t xml:space="preserve">  </w:t></w:r>)", "  "},
      {R"(<w:r><w:rPr><w:b w:val="0"/></w:rPr><w:t>x</w:t></w:r>)", "x"},
      {R"(<w:r><w:rPr><w:b w:val="false"/><w:i w:val="OFF"/></w:rPr><w:t>x</w:t></w:r>)", "x"},
      {R"(<w:r><w:rPr><w:b/><w:i w:val="1"/></w:rPr><w:t>x</w:t></w:r>)", "/*x*/"},
      {R"(<w:r><w:rPr><w:b w:val="on"/><w:i w:val="true"/></w:rPr><w:t>x</w:t></w:r>)", "/*x*/"},
      {R"(<w:r><w:rPr><w:u w:val="none"/></w:rPr><w:t>x</w:t></w:r>)", "x"},
      {R"(<w:r><w:rPr><w:u w:val="single"/></w:rPr><w:t>x</w:t></w:r>)", "_x_"},
      {R"(<w:r><w:rPr><w:u/></w:rPr><w:t>x</w:t></w:r>)", "_x_"},
      {R"(<w:r><w:rPr><w:sz w:val="28"/><w:rFonts w:ascii="Arial"/></w:rPr><w:t>x</w:t></w:r>)", "x@14[Arial]"},
      {R"(<w:r><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:hAnsi="Georgia"/></w:rPr><w:t>x</w:t></w:r>)", "x[Georgia]"},
      {R"(<w:r><w:rPr><w:sz w:val="3276"/></w:rPr><w:t>x</w:t></w:r>)", "x@1638"},
      {R"(<w:r><w:rPr><w:sz w:val="3277"/></w:rPr><w:t>a</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="0"/></w:rPr><w:t>b</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="22.5"/></w:rPr><w:t>c</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="-4"/></w:rPr><w:t>d</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val=" 24"/></w:rPr><w:t>e</w:t></w:r>)",
       "a|b|c|d|e"},
      // Visible text inside links, insertions, smart tags and content
      // controls is read; deletions and field codes are not.
      {R"(<w:r><w:t xml:space="preserve">see </w:t></w:r><w:hyperlink r:id="x"><w:r><w:t>our site</w:t></w:r></w:hyperlink>)"
       R"(<w:r><w:t xml:space="preserve"> now</w:t></w:r>)",
       "see |our site| now"},
      {R"(<w:ins><w:r><w:t>in</w:t></w:r></w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>)"
       R"(<w:smartTag><w:ins><w:r><w:t>s</w:t></w:r></w:ins></w:smartTag>)"
       R"(<w:sdt><w:sdtPr><w:r><w:t>props</w:t></w:r></w:sdtPr><w:sdtContent><w:r><w:t>c</w:t></w:r></w:sdtContent></w:sdt>)"
       R"(<w:r><w:instrText>PAGE</w:instrText><w:fldChar/><w:t>1</w:t></w:r>)",
       "in|s|c|1"},
      {R"(<w:unknown><w:r><w:t>hidden</w:t></w:r></w:unknown><w:r><w:odd/><w:t>x</w:t><w:sym/></w:r>)", "x"},
  };
  for (const auto& c : cases) {
    const om::Document d = import_body_dt("<w:p>" + c.runs + "</w:p>");
    // The count is checked first because the description below reads paragraph 0.
    ASSERT_EQ(d.paragraphs.size(), 1u);
    EXPECT_EQ(word_fixture::describe_para(d.paragraphs[0]), c.described) << c.runs;
  }
}

TEST(WordDocx, ImportReadsBodyContentInReadingOrder) {
  // The cell's paragraph comes between its neighbours, the content control is opened up, an empty
  // w:p counts as a paragraph, and the section properties add none.
  const om::Document d = import_body_dt(
      R"(<w:p><w:r><w:t>one</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:sdt><w:sdtContent><w:p><w:r><w:t>toc</w:t></w:r></w:p></w:sdtContent></w:sdt><w:p/><w:sectPr/>)");
  EXPECT_EQ(word_fixture::describe_doc(d), (std::vector<std::string>{"one", "cell", "toc", "(none)"}));
  // Another prefix for the main namespace.
  const auto other = od::import_docx(package_dt(
      R"(<x:document xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><x:body>)"
      R"(<x:p><x:r><x:rPr><x:b/></x:rPr><x:t>p</x:t></x:r></x:p></x:body></x:document>)"));
  // The prefix is the file's own choice, so x bound to the main namespace must read just as w
  // does.
  ASSERT_TRUE(other);
  EXPECT_EQ(word_fixture::describe_doc(*other), (std::vector<std::string>{"*p*"}));
  // A package without paragraphs gives one empty paragraph.
  EXPECT_EQ(word_fixture::describe_doc(import_body_dt("")), (std::vector<std::string>{"(none)"}));
}

TEST(WordDocx, BadPackagesFailClearly) {
  // A successful import gives "(a document)", so a package that is accepted by mistake fails the
  // comparison with a readable text.
  const auto error_of = [](const Bytes& b) {
    auto d = od::import_docx(b);
    return d ? std::string("(a document)") : d.error().message;
  };
  // The first check is for the four bytes P, K, 3, 4. Three of them are not enough, and neither
  // are empty input or another format's opening.
  EXPECT_EQ(error_of({'P', 'K', 3}), "not a ZIP/DOCX");
  EXPECT_EQ(error_of({}), "not a ZIP/DOCX");
  EXPECT_EQ(error_of({'%', 'P', 'D', 'F', '-'}), "not a ZIP/DOCX");
  // With all four bytes present the data passes for a ZIP and must fail later, with some other
  // message. The wording is left open; it just may not be one of these two.
  const std::string five = error_of({'P', 'K', 3, 4, 0});
  EXPECT_NE(five, "not a ZIP/DOCX");
  EXPECT_NE(five, "(a document)");

  // Half a ZIP still opens with the right bytes but has lost the directory at its end.
  const Bytes good = *od::export_docx(doc({text_para("x")}), "");
  EXPECT_NE(error_of(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))),
            "(a document)");
  // Encrypted by the ZIP writer directly, as the archive helper used elsewhere here is given no
  // password. The message has to mention the password, so that it is not taken for a damaged file.
  auto locked = parlora_ui::volume::create_zip_bytes({{"word/document.xml", Bytes{'<', 'w', '/', '>'}}}, "pw");
  ASSERT_TRUE(locked);
  EXPECT_NE(error_of(*locked).find("password"), std::string::npos);
  // The relationship points to a part that is not there, and the error names that part.
  EXPECT_EQ(error_of(*ar::write_archive({{"_rels/.rels", kRelsDt}})), "missing word/document.xml");
  // rfind with position 0 tests for a prefix, so the parser's own detail may follow the fixed
  // words.
  EXPECT_EQ(error_of(package_dt("<w:document><w:body><w:p>")).rfind("word/document.xml is not XML", 0), 0u);
  // A UTF-16 mark before an odd number of bytes is no UTF-16 part.
  EXPECT_EQ(error_of(package_dt("\xFF\xFE<")), "not UTF-16: word/document.xml");
  // C3 opens a two-byte sequence and "(" cannot continue it.
  EXPECT_EQ(error_of(package_dt("\xC3(")), "not UTF-8: word/document.xml");

  // A document part that declares more than the ZIP layer reads.
  Bytes bomb = package_dt(body_dt(std::string(1 << 16, ' ')));
  // Walks the raw bytes for ZIP headers and rewrites the declared size without touching the data.
  // A local header is 30 bytes long, and the bound keeps the furthest byte used, i + 27, inside
  // the buffer.
  for (std::size_t i = 0; i + 30 < bomb.size(); ++i) {
    const bool local = bomb[i] == 'P' && bomb[i + 1] == 'K' && bomb[i + 2] == 3 && bomb[i + 3] == 4;
    const bool central = bomb[i] == 'P' && bomb[i + 1] == 'K' && bomb[i + 2] == 1 && bomb[i + 3] == 2;
    if (!local && !central) continue;
    // The uncompressed size stands at offset 22 of a local header and at 24 of a central one. Both
    // are changed so that the two records agree whichever the reader looks at.
    const std::size_t at = i + (local ? 22 : 24);
    // 300 MiB, or 0x12C00000, written low byte first as 00 00 C0 12.
    const std::uint32_t size = 300u << 20;
    // Only the document part's entry, which is the larger one.
    const std::uint32_t old = bomb[at] | bomb[at + 1] << 8 | bomb[at + 2] << 16;
    // The relationships part is a few hundred bytes and the document part over 65536, so this
    // limit tells them apart. Three bytes of the old size are enough for that.
    if (old < 1000) continue;
    for (int k = 0; k < 4; ++k) bomb[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
  }
  EXPECT_EQ(error_of(bomb), "entry too large: word/document.xml");
}

TEST(WordDocx, HugeAndHostileMarkupEndsInADocument) {
  // A million nested links around a run, read without recursion.
  std::string deep;
  // At this depth one stack frame for each level would overflow the stack, so parsing, walking and
  // freeing the tree must all do without recursion by depth.
  for (int i = 0; i < 1000000; ++i) deep += "<w:hyperlink>";
  deep += "<w:r><w:t>deep</w:t></w:r>";
  for (int i = 0; i < 1000000; ++i) deep += "</w:hyperlink>";
  // The links leave no trace of their own: one run, one paragraph.
  EXPECT_EQ(word_fixture::describe_doc(import_body_dt("<w:p>" + deep + "</w:p>")),
            (std::vector<std::string>{"deep"}));
  // A million nested unknown elements in the body.
  std::string unknown;
  // The same depth outside a paragraph, where the elements are skipped instead of entered for
  // text.
  for (int i = 0; i < 1000000; ++i) unknown += "<w:x>";
  for (int i = 0; i < 1000000; ++i) unknown += "</w:x>";
  // Paragraph 0 is already the one that follows, so the unknown elements did not add an empty
  // paragraph.
  EXPECT_EQ(import_body_dt(unknown + "<w:p><w:r><w:t>after</w:t></w:r></w:p>").paragraphs[0].plain_text(), "after");
  // One run of a million characters.
  const std::string million(1000000, 'm');
  EXPECT_EQ(import_body_dt("<w:p><w:r><w:t>" + million + "</w:t></w:r></w:p>").paragraphs[0].char_len(), 1000000u);
  // Entities are not expanded: no bomb from a document type declaration.
  const std::string lol =
      R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>&b;&amp;&#x41;</w:t></w:r></w:p></w:body></w:document>)";
  // The reference &b; stays as the three characters written, where expanding it would give 100
  // letters. The built-in &amp; and the character reference &#x41; are still decoded, to & and A.
  auto d = od::import_docx(package_dt(lol));
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->paragraphs[0].plain_text(), "&b;&A");
}

// Every construct whose text a reader shows gives that text, in reading
// order; deleted and moved-away text and field instructions do not.
TEST(WordDocx, ImportKeepsEveryShownCharacter) {
  // texts has one string for each paragraph with its runs joined, so how the text is split into
  // runs does not matter here.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> texts;
  };
  // r and e open and close a run around literal text. The run preserves spaces, so "page " keeps
  // its last one.
  const std::string r = R"(<w:r><w:t xml:space="preserve">)";
  const std::string e = "</w:t></w:r>";
  // A complex field is spread over runs: begin, instruction, separate, result, end. This makes the
  // run for one of the three marks.
  const auto fld = [](const char* type) { return std::string(R"(<w:r><w:fldChar w:fldCharType=")") + type + R"("/></w:r>)"; };
  // Text between begin and separate is hidden and text between separate and end is shown. A field
  // that lies within another's instruction is hidden whole, its own result included, which is why
  // "inner" does not appear. A result may run on into later paragraphs, but an instruction never
  // closed stops hiding at its paragraph's end. In the symbol case, codes are read as hex, and
  // "zz" and the surrogate D800 give nothing.
  const Case cases[] = {
      {"a table row by row, cell by cell, a nested table where it stands",
       "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/><w:p>" + r + "a" + e + "</w:p><w:p>" + r + "a2" + e +
           "</w:p></w:tc><w:tc><w:tbl><w:tr><w:tc><w:p>" + r + "in" + e +
           "</w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr><w:tr><w:tc><w:p>" + r + "b" + e +
           "</w:p></w:tc></w:tr></w:tbl>",
       {"a", "a2", "in", "", "b"}},
      {"block content controls and custom XML",
       "<w:sdt><w:sdtPr/><w:sdtContent><w:p>" + r + "s" + e + "</w:p></w:sdtContent></w:sdt><w:customXml><w:p>" + r +
           "c" + e + "</w:p></w:customXml>",
       {"s", "c"}},
      {"a table in a content control, a row in custom XML",
       "<w:sdt><w:sdtContent><w:tbl><w:customXml><w:tr><w:sdt><w:sdtContent><w:tc><w:p>" + r + "x" + e +
           "</w:p></w:tc></w:sdtContent></w:sdt></w:tr></w:customXml></w:tbl></w:sdtContent></w:sdt>",
       {"x"}},
      {"inline controls, custom XML, smart tags, direction runs, links",
       "<w:p><w:sdt><w:sdtContent>" + r + "a" + e + "</w:sdtContent></w:sdt><w:customXml>" + r + "b" + e +
           "</w:customXml><w:smartTag>" + r + "c" + e + "</w:smartTag><w:dir w:val=\"rtl\">" + r + "d" + e +
           "</w:dir><w:bdo w:val=\"rtl\">" + r + "e" + e + "</w:bdo><w:hyperlink w:anchor=\"x\">" + r + "f" + e +
           "</w:hyperlink></w:p>",
       {"abcdef"}},
      {"a simple field's result",
       "<w:p>" + r + "page " + e + R"(<w:fldSimple w:instr="PAGE">)" + r + "7" + e + "</w:fldSimple></w:p>", {"page 7"}},
      {"a complex field's result, not its instruction",
       "<w:p>" + r + "a" + e + fld("begin") + "<w:r><w:instrText>DATE</w:instrText></w:r>" + fld("separate") + r +
           "today" + e + fld("end") + r + "b" + e + "</w:p>",
       {"atodayb"}},
      {"a field nested in another's instruction shows only the outer result",
       "<w:p>" + fld("begin") + fld("begin") + r + "1" + e + fld("separate") + r + "inner" + e + fld("end") +
           fld("separate") + r + "outer" + e + fld("end") + "</w:p>",
       {"outer"}},
      {"a field's result across paragraphs (a contents list)",
       "<w:p>" + fld("begin") + "<w:r><w:instrText>TOC</w:instrText></w:r>" + fld("separate") + r + "one" + e +
           "</w:p><w:p>" + r + "two" + e + fld("end") + "</w:p><w:p>" + r + "after" + e + "</w:p>",
       {"one", "two", "after"}},
      {"a field instruction left open hides nothing past its paragraph",
       "<w:p>" + r + "a" + e + fld("begin") + r + "code" + e + "</w:p><w:p>" + r + "next" + e + "</w:p>",
       {"a", "next"}},
      {"insertions and moves kept, deletions and moved-away text not",
       "<w:p><w:ins>" + r + "i" + e + "</w:ins><w:del><w:r><w:delText>D</w:delText></w:r></w:del><w:moveFrom>" + r +
           "M" + e + "</w:moveFrom><w:moveTo>" + r + "m" + e + "</w:moveTo></w:p><w:ins><w:p>" + r + "block" + e +
           "</w:p></w:ins>",
       {"im", "block"}},
      {"the whitespace at a text element's ends is markup unless preserved",
       "<w:p><w:r><w:t> a </w:t><w:t>\n</w:t><w:t xml:space=\"preserve\"> b </w:t></w:r></w:p>", {"a b "}},
      {"hyphens, symbols, tabs and breaks",
       R"(<w:p><w:r><w:t>a</w:t><w:noBreakHyphen/><w:t>b</w:t><w:softHyphen/><w:t>c</w:t>)"
       R"(<w:sym w:font="Symbol" w:char="F061"/><w:sym w:font="Arial" w:char="00a9"/><w:sym w:char="zz"/><w:sym w:char="D800"/>)"
       R"(<w:tab/><w:ptab/><w:t>d</w:t><w:br/><w:t>e</w:t><w:cr/><w:t>f</w:t><w:br w:type="page"/></w:r></w:p>)",
       {"a\u2011b\u00ADc\uF061\u00A9\t\td\ne\nf\n"}},
  };
  for (const auto& c : cases) {
    const om::Document d = import_body_dt(c.body);
    // All paragraphs are compared, so an empty one after a nested table must be there too.
    EXPECT_EQ(word_fixture::texts(d), c.texts) << c.name;
  }
}

// What a file held that the document cannot is counted, in words.
TEST(WordDocx, ImportReportsWhatItCannotKeep) {
  // The graphicData uri is what marks this drawing as a picture; no image part or relationship is
  // needed for it to be counted.
  const std::string pic =
      R"(<w:r><w:drawing><a:graphic xmlns:a="a"><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"/></a:graphic></w:drawing></w:r>)";
  // Some things appear twice to show how they are counted. The nested table counts beside the
  // outer one, giving 2. The text box stands in both Choice and Fallback, which are two forms of
  // one object, and counts once. The comment has a range start and a reference and also counts
  // once.
  const std::string body =
      "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>"
      "<w:p>" + pic + pic +
      R"(<w:r><mc:AlternateContent xmlns:mc="mc"><mc:Choice><w:drawing><w:txbxContent/></w:drawing></mc:Choice>)"
      R"(<mc:Fallback><w:pict><v:textbox xmlns:v="v"/></w:pict></mc:Fallback></mc:AlternateContent></w:r>)"
      R"(<w:r><w:footnoteReference w:id="1"/></w:r><w:commentRangeStart w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>)"
      R"(<w:hyperlink r:id="rId9" xmlns:r="r"><w:r><w:t>l</w:t></w:r></w:hyperlink>)"
      R"(<w:del><w:r><w:delText>x</w:delText></w:r></w:del>)"
      R"(<w:r><w:rPr><w:strike/><w:color w:val="FF0000"/></w:rPr><w:t>s</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="Heading5"/></w:pPr><w:r><w:t>deep</w:t></w:r></w:p>)"
      R"(<w:sectPr><w:headerReference w:id="rId3"/></w:sectPr>)";
  auto imported = od::import_docx_package(package_dt(body_dt(body)));
  ASSERT_TRUE(imported) << imported.error().message;
  // The whole sentence is compared, so the order of the items and their singular and plural forms
  // are fixed here. Strike-through and colour are named without a number.
  EXPECT_EQ(imported->report.summary(),
            "2 tables' layout, 2 pictures, 1 text box, headers and footers, 1 footnote, 1 comment, 1 hyperlink target, "
            "1 tracked change, 1 heading of level 4 or more (as Heading 3), strike-through, text colour");
  // Heading 5 is reported as lost depth, yet its paragraph still becomes a heading, at the deepest
  // level there is.
  EXPECT_EQ(imported->document.paragraphs.back().style, StyleId::Heading3);
  // Our own files report nothing.
  auto own = od::import_docx_package(
      *od::export_docx(doc({text_para("T", StyleId::Title), text_para("b"), text_para("c", StyleId::Heading3)}), "t"));
  // Includes a title, a heading and an export title, so the markup the exporter writes for styles
  // must not itself be counted as something lost.
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->report.empty()) << own->report.summary();
}

// Every format the ribbon sets survives export and import: each case sets
// one through the editor on "Hello world" and the document read back is
// the one written. A heading's runs are drawn in its style's face, so of
// a heading only the style and the text are compared.
TEST(WordDocx, RoundTripKeepsEveryFormatTheRibbonSets) {
  // set makes the change through the editor's own calls, so what is exported is the state those
  // calls leave behind.
  struct Case {
    const char* name;
    std::function<void(office::edit::Editor&)> set;
  };
  using office::edit::Editor;
  using office::style::Alignment;
  // Wraps a run format so that "Hello" is selected first, which leaves the rest of the line
  // unformatted and makes the exporter split the run. fn is captured by copy because the returned
  // function outlives this call.
  const auto selected = [](auto&& fn) {
    return [fn](Editor& e) {
      e.caret = word_fixture::caret(0, 0, 0, 5);
      fn(e);
    };
  };
  // The face with &, <, > and quotes tests escaping inside an attribute. 10.5 pt is 21 half
  // points, so it survives where a quarter point would not. Paragraph formats are set without a
  // selection.
  const Case cases[] = {
      {"bold", selected([](Editor& e) { e.toggle_bold(); })},
      {"italic", selected([](Editor& e) { e.toggle_italic(); })},
      {"underline", selected([](Editor& e) { e.toggle_underline(); })},
      {"font family", selected([](Editor& e) { e.apply_run_style({.font_family = "Georgia"}); })},
      {"a face with markup characters", selected([](Editor& e) { e.apply_run_style({.font_family = "A&B <\"C\">"}); })},
      {"font size", selected([](Editor& e) { e.set_font_size(18); })},
      {"a half-point size", selected([](Editor& e) { e.set_font_size(10.5f); })},
      {"all at once", selected([](Editor& e) {
         e.apply_run_style({.font_family = "Courier New", .size_pt = 9, .bold = true, .italic = true, .underline = true});
       })},
      {"left", [](Editor& e) { e.set_alignment(Alignment::Left); }},
      {"centre", [](Editor& e) { e.set_alignment(Alignment::Center); }},
      {"right", [](Editor& e) { e.set_alignment(Alignment::Right); }},
      {"Normal", [](Editor& e) { e.apply_paragraph_style(StyleId::Normal); }},
      {"Title", [](Editor& e) { e.apply_paragraph_style(StyleId::Title); }},
      {"Heading 1", [](Editor& e) { e.apply_paragraph_style(StyleId::Heading1); }},
      {"Heading 2", [](Editor& e) { e.apply_paragraph_style(StyleId::Heading2); }},
      {"Heading 3", [](Editor& e) { e.apply_paragraph_style(StyleId::Heading3); }},
      {"bullet", [](Editor& e) { e.toggle_bullet(); }},
      {"a nested bullet", [](Editor& e) {
         e.toggle_bullet();
         e.indent_list();
         e.indent_list();
       }},
      {"a centred heading in a list", [](Editor& e) {
         e.apply_paragraph_style(StyleId::Heading2);
         e.set_alignment(Alignment::Center);
         e.toggle_bullet();
       }},
  };
  for (const auto& c : cases) {
    // A new editor for each case, so no format carries over. The second paragraph is there to show
    // a format that spills past the first.
    Editor ed(doc({text_para("Hello world"), text_para("after")}));
    c.set(ed);
    // With an empty title no paragraph is put in front, so index 0 is the same paragraph on both
    // sides.
    const auto bytes = od::export_docx(ed.document, "");
    ASSERT_TRUE(bytes) << c.name;
    auto back = od::import_docx_package(*bytes);
    ASSERT_TRUE(back) << c.name;
    // A format the importer read but counted as not kept fails here, even if the document itself
    // looks right.
    EXPECT_TRUE(back->report.empty()) << c.name << ": " << back->report.summary();
    const om::Paragraph& want = ed.document.paragraphs[0];
    const om::Paragraph& got = back->document.paragraphs[0];
    if (office::style::is_heading_or_title(want.style)) {
      EXPECT_EQ(got.style, want.style) << c.name;
      EXPECT_EQ(got.alignment, want.alignment) << c.name;
      EXPECT_EQ(got.list_level, want.list_level) << c.name;
      EXPECT_EQ(got.plain_text(), want.plain_text()) << c.name;
    } else {
      // The description is compared first because it reads well when it fails; the equality after
      // it covers whatever the description leaves out.
      EXPECT_EQ(word_fixture::describe_doc(back->document), word_fixture::describe_doc(ed.document)) << c.name;
      EXPECT_EQ(back->document, ed.document) << c.name;
    }
  }
}

// Heading levels beyond the five styles come to the nearest one: Heading
// 4 and deeper, custom styles by their outline level or the heading they
// are based on; the report says how many went deeper than Heading 3.
TEST(WordDocx, ImportMapsEveryHeadingToTheNearestStyle) {
  // Each style reaches its level by another way: the name (H4), an outline level counted from 0
  // (Chapter, Deep), or the style it is based on (Sub, whose base comes later in the part). Loop
  // and Loop2 are based on each other, so following the chain must end by itself. Outline level 9
  // means body text, not a tenth heading.
  const std::string styles =
      R"(<?xml version="1.0"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="H4"><w:name w:val="heading 4"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Chapter"><w:name w:val="Chapter"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Sub"><w:name w:val="Sub"/><w:basedOn w:val="H2x"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="H2x"><w:name w:val="Heading 2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Deep"><w:name w:val="Deep"/><w:pPr><w:outlineLvl w:val="6"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Loop"><w:name w:val="Loop"/><w:basedOn w:val="Loop2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Loop2"><w:name w:val="Loop2"/><w:basedOn w:val="Loop"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="BodyText"><w:name w:val="Body Text"/><w:pPr><w:outlineLvl w:val="9"/></w:pPr></w:style>)"
      R"(</w:styles>)";
  // The document part's own relationships. The target is relative to the word folder, so it leads
  // to word/styles.xml.
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
  std::string body;
  // Heading7 has no entry in the styles part, so its level must come from the id. Each paragraph's
  // text repeats its style id.
  for (const char* id : {"H4", "Chapter", "Sub", "Deep", "Loop", "BodyText", "Heading7"})
    body += fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/></w:pPr><w:r><w:t>{}</w:t></w:r></w:p>)", id, id);
  // A paragraph may carry an outline level without a style: 1 is the second level, hence Heading
  // 2.
  body += R"(<w:p><w:pPr><w:outlineLvl w:val="1"/></w:pPr><w:r><w:t>own level</w:t></w:r></w:p>)";
  // Built directly because package_dt has no room for the styles part and its relationships.
  const Bytes pkg = *ar::write_archive({{"_rels/.rels", kRelsDt},
                                        {"word/document.xml", body_dt(body)},
                                        {"word/_rels/document.xml.rels", rels},
                                        {"word/styles.xml", styles}});
  auto d = od::import_docx_package(pkg);
  ASSERT_TRUE(d) << d.error().message;
  std::vector<StyleId> got;
  for (const auto& p : d->document.paragraphs) got.push_back(p.style);
  // In the order of the paragraphs above: H4, Chapter, Sub, Deep, Loop, BodyText, Heading7, own
  // level.
  EXPECT_EQ(got, (std::vector<StyleId>{StyleId::Heading3, StyleId::Heading1, StyleId::Heading2, StyleId::Heading3,
                                       StyleId::Normal, StyleId::Normal, StyleId::Heading3, StyleId::Heading2}));
  // The three are H4, Deep and Heading7. Headings that came to levels 1 to 3 lose nothing and are
  // not counted.
  EXPECT_EQ(d->report.count(od::NotKept::DeepHeading), 3u);
}

// A part written in UTF-16, as some tools write them, reads as its UTF-8
// twin does: little-endian with its mark, big-endian told by its first "<".
TEST(WordDocx, AUtf16PartReadsAsItsUtf8Twin) {
  // The accented letter takes two bytes in UTF-8 and the emoji four, which in UTF-16 needs a
  // surrogate pair.
  om::Document d = doc({text_para("Caf\u00e9 \U0001F600 tea")});
  auto bytes = od::export_docx(d, "T");
  ASSERT_TRUE(bytes);
  auto pkg = ar::Archive::open(*bytes);
  ASSERT_TRUE(pkg);
  // Converts UTF-8 to UTF-16 bytes. It does not check its input, so it must be given well-formed
  // text, such as the parts read below.
  const auto utf16 = [](const std::string& utf8, bool le, bool mark) {
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      std::uint32_t cp = 0;
      std::size_t n = 1;
      // The lead byte gives the length and the first bits; the loop then adds six bits from each
      // further byte. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
      if (c < 0x80) cp = c;
      else if (c < 0xE0) cp = c & 0x1F, n = 2;
      else if (c < 0xF0) cp = c & 0x0F, n = 3;
      else cp = c & 0x07, n = 4;
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      i += n;
      // Beyond 16 bits a character becomes two units. U+1F600 less 0x10000 is 0xF600; its upper
      // ten bits are 0x3D and its lower 0x200, which gives D83D DE00.
      if (cp >= 0x10000) {
        units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        units += static_cast<char16_t>(cp);
      }
    }
    std::string out = mark ? (le ? std::string("\xFF\xFE") : std::string("\xFE\xFF")) : std::string();
    for (char16_t u : units) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      // Braces with two chars build a two-byte string, a zero byte included. "<" becomes 3C 00
      // little-endian and 00 3C big-endian.
      out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  for (const bool le : {true, false}) {
    std::vector<ar::Entry> entries;
    for (const std::string& name : pkg->entry_names()) {
      auto text = pkg->read_text(name);
      ASSERT_TRUE(text) << name;
      // Passing le twice gives the mark to the little-endian part alone, so the big-endian one
      // must be recognised by its first bytes. The other parts are copied as they were, and the
      // package mixes both encodings.
      entries.push_back({name, name == "word/document.xml" ? utf16(*text, le, le) : *text});
    }
    auto repacked = ar::write_archive(entries);
    ASSERT_TRUE(repacked);
    auto back = od::import_docx(*repacked);
    ASSERT_TRUE(back) << back.error().message;
    // Searches all paragraphs because the export title "T" comes before the text.
    bool found = false;
    for (std::size_t i = 0; i < back->paragraphs.size(); ++i) {
      found = found || back->paragraphs[i].plain_text() == "Caf\u00e9 \U0001F600 tea";
    }
    EXPECT_TRUE(found) << (le ? "little-endian" : "big-endian");
  }
}
