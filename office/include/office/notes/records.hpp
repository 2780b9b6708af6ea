#pragma once
// The JSON forms of the notes records: written as objects with every key in
// field order; read under the shared record rules (object or array form,
// keys in any order, defaults), with the tagged records (blocks, free-form
// objects, tree nodes) carrying their kind under "type".
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "office/notes/model.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace office::notes::model {

using ReadResult = support::ReadResult;

// Value-tree readers; the vector readers of support find them by argument.
ReadResult read_value(const support::Json& v, TextRun& out);
ReadResult read_value(const support::Json& v, Tag& out);
ReadResult read_value(const support::Json& v, TagKind& out);
ReadResult read_value(const support::Json& v, NoteTable& out);
ReadResult read_value(const support::Json& v, Block& out);
ReadResult read_value(const support::Json& v, Rect& out);
ReadResult read_value(const support::Json& v, ObjectMeta& out);
ReadResult read_value(const support::Json& v, PageObject& out);
ReadResult read_value(const support::Json& v, InkPoint& out);
ReadResult read_value(const support::Json& v, InkStroke& out);
ReadResult read_value(const support::Json& v, PageComment& out);
ReadResult read_value(const support::Json& v, Page& out);
// A node inside a section group's children: the tag may be an index too.
ReadResult read_value(const support::Json& v, NavNode& out);
ReadResult read_value(const support::Json& v, Notebook& out);
ReadResult read_value(const support::Json& v, ActivePath& out);
ReadResult read_value(const support::Json& v, AssetMeta& out);
// A node at the top of a notebook's tree: the tag must be a name.
ReadResult read_top_nav_node(const support::Json& v, NavNode& out);
// A shared list reads as the sequence a vector reads.
template <typename T>
ReadResult read_value(const support::Json& v, SharedList<T>& out) {
  std::vector<T> items;
  if (auto r = support::read_value(v, items); !r) return r;
  out = std::move(items);
  return {};
}

std::expected<Notebook, support::JsonError> notebook_from_text(std::string_view text);

support::Json to_json(const TextRun& r);
support::Json to_json(const Tag& t);
support::Json to_json(const NoteTable& t);
support::Json to_json(const Block& b);
support::Json to_json(const PageObject& o);
support::Json to_json(const InkStroke& s);
support::Json to_json(const PageComment& c);
support::Json to_json(const Page& p);
support::Json to_json(const NavNode& n);
support::Json to_json(const Notebook& nb);
support::Json to_json(const ActivePath& a);
support::Json to_json(const AssetMeta& m);

// A 32-bit float as the shortest text that reads back to it; null when it
// is not finite.
support::Json f32_json(float f);

}  // namespace office::notes::model
