#include "office_ui/hosts/word/host.hpp"

#include <memory>
#include <utility>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/events.hpp>

#include "office/apps.hpp"
#include "office/word/docx.hpp"
#include "office_ui/ai_stub.hpp"
#include "office_ui/chrome/document_bar.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "office_ui/hosts/unsaved.hpp"
#include "office_ui/hosts/word/canvas.hpp"
#include "office_ui/hosts/word/keys.hpp"
#include "office_ui/hosts/word/measure.hpp"
#include "office_ui/hosts/word/panes.hpp"
#include "office_ui/hosts/word/ribbon.hpp"

namespace office_ui::hosts::word {

namespace {

namespace rb = office_ui::chrome::ribbon;
using office::edit::Editor;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

constexpr const char* kTabLabels[] = {"Home", "Insert", "Layout", "References", "Review", "View"};

std::string save_name_of(const std::optional<std::string>& file_name) { return file_name.value_or("document.txt"); }

// How the document was opened: the editor, the import's error when the
// DOCX bytes could not be read (the sample is shown in their place), and
// what the file held that the document cannot, in words (empty when
// nothing).
struct Opening {
  Editor editor;
  std::optional<std::string> error;
  std::string not_kept = {};
};

Opening open_document(const WordAppHostProps& p) {
  if (p.docx_bytes) {
    auto imported = office::docx::import_docx_package(*p.docx_bytes);
    if (imported)
      return {measured_editor(Editor(std::move(imported->document))), std::nullopt, imported->report.summary()};
    return {measured_editor(Editor::sample()), imported.error().text()};
  }
  if (p.initial_text) return {measured_editor(Editor(office::docx::import_plain_lines(*p.initial_text))), std::nullopt};
  return {measured_editor(Editor::sample()), std::nullopt};
}

// The file's own name without its folder: "brief.docx" of "Demo/brief.docx".
std::string base_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name a copy is first offered under: "brief (edited).docx".
std::string edited_name_of(std::string_view path) {
  const std::string base = base_name_of(path);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return base + " (edited)";
  return base.substr(0, dot) + " (edited)" + base.substr(dot);
}

// A name the user typed for the copy, with the original's extension when
// it has none (the extension picks the format written), or empty when it
// names no file.
std::string copy_name_of(std::string typed, std::string_view original) {
  while (!typed.empty() && typed.back() == ' ') typed.pop_back();
  while (!typed.empty() && typed.front() == ' ') typed.erase(0, 1);
  if (typed.empty() || typed.find('/') != std::string::npos || typed == "." || typed == "..") return {};
  const std::string base = base_name_of(original);
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0 && typed.rfind('.') == std::string::npos) typed += base.substr(dot);
  return typed;
}

// What the document was when it was last clean: a change of the paragraphs
// or the header text from there marks it unsaved.
struct CleanState {
  std::optional<office::model::Document> document;
  std::string title;
  bool open_failed = false;
  // What the opened file held that a save leaves out, and whether the
  // user has chosen, at a first save, where the document goes: until then
  // a save asks, so that the original is never overwritten unasked.
  std::string not_kept;
  bool losses_settled = false;
};

// The first save's question for a file that held what the document
// cannot: a copy under a new name (offered first), replacing the original
// in words that say what it loses, or not saving.
Element save_choice(const std::string& original, const std::string& not_kept, const TextSignal& copy_name,
                    bool can_copy, const ui_runtime::Callback<void()>& on_copy, const ui_runtime::Callback<void()>& on_replace,
                    const ui_runtime::Callback<void()>& on_cancel) {
  const auto action = [](StaticText cls, std::string label, const ui_runtime::Callback<void()>& fn) {
    Element b = h("button");
    b.attr("type", StaticText("button"))
        .cls(cls)
        .on("click", [fn](Event&) { fn(); })
        .text_child(std::move(label));
    return b;
  };
  Element box = h("div");
  box.cls(StaticText("max-w-md rounded-lg bg-white p-4 text-sm shadow-lg dark:bg-zv-panel-dark"));
  box.child(h("p").cls(StaticText("font-semibold")).text_child("Save " + original));
  box.child(h("p").cls(StaticText("mt-2")).text_child(
      original + " held what this word processor cannot keep: " + not_kept + ". " +
      (can_copy ? "Save your edits as a new file and the original stays as it was." : std::string())));
  if (can_copy) {
    Element name = h("input");
    name.attr("aria-label", StaticText("New file name"))
        .cls(StaticText("mt-2 w-full rounded border px-2 py-1"))
        .value(copy_name.peek())
        .on("input", [copy_name](Event& e) { copy_name.set(e.form().value); });
    box.child(std::move(name));
  }
  Element row = h("div");
  row.cls(StaticText("mt-3 flex flex-wrap justify-end gap-2"));
  row.child(action(StaticText("rounded-md border px-3 py-1"), "Cancel", on_cancel));
  row.child(action(StaticText("rounded-md bg-red-600 px-3 py-1 text-white hover:bg-red-700"),
                   "Replace " + original + " (loses " + not_kept + ")", on_replace));
  if (can_copy)
    row.child(action(StaticText("rounded-md bg-sky-600 px-3 py-1 text-white hover:bg-sky-500"), "Save as new file",
                     on_copy));
  box.child(std::move(row));
  Element overlay = h("div");
  overlay.attr("role", StaticText("dialog"))
      .attr("aria-label", StaticText("Save"))
      .cls(StaticText("fixed inset-0 z-50 flex items-center justify-center bg-black/40"))
      .child(std::move(box));
  return overlay;
}

}  // namespace

Editor measured_editor(Editor editor) {
  editor.layout.measure = page_text_measure();
  editor.layout.break_slack = kLineBreakSlackPx;
  return editor;
}

Element WordAppHost(const WordAppHostProps& props) {
  auto& opening = ui_runtime::use_hook([&] { return std::make_shared<Opening>(open_document(props)); });
  const auto editor = ui_runtime::use_signal_with([&] { return std::move(opening->editor); });
  const auto ai_open = ui_runtime::use_signal(props.ai_open);
  const auto canvas_focused = ui_runtime::use_signal(false);
  const auto tab = ui_runtime::use_signal(std::size_t{0});
  const auto find_text = ui_runtime::use_signal(std::string());
  const auto status = ui_runtime::use_signal_with([&] {
    const std::string name = save_name_of(props.file_name);
    if (opening->error) return "Could not open " + name + ": " + *opening->error;
    if (!props.file_name) return std::string("Ready");
    std::string opened = "Opened " + *props.file_name;
    if (!opening->not_kept.empty()) opened += " \u00B7 not kept: " + opening->not_kept;
    return opened;
  });
  // The choice a first save of a file with losses asks for, and the name
  // offered for the copy.
  const auto save_prompt = ui_runtime::use_signal(false);
  const auto copy_name = ui_runtime::use_signal(std::string());
  const auto dirty = ui_runtime::use_signal(false);
  auto& clean = ui_runtime::use_hook([&] {
    auto c = std::make_shared<CleanState>();
    c->document = editor.peek().document;
    c->title = editor.peek().title;
    c->open_failed = opening->error.has_value();
    c->not_kept = opening->not_kept;
    return c;
  });

  const auto on_dirty = props.on_dirty;
  const auto on_save = props.on_save;
  const auto on_save_as = props.on_save_as;
  const std::string save_name = save_name_of(props.file_name);
  const bool read_only = props.read_only;

  const auto mark_dirty = [dirty, on_dirty, clean] {
    if (dirty.peek()) return;
    clean->document.reset();
    dirty.set(true);
    on_dirty(true);
  };
  // Writes the document: over the opened file, or as a copy of the name
  // given beside it. Each save repeats what the file held that was left out.
  const auto write = [editor, save_name, on_save, on_save_as, on_dirty, dirty, status,
                      clean](const std::optional<std::string>& copy) {
    const auto bytes = office::apps::AppRegistry::builtin().save(
        copy.value_or(save_name), office::apps::OpenedDocument::word(editor.peek()));
    if (!bytes) {
      status.set(bytes.error().text());
      return;
    }
    if (copy) on_save_as(*copy, *bytes);
    else on_save(*bytes);
    clean->document = editor.peek().document;
    clean->title = editor.peek().title;
    dirty.set(false);
    on_dirty(false);
    std::string said = copy ? "Saved as " + *copy : std::string("Saved");
    if (!clean->not_kept.empty()) said += " \u00B7 not kept: " + clean->not_kept;
    status.set(std::move(said));
  };
  const auto save = [write, save_name, status, clean, save_prompt, copy_name] {
    // The sample stands in for a file that did not open: saving it would
    // write it over that file.
    if (clean->open_failed) {
      status.set("Not saved: the file did not open");
      return;
    }
    // The first save of a file that held what the document cannot asks
    // where to go, offering a copy beside the original.
    if (!clean->not_kept.empty() && !clean->losses_settled) {
      copy_name.set(edited_name_of(save_name));
      save_prompt.set(true);
      return;
    }
    write(std::nullopt);
  };

  // The way-out guard saves through this same flow; a save that did not go
  // on leaves the document unsaved.
  office_ui::hosts::unsaved::use_unsaved_work(save_name, dirty, [save, dirty, read_only] {
    if (read_only) return false;
    save();
    return !dirty.peek();
  });

  // Commands of the ribbon and the panes change the document without a
  // key: a change of its paragraphs or header text marks it unsaved too.
  ui_runtime::use_effect([editor, clean, mark_dirty] {
    const Editor& e = editor.read();
    if (!clean->document) return;
    if (*clean->document == e.document && clean->title == e.title) return;
    mark_dirty();
  });

  const auto on_tab = ui_runtime::use_callback<void(std::size_t)>([tab](std::size_t i) { tab.set(i); });
  const auto toggle_ai = ui_runtime::use_callback<void()>([ai_open] { ai_open.set(!ai_open.peek()); });
  const auto close_ai = ui_runtime::use_callback<void()>([ai_open] { ai_open.set(false); });
  const auto on_focus = ui_runtime::use_callback<void()>([canvas_focused] {
    if (!canvas_focused.peek()) canvas_focused.set(true);
  });
  const auto on_place_caret = ui_runtime::use_callback<void(std::size_t, std::size_t, bool)>(
      [editor, canvas_focused](std::size_t paragraph, std::size_t offset, bool extend) {
        editor.with_mut([&](Editor& e) {
          if (!extend) e.caret.anchor = office::edit::Position{paragraph, offset};
          e.caret.focus = office::edit::Position{paragraph, offset};
          // The ribbon shows the formatting of the place the caret lands.
          e.follow_caret();
        });
        if (!canvas_focused.peek()) canvas_focused.set(true);
      });
  const auto on_dblclick = ui_runtime::use_callback<void()>([editor, canvas_focused] {
    editor.with_mut([](Editor& e) { e.select_word_at_caret(); });
    if (!canvas_focused.peek()) canvas_focused.set(true);
  });
  const auto on_key = ui_runtime::use_callback<void(Event&)>([=](Event& e) {
    const bool save_asked = handle_key(editor, status, e);
    if (save_asked && !read_only) {
      save();
      return;
    }
    mark_dirty();
  });
  const auto composition = ui_runtime::use_signal(std::optional<std::string>());
  const auto on_text = ui_runtime::use_callback<void(std::string)>([editor, mark_dirty](std::string text) {
    type_text(editor, text);
    mark_dirty();
  });
  const auto on_composition = ui_runtime::use_callback<void(std::optional<std::string>)>(
      [composition](std::optional<std::string> text) {
        if (composition.peek() != text) composition.set(std::move(text));
      });
  const auto on_save_click = ui_runtime::use_callback<void()>([save] { save(); });
  const auto on_save_copy = ui_runtime::use_callback<void()>([write, save_prompt, copy_name, clean, status, save_name] {
    const std::string name = copy_name_of(copy_name.peek(), save_name);
    if (name.empty() || name == base_name_of(save_name)) {
      status.set("Not saved: give the copy a name of its own");
      return;
    }
    clean->losses_settled = true;
    save_prompt.set(false);
    write(name);
  });
  const auto on_replace = ui_runtime::use_callback<void()>([write, save_prompt, clean] {
    clean->losses_settled = true;
    save_prompt.set(false);
    write(std::nullopt);
  });
  const auto on_cancel_save = ui_runtime::use_callback<void()>([save_prompt, status] {
    save_prompt.set(false);
    status.set("Not saved");
  });

  const Editor& ed = editor.read();
  const office::edit::DocumentStats stats = ed.stats();
  const auto toc = ed.shared_table_of_contents();
  const office::model::RunStyle typing = ed.typing_style;
  const office::style::StyleId paragraph_style = ed.current_paragraph_style();
  const bool is_dirty = dirty.read();
  const bool ai = ai_open.read();
  const std::size_t active_tab = tab.read();

  Element frame = h("div");
  frame.cls(StaticText("office-app flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border "
                       "border-zv-border dark:border-zv-border-dark"));
  if (props.file_name) {
    frame.child(
        office_ui::chrome::document_bar::DocumentBar(*props.file_name, read_only, is_dirty, on_save_click));
  }

  std::vector<std::pair<std::string, bool>> tabs;
  for (std::size_t i = 0; i < std::size(kTabLabels); ++i) tabs.emplace_back(kTabLabels[i], i == active_tab);
  Element trailing = ui_runtime::component(
      rb::RibbonToggle,
      rb::RibbonToggleProps{static_cast<rb::IconKind>(58), ai ? "Hide Verore VE" : "Show Verore VE", ai, toggle_ai});
  frame.child(ui_runtime::component(
      rb::RibbonShell,
      rb::RibbonShellProps{std::move(tabs), on_tab, "Word processor \u00B7 office", std::move(trailing),
                           {wp_ribbon(active_tab, editor, find_text, status, typing.font_family, typing.size_pt,
                                      typing.bold, typing.italic, typing.underline, paragraph_style)}}));
  frame.child(ui_runtime::component(Ruler, RulerProps{ed.zoom}));

  Element middle = h("div");
  middle.cls(StaticText("flex min-h-0 flex-1 overflow-hidden"))
      .child(ui_runtime::component(NavPane, NavPaneProps{toc, ed.comments, ed.revision_notes}))
      .child(ui_runtime::component(
          PageCanvas, PageCanvasProps{ed.layout_snapshot(), canvas_focused.read(), ed.zoom, ed.title, ed.footer,
                                      ed.caret.focus.paragraph, ed.caret.focus.offset, ed.caret.anchor, ed.caret.focus,
                                      on_focus, on_place_caret, on_dblclick, on_key, on_text, on_composition,
                                      composition.read()}))
      .child(ui_runtime::component(WordFormatPane, WordFormatPaneProps{editor}));
  frame.child(std::move(middle));
  if (save_prompt.read()) {
    frame.child(save_choice(base_name_of(save_name), clean->not_kept, copy_name, static_cast<bool>(on_save_as),
                            on_save_copy, on_replace, on_cancel_save));
  }
  frame.child(ui_runtime::component(
      office_ui::chrome::status::StatusBar,
      office_ui::chrome::status::StatusBarProps{
          status.read(),
          "\u00B6 " + std::to_string(stats.paragraphs) + "  Words " + std::to_string(stats.words) + "  Chars " +
              std::to_string(stats.characters),
          ed.title + " \u00B7 Zoom " + std::to_string(ed.zoom) + "%"}));

  Element row = h("div");
  row.cls(StaticText("flex h-full min-h-0")).child(std::move(frame));
  if (ai) {
    row.child(ui_runtime::component(
        office_ui::ai_stub::OfficeAiPanel,
        office_ui::ai_stub::OfficeAiPanelProps{office_ui::ai_stub::WordBinding{editor}, close_ai, std::nullopt}));
  }
  Element style = h("style");
  style.text_child(std::string(office_ui::chrome::OFFICE_PALETTE_CSS));
  return ui_runtime::fragment({std::move(style), std::move(row)});
}

}  // namespace office_ui::hosts::word
