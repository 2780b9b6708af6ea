/*
 * Lets a test drive the mounted screen from outside. A Mounted makes a Slot and gives it to
 * Harness, which creates the signals while it renders and writes their handles back into the same
 * Slot; from then on the test and the components share one editor. Changes go in through
 * Mounted::edit and Mounted::tab, which settle the app so the next look at the DOM sees the
 * result. The workspace factory has to be in the Slot before the app is built. The free functions
 * below build workspaces, mouse events and XPath strings for the tests.
 */
#pragma once
// What the notes screen tests share: a harness that mounts the ribbon, the
// rails, the page canvas and the right pane over a workspace the test
// builds, with handles on the signals it made; the host with logs of its
// callbacks; and the spreadsheet kit's readers of the in-memory DOM.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "../sheet/sheet_kit.hpp"
#include "office/notes/edit.hpp"
#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office_ui/hosts/notes/notes.hpp"

namespace notes_test {

namespace nm = office::notes::model;
namespace on = office_ui::hosts::notes;
using office::notes::edit::NotesEditor;
using sheet_test::attr;
using sheet_test::chord;
using sheet_test::open_tag;
using sheet_test::prop;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

// Shared between the test and Harness. The optionals stay empty until Harness first renders, so
// nothing here may be dereferenced before the app has started.
struct Slot {
  std::function<nm::NotesWorkspace()> make = [] { return office::notes::seed::seed_workspace(); };
  std::optional<on::Editor> editor;
  std::optional<on::Text> status, query, comment, equation, link, file_status, print_html;
  std::optional<ui_runtime::Signal<office::notes::search::SearchScope>> scope;
  std::optional<on::Drag> drag;
  std::optional<on::Resize> resize;
  std::optional<ui_runtime::Signal<std::size_t>> tab;
  int saves = 0;

  // A look at the editor without a signal write. A change made through this reference bypasses
  // with_mut, so tests make their changes with edit().
  NotesEditor& ed() const { return const_cast<NotesEditor&>(editor->peek()); }
  template <typename F>
  void edit(F&& f) const {
    editor->with_mut(std::forward<F>(f));
  }
};

// Equality compares the shared pointers, so two props are equal when they name the same Slot,
// whatever that Slot holds.
struct HarnessProps {
  std::shared_ptr<Slot> slot;
  friend bool operator==(const HarnessProps&, const HarnessProps&) = default;
};

inline Element Harness(const HarnessProps& p) {
  auto slot = p.slot;
  // The workspace comes from the factory in the Slot, which is why Mounted replaces `make` before
  // it builds the app.
  const on::Editor editor = ui_runtime::use_signal_with([slot] { return NotesEditor::make(slot->make()); });
  const auto status = ui_runtime::use_signal(std::string("Ready"));
  const auto query = ui_runtime::use_signal(std::string());
  const auto scope = ui_runtime::use_signal(office::notes::search::SearchScope::AllOpenNotebooks);
  const auto comment = ui_runtime::use_signal(std::string());
  const auto equation = ui_runtime::use_signal(std::string("E = mc^2"));
  const auto link = ui_runtime::use_signal(std::string("Weekly standup"));
  const auto file_status = ui_runtime::use_signal(std::string());
  const auto print_html = ui_runtime::use_signal(std::string());
  const on::Drag drag = ui_runtime::use_signal(std::optional<on::DragState>());
  const on::Resize resize = ui_runtime::use_signal(std::optional<on::ResizeState>());
  const auto tab = ui_runtime::use_signal(std::size_t{0});
  slot->editor = editor;
  slot->status = status;
  slot->query = query;
  slot->scope = scope;
  slot->comment = comment;
  slot->equation = equation;
  slot->link = link;
  slot->file_status = file_status;
  slot->print_html = print_html;
  slot->drag = drag;
  slot->resize = resize;
  slot->tab = tab;
  // Saving does no more than count, so a test can tell how often the canvas asked for it.
  const auto on_save = ui_runtime::use_callback<void()>([slot] { ++slot->saves; });
  status.read();
  return h("div")
      .attr("id", "harness")
      .child(h("div").attr("id", "ribbon").child(
          on::ribbon_body(tab.read(), editor, status, equation, link, file_status, print_html)))
      .child(ui_runtime::component(on::NotebookRail, on::NotebookRailProps{editor, status}))
      .child(ui_runtime::component(on::SectionPageRail, on::SectionPageRailProps{editor, status}))
      .child(ui_runtime::component(on::PageCanvas, on::PageCanvasProps{editor, status, drag, resize, on_save}))
      .child(ui_runtime::component(on::RightPane, on::RightPaneProps{editor, query, scope, comment, status}));
}

struct Mounted {
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  // Declared after the slot, so the app is destroyed first.
  std::unique_ptr<TestApp> app;
  // An empty function keeps the Slot's default, the seeded workspace.
  explicit Mounted(std::function<nm::NotesWorkspace()> make = {}) {
    if (make) slot->make = std::move(make);
    app = std::make_unique<TestApp>(Harness, HarnessProps{slot});
    app->start();
  }
  NotesEditor& ed() const { return slot->ed(); }
  template <typename F>
  void edit(F&& f) {
    slot->edit(std::forward<F>(f));
    app->settle();
  }
  void tab(std::size_t t) {
    slot->tab->set(t);
    app->settle();
  }
  // Needs an active page. The reference points into the live editor, so copy what must outlast a
  // later edit.
  const nm::Page& page() const { return *ed().page(); }
};

// A workspace of one notebook, one section and one page holding `body`.
inline nm::NotesWorkspace one_page(std::vector<nm::Block> body, std::vector<nm::PageObject> objects = {},
                                   std::vector<nm::InkStroke> ink = {}) {
  nm::NotesWorkspace ws;
  nm::Page p = nm::Page::blank("pg", "Inbox", 5);
  p.body = std::move(body);
  p.objects = std::move(objects);
  p.ink = std::move(ink);
  nm::Section s{"sec", "Main", "#1976d2", {std::move(p)}};
  nm::Notebook nb;
  nb.id = "nb";
  nb.title = "Book";
  nb.root.push_back(nm::NavNode{std::move(s)});
  ws.notebooks.push_back(std::move(nb));
  // These ids must match the ones given above, or the editor would have no open notebook and no
  // active page to find.
  ws.open_ids = {"nb"};
  ws.active = {"nb", "sec", "pg"};
  return ws;
}

inline nm::Block text_block(nm::BlockKind kind, std::string id, std::string text) {
  nm::Block b;
  b.kind = kind;
  b.id = std::move(id);
  b.runs.push_back(nm::TextRun::plain(std::move(text)));
  return b;
}

inline nm::PageObject text_object(std::string id, nm::Rect r, std::string text = "note") {
  nm::PageObject o;
  o.kind = nm::ObjectKind::TextContainer;
  // The id is copied, not moved, because the title in the same call needs it too.
  o.meta = nm::ObjectMeta::make(id, "Box " + id, r);
  o.text = std::move(text);
  return o;
}

inline nm::InkStroke stroke(std::string id, std::vector<nm::InkPoint> pts, nm::InkTool tool = nm::InkTool::Pen) {
  return nm::InkStroke{std::move(id), tool, "#C00000", 2.0f, std::move(pts)};
}

inline ui_runtime::MouseData held(double x, double y) {
  ui_runtime::MouseData m = ui_runtime::testing::mouse_at(x, y);
  // Bit 1 is the primary button in the DOM's `buttons` mask; the gesture tests tell a drag from a
  // bare move by it.
  m.buttons = 1;
  return m;
}

inline const std::string kWrap = "//div[contains(@class,'np-canvas-wrap')]";
// The trailing space keeps the rails' np-page-item buttons from matching.
inline const std::string kSheet = "//div[contains(@class,'np-page ')]";
inline const std::string kBody = "//div[contains(@class,'np-body')]";
inline const std::string kInk = "//*[contains(@class,'np-ink')]";
inline const std::string kPane = "//div[contains(@class,'np-right')]";
// The title stands between single quotes, so it must not contain one.
inline std::string titled(const std::string& title) { return "//button[@title='" + title + "']"; }

}  // namespace notes_test
