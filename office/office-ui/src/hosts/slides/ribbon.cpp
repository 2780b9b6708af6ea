/*
 * Builds the ribbon's body for one tab of the slides host. ribbon_body chooses the groups by tab
 * number, and Commands turns each editor operation into a function that a button keeps and runs
 * when clicked. These functions share the editor signal, and some also report through the status
 * text; the two export commands write to the export note as well. State is peeked at when the
 * click comes, so a command acts on the deck as it is then, not as it was when the ribbon was
 * drawn.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "office/slides/pptx.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/hosts/slides/components.hpp"

namespace office_ui::hosts::slides {

namespace {

namespace rb = office_ui::chrome::ribbon;
namespace sl = office::slides;
using ui_runtime::Element;

// The number is not checked, so it must be a valid IconKind value. The numbers used in ribbon_body
// depend on the order of that enum: reordering it changes the icons without a compile error.
rb::IconKind icon(int n) { return static_cast<rb::IconKind>(n); }

Element button(int kind, std::string title, std::function<void()> fn) {
  return ui_runtime::component(
      rb::RibbonButton, rb::RibbonButtonProps{icon(kind), std::move(title), ui_runtime::Callback<void()>(std::move(fn))});
}

Element group(std::string label, std::vector<Element> controls) {
  return ui_runtime::component(rb::RibbonGroup, rb::RibbonGroupProps{std::move(label), std::move(controls)});
}

// The commands of one body, over the host's three signals.
struct Commands {
  // The functions made below copy these signals and do not capture this, because the Commands
  // object is local to ribbon_body and is gone before the first click.
  Editor editor;
  Text status;
  Text export_note;

  // Wraps an operation that needs nothing but the editor. Each click runs it in a single with_mut;
  // commands that also report or take several steps have their own methods below.
  std::function<void()> op(std::function<void(sl::SlideEditor&)> fn) const {
    return [editor = editor, fn = std::move(fn)] { editor.with_mut(fn); };
  }
  // The function keeps only a view of the kind, so the text must outlive the button. The string
  // literals passed by ribbon_body do.
  std::function<void()> chart(std::string_view kind) const {
    return [editor = editor, kind] {
      editor.with_mut([&](sl::SlideEditor& e) { e.insert_chart(kind); });
      // Turns the inspector to the same tab as the "Format pane" button, once the chart has been
      // inserted.
      editor.with_mut([](sl::SlideEditor& e) { e.inspector_tab = 1; });
    };
  }
  // Exports and reports the size, leaving the editor as it was. On failure the error goes to the
  // status, and the export note keeps its earlier text.
  std::function<void()> export_only() const {
    return [editor = editor, status = status, note = export_note] {
      const sl::SlideEditor& e = editor.peek();
      // The comments are passed separately because the editor holds them beside the deck, not in
      // it.
      const auto bytes = sl::export_pptx(e.deck, e.comments);
      if (!bytes) {
        status.set(bytes.error().text());
        return;
      }
      const std::string text = "PPTX ready \u00B7 " + std::to_string(bytes->size()) + " bytes";
      note.set(text);
      status.set(text);
    };
  }
  // Sends the deck through the PPTX format and back, then replaces the editor with the result, so
  // what the format does not carry is gone from the deck afterwards. Both failure paths return
  // before the editor is touched, so a failed export or import loses nothing.
  std::function<void()> export_reimport() const {
    return [editor = editor, status = status, note = export_note] {
      // The inner function confines the reference into the editor to the export itself, so none is
      // left when the editor is replaced further down.
      sl::PptxResult<sl::Bytes> bytes = [&] {
        const sl::SlideEditor& e = editor.peek();
        return sl::export_pptx(e.deck, e.comments);
      }();
      if (!bytes) {
        status.set(bytes.error().text());
        return;
      }
      auto back = sl::import_pptx_package(*bytes);
      if (!back) {
        status.set(back.error().text());
        return;
      }
      // Counted now, because the deck is moved away on the next step.
      const std::size_t slides = back->deck.slides.size();
      // The review comments travel in the package and come back with it.
      sl::SlideEditor fresh(std::move(back->deck), std::move(back->comments));
      // The new editor is built completely beforehand and put in place in one change, so no
      // half-replaced state can be seen.
      editor.with_mut([&](sl::SlideEditor& e) { e = std::move(fresh); });
      const std::string text =
          "Imported " + std::to_string(slides) + " slides \u00B7 " + std::to_string(bytes->size()) + " bytes";
      note.set(text);
      status.set(text);
    };
  }
  // The transition is set first and the pairs are counted afterwards from the changed editor. A
  // count of 0 is reported too, which tells the user that Morph has nothing to pair here.
  std::function<void()> morph() const {
    return [editor = editor, status = status] {
      editor.with_mut([](sl::SlideEditor& e) { e.set_transition(sl::Transition::Morph); });
      const std::size_t n = editor.peek().morph_preview().size();
      status.set("Morph \u00B7 " + std::to_string(n) + " paired objects");
    };
  }
  std::function<void()> comment() const {
    return [editor = editor, status = status] {
      // Brings up the same tab as the "Comments pane" button, so the new comment is added with its
      // pane already chosen.
      editor.with_mut([](sl::SlideEditor& e) { e.inspector_tab = 2; });
      editor.with_mut([](sl::SlideEditor& e) { e.add_comment("Review note"); });
      status.set("Comment added");
    };
  }
  std::function<void()> section() const {
    return [editor = editor, status = status] {
      // The number is the count of sections plus one, read before the new section is added: with
      // two sections present, the next is called "Section 3".
      const std::size_t k = editor.peek().deck.sections.size() + 1;
      editor.with_mut([&](sl::SlideEditor& e) { e.add_section("Section " + std::to_string(k)); });
      status.set("Section added");
    };
  }
};

}  // namespace

// Each case is one tab, numbered from 0, and the numbers must keep the order of the tabs used by
// the caller. The buttons' functions hold their own copies of the signals, so they go on working
// after this returns.
Element ribbon_body(std::size_t tab, Editor editor, Text status, Text export_note) {
  const Commands c{editor, status, export_note};
  using L = sl::SlideLayout;
  std::vector<Element> groups;
  switch (tab) {
    case 0:
      // Cut and Copy are the same operation; the flag is true for Cut.
      groups.push_back(group("Clipboard", {button(59, "Cut", c.op([](sl::SlideEditor& e) { e.copy(true); })),
                                           button(40, "Copy", c.op([](sl::SlideEditor& e) { e.copy(false); })),
                                           button(60, "Paste", c.op([](sl::SlideEditor& e) { e.paste(); }))}));
      groups.push_back(group(
          "Slides", {button(23, "New title+content", c.op([](sl::SlideEditor& e) { e.add_slide(L::TitleContent); })),
                     button(40, "Duplicate slide", c.op([](sl::SlideEditor& e) { e.duplicate_slide(); })),
                     button(35, "Delete slide", c.op([](sl::SlideEditor& e) { e.delete_slide(); }))}));
      groups.push_back(
          group("Font", {button(35, "Delete selection", c.op([](sl::SlideEditor& e) { e.delete_selected(); }))}));
      groups.push_back(group("History", {button(64, "Undo", c.op([](sl::SlideEditor& e) { e.undo(); })),
                                         button(65, "Redo", c.op([](sl::SlideEditor& e) { e.redo(); }))}));
      groups.push_back(group("File", {button(39, "Export presentation", c.export_only()),
                                      button(33, "Export then re-import PPTX", c.export_reimport())}));
      break;
    case 1:
      groups.push_back(
          group("Text", {button(86, "Insert text box", c.op([](sl::SlideEditor& e) { e.insert_text_box(); }))}));
      groups.push_back(group(
          "Shapes",
          {button(90, "Rectangle", c.op([](sl::SlideEditor& e) { e.insert_shape(sl::ShapeKind::Rect); })),
           button(91, "Ellipse", c.op([](sl::SlideEditor& e) { e.insert_shape(sl::ShapeKind::Ellipse); })),
           button(93, "Arrow", c.op([](sl::SlideEditor& e) { e.insert_shape(sl::ShapeKind::ArrowRight); })),
           button(92, "Diamond", c.op([](sl::SlideEditor& e) { e.insert_shape(sl::ShapeKind::Diamond); }))}));
      // Charts go through chart() rather than op(), because inserting one also switches the
      // inspector.
      groups.push_back(group("Charts", {button(76, "Column chart", c.chart("Column")),
                                        button(77, "Line chart", c.chart("Line")),
                                        button(78, "Pie chart", c.chart("Pie")),
                                        button(76, "Bar chart", c.chart("Bar")),
                                        button(79, "Scatter chart", c.chart("Scatter"))}));
      groups.push_back(
          group("Tables", {button(75, "Insert table", c.op([](sl::SlideEditor& e) { e.insert_table(); }))}));
      break;
    case 2: {
      // The toggle's drawn state. It is labelled for guides, but the value behind it is the
      // editor's snap setting.
      const bool snap = editor.peek().snap_enabled;
      groups.push_back(group(
          "Layout", {button(87, "Title layout", c.op([](sl::SlideEditor& e) { e.apply_layout(L::Title); })),
                     button(117, "Title+Content", c.op([](sl::SlideEditor& e) { e.apply_layout(L::TitleContent); })),
                     button(120, "Blank", c.op([](sl::SlideEditor& e) { e.apply_layout(L::Blank); })),
                     button(118, "Two column", c.op([](sl::SlideEditor& e) { e.apply_layout(L::TwoContent); })),
                     button(119, "Section header",
                            c.op([](sl::SlideEditor& e) { e.apply_layout(L::SectionHeader); }))}));
      groups.push_back(group(
          "Align",
          {button(66, "Align left", c.op([](sl::SlideEditor& e) { e.align_selected(sl::AlignMode::Left); })),
           button(67, "Align center", c.op([](sl::SlideEditor& e) { e.align_selected(sl::AlignMode::CenterH); })),
           button(121, "Center on slide",
                  c.op([](sl::SlideEditor& e) { e.align_selected(sl::AlignMode::SlideCenterH); })),
           button(122, "Distribute horizontally",
                  c.op([](sl::SlideEditor& e) { e.align_selected(sl::AlignMode::DistributeH); }))}));
      groups.push_back(group(
          "Guides", {ui_runtime::component(
                        rb::RibbonToggle,
                        rb::RibbonToggleProps{icon(50), "Show guides", snap, ui_runtime::Callback<void()>([editor] {
                                                // Read again at the click instead of using the
                                                // captured value from the drawing, so the setting is
                                                // flipped from what it is now.
                                                const bool on = editor.peek().snap_enabled;
                                                editor.with_mut([&](sl::SlideEditor& e) { e.snap_enabled = !on; });
                                              })})}));
      groups.push_back(group("Order", {button(123, "Bring forward", c.op([](sl::SlideEditor& e) { e.z_order(true); })),
                                       button(124, "Send backward",
                                              c.op([](sl::SlideEditor& e) { e.z_order(false); }))}));
      break;
    }
    case 3:
      // Morph-lite alone uses a command of its own, because it also reports the number of paired
      // objects; the others just set the transition.
      groups.push_back(group(
          "Transition",
          {button(125, "No transition", c.op([](sl::SlideEditor& e) { e.set_transition(sl::Transition::None); })),
           button(126, "Fade", c.op([](sl::SlideEditor& e) { e.set_transition(sl::Transition::Fade); })),
           button(127, "Push", c.op([](sl::SlideEditor& e) { e.set_transition(sl::Transition::Push); })),
           button(128, "Morph-lite", c.morph())}));
      break;
    case 4:
      groups.push_back(group(
          "Entrance",
          {button(125, "No animation", c.op([](sl::SlideEditor& e) { e.set_animation(sl::Animation::None); })),
           button(50, "Appear", c.op([](sl::SlideEditor& e) { e.set_animation(sl::Animation::Appear); })),
           button(129, "Fly in", c.op([](sl::SlideEditor& e) { e.set_animation(sl::Animation::FlyIn); }))}));
      // The first button gives the fixed id "hero", and the second passes nullopt, which stands
      // for no id, as distinct from an empty one.
      groups.push_back(group(
          "Morph id", {button(130, "morph_id = hero", c.op([](sl::SlideEditor& e) { e.set_morph_id("hero"); })),
                       button(19, "Clear morph id", c.op([](sl::SlideEditor& e) { e.set_morph_id(std::nullopt); }))}));
      break;
    case 5:
      groups.push_back(group("Start", {button(94, "Slideshow from first",
                                              [editor] {
                                                // The slide must be set before the show starts:
                                                // start_slideshow takes no index, and the button for
                                                // the current slide calls it alone. Swapping the two
                                                // steps would start the show where the user was.
                                                editor.with_mut([](sl::SlideEditor& e) { e.current_slide = 0; });
                                                editor.with_mut([](sl::SlideEditor& e) { e.start_slideshow(); });
                                              }),
                                       button(95, "Slideshow from current",
                                              c.op([](sl::SlideEditor& e) { e.start_slideshow(); }))}));
      break;
    case 6:
      groups.push_back(group("Comments", {button(16, "Add comment", c.comment())}));
      groups.push_back(group("Sections", {button(27, "Section at current", c.section())}));
      break;
    case 7:
      // The zoom is set to a fixed percentage, not changed by a step, so clicking the same button
      // again alters nothing.
      groups.push_back(group("Zoom", {button(74, "Zoom 75", c.op([](sl::SlideEditor& e) { e.zoom = 75; })),
                                      button(1, "Zoom 100", c.op([](sl::SlideEditor& e) { e.zoom = 100; })),
                                      button(73, "Zoom 125", c.op([](sl::SlideEditor& e) { e.zoom = 125; }))}));
      // The numbers 0, 1 and 2 name the inspector's tabs. chart() and comment() set 1 and 2 as
      // well, so renumbering the tabs means changing those too.
      groups.push_back(group("Pane", {button(89, "Notes pane", c.op([](sl::SlideEditor& e) { e.inspector_tab = 0; })),
                                      button(131, "Format pane", c.op([](sl::SlideEditor& e) { e.inspector_tab = 1; })),
                                      button(16, "Comments pane",
                                             c.op([](sl::SlideEditor& e) { e.inspector_tab = 2; }))}));
      break;
    // A tab number above 7 draws an empty body.
    default: return ui_runtime::empty();
  }
  return ui_runtime::fragment(std::move(groups));
}

}  // namespace office_ui::hosts::slides
