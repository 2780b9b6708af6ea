/*
 * Builds the ruler, the navigation pane and the formatting pane of the Word host as element trees.
 * The ruler and the navigation pane are made from their props alone. The formatting pane reads the
 * editor through its signal to fill its lines of text, and its two buttons write back through the
 * same signal when pressed.
 */
#include "office_ui/hosts/word/panes.hpp"

#include <cmath>
#include <limits>

#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::word {

namespace {

namespace rb = office_ui::chrome::ribbon;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;

Element section_heading(std::string text) {
  Element p = h("p");
  p.cls(StaticText("mb-1 font-semibold uppercase")).attr("style", StaticText("color: var(--of-muted);")).text_child(std::move(text));
  return p;
}

// Paragraph 3 with "Edited" gives "¶3: Edited". The number is shown as passed in, with nothing
// added, so a count from zero shows as ¶0.
std::string note_text(std::size_t paragraph, const std::string& text) {
  return "\u00B6" + std::to_string(paragraph) + ": " + text;
}

}  // namespace

// An inch is 96 pixels at 100 percent, and fractions are cut off: zoom 110 gives 105.6 and returns
// 105.
std::int32_t ruler_inch_px(std::uint32_t zoom) {
  const float w = static_cast<float>(zoom) * 96.0f / 100.0f;
  // Converting a float of 2^31 or more to int32 is undefined, and a large enough zoom gets there,
  // so such widths return the largest int32 instead.
  if (!(w < 2147483648.0f)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(w);
}

Element Ruler(const RulerProps& p) {
  const std::string style =
      "width: " + std::to_string(ruler_inch_px(p.zoom)) + "px; height: 14px; border-left: 1px solid var(--of-muted);";
  Element bar = h("div");
  bar.cls(StaticText("flex shrink-0 items-end gap-0 border-b px-8 py-1"))
      .attr("style", StaticText("background: var(--of-ribbon-bg); border-color: var(--of-ribbon-border);"));
  // Nine marks, labelled 0 to 8, each one inch wide at the current zoom. The label is placed
  // absolutely inside its relative mark, so it adds nothing to the mark's width.
  for (int i = 0; i <= 8; ++i) {
    Element label = h("span");
    label.cls(StaticText("absolute -top-0 left-0 text-[9px]"))
        .attr("style", StaticText("color: var(--of-muted);"))
        .text_child(std::to_string(i) + "\"");
    Element mark = h("div");
    mark.cls(StaticText("relative")).attr("style", style).child(std::move(label));
    bar.child(std::move(mark));
  }
  return bar;
}

// The three lists are built even when they are empty, so their section headings always show.
Element NavPane(const NavPaneProps& p) {
  using office::style::StyleId;
  Element aside = h("aside");
  aside.cls(StaticText("hidden w-48 shrink-0 overflow-y-auto border-r p-2 text-xs md:block"))
      .attr("style", StaticText("background: var(--of-surface); border-color: var(--of-ribbon-border);"));
  Element toc = h("ul");
  toc.cls(StaticText("mb-3 space-y-0.5"));
  for (const auto& [style, text] : p.toc) {
    Element li = h("li");
    // The indent gives the heading level: pl-5 for the third, pl-3 for the second. Every other
    // style falls through to the bold top-level look.
    if (style == StyleId::Heading3) {
      li.cls(StaticText("pl-5"));
    } else if (style == StyleId::Heading2) {
      li.cls(StaticText("pl-3"));
    } else {
      li.cls(StaticText("pl-1 font-semibold"));
    }
    li.text_child(text);
    toc.child(std::move(li));
  }
  Element comments = h("ul");
  comments.cls(StaticText("mb-3 space-y-1"));
  for (const auto& [para, text] : p.comments) {
    comments.child(h("li").cls(StaticText("rounded bg-amber-50 p-1 dark:bg-amber-950")).text_child(note_text(para, text)));
  }
  Element revisions = h("ul");
  revisions.cls(StaticText("space-y-1"));
  for (const auto& [para, text] : p.revisions) {
    revisions.child(h("li").cls(StaticText("text-sky-700 dark:text-sky-300")).text_child(note_text(para, text)));
  }
  aside.child(section_heading("Navigation"))
      .child(std::move(toc))
      .child(section_heading("Comments"))
      .child(std::move(comments))
      .child(section_heading("Revisions"))
      .child(std::move(revisions));
  return aside;
}

// The lines of text are a snapshot taken while the pane is built. The character lines come from
// the editor's typing style, while the style name comes from the current paragraph.
Element WordFormatPane(const WordFormatPaneProps& p) {
  const office::edit::Editor& e = p.editor.read();
  const office::model::RunStyle& typing = e.typing_style;
  const std::string style_line = "Style: " + std::string(office::style::style_name(e.current_paragraph_style()));
  const std::string font_line = "Font: " + typing.font_family;
  const std::string size_line = "Size: " + office_ui::numbers::shortest_f32(typing.size_pt) + " pt";
  // The first piece is made a std::string because two character pointers cannot be joined with +.
  const std::string emphasis_line = std::string("Bold: ") + (typing.bold ? "true" : "false") +
                                    " \u00B7 Italic: " + (typing.italic ? "true" : "false");
  // The callbacks run after this function has returned, so they hold their own copy of the signal
  // rather than a reference into the props.
  const auto editor = p.editor;
  Element buttons = h("div");
  buttons.cls(StaticText("mt-3 flex flex-col gap-1"))
      .child(ui_runtime::component(
          rb::RibbonButton,
          rb::RibbonButtonProps{static_cast<rb::IconKind>(71), "Tab",
                                ui_runtime::Callback<void()>([editor] {
                                  // The same operation that the Tab key runs in handle_key.
                                  editor.with_mut([](office::edit::Editor& ed) { ed.indent_list(); });
                                })}))
      .child(ui_runtime::component(
          rb::RibbonButton,
          rb::RibbonButtonProps{static_cast<rb::IconKind>(72), "Shift+Tab",
                                ui_runtime::Callback<void()>([editor] {
                                  // The counterpart for Shift+Tab, again the same operation as the
                                  // key.
                                  editor.with_mut([](office::edit::Editor& ed) { ed.outdent_list(); });
                                })}));
  Element heading = h("p");
  heading.cls(StaticText("mb-2 font-semibold uppercase tracking-wide"))
      .attr("style", StaticText("color: var(--of-muted);"))
      .text_child("Format");
  Element aside = h("aside");
  aside.cls(StaticText("hidden w-48 shrink-0 overflow-y-auto border-l p-2 text-xs md:block"))
      .attr("style", StaticText("background: var(--of-surface); border-color: var(--of-ribbon-border);"))
      .child(std::move(heading))
      .child(h("p").text_child(style_line))
      .child(h("p").text_child(font_line))
      .child(h("p").text_child(size_line))
      .child(h("p").text_child(emphasis_line))
      .child(std::move(buttons));
  return aside;
}

}  // namespace office_ui::hosts::word
