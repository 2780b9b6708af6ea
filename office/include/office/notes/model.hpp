#pragma once
// The notes workspace: notebooks with their trees of section groups and
// sections, the pages with their content (blocks, free-form objects, ink,
// tags, comments), the assets the pages refer to, and the active location.
// Records are values. The notebooks, the pages of a section and the blocks,
// objects and strokes of a page are held in shared lists: a copy of a
// workspace shares every piece with the original until one of them writes
// it, so an undo step costs what the edit touched, not the workspace. Asset
// bytes, which never change once stored, are shared between copies too.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "office/chart/model.hpp"
#include "office/notes/shared_list.hpp"
#include "support/json.hpp"

namespace office::notes::model {

using Bytes = std::vector<std::uint8_t>;

enum class Align : std::uint8_t { Left, Center, Right };
enum class InkTool : std::uint8_t { Pen, Highlighter, Eraser };
enum class TemplateKind : std::uint8_t { Blank, Meeting, Todo, Lecture };

inline constexpr std::string_view kDefaultFont = "Calibri";
inline constexpr std::string_view kDefaultTextColor = "#1F1F1F";
inline constexpr float kDefaultFontSize = 11.0f;

struct TextRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  float font_size_pt = kDefaultFontSize;
  std::string font_family{kDefaultFont};
  std::string color{kDefaultTextColor};

  static TextRun plain(std::string text);
  bool operator==(const TextRun&) const = default;
};

struct TagKind {
  enum class Kind : std::uint8_t { ToDo, Important, Question, Idea, Critical, Custom };
  Kind kind = Kind::ToDo;
  std::string custom;  // the text of a Custom kind; empty otherwise

  static TagKind of(Kind k) { return TagKind{k, {}}; }
  static TagKind custom_kind(std::string text) { return TagKind{Kind::Custom, std::move(text)}; }
  // "To Do", "Important", ... or a custom kind's own text.
  std::string label() const;
  bool operator==(const TagKind&) const = default;
};

struct Tag {
  TagKind kind;
  bool complete = false;
  bool operator==(const Tag&) const = default;
};

// The most a table may hold, however it was made: the page draws no more
// columns than this, and an export walks every row and column, so a file
// claiming billions of them is refused where it is read.
inline constexpr std::uint64_t kMaxTableColumns = 1000;
inline constexpr std::uint64_t kMaxTableRows = 100000;

struct NoteTable {
  std::uint64_t cols = 0;
  std::vector<std::string> cells;  // row by row; the last row may be short

  std::uint64_t rows() const;
  bool operator==(const NoteTable&) const = default;
};

enum class BlockKind : std::uint8_t {
  Paragraph, Heading, Bullet, Numbered, Todo, Table, Image, Attachment, Audio, Equation, Chart, PageLink, Divider
};

// One element of a page body. Which fields a block uses depends on its
// kind; the others keep their default values.
struct Block {
  BlockKind kind = BlockKind::Paragraph;
  std::string id;
  std::vector<TextRun> runs;      // text kinds
  Align align = Align::Left;      // Paragraph
  std::uint8_t level = 1;         // Heading
  std::uint8_t indent = 0;        // Bullet, Numbered
  bool checked = false;           // Todo
  std::vector<Tag> tags;          // text kinds
  NoteTable table;                // Table
  std::string asset_id;           // Image, Attachment, Audio
  std::string alt;                // Image
  std::string name;               // Attachment
  std::string label;              // Audio
  std::string latex;              // Equation
  office::chart::model::ChartModel chart;  // Chart
  std::optional<std::string> page_id;  // PageLink
  std::string title;              // PageLink

  // The five kinds with runs.
  bool is_text() const { return kind <= BlockKind::Todo; }
  std::string plain_text() const;
  static Block empty_paragraph(std::string id);
  bool operator==(const Block&) const = default;
};

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct ObjectMeta {
  std::string id;
  std::string name;
  Rect rect;
  std::int32_t z = 0;

  static ObjectMeta make(std::string id, std::string name, Rect rect) { return ObjectMeta{std::move(id), std::move(name), rect, 0}; }
  bool operator==(const ObjectMeta&) const = default;
};

inline constexpr std::string_view kDefaultShapeFill = "#5B9BD5";
inline constexpr std::string_view kDefaultShapeStroke = "#2E75B6";
std::string default_shape_fill();
std::string default_shape_stroke();

enum class ObjectKind : std::uint8_t { TextContainer, Image, Table, Chart, Attachment, Shape };

// A free-form object on the page canvas; fields by kind as for Block.
struct PageObject {
  ObjectKind kind = ObjectKind::Shape;
  ObjectMeta meta;
  std::string text;               // TextContainer
  float font_size = kDefaultFontSize;  // TextContainer
  std::string asset_id;           // Image, Attachment
  std::string alt;                // Image
  NoteTable table;                // Table
  office::chart::model::ChartModel chart;  // Chart
  std::string name;               // Attachment
  std::string fill{kDefaultShapeFill};      // Shape
  std::string stroke{kDefaultShapeStroke};  // Shape
  std::string label;              // Shape
  bool operator==(const PageObject&) const = default;
};

struct InkPoint {
  float x = 0, y = 0;
  bool operator==(const InkPoint&) const = default;
};

struct InkStroke {
  std::string id;
  InkTool tool = InkTool::Pen;
  std::string color;
  float width = 0;
  std::vector<InkPoint> points;
  bool operator==(const InkStroke&) const = default;
};

struct PageComment {
  std::string id;
  std::string text;
  std::optional<std::string> block_id;
  std::uint64_t created_at = 0;
  bool operator==(const PageComment&) const = default;
};

struct Page {
  std::string id;
  std::string title;
  std::optional<std::string> parent_id;
  std::uint8_t level = 0;
  SharedList<Block> body;
  SharedList<PageObject> objects;
  SharedList<InkStroke> ink;
  std::vector<Tag> tags;
  std::vector<PageComment> comments;
  TemplateKind template_kind = TemplateKind::Blank;
  std::uint64_t modified_at = 0;

  // One empty paragraph (id: the page id and "-p0"), no parent, level 0.
  static Page blank(std::string id, std::string title, std::uint64_t stamp);
  bool operator==(const Page&) const = default;
};

inline constexpr std::string_view kDefaultSectionColor = "#1976d2";
inline constexpr std::string_view kDefaultNotebookColor = "#5B9BD5";
std::string default_section_color();

struct Section {
  std::string id;
  std::string title;
  std::string color{kDefaultSectionColor};
  SharedList<Page> pages;
  bool operator==(const Section&) const = default;
};

struct NavNode;

struct SectionGroup {
  std::string id;
  std::string title;
  std::vector<NavNode> children;
  bool collapsed = false;
  bool operator==(const SectionGroup&) const;
};

struct NavNode {
  std::variant<SectionGroup, Section> node;

  SectionGroup* group() { return std::get_if<SectionGroup>(&node); }
  const SectionGroup* group() const { return std::get_if<SectionGroup>(&node); }
  Section* section() { return std::get_if<Section>(&node); }
  const Section* section() const { return std::get_if<Section>(&node); }
  const std::string& id() const;
  bool operator==(const NavNode&) const = default;
};

struct Notebook {
  std::string id;
  std::string title;
  std::string color{kDefaultNotebookColor};
  std::uint64_t created_at = 0;
  std::uint64_t modified_at = 0;
  std::vector<NavNode> root;
  bool operator==(const Notebook&) const = default;
};

struct ActivePath {
  std::string notebook_id;
  std::string section_id;
  std::string page_id;
  bool operator==(const ActivePath&) const = default;
};

struct AssetMeta {
  std::string id;
  std::string mime;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const AssetMeta&) const = default;
};

struct AssetStore {
  std::vector<AssetMeta> metas;
  // Stored bytes never change, so copies of the store share them.
  std::unordered_map<std::string, std::shared_ptr<const Bytes>> blobs;

  const Bytes* get(std::string_view id) const;
  const AssetMeta* meta(std::string_view id) const;
  std::string insert(std::string id, std::string mime, std::string name, Bytes bytes);
  // Stores bytes without touching metas (the bundle reader's step).
  void put_bytes(std::string id, Bytes bytes);
  // Equal metas and equal bytes under equal ids.
  bool operator==(const AssetStore& other) const;
};

struct NotesWorkspace {
  SharedList<Notebook> notebooks;
  std::vector<std::string> open_ids;
  ActivePath active;
  AssetStore assets;

  Notebook* notebook_mut(std::string_view id);
  const Notebook* notebook(std::string_view id) const;
  const Page* active_page() const;
  Page* active_page_mut();
  void touch_active(std::uint64_t stamp);
  bool operator==(const NotesWorkspace&) const = default;
};

// The section with `id` met first in the depth-first, pre-order walk.
Section* section_mut(Notebook& nb, std::string_view id);
const Section* section(const Notebook& nb, std::string_view id);
// Every section of the notebook in that walk's order.
std::vector<const Section*> sections_in(const Notebook& nb);
std::vector<Section*> sections_in_mut(Notebook& nb);

}  // namespace office::notes::model
