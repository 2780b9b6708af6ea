#pragma once
// The notes app: the workspace of an opened ".note" bundle under a header
// bar and the five-tab ribbon, with the notebook and page rails at the
// left, the page sheet (blocks, free-form objects, ink) in the middle, the
// search, tags, comments and format pane at the right, a print preview and
// the status bar. Every piece edits the one `NotesEditor` signal the host
// owns; the host hands saved bundle bytes to `on_save` and touches no file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "office/notes/edit.hpp"
#include "office/notes/model.hpp"
#include "office/notes/search.hpp"
#include "office/word/layout.hpp"

namespace office_ui::hosts::notes {

// What the drive's mount hands the notes app: the bundle's bytes (none for a
// new workspace), its name, and where saved bytes and the unsaved flag go.
struct NotePadAppHostProps {
  std::optional<std::vector<std::uint8_t>> initial_bytes;
  std::optional<std::string> file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
  bool read_only = false;
  friend bool operator==(const NotePadAppHostProps&, const NotePadAppHostProps&) = default;
};
ui_runtime::Element NotePadAppHost(const NotePadAppHostProps& props);

using Editor = ui_runtime::Signal<office::notes::edit::NotesEditor>;
using Text = ui_runtime::Signal<std::string>;

// A move gesture: the object and the pointer's last client position.
struct DragState {
  std::string id;
  double x = 0, y = 0;
  friend bool operator==(const DragState&, const DragState&) = default;
};
// A resize gesture: the object, the pointer's client position at the start
// and the object's size then.
struct ResizeState {
  std::string id;
  double x = 0, y = 0;
  float w = 0, h = 0;
  friend bool operator==(const ResizeState&, const ResizeState&) = default;
};
using Drag = ui_runtime::Signal<std::optional<DragState>>;
using Resize = ui_runtime::Signal<std::optional<ResizeState>>;

// Where the editor stands in its history: the clock every edit advances,
// and the undo and redo stacks that undo and redo move along.
struct EditMark {
  std::uint64_t clock = 0;
  std::size_t undo = 0, redo = 0;
  // The quiet edits noted so far (below): a stroke's point moves no clock.
  std::uint64_t quiet = 0;
  friend bool operator==(const EditMark&, const EditMark&) = default;
};
EditMark edit_mark(const office::notes::edit::NotesEditor& e);

// The edits of the last moments that touched only the free-form objects'
// places or only the ink, as the canvas made them. A part that drew what
// an object move or a stroke cannot change (the blocks, the rails) asks
// whether only such edits lie between what it drew and now, and then keeps
// its drawing without comparing the page again. The host provides one as
// a context; without it every part compares.
class QuietEdits {
 public:
  // Object places; committed ink (a stroke ended, strokes erased); the
  // stroke in progress alone (a press or a move of the pen).
  enum class Kind : std::uint8_t { ObjectPlaces, Ink, StrokeInProgress };
  // The editor's mark with the count of quiet edits noted.
  EditMark mark(const office::notes::edit::NotesEditor& e) const;
  // Notes one quiet edit from `from` (taken by `mark` before it) to the
  // editor's state after it; `to` is that state's mark before counting.
  void record(EditMark from, EditMark to, Kind kind);
  // Whether a chain of recorded edits, none of them of kind `touches`,
  // leads from `from` to `to`.
  // Equal marks say nothing: writes that take no step (a group folded)
  // leave the mark as it was.
  bool only_between(EditMark from, EditMark to, std::optional<Kind> touches) const;
  // Forgets every edit: the editor was replaced and its clock began again.
  void clear() {
    ring_.clear();
    next_ = 0;
  }

 private:
  struct Entry {
    EditMark from, to;
    Kind kind;
  };
  std::vector<Entry> ring_;
  std::size_t next_ = 0;
  std::uint64_t serial_ = 0;
};
using QuietLedger = std::shared_ptr<QuietEdits>;

// The right pane's tabs, as the editor's `pane_tab` byte holds them.
enum class RightTab : std::uint8_t { Search = 0, Tags = 1, Notes = 2, Format = 3 };

// ---- assets, colours and downloads ----

// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// "data:" + the asset's MIME type (or `fallback_mime` without metadata) +
// ";base64," + its bytes; none when the workspace holds no bytes under `id`.
// The text of an asset is kept while its bytes live, so a page that shows a
// large picture does not encode it again at every render.
std::optional<std::string> asset_data_url(const Editor& editor, std::string_view id, std::string_view fallback_mime);
// Offers the bytes to the user as a download under `file_name` (the web
// view saves them into the download folder).
void trigger_download(std::string_view file_name, std::span<const std::uint8_t> bytes, std::string_view mime);
// A colour a bundle holds, as it may stand in a style declaration: a hex
// colour, rgb[a]()/hsl[a]() of numbers, or a named colour unchanged;
// anything else is `fallback`, so no text of a file adds declarations.
std::string css_color(std::string_view color, std::string_view fallback);
// A font family as one quoted CSS string.
std::string css_family(std::string_view family);

// ---- blocks ----

// The spans of the runs, each styled by its family, size, colour and flags.
ui_runtime::Element runs_view(const std::vector<office::notes::model::TextRun>& runs);

struct BlockViewProps {
  office::notes::model::Block block;
  Editor editor;
  std::size_t index = 0;
  bool active = false;
  // On the active block: the caret's offset, and an input method's
  // composition drawn there.
  std::uint64_t caret_offset = 0;
  std::optional<std::string> composition;
  friend bool operator==(const BlockViewProps&, const BlockViewProps&) = default;
};

// ---- text lines and the caret ----

// The page's pixels of a run's point size.
float text_size_px(float size_pt);
// How wide a block's text may run before it wraps.
float block_text_width(const office::notes::model::Block& block);
// A text block's lines as the page draws them: its runs in words and
// stretches of white space (their sizes in points, their widths in
// pixels), measured as the page draws them and wrapped after white space
// at the block's width; one empty line without text.
std::vector<office::layout::LaidOutLine> block_lines(const office::notes::model::Block& block);
// The x of a caret before character `offset` of the block, from where
// the line's text begins; and the offset nearest to `x` on the line. Both
// measure the characters of the span they fall in as the page draws them.
float caret_x(const office::layout::LaidOutLine& line, std::uint64_t offset);
std::uint64_t offset_at(const office::layout::LaidOutLine& line, float x);
// The line of `lines` showing a caret at `offset`: the last one beginning
// at or before it.
std::size_t caret_line_index(const std::vector<office::layout::LaidOutLine>& lines, std::uint64_t offset);

struct CaretPlace {
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const CaretPlace&, const CaretPlace&) = default;
};
// Where a caret key moves the caret of the active page: Left and Right by
// a character or, with Ctrl, by a word, crossing into the neighbouring
// blocks at a block's ends; Up and Down to the line above or below at the
// caret's x; Home and End to its line's ends. None for other keys.
std::optional<CaretPlace> caret_after_key(const office::notes::edit::NotesEditor& editor,
                                          const ui_runtime::KeyboardData& key);
ui_runtime::Element BlockView(const BlockViewProps& props);

// ---- the page canvas ----

// "M x y L x y …" of the stroke's points; empty without points.
std::string ink_path_data(const office::notes::model::InkStroke& stroke);
// A client point as a page point of the sheet whose top-left corner is at
// `origin`, drawn at `scale` (never below 0.01).
office::notes::model::InkPoint page_point(double cx, double cy, std::pair<double, double> origin, float scale);

struct FreeformViewProps {
  office::notes::model::PageObject object;
  Editor editor;
  Drag drag;
  Resize resize;
  Text status;
  bool selected = false;
  bool ink_mode = false;
  friend bool operator==(const FreeformViewProps&, const FreeformViewProps&) = default;
};
ui_runtime::Element FreeformView(const FreeformViewProps& props);

// The keyboard of the page: true for the save chord, which the caller acts on.
bool handle_key(const Editor& editor, const Text& status, ui_runtime::Event& event);

struct PageCanvasProps {
  Editor editor;
  Text status;
  Drag drag;
  Resize resize;
  ui_runtime::Callback<void()> on_save;
  friend bool operator==(const PageCanvasProps&, const PageCanvasProps&) = default;
};
ui_runtime::Element PageCanvas(const PageCanvasProps& props);

// ---- right pane, rails, ribbon ----

struct RightPaneProps {
  Editor editor;
  Text query;
  ui_runtime::Signal<office::notes::search::SearchScope> scope;
  Text comment_text;
  Text status;
  friend bool operator==(const RightPaneProps&, const RightPaneProps&) = default;
};
ui_runtime::Element RightPane(const RightPaneProps& props);

struct NotebookRailProps {
  Editor editor;
  Text status;
  friend bool operator==(const NotebookRailProps&, const NotebookRailProps&) = default;
};
ui_runtime::Element NotebookRail(const NotebookRailProps& props);
using SectionPageRailProps = NotebookRailProps;
ui_runtime::Element SectionPageRail(const SectionPageRailProps& props);
ui_runtime::Element render_nav(const std::vector<office::notes::model::NavNode>& nodes, const std::string& notebook_id,
                               const std::string& active_section, const std::string& active_page, const Editor& editor,
                               const Text& status);

// The ribbon's sample media.
std::vector<std::uint8_t> demo_png();
std::vector<std::uint8_t> demo_wav();

// The controls of ribbon tab `tab` (0 Home, 1 Insert, 2 Draw, 3 Review,
// anything else View).
ui_runtime::Element ribbon_body(std::size_t tab, const Editor& editor, const Text& status, const Text& equation_input,
                                const Text& link_input, const Text& file_status, const Text& print_html);

// ---- printing ----

// How a window prints a finished HTML document by itself (not the app's
// page): the desktop shell provides it as a context; without it the print
// button says printing is not available.
struct DocumentPrinter {
  // Prints `html`; `done` is sent an empty text once printed, else the
  // reason it was not (from any thread).
  std::function<void(std::string html, ui_runtime::Sender<std::string> done)> print;
  friend bool operator==(const DocumentPrinter&, const DocumentPrinter&) { return true; }
};

struct PrintOverlayProps {
  std::string html;
  ui_runtime::Callback<void(ui_runtime::Event&)> on_close;
  // Reports what printing did (the host puts it into its status).
  ui_runtime::Callback<void(std::string)> on_printed;
  friend bool operator==(const PrintOverlayProps& a, const PrintOverlayProps& b) { return a.html == b.html; }
};
ui_runtime::Element PrintOverlay(const PrintOverlayProps& props);

// ---- the host ----

// The notes stylesheet: the rails' items, the blocks and the page sheet.
std::string_view notes_css();

}  // namespace office_ui::hosts::notes
