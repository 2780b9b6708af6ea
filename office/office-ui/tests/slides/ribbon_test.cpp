// The slides ribbon in the in-memory DOM: every one of its 53 controls with
// its group, tooltip and icon, what its command does to the editor, the
// undo history and the status texts; the tabs' group counts and the
// guides toggle's highlight.
#include <functional>

#include "office_ui/chrome/ribbon.hpp"
#include "slides_kit.hpp"

namespace slides_test {
namespace {

namespace rb = office_ui::chrome::ribbon;

// What one click must do to the two history stacks: Snapshot adds an undo entry and leaves redo
// empty, None leaves both sizes alone, ToRedo and ToUndo shift one entry across, and Emptied
// clears both. EveryControl turns these into size checks against the counts taken just before the
// click.
enum class Undo { Snapshot, None, ToRedo, ToUndo, Emptied };

using Effect = std::function<void(const sl::SlideEditor&)>;
using Prep = std::function<void(sl::SlideEditor&)>;

// Relies on inserts appending to the slide at index 1, the one EveryControl selects. back() needs
// a slide with at least one object.
const sl::SlideObject& last(const sl::SlideEditor& e) { return e.deck.slides[1].objects.back(); }
// Returns null when the id is gone, which the Cut and Delete selection rows test for. Rows that
// dereference the result need the object to survive the click. The pointer goes into the objects
// vector, so it must not be kept across an edit.
const sl::SlideObject* find(const sl::SlideEditor& e, std::string_view id) {
  for (const auto& o : e.deck.slides[1].objects)
    if (sl::meta_of(o).id == id) return &o;
  return nullptr;
}

// One row of the table that EveryControl walks. Title is also the lookup key: it is pasted into an
// XPath between single quotes, so it must not contain an apostrophe and must be unique within its
// tab.
struct Control {
  std::size_t tab;
  const char* group;
  const char* title;
  int icon;
  Undo undo;
  // Runs after the click and after the stack checks, on a const editor, so it can inspect but not
  // change the state.
  Effect effect;
  // Extra setup that runs last, after the shared setup, so it can override the default selection
  // of tb-3. An empty one is skipped.
  Prep prep = {};
  std::string status = "Ready";  // the status text after the click
};

std::vector<Control> controls() {
  using L = sl::SlideLayout;
  // This and the helpers below build an Effect from an expected value. The inner lambda captures
  // that value by copy because it is called long after the helper has returned.
  const auto slides = [](std::size_t n) { return [n](const sl::SlideEditor& e) { EXPECT_EQ(e.deck.slides.size(), n); }; };
  const auto layout = [](L l) { return [l](const sl::SlideEditor& e) { EXPECT_EQ(e.deck.slides[1].layout, l); }; };
  const auto shape = [](sl::ShapeKind k) {
    return [k](const sl::SlideEditor& e) {
      const auto* s = std::get_if<sl::ShapeObj>(&last(e));
      // A fatal assertion in a lambda leaves that lambda alone; it guards the dereference below,
      // while the loop in EveryControl carries on with its remaining checks.
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->kind, k);
    };
  };
  const auto chart = [](office::chart::model::ChartKind k) {
    return [k](const sl::SlideEditor& e) {
      const auto* c = std::get_if<sl::ChartObj>(&last(e));
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->chart.kind, k);
      // Inserting a chart must also bring up inspector tab 1, the same tab the Format pane row
      // expects.
      EXPECT_EQ(e.inspector_tab, 1);
    };
  };
  const auto transition = [](sl::Transition t) { return [t](const sl::SlideEditor& e) { EXPECT_EQ(e.deck.slides[1].transition, t); }; };
  const auto animation = [](sl::Animation a) {
    return [a](const sl::SlideEditor& e) { EXPECT_EQ(sl::meta_of(*find(e, "tb-3")).animation, a); };
  };
  const auto zoom = [](std::uint32_t z) { return [z](const sl::SlideEditor& e) { EXPECT_EQ(e.zoom, z); }; };
  const auto pane = [](std::uint8_t t) { return [t](const sl::SlideEditor& e) { EXPECT_EQ(e.inspector_tab, t); }; };
  // Replaces the single tb-3 selection, since the align rows compare two objects with each other.
  const Prep two = [](sl::SlideEditor& e) { e.selection = {"tb-4", "shp-2"}; };
  const Prep three = [](sl::SlideEditor& e) { e.selection = {"tb-3", "tb-4", "shp-2"}; };
  using CK = office::chart::model::ChartKind;
  // The expected export size is computed, not written down, by repeating EveryControl's setup on a
  // second editor. The slide choice and the notes text must stay the same as there, or the byte
  // count in the status text will no longer match.
  const std::string pptx = std::to_string([] {
    sl::SlideEditor e(sl::seed_product_pitch());
    e.select_slide(1);
    e.set_notes("edited");
    return sl::export_pptx(e.deck, e.comments)->size();
  }());
  std::size_t pairs = 0;
  {
    // The Morph-lite row runs on the slide at index 1, and its status counts the objects paired
    // with the slide after it, so the expected number comes from slides 1 and 2 of a fresh sample
    // deck.
    const sl::Deck d = sl::seed_product_pitch();
    pairs = sl::morph_pairs(d.slides[1], d.slides[2]).size();
  }
  // Rows are positional: tab, group, title, icon, undo, effect, prep, status. A row that sets a
  // status but needs no prep has to pass {} in between. The Redo row undoes first in its prep,
  // because otherwise there would be nothing to redo, and Paste copies first to fill the
  // clipboard.
  return {
      {0, "Clipboard", "Cut", 59, Undo::Snapshot, [](auto& e) { EXPECT_TRUE(e.clipboard); EXPECT_EQ(find(e, "tb-3"), nullptr); }},
      {0, "Clipboard", "Copy", 40, Undo::None, [](auto& e) { EXPECT_TRUE(e.clipboard); EXPECT_NE(find(e, "tb-3"), nullptr); }},
      {0, "Clipboard", "Paste", 60, Undo::Snapshot, [](auto& e) { EXPECT_EQ(e.deck.slides[1].objects.size(), 4u); },
       [](sl::SlideEditor& e) { e.copy(false); }},
      {0, "Slides", "New title+content", 23, Undo::Snapshot, slides(6)},
      {0, "Slides", "Duplicate slide", 40, Undo::Snapshot, slides(6)},
      {0, "Slides", "Delete slide", 35, Undo::Snapshot, slides(4)},
      {0, "Font", "Delete selection", 35, Undo::Snapshot, [](auto& e) { EXPECT_EQ(find(e, "tb-3"), nullptr); }},
      {0, "History", "Undo", 64, Undo::ToRedo, [](auto& e) { EXPECT_NE(e.deck.slides[1].notes, "edited"); }},
      {0, "History", "Redo", 65, Undo::ToUndo, [](auto& e) { EXPECT_EQ(e.deck.slides[1].notes, "edited"); },
       [](sl::SlideEditor& e) { e.undo(); }},
      {0, "File", "Export presentation", 39, Undo::None, [](auto& e) { EXPECT_EQ(e.deck.slides.size(), 5u); }, {},
       "PPTX ready \u00B7 " + pptx + " bytes"},
      {0, "File", "Export then re-import PPTX", 33, Undo::Emptied,
       [](auto& e) {
         // The review comment travels in the package and comes back.
         ASSERT_EQ(e.comments.comments.size(), 1u);
         EXPECT_EQ(e.comments.comments[0].text, "Keep this");
         // The setup left slide 1 current and tb-3 selected, so these two checks show that the
         // import resets both and does not carry them over.
         EXPECT_EQ(e.current_slide, 0u);
         EXPECT_TRUE(e.selection.empty());
       },
       [](sl::SlideEditor& e) {
         // Gives the package a comment to carry. Together with the notes edit it makes the round
         // trip start from an editor that differs from the plain sample.
         e.add_comment("Keep this");
       },
       ""},
      {1, "Text", "Insert text box", 86, Undo::Snapshot, [](auto& e) { EXPECT_TRUE(std::holds_alternative<sl::TextBox>(last(e))); }},
      {1, "Shapes", "Rectangle", 90, Undo::Snapshot, shape(sl::ShapeKind::Rect)},
      {1, "Shapes", "Ellipse", 91, Undo::Snapshot, shape(sl::ShapeKind::Ellipse)},
      {1, "Shapes", "Arrow", 93, Undo::Snapshot, shape(sl::ShapeKind::ArrowRight)},
      {1, "Shapes", "Diamond", 92, Undo::Snapshot, shape(sl::ShapeKind::Diamond)},
      {1, "Charts", "Column chart", 76, Undo::Snapshot, chart(CK::Column)},
      {1, "Charts", "Line chart", 77, Undo::Snapshot, chart(CK::Line)},
      {1, "Charts", "Pie chart", 78, Undo::Snapshot, chart(CK::Pie)},
      {1, "Charts", "Bar chart", 76, Undo::Snapshot, chart(CK::Bar)},
      {1, "Charts", "Scatter chart", 79, Undo::Snapshot, chart(CK::Scatter)},
      {1, "Tables", "Insert table", 75, Undo::Snapshot, [](auto& e) { EXPECT_TRUE(std::holds_alternative<sl::TableObj>(last(e))); }},
      {2, "Layout", "Title layout", 87, Undo::Snapshot, layout(L::Title)},
      {2, "Layout", "Title+Content", 117, Undo::Snapshot, layout(L::TitleContent)},
      {2, "Layout", "Blank", 120, Undo::Snapshot, layout(L::Blank)},
      {2, "Layout", "Two column", 118, Undo::Snapshot, layout(L::TwoContent)},
      {2, "Layout", "Section header", 119, Undo::Snapshot, layout(L::SectionHeader)},
      {2, "Align", "Align left", 66, Undo::Snapshot, [](auto& e) { EXPECT_EQ(sl::meta_of(*find(e, "shp-2")).rect.x, 48); }, two},
      {2, "Align", "Align center", 67, Undo::Snapshot,
       [](auto& e) {
         // Compares midpoints, not left edges, because boxes of different widths share a centre
         // without sharing x. For example, x 100 with width 200 and x 150 with width 100 both
         // centre on 200.
         const auto& a = sl::meta_of(*find(e, "tb-4")).rect;
         const auto& b = sl::meta_of(*find(e, "shp-2")).rect;
         EXPECT_EQ(a.x + a.w / 2, b.x + b.w / 2);
       },
       two},
      {2, "Align", "Center on slide", 121, Undo::Snapshot,
       [](auto& e) {
         const auto& r = sl::meta_of(*find(e, "tb-3")).rect;
         // The horizontal centre has to land on 480, so a box 200 wide would have to start at x
         // 380.
         EXPECT_EQ(r.x + r.w / 2, 480);
       }},
      {2, "Align", "Distribute horizontally", 122, Undo::Snapshot, [](auto&) {}, three},
      {2, "Guides", "Show guides", 50, Undo::None, [](auto& e) { EXPECT_FALSE(e.snap_enabled); }},
      {2, "Order", "Bring forward", 123, Undo::Snapshot, [](auto& e) { EXPECT_GT(sl::meta_of(*find(e, "tb-3")).z, 0); }},
      {2, "Order", "Send backward", 124, Undo::Snapshot, [](auto& e) { EXPECT_LT(sl::meta_of(*find(e, "tb-3")).z, 0); }},
      {3, "Transition", "No transition", 125, Undo::Snapshot, transition(sl::Transition::None)},
      {3, "Transition", "Fade", 126, Undo::Snapshot, transition(sl::Transition::Fade)},
      {3, "Transition", "Push", 127, Undo::Snapshot, transition(sl::Transition::Push)},
      {3, "Transition", "Morph-lite", 128, Undo::Snapshot, transition(sl::Transition::Morph), {},
       "Morph \u00B7 " + std::to_string(pairs) + " paired objects"},
      {4, "Entrance", "No animation", 125, Undo::Snapshot, animation(sl::Animation::None)},
      {4, "Entrance", "Appear", 50, Undo::Snapshot, animation(sl::Animation::Appear)},
      {4, "Entrance", "Fly in", 129, Undo::Snapshot, animation(sl::Animation::FlyIn)},
      {4, "Morph id", "morph_id = hero", 130, Undo::Snapshot, [](auto& e) { EXPECT_EQ(sl::meta_of(*find(e, "tb-3")).morph_id, "hero"); }},
      {4, "Morph id", "Clear morph id", 19, Undo::Snapshot, [](auto& e) { EXPECT_EQ(sl::meta_of(*find(e, "tb-3")).morph_id, std::nullopt); }},
      {5, "Start", "Slideshow from first", 94, Undo::None,
       [](auto& e) {
         // Mode 2 is the value at which Harness mounts the slideshow overlay. Slide 1 was current
         // before the click, so both zeros below prove that the command went back to the start.
         EXPECT_EQ(e.mode, 2);
         EXPECT_EQ(e.slideshow.index, 0u);
         EXPECT_EQ(e.current_slide, 0u);
       }},
      {5, "Start", "Slideshow from current", 95, Undo::None,
       [](auto& e) {
         EXPECT_EQ(e.mode, 2);
         // Here the show must open at the slide selected in the setup, which tells this command
         // apart from the one above.
         EXPECT_EQ(e.slideshow.index, 1u);
       }},
      {6, "Comments", "Add comment", 16, Undo::None,
       [](auto& e) {
         // Adding a comment switches the inspector to tab 2, as the Comments pane row does, yet
         // leaves the undo stack alone.
         EXPECT_EQ(e.inspector_tab, 2);
         ASSERT_EQ(e.comments.comments.size(), 1u);
         EXPECT_EQ(e.comments.comments[0].text, "Review note");
         // The comment is tied to its slide by id, not by index: the slide at index 1 has the id
         // slide-2.
         EXPECT_EQ(e.comments.comments[0].slide_id, "slide-2");
       },
       {}, "Comment added"},
      {6, "Sections", "Section at current", 27, Undo::Snapshot,
       [](auto& e) {
         // The sample's three sections and the new fourth, at slide 2.
         ASSERT_EQ(e.deck.sections.size(), 4u);
         // The name comes from the count and the position from the start slide: with three
         // sections present the new one is number 4, but it sits second in the list because it
         // starts at slide index 1.
         EXPECT_EQ(e.deck.sections[1].name, "Section 4");
         EXPECT_EQ(e.deck.sections[1].start, 1u);
       },
       {}, "Section added"},
      {7, "Zoom", "Zoom 75", 74, Undo::None, zoom(75)},
      {7, "Zoom", "Zoom 100", 1, Undo::None, zoom(100), [](sl::SlideEditor& e) { e.zoom = 75; }},
      {7, "Zoom", "Zoom 125", 73, Undo::None, zoom(125)},
      {7, "Pane", "Notes pane", 89, Undo::None, pane(0), [](sl::SlideEditor& e) { e.inspector_tab = 2; }},
      {7, "Pane", "Format pane", 131, Undo::None, pane(1)},
      {7, "Pane", "Comments pane", 16, Undo::None, pane(2)},
  };
}

// The markup a control of that icon and title has on its own.
std::string alone(int icon, const std::string& title, bool toggle, bool active) {
  // The callbacks are left empty because this control is rendered and never clicked. The active
  // flag matters for the toggle and is ignored for a plain button.
  Element e = toggle ? ui_runtime::component(rb::RibbonToggle, rb::RibbonToggleProps{static_cast<rb::IconKind>(icon), title, active, {}})
                     : ui_runtime::component(rb::RibbonButton, rb::RibbonButtonProps{static_cast<rb::IconKind>(icon), title, {}});
  TestApp app(h("div").attr("id", "r").child(e));
  app.start();
  // Serializes the button without its wrapping div, so the result can be compared character for
  // character with a button taken from the ribbon.
  return app.dom().serialize(app.find_one("//div[@id='r']/button"));
}

// Each row gets its own slot, app and editor, so no click can affect a later row. The order within
// a row matters: mount, set up, settle, compare markup, count history, click, then check the
// results.
TEST(SlidesRibbon, EveryControl) {
  const std::vector<Control> all = controls();
  // Stops at once if a row was added or dropped. The same total is counted from the rendered tabs
  // in the next test, which ties the table to the real ribbon.
  ASSERT_EQ(all.size(), 53u);
  for (const Control& c : all) {
    SCOPED_TRACE(c.title);
    auto slot = std::make_shared<Slot>();
    // Must be set before mounting, because Harness reads the tab while rendering.
    slot->tab = c.tab;
    auto app = harness(slot);
    slot->editor->with_mut([&](sl::SlideEditor& e) {
      // Comes first, since the notes edit that follows is meant for this slide. That edit also
      // puts an entry on the undo stack, which the Undo and Redo rows depend on.
      e.select_slide(1);
      e.set_notes("edited");
      e.selection = {"tb-3"};
      if (c.prep) c.prep(e);
    });
    // Lets the page catch up with the edits before the button is looked up and clicked.
    app->settle();
    const std::string at = "//div[@id='ribbon']//button[@title='" + std::string(c.title) + "']";
    // The path starts at the ribbon div so that buttons elsewhere in the harness cannot match.
    // Exactly one hit is required before the button is read or clicked.
    ASSERT_EQ(app->find(at).size(), 1u);
    // Two levels up from the button is the group box, whose direct span child holds the group
    // label.
    EXPECT_EQ(app->text(at + "/../../span"), c.group);
    const bool toggle = std::string(c.title) == "Show guides";
    // Passing true for active fits the one toggle because guides start switched on. Comparing
    // whole markup checks icon, tooltip and styling together.
    EXPECT_EQ(app->dom().serialize(app->find_one(at)), alone(c.icon, c.title, toggle, true));
    // Copied as numbers before the click, because the editor state read afterwards already
    // contains the change.
    const std::size_t undo = slot->editor->peek().undo_stack.size(), redo = slot->editor->peek().redo_stack.size();
    app->click(at);
    const sl::SlideEditor& e = slot->editor->peek();
    switch (c.undo) {
      case Undo::Snapshot:
        EXPECT_EQ(e.undo_stack.size(), undo + 1);
        EXPECT_EQ(e.redo_stack.size(), 0u);
        break;
      case Undo::None:
        EXPECT_EQ(e.undo_stack.size(), undo);
        EXPECT_EQ(e.redo_stack.size(), redo);
        break;
      case Undo::ToRedo:
        // The sizes are unsigned, so this needs at least one undo entry beforehand; the notes edit
        // in the setup supplies it.
        EXPECT_EQ(e.undo_stack.size(), undo - 1);
        EXPECT_EQ(e.redo_stack.size(), redo + 1);
        break;
      case Undo::ToUndo:
        EXPECT_EQ(e.undo_stack.size(), undo + 1);
        EXPECT_EQ(e.redo_stack.size(), redo - 1);
        break;
      case Undo::Emptied:
        // The notes edit had filled the undo stack, so finding it empty shows that the import
        // dropped the old history.
        EXPECT_TRUE(e.undo_stack.empty());
        EXPECT_TRUE(e.redo_stack.empty());
        break;
    }
    c.effect(e);
    std::string status = c.status;
    // The re-imported package's byte count is not predicted. The actual text is checked by its
    // beginning and end, then adopted as the expected value so that the export note can be
    // compared with it.
    if (std::string(c.title) == "Export then re-import PPTX") {
      status = slot->status->peek();
      EXPECT_TRUE(status.starts_with("Imported 5 slides \u00B7 ")) << status;
      EXPECT_TRUE(status.ends_with(" bytes")) << status;
    }
    EXPECT_EQ(slot->status->peek(), status);
    // Only the two export commands write the export note.
    if (std::string(c.group) == "File") {
      EXPECT_EQ(slot->export_note->peek(), status);
    } else {
      EXPECT_EQ(slot->export_note->peek(), "");
    }
  }
}

TEST(SlidesRibbon, TabsGroupsAndTheGuidesToggle) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  // Indexed by tab, in the order of the tab numbers in controls(). For example, tab 0 has
  // Clipboard, Slides, Font, History and File, which makes 5; the entries add up to 21.
  const std::size_t groups[] = {5, 4, 4, 1, 2, 1, 2, 2};
  std::size_t total_groups = 0, total_controls = 0;
  // Goes one past the last tab on purpose: index 8 must render an empty ribbon. It has no entry in
  // groups, so its branch has to leave the loop body before the lookup.
  for (std::size_t tab = 0; tab <= 8; ++tab) {
    slot->tab = tab;
    // Mounts afresh for each tab, because the tab is a plain field of the slot and changing it
    // does not redraw a mounted page.
    TestApp again(Harness, HarnessProps{slot});
    again.start();
    // Groups are recognised by part of their class text, so restyling the group box changes this
    // count.
    const std::size_t g = again.find("//div[@id='ribbon']/div[contains(@class,'flex-col gap-1')]").size();
    const std::size_t n = again.find("//div[@id='ribbon']//button").size();
    if (tab == 8) {
      EXPECT_EQ(g, 0u);
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(again.find("//div[@id='ribbon']/*").size(), 0u);
      continue;
    }
    EXPECT_EQ(g, groups[tab]) << tab;
    total_groups += g;
    total_controls += n;
  }
  EXPECT_EQ(total_groups, 21u);
  EXPECT_EQ(total_controls, 53u);

  slot->tab = 2;
  TestApp design(Harness, HarnessProps{slot});
  design.start();
  const std::string guides = "//button[@title='Show guides']";
  // The complete inline style, compared as text, so the order and spacing of the declarations
  // count too.
  const std::string on = "border-color: var(--of-accent); background: var(--of-accent-soft); color: var(--of-accent);";
  EXPECT_EQ(attr(design, guides, "style"), on);
  design.click(guides);
  EXPECT_EQ(attr(design, guides, "style"), "border-color: var(--of-ribbon-border); background: var(--of-surface); color: inherit;");
  // The click must reach the canvas as well as the button: with the toggle off no guide lines are
  // left, and the second click brings back six.
  EXPECT_TRUE(design.find(kLayer + "/div[contains(@class,'sd-guide')]").empty());
  design.click(guides);
  EXPECT_EQ(attr(design, guides, "style"), on);
  EXPECT_EQ(design.find(kLayer + "/div[contains(@class,'sd-guide')]").size(), 6u);
}

// Uses two decks, one without slides and one with a single slide, to reach the cases where a
// command has to hold back.
TEST(SlidesRibbon, FailuresAndEdges) {
  // No slides: the re-import refuses the package and the editor stays.
  auto slot = std::make_shared<Slot>();
  // Has to be replaced before mounting, since the first render calls it to create the editor.
  slot->make = [] {
    sl::Deck d = sl::blank_deck();
    d.slides.clear();
    return sl::SlideEditor(std::move(d));
  };
  auto app = harness(slot);
  app->click(button("Export then re-import PPTX"));
  EXPECT_EQ(slot->status->peek(), "no slides found");
  // A refused import reports through the status text alone; a successful one writes the export
  // note too.
  EXPECT_EQ(slot->export_note->peek(), "");
  EXPECT_TRUE(slot->editor->peek().deck.slides.empty());
  // Cut with two selected neither copies nor deletes; Delete slide keeps
  // the last slide.
  auto one = std::make_shared<Slot>();
  one->make = [] { return sl::SlideEditor(sl::blank_deck()); };
  auto blank = harness(one);
  one->editor->with_mut([](sl::SlideEditor& e) {
    e.insert_text_box();
    e.insert_shape(sl::ShapeKind::Rect);
    // The ids are read back from the new objects because the inserts choose them.
    e.selection = {sl::meta_of(e.deck.slides[0].objects[0]).id, sl::meta_of(e.deck.slides[0].objects[1]).id};
  });
  blank->settle();
  blank->click(button("Cut"));
  EXPECT_FALSE(one->editor->peek().clipboard);
  EXPECT_EQ(one->editor->peek().deck.slides[0].objects.size(), 2u);
  blank->click(button("Delete slide"));
  EXPECT_EQ(one->editor->peek().deck.slides.size(), 1u);
  // Two sections already: the new one is the third, whatever their names.
  one->tab = 6;
  // Mounting the same slot again calls make once more and points one->editor at the new editor.
  // The sections below therefore go into a fresh blank deck, not the one edited through the first
  // app.
  TestApp review(Harness, HarnessProps{one});
  review.start();
  one->editor->with_mut([](sl::SlideEditor& e) {
    e.add_section("Intro");
    e.add_section("Body");
  });
  review.settle();
  review.click(button("Section at current"));
  EXPECT_EQ(one->editor->peek().deck.sections.back().name, "Section 3");
}

}  // namespace
}  // namespace slides_test
