/*
 * Mounts the word processor's components around one editor signal, so that a test can drive them
 * through the DOM and look at the state behind them. A test fills a Slot and mounts Harness with
 * it; Harness creates the signals, stores them back in the Slot and wires the components'
 * callbacks to the editor or to the Slot's logs. The stored signals are therefore empty until the
 * mount. The other helpers stand apart from the Slot: they log the real host's callbacks, build
 * input events and documents, and give the XPath strings by which tests find lines, caret and
 * status bar.
 */
#pragma once
// What the word processor's screen tests share: a harness that mounts the
// ribbon, the canvas and the panes over an editor the test builds and keeps
// a handle on, the host with logs of its callbacks, and readers of the
// in-memory DOM.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/word/edit.hpp"
#include "office_ui/hosts/word/canvas.hpp"
#include "office_ui/hosts/word/host.hpp"
#include "office_ui/hosts/word/keys.hpp"
#include "office_ui/hosts/word/panes.hpp"
#include "office_ui/hosts/word/ribbon.hpp"

namespace word_test {

namespace oe = office::edit;
namespace om = office::model;
namespace ol = office::layout;
namespace ow = office_ui::hosts::word;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

// The editor the harness starts from, and what it reports back.
struct Slot {
  std::function<oe::Editor()> make = [] { return oe::Editor::sample(); };
  std::optional<ow::EditorSignal> editor;
  std::optional<ow::TextSignal> status, find_text;
  std::optional<ui_runtime::Signal<std::size_t>> tab;
  std::vector<bool> saves;  // handle_key's answers
  std::vector<std::tuple<std::size_t, std::size_t, bool>> places;
  int dblclicks = 0;
  int focuses = 0;
  int editor_runs = 0;  // runs of an effect that reads the editor
  std::vector<std::optional<std::string>> compositions;  // what the field reported
  // A plain field, not a signal: a test that changes it sees the change at the harness's next
  // render.
  std::optional<std::string> composition;               // drawn at the caret
};

struct HarnessProps {
  std::shared_ptr<Slot> slot;
  // Compares the pointers: two props are equal when they share one Slot, whatever has changed
  // inside it.
  friend bool operator==(const HarnessProps&, const HarnessProps&) = default;
};

inline Element Harness(const HarnessProps& p) {
  auto slot = p.slot;
  const auto editor = ui_runtime::use_signal_with([slot] { return slot->make(); });
  const auto status = ui_runtime::use_signal(std::string("Ready"));
  const auto find_text = ui_runtime::use_signal(std::string());
  const auto tab = ui_runtime::use_signal(std::size_t{0});
  // The slot gets the same signals the components use, so a test that writes through them changes
  // what is mounted.
  slot->editor = editor;
  slot->status = status;
  slot->find_text = find_text;
  slot->tab = tab;
  // The value read is thrown away; the read is what ties the effect to the editor.
  ui_runtime::use_effect([slot, editor] {
    (void)editor.read();
    ++slot->editor_runs;
  });
  const auto on_key = ui_runtime::use_callback<void(ui_runtime::Event&)>(
      [slot, editor, status](ui_runtime::Event& e) { slot->saves.push_back(ow::handle_key(editor, status, e)); });
  const auto on_place = ui_runtime::use_callback<void(std::size_t, std::size_t, bool)>(
      [slot, editor](std::size_t para, std::size_t offset, bool extend) {
        slot->places.emplace_back(para, offset, extend);
        editor.with_mut([&](oe::Editor& e) {
          // A plain press moves both ends, which collapses the selection; an extending one leaves
          // the anchor. From a caret at offset 2, a place at 5 selects 2 to 5 with extend and
          // leaves a bare caret at 5 without.
          if (!extend) e.caret.anchor = {para, offset};
          e.caret.focus = {para, offset};
        });
      });
  const auto on_dbl = ui_runtime::use_callback<void()>([slot] { ++slot->dblclicks; });
  const auto on_focus = ui_runtime::use_callback<void()>([slot] { ++slot->focuses; });
  const auto on_text = ui_runtime::use_callback<void(std::string)>(
      [editor](std::string text) { ow::type_text(editor, text); });
  // Logged and not fed back: what is drawn at the caret comes from slot->composition, which the
  // test sets itself.
  const auto on_composition = ui_runtime::use_callback<void(std::optional<std::string>)>(
      [slot](std::optional<std::string> text) { slot->compositions.push_back(std::move(text)); });
  const oe::Editor& e = editor.read();
  status.read();
  const std::size_t t = tab.read();
  return h("div")
      .attr("id", "harness")
      .child(h("div").attr("id", "ribbon").child(ow::wp_ribbon(t, editor, find_text, status, e.typing_style.font_family,
                                                                e.typing_style.size_pt, e.typing_style.bold,
                                                                e.typing_style.italic, e.typing_style.underline,
                                                                e.current_paragraph_style())))
      .child(ui_runtime::component(
          ow::PageCanvas, ow::PageCanvasProps{e.layout_snapshot(), false, e.zoom, e.title, e.footer,
                                              e.caret.focus.paragraph, e.caret.focus.offset, e.caret.anchor,
                                              e.caret.focus, on_focus, on_place, on_dbl, on_key, on_text,
                                              on_composition, slot->composition}))
      .child(ui_runtime::component(ow::Ruler, ow::RulerProps{e.zoom}))
      .child(ui_runtime::component(ow::NavPane, ow::NavPaneProps{e.table_of_contents(), e.comments, e.revision_notes}))
      .child(ui_runtime::component(ow::WordFormatPane, ow::WordFormatPaneProps{editor}));
}

// The host with its callbacks logged in the order they came.
struct HostLog {
  std::vector<std::string> calls;  // "save <n bytes>", "dirty true", "dirty false"
  std::vector<std::vector<std::uint8_t>> saves;
};

inline ow::WordAppHostProps host_props(const std::shared_ptr<HostLog>& log) {
  ow::WordAppHostProps p;
  p.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([log](std::vector<std::uint8_t> b) {
    // The size is noted before the move below, which leaves b without its bytes.
    log->calls.push_back("save " + std::to_string(b.size()));
    log->saves.push_back(std::move(b));
  });
  p.on_dirty = ui_runtime::Callback<void(bool)>(
      [log](bool d) { log->calls.push_back(d ? "dirty true" : "dirty false"); });
  return p;
}

inline std::string attr(TestApp& app, const std::string& xpath, const std::string& name) {
  return app.dom().attribute(app.find_one(xpath), name).value_or("<none>");
}
inline std::string prop(TestApp& app, const std::string& xpath, const std::string& name) {
  return app.dom().property(app.find_one(xpath), name).value_or("<none>");
}

inline ui_runtime::KeyboardData chord(std::string key, bool ctrl, bool shift = false, bool meta = false) {
  ui_runtime::KeyboardData k = ui_runtime::testing::key(std::move(key), shift);
  k.modifiers.ctrl = ctrl;
  k.modifiers.meta = meta;
  return k;
}
inline ui_runtime::MouseData press_at(double offset_x, bool shift = false) {
  ui_runtime::MouseData m = ui_runtime::testing::mouse_at();
  m.offset_x = offset_x;
  m.modifiers.shift = shift;
  return m;
}

// A document of the given paragraphs, each one Calibri 11 pt run.
inline oe::Editor editor_of(std::vector<std::string> texts) {
  std::vector<om::Paragraph> paras;
  for (auto& t : texts) {
    om::Paragraph p;
    // An empty text still gets its run, so {"a", ""} makes two paragraphs of one run each.
    p.runs.push_back(om::Run::plain(std::move(t)));
    paras.push_back(std::move(p));
  }
  return oe::Editor(om::Document::from_paragraphs(std::move(paras)));
}

// Kept for its initialiser, which runs before main; being inline, the variable is one for the
// whole program however many tests include the header. ADD_FAILURE marks the test failed without
// leaving it, and the message is cut to 300 bytes.
inline const bool kKitFailuresFailTests = [] {
  ui_runtime::testing::set_failure_handler([](const std::string& m) { ADD_FAILURE() << m.substr(0, 300); });
  return true;
}();

inline const std::string kCanvas = "//div[@tabindex='0']";
inline const std::string kColumn = "//div[contains(@class,'mx-auto flex flex-col items-center gap-6')]";
// Line n (1-based) of page k, and its text box.
inline std::string line_at(int page, int n) {
  // The last index counts among the cursor-text divs, since the class filter stands before it:
  // line_at(1, 2) is the second such div of the first article, whatever other divs lie between.
  return kColumn + "/article[" + std::to_string(page) + "]/div[contains(@class,'cursor-text')][" + std::to_string(n) + "]";
}
inline std::string text_box(int page, int n) { return line_at(page, n) + "/div[contains(@class,'inline-flex')]"; }
inline const std::string kCaret = "//span[contains(@class,'animate-pulse')]";
inline const std::string kStatusBar = "//div[contains(@style,'--of-status-bg')]";

}  // namespace word_test
