/*
 * Reads the notes model from JSON and writes it back. Each reader lists its fields for
 * support::read_record, fills a local record and hands it over only on success, so a failed read
 * leaves the caller's value as it was. Blocks, page objects and navigation nodes carry a "type"
 * tag, which split_tag resolves first so that the right field list can be built. Writers emit the
 * object form with the tag as a name, and their keys have to match those of the readers. The name
 * tables tie enum values to JSON names in both directions.
 */
#include "office/notes/records.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

namespace office::notes::model {

using support::Json;
using support::JsonError;
using support::Presence;

namespace {

// The order of names in these tables is part of the format. Readers cast the position found to the
// enum and writers index the table with the enum value, so entries must stand in the order of the
// enumerators. Moving an entry would also change what a numeric tag in a saved file means.
constexpr std::array<std::string_view, 13> kBlockNames = {
    "Paragraph", "Heading", "Bullet", "Numbered", "Todo", "Table", "Image",
    "Attachment", "Audio", "Equation", "Chart", "PageLink", "Divider"};
constexpr std::array<std::string_view, 6> kObjectNames = {"TextContainer", "Image", "Table",
                                                          "Chart", "Attachment", "Shape"};
// Position 0 is tested by number in read_nav_node_impl, and to_json for NavNode spells the same
// two names out itself, so a change here has to be made in those places too.
constexpr std::array<std::string_view, 2> kNavNames = {"SectionGroup", "Section"};
constexpr std::array<std::string_view, 3> kAlignNames = {"Left", "Center", "Right"};
constexpr std::array<std::string_view, 3> kInkToolNames = {"Pen", "Highlighter", "Eraser"};
constexpr std::array<std::string_view, 4> kTemplateNames = {"Blank", "Meeting", "Todo", "Lecture"};
constexpr std::array<std::string_view, 6> kTagKindNames = {"ToDo", "Important", "Question",
                                                           "Idea", "Critical", "Custom"};

// Runs `f` when the read succeeded, for readers that move their record out.
template <typename F>
ReadResult on_ok(ReadResult r, F f) {
  // The read has already run in full by now, since arguments are evaluated before the body is
  // entered. That lets the callers' lambdas move out a local record which the read has just
  // filled.
  if (r) f();
  return r;
}

std::unexpected<JsonError> notes_fail(JsonError e, const Json& v) {
  // Ties the error to the JSON value it concerns. Callers pass the narrowest value they can, such
  // as the tag itself for an unknown name, and the whole record only when no single part is to
  // blame.
  return std::unexpected(support::at(std::move(e), v));
}

template <typename E, std::size_t N>
support::Field enum_field(std::string_view key, Presence presence, E& out,
                          const std::array<std::string_view, N>& names) {
  // Both captures are references: the enum being filled and the name table must outlive the field.
  // The enum is assigned only after the name has been recognised. With kAlignNames, "Center" gives
  // position 1, which is cast to the enum.
  return support::custom(key, presence, [&out, &names](const Json& v) -> ReadResult {
    std::size_t i = 0;
    if (auto r = office::chart::model::read_unit_variant(v, names, i); !r) return r;
    out = static_cast<E>(i);
    return {};
  });
}

// A 32-bit float field. Null reads as NaN: the writer puts null for a value
// that is not finite, and a saved workspace must open again.
support::Field f32_field(std::string_view key, Presence presence, float& out) {
  return support::custom(key, presence, [&out](const Json& v) -> ReadResult {
    if (v.is_null()) {
      // Infinity does not survive a round trip: f32_json writes it as null, and it comes back here
      // as NaN.
      out = std::numeric_limits<float>::quiet_NaN();
      return {};
    }
    return support::read_value(v, out);
  });
}

// The tag of a tagged record and, in the array form, the values after it.
struct TaggedParts {
  // Position in the name table given to split_tag, below that table's size whenever split_tag
  // succeeds.
  std::size_t index = 0;
  std::optional<Json> rest;  // the array form's remaining values
};

// Finds the tag of an object or an array and turns it into a position in names. The other fields
// are not looked at here, because which ones are expected depends on the tag. index_ok says
// whether a number may stand in for the name.
std::expected<TaggedParts, JsonError> split_tag(const Json& v, std::span<const std::string_view> names,
                                                std::string_view enum_text, bool index_ok) {
  const Json* tag = nullptr;
  TaggedParts parts;
  if (v.is_object()) {
    // Goes through all members instead of stopping at the first match, so that a second "type" is
    // reported as a duplicate. The tag may stand anywhere in the object.
    for (const auto& [key, value] : v.members()) {
      if (key != "type") continue;
      if (tag) return notes_fail(support::duplicate_field("type"), value);
      tag = &value;
    }
    if (!tag) return notes_fail(support::missing_field("type"), v);
  } else if (v.is_array()) {
    if (v.items().empty()) return notes_fail(support::missing_field("type"), v);
    tag = &v.items().front();
    // Copies what follows the tag: ["Equation", "b1", "x"] leaves ["b1", "x"]. An array with
    // nothing but a tag leaves an empty array, which still marks the array form, as rest is then
    // set.
    parts.rest = Json::array(std::vector<Json>(v.items().begin() + 1, v.items().end()));
  } else {
    return notes_fail(support::invalid_type(v, enum_text), v);
  }
  if (tag->is_string()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == tag->as_string()) {
        parts.index = i;
        return parts;
      }
    }
    return notes_fail(support::unknown_variant(tag->as_string(), names), *tag);
  }
  // With the 13 block names, numbers 0 to 12 are accepted and 13 is refused as out of range. When
  // index_ok is false, a number falls through to the type error at the end.
  if (index_ok && tag->is_uint()) {
    if (tag->as_uint() >= names.size())
      return notes_fail(support::invalid_value(*tag, "variant index 0 <= i < " + std::to_string(names.size())),
                        *tag);
    parts.index = static_cast<std::size_t>(tag->as_uint());
    return parts;
  }
  return notes_fail(support::invalid_type(*tag, "variant identifier"), *tag);
}

// The object form reads the whole object with "type" as a field that takes
// nothing; the array form reads the values after the tag.
ReadResult read_tagged_rest(const Json& v, const TaggedParts& parts, std::string_view type_text,
                            std::vector<support::Field> fields) {
  // The array form has no keys, so values are told apart by position alone. The order in which a
  // caller lists its fields is therefore part of the format.
  if (parts.rest) return support::read_record(*parts.rest, type_text, fields);
  // The whole object is read again here and "type" turns up a second time. Its value was checked
  // by split_tag, so it is accepted without a look.
  fields.push_back(support::custom("type", Presence::Defaulted, [](const Json&) -> ReadResult { return {}; }));
  return support::read_record(v, type_text, fields);
}

}  // namespace

ReadResult read_value(const Json& v, TextRun& out) {
  TextRun r;
  return on_ok(support::read_record(v, "struct TextRun",
                              {support::required("text", r.text), support::defaulted("bold", r.bold),
                               support::defaulted("italic", r.italic), support::defaulted("underline", r.underline),
                               f32_field("font_size_pt", Presence::Defaulted, r.font_size_pt),
                               support::defaulted("font_family", r.font_family),
                               support::defaulted("color", r.color)}), [&] { out = std::move(r); });
}

ReadResult read_value(const Json& v, TagKind& out) {
  // A custom kind is the object {"Custom": text}; the others are names.
  if (v.is_object() && v.members().size() == 1 && v.members().front().first == "Custom") {
    const Json& text = v.members().front().second;
    if (!text.is_string()) return notes_fail(support::invalid_type(text, "a string"), text);
    out = TagKind::custom_kind(text.as_string());
    return {};
  }
  std::size_t i = 0;
  if (auto r = office::chart::model::read_unit_variant(v, kTagKindNames, i); !r) return r;
  // The bare name "Custom" is in the table and so gets this far, but it brings no text with it. It
  // is refused here so that a custom kind always comes with its text.
  if (i == static_cast<std::size_t>(TagKind::Kind::Custom))
    return notes_fail(support::invalid_type(v, "newtype variant"), v);
  out = TagKind::of(static_cast<TagKind::Kind>(i));
  return {};
}

ReadResult read_value(const Json& v, Tag& out) {
  Tag t;
  return on_ok(support::read_record(v, "struct Tag",
                              {support::required("kind", t.kind), support::defaulted("complete", t.complete)}), [&] { out = std::move(t); });
}

ReadResult read_value(const Json& v, NoteTable& out) {
  NoteTable t;
  const Json* cols_value = nullptr;
  auto r = support::read_record(v, "struct NoteTable",
                                {support::custom("cols", Presence::Required,
                                                 [&](const Json& c) -> ReadResult {
                                                   // Remembers where the column count stands in the
                                                   // input, so that the limit check below can point its
                                                   // error at that value. The field is required, so the
                                                   // pointer is set once the read has succeeded.
                                                   cols_value = &c;
                                                   return support::read_value(c, t.cols);
                                                 }),
                                 support::required("cells", t.cells)});
  if (!r) return r;
  if (t.cols > kMaxTableColumns)
    return notes_fail(support::invalid_value(*cols_value, "at most " + std::to_string(kMaxTableColumns) + " columns"),
                      *cols_value);
  // Can be checked only after both fields are in, since the row count comes from the two together:
  // 9 cells in 4 columns make 3 rows. The error therefore points at the whole table.
  if (t.rows() > kMaxTableRows)
    return notes_fail(JsonError{"a table of " + std::to_string(t.rows()) + " rows, expected at most " +
                                std::to_string(kMaxTableRows)},
                      v);
  out = std::move(t);
  return {};
}

ReadResult read_value(const Json& v, Block& out) {
  auto parts = split_tag(v, kBlockNames, "internally tagged enum Block", true);
  if (!parts) return std::unexpected(parts.error());
  Block b;
  // The cast relies on kBlockNames standing in the order of BlockKind. split_tag never returns a
  // position beyond the table.
  b.kind = static_cast<BlockKind>(parts->index);
  const std::string type_text = "struct variant Block::" + std::string(kBlockNames[parts->index]);
  // Each field refers to a member of b, so b must stay where it is until the read is done. The id
  // comes first for all kinds, which makes it the first value after the tag in the array form.
  std::vector<support::Field> f{support::required("id", b.id)};
  switch (b.kind) {
    case BlockKind::Paragraph:
      f.push_back(support::required("runs", b.runs));
      f.push_back(enum_field("align", Presence::Defaulted, b.align, kAlignNames));
      f.push_back(support::defaulted("tags", b.tags));
      break;
    case BlockKind::Heading:
      f.push_back(support::required("level", b.level));
      f.push_back(support::required("runs", b.runs));
      f.push_back(support::defaulted("tags", b.tags));
      break;
    // Both list kinds have the same fields, and only b.kind tells them apart afterwards.
    case BlockKind::Bullet:
    case BlockKind::Numbered:
      f.push_back(support::defaulted("indent", b.indent));
      f.push_back(support::required("runs", b.runs));
      f.push_back(support::defaulted("tags", b.tags));
      break;
    case BlockKind::Todo:
      f.push_back(support::defaulted("checked", b.checked));
      f.push_back(support::required("runs", b.runs));
      f.push_back(support::defaulted("tags", b.tags));
      break;
    case BlockKind::Table: f.push_back(support::required("table", b.table)); break;
    case BlockKind::Image:
      f.push_back(support::required("asset_id", b.asset_id));
      f.push_back(support::defaulted("alt", b.alt));
      break;
    case BlockKind::Attachment:
      f.push_back(support::required("asset_id", b.asset_id));
      f.push_back(support::required("name", b.name));
      break;
    case BlockKind::Audio:
      f.push_back(support::required("asset_id", b.asset_id));
      f.push_back(support::defaulted("label", b.label));
      break;
    case BlockKind::Equation: f.push_back(support::required("latex", b.latex)); break;
    case BlockKind::Chart:
      f.push_back(support::required("chart", b.chart));
      break;
    case BlockKind::PageLink:
      // A link may have no target page. The writer puts null for an unset page_id and still writes
      // the title.
      f.push_back(support::optional("page_id", b.page_id));
      f.push_back(support::required("title", b.title));
      break;
    // A divider has nothing beyond the id already listed above.
    case BlockKind::Divider: break;
  }
  // The fields are read into b first and b is moved to out afterwards, only if that worked.
  // type_text has to stay alive until then, as it is passed on as a view.
  return on_ok(read_tagged_rest(v, *parts, type_text, std::move(f)), [&] { out = std::move(b); });
}

ReadResult read_value(const Json& v, Rect& out) {
  Rect r;
  // All four numbers go through f32_field, so a saved null loads as NaN. Code that uses a loaded
  // rectangle cannot count on finite values.
  return on_ok(support::read_record(v, "struct Rect",
                              {f32_field("x", Presence::Required, r.x), f32_field("y", Presence::Required, r.y),
                               f32_field("w", Presence::Required, r.w), f32_field("h", Presence::Required, r.h)}), [&] { out = r; });
}

ReadResult read_value(const Json& v, ObjectMeta& out) {
  ObjectMeta m;
  return on_ok(support::read_record(v, "struct ObjectMeta",
                              {support::required("id", m.id), support::required("name", m.name),
                               support::required("rect", m.rect), support::required("z", m.z)}), [&] { out = std::move(m); });
}

ReadResult read_value(const Json& v, PageObject& out) {
  // Works in the same two steps as the Block reader but with its own table. Numeric tags do not
  // carry over between the two: 1 is Image here and Heading there, where Image is 6.
  auto parts = split_tag(v, kObjectNames, "internally tagged enum PageObject", true);
  if (!parts) return std::unexpected(parts.error());
  PageObject o;
  o.kind = static_cast<ObjectKind>(parts->index);
  const std::string type_text = "struct variant PageObject::" + std::string(kObjectNames[parts->index]);
  // The id, name, rectangle and z are nested under "meta" and are read as one record, unlike a
  // block's id, which stands beside the tag.
  std::vector<support::Field> f{support::required("meta", o.meta)};
  switch (o.kind) {
    case ObjectKind::TextContainer:
      f.push_back(support::required("text", o.text));
      f.push_back(f32_field("font_size", Presence::Defaulted, o.font_size));
      break;
    case ObjectKind::Image:
      f.push_back(support::required("asset_id", o.asset_id));
      f.push_back(support::defaulted("alt", o.alt));
      break;
    case ObjectKind::Table: f.push_back(support::required("table", o.table)); break;
    case ObjectKind::Chart:
      f.push_back(support::required("chart", o.chart));
      break;
    case ObjectKind::Attachment:
      f.push_back(support::required("asset_id", o.asset_id));
      f.push_back(support::required("name", o.name));
      break;
    case ObjectKind::Shape:
      f.push_back(support::defaulted("fill", o.fill));
      f.push_back(support::defaulted("stroke", o.stroke));
      f.push_back(support::defaulted("label", o.label));
      break;
  }
  return on_ok(read_tagged_rest(v, *parts, type_text, std::move(f)), [&] { out = std::move(o); });
}

ReadResult read_value(const Json& v, InkPoint& out) {
  InkPoint p;
  return on_ok(support::read_record(v, "struct InkPoint",
                              {f32_field("x", Presence::Required, p.x), f32_field("y", Presence::Required, p.y)}), [&] { out = p; });
}

ReadResult read_value(const Json& v, InkStroke& out) {
  InkStroke s;
  return on_ok(support::read_record(v, "struct InkStroke",
                              {support::required("id", s.id),
                               enum_field("tool", Presence::Required, s.tool, kInkToolNames),
                               support::required("color", s.color), f32_field("width", Presence::Required, s.width),
                               support::required("points", s.points)}), [&] { out = std::move(s); });
}

ReadResult read_value(const Json& v, PageComment& out) {
  PageComment c;
  return on_ok(support::read_record(v, "struct PageComment",
                              {support::required("id", c.id), support::required("text", c.text),
                               support::optional("block_id", c.block_id),
                               support::required("created_at", c.created_at)}), [&] { out = std::move(c); });
}

ReadResult read_value(const Json& v, Page& out) {
  Page p;
  // The body, objects, ink, tags and comments are lists of records with readers of their own. An
  // error in one of them fails the whole page, and out then keeps its old content.
  return on_ok(support::read_record(
             v, "struct Page",
             {support::required("id", p.id), support::required("title", p.title),
              support::optional("parent_id", p.parent_id), support::defaulted("level", p.level),
              support::required("body", p.body), support::defaulted("objects", p.objects),
              support::defaulted("ink", p.ink), support::defaulted("tags", p.tags),
              support::defaulted("comments", p.comments),
              enum_field("template", Presence::Defaulted, p.template_kind, kTemplateNames),
              support::required("modified_at", p.modified_at)}), [&] { out = std::move(p); });
}

namespace {

// Reads a group or a section, with index_ok deciding whether the tag may be a number. Groups
// recurse through their children, so the depth of the calls follows the depth of the tree.
ReadResult read_nav_node_impl(const Json& v, NavNode& out, bool index_ok) {
  auto parts = split_tag(v, kNavNames, "internally tagged enum NavNode", index_ok);
  if (!parts) return std::unexpected(parts.error());
  if (parts->index == 0) {
    SectionGroup g;
    auto r = read_tagged_rest(v, *parts, "struct variant NavNode::SectionGroup",
                              {support::required("id", g.id), support::required("title", g.title),
                               support::required("children", g.children),
                               support::defaulted("collapsed", g.collapsed)});
    if (!r) return r;
    out.node = std::move(g);
    return {};
  }
  Section s;
  auto r = read_tagged_rest(v, *parts, "struct Section",
                            {support::required("id", s.id), support::required("title", s.title),
                             support::defaulted("color", s.color), support::required("pages", s.pages)});
  if (!r) return r;
  // Replaces whatever kind of node out held before. This is reached only after the section has
  // been read in full.
  out.node = std::move(s);
  return {};
}

}  // namespace

// For nodes inside a group: the tag may be a name or a number, 0 for SectionGroup and 1 for
// Section.
ReadResult read_value(const Json& v, NavNode& out) { return read_nav_node_impl(v, out, true); }
// For nodes directly under a notebook's root: only a name will do. A node with "type": 1 is a
// section inside a group but a type error here.
ReadResult read_top_nav_node(const Json& v, NavNode& out) { return read_nav_node_impl(v, out, false); }

ReadResult read_value(const Json& v, Notebook& out) {
  Notebook nb;
  // The root list is read by hand so that its nodes go through read_top_nav_node. A plain list
  // field would use the ordinary reader, which also takes numeric tags.
  auto root = support::custom("root", Presence::Required, [&nb](const Json& list) -> ReadResult {
    if (!list.is_array()) return notes_fail(support::invalid_type(list, "a sequence"), list);
    // Nodes are gathered aside and the first bad one ends the read, so nb.root is never set to
    // part of a list.
    std::vector<NavNode> nodes;
    nodes.reserve(list.items().size());
    for (const Json& item : list.items()) {
      NavNode n;
      if (auto r = read_top_nav_node(item, n); !r) return r;
      nodes.push_back(std::move(n));
    }
    nb.root = std::move(nodes);
    return {};
  });
  return on_ok(support::read_record(v, "struct Notebook",
                              {support::required("id", nb.id), support::required("title", nb.title),
                               support::defaulted("color", nb.color), support::required("created_at", nb.created_at),
                               support::required("modified_at", nb.modified_at), root}), [&] { out = std::move(nb); });
}

ReadResult read_value(const Json& v, ActivePath& out) {
  ActivePath a;
  return on_ok(support::read_record(v, "struct ActivePath",
                              {support::required("notebook_id", a.notebook_id),
                               support::required("section_id", a.section_id),
                               support::required("page_id", a.page_id)}), [&] { out = std::move(a); });
}

ReadResult read_value(const Json& v, AssetMeta& out) {
  AssetMeta m;
  return on_ok(support::read_record(v, "struct AssetMeta",
                              {support::required("id", m.id), support::required("mime", m.mime),
                               support::required("name", m.name), support::required("size", m.size)}), [&] { out = std::move(m); });
}

// A failure comes back as the error in the result, so the caller has to test it before using the
// notebook.
std::expected<Notebook, JsonError> notebook_from_text(std::string_view text) {
  return support::from_json_text<Notebook>(text);
}

// ---- writing ----

Json f32_json(float f) {
  // JSON has no number for NaN or infinity. Null is used instead, and f32_field turns it back into
  // NaN.
  if (!std::isfinite(f)) return Json();
  // The float's own shortest text, held as the double it reads as, prints
  // back as that text.
  char buf[32];
  // With no format given, to_chars writes the shortest text that reads back as the same float,
  // which fits easily in 32 characters. For 0.1f that is "0.1", and the double read from it prints
  // as 0.1. A direct cast to double would print 0.10000000149011612.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  // The text in buf has no terminating zero, so end is what bounds the read.
  std::from_chars(buf, end, d);
  (void)ec;
  return Json(d);
}

namespace {

// An unset value is written as null under its key; the key is not left out.
Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// Works for a list of any type that has a to_json overload and keeps the list's order. For groups
// it closes the recursion: to_json of a node calls this for the children, which calls to_json for
// each of them.
template <typename List>
Json json_list(const List& items) {
  std::vector<Json> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(to_json(i));
  return Json::array(std::move(out));
}

Json text_list(const std::vector<std::string>& items) {
  // The range constructor builds one Json straight from each string, as text needs no to_json
  // overload.
  std::vector<Json> out(items.begin(), items.end());
  return Json::array(std::move(out));
}

Json tag_kind_json(const TagKind& k) {
  // Gives the two shapes that the TagKind reader expects: a custom kind "Later" becomes {"Custom":
  // "Later"}, while Idea becomes the bare name "Idea". Writing the bare name for a custom kind
  // would lose its text and be refused on reading.
  if (k.kind == TagKind::Kind::Custom) return Json::object({{"Custom", Json(k.custom)}});
  return Json(kTagKindNames[static_cast<std::size_t>(k.kind)]);
}

// Writes the rectangle in place under "rect", with the four keys the Rect reader requires. A side
// that is not finite becomes null.
Json meta_json(const ObjectMeta& m) {
  return Json::object({{"id", Json(m.id)},
                       {"name", Json(m.name)},
                       {"rect", Json::object({{"x", f32_json(m.rect.x)},
                                              {"y", f32_json(m.rect.y)},
                                              {"w", f32_json(m.rect.w)},
                                              {"h", f32_json(m.rect.h)}})},
                       {"z", Json(static_cast<long long>(m.z))}});
}

}  // namespace

Json to_json(const TextRun& r) {
  // Each key is written even when its value is the default, so the output does not depend on what
  // the defaults are.
  return Json::object({{"text", Json(r.text)},
                       {"bold", Json(r.bold)},
                       {"italic", Json(r.italic)},
                       {"underline", Json(r.underline)},
                       {"font_size_pt", f32_json(r.font_size_pt)},
                       {"font_family", Json(r.font_family)},
                       {"color", Json(r.color)}});
}

Json to_json(const Tag& t) { return Json::object({{"kind", tag_kind_json(t.kind)}, {"complete", Json(t.complete)}}); }

Json to_json(const NoteTable& t) {
  // The row count is not stored, because NoteTable::rows() works it out from these two values.
  return Json::object({{"cols", Json(static_cast<unsigned long long>(t.cols))}, {"cells", text_list(t.cells)}});
}

Json to_json(const Block& b) {
  // The tag goes out as a name, never as a number, so a saved block does not depend on the
  // position of its kind in the table.
  Json o = Json::object({{"type", Json(kBlockNames[static_cast<std::size_t>(b.kind)])}, {"id", Json(b.id)}});
  // Only the fields of the current kind are written. A value left in a field of another kind, such
  // as align on a heading, is gone after a save and reload. A field added to a case here needs its
  // partner in the same case of the Block reader.
  switch (b.kind) {
    case BlockKind::Paragraph:
      o.push("runs", json_list(b.runs));
      o.push("align", Json(kAlignNames[static_cast<std::size_t>(b.align)]));
      o.push("tags", json_list(b.tags));
      break;
    case BlockKind::Heading:
      o.push("level", Json(static_cast<unsigned>(b.level)));
      o.push("runs", json_list(b.runs));
      o.push("tags", json_list(b.tags));
      break;
    case BlockKind::Bullet:
    case BlockKind::Numbered:
      o.push("indent", Json(static_cast<unsigned>(b.indent)));
      o.push("runs", json_list(b.runs));
      o.push("tags", json_list(b.tags));
      break;
    case BlockKind::Todo:
      o.push("checked", Json(b.checked));
      o.push("runs", json_list(b.runs));
      o.push("tags", json_list(b.tags));
      break;
    case BlockKind::Table: o.push("table", to_json(b.table)); break;
    case BlockKind::Image:
      o.push("asset_id", Json(b.asset_id));
      o.push("alt", Json(b.alt));
      break;
    case BlockKind::Attachment:
      o.push("asset_id", Json(b.asset_id));
      o.push("name", Json(b.name));
      break;
    case BlockKind::Audio:
      o.push("asset_id", Json(b.asset_id));
      o.push("label", Json(b.label));
      break;
    case BlockKind::Equation: o.push("latex", Json(b.latex)); break;
    // The chart's JSON comes from the chart model's own writer and is stored unchanged under
    // "chart".
    case BlockKind::Chart: o.push("chart", office::chart::model::to_json(b.chart)); break;
    case BlockKind::PageLink:
      o.push("page_id", opt_text(b.page_id));
      o.push("title", Json(b.title));
      break;
    // A divider keeps just its tag and id, as in {"type": "Divider", "id": "d1"}.
    case BlockKind::Divider: break;
  }
  return o;
}

Json to_json(const PageObject& ob) {
  Json o = Json::object({{"type", Json(kObjectNames[static_cast<std::size_t>(ob.kind)])}, {"meta", meta_json(ob.meta)}});
  // As with blocks, only the fields of the object's own kind are saved, and the keys have to
  // follow the PageObject reader.
  switch (ob.kind) {
    case ObjectKind::TextContainer:
      o.push("text", Json(ob.text));
      o.push("font_size", f32_json(ob.font_size));
      break;
    case ObjectKind::Image:
      o.push("asset_id", Json(ob.asset_id));
      o.push("alt", Json(ob.alt));
      break;
    case ObjectKind::Table: o.push("table", to_json(ob.table)); break;
    case ObjectKind::Chart: o.push("chart", office::chart::model::to_json(ob.chart)); break;
    case ObjectKind::Attachment:
      o.push("asset_id", Json(ob.asset_id));
      o.push("name", Json(ob.name));
      break;
    case ObjectKind::Shape:
      o.push("fill", Json(ob.fill));
      o.push("stroke", Json(ob.stroke));
      o.push("label", Json(ob.label));
      break;
  }
  return o;
}

Json to_json(const InkStroke& s) {
  std::vector<Json> pts;
  pts.reserve(s.points.size());
  // Points are built in place, in the order they are stored, with the two keys that the InkPoint
  // reader requires.
  for (const auto& p : s.points) pts.push_back(Json::object({{"x", f32_json(p.x)}, {"y", f32_json(p.y)}}));
  return Json::object({{"id", Json(s.id)},
                       {"tool", Json(kInkToolNames[static_cast<std::size_t>(s.tool)])},
                       {"color", Json(s.color)},
                       {"width", f32_json(s.width)},
                       {"points", Json::array(std::move(pts))}});
}

Json to_json(const PageComment& c) {
  return Json::object({{"id", Json(c.id)},
                       {"text", Json(c.text)},
                       {"block_id", opt_text(c.block_id)},
                       {"created_at", Json(static_cast<unsigned long long>(c.created_at))}});
}

Json to_json(const Page& p) {
  return Json::object({{"id", Json(p.id)},
                       {"title", Json(p.title)},
                       {"parent_id", opt_text(p.parent_id)},
                       {"level", Json(static_cast<unsigned>(p.level))},
                       {"body", json_list(p.body)},
                       {"objects", json_list(p.objects)},
                       {"ink", json_list(p.ink)},
                       {"tags", json_list(p.tags)},
                       {"comments", json_list(p.comments)},
                       {"template", Json(kTemplateNames[static_cast<std::size_t>(p.template_kind)])},
                       {"modified_at", Json(static_cast<unsigned long long>(p.modified_at))}});
}

Json to_json(const NavNode& n) {
  if (const auto* g = n.group()) {
    // The tag names are literals here, so they must stay equal to the entries of kNavNames, which
    // the reader compares against.
    return Json::object({{"type", Json("SectionGroup")},
                         {"id", Json(g->id)},
                         {"title", Json(g->title)},
                         {"children", json_list(g->children)},
                         {"collapsed", Json(g->collapsed)}});
  }
  // A node that is not a group is taken to be a section, so the pointer is used without a test.
  const Section& s = *n.section();
  return Json::object({{"type", Json("Section")},
                       {"id", Json(s.id)},
                       {"title", Json(s.title)},
                       {"color", Json(s.color)},
                       {"pages", json_list(s.pages)}});
}

Json to_json(const Notebook& nb) {
  return Json::object({{"id", Json(nb.id)},
                       {"title", Json(nb.title)},
                       {"color", Json(nb.color)},
                       {"created_at", Json(static_cast<unsigned long long>(nb.created_at))},
                       {"modified_at", Json(static_cast<unsigned long long>(nb.modified_at))},
                       {"root", json_list(nb.root)}});
}

Json to_json(const ActivePath& a) {
  // Only the three ids are saved. Whether they still lead to a page is found out when
  // NotesWorkspace::active_page() looks them up.
  return Json::object(
      {{"notebook_id", Json(a.notebook_id)}, {"section_id", Json(a.section_id)}, {"page_id", Json(a.page_id)}});
}

Json to_json(const AssetMeta& m) {
  // Describes the asset only. The size is a stored number, and the bytes themselves are not part
  // of this record.
  return Json::object({{"id", Json(m.id)},
                       {"mime", Json(m.mime)},
                       {"name", Json(m.name)},
                       {"size", Json(static_cast<unsigned long long>(m.size))}});
}

}  // namespace office::notes::model
