#pragma once
// The explorer's plain values: one file or folder as the views show it, its
// kind and size text, the folder tree built from a flat list of folder
// paths, the sync badge's state, what the preview pane shows, the records
// the views report, and the name rules of the explorer's dialogs. Nothing
// here touches the runtime or a volume.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlora_ui/data/icon_kind.hpp"
#include "parlora_ui/explorer/file_kind.hpp"
#include "parlora_ui/volume/entry.hpp"
#include "parlora_ui/volume/search.hpp"

namespace parlora_ui::explorer {

enum class ExplorerItemKind : std::uint8_t {
  Folder = 0, File = 1, Image = 2, Text = 3, Pdf = 4, Audio = 5, Video = 6, Archive = 7
};

// The list's type column and the icon of an item without a thumbnail.
std::string_view item_kind_label(ExplorerItemKind kind);
IconKind item_kind_icon(ExplorerItemKind kind);
// Image, PDF, audio and video: what quick look and the lightbox show.
bool is_media(ExplorerItemKind kind);

struct ExplorerItem {
  std::string id;  // the full path in the volume
  std::string name;
  ExplorerItemKind kind = ExplorerItemKind::File;
  std::optional<std::uint64_t> size;
  std::optional<std::string> thumbnail;
  std::optional<std::string> modified;
  friend bool operator==(const ExplorerItem&, const ExplorerItem&) = default;
};

// By the last extension of the name, ASCII letters lowered; never Folder.
// An item's size text is `format_size` (beside `file_kind`).
ExplorerItemKind kind_from_name(std::string_view name);

// Folders first, then zip archives, then the rest, each by name bytes; stable.
void sort_items(std::vector<ExplorerItem>& items);
// The entries of the folder at `folder` as items, in explorer order.
std::vector<ExplorerItem> entries_to_items(std::string_view folder, const std::vector<volume::DirEntry>& entries);
// Search hits as items named by their path, in explorer order.
std::vector<ExplorerItem> hits_to_items(const std::vector<volume::SearchHit>& hits);

struct FolderTreeNode {
  std::string id;  // the path from the root, no surrounding "/"; empty for the root
  std::string name;
  std::vector<FolderTreeNode> children;
  friend bool operator==(const FolderTreeNode&, const FolderTreeNode&) = default;

  // Every path brings in its ancestors; doubled and surrounding slashes fold
  // into one node; children stand in the byte order of the whole paths.
  static FolderTreeNode from_paths(std::string root_label, const std::vector<std::string>& paths);
};

struct SyncState {
  enum class Kind : std::uint8_t { Idle, Checking, Syncing, Synced, Error, Conflict };
  Kind kind = Kind::Idle;
  std::string text;  // the detail of Synced, the message of Error

  static SyncState idle() { return {}; }
  static SyncState syncing() { return {Kind::Syncing, {}}; }
  static SyncState synced(std::string detail) { return {Kind::Synced, std::move(detail)}; }
  static SyncState error(std::string message) { return {Kind::Error, std::move(message)}; }
  std::string label() const;
  friend bool operator==(const SyncState&, const SyncState&) = default;
};

enum class ExplorerViewMode : std::uint8_t { Grid = 0, Details = 1, ListPreview = 2 };

struct BreadcrumbSegment {
  std::string label;
  std::string path;
  friend bool operator==(const BreadcrumbSegment&, const BreadcrumbSegment&) = default;
};

// A preview reads a bounded prefix: a text shows its first MiB, and a media
// file past 32 MiB is not previewed (its data URL would hold it whole, in
// this process and in the page's).
inline constexpr std::size_t kTextPreviewLimit = std::size_t{1} << 20;
inline constexpr std::uint64_t kMediaPreviewLimit = std::uint64_t{32} << 20;
inline constexpr const char* kTextPreviewCutNote = "Preview shows the first 1 MiB";

struct ExplorerPreview {
  enum class Kind : std::uint8_t { None, Image, Video, Audio, Pdf, Text, Unsupported, TooLarge };
  Kind kind = Kind::None;
  std::string content;  // the media URL, or the text of a Text preview
  std::string name;
  ExplorerItemKind item_kind = ExplorerItemKind::File;  // of an Unsupported or TooLarge preview
  std::string note;         // under the name: that a Text preview is cut
  std::uint64_t size = 0;   // of a TooLarge preview's file

  static ExplorerPreview none() { return {}; }
  static ExplorerPreview media(Kind kind, std::string url, std::string name) {
    return {kind, std::move(url), std::move(name), ExplorerItemKind::File, {}, 0};
  }
  static ExplorerPreview text(std::string text, std::string name) {
    return {Kind::Text, std::move(text), std::move(name), ExplorerItemKind::File, {}, 0};
  }
  static ExplorerPreview unsupported(std::string name, ExplorerItemKind kind) {
    return {Kind::Unsupported, {}, std::move(name), kind, {}, 0};
  }
  static ExplorerPreview too_large(std::string name, ExplorerItemKind kind, std::uint64_t size) {
    return {Kind::TooLarge, {}, std::move(name), kind, {}, size};
  }
  friend bool operator==(const ExplorerPreview&, const ExplorerPreview&) = default;
};

// Whether a file's first 512 bytes read as text: no zero byte and valid
// UTF-8, where a character cut by the 512-byte limit still counts.
bool looks_like_text(std::span<const std::uint8_t> bytes);
// The preview of a text or other file from its bytes: Text (invalid
// sequences replaced) or Unsupported. When the bytes are a file's cut
// prefix, a character the cut splits is dropped and the preview says it
// shows the first MiB.
ExplorerPreview text_or_unsupported(std::string name, ExplorerItemKind kind, std::span<const std::uint8_t> bytes,
                                    bool cut = false);

struct SelectClick {
  std::string id;
  bool toggle = false;  // Ctrl or Meta
  bool range = false;   // Shift
  friend bool operator==(const SelectClick&, const SelectClick&) = default;
};

struct MarqueeSelect {
  std::vector<std::string> ids;  // never empty
  bool additive = false;
  friend bool operator==(const MarqueeSelect&, const MarqueeSelect&) = default;
};

struct MoveRequest {
  std::string source_id;
  std::string target_dir;
  friend bool operator==(const MoveRequest&, const MoveRequest&) = default;
};

struct DroppedFile {
  std::string name;
  std::vector<std::uint8_t> content;
  friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};

struct OpenWithChoice {
  std::string key;
  std::string label;
  static OpenWithChoice make(std::string key, std::string label) { return {std::move(key), std::move(label)}; }
  friend bool operator==(const OpenWithChoice&, const OpenWithChoice&) = default;
};

struct ExplorerContextAction {
  enum class Kind : std::uint8_t { Open, OpenWith, Compress, Download, Rename, Delete, NewFile, NewFolder, Restore, EmptyTrash };
  Kind kind = Kind::Open;
  std::string app_key;  // of OpenWith
  friend bool operator==(const ExplorerContextAction&, const ExplorerContextAction&) = default;
};

struct OpenFileRequest {
  std::string path;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> app_key;
  bool read_only = false;
  friend bool operator==(const OpenFileRequest&, const OpenFileRequest&) = default;
};

// The name the new-file dialog shows after the type moved from one with
// `old_ext` to one with `new_ext`.
std::string apply_extension(std::string_view name, std::string_view old_ext, std::string_view new_ext);

// A name the explorer's dialogs accept as one entry of the current folder:
// not empty after trimming, no "/", no NUL, not "." or "..". The trimmed
// name, or none.
std::optional<std::string> valid_entry_name(std::string_view typed);

// A number as CSS writes it: the shortest form that reads back, without an
// exponent ("12", "12.5").
std::string css_number(double value);

// The ids a marquee hit test answered: a JSON array of texts, read
// strictly; anything else gives none.
std::vector<std::string> parse_hit_ids(std::string_view json);

}  // namespace parlora_ui::explorer
