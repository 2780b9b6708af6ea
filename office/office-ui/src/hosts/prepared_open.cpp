#include "office_ui/hosts/prepared_open.hpp"

#include "office/notes/io.hpp"
#include "office/slides/pptx.hpp"
#include "office/word/docx.hpp"
#include "office_ui/monaco/code_editor.hpp"
#include "support/encoding.hpp"

namespace office_ui::hosts {

namespace {

// ZIP packages begin with "PK"; four bytes at the least.
bool looks_like_zip(std::span<const std::uint8_t> content) {
  return content.size() >= 4 && content[0] == 'P' && content[1] == 'K';
}

std::string paragraph_lines(const office::model::Document& document) {
  std::string out;
  for (std::size_t i = 0; i < document.paragraphs.size(); ++i) {
    if (i != 0) out += '\n';
    out += document.paragraphs[i].plain_text();
  }
  return out;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using Result = std::expected<PreparedOpen, std::string>;

Result prepare_word(std::string_view name, const std::string& ext, std::span<const std::uint8_t> content,
                    const office::edit::Editor& editor, std::optional<std::string_view> open_as) {
  if (ext == ".docx") {
    if (open_as == "text") return PreparedOpen{TextPayload{paragraph_lines(editor.document), "plaintext"}};
    if (looks_like_zip(content)) return PreparedOpen{DocxPayload{Bytes(content.begin(), content.end())}};
    auto bytes = office::docx::export_docx(editor.document, editor.title);
    if (!bytes) return std::unexpected(bytes.error().text());
    return PreparedOpen{DocxPayload{std::move(*bytes)}};
  }
  const std::string_view raw = as_text(content);
  std::string text = support::is_valid_utf8(raw) ? std::string(raw) : paragraph_lines(editor.document);
  if (open_as == "word") return PreparedOpen{WordTextPayload{std::move(text)}};
  return PreparedOpen{TextPayload{std::move(text), std::string(office_ui::monaco::language_for_path(name))}};
}

Result prepare_sheet(const std::string& ext, std::span<const std::uint8_t> content,
                     const office::spreadsheet::SpreadsheetWorkbook& book) {
  using office::spreadsheet::ExportFormat;
  if (ext == ".xlsx") {
    if (looks_like_zip(content)) return PreparedOpen{XlsxPayload{Bytes(content.begin(), content.end())}};
    auto bytes = book.export_as(ExportFormat::Xlsx);
    if (!bytes) return std::unexpected(bytes.error().text());
    return PreparedOpen{XlsxPayload{std::move(*bytes)}};
  }
  // The host gets the workbook's own export, not the file's bytes.
  const bool json = ext == ".json";
  auto bytes = book.export_as(json ? ExportFormat::Json : ExportFormat::Csv);
  if (!bytes) return std::unexpected(bytes.error().text());
  std::string text = support::lossy_utf8(as_text(*bytes));
  if (json) return PreparedOpen{SheetJsonPayload{std::move(text)}};
  return PreparedOpen{SheetCsvPayload{std::move(text)}};
}

}  // namespace

std::expected<PreparedOpen, std::string> PreparedOpen::from_open(std::string_view name,
                                                                 std::span<const std::uint8_t> content,
                                                                 office::apps::OpenedDocument document,
                                                                 std::optional<std::string_view> open_as) {
  // The document is consumed: whatever path returns, it goes with this
  // call's frame.
  office::apps::OpenedDocument owned = std::move(document);
  // A name ends in ".docx", in any letter case, exactly when that is its
  // extension.
  const std::string ext = office::apps::extension_of(name).value_or("");
  switch (owned.value.index()) {
    case 0:
      return prepare_word(name, ext, content, std::get<0>(owned.value), open_as);
    case 1:
      return prepare_sheet(ext, content, std::get<1>(owned.value));
    case 2: {
      const auto& editor = std::get<2>(owned.value);
      if (ext == ".pptx" && looks_like_zip(content)) {
        return PreparedOpen{PptxPayload{Bytes(content.begin(), content.end())}};
      }
      // The review comments go with the deck, as a save writes them.
      auto bytes = office::slides::export_pptx(editor.deck, editor.comments);
      if (!bytes) return std::unexpected(bytes.error().text());
      return PreparedOpen{PptxPayload{std::move(*bytes)}};
    }
    case 3: {
      auto bytes = office::notes::io::export_note(std::get<3>(owned.value).workspace);
      if (!bytes) return std::unexpected(bytes.error().text());
      return PreparedOpen{NotePayload{std::move(*bytes)}};
    }
    case 4:
      return PreparedOpen{ImagePayload{std::move(std::get<4>(owned.value))}};
    case 5:
      return PreparedOpen{VideoPayload{std::move(std::get<5>(owned.value))}};
    case 6:
      return PreparedOpen{AudioPayload{std::move(std::get<6>(owned.value))}};
    default:
      return PreparedOpen{PdfPayload{std::move(std::get<7>(owned.value))}};
  }
}

}  // namespace office_ui::hosts
