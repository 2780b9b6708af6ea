/*
 * Runs the drive page's actions as coroutines: importing, creating, saving and sending files,
 * settling conflicts and reading the listing again. Volume work goes to spawn_blocking with what
 * it needs captured by value, and the outcome is written to the shared PageSignals after the
 * await. Actions that changed the volume raise volume_tick and usage_tick, while refresh_task
 * fills the usage and conflict signals. Saves may also carry a write ticket, which has to be
 * finished on success and on failure, since a way out of the page can be waiting for it.
 */
#include "drive/actions.hpp"

#include <chrono>
#include <expected>
#include <variant>

#include <office/blank.hpp>
#include <parlora_ui/volume/object_url.hpp>

#include "drive/volume.hpp"
#include "quarn_client/drive.hpp"
#include "quarn_client/ops.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {

namespace cd = quarn_client::drive;
namespace pv = parlora_ui::volume;
using support::Json;
using ui_runtime::Task;

namespace {

// The count itself means nothing; what matters is that the value changes, as from 4 to 5.
void raise(const Sig<std::uint64_t>& tick) { tick.set(tick.peek() + 1); }

}  // namespace

// The blank key picks the empty file's content and the extension goes into its name. An entry
// outside 4 to 8 has no document, which create_blank_and_open reports as a status.
std::optional<DocumentKind> document_kind(StripEntry entry) {
  switch (entry) {
    case 4: return DocumentKind{"word", "docx"};
    case 5: return DocumentKind{"sheet", "xlsx"};
    case 6: return DocumentKind{"slides", "pptx"};
    case 7: return DocumentKind{"notes", "note"};
    case 8: return DocumentKind{"text", "txt"};
    default: return std::nullopt;
  }
}

// A DriveVolume takes the whole batch in one call; other volumes get one write per file. The first
// failure ends the import, and in the second case the files before it have already been written.
Task<void> import_task(Volume volume, Files files, PageSignals s) {
  if (auto drive = std::dynamic_pointer_cast<DriveVolume>(volume)) {
    // All files in one call: the drive is listed once for the import, not
    // once per file.
    auto written_task = ui_runtime::spawn_blocking(
        [drive, all = std::move(files)] { return drive->write_files(all); });
    auto written = co_await std::move(written_task);
    if (!written) {
      s.status.set("Import failed: " + written.error().text());
      co_return;
    }
    // The moved-from list is only known to be valid, not empty. Clearing it makes sure the loop
    // below writes nothing a second time.
    files.clear();
  }
  for (auto& [name, bytes] : files) {
    auto written_task = ui_runtime::spawn_blocking(
        [volume, name, data = std::move(bytes)] { return volume->write(name, data); });
    auto written = co_await std::move(written_task);
    if (!written) {
      s.status.set("Import failed: " + written.error().text());
      co_return;
    }
  }
  s.status.set(std::string("Imported into Drive"));
  raise(s.volume_tick);
  raise(s.usage_tick);
}

Task<void> create_blank_and_open(Volume volume, StripEntry entry, bool view_only, PageSignals s) {
  const auto kind = document_kind(entry);
  if (!kind) {
    s.status.set(std::string("not an engine app"));
    co_return;
  }
  auto bytes = office::blank::blank_file_bytes(kind->blank_key);
  if (!bytes) {
    s.status.set(bytes.error().text());
    co_return;
  }
  auto listed_task = ui_runtime::spawn_blocking([volume] {
    (void)volume->create_dir("Documents");
    return volume->list("Documents");
  });
  auto listed = co_await std::move(listed_task);
  std::vector<std::string> existing;
  if (listed) {
    // The listing gives names within the folder, so the prefix is put back to compare full paths.
    // The path chosen from them is used for the write as it is.
    for (const pv::DirEntry& e : *listed) existing.push_back("Documents/" + e.name);
  }
  const std::string path = unique_document_path(existing, "Untitled", kind->extension);
  const std::string name = cd::basename(path);
  // The bytes are copied here because the same ones open the document below, without reading the
  // file back. Opening comes after the write, so the document shown already has its file.
  auto written_task = ui_runtime::spawn_blocking([volume, path, data = *bytes] { return volume->write(path, data); });
  auto written = co_await std::move(written_task);
  if (!written) {
    s.status.set("Could not create file: " + written.error().text());
    co_return;
  }
  raise(s.volume_tick);
  raise(s.usage_tick);
  s.active_app.set(std::nullopt);
  OpenFileRequest request;
  request.path = path;
  request.name = name;
  request.bytes = std::move(*bytes);
  open_prepared(request, view_only, s);
}

// Both outcomes finish the ticket, if there is one, and set dirty before doing so, so that whoever
// waited finds the page's state settled.
Task<void> save_opened_document(std::string path, std::vector<std::uint8_t> bytes, Volume volume, PageSignals s,
                                std::optional<office_ui::hosts::unsaved::LeaveGuard::WriteTicket> ticket) {
  auto written_task =
      ui_runtime::spawn_blocking([volume, path, data = std::move(bytes)] { return volume->write(path, data); });
  auto written = co_await std::move(written_task);
  if (!written) {
    // The host counts its document saved once it handed the bytes on; they
    // are not on disk, so the document stays unsaved, here and for the
    // ways out.
    s.dirty.set(true);
    s.status.set("Save failed \u2014 file stays on this device. " + written.error().text());
    if (ticket && s.guard) s.guard.write_finished(*ticket, written.error().text());
    co_return;
  }
  s.dirty.set(false);
  s.status.set(std::string("Saved"));
  raise(s.volume_tick);
  raise(s.usage_tick);
  // Last: a way out that waited for this write may take the page away.
  if (ticket && s.guard) s.guard.write_finished(*ticket, std::nullopt);
}

Task<void> save_opened_document_as(std::string name, std::vector<std::uint8_t> bytes, Volume volume, PageSignals s,
                                   std::optional<office_ui::hosts::unsaved::LeaveGuard::WriteTicket> ticket) {
  const std::optional<OpenedFile> now = s.opened.peek();
  if (!now) {
    // Even with nothing to save the ticket is finished, with an error, or a way out waiting for
    // this write would go on waiting.
    if (ticket && s.guard) s.guard.write_finished(*ticket, std::string("no document is open"));
    co_return;
  }
  const auto slash = now->path.rfind('/');
  // The slash stays in, so a name can be appended directly: "Documents/a.docx" gives "Documents/",
  // and a file at the top gives an empty string.
  const std::string dir = slash == std::string::npos ? std::string() : now->path.substr(0, slash + 1);
  auto written_task = ui_runtime::spawn_blocking(
      [volume, dir, name, data = std::move(bytes)]() -> std::expected<std::string, std::string> {
        // A leading dot does not start an extension: ".notes" is all stem. "report.docx" splits
        // into "report" and ".docx", so its second candidate is "report (2).docx".
        const auto dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
        // A name no file has yet; the hundredth try gives up rather than
        // write over one.
        for (int n = 1; n <= 100; ++n) {
          const std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
          // Reading one byte serves as the test for existence: a candidate that can be read is
          // taken, and the next number is tried.
          if (volume->read_prefix(dir + candidate, 1)) continue;
          auto written = volume->write(dir + candidate, data);
          if (!written) return std::unexpected(written.error().text());
          return candidate;
        }
        return std::unexpected(std::string("every name like ") + name + " is taken");
      });
  auto written = co_await std::move(written_task);
  if (!written) {
    s.dirty.set(true);
    s.status.set("Save failed \u2014 file stays on this device. " + written.error());
    if (ticket && s.guard) s.guard.write_finished(*ticket, written.error());
    co_return;
  }
  OpenedFile copy = *now;
  // Path and name come from the candidate that was written, which may carry a number the asked
  // name did not have. Later saves that take their path from opened then go to the copy.
  copy.path = dir + *written;
  copy.name = *written;
  s.opened.set(std::move(copy));
  s.dirty.set(false);
  s.status.set("Saved as " + *written);
  raise(s.volume_tick);
  raise(s.usage_tick);
  if (ticket && s.guard) s.guard.write_finished(*ticket, std::nullopt);
}

Task<void> send_opened_file(OpenedFile file, ApiHandlePtr api, std::string contact_id, Volume volume, PageSignals s) {
  // Reads the file from the volume, so what is sent is the last written state, not edits still
  // open in an editor.
  auto read_task = ui_runtime::spawn_blocking([volume, path = file.path] { return volume->read(path); });
  auto read = co_await std::move(read_task);
  // An empty file is refused with the same message as a failed read.
  if (!read || read->empty()) {
    s.status.set(std::string("Could not read file to send"));
    co_return;
  }
  quarn_client::ops::SendRequest request;
  request.to_contact_id = std::move(contact_id);
  request.text = "Shared " + file.name;
  // The size is that of the raw bytes, not of the base64 text: 3 bytes are sent as 4 characters
  // but declared as 3.
  request.attachment = quarn_client::ops::SendAttachment{
      file.name, parlora_ui::volume::object_url::mime_for_filename(file.name), static_cast<std::int64_t>(read->size()),
      support::base64_encode(*read)};
  auto sent_task = quarn_client::ops::send_text(api, std::move(request));
  auto sent = co_await std::move(sent_task);
  if (!sent) {
    s.status.set("Send failed: " + sent.error());
    co_return;
  }
  // Cleared only on success, so after a failed send the flag stays as it was.
  s.send_open.set(false);
  s.status.set(std::string("Sent"));
}

namespace {

// After a settlement the banner and the listing are read again, whatever the
// outcome: a failed one shows its record still there, and says why.
void settled(const std::expected<std::monostate, std::string>& r, PageSignals& s) {
  if (!r) s.status.set("Could not settle the conflict: " + r.error());
  raise(s.volume_tick);
  raise(s.usage_tick);
}

}  // namespace

Task<void> resolve_conflict_keep_local(ApiHandlePtr api, std::string path, PageSignals s) {
  auto r = cd::resolve_drive_conflict(api, std::move(path), "local");
  settled(co_await std::move(r), s);
}

Task<void> resolve_conflict_keep_remote(ApiHandlePtr api, std::string path, PageSignals s) {
  auto r = cd::resolve_drive_conflict(api, std::move(path), "remote");
  settled(co_await std::move(r), s);
}

// Takes the whole conflict record where the other two need just the path and the side to keep.
Task<void> resolve_conflict_keep_both(ApiHandlePtr api, Json record, PageSignals s) {
  auto r = cd::keep_both_drive_conflict(api, std::move(record));
  settled(co_await std::move(r), s);
}

Task<void> refresh_task(ApiHandlePtr api, PageSignals s, std::string workdir) {
  // Taken before the lists are asked for. Content stored while they are on their way may be named
  // by neither, and only a time from before them shows it to be newer than the listing.
  const auto listed_at = std::chrono::steady_clock::now();
  auto entries_task = cd::list_entries(api);
  auto entries = co_await std::move(entries_task);
  auto conflicts_task = cd::require_ok(api, "GET", "/sync/conflicts", Json::object());
  auto conflicts = co_await std::move(conflicts_task);
  if (entries) {
    const cd::StorageBreakdown usage = cd::breakdown_of(*entries);
    std::uint64_t used = usage.total;
    // Only with both lists read is it known what nothing names any more.
    if (!workdir.empty() && conflicts) {
      // Conflict records count as naming content too, so what only a conflict still refers to is
      // not taken for unused.
      auto named = names_in(*entries, cd::items(*conflicts));
      // Inline files as their entries say; sealed content as it lies on
      // disk, each file once however many entries share it.
      std::uint64_t inline_bytes = 0;
      for (const DriveEntry& e : *entries) {
        // Deleted entries and sealed content are left out, the latter because it is added from
        // disk below. A size of -1 cast to unsigned would become a huge number, so only positive
        // sizes are added.
        if (e.kind == "file" && e.deleted_at <= 0 && e.storage_mode != "cas" && e.size > 0) {
          inline_bytes += static_cast<std::uint64_t>(e.size);
        }
      }
      auto reclaim_task = ui_runtime::spawn_blocking(
          [workdir, named = std::move(named), listed_at] { return reclaim_cas(workdir, named, listed_at); });
      auto cas = co_await std::move(reclaim_task);
      // With an inline file of 300 bytes and two entries sharing 5000 bytes on disk this gives
      // 5300, not 10300. If the disk pass fails, the total from the entries stands.
      if (cas) used = inline_bytes + cas->bytes;
    }
    s.used_bytes.set(used);
    s.usage.set(usage.by_label);
  }
  // Each list updates its own signals, so a failed request leaves the earlier values showing.
  // Conflicts appear without the entries too, just without the names taken from them.
  if (conflicts) {
    std::vector<cd::FileConflict> items = cd::file_conflicts(cd::items(*conflicts));
    if (entries) cd::name_from_entries(items, *entries);
    s.conflicts.set(std::move(items));
  }
}

}  // namespace quarn_app::drive
