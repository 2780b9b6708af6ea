#pragma once
// The live editing state of one notes workspace: caret and selection in the
// active page, selected free-form objects, one id counter for every record
// it makes, a logical clock for the edit stamps, ink settings, an internal
// clipboard and whole-workspace undo of at most 80 steps. Operations never
// fail: what they cannot find they leave alone.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office/notes/model.hpp"

namespace office::notes::edit {

inline constexpr std::uint64_t kClockStart = 1700000000000;
inline constexpr std::size_t kUndoLimit = 80;

struct Snapshot {
  model::NotesWorkspace workspace;
  std::uint64_t anchor_block = 0;
  std::uint64_t anchor_offset = 0;
  std::uint64_t caret_block = 0;
  std::uint64_t caret_offset = 0;
  std::vector<std::string> selected_objects;
};

// Raises `counter` to the numeric suffix of `id` (after its last "-"), when
// that is a run of digits, with an optional "+", below 2^63.
void bump_id(std::string_view id, std::uint64_t& counter);
void walk_nav(const std::vector<model::NavNode>& nodes, std::uint64_t& counter);
bool toggle_group_collapsed(std::vector<model::NavNode>& nodes, std::string_view group_id);

class NotesEditor {
 public:
  model::NotesWorkspace workspace;
  std::uint64_t anchor_block = 0;
  std::uint64_t anchor_offset = 0;
  std::uint64_t caret_block = 0;
  std::uint64_t caret_offset = 0;
  std::vector<std::string> selected_objects;
  std::uint64_t id_counter = 0;
  std::uint64_t clock = kClockStart;
  bool ink_mode = false;
  model::InkTool ink_tool = model::InkTool::Pen;
  std::string ink_color{model::kDefaultTextColor};
  float ink_width = 2.0f;
  std::optional<model::InkStroke> current_stroke;
  model::TextRun typing_style;
  // Steps drop off the front once there are more than the limit.
  std::deque<Snapshot> undo_stack;
  std::vector<Snapshot> redo_stack;
  std::optional<std::string> clipboard;
  bool gesture_active = false;
  std::uint32_t zoom = 100;
  std::uint8_t pane_tab = 0;

  static NotesEditor make(model::NotesWorkspace ws);

  const model::Page* page() const { return workspace.active_page(); }

  void select_page(std::string_view notebook_id, std::string_view section_id, std::string_view page_id);
  void add_notebook(std::string_view title);
  void add_section(std::string_view title);
  void add_section_group(std::string_view title);
  void toggle_section_group(std::string_view group_id);
  void add_page(std::string_view title, model::TemplateKind kind);
  void add_subpage(std::string_view title);

  void push_undo();
  void undo();
  void redo();
  void copy(bool cut);
  void paste();

  // Blocks and text.
  void insert_text(std::string_view text);
  void insert_paragraph_break();
  void backspace();
  // Deletes the selection, else the character after the caret, else joins
  // the next text block onto the caret's.
  void delete_forward();
  void delete_selection_internal();
  void make_heading(std::uint8_t level);
  void make_bullet();
  void make_numbered();
  void make_todo();
  void toggle_todo_at_caret();
  void insert_block_after(model::Block block);
  void insert_table(std::uint64_t rows, std::uint64_t cols);
  void insert_divider();
  void insert_equation(std::string_view latex);
  void insert_page_link(std::string_view title);
  void insert_image_block(std::string_view mime, std::string_view file_name, model::Bytes bytes, std::string_view alt);
  void insert_audio(std::string_view mime, std::string_view file_name, model::Bytes bytes, std::string_view label);
  void insert_attachment(std::string_view mime, std::string_view file_name, model::Bytes bytes);
  void insert_chart_block(office::chart::model::ChartModel chart);
  void resolve_links();
  std::optional<std::pair<std::uint64_t, office::chart::model::ChartModel>> caret_block_chart() const;
  void set_block_chart(std::uint64_t index, office::chart::model::ChartModel chart);

  // Free-form objects, ink, tags and comments.
  void insert_shape();
  void insert_text_container();
  void insert_chart_object(office::chart::model::ChartModel chart);
  void set_object_rect(std::string_view object_id, model::Rect rect);
  void drag_objects_by(float dx, float dy);
  void begin_object_gesture();
  void end_object_gesture();
  void bring_to_front();
  void delete_selected_objects();
  std::optional<office::chart::model::ChartModel> selected_chart() const;
  void set_object_chart(std::string_view object_id, office::chart::model::ChartModel chart);
  void ink_begin(float x, float y);
  void ink_move(float x, float y);
  void ink_end();
  void clear_ink();
  void tag_current_block(model::TagKind kind);
  void tag_page(model::TagKind kind);
  void add_comment(std::string_view text);

 private:
  std::string next_id(std::string_view prefix);
  std::uint64_t tick() { return ++clock; }
  Snapshot snapshot() const;
  void restore(Snapshot s);
  model::Page* page_mut() { return workspace.active_page_mut(); }
  model::Block* caret_block_mut();
  void stamp_page();
  void convert_caret_block(model::BlockKind kind, std::uint8_t level);
  void insert_object(model::PageObject obj);
  void gesture_step();
  void erase_at(float x, float y);
};

}  // namespace office::notes::edit
