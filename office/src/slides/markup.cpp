// Package parts as the reader sees them: each part parsed by pugixml and
// written again in one canonical form (names by their namespace, text
// escaped, no CDATA), then forward scanning of that form: one tokenizer of
// tags that skips quoted attribute values, comments, CDATA sections and
// processing instructions, and the functions built on it. Each is one
// linear pass.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include <support/encoding.hpp>

#include "office/slides/pptx.hpp"

namespace office::slides::markup {

namespace {

enum class MkKind { Start, End, Empty, Other };

struct MkTag {
  MkKind kind = MkKind::Other;
  std::string_view name;
  std::size_t begin = 0;  // the "<"
  std::size_t end = 0;    // one past the ">"
};

bool mk_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next tag at or after `pos`; nothing when the text stops first.
std::optional<MkTag> mk_next(std::string_view t, std::size_t pos) {
  const std::size_t lt = t.find('<', pos);
  if (lt == std::string_view::npos) return std::nullopt;
  MkTag tag;
  tag.begin = lt;
  auto close_at = [&](std::string_view closer) -> std::optional<MkTag> {
    const std::size_t e = t.find(closer, lt + 1);
    if (e == std::string_view::npos) return std::nullopt;
    tag.end = e + closer.size();
    return tag;
  };
  if (lt + 1 < t.size() && (t[lt + 1] == '!' || t[lt + 1] == '?')) {
    std::string_view rest = t.substr(lt);
    if (rest.starts_with("<!--")) return close_at("-->");
    if (rest.starts_with("<![CDATA[")) return close_at("]]>");
    if (rest.starts_with("<?")) return close_at("?>");
    return close_at(">");
  }
  std::size_t i = lt + 1;
  bool end_tag = false;
  if (i < t.size() && t[i] == '/') end_tag = true, ++i;
  const std::size_t name_begin = i;
  while (i < t.size() && !mk_space(t[i]) && t[i] != '>' && t[i] != '/' && t[i] != '<') ++i;
  tag.name = t.substr(name_begin, i - name_begin);
  // To the ">" that ends the tag, past quoted values holding ">" or "/>".
  const std::size_t n = t.size();
  while (true) {
    while (i < n && t[i] != '>' && t[i] != '"' && t[i] != '\'' && t[i] != '<') ++i;
    if (i >= n) return std::nullopt;
    if (t[i] == '>' || t[i] == '<') break;  // "<": a tag left open ends here
    const std::size_t q = t.find(t[i], i + 1);
    if (q == std::string_view::npos) return std::nullopt;
    i = q + 1;
  }
  if (t[i] == '<') {
    tag.end = i;
  } else {
    tag.end = i + 1;
  }
  if (tag.name.empty()) tag.kind = MkKind::Other;
  else if (end_tag) tag.kind = MkKind::End;
  else if (t[i] == '>' && i > lt && t[i - 1] == '/') tag.kind = MkKind::Empty;
  else tag.kind = MkKind::Start;
  return tag;
}

// From an open start tag, the end of its element (one past the matching
// end tag), counting same-name nesting; nothing when unterminated.
std::optional<std::size_t> mk_element_end(std::string_view t, const MkTag& start) {
  std::size_t depth = 1;
  std::size_t pos = start.end;
  while (auto tag = mk_next(t, pos)) {
    pos = std::max(tag->end, tag->begin + 1);
    if (tag->name != start.name) continue;
    if (tag->kind == MkKind::Start) ++depth;
    else if (tag->kind == MkKind::End && --depth == 0) return tag->end;
  }
  return std::nullopt;
}

bool mk_blank(std::string_view s) {
  for (char c : s)
    if (!mk_space(c)) return false;
  return true;
}

// The prefix the reader looks for, by namespace name; transitional and
// strict names alike.
std::optional<std::string_view> known_prefix(std::string_view uri) {
  static const std::map<std::string_view, std::string_view> kPrefixes{
      {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
      {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
      {"http://schemas.openxmlformats.org/presentationml/2006/main", "p"},
      {"http://purl.oclc.org/ooxml/presentationml/main", "p"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
      {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
      {"http://purl.oclc.org/ooxml/drawingml/chart", "c"},
      {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
      {"http://schemas.microsoft.com/office/powerpoint/2010/main", "p14"},
      {"http://purl.org/dc/elements/1.1/", "dc"},
      {"http://schemas.openxmlformats.org/package/2006/metadata/core-properties", "cp"},
      {"http://schemas.openxmlformats.org/package/2006/relationships", ""},
      {"http://schemas.openxmlformats.org/package/2006/content-types", ""},
      {"http://www.w3.org/XML/1998/namespace", "xml"},
      {"urn:quarn:slides:1", "q"},
  };
  auto it = kPrefixes.find(uri);
  if (it == kPrefixes.end()) return std::nullopt;
  return it->second;
}

void canon_escape(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A carriage return the part wrote as a reference stays one.
      case '\r': out += "&#13;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out += c;
        break;
      case '\t':
        if (attribute) out += "&#9;";
        else out += c;
        break;
      case '\n':
        if (attribute) out += "&#10;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

// Namespace declarations in scope, innermost last.
struct CanonScope {
  std::vector<std::pair<std::string, std::string>> decls;  // prefix ("" default) → namespace name
  std::vector<std::size_t> marks;
  std::map<std::string, std::string> unknown;  // namespace name → its own prefix

  std::optional<std::string_view> lookup(std::string_view prefix) const {
    for (auto it = decls.rbegin(); it != decls.rend(); ++it)
      if (it->first == prefix) return it->second;
    return std::nullopt;
  }
  // A name with the prefix its namespace is read by. An undeclared prefix
  // stays as written, so loosely written parts read as they always did.
  std::string name(std::string_view qname, bool attribute) {
    const auto colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    // Attributes without a prefix are in no namespace.
    if (prefix.empty() && attribute) return std::string(local);
    if (prefix == "xml") return std::string(qname);
    auto uri = lookup(prefix);
    if (!uri || uri->empty()) return std::string(qname);
    std::string p;
    if (auto known = known_prefix(*uri)) {
      p = *known;
    } else {
      // Any other namespace gets a prefix of its own, never one of ours.
      auto [it, fresh] = unknown.try_emplace(std::string(*uri), "");
      if (fresh) it->second = "ns" + std::to_string(unknown.size());
      p = it->second;
    }
    if (p.empty()) return std::string(local);
    std::string out = std::move(p);
    out += ':';
    out += local;
    return out;
  }
};

}  // namespace

std::optional<CanonicalPart> canonical_part(std::string_view bytes) {
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  const auto b = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == '<' && b(1) == 0 && b(2) != 0x100u && b(3) == 0))
    encoding = pugi::encoding_utf16_le;
  else if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0 && b(1) == '<' && b(2) == 0))
    encoding = pugi::encoding_utf16_be;
  if (encoding == pugi::encoding_utf8) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!support::is_valid_utf8(bytes)) return std::nullopt;
  } else if (bytes.size() % 2 != 0) {
    return std::nullopt;
  }
  pugi::xml_document doc;
  const unsigned flags = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_pi & ~pugi::parse_comments;
  const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), flags, encoding);
  CanonicalPart out;
  out.damaged = !parsed;
  out.text.reserve(bytes.size() + bytes.size() / 8);
  std::string& text = out.text;
  CanonScope scope;
  // Depth first without recursion: a part may nest as deep as it likes.
  struct Frame {
    pugi::xml_node node;
    std::string name;
  };
  std::vector<Frame> open;
  pugi::xml_node n = doc.first_child();
  while (n) {
    bool entered = false;
    if (n.type() == pugi::node_element) {
      scope.marks.push_back(scope.decls.size());
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view an = a.name();
        if (an == "xmlns") scope.decls.emplace_back("", a.value());
        else if (an.starts_with("xmlns:")) scope.decls.emplace_back(std::string(an.substr(6)), a.value());
      }
      std::string name = scope.name(n.name(), false);
      text += '<';
      text += name;
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view an = a.name();
        if (an == "xmlns" || an.starts_with("xmlns:")) continue;
        text += ' ';
        text += scope.name(an, true);
        text += "=\"";
        canon_escape(text, a.value(), true);
        text += '"';
      }
      if (n.first_child()) {
        text += '>';
        open.push_back({n, std::move(name)});
        n = n.first_child();
        entered = true;
      } else {
        text += "/>";
        scope.decls.resize(scope.marks.back());
        scope.marks.pop_back();
      }
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      canon_escape(text, n.value(), false);
    }
    if (entered) continue;
    // The next node: a sibling, else the end of each element left.
    while (!n.next_sibling() && !open.empty()) {
      text += "</";
      text += open.back().name;
      text += '>';
      n = open.back().node;
      open.pop_back();
      scope.decls.resize(scope.marks.back());
      scope.marks.pop_back();
    }
    n = n.next_sibling();
  }
  // A part whose conversion left no valid text reads as none.
  if (!support::is_valid_utf8(out.text)) return std::nullopt;
  return out;
}

std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    const std::size_t semi = s.find(';', amp + 1);
    // Entity names are short; a far semicolon belongs to something else.
    if (semi == std::string_view::npos || semi - amp > 12) {
      out += '&';
      i = amp + 1;
      continue;
    }
    const std::string_view name = s.substr(amp + 1, semi - amp - 1);
    bool done = true;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        done = false;
      else
        support::append_utf8(out, cp);
    } else {
      done = false;
    }
    if (!done) {
      out += '&';
      i = amp + 1;
    } else {
      i = semi + 1;
    }
  }
  return out;
}

std::vector<std::string_view> iter_tagged_blocks(std::string_view text, std::string_view open_tag) {
  while (!open_tag.empty() && open_tag.front() == '<') open_tag.remove_prefix(1);
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (auto tag = mk_next(text, pos)) {
    pos = std::max(tag->end, tag->begin + 1);
    if (tag->name != open_tag) continue;
    if (tag->kind == MkKind::Empty) {
      out.push_back(text.substr(tag->begin, tag->end - tag->begin));
    } else if (tag->kind == MkKind::Start) {
      auto end = mk_element_end(text, *tag);
      if (!end) break;
      out.push_back(text.substr(tag->begin, *end - tag->begin));
      pos = *end;
    }
  }
  return out;
}

std::string_view start_tag(std::string_view block) {
  auto tag = mk_next(block, 0);
  while (tag && tag->kind == MkKind::Other) tag = mk_next(block, tag->end);
  if (!tag) return block;
  return block.substr(tag->begin, tag->end - tag->begin);
}

std::vector<Child> child_blocks(std::string_view block) {
  std::vector<Child> out;
  // A whole part may be passed: its declaration and comments come first.
  auto first = mk_next(block, 0);
  while (first && first->kind == MkKind::Other) first = mk_next(block, first->end);
  if (!first || first->kind != MkKind::Start) return out;
  std::size_t pos = first->end;
  std::size_t depth = 0;
  MkTag open;
  while (auto tag = mk_next(block, pos)) {
    pos = std::max(tag->end, tag->begin + 1);
    if (tag->kind == MkKind::Start) {
      if (depth == 0) open = *tag;
      ++depth;
    } else if (tag->kind == MkKind::Empty) {
      if (depth == 0) out.push_back({tag->name, block.substr(tag->begin, tag->end - tag->begin)});
    } else if (tag->kind == MkKind::End) {
      if (depth == 0) break;  // the block's own end tag
      if (--depth == 0) out.push_back({open.name, block.substr(open.begin, tag->end - open.begin)});
    }
  }
  return out;
}

std::optional<std::string_view> child(std::string_view block, std::string_view name) {
  for (const auto& c : child_blocks(block))
    if (c.name == name) return c.block;
  return std::nullopt;
}

std::vector<std::string> collect_text_runs(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto tag = mk_next(text, pos)) {
    pos = std::max(tag->end, tag->begin + 1);
    if (tag->name != "a:t" || tag->kind != MkKind::Start) continue;
    const std::size_t close = text.find("</a:t", tag->end);
    if (close == std::string_view::npos) break;
    const std::string_view content = text.substr(tag->end, close - tag->end);
    if (!mk_blank(content)) out.push_back(decode_entities(content));
    pos = close + 5;
  }
  return out;
}

std::optional<std::string_view> attr(std::string_view text, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::size_t pos = 0;
  while ((pos = text.find(name, pos)) != std::string_view::npos) {
    const std::size_t at = pos;
    pos += 1;
    // Whole names only: "x" never matches the end of "cx".
    if (at > 0 && !mk_space(text[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < text.size() && mk_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && mk_space(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const std::size_t q = text.find(text[i], i + 1);
    if (q == std::string_view::npos) return std::nullopt;
    return text.substr(i + 1, q - i - 1);
  }
  return std::nullopt;
}

std::optional<std::int64_t> attr_i64(std::string_view text, std::string_view name) {
  auto v = attr(text, name);
  if (!v || v->empty()) return std::nullopt;
  std::string_view s = *v;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<std::string> placeholder_type(std::string_view shape) {
  std::size_t pos = 0;
  while (auto tag = mk_next(shape, pos)) {
    pos = std::max(tag->end, tag->begin + 1);
    if (tag->name != "p:ph" || (tag->kind != MkKind::Start && tag->kind != MkKind::Empty)) continue;
    const std::string_view t = shape.substr(tag->begin, tag->end - tag->begin);
    auto type = attr(t, "type");
    return type ? decode_entities(*type) : std::string("body");
  }
  return std::nullopt;
}

std::optional<Xfrm> parse_xfrm(std::string_view shape) {
  std::optional<std::string_view> block;
  for (auto name : {"a:xfrm", "p:xfrm"}) {
    auto blocks = iter_tagged_blocks(shape, name);
    if (!blocks.empty()) {
      block = blocks.front();
      break;
    }
  }
  if (!block) return std::nullopt;
  std::optional<std::string_view> off, ext, ch_off, ch_ext;
  for (const auto& c : child_blocks(*block)) {
    if (c.name == "a:off" && !off) off = start_tag(c.block);
    else if (c.name == "a:ext" && !ext) ext = start_tag(c.block);
    else if (c.name == "a:chOff" && !ch_off) ch_off = start_tag(c.block);
    else if (c.name == "a:chExt" && !ch_ext) ch_ext = start_tag(c.block);
  }
  if (!off || !ext) return std::nullopt;
  Xfrm x;
  x.x = attr_i64(*off, "x").value_or(0);
  x.y = attr_i64(*off, "y").value_or(0);
  x.cx = attr_i64(*ext, "cx").value_or(1);
  x.cy = attr_i64(*ext, "cy").value_or(1);
  const std::string_view head = start_tag(*block);
  x.rot = attr_i64(head, "rot").value_or(0);
  auto flag = [&](std::string_view n) {
    auto v = attr(head, n);
    return v && (*v == "1" || *v == "true");
  };
  x.flip_h = flag("flipH");
  x.flip_v = flag("flipV");
  if (ch_off) x.ch_x = attr_i64(*ch_off, "x").value_or(0), x.ch_y = attr_i64(*ch_off, "y").value_or(0);
  if (ch_ext) x.ch_cx = attr_i64(*ch_ext, "cx").value_or(0), x.ch_cy = attr_i64(*ch_ext, "cy").value_or(0);
  return x;
}

std::uint32_t slide_num(std::string_view name) {
  constexpr std::string_view kHead = "ppt/slides/slide", kTail = ".xml";
  while (name.starts_with(kHead)) name.remove_prefix(kHead.size());
  while (name.ends_with(kTail)) name.remove_suffix(kTail.size());
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || p != name.data() + name.size()) return 0;
  return n;
}

}  // namespace office::slides::markup
