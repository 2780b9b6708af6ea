/*
 * Chooses an application by a file name's extension and turns raw bytes into an editable document
 * and back. AppRegistry::open finds the entry for the name and runs its loader, which wraps the
 * parsed result in an OpenedDocument. AppRegistry::save looks the entry up again from the name
 * given at that time, refuses a document of another kind, then runs the entry's saver. Media files
 * are kept as raw bytes and cannot be saved. Failures travel as OpenError values inside the
 * results, with the parsers' and exporters' own messages as detail.
 */
#include "office/apps.hpp"

#include <algorithm>

#include "office/notes/io.hpp"
#include "office/slides/pptx.hpp"
#include "office/word/docx.hpp"
#include "support/json.hpp"

namespace office::apps {

namespace {

// Only A to Z change, whatever the locale; bytes of multi-byte characters pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only '/' separates directories; a backslash counts as part of the name. The result points into
// the argument and must not outlive it.
std::string_view base_name(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A name without an extension gives an empty optional, which equals no text, so the answer is then
// false.
bool extension_is(std::string_view name, std::string_view ext) { return extension_of(name) == ext; }

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The bytes as text, or the load failure that names the first fault.
OpenResult<std::string_view> utf8_text(const Bytes& bytes) {
  // The view borrows the caller's bytes, so they must stay alive for as long as the returned text
  // is used.
  const std::string_view text = as_text(bytes);
  if (auto fault = utf8_fault(text)) return std::unexpected(OpenError::load_failed(*fault));
  return text;
}

// Never fails: the bytes are copied without a look at their content, and only the last component
// of the path is kept as the name.
OpenResult<OpenedDocument> load_media(AppKind kind, const Bytes& bytes, std::string_view name) {
  return OpenedDocument::media(kind, MediaFile{std::string(base_name(name)), bytes});
}

// The shape is checked before the workbook sees the text: valid UTF-8, valid JSON, an object at
// the top, and an array for each sheet. The parsed value serves only for these checks, since
// import_json receives the text itself.
OpenResult<spreadsheet::SpreadsheetWorkbook> load_sheet_json(const Bytes& bytes) {
  auto text = utf8_text(bytes);
  if (!text) return std::unexpected(text.error());
  auto doc = support::parse_json(*text);
  if (!doc) return std::unexpected(OpenError::load_failed(doc.error().text()));
  if (!doc->is_object()) return std::unexpected(OpenError::load_failed("expected JSON object of sheets"));
  for (const auto& [key, rows] : doc->members())
    if (!rows.is_array()) return std::unexpected(OpenError::load_failed("sheet must be array of rows"));
  spreadsheet::SpreadsheetWorkbook book;
  if (auto r = book.import_json(*text); !r) return std::unexpected(OpenError::load_failed(r.error().text()));
  return book;
}

}  // namespace

// The variant is filled by position, not by type, because slots 4 to 7 all hold a MediaFile and
// the type alone could not tell them apart. These numbers must stay in step with the variant's
// declaration and with as_media.
OpenedDocument OpenedDocument::word(office::edit::Editor editor) {
  return {decltype(value)(std::in_place_index<0>, std::move(editor))};
}
OpenedDocument OpenedDocument::sheet(office::spreadsheet::SpreadsheetWorkbook workbook) {
  return {decltype(value)(std::in_place_index<1>, std::move(workbook))};
}
OpenedDocument OpenedDocument::slides(office::slides::SlideEditor editor) {
  return {decltype(value)(std::in_place_index<2>, std::move(editor))};
}
OpenedDocument OpenedDocument::notes(office::notes::edit::NotesEditor editor) {
  return {decltype(value)(std::in_place_index<3>, std::move(editor))};
}
// Every kind other than video, audio and PDF lands in slot 4, the image slot, even one that is not
// media. Callers therefore have to pass a media kind.
OpenedDocument OpenedDocument::media(AppKind kind, MediaFile file) {
  switch (kind) {
    case AppKind::Video:
      return {decltype(value)(std::in_place_index<5>, std::move(file))};
    case AppKind::Audio:
      return {decltype(value)(std::in_place_index<6>, std::move(file))};
    case AppKind::Pdf:
      return {decltype(value)(std::in_place_index<7>, std::move(file))};
    default:
      return {decltype(value)(std::in_place_index<4>, std::move(file))};
  }
}

// Null for the four editable kinds in slots 0 to 3. Otherwise the pointer leads into this document
// and lasts only while the document holds that value.
const MediaFile* OpenedDocument::as_media() const {
  switch (value.index()) {
    case 4:
      return &std::get<4>(value);
    case 5:
      return &std::get<5>(value);
    case 6:
      return &std::get<6>(value);
    case 7:
      return &std::get<7>(value);
    default:
      return nullptr;
  }
}

// A type mismatch leaves the switch for the last return and ignores the detail; the other kinds
// put it after their prefix.
std::string OpenError::text() const {
  switch (kind_) {
    case Kind::NoAppForType:
      return "no app for type: " + detail_;
    case Kind::LoadFailed:
      return "load failed: " + detail_;
    case Kind::SaveFailed:
      return "save failed: " + detail_;
    case Kind::DocumentTypeMismatch:
      break;
  }
  return "document type mismatch";
}

// The dot stays in the result and only the last one counts: "a/Plan.v2.DOCX" gives ".docx".
// Directories are cut off first, so "v1.2/readme" has no extension, while ".note" is all
// extension.
std::optional<std::string> extension_of(std::string_view name) {
  const std::string_view base = base_name(name);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return lower_ascii(base.substr(dot));
}

// Walks the text one sequence at a time and returns a message for the first fault, or nothing if
// all of it is valid. Empty text is valid.
std::optional<std::string> utf8_fault(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // These bounds apply to the second byte only. The narrower ones keep out overlong forms (after
    // E0 and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out, since they could only start overlong forms of ASCII. They end in the
    // last branch, together with stray continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    // The bytes that form a valid start of the sequence, as a decoder
    // reports the length of what it could not take.
    std::size_t good = 1;
    // good counts the bytes accepted so far, the lead byte included. For E2 82 41 it reaches 2
    // before 41 is refused, giving "invalid utf-8 sequence of 2 bytes from index 0". If the text
    // stops after E2 82, the sequence is reported as incomplete instead.
    for (; good < len; ++good) {
      if (i + good >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char b = s[i + good];
      const unsigned char min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
      if (b < min || b > max) {
        return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(i);
      }
    }
    i += len;
  }
  return std::nullopt;
}

AppRegistry AppRegistry::builtin() {
  AppRegistry r;
  // Extensions must be lower case with their dot, because find compares them with the output of
  // extension_of. Each entry's kind must match what its loader produces, or save would refuse the
  // document that open returned. No extension appears twice, so the order of the entries does not
  // matter.
  r.apps = {
      {{".txt", ".md", ".docx"}, &load_word, &save_word, AppKind::Word},
      {{".csv", ".json", ".xlsx"}, &load_sheet, &save_sheet, AppKind::Sheet},
      {{".pptx"}, &load_slides, &save_slides, AppKind::Slides},
      {{".note"}, &load_notes, &save_notes, AppKind::Notes},
      {{".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg"}, &load_image, &save_media_readonly, AppKind::Image},
      {{".mp4", ".webm", ".ogv", ".mov"}, &load_video, &save_media_readonly, AppKind::Video},
      {{".mp3", ".wav", ".ogg", ".m4a", ".flac"}, &load_audio, &save_media_readonly, AppKind::Audio},
      {{".pdf"}, &load_pdf, &save_media_readonly, AppKind::Pdf},
  };
  return r;
}

// The returned pointer leads into apps, so it is valid only while the registry lives and that list
// is unchanged. A name without a dot reports "(none)" as its type.
OpenResult<const AppEntry*> AppRegistry::find(std::string_view name) const {
  const std::optional<std::string> ext = extension_of(name);
  if (!ext) return std::unexpected(OpenError::no_app_for_type("(none)"));
  for (const auto& app : apps)
    for (std::string_view e : app.extensions)
      if (e == *ext) return &app;
  return std::unexpected(OpenError::no_app_for_type(*ext));
}

OpenResult<Opened> AppRegistry::open(std::string_view name, const Bytes& bytes) const {
  auto app = find(name);
  if (!app) return std::unexpected(app.error());
  // The name goes along because one loader can serve several formats and picks among them by
  // extension.
  auto loaded = (*app)->load(bytes, name);
  if (!loaded) return std::unexpected(loaded.error());
  return Opened{(*app)->kind, std::move(*loaded)};
}

// The name given here sets the format, not the one the document was opened from: a document read
// from "a.docx" and saved as "a.txt" is written as plain text.
OpenResult<Bytes> AppRegistry::save(std::string_view name, const OpenedDocument& document) const {
  auto app = find(name);
  if (!app) return std::unexpected(app.error());
  // Stops a word document from being saved as ".csv", for example, before any saver runs.
  if (document.kind() != (*app)->kind) return std::unexpected(OpenError::document_type_mismatch());
  return (*app)->save(document, name);
}

// Only ".docx" is read as a package. Every other extension, ".md" included, must be valid UTF-8
// and is imported as plain lines.
OpenResult<OpenedDocument> load_word(const Bytes& bytes, std::string_view name) {
  if (extension_is(name, ".docx")) {
    auto doc = docx::import_docx(bytes);
    if (!doc) return std::unexpected(OpenError::load_failed(doc.error().text()));
    return OpenedDocument::word(edit::Editor(std::move(*doc)));
  }
  auto text = utf8_text(bytes);
  if (!text) return std::unexpected(text.error());
  return OpenedDocument::word(edit::Editor(docx::import_plain_lines(*text)));
}

OpenResult<Bytes> save_word(const OpenedDocument& document, std::string_view name) {
  const edit::Editor* editor = document.as_word();
  // The registry has already compared kinds; this check covers direct calls to the saver.
  if (editor == nullptr) return std::unexpected(OpenError::document_type_mismatch());
  const std::optional<std::string> ext = extension_of(name);
  if (ext == ".docx") {
    auto bytes = docx::export_docx(editor->document, editor->title);
    if (!bytes) return std::unexpected(OpenError::save_failed(bytes.error().text()));
    return std::move(*bytes);
  }
  // Markdown keeps only the heading level: a Title "Plan" followed by a Normal "Hi" becomes "#
  // Plan", a newline and "Hi". Styles other than Title, Heading1 and Heading2 get no mark, and in
  // plain text nothing does.
  const bool markdown = ext == ".md";
  std::string out;
  bool first = true;
  for (const auto& p : editor->document.paragraphs) {
    // Newlines go between paragraphs, not after the last, so a document without paragraphs saves
    // as zero bytes.
    if (!first) out += '\n';
    first = false;
    if (markdown) {
      if (p.style == style::StyleId::Title || p.style == style::StyleId::Heading1) {
        out += "# ";
      } else if (p.style == style::StyleId::Heading2) {
        out += "## ";
      }
    }
    out += p.plain_text();
  }
  return to_bytes(out);
}

OpenResult<OpenedDocument> load_sheet(const Bytes& bytes, std::string_view name) {
  const std::optional<std::string> ext = extension_of(name);
  if (ext == ".json") {
    auto book = load_sheet_json(bytes);
    if (!book) return std::unexpected(book.error());
    return OpenedDocument::sheet(std::move(*book));
  }
  spreadsheet::SpreadsheetWorkbook book;
  // A workbook package is binary, so the UTF-8 check belongs to the CSV branch alone. That branch
  // also takes any extension not named here.
  if (ext == ".xlsx") {
    if (auto r = book.import_xlsx(bytes); !r) return std::unexpected(OpenError::load_failed(r.error().text()));
  } else {
    auto text = utf8_text(bytes);
    if (!text) return std::unexpected(text.error());
    if (auto r = book.import_csv(*text); !r) return std::unexpected(OpenError::load_failed(r.error().text()));
  }
  return OpenedDocument::sheet(std::move(book));
}

OpenResult<Bytes> save_sheet(const OpenedDocument& document, std::string_view name) {
  const spreadsheet::SpreadsheetWorkbook* book = document.as_sheet();
  if (book == nullptr) return std::unexpected(OpenError::document_type_mismatch());
  const std::optional<std::string> ext = extension_of(name);
  // CSV is the fallback here as it is in load_sheet, so a name is written in the format it would
  // be read in.
  const auto format = ext == ".json"   ? spreadsheet::ExportFormat::Json
                      : ext == ".xlsx" ? spreadsheet::ExportFormat::Xlsx
                                       : spreadsheet::ExportFormat::Csv;
  auto bytes = book->export_as(format);
  if (!bytes) return std::unexpected(OpenError::save_failed(bytes.error().text()));
  return std::move(*bytes);
}

OpenResult<OpenedDocument> load_slides(const Bytes& bytes, std::string_view) {
  // The review comments come with the deck, so that a save writes them back.
  auto imported = slides::import_pptx_package(bytes);
  if (!imported) return std::unexpected(OpenError::load_failed(imported.error().text()));
  return OpenedDocument::slides(slides::SlideEditor(std::move(imported->deck), std::move(imported->comments)));
}

OpenResult<Bytes> save_slides(const OpenedDocument& document, std::string_view) {
  const slides::SlideEditor* editor = document.as_slides();
  if (editor == nullptr) return std::unexpected(OpenError::document_type_mismatch());
  // The comments are handed over beside the deck, because the editor holds them apart from it.
  auto bytes = slides::export_pptx(editor->deck, editor->comments);
  if (!bytes) return std::unexpected(OpenError::save_failed(bytes.error().text()));
  return std::move(*bytes);
}

OpenResult<OpenedDocument> load_notes(const Bytes& bytes, std::string_view) {
  auto ws = notes::io::import_note(bytes);
  if (!ws) return std::unexpected(OpenError::load_failed(ws.error().text()));
  return OpenedDocument::notes(notes::edit::NotesEditor::make(std::move(*ws)));
}

OpenResult<Bytes> save_notes(const OpenedDocument& document, std::string_view) {
  const notes::edit::NotesEditor* editor = document.as_notes();
  if (editor == nullptr) return std::unexpected(OpenError::document_type_mismatch());
  auto bytes = notes::io::export_note(editor->workspace);
  if (!bytes) return std::unexpected(OpenError::save_failed(bytes.error().text()));
  return std::move(*bytes);
}

// The registry calls a loader with just bytes and a name, so each media kind needs its own small
// function to supply the kind.
OpenResult<OpenedDocument> load_image(const Bytes& bytes, std::string_view name) {
  return load_media(AppKind::Image, bytes, name);
}
OpenResult<OpenedDocument> load_video(const Bytes& bytes, std::string_view name) {
  return load_media(AppKind::Video, bytes, name);
}
OpenResult<OpenedDocument> load_audio(const Bytes& bytes, std::string_view name) {
  return load_media(AppKind::Audio, bytes, name);
}
OpenResult<OpenedDocument> load_pdf(const Bytes& bytes, std::string_view name) {
  return load_media(AppKind::Pdf, bytes, name);
}

// Gives the media entries a saver to call, so save needs no special case for them. The kind check
// comes first: an image saved under ".mp4" reports a type mismatch, not this message.
OpenResult<Bytes> save_media_readonly(const OpenedDocument&, std::string_view) {
  return std::unexpected(OpenError::save_failed("media viewers are read-only"));
}

}  // namespace office::apps
