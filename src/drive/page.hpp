#pragma once
// The drive page: a sidebar choosing the scope (own drive, a contact's, a
// group's, the Trash) with the "Local only" switch and the storage figures;
// the sync-conflict banner; and one of three views: the explorer over the
// drive volume (with the apps strip on the own drive), an embedded web app,
// or an opened document in its office app host. Its actions run as tasks
// (drive/actions.hpp) and report through the page's signals.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <office_ui/hosts/prepared_open.hpp>
#include <office_ui/hosts/unsaved.hpp>
#include <office_ui/puter_embed.hpp>
#include <parlora_ui/explorer/items.hpp>
#include <parlora_ui/volume/backend.hpp>
#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "quarn_client/drive.hpp"
#include "quarn_client/handle.hpp"
#include "support/json.hpp"

namespace quarn_app::drive {

template <typename T>
using Sig = ui_runtime::Signal<T>;
using office_ui::puter_embed::PuterAppId;
using parlora_ui::explorer::OpenFileRequest;
using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

inline constexpr std::uint64_t LARGE_FILE_BYTES = 52'428'800;

struct DriveContact {
  std::string id;
  std::string label;
  friend bool operator==(const DriveContact&, const DriveContact&) = default;
};

struct OpenedFile {
  office_ui::hosts::PreparedOpen prepared;
  std::string path;
  std::string name;
  bool read_only = false;
  friend bool operator==(const OpenedFile&, const OpenedFile&) = default;
};

struct DrivePageProps {
  quarn_client::handle::ApiHandlePtr handle;
  std::string password;
  std::string workdir;
  std::vector<DriveContact> contacts;
  std::vector<DriveContact> groups;
  ui_runtime::Callback<void(bool)> on_document_open;
  // Whether this device's saves have reached the user's remote.
  std::optional<parlora_ui::explorer::SyncState> sync;
  std::string sync_failure;  // said beside "Saved" while sends fail
  friend bool operator==(const DrivePageProps&, const DrivePageProps&) = default;
};

// The signals the page's actions write.
struct PageSignals {
  Sig<std::optional<std::string>> status;
  Sig<bool> dirty;
  Sig<std::uint64_t> volume_tick;
  Sig<std::uint64_t> usage_tick;
  Sig<std::optional<OpenedFile>> opened;
  Sig<std::optional<PuterAppId>> active_app;
  Sig<bool> send_open;
  Sig<std::optional<Files>> pending_import;
  Sig<std::uint64_t> used_bytes;
  Sig<std::vector<std::pair<std::string, std::uint64_t>>> usage;
  Sig<std::vector<quarn_client::drive::FileConflict>> conflicts;
  ui_runtime::Callback<void(bool)> on_document_open;
  // The way-out guard the open document's host registers with; none on a
  // page without one (then nothing asks first).
  office_ui::hosts::unsaved::LeaveGuard guard = {};
  friend bool operator==(const PageSignals&, const PageSignals&) = default;
};

// Runs `go`, which takes the open document away, once the guard allows it
// (at once when nothing is unsaved).
void leave_document(const PageSignals& s, std::function<void()> go);

// The route page: the client context's handle, texts and id maps.
ui_runtime::Element DrivePage(const DrivePageProps& props);
ui_runtime::Element drive_route();

// "0 B", "1.5 KB", "5120.0 MB".
std::string format_bytes(std::uint64_t n);
// The bar of a usage row, 0 to 100, rounded half away from zero.
std::uint32_t bar_width(std::uint64_t bytes, std::uint64_t used_bytes);
std::string unique_document_path(const std::vector<std::string>& existing, std::string_view base, std::string_view ext);
// The open-with choices the page gives the explorer.
std::vector<parlora_ui::explorer::OpenWithChoice> open_with_choices();
// The document view's label of a payload.
std::string kind_label(const office_ui::hosts::PreparedOpen& prepared);
bool is_media(const office_ui::hosts::PreparedOpen& prepared);

// Parks a list with a file of LARGE_FILE_BYTES or more (false) or starts
// the import (true), through `start` when given (the page hands its tasks
// to its own scope), else as a task of the calling scope.
bool import_files(const parlora_ui::volume::Volume& volume, Files files, bool skip_check, const PageSignals& s,
                  const std::function<void(ui_runtime::Task<void>)>& start = {});
// Opens a request in its app host, or says on the status line why not; an
// open document with unsaved changes asks first.
void open_prepared(const OpenFileRequest& request, bool view_only, const PageSignals& s);

// The apps strip's entries: 0 to 3 the embedded apps, 4 to 8 the document kinds.
using StripEntry = std::uint8_t;
struct DriveAppsStripProps {
  ui_runtime::Callback<void(StripEntry)> on_open;
  friend bool operator==(const DriveAppsStripProps&, const DriveAppsStripProps&) = default;
};
ui_runtime::Element DriveAppsStrip(const DriveAppsStripProps& props);
std::string_view app_description(PuterAppId app);

// The two versions of an item in conflict, side by side.
struct ConflictPreviewProps {
  quarn_client::drive::FileConflict conflict;
  friend bool operator==(const ConflictPreviewProps&, const ConflictPreviewProps&) = default;
};
ui_runtime::Element ConflictPreview(const ConflictPreviewProps& props);

}  // namespace quarn_app::drive
