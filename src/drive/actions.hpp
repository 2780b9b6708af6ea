#pragma once
// The drive page's actions as tasks on the interface thread: each volume
// call runs on a worker (the volume waits on the API), the API calls go
// through the handle, and the outcome lands in the page's signals.
#include <cstdint>
#include <string>
#include <vector>

#include <parlora_ui/volume/backend.hpp>
#include <ui_runtime/task.hpp>

#include "drive/page.hpp"
#include "quarn_client/handle.hpp"
#include "support/json.hpp"

namespace quarn_app::drive {

using parlora_ui::volume::Volume;
using quarn_client::handle::ApiHandlePtr;

ui_runtime::Task<void> import_task(Volume volume, Files files, PageSignals s);
ui_runtime::Task<void> create_blank_and_open(Volume volume, StripEntry entry, bool view_only, PageSignals s);
// Writes a save's bytes; `ticket` is the guard's for this write, taken when
// the host handed the bytes on, and hears how it ended.
ui_runtime::Task<void> save_opened_document(
    std::string path, std::vector<std::uint8_t> bytes, Volume volume, PageSignals s,
    std::optional<office_ui::hosts::unsaved::LeaveGuard::WriteTicket> ticket = std::nullopt);
// A copy of the opened document saved beside it under `name` (or, when a
// file has that name, under "name (2)" and so on: no file is written
// over), which then is the document open.
ui_runtime::Task<void> save_opened_document_as(
    std::string name, std::vector<std::uint8_t> bytes, Volume volume, PageSignals s,
    std::optional<office_ui::hosts::unsaved::LeaveGuard::WriteTicket> ticket = std::nullopt);
ui_runtime::Task<void> send_opened_file(OpenedFile file, ApiHandlePtr api, std::string contact_id, Volume volume,
                                        PageSignals s);
// Each settles the record (a file's entry with its bytes) in the store, then
// has the banner and the listing read again.
ui_runtime::Task<void> resolve_conflict_keep_local(ApiHandlePtr api, std::string path, PageSignals s);
ui_runtime::Task<void> resolve_conflict_keep_remote(ApiHandlePtr api, std::string path, PageSignals s);
ui_runtime::Task<void> resolve_conflict_keep_both(ApiHandlePtr api, support::Json record, PageSignals s);
// The storage figures, then the conflict list; what fails keeps its old value.
// The storage figures and the conflict list. With a mailbox folder, sealed
// content nothing names any more is reclaimed first (on a worker thread) and
// "Used" counts what the folder's sealed files take on disk in place of the
// content-addressed entries' sizes.
ui_runtime::Task<void> refresh_task(ApiHandlePtr api, PageSignals s, std::string workdir = {});

// The blank key and extension of a document kind of the strip.
struct DocumentKind {
  std::string_view blank_key;
  std::string_view extension;
};
std::optional<DocumentKind> document_kind(StripEntry entry);

}  // namespace quarn_app::drive
