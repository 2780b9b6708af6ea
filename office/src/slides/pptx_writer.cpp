// The PPTX writer: every part is built whole as one string from fixed
// templates, so the same deck always gives the same bytes.
#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

#include "office/archive.hpp"
#include "office/slides/pptx.hpp"
#include "pptx_common.hpp"

namespace office::slides {

namespace {

namespace ns = pptx_ns;

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The format's largest coordinate. Offsets are held between its negative and positive values,
// extents between 0 and it.
constexpr std::int64_t kMaxCoordinate = 27273042316900;

// Text for element content and attribute values alike. Characters XML
// cannot carry, and "_x" sequences that would read as one, take the
// _xHHHH_ form the package format defines for them.
void wr_esc(std::string& out, std::string_view s) {
  // Works byte by byte. UTF-8 bytes of 0x80 and above pass through untouched, apart from the
  // three-byte forms tested near the end of the loop.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      // As references they survive attribute-value normalisation too.
      case '\t': out += "&#9;"; continue;
      case '\n': out += "&#10;"; continue;
      default: break;
    }
    // Tab and newline were handled above, so this takes the other control characters, carriage
    // return among them: 0x0D becomes _x000D_. DEL is escaped here too.
    if (u < 0x20 || u == 0x7F) {
      fmt::format_to(std::back_inserter(out), "_x{:04X}_", u);
      continue;
    }
    // Only a full seven-byte match counts, which is why the remaining length is tested before s[i
    // + 6] is read. The text _x0041_ goes out as _x005F_x0041_: the underscore alone is replaced
    // and the loop goes on with the x, so a reader decodes it back to the literal text and not to
    // the letter A.
    if (c == '_' && s.size() - i >= 7 && s[i + 1] == 'x' && s[i + 6] == '_') {
      bool hex = true;
      for (std::size_t k = 2; k < 6; ++k) hex = hex && std::isxdigit(static_cast<unsigned char>(s[i + k]));
      if (hex) {
        out += "_x005F_";
        continue;
      }
    }
    // U+FFFE and U+FFFF are not XML characters either.
    if (u == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
      // The last byte picks the character: EF BF BE gives FFFE and EF BF BF gives FFFF. Skipping
      // two more bytes keeps the rest of the sequence out of the output.
      fmt::format_to(std::back_inserter(out), "_x{:04X}_", 0xFFFE + (static_cast<unsigned char>(s[i + 2]) - 0xBE));
      i += 2;
      continue;
    }
    out += c;
  }
}

// The first character of a text, whole even when it takes several bytes.
std::string_view wr_first_char(std::string_view s) {
  if (s.empty()) return s;
  // Starts at 1 so that a text beginning with a stray continuation byte still yields something.
  // Bytes of the form 10xxxxxx belong to the character before them and are taken along.
  std::size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return s.substr(0, n);
}

// Escaped copy for use inside a format call. Long text goes through wr_esc straight into the
// output string instead.
std::string wr_e(std::string_view s) {
  std::string out;
  wr_esc(out, s);
  return out;
}

// "#1976d2" as "1976D2"; three digits are spread to six; anything else is
// no colour.
std::optional<std::string> wr_hex(std::string_view c) {
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  // An empty string passes this test, having no character to fail it, and is turned away by the
  // length checks below.
  auto all_hex = [&] {
    for (char ch : c)
      if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
  };
  if (!all_hex()) return std::nullopt;
  std::string out;
  if (c.size() == 6) out = c;
  else if (c.size() == 3) out = {c[0], c[0], c[1], c[1], c[2], c[2]};
  else return std::nullopt;
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// Gives a fill for any input: a string that wr_hex does not accept, the empty one included,
// becomes an explicit noFill, so the object does not take a fill from elsewhere.
std::string wr_fill(std::string_view colour) {
  auto hex = wr_hex(colour);
  return hex ? fmt::format("<a:solidFill><a:srgbClr val=\"{}\"/></a:solidFill>", *hex) : std::string("<a:noFill/>");
}

// Rounds to the nearest integer within lo and hi, halves away from zero. NaN gives 0 even where lo
// is above 0, so a caller whose range excludes 0 must deal with NaN first, as wr_size does.
std::int64_t wr_clamp(double v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return 0;
  // The bounds are tested before rounding because llround has no defined result for infinities or
  // for values beyond 64 bits.
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return std::llround(v);
}

// Scale from deck units to EMU, the format's integer length unit. export_pptx sets it from the
// deck's width, and every object of the deck is placed through the same instance.
struct WrGeometry {
  double emu_per_unit = ns::kEmuPerUnit;
  // Writes the transform element under the given tag, since shapes and pictures need a:xfrm and
  // graphic frames p:xfrm. The flips are separate attributes and leave the offset and extent
  // alone.
  std::string xfrm(std::string_view tag, const ObjectMeta& m, bool flip_h = false, bool flip_v = false) const {
    const auto x = wr_clamp(m.rect.x * emu_per_unit, -kMaxCoordinate, kMaxCoordinate);
    const auto y = wr_clamp(m.rect.y * emu_per_unit, -kMaxCoordinate, kMaxCoordinate);
    // A zero or negative size is written as 1 EMU, so that no object ends up with an empty extent.
    const auto cx = std::max<std::int64_t>(1, wr_clamp(m.rect.w * emu_per_unit, 0, kMaxCoordinate));
    const auto cy = std::max<std::int64_t>(1, wr_clamp(m.rect.h * emu_per_unit, 0, kMaxCoordinate));
    // Angles are stored in 60000ths of a degree, so 90 degrees becomes 5400000. The clamp keeps
    // the value within the 32-bit integer that the attribute holds. A rotation of 0 leaves the
    // attribute out.
    const auto rot = wr_clamp(static_cast<double>(m.rotation) * 60000.0, INT32_MIN, INT32_MAX);
    std::string rot_attr = rot ? fmt::format(" rot=\"{}\"", rot) : std::string();
    if (flip_h) rot_attr += " flipH=\"1\"";
    if (flip_v) rot_attr += " flipV=\"1\"";
    return fmt::format("<{0}{1}><a:off x=\"{2}\" y=\"{3}\"/><a:ext cx=\"{4}\" cy=\"{5}\"/></{0}>", tag, rot_attr, x, y,
                       cx, cy);
  }
};

std::string_view wr_kind_name(ObjectKind k) {
  // Indexed by the enum's value, so the names must stand in the order of ObjectKind, and a new
  // kind needs its name here or the lookup runs past the end.
  static constexpr std::string_view kNames[] = {"text", "shape", "image", "chart", "table"};
  return kNames[static_cast<std::size_t>(k)];
}

// Our extension of one object: what the standard form has no place for.
std::string wr_object_ext(const SlideObject& o) {
  const ObjectMeta& m = meta_of(o);
  // The extension sits in the object's cNvPr under our own URI and namespace; other programs can
  // pass over an extension they don't know. The element is left open here so that the attributes
  // below can be added by kind.
  std::string out = fmt::format("<a:extLst><a:ext uri=\"{}\"><q:obj xmlns:q=\"{}\" kind=\"{}\" z=\"{}\"", ns::kOwnExt,
                                ns::kOwnNs, wr_kind_name(kind_of(o)), m.z);
  if (m.morph_id) out += " morph=\"" + wr_e(*m.morph_id) + "\"";
  if (const auto* t = std::get_if<TableObj>(&o)) out += fmt::format(" cols=\"{}\" cells=\"{}\"", t->cols, t->cells.size());
  // The size is repeated as it is in the deck, because the run's sz attribute is rounded to
  // hundredths of a point and clamped.
  if (const auto* tb = std::get_if<TextBox>(&o)) out += fmt::format(" size=\"{}\"", tb->font_size);
  out += "/></a:ext></a:extLst>";
  return out;
}

// The extra text goes into the start tag as it is: it must begin with a space and have its values
// escaped already, as wr_picture does for the alternative text.
std::string wr_cnvpr(int id, const SlideObject& o, std::string_view extra = {}) {
  return fmt::format("<p:cNvPr id=\"{}\" name=\"{}\"{}>{}</p:cNvPr>", id, wr_e(meta_of(o).name), extra,
                     wr_object_ext(o));
}

// Splits at each newline and always returns at least one line: an empty text gives one empty line,
// and a text ending in a newline gives an empty last line. The views point into the caller's text
// and must not outlive it.
std::vector<std::string_view> wr_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t b = 0;
  while (true) {
    const std::size_t nl = text.find('\n', b);
    lines.push_back(text.substr(b, nl == std::string_view::npos ? std::string_view::npos : nl - b));
    if (nl == std::string_view::npos) break;
    b = nl + 1;
  }
  return lines;
}

std::string_view wr_algn(TextAlign a) {
  return a == TextAlign::Center ? "ctr" : a == TextAlign::Right ? "r" : "l";
}

std::int64_t wr_size(float font_size) {
  // Run sizes are hundredths of a point within the format's 1 to 4000 pt.
  if (std::isnan(font_size)) return 1800;
  // 18.5 pt becomes 1850. Sizes of zero or less come out as 100, which is 1 pt.
  return wr_clamp(static_cast<double>(font_size) * 100.0, 100, 400000);
}

// One paragraph per line, each run carrying the box's formatting.
std::string wr_paragraphs(std::string_view text, std::string_view algn, std::string_view rpr_attrs,
                          std::string_view rpr_body) {
  std::string out;
  for (auto line : wr_lines(text)) {
    out += fmt::format("<a:p><a:pPr algn=\"{}\"/>", algn);
    // An empty line gets no run. Its height then comes from endParaRPr below, which is why that
    // element repeats the run's attributes and fill.
    if (!line.empty()) {
      out += fmt::format("<a:r><a:rPr lang=\"en-US\"{}>{}</a:rPr><a:t>", rpr_attrs, rpr_body);
      wr_esc(out, line);
      out += "</a:t></a:r>";
    }
    out += fmt::format("<a:endParaRPr lang=\"en-US\"{}>{}</a:endParaRPr></a:p>", rpr_attrs, rpr_body);
  }
  return out;
}

// The box is written as a rectangle marked txBox, with wrapping on and autofit off, so a program
// opening the file keeps the given size. The same object comes in twice: as TextBox for its fields
// and as SlideObject for the shared name and extension.
std::string wr_textbox(int id, const TextBox& tb, const SlideObject& o, const WrGeometry& g) {
  // Begins with a space because wr_paragraphs puts it directly behind the lang attribute.
  const std::string attrs = fmt::format(" sz=\"{}\" b=\"{}\" dirty=\"0\"", wr_size(tb.font_size), tb.bold ? 1 : 0);
  const std::string body = wr_fill(tb.color);
  return fmt::format(
      "<p:sp><p:nvSpPr>{}<p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>{}<a:prstGeom prst=\"rect\"><a:avLst/>"
      "</a:prstGeom>{}</p:spPr><p:txBody><a:bodyPr wrap=\"square\" anchor=\"t\"><a:noAutofit/></a:bodyPr>"
      "<a:lstStyle/>{}</p:txBody></p:sp>\n",
      wr_cnvpr(id, o), g.xfrm("a:xfrm", tb.meta), wr_fill(tb.fill), wr_paragraphs(tb.text, wr_algn(tb.align), attrs, body));
}

// Used only when the shape has no kept geometry that can be written again. Kinds without a case of
// their own become a plain rectangle.
std::string_view wr_preset(ShapeKind k) {
  switch (k) {
    case ShapeKind::RoundedRect: return "roundRect";
    case ShapeKind::Ellipse: return "ellipse";
    case ShapeKind::ArrowRight: return "rightArrow";
    case ShapeKind::Diamond: return "diamond";
    default: return "rect";
  }
}

// A DrawingML element the reader kept (a shape's geometry, a table's
// properties), written again by the parser's own printer: one element of
// one of the given names, of DrawingML names only, else nothing (and ours
// is written in its place).
std::optional<std::string> wr_kept_element(std::string_view g, std::initializer_list<std::string_view> names) {
  // Nothing was kept, so the caller's fallback applies. The refusals further down end the same
  // way, which means that bad input costs the kept look but never the export.
  if (g.empty()) return std::nullopt;
  pugi::xml_document doc;
  // Text made only of white space is kept, where pugixml's defaults would drop it. Comments and
  // processing instructions are dropped, as those defaults say.
  if (!doc.load_buffer(g.data(), g.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
    return std::nullopt;
  pugi::xml_node root = doc.document_element();
  if (std::find(names.begin(), names.end(), std::string_view(root.name())) == names.end()) return std::nullopt;
  std::size_t nodes = 0;
  // document_element finds the first element and says nothing of what follows it. Counting the
  // top-level nodes turns away input such as two a:prstGeom elements side by side, which would
  // otherwise lose the second one silently.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) ++nodes;
  if (nodes != 1) return std::nullopt;
  struct OnlyDrawing : pugi::xml_tree_walker {
    bool ok = true;
    bool for_each(pugi::xml_node& n) override {
      // The fragment is pasted into a slide whose root declares the a prefix, so elements outside
      // it are refused. An undeclared prefix would make the whole slide part unreadable.
      if (n.type() == pugi::node_element && !std::string_view(n.name()).starts_with("a:")) ok = false;
      if (n.type() != pugi::node_element && n.type() != pugi::node_pcdata) ok = false;
      // Prefixed attributes are refused too: something like r:embed would name a relationship that
      // this writer has not made for the slide.
      for (auto a = n.first_attribute(); a; a = a.next_attribute())
        if (std::string_view(a.name()).find(':') != std::string_view::npos) ok = false;
      // Returning false ends the walk at the first offending node.
      return ok;
    }
  } walker;
  // traverse visits the descendants and not the starting node, so the root's own attributes need
  // this separate check. Its name was already compared with the allowed ones.
  for (auto a = root.first_attribute(); a; a = a.next_attribute())
    if (std::string_view(a.name()).find(':') != std::string_view::npos) return std::nullopt;
  root.traverse(walker);
  if (!walker.ok) return std::nullopt;
  std::ostringstream out;
  // Raw format adds no indentation or line breaks. The result is also uniform, with double-quoted
  // attributes, and wr_connector relies on that when it matches the start of the text.
  root.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// The presets of connectors between shapes: such a shape without text or
// fill goes back as a connector. A plain line stays a shape, as other
// programs write a drawn line.
bool wr_connector(std::string_view geometry) {
  constexpr std::string_view kHead = "<a:prstGeom prst=\"";
  // Compares text, not parsed XML, so it must be given the output of wr_kept_element. Custom
  // geometry fails here, and so does a preset whose first attribute is not prst.
  if (!geometry.starts_with(kHead)) return false;
  geometry.remove_prefix(kHead.size());
  const std::string_view prst = geometry.substr(0, geometry.find('"'));
  if (prst == "straightConnector1") return true;
  // Matches the family name plus one digit from 2 to 5: bentConnector3 is accepted, bentConnector
  // and bentConnector6 are not. The length test also guarantees that back() is that digit.
  for (std::string_view family : {"bentConnector", "curvedConnector"})
    if (prst.size() == family.size() + 1 && prst.starts_with(family) && prst.back() >= '2' && prst.back() <= '5')
      return true;
  return false;
}

// Kept geometry wins over the shape's kind. The kind only supplies a preset when wr_kept_element
// returns nothing.
std::string wr_shape(int id, const ShapeObj& s, const SlideObject& o, const WrGeometry& g) {
  const auto kept = wr_kept_element(s.geometry, {"a:prstGeom", "a:custGeom"});
  const std::string geometry =
      kept.value_or(fmt::format("<a:prstGeom prst=\"{}\"><a:avLst/></a:prstGeom>", wr_preset(s.kind)));
  // A connector element has no text body and is written here with noFill, so a shape that has text
  // or a valid fill colour must take the general form below or lose them.
  if (kept && wr_connector(*kept) && s.text.empty() && !wr_hex(s.fill))
    return fmt::format(
        "<p:cxnSp><p:nvCxnSpPr>{}<p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr>{}{}<a:noFill/><a:ln>{}</a:ln></p:spPr>"
        "</p:cxnSp>\n",
        wr_cnvpr(id, o), g.xfrm("a:xfrm", s.meta, s.flip_h, s.flip_v), geometry, wr_fill(s.line));
  // The text body is written even for an empty text, as one empty paragraph, since a body needs at
  // least one. Text in shapes is centred both ways and carries no formatting of its own.
  return fmt::format(
      "<p:sp><p:nvSpPr>{}<p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>{}{}"
      "{}<a:ln>{}</a:ln></p:spPr><p:txBody><a:bodyPr anchor=\"ctr\"/><a:lstStyle/>{}</p:txBody></p:sp>\n",
      wr_cnvpr(id, o), g.xfrm("a:xfrm", s.meta, s.flip_h, s.flip_v), geometry, wr_fill(s.fill), wr_fill(s.line),
      wr_paragraphs(s.text, "ctr", "", ""));
}

// The rid must already stand in the relationships of the slide that receives this markup. The
// picture is stretched over the whole rectangle, whatever its own proportions.
std::string wr_picture(int id, const ImageObj& img, const SlideObject& o, const WrGeometry& g, std::string_view rid) {
  return fmt::format(
      "<p:pic><p:nvPicPr>{}<p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr>"
      "<p:blipFill><a:blip r:embed=\"{}\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>{}"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>\n",
      wr_cnvpr(id, o, " descr=\"" + wr_e(img.alt) + "\""), rid, g.xfrm("a:xfrm", img.meta));
}

// Shared wrapper of tables and charts. The uri tells the reader what the graphic inside is, and
// the graphic is inserted unescaped, so it has to be finished XML.
std::string wr_frame(int id, const SlideObject& o, const WrGeometry& g, std::string_view uri, std::string_view graphic) {
  return fmt::format(
      "<p:graphicFrame><p:nvGraphicFramePr>{}<p:cNvGraphicFramePr><a:graphicFrameLocks noGrp=\"1\"/>"
      "</p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr>{}<a:graphic><a:graphicData uri=\"{}\">{}</a:graphicData>"
      "</a:graphic></p:graphicFrame>\n",
      wr_cnvpr(id, o), g.xfrm("p:xfrm", meta_of(o)), uri, graphic);
}

std::string wr_table(int id, const TableObj& t, const SlideObject& o, const WrGeometry& g) {
  const std::size_t rows = t.rows();
  // Columns share the width evenly, and rows the height: a table 300 units wide with 3 columns
  // gets 100 units for each. An empty table takes 0 instead of dividing by zero.
  const auto col_w = t.cols ? wr_clamp(t.meta.rect.w * g.emu_per_unit / static_cast<double>(t.cols), 0, kMaxCoordinate) : 0;
  const auto row_h = rows ? wr_clamp(t.meta.rect.h * g.emu_per_unit / static_cast<double>(rows), 0, kMaxCoordinate) : 0;
  std::string tbl =
      "<a:tbl>" + wr_kept_element(t.look, {"a:tblPr"}).value_or("<a:tblPr firstRow=\"1\" bandRow=\"1\"/>") + "<a:tblGrid>";
  // The grid fixes the number of columns. Each row below writes exactly that many cells, covered
  // ones included.
  for (std::size_t c = 0; c < t.cols; ++c) tbl += fmt::format("<a:gridCol w=\"{}\"/>", col_w);
  tbl += "</a:tblGrid>";
  // A merge's top left cell spans it; the cells it covers say which way
  // they are joined to it.
  const TableMerges merges = t.merge_layout();
  for (std::size_t r = 0; r < rows; ++r) {
    tbl += fmt::format("<a:tr h=\"{}\">", row_h);
    for (std::size_t c = 0; c < t.cols; ++c) {
      std::string span;
      // For a merge of 2 by 2 at the top left, cell (0,0) gets gridSpan and rowSpan 2, (0,1) gets
      // hMerge, (1,0) gets vMerge and (1,1) gets both. A cell outside the merges gets no
      // attribute.
      if (const CellMerge* m = merges.at(r, c, t.cols)) {
        if (r == m->row && c == m->col) {
          // A span of 1 is the default and is left out, so a merge along one direction carries
          // just one of the two attributes.
          if (m->cols > 1) span += fmt::format(" gridSpan=\"{}\"", m->cols);
          if (m->rows > 1) span += fmt::format(" rowSpan=\"{}\"", m->rows);
        } else {
          if (c > m->col) span += " hMerge=\"1\"";
          if (r > m->row) span += " vMerge=\"1\"";
        }
      }
      tbl += "<a:tc" + span + "><a:txBody><a:bodyPr/><a:lstStyle/>" + wr_paragraphs(t.cell(r, c), "l", "", "") +
             "</a:txBody><a:tcPr/></a:tc>";
    }
    tbl += "</a:tr>";
  }
  tbl += "</a:tbl>";
  return wr_frame(id, o, g, ns::kTableUri, tbl);
}

// With no precision given, fmt writes the shortest digits that read back as the same double, with
// a point as decimal sign whatever the locale: 0.1 stays 0.1.
std::string wr_number(double v) { return fmt::format("{}", v); }

// Text of a chart or axis title, one paragraph per line. It also writes the overlay element that
// must follow the text, so the caller only puts the c:title element around the result.
std::string wr_rich(std::string_view text) {
  std::string out = "<c:tx><c:rich><a:bodyPr/><a:lstStyle/>";
  for (auto line : wr_lines(text)) {
    out += "<a:p><a:r><a:t>";
    wr_esc(out, line);
    out += "</a:t></a:r></a:p>";
  }
  return out + "</c:rich></c:tx><c:overlay val=\"0\"/>";
}

// Categories are stored as literals in the chart part itself, so the chart needs no embedded
// workbook to be drawn.
std::string wr_str_lit(const std::vector<std::string>& items) {
  std::string out = fmt::format("<c:strLit><c:ptCount val=\"{}\"/>", items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("<c:pt idx=\"{}\"><c:v>{}</c:v></c:pt>", i, wr_e(items[i]));
  return out + "</c:strLit>";
}

std::string wr_num_lit(const std::vector<double>& values) {
  std::string out = fmt::format("<c:numLit><c:formatCode>General</c:formatCode><c:ptCount val=\"{}\"/>", values.size());
  // ptCount counts every value, yet points that are not finite are left out: 1, NaN, 3 gives a
  // count of 3 with points at idx 0 and 2. The gap keeps later values aligned with their
  // categories, and no nan or inf text gets into the XML.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::isfinite(values[i])) out += fmt::format("<c:pt idx=\"{}\"><c:v>{}</c:v></c:pt>", i, wr_number(values[i]));
  return out + "</c:numLit>";
}

// The id and cross of the two axes must mirror each other, and both ids must be the ones listed in
// the chart element. tag chooses between a category and a value axis.
std::string wr_axis(std::string_view tag, int id, int cross, std::string_view pos, const office::chart::model::AxisOptions& a) {
  std::string out = fmt::format("<c:{}><c:axId val=\"{}\"/><c:scaling><c:orientation val=\"minMax\"/>", tag, id);
  // The schema fixes the order of the children, so max comes before min here. A bound that is
  // unset or not finite is left out, and the reading program then picks its own.
  if (a.max && std::isfinite(*a.max)) out += "<c:max val=\"" + wr_number(*a.max) + "\"/>";
  if (a.min && std::isfinite(*a.min)) out += "<c:min val=\"" + wr_number(*a.min) + "\"/>";
  out += fmt::format("</c:scaling><c:delete val=\"0\"/><c:axPos val=\"{}\"/>", pos);
  if (a.gridlines) out += "<c:majorGridlines/>";
  if (!a.title.empty()) out += "<c:title>" + wr_rich(a.title) + "</c:title>";
  out += fmt::format("<c:crossAx val=\"{}\"/></c:{}>", cross, tag);
  return out;
}

std::string wr_chart_part(const office::chart::model::ChartModel& v) {
  using office::chart::model::ChartKind;
  using office::chart::model::DataLabelMode;
  // Any kind that is not one of these three is written as a bar chart, where Bar lies flat and the
  // rest stand as columns.
  const bool pie = v.kind == ChartKind::Pie, scatter = v.kind == ChartKind::Scatter, line = v.kind == ChartKind::Line;
  std::string out(kXmlHead);
  out += fmt::format("<c:chartSpace xmlns:c=\"{}\" xmlns:a=\"{}\" xmlns:r=\"{}\">\n<c:roundedCorners val=\"0\"/><c:chart>",
                     ns::kC, ns::kA, ns::kR);
  // The title has to be marked as deleted when there is none, as a program may otherwise show the
  // name of a single series in its place.
  if (!v.title.empty()) out += "<c:title>" + wr_rich(v.title) + "</c:title><c:autoTitleDeleted val=\"0\"/>";
  else out += "<c:autoTitleDeleted val=\"1\"/>";
  out += "<c:plotArea><c:layout/>";
  if (pie) out += "<c:pieChart><c:varyColors val=\"1\"/>";
  else if (scatter) out += "<c:scatterChart><c:scatterStyle val=\"lineMarker\"/><c:varyColors val=\"0\"/>";
  else if (line) out += "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>";
  else out += fmt::format("<c:barChart><c:barDir val=\"{}\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>",
                          v.kind == ChartKind::Bar ? "bar" : "col");
  // The elements of a series follow the schema's sequence: name, properties, inversion or marker,
  // trendline, data, smoothing. Programs may refuse a chart whose elements are out of order, so
  // additions must go in the right place.
  for (std::size_t i = 0; i < v.series.size(); ++i) {
    const auto& s = v.series[i];
    out += fmt::format("<c:ser><c:idx val=\"{0}\"/><c:order val=\"{0}\"/><c:tx><c:v>{1}</c:v></c:tx>", i, wr_e(s.name));
    // Lines and scatter series take their colour on the outline, at a width of 28575 EMU or 2.25
    // pt; bars and slices take it as a fill. An invalid colour writes nothing and leaves the
    // choice to the reading program.
    if (auto hex = wr_hex(s.color)) {
      if (line || scatter)
        out += fmt::format("<c:spPr><a:ln w=\"28575\"><a:solidFill><a:srgbClr val=\"{}\"/></a:solidFill></a:ln></c:spPr>", *hex);
      else
        out += fmt::format("<c:spPr><a:solidFill><a:srgbClr val=\"{}\"/></a:solidFill></c:spPr>", *hex);
    }
    if (!pie && !line && !scatter) out += "<c:invertIfNegative val=\"0\"/>";
    // Without the none symbol, programs add markers of their own to the points.
    if (line || scatter) out += "<c:marker><c:symbol val=\"none\"/></c:marker>";
    if (s.trendline && !pie) out += "<c:trendline><c:trendlineType val=\"linear\"/><c:dispRSqr val=\"0\"/><c:dispEq val=\"0\"/></c:trendline>";
    if (scatter) out += "<c:xVal>" + wr_str_lit(v.categories) + "</c:xVal><c:yVal>" + wr_num_lit(s.values) + "</c:yVal>";
    else out += "<c:cat>" + wr_str_lit(v.categories) + "</c:cat><c:val>" + wr_num_lit(s.values) + "</c:val>";
    if (line || scatter) out += "<c:smooth val=\"0\"/>";
    out += "</c:ser>";
  }
  if (v.data_labels != DataLabelMode::None)
    out += fmt::format(
        "<c:dLbls><c:showLegendKey val=\"0\"/><c:showVal val=\"{}\"/><c:showCatName val=\"0\"/><c:showSerName val=\"0\"/>"
        "<c:showPercent val=\"{}\"/><c:showBubbleSize val=\"0\"/></c:dLbls>",
        v.data_labels == DataLabelMode::Value ? 1 : 0, v.data_labels == DataLabelMode::Percent ? 1 : 0);
  if (pie) {
    out += "<c:firstSliceAng val=\"0\"/></c:pieChart>";
  } else {
    // These settings come after the series and labels and before the axis ids, as the schema wants
    // them. A pie has no axes and was closed in the branch above.
    if (!scatter && !line) out += "<c:gapWidth val=\"150\"/>";
    if (line) out += "<c:marker val=\"1\"/>";
    out += "<c:axId val=\"1001\"/><c:axId val=\"1002\"/>";
    out += scatter ? "</c:scatterChart>" : line ? "</c:lineChart>" : "</c:barChart>";
    const bool bar = v.kind == ChartKind::Bar;
    // The two axes cross each other through ids 1001 and 1002, the same pair as in the axId
    // elements above. In a flat bar chart the categories run up the left side and the values along
    // the bottom; otherwise it is the other way round.
    out += wr_axis(scatter ? "valAx" : "catAx", 1001, 1002, bar ? "l" : "b", v.x_axis);
    out += wr_axis("valAx", 1002, 1001, bar ? "b" : "l", v.y_axis);
  }
  out += "</c:plotArea>";
  if (v.legend) out += "<c:legend><c:legendPos val=\"r\"/><c:overlay val=\"0\"/></c:legend>";
  out += "<c:plotVisOnly val=\"1\"/></c:chart>\n</c:chartSpace>";
  return out;
}

// Each entry is id, type, target. A type is normally just the last part of the office relationship
// URI, such as slide, and gets the common prefix; one that starts with http is taken as complete,
// which the core properties need. Only the target is escaped.
std::string wr_rels(const std::vector<std::array<std::string, 3>>& rels) {
  std::string out(kXmlHead);
  out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
  for (const auto& [id, type, target] : rels)
    out += fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>\n", id,
                       type.starts_with("http") ? type : std::string(ns::kRel) + type, wr_e(target));
  return out + "</Relationships>";
}

// Starts a part with the XML declaration and an open root element that declares the a, r and p
// prefixes. The caller must write the closing tag. The attrs text must begin with a space.
std::string wr_root(std::string_view tag, std::string_view attrs = {}) {
  return fmt::format("{}<{} xmlns:a=\"{}\" xmlns:r=\"{}\" xmlns:p=\"{}\"{}>\n", kXmlHead, tag, ns::kA, ns::kR, ns::kP,
                     attrs);
}

// The group that has to open every shape tree. It takes id 1, so shapes on slides and notes are
// numbered from 2.
constexpr std::string_view kTreeHeader =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>\n<p:grpSpPr><a:xfrm><a:off "
    "x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm>"
    "</p:grpSpPr>\n";

// Ties the names used on slides to the theme's slots, background 1 to lt1 and text 1 to dk1. The
// slide master and the notes master carry the same map, and the layouts, slides and notes refer
// back to it.
constexpr std::string_view kClrMap =
    "bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" "
    "accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"";

// One row of the layout table: our enum value beside the type and name written into the layout
// part.
struct WrLayout {
  SlideLayout layout;
  std::string_view type, name;
};
// The position decides the part: entry 0 is slideLayout1.xml, and so on. Blank must stay third,
// because export_pptx falls back to number 3, and the loops over layouts count to 5 by literal.
constexpr WrLayout kLayouts[] = {{SlideLayout::Title, "title", "Title Slide"},
                                 {SlideLayout::TitleContent, "obj", "Title and Content"},
                                 {SlideLayout::Blank, "blank", "Blank"},
                                 {SlideLayout::TwoContent, "twoObj", "Two Content"},
                                 {SlideLayout::SectionHeader, "secHead", "Section Header"}};

std::string wr_theme(const Theme& t) {
  // Unlike wr_fill, a theme slot cannot go without a colour, so one that does not parse is
  // replaced by the fixed fallback.
  auto clr = [](std::string_view colour, std::string_view fallback) {
    return wr_hex(colour).value_or(std::string(fallback));
  };
  std::string out = fmt::format("{}<a:theme xmlns:a=\"{}\" name=\"{}\">\n<a:themeElements>", kXmlHead, ns::kA, wr_e(t.name));
  // Only dk1, lt1, dk2 and accent1 come from the deck's theme, as text, background, secondary text
  // and accent. The other slots are constant.
  out += fmt::format(
      "<a:clrScheme name=\"{}\">\n<a:dk1><a:srgbClr val=\"{}\"/></a:dk1>\n<a:lt1><a:srgbClr val=\"{}\"/></a:lt1>\n"
      "<a:dk2><a:srgbClr val=\"{}\"/></a:dk2>\n<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>\n"
      "<a:accent1><a:srgbClr val=\"{}\"/></a:accent1>\n<a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>\n"
      "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3>\n<a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>\n"
      "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5>\n<a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>\n"
      "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink>\n<a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink>\n"
      "</a:clrScheme>\n",
      wr_e(t.name), clr(t.text, "000000"), clr(t.background, "FFFFFF"), clr(t.text_secondary, "333333"),
      clr(t.accent, "1976D2"));
  out += fmt::format(
      "<a:fontScheme name=\"Office\">\n<a:majorFont><a:latin typeface=\"{}\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>"
      "</a:majorFont>\n<a:minorFont><a:latin typeface=\"{}\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>\n"
      "</a:fontScheme>\n",
      wr_e(t.heading_font), wr_e(t.body_font));
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  const std::string ln = "<a:ln w=\"12700\">" + fill + "</a:ln>";
  const std::string eff = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  // The format asks for at least three entries in each of these lists, hence the same plain style
  // three times.
  out += "<a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fill + fill + fill + "</a:fillStyleLst>\n<a:lnStyleLst>" + ln +
         ln + ln + "</a:lnStyleLst>\n<a:effectStyleLst>" + eff + eff + eff + "</a:effectStyleLst>\n<a:bgFillStyleLst>" +
         fill + fill + fill + "</a:bgFillStyleLst>\n</a:fmtScheme>\n";
  out += "</a:themeElements>\n</a:theme>";
  return out;
}

// The entrance timing of a slide's animated shapes, one click each.
std::string wr_timing(const std::vector<std::pair<int, Animation>>& animated) {
  // A slide without animation gets no timing element at all.
  if (animated.empty()) return {};
  // Ids 1 and 2 belong to the root and the main sequence in the frame at the end. All other time
  // nodes draw from this counter, as their ids must be unique within the slide.
  int ctn = 3;
  std::string effects;
  for (auto [spid, anim] : animated) {
    const bool fly = anim == Animation::FlyIn;
    // Ids are taken from the outside in. The first shape gets 3, 4 and 5 here and 6 for its
    // visibility change, so a following shape starts at 7, or at 9 after a FlyIn, which uses two
    // more.
    const int outer = ctn++, inner = ctn++, effect = ctn++;
    // This step turns the shape visible when its effect starts, and every animation needs it. For
    // anything other than FlyIn it is the whole effect.
    std::string behaviours = fmt::format(
        "<p:set><p:cBhvr><p:cTn id=\"{}\" dur=\"1\" fill=\"hold\"><p:stCondLst><p:cond delay=\"0\"/></p:stCondLst>"
        "</p:cTn><p:tgtEl><p:spTgt spid=\"{}\"/></p:tgtEl><p:attrNameLst><p:attrName>style.visibility</p:attrName>"
        "</p:attrNameLst></p:cBhvr><p:to><p:strVal val=\"visible\"/></p:to></p:set>",
        ctn++, spid);
    if (fly) {
      for (auto [attr, from] : {std::pair{"ppt_x", "#ppt_x"}, std::pair{"ppt_y", "1+#ppt_h/2"}}) {
        behaviours += fmt::format(
            "<p:anim calcmode=\"lin\" valueType=\"num\"><p:cBhvr additive=\"base\"><p:cTn id=\"{}\" dur=\"500\" "
            "fill=\"hold\"/><p:tgtEl><p:spTgt spid=\"{}\"/></p:tgtEl><p:attrNameLst><p:attrName>{}</p:attrName>"
            "</p:attrNameLst></p:cBhvr><p:tavLst><p:tav tm=\"0\"><p:val><p:strVal val=\"{}\"/></p:val></p:tav>"
            "<p:tav tm=\"100000\"><p:val><p:strVal val=\"#{}\"/></p:val></p:tav></p:tavLst></p:anim>",
            ctn++, spid, attr, from, attr);
      }
    }
    // Three nested time nodes per shape. The outer one has an indefinite delay, so it waits for
    // the next click; the other two start at once with it. The shapes appear in the order of the
    // list, which is their z order.
    effects += fmt::format(
        "<p:par><p:cTn id=\"{}\" fill=\"hold\"><p:stCondLst><p:cond delay=\"indefinite\"/></p:stCondLst><p:childTnLst>"
        "<p:par><p:cTn id=\"{}\" fill=\"hold\"><p:stCondLst><p:cond delay=\"0\"/></p:stCondLst><p:childTnLst>"
        "<p:par><p:cTn id=\"{}\" presetID=\"{}\" presetClass=\"entr\" presetSubtype=\"{}\" fill=\"hold\" "
        "nodeType=\"clickEffect\"><p:stCondLst><p:cond delay=\"0\"/></p:stCondLst><p:childTnLst>{}</p:childTnLst>"
        "</p:cTn></p:par></p:childTnLst></p:cTn></p:par></p:childTnLst></p:cTn></p:par>",
        outer, inner, effect, fly ? 2 : 1, fly ? 8 : 0, behaviours);
  }
  return fmt::format(
      "<p:timing><p:tnLst><p:par><p:cTn id=\"1\" dur=\"indefinite\" restart=\"never\" nodeType=\"tmRoot\"><p:childTnLst>"
      "<p:seq concurrent=\"1\" nextAc=\"seek\"><p:cTn id=\"2\" dur=\"indefinite\" nodeType=\"mainSeq\"><p:childTnLst>{}"
      "</p:childTnLst></p:cTn><p:prevCondLst><p:cond evt=\"onPrev\" delay=\"0\"><p:tgtEl><p:sldTgt/></p:tgtEl></p:cond>"
      "</p:prevCondLst><p:nextCondLst><p:cond evt=\"onNext\" delay=\"0\"><p:tgtEl><p:sldTgt/></p:tgtEl></p:cond>"
      "</p:nextCondLst></p:seq></p:childTnLst></p:cTn></p:par></p:tnLst></p:timing>\n",
      effects);
}

// The extension only shapes the file name, since each media part also gets its own content type
// entry. Unknown types are stored as bin.
std::string_view wr_media_extension(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpeg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/svg+xml") return "svg";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/webp") return "webp";
  if (mime == "image/tiff") return "tiff";
  return "bin";
}

// A MIME type as a content type may carry it; anything else is opaque.
std::string wr_content_type(std::string_view mime) {
  // A parameter such as a charset brings in a semicolon or a space, neither of which passes the
  // loop, so such a type is stored as opaque.
  if (mime.empty() || mime.find('/') == std::string_view::npos) return "application/octet-stream";
  for (char c : mime)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '+' || c == '-'))
      return "application/octet-stream";
  return std::string(mime);
}

// Common beginning of the content types of the office parts; the call sites append the rest.
constexpr std::string_view kCt = "application/vnd.openxmlformats-officedocument.";

}  // namespace

// Builds the package in two stages. The loop over the slides fills tail with their parts and
// collects the content types, relationships, authors and media names; the deck-wide parts are then
// written from what was collected. The archive order puts the deck-wide parts first, so nothing is
// added to entries until the loop is done. Invalid sizes or colours are replaced and do not fail
// the export; the one error returned comes from writing the archive.
PptxResult<Bytes> export_pptx(const Deck& deck, const CommentStore& comments) {
  // A width that is zero, negative or not finite would spoil the scale computed from it, so it is
  // replaced. Height is handled on its own, and one valid value is kept beside a replaced one.
  const float width = std::isfinite(deck.width) && deck.width > 0 ? deck.width : 960.0f;
  const float height = std::isfinite(deck.height) && deck.height > 0 ? deck.height : 540.0f;
  WrGeometry g;
  // Every deck is scaled to the same slide width in EMU, so twice the deck width halves the scale.
  // Heights use the same factor, which keeps the proportions until the clamp below applies.
  g.emu_per_unit = ns::kSlideEmuWidth / width;
  // The bounds are the smallest and largest slide size that the format allows.
  const auto slide_cy = wr_clamp(static_cast<double>(height) * g.emu_per_unit, 914400, 51206400);
  // Decides on the notes master in five places: its relationship, its id in the presentation, its
  // content type, its part and its theme. They must agree, or the package refers to a part that is
  // not there.
  const bool any_notes = std::any_of(deck.slides.begin(), deck.slides.end(), [](const Slide& s) { return !s.notes.empty(); });

  // Holds pointers into the comment store, which stays unchanged throughout. Within a slide the
  // comments keep the order of the store.
  std::map<std::string, std::vector<const SlideComment*>> comments_by_slide;
  for (const auto& c : comments.comments) comments_by_slide[c.slide_id].push_back(&c);
  // Position of each comment in the whole store, written into our extension so that the order
  // across slides is not lost by the grouping. With a repeated id the later position counts.
  std::unordered_map<std::string_view, std::size_t> comment_order;
  for (std::size_t i = 0; i < comments.comments.size(); ++i) comment_order[comments.comments[i].id] = i;
  std::vector<std::string> authors;
  // Numbers the authors as they first appear on the slides, and repeats the number for a known
  // name. The authors part is written after the loop because the list is complete only then.
  auto author_id = [&](const std::string& a) {
    auto it = std::find(authors.begin(), authors.end(), a);
    if (it != authors.end()) return static_cast<std::size_t>(it - authors.begin());
    authors.push_back(a);
    return authors.size() - 1;
  };
  // Comments whose slide id is not in the deck don't count, so a store holding only such comments
  // produces no comment or author parts.
  bool any_comments = false;
  for (const auto& s : deck.slides) any_comments = any_comments || comments_by_slide.contains(s.id);

  std::vector<archive::Entry> tail;  // slide, notes, chart, media and comment parts, in order
  std::vector<std::pair<std::string, std::string>> tail_types;
  // Keyed by the address of the image data, so images that share one Bytes object share one media
  // part; equal bytes held in separate objects are stored separately. The map is only looked up
  // and never iterated, so the addresses have no effect on the output.
  std::map<const Bytes*, std::string> media_names;
  std::vector<std::pair<std::string, std::string>> media_types;
  int media_count = 0, chart_count = 0, comment_parts = 0;

  std::string sld_ids;
  // rId1 is the master, which moves slide n to rId n + 1.
  std::vector<std::array<std::string, 3>> pres_rels{{"rId1", "slideMaster", "slideMasters/slideMaster1.xml"}};
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    const Slide& s = deck.slides[i];
    const std::size_t n = i + 1;
    // Slide ids start at 256, the lowest that the format allows. The section list below works them
    // out again as 256 plus the zero-based index, so both places must change together.
    sld_ids += fmt::format("<p:sldId id=\"{}\" r:id=\"rId{}\"/>", 255 + n, n + 1);
    pres_rels.push_back({fmt::format("rId{}", n + 1), "slide", fmt::format("slides/slide{}.xml", n)});

    std::vector<std::array<std::string, 3>> rels;
    // Number 3 is the Blank layout, used when the slide's layout has no entry in kLayouts.
    std::size_t layout_index = 3;
    for (std::size_t k = 0; k < 5; ++k)
      if (kLayouts[k].layout == s.layout) layout_index = k + 1;
    rels.push_back({"rId1", "slideLayout", fmt::format("../slideLayouts/slideLayout{}.xml", layout_index)});

    std::string shapes;
    std::vector<std::pair<int, Animation>> animated;
    // Id 1 is the tree's own group. The same id goes into the shape and into the animated list,
    // which is how the timing finds its target.
    int shape_id = 2;
    // Going through the objects by z order matters, as the order within the tree is the stacking
    // order: a later shape covers an earlier one.
    for (const SlideObject* o : s.objects_by_z()) {
      const int id = shape_id++;
      if (meta_of(*o).animation != Animation::None) animated.emplace_back(id, meta_of(*o).animation);
      switch (kind_of(*o)) {
        case ObjectKind::Text: shapes += wr_textbox(id, std::get<TextBox>(*o), *o, g); break;
        case ObjectKind::Shape: shapes += wr_shape(id, std::get<ShapeObj>(*o), *o, g); break;
        case ObjectKind::Table: shapes += wr_table(id, std::get<TableObj>(*o), *o, g); break;
        case ObjectKind::Image: {
          const auto& img = std::get<ImageObj>(*o);
          const Bytes* key = &img.bytes();
          std::string& media = media_names[key];
          // An empty name means that these bytes have not been seen before. The first image to use
          // them decides the extension and content type for all that share them.
          if (media.empty()) {
            media = fmt::format("image{}.{}", ++media_count, wr_media_extension(img.mime));
            tail.push_back({"ppt/media/" + media, std::string(key->begin(), key->end())});
            media_types.emplace_back("/ppt/media/" + media, wr_content_type(img.mime));
          }
          // Relationship ids follow the size of the list, so they must be computed right before
          // the push. With the layout at rId1, the first image or chart of a slide gets rId2.
          const std::string rid = fmt::format("rId{}", rels.size() + 1);
          rels.push_back({rid, "image", "../media/" + media});
          shapes += wr_picture(id, img, *o, g, rid);
          break;
        }
        case ObjectKind::Chart: {
          // Charts are numbered across the whole deck, and each chart object gets a part of its
          // own.
          const std::string part = fmt::format("chart{}.xml", ++chart_count);
          tail_types.emplace_back("/ppt/charts/" + part, std::string(kCt) + "drawingml.chart+xml");
          const std::string rid = fmt::format("rId{}", rels.size() + 1);
          rels.push_back({rid, "chart", "../charts/" + part});
          shapes += wr_frame(id, *o, g, ns::kChartUri,
                             fmt::format("<c:chart xmlns:c=\"{}\" r:id=\"{}\"/>", ns::kC, rid));
          tail.push_back({"ppt/charts/" + part, wr_chart_part(std::get<ChartObj>(*o).chart)});
          break;
        }
      }
    }

    // The children of the slide follow a fixed sequence: content, colour map, transition, timing,
    // extensions. Moving one of the blocks below would break the schema.
    std::string xml = wr_root("p:sld", s.hidden ? " show=\"0\"" : "");
    xml += "<p:cSld>";
    if (s.background)
      xml += "<p:bg><p:bgPr>" + wr_fill(*s.background) + "<a:effectLst/></p:bgPr></p:bg>";
    xml += "<p:spTree>\n";
    xml += kTreeHeader;
    xml += shapes;
    xml += "</p:spTree></p:cSld>\n<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n";
    switch (s.transition) {
      // Morph has no counterpart among these plain transitions and is shown as a fade. The
      // extension at the end of the slide keeps the real name.
      case Transition::Fade:
      case Transition::Morph: xml += "<p:transition spd=\"med\"><p:fade/></p:transition>\n"; break;
      case Transition::Push: xml += "<p:transition spd=\"med\"><p:push dir=\"u\"/></p:transition>\n"; break;
      case Transition::None: break;
    }
    xml += wr_timing(animated);
    xml += fmt::format("<p:extLst><p:ext uri=\"{}\"><q:slide xmlns:q=\"{}\" transition=\"{}\"/></p:ext></p:extLst>\n",
                       ns::kOwnExt, ns::kOwnNs, transition_name(s.transition));
    xml += "</p:sld>";

    std::string notes_part;
    // Notes parts take the slide's number and not a count of their own, so notes on slides 1 and 3
    // give notesSlide1 and notesSlide3. Comment parts are counted one after the other instead.
    if (!s.notes.empty()) {
      const std::string rid = fmt::format("rId{}", rels.size() + 1);
      rels.push_back({rid, "notesSlide", fmt::format("../notesSlides/notesSlide{}.xml", n)});
      notes_part = wr_root("p:notes") + "<p:cSld><p:spTree>\n" + std::string(kTreeHeader) +
                   "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Slide Image\"/><p:cNvSpPr><a:spLocks noGrp=\"1\" "
                   "noRot=\"1\" noChangeAspect=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"sldImg\"/></p:nvPr></p:nvSpPr>"
                   "<p:spPr/></p:sp>\n<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Notes\"/><p:cNvSpPr><a:spLocks "
                   "noGrp=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/>"
                   "<p:txBody><a:bodyPr/><a:lstStyle/>" +
                   wr_paragraphs(s.notes, "l", "", "") +
                   "</p:txBody></p:sp>\n</p:spTree></p:cSld>\n<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n"
                   "</p:notes>";
    }
    std::string comment_part;
    if (auto it = comments_by_slide.find(s.id); it != comments_by_slide.end()) {
      const std::string rid = fmt::format("rId{}", rels.size() + 1);
      ++comment_parts;
      rels.push_back({rid, "comments", fmt::format("../comments/comment{}.xml", comment_parts)});
      // Each entry gives the standard fields first and then, in our extension, the id, the place
      // in the store, the unscaled position and the resolved flag. The date is a constant, since a
      // clock reading would make two exports of one deck differ.
      comment_part = wr_root("p:cmLst");
      std::size_t idx = 0;
      for (const SlideComment* c : it->second) {
        comment_part += fmt::format(
            "<p:cm authorId=\"{}\" dt=\"1980-01-01T00:00:00.000\" idx=\"{}\"><p:pos x=\"{}\" y=\"{}\"/><p:text>{}"
            "</p:text><p:extLst><p:ext uri=\"{}\"><q:comment xmlns:q=\"{}\" id=\"{}\" order=\"{}\" x=\"{}\" y=\"{}\" "
            "resolved=\"{}\"/></p:ext></p:extLst></p:cm>\n",
            author_id(c->author), ++idx, wr_clamp(c->x * 8.0, INT32_MIN, INT32_MAX), wr_clamp(c->y * 8.0, INT32_MIN, INT32_MAX),
            wr_e(c->text), ns::kOwnExt, ns::kOwnNs, wr_e(c->id), comment_order[c->id], c->x, c->y,
            c->resolved ? 1 : 0);
      }
      comment_part += "</p:cmLst>";
    }
    // The string is moved away, so nothing may be added to the slide after this line. Media and
    // charts of the slide are already in tail and come before it in the archive.
    tail.push_back({fmt::format("ppt/slides/slide{}.xml", n), std::move(xml)});
    tail.push_back({fmt::format("ppt/slides/_rels/slide{}.xml.rels", n), wr_rels(rels)});
    tail_types.emplace_back(fmt::format("/ppt/slides/slide{}.xml", n), std::string(kCt) + "presentationml.slide+xml");
    // The notes point back at the slide while the slide points at the notes; the format wants both
    // directions, besides the link to the notes master.
    if (!notes_part.empty()) {
      tail.push_back({fmt::format("ppt/notesSlides/notesSlide{}.xml", n), std::move(notes_part)});
      tail.push_back({fmt::format("ppt/notesSlides/_rels/notesSlide{}.xml.rels", n),
                      wr_rels({{"rId1", "notesMaster", "../notesMasters/notesMaster1.xml"},
                               {"rId2", "slide", fmt::format("../slides/slide{}.xml", n)}})});
      tail_types.emplace_back(fmt::format("/ppt/notesSlides/notesSlide{}.xml", n),
                              std::string(kCt) + "presentationml.notesSlide+xml");
    }
    if (!comment_part.empty()) {
      // comment_parts still holds the number given to this slide above, as it is raised only once
      // per slide that has comments.
      tail.push_back({fmt::format("ppt/comments/comment{}.xml", comment_parts), std::move(comment_part)});
      tail_types.emplace_back(fmt::format("/ppt/comments/comment{}.xml", comment_parts),
                              std::string(kCt) + "presentationml.comments+xml");
    }
  }
  // These ids are words and not numbers, so they cannot clash with the numbered ids of the slides,
  // however many there are.
  pres_rels.push_back({"rIdTheme", "theme", "theme/theme1.xml"});
  if (any_notes) pres_rels.push_back({"rIdNotesMaster", "notesMaster", "notesMasters/notesMaster1.xml"});
  if (any_comments) pres_rels.push_back({"rIdAuthors", "commentAuthors", "commentAuthors.xml"});

  // The presentation part.
  std::string pres = wr_root("p:presentation", " saveSubsetFonts=\"1\"");
  // The lists of masters, notes masters and slides and the two sizes must stand in this order in
  // the part.
  pres += "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>\n";
  if (any_notes) pres += "<p:notesMasterIdLst><p:notesMasterId r:id=\"rIdNotesMaster\"/></p:notesMasterIdLst>\n";
  pres += "<p:sldIdLst>" + sld_ids + "</p:sldIdLst>\n";
  // The width is a literal and must match kSlideEmuWidth, from which the scale of all objects was
  // derived.
  pres += fmt::format("<p:sldSz cx=\"12192000\" cy=\"{}\"/>\n<p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n", slide_cy);
  // Sections are written twice: in the extension that PowerPoint reads, as lists of slide ids, and
  // in our own, as start index and collapsed flag.
  if (!deck.sections.empty()) {
    std::string lst = fmt::format("<p:ext uri=\"{}\"><p14:sectionLst xmlns:p14=\"{}\">", ns::kSectionExt, ns::kP14);
    std::string own = fmt::format("<p:ext uri=\"{}\"><q:sections xmlns:q=\"{}\">", ns::kOwnExt, ns::kOwnNs);
    for (std::size_t k = 0; k < deck.sections.size(); ++k) {
      const Section& sec = deck.sections[k];
      // A section runs up to the start of the next one, and the last to the end of the deck. With
      // five slides and starts at 0 and 3, the first lists ids 256 to 258 and the second 259 and
      // 260. The loop is also held to the number of slides, so a start beyond it gives an empty
      // list.
      const std::size_t end = k + 1 < deck.sections.size() ? deck.sections[k + 1].start : deck.slides.size();
      // The last group of the GUID is the section's number in twelve digits, which keeps the ids
      // distinct and the same at each export.
      lst += fmt::format("<p14:section name=\"{}\" id=\"{{6C2F0A11-0000-4000-8000-{:012}}}\"><p14:sldIdLst>",
                         wr_e(sec.name), k + 1);
      for (std::size_t i = sec.start; i < std::min(end, deck.slides.size()); ++i)
        lst += fmt::format("<p14:sldId id=\"{}\"/>", 256 + i);
      lst += "</p14:sldIdLst></p14:section>";
      own += fmt::format("<q:section start=\"{}\" collapsed=\"{}\"/>", sec.start, sec.collapsed ? 1 : 0);
    }
    pres += "<p:extLst>" + lst + "</p14:sectionLst></p:ext>" + own + "</q:sections></p:ext></p:extLst>\n";
  }
  pres += "</p:presentation>";

  // Content types.
  std::vector<std::pair<std::string, std::string>> overrides{
      {"/ppt/presentation.xml", std::string(kCt) + "presentationml.presentation.main+xml"},
      {"/ppt/slideMasters/slideMaster1.xml", std::string(kCt) + "presentationml.slideMaster+xml"}};
  for (int k = 1; k <= 5; ++k)
    overrides.emplace_back(fmt::format("/ppt/slideLayouts/slideLayout{}.xml", k),
                           std::string(kCt) + "presentationml.slideLayout+xml");
  overrides.emplace_back("/ppt/theme/theme1.xml", std::string(kCt) + "theme+xml");
  if (any_notes) {
    overrides.emplace_back("/ppt/notesMasters/notesMaster1.xml", std::string(kCt) + "presentationml.notesMaster+xml");
    overrides.emplace_back("/ppt/theme/theme2.xml", std::string(kCt) + "theme+xml");
  }
  if (any_comments)
    overrides.emplace_back("/ppt/commentAuthors.xml", std::string(kCt) + "presentationml.commentAuthors+xml");
  overrides.emplace_back("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  // The lists are emptied into overrides here and must not be used afterwards.
  for (auto& t : tail_types) overrides.push_back(std::move(t));
  for (auto& t : media_types) overrides.push_back(std::move(t));
  std::string types(kXmlHead);
  // The defaults cover the relationship parts by extension. Every other part that is written has
  // an override, since the general XML type would not tell a reader what it holds.
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  for (const auto& [part, type] : overrides)
    types += fmt::format("<Override PartName=\"{}\" ContentType=\"{}\"/>\n", wr_e(part), wr_e(type));
  types += "</Types>";

  std::vector<archive::Entry> entries;
  entries.push_back({"[Content_Types].xml", std::move(types)});
  entries.push_back({"_rels/.rels",
                     wr_rels({{"rId1", "officeDocument", "ppt/presentation.xml"},
                              {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                               "docProps/core.xml"}})});
  // Only the title is recorded. Creation and change times are left out, as they would differ from
  // run to run.
  entries.push_back(
      {"docProps/core.xml",
       fmt::format("{}<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                   "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/"
                   "terms/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<dc:title>{}</dc:title>\n"
                   "</cp:coreProperties>",
                   kXmlHead, wr_e(deck.title))});
  entries.push_back({"ppt/presentation.xml", std::move(pres)});
  entries.push_back({"ppt/_rels/presentation.xml.rels", wr_rels(pres_rels)});

  std::string layout_ids;
  std::vector<std::array<std::string, 3>> master_rels;
  for (int k = 1; k <= 5; ++k) {
    // Master and layout ids share one range that starts at 2147483648. The master takes the first,
    // so the layouts get the next five. The value does not fit in a 32-bit int, hence the LL.
    layout_ids += fmt::format("<p:sldLayoutId id=\"{}\" r:id=\"rId{}\"/>", 2147483648LL + k, k);
    master_rels.push_back({fmt::format("rId{}", k), "slideLayout", fmt::format("../slideLayouts/slideLayout{}.xml", k)});
  }
  // The layouts took rId1 to rId5, in step with the ids written into the master's layout list.
  master_rels.push_back({"rId6", "theme", "../theme/theme1.xml"});
  entries.push_back({"ppt/slideMasters/slideMaster1.xml",
                     wr_root("p:sldMaster") +
                         "<p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg><p:spTree>\n" +
                         std::string(kTreeHeader) + "</p:spTree></p:cSld>\n<p:clrMap " + std::string(kClrMap) +
                         "/>\n<p:sldLayoutIdLst>" + layout_ids + "</p:sldLayoutIdLst>\n</p:sldMaster>"});
  entries.push_back({"ppt/slideMasters/_rels/slideMaster1.xml.rels", wr_rels(master_rels)});
  // The layouts hold no placeholders of their own, just an empty tree. All that a slide shows is
  // written on the slide itself.
  for (int k = 1; k <= 5; ++k) {
    const auto& l = kLayouts[k - 1];
    entries.push_back({fmt::format("ppt/slideLayouts/slideLayout{}.xml", k),
                       wr_root("p:sldLayout", fmt::format(" type=\"{}\" preserve=\"1\"", l.type)) +
                           fmt::format("<p:cSld name=\"{}\"><p:spTree>\n", l.name) + std::string(kTreeHeader) +
                           "</p:spTree></p:cSld>\n<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n</p:sldLayout>"});
    entries.push_back({fmt::format("ppt/slideLayouts/_rels/slideLayout{}.xml.rels", k),
                       wr_rels({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})});
  }
  entries.push_back({"ppt/theme/theme1.xml", wr_theme(deck.theme)});
  if (any_notes) {
    entries.push_back({"ppt/notesMasters/notesMaster1.xml",
                       wr_root("p:notesMaster") +
                           "<p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg><p:spTree>\n" +
                           std::string(kTreeHeader) + "</p:spTree></p:cSld>\n<p:clrMap " + std::string(kClrMap) +
                           "/>\n</p:notesMaster>"});
    entries.push_back({"ppt/notesMasters/_rels/notesMaster1.xml.rels", wr_rels({{"rId1", "theme", "../theme/theme2.xml"}})});
    // The notes master gets a separate theme part with the default theme, so the deck's colours
    // and fonts do not reach the notes pages.
    entries.push_back({"ppt/theme/theme2.xml", wr_theme(Theme{})});
  }
  if (any_comments) {
    // The id is the index in authors, the same number that author_id put into the comments.
    // Initials are the first whole character of the name, so a name that starts with a multi-byte
    // letter is not cut into invalid UTF-8.
    std::string ca = wr_root("p:cmAuthorLst");
    for (std::size_t k = 0; k < authors.size(); ++k) {
      std::size_t last = 0;
      for (const auto& c : comments.comments)
        if (c.author == authors[k]) ++last;
      ca += fmt::format("<p:cmAuthor id=\"{}\" name=\"{}\" initials=\"{}\" lastIdx=\"{}\" clrIdx=\"{}\"/>\n", k,
                        wr_e(authors[k]), wr_e(wr_first_char(authors[k])), last, k % 8);
    }
    ca += "</p:cmAuthorLst>";
    entries.push_back({"ppt/commentAuthors.xml", std::move(ca)});
  }
  // Appends the parts of the slides in the order in which the loop made them; tail is not used
  // again.
  for (auto& e : tail) entries.push_back(std::move(e));

  auto bytes = archive::write_archive(entries);
  // A failure of the archive is passed on as a Zip error with the archive's own message, and no
  // partial bytes are returned.
  if (!bytes) return std::unexpected(PptxError{PptxError::Kind::Zip, bytes.error().message});
  return std::move(*bytes);
}

}  // namespace office::slides
