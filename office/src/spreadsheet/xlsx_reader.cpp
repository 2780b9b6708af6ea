// Reading an XLSX package: every XML part through pugixml, elements and
// attributes matched by their namespace (whatever prefix a writer chose),
// each part read and parsed once however many sheets name it, and every
// failure to read a part an error rather than an empty sheet.
#include <fmt/format.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include <formula_engine/formula.hpp>
#include <formula_engine/workbook.hpp>

#include "office/spreadsheet/sheet_io.hpp"

namespace office::spreadsheet {

namespace {

namespace fe = formula_engine;

// None, Undeclared and Other are different outcomes. None is a name bound to no namespace, which
// is_xr accepts as a match for whatever was expected. Undeclared is a prefix with no declaration
// in reach, and Other is a declared URI that the reader has no use for; is_xr refuses both.
enum class NsXr : std::uint8_t { None, Main, Rel, PkgRel, Drawing, Chart, DrawMain, X14, Xm, Undeclared, Other };

// The transitional and strict URIs of a namespace map to one value, so later code does not need to
// know which flavour a file is. The comparison is exact. An empty URI would come out as Other, so
// callers turn an empty default declaration into None before they get here.
NsXr ns_of_uri_xr(std::string_view uri) {
  if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
      uri == "http://purl.oclc.org/ooxml/spreadsheetml/main")
    return NsXr::Main;
  if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
      uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
    return NsXr::Rel;
  if (uri == "http://schemas.openxmlformats.org/package/2006/relationships") return NsXr::PkgRel;
  if (uri == "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" ||
      uri == "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing")
    return NsXr::Drawing;
  if (uri == "http://schemas.openxmlformats.org/drawingml/2006/chart" ||
      uri == "http://purl.oclc.org/ooxml/drawingml/chart")
    return NsXr::Chart;
  if (uri == "http://schemas.openxmlformats.org/drawingml/2006/main" || uri == "http://purl.oclc.org/ooxml/drawingml/main")
    return NsXr::DrawMain;
  if (uri == "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main") return NsXr::X14;
  if (uri == "http://schemas.microsoft.com/office/excel/2006/main") return NsXr::Xm;
  return NsXr::Other;
}

// "x:row" gives {"x", "row"} and "row" gives {"", "row"}. Both halves are views into the argument,
// so they last no longer than the name they were cut from.
std::pair<std::string_view, std::string_view> split_name_xr(std::string_view qname) {
  const auto colon = qname.find(':');
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// The prefixes of a part whose only namespace declarations are on its root
// element, as that element binds them: most parts, whose every name then
// resolves without a walk over its ancestors' attributes.
struct FlatNsXr {
  // Identifies the part: a node belongs to this entry when its topmost element is this one.
  pugi::xml_node root;
  std::vector<std::pair<std::string, NsXr>> prefixes;  // "" for the default namespace
};
// Points at the package's vector itself rather than at a copy, so parts parsed later show up
// without resetting it. FlatScopeXr sets it for the length of an import. When it is null, every
// lookup walks the ancestors.
thread_local const std::vector<FlatNsXr>* g_flat_xr = nullptr;

// The namespace a prefix (empty: the default one) has at a node, from the
// nearest declaration among the node and its ancestors.
NsXr resolve_prefix_xr(pugi::xml_node n, std::string_view prefix) {
  if (g_flat_xr && !g_flat_xr->empty()) {
    pugi::xml_node top = n;
    // The climb stops below the document node, which is no element, so top ends as the part's root
    // element.
    for (pugi::xml_node up = top.parent(); up && up.type() == pugi::node_element; up = up.parent()) top = up;
    for (const auto& f : *g_flat_xr) {
      if (f.root != top) continue;
      for (const auto& [p, ns] : f.prefixes)
        if (p == prefix) return ns;
      // A flat part declares nothing below its root, so a prefix missing from the list is known to
      // be undeclared and the walk below can be skipped.
      return prefix.empty() ? NsXr::None : NsXr::Undeclared;
    }
  }
  for (; n && n.type() == pugi::node_element; n = n.parent()) {
    for (const pugi::xml_attribute a : n.attributes()) {
      const std::string_view an = a.name();
      if (!an.starts_with("xmlns")) continue;
      // The length test settles which declaration this is before any text is compared. The default
      // one is exactly "xmlns", 5 characters; for the prefix "x14" the attribute must be 3 + 6 = 9
      // long, "xmlns:x14". An empty default declaration takes the namespace away again and so
      // gives None, not Other.
      if (prefix.empty() ? an.size() == 5 : (an.size() == prefix.size() + 6 && an[5] == ':' && an.substr(6) == prefix))
        return an.size() == 5 && a.value()[0] == '\0' ? NsXr::None : ns_of_uri_xr(a.value());
    }
  }
  return prefix.empty() ? NsXr::None : NsXr::Undeclared;
}

// Whether an element is `local` in namespace `ns`. An element in no
// namespace at all is taken for the one expected, as hand-made packages
// often leave the declaration out.
bool is_xr(pugi::xml_node n, NsXr ns, std::string_view local) {
  if (n.type() != pugi::node_element) return false;
  const auto [prefix, name] = split_name_xr(n.name());
  // The local name is compared first because it is cheap; the prefix may need a walk up to the
  // root and is resolved just for names that already fit.
  if (name != local) return false;
  const NsXr got = resolve_prefix_xr(n, prefix);
  return got == ns || got == NsXr::None;
}

// Looks at direct children and gives the first match, or a null node. A null parent simply has no
// children, so calls can be nested without testing each step.
pugi::xml_node child_xr(pugi::xml_node n, NsXr ns, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (is_xr(c, ns, local)) return c;
  return {};
}

// Calls f in document order. The style and author tables depend on that, since the file refers to
// their entries by position among the matching elements.
template <typename F>
void each_child_xr(pugi::xml_node n, NsXr ns, std::string_view local, F&& f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (is_xr(c, ns, local)) f(c);
}

// Names of one part matched by namespace as is_xr does; in a part whose
// declarations are all on its root, each prefix's namespace is looked up
// once, not from every element.
class MatcherXr {
 public:
  // Takes any node of the part and climbs to its root to find the part's flat entry. The pointer
  // kept is into the package's vector, which may move when another part is parsed and is emptied
  // by release(), so a matcher must not be used across either.
  explicit MatcherXr(pugi::xml_node any) {
    if (!g_flat_xr) return;
    pugi::xml_node top = any;
    for (pugi::xml_node up = top.parent(); up && up.type() == pugi::node_element; up = up.parent()) top = up;
    for (const auto& f : *g_flat_xr)
      if (f.root == top) flat_ = &f;
  }

  bool is(pugi::xml_node n, NsXr ns, std::string_view local) const {
    if (n.type() != pugi::node_element) return false;
    // Without a flat entry the answer comes from is_xr, so both paths follow the same matching
    // rule and differ in cost.
    if (!flat_) return is_xr(n, ns, local);
    const auto [prefix, name] = split_name_xr(n.name());
    if (name != local) return false;
    // The starting value is the answer for a prefix the root does not bind: no namespace for an
    // unprefixed name, Undeclared for a prefixed one.
    NsXr got = prefix.empty() ? NsXr::None : NsXr::Undeclared;
    for (const auto& [p, v] : flat_->prefixes)
      if (p == prefix) got = v;
    return got == ns || got == NsXr::None;
  }

  pugi::xml_node child(pugi::xml_node n, NsXr ns, std::string_view local) const {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (is(c, ns, local)) return c;
    return {};
  }

 private:
  const FlatNsXr* flat_ = nullptr;
};

// An unqualified attribute.
std::optional<std::string_view> attr_xr(pugi::xml_node n, std::string_view local) {
  // The whole name must match, so asking for "id" does not find "r:id". The optional keeps an
  // absent attribute apart from an empty one. The view points into the parsed text and must be
  // copied if it is to outlive the package's buffers.
  for (const pugi::xml_attribute a : n.attributes())
    if (local == a.name()) return std::string_view(a.value());
  return std::nullopt;
}

// An attribute in a namespace, by whatever prefix the part bound to it.
std::optional<std::string_view> attr_ns_xr(pugi::xml_node n, NsXr ns, std::string_view local) {
  for (const pugi::xml_attribute a : n.attributes()) {
    const auto [prefix, name] = split_name_xr(a.name());
    // Unprefixed attributes are passed over because a default namespace does not apply to
    // attributes in XML. The "xmlns" prefix marks declarations, not data.
    if (prefix.empty() || prefix == "xmlns" || name != local) continue;
    const NsXr got = resolve_prefix_xr(n, prefix);
    // An undeclared r: prefix is read as the relationships one.
    if (got == ns || (got == NsXr::Undeclared && ns == NsXr::Rel && prefix == "r")) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::string_view trim_xr(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool hex_digit_xr(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Writes one to three bytes, enough for the caller's four hex digits, whose highest value is FFFF.
// For example 20AC becomes E2 82 AC: 2 in the first byte, then 02 and 2C as the two six-bit
// groups.
void append_utf8_xr(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Spreadsheet text escapes a character XML cannot carry as _xHHHH_.
std::string decode_escapes_xr(std::string_view s) {
  // Text without the marker, the usual case, is returned without the character loop.
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The bound i + 6 keeps the last index tested, the closing underscore, inside the text. The
    // four digits are checked here, so stoul below has nothing it could throw on.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && hex_digit_xr(s[i + 2]) && hex_digit_xr(s[i + 3]) &&
        hex_digit_xr(s[i + 4]) && hex_digit_xr(s[i + 5]) && s[i + 6] == '_') {
      const auto cp = static_cast<std::uint32_t>(std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16));
      // A surrogate half is no character by itself and has no valid UTF-8 form, so its escape is
      // left in the text as written.
      if (cp < 0xD800 || cp > 0xDFFF) {
        append_utf8_xr(out, cp);
        // Scanning resumes after the seven characters of the escape, so its result is not decoded
        // again. "_x005F_x000D_" becomes the literal text "_x000D_": the first escape yields an
        // underscore, and the remaining "x000D_" no longer starts with one.
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The character data directly inside an element: kept in the element
// itself when it is all the element holds (a node less for every value).
std::string text_of_xr(pugi::xml_node n) {
  // parse_embed_pcdata stores an element's leading text as the element's own value, so that comes
  // first and later text or CDATA children follow in document order. A null node gives an empty
  // string, which lets callers pass the result of child_xr unchecked.
  std::string out = n.type() == pugi::node_element ? n.value() : "";
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

// A string item (<si>, <is>, a comment's <text>): its own <t> and every
// run's <t>; phonetic runs (<rPh>) are a reading aid, not the text.
std::string string_item_xr(pugi::xml_node item, const MatcherXr& m) {
  std::string out;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (m.is(c, NsXr::Main, "t")) {
      out += text_of_xr(c);
    } else if (m.is(c, NsXr::Main, "r")) {
      for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
        if (m.is(t, NsXr::Main, "t")) out += text_of_xr(t);
    }
  }
  // The runs are joined first and decoded once: runs "Ab" and "cd" give "Abcd".
  return decode_escapes_xr(out);
}

// For single items. Building the matcher climbs to the root each time, so loops over many items
// pass in one of their own.
std::string string_item_xr(pugi::xml_node item) { return string_item_xr(item, MatcherXr(item)); }

std::optional<std::uint32_t> parse_u32_xr(std::string_view s) {
  s = trim_xr(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // The largest 32-bit value has ten digits. Refusing longer text here keeps the 64-bit sum below
  // from overflowing and leaves just the range test after the loop. Leading zeros count towards
  // the ten.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<double> parse_double_xr(std::string_view s) {
  auto x = fe::parse_decimal(trim_xr(s));
  // Infinite and not-a-number results are refused along with unreadable text, so a caller that
  // gets a value can do arithmetic on it at once.
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// An absent attribute counts as false. Where the format's default is true, as for a protection's
// locked, the caller has to test for presence first.
bool truthy_xr(std::optional<std::string_view> v) { return v && (trim_xr(*v) == "1" || trim_xr(*v) == "true"); }

// A cell reference ("B7", "$B$7") within the sheet.
std::optional<CellAddr> parse_cell_xr(std::string_view r) {
  r = trim_xr(r);
  std::size_t i = 0;
  if (i < r.size() && r[i] == '$') ++i;
  std::uint64_t col = 0;
  const std::size_t start = i;
  while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
    const char c = static_cast<char>(r[i] >= 'a' ? r[i] - 32 : r[i]);
    // Column letters are digits from 1 to 26 in base 26: "B" is 2 and "AA" is 1 * 26 + 1 = 27.
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    // Checked after each letter, so a long run of letters is refused before the number can
    // overflow.
    if (col > fe::kMaxCols) return std::nullopt;
    ++i;
  }
  // At least one letter is required, so a row alone, such as "7", is no cell.
  if (i == start) return std::nullopt;
  if (i < r.size() && r[i] == '$') ++i;
  // Everything after the letters has to be the row number, so "B" and "B7:C9" are both refused.
  // Rows count from 1.
  auto row = parse_u32_xr(r.substr(i));
  if (!row || *row == 0 || *row > fe::kMaxRows) return std::nullopt;
  return CellAddr{*row, static_cast<std::uint32_t>(col)};
}

std::optional<RangeAddr> parse_range_xr(std::string_view r) {
  r = trim_xr(r);
  // The sheet name is dropped: "Data!$A$1:$B$4" is read as A1:B4. The last "!" is taken because a
  // quoted sheet name may hold one itself. A caller that needs the sheet must get it elsewhere.
  if (auto bang = r.rfind('!'); bang != std::string_view::npos) r = r.substr(bang + 1);
  const auto colon = r.find(':');
  // Without a colon substr takes the whole text, and the single cell becomes a range with both
  // corners on it.
  auto a = parse_cell_xr(r.substr(0, colon));
  if (!a) return std::nullopt;
  if (colon == std::string_view::npos) return RangeAddr{*a, *a};
  auto b = parse_cell_xr(r.substr(colon + 1));
  if (!b) return std::nullopt;
  return RangeAddr{*a, *b}.normalized();
}

// The first range of a space-separated list.
std::optional<RangeAddr> first_range_xr(std::string_view sqref) {
  sqref = trim_xr(sqref);
  return parse_range_xr(sqref.substr(0, sqref.find(' ')));
}

// "FF112233" or "112233" as "#112233".
std::optional<std::string> rgb_xr(pugi::xml_node color) {
  if (!color) return std::nullopt;
  auto rgb = attr_xr(color, "rgb");
  if (!rgb) return std::nullopt;
  std::string_view v = trim_xr(*rgb);
  // Eight digits carry the alpha pair in front, which the workbook's "#rrggbb" form has no room
  // for. Any other length fails the test that follows. The digits keep the case they were written
  // in.
  if (v.size() == 8) v.remove_prefix(2);
  if (v.size() != 6 || !std::all_of(v.begin(), v.end(), hex_digit_xr)) return std::nullopt;
  return "#" + std::string(v);
}

// Parts: read with the package's budget, parsed in place.
class PackageXr {
 public:
  explicit PackageXr(archive::Archive zip) : zip_(std::move(zip)) {}
  bool contains(std::string_view name) const { return zip_.contains(name); }
  const archive::Archive& zip() const { return zip_; }

  // The part parsed; a part the package lacks is an error when required,
  // an empty document otherwise.
  SheetResult<std::shared_ptr<pugi::xml_document>> parse(const std::string& name, bool required) {
    auto doc = std::make_shared<pugi::xml_document>();
    if (!zip_.contains(name)) {
      if (required) return std::unexpected(SheetError::engine("missing part " + name));
      // This document has no root element. Callers of optional parts test for the root, or let
      // lookups on the null node come back empty.
      return doc;
    }
    auto text = read(name);
    if (!text) return std::unexpected(text.error());
    return parse_text(name, std::move(*text));
  }

  SheetResult<std::string> read(const std::string& name) {
    // The size the archive declares is held against the budget before unpacking, so a part too
    // large for it is refused without its text being produced.
    const std::uint64_t declared = zip_.entry_size(name);
    if (used_ + declared > kMaxPackageText)
      return std::unexpected(SheetError::engine(fmt::format("workbook too large: its parts hold more than {} MiB",
                                                            kMaxPackageText >> 20)));
    auto t = zip_.read_text(name);
    if (!t) return std::unexpected(SheetError::engine(fmt::format("cannot read {}: {}", name, t.error().message)));
    // Adds the real length of the text, and does so once the read has succeeded. Every part read
    // counts, whether it is a sheet, relationships, styles or a chart.
    used_ += t->size();
    return std::move(*t);
  }

  SheetResult<std::shared_ptr<pugi::xml_document>> parse_text(const std::string& name, std::string text) {
    auto doc = std::make_shared<pugi::xml_document>();
    // Parsing in place leaves the document's names and values pointing into this text, so the text
    // has to stay here for as long as nodes are read. Keeping the document alone would not be
    // enough.
    buffers_.push_back(std::move(text));
    std::string& buf = buffers_.back();
    // An empty part counts as a document without a root. pugixml would report an error for an
    // empty buffer.
    if (buf.empty()) return doc;
    // Must come before the load, which rewrites the buffer as it parses: it writes terminators
    // into it and decodes entities in place.
    const bool flat = declares_on_root_only(buf);
    // parse_ws_pcdata_single keeps text made of spaces when it is all an element holds, so a
    // string of one blank survives while indentation between elements is dropped.
    // parse_embed_pcdata is what text_of_xr relies on when it reads an element's own value.
    const auto r = doc->load_buffer_inplace(buf.data(), buf.size(), pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata,
                                            pugi::encoding_utf8);
    if (!r) return std::unexpected(SheetError::engine(fmt::format("{} is not well-formed XML: {} at byte {}", name,
                                                                  r.description(), r.offset)));
    if (flat) {
      FlatNsXr f{doc->document_element(), {}};
      for (const pugi::xml_attribute a : f.root.attributes()) {
        const std::string_view an = a.name();
        // Follows the same rule as resolve_prefix_xr, with an empty default declaration meaning no
        // namespace, so the fast path and the walk agree.
        if (an == "xmlns") f.prefixes.emplace_back("", a.value()[0] ? ns_of_uri_xr(a.value()) : NsXr::None);
        else if (an.starts_with("xmlns:")) f.prefixes.emplace_back(std::string(an.substr(6)), ns_of_uri_xr(a.value()));
      }
      flat_.push_back(std::move(f));
    }
    docs_.push_back(doc);
    return doc;
  }

  // Parsed buffers are kept only while their documents are read.
  void release() {
    // After this no node, attribute view or matcher taken from the package may be used. A document
    // held elsewhere by shared_ptr still exists, but the text its names and values point to is
    // gone. The import therefore copies what it needs from the workbook, strings and styles parts
    // before the first call.
    flat_.clear();
    docs_.clear();
    buffers_.clear();
  }

  const std::vector<FlatNsXr>& flat() const { return flat_; }

 private:
  // Whether "xmlns" occurs nowhere past the root element's start tag.
  static bool declares_on_root_only(std::string_view t) {
    std::size_t p = 0;
    while ((p = t.find('<', p)) != std::string_view::npos) {
      // Steps over the XML declaration and other markup ahead of the root element.
      if (p + 1 < t.size() && (t[p + 1] == '?' || t[p + 1] == '!')) {
        const std::size_t e = t.find('>', p);
        if (e == std::string_view::npos) return false;
        p = e + 1;
        continue;
      }
      break;
    }
    if (p == std::string_view::npos) return false;
    char quote = 0;
    for (std::size_t i = p + 1; i < t.size(); ++i) {
      const char c = t[i];
      // Quotes are tracked because an attribute value may contain ">", which would otherwise be
      // taken for the end of the start tag.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        // Any later "xmlns" counts, even one inside a cell's text. That errs towards the slower
        // walk.
        return t.find("xmlns", i) == std::string_view::npos;
      }
    }
    return false;
  }

  archive::Archive zip_;
  // Bytes of text read so far. release() does not lower it, so the limit is on everything read
  // during the import and not on what is held at one moment.
  std::uint64_t used_ = 0;
  std::vector<std::string> buffers_;
  std::vector<FlatNsXr> flat_;
  std::vector<std::shared_ptr<pugi::xml_document>> docs_;  // kept so a flat root is never a freed node
};

// The package's flat parts in reach of the name lookups while it is read.
class FlatScopeXr {
 public:
  // The earlier pointer is saved and put back, so scopes may nest on one thread. The package must
  // outlive the scope; import_xlsx_bytes ensures this by declaring the package first.
  explicit FlatScopeXr(const PackageXr& pkg) : saved_(g_flat_xr) { g_flat_xr = &pkg.flat(); }
  ~FlatScopeXr() { g_flat_xr = saved_; }
  // A copy would put the saved pointer back a second time, at the wrong moment.
  FlatScopeXr(const FlatScopeXr&) = delete;
  FlatScopeXr& operator=(const FlatScopeXr&) = delete;

 private:
  const std::vector<FlatNsXr>* saved_;
};

struct RelXr {
  std::string type;  // the last path piece: "worksheet", "chart"
  // A path from the package root for parts inside the package, already resolved; the text as
  // written when external is set.
  std::string target;
  bool external = false;
};

// "xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels". An empty part name gives
// "_rels/.rels", the relationships of the package itself.
std::string rels_path_xr(std::string_view part) {
  const auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
  return fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

// A target against the folder of the part that names it; ".." and "."
// pieces resolved, a leading "/" from the package root.
std::string resolve_target_xr(std::string_view source_part, std::string_view target) {
  std::vector<std::string> pieces;
  if (!target.starts_with('/')) {
    // Starts from the source part's folder. From "xl/worksheets/sheet1.xml" the pieces are "xl"
    // and "worksheets"; the target "../drawings/drawing1.xml" drops "worksheets" and gives
    // "xl/drawings/drawing1.xml".
    std::string_view dir = source_part.substr(0, source_part.rfind('/') == std::string_view::npos ? 0 : source_part.rfind('/'));
    while (!dir.empty()) {
      const auto s = dir.find('/');
      pieces.emplace_back(dir.substr(0, s));
      dir = s == std::string_view::npos ? std::string_view() : dir.substr(s + 1);
    }
  }
  std::string_view t = target;
  while (!t.empty()) {
    const auto s = t.find('/');
    const std::string_view piece = t.substr(0, s);
    t = s == std::string_view::npos ? std::string_view() : t.substr(s + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." with nothing left to drop is ignored, so the result stays within the package root.
      if (!pieces.empty()) pieces.pop_back();
      continue;
    }
    pieces.emplace_back(piece);
  }
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Maps relationship ids to targets. Most parts need no relationships, so a lacking file gives an
// empty map, while one that is there but cannot be read or parsed is an error.
SheetResult<std::unordered_map<std::string, RelXr>> read_rels_xr(PackageXr& pkg, std::string_view part) {
  std::unordered_map<std::string, RelXr> out;
  const std::string path = rels_path_xr(part);
  auto doc = pkg.parse(path, false);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = (*doc)->document_element();
  if (!root) return out;
  each_child_xr(root, NsXr::PkgRel, "Relationship", [&](pugi::xml_node r) {
    auto id = attr_xr(r, "Id");
    auto target = attr_xr(r, "Target");
    if (!id || !target) return;
    RelXr rel;
    std::string_view type = attr_xr(r, "Type").value_or("");
    // The last piece of the type is enough to tell the kinds apart and is the same for
    // transitional and strict files, whose type URIs differ in front of it. Without a slash the
    // whole text is taken.
    rel.type = std::string(type.substr(type.rfind('/') == std::string_view::npos ? 0 : type.rfind('/') + 1));
    rel.external = trim_xr(attr_xr(r, "TargetMode").value_or("")) == "External";
    rel.target = rel.external ? std::string(*target) : resolve_target_xr(part, trim_xr(*target));
    // The first of two equal ids is kept, as emplace does not overwrite. Ids are stored trimmed,
    // so lookups trim theirs as well.
    out.emplace(std::string(trim_xr(*id)), std::move(rel));
  });
  return out;
}

// Built-in number formats that have a fixed code.
constexpr std::pair<std::uint32_t, std::string_view> kBuiltinFormatsXr[] = {
    {0, "General"},       {1, "0"},          {2, "0.00"},        {3, "#,##0"},        {4, "#,##0.00"},
    {9, "0%"},            {10, "0.00%"},     {11, "0.00E+00"},   {12, "# ?/?"},       {13, "# ?\?/??"},
    {14, "mm-dd-yy"},     {15, "d-mmm-yy"},  {16, "d-mmm"},      {17, "mmm-yy"},      {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"}, {20, "h:mm"},     {21, "h:mm:ss"},    {22, "m/d/yy h:mm"}, {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"}, {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},        {46, "[h]:mm:ss"}, {47, "mmss.0"},     {48, "##0.0E+0"},    {49, "@"}};

// Covers more ids than kBuiltinFormatsXr has codes for: 27 to 36 and 50 to 58 have no entry there
// but still mark dates or times. read_styles_xr therefore asks here even when it finds no code.
DateKind date_kind_of_id_xr(std::uint32_t id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return DateKind::Date;
  if ((id >= 18 && id <= 21) || id == 32 || id == 33 || id == 45 || id == 47) return DateKind::Time;
  if (id == 22) return DateKind::DateTime;
  if (id == 46) return DateKind::Duration;
  return DateKind::None;
}

// styles, date_kinds and unread_colour run in parallel, one entry per cell format, and a cell's
// style number indexes all three. read_styles_xr pushes to them together and leaves at least one
// entry, so number 0 is valid.
struct StylesXr {
  std::vector<CellStyle> styles;
  std::vector<DateKind> date_kinds;
  std::vector<std::string> dxf_fills;  // a differential format's fill, or empty
  // Per cell format: a colour named by the theme or the legacy palette,
  // which the workbook shows as its default.
  std::vector<bool> unread_colour;
};

// A colour given otherwise than as RGB, the text colour of the theme
// (black, as the workbook's default) and the system colours aside.
bool unread_colour_xr(pugi::xml_node color, bool text) {
  // No colour element, an RGB value or an automatic colour all count as read. A font colour of
  // theme 1 is also fine, while theme 4, for instance, is reported.
  if (!color || attr_xr(color, "rgb") || truthy_xr(attr_xr(color, "auto"))) return false;
  const auto theme = attr_xr(color, "theme");
  const auto indexed = attr_xr(color, "indexed");
  if (text && theme && trim_xr(*theme) == "1") return false;
  if (indexed && (trim_xr(*indexed) == "64" || trim_xr(*indexed) == "65" || (text && trim_xr(*indexed) == "8")))
    return false;
  return theme.has_value() || indexed.has_value();
}

// Number formats, fonts, fills and borders are gathered first because each cell format refers to
// them by id or position. The cell formats are then put together from those tables, and the
// differential formats read last.
StylesXr read_styles_xr(pugi::xml_node root) {
  StylesXr out;
  std::unordered_map<std::uint32_t, std::string> codes;
  // A package without a styles part still gets one default format, so that cells with style 0 find
  // an entry.
  if (!root) {
    out.styles.emplace_back();
    out.date_kinds.push_back(DateKind::None);
    out.unread_colour.push_back(false);
    return out;
  }
  each_child_xr(child_xr(root, NsXr::Main, "numFmts"), NsXr::Main, "numFmt", [&](pugi::xml_node n) {
    auto id = parse_u32_xr(attr_xr(n, "numFmtId").value_or(""));
    if (id) codes[*id] = std::string(attr_xr(n, "formatCode").value_or(""));
  });
  // The initial values are what a font element that leaves out the child in question ends up with.
  struct FontXr {
    std::string family = "Calibri";
    float size = 11;
    bool bold = false, italic = false, underline = false;
    std::string color = "#000000";
    bool unread = false;
  };
  std::vector<FontXr> fonts;
  auto flag = [](pugi::xml_node n) {
    if (!n) return false;
    auto v = attr_xr(n, "val");
    // A switch element without a value means on. "none" is there for underline, whose value is a
    // style name and not a boolean.
    return !v || (trim_xr(*v) != "0" && trim_xr(*v) != "false" && trim_xr(*v) != "none");
  };
  each_child_xr(child_xr(root, NsXr::Main, "fonts"), NsXr::Main, "font", [&](pugi::xml_node f) {
    FontXr font;
    if (auto n = child_xr(f, NsXr::Main, "name")) font.family = std::string(attr_xr(n, "val").value_or("Calibri"));
    if (auto n = child_xr(f, NsXr::Main, "sz"))
      if (auto x = parse_double_xr(attr_xr(n, "val").value_or(""))) font.size = static_cast<float>(*x);
    font.bold = flag(child_xr(f, NsXr::Main, "b"));
    font.italic = flag(child_xr(f, NsXr::Main, "i"));
    font.underline = flag(child_xr(f, NsXr::Main, "u"));
    if (auto c = rgb_xr(child_xr(f, NsXr::Main, "color"))) font.color = *c;
    font.unread = unread_colour_xr(child_xr(f, NsXr::Main, "color"), true);
    fonts.push_back(std::move(font));
  });
  auto fill_of = [](pugi::xml_node f) -> std::optional<std::string> {
    const pugi::xml_node p = child_xr(f, NsXr::Main, "patternFill");
    if (!p) return std::nullopt;
    const auto type = trim_xr(attr_xr(p, "patternType").value_or(""));
    if (type == "none" || type == "gray125") return std::nullopt;
    // A cell fill keeps its solid colour in fgColor, so that is tried first and bgColor stands in
    // when it gives no RGB value.
    if (auto c = rgb_xr(child_xr(p, NsXr::Main, "fgColor"))) return c;
    return rgb_xr(child_xr(p, NsXr::Main, "bgColor"));
  };
  std::vector<std::optional<std::string>> fills;
  std::vector<bool> fills_unread;
  each_child_xr(child_xr(root, NsXr::Main, "fills"), NsXr::Main, "fill", [&](pugi::xml_node f) {
    fills.push_back(fill_of(f));
    const pugi::xml_node p = child_xr(f, NsXr::Main, "patternFill");
    const auto type = trim_xr(attr_xr(p, "patternType").value_or("none"));
    // Reported when a pattern is present but gave no RGB colour, and one of its two colours was
    // named some other way. A fill with one readable colour is not reported.
    fills_unread.push_back(!fills.back() && p && type != "none" && type != "gray125" &&
                           (unread_colour_xr(child_xr(p, NsXr::Main, "fgColor"), false) ||
                            unread_colour_xr(child_xr(p, NsXr::Main, "bgColor"), false)));
  });
  std::vector<std::array<BorderSide, 4>> borders;  // top, bottom, left, right
  each_child_xr(child_xr(root, NsXr::Main, "borders"), NsXr::Main, "border", [&](pugi::xml_node b) {
    std::array<BorderSide, 4> sides;
    // This order is the index used when the cell formats copy sides 0 to 3 into top, bottom, left
    // and right. The two places must change together.
    const char* names[] = {"top", "bottom", "left", "right"};
    for (int k = 0; k < 4; ++k) {
      const pugi::xml_node s = child_xr(b, NsXr::Main, names[k]);
      // A side without a style attribute is not drawn, just like one whose style is "none", so it
      // stays as constructed.
      if (!s || trim_xr(attr_xr(s, "style").value_or("none")) == "none") continue;
      sides[static_cast<std::size_t>(k)].on = 1;
      sides[static_cast<std::size_t>(k)].color = rgb_xr(child_xr(s, NsXr::Main, "color")).value_or("#000000");
    }
    borders.push_back(sides);
  });
  each_child_xr(child_xr(root, NsXr::Main, "cellXfs"), NsXr::Main, "xf", [&](pugi::xml_node xf) {
    CellStyle s;
    bool unread = false;
    const std::uint32_t num = parse_u32_xr(attr_xr(xf, "numFmtId").value_or("0")).value_or(0);
    DateKind kind = DateKind::None;
    // A code the file defines wins over the built-in one with the same id, and its date kind is
    // worked out from the code itself. Otherwise the id decides the kind, whether or not a code is
    // known for it.
    if (auto c = codes.find(num); c != codes.end()) {
      s.number_format = c->second;
      kind = date_kind_of_format(c->second);
    } else if (auto b = builtin_number_format(num)) {
      s.number_format = std::string(*b);
      kind = date_kind_of_id_xr(num);
    } else {
      kind = date_kind_of_id_xr(num);
    }
    // A missing or out-of-range index leaves the style's own defaults in place and is no error.
    // Fills and borders are treated the same way.
    if (auto f = parse_u32_xr(attr_xr(xf, "fontId").value_or("")); f && *f < fonts.size()) {
      const FontXr& font = fonts[*f];
      s.font_family = font.family;
      s.font_size = font.size;
      s.bold = font.bold;
      s.italic = font.italic;
      s.underline = font.underline;
      s.font_color = font.color;
      unread = font.unread;
    }
    if (auto f = parse_u32_xr(attr_xr(xf, "fillId").value_or("")); f && *f < fills.size()) {
      s.fill = fills[*f];
      unread = unread || fills_unread[*f];
    }
    if (auto b = parse_u32_xr(attr_xr(xf, "borderId").value_or("")); b && *b < borders.size()) {
      s.border_top = borders[*b][0];
      s.border_bottom = borders[*b][1];
      s.border_left = borders[*b][2];
      s.border_right = borders[*b][3];
    }
    if (const pugi::xml_node al = child_xr(xf, NsXr::Main, "alignment")) {
      const auto h = trim_xr(attr_xr(al, "horizontal").value_or(""));
      if (h == "left") s.align = HAlign::Left;
      else if (h == "center" || h == "centerContinuous") s.align = HAlign::Center;
      else if (h == "right") s.align = HAlign::Right;
      s.wrap = truthy_xr(attr_xr(al, "wrapText"));
    }
    // Set only when the attribute is present. Reading a missing one through truthy_xr would turn
    // the style's default into unlocked.
    if (const pugi::xml_node pr = child_xr(xf, NsXr::Main, "protection"))
      if (auto l = attr_xr(pr, "locked")) s.locked = truthy_xr(l);
    out.styles.push_back(std::move(s));
    out.date_kinds.push_back(kind);
    out.unread_colour.push_back(unread);
  });
  // An empty table also gets a default entry, for the same reason as a missing styles part.
  if (out.styles.empty()) {
    out.styles.emplace_back();
    out.date_kinds.push_back(DateKind::None);
    out.unread_colour.push_back(false);
  }
  each_child_xr(child_xr(root, NsXr::Main, "dxfs"), NsXr::Main, "dxf", [&](pugi::xml_node d) {
    const pugi::xml_node fill = child_xr(d, NsXr::Main, "fill");
    std::optional<std::string> color;
    if (const pugi::xml_node p = child_xr(fill, NsXr::Main, "patternFill")) {
      // The order is the reverse of the one for cell fills: a differential format keeps its solid
      // colour in bgColor.
      color = rgb_xr(child_xr(p, NsXr::Main, "bgColor"));
      if (!color) color = rgb_xr(child_xr(p, NsXr::Main, "fgColor"));
    }
    // A format without a fill colour pushes an empty string, so that positions keep matching the
    // dxfId of the rules.
    out.dxf_fills.push_back(color.value_or(""));
  });
  return out;
}

// A serial of the file's date system as the engine's serial (days from
// 1899-12-30). The 1900 system counts a 29 February 1900 that never was, so
// its serials below 61 name the day after the engine's.
double engine_serial_xr(double x, bool date1904) {
  // From 1899-12-30 to 1904-01-01 is 1462 days, so serial 0 of a 1904 file becomes 1462.
  if (date1904) return x + 1462;
  // Serial 1 becomes 2, which is 1900-01-01, and 59 becomes 60, which is 1900-02-28. Serial 60,
  // the day that never was, is left alone and also reads as 28 February. From 61, 1 March 1900,
  // both counts agree.
  if (x >= 0 && x < 60) return x + 1;
  return x;
}

fe::Value date_value_xr(double serial, DateKind kind) {
  // Serial -693593 is 0001-01-01 and 2958465 is 9999-12-31. Outside those years the value stays a
  // plain number. Writing the test as a negated range also sends a not-a-number value this way.
  if (!(serial >= -693593 && serial < 2958466)) return fe::Value(serial);
  const double day = std::floor(serial);
  switch (kind) {
    case DateKind::Date:
      // Leaves the switch for the retry below as DateTime. That retry goes one level deep, because
      // the DateTime case returns in every case.
      if (serial != day) break;
      return fe::Value(fe::serial_to_date(static_cast<std::int64_t>(day)));
    case DateKind::Time:
      if (serial < 0 || serial >= 1) break;
      return fe::Value(fe::fraction_to_time(serial));
    case DateKind::DateTime: {
      fe::DateTime dt{fe::serial_to_date(static_cast<std::int64_t>(day)), fe::fraction_to_time(serial - day)};
      // A time that rounds up to midnight belongs to the next day.
      if (serial - day > 0.5 && dt.time == fe::TimeOfDay{})
        dt.date = fe::serial_to_date(static_cast<std::int64_t>(day) + 1);
      return fe::Value(dt);
    }
    case DateKind::Duration: {
      // Rounds to whole milliseconds first, which removes the noise of the binary fraction, and
      // then scales to nanoseconds. 1.5 days is 129600000 ms, or 1.296e14 ns.
      const double ns = std::round(serial * 86400e3) * 1e6;
      return fe::Value(fe::Duration{static_cast<std::int64_t>(ns)});
    }
    case DateKind::None: break;
  }
  // A date format over a value with a time part, or a time of many days:
  // both shown in full.
  if (kind == DateKind::Date || kind == DateKind::Time) return date_value_xr(serial, DateKind::DateTime);
  // A value with no date kind comes out as the number it was.
  return fe::Value(serial);
}

// An ISO 8601 date cell ("2024-01-15", "1900-01-15T06:30:00").
std::optional<fe::Value> iso_date_xr(std::string_view s) {
  s = trim_xr(s);
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  const std::string text(s);
  int n = 0;
  // The %n records how many characters the date took and is not part of the count of 3 that sscanf
  // returns. The check below uses it to tell a bare date from one followed by a time.
  if (std::sscanf(text.c_str(), "%d-%u-%u%n", &y, &mo, &d, &n) != 3 || !fe::valid_date(y, mo, d)) return std::nullopt;
  const fe::Date date{y, mo, d};
  if (static_cast<std::size_t>(n) == text.size()) return fe::Value(date);
  // Hours and minutes are required after the "T"; seconds may be left out and then stay 0.
  if (text[static_cast<std::size_t>(n)] != 'T' ||
      std::sscanf(text.c_str() + n + 1, "%u:%u:%lf", &h, &mi, &sec) < 2 || h > 23 || mi > 59 || sec < 0 || sec >= 60)
    return std::nullopt;
  // The time as a part of the day: 06:30 is 23400 / 86400, about 0.2708.
  const double fraction = (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
  return fe::Value(fe::DateTime{date, fe::fraction_to_time(fraction)});
}

fe::Value number_value_xr(double x, std::string_view text) {
  // Whole numbers become integers up to 2^53, beyond which a double no longer tells neighbouring
  // integers apart. Larger ones stay doubles.
  if (auto i = fe::parse_integer(trim_xr(text)); i && std::fabs(x) < 9007199254740992.0) return fe::Value(*i);
  return fe::Value(x);
}

// What all sheets of one import share. The members are references, so the objects behind them must
// outlive it. cells_budget refers to the importer's counter, which is why it can be counted down
// through a const SheetReadXr and the total carries over from sheet to sheet.
struct SheetReadXr {
  const std::vector<std::string>& strings;
  const StylesXr& styles;
  bool date1904 = false;
  std::uint64_t& cells_budget;  // cells the workbook may still take
};

void add_not_kept_xr(std::vector<std::string>& list, std::string what) {
  // Each description is listed once, in the order first met, however many rows or cells give rise
  // to it.
  if (std::find(list.begin(), list.end(), what) == list.end()) list.push_back(std::move(what));
}

SheetError too_many_cells_xr() {
  return SheetError::engine(
      fmt::format("workbook too large: it holds more than {} cells, the most a workbook may hold", kMaxWorkbookCells));
}

// The cells of <sheetData>.
SheetResult<> read_cells_xr(pugi::xml_node data, const SheetReadXr& ctx, XlsxSheetPart& part) {
  const MatcherXr m(data);
  struct Master {
    std::string text;
    CellAddr at;
  };
  std::unordered_map<std::string, Master> masters;
  struct Child {
    // An index into part.cells and not a pointer, since the vector may move its elements as it
    // grows.
    std::size_t cell;
    std::string si;
  };
  std::vector<Child> children;
  std::uint32_t row_no = 0;
  for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
    if (!m.is(row, NsXr::Main, "row")) continue;
    // A row without a usable number follows the one before it: after row 5 comes 6. The test below
    // catches a count that runs past the sheet's end.
    if (auto r = parse_u32_xr(attr_xr(row, "r").value_or("")); r && *r >= 1 && *r <= fe::kMaxRows) row_no = *r;
    else ++row_no;
    if (row_no > fe::kMaxRows) return std::unexpected(SheetError::engine("a row past the sheet's last"));
    // A height is kept when the row marks it as custom and it is above zero. Points become pixels
    // at 4/3, so 15 points are 20 pixels.
    if (truthy_xr(attr_xr(row, "customHeight")) || attr_xr(row, "ht")) {
      if (auto ht = parse_double_xr(attr_xr(row, "ht").value_or("")); ht && *ht > 0 && truthy_xr(attr_xr(row, "customHeight")))
        part.row_heights[row_no] = static_cast<float>(*ht * 4.0 / 3.0);
    }
    if (truthy_xr(attr_xr(row, "hidden"))) add_not_kept_xr(part.not_kept, "hidden rows");
    if (truthy_xr(attr_xr(row, "customFormat"))) add_not_kept_xr(part.not_kept, "formats of whole rows");
    std::uint32_t col_no = 0;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      if (!m.is(c, NsXr::Main, "c")) continue;
      XlsxCell cell;
      // The cell's reference, format and kind in one pass over its attributes.
      std::optional<std::string_view> ref, style, kind;
      for (const pugi::xml_attribute a : c.attributes()) {
        const char* an = a.name();
        // Lets through names of exactly one character. The first character is tested before the
        // second is read, so an empty name stays within its text.
        if (an[0] == '\0' || an[1] != '\0') continue;
        if (an[0] == 'r' && !ref) ref = a.value();
        else if (an[0] == 's' && !style) style = a.value();
        else if (an[0] == 't' && !kind) kind = a.value();
      }
      // A cell's own reference decides both row and column, even if its row element says
      // otherwise. Without one the cell goes in the column after the previous cell: after D3 comes
      // column 5 of the current row.
      if (auto r = ref) {
        auto at = parse_cell_xr(*r);
        if (!at) return std::unexpected(SheetError::engine(fmt::format("bad cell reference \"{}\"", *r)));
        cell.row = at->row;
        cell.col = at->col;
      } else {
        cell.row = row_no;
        cell.col = col_no + 1;
      }
      if (cell.col > fe::kMaxCols) return std::unexpected(SheetError::engine("a cell past the sheet's last column"));
      col_no = cell.col;
      // Every cell element is charged, including empty ones that carry just a format, and the
      // limit is tested before the cell is stored.
      if (ctx.cells_budget == 0) return std::unexpected(too_many_cells_xr());
      --ctx.cells_budget;
      // A style number beyond the table is ignored and the cell keeps its initial style.
      if (auto s = parse_u32_xr(style.value_or("")); s && *s < ctx.styles.styles.size()) {
        cell.style = *s;
        if (ctx.styles.unread_colour[*s]) add_not_kept_xr(part.not_kept, "colours of the theme (shown as the default)");
      }
      const std::string_view type = trim_xr(kind.value_or("n"));
      pugi::xml_node v, f, is;
      for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) {
        if (!v && m.is(k, NsXr::Main, "v")) v = k;
        else if (!f && m.is(k, NsXr::Main, "f")) f = k;
        else if (!is && m.is(k, NsXr::Main, "is")) is = k;
      }
      const std::string vtext = v ? text_of_xr(v) : std::string();
      if (type == "inlineStr") {
        if (is) cell.value = fe::Value(string_item_xr(is, m));
        else if (v) cell.value = fe::Value(decode_escapes_xr(vtext));
      } else if (v) {
        if (type == "s") {
          auto idx = parse_u32_xr(vtext);
          // A number past the string table is an error and not a blank cell, so that lost text
          // does not go unnoticed.
          if (!idx || *idx >= ctx.strings.size())
            return std::unexpected(SheetError::engine(fmt::format("cell {} names shared string \"{}\" the package lacks",
                                                                  CellAddr{cell.row, cell.col}.text(), vtext)));
          cell.value = fe::Value(ctx.strings[*idx]);
        } else if (type == "str") {
          cell.value = fe::Value(decode_escapes_xr(vtext));
        } else if (type == "b") {
          cell.value = fe::Value(trim_xr(vtext) == "1" || trim_xr(vtext) == "true");
        } else if (type == "e") {
          // Error text the engine does not know still becomes an error value, N/A, and not a
          // string.
          if (auto code = fe::error_code_from_text(trim_xr(vtext))) cell.value = fe::Value(*code);
          else cell.value = fe::Value(fe::ErrorCode::NA);
        } else if (type == "d") {
          auto d = iso_date_xr(vtext);
          if (!d)
            return std::unexpected(SheetError::engine(
                fmt::format("cell {} holds \"{}\", which is no date", CellAddr{cell.row, cell.col}.text(), vtext)));
          // Midnight under a format that shows only the day is that day.
          const DateKind kind = cell.style < ctx.styles.date_kinds.size() ? ctx.styles.date_kinds[cell.style] : DateKind::None;
          if (d->kind() == fe::ValueKind::DateTime && kind == DateKind::Date && d->as_date_time().time == fe::TimeOfDay{})
            cell.value = fe::Value(d->as_date_time().date);
          else
            cell.value = *d;
        } else if (const std::string_view digits = trim_xr(vtext); !digits.empty()) {
          const DateKind kind = cell.style < ctx.styles.date_kinds.size() ? ctx.styles.date_kinds[cell.style] : DateKind::None;
          // Whole numbers, the most common, read without the decimal reader.
          std::optional<std::int64_t> whole;
          // Fewer than 16 characters is at most 15 digits, below 2^53, so the integer is exact and
          // the size check in number_value_xr is not needed. Numbers under a date format go the
          // long way because they have to be turned into dates.
          if (kind == DateKind::None && digits.size() < 16) whole = fe::parse_integer(digits);
          if (whole) {
            cell.value = fe::Value(*whole);
          } else {
            auto x = parse_double_xr(digits);
            if (!x)
              return std::unexpected(SheetError::engine(
                  fmt::format("cell {} holds \"{}\", which is no number", CellAddr{cell.row, cell.col}.text(), vtext)));
            // Dates are shifted to the engine's day count; times and durations are amounts and
            // belong to no calendar day. Adding 1462 to a duration from a 1904 file would make it
            // about four years longer.
            cell.value = kind == DateKind::None
                             ? number_value_xr(*x, digits)
                             : date_value_xr(kind == DateKind::Time || kind == DateKind::Duration
                                                 ? *x
                                                 : engine_serial_xr(*x, ctx.date1904),
                                             kind);
          }
        }
      }
      if (f) {
        // The result stored in the file was read above and stays in cell.value beside the formula.
        // import_xlsx falls back on it when the engine cannot compute the formula.
        std::string ftext = text_of_xr(f);
        const auto ft = trim_xr(attr_xr(f, "t").value_or("normal"));
        if (ft == "shared") {
          const std::string si(trim_xr(attr_xr(f, "si").value_or("")));
          if (!ftext.empty()) {
            // The cell that carries the text is the group's master. Its position is stored because
            // copies shift the references by their distance from it.
            masters[si] = Master{ftext, CellAddr{cell.row, cell.col}};
            cell.formula = std::move(ftext);
          } else {
            // The cell is pushed at the end of this pass, so the current size is the index it will
            // get.
            children.push_back(Child{part.cells.size(), si});
          }
        } else if (ft == "array") {
          add_not_kept_xr(part.not_kept, "array formulas (kept as plain formulas)");
          if (!ftext.empty()) cell.formula = std::move(ftext);
        } else if (ft == "dataTable") {
          // The formula of a data table is not kept; the cell holds on to its stored value.
          add_not_kept_xr(part.not_kept, "data tables");
        } else if (!ftext.empty()) {
          cell.formula = std::move(ftext);
        }
      }
      part.cells.push_back(std::move(cell));
    }
  }
  for (const auto& ch : children) {
    auto m = masters.find(ch.si);
    // With the master "A2*2" in B2, a copy in B5 is 3 rows down and 0 columns across and becomes
    // "A5*2". A group number without a master leaves the formula unset.
    auto& cell = part.cells[ch.cell];
    if (m != masters.end())
      cell.formula = fe::shift_formula(m->second.text, static_cast<std::int64_t>(cell.row) - m->second.at.row,
                                       static_cast<std::int64_t>(cell.col) - m->second.at.col);
    // A copy of a formula the engine cannot read keeps only its result.
    if (!cell.formula) add_not_kept_xr(part.not_kept, "copies of formulas this workbook cannot read (kept as values)");
  }
  return {};
}

// A list validation's items: the quoted list of its first formula.
std::optional<std::vector<std::string>> list_items_xr(std::string_view formula) {
  formula = trim_xr(formula);
  // Just a quoted literal list is taken. A list drawn from a range, such as $A$1:$A$3, gives
  // nothing and the caller reports it.
  if (formula.size() < 2 || formula.front() != '"' || formula.back() != '"') return std::nullopt;
  std::string body;
  for (std::size_t i = 1; i + 1 < formula.size(); ++i) {
    // A doubled quote stands for one. The bound i + 2 keeps the closing quote of the formula from
    // being taken as the second of a pair.
    if (formula[i] == '"' && i + 2 < formula.size() && formula[i + 1] == '"') ++i;
    body += formula[i];
  }
  std::vector<std::string> out;
  std::size_t p = 0;
  while (true) {
    const auto comma = body.find(',', p);
    // Items are not trimmed, so "Yes, No" gives "Yes" and " No". An empty list yields one empty
    // item.
    out.push_back(body.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return out;
}

float emu_px_xr(std::string_view emu) {
  auto x = parse_double_xr(emu);
  // 9525 EMU make one pixel at 96 per inch, so 609600 is 64 pixels. Unreadable or missing text
  // counts as 0.
  return x ? static_cast<float>(*x / 9525.0) : 0.0f;
}

// A chart part as the workbook's chart model: kind, title, series with
// their ranges, legend and labels.
std::optional<XlsxChart> read_chart_xr(pugi::xml_node space) {
  const pugi::xml_node chart = child_xr(space, NsXr::Chart, "chart");
  const pugi::xml_node plot = child_xr(chart, NsXr::Chart, "plotArea");
  if (!plot) return std::nullopt;
  XlsxChart out;
  pugi::xml_node group;
  // The first group of a known kind sets the chart's kind and supplies its series. Further groups
  // in a combined chart are not read.
  for (pugi::xml_node g = plot.first_child(); g && !group; g = g.next_sibling()) {
    if (is_xr(g, NsXr::Chart, "barChart")) {
      group = g;
      const auto dir = trim_xr(attr_xr(child_xr(g, NsXr::Chart, "barDir"), "val").value_or("col"));
      out.model.kind = dir == "bar" ? chart::model::ChartKind::Bar : chart::model::ChartKind::Column;
    } else if (is_xr(g, NsXr::Chart, "lineChart")) {
      group = g;
      out.model.kind = chart::model::ChartKind::Line;
    } else if (is_xr(g, NsXr::Chart, "pieChart")) {
      group = g;
      out.model.kind = chart::model::ChartKind::Pie;
    } else if (is_xr(g, NsXr::Chart, "scatterChart")) {
      group = g;
      out.model.kind = chart::model::ChartKind::Scatter;
    }
  }
  // No group of a known kind: read_drawing_xr takes the empty result as a chart the workbook lacks
  // and reports it.
  if (!group) return std::nullopt;
  if (const pugi::xml_node title = child_xr(chart, NsXr::Chart, "title")) {
    for (const pugi::xpath_node& t : title.select_nodes(".//*[local-name()='t']")) out.model.title += text_of_xr(t.node());
    // A title linked to a cell has no text runs but a cached value, which is used instead.
    if (out.model.title.empty())
      for (const pugi::xpath_node& v : title.select_nodes(".//*[local-name()='v']")) out.model.title += text_of_xr(v.node());
  }
  out.model.legend = static_cast<bool>(child_xr(chart, NsXr::Chart, "legend"));
  auto ref_of = [](pugi::xml_node holder) -> std::string {
    // The reference sits one level down, inside the element that tells what kind of source it is.
    // Literal data has no reference there and gives an empty string.
    for (pugi::xml_node kind = holder.first_child(); kind; kind = kind.next_sibling()) {
      if (const pugi::xml_node f = child_xr(kind, NsXr::Chart, "f")) return std::string(trim_xr(text_of_xr(f)));
    }
    return {};
  };
  std::size_t k = 0;
  each_child_xr(group, NsXr::Chart, "ser", [&](pugi::xml_node ser) {
    pugi::xml_node cat = child_xr(ser, NsXr::Chart, "cat");
    // Scatter series use xVal and yVal where the other kinds use cat and val.
    if (!cat) cat = child_xr(ser, NsXr::Chart, "xVal");
    pugi::xml_node val = child_xr(ser, NsXr::Chart, "val");
    if (!val) val = child_xr(ser, NsXr::Chart, "yVal");
    // One category range serves the whole chart: the first series that names one supplies it.
    if (out.category_ref.empty() && cat) out.category_ref = ref_of(cat);
    // An empty string is pushed for a series without values, so series_refs stays in step with
    // model.series.
    out.series_refs.push_back(val ? ref_of(val) : std::string());
    // The palette moves on for every series, also for one with its own colour, so the default
    // colour depends on the position alone.
    std::string color(chart::model::palette_color(k++));
    // Starts from the series' own spPr child, which leaves out colours that belong to single
    // points or labels. The break takes the first colour found.
    for (const pugi::xpath_node& c : ser.select_nodes("./*[local-name()='spPr']//*[local-name()='srgbClr']")) {
      if (auto v = attr_xr(c.node(), "val"); v && v->size() == 6) color = "#" + std::string(*v);
      break;
    }
    std::string name;
    if (const pugi::xml_node tx = child_xr(ser, NsXr::Chart, "tx"))
      for (const pugi::xpath_node& v : tx.select_nodes(".//*[local-name()='v']")) name += text_of_xr(v.node());
    // Created without values. The ranges travel separately in series_refs and become the chart
    // object's ranges in import_xlsx.
    out.model.series.push_back(chart::model::ChartSeries::make(std::move(name), {}, std::move(color)));
  });
  // When both switches are on, percent wins.
  if (const pugi::xml_node labels = child_xr(group, NsXr::Chart, "dLbls")) {
    if (truthy_xr(attr_xr(child_xr(labels, NsXr::Chart, "showPercent"), "val")))
      out.model.data_labels = chart::model::DataLabelMode::Percent;
    else if (truthy_xr(attr_xr(child_xr(labels, NsXr::Chart, "showVal"), "val")))
      out.model.data_labels = chart::model::DataLabelMode::Value;
  }
  return out;
}

// The drawing of a sheet: its charts where they sit; anything else drawn
// there is named as not kept.
SheetResult<> read_drawing_xr(PackageXr& pkg, const std::string& path, XlsxSheetPart& part) {
  auto doc = pkg.parse(path, true);
  if (!doc) return std::unexpected(doc.error());
  auto rels = read_rels_xr(pkg, path);
  if (!rels) return std::unexpected(rels.error());
  const pugi::xml_node root = (*doc)->document_element();
  for (pugi::xml_node anchor = root.first_child(); anchor; anchor = anchor.next_sibling()) {
    if (anchor.type() != pugi::node_element) continue;
    float x = 0, y = 0, w = 0, h = 0;
    if (is_xr(anchor, NsXr::Drawing, "twoCellAnchor") || is_xr(anchor, NsXr::Drawing, "oneCellAnchor")) {
      // Cells of the default size: 64 by 20 pixels.
      const pugi::xml_node from = child_xr(anchor, NsXr::Drawing, "from");
      // Two columns across with an offset of 95250 EMU is 2 * 64 + 10 = 138 pixels. The sheet's
      // own column widths and row heights are not taken into account.
      auto pos = [](pugi::xml_node at, float& px, float& py) {
        const auto col = parse_u32_xr(text_of_xr(child_xr(at, NsXr::Drawing, "col"))).value_or(0);
        const auto row = parse_u32_xr(text_of_xr(child_xr(at, NsXr::Drawing, "row"))).value_or(0);
        px = static_cast<float>(col) * 64.0f + emu_px_xr(text_of_xr(child_xr(at, NsXr::Drawing, "colOff")));
        py = static_cast<float>(row) * 20.0f + emu_px_xr(text_of_xr(child_xr(at, NsXr::Drawing, "rowOff")));
      };
      pos(from, x, y);
      // A two-cell anchor takes its size from the distance between its corners; without an end
      // corner the size comes from ext.
      if (const pugi::xml_node to = child_xr(anchor, NsXr::Drawing, "to")) {
        float x2 = 0, y2 = 0;
        pos(to, x2, y2);
        w = x2 - x;
        h = y2 - y;
      } else if (const pugi::xml_node ext = child_xr(anchor, NsXr::Drawing, "ext")) {
        w = emu_px_xr(attr_xr(ext, "cx").value_or(""));
        h = emu_px_xr(attr_xr(ext, "cy").value_or(""));
      }
    } else if (is_xr(anchor, NsXr::Drawing, "absoluteAnchor")) {
      if (const pugi::xml_node p = child_xr(anchor, NsXr::Drawing, "pos")) {
        x = emu_px_xr(attr_xr(p, "x").value_or(""));
        y = emu_px_xr(attr_xr(p, "y").value_or(""));
      }
      if (const pugi::xml_node ext = child_xr(anchor, NsXr::Drawing, "ext")) {
        w = emu_px_xr(attr_xr(ext, "cx").value_or(""));
        h = emu_px_xr(attr_xr(ext, "cy").value_or(""));
      }
    } else {
      continue;
    }
    bool kept = false;
    if (const pugi::xml_node frame = child_xr(anchor, NsXr::Drawing, "graphicFrame")) {
      for (const pugi::xpath_node& c : frame.select_nodes(".//*[local-name()='chart']")) {
        auto id = attr_ns_xr(c.node(), NsXr::Rel, "id");
        if (!id) continue;
        auto rel = rels->find(std::string(trim_xr(*id)));
        // A frame whose relationship is unknown or external is left unread and is then reported
        // below like an unsupported chart. A relationship to a part the package lacks is an error,
        // as that part is parsed as required.
        if (rel == rels->end() || rel->second.external) continue;
        auto chart_doc = pkg.parse(rel->second.target, true);
        if (!chart_doc) return std::unexpected(chart_doc.error());
        if (auto ch = read_chart_xr((*chart_doc)->document_element())) {
          ch->x = x;
          ch->y = y;
          // Keeps a chart at 80 by 60 pixels or more, also when its anchor gave no size or a
          // negative one.
          ch->w = std::max(w, 80.0f);
          ch->h = std::max(h, 60.0f);
          part.charts.push_back(std::move(*ch));
          kept = true;
        }
        // Ends after the first chart reference that resolves, whether or not its kind was
        // supported.
        break;
      }
    }
    // Names what was lost for this anchor, one kind per anchor, in the order picture, chart, other
    // shape.
    if (!kept) {
      if (child_xr(anchor, NsXr::Drawing, "pic")) add_not_kept_xr(part.not_kept, "pictures");
      else if (child_xr(anchor, NsXr::Drawing, "graphicFrame")) add_not_kept_xr(part.not_kept, "charts of kinds the workbook lacks");
      else add_not_kept_xr(part.not_kept, "drawn shapes");
    }
  }
  return {};
}

SheetResult<> read_comments_xr(PackageXr& pkg, const std::string& path, XlsxSheetPart& part) {
  auto doc = pkg.parse(path, true);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = (*doc)->document_element();
  std::vector<std::string> authors;
  each_child_xr(child_xr(root, NsXr::Main, "authors"), NsXr::Main, "author",
                [&](pugi::xml_node a) { authors.push_back(text_of_xr(a)); });
  each_child_xr(child_xr(root, NsXr::Main, "commentList"), NsXr::Main, "comment", [&](pugi::xml_node c) {
    auto at = parse_cell_xr(attr_xr(c, "ref").value_or(""));
    // A comment with an unreadable reference is skipped, unlike a cell, where the same thing ends
    // the import.
    if (!at) return;
    XlsxComment com;
    com.at = *at;
    // authorId is a position in the authors list. One out of range leaves the author as it was
    // constructed.
    if (auto a = parse_u32_xr(attr_xr(c, "authorId").value_or("")); a && *a < authors.size()) com.comment.author = authors[*a];
    com.comment.text = string_item_xr(child_xr(c, NsXr::Main, "text"));
    part.comments.push_back(std::move(com));
  });
  return {};
}

// Turns one worksheet part into an XlsxSheetPart: counts its cells in the raw text, parses it,
// then goes through the root's children and follows the relationships to drawings, charts and
// comments. The result is const and shared, because several sheets may name the same part.
SheetResult<std::shared_ptr<const XlsxSheetPart>> read_sheet_part_xr(PackageXr& pkg, const std::string& path,
                                                                     const SheetReadXr& ctx) {
  auto part = std::make_shared<XlsxSheetPart>();
  auto text = pkg.read(path);
  if (!text) return std::unexpected(text.error());
  // A first count of the cell elements, so a part of more cells than the
  // workbook may take is refused before it is parsed.
  std::uint64_t marks = 0;
  // Looks at each "<" in the raw text. In "<x:c r=" q moves past the prefix to the "c"; in "<c>"
  // it falls back to the first character. The character after the "c" must end the name, so "col"
  // is not counted, and a closing tag starts with "/" and is not counted either.
  for (std::size_t p = text->find('<'); p != std::string::npos; p = text->find('<', p + 1)) {
    std::size_t q = p + 1;
    while (q < text->size() && q < p + 40 && (*text)[q] != ':' && (*text)[q] != ' ' && (*text)[q] != '>' &&
           (*text)[q] != '/')
      ++q;
    if (q < text->size() && (*text)[q] == ':') ++q;
    else q = p + 1;
    if (q + 1 < text->size() && (*text)[q] == 'c' &&
        ((*text)[q + 1] == ' ' || (*text)[q + 1] == '>' || (*text)[q + 1] == '/' || (*text)[q + 1] == '\t' ||
         (*text)[q + 1] == '\n' || (*text)[q + 1] == '\r'))
      ++marks;
  }
  // A first estimate that reads no structure. The exact charge against the budget is made cell by
  // cell in read_cells_xr.
  if (marks > ctx.cells_budget) return std::unexpected(too_many_cells_xr());
  part->cells.reserve(marks);
  auto doc = pkg.parse_text(path, std::move(*text));
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = (*doc)->document_element();
  if (!is_xr(root, NsXr::Main, "worksheet")) {
    // A chart sheet becomes an empty part with a note, so the workbook keeps its list of sheets.
    // Any other root is an error.
    if (is_xr(root, NsXr::Main, "chartsheet")) {
      add_not_kept_xr(part->not_kept, "chart sheets");
      return std::shared_ptr<const XlsxSheetPart>(std::move(part));
    }
    return std::unexpected(SheetError::engine(path + " is no worksheet"));
  }
  // Loaded before the children are visited, because the drawing element is an id into this map.
  auto rels = read_rels_xr(pkg, path);
  if (!rels) return std::unexpected(rels.error());
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (is_xr(n, NsXr::Main, "sheetData")) {
      if (auto r = read_cells_xr(n, ctx, *part); !r) return std::unexpected(r.error());
    } else if (is_xr(n, NsXr::Main, "sheetViews")) {
      if (const pugi::xml_node pane = child_xr(child_xr(n, NsXr::Main, "sheetView"), NsXr::Main, "pane")) {
        const auto state = trim_xr(attr_xr(pane, "state").value_or("split"));
        // For a frozen pane xSplit and ySplit count columns and rows. For a plain split they are
        // distances, so they must not be taken as counts.
        if (state == "frozen" || state == "frozenSplit") {
          part->freeze_cols = static_cast<std::uint32_t>(parse_double_xr(attr_xr(pane, "xSplit").value_or("0")).value_or(0));
          part->freeze_rows = static_cast<std::uint32_t>(parse_double_xr(attr_xr(pane, "ySplit").value_or("0")).value_or(0));
        } else {
          add_not_kept_xr(part->not_kept, "split panes");
        }
      }
    } else if (is_xr(n, NsXr::Main, "cols")) {
      each_child_xr(n, NsXr::Main, "col", [&](pugi::xml_node c) {
        auto lo = parse_u32_xr(attr_xr(c, "min").value_or(""));
        auto hi = parse_u32_xr(attr_xr(c, "max").value_or(""));
        auto width = parse_double_xr(attr_xr(c, "width").value_or(""));
        if (truthy_xr(attr_xr(c, "hidden"))) add_not_kept_xr(part->not_kept, "hidden columns");
        // A column style that looks just like the default loses nothing and is not reported.
        if (auto st = parse_u32_xr(attr_xr(c, "style").value_or("0")); st && *st != 0 && *st < ctx.styles.styles.size() &&
                                                                      !(ctx.styles.styles[*st] == CellStyle{}))
          add_not_kept_xr(part->not_kept, "formats of whole columns");
        if (!lo || !hi || !width || *lo < 1 || *hi < *lo || !truthy_xr(attr_xr(c, "customWidth"))) return;
        // Characters of the default font as pixels: 7 a character and 5 of padding.
        const float px = static_cast<float>(std::max(0.0, std::floor(*width * 7.0 + 5.0 + 0.5)));
        // One entry per column, cut off at the sheet's last. A width of 8.43 gives 8.43 * 7 + 5.5
        // = 64.51 and so 64 pixels.
        for (std::uint32_t k = *lo; k <= std::min<std::uint32_t>(*hi, fe::kMaxCols); ++k) part->col_widths[k] = px;
      });
    } else if (is_xr(n, NsXr::Main, "autoFilter")) {
      part->autofilter = parse_range_xr(attr_xr(n, "ref").value_or(""));
    } else if (is_xr(n, NsXr::Main, "mergeCells")) {
      add_not_kept_xr(part->not_kept, "merged cells");
    } else if (is_xr(n, NsXr::Main, "dataValidations")) {
      each_child_xr(n, NsXr::Main, "dataValidation", [&](pugi::xml_node dv) {
        auto range = first_range_xr(attr_xr(dv, "sqref").value_or(""));
        const auto type = trim_xr(attr_xr(dv, "type").value_or("none"));
        auto items = list_items_xr(text_of_xr(child_xr(dv, NsXr::Main, "formula1")));
        // All three have to hold: type list, a readable range and literal items. Otherwise the
        // validation is reported as not kept.
        if (type == "list" && range && items) part->validations.push_back(XlsxListValidation{*range, std::move(*items)});
        else add_not_kept_xr(part->not_kept, "data validations other than lists of values");
      });
    } else if (is_xr(n, NsXr::Main, "conditionalFormatting")) {
      auto range = first_range_xr(attr_xr(n, "sqref").value_or(""));
      each_child_xr(n, NsXr::Main, "cfRule", [&](pugi::xml_node rule) {
        const auto type = trim_xr(attr_xr(rule, "type").value_or(""));
        const auto op = trim_xr(attr_xr(rule, "operator").value_or(""));
        auto dxf = parse_u32_xr(attr_xr(rule, "dxfId").value_or(""));
        auto threshold = parse_double_xr(text_of_xr(child_xr(rule, NsXr::Main, "formula")));
        // Takes a "greater than or equal" rule with a plain number and a fill given as RGB. A
        // threshold that is a cell reference fails parse_double_xr, and an empty fill means the
        // differential format had no readable colour.
        if (range && type == "cellIs" && op == "greaterThanOrEqual" && dxf && *dxf < ctx.styles.dxf_fills.size() &&
            !ctx.styles.dxf_fills[*dxf].empty() && threshold)
          part->cond_fills.push_back(XlsxCondFill{*range, *threshold, ctx.styles.dxf_fills[*dxf]});
        else
          add_not_kept_xr(part->not_kept, "conditional formats other than a fill from a threshold");
      });
    } else if (is_xr(n, NsXr::Main, "hyperlinks")) {
      add_not_kept_xr(part->not_kept, "hyperlinks");
    } else if (is_xr(n, NsXr::Main, "sheetProtection")) {
      add_not_kept_xr(part->not_kept, "sheet protection");
    } else if (is_xr(n, NsXr::Main, "drawing")) {
      auto id = attr_ns_xr(n, NsXr::Rel, "id");
      auto rel = id ? rels->find(std::string(trim_xr(*id))) : rels->end();
      // A drawing whose relationship is unknown or external is skipped and the rest of the sheet
      // is still read.
      if (rel == rels->end() || rel->second.external) continue;
      if (auto r = read_drawing_xr(pkg, rel->second.target, *part); !r) return std::unexpected(r.error());
    } else if (is_xr(n, NsXr::Main, "tableParts")) {
      add_not_kept_xr(part->not_kept, "tables");
    } else if (is_xr(n, NsXr::Main, "extLst")) {
      // Matched by local name alone, since these elements belong to extension namespaces. Settings
      // of the group are put in base and copied to each sparkline in it.
      for (const pugi::xpath_node& g : n.select_nodes(".//*[local-name()='sparklineGroup']")) {
        Sparkline base;
        base.is_column = trim_xr(attr_xr(g.node(), "type").value_or("line")) == "column";
        for (const pugi::xpath_node& c : g.node().select_nodes("./*[local-name()='colorSeries']"))
          base.color = rgb_xr(c.node()).value_or("");
        for (const pugi::xpath_node& sp : g.node().select_nodes(".//*[local-name()='sparkline']")) {
          std::string f, at;
          for (pugi::xml_node k = sp.node().first_child(); k; k = k.next_sibling()) {
            const auto [prefix, local] = split_name_xr(k.name());
            if (local == "f") f = text_of_xr(k);
            if (local == "sqref") at = text_of_xr(k);
          }
          // The sheet name in the source is dropped by parse_range_xr, so the stored source is a
          // bare range.
          auto src = parse_range_xr(f);
          auto target = parse_cell_xr(at);
          if (!src || !target) continue;
          Sparkline s = base;
          s.source = *src;
          s.target = *target;
          part->sparklines.push_back(std::move(s));
        }
      }
    }
  }
  // Comments and pivot tables are found by relationship type, as no element handled in the loop
  // above leads to them.
  for (const auto& [id, rel] : *rels) {
    if (rel.external) continue;
    if (rel.type == "comments") {
      if (auto r = read_comments_xr(pkg, rel.target, *part); !r) return std::unexpected(r.error());
    } else if (rel.type == "pivotTable") {
      add_not_kept_xr(part->not_kept, "pivot tables");
    }
  }
  return std::shared_ptr<const XlsxSheetPart>(std::move(part));
}

}  // namespace

std::optional<std::string_view> builtin_number_format(std::uint32_t id) {
  // The codes returned are views of string literals and stay valid for the whole run.
  for (const auto& [k, code] : kBuiltinFormatsXr)
    if (k == id) return code;
  return std::nullopt;
}

// Scans the code once and notes which parts occur. "yyyy-mm-dd hh:mm" has a date from y and d, its
// first mm is a month since no hour precedes and no second follows, and the mm after ":" is
// minutes; with both found the result is DateTime.
DateKind date_kind_of_format(std::string_view code) {
  // The first section only; quoted text, escaped characters and brackets
  // other than elapsed-time ones are no date parts.
  bool date = false, time = false, elapsed = false;
  char prev = 0;
  // Ignores case in the code; the word passed in has to be upper case.
  auto word_at = [&](std::size_t i, std::string_view w) {
    if (code.size() - i < w.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k) {
      char c = code[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != w[k]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (word_at(i, "GENERAL")) {
      // Six here and one from the loop pass all seven letters.
      i += 6;
      continue;
    }
    // A 12-hour clock's marker belongs to the time.
    if (word_at(i, "AM/PM") || word_at(i, "A/P")) {
      time = true;
      // Skipping the marker as a whole keeps its M from being read as a month. Here too the loop
      // adds the last step.
      i += word_at(i, "AM/PM") ? 4 : 2;
      continue;
    }
    if ((c == 'E' || c == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      ++i;
      continue;
    }
    if (c == '"') {
      const auto e = code.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and what was found up to there decides.
      if (e == std::string_view::npos) break;
      i = e;
      continue;
    }
    // The character after any of these three is literal, padding or fill, so a letter there is no
    // date part.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      const auto e = code.find(']', i + 1);
      if (e == std::string_view::npos) break;
      const std::string_view in = code.substr(i + 1, e - i - 1);
      // A bracket of hour, minute or second letters alone, such as [h] or [mm], is elapsed time.
      // Others, such as [Red], are skipped whole, or their "d" would count as a day.
      if (!in.empty() && std::all_of(in.begin(), in.end(), [](char k) {
            return k == 'h' || k == 'H' || k == 'm' || k == 'M' || k == 's' || k == 'S';
          }))
        elapsed = true;
      i = e;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == 'y' || c == 'd') date = true;
    else if (c == 'h' || c == 's') time = true;
    else if (c == 'm') {
      // Minutes after hours or before seconds, months otherwise.
      std::size_t j = i;
      while (j < code.size() && (code[j] == 'm' || code[j] == 'M')) ++j;
      std::size_t k = j;
      while (k < code.size() && (code[k] == ':' || code[k] == ' ')) ++k;
      // In "h:mm" the preceding ":" makes it minutes, in "mm:ss" the following "s" does, and in
      // "mmm-yy" neither holds, so it is a month.
      if (prev == 'h' || prev == ':' || (k < code.size() && (code[k] == 's' || code[k] == 'S'))) time = true;
      else date = true;
      // Sets i on the last m of the run, so the loop goes on after it and the run is judged once.
      i = j - 1;
    }
    // Blanks are not remembered, so "h mm" still sees the hour before the minutes.
    if (c != ' ') prev = c;
  }
  // Tested first because a code such as "[h]:mm:ss" also sets time.
  if (elapsed) return DateKind::Duration;
  if (date && time) return DateKind::DateTime;
  if (date) return DateKind::Date;
  if (time) return DateKind::Time;
  return DateKind::None;
}

// Reads the whole package into plain data without touching a workbook. The order matters:
// relationships lead to the workbook part, that leads to strings and styles, and both must be
// complete before any sheet, whose cells refer to them by index.
SheetResult<XlsxWorkbookData> import_xlsx_bytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return std::unexpected(SheetError::engine("not a ZIP/XLSX"));
  auto zip = archive::Archive::open(bytes);
  if (!zip) return std::unexpected(SheetError::engine(zip.error().message));
  PackageXr pkg(std::move(*zip));
  // Declared after the package so that it is destroyed first and does not leave the lookups
  // pointing at a dead vector.
  const FlatScopeXr flat_scope(pkg);

  // The workbook part: where the package's relationships say, else the usual place.
  std::string book_path = "xl/workbook.xml";
  {
    // The empty part name asks for the relationships of the package itself.
    auto root_rels = read_rels_xr(pkg, "");
    if (!root_rels) return std::unexpected(root_rels.error());
    for (const auto& [id, rel] : *root_rels)
      if (rel.type == "officeDocument" && !rel.external && pkg.contains(rel.target)) book_path = rel.target;
  }
  auto book_doc = pkg.parse(book_path, true);
  if (!book_doc) return std::unexpected(book_doc.error());
  const pugi::xml_node book = (*book_doc)->document_element();
  if (!is_xr(book, NsXr::Main, "workbook")) return std::unexpected(SheetError::engine(book_path + " is no workbook"));
  auto rels = read_rels_xr(pkg, book_path);
  if (!rels) return std::unexpected(rels.error());

  XlsxWorkbookData data;
  data.date1904 = truthy_xr(attr_xr(child_xr(book, NsXr::Main, "workbookPr"), "date1904"));

  std::string strings_path, styles_path;
  for (const auto& [id, rel] : *rels) {
    if (rel.external) continue;
    if (rel.type == "sharedStrings") strings_path = rel.target;
    if (rel.type == "styles") styles_path = rel.target;
  }
  // Falls back to the usual path when no relationship names the part. A part found either way has
  // to parse, while one that is found neither way is simply absent.
  if (strings_path.empty() && pkg.contains("xl/sharedStrings.xml")) strings_path = "xl/sharedStrings.xml";
  if (styles_path.empty() && pkg.contains("xl/styles.xml")) styles_path = "xl/styles.xml";

  std::vector<std::string> strings;
  if (!strings_path.empty()) {
    auto sst = pkg.parse(strings_path, true);
    if (!sst) return std::unexpected(sst.error());
    const pugi::xml_node root = (*sst)->document_element();
    const MatcherXr m(root);
    // A cell's string number is the position among the si elements, so each one pushes a string
    // even when it is empty.
    for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling())
      if (m.is(si, NsXr::Main, "si")) strings.push_back(string_item_xr(si, m));
  }
  StylesXr styles;
  if (!styles_path.empty()) {
    auto st = pkg.parse(styles_path, true);
    if (!st) return std::unexpected(st.error());
    styles = read_styles_xr((*st)->document_element());
  } else {
    styles = read_styles_xr({});
  }

  std::vector<std::pair<std::string, std::string>> list;
  const pugi::xml_node sheets = child_xr(book, NsXr::Main, "sheets");
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
    if (!is_xr(s, NsXr::Main, "sheet")) continue;
    if (list.size() >= fe::kMaxSheets)
      return std::unexpected(
          SheetError::engine(fmt::format("too many sheets: a workbook holds at most {}", fe::kMaxSheets)));
    auto name = attr_xr(s, "name");
    auto id = attr_ns_xr(s, NsXr::Rel, "id");
    if (const auto state = trim_xr(attr_xr(s, "state").value_or("visible")); state != "visible")
      add_not_kept_xr(data.not_kept, "hidden sheets (shown)");
    if (!name || !id) return std::unexpected(SheetError::engine("a sheet of the workbook lacks its name or part"));
    auto rel = rels->find(std::string(trim_xr(*id)));
    if (rel == rels->end() || rel->second.external)
      return std::unexpected(SheetError::engine(fmt::format("sheet \"{}\" names part {} the package lacks", *name, *id)));
    // Checked while the list is built, so the error names the sheet and no sheet has been parsed
    // in vain.
    if (!pkg.contains(rel->second.target))
      return std::unexpected(SheetError::engine(fmt::format("sheet \"{}\" is missing ({})", *name, rel->second.target)));
    list.emplace_back(std::string(*name), rel->second.target);
  }
  if (list.empty()) return std::unexpected(SheetError::engine("no worksheets found"));

  each_child_xr(child_xr(book, NsXr::Main, "definedNames"), NsXr::Main, "definedName", [&](pugi::xml_node n) {
    XlsxName name;
    name.name = std::string(trim_xr(attr_xr(n, "name").value_or("")));
    // The index counts the workbook's sheet elements. It fits the list because each of those
    // elements was either added to it or ended the import.
    if (auto local = parse_u32_xr(attr_xr(n, "localSheetId").value_or("")); local && *local < list.size())
      name.local_sheet = *local;
    name.text = std::string(trim_xr(text_of_xr(n)));
    if (name.text.starts_with('=')) name.text.erase(0, 1);
    if (!name.name.empty()) data.names.push_back(std::move(name));
  });
  if (child_xr(book, NsXr::Main, "pivotCaches")) add_not_kept_xr(data.not_kept, "pivot tables");
  if (child_xr(book, NsXr::Main, "externalReferences")) add_not_kept_xr(data.not_kept, "links to other workbooks");

  // The one counter behind ctx.cells_budget: the sheets read below all draw on it.
  std::uint64_t budget = kMaxWorkbookCells;
  const SheetReadXr ctx{strings, styles, data.date1904, budget};
  std::unordered_map<std::string, std::shared_ptr<const XlsxSheetPart>> parts;
  for (auto& [name, path] : list) {
    std::shared_ptr<const XlsxSheetPart> part;
    // A part named by several sheets is parsed once and shared, but its cells are charged to the
    // budget again for each sheet, since each will hold its own copy in the workbook.
    if (auto it = parts.find(path); it != parts.end()) {
      part = it->second;
      // Each sheet of the workbook holds its own cells.
      if (part->cells.size() > budget) return std::unexpected(too_many_cells_xr());
      budget -= part->cells.size();
    } else {
      auto read = read_sheet_part_xr(pkg, path, ctx);
      // Frees the texts and documents after each sheet, so memory does not build up over a large
      // workbook. From the first call on, nodes of the workbook part are dead; the loop works on
      // copies of names and paths.
      pkg.release();
      if (!read) return std::unexpected(SheetError::engine(fmt::format("sheet \"{}\": {}", name, read.error().text())));
      part = *read;
      parts.emplace(path, part);
    }
    for (const auto& what : part->not_kept) add_not_kept_xr(data.not_kept, what);
    data.sheets.push_back(XlsxSheet{std::move(name), std::move(part)});
  }
  // Moved after the last sheet, because ctx refers to styles while sheets are being read.
  data.styles = std::move(styles.styles);
  return data;
}

namespace {

// Whether the engine computes the formula as the file's writer did: it
// parses, every function is one the engine has, every name one the file
// defined.
bool engine_reads_xr(const std::string& text, const std::set<std::string>& names) {
  auto f = fe::parse_formula(text);
  if (!f) return false;
  // Checks each node of the formula. One unknown function or name anywhere is enough for the whole
  // formula to be kept as its stored value.
  for (const auto& n : f->nodes) {
    if (n.kind == fe::NodeKind::Call && !fe::known_function(n.text)) return false;
    if (n.kind == fe::NodeKind::Name) {
      std::string upper = n.text;
      for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      // The set holds upper-case names, so the name is raised the same way before the lookup. Just
      // ASCII letters are changed.
      if (!names.contains(upper)) return false;
    }
  }
  return true;
}

SheetError engine_error_xr(const fe::EngineError& e) { return SheetError::engine(e.message); }

}  // namespace

// Reads the file in full before changing the workbook, so a file that cannot be read leaves it as
// it was. After that the order is sheets, names, cells and their trimmings, recalculation, charts,
// each step relying on the ones before.
SheetResult<ImportResult> SpreadsheetWorkbook::import_xlsx(const std::vector<std::uint8_t>& bytes) {
  auto data = import_xlsx_bytes(bytes);
  if (!data) return std::unexpected(data.error());
  ImportResult out;
  for (std::size_t k = 0; k < data->sheets.size(); ++k) {
    const std::string& name = data->sheets[k].name;
    out.sheets.push_back(name);
    if (k == 0) {
      // The first sheet of the file takes over the active sheet by renaming it; the others are
      // added after it.
      if (name != active_sheet)
        if (auto r = rename_sheet(active_sheet, name); !r) return std::unexpected(r.error());
    } else {
      if (auto r = add_sheet(name); !r) return std::unexpected(r.error());
    }
  }
  not_kept = data->not_kept;

  // Names before formulas, so the formulas read them.
  std::set<std::string> defined;
  for (const auto& n : data->names) {
    if (n.name.starts_with("_xlnm.")) {
      // The filter's range already comes from the sheet's autoFilter element, so its hidden name
      // is dropped without a note. Other reserved names are reported.
      if (n.name != "_xlnm._FilterDatabase") add_not_kept_xr(not_kept, "print areas and titles");
      continue;
    }
    std::optional<std::string_view> scope;
    if (n.local_sheet) scope = data->sheets[*n.local_sheet].name;
    auto f = fe::parse_formula(n.text);
    // Just a formula whose root is a single reference counts as a range. A constant or an
    // expression such as A1+1 is reported instead.
    const bool is_range = f && !f->nodes.empty() && f->nodes[f->root].kind == fe::NodeKind::Ref;
    if (!is_range || !engine.define_name(n.name, scope, n.text)) {
      add_not_kept_xr(not_kept, fmt::format("the name {} (not a range)", n.name));
      continue;
    }
    const fe::Reference& ref = f->refs[static_cast<std::size_t>(f->nodes[f->root].ref)];
    NamedRange range;
    // A reference without a sheet is taken on the sheet the name is local to, or on the first
    // sheet for a global name.
    range.sheet = ref.sheet.empty() ? std::string(scope.value_or(data->sheets.front().name)) : ref.sheet;
    range.range = RangeAddr{{ref.row1, ref.col1}, {ref.row2, ref.col2}};
    range.scope = std::string(scope.value_or(""));
    // A local name is keyed with its sheet, as in "Sheet1!Total", so it can stand beside a global
    // "Total".
    names[range.scope.empty() ? n.name : range.scope + "!" + n.name] = std::move(range);
    std::string upper = n.name;
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Holds just the names the engine accepted. A formula that uses a rejected one then fails
    // engine_reads_xr and keeps its value.
    defined.insert(std::move(upper));
  }

  const bool logging = engine.change_log_enabled();
  // Switched off while the cells are loaded; the setting found here is put back after the last
  // sheet.
  engine.set_change_log(false);
  std::vector<bool> plain;
  plain.reserve(data->styles.size());
  // Each style is compared with the default once here and not again for every cell that uses it.
  for (const auto& st : data->styles) plain.push_back(st == CellStyle{});
  // The last sheet that names a part takes its values; those before copy them.
  std::unordered_map<const XlsxSheetPart*, std::size_t> last_use;
  // Later sheets overwrite earlier ones, so each part ends up with the index of the last sheet
  // that uses it.
  for (std::size_t k = 0; k < data->sheets.size(); ++k) last_use[data->sheets[k].part.get()] = k;
  for (std::size_t k = 0; k < data->sheets.size(); ++k) {
    const auto& sheet = data->sheets[k];
    const std::string& name = sheet.name;
    // The parts were made here, not as constants: the last user may move from them.
    auto& part = const_cast<XlsxSheetPart&>(*sheet.part);
    // Moving from a shared part any earlier would leave empty values for the sheets still to come.
    const bool take = last_use[sheet.part.get()] == k;
    for (auto& c : part.cells) {
      // The file's stored result is not written for such a cell; the recalculation at the end
      // supplies the value.
      if (c.formula && engine_reads_xr(*c.formula, defined)) {
        if (auto r = engine.set_formula(name, c.row, c.col, *c.formula); !r) return std::unexpected(engine_error_xr(r.error()));
      } else if (!c.value.is_empty() || c.formula) {
        // A kept formula whose file held no result shows nothing until it is typed over.
        fe::Value v = c.value.is_empty() ? fe::Value(std::string()) : take ? std::move(c.value) : c.value;
        if (auto r = engine.set_value(name, c.row, c.col, std::move(v)); !r)
          return std::unexpected(engine_error_xr(r.error()));
        // The text of a formula the engine cannot compute is kept beside its value, under the
        // cell's address.
        if (c.formula) kept_formulas[name][CellAddr{c.row, c.col}] = *c.formula;
      }
      // Default styles are not stored, so the map holds just the cells that look different.
      if (c.style < data->styles.size() && !plain[c.style])
        styles[name][CellAddr{c.row, c.col}] = data->styles[c.style];
    }
    for (auto& m : metas) {
      if (m.name != name) continue;
      m.col_widths = part.col_widths;
      m.row_heights = part.row_heights;
    }
    // The workbook freezes one set of panes: the first sheet's that has one.
    if (!freeze_rows && !freeze_cols) {
      // Runs again for each sheet until one with frozen panes has set a count above zero. Later
      // sheets are compared with it, and one that differs is reported.
      freeze_rows = part.freeze_rows;
      freeze_cols = part.freeze_cols;
    } else if ((part.freeze_rows || part.freeze_cols) &&
               (part.freeze_rows != freeze_rows || part.freeze_cols != freeze_cols)) {
      add_not_kept_xr(not_kept, "frozen panes of more than one sheet");
    }
    if (part.autofilter) autofilters[name] = *part.autofilter;
    for (const auto& v : part.validations) validations.push_back(ValidationRule{name, ValidationKind{v.items}, v.range});
    for (const auto& cf : part.cond_fills) cond_rules.push_back(CondRule{name, cf.color, cf.range, cf.threshold});
    for (const auto& com : part.comments) comments.set(name, com.at.row, com.at.col, com.comment);
    for (const auto& s : part.sparklines) sparklines[name].items.push_back(s);
    for (const auto& ch : part.charts) {
      ChartObject obj;
      // Numbered from the charts the workbook already holds, so the first chart added to two
      // existing ones is "chart-3".
      obj.id = fmt::format("chart-{}", charts.size() + 1);
      obj.sheet = name;
      obj.model = ch.model;
      if (auto r = parse_range_xr(ch.category_ref)) obj.category_range = *r;
      for (const auto& s : ch.series_refs)
        if (auto r = parse_range_xr(s)) obj.series_ranges.push_back(*r);
      obj.x = ch.x;
      obj.y = ch.y;
      obj.w = ch.w;
      obj.h = ch.h;
      charts.push_back(std::move(obj));
    }
  }
  engine.set_change_log(logging);
  if (!data->sheets.empty()) (void)activate_sheet(data->sheets.front().name);
  // Formulas may read sheets that came after their own.
  if (auto r = recalculate(); !r) return std::unexpected(r.error());
  // Comes after the recalculation, since the charts were read without values and formula cells
  // have their results just now.
  refresh_all_charts();
  return out;
}

}  // namespace office::spreadsheet
