#include "office/blank.hpp"

#include "office/notes/io.hpp"
#include "office/slides/pptx.hpp"
#include "office/spreadsheet/workbook.hpp"
#include "office/word/docx.hpp"
#include "office/word/edit.hpp"

namespace office {

namespace model {

Document Document::sample_handbook() {
  const auto para = [](style::StyleId id, std::vector<Run> runs) {
    Paragraph p;
    p.style = id;
    p.runs = std::move(runs);
    return p;
  };
  const auto styled = [](std::string text, bool bold, bool italic) {
    Run r = Run::plain(std::move(text));
    r.bold = bold;
    r.italic = italic;
    return r;
  };
  std::vector<Paragraph> ps;
  ps.push_back(para(style::StyleId::Title, {Run::plain("Quarn Writer Handbook")}));
  ps.push_back(para(style::StyleId::Heading1, {Run::plain("Getting started")}));
  ps.push_back(para(style::StyleId::Normal,
                    {Run::plain("Welcome to the Quarn office studio, where your documents stay on your own devices. "
                                "This handbook covers the ribbon, styles, and navigation. "),
                     styled("Bold ideas", true, false), Run::plain(" and "), styled("italic emphasis", false, true),
                     Run::plain(" are first-class in the document model.")}));
  ps.push_back(para(style::StyleId::Heading2, {Run::plain("Paragraph layout")}));
  ps.push_back(para(style::StyleId::Normal,
                    {Run::plain("Paragraph layout is cached so typing stays responsive. Pages are rendered on demand. "
                                "Enter continues a list, Tab demotes it, and formatting works as your hands expect.")}));
  ps.push_back(para(style::StyleId::Heading2, {Run::plain("What is inside")}));
  ps.push_back(para(style::StyleId::Normal,
                    {Run::plain("Real document formats, track changes, academic references, and agent-ready commands "
                                "belong in later milestones. This seed document exercises paragraphs, styles, and "
                                "basic layout.")}));
  return Document::from_paragraphs(std::move(ps));
}

}  // namespace model

namespace edit {

Editor Editor::sample() {
  Editor e(model::Document::sample_handbook());
  const style::ParagraphStyle& normal = e.styles.get(style::StyleId::Normal);
  e.typing_style = model::RunStyle{normal.font_family, normal.size_pt, normal.bold, normal.italic, normal.underline};
  for (const auto& p : e.document.paragraphs) {
    if (p.style == style::StyleId::Title) {
      e.title = p.plain_text();
      break;
    }
  }
  e.footer = "Confidential";
  return e;
}

}  // namespace edit

namespace blank {

namespace {

template <typename E>
BlankError from(const E& e) {
  return BlankError{std::string(e.text())};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, BlankError> blank_file_bytes(std::string_view kind) {
  if (kind == "text") return std::vector<std::uint8_t>{};
  if (kind == "markdown") {
    constexpr std::string_view kText = "# Untitled\n\n";
    return std::vector<std::uint8_t>(kText.begin(), kText.end());
  }
  if (kind == "word") {
    model::Paragraph empty;
    auto bytes = docx::export_docx(model::Document::from_paragraphs({empty}), "Untitled");
    if (!bytes) return std::unexpected(from(bytes.error()));
    return std::move(*bytes);
  }
  if (kind == "sheet") {
    auto bytes = spreadsheet::SpreadsheetWorkbook().export_as(spreadsheet::ExportFormat::Xlsx);
    if (!bytes) return std::unexpected(from(bytes.error()));
    return std::move(*bytes);
  }
  if (kind == "slides") {
    auto bytes = slides::export_pptx(blank_deck());
    if (!bytes) return std::unexpected(from(bytes.error()));
    return std::move(*bytes);
  }
  if (kind == "notes") {
    auto bytes = notes::io::export_note(blank_notes_workspace());
    if (!bytes) return std::unexpected(from(bytes.error()));
    return std::move(*bytes);
  }
  return std::unexpected(BlankError{"unknown blank kind: " + std::string(kind)});
}

slides::Deck blank_deck() {
  // The slides library's own blank deck is this one: layout 2 places
  // nothing, no transition, no notes.
  return slides::blank_deck();
}

notes::model::NotesWorkspace blank_notes_workspace() {
  namespace nm = notes::model;
  nm::Section section;
  section.id = "sec-1";
  section.title = "Section 1";
  section.color = "#1976d2";
  section.pages.push_back(nm::Page::blank("page-1", "Untitled", 1));
  nm::Notebook notebook;
  notebook.id = "nb-1";
  notebook.title = "Notebook";
  notebook.color = "#5B9BD5";
  notebook.created_at = 1;
  notebook.modified_at = 1;
  notebook.root.push_back(nm::NavNode{std::move(section)});
  nm::NotesWorkspace ws;
  ws.notebooks.push_back(std::move(notebook));
  ws.open_ids = {"nb-1"};
  ws.active = nm::ActivePath{"nb-1", "sec-1", "page-1"};
  return ws;
}

}  // namespace blank

}  // namespace office
