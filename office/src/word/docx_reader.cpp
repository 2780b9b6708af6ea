// DOCX bytes into a word-processing document, and plain text or Markdown
// lines into one. The parts are parsed with pugixml, which skips a
// document type declaration and expands no entities, and the body is
// walked without recursion, so deep markup (tables in tables, controls in
// controls) costs no stack.
//
// Every character of the body a reader shows is kept: a table's cells
// become their paragraphs in reading order (row by row, cell by cell, one
// paragraph per cell paragraph, as LibreOffice's text export lists them),
// content controls, custom XML, smart tags, bidirectional runs, links and
// tracked insertions and moves give their text, a field gives its result
// and not its instruction, and deleted text is left out. What the document
// cannot hold is counted in the import report.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include <support/encoding.hpp>

#include "office/archive.hpp"
#include "office/word/docx.hpp"

namespace office::docx {

namespace {

constexpr std::string_view kDefaultMainPartDr = "word/document.xml";
constexpr std::string_view kBulletDr = "\xE2\x80\xA2 ";
// How far a style's based-on chain is followed: a loop or a longer chain
// in a hostile file ends there.
constexpr int kStyleChainDr = 32;

std::string ascii_lower_dr(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An element's name without its namespace prefix.
std::string_view local_dr(const pugi::xml_node& n) {
  const std::string_view name = n.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An attribute by its local name, whatever prefix the file binds.
pugi::xml_attribute attr_dr(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name == local) return a;
  }
  return {};
}

// A child by its local name.
pugi::xml_node child_dr(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (local_dr(c) == local) return c;
  return {};
}

std::string_view val_dr(const pugi::xml_node& n) { return attr_dr(n, "val").value(); }

// A part's text as UTF-8: a part written in UTF-16 (with its byte order
// mark, or told by its first "<"), as some tools write them, is turned into
// UTF-8; anything else must be UTF-8 already.
archive::ArchiveResult<std::string> part_text_dr(const archive::Archive& pkg, std::string_view name) {
  auto bytes = pkg.read(name);
  if (!bytes) return std::unexpected(bytes.error());
  const archive::Bytes& b = *bytes;
  const auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned>(b[i]) : 0x100u; };
  bool le = false, be = false;
  std::size_t start = 0;
  if (at(0) == 0xFF && at(1) == 0xFE) le = true, start = 2;
  else if (at(0) == 0xFE && at(1) == 0xFF) be = true, start = 2;
  else if (at(0) == '<' && at(1) == 0 && at(3) == 0) le = true;
  else if (at(0) == 0 && at(1) == '<' && at(2) == 0) be = true;
  if (!le && !be) return pkg.read_text(name);
  if ((b.size() - start) % 2 != 0) return std::unexpected(archive::ArchiveError{"not UTF-16: " + std::string(name)});
  std::string out;
  out.reserve(b.size() / 2 + 16);
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    return le ? (b[i] | (static_cast<std::uint32_t>(b[i + 1]) << 8)) : ((static_cast<std::uint32_t>(b[i]) << 8) | b[i + 1]);
  };
  for (std::size_t i = start; i < b.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= b.size()) return std::unexpected(archive::ArchiveError{"not UTF-16: " + std::string(name)});
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(archive::ArchiveError{"not UTF-16: " + std::string(name)});
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::unexpected(archive::ArchiveError{"not UTF-16: " + std::string(name)});
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool parse_xml_dr(pugi::xml_document& doc, std::string& text) {
  // A text element holding only spaces keeps them.
  return static_cast<bool>(doc.load_buffer_inplace(text.data(), text.size(),
                                                   pugi::parse_default | pugi::parse_ws_pcdata_single,
                                                   pugi::encoding_utf8));
}

// The directory part of a part name ("word/" of "word/document.xml").
std::string dir_of_dr(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relationship target as a part name: absolute targets from the package
// root, the rest from the source part's directory, "." and ".." resolved.
std::string resolve_target_dr(std::string_view base_dir, std::string_view target) {
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    const auto slash = joined.find('/', at);
    const std::string seg = joined.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The targets of the relationships in one .rels part whose type ends with
// `type_suffix`, resolved from `base_dir`.
std::vector<std::string> related_dr(const archive::Archive& pkg, const std::string& rels_part, std::string_view base_dir,
                                    std::string_view type_suffix) {
  std::vector<std::string> out;
  if (!pkg.contains(rels_part)) return out;
  auto rels = part_text_dr(pkg, rels_part);
  if (!rels) return out;
  pugi::xml_document doc;
  if (!parse_xml_dr(doc, *rels)) return out;
  for (const auto& rel : doc.document_element().children()) {
    if (!std::string_view(attr_dr(rel, "Type").value()).ends_with(type_suffix)) continue;
    if (ascii_lower_dr(attr_dr(rel, "TargetMode").value()) == "external") continue;
    const std::string_view target = attr_dr(rel, "Target").value();
    if (!target.empty()) out.push_back(resolve_target_dr(base_dir, target));
  }
  return out;
}

// The main document part that the package relationships name; the usual
// name when they name none.
std::string main_part_dr(const archive::Archive& pkg) {
  const auto named = related_dr(pkg, "_rels/.rels", "", "/officeDocument");
  return named.empty() ? std::string(kDefaultMainPartDr) : named.front();
}

// ST_OnOff: no value, or any value but "0", "false" and "off", is on.
bool on_dr(const pugi::xml_node& prop) {
  const pugi::xml_attribute v = attr_dr(prop, "val");
  if (!v) return true;
  const std::string s = ascii_lower_dr(v.value());
  return s != "0" && s != "false" && s != "off";
}

std::optional<unsigned long long> whole_number_dr(std::string_view s, int base = 10) {
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Run formatting a style or the defaults give; absent fields are kept
// from what is under them.
struct RunProps {
  std::optional<std::string> font_family;
  std::optional<float> size_pt;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;

  void over(const RunProps& o) {
    if (o.font_family) font_family = o.font_family;
    if (o.size_pt) size_pt = o.size_pt;
    if (o.bold) bold = o.bold;
    if (o.italic) italic = o.italic;
    if (o.underline) underline = o.underline;
  }
  void apply(model::Run& r) const {
    if (font_family) r.font_family = *font_family;
    if (size_pt) r.size_pt = *size_pt;
    if (bold) r.bold = *bold;
    if (italic) r.italic = *italic;
    if (underline) r.underline = *underline;
  }
};

RunProps run_props_dr(const pugi::xml_node& rpr, ImportReport* report) {
  RunProps out;
  if (!rpr) return out;
  for (const auto& c : rpr.children()) {
    const std::string_view name = local_dr(c);
    if (name == "rFonts") {
      // The face of Latin text; a theme's face is left to the default.
      const std::string_view face = attr_dr(c, "ascii").value();
      const std::string_view other = attr_dr(c, "hAnsi").value();
      if (!face.empty()) out.font_family = std::string(face);
      else if (!other.empty()) out.font_family = std::string(other);
    } else if (name == "sz") {
      // Half-points; a value that is no whole number from 1 to 3276 is
      // taken as absent.
      const auto half = whole_number_dr(val_dr(c));
      if (half && *half >= 1 && *half <= 3276) out.size_pt = static_cast<float>(*half) / 2.0f;
    } else if (name == "b") {
      out.bold = on_dr(c);
    } else if (name == "i") {
      out.italic = on_dr(c);
    } else if (name == "u") {
      out.underline = ascii_lower_dr(val_dr(c)) != "none";
    } else if (report && (name == "strike" || name == "dstrike")) {
      if (on_dr(c)) report->note(NotKept::StrikeThrough);
    } else if (report && name == "color") {
      const std::string v = ascii_lower_dr(val_dr(c));
      if (!v.empty() && v != "auto" && v != "000000") report->note(NotKept::Colour);
    } else if (report && name == "highlight") {
      if (ascii_lower_dr(val_dr(c)) != "none") report->note(NotKept::Highlight);
    }
  }
  return out;
}

// One paragraph style as the styles part defines it.
struct StyleDef {
  std::string name;
  std::string based_on;
  std::optional<unsigned long long> outline;
  std::optional<std::string> num_id;
  std::optional<unsigned long long> num_level;
  RunProps run;
};

// 1 to 9 for "heading 1" ... "heading 9" (names or ids, spaced or not),
// 0 for anything else.
unsigned heading_number_dr(std::string_view s) {
  const std::string low = ascii_lower_dr(s);
  std::string_view rest = low;
  if (rest.starts_with("heading")) rest.remove_prefix(7);
  else if (rest.starts_with("h") && rest.size() == 2) rest.remove_prefix(1);
  else return 0;
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  const auto n = whole_number_dr(rest);
  return n && *n >= 1 && *n <= 9 ? static_cast<unsigned>(*n) : 0;
}

// What a list level writes before its items.
enum class Label { Bullet, Number, None };

struct Styles {
  std::unordered_map<std::string, StyleDef> paragraph;
  RunProps defaults;
  // numId -> level -> its label.
  std::unordered_map<std::string, std::unordered_map<unsigned long long, Label>> labels;

  const StyleDef* find(const std::string& id) const {
    const auto it = paragraph.find(id);
    return it == paragraph.end() ? nullptr : &it->second;
  }
  // The style and those it is based on, nearest first.
  std::vector<const StyleDef*> chain(const std::string& id) const {
    std::vector<const StyleDef*> out;
    std::string at = id;
    for (int i = 0; i < kStyleChainDr && !at.empty(); ++i) {
      const StyleDef* s = find(at);
      if (!s || std::find(out.begin(), out.end(), s) != out.end()) break;
      out.push_back(s);
      at = s->based_on;
    }
    return out;
  }
  // A list or level the numbering part does not define is taken as
  // bulleted.
  Label label(const std::string& num_id, unsigned long long level) const {
    const auto it = labels.find(num_id);
    if (it == labels.end()) return Label::Bullet;
    const auto lvl = it->second.find(level);
    return lvl == it->second.end() ? Label::Bullet : lvl->second;
  }
};

void read_styles_dr(const archive::Archive& pkg, const std::string& part, Styles& out) {
  if (!pkg.contains(part)) return;
  auto text = part_text_dr(pkg, part);
  if (!text) return;
  pugi::xml_document doc;
  if (!parse_xml_dr(doc, *text)) return;
  const pugi::xml_node root = doc.document_element();
  if (const pugi::xml_node defaults = child_dr(root, "docDefaults"))
    out.defaults = run_props_dr(child_dr(child_dr(defaults, "rPrDefault"), "rPr"), nullptr);
  for (const auto& s : root.children()) {
    if (local_dr(s) != "style" || std::string_view(attr_dr(s, "type").value()) != "paragraph") continue;
    StyleDef def;
    def.name = val_dr(child_dr(s, "name"));
    def.based_on = val_dr(child_dr(s, "basedOn"));
    if (const pugi::xml_node ppr = child_dr(s, "pPr")) {
      if (const pugi::xml_node ol = child_dr(ppr, "outlineLvl")) def.outline = whole_number_dr(val_dr(ol));
      if (const pugi::xml_node numpr = child_dr(ppr, "numPr")) {
        def.num_id = std::string(val_dr(child_dr(numpr, "numId")));
        def.num_level = whole_number_dr(val_dr(child_dr(numpr, "ilvl")));
      }
    }
    def.run = run_props_dr(child_dr(s, "rPr"), nullptr);
    out.paragraph.emplace(attr_dr(s, "styleId").value(), std::move(def));
  }
}

void read_numbering_dr(const archive::Archive& pkg, const std::string& part, Styles& out) {
  if (!pkg.contains(part)) return;
  auto text = part_text_dr(pkg, part);
  if (!text) return;
  pugi::xml_document doc;
  if (!parse_xml_dr(doc, *text)) return;
  const auto levels_of = [](const pugi::xml_node& holder, std::unordered_map<unsigned long long, Label>& levels) {
    for (const auto& lvl : holder.children()) {
      if (local_dr(lvl) != "lvl") continue;
      const auto n = whole_number_dr(attr_dr(lvl, "ilvl").value());
      const pugi::xml_node fmt = child_dr(lvl, "numFmt");
      if (!n || !fmt) continue;
      const std::string_view f = val_dr(fmt);
      levels[*n] = f == "bullet" ? Label::Bullet : f == "none" ? Label::None : Label::Number;
    }
  };
  std::unordered_map<std::string, std::unordered_map<unsigned long long, Label>> abstract;
  const pugi::xml_node root = doc.document_element();
  for (const auto& a : root.children())
    if (local_dr(a) == "abstractNum") levels_of(a, abstract[attr_dr(a, "abstractNumId").value()]);
  for (const auto& n : root.children()) {
    if (local_dr(n) != "num") continue;
    auto levels = abstract[std::string(val_dr(child_dr(n, "abstractNumId")))];
    for (const auto& o : n.children())
      if (local_dr(o) == "lvlOverride") levels_of(o, levels);
    out.labels[attr_dr(n, "numId").value()] = std::move(levels);
  }
}

// Open complex fields, innermost last: true once a field's result has
// begun. Text shows only where every open field is in its result, so an
// instruction (and a field nested in one) is never text.
struct Fields {
  std::vector<bool> open;
  bool shown() const { return std::all_of(open.begin(), open.end(), [](bool r) { return r; }); }
};

// What a drawing, a picture or an embedded object is, for the report.
NotKept classify_graphic_dr(const pugi::xml_node& g) {
  if (local_dr(g) == "object") return NotKept::EmbeddedObject;
  const auto has = [&g](std::string_view local) {
    return static_cast<bool>(g.find_node([local](const pugi::xml_node& n) { return local_dr(n) == local; }));
  };
  if (has("txbxContent") || has("textbox")) return NotKept::TextBox;
  if (const pugi::xml_node data = g.find_node([](const pugi::xml_node& n) { return local_dr(n) == "graphicData"; })) {
    const std::string_view uri = attr_dr(data, "uri").value();
    if (uri.ends_with("/picture")) return NotKept::Picture;
    if (uri.ends_with("/chart")) return NotKept::Chart;
  }
  if (has("imagedata")) return NotKept::Picture;
  return NotKept::Drawing;
}

struct Reader {
  const Styles& styles;
  ImportReport& report;
  Fields fields;
  bool have_styles = false;
  std::size_t comment_refs = 0;
  std::size_t comment_ranges = 0;

  // A text element's characters; without xml:space="preserve" the
  // whitespace at its ends is markup, not text, as XML has it.
  void text_into(model::Run& run, const pugi::xml_node& t) {
    std::string text;
    for (const auto& piece : t.children())
      if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) text += piece.value();
    if (std::string_view(attr_dr(t, "space").value()) != "preserve") {
      const auto first = text.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) return;
      text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    }
    run.text += text;
  }

  // A code point in UTF-8 unless XML or UTF-8 cannot carry it.
  static void append_code_point(std::string& out, unsigned long long cp) {
    if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;
    support::append_utf8(out, static_cast<char32_t>(cp));
  }

  std::optional<model::Run> read_run(const pugi::xml_node& r, const RunProps& base) {
    model::Run run;
    for (const auto& child : r.children()) {
      const std::string_view name = local_dr(child);
      if (name == "fldChar") {
        const std::string_view type = attr_dr(child, "fldCharType").value();
        if (type == "begin") {
          fields.open.push_back(false);
          report.note(NotKept::FieldCode);
        } else if (type == "separate") {
          if (!fields.open.empty()) fields.open.back() = true;
        } else if (type == "end") {
          if (!fields.open.empty()) fields.open.pop_back();
        }
        continue;
      }
      if (name == "drawing" || name == "pict" || name == "object") {
        report.note(classify_graphic_dr(child));
        continue;
      }
      if (name == "AlternateContent") {
        // The same content twice, for readers of either kind: counted
        // once, from its first choice.
        for (const auto& choice : child.children()) {
          for (const auto& g : choice.children())
            if (local_dr(g) == "drawing" || local_dr(g) == "pict" || local_dr(g) == "object")
              report.note(classify_graphic_dr(g));
          break;
        }
        continue;
      }
      if (name == "footnoteReference") report.note(NotKept::Footnote);
      if (name == "endnoteReference") report.note(NotKept::Endnote);
      if (name == "commentReference") ++comment_refs;
      if (!fields.shown()) continue;
      if (name == "t") {
        text_into(run, child);
      } else if (name == "tab" || name == "ptab") {
        run.text += '\t';
      } else if (name == "br" || name == "cr") {
        const std::string_view type = attr_dr(child, "type").value();
        if (type == "page" || type == "column") report.note(NotKept::PageBreak);
        run.text += '\n';
      } else if (name == "noBreakHyphen") {
        run.text += "\xE2\x80\x91";
      } else if (name == "softHyphen") {
        run.text += "\xC2\xAD";
      } else if (name == "sym") {
        // The character as its code point: a symbol font's private-use
        // code (F0xx) stays the private-use character it names.
        if (const auto cp = whole_number_dr(attr_dr(child, "char").value(), 16)) append_code_point(run.text, *cp);
      }
    }
    if (run.text.empty()) return std::nullopt;
    base.apply(run);
    run_props_dr(child_dr(r, "rPr"), &report).apply(run);
    return run;
  }

  // A paragraph's style in the five the document has, its alignment and
  // its list level, from its own properties and its style's.
  void paragraph_props(const pugi::xml_node& ppr, model::Paragraph& para, RunProps& base) {
    base = styles.defaults;
    const pugi::xml_node ps = child_dr(ppr, "pStyle");
    const std::string style_id(val_dr(ps));
    const auto chain = styles.chain(style_id.empty() ? std::string("Normal") : style_id);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) base.over((*it)->run);

    // The heading level: a title, a "heading N" style (or one based on
    // it), or an outline level, the nearest in the chain first.
    unsigned level = 0;
    bool title = false;
    const auto look = [&](std::string_view name, std::string_view id, const std::optional<unsigned long long>& outline) {
      const std::string n = ascii_lower_dr(name), i = ascii_lower_dr(id);
      if (n == "title" || n.find("title") != std::string::npos || i.find("title") != std::string::npos) return title = true;
      if (unsigned h = std::max(heading_number_dr(name), heading_number_dr(id))) return level = h, true;
      if (outline && *outline < 9) return level = static_cast<unsigned>(*outline) + 1, true;
      return false;
    };
    bool decided = false;
    if (const pugi::xml_node ol = child_dr(ppr, "outlineLvl")) {
      const auto v = whole_number_dr(val_dr(ol));
      if (v && *v < 9) level = static_cast<unsigned>(*v) + 1, decided = true;
    }
    if (!decided && !chain.empty()) {
      std::string id = style_id;
      for (const StyleDef* s : chain) {
        if (look(s->name, id, s->outline)) break;
        id = s->based_on;
      }
    } else if (!decided && !style_id.empty()) {
      // A style the file does not define: told by its id alone.
      look("", style_id, std::nullopt);
    }
    if (title) para.style = style::StyleId::Title;
    else if (level == 1) para.style = style::StyleId::Heading1;
    else if (level == 2) para.style = style::StyleId::Heading2;
    else if (level >= 3) para.style = style::StyleId::Heading3;
    if (!title && level > 3) report.note(NotKept::DeepHeading);

    // A centred or right-aligned paragraph keeps its alignment, a left one
    // too; the rest (justified, distributed) are drawn from the left.
    if (const pugi::xml_node jc = child_dr(ppr, "jc")) {
      const std::string v = ascii_lower_dr(val_dr(jc));
      if (v == "center") para.alignment = model::Alignment::Center;
      if (v == "right" || v == "end") para.alignment = model::Alignment::Right;
      if (v == "left" || v == "start") para.alignment = model::Alignment::Left;
    }

    // The list: the paragraph's numbering, else its style's; number 0
    // takes a paragraph out of its style's list.
    std::optional<std::string> num_id;
    std::optional<unsigned long long> num_level;
    bool listed = false;
    if (const pugi::xml_node numpr = child_dr(ppr, "numPr")) {
      listed = true;
      if (const pugi::xml_node id = child_dr(numpr, "numId")) num_id = std::string(val_dr(id));
      if (const pugi::xml_node ilvl = child_dr(numpr, "ilvl")) num_level = whole_number_dr(val_dr(ilvl));
    }
    for (const StyleDef* s : chain) {
      if (listed && num_id && num_level) break;
      if (!s->num_id) continue;
      if (!num_id) num_id = s->num_id;
      if (!num_level) num_level = s->num_level;
      listed = true;
    }
    if (!listed && chain.empty() && !style_id.empty() && !have_styles) {
      const std::string s = ascii_lower_dr(style_id);
      listed = s.find("list") != std::string::npos || s.find("bullet") != std::string::npos;
    }
    if (num_id && *num_id == "0") listed = false;
    if (!listed) return;
    const unsigned long long lvl = num_level.value_or(0);
    const Label label = num_id ? styles.label(*num_id, lvl) : Label::Bullet;
    // A level without a label (outline numbering that writes none) shows
    // no list.
    if (label == Label::None) return;
    para.list_level = static_cast<std::uint8_t>(std::min<unsigned long long>(lvl + 1, 255));
    if (label == Label::Number) report.note(NotKept::NumberedList);
  }

  // Headers and footers, named by the last section's properties or by
  // those of a section ending inside the body (in a paragraph's).
  void note_section(const pugi::xml_node& sect) {
    if (child_dr(sect, "headerReference") || child_dr(sect, "footerReference"))
      report.left_out[NotKept::HeadersFooters] = 1;
  }

  model::Paragraph read_paragraph(const pugi::xml_node& p) {
    model::Paragraph para;
    RunProps base = styles.defaults;
    const pugi::xml_node ppr = child_dr(p, "pPr");
    paragraph_props(ppr, para, base);
    if (const pugi::xml_node sect = child_dr(ppr, "sectPr")) note_section(sect);
    // Runs directly in the paragraph and inside the containers whose text
    // is shown, in document order; deletions and moved-away text are
    // skipped.
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node n = p.last_child(); n; n = n.previous_sibling()) stack.push_back(n);
    while (!stack.empty()) {
      const pugi::xml_node n = stack.back();
      stack.pop_back();
      const std::string_view name = local_dr(n);
      pugi::xml_node inner;
      if (name == "r") {
        if (auto run = read_run(n, base)) para.runs.push_back(std::move(*run));
        continue;
      }
      if (name == "del" || name == "moveFrom") {
        report.note(NotKept::TrackedChange);
        continue;
      }
      if (name == "commentRangeStart") {
        ++comment_ranges;
        continue;
      }
      if (name == "oMath" || name == "oMathPara") {
        report.note(NotKept::Equation);
        continue;
      }
      if (name == "ins" || name == "moveTo") {
        report.note(NotKept::TrackedChange);
        inner = n;
      } else if (name == "hyperlink") {
        if (attr_dr(n, "id") || attr_dr(n, "anchor")) report.note(NotKept::HyperlinkTarget);
        inner = n;
      } else if (name == "sdt") {
        report.note(NotKept::ContentControl);
        inner = child_dr(n, "sdtContent");
      } else if (name == "fldSimple") {
        report.note(NotKept::FieldCode);
        inner = n;
      } else if (name == "smartTag" || name == "customXml" || name == "dir" || name == "bdo" ||
                 name == "sdtContent") {
        inner = n;
      }
      if (!inner) continue;
      for (pugi::xml_node c = inner.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
    // A field instruction ends with its paragraph (a result may go on, a
    // contents list's does): a field left open there by a broken file
    // hides no text after it.
    std::erase(fields.open, false);
    if (para.list_level > 0) {
      // The editor's list item: its bullet is the first text.
      if (para.runs.empty()) para.runs.push_back(model::Run::plain(std::string(kBulletDr)));
      else para.runs.front().text.insert(0, kBulletDr);
    }
    return para;
  }

  // The body's paragraphs in reading order: tables row by row and cell by
  // cell, nested ones where they stand, and the content of block controls,
  // custom XML and tracked insertions and moves.
  void read_body(const pugi::xml_node& body, std::vector<model::Paragraph>& out) {
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node n = body.last_child(); n; n = n.previous_sibling()) stack.push_back(n);
    while (!stack.empty()) {
      const pugi::xml_node n = stack.back();
      stack.pop_back();
      const std::string_view name = local_dr(n);
      pugi::xml_node inner;
      if (name == "p") {
        out.push_back(read_paragraph(n));
        continue;
      }
      if (name == "commentRangeStart") ++comment_ranges;
      if (name == "sectPr") note_section(n);
      if (name == "tbl") {
        report.note(NotKept::TableLayout);
        inner = n;
      } else if (name == "sdt") {
        report.note(NotKept::ContentControl);
        inner = child_dr(n, "sdtContent");
      } else if (name == "ins" || name == "moveTo") {
        report.note(NotKept::TrackedChange);
        inner = n;
      } else if (name == "del" || name == "moveFrom") {
        report.note(NotKept::TrackedChange);
      } else if (name == "tr" || name == "tc" || name == "customXml" || name == "sdtContent") {
        inner = n;
      }
      if (!inner) continue;
      for (pugi::xml_node c = inner.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
  }
};

}  // namespace

std::string ImportReport::summary() const {
  std::string out;
  for (const auto& [what, n] : left_out) {
    if (n == 0) continue;
    if (!out.empty()) out += ", ";
    const bool one = n == 1;
    switch (what) {
      case NotKept::TableLayout: out += fmt::format("{} {}", n, one ? "table's layout" : "tables' layout"); break;
      case NotKept::Picture: out += fmt::format("{} {}", n, one ? "picture" : "pictures"); break;
      case NotKept::TextBox: out += fmt::format("{} {}", n, one ? "text box" : "text boxes"); break;
      case NotKept::Chart: out += fmt::format("{} {}", n, one ? "chart" : "charts"); break;
      case NotKept::Drawing: out += fmt::format("{} {}", n, one ? "drawing" : "drawings"); break;
      case NotKept::EmbeddedObject: out += fmt::format("{} {}", n, one ? "embedded object" : "embedded objects"); break;
      case NotKept::Equation: out += fmt::format("{} {}", n, one ? "equation" : "equations"); break;
      case NotKept::HeadersFooters: out += "headers and footers"; break;
      case NotKept::Footnote: out += fmt::format("{} {}", n, one ? "footnote" : "footnotes"); break;
      case NotKept::Endnote: out += fmt::format("{} {}", n, one ? "endnote" : "endnotes"); break;
      case NotKept::Comment: out += fmt::format("{} {}", n, one ? "comment" : "comments"); break;
      case NotKept::HyperlinkTarget:
        out += fmt::format("{} {}", n, one ? "hyperlink target" : "hyperlink targets");
        break;
      case NotKept::TrackedChange: out += fmt::format("{} {}", n, one ? "tracked change" : "tracked changes"); break;
      case NotKept::FieldCode: out += fmt::format("{} {}", n, one ? "field (its result kept as text)" : "fields (their results kept as text)"); break;
      case NotKept::ContentControl:
        out += fmt::format("{} {}", n, one ? "content control (its text kept)" : "content controls (their text kept)");
        break;
      case NotKept::DeepHeading:
        out += fmt::format("{} {}", n, one ? "heading of level 4 or more (as Heading 3)" : "headings of level 4 or more (as Heading 3)");
        break;
      case NotKept::NumberedList:
        out += fmt::format("{} {}", n, one ? "numbered list item (as a bullet)" : "numbered list items (as bullets)");
        break;
      case NotKept::PageBreak:
        out += fmt::format("{} {}", n, one ? "page break (as a line break)" : "page breaks (as line breaks)");
        break;
      case NotKept::StrikeThrough: out += "strike-through"; break;
      case NotKept::Colour: out += "text colour"; break;
      case NotKept::Highlight: out += "highlighting"; break;
    }
  }
  return out;
}

DocxResult<ImportedDocument> import_docx_package(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return std::unexpected(DocxError{"not a ZIP/DOCX"});
  auto pkg = archive::Archive::open(bytes);
  if (!pkg) return std::unexpected(DocxError{pkg.error().message});
  const std::string part = main_part_dr(*pkg);
  if (!pkg->contains(part)) return std::unexpected(DocxError{"missing " + part});
  auto xml = part_text_dr(*pkg, part);
  if (!xml) return std::unexpected(DocxError{xml.error().message});
  pugi::xml_document doc;
  if (!parse_xml_dr(doc, *xml)) return std::unexpected(DocxError{part + " is not XML"});

  // The style and numbering parts the document's relationships name.
  Styles styles;
  const std::string dir = dir_of_dr(part);
  const std::string rels = dir + "_rels/" + part.substr(dir.size()) + ".rels";
  const auto style_parts = related_dr(*pkg, rels, dir, "/styles");
  const auto numbering_parts = related_dr(*pkg, rels, dir, "/numbering");
  if (!style_parts.empty()) read_styles_dr(*pkg, style_parts.front(), styles);
  if (!numbering_parts.empty()) read_numbering_dr(*pkg, numbering_parts.front(), styles);

  ImportedDocument out;
  Reader reader{styles, out.report, {}, !styles.paragraph.empty()};
  const pugi::xml_node body = child_dr(doc.document_element(), "body");
  std::vector<model::Paragraph> paragraphs;
  reader.read_body(body, paragraphs);
  // A comment is anchored by a range, a reference run or both.
  if (const std::size_t comments = std::max(reader.comment_refs, reader.comment_ranges)) out.report.note(NotKept::Comment, comments);
  out.document = model::Document::from_paragraphs(std::move(paragraphs));
  return out;
}

DocxResult<model::Document> import_docx(const std::vector<std::uint8_t>& bytes) {
  auto imported = import_docx_package(bytes);
  if (!imported) return std::unexpected(imported.error());
  return std::move(imported->document);
}

model::Document import_plain_lines(std::string_view given) {
  // Bytes that are not UTF-8 become U+FFFD, so that every character offset
  // in the document means one character.
  std::string mended;
  if (!support::is_valid_utf8(given)) mended = support::lossy_utf8(given);
  const std::string_view text = mended.empty() ? given : std::string_view(mended);
  std::vector<model::Paragraph> paragraphs;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    model::Paragraph para;
    const auto strip = [&line](std::string_view marker) {
      while (line.starts_with(marker)) line.remove_prefix(marker.size());
    };
    if (line.starts_with("# ")) {
      para.style = style::StyleId::Heading1;
      strip("# ");
    } else if (line.starts_with("## ")) {
      para.style = style::StyleId::Heading2;
      strip("## ");
    }
    para.runs.push_back(model::Run::plain(std::string(line)));
    paragraphs.push_back(std::move(para));
  }
  return model::Document::from_paragraphs(std::move(paragraphs));
}

}  // namespace office::docx
