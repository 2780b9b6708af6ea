/*
 * Mounts the slides components around an editor that the test controls, and offers short ways to
 * find and read what they render. A test fills a Slot and passes it to harness(), whose first
 * render builds the editor and stores the signal handles back in that Slot. From then on the test
 * edits through those handles, settles the app and reads the page by XPath. The maker and the tab
 * must be set before mounting, and the handles are empty until then.
 */
#pragma once
// What the presentation screen tests share: a harness that mounts the
// ribbon body, canvas, rail, inspector and slideshow over an editor the test
// builds and keeps a handle on, the host with logs of its callbacks, and
// readers of the in-memory DOM.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/slides/editor.hpp"
#include "office/slides/pptx.hpp"
#include "office/slides/sample.hpp"
#include "office_ui/hosts/slides/components.hpp"
#include "office_ui/hosts/slides/host.hpp"

namespace slides_test {

namespace sl = office::slides;
namespace os = office_ui::hosts::slides;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

// Shared between the test and the mounted component, which both hold it by shared_ptr. Handles are
// optional because they come into being with the first render. The lists and counters grow as
// callbacks fire and are not reset here.
struct Slot {
  std::function<sl::SlideEditor()> make = [] { return sl::SlideEditor(sl::seed_product_pitch()); };
  std::optional<os::Editor> editor;
  std::optional<os::Text> status, export_note, notes_text, comment_draft;
  std::vector<std::size_t> selects;
  std::vector<std::string> notes_inputs;
  int save_requests = 0;
  int add_comments = 0;
  // A plain value, not a signal, so showing another tab takes a new mount.
  std::size_t tab = 0;  // the ribbon body shown
};

struct HarnessProps {
  std::shared_ptr<Slot> slot;
  // Compares the pointers, so two props with the same slot are equal even after the slot's
  // contents have changed.
  friend bool operator==(const HarnessProps&, const HarnessProps&) = default;
};

// The hooks run unconditionally and in a fixed order, ahead of the branch on the mode, because
// hook state is matched to calls by position.
inline Element Harness(const HarnessProps& p) {
  auto slot = p.slot;
  const os::Editor editor = ui_runtime::use_signal_with([slot] { return slot->make(); });
  const auto status = ui_runtime::use_signal(std::string("Ready"));
  const auto note = ui_runtime::use_signal(std::string());
  const auto notes = ui_runtime::use_signal(std::string());
  const auto draft = ui_runtime::use_signal(std::string());
  // Written on each render, so the slot refers to whichever app rendered last. Mounting a second
  // app on one slot redirects these handles.
  slot->editor = editor;
  slot->status = status;
  slot->export_note = note;
  slot->notes_text = notes;
  slot->comment_draft = draft;
  // This and the three callbacks below just record the call. The harness does not carry out the
  // selection, save, notes change or comment itself, so tests check the request and not its
  // result.
  const auto on_select = ui_runtime::use_callback<void(std::size_t)>([slot](std::size_t i) { slot->selects.push_back(i); });
  const auto on_save = ui_runtime::use_callback<void()>([slot] { ++slot->save_requests; });
  const auto on_notes = ui_runtime::use_callback<void(std::string)>([slot](std::string t) { slot->notes_inputs.push_back(t); });
  const auto on_add = ui_runtime::use_callback<void()>([slot] { ++slot->add_comments; });
  const bool showing = editor.read().mode == 2;
  Element root = h("div");
  root.attr("id", "harness")
      .child(h("div").attr("id", "ribbon").child(os::ribbon_body(slot->tab, editor, status, note)))
      .child(ui_runtime::component(os::ThumbnailRail, os::ThumbnailRailProps{editor, on_select}))
      .child(h("div").attr("id", "canvas").child(ui_runtime::component(os::SlideCanvas, os::SlideCanvasProps{editor, on_save})));
  // The overlay takes the place of the inspector while ribbon, rail and canvas stay mounted, so
  // kInspector matches nothing during a show.
  if (showing) {
    root.child(ui_runtime::component(os::SlideshowOverlay, os::SlideshowOverlayProps{editor, status}));
  } else {
    root.child(ui_runtime::component(os::RightInspector, os::RightInspectorProps{editor, notes, draft, on_notes, on_add}));
  }
  return root;
}

// Starts the app before returning, so the slot's handles can be used at once.
inline std::unique_ptr<TestApp> harness(const std::shared_ptr<Slot>& slot) {
  auto app = std::make_unique<TestApp>(Harness, HarnessProps{slot});
  app->start();
  return app;
}

// The host with its callbacks logged.
struct HostLog {
  std::vector<std::vector<std::uint8_t>> saves;
  std::vector<bool> dirty;
};

// The callbacks hold the log by shared_ptr, which keeps it alive as long as the host can still
// call them. Entries stay in call order.
inline os::SlideDeckAppHostProps host_props(const std::shared_ptr<HostLog>& log) {
  os::SlideDeckAppHostProps p;
  p.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>(
      [log](std::vector<std::uint8_t> b) { log->saves.push_back(std::move(b)); });
  p.on_dirty = ui_runtime::Callback<void(bool)>([log](bool d) { log->dirty.push_back(d); });
  return p;
}

inline std::string attr(TestApp& app, const std::string& xpath, const std::string& name) {
  return app.dom().attribute(app.find_one(xpath), name).value_or("<none>");
}

// Reads the live DOM property, which can differ from the attribute of the same name, for instance
// once an input's value has changed.
inline std::string prop(TestApp& app, const std::string& xpath, const std::string& name) {
  return app.dom().property(app.find_one(xpath), name).value_or("<none>");
}

// Ctrl and meta are set separately so that a test can try either one as the shortcut key.
inline ui_runtime::KeyboardData chord(std::string key, bool ctrl, bool shift = false, bool meta = false) {
  ui_runtime::KeyboardData k = ui_runtime::testing::key(std::move(key), shift);
  k.modifiers.ctrl = ctrl;
  k.modifiers.meta = meta;
  return k;
}

inline ui_runtime::MouseData mouse(double x, double y, bool shift = false) {
  ui_runtime::MouseData m = ui_runtime::testing::mouse_at(x, y);
  m.modifiers.shift = shift;
  return m;
}

// Kit failures (an XPath naming no element) fail the test, with the start
// of the message only: it carries the whole page.
inline const bool kKitFailuresFailTests = [] {
  // Installed while globals are initialised, so no test has to call it. ADD_FAILURE is not fatal:
  // the test is marked failed but keeps running.
  ui_runtime::testing::set_failure_handler([](const std::string& m) { ADD_FAILURE() << m.substr(0, 300); });
  return true;
}();

inline const std::string kPane = "//div[contains(@class,'sd-pane')]";
inline const std::string kStage = "//div[contains(@class,'sd-stage')]";
// Built from kStage, so it must stay below it: these strings are initialised in the order they are
// written.
inline const std::string kLayer = kStage + "/div";
inline const std::string kStatusBar = "//div[contains(@style,'--of-status-bg')]";
inline const std::string kInspector = "//div[contains(@class,'w-56 shrink-0')]";
inline const std::string kRail = "//div[contains(@class,'sd-rail')]";
inline const std::string kShow = "//div[contains(@class,'sd-show')]";
// The parentheses make the index count over the whole result; without them it would count
// separately within each parent. XPath counts from 1, so wrapper(1) is the first match.
inline std::string wrapper(std::size_t n) { return "(" + kLayer + "/div[starts-with(@class,'absolute')])[" + std::to_string(n) + "]"; }
inline std::string card(std::size_t n) {
  return "(" + kRail + "/button[contains(@class,'sd-thumb')])[" + std::to_string(n) + "]";
}
// Searches the whole page, not just the ribbon, and the title must not contain a single quote.
inline std::string button(const std::string& title) { return "//button[@title='" + title + "']"; }

}  // namespace slides_test
