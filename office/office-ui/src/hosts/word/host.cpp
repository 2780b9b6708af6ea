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

// How the document was opened: the editor, and the import's error when the
// DOCX bytes could not be read (the sample is shown in their place).
struct Opening {
  Editor editor;
  std::optional<std::string> error;
};

Opening open_document(const WordAppHostProps& p) {
  if (p.docx_bytes) {
    auto doc = office::docx::import_docx(*p.docx_bytes);
    if (doc) return {measured_editor(Editor(std::move(*doc))), std::nullopt};
    return {measured_editor(Editor::sample()), doc.error().text()};
  }
  if (p.initial_text) return {measured_editor(Editor(office::docx::import_plain_lines(*p.initial_text))), std::nullopt};
  return {measured_editor(Editor::sample()), std::nullopt};
}

// What the document was when it was last clean: a change of the paragraphs
// or the header text from there marks it unsaved.
struct CleanState {
  std::optional<office::model::Document> document;
  std::string title;
  bool open_failed = false;
};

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
    return props.file_name ? "Opened " + *props.file_name : std::string("Ready");
  });
  const auto dirty = ui_runtime::use_signal(false);
  auto& clean = ui_runtime::use_hook([&] {
    auto c = std::make_shared<CleanState>();
    c->document = editor.peek().document;
    c->title = editor.peek().title;
    c->open_failed = opening->error.has_value();
    return c;
  });

  const auto on_dirty = props.on_dirty;
  const auto on_save = props.on_save;
  const std::string save_name = save_name_of(props.file_name);
  const bool read_only = props.read_only;

  const auto mark_dirty = [dirty, on_dirty, clean] {
    if (dirty.peek()) return;
    clean->document.reset();
    dirty.set(true);
    on_dirty(true);
  };
  const auto save = [editor, save_name, on_save, on_dirty, dirty, status, clean] {
    // The sample stands in for a file that did not open: saving it would
    // write it over that file.
    if (clean->open_failed) {
      status.set("Not saved: the file did not open");
      return;
    }
    const auto bytes = office::apps::AppRegistry::builtin().save(
        save_name, office::apps::OpenedDocument::word(editor.peek()));
    if (!bytes) {
      status.set(bytes.error().text());
      return;
    }
    on_save(*bytes);
    clean->document = editor.peek().document;
    clean->title = editor.peek().title;
    dirty.set(false);
    on_dirty(false);
    status.set("Saved");
  };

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
