/*
 * Gives the in-memory notes model its behaviour: flattening blocks to text, building blank pages,
 * keeping asset bytes, and finding sections and pages by id. A lookup goes from the workspace to a
 * notebook, then down a tree of groups and sections, then to a page. The writing path first finds
 * its target by reading, and only then asks for write access through mut(), since notebooks and
 * pages may be shared with other workspaces. Lookups that find nothing return null.
 */
#include "office/notes/model.hpp"

#include <utility>

#include "office/notes/records.hpp"

namespace office::notes::model {

TextRun TextRun::plain(std::string text) {
  TextRun r;
  r.text = std::move(text);
  return r;
}

std::string TagKind::label() const {
  switch (kind) {
    case Kind::ToDo: return "To Do";
    case Kind::Important: return "Important";
    case Kind::Question: return "Question";
    case Kind::Idea: return "Idea";
    case Kind::Critical: return "Critical";
    case Kind::Custom: return custom;
  }
  return custom;
}

std::uint64_t NoteTable::rows() const {
  if (cols == 0) return 0;
  // Rounds up so that a partly filled last row counts: 7 cells in 3 columns give (7 + 2) / 3 = 3
  // rows.
  return (cells.size() + cols - 1) / cols;
}

std::string Block::plain_text() const {
  switch (kind) {
    case BlockKind::Paragraph:
    case BlockKind::Heading:
    case BlockKind::Bullet:
    case BlockKind::Numbered:
    case BlockKind::Todo: {
      std::string out;
      for (const auto& r : runs) out += r.text;
      return out;
    }
    case BlockKind::Table: {
      std::string out;
      // Cells are joined in storage order with one space between them. Row ends leave no mark, so
      // a 2 by 2 table of a, b, c, d reads "a b c d".
      for (std::size_t i = 0; i < table.cells.size(); ++i) {
        if (i) out.push_back(' ');
        out += table.cells[i];
      }
      return out;
    }
    case BlockKind::Image: return alt;
    case BlockKind::Attachment: return name;
    case BlockKind::Audio: return label;
    case BlockKind::Equation: return latex;
    case BlockKind::Chart: return chart.title;
    case BlockKind::PageLink: return title;
    case BlockKind::Divider: return {};
  }
  return {};
}

Block Block::empty_paragraph(std::string id) {
  Block b;
  b.kind = BlockKind::Paragraph;
  b.id = std::move(id);
  // The new block holds one empty run, not an empty list of runs.
  b.runs.push_back(TextRun{});
  return b;
}

std::string default_shape_fill() { return std::string(kDefaultShapeFill); }
std::string default_shape_stroke() { return std::string(kDefaultShapeStroke); }
std::string default_section_color() { return std::string(kDefaultSectionColor); }

Page Page::blank(std::string id, std::string title, std::uint64_t stamp) {
  Page p;
  // Must come before the move of id on the next line, because the block's id is built from it:
  // page "n1" gets the block "n1-p0".
  p.body.push_back(Block::empty_paragraph(id + "-p0"));
  p.id = std::move(id);
  p.title = std::move(title);
  p.modified_at = stamp;
  return p;
}

bool SectionGroup::operator==(const SectionGroup& o) const {
  return id == o.id && title == o.title && children == o.children && collapsed == o.collapsed;
}

const std::string& NavNode::id() const {
  if (const auto* g = group()) return g->id;
  return std::get<Section>(node).id;
}

const Bytes* AssetStore::get(std::string_view id) const {
  // An id that is not there and an id held with a null pointer both give null. The result points
  // into the shared bytes, so it is good only while something still holds them.
  auto it = blobs.find(std::string(id));
  return it == blobs.end() || !it->second ? nullptr : it->second.get();
}

const AssetMeta* AssetStore::meta(std::string_view id) const {
  for (const auto& m : metas)
    if (m.id == id) return &m;
  return nullptr;
}

std::string AssetStore::insert(std::string id, std::string mime, std::string name, Bytes bytes) {
  // Takes a copy of id, which is needed twice more below, and reads the size before bytes is moved
  // away.
  metas.push_back(AssetMeta{id, std::move(mime), std::move(name), bytes.size()});
  put_bytes(id, std::move(bytes));
  return id;
}

void AssetStore::put_bytes(std::string id, Bytes bytes) {
  // Makes a new buffer instead of writing into the old one, so another holder of the old pointer
  // keeps the bytes it had.
  blobs.insert_or_assign(std::move(id), std::make_shared<const Bytes>(std::move(bytes)));
}

bool AssetStore::operator==(const AssetStore& other) const {
  if (metas != other.metas || blobs.size() != other.blobs.size()) return false;
  for (const auto& [id, bytes] : blobs) {
    const Bytes* theirs = other.get(id);
    // Two stores that share one buffer skip the byte comparison. With equal blob counts, finding
    // each id in the other store is enough to prove that the id sets match.
    if (!theirs || !bytes || (bytes.get() != theirs && *bytes != *theirs)) return false;
  }
  return true;
}

namespace {

// Searches depth first, in list order, and returns the first section with the id. A group's own id
// is never matched. SectionT is Section or const Section, so one walk serves both kinds of access.
template <typename SectionT, typename NodeList>
SectionT* find_section_walk(NodeList& nodes, std::string_view id) {
  for (auto& n : nodes) {
    if (auto* g = n.group()) {
      if (auto* s = find_section_walk<SectionT>(g->children, id)) return s;
    } else if (auto* s = n.section(); s && s->id == id) {
      return s;
    }
  }
  return nullptr;
}

// Groups add only what they contain, so the result is a flat list of sections in depth-first
// order.
template <typename NodeList, typename Out>
void collect_sections_walk(NodeList& nodes, Out& out) {
  for (auto& n : nodes) {
    if (auto* g = n.group()) collect_sections_walk(g->children, out);
    else out.push_back(n.section());
  }
}

}  // namespace

Section* section_mut(Notebook& nb, std::string_view id) {
  return find_section_walk<Section>(nb.root, id);
}

const Section* section(const Notebook& nb, std::string_view id) {
  return find_section_walk<const Section>(nb.root, id);
}

std::vector<const Section*> sections_in(const Notebook& nb) {
  std::vector<const Section*> out;
  collect_sections_walk(nb.root, out);
  return out;
}

std::vector<Section*> sections_in_mut(Notebook& nb) {
  std::vector<Section*> out;
  collect_sections_walk(nb.root, out);
  return out;
}

Notebook* NotesWorkspace::notebook_mut(std::string_view id) {
  // Found by reading, so that only the notebook written is made this
  // workspace's own.
  for (std::size_t i = 0; i < notebooks.size(); ++i)
    if (std::as_const(notebooks)[i].id == id) return &notebooks.mut(i);
  return nullptr;
}

const Notebook* NotesWorkspace::notebook(std::string_view id) const {
  for (const auto& nb : notebooks)
    if (nb.id == id) return &nb;
  return nullptr;
}

const Page* NotesWorkspace::active_page() const {
  const Notebook* nb = notebook(active.notebook_id);
  if (!nb) return nullptr;
  const Section* s = section(*nb, active.section_id);
  if (!s) return nullptr;
  for (const auto& p : s->pages)
    if (p.id == active.page_id) return &p;
  return nullptr;
}

Page* NotesWorkspace::active_page_mut() {
  // Nothing is made this workspace's own unless the page is there.
  if (!active_page()) return nullptr;
  // Neither pointer is tested here, because active_page() has just found the notebook and the
  // section under the same ids.
  Section* s = section_mut(*notebook_mut(active.notebook_id), active.section_id);
  for (std::size_t i = 0; i < s->pages.size(); ++i)
    if (std::as_const(s->pages)[i].id == active.page_id) return &s->pages.mut(i);
  return nullptr;
}

void NotesWorkspace::touch_active(std::uint64_t stamp) {
  // The two stamps are set independently: the notebook is stamped even when the active page is not
  // found.
  if (Page* p = active_page_mut()) p->modified_at = stamp;
  if (Notebook* nb = notebook_mut(active.notebook_id)) nb->modified_at = stamp;
}

}  // namespace office::notes::model
