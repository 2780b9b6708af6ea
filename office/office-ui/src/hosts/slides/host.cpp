/*
 * Runs the slide deck app: it opens the given bytes or a sample deck, lays out ribbon, thumbnails,
 * canvas, inspector and status bar, and saves. The editor lives in one signal that is handed to
 * the child components, so an edit made in any of them renders the host again. An effect compares
 * the deck and comments with the copies kept from the last save and raises the unsaved flag. The
 * document bar, the keyboard shortcut and the unsaved-work guard share one save routine, which
 * replaces those copies and lowers the flag.
 */
#include "office_ui/hosts/slides/host.hpp"

#include <memory>
#include <string>
#include <utility>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/events.hpp>

#include "office/apps.hpp"
#include "office/slides/pptx.hpp"
#include "office/slides/sample.hpp"
#include "office_ui/ai_stub.hpp"
#include "office_ui/chrome/document_bar.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "office_ui/hosts/slides/components.hpp"
#include "office_ui/hosts/unsaved.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace sl = office::slides;
namespace rb = office_ui::chrome::ribbon;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// The sd-anim names are the classes the canvas sets on animated objects, so they have to be
// renamed together.
constexpr std::string_view kSlidesCss =
    ".sd-anim-appear { animation: sd-appear 0.45s ease both; }\n"
    ".sd-anim-flyin { animation: sd-flyin 0.5s ease both; }\n"
    "@keyframes sd-appear { from { opacity: 0; } to { opacity: 1; } }\n"
    "@keyframes sd-flyin { from { opacity: 0; transform: translateX(-24px); } to { opacity: 1; transform: none; } }\n"
    ".sd-rail { scrollbar-width: thin; }\n";

// How the mount went, fixed at the first render: the losses the import
// listed, and whether the bytes given failed to open (then saving them
// over the user's file is refused).
struct Opening {
  std::string not_kept;  // the import report's summary, or empty
  bool failed = false;
  // The deck and comments as last saved (or opened): the deck counts as
  // changed once either differs.
  sl::Deck clean_deck;
  sl::CommentStore clean_comments;
};

// Carries the results of opening to the hooks of the first render. The editor is moved out there;
// the other two members stay readable.
struct SetUp {
  sl::SlideEditor editor;
  std::shared_ptr<Opening> opening;
  std::string status;
};

// Without bytes, or when the import fails, the editor holds the sample deck. The status tells the
// cases apart: "Ready" or "Opened a.pptx", the latter followed by what was not kept, or "Could not
// open a.pptx: " and the error.
SetUp set_up(const SlideDeckAppHostProps& p) {
  auto opening = std::make_shared<Opening>();
  std::optional<sl::SlideEditor> editor;
  std::string status = p.file_name ? "Opened " + *p.file_name : std::string("Ready");
  if (p.initial_bytes) {
    auto imported = sl::import_pptx_package(*p.initial_bytes);
    if (imported) {
      opening->not_kept = imported->report.summary();
      editor.emplace(std::move(imported->deck), std::move(imported->comments));
      if (!opening->not_kept.empty()) status += " \u00B7 not kept: " + opening->not_kept;
    } else {
      // The editor is left empty here, so the sample deck is loaded below. The flag keeps save
      // from writing that sample over the file that did not open.
      opening->failed = true;
      status = "Could not open " + p.file_name.value_or("deck.pptx") + ": " + imported.error().text();
    }
  }
  if (!editor) editor.emplace(sl::seed_product_pitch());
  // Both copies must be taken before the editor is moved into the result.
  opening->clean_deck = editor->deck;
  opening->clean_comments = editor->comments;
  return SetUp{std::move(*editor), std::move(opening), std::move(status)};
}

// Indexed by the editor's mode; mode 2 is the slideshow.
constexpr const char* kModeLabels[] = {"Edit", "Ready", "Show"};

}  // namespace

std::string_view slides_style_css() { return kSlidesCss; }

Element SlideDeckAppHost(const SlideDeckAppHostProps& props) {
  // The import runs inside the hook's initialiser, so later renders reuse its result and do not
  // read the bytes again.
  auto& first = ui_runtime::use_hook([&] { return std::make_shared<SetUp>(set_up(props)); });
  // This empties first->editor. From here on the deck is reached through the signal, as the notes
  // initialiser below does.
  const Editor editor = ui_runtime::use_signal_with([&] { return std::move(first->editor); });
  const auto ai_panel_open = ui_runtime::use_signal(props.ai_open);
  const auto active_tab = ui_runtime::use_signal(std::size_t{0});
  const Text status = ui_runtime::use_signal_with([&] { return first->status; });
  // The notes field shows this copy and not the deck itself, so whatever changes the slide has to
  // refresh it, as on_slide does.
  const Text notes_text = ui_runtime::use_signal_with([&] {
    const sl::SlideEditor& e = editor.peek();
    return e.current_slide < e.deck.slides.size() ? e.deck.slides[e.current_slide].notes : std::string();
  });
  const Text comment_draft = ui_runtime::use_signal(std::string());
  const Text export_note = ui_runtime::use_signal(std::string());
  const auto dirty = ui_runtime::use_signal(false);
  const std::shared_ptr<Opening> opening = first->opening;

  const auto on_save = props.on_save;
  const auto on_dirty = props.on_dirty;
  const std::string display_name = props.file_name.value_or("deck.pptx");
  const bool read_only = props.read_only;

  // The unsaved flag: raised by the first change of the deck or the
  // comments after the last save, whatever made it.
  ui_runtime::use_effect([editor, dirty, opening, on_dirty] {
    // Once raised, the flag ends the effect early and spares the comparison of whole decks. It
    // also means that undoing back to the saved state does not lower it; only a save does. Reading
    // it here makes the effect run again after that save.
    if (dirty.read()) return;
    const sl::SlideEditor& e = editor.read();
    if (e.deck == opening->clean_deck && e.comments == opening->clean_comments) return;
    dirty.set(true);
    on_dirty(true);
  });

  // A refusal or a failed write leaves through an early return, before the clean copies and the
  // flag are touched, so the document still counts as unsaved and the status gives the reason.
  const auto save = [editor, display_name, on_save, on_dirty, dirty, status, opening] {
    if (opening->failed) {
      status.set("Not saved: the file did not open");
      return;
    }
    const office::apps::AppRegistry registry = office::apps::AppRegistry::builtin();
    const office::apps::OpenedDocument doc = office::apps::OpenedDocument::slides(editor.peek());
    auto bytes = registry.save(display_name, doc);
    if (!bytes) {
      status.set(bytes.error().text());
      return;
    }
    {
      // The clean copies are replaced before the flag is lowered. Lowering it reruns the effect
      // above, which would find a difference from the old copies and raise it again.
      const sl::SlideEditor& e = editor.peek();
      opening->clean_deck = e.deck;
      opening->clean_comments = e.comments;
    }
    on_save(std::move(*bytes));
    dirty.set(false);
    on_dirty(false);
    status.set(opening->not_kept.empty() ? std::string("Saved") : "Saved \u00B7 not kept: " + opening->not_kept);
  };

  // The way-out guard saves through this same flow; a save that did not go
  // on leaves the document unsaved.
  office_ui::hosts::unsaved::use_unsaved_work(display_name, dirty, [save, dirty, read_only] {
    // A read-only document answers false without trying to save. Otherwise the answer comes from
    // the flag, which save lowers only after handing the bytes to on_save.
    if (read_only) return false;
    save();
    return !dirty.peek();
  });

  const auto on_tab = ui_runtime::use_callback<void(std::size_t)>([active_tab](std::size_t i) { active_tab.set(i); });
  const auto toggle_ai = ui_runtime::use_callback<void()>([ai_panel_open] { ai_panel_open.set(!ai_panel_open.peek()); });
  const auto close_ai = ui_runtime::use_callback<void()>([ai_panel_open] { ai_panel_open.set(false); });
  const auto on_slide = ui_runtime::use_callback<void(std::size_t)>([editor, notes_text](std::size_t i) {
    editor.with_mut([&](sl::SlideEditor& e) { e.select_slide(i); });
    // The index is read back from the editor and not taken from i, so the notes belong to the
    // slide that really became current.
    const sl::SlideEditor& e = editor.peek();
    notes_text.set(e.current_slide < e.deck.slides.size() ? e.deck.slides[e.current_slide].notes : std::string());
  });
  const auto on_notes = ui_runtime::use_callback<void(std::string)>([editor, notes_text](std::string text) {
    // Copied here first, because the next line moves the text into the editor.
    notes_text.set(text);
    editor.with_mut([&](sl::SlideEditor& e) { e.set_notes(std::move(text)); });
  });
  const auto on_add_comment = ui_runtime::use_callback<void()>([editor, comment_draft, status] {
    const std::string draft = comment_draft.peek();
    // A draft of white space alone is ignored and stays in the field. Other drafts are stored as
    // typed: "  ok " keeps its spaces.
    const auto first_char = draft.find_first_not_of(" \t\n\r\f\v");
    if (first_char == std::string::npos) return;
    editor.with_mut([&](sl::SlideEditor& e) { e.add_comment(draft); });
    comment_draft.set(std::string());
    status.set("Comment added");
  });
  // The canvas calls this for the save shortcut, which knows nothing of read-only documents, so
  // that test is made here.
  const auto on_save_request = ui_runtime::use_callback<void()>([save, read_only] {
    if (!read_only) save();
  });

  // Reading subscribes the host, so a change in the editor refreshes the counts, zoom and mode
  // used below.
  const sl::SlideEditor& ed = editor.read();
  const std::uint8_t mode = ed.mode;
  const bool showing = mode == 2;
  const std::size_t current = ed.current_slide;
  const std::size_t count = ed.deck.slides.size();
  const std::uint32_t zoom = ed.zoom;
  const std::size_t tab = active_tab.read();
  const bool ai = ai_panel_open.read();

  Element window = h("div");
  window.cls(StaticText("office-app flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border "
                        "border-zv-border dark:border-zv-border-dark"));
  if (props.file_name && !showing) {
    window.child(
        office_ui::chrome::document_bar::DocumentBar(*props.file_name, read_only, dirty.read(), save));
  }
  if (!showing) {
    std::vector<std::pair<std::string, bool>> tabs;
    for (std::size_t i = 0; i < std::size(kSlidesTabs); ++i) tabs.emplace_back(kSlidesTabs[i], i == tab);
    Element toggle = ui_runtime::component(
        rb::RibbonToggle,
        rb::RibbonToggleProps{static_cast<rb::IconKind>(58), ai ? "Hide Verore VE" : "Show Verore VE", ai, toggle_ai});
    window.child(ui_runtime::component(
        rb::RibbonShell, rb::RibbonShellProps{std::move(tabs), on_tab, "Slide deck \u00B7 office", std::move(toggle),
                                              {ribbon_body(tab, editor, status, export_note)}}));
  }
  Element work = h("div");
  work.cls(StaticText("flex min-h-0 flex-1 overflow-hidden relative"));
  // Slideshow mode leaves out the bars, the thumbnails and the inspector and adds an overlay. The
  // canvas stays in both modes.
  if (!showing) work.child(ui_runtime::component(ThumbnailRail, ThumbnailRailProps{editor, on_slide}));
  work.child(h("div")
                 .cls(StaticText("flex min-h-0 flex-1 flex-col overflow-hidden"))
                 .child(ui_runtime::component(SlideCanvas, SlideCanvasProps{editor, on_save_request})));
  if (!showing) {
    work.child(ui_runtime::component(
        RightInspector, RightInspectorProps{editor, notes_text, comment_draft, on_notes, on_add_comment}));
  } else {
    work.child(ui_runtime::component(SlideshowOverlay, SlideshowOverlayProps{editor, status}));
  }
  window.child(std::move(work));
  const std::string& note = export_note.read();
  // An export note hides the ordinary status for as long as it is not empty.
  const std::string left = note.empty() ? status.read() : note;
  // The index counts from 0, so index 2 of 5 slides shows "Slide 3 of 5". An empty deck shows
  // "Slide 1 of 1".
  const std::string right = "Slide " + std::to_string(current + 1) + " of " + std::to_string(count == 0 ? 1 : count) +
                            "  \u00B7  Zoom " + std::to_string(zoom) + "%";
  // The mode is tested against the number of labels before it is used as an index; a larger one
  // gives an empty label.
  window.child(ui_runtime::component(
      office_ui::chrome::status::StatusBar,
      office_ui::chrome::status::StatusBarProps{mode < 3 ? kModeLabels[mode] : "", left, right}));

  Element row = h("div");
  row.cls(StaticText("flex h-full min-h-0")).child(std::move(window));
  // The panel is a sibling of the window and depends on its own flag only, so a slideshow does not
  // close it.
  if (ai) {
    row.child(ui_runtime::component(
        office_ui::ai_stub::OfficeAiPanel,
        office_ui::ai_stub::OfficeAiPanelProps{office_ui::ai_stub::SlidesBinding{editor}, close_ai, std::nullopt}));
  }
  // The palette and the slide styles go out with the markup, so the class names and colour
  // variables used in it have their rules on the page.
  Element theme = h("style");
  theme.text_child(std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  Element own = h("style");
  own.text_child(std::string(kSlidesCss));
  return ui_runtime::fragment({std::move(theme), std::move(own), std::move(row)});
}

}  // namespace office_ui::hosts::slides
