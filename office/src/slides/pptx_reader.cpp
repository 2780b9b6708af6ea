// The PPTX reader: any presentation program's package into a deck. Each
// part is parsed by pugixml into one canonical text, which is scanned;
// relationships are followed from the presentation part; what the deck
// cannot hold is counted in the report.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include <support/encoding.hpp>

#include "office/archive.hpp"
#include "office/slides/pptx.hpp"
#include "pptx_common.hpp"

namespace office::slides {

namespace {

namespace mk = markup;
namespace ns = pptx_ns;

PptxError rd_message(std::string m) { return PptxError{PptxError::Kind::Message, std::move(m)}; }

// _xHHHH_ escapes, as the format writes characters XML cannot carry.
std::string rd_unescape_x(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (ec == std::errc() && p == s.data() + i + 6) {
        if (v < 0xD800 || v > 0xDFFF) support::append_utf8(out, v);
        i += 6;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Raw text as an XML reader sees it: line ends normalised to line feeds
// first, then references and escapes decoded (so a written "&#13;" stays).
std::string rd_text(std::string_view raw) {
  if (raw.find('\r') == std::string_view::npos) return rd_unescape_x(mk::decode_entities(raw));
  std::string lf;
  lf.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      lf += raw[i];
    } else {
      lf += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  return rd_unescape_x(mk::decode_entities(lf));
}

std::string rd_attr_text(std::string_view tag, std::string_view name, std::string fallback = {}) {
  auto v = mk::attr(tag, name);
  return v ? rd_text(*v) : fallback;
}

// The folder part of a part name, "ppt/slides/" for "ppt/slides/slide1.xml".
std::string rd_folder(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relationship target against its source's folder; nothing when it
// leaves the package.
std::optional<std::string> rd_resolve(std::string_view folder, std::string_view target) {
  std::string joined = target.starts_with("/") ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  std::vector<std::string_view> segs;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (segs.empty()) return std::nullopt;
      segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

struct RdRel {
  std::string id, type, target;
  bool external = false;
};

std::string rd_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct RdAffine {
  double ax = 1, bx = 0, ay = 1, by = 0;
  RdAffine then(const RdAffine& inner) const {
    // this ∘ inner: first inner, then this.
    return RdAffine{ax * inner.ax, ax * inner.bx + bx, ay * inner.ay, ay * inner.by + by};
  }
};

struct RdPackage {
  RdPackage(const archive::Archive& a, ImportReport& r) : ar(a), report(r) {}
  const archive::Archive& ar;
  ImportReport& report;
  std::uint64_t total = 0;
  std::optional<PptxError> fatal;
  std::map<std::string, std::string> overrides;
  std::map<std::string, std::string> defaults;

  // The part's text in the form the scanner reads (see
  // markup::canonical_part). Missing: the ZIP kind; unreadable or neither
  // UTF-8 nor UTF-16: the I/O kind; past the package's limits: a message,
  // and the import stops. A part that stops parsing gives what came before
  // its fault, and the report says so.
  PptxResult<std::string> text(std::string_view name) {
    auto b = bytes(name);
    if (!b) return std::unexpected(b.error());
    auto part = mk::canonical_part(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
    if (!part) return std::unexpected(PptxError{PptxError::Kind::Io, "not UTF-8 or UTF-16: " + std::string(name)});
    if (part->damaged) report.note("damaged part");
    return std::move(part->text);
  }

  PptxResult<Bytes> bytes(std::string_view name) {
    if (fatal) return std::unexpected(*fatal);
    if (!ar.contains(name)) return std::unexpected(PptxError{PptxError::Kind::Zip, "no entry " + std::string(name)});
    const bool xml = name.ends_with(".xml") || name.ends_with(".rels");
    const std::uint64_t cap = std::min(xml ? kPptxMaxPartBytes : archive::kMaxEntrySize, kPptxMaxTotalBytes - total);
    auto b = ar.read_at_most(name, cap);
    if (!b) {
      if (b.error().message.starts_with("entry too large")) {
        fatal = rd_message("package too large: " + std::string(name));
        return std::unexpected(*fatal);
      }
      return std::unexpected(PptxError{PptxError::Kind::Io, b.error().message});
    }
    total += b->size();
    return std::move(*b);
  }

  // The text of a part that may be missing or broken: nothing then.
  std::optional<std::string> optional_text(std::string_view name) {
    if (name.empty() || !ar.contains(name)) return std::nullopt;
    auto t = text(name);
    if (!t) {
      if (!fatal) report.note("unreadable part");
      return std::nullopt;
    }
    return std::move(*t);
  }

  std::vector<RdRel> rels(std::string_view part) {
    std::vector<RdRel> out;
    const std::string folder = rd_folder(part);
    const std::string name = folder + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
    auto t = optional_text(name);
    if (!t) return out;
    for (auto block : mk::iter_tagged_blocks(*t, "<Relationship")) {
      const auto tag = mk::start_tag(block);
      RdRel r;
      r.id = rd_attr_text(tag, "Id");
      r.type = rd_attr_text(tag, "Type");
      const std::string target = rd_attr_text(tag, "Target");
      r.external = rd_lower(rd_attr_text(tag, "TargetMode")) == "external";
      if (r.external) {
        r.target = target;
      } else if (auto resolved = rd_resolve(folder, target)) {
        r.target = std::move(*resolved);
      } else {
        continue;
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  std::string content_type(const std::string& part) const {
    if (auto it = overrides.find(part); it != overrides.end()) return it->second;
    const auto dot = part.rfind('.');
    if (dot != std::string::npos)
      if (auto it = defaults.find(rd_lower(part.substr(dot + 1))); it != defaults.end()) return it->second;
    return {};
  }

};

const RdRel* rd_find_rel(const std::vector<RdRel>& rels, std::string_view id) {
  for (const auto& r : rels)
    if (r.id == id) return &r;
  return nullptr;
}

const RdRel* rd_rel_of_type(const std::vector<RdRel>& rels, std::string_view type_tail) {
  for (const auto& r : rels)
    if (r.type.ends_with(type_tail)) return &r;
  return nullptr;
}

std::optional<std::string> rd_hex6(std::string_view v) {
  if (v.size() != 6) return std::nullopt;
  std::string out = "#";
  for (char c : v) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Colours of the theme by scheme name, with the slide's usual mapping.
struct RdColours {
  std::map<std::string, std::string, std::less<>> scheme;
  std::optional<std::string> get(std::string_view name) const {
    static const std::map<std::string_view, std::string_view> kAlias{{"tx1", "dk1"}, {"bg1", "lt1"}, {"tx2", "dk2"},
                                                                     {"bg2", "lt2"}};
    if (auto a = kAlias.find(name); a != kAlias.end()) name = a->second;
    if (auto it = scheme.find(name); it != scheme.end()) return it->second;
    return std::nullopt;
  }
};

// The colour a fill-like element holds: only "#RRGGBB" texts come out, as
// they end up in style attributes.
std::optional<std::string> rd_colour_in(std::string_view block, const RdColours& colours) {
  for (const auto& c : mk::child_blocks(block)) {
    const auto tag = mk::start_tag(c.block);
    if (c.name == "a:srgbClr") {
      if (auto v = mk::attr(tag, "val")) return rd_hex6(*v);
    } else if (c.name == "a:schemeClr") {
      if (auto v = mk::attr(tag, "val")) return colours.get(*v);
    } else if (c.name == "a:sysClr") {
      if (auto v = mk::attr(tag, "lastClr")) return rd_hex6(*v);
    } else if (c.name == "a:prstClr") {
      if (auto v = mk::attr(tag, "val")) {
        if (*v == "black") return "#000000";
        if (*v == "white") return "#FFFFFF";
      }
    }
  }
  return std::nullopt;
}

struct RdPlaceholder {
  std::string type;
  std::optional<std::string> idx;
};

bool rd_title_type(std::string_view t) { return t == "title" || t == "ctrTitle"; }

struct RdPlaceholderMap {
  std::vector<std::pair<RdPlaceholder, mk::Xfrm>> entries;
  // A master's body text is bulleted unless a paragraph says otherwise.
  bool body_bullets = false;
  std::optional<mk::Xfrm> find(const RdPlaceholder& ph) const {
    if (ph.idx)
      for (const auto& [p, x] : entries)
        if (p.idx == ph.idx) return x;
    for (const auto& [p, x] : entries)
      if (p.type == ph.type || (rd_title_type(p.type) && rd_title_type(ph.type))) return x;
    return std::nullopt;
  }
};

std::optional<RdPlaceholder> rd_placeholder(std::string_view nv) {
  for (auto block : mk::iter_tagged_blocks(nv, "<p:ph")) {
    const auto tag = mk::start_tag(block);
    RdPlaceholder ph;
    ph.type = rd_attr_text(tag, "type", "body");
    if (auto idx = mk::attr(tag, "idx")) ph.idx = std::string(*idx);
    return ph;
  }
  return std::nullopt;
}

// Placeholders and the graphics of a layout or master part.
RdPlaceholderMap rd_placeholders(std::string_view part_text, std::size_t& graphics) {
  RdPlaceholderMap map;
  for (auto body : mk::iter_tagged_blocks(part_text, "<p:bodyStyle"))
    if (auto lvl1 = mk::child(body, "a:lvl1pPr"))
      map.body_bullets = mk::child(*lvl1, "a:buChar") || mk::child(*lvl1, "a:buAutoNum") || mk::child(*lvl1, "a:buBlip");
  auto trees = mk::iter_tagged_blocks(part_text, "<p:spTree");
  if (trees.empty()) return map;
  for (const auto& c : mk::child_blocks(trees.front())) {
    if (c.name == "p:sp") {
      auto nv = mk::child(c.block, "p:nvSpPr");
      auto ph = nv ? rd_placeholder(*nv) : std::nullopt;
      if (!ph) {
        ++graphics;
        continue;
      }
      auto sppr = mk::child(c.block, "p:spPr");
      if (auto x = sppr ? mk::parse_xfrm(*sppr) : std::nullopt) map.entries.emplace_back(*ph, *x);
    } else if (c.name == "p:pic" || c.name == "p:grpSp" || c.name == "p:graphicFrame" || c.name == "p:cxnSp") {
      ++graphics;
    }
  }
  return map;
}

struct RdOwnObject {
  std::string kind;
  std::int32_t z = 0;
  std::optional<std::string> morph;
  std::optional<std::size_t> cols, cells;
  std::optional<float> size;
};

std::optional<RdOwnObject> rd_own_ext(std::string_view cnvpr) {
  auto tags = mk::iter_tagged_blocks(cnvpr, "<q:obj");
  if (tags.empty()) return std::nullopt;
  const auto tag = mk::start_tag(tags.front());
  RdOwnObject o;
  o.kind = rd_attr_text(tag, "kind");
  o.z = static_cast<std::int32_t>(std::clamp<std::int64_t>(mk::attr_i64(tag, "z").value_or(0), INT32_MIN, INT32_MAX));
  if (auto m = mk::attr(tag, "morph")) o.morph = rd_text(*m);
  if (auto c = mk::attr_i64(tag, "cols"); c && *c >= 0) o.cols = static_cast<std::size_t>(*c);
  if (auto c = mk::attr_i64(tag, "cells"); c && *c >= 0) o.cells = static_cast<std::size_t>(*c);
  if (auto s = mk::attr(tag, "size")) {
    float f = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), f);
    if (ec == std::errc() && p == s->data() + s->size()) o.size = f;
  }
  return o;
}

double rd_number(std::string_view s, bool& ok) {
  double v = 0;
  while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  ok = ec == std::errc() && p == s.data() + s.size() && !s.empty();
  return ok ? v : std::nan("");
}

// The texts of a paragraph list: each a:p one line, its runs and fields
// joined, a line break a line feed.
// The direct children of a block, scanned once and looked up by name.
struct RdKids {
  std::vector<mk::Child> list;
  explicit RdKids(std::string_view block) : list(mk::child_blocks(block)) {}
  std::optional<std::string_view> operator[](std::string_view name) const {
    for (const auto& c : list)
      if (c.name == name) return c.block;
    return std::nullopt;
  }
};

// A text body in one walk: each a:p one line, its runs and fields joined,
// a line break a line feed; and the first run's properties, the first
// paragraph's, and how many differently formatted runs it holds.
struct RdBody {
  std::vector<std::string> lines;
  std::optional<std::string_view> first_rpr, first_ppr, first_end_rpr;
  std::set<std::string> run_forms;
  // Paragraphs with a bullet or number of their own, turned off, or
  // indented to a deeper list level.
  bool bullets = false, no_bullets = true, levels = false;
};

RdBody rd_body(std::string_view body, bool formatting) {
  RdBody out;
  bool first_p = true;
  for (const auto& c : mk::child_blocks(body)) {
    if (c.name != "a:p") continue;
    std::string line;
    bool bullet_off = false;
    for (const auto& r : mk::child_blocks(c.block)) {
      if (r.name == "a:r" || r.name == "a:fld") {
        const RdKids run(r.block);
        if (auto t = run["a:t"]) {
          const auto head = mk::start_tag(*t);
          if (head.size() < t->size()) {
            std::string_view inner = t->substr(head.size());
            const auto close = inner.rfind("</");
            line += rd_text(inner.substr(0, close == std::string_view::npos ? inner.size() : close));
          }
        }
        if (!formatting) continue;
        const auto rpr = run["a:rPr"];
        if (!out.first_rpr && rpr) out.first_rpr = rpr;
        const std::string_view h = rpr ? mk::start_tag(*rpr) : std::string_view();
        const auto fill = rpr ? RdKids(*rpr)["a:solidFill"] : std::nullopt;
        out.run_forms.insert(fmt::format("{}|{}|{}", mk::attr(h, "sz").value_or(""), mk::attr(h, "b").value_or(""),
                                         fill ? std::string(*fill) : std::string()));
        if (mk::attr(h, "i") == std::optional<std::string_view>("1") || mk::attr(h, "u"))
          out.run_forms.insert("italic or underline");
      } else if (r.name == "a:br") {
        line += '\n';
      } else if (formatting && r.name == "a:pPr") {
        if (first_p) out.first_ppr = r.block;
        if (mk::attr_i64(mk::start_tag(r.block), "lvl").value_or(0) > 0) out.levels = true;
        const RdKids ppr(r.block);
        if (ppr["a:buChar"] || ppr["a:buAutoNum"] || ppr["a:buBlip"]) out.bullets = true;
        if (ppr["a:buNone"]) bullet_off = true;
      } else if (formatting && r.name == "a:endParaRPr" && !out.first_end_rpr) {
        out.first_end_rpr = r.block;
      }
    }
    first_p = false;
    // An empty paragraph shows no bullet.
    if (!bullet_off && !line.empty()) out.no_bullets = false;
    out.lines.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> rd_paragraphs(std::string_view body) { return rd_body(body, false).lines; }

std::string rd_join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string rd_element_text(std::string_view block) {
  const auto head = mk::start_tag(block);
  if (head.size() >= block.size()) return {};
  std::string_view inner = block.substr(head.size());
  const auto close = inner.rfind("</");
  return rd_text(inner.substr(0, close == std::string_view::npos ? inner.size() : close));
}

// Chart data from a chart part: kinds, series, categories, axes.
office::chart::model::ChartModel rd_chart(std::string_view part, const RdColours& colours, ImportReport& report) {
  namespace cm = office::chart::model;
  using cm::ChartKind;
  cm::ChartModel v;
  v.legend = false;
  auto charts = mk::iter_tagged_blocks(part, "<c:chart");
  std::string_view chart = charts.empty() ? part : charts.front();
  const RdKids chart_kids(chart);
  if (auto title = chart_kids["c:title"]) {
    std::vector<std::string> lines;
    for (auto rich : mk::iter_tagged_blocks(*title, "<c:rich")) lines = rd_paragraphs(rich);
    if (lines.empty())
      for (auto val : mk::iter_tagged_blocks(*title, "<c:v")) lines.push_back(rd_element_text(val));
    v.title = rd_join(lines);
  }
  v.legend = chart_kids["c:legend"].has_value();
  auto plot = chart_kids["c:plotArea"];
  if (!plot) return v;
  std::optional<std::string_view> kind_block;
  std::vector<std::string_view> axes;
  for (const auto& c : mk::child_blocks(*plot)) {
    if (c.name == "c:catAx" || c.name == "c:valAx" || c.name == "c:dateAx" || c.name == "c:serAx") {
      axes.push_back(c.block);
    } else if (c.name.ends_with("Chart")) {
      if (!kind_block) {
        kind_block = c.block;
        if (c.name == "c:barChart") {
          auto dir = mk::child(c.block, "c:barDir");
          v.kind = dir && mk::attr(mk::start_tag(*dir), "val") == std::optional<std::string_view>("bar") ? ChartKind::Bar : ChartKind::Column;
        } else if (c.name == "c:lineChart") {
          v.kind = ChartKind::Line;
        } else if (c.name == "c:pieChart") {
          v.kind = ChartKind::Pie;
        } else if (c.name == "c:scatterChart") {
          v.kind = ChartKind::Scatter;
        } else {
          v.kind = ChartKind::Column;
          report.note("chart kind");
        }
      } else {
        report.note("chart kind");
      }
    }
  }
  if (!kind_block) return v;
  auto points = [&](std::string_view source, bool numbers, std::vector<std::string>& texts, std::vector<double>& values) {
    std::size_t count = 0;
    for (auto pc : mk::iter_tagged_blocks(source, "<c:ptCount"))
      count = static_cast<std::size_t>(std::clamp<std::int64_t>(mk::attr_i64(mk::start_tag(pc), "val").value_or(0), 0, 1 << 20));
    std::vector<std::pair<std::size_t, std::string>> pts;
    for (auto pt : mk::iter_tagged_blocks(source, "<c:pt")) {
      const auto idx = mk::attr_i64(mk::start_tag(pt), "idx");
      auto val = mk::child(pt, "c:v");
      if (!idx || *idx < 0 || *idx >= (1 << 20) || !val) continue;
      pts.emplace_back(static_cast<std::size_t>(*idx), rd_element_text(*val));
      count = std::max(count, static_cast<std::size_t>(*idx) + 1);
    }
    if (numbers) {
      values.assign(count, std::nan(""));
      for (auto& [i, t] : pts) {
        bool ok = false;
        values[i] = rd_number(t, ok);
      }
    } else {
      texts.assign(count, {});
      for (auto& [i, t] : pts) texts[i] = std::move(t);
    }
  };
  bool have_categories = false;
  for (const auto& c : mk::child_blocks(*kind_block)) {
    if (c.name == "c:dLbls") {
      auto flag = [&](std::string_view n) {
        auto e = mk::child(c.block, n);
        return e && mk::attr(mk::start_tag(*e), "val") == std::optional<std::string_view>("1");
      };
      if (flag("c:showVal")) v.data_labels = cm::DataLabelMode::Value;
      else if (flag("c:showPercent")) v.data_labels = cm::DataLabelMode::Percent;
      continue;
    }
    if (c.name != "c:ser") continue;
    const RdKids ser(c.block);
    cm::ChartSeries s;
    if (auto tx = ser["c:tx"]) {
      auto vals = mk::iter_tagged_blocks(*tx, "<c:v");
      if (!vals.empty()) s.name = rd_element_text(vals.front());
    }
    if (auto sppr = ser["c:spPr"]) {
      auto fill = mk::child(*sppr, "a:solidFill");
      if (!fill)
        if (auto ln = mk::child(*sppr, "a:ln")) fill = mk::child(*ln, "a:solidFill");
      if (fill) s.color = rd_colour_in(*fill, colours).value_or("");
    }
    s.trendline = ser["c:trendline"].has_value();
    std::vector<std::string> cats;
    std::vector<double> unused;
    for (auto name : {"c:cat", "c:xVal"}) {
      if (auto cat = ser[name]; cat && !have_categories) {
        points(*cat, false, cats, unused);
        v.categories = std::move(cats);
        have_categories = true;
      }
    }
    for (auto name : {"c:val", "c:yVal"}) {
      std::vector<std::string> none;
      if (auto val = ser[name]) points(*val, true, none, s.values);
    }
    v.series.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < axes.size() && i < 2; ++i) {
    cm::AxisOptions& a = i == 0 ? v.x_axis : v.y_axis;
    a.gridlines = mk::child(axes[i], "c:majorGridlines").has_value();
    if (auto t = mk::child(axes[i], "c:title")) {
      std::vector<std::string> lines;
      for (auto rich : mk::iter_tagged_blocks(*t, "<c:rich")) lines = rd_paragraphs(rich);
      a.title = rd_join(lines);
    }
    if (auto sc = mk::child(axes[i], "c:scaling")) {
      for (auto [name, slot] : {std::pair{"c:min", &a.min}, std::pair{"c:max", &a.max}}) {
        if (auto e = mk::child(*sc, name)) {
          bool ok = false;
          const double x = rd_number(mk::attr(mk::start_tag(*e), "val").value_or(""), ok);
          if (ok) *slot = x;
        }
      }
    }
  }
  return v;
}

std::optional<ShapeKind> rd_preset(std::string_view prst) {
  if (prst == "rect") return ShapeKind::Rect;
  if (prst == "roundRect") return ShapeKind::RoundedRect;
  if (prst == "ellipse") return ShapeKind::Ellipse;
  if (prst == "rightArrow") return ShapeKind::ArrowRight;
  if (prst == "diamond") return ShapeKind::Diamond;
  return std::nullopt;
}

struct RdSlideContext {
  RdPackage& pkg;
  ImportReport& report;
  const RdColours& colours;
  const Theme& theme;
  std::string part;
  std::vector<RdRel> rels;
  const RdPlaceholderMap* layout = nullptr;
  const RdPlaceholderMap* master = nullptr;
  std::uint64_t& counter;
  float width, height;
  double unit_per_emu_x, unit_per_emu_y;
  int fallback = 0;
  std::map<std::string, std::shared_ptr<const Bytes>>& pictures;
  Slide& slide;
  // Shape ids of the part, for entrance timing.
  std::unordered_map<std::string, std::size_t> by_spid;

  std::string id(std::string_view prefix) { return std::string(prefix) + std::to_string(counter++); }

  Rect fallback_rect() {
    ++fallback;
    if (fallback == 1) return {48, 32, width - 96, 56};
    const float y = 110.0f + 24.0f * static_cast<float>(fallback - 2);
    return {48, std::min(y, height - 80), width - 96, std::max(height - y - 40, 40.0f)};
  }

  Rect rect(const mk::Xfrm& x, const RdAffine& t) {
    const double x0 = t.ax * static_cast<double>(x.x) + t.bx;
    const double y0 = t.ay * static_cast<double>(x.y) + t.by;
    const double w = t.ax * static_cast<double>(x.cx);
    const double h = t.ay * static_cast<double>(x.cy);
    auto side = [](double v) {
      const auto f = static_cast<float>(v);
      return std::isnan(f) || f <= 0 ? 1.0f : f;
    };
    return Rect{static_cast<float>(x0 * unit_per_emu_x), static_cast<float>(y0 * unit_per_emu_y),
                side(w * unit_per_emu_x), side(h * unit_per_emu_y)};
  }

  void add(SlideObject o, std::string_view cnvpr, const std::optional<RdOwnObject>& own) {
    ObjectMeta& m = meta_of(o);
    if (own) {
      m.z = own->z;
      m.morph_id = own->morph;
    }
    if (auto spid = mk::attr(mk::start_tag(cnvpr), "id")) by_spid[std::string(*spid)] = slide.objects.size();
    slide.objects.push_back(std::move(o));
  }

  // Flips are named in the report unless the object keeps them.
  void apply_geometry(ObjectMeta& m, const std::optional<mk::Xfrm>& x, const RdAffine& t, bool keeps_flips = false) {
    if (!x) {
      m.rect = fallback_rect();
      return;
    }
    m.rect = rect(*x, t);
    m.rotation = static_cast<float>(static_cast<double>(x->rot) / 60000.0);
    if ((x->flip_h || x->flip_v) && !keeps_flips) report.note("flip");
  }
};

void rd_tree(RdSlideContext& ctx, std::string_view container, const RdAffine& t, std::size_t depth);

// An element the deck can keep as it came: DrawingML names only (the
// canonical text escapes every "<" of text, so each one opens a tag).
bool rd_drawing_only(std::string_view g) {
  for (std::size_t lt = g.find('<'); lt != std::string_view::npos; lt = g.find('<', lt + 1)) {
    const std::string_view rest = g.substr(lt + 1);
    if (!rest.starts_with("a:") && !rest.starts_with("/a:")) return false;
  }
  return true;
}

// A shape, text box or placeholder (p:sp), or a connector (p:cxnSp),
// which is always a shape: a line of its geometry.
void rd_shape(RdSlideContext& ctx, std::string_view sp, const RdAffine& t, bool connector = false) {
  const RdKids kids(sp);
  const auto nv = kids[connector ? "p:nvCxnSpPr" : "p:nvSpPr"].value_or(std::string_view());
  const RdKids nv_kids(nv);
  const auto cnvpr = nv_kids["p:cNvPr"].value_or(std::string_view());
  const auto cnvpr_tag = mk::start_tag(cnvpr);
  const auto own = rd_own_ext(cnvpr);
  const auto ph = rd_placeholder(nv_kids["p:nvPr"].value_or(std::string_view()));
  const auto cnvsp = nv_kids["p:cNvSpPr"];
  const bool txbox = cnvsp && mk::attr(mk::start_tag(*cnvsp), "txBox") == std::optional<std::string_view>("1");
  const auto sppr = kids["p:spPr"].value_or(std::string_view());
  const RdKids pr(sppr);
  std::optional<mk::Xfrm> xfrm;
  if (auto x = pr["a:xfrm"]) xfrm = mk::parse_xfrm(*x);
  if (!xfrm && ph) {
    if (ctx.layout) xfrm = ctx.layout->find(*ph);
    if (!xfrm && ctx.master) xfrm = ctx.master->find(*ph);
  }
  // A connector without a place of its own is not drawn.
  if (connector && !xfrm) {
    ctx.report.note("connector");
    return;
  }
  const auto body_block = kids["p:txBody"];
  const RdBody body = body_block ? rd_body(*body_block, true) : RdBody{};
  const std::string text = rd_join(body.lines);
  const bool has_text = std::any_of(body.lines.begin(), body.lines.end(), [](const std::string& l) { return !l.empty(); });

  // Fill and outline: the shape's own, else its style's references.
  std::optional<std::string> fill, line;
  bool fill_drawn = false, line_drawn = false;
  if (auto f = pr["a:solidFill"]) {
    fill = rd_colour_in(*f, ctx.colours), fill_drawn = true;
  } else if (auto g = pr["a:gradFill"]) {
    ctx.report.note("gradient fill");
    for (auto gs : mk::iter_tagged_blocks(*g, "<a:gs")) {
      fill = rd_colour_in(gs, ctx.colours);
      break;
    }
    fill_drawn = true;
  } else if (pr["a:pattFill"] || pr["a:blipFill"]) {
    ctx.report.note("fill style");
    fill_drawn = true;
  }
  const bool no_fill = pr["a:noFill"].has_value();
  bool no_line = false;
  if (auto ln = pr["a:ln"]) {
    const RdKids ln_kids(*ln);
    if (auto f = ln_kids["a:solidFill"]) line = rd_colour_in(*f, ctx.colours), line_drawn = true;
    no_line = ln_kids["a:noFill"].has_value();
  }
  if (auto style = kids["p:style"]) {
    const RdKids style_kids(*style);
    auto ref = [&](std::string_view name, bool& drawn, std::optional<std::string>& colour, bool suppressed) {
      auto r = style_kids[name];
      if (!r || drawn || suppressed) return;
      if (mk::attr_i64(mk::start_tag(*r), "idx").value_or(0) <= 0) return;
      drawn = true;
      colour = rd_colour_in(*r, ctx.colours);
    };
    ref("a:fillRef", fill_drawn, fill, no_fill);
    ref("a:lnRef", line_drawn, line, no_line);
  }
  std::string_view prst;
  std::optional<std::string_view> geometry = pr["a:prstGeom"];
  if (geometry) prst = mk::attr(mk::start_tag(*geometry), "prst").value_or("");
  else if ((geometry = pr["a:custGeom"])) prst = "custom";

  if (body_block)
    if (auto pr_body = RdKids(*body_block)["a:bodyPr"]; pr_body && mk::child(*pr_body, "a:prstTxWarp"))
      ctx.report.note("text effects");

  std::string kind;
  if (own) kind = own->kind;
  else if (connector || (!ph && !txbox && (fill_drawn || line_drawn))) kind = "shape";
  else if (has_text) kind = "text";
  else return;

  const std::string name = rd_attr_text(cnvpr_tag, "name");
  if (kind == "shape") {
    ShapeObj s;
    s.meta = ObjectMeta::make(ctx.id("shp-"), name.empty() && !own ? "Shape" : name, {});
    ctx.apply_geometry(s.meta, xfrm, t, true);
    if (xfrm) s.flip_h = xfrm->flip_h, s.flip_v = xfrm->flip_v;
    s.fill = fill.value_or("");
    s.line = line.value_or("");
    s.text = text;
    auto k = rd_preset(prst);
    s.kind = k.value_or(ShapeKind::Rect);
    // Any other form, or one of ours with its own adjustments, is kept as
    // the file gave it.
    const bool adjusted = geometry && mk::child_blocks(RdKids(*geometry)["a:avLst"].value_or("")).size() > 0;
    if (geometry && (!k || adjusted)) {
      if (rd_drawing_only(*geometry)) s.geometry = std::string(*geometry);
      else if (!k) ctx.report.note(prst == "custom" ? "custom geometry" : "preset geometry");
    } else if (!k) {
      ctx.report.note("preset geometry");
    }
    if (auto ln = pr["a:ln"]) {
      const RdKids ln_kids(*ln);
      for (auto end : {"a:headEnd", "a:tailEnd"})
        if (auto e = ln_kids[end]; e && mk::attr(mk::start_tag(*e), "type").value_or("none") != "none")
          ctx.report.note("line ends");
    }
    ctx.add(std::move(s), cnvpr, own);
    return;
  }
  // A text box takes its formatting from the first run, else from the end
  // of its first paragraph, else from the placeholder's kind.
  const bool title = ph && rd_title_type(ph->type);
  TextBox tb;
  tb.meta = ObjectMeta::make(ctx.id("tb-"), name.empty() && !own ? (title ? "Title" : "Content") : name, {});
  ctx.apply_geometry(tb.meta, xfrm, t);
  tb.text = text;
  tb.font_size = title ? 28 : 18;
  tb.bold = title;
  tb.color = title ? ctx.theme.text : ctx.theme.text_secondary;
  if (body.run_forms.size() > 1) ctx.report.note("text formatting");
  // Bullets of its own, or a body placeholder's from the master.
  const bool body_ph = ph && (ph->type == "body" || ph->type == "obj");
  if (body.bullets || (body_ph && ctx.master && ctx.master->body_bullets && !body.no_bullets)) ctx.report.note("bullets");
  if (body.levels) ctx.report.note("list levels");

  // Its background is kept; an outline is not.
  tb.fill = fill.value_or("");
  if (line_drawn) ctx.report.note("text box outline");
  if (const auto rpr = body.first_rpr ? body.first_rpr : body.first_end_rpr) {
    const auto head = mk::start_tag(*rpr);
    if (auto sz = mk::attr_i64(head, "sz"); sz && *sz > 0) tb.font_size = static_cast<float>(*sz) / 100.0f;
    if (auto b = mk::attr(head, "b")) tb.bold = *b == "1" || *b == "true";
    if (auto f = RdKids(*rpr)["a:solidFill"])
      if (auto c = rd_colour_in(*f, ctx.colours)) tb.color = *c;
  }
  if (own && own->size) tb.font_size = *own->size;
  if (body.first_ppr) {
    const auto algn = mk::attr(mk::start_tag(*body.first_ppr), "algn").value_or("l");
    tb.align = algn == "ctr" ? TextAlign::Center : algn == "r" ? TextAlign::Right : TextAlign::Left;
  }
  ctx.add(std::move(tb), cnvpr, own);
}

void rd_marker(RdSlideContext& ctx, std::string_view prefix, std::string name, std::string fill, std::string line,
               std::string text, const std::optional<mk::Xfrm>& x, const RdAffine& t, std::string_view cnvpr) {
  ShapeObj s;
  s.meta = ObjectMeta::make(ctx.id(prefix), std::move(name), {});
  ctx.apply_geometry(s.meta, x, t);
  s.fill = std::move(fill);
  s.line = std::move(line);
  s.text = std::move(text);
  ctx.add(std::move(s), cnvpr, std::nullopt);
}

void rd_picture(RdSlideContext& ctx, std::string_view pic, const RdAffine& t) {
  const RdKids kids(pic);
  const auto nv = kids["p:nvPicPr"].value_or(std::string_view());
  const RdKids nv_kids(nv);
  const auto cnvpr = nv_kids["p:cNvPr"].value_or(std::string_view());
  const auto head = mk::start_tag(cnvpr);
  const auto own = rd_own_ext(cnvpr);
  if (auto nvpr = nv_kids["p:nvPr"])
    if (nvpr->find("videoFile") != std::string_view::npos || nvpr->find("audioFile") != std::string_view::npos ||
        nvpr->find("p14:media") != std::string_view::npos)
      ctx.report.note("media");
  const auto sppr = kids["p:spPr"].value_or(std::string_view());
  const auto xfrm_block = RdKids(sppr)["a:xfrm"];
  const auto xfrm = xfrm_block ? mk::parse_xfrm(*xfrm_block) : std::nullopt;
  std::optional<std::string> embed;
  for (auto blip : mk::iter_tagged_blocks(kids["p:blipFill"].value_or(std::string_view()), "<a:blip")) {
    if (auto e = mk::attr(mk::start_tag(blip), "r:embed")) embed = std::string(*e);
    break;
  }
  const RdRel* rel = embed ? rd_find_rel(ctx.rels, *embed) : nullptr;
  std::shared_ptr<const Bytes> data;
  std::string mime;
  if (rel && rel->external) {
    // Never fetched: a linked picture stays a marker.
    ctx.report.note("linked picture");
  } else if (rel) {
    mime = ctx.pkg.content_type(rel->target);
    if (!mime.starts_with("image/")) {
      ctx.report.note("picture type");
    } else if (auto it = ctx.pictures.find(rel->target); it != ctx.pictures.end()) {
      data = it->second;
    } else if (auto b = ctx.pkg.bytes(rel->target)) {
      data = std::make_shared<const Bytes>(std::move(*b));
      ctx.pictures[rel->target] = data;
    } else {
      ctx.report.note("missing picture");
    }
  } else {
    ctx.report.note("missing picture");
  }
  if (!data) {
    rd_marker(ctx, "imgph-", "Image", "#E8E8E8", "#999999", "[Image]", xfrm, t, cnvpr);
    return;
  }
  ImageObj img;
  const std::string name = rd_attr_text(head, "name");
  img.meta = ObjectMeta::make(ctx.id("img-"), name.empty() && !own ? "Image" : name, {});
  ctx.apply_geometry(img.meta, xfrm, t);
  img.mime = mime;
  img.data = std::move(data);
  img.alt = mk::attr(head, "descr") ? rd_attr_text(head, "descr") : std::string("Image");
  ctx.add(std::move(img), cnvpr, own);
}

void rd_frame(RdSlideContext& ctx, std::string_view frame, const RdAffine& t) {
  const RdKids kids(frame);
  const auto nv = kids["p:nvGraphicFramePr"].value_or(std::string_view());
  const auto cnvpr = RdKids(nv)["p:cNvPr"].value_or(std::string_view());
  const auto head = mk::start_tag(cnvpr);
  const auto own = rd_own_ext(cnvpr);
  std::optional<mk::Xfrm> xfrm;
  if (auto x = kids["p:xfrm"]) xfrm = mk::parse_xfrm(*x);
  std::string uri;
  std::string_view data;
  if (auto graphic = kids["a:graphic"])
    if (auto gd = RdKids(*graphic)["a:graphicData"]) {
      data = *gd;
      uri = rd_attr_text(mk::start_tag(*gd), "uri");
    }
  const std::string name = rd_attr_text(head, "name");
  if (uri == ns::kTableUri) {
    auto tbls = mk::iter_tagged_blocks(data, "<a:tbl");
    if (tbls.empty()) return;
    std::vector<std::vector<std::string>> rows;
    // Merges by the cell that spans them; the cells they cover follow.
    std::vector<CellMerge> merges;
    for (const auto& r : mk::child_blocks(tbls.front())) {
      if (r.name != "a:tr") continue;
      std::vector<std::string> cells;
      for (const auto& c : mk::child_blocks(r.block)) {
        if (c.name != "a:tc") continue;
        const auto tag = mk::start_tag(c.block);
        const auto span = [&](std::string_view n) {
          return static_cast<std::size_t>(std::clamp<std::int64_t>(mk::attr_i64(tag, n).value_or(1), 1, 1 << 20));
        };
        if (span("gridSpan") > 1 || span("rowSpan") > 1)
          merges.push_back(CellMerge{rows.size(), cells.size(), span("rowSpan"), span("gridSpan")});
        auto body = mk::child(c.block, "a:txBody");
        cells.push_back(body ? rd_join(rd_paragraphs(*body)) : std::string());
      }
      if (!cells.empty()) rows.push_back(std::move(cells));
    }
    // The table's style and banding are kept for the file; the fills and
    // borders of single cells are not.
    const RdKids tbl_kids(tbls.front());
    std::string look;
    if (auto tp = tbl_kids["a:tblPr"]) {
      if (rd_drawing_only(*tp)) look = std::string(*tp);
      else ctx.report.note("table style");
    }
    std::size_t cell_looks = 0;
    for (auto tcpr : mk::iter_tagged_blocks(tbls.front(), "<a:tcPr")) {
      const RdKids k(tcpr);
      if (k["a:solidFill"] || k["a:gradFill"] || k["a:pattFill"] || k["a:blipFill"] || k["a:lnL"] || k["a:lnR"] ||
          k["a:lnT"] || k["a:lnB"])
        ++cell_looks;
    }
    if (cell_looks) ctx.report.note("table cell formatting", cell_looks);
    if (rows.empty() && !(own && own->kind == "table")) return;
    TableObj tbl;
    tbl.meta = ObjectMeta::make(ctx.id("tbl-"), name.empty() && !own ? "Table" : name, {});
    ctx.apply_geometry(tbl.meta, xfrm, t);
    for (const auto& r : rows) tbl.cols = std::max(tbl.cols, r.size());
    for (auto& r : rows) {
      r.resize(tbl.cols);
      for (auto& c : r) tbl.cells.push_back(std::move(c));
    }
    if (own && own->cols && *own->cols == tbl.cols && own->cells && *own->cells <= tbl.cells.size())
      tbl.cells.resize(*own->cells);
    // A table of columns but no cells has no rows to count them by.
    if (own && own->cols && tbl.cells.empty()) tbl.cols = *own->cols;
    // Ours needs no keeping.
    tbl.look = look == "<a:tblPr firstRow=\"1\" bandRow=\"1\"/>" ? std::string() : std::move(look);
    // Merges past the table or over one another are named, not kept.
    tbl.merges = std::move(merges);
    if (const std::size_t drawn = tbl.merge_layout().merges.size(); drawn < tbl.merges.size()) {
      ctx.report.note("merged cells", tbl.merges.size() - drawn);
      tbl.merges = tbl.merge_layout().merges;
    }
    ctx.add(std::move(tbl), cnvpr, own);
  } else if (uri == ns::kChartUri) {
    std::optional<std::string> rid;
    for (auto c : mk::iter_tagged_blocks(data, "<c:chart")) {
      if (auto r = mk::attr(mk::start_tag(c), "r:id")) rid = std::string(*r);
      break;
    }
    const RdRel* rel = rid ? rd_find_rel(ctx.rels, *rid) : nullptr;
    std::optional<std::string> part = rel && !rel->external ? ctx.pkg.optional_text(rel->target) : std::nullopt;
    if (!part) {
      ctx.report.note("missing chart");
      rd_marker(ctx, "chart-", "Chart", "#F5F5F5", "#1976d2", "[Chart]", xfrm, t, cnvpr);
      return;
    }
    ChartObj ch;
    ch.meta = ObjectMeta::make(ctx.id("cht-"), name.empty() && !own ? "Chart" : name, {});
    ctx.apply_geometry(ch.meta, xfrm, t);
    ch.chart = rd_chart(*part, ctx.colours, ctx.report);
    ctx.add(std::move(ch), cnvpr, own);
  } else if (uri.find("diagram") != std::string::npos) {
    ctx.report.note("diagram");
  } else if (uri.find("ole") != std::string::npos) {
    ctx.report.note("embedded object");
  } else {
    ctx.report.note("graphic frame");
  }
}

void rd_tree(RdSlideContext& ctx, std::string_view container, const RdAffine& t, std::size_t depth) {
  for (const auto& c : mk::child_blocks(container)) {
    if (c.name == "p:sp") {
      rd_shape(ctx, c.block, t);
    } else if (c.name == "p:pic") {
      rd_picture(ctx, c.block, t);
    } else if (c.name == "p:graphicFrame") {
      rd_frame(ctx, c.block, t);
    } else if (c.name == "p:grpSp") {
      if (depth >= kPptxMaxGroupDepth) {
        ctx.report.note("nested groups");
        continue;
      }
      RdAffine inner = t;
      if (auto gp = mk::child(c.block, "p:grpSpPr"))
        if (auto x = mk::parse_xfrm(*gp)) {
          if (x->rot) ctx.report.note("group rotation");
          if (x->flip_h || x->flip_v) ctx.report.note("flip");
          const double chx = static_cast<double>(x->ch_x.value_or(x->x)), chy = static_cast<double>(x->ch_y.value_or(x->y));
          const double chcx = static_cast<double>(x->ch_cx.value_or(x->cx)), chcy = static_cast<double>(x->ch_cy.value_or(x->cy));
          const double sx = chcx != 0 ? static_cast<double>(x->cx) / chcx : 1.0;
          const double sy = chcy != 0 ? static_cast<double>(x->cy) / chcy : 1.0;
          // Child space to the group's own place in its parent.
          const RdAffine g{sx, static_cast<double>(x->x) - chx * sx, sy, static_cast<double>(x->y) - chy * sy};
          inner = t.then(g);
        }
      rd_tree(ctx, c.block, inner, depth + 1);
    } else if (c.name == "p:cxnSp") {
      rd_shape(ctx, c.block, t, true);
    } else if (c.name == "p:contentPart") {
      ctx.report.note("ink");
    } else if (c.name == "mc:AlternateContent") {
      if (auto fb = mk::child(c.block, "mc:Fallback")) rd_tree(ctx, *fb, t, depth + 1);
      else ctx.report.note("alternate content");
    } else if (c.name != "p:nvGrpSpPr" && c.name != "p:grpSpPr" && c.name != "p:extLst") {
      ctx.report.note("unknown element");
    }
  }
}

SlideLayout rd_layout_kind(std::string_view type) {
  if (type == "title") return SlideLayout::Title;
  if (type == "obj" || type == "tx") return SlideLayout::TitleContent;
  if (type == "twoObj" || type == "twoTxTwoObj") return SlideLayout::TwoContent;
  if (type == "secHead") return SlideLayout::SectionHeader;
  return SlideLayout::Blank;
}

struct RdPartCache {
  std::map<std::string, RdPlaceholderMap> maps;
  std::map<std::string, std::string> types;
  std::map<std::string, std::string> masters;  // layout part → its master part
};

struct RdComment {
  std::size_t order;
  SlideComment comment;
};

}  // namespace

std::string PptxError::text() const {
  switch (kind) {
    case Kind::Zip: return "zip: " + message;
    case Kind::Io: return "io: " + message;
    default: return message;
  }
}

std::string ImportReport::summary() const {
  std::string out;
  for (const auto& [what, n] : left_out) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", n, what);
  }
  return out;
}

PptxResult<ImportedDeck> import_pptx_package(const Bytes& bytes) {
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return std::unexpected(rd_message("not a ZIP/PPTX"));
  auto opened = archive::Archive::open(bytes);
  if (!opened) return std::unexpected(PptxError{PptxError::Kind::Zip, opened.error().message});
  const archive::Archive& ar = *opened;
  if (ar.entry_names().size() > kPptxMaxEntries) return std::unexpected(rd_message("too many entries"));

  ImportedDeck out;
  ImportReport& report = out.report;
  RdPackage pkg{ar, report};
  Deck& deck = out.deck;
  deck.title = "Imported";
  deck.width = 960;
  deck.height = 540;

  if (auto types = pkg.optional_text("[Content_Types].xml")) {
    for (auto b : mk::iter_tagged_blocks(*types, "<Override")) {
      const auto tag = mk::start_tag(b);
      std::string part = rd_attr_text(tag, "PartName");
      if (part.starts_with("/")) part.erase(0, 1);
      pkg.overrides[part] = rd_lower(rd_attr_text(tag, "ContentType"));
    }
    for (auto b : mk::iter_tagged_blocks(*types, "<Default")) {
      const auto tag = mk::start_tag(b);
      pkg.defaults[rd_lower(rd_attr_text(tag, "Extension"))] = rd_lower(rd_attr_text(tag, "ContentType"));
    }
  }
  // The presentation part, from the package relationships.
  std::string pres_name = "ppt/presentation.xml";
  for (const auto& r : pkg.rels(""))
    if (r.type.ends_with("/officeDocument") && !r.external) pres_name = r.target;
  const auto pres = pkg.optional_text(pres_name);
  const auto pres_rels = pkg.rels(pres_name);

  std::int64_t ew = 12192000, eh = 6858000;
  if (pres) {
    auto sz = mk::iter_tagged_blocks(*pres, "<p:sldSz");
    if (!sz.empty()) {
      const auto tag = mk::start_tag(sz.front());
      auto cx = mk::attr_i64(tag, "cx"), cy = mk::attr_i64(tag, "cy");
      if (cx && cy) {
        ew = *cx;
        eh = *cy;
        deck.height = *cx < 1 ? 540.0f : static_cast<float>(static_cast<double>(*cy) / static_cast<double>(*cx) * 960.0);
        // Within the sizes a package may declare, as the writer keeps them.
        if (!std::isfinite(deck.height) || deck.height <= 0) deck.height = 540;
        deck.height = std::clamp(deck.height, 72.0f, 4032.0f);
      }
    }
  }
  const double upx = 960.0 / static_cast<double>(std::max<std::int64_t>(ew, 1));
  const double upy = static_cast<double>(deck.height) / static_cast<double>(std::max<std::int64_t>(eh, 1));

  // Theme: the master's, through the first slide master.
  RdColours colours;
  std::string master_name;
  if (const RdRel* m = rd_rel_of_type(pres_rels, "/slideMaster")) master_name = m->target;
  std::string theme_name;
  if (!master_name.empty()) {
    const auto master_rels = pkg.rels(master_name);
    if (const RdRel* t = rd_rel_of_type(master_rels, "/theme")) theme_name = t->target;
  }
  if (theme_name.empty())
    if (const RdRel* t = rd_rel_of_type(pres_rels, "/theme")) theme_name = t->target;
  if (auto theme = pkg.optional_text(theme_name)) {
    auto roots = mk::iter_tagged_blocks(*theme, "<a:theme");
    if (!roots.empty()) deck.theme.name = rd_attr_text(mk::start_tag(roots.front()), "name", deck.theme.name);
    for (auto scheme : mk::iter_tagged_blocks(*theme, "<a:clrScheme")) {
      for (const auto& c : mk::child_blocks(scheme)) {
        const std::string key(c.name.substr(c.name.find(':') + 1));
        if (auto colour = rd_colour_in(c.block, colours)) colours.scheme[key] = *colour;
      }
      break;
    }
    auto font = [&](std::string_view which, std::string& slot) {
      for (auto f : mk::iter_tagged_blocks(*theme, which)) {
        if (auto latin = mk::child(f, "a:latin")) slot = rd_attr_text(mk::start_tag(*latin), "typeface", slot);
        break;
      }
    };
    font("<a:majorFont", deck.theme.heading_font);
    font("<a:minorFont", deck.theme.body_font);
    auto set = [&](std::string_view key, std::string& slot) {
      if (auto c = colours.get(key)) slot = *c;
    };
    set("lt1", deck.theme.background);
    set("dk1", deck.theme.text);
    set("dk2", deck.theme.text_secondary);
    set("accent1", deck.theme.accent);
  }

  // Slides in the presentation's order; without a list, by part number.
  struct RdSlideRef {
    std::string part;
    std::optional<std::int64_t> sld_id;
  };
  std::vector<RdSlideRef> refs;
  if (pres) {
    auto lists = mk::iter_tagged_blocks(*pres, "<p:sldIdLst");
    if (!lists.empty()) {
      std::set<std::string> seen;
      for (const auto& c : mk::child_blocks(lists.front())) {
        if (c.name != "p:sldId") continue;
        const auto tag = mk::start_tag(c.block);
        const RdRel* rel = rd_find_rel(pres_rels, mk::attr(tag, "r:id").value_or(""));
        if (!rel || rel->external || !ar.contains(rel->target)) {
          report.note("missing slide part");
          continue;
        }
        if (!seen.insert(rel->target).second) continue;
        refs.push_back({rel->target, mk::attr_i64(tag, "id")});
      }
    }
  }
  if (refs.empty()) {
    std::vector<std::string> names;
    for (const auto& n : ar.entry_names())
      if (n.starts_with("ppt/slides/slide") && n.ends_with(".xml") && n.find("_rels") == std::string::npos)
        names.push_back(n);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return mk::slide_num(a) < mk::slide_num(b); });
    for (auto& n : names) refs.push_back({std::move(n), std::nullopt});
  }
  if (refs.empty()) return std::unexpected(rd_message("no slides found"));

  // Comment authors.
  std::map<std::string, std::string> authors;
  if (const RdRel* ca = rd_rel_of_type(pres_rels, "/commentAuthors"))
    if (auto t = pkg.optional_text(ca->target))
      for (auto a : mk::iter_tagged_blocks(*t, "<p:cmAuthor")) {
        const auto tag = mk::start_tag(a);
        authors[rd_attr_text(tag, "id")] = rd_attr_text(tag, "name");
      }
  std::vector<RdComment> comments;

  std::uint64_t counter = 1;
  RdPartCache cache;
  std::map<std::string, std::shared_ptr<const Bytes>> pictures;
  std::size_t master_graphics = 0;
  auto placeholders = [&](const std::string& part) -> const RdPlaceholderMap* {
    if (part.empty()) return nullptr;
    auto it = cache.maps.find(part);
    if (it != cache.maps.end()) return &it->second;
    RdPlaceholderMap map;
    if (auto t = pkg.optional_text(part)) {
      map = rd_placeholders(*t, master_graphics);
      auto roots = mk::iter_tagged_blocks(*t, "<p:sldLayout");
      if (!roots.empty()) cache.types[part] = rd_attr_text(mk::start_tag(roots.front()), "type");
    }
    return &cache.maps.emplace(part, std::move(map)).first->second;
  };
  std::map<std::int64_t, std::size_t> index_of_sld_id;

  for (const auto& ref : refs) {
    auto text = pkg.text(ref.part);
    if (!text) return std::unexpected(text.error());
    Slide slide;
    slide.id = "slide-" + std::to_string(counter++);
    if (ref.sld_id) index_of_sld_id[*ref.sld_id] = deck.slides.size();
    const auto rels = pkg.rels(ref.part);
    std::string layout_part, slide_master;
    if (const RdRel* l = rd_rel_of_type(rels, "/slideLayout"); l && !l->external) layout_part = l->target;
    const RdPlaceholderMap* layout = placeholders(layout_part);
    if (!layout_part.empty()) {
      if (auto m = cache.masters.find(layout_part); m != cache.masters.end()) {
        slide_master = m->second;
      } else {
        const auto layout_rels = pkg.rels(layout_part);
        const RdRel* mr = rd_rel_of_type(layout_rels, "/slideMaster");
        slide_master = cache.masters[layout_part] = mr && !mr->external ? mr->target : std::string();
      }
      slide.layout = rd_layout_kind(cache.types[layout_part]);
    }
    const RdPlaceholderMap* master = placeholders(slide_master);

    const std::string_view root = *text;
    const auto show = mk::attr(mk::start_tag(root), "show");
    slide.hidden = show == std::optional<std::string_view>("0") || show == std::optional<std::string_view>("false");
    const RdKids root_kids(root);
    const auto csld = root_kids["p:cSld"].value_or(std::string_view());
    const RdKids csld_kids(csld);
    if (auto bg = csld_kids["p:bg"]) {
      if (auto pr = mk::child(*bg, "p:bgPr"))
        if (auto f = mk::child(*pr, "a:solidFill")) slide.background = rd_colour_in(*f, colours);
      if (!slide.background) report.note("background style");
    }
    RdSlideContext ctx{pkg, report, colours, deck.theme, ref.part, rels, layout, master, counter,
                       deck.width, deck.height, upx, upy, 0, pictures, slide, {}};
    if (auto tree = csld_kids["p:spTree"]) rd_tree(ctx, *tree, RdAffine{}, 0);
    if (pkg.fatal) return std::unexpected(*pkg.fatal);

    // Transition, then ours, which knows Morph.
    // PowerPoint wraps newer transitions in alternate content; its fallback
    // holds the plain one.
    std::optional<std::string_view> transition = root_kids["p:transition"];
    if (!transition)
      if (auto alt = root_kids["mc:AlternateContent"])
        for (auto tr : mk::iter_tagged_blocks(*alt, "<p:transition")) transition = tr;
    for (auto tr : transition ? std::vector<std::string_view>{*transition} : std::vector<std::string_view>{}) {
      bool known = false;
      for (const auto& c : mk::child_blocks(tr)) {
        if (c.name == "p:fade") slide.transition = Transition::Fade, known = true;
        else if (c.name == "p:push") slide.transition = Transition::Push, known = true;
        else if (c.name != "p:sndAc" && c.name != "p:extLst") known = known || false;
      }
      if (!known && !mk::child_blocks(tr).empty()) report.note("transition kind");
      break;
    }
    for (auto q : mk::iter_tagged_blocks(root_kids["p:extLst"].value_or(std::string_view()), "<q:slide")) {
      const auto name = rd_attr_text(mk::start_tag(q), "transition");
      if (name == "Morph") slide.transition = Transition::Morph;
      break;
    }
    // Entrance effects: Appear and Fly In; others are left out.
    if (auto timing_block = root_kids["p:timing"]) {
      const std::string_view timing = *timing_block;
      std::size_t pos = 0;
      while ((pos = timing.find("<p:cTn", pos)) != std::string_view::npos) {
        const auto tag = mk::start_tag(timing.substr(pos));
        pos += 6;
        const auto cls = mk::attr(tag, "presetClass");
        if (!cls) continue;
        if (*cls != "entr") {
          report.note("animation");
          continue;
        }
        const auto preset = mk::attr_i64(tag, "presetID").value_or(0);
        const auto target = timing.find("<p:spTgt", pos);
        if (target == std::string_view::npos) continue;
        const auto spid = rd_attr_text(mk::start_tag(timing.substr(target)), "spid");
        auto it = ctx.by_spid.find(spid);
        if (it == ctx.by_spid.end()) continue;
        if (preset == 1 || preset == 2)
          meta_of(slide.objects[it->second]).animation = preset == 1 ? Animation::Appear : Animation::FlyIn;
        else
          report.note("animation");
      }
    }
    // Notes: through the relationship, else by the part's usual name.
    std::string notes_part;
    if (const RdRel* n = rd_rel_of_type(rels, "/notesSlide"); n && !n->external) notes_part = n->target;
    else notes_part = fmt::format("ppt/notesSlides/notesSlide{}.xml", mk::slide_num(ref.part));
    if (auto notes = pkg.optional_text(notes_part)) {
      std::vector<std::string> lines;
      bool found = false;
      for (auto sp : mk::iter_tagged_blocks(*notes, "<p:sp")) {
        auto ph = rd_placeholder(mk::child(sp, "p:nvSpPr").value_or(""));
        if (ph && ph->type != "body") continue;
        if (auto body = mk::child(sp, "p:txBody")) {
          auto l = rd_paragraphs(*body);
          lines.insert(lines.end(), l.begin(), l.end());
          found = true;
          if (ph) break;
        }
      }
      std::string joined = found ? rd_join(lines) : std::string();
      if (joined.find_first_not_of(" \t\r\n") != std::string::npos) slide.notes = std::move(joined);
    }
    // Review comments.
    for (const auto& r : rels) {
      if (r.external) continue;
      if (r.type.ends_with("/2018/10/relationships/comments")) {
        report.note("modern comments");
        continue;
      }
      if (!r.type.ends_with("/comments")) continue;
      auto t = pkg.optional_text(r.target);
      if (!t) continue;
      for (auto cm : mk::iter_tagged_blocks(*t, "<p:cm")) {
        const auto tag = mk::start_tag(cm);
        RdComment c{comments.size(), {}};
        c.comment.slide_id = slide.id;
        c.comment.author = authors[rd_attr_text(tag, "authorId")];
        if (auto pos = mk::child(cm, "p:pos")) {
          const auto ptag = mk::start_tag(*pos);
          c.comment.x = static_cast<float>(mk::attr_i64(ptag, "x").value_or(0)) / 8.0f;
          c.comment.y = static_cast<float>(mk::attr_i64(ptag, "y").value_or(0)) / 8.0f;
        }
        if (auto body = mk::child(cm, "p:text")) c.comment.text = rd_element_text(*body);
        for (auto q : mk::iter_tagged_blocks(cm, "<q:comment")) {
          const auto qtag = mk::start_tag(q);
          c.comment.id = rd_attr_text(qtag, "id");
          if (auto o = mk::attr_i64(qtag, "order"); o && *o >= 0) c.order = static_cast<std::size_t>(*o);
          auto coord = [&](std::string_view n, float& slot) {
            if (auto v = mk::attr(qtag, n)) {
              float f = 0;
              auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), f);
              if (ec == std::errc() && p == v->data() + v->size()) slot = f;
            }
          };
          coord("x", c.comment.x);
          coord("y", c.comment.y);
          c.comment.resolved = mk::attr(qtag, "resolved") == std::optional<std::string_view>("1");
          break;
        }
        comments.push_back(std::move(c));
      }
    }
    deck.slides.push_back(std::move(slide));
  }
  if (master_graphics) report.note("master graphics", master_graphics);

  // Sections: the standard list, with our starts and folding when present.
  if (pres) {
    std::vector<Section> sections;
    for (auto sec : mk::iter_tagged_blocks(*pres, "<p14:section")) {
      Section s;
      s.name = rd_attr_text(mk::start_tag(sec), "name");
      std::size_t first = deck.slides.size();
      for (auto id : mk::iter_tagged_blocks(sec, "<p14:sldId"))
        if (auto n = mk::attr_i64(mk::start_tag(id), "id"))
          if (auto it = index_of_sld_id.find(*n); it != index_of_sld_id.end()) first = std::min(first, it->second);
      s.start = first == deck.slides.size() && !sections.empty() ? std::max(sections.back().start, first) : first;
      sections.push_back(std::move(s));
    }
    // An empty section starts where the next one does.
    for (std::size_t k = sections.size(); k-- > 0;)
      if (sections[k].start == deck.slides.size() && k + 1 < sections.size())
        sections[k].start = sections[k + 1].start;
    std::vector<std::string_view> own;
    for (auto q : mk::iter_tagged_blocks(*pres, "<q:section")) own.push_back(mk::start_tag(q));
    if (own.size() == sections.size())
      for (std::size_t k = 0; k < own.size(); ++k) {
        if (auto st = mk::attr_i64(own[k], "start"); st && *st >= 0) sections[k].start = static_cast<std::size_t>(*st);
        sections[k].collapsed = mk::attr(own[k], "collapsed") == std::optional<std::string_view>("1");
      }
    for (auto& s : sections) s.id = "sec-" + std::to_string(counter++);
    std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.start < b.start; });
    deck.sections = std::move(sections);
  }

  // The title, from the core properties.
  std::string core_name = "docProps/core.xml";
  for (const auto& r : pkg.rels(""))
    if (r.type.ends_with("/core-properties") && !r.external) core_name = r.target;
  if (auto core = pkg.optional_text(core_name)) {
    auto titles = mk::iter_tagged_blocks(*core, "<dc:title");
    if (!titles.empty()) {
      std::string t = rd_element_text(titles.front());
      if (!t.empty()) deck.title = std::move(t);
    }
  }

  std::stable_sort(comments.begin(), comments.end(), [](const RdComment& a, const RdComment& b) { return a.order < b.order; });
  std::set<std::string> ids;
  for (auto& c : comments) {
    std::string& id = c.comment.id;
    std::uint64_t n = 0;
    bool numbered = id.starts_with("cmt-") && id.size() > 4;
    for (std::size_t i = 4; numbered && i < id.size(); ++i) numbered = std::isdigit(static_cast<unsigned char>(id[i]));
    if (numbered) {
      auto [p, ec] = std::from_chars(id.data() + 4, id.data() + id.size(), n);
      numbered = ec == std::errc() && !ids.contains(id);
    }
    if (!numbered) {
      n = out.comments.counter + 1;
      id = "cmt-" + std::to_string(n);
      while (ids.contains(id)) id = "cmt-" + std::to_string(++n);
    }
    ids.insert(id);
    out.comments.counter = std::max(out.comments.counter, n);
    out.comments.comments.push_back(std::move(c.comment));
  }
  if (pkg.fatal) return std::unexpected(*pkg.fatal);
  return out;
}

PptxResult<Deck> import_pptx(const Bytes& bytes) {
  auto d = import_pptx_package(bytes);
  if (!d) return std::unexpected(d.error());
  return std::move(d->deck);
}

}  // namespace office::slides
