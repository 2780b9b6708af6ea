/*
 * Builds the notes ribbon for the chosen tab, and makes the small PNG and WAV files that its demo
 * buttons insert. ribbon_body copies the editor's typing and ink settings into a Styles value and
 * passes it to the tabs that show them. Controls act through handlers that hold copies of the
 * editor and text handles, look up current values when clicked, and change the editor with
 * with_mut. File actions export the workspace to a download, to the print text, or back into a new
 * editor, and mostly report through file_status.
 */
#include <functional>
#include <utility>
#include <vector>

#include "office/chart/model.hpp"
#include "office/notes/io.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/hosts/notes/notes.hpp"
#include "office_ui/numbers.hpp"

namespace office_ui::hosts::notes {

namespace {

namespace nm = office::notes::model;
namespace io = office::notes::io;
namespace rb = office_ui::chrome::ribbon;
using office::chart::model::ChartModel;
using office::notes::edit::NotesEditor;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::StaticText;

// The glyphs the notes ribbon draws, by their discriminants.
enum Glyph : int {
  // button and toggle cast these numbers straight to rb::IconKind. Each must equal that enum's
  // value for the icon, and the compiler does not check it.
  kSearch = 1, kPaperclip = 5, kMicrophone = 9, kSpeaker = 11, kComment = 16, kFolder = 27, kImage = 30,
  kTrashCan = 35, kCopy = 40, kPencil = 41, kSave = 45, kPeople = 46, kDocumentLines = 53, kChainLink = 57,
  kCut = 59, kPaste = 60, kBold = 61, kItalic = 62, kUnderline = 63, kUndo = 64, kRedo = 65, kBulletList = 69,
  kNumberedList = 70, kZoomIn = 73, kZoomOut = 74, kTable = 75, kBarChart = 76, kHeading = 88, kPrinter = 96,
  kUploadArrow = 97, kHighlighter = 98, kScribble = 99, kPencilOff = 100, kTrashLines = 101, kTagLabel = 102,
  kBookmark = 103, kCheckedBox = 104, kHorizontalLine = 110, kSigma = 111, kDocumentPlus = 112,
  kGraduationCap = 113, kArrowDownRight = 114, kBook = 115, kFolderStar = 116, kFrontLayer = 123, kShapes = 141,
  kSquareOutline = 142,
};

// Takes the handler by value and moves it into the callback, so the button owns whatever the
// handler captured.
Element button(Glyph kind, std::string title, std::function<void()> fn) {
  return ui_runtime::component(
      rb::RibbonButton,
      rb::RibbonButtonProps{static_cast<rb::IconKind>(kind), std::move(title), ui_runtime::Callback<void()>(std::move(fn))});
}

// Like button, with a pressed look given by active. The handler does not receive that flag; it has
// to work from the editor's state.
Element toggle(Glyph kind, std::string title, bool active, std::function<void()> fn) {
  return ui_runtime::component(rb::RibbonToggle,
                               rb::RibbonToggleProps{static_cast<rb::IconKind>(kind), std::move(title), active,
                                                     ui_runtime::Callback<void()>(std::move(fn))});
}

Element group(std::string label, std::vector<Element> controls) {
  return ui_runtime::component(rb::RibbonGroup, rb::RibbonGroupProps{std::move(label), std::move(controls)});
}

// A handler of one editor operation.
std::function<void()> op(const Editor& editor, std::function<void(NotesEditor&)> fn) {
  // Keeps its own copy of the editor handle and of fn, so the result can outlive the render that
  // made it. It reaches the editor alone; buttons that also set a status text write their own
  // lambda.
  return [editor, fn = std::move(fn)] { editor.with_mut(fn); };
}

// Copies the characters only, with no terminating zero.
std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The settings as they stood at this render, used to draw pressed states and input values.
// Handlers do not write to it.
struct Styles {
  bool bold, italic, underline, ink_mode;
  nm::InkTool tool;
  std::string color;
  float width;
};

Element home_tab(const Editor& editor, const Text& status, const Styles& st) {
  std::vector<Element> out;
  // Cut and Copy share one editor call, and the flag tells them apart.
  out.push_back(group("Clipboard", {button(kCut, "Cut", op(editor, [](NotesEditor& e) { e.copy(true); })),
                                    button(kCopy, "Copy", op(editor, [](NotesEditor& e) { e.copy(false); })),
                                    button(kPaste, "Paste", op(editor, [](NotesEditor& e) { e.paste(); }))}));
  // st decides only how the toggles look. A click flips the value the editor holds at that moment,
  // so it is right even if the drawing is older.
  out.push_back(group(
      "Font", {toggle(kBold, "Bold", st.bold, op(editor, [](NotesEditor& e) { e.typing_style.bold = !e.typing_style.bold; })),
               toggle(kItalic, "Italic", st.italic,
                      op(editor, [](NotesEditor& e) { e.typing_style.italic = !e.typing_style.italic; })),
               toggle(kUnderline, "Underline", st.underline,
                      op(editor, [](NotesEditor& e) { e.typing_style.underline = !e.typing_style.underline; }))}));
  out.push_back(group("Paragraph",
                      {button(kBulletList, "Bullet", op(editor, [](NotesEditor& e) { e.make_bullet(); })),
                       button(kNumberedList, "Numbered", op(editor, [](NotesEditor& e) { e.make_numbered(); })),
                       button(kCheckedBox, "To Do", op(editor, [](NotesEditor& e) { e.make_todo(); })),
                       button(kHeading, "Heading 1", op(editor, [](NotesEditor& e) { e.make_heading(1); })),
                       button(kHeading, "Heading 2", op(editor, [](NotesEditor& e) { e.make_heading(2); }))}));
  out.push_back(group("Edit", {button(kUndo, "Undo", op(editor, [](NotesEditor& e) { e.undo(); })),
                               button(kRedo, "Redo", op(editor, [](NotesEditor& e) { e.redo(); }))}));
  out.push_back(group(
      "Pages",
      {button(kDocumentPlus, "New blank page",
              [editor, status] {
                editor.with_mut([](NotesEditor& e) { e.add_page("Untitled", nm::TemplateKind::Blank); });
                status.set("Page added");
              }),
       button(kPeople, "Meeting template", op(editor, [](NotesEditor& e) { e.add_page("Meeting", nm::TemplateKind::Meeting); })),
       button(kCheckedBox, "Todo template", op(editor, [](NotesEditor& e) { e.add_page("Tasks", nm::TemplateKind::Todo); })),
       button(kGraduationCap, "Lecture template",
              op(editor, [](NotesEditor& e) { e.add_page("Lecture", nm::TemplateKind::Lecture); })),
       button(kArrowDownRight, "Add subpage", op(editor, [](NotesEditor& e) { e.add_subpage("Subpage"); }))}));
  return ui_runtime::fragment(std::move(out));
}

void export_text_file(const Editor& editor, const Text& file_status, io::TextExportFormat format, const char* name,
                      const char* mime, const char* message) {
  // The text comes back directly, so there is no failure branch here as there is for the .note
  // export.
  const std::string text = io::export_text(editor.peek().workspace, format);
  trigger_download(name, text_bytes(text), mime);
  file_status.set(message);
}

Element insert_tab(const Editor& editor, const Text& status, const Text& equation_input, const Text& link_input,
                   const Text& file_status, const Text& print_html) {
  std::vector<Element> out;
  out.push_back(group(
      "Blocks",
      {button(kTable, "Insert table", op(editor, [](NotesEditor& e) { e.insert_table(3, 3); })),
       button(kHorizontalLine, "Divider", op(editor, [](NotesEditor& e) { e.insert_divider(); })),
       button(kBarChart, "Chart block",
              op(editor, [](NotesEditor& e) { e.insert_chart_block(ChartModel::sample_column("Notes chart")); })),
       button(kImage, "Demo image asset",
              [editor, status] {
                // demo_png builds the bytes anew on each click.
                editor.with_mut([](NotesEditor& e) { e.insert_image_block("image/png", "demo.png", demo_png(), "Demo"); });
                status.set("Image inserted");
              }),
       button(kPaperclip, "Attachment",
              op(editor, [](NotesEditor& e) { e.insert_attachment("text/plain", "notes.txt", text_bytes("hello from note pad")); })),
       button(kSpeaker, "Insert demo WAV clip",
              [editor, status] {
                editor.with_mut([](NotesEditor& e) { e.insert_audio("audio/wav", "clip.wav", demo_wav(), "Demo clip"); });
                status.set("Audio clip inserted \u2014 use play control on page");
              }),
       button(kMicrophone, "Record ~2s via browser mic into .note", [editor, status] {
         status.set("Recording 2s\u2026 allow mic if prompted");
         editor.with_mut([](NotesEditor& e) { e.insert_audio("audio/wav", "clip.wav", demo_wav(), "Desktop stub"); });
         status.set("Desktop: inserted stub WAV (mic needs web)");
       })}));

  // The field shows equation_input and writes each keystroke back to it. The insert button then
  // takes the text from there, not from the element.
  Element eq = h("input");
  eq.cls(StaticText("w-36 rounded border px-1 py-0.5 text-xs font-mono"))
      .value(equation_input.read())
      .on("input", [equation_input](Event& e) { equation_input.set(e.form().value); });
  Element link = h("input");
  link.cls(StaticText("w-28 rounded border px-1 py-0.5 text-xs"))
      .value(link_input.read())
      .on("input", [link_input](Event& e) { link_input.set(e.form().value); });
  out.push_back(group("Math & links",
                      {std::move(eq),
                       button(kSigma, "Insert equation",
                              [editor, equation_input] {
                                // The text is copied out before the edit starts, and the field is
                                // not cleared afterwards.
                                const std::string latex = equation_input.peek();
                                editor.with_mut([&](NotesEditor& e) { e.insert_equation(latex); });
                              }),
                       std::move(link), button(kChainLink, "Insert page link", [editor, link_input] {
                         const std::string title = link_input.peek();
                         editor.with_mut([&](NotesEditor& e) { e.insert_page_link(title); });
                         // Runs after the insert, so that the new link is already on the page when
                         // links are resolved.
                         editor.with_mut([](NotesEditor& e) { e.resolve_links(); });
                       })}));

  out.push_back(group(
      "Freeform",
      {button(kSquareOutline, "Text container", op(editor, [](NotesEditor& e) { e.insert_text_container(); })),
       button(kShapes, "Shape", op(editor, [](NotesEditor& e) { e.insert_shape(); })),
       button(kBarChart, "Floating chart",
              [editor, status] {
                editor.with_mut([](NotesEditor& e) { e.insert_chart_object(ChartModel::sample_column("Float")); });
                // Opens the Format pane, which the status text below points to. pane_tab is stored
                // as a byte, hence the cast.
                editor.with_mut([](NotesEditor& e) { e.pane_tab = static_cast<std::uint8_t>(RightTab::Format); });
                status.set("Chart inserted \u2014 drag to move, edit in Format");
              }),
       button(kFrontLayer, "Bring to front", op(editor, [](NotesEditor& e) { e.bring_to_front(); })),
       button(kTrashCan, "Delete objects", op(editor, [](NotesEditor& e) { e.delete_selected_objects(); }))}));

  // The exports here look at the workspace through peek at click time, so they take its state at
  // that moment and not the one last drawn. Print / PDF starts no download in its handler: it
  // places the generated HTML in print_html.
  out.push_back(group(
      "File",
      {button(kSave, "Download .note",
              [editor, file_status] {
                // The result holds either the bytes or an error. On failure the error text is
                // shown and no download starts.
                auto bytes = io::export_note(editor.peek().workspace);
                if (!bytes) {
                  file_status.set("Export failed: " + bytes.error().text());
                  return;
                }
                trigger_download("workspace.note", *bytes, "application/zip");
                // The size is that of the packed file, not of the notes' text.
                file_status.set("Exported .note (" + std::to_string(bytes->size()) + " bytes)");
              }),
       button(kUploadArrow, "Paste base64 not supported \u2014 use Import seed",
              [editor, file_status, ledger = ui_runtime::try_use_context<QuietLedger>().value_or(nullptr)] {
                // Writes the workspace to .note bytes and reads them back. A failure at either
                // step returns early and leaves the editor as it was.
                auto bytes = io::export_note(editor.peek().workspace);
                if (!bytes) return;
                auto ws = io::import_note(*bytes);
                if (!ws) return;
                // The whole editor is replaced, not just the workspace, so zoom, ink settings and
                // the chosen pane also start again from what make sets.
                editor.with_mut([&](NotesEditor& e) { e = NotesEditor::make(std::move(*ws)); });
                // What the ledger recorded belongs to the replaced editor and says nothing about
                // the new one. The ledger was looked up during render and captured, and it may be
                // null.
                if (ledger) ledger->clear();
                file_status.set("Reloaded via .note round-trip");
              }),
       button(kDocumentLines, "Export Markdown",
              [editor, file_status] {
                export_text_file(editor, file_status, io::TextExportFormat::Markdown, "notes.md", "text/markdown",
                                 "Markdown exported");
              }),
       button(kDocumentLines, "Export HTML",
              [editor, file_status] {
                export_text_file(editor, file_status, io::TextExportFormat::Html, "notes.html", "text/html",
                                 "HTML exported");
              }),
       button(kDocumentLines, "Export plain",
              [editor, file_status] {
                export_text_file(editor, file_status, io::TextExportFormat::PlainText, "notes.txt", "text/plain",
                                 "Plain text exported");
              }),
       button(kPrinter, "Print / PDF",
              [editor, print_html] { print_html.set(io::export_print_html(editor.peek().workspace)); })}));
  return ui_runtime::fragment(std::move(out));
}

Element draw_tab(const Editor& editor, const Styles& st) {
  std::vector<Element> out;
  out.push_back(group("Mode", {toggle(kScribble, "Draw mode", st.ink_mode, [editor] {
                        // The current mode is read into a local first, so the edit does not depend
                        // on the state drawn when the button was made.
                        const bool on = editor.peek().ink_mode;
                        editor.with_mut([&](NotesEditor& e) { e.ink_mode = !on; });
                      })}));
  out.push_back(group(
      "Tools",
      {toggle(kPencil, "Pen", st.tool == nm::InkTool::Pen,
              [editor] {
                // Choosing a tool also turns ink mode on, so there is no need to press Draw mode
                // as well. Colour and width stay as they are.
                editor.with_mut([](NotesEditor& e) { e.ink_tool = nm::InkTool::Pen; });
                editor.with_mut([](NotesEditor& e) { e.ink_mode = true; });
              }),
       toggle(kHighlighter, "Highlighter", st.tool == nm::InkTool::Highlighter,
              [editor] {
                editor.with_mut([](NotesEditor& e) { e.ink_tool = nm::InkTool::Highlighter; });
                // The highlighter brings its own colour and a width of 12. Both are the shared ink
                // settings, so the two inputs under Style show them after the next render.
                editor.with_mut([](NotesEditor& e) { e.ink_color = "#FFE066"; });
                editor.with_mut([](NotesEditor& e) { e.ink_width = 12.0f; });
                editor.with_mut([](NotesEditor& e) { e.ink_mode = true; });
              }),
       toggle(kPencilOff, "Eraser", st.tool == nm::InkTool::Eraser, [editor] {
         editor.with_mut([](NotesEditor& e) { e.ink_tool = nm::InkTool::Eraser; });
         editor.with_mut([](NotesEditor& e) { e.ink_mode = true; });
       })}));
  Element color = h("input");
  color.attr("type", StaticText("color")).value(st.color).on("input", [editor](Event& e) {
    const std::string v = e.form().value;
    // The value was copied out of the event above, and the input is redrawn from ink_color through
    // Styles.
    editor.with_mut([&](NotesEditor& w) { w.ink_color = v; });
  });
  Element width = h("input");
  width.cls(StaticText("w-16"))
      .attr("type", StaticText("range"))
      .attr("min", StaticText("1"))
      .attr("max", StaticText("24"))
      .value(office_ui::numbers::shortest_f32(st.width))
      .on("input", [editor](Event& e) {
        const std::string v = e.form().value;
        char* end = nullptr;
        const float w = std::strtof(v.c_str(), &end);
        // Takes the width only if the whole text is a number: "12" passes, while "12px" stops at p
        // and is dropped, as is an empty string. There is no clamping here; the limits of 1 and 24
        // are those of the range input.
        if (v.empty() || end == v.c_str() || *end != '\0') return;
        editor.with_mut([&](NotesEditor& ed) { ed.ink_width = w; });
      });
  out.push_back(group("Style", {std::move(color), std::move(width),
                                button(kTrashLines, "Clear all strokes", op(editor, [](NotesEditor& e) { e.clear_ink(); }))}));
  return ui_runtime::fragment(std::move(out));
}

Element review_tab(const Editor& editor) {
  using K = nm::TagKind::Kind;
  std::vector<Element> tags;
  // One button per kind, in this order. The kind is captured by value because the loop variable is
  // gone by the time of a click.
  for (K k : {K::ToDo, K::Important, K::Question, K::Idea, K::Critical}) {
    const nm::TagKind kind = nm::TagKind::of(k);
    tags.push_back(button(kTagLabel, "Tag block: " + kind.label(),
                          op(editor, [kind](NotesEditor& e) { e.tag_current_block(kind); })));
  }
  // Tags the page as a whole, unlike the buttons above, which tag the current block.
  tags.push_back(button(kBookmark, "Important on page",
                        op(editor, [](NotesEditor& e) { e.tag_page(nm::TagKind::of(K::Important)); })));
  std::vector<Element> out;
  out.push_back(group("Tags", std::move(tags)));
  // Both buttons only switch the right pane; they change no notes.
  out.push_back(group(
      "Comments",
      {button(kComment, "Show comments",
              op(editor, [](NotesEditor& e) { e.pane_tab = static_cast<std::uint8_t>(RightTab::Notes); })),
       button(kTagLabel, "Tag summary",
              op(editor, [](NotesEditor& e) { e.pane_tab = static_cast<std::uint8_t>(RightTab::Tags); }))}));
  return ui_runtime::fragment(std::move(out));
}

Element view_tab(const Editor& editor) {
  std::vector<Element> out;
  out.push_back(group(
      "Zoom",
      {button(kZoomOut, "Zoom out",
              [editor] {
                const std::uint32_t z = editor.peek().zoom;
                // Steps down by 10 with a floor of 50. zoom is unsigned, so a value under 10 is
                // taken as 0 first; 5 - 10 would wrap to about 4.29 billion and pass the floor.
                // From 55 the step gives 45, which becomes 50.
                editor.with_mut([&](NotesEditor& e) { e.zoom = std::max<std::uint32_t>(z < 10 ? 0 : z - 10, 50); });
              }),
       button(kZoomIn, "Zoom in",
              [editor] {
                const std::uint32_t z = editor.peek().zoom;
                // Steps up by 10 with a ceiling of 200: 195 gives 205, which becomes 200.
                editor.with_mut([&](NotesEditor& e) { e.zoom = std::min<std::uint32_t>(z + 10, 200); });
              }),
       button(kSearch, "Reset zoom", op(editor, [](NotesEditor& e) { e.zoom = 100; }))}));
  out.push_back(group("Nav", {button(kBook, "Add notebook", op(editor, [](NotesEditor& e) { e.add_notebook("New notebook"); })),
                              button(kFolder, "Add section", op(editor, [](NotesEditor& e) { e.add_section("New section"); })),
                              button(kFolderStar, "Add section group",
                                     op(editor, [](NotesEditor& e) { e.add_section_group("New group"); }))}));
  return ui_runtime::fragment(std::move(out));
}

// CRC-32 of the PNG chunk type and data.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // Starting from all ones and inverting at the end are both part of the PNG checksum; readers
  // reject a chunk if either is left out.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    c ^= b;
    // Handles one bit per step, lowest first. 0u - (c & 1u) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t x : bytes) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Highest byte first, the order PNG and zlib use for their 32-bit numbers.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Lowest byte first, as WAV headers and deflate lengths need. With four bytes, 836 (0x344) becomes
// 44 03 00 00. Bits above the given byte count are dropped.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends length, type, data and checksum. The length counts the data alone, but the checksum
// covers type and data, which is why the two are joined in body first. type must have at least
// four characters.
void png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(body));
}

}  // namespace

// A valid 1 x 1 image built by hand: signature, then IHDR, IDAT and IEND in the order PNG
// requires.
std::vector<std::uint8_t> demo_png() {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  // Width, then height, one pixel each. With the five bytes added below, the header has the 13
  // bytes PNG demands.
  put_be32(ihdr, 1);
  put_be32(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  png_chunk(out, "IHDR", ihdr);
  // One scan line: filter 0, then red; stored in one uncompressed deflate block.
  const std::vector<std::uint8_t> raw = {0, 255, 0, 0};
  // Two bytes of zlib header, then a byte marking a stored block that is also the last one.
  std::vector<std::uint8_t> z = {0x78, 0x01, 0x01};
  put_le(z, static_cast<std::uint32_t>(raw.size()), 2);
  // A stored block repeats its length with all bits inverted as a check: 4 is written as 04 00,
  // then FB FF.
  put_le(z, static_cast<std::uint32_t>(~raw.size() & 0xFFFF), 2);
  z.insert(z.end(), raw.begin(), raw.end());
  // The zlib checksum is taken over the uncompressed bytes and, unlike the block lengths, stored
  // high byte first.
  put_be32(z, adler32(raw));
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}

// A tenth of a second of silence: 800 one-byte samples at 8000 per second. The sizes are written
// as constants, so a change to the clip's length must be carried into all of them.
std::vector<std::uint8_t> demo_wav() {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
  // Counts the bytes after this field: 4 for WAVE, 8 + 16 for the format chunk and 8 + 800 for the
  // data chunk, 836 in all. The whole file is 844 bytes.
  put_le(out, 836, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // Size of the format chunk's body, the six fields that follow.
  put_le(out, 16, 4);
  put_le(out, 1, 2);     // PCM
  put_le(out, 1, 2);     // one channel
  put_le(out, 8000, 4);  // samples per second
  // Sample rate times block align, 8000 * 1; it has to change along with either of them.
  put_le(out, 8000, 4);  // bytes per second
  put_le(out, 1, 2);     // block align
  put_le(out, 8, 2);     // bits per sample
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le(out, 800, 4);
  // Eight-bit WAV samples are unsigned, so silence is the midpoint 128 and not 0.
  out.insert(out.end(), 800, 128);
  return out;
}

Element ribbon_body(std::size_t tab, const Editor& editor, const Text& status, const Text& equation_input,
                    const Text& link_input, const Text& file_status, const Text& print_html) {
  const NotesEditor& ed = editor.read();
  // Filled by position, so the order here must match the fields of Styles. The first four are all
  // bool, and swapping them would still compile.
  const Styles st{ed.typing_style.bold, ed.typing_style.italic, ed.typing_style.underline, ed.ink_mode,
                  ed.ink_tool, ed.ink_color, ed.ink_width};
  switch (tab) {
    case 0:
      return home_tab(editor, status, st);
    case 1:
      return insert_tab(editor, status, equation_input, link_input, file_status, print_html);
    case 2:
      return draw_tab(editor, st);
    case 3:
      return review_tab(editor);
    // Index 4 and anything above it show the View tab, so an index out of range still draws
    // something.
    default:
      return view_tab(editor);
  }
}

}  // namespace office_ui::hosts::notes
