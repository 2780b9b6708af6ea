#pragma once
// The payload with which an opened office file reaches its app host: text
// for the text kinds, file bytes for the ZIP kinds, the media file for the
// viewer. Made from the registry's opened document, which it consumes: the
// hosts build their own editor state from the payload.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "office/apps.hpp"

namespace office_ui::hosts {

using Bytes = std::vector<std::uint8_t>;

// The twelve payloads, in this order; each a value whose copies are deep and
// whose equality compares every byte.
struct TextPayload {
  std::string text;
  std::string language;  // "markdown" or "plaintext"
  friend bool operator==(const TextPayload&, const TextPayload&) = default;
};
struct WordTextPayload {
  std::string text;
  friend bool operator==(const WordTextPayload&, const WordTextPayload&) = default;
};
struct DocxPayload {
  Bytes bytes;
  friend bool operator==(const DocxPayload&, const DocxPayload&) = default;
};
struct SheetCsvPayload {
  std::string text;
  friend bool operator==(const SheetCsvPayload&, const SheetCsvPayload&) = default;
};
struct SheetJsonPayload {
  std::string text;
  friend bool operator==(const SheetJsonPayload&, const SheetJsonPayload&) = default;
};
struct XlsxPayload {
  Bytes bytes;
  friend bool operator==(const XlsxPayload&, const XlsxPayload&) = default;
};
struct PptxPayload {
  Bytes bytes;
  friend bool operator==(const PptxPayload&, const PptxPayload&) = default;
};
struct NotePayload {
  Bytes bytes;
  friend bool operator==(const NotePayload&, const NotePayload&) = default;
};
struct ImagePayload {
  office::apps::MediaFile file;
  friend bool operator==(const ImagePayload&, const ImagePayload&) = default;
};
struct VideoPayload {
  office::apps::MediaFile file;
  friend bool operator==(const VideoPayload&, const VideoPayload&) = default;
};
struct AudioPayload {
  office::apps::MediaFile file;
  friend bool operator==(const AudioPayload&, const AudioPayload&) = default;
};
struct PdfPayload {
  office::apps::MediaFile file;
  friend bool operator==(const PdfPayload&, const PdfPayload&) = default;
};

struct PreparedOpen {
  std::variant<TextPayload, WordTextPayload, DocxPayload, SheetCsvPayload, SheetJsonPayload, XlsxPayload, PptxPayload,
               NotePayload, ImagePayload, VideoPayload, AudioPayload, PdfPayload>
      value;

  // `name` as the drive holds it, `content` the file's bytes as read,
  // `document` what the registry opened from them. The open-as keys "word"
  // (a text file into the word processor) and "text" (a DOCX file into the
  // text editor) count for word documents only, compared exactly. The
  // error is an export's display text.
  static std::expected<PreparedOpen, std::string> from_open(std::string_view name, std::span<const std::uint8_t> content,
                                                            office::apps::OpenedDocument document,
                                                            std::optional<std::string_view> open_as);

  friend bool operator==(const PreparedOpen&, const PreparedOpen&) = default;
};

}  // namespace office_ui::hosts
