#pragma once
// The office apps by file extension: the one door between stored files and
// the office editors. A file's name alone picks the app and the format; its
// bytes become the app's live editor state, and that state becomes bytes
// again in the format the name asks for. Nothing here reads or writes files
// or keeps state besides the fixed table.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "office/notes/edit.hpp"
#include "office/slides/editor.hpp"
#include "office/spreadsheet/workbook.hpp"
#include "office/word/edit.hpp"

namespace office::apps {

using Bytes = std::vector<std::uint8_t>;

// The eight apps; the order is also their numeric code.
enum class AppKind : std::uint8_t { Word = 0, Sheet = 1, Slides = 2, Notes = 3, Image = 4, Video = 5, Audio = 6, Pdf = 7 };

// A file that is only shown, never edited.
struct MediaFile {
  // The file's own name: what follows the last "/" of the name opened.
  std::string name;
  Bytes bytes;

  bool operator==(const MediaFile&) const = default;
};

// The live state of one opened file, one alternative per app kind in the
// kinds' order (the four media kinds each hold a MediaFile).
struct OpenedDocument {
  std::variant<edit::Editor, spreadsheet::SpreadsheetWorkbook, slides::SlideEditor, notes::edit::NotesEditor,
               MediaFile, MediaFile, MediaFile, MediaFile>
      value;

  AppKind kind() const { return static_cast<AppKind>(value.index()); }

  static OpenedDocument word(office::edit::Editor editor);
  static OpenedDocument sheet(office::spreadsheet::SpreadsheetWorkbook workbook);
  static OpenedDocument slides(office::slides::SlideEditor editor);
  static OpenedDocument notes(office::notes::edit::NotesEditor editor);
  // `kind` is one of the four media kinds.
  static OpenedDocument media(AppKind kind, MediaFile file);

  // The alternative of that kind, or null.
  edit::Editor* as_word() { return std::get_if<0>(&value); }
  const edit::Editor* as_word() const { return std::get_if<0>(&value); }
  spreadsheet::SpreadsheetWorkbook* as_sheet() { return std::get_if<1>(&value); }
  const spreadsheet::SpreadsheetWorkbook* as_sheet() const { return std::get_if<1>(&value); }
  slides::SlideEditor* as_slides() { return std::get_if<2>(&value); }
  const slides::SlideEditor* as_slides() const { return std::get_if<2>(&value); }
  notes::edit::NotesEditor* as_notes() { return std::get_if<3>(&value); }
  const notes::edit::NotesEditor* as_notes() const { return std::get_if<3>(&value); }
  // The media file of any of the four media kinds, or null.
  const MediaFile* as_media() const;
};

class OpenError {
 public:
  enum class Kind : std::uint8_t { NoAppForType, LoadFailed, SaveFailed, DocumentTypeMismatch };

  // The extension looked up, or "(none)".
  static OpenError no_app_for_type(std::string extension) { return {Kind::NoAppForType, std::move(extension)}; }
  static OpenError load_failed(std::string message) { return {Kind::LoadFailed, std::move(message)}; }
  static OpenError save_failed(std::string message) { return {Kind::SaveFailed, std::move(message)}; }
  static OpenError document_type_mismatch() { return {Kind::DocumentTypeMismatch, {}}; }

  Kind kind() const { return kind_; }
  // What the variant carries (the extension or the message).
  const std::string& detail() const { return detail_; }
  // "no app for type: ", "load failed: " or "save failed: " and what it
  // carries; "document type mismatch".
  std::string text() const;
  friend bool operator==(const OpenError&, const OpenError&) = default;

 private:
  OpenError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <typename T>
using OpenResult = std::expected<T, OpenError>;

using LoadFn = OpenResult<OpenedDocument> (*)(const Bytes& bytes, std::string_view name);
using SaveFn = OpenResult<Bytes> (*)(const OpenedDocument& document, std::string_view name);

struct AppEntry {
  // Lower case, each with its leading dot.
  std::vector<std::string_view> extensions;
  LoadFn load = nullptr;
  SaveFn save = nullptr;
  AppKind kind = AppKind::Word;
};

struct Opened {
  AppKind kind;
  OpenedDocument document;
};

struct AppRegistry {
  std::vector<AppEntry> apps;

  // The eight built-in apps; built afresh on every call.
  static AppRegistry builtin();
  OpenResult<Opened> open(std::string_view name, const Bytes& bytes) const;
  OpenResult<Bytes> save(std::string_view name, const OpenedDocument& document) const;

 private:
  // The app whose list holds the name's extension, or the error naming it.
  OpenResult<const AppEntry*> find(std::string_view name) const;
};

// The text from the last "." of the name's last "/"-separated part, dot
// included, ASCII letters lowered; none without a ".".
std::optional<std::string> extension_of(std::string_view name);

// The apps' own functions.
OpenResult<OpenedDocument> load_word(const Bytes& bytes, std::string_view name);
OpenResult<Bytes> save_word(const OpenedDocument& document, std::string_view name);
OpenResult<OpenedDocument> load_sheet(const Bytes& bytes, std::string_view name);
OpenResult<Bytes> save_sheet(const OpenedDocument& document, std::string_view name);
OpenResult<OpenedDocument> load_slides(const Bytes& bytes, std::string_view name);
OpenResult<Bytes> save_slides(const OpenedDocument& document, std::string_view name);
OpenResult<OpenedDocument> load_notes(const Bytes& bytes, std::string_view name);
OpenResult<Bytes> save_notes(const OpenedDocument& document, std::string_view name);
OpenResult<OpenedDocument> load_image(const Bytes& bytes, std::string_view name);
OpenResult<OpenedDocument> load_video(const Bytes& bytes, std::string_view name);
OpenResult<OpenedDocument> load_audio(const Bytes& bytes, std::string_view name);
OpenResult<OpenedDocument> load_pdf(const Bytes& bytes, std::string_view name);
OpenResult<Bytes> save_media_readonly(const OpenedDocument& document, std::string_view name);

// Where bytes stop being well-formed UTF-8: "invalid utf-8 sequence of N
// bytes from index I", or "incomplete utf-8 byte sequence from index I" at
// the end; none for well-formed text.
std::optional<std::string> utf8_fault(std::string_view text);

}  // namespace office::apps
