#pragma once
// The presentation in memory: a deck of slides holding positioned text
// boxes, shapes, pictures, tables and charts, with a theme, sections and
// speaker notes, and the review comments the editor keeps beside it.
//
// Everything is a plain value except picture bytes: those never change once
// made, so copies of a deck (every undo snapshot is one) share them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <support/json.hpp>

#include "office/chart/model.hpp"

namespace office::slides {

using Bytes = std::vector<std::uint8_t>;

enum class Transition : std::uint8_t { None = 0, Fade = 1, Push = 2, Morph = 3 };
enum class Animation : std::uint8_t { None = 0, Appear = 1, FlyIn = 2 };
enum class SlideLayout : std::uint8_t { Title = 0, TitleContent = 1, Blank = 2, TwoContent = 3, SectionHeader = 4 };
enum class ShapeKind : std::uint8_t { Rect = 0, RoundedRect = 1, Ellipse = 2, ArrowRight = 3, Diamond = 4 };
enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// "None", "Fade", "Push", "Morph".
std::string_view transition_name(Transition t);
// The debug texts, which also name inserted shapes: "Rect", "RoundedRect", ...
std::string_view shape_kind_name(ShapeKind k);

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ObjectMeta {
  std::string id;
  std::string name;
  std::optional<std::string> morph_id;
  Rect rect;
  float rotation = 0;
  std::int32_t z = 0;
  Animation animation = Animation::None;

  // No Morph id, rotation 0, z 0, no animation.
  static ObjectMeta make(std::string id, std::string name, Rect rect);
  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

struct TextBox {
  ObjectMeta meta;
  std::string text;  // lines separated by "\n"
  std::string color;
  float font_size = 18;
  bool bold = false;
  TextAlign align = TextAlign::Left;
  // The box's background colour; empty: none.
  std::string fill;
  friend bool operator==(const TextBox&, const TextBox&) = default;
};

struct ShapeObj {
  ObjectMeta meta;
  std::string fill;
  std::string line;
  std::string text;
  ShapeKind kind = ShapeKind::Rect;
  // A form other than the five kinds, as a file gave it: its DrawingML
  // geometry element (a preset's name and adjustments, or a custom
  // outline's points), written back as it came; drawn as the kind. Empty
  // for the kinds themselves.
  std::string geometry;
  // Mirrored across its vertical or horizontal centre line (which way a
  // line or an arrow of a file runs).
  bool flip_h = false, flip_v = false;
  friend bool operator==(const ShapeObj&, const ShapeObj&) = default;
};

struct ImageObj {
  ObjectMeta meta;
  std::string mime;
  // Immutable once made; shared by every copy of the deck.
  std::shared_ptr<const Bytes> data;
  std::string alt;

  const Bytes& bytes() const;
  friend bool operator==(const ImageObj& a, const ImageObj& b);
};

// Cells joined into one: the block of `rows` by `cols` cells whose top
// left cell is (row, col) and holds the text shown.
struct CellMerge {
  std::size_t row = 0, col = 0, rows = 1, cols = 1;
  friend bool operator==(const CellMerge&, const CellMerge&) = default;
};

struct TableObj;

// The merges of a table that are drawn and written: inside the table,
// more than one cell, overlapping no earlier one; and for each cell, row
// by row, the index of the merge covering it, -1 for a cell of its own.
struct TableMerges {
  std::vector<CellMerge> merges;
  std::vector<std::int32_t> cover;
  // The merge covering (r, c), if any.
  const CellMerge* at(std::size_t r, std::size_t c, std::size_t cols) const;
};

struct TableObj {
  ObjectMeta meta;
  std::vector<std::string> cells;  // row by row; the first row is the header
  std::size_t cols = 0;
  std::vector<CellMerge> merges;
  // A file's table properties as it gave them (a:tblPr: its table style
  // and which rows and columns stand out), written back as they came;
  // empty: ours, a header row and banded rows.
  std::string look;

  // 0 without columns, else the cells divided by the columns, rounded up.
  std::size_t rows() const;
  // Cell (r, c); past the end of the list an empty text.
  std::string_view cell(std::size_t r, std::size_t c) const;
  TableMerges merge_layout() const;
  friend bool operator==(const TableObj&, const TableObj&) = default;
};

// The chart is the office suite's one chart model, kept whole: the slides
// copy it, replace it and write it, never a model of their own.
struct ChartObj {
  ObjectMeta meta;
  office::chart::model::ChartModel chart;
  friend bool operator==(const ChartObj&, const ChartObj&) = default;
};

using SlideObject = std::variant<TextBox, ShapeObj, ImageObj, ChartObj, TableObj>;

enum class ObjectKind : std::uint8_t { Text = 0, Shape = 1, Image = 2, Chart = 3, Table = 4 };
inline ObjectKind kind_of(const SlideObject& o) { return static_cast<ObjectKind>(o.index()); }
ObjectMeta& meta_of(SlideObject& o);
const ObjectMeta& meta_of(const SlideObject& o);

struct Slide {
  std::string id;
  std::vector<SlideObject> objects;
  std::string notes;
  std::optional<std::string> background;
  Transition transition = Transition::None;
  SlideLayout layout = SlideLayout::Blank;
  // Left out of the slideshow, kept in the deck.
  bool hidden = false;

  // The first non-blank first line of a text box (40 characters at most),
  // else "Slide " and the id.
  std::string title_hint() const;
  // Back to front: by z, then list order.
  std::vector<const SlideObject*> objects_by_z() const;
  // Positions of the objects in the same order.
  std::vector<std::size_t> z_order_positions() const;
  friend bool operator==(const Slide&, const Slide&) = default;
};

struct Section {
  std::string id;
  std::string name;
  std::size_t start = 0;
  bool collapsed = false;
  friend bool operator==(const Section&, const Section&) = default;
};

struct Theme {
  std::string name = "Office";
  std::string background = "#FFFFFF";
  std::string accent = "#1976d2";
  std::string text = "#1F1F1F";
  std::string text_secondary = "#333333";
  std::string heading_font = "Calibri Light";
  std::string body_font = "Calibri";
  friend bool operator==(const Theme&, const Theme&) = default;
};

struct Deck {
  std::string title;
  Theme theme;
  std::vector<Slide> slides;
  std::vector<Section> sections;
  float width = 960;
  float height = 540;
  friend bool operator==(const Deck&, const Deck&) = default;
};

struct SlideComment {
  std::string id;
  std::string slide_id;
  std::string author;
  std::string text;
  float x = 0, y = 0;
  bool resolved = false;
  friend bool operator==(const SlideComment&, const SlideComment&) = default;
};

struct CommentStore {
  std::vector<SlideComment> comments;
  std::uint64_t counter = 0;

  std::string add(std::string slide_id, std::string author, std::string text, float x, float y);
  bool toggle_resolved(std::string_view id);
  std::vector<const SlideComment*> for_slide(std::string_view slide_id) const;
  friend bool operator==(const CommentStore&, const CommentStore&) = default;
};

// "Untitled", the default theme, one empty "slide-1", 960 x 540.
Deck blank_deck();

}  // namespace office::slides
