#pragma once
// The file explorer: the volume explorer that owns the state and runs the
// volume calls, the presentational file explorer with its toolbar,
// breadcrumb, folder tree, tiles, rows, preview pane and context menu, the
// new-file dialog, the mount bar and the sync badge.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/explorer/items.hpp"
#include "parlora_ui/explorer/new_file_kind.hpp"
#include "parlora_ui/volume/backend.hpp"

namespace parlora_ui::components {

using explorer::BreadcrumbSegment;
using explorer::DroppedFile;
using explorer::ExplorerContextAction;
using explorer::ExplorerItem;
using explorer::ExplorerItemKind;
using explorer::ExplorerPreview;
using explorer::ExplorerViewMode;
using explorer::FolderTreeNode;
using explorer::MarqueeSelect;
using explorer::MoveRequest;
using explorer::NewFileKind;
using explorer::OpenFileRequest;
using explorer::OpenWithChoice;
using explorer::SelectClick;
using explorer::SyncState;

// --- The sync badge.
struct SyncIndicatorProps {
  SyncState state;
  friend bool operator==(const SyncIndicatorProps&, const SyncIndicatorProps&) = default;
};
ui_runtime::Element SyncIndicator(const SyncIndicatorProps& props);

// --- Breadcrumb and toolbar.
struct BreadcrumbBarProps {
  std::vector<BreadcrumbSegment> segments;
  ui_runtime::Callback<void(std::string)> on_navigate;
  ui_runtime::Callback<void(std::string)> on_drop_target;
  friend bool operator==(const BreadcrumbBarProps&, const BreadcrumbBarProps&) = default;
};
ui_runtime::Element BreadcrumbBar(const BreadcrumbBarProps& props);

struct ExplorerToolbarProps {
  ExplorerViewMode view_mode = ExplorerViewMode::Grid;
  SyncState sync_state;
  MouseHandler on_create_file;
  MouseHandler on_create_folder;
  ui_runtime::Callback<void(ExplorerViewMode)> on_view_mode;
  std::string search_query;
  ui_runtime::Callback<void(std::string)> on_search;
  // Shown only where files can be added.
  std::optional<MouseHandler> on_upload;
  friend bool operator==(const ExplorerToolbarProps&, const ExplorerToolbarProps&) = default;
};
ui_runtime::Element ExplorerToolbar(const ExplorerToolbarProps& props);

// --- Folder tree.
struct FolderTreeProps {
  FolderTreeNode node;
  std::string active_id;
  ui_runtime::Callback<void(std::string)> on_navigate;
  ui_runtime::Callback<void(std::string)> on_drop_target;
  friend bool operator==(const FolderTreeProps&, const FolderTreeProps&) = default;
};
ui_runtime::Element FolderTree(const FolderTreeProps& props);

struct TreeNodeViewProps {
  FolderTreeNode node;
  std::string active_id;
  std::uint32_t depth = 0;
  ui_runtime::Callback<void(std::string)> on_navigate;
  ui_runtime::Callback<void(std::string)> on_drop_target;
  friend bool operator==(const TreeNodeViewProps&, const TreeNodeViewProps&) = default;
};
ui_runtime::Element TreeNodeView(const TreeNodeViewProps& props);

// --- One item as a tile and as a row.
struct FileGridItemProps {
  ExplorerItem item;
  bool selected = false;
  ui_runtime::Callback<void(std::string)> on_open;
  ui_runtime::Callback<void(SelectClick)> on_select;
  ui_runtime::Callback<void(std::string, double, double)> on_context;
  friend bool operator==(const FileGridItemProps&, const FileGridItemProps&) = default;
};
ui_runtime::Element FileGridItem(const FileGridItemProps& props);

struct FileListRowProps {
  ExplorerItem item;
  bool selected = false;
  ui_runtime::Callback<void(std::string)> on_open;
  ui_runtime::Callback<void(SelectClick)> on_select;
  ui_runtime::Callback<void(std::string, double, double)> on_context;
  friend bool operator==(const FileListRowProps&, const FileListRowProps&) = default;
};
ui_runtime::Element FileListRow(const FileListRowProps& props);

// --- Context menu.
struct MenuItemProps {
  std::string label;
  MouseHandler onclick;
  friend bool operator==(const MenuItemProps&, const MenuItemProps&) = default;
};
ui_runtime::Element MenuItem(const MenuItemProps& props);

struct ExplorerContextMenuProps {
  bool open = false;
  double x = 0;
  double y = 0;
  bool has_target = false;
  std::vector<OpenWithChoice> open_with;
  bool can_compress = false;
  bool can_download = false;
  bool writable = false;
  // In the trash: Restore and Delete permanently on items, Empty trash on
  // the background, and nothing that changes an item in place.
  bool trash = false;
  ui_runtime::Callback<void(ExplorerContextAction)> on_action;
  MouseHandler on_close;
  friend bool operator==(const ExplorerContextMenuProps&, const ExplorerContextMenuProps&) = default;
};
ui_runtime::Element ExplorerContextMenu(const ExplorerContextMenuProps& props);

// --- Preview pane.
struct ExplorerPreviewPaneProps {
  ExplorerPreview preview;
  friend bool operator==(const ExplorerPreviewPaneProps&, const ExplorerPreviewPaneProps&) = default;
};
ui_runtime::Element ExplorerPreviewPane(const ExplorerPreviewPaneProps& props);

// --- New-file dialog.
struct NewFileRequest {
  std::string name;
  std::string key;
  std::vector<std::uint8_t> template_bytes;
  friend bool operator==(const NewFileRequest&, const NewFileRequest&) = default;
};

struct NewFileDialogProps {
  bool open = false;
  std::vector<NewFileKind> kinds;
  ui_runtime::Callback<void(NewFileRequest)> on_create;
  ui_runtime::Callback<void()> on_close;
  friend bool operator==(const NewFileDialogProps&, const NewFileDialogProps&) = default;
};
ui_runtime::Element NewFileDialog(const NewFileDialogProps& props);

// --- Mount bar.
struct VolumeMountBarProps {
  std::string root_label;
  bool allow_mount = false;
  bool is_demo = false;
  std::optional<bool> show_reset;
  std::optional<std::string> status;
  std::string reset_label;
  std::optional<std::string> import_label;
  MouseHandler on_mount;
  MouseHandler on_demo;
  MouseHandler on_import;
  // The folder path typed beside the chooser, and its mount.
  std::string typed_folder;
  ui_runtime::Callback<void(std::string)> on_typed_folder;
  ui_runtime::Callback<void()> on_mount_typed;
  friend bool operator==(const VolumeMountBarProps&, const VolumeMountBarProps&) = default;
};
ui_runtime::Element VolumeMountBar(const VolumeMountBarProps& props);

// --- The presentational explorer.
struct FileExplorerProps {
  std::vector<ExplorerItem> items;
  std::vector<BreadcrumbSegment> path_segments;
  ExplorerViewMode view_mode = ExplorerViewMode::Grid;
  SyncState sync_state;
  std::vector<std::string> selected_ids;
  std::optional<FolderTreeNode> tree;
  std::string tree_active_id;
  ExplorerPreview preview;
  ui_runtime::Callback<void(std::string)> on_open;
  ui_runtime::Callback<void(std::string)> on_navigate;
  ui_runtime::Callback<void(SelectClick)> on_select;
  ui_runtime::Callback<void(ExplorerViewMode)> on_view_mode;
  MouseHandler on_create_file;
  MouseHandler on_create_folder;
  ui_runtime::Callback<void(std::vector<DroppedFile>)> on_drop_files;
  // Files of this computer dropped on the explorer or chosen with Upload,
  // by their paths, to be added to the folder on screen.
  ui_runtime::Callback<void(std::vector<std::string>)> on_add_paths;
  MouseHandler on_upload;
  ui_runtime::Callback<void(MoveRequest)> on_move;
  ui_runtime::Callback<void(ExplorerContextAction)> on_context_action;
  ui_runtime::Callback<void()> on_select_all;
  ui_runtime::Callback<void(MarqueeSelect)> on_marquee;
  ui_runtime::Callback<void()> on_quick_look;
  std::vector<OpenWithChoice> open_with;
  bool can_compress = false;
  bool can_download = false;
  bool writable = false;
  bool trash = false;
  bool show_create = false;
  std::string search_query;
  ui_runtime::Callback<void(std::string)> on_search;
  friend bool operator==(const FileExplorerProps&, const FileExplorerProps&) = default;
};
ui_runtime::Element FileExplorer(const FileExplorerProps& props);

// The ids of the item elements whose boxes overlap or touch the rectangle
// (client coordinates), asked of the page; none when the page cannot answer.
ui_runtime::Task<std::vector<std::string>> marquee_hit_ids(double left, double top, double right, double bottom);
// The hit test's script.
std::string marquee_hit_script(double left, double top, double right, double bottom);

// --- The volume explorer.

// Where the explorer runs its volume calls, found as a context. Without one
// they run on the runtime's worker pool, so a large folder or a slow volume
// never holds the interface thread; tests run them in place, and may hold
// chosen calls on the virtual clock.
class VolumeWorker {
 public:
  enum class Call : std::uint8_t { List, Tree, Search, Read, Write, CreateDir, Remove, Rename, Collect, Pack };
  virtual ~VolumeWorker() = default;
  // Runs `work` and resumes the caller on the interface thread.
  virtual ui_runtime::Task<void> run(Call call, std::string path, std::function<void()> work) = 0;
};
using VolumeWorkerHandle = std::shared_ptr<VolumeWorker>;

// The chooser behind "Mount folder", found as a context; without one it is
// the desktop's folder chooser (shown beside the window, without a loop of
// its own). It resumes with the picked folder as a volume, or the
// "cancelled" error.
struct FolderPicker {
  std::function<ui_runtime::Task<volume::VolumeResult<volume::Volume>>()> pick;
};
// The chooser behind "Upload", found as a context; without one it is the
// desktop's file chooser, several files at once. It resumes with the
// chosen paths, none when cancelled.
struct FilesPicker {
  std::function<ui_runtime::Task<std::vector<std::string>>()> pick;
};

using VolumeSignal = ui_runtime::Signal<volume::Volume>;

struct VolumeExplorerProps {
  bool allow_mount = false;
  std::optional<VolumeSignal> volume;
  ui_runtime::Callback<void(OpenFileRequest)> on_open_file;
  std::vector<OpenWithChoice> open_with;
  std::optional<bool> allow_download;
  std::vector<NewFileKind> new_file_kinds;
  std::optional<std::string> initial_path;
  ui_runtime::Callback<void(std::string)> on_path_change;
  std::optional<std::string> import_label;
  ui_runtime::Callback<void(std::vector<std::pair<std::string, std::vector<std::uint8_t>>>)> on_import;
  std::optional<std::string> reset_label;
  // Where the volume's changes stand, when its host knows (a mailbox's push
  // state); without it the explorer shows its own listing's.
  std::optional<SyncState> sync_state;
  friend bool operator==(const VolumeExplorerProps&, const VolumeExplorerProps&) = default;
};
ui_runtime::Element VolumeExplorer(const VolumeExplorerProps& props);

// The breadcrumb of `path` below the root label, with the archive frame
// when one is open.
std::vector<BreadcrumbSegment> breadcrumb_segments(const std::string& root_label,
                                                   const std::optional<std::string>& archive_label,
                                                   const std::string& path);
// The delete dialog's question, or none for nothing pending.
std::optional<std::string> delete_confirmation(const std::vector<ExplorerItem>& pending, bool for_good = false);

// The reserved breadcrumb path that leaves the innermost archive.
inline constexpr const char* kPopZipPath = "__pop_zip__";
// Thumbnails stop once a folder's images pass this many bytes in all.
inline constexpr std::uint64_t kThumbnailBudget = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kThumbnailLimit = 10485760;

}  // namespace parlora_ui::components
