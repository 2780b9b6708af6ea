/*
 * Builds the controls of the Word ribbon for the selected tab. wp_ribbon sends tab 0 to the home
 * tab and the other numbers to a switch that returns their groups. The handlers keep copies of the
 * signals, change the editor through with_mut, and in some cases then report in the status text.
 * The font, emphasis and paragraph style shown on the home tab come in as arguments, so they are
 * as current as the call that built the ribbon.
 */
#include "office_ui/hosts/word/ribbon.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "office/word/docx.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::word {

namespace {

namespace rb = office_ui::chrome::ribbon;
using office::edit::Editor;
using office::style::Alignment;
using office::style::StyleId;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

rb::IconKind icon(int n) { return static_cast<rb::IconKind>(n); }

// The selects and the find box in the ribbon's colours, as its buttons are:
// a form control's own white would stay white on the dark theme.
constexpr ui_runtime::StaticText kFieldStyle("border-color: var(--of-ribbon-border); background: var(--of-surface); color: inherit;");

Element button(int kind, std::string title, std::function<void()> fn) {
  return ui_runtime::component(
      rb::RibbonButton, rb::RibbonButtonProps{icon(kind), std::move(title), ui_runtime::Callback<void()>(std::move(fn))});
}

Element toggle(int kind, std::string title, bool active, std::function<void()> fn) {
  return ui_runtime::component(rb::RibbonToggle, rb::RibbonToggleProps{icon(kind), std::move(title), active,
                                                                       ui_runtime::Callback<void()>(std::move(fn))});
}

Element group(std::string label, std::vector<Element> controls) {
  return ui_runtime::component(rb::RibbonGroup, rb::RibbonGroupProps{std::move(label), std::move(controls)});
}

// One editor operation, one write.
std::function<void()> op(const EditorSignal& editor, std::function<void(Editor&)> fn) {
  // The returned function owns fn and a copy of the signal, so it can run long after the ribbon
  // was built.
  return [editor, fn = std::move(fn)] { editor.with_mut(fn); };
}

// The whole text must be a number: "10.5" parses, while "12pt", " 12" and an empty text give
// nullopt. std::from_chars ignores the locale, so the decimal sign is always a point. The range is
// not checked here.
std::optional<float> parse_size(const std::string& text) {
  float v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The font and style arguments decide only what is shown as chosen or active. The handlers do not
// use them and act on the editor as it is when they run.
Element home_tab(const EditorSignal& editor, const TextSignal& find_text, const TextSignal& status,
                 const std::string& font_family, float font_size, bool bold, bool italic, bool underline,
                 StyleId paragraph_style) {
  std::vector<Element> groups;
  groups.push_back(group("Clipboard", {button(59, "Cut", op(editor, [](Editor& e) { e.copy(true); })),
                                       button(40, "Copy", op(editor, [](Editor& e) { e.copy(false); })),
                                       button(60, "Paste", op(editor, [](Editor& e) { e.paste(); }))}));

  Element family = h("select");
  family.cls(StaticText("rounded border px-1 py-0.5 text-xs")).attr("style", kFieldStyle).value(font_family);
  for (std::string_view f : FONT_FAMILIES) {
    Element option = h("option");
    // The name must match exactly, including case. A family outside the list leaves every option
    // unselected.
    option.attr("value", std::string(f)).selected(f == font_family).text_child(std::string(f));
    family.child(std::move(option));
  }
  family.on("change", [editor](Event& e) {
    // The choice is copied out of the event first, then moved into the patch inside the write.
    // Only font_family is filled in, so the patch names no other property.
    std::string chosen = e.form().value;
    editor.with_mut([&](Editor& ed) {
      office::edit::RunStylePatch patch;
      patch.font_family = std::move(chosen);
      ed.apply_run_style(std::move(patch));
    });
  });
  Element size = h("select");
  size.cls(StaticText("w-14 rounded border px-1 py-0.5 text-xs"))
      .attr("style", kFieldStyle)
      .value(office_ui::numbers::shortest_f32(font_size));
  for (float s : FONT_SIZES) {
    const std::string text = office_ui::numbers::shortest_f32(s);
    Element option = h("option");
    // Sizes are floats, so they are compared with a tolerance: 10.499 still selects 10.5, while 11
    // does not.
    option.attr("value", text).selected(std::fabs(s - font_size) < 0.01f).text_child(text);
    size.child(std::move(option));
  }
  size.on("change", [editor](Event& e) {
    const std::optional<float> v = parse_size(e.form().value);
    // Text that is not a number leaves the editor untouched, without even an empty write.
    if (!v) return;
    editor.with_mut([&](Editor& ed) { ed.set_font_size(*v); });
  });
  std::vector<Element> font;
  font.push_back(std::move(family));
  font.push_back(std::move(size));
  font.push_back(toggle(61, "Bold", bold, op(editor, [](Editor& e) { e.toggle_bold(); })));
  font.push_back(toggle(62, "Italic", italic, op(editor, [](Editor& e) { e.toggle_italic(); })));
  font.push_back(toggle(63, "Underline", underline, op(editor, [](Editor& e) { e.toggle_underline(); })));
  groups.push_back(group("Font", std::move(font)));

  groups.push_back(group(
      "Paragraph",
      {button(69, "Bullets", op(editor, [](Editor& e) { e.toggle_bullet(); })),
       button(66, "Align left", op(editor, [](Editor& e) { e.set_alignment(Alignment::Left); })),
       button(67, "Center", op(editor, [](Editor& e) { e.set_alignment(Alignment::Center); })),
       button(68, "Align right", op(editor, [](Editor& e) { e.set_alignment(Alignment::Right); }))}));

  // The order here is the order of the buttons. The three heading levels share one icon and differ
  // by title.
  static constexpr struct {
    StyleId id;
    const char* title;
    int icon;
  } kStyles[] = {{StyleId::Normal, "Normal", 89},
                 {StyleId::Title, "Title", 87},
                 {StyleId::Heading1, "Heading 1", 88},
                 {StyleId::Heading2, "Heading 2", 88},
                 {StyleId::Heading3, "Heading 3", 88}};
  std::vector<Element> styles;
  for (const auto& s : kStyles) {
    const StyleId id = s.id;
    styles.push_back(button(s.icon, s.title, op(editor, [id](Editor& e) { e.apply_paragraph_style(id); })));
    // These are plain buttons with no pressed state, so a hidden text for screen readers follows
    // the one in use. With Heading 1 current, "active" stands between the Heading 1 and Heading 2
    // buttons.
    if (id == paragraph_style) styles.push_back(h("span").cls(StaticText("sr-only")).text_child("active"));
  }
  groups.push_back(group("Styles", std::move(styles)));

  Element find = h("input");
  // Typing only updates find_text. The editor gets the query when "Find next" is pressed.
  find.cls(StaticText("w-28 rounded border px-1 py-0.5 text-xs"))
      .attr("style", kFieldStyle)
      .attr("placeholder", StaticText("Find\u2026"))
      .value(find_text.peek())
      .on("input", [find_text](Event& e) { find_text.set(e.form().value); });
  std::vector<Element> editing;
  // The result is dropped, so the status text stays as it was. Ctrl+Z in handle_key does set it
  // when something was undone.
  editing.push_back(button(64, "Undo", op(editor, [](Editor& e) { (void)e.undo(); })));
  editing.push_back(button(65, "Redo", op(editor, [](Editor& e) { (void)e.redo(); })));
  editing.push_back(std::move(find));
  editing.push_back(button(1, "Find next", [editor, find_text, status] {
    std::string query = find_text.peek();
    // find_next takes no argument and searches for the editor's own find_query, so the query has
    // to be stored before the search runs.
    editor.with_mut([&](Editor& e) { e.find_query = std::move(query); });
    const bool found = editor.with_mut([](Editor& e) { return e.find_next(); });
    status.set(found ? "Found" : "Not found");
  }));
  groups.push_back(group("Editing", std::move(editing)));
  return ui_runtime::fragment(std::move(groups));
}

Element zoom_button(const EditorSignal& editor, bool in) {
  return button(in ? 73 : 74, in ? "Zoom in" : "Zoom out", [editor, in] {
    const std::uint32_t z = editor.peek().zoom;
    // Steps by 10 within 50 to 200: 195 goes up to 200, and 55 goes down to 50. The test for z
    // below 10 is needed because the values are unsigned: 5 - 10 would wrap to 4294967291, and max
    // would keep it.
    const std::uint32_t next = in ? std::min<std::uint32_t>(z + 10, 200) : std::max<std::uint32_t>(z < 10 ? 0 : z - 10, 50);
    editor.with_mut([next](Editor& e) { e.zoom = next; });
  });
}

// Tab 0 does not arrive here, as wp_ribbon handles it. A number without a case of its own, such as
// 2 or anything above 5, gets the Page Setup group.
std::vector<Element> tab_groups(std::size_t tab, const EditorSignal& editor, const TextSignal& status) {
  std::vector<Element> groups;
  switch (tab) {
    case 1:
      groups.push_back(group("Tables", {button(75, "Insert table", op(editor, [](Editor& e) { e.insert_table_placeholder(); })),
                                        button(30, "Insert image placeholder",
                                               op(editor, [](Editor& e) { e.insert_image_placeholder("Photo"); }))}));
      groups.push_back(group("Header & Footer",
                             {button(132, "Set header",
                                     [editor, status] {
                                       // The header text is stored in title, the same field that
                                       // the export button passes to export_docx.
                                       editor.with_mut([](Editor& e) { e.title = "Document Header"; });
                                       status.set("Header set");
                                     }),
                              button(133, "Set footer", [editor, status] {
                                editor.with_mut([](Editor& e) { e.footer = "Page \u00B7 office"; });
                                status.set("Footer set");
                              })}));
      break;
    case 3:
      groups.push_back(group("Table of Contents", {button(134, "Insert TOC at caret", [editor] {
                               // The text is complete before the write begins, so it lists the
                               // headings as they were before the insertion.
                               const std::string text = table_of_contents_text(editor.peek().table_of_contents());
                               editor.with_mut([&](Editor& e) { e.insert_text(text); });
                             })}));
      break;
    case 4:
      groups.push_back(group("Comments", {button(16, "Comment", [editor, status] {
                               editor.with_mut([](Editor& e) {
                                 // The comment is tied to the paragraph of the caret's focus, the
                                 // moving end of a selection, read inside the same write.
                                 e.comments.emplace_back(e.caret.focus.paragraph, "Please review this section.");
                               });
                               status.set("Comment added");
                             })}));
      groups.push_back(group("Tracking", {button(135, "Add revision note", [editor] {
                               // The paragraph is read first and captured by value, so the write
                               // only appends the note.
                               const std::size_t para = editor.peek().caret.focus.paragraph;
                               editor.with_mut([para](Editor& e) { e.revision_notes.emplace_back(para, "Edited"); });
                             })}));
      break;
    case 5:
      groups.push_back(group("Zoom", {zoom_button(editor, true), zoom_button(editor, false)}));
      groups.push_back(group("File", {button(39, "Export .docx", [editor, status] {
                               const Editor& e = editor.peek();
                               // The result holds either the bytes or an error. The size is read
                               // only on success, and on failure the error's own text becomes the
                               // status.
                               const auto bytes = office::docx::export_docx(e.document, e.title);
                               status.set(bytes ? "DOCX " + std::to_string(bytes->size()) + " bytes ready"
                                                : bytes.error().text());
                             })}));
      break;
    default:
      groups.push_back(group("Page Setup", {button(136, "Normal margins", [status] {
                               status.set("Margins: Normal (1\")");
                             })}));
      break;
  }
  return groups;
}

}  // namespace

// One line per heading under a title line, indented by two spaces for Heading 2 and four for
// Heading 3. "Intro" as Heading 1 and "Scope" as Heading 2 give the lines "Table of Contents",
// "Intro" and "  Scope". An empty list gives the title line alone.
std::string table_of_contents_text(const std::vector<std::pair<StyleId, std::string>>& toc) {
  std::string text = "Table of Contents\n";
  for (const auto& [style, heading] : toc) {
    if (style == StyleId::Heading2) text += "  ";
    if (style == StyleId::Heading3) text += "    ";
    text += heading;
    text += '\n';
  }
  return text;
}

// Only the home tab uses find_text and the font and style arguments. For any other tab they have
// no effect.
Element wp_ribbon(std::size_t tab, const EditorSignal& editor, const TextSignal& find_text, const TextSignal& status,
                  std::string font_family, float font_size, bool bold, bool italic, bool underline,
                  StyleId paragraph_style) {
  if (tab == 0)
    return home_tab(editor, find_text, status, font_family, font_size, bold, italic, underline, paragraph_style);
  return ui_runtime::fragment(tab_groups(tab, editor, status));
}

}  // namespace office_ui::hosts::word
