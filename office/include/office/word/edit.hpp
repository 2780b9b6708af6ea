#pragma once
// The live editing state of one word-processing document: the document, a
// caret with a selection, the formatting of the next typed text, find, an
// editor-internal clipboard, title and footer, comments and revision notes,
// zoom, and an undo history of whole-document snapshots. A plain value its
// host owns and changes only through these operations; none fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office/word/layout.hpp"
#include "office/word/model.hpp"
#include "office/word/style.hpp"

namespace office::edit {

using model::Document;
using model::Paragraph;
using model::Run;
using model::RunStyle;
using style::Alignment;
using style::StyleId;

struct Position {
  std::size_t paragraph = 0;
  // Unicode scalar values before the place, over the paragraph's runs.
  std::size_t offset = 0;

  bool operator==(const Position&) const = default;
};

struct Caret {
  Position anchor;
  // Where typed text goes and what the arrow keys move.
  Position focus;

  bool collapsed() const { return anchor == focus; }
  // The two ends in document order.
  std::pair<Position, Position> ordered() const;

  bool operator==(const Caret&) const = default;
};

// A partial change of character formatting; an absent field is kept.
struct RunStylePatch {
  std::optional<std::string> font_family = std::nullopt;
  std::optional<float> size_pt = std::nullopt;
  std::optional<bool> bold = std::nullopt;
  std::optional<bool> italic = std::nullopt;
  std::optional<bool> underline = std::nullopt;
};

struct DocumentStats {
  std::size_t paragraphs = 0;
  std::size_t words = 0;
  std::size_t characters = 0;

  bool operator==(const DocumentStats&) const = default;
};

struct Snapshot {
  Document document;
  Caret caret;
};

// At most this many undo snapshots are kept.
inline constexpr std::size_t kUndoLimit = 100;

class Editor {
 public:
  explicit Editor(Document document);
  // The editor on the sample handbook: Normal's typing style, the
  // handbook's title and the footer "Confidential".
  static Editor sample();

  Document document;
  style::StyleSheet styles = style::StyleSheet::builtin();
  // The formatting the next typed text takes. It follows the caret: where
  // the caret comes to rest it becomes the formatting of the character
  // before it (the first one at a paragraph's start), and a format chosen
  // with a collapsed caret holds until the caret moves.
  RunStyle typing_style;
  std::string find_query;
  std::string title;
  std::string footer = "Page";
  std::vector<std::pair<std::size_t, std::string>> comments;
  std::vector<std::pair<std::size_t, std::string>> revision_notes;
  layout::LayoutEngine layout;
  std::vector<Snapshot> undo_stack;
  std::vector<Snapshot> redo_stack;
  std::optional<std::string> clipboard;
  Caret caret;
  std::uint32_t zoom = 100;

  // Caret, text and undo.
  std::size_t move_to(std::size_t paragraph, std::size_t offset);
  void insert_text(std::string_view text);
  void insert_paragraph_break();
  void delete_backward();
  // Records no undo step: its callers do.
  void delete_selection();
  std::string selected_text() const;
  void select_word_at_caret();
  void copy(bool cut);
  void paste();
  void push_undo();
  bool undo();
  bool redo();

  // The typing style made that of the caret's place, unless it was chosen
  // there; a selection leaves it as it is.
  void follow_caret();
  // A typing style chosen at the caret, held until the caret moves.
  void set_typing_style(RunStyle style);

  // Formatting, lists, find and statistics.
  void apply_run_style(RunStylePatch patch);
  // On a selection all bold (italic, underlined) the emphasis is taken
  // off, otherwise the whole selection gets it; a collapsed caret turns
  // it over for the text typed next.
  void toggle_bold();
  void toggle_italic();
  void toggle_underline();
  void set_font_size(float size_pt);
  void set_alignment(Alignment alignment);
  void apply_paragraph_style(StyleId style);
  StyleId current_paragraph_style() const;
  void toggle_bullet();
  void indent_list();
  void outdent_list();
  bool find_next();
  DocumentStats stats() const;
  std::vector<std::pair<StyleId, std::string>> table_of_contents() const;
  // The same list as the editor keeps it, shared until a heading changes:
  // a screen that shows it tells an unchanged list without comparing it.
  std::shared_ptr<const std::vector<std::pair<StyleId, std::string>>> shared_table_of_contents() const;
  void insert_image_placeholder(std::string_view name);
  void insert_table_placeholder();
  // A fresh layout of the document; the lines of paragraphs unchanged since
  // the last call are reused, the result being the same.
  layout::LaidOutDocument layout_snapshot() const;

 private:
  // What statistics and the contents list need of one paragraph, kept with
  // the paragraph's block, so a key counts again only the paragraph it
  // changed.
  struct Summary {
    std::shared_ptr<const Paragraph> block;
    std::size_t words = 0;
    std::size_t characters = 0;
    bool heading = false;
  };
  // Kept by the const snapshot and the statistics: an editor is used from
  // one thread.
  mutable layout::LayoutCache layout_cache_;
  mutable std::vector<Summary> summaries_;
  mutable DocumentStats stats_;
  mutable std::shared_ptr<const std::vector<std::pair<StyleId, std::string>>> contents_;
  mutable bool contents_stale_ = true;
  // The caret place the typing style was taken or chosen for.
  std::optional<Position> typing_at_;
  // Brings the summaries up to the document, reusing those of unchanged
  // paragraphs (matched from both ends by their blocks).
  void summarise() const;
  void clamp_caret();
  // The paragraphs and the caret, clamped, as the history keeps them.
  Snapshot snapshot() const;
};

// Deletes characters [start, end) of a paragraph's runs and coalesces them.
void delete_range_in_runs(std::vector<Run>& runs, std::size_t start, std::size_t end);
// Joins neighbouring runs of the same formatting.
void coalesce_runs(std::vector<Run>& runs);
// Applies the patch to characters [start, end) of the paragraph, splitting
// and merging its runs.
void apply_style_range(Paragraph& paragraph, std::size_t start, std::size_t end, const RunStylePatch& patch);

}  // namespace office::edit
