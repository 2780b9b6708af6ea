// DOCX bytes into a word-processing document, and plain text or Markdown
// lines into one. The document part is parsed with pugixml, which skips a
// document type declaration and expands no entities, and walked without
// recursion, so deep markup costs no stack.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include <support/encoding.hpp>

#include "office/archive.hpp"
#include "office/word/docx.hpp"

namespace office::docx {

namespace {

constexpr std::string_view kDefaultMainPartDr = "word/document.xml";

std::string ascii_lower_dr(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The main document part that the package relationships name; the usual
// name when they name none.
std::string main_part_dr(const archive::Archive& pkg) {
  if (!pkg.contains("_rels/.rels")) return std::string(kDefaultMainPartDr);
  auto rels = pkg.read_text("_rels/.rels");
  if (!rels) return std::string(kDefaultMainPartDr);
  pugi::xml_document doc;
  if (!doc.load_buffer(rels->data(), rels->size(), pugi::parse_default, pugi::encoding_utf8))
    return std::string(kDefaultMainPartDr);
  for (const auto& rel : doc.document_element().children()) {
    const std::string_view type = rel.attribute("Type").value();
    if (!type.ends_with("/officeDocument")) continue;
    std::string_view target = rel.attribute("Target").value();
    while (target.starts_with('/')) target.remove_prefix(1);
    if (!target.empty()) return std::string(target);
  }
  return std::string(kDefaultMainPartDr);
}

// Element names under the prefix the document binds to the main
// namespace (the root element's own prefix).
class NamesDr {
 public:
  explicit NamesDr(std::string_view root_name) {
    const auto colon = root_name.find(':');
    prefix_ = colon == std::string_view::npos ? std::string() : std::string(root_name.substr(0, colon + 1));
  }
  std::string q(std::string_view local) const { return prefix_ + std::string(local); }

 private:
  std::string prefix_;
};

// Element names compared once per node.
struct TagsDr {
  explicit TagsDr(const NamesDr& n)
      : body(n.q("body")), p(n.q("p")), ppr(n.q("pPr")), pstyle(n.q("pStyle")), numpr(n.q("numPr")),
        ilvl(n.q("ilvl")), r(n.q("r")), rpr(n.q("rPr")), sz(n.q("sz")), b(n.q("b")), i(n.q("i")), u(n.q("u")),
        t(n.q("t")), tab(n.q("tab")), br(n.q("br")), cr(n.q("cr")), hyperlink(n.q("hyperlink")), ins(n.q("ins")),
        smart_tag(n.q("smartTag")), sdt(n.q("sdt")), sdt_content(n.q("sdtContent")), val(n.q("val")), jc(n.q("jc")) {}
  std::string body, p, ppr, pstyle, numpr, ilvl, r, rpr, sz, b, i, u, t, tab, br, cr, hyperlink, ins, smart_tag,
      sdt, sdt_content, val, jc;
};

// ST_OnOff: no value, or any value but "0", "false" and "off", is on.
bool on_dr(const pugi::xml_node& prop, const TagsDr& tags) {
  const pugi::xml_attribute v = prop.attribute(tags.val.c_str());
  if (!v) return true;
  const std::string s = ascii_lower_dr(v.value());
  return s != "0" && s != "false" && s != "off";
}

std::optional<unsigned long long> whole_number_dr(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

style::StyleId style_from_id_dr(std::string_view id) {
  const std::string s = ascii_lower_dr(id);
  if (s.find("title") != std::string::npos) return style::StyleId::Title;
  if (s.find("heading1") != std::string::npos || s == "h1" || s == "heading 1") return style::StyleId::Heading1;
  if (s.find("heading2") != std::string::npos || s == "h2" || s == "heading 2") return style::StyleId::Heading2;
  if (s.find("heading3") != std::string::npos || s == "h3" || s == "heading 3") return style::StyleId::Heading3;
  return style::StyleId::Normal;
}

std::optional<model::Run> read_run_dr(const pugi::xml_node& r, const TagsDr& tags) {
  model::Run run;
  for (const auto& child : r.children()) {
    const std::string_view name = child.name();
    if (name == tags.t) {
      for (const auto& piece : child.children())
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) run.text += piece.value();
    } else if (name == tags.tab) {
      run.text += '\t';
    } else if (name == tags.br || name == tags.cr) {
      run.text += '\n';
    }
  }
  if (run.text.empty()) return std::nullopt;
  if (const pugi::xml_node rpr = r.child(tags.rpr.c_str())) {
    if (const pugi::xml_node sz = rpr.child(tags.sz.c_str())) {
      // Half-points; a value that is no whole number from 1 to 3276 is
      // taken as absent.
      const auto half = whole_number_dr(sz.attribute(tags.val.c_str()).value());
      if (half && *half >= 1 && *half <= 3276) run.size_pt = static_cast<float>(*half) / 2.0f;
    }
    if (const pugi::xml_node b = rpr.child(tags.b.c_str())) run.bold = on_dr(b, tags);
    if (const pugi::xml_node i = rpr.child(tags.i.c_str())) run.italic = on_dr(i, tags);
    if (const pugi::xml_node u = rpr.child(tags.u.c_str()))
      run.underline = ascii_lower_dr(u.attribute(tags.val.c_str()).value()) != "none";
  }
  return run;
}

model::Paragraph read_paragraph_dr(const pugi::xml_node& p, const TagsDr& tags) {
  model::Paragraph para;
  if (const pugi::xml_node ppr = p.child(tags.ppr.c_str())) {
    const pugi::xml_node ps = ppr.child(tags.pstyle.c_str());
    const std::string_view style_id = ps ? ps.attribute(tags.val.c_str()).value() : "";
    if (ps) para.style = style_from_id_dr(style_id);
    // A centred or right-aligned paragraph keeps its alignment; the rest
    // (left, justified, distributed) are drawn from the left.
    if (const pugi::xml_node jc = ppr.child(tags.jc.c_str())) {
      const std::string v = ascii_lower_dr(jc.attribute(tags.val.c_str()).value());
      if (v == "center") para.alignment = model::Alignment::Center;
      if (v == "right" || v == "end") para.alignment = model::Alignment::Right;
    }
    if (const pugi::xml_node numpr = ppr.child(tags.numpr.c_str())) {
      para.list_level = 1;
      if (const pugi::xml_node ilvl = numpr.child(tags.ilvl.c_str())) {
        if (const auto lvl = whole_number_dr(ilvl.attribute(tags.val.c_str()).value()))
          para.list_level = static_cast<std::uint8_t>(std::min<unsigned long long>(*lvl + 1, 255));
      }
    } else if (ps) {
      const std::string s = ascii_lower_dr(style_id);
      if (s.find("list") != std::string::npos || s.find("bullet") != std::string::npos) para.list_level = 1;
    }
  }
  // Runs directly in the paragraph and inside the containers whose text
  // is shown (links, tracked insertions, smart tags, inline content
  // controls), in document order; deletions and the rest are skipped.
  std::vector<pugi::xml_node> stack;
  for (pugi::xml_node n = p.last_child(); n; n = n.previous_sibling()) stack.push_back(n);
  while (!stack.empty()) {
    const pugi::xml_node n = stack.back();
    stack.pop_back();
    const std::string_view name = n.name();
    pugi::xml_node inner;
    if (name == tags.r) {
      if (auto run = read_run_dr(n, tags)) para.runs.push_back(std::move(*run));
      continue;
    }
    if (name == tags.hyperlink || name == tags.ins || name == tags.smart_tag || name == tags.sdt_content) inner = n;
    else if (name == tags.sdt) inner = n.child(tags.sdt_content.c_str());
    if (!inner) continue;
    for (pugi::xml_node c = inner.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  }
  return para;
}

}  // namespace

DocxResult<model::Document> import_docx(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return std::unexpected(DocxError{"not a ZIP/DOCX"});
  auto pkg = archive::Archive::open(bytes);
  if (!pkg) return std::unexpected(DocxError{pkg.error().message});
  const std::string part = main_part_dr(*pkg);
  if (!pkg->contains(part)) return std::unexpected(DocxError{"missing " + part});
  auto xml = pkg->read_text(part);
  if (!xml) return std::unexpected(DocxError{xml.error().message});
  pugi::xml_document doc;
  // A text element holding only spaces keeps them.
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
      xml->data(), xml->size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(DocxError{part + " is not XML: " + parsed.description()});
  const pugi::xml_node root = doc.document_element();
  const NamesDr names(root.name());
  const TagsDr tags(names);
  std::vector<model::Paragraph> paragraphs;
  for (const auto& child : root.child(tags.body.c_str()).children())
    if (std::string_view(child.name()) == tags.p) paragraphs.push_back(read_paragraph_dr(child, tags));
  return model::Document::from_paragraphs(std::move(paragraphs));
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
