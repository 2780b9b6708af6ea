/*
 * Hosts the notes editor: it opens the workspace, lays out ribbon, rails, canvas, side pane and
 * status bar around one shared editor signal, and runs saving and printing. Unsaved work is found
 * by comparing edit marks, made of the clock and the undo and redo depths, with the mark last
 * seen. The ledger of quiet edits is implemented here too; from it the canvas learns that a change
 * cannot have touched a layer. A file that fails to open leaves the demo workspace on screen and
 * blocks saving.
 */
#include <memory>
#include <utility>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/task.hpp>

#include "office/apps.hpp"
#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office_ui/chrome/document_bar.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/hosts/unsaved.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
namespace rb = office_ui::chrome::ribbon;
using office::notes::edit::NotesEditor;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// A label's position is the number passed to ribbon_body, so reordering the labels changes which
// body each one opens.
constexpr const char* kTabLabels[] = {"Home", "Insert", "Draw", "Review", "View"};

constexpr std::string_view kNotesCss = R"(
.np-nb-item { display: block; width: 100%; text-align: left; border-radius: 4px; padding: 6px 8px; background: transparent; color: var(--of-ink); }
.np-nb-item:hover { background: var(--of-accent-soft); }
.np-nb-item-active { background: var(--of-surface); font-weight: 600; box-shadow: 0 1px 2px rgba(0,0,0,0.08); }
.np-page-item { display: block; width: 100%; text-align: left; border-radius: 4px; padding: 4px 8px; color: var(--of-ink); }
.np-page-item:hover { background: var(--of-accent-soft); }
.np-page-item-active { background: var(--of-accent-soft); font-weight: 600; }
.np-block { padding: 4px 2px; border-radius: 4px; }
.np-block-active { outline: 1px solid var(--of-selection-border); background: var(--of-selection); }
.np-page { cursor: text; }
)";

// The editor the host opens with, and why the file did not open when it
// did not (then the demo workspace shows and nothing may be saved over the
// file).
struct Opened {
  NotesEditor editor;
  std::optional<std::string> error;
};

// There is an editor in every case. Bytes that fail to import give the demo workspace with the
// error text; no bytes give the same workspace without an error, so saving stays possible.
Opened open_workspace(const NotePadAppHostProps& p) {
  if (p.initial_bytes) {
    auto ws = office::notes::io::import_note(*p.initial_bytes);
    if (ws) return Opened{NotesEditor::make(std::move(*ws)), std::nullopt};
    return Opened{NotesEditor::make(office::notes::seed::seed_workspace()), ws.error().text()};
  }
  return Opened{NotesEditor::make(office::notes::seed::seed_workspace()), std::nullopt};
}

// Bounds the ledger: once more than 32 noted edits have passed since a layer was last current, the
// chain can no longer be followed and the layer's list is compared.
constexpr std::size_t kQuietEntries = 32;

}  // namespace

// Leaves the quiet serial at its default. The host compares these marks, so a quiet write that
// moves neither the clock nor a stack depth does not make the document unsaved.
EditMark edit_mark(const NotesEditor& e) { return EditMark{e.clock, e.undo_stack.size(), e.redo_stack.size()}; }

// Adds the serial of the last noted edit, which tells apart two states whose clock and stack
// depths are the same.
EditMark QuietEdits::mark(const NotesEditor& e) const {
  EditMark m = edit_mark(e);
  m.quiet = serial_;
  return m;
}

void QuietEdits::record(EditMark from, EditMark to, Kind kind) {
  // The end mark gets the new serial, the one mark() reports from now on. The next noted edit
  // starts from that mark, and so the entries form a chain.
  to.quiet = ++serial_;
  if (ring_.size() < kQuietEntries) {
    ring_.push_back(Entry{from, to, kind});
  } else {
    // With the ring full, next_ stands at the oldest entry, which is overwritten; after slot 31 it
    // returns to slot 0.
    ring_[next_] = Entry{from, to, kind};
    next_ = (next_ + 1) % kQuietEntries;
  }
}

bool QuietEdits::only_between(EditMark from, EditMark to, std::optional<Kind> touches) const {
  // Equal marks prove nothing about changes that move no mark, so the caller is told to compare
  // for itself.
  if (from == to) return false;
  // A chain is at most as long as the ring; the clock only grows within one.
  for (std::size_t steps = 0; steps <= ring_.size(); ++steps) {
    if (from == to) return true;
    const Entry* found = nullptr;
    for (const Entry& e : ring_) {
      if (e.from == from) found = &e;
    }
    // A missing link is an edit that was not noted or has been overwritten, and it ends the proof,
    // as does one edit of the kind asked about. With links from serial 4 to 5 and 5 to 6, a
    // question from 4 to 6 is answered after two steps.
    if (!found || (touches && found->kind == *touches)) return false;
    from = found->to;
  }
  return false;
}

std::string_view notes_css() { return kNotesCss; }

Element PrintOverlay(const PrintOverlayProps& p) {
  // The printer is optional: without one the overlay still shows the preview, and the print button
  // reports that printing is not available.
  const std::optional<DocumentPrinter> printer = ui_runtime::try_use_context<DocumentPrinter>();
  const auto on_close = p.on_close;
  const auto on_printed = p.on_printed;
  Element close = h("button");
  close.cls(StaticText("rounded border px-2 py-1")).text_child("Close").on("click", [on_close](Event& e) { on_close(e); });
  Element print = h("button");
  print.cls(StaticText("rounded bg-[var(--of-accent,#1976d2)] px-2 py-1 text-white"))
      .text_child("Print / Save PDF")
      .on("click", [printer, html = p.html, on_printed](Event&) {
        if (!printer || !printer->print) {
          on_printed("printing is not available here");
          return;
        }
        // The outcome arrives later over this channel. The host takes an empty string as printed
        // and other text as the reason it was not; a channel that yields no value is reported as
        // stopped.
        auto [tx, rx] = ui_runtime::channel<std::string>();
        printer->print(html, tx);
        // Passed as parameters so that the coroutine frame owns them after the click handler has
        // returned.
        ui_runtime::spawn([](ui_runtime::Receiver<std::string> rx,
                             ui_runtime::Callback<void(std::string)> done) -> ui_runtime::Task<void> {
          std::optional<std::string> r = co_await rx.recv();
          done(r ? *r : std::string("Printing stopped"));
        }(std::move(rx), on_printed));
      });
  Element bar = h("div");
  bar.cls(StaticText("flex items-center gap-2 bg-white p-2 dark:bg-zv-panel-dark")).child(std::move(close)).child(std::move(print));
  Element frame = h("iframe");
  frame.cls(StaticText("min-h-0 flex-1 w-full bg-white")).attr("srcdoc", p.html);
  Element overlay = h("div");
  overlay.cls(StaticText("np-print-overlay fixed inset-0 z-50 flex flex-col bg-black/50")).child(std::move(bar)).child(std::move(frame));
  return overlay;
}

Element NotePadAppHost(const NotePadAppHostProps& props) {
  // Carries the open error from one hook to another: the editor's hook fills it on its first run
  // and the status hook reads it, so the three must stay in this order.
  const auto& opened = ui_runtime::use_hook([&] { return std::make_shared<std::optional<std::string>>(); });
  const Editor editor = ui_runtime::use_signal_with([&] {
    Opened o = open_workspace(props);
    *opened = std::move(o.error);
    return std::move(o.editor);
  });
  const auto tab = ui_runtime::use_signal(std::size_t{0});
  const Text status = ui_runtime::use_signal_with([&] {
    if (*opened) return "Could not open " + props.file_name.value_or("the file") + ": " + **opened;
    return props.file_name ? "Opened " + *props.file_name : std::string("Ready");
  });
  const Text query = ui_runtime::use_signal(std::string());
  const auto scope = ui_runtime::use_signal(office::notes::search::SearchScope::AllOpenNotebooks);
  const Text comment_text = ui_runtime::use_signal(std::string());
  const Text equation_input = ui_runtime::use_signal(std::string("E = mc^2"));
  const Text link_input = ui_runtime::use_signal(std::string("Weekly standup"));
  const Text file_status = ui_runtime::use_signal(std::string());
  const Text print_html = ui_runtime::use_signal(std::string());
  const auto dirty = ui_runtime::use_signal(false);
  const Drag drag = ui_runtime::use_signal(std::optional<DragState>());
  const Resize resize = ui_runtime::use_signal(std::optional<ResizeState>());
  ui_runtime::provide_context(std::make_shared<QuietEdits>());
  // Starts from the mark of the workspace as opened, so opening alone does not count as an edit.
  const auto& seen = ui_runtime::use_hook([&] { return std::make_shared<EditMark>(edit_mark(editor.peek())); });

  const auto on_save = props.on_save;
  const auto on_dirty = props.on_dirty;
  const std::string save_name = props.file_name.value_or("notebook.note");
  const bool read_only = props.read_only;
  const bool did_not_open = opened->has_value();

  // An edit of the workspace marks the document unsaved, once until the
  // next save; zoom, ink settings, the pane's tab and the page shown do not.
  ui_runtime::use_effect([editor, dirty, on_dirty, seen] {
    const EditMark now = edit_mark(editor.read());
    if (now == *seen) return;
    *seen = now;
    // dirty is peeked and not read, so the effect follows the editor alone and setting dirty does
    // not run it again.
    if (dirty.peek()) return;
    dirty.set(true);
    on_dirty(true);
  });

  // Turns the workspace into bytes and hands them to on_save. Each early return leaves dirty as it
  // was and puts the reason in the status.
  const auto save = [=] {
    if (did_not_open) {
      status.set("Not saved: the file did not open");
      return;
    }
    const office::apps::AppRegistry registry = office::apps::AppRegistry::builtin();
    const auto bytes = registry.save(save_name, office::apps::OpenedDocument::notes(editor.peek()));
    if (!bytes) {
      status.set(bytes.error().text());
      return;
    }
    *seen = edit_mark(editor.peek());
    // The mark was brought up to date just before, so the effect does not take edits already in
    // these bytes for new ones.
    on_save(*bytes);
    dirty.set(false);
    on_dirty(false);
    status.set("Saved");
  };

  // The way-out guard saves through this same flow; a save that did not go
  // on leaves the document unsaved.
  office_ui::hosts::unsaved::use_unsaved_work(save_name, dirty, [save, dirty, read_only] {
    if (read_only) return false;
    save();
    // save() returns nothing; dirty is cleared only where it runs to its end, so the flag serves
    // as the result.
    return !dirty.peek();
  });
  // save() does not look at read_only itself, so the canvas's shortcut is checked here, as the
  // guard above does, and the document bar is given the flag.
  const auto canvas_save = ui_runtime::use_callback<void()>([save, read_only] {
    if (!read_only) save();
  });
  const auto on_tab = ui_runtime::use_callback<void(std::size_t)>([tab](std::size_t i) { tab.set(i); });
  // An empty string is the overlay's closed state, so closing it is just clearing the HTML.
  const auto close_print = ui_runtime::use_callback<void(Event&)>([print_html](Event&) { print_html.set(std::string()); });
  const auto printed = ui_runtime::use_callback<void(std::string)>([status](std::string outcome) {
    status.set(outcome.empty() ? std::string("Printed") : "Not printed: " + outcome);
  });

  const NotesEditor& ed = editor.read();
  const nm::Page* page = ed.page();
  std::string right = page ? page->title : std::string("\u2014");
  right += "  \u00B7  mod ";
  if (page) right += std::to_string(page->modified_at);
  right += "  \u00B7  Zoom ";
  right += std::to_string(ed.zoom);
  right += "%";
  const std::string mode = ed.ink_mode ? "Draw" : "Edit";

  Element frame = h("div");
  frame.cls(StaticText("office-app np-app flex h-full min-h-0 flex-col overflow-hidden rounded-lg border "
                       "border-zv-border dark:border-zv-border-dark"));
  // A workspace without a file name gets no document bar; the canvas's shortcut and the way-out
  // guard still save it, under the default name.
  if (props.file_name) {
    frame.child(
        office_ui::chrome::document_bar::DocumentBar(*props.file_name, read_only, dirty.read(), save));
  }

  const std::size_t active_tab = tab.read();
  std::vector<std::pair<std::string, bool>> tabs;
  for (std::size_t i = 0; i < std::size(kTabLabels); ++i) tabs.emplace_back(kTabLabels[i], i == active_tab);
  frame.child(ui_runtime::component(
      rb::RibbonShell,
      rb::RibbonShellProps{std::move(tabs), on_tab, "Note Pad \u00B7 office", std::nullopt,
                           {ribbon_body(active_tab, editor, status, equation_input, link_input, file_status, print_html)}}));

  // The panes share one editor signal, so an edit in one reaches the others. Drag and resize state
  // is created by the host but goes to the canvas alone.
  Element middle = h("div");
  middle.cls(StaticText("flex min-h-0 flex-1 overflow-hidden"))
      .child(ui_runtime::component(NotebookRail, NotebookRailProps{editor, status}))
      .child(ui_runtime::component(SectionPageRail, SectionPageRailProps{editor, status}))
      .child(h("div")
                 .cls(StaticText("flex min-h-0 flex-1 flex-col overflow-hidden"))
                 .child(ui_runtime::component(PageCanvas, PageCanvasProps{editor, status, drag, resize, canvas_save})))
      .child(ui_runtime::component(RightPane, RightPaneProps{editor, query, scope, comment_text, status}));
  frame.child(std::move(middle));

  const std::string& print_doc = print_html.read();
  if (!print_doc.empty()) {
    frame.child(ui_runtime::component(PrintOverlay, PrintOverlayProps{print_doc, close_print, printed}));
  }
  // A file message takes the place of the ordinary status for as long as it is not empty.
  const std::string& fs = file_status.read();
  frame.child(ui_runtime::component(
      office_ui::chrome::status::StatusBar,
      office_ui::chrome::status::StatusBarProps{mode, fs.empty() ? status.read() : fs, std::move(right)}));

  Element theme = h("style");
  theme.text_child(std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  Element sheet = h("style");
  sheet.text_child(std::string(kNotesCss));
  return ui_runtime::fragment({std::move(theme), std::move(sheet), std::move(frame)});
}

}  // namespace office_ui::hosts::notes
