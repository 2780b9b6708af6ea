#pragma once
// The note bundle (a ZIP of a manifest, one JSON file per notebook, an asset
// index and the asset files) and the text exports of a workspace.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "office/notes/model.hpp"

namespace office::notes::io {

inline constexpr std::string_view kFormatId = "amber-lantern-works.note";
// Limits on what one bundle may inflate to.
inline constexpr std::uint64_t kMaxJsonEntry = std::uint64_t{256} << 20;
// The manifest, the notebooks and the asset index together.
inline constexpr std::uint64_t kMaxJsonTotal = kMaxJsonEntry;
inline constexpr std::uint64_t kMaxAssetEntry = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxAssetTotal = std::uint64_t{2} << 30;
inline constexpr std::size_t kMaxIdBytes = 200;

struct NotesIoError {
  enum class Kind : std::uint8_t { Format, Json, Zip, Io };
  Kind kind = Kind::Format;
  std::string message;  // without the variant's prefix

  // "json: ", "zip: " or "io: " and the message; a Format error's message alone.
  std::string text() const;
};

std::expected<model::Bytes, NotesIoError> export_note(const model::NotesWorkspace& ws);
std::expected<model::NotesWorkspace, NotesIoError> import_note(const model::Bytes& bytes);

// Whether an id can stand as one segment of an entry name.
bool safe_entry_id(std::string_view id);

enum class TextExportFormat : std::uint8_t { Markdown, Html, PlainText };

std::string export_text(const model::NotesWorkspace& ws, TextExportFormat format);
std::string export_html(const model::NotesWorkspace& ws);
std::string export_print_html(const model::NotesWorkspace& ws);
// "&", "<", ">" and '"' as entities.
std::string esc(std::string_view s);

}  // namespace office::notes::io
