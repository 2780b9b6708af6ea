#pragma once
// The editing state of one open presentation: the deck, the current slide,
// the selection, the clipboard, review comments, the pointer gesture with
// its snapping guides, the slideshow, and whole-state undo and redo.
//
// Operations never fail: one whose conditions are not met changes nothing.
// The deck's own width and height bound the pointer, the default guides and
// slide centring, so a 4:3 deck read from a file edits as well as ours.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "office/slides/deck.hpp"

namespace office::slides {

enum class ResizeHandle : std::uint8_t { Nw = 0, N = 1, Ne = 2, E = 3, Se = 4, S = 5, Sw = 6, W = 7 };
std::string_view resize_handle_name(ResizeHandle h);

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

namespace pointer {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Marquee {
  Point origin, current;
  friend bool operator==(const Marquee&, const Marquee&) = default;
};
struct Move {
  Point last;
  bool moved = false;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Resize {
  std::string id;
  Rect start_box;
  Point start;
  ResizeHandle handle = ResizeHandle::Se;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Rotate {
  std::string id;
  Point centre;
  float start_rotation = 0;
  float start_angle = 0;
  friend bool operator==(const Rotate&, const Rotate&) = default;
};
struct TextEdit {
  std::string id;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};
}  // namespace pointer

using PointerSession =
    std::variant<pointer::Idle, pointer::Marquee, pointer::Move, pointer::Resize, pointer::Rotate, pointer::TextEdit>;

struct Guides {
  std::vector<float> vertical;
  std::vector<float> horizontal;
  // 480, 48, 912 and 270, 32, 508: the centre lines and lines 48 and 32
  // units inside the edges of a 960 x 540 slide.
  static Guides make_default();
  // The same lines for a slide of another size.
  static Guides for_slide(float width, float height);
  friend bool operator==(const Guides&, const Guides&) = default;
};

enum class ShowTool : std::uint8_t { Off = 0, Laser = 1, Pen = 2 };

struct InkStroke {
  std::vector<Point> points;
  std::string color;
  friend bool operator==(const InkStroke&, const InkStroke&) = default;
};

inline constexpr std::size_t kLaserTrailMax = 24;

struct Slideshow {
  bool active = false;
  std::size_t index = 0;
  ShowTool tool = ShowTool::Off;
  std::string pen_color = "#FF0000";
  std::vector<InkStroke> strokes;
  std::optional<InkStroke> current_stroke;
  std::vector<Point> laser_trail;

  void start(std::size_t slide);
  void stop();
  void next(std::size_t slide_count);
  void prev();
  void pen_down(float x, float y);
  void pen_move(float x, float y);
  void pen_up();
  void laser_move(float x, float y);

 private:
  void clear_ink();
};

enum class AlignMode : std::uint8_t {
  Left = 0,
  Right = 1,
  Top = 2,
  Bottom = 3,
  CenterH = 4,
  CenterV = 5,
  SlideCenterH = 6,
  SlideCenterV = 7,
  DistributeH = 8,
  DistributeV = 9,
};

struct MorphPair {
  std::string from_id, to_id;
  Rect from_rect, to_rect;
  float from_rotation = 0, to_rotation = 0;
  friend bool operator==(const MorphPair&, const MorphPair&) = default;
};

struct Snapshot {
  Deck deck;
  std::vector<std::string> selection;
  CommentStore comments;
  std::size_t current_slide = 0;
};

inline constexpr std::size_t kUndoLimit = 50;

class SlideEditor {
 public:
  explicit SlideEditor(Deck deck, CommentStore comments = {});

  Deck deck;
  std::size_t current_slide = 0;
  std::vector<std::string> selection;
  std::optional<SlideObject> clipboard;
  CommentStore comments;
  std::uint64_t next_id = 1;
  std::vector<Snapshot> undo_stack;
  std::vector<Snapshot> redo_stack;
  PointerSession pointer = pointer::Idle{};
  bool gesture_snapshot_taken = false;
  Guides guides;
  float snap_threshold = 8.0f;
  bool snap_enabled = true;
  Slideshow slideshow;
  std::uint8_t mode = 0;  // 0 editing, 2 slideshow running
  std::uint32_t zoom = 100;
  std::uint8_t inspector_tab = 0;  // 0 Notes, 1 Format, 2 Comments

  // History.
  void push_undo();
  void undo();
  void redo();

  // Slides, sections, notes, comments.
  void select_slide(std::size_t index);
  void add_slide(SlideLayout layout);
  void duplicate_slide();
  void delete_slide();
  void apply_layout(SlideLayout layout);
  void set_transition(Transition t);
  void set_notes(std::string text);
  void add_section(std::string name);
  void toggle_section(std::string_view id);
  void add_comment(std::string text);

  // Objects.
  void copy(bool cut);
  void paste();
  void delete_selected();
  void end_text_edit();
  void set_selected_text(std::string text);
  void set_selected_chart(office::chart::model::ChartModel chart);
  void set_primary_transform(float x, float y, float w, float h, float rotation);
  void set_primary_text_style(std::optional<float> size, std::optional<bool> bold, std::optional<std::string> color,
                              std::optional<TextAlign> align);
  void set_primary_shape_style(std::optional<std::string> fill, std::optional<std::string> line);
  void set_animation(Animation a);
  void set_morph_id(std::optional<std::string> morph_id);

  // Insertion.
  void insert_text_box();
  void insert_shape(ShapeKind kind);
  void insert_table();
  // kind: "Column", "Line", "Pie", "Bar" or "Scatter".
  void insert_chart(std::string_view kind);
  // A picture of the given type; its bytes are shared, never copied.
  void insert_image(std::string mime, std::shared_ptr<const Bytes> data, std::string alt);

  // Pointer.
  void pointer_down(bool additive, float x, float y);
  void pointer_move(float x, float y);
  void pointer_up();
  void pointer_dblclick(float x, float y);
  void select_object(const std::string& id, bool additive);
  void move_selected(float dx, float dy);

  // Arrangement.
  void align_selected(AlignMode mode);
  void z_order(bool forward);

  // Slideshow.
  void start_slideshow();
  void stop_slideshow();
  // The next or previous slide of the show, past hidden ones; none past
  // the ends.
  void show_next();
  void show_prev();
  std::vector<MorphPair> morph_preview() const;

  // The current slide, when there is one.
  Slide* slide();
  const Slide* slide() const;
  // The first object of the current slide with that id.
  SlideObject* find_object(std::string_view id);

  std::string make_id(std::string_view prefix);

 private:
  Snapshot snapshot() const;
  void restore(Snapshot s);
  void take_gesture_snapshot();
  // Moves the selected objects of the current slide, snapping when on.
  void shift_selected(float dx, float dy);
  void insert_object(SlideObject o);
  bool is_selected(std::string_view id) const;
};

// The object under the point: highest z, then latest in the list.
std::optional<std::string> hit_test(const Slide& slide, float x, float y);
// The box a handle drag gives: at least 20 on each side, and at least 20
// units of it left on a slide of the given size.
Rect apply_resize(ResizeHandle handle, Rect start, float dx, float dy, float slide_w = 960, float slide_h = 540);
// Moves the box onto the guides within the threshold; the last match wins.
void snap_rect(Rect& box, const Guides& guides, float threshold);
// Objects of `from` matched with objects of `to` by Morph id or lower-cased name.
std::vector<MorphPair> morph_pairs(const Slide& from, const Slide& to);

namespace layout {
TextBox text_box(std::uint64_t& counter, std::string name, Rect rect, std::string text, float size, bool bold,
                 std::string color, TextAlign align);
// Replaces every object of the slide with the layout's placeholders.
void apply_layout(Slide& slide, SlideLayout layout, const Theme& theme, std::uint64_t& counter);
}  // namespace layout

}  // namespace office::slides
