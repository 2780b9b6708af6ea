// A word-processing document as a DOCX package: content types, package
// relationships, the document part, its relationships and a style part
// whose defaults are Calibri 11 pt, so that other programs show the
// intended face. The markup is written as text in one pass.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include <support/encoding.hpp>

#include "office/archive.hpp"
#include "office/word/docx.hpp"
#include "text_scan.hpp"

namespace office::docx {

namespace {

// The names in the Override lines are the entry names export_docx gives the archive with a slash
// in front, so renaming or adding a part means changing both places. The rels Default covers both
// relationship parts, which therefore need no line of their own.
constexpr std::string_view kContentTypesDw =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
    R"(</Types>)";

// This is where a reader starts: it follows the officeDocument relationship to find the main part.
// The target is relative to the package root and has to match the entry name word/document.xml.
constexpr std::string_view kPackageRelsDw =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Targets here are relative to the folder of the document part, so styles.xml means
// word/styles.xml. Without these two relationships a reader would not connect the style ids and
// list numbers in the document to the parts that define them.
constexpr std::string_view kDocumentRelsDw =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
    R"(</Relationships>)";

// Calibri 11 pt and 8 pt after a paragraph, as the editor's Normal style.
constexpr std::string_view kStylesDw =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US"/>)"
    R"(</w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault>)"
    R"(</w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>)"
    R"(</w:styles>)";

// The one list the editor makes: a bullet at every level, each level a
// quarter inch further in.
std::string numbering_xml_dw() {
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\n"
      R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:abstractNum w:abstractNumId="0"><w:multiLevelType w:val="hybridMultilevel"/>)";
  // Levels count from 0 to 8, the nine a WordprocessingML list can have. Indents are in twentieths
  // of a point: level 0 starts at 720 (half an inch) and level 8 at 720 + 360 * 8 = 3600. The
  // hanging 360 sets the bullet a quarter inch to the left of the text.
  for (int level = 0; level < 9; ++level)
    fmt::format_to(std::back_inserter(out),
                   R"(<w:lvl w:ilvl="{0}"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="{1}"/>)"
                   R"(<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="{2}" w:hanging="360"/></w:pPr></w:lvl>)",
                   level, "\xE2\x80\xA2", 720 + 360 * level);
  // Paragraphs refer to the w:num with id 1, not to the abstract definition, so this id has to
  // stay equal to the numId that document_xml_dw writes.
  out += R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
  return out;
}

// The body and document elements are left open here and closed by kDocumentTailDw, so whatever is
// appended between the two has to be complete block elements. The w prefix used by all that markup
// is bound here.
constexpr std::string_view kDocumentHeadDw =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";

// Letter paper with one-inch margins, the editor's page.
constexpr std::string_view kDocumentTailDw =
    R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

// Four bytes: three for U+2022 in UTF-8 and one space. It is compared with the start of a list
// item's text, so the space is part of the match.
constexpr std::string_view kBulletDw = "\xE2\x80\xA2 ";
// Without xml:space="preserve" a reader may drop spaces at either end of the text, and words split
// between two runs would then join.
constexpr std::string_view kTextOpenDw = R"(<w:t xml:space="preserve">)";
constexpr std::string_view kTextCloseDw = "</w:t>";

// Printable ASCII that XML takes as it is, and the tab.
constexpr bool plain_byte_dw(unsigned char c) {
  // The parameter is unsigned so that bytes of a multi-byte character compare as 0x80 and above
  // and end the plain stretch, rather than as negative numbers.
  return (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') || c == '\t';
}

// A run's text as text elements: a line break (line feed, carriage return,
// or the two together) becomes a break element; characters that XML 1.0
// forbids are left out, since one of them makes the whole file
// unreadable; malformed UTF-8 becomes U+FFFD.
void append_run_text_dw(std::string& out, std::string_view text) {
  // A text element is open at every point of the loop. A break closes it and opens another, so
  // "a\nb" becomes an element with a, a w:br and an element with b, and empty text still gives one
  // empty element.
  out += kTextOpenDw;
  std::size_t i = 0;
  while (i < text.size()) {
    // A stretch of characters written as they are goes in at once.
    std::size_t plain = i;
    while (plain < text.size() && plain_byte_dw(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      // The stretch may have reached the end of the text, and the read of text[i] below needs an
      // index inside it.
      if (i == text.size()) break;
    }
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      // The index moves on before the switch, so the carriage return case can look at the byte
      // that follows. "\r\n" thus gives one break, while "\n\r" gives two.
      ++i;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\t': out += '\t'; break;
        case '\r':
          if (i < text.size() && text[i] == '\n') ++i;
          [[fallthrough]];
        case '\n':
          out += kTextCloseDw;
          out += "<w:br/>";
          out += kTextOpenDw;
          break;
        // Control bytes other than tab, line feed and carriage return end up here and write
        // nothing.
        default:
          if (static_cast<unsigned char>(c) >= 0x20) out += c;
      }
      continue;
    }
    // Nothing else on this path moves the index, so the loop relies on next_scalar to advance it
    // past what it decodes.
    char32_t cp = word_text::next_scalar(text, i);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'\uFFFD';
    if (cp == 0xFFFE || cp == 0xFFFF || cp < 0x20) continue;
    support::append_utf8(out, cp);
  }
  out += kTextCloseDw;
}

// Half-points, truncated; NaN and negative sizes give 0 and sizes beyond
// what the format can hold stop at the largest whole number.
long long half_points_dw(float size_pt) {
  const double half = static_cast<double>(size_pt) * 2.0;
  // Written as a negated comparison because every comparison with NaN is false, so NaN takes this
  // return along with zero and negative sizes.
  if (!(half > 0)) return 0;
  // This has to come before the cast, since converting a floating-point value the integer type
  // cannot hold is undefined; infinity stops here too.
  if (half >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  // 11 pt gives 22 and 10.75 pt gives 21.5, written as 21.
  return static_cast<long long>(std::trunc(half));
}

// Sizes are in half-points, so Title is 36 pt and the headings 28, 24 and 22 pt. The style part
// sets no size for these styles, so the look of a heading comes from the size written on its runs.
long long heading_half_points_dw(style::StyleId id) {
  switch (id) {
    case style::StyleId::Title: return 72;
    case style::StyleId::Heading1: return 56;
    case style::StyleId::Heading2: return 48;
    case style::StyleId::Heading3: return 44;
    case style::StyleId::Normal: break;
  }
  return 0;
}

// A face name as an attribute value: markup characters escaped, control
// characters and those XML forbids left out, malformed UTF-8 as U+FFFD.
void append_attribute_dw(std::string& out, std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    char32_t cp = word_text::next_scalar(value, i);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'\uFFFD';
    // Unlike run text, an attribute also loses tabs and line breaks, which fall below 0x20.
    if (cp == 0xFFFE || cp == 0xFFFF || cp < 0x20) continue;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // The value is written between double quotes, so an unescaped one would end the attribute
      // early. An apostrophe can stay as it is.
      case '"': out += "&quot;"; break;
      default: support::append_utf8(out, cp);
    }
  }
}

void append_run_dw(std::string& out, std::string_view text, std::string_view face, bool bold, bool italic,
                   bool underline, long long half_points) {
  out += "<w:r><w:rPr>";
  // With no face given, the element is left out and the run takes Calibri from the document
  // defaults.
  if (!face.empty()) {
    out += "<w:rFonts w:ascii=\"";
    append_attribute_dw(out, face);
    out += "\" w:hAnsi=\"";
    append_attribute_dw(out, face);
    out += "\" w:cs=\"";
    append_attribute_dw(out, face);
    out += "\"/>";
  }
  // The bCs, iCs and szCs forms repeat a setting for complex scripts such as Arabic and Hebrew,
  // which do not follow the plain ones.
  if (bold) out += "<w:b/><w:bCs/>";
  if (italic) out += "<w:i/><w:iCs/>";
  if (underline) out += R"(<w:u w:val="single"/>)";
  fmt::format_to(std::back_inserter(out), R"(<w:sz w:val="{0}"/><w:szCs w:val="{0}"/>)", half_points);
  out += "</w:rPr>";
  append_run_text_dw(out, text);
  out += "</w:r>";
}

std::string document_xml_dw(const model::Document& document, std::string_view title) {
  std::string out;
  // Only a guess to save reallocations, with fixed allowances for the markup around each paragraph
  // and run. Escapes or long face names can exceed it, and the string then simply grows.
  std::size_t estimate = kDocumentHeadDw.size() + kDocumentTailDw.size() + title.size() + 128;
  for (const auto& p : document.paragraphs) {
    estimate += 16;
    for (const auto& r : p.runs) estimate += r.text.size() + 160;
  }
  out.reserve(estimate);
  out += kDocumentHeadDw;
  // The title becomes an extra first paragraph, bold at 16 pt in the default face. It carries no
  // paragraph style, so readers do not count it as a heading.
  if (!title.empty()) {
    out += "<w:p>";
    append_run_dw(out, title, {}, true, false, false, 32);
    out += "</w:p>";
  }
  for (const auto& p : document.paragraphs) {
    // The names chosen here have to equal the styleId values in kStylesDw; Normal needs none
    // because it is the default paragraph style. An alignment that is set but neither Center nor
    // Right is written as left.
    out += "<w:p>";
    // The style and a centred or right alignment, so that readers show
    // headings as headings.
    const char* style_id = p.style == style::StyleId::Title      ? "Title"
                           : p.style == style::StyleId::Heading1 ? "Heading1"
                           : p.style == style::StyleId::Heading2 ? "Heading2"
                           : p.style == style::StyleId::Heading3 ? "Heading3"
                                                                  : nullptr;
    const char* jc = !p.alignment                                ? nullptr
                     : *p.alignment == style::Alignment::Center ? "center"
                     : *p.alignment == style::Alignment::Right  ? "right"
                                                                : "left";
    // The properties have to be the first child of the paragraph, and the schema fixes their order
    // as style, numbering, alignment. List levels count from 1 in the model and from 0 in the
    // file, so level 1 gives 0, and level 12 is held to 9 and gives 8, the deepest level the
    // numbering part defines.
    if (style_id || jc || p.list_level > 0) {
      out += "<w:pPr>";
      if (style_id) fmt::format_to(std::back_inserter(out), R"(<w:pStyle w:val="{}"/>)", style_id);
      // A list item is one of the numbering part's bulleted list; its
      // bullet is the list's, not text.
      if (p.list_level > 0)
        fmt::format_to(std::back_inserter(out), R"(<w:numPr><w:ilvl w:val="{}"/><w:numId w:val="1"/></w:numPr>)",
                       std::min<int>(p.list_level, 9) - 1);
      if (jc) fmt::format_to(std::back_inserter(out), R"(<w:jc w:val="{}"/>)", jc);
      out += "</w:pPr>";
    }
    if (p.runs.empty()) {
      out += "<w:r>";
      append_run_text_dw(out, {});
      out += "</w:r>";
    }
    // Headings and titles are bold whatever their runs say and take their size from the style, so
    // a Heading1 run marked 11 pt is written as 56 half-points. Face, italic and underline still
    // come from the run.
    const bool heading = style::is_heading_or_title(p.style);
    bool first = true;
    for (const auto& r : p.runs) {
      std::string_view text = r.text;
      // The numbering part draws the bullet, so one typed at the start of the item would show
      // twice. Only the first run is checked, and only the view is shortened, so the model's text
      // stays as it was.
      if (first && p.list_level > 0 && text.starts_with(kBulletDw)) text.remove_prefix(kBulletDw.size());
      first = false;
      append_run_dw(out, text, r.font_family, heading || r.bold, r.italic, r.underline,
                    heading ? heading_half_points_dw(p.style) : half_points_dw(r.size_pt));
    }
    out += "</w:p>";
  }
  // The section properties have to be the last child of the body, so paragraphs must be appended
  // before this.
  out += kDocumentTailDw;
  return out;
}

}  // namespace

DocxResult<std::vector<std::uint8_t>> export_docx(const model::Document& document, std::string_view title) {
  std::vector<archive::Entry> entries;
  entries.push_back({"[Content_Types].xml", std::string(kContentTypesDw)});
  entries.push_back({"_rels/.rels", std::string(kPackageRelsDw)});
  entries.push_back({"word/document.xml", document_xml_dw(document, title)});
  entries.push_back({"word/_rels/document.xml.rels", std::string(kDocumentRelsDw)});
  entries.push_back({"word/styles.xml", std::string(kStylesDw)});
  entries.push_back({"word/numbering.xml", numbering_xml_dw()});
  // A failure to build the archive comes back as a DocxError with the archive's own message.
  auto bytes = archive::write_archive(entries);
  if (!bytes) return std::unexpected(DocxError{bytes.error().message});
  // Moves the finished bytes into the result instead of copying the whole package.
  return std::move(*bytes);
}

}  // namespace office::docx
