/*
 * Draws the drive page and holds its state: a sidebar to choose whose files to show, and a main
 * column with an open document, an embedded app or the file explorer. All state lives in signals
 * made by the page component, and a bundle of them is handed to the tasks that save, import, send
 * and settle conflicts, which report back through it. Two counters drive the re-reading: one
 * registers the volume again, the other refreshes storage figures and conflicts. Whatever replaces
 * an open document goes through the leave guard first. The route at the end turns the
 * application's state into the page's props.
 */
#include "drive/page.hpp"

#include <cmath>
#include <fmt/core.h>

#include <office/apps.hpp>
#include <office_ui/hosts/mount.hpp>
#include <office_ui/new_file_kinds.hpp>
#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/buttons.hpp>
#include <parlora_ui/components/explorer.hpp>
#include <parlora_ui/components/icon.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <ui_runtime/task.hpp>

#include "drive/actions.hpp"
#include "drive/conflicts.hpp"
#include "drive/demo.hpp"
#include "drive/puter_bridge.hpp"
#include "drive/volume.hpp"
#include "gui/contexts.hpp"
#include "quarn_client/drive.hpp"

namespace quarn_app::drive {

namespace lib = parlora_ui::components;
namespace hosts = office_ui::hosts;
using support::Json;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::Task;

namespace {

constexpr const char* kSelected = "w-full rounded-lg bg-zv-teal/15 px-2 py-1.5 text-left font-medium text-zv-teal dark:text-zv-accent-dark";
constexpr const char* kNotSelected =
    "w-full rounded-lg px-2 py-1.5 text-left hover:bg-zv-header dark:hover:bg-zv-header-dark";
constexpr const char* kHeading = "mt-3 px-2 text-[11px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark";
constexpr const char* kViewFrame = "flex h-full min-h-0 flex-col";
constexpr const char* kViewHeader =
    "flex flex-wrap items-center gap-2 border-b border-zv-border px-3 py-2 dark:border-zv-border-dark";

Element text(std::string t) { return ui_runtime::text(std::move(t)); }

Element button(lib::ButtonVariant variant, std::string caption, lib::MouseHandler onclick) {
  return component(lib::Button, lib::ButtonProps{variant, std::move(onclick), text(std::move(caption))});
}

// Tasks started by handlers belong to the page, not to the control whose
// handler started them (a dialog's button, a conflict row), which may leave
// the tree before the task ends.
struct Jobs {
  // Empty in a default-made Jobs, and `start` then drops the task without running it.
  std::optional<ui_runtime::Sender<Task<void>>> tx;
  void start(Task<void> t) const {
    if (tx) (void)tx->send(std::move(t));
  }
};

// Spawns each task instead of awaiting it, so a slow import does not hold up a save sent after it.
// The loop ends when the channel has nothing more to give.
Task<void> run_jobs(ui_runtime::Receiver<Task<void>> rx) {
  for (;;) {
    std::optional<Task<void>> next = co_await rx.recv();
    if (!next) co_return;
    ui_runtime::spawn(std::move(*next));
  }
}

// Any kind other than contact or group falls back to the personal drive, and the id is then
// ignored.
DriveScope scope_of(const std::string& kind, const std::string& id) {
  if (kind == "contact") return DriveScope::contact(id);
  if (kind == "group") return DriveScope::group(id);
  return DriveScope::personal();
}

// A tile of the apps strip. `entry` is what a click reports: 0 to 3 start an embedded app, 4 to 8
// create a blank document. `icon` is the number of an IconKind and is cast when the tile is drawn,
// so renumbering that enum changes the pictures.
struct StripCard {
  StripEntry entry;
  std::uint8_t icon;
  std::string_view title;
  std::string_view description;
};
// Row order matters beyond the display: the app rows must stay at indexes 5 to 8 in the order of
// their entry numbers, because app_description finds them by position. A new document kind put in
// front of them moves that base.
constexpr StripCard kCards[] = {
    {4, 53, "Word", "Documents (.docx)"},
    {5, 31, "Spreadsheet", "Workbooks (.xlsx)"},
    {6, 30, "Slides", "Presentations (.pptx)"},
    {7, 16, "Note Pad", "Notebooks (.note)"},
    {8, 28, "Text", "Plain text (.txt)"},
    {0, 54, "Calendar", "Events and scheduling"},
    {1, 38, "Photo Studio", "Layered photo editing"},
    {2, 41, "Vector Studio", "Vector illustration"},
    {3, 20, "Tasks", "To-do lists and reminders"},
};

// One row per file in conflict, named by the file; the refresh follows each
// settlement, so the banner never shows a conflict gone before the store has
// settled it (or a copy is there).
Element conflict_banner(const std::vector<quarn_client::drive::FileConflict>& conflicts,
                        const quarn_client::handle::ApiHandlePtr& api,
                        Sig<std::optional<quarn_client::drive::FileConflict>> preview, const PageSignals& s,
                        const Jobs& jobs) {
  Element banner = h("div");
  banner.attr("data-conflict-banner", "")
      .cls("border-b border-amber-400 bg-amber-50 px-3 py-2 text-sm dark:bg-amber-950")
      .child(h("p").cls("font-semibold").text_child("Drive sync conflicts"))
      .child(h("p").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(
          "Changed on this device and on another one. Both versions are kept until you choose."));
  for (const quarn_client::drive::FileConflict& c : conflicts) {
    // The path and the record are copied because the click handlers run after this render, when
    // the list they came from may have been replaced. Keeping one side needs only the path;
    // keeping both takes the whole record.
    const std::string path = c.path;
    const Json record = c.record;
    Element row = h("div");
    row.cls("mt-2 flex flex-wrap items-center gap-2")
        .key(path)
        .attr("data-conflict-item", c.name)
        .child(h("span").cls("font-medium").text_child(c.name))
        .child(button(lib::ButtonVariant::Secondary, "Preview",
                      lib::MouseHandler([preview, c](Event&) { preview.set(c); })))
        .child(button(lib::ButtonVariant::Secondary, "Keep mine",
                      lib::MouseHandler([api, path, jobs, s](Event&) {
                        jobs.start(resolve_conflict_keep_local(api, path, s));
                      })))
        .child(button(lib::ButtonVariant::Secondary, "Keep theirs",
                      lib::MouseHandler([api, path, jobs, s](Event&) {
                        jobs.start(resolve_conflict_keep_remote(api, path, s));
                      })))
        .child(button(lib::ButtonVariant::Primary, "Keep both",
                      lib::MouseHandler([api, record, jobs, s](Event&) {
                        jobs.start(resolve_conflict_keep_both(api, record, s));
                      })));
    banner.child(std::move(row));
  }
  return banner;
}

Element dialog(std::string title, lib::MouseHandler on_close, Element content) {
  return component(lib::OverlayDialog,
                   lib::OverlayDialogProps{std::move(title), true, std::move(on_close), std::move(content), std::nullopt});
}

}  // namespace

std::string format_bytes(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  if (n < 1'048'576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1'048'576.0);
}

// A whole percentage for the usage bars: 1 of 3 bytes gives 33. Zero used bytes returns early to
// avoid dividing by zero. The clamp matters because the total may count sealed files on disk while
// the parts count something else, so a part can be larger than the total.
std::uint32_t bar_width(std::uint64_t bytes, std::uint64_t used_bytes) {
  if (used_bytes == 0) return 0;
  const double p = std::round(static_cast<double>(bytes) / static_cast<double>(used_bytes) * 100.0);
  return static_cast<std::uint32_t>(std::clamp(p, 0.0, 100.0));
}

// The first free name under Documents, compared exactly and with case. With base "Note" and ext
// "txt", and "Documents/Note.txt" taken, the result is "Documents/Note 2.txt"; the number starts
// at 2 because the plain name counts as the first. Once 9999 is taken as well, the current time in
// milliseconds stands in for the number. Nothing is reserved here: the caller still has to create
// the file.
std::string unique_document_path(const std::vector<std::string>& existing, std::string_view base, std::string_view ext) {
  auto taken = [&](const std::string& c) { return std::find(existing.begin(), existing.end(), c) != existing.end(); };
  std::string candidate = fmt::format("Documents/{}.{}", base, ext);
  if (!taken(candidate)) return candidate;
  for (int n = 2; n <= 9999; ++n) {
    candidate = fmt::format("Documents/{} {}.{}", base, n, ext);
    if (!taken(candidate)) return candidate;
  }
  return fmt::format("Documents/{}-{}.{}", base, quarn_client::drive::now_millis(), ext);
}

std::vector<parlora_ui::explorer::OpenWithChoice> open_with_choices() {
  using parlora_ui::explorer::OpenWithChoice;
  return {OpenWithChoice::make("text", "Text / Markdown"), OpenWithChoice::make("word", "Word processor"),
          OpenWithChoice::make("sheet", "Spreadsheet"),    OpenWithChoice::make("slides", "Slide deck"),
          OpenWithChoice::make("notes", "Note Pad"),       OpenWithChoice::make("image", "Image viewer"),
          OpenWithChoice::make("pdf", "PDF viewer")};
}

// The label is found by the position of the variant's active alternative, so the table must keep
// the order and the length of PreparedOpen's alternatives. Several alternatives share a label:
// indexes 3, 4 and 5 are all "Spreadsheet".
std::string kind_label(const hosts::PreparedOpen& prepared) {
  static constexpr std::string_view kLabels[] = {
      "Text / Markdown", "Word processor", "Word processor", "Spreadsheet",  "Spreadsheet",  "Spreadsheet",
      "Slide deck",      "Note Pad",       "Image viewer",   "Video player", "Audio player", "PDF viewer"};
  return std::string(kLabels[prepared.value.index()]);
}

// Relies on the same order as the labels above: index 8 and up are the image, video, audio and PDF
// viewers, which the page treats as view only. An editor added to the variant has to go before
// them.
bool is_media(const hosts::PreparedOpen& prepared) { return prepared.value.index() >= 8; }

// The mask keeps the index within rows 5 to 8 of the cards whatever value comes in; app 2 reads
// row 7, "Vector illustration".
std::string_view app_description(PuterAppId app) {
  return kCards[5 + (static_cast<std::size_t>(app) & 3u)].description;
}

// Returns true when the import was started and false when it was set aside for the user to
// confirm. One file of LARGE_FILE_BYTES or more holds back the whole batch, including the small
// files. An empty batch counts as not large and is started.
bool import_files(const parlora_ui::volume::Volume& volume, Files files, bool skip_check, const PageSignals& s,
                  const std::function<void(ui_runtime::Task<void>)>& start) {
  if (!skip_check) {
    const bool large = std::any_of(files.begin(), files.end(),
                                   [](const auto& f) { return f.second.size() >= LARGE_FILE_BYTES; });
    if (large) {
      s.pending_import.set(std::move(files));
      return false;
    }
  }
  // `start` hands the task to an owner that outlives the control; without one, the task is spawned
  // in the caller's own place.
  if (start) start(import_task(volume, std::move(files), s));
  else ui_runtime::spawn(import_task(volume, std::move(files), s));
  return true;
}

// With a guard, `go` may run later or after a save, so it must own what it uses: capture by value,
// never by reference to a local. Without a guard it runs before this returns.
void leave_document(const PageSignals& s, std::function<void()> go) {
  if (s.guard) s.guard.leave(std::move(go));
  else go();
}

// Turns a file's bytes into the open document. Recognition and preparation come first and can
// fail, in which case the reason goes to the status line and the page stays as it is. Only then is
// the leave guard asked, and the signals change inside its callback.
void open_prepared(const OpenFileRequest& request, bool view_only, const PageSignals& s) {
  const office::apps::AppRegistry registry = office::apps::AppRegistry::builtin();
  auto opened = registry.open(request.name, request.bytes);
  // The display name is tried first and the full path second, so a name that tells too little can
  // still be recognised by its path. If both fail, the error shown is the one from the path.
  if (!opened) opened = registry.open(request.path, request.bytes);
  if (!opened) {
    s.status.set(opened.error().text() + " \u2014 download from the explorer instead.");
    return;
  }
  // This view points into `request`, which stays alive for the whole call. Without a chosen app
  // the registry's own finding decides.
  std::optional<std::string_view> open_as;
  if (request.app_key) open_as = *request.app_key;
  auto prepared = hosts::PreparedOpen::from_open(request.path, request.bytes, std::move(opened->document), open_as);
  if (!prepared) {
    s.status.set(prepared.error());
    return;
  }
  // The file opens in the open document's place only once that one may go:
  // one that does not open never costs the person the other's changes.
  OpenedFile file{std::move(*prepared), request.path, request.name, view_only || request.read_only};
  leave_document(s, [s, file = std::move(file)] {
    // The unsaved mark belonged to the document that has just been left, so it is cleared before
    // the new one takes its place.
    s.dirty.set(false);
    s.opened.set(file);
    if (s.on_document_open) s.on_document_open(true);
  });
}

// The strip only reports which tile was clicked; what the number leads to is decided by the page's
// on_strip.
Element DriveAppsStrip(const DriveAppsStripProps& props) {
  Element row = h("div");
  row.cls("flex gap-2 overflow-x-auto pb-1");
  for (const StripCard& card : kCards) {
    Element tile = h("button");
    tile.cls("flex min-w-[9.5rem] max-w-[11rem] shrink-0 flex-col gap-1 rounded-xl border border-zv-border "
             "bg-zv-panel px-3 py-2 text-left hover:bg-zv-header dark:border-zv-border-dark dark:bg-zv-panel-dark "
             "dark:hover:bg-zv-header-dark")
        .attr("type", "button")
        .key(std::to_string(card.entry))
        .on("click", [cb = props.on_open, entry = card.entry](Event&) { cb(entry); })
        .child(h("div")
                   .cls("flex items-center gap-2")
                   .child(h("span")
                              .cls("flex h-8 w-8 items-center justify-center rounded-lg bg-zv-teal/15 text-zv-teal dark:text-zv-accent-dark")
                              .child(lib::icon(static_cast<parlora_ui::IconKind>(card.icon), "h-4 w-4")))
                   .child(h("span")
                              .cls("truncate text-sm font-semibold text-zv-ink dark:text-zv-ink-dark")
                              .text_child(std::string(card.title))))
        .child(h("span").cls("line-clamp-2 text-[11px] leading-snug text-zv-muted dark:text-zv-muted-dark").text_child(std::string(card.description)));
    row.child(std::move(tile));
  }
  return h("div")
      .cls("shrink-0 border-b border-zv-border px-3 py-2 dark:border-zv-border-dark")
      .child(h("p").cls("mb-2 text-[11px] font-semibold uppercase tracking-wide text-zv-muted dark:text-zv-muted-dark").text_child("Apps"))
      .child(std::move(row));
}

// Both sides are shown as preformatted text, so line breaks and runs of spaces can be compared.
// The texts come with the conflict item; nothing is fetched here.
Element ConflictPreview(const ConflictPreviewProps& props) {
  const auto side = [](const char* title, const std::string& shown) {
    return h("div")
        .cls("flex min-w-0 flex-col")
        .attr("data-conflict-side", title)
        .child(h("p").cls("mb-1 text-xs font-semibold uppercase text-zv-muted dark:text-zv-muted-dark").text_child(title))
        .child(h("pre")
                   .cls("max-h-80 min-h-[4rem] overflow-auto whitespace-pre-wrap break-words rounded border border-zv-border "
                        "p-2 font-mono text-xs dark:border-zv-border-dark")
                   .text_child(shown));
  };
  return h("div")
      .cls("text-sm")
      .child(h("p").cls("mb-2 font-medium").text_child(props.conflict.name))
      .child(h("div")
                 .cls("grid grid-cols-2 gap-3")
                 .child(side("This device", props.conflict.mine))
                 .child(side("Other device", props.conflict.theirs)));
}

// Every hook is called before the first branch on state, so the hooks run in the same order
// whichever view is shown. The rest builds the sidebar, the main column and the dialogs from the
// signals' present values. Handlers capture by value and mostly read signals with peek, so they
// see the state at the time of the click.
Element DrivePage(const DrivePageProps& props) {
  // "personal", "contact" or "group"; the id that goes with it is empty for the personal drive.
  // The two are set together by the sidebar.
  const auto scope_kind = ui_runtime::use_signal(std::string("personal"));
  const auto scope_id = ui_runtime::use_signal(std::string());
  const auto show_trash = ui_runtime::use_signal(false);
  const auto local_only = ui_runtime::use_signal(false);
  const auto explorer_text = ui_runtime::use_signal(std::string());
  const auto used_bytes = ui_runtime::use_signal(std::uint64_t{0});
  const auto usage = ui_runtime::use_signal(std::vector<std::pair<std::string, std::uint64_t>>{});
  const auto status = ui_runtime::use_signal(std::optional<std::string>{});
  const auto opened = ui_runtime::use_signal(std::optional<OpenedFile>{});
  const auto active_app = ui_runtime::use_signal(std::optional<PuterAppId>{});
  const auto dirty = ui_runtime::use_signal(false);
  const auto send_open = ui_runtime::use_signal(false);
  const auto send_target = ui_runtime::use_signal(std::string());
  // Both pending signals hold something large until its dialog is answered; a filled one is what
  // makes the dialog appear.
  const auto pending_open = ui_runtime::use_signal(std::optional<OpenFileRequest>{});
  const auto pending_import = ui_runtime::use_signal(std::optional<Files>{});
  const auto conflicts = ui_runtime::use_signal(std::vector<quarn_client::drive::FileConflict>{});
  const auto preview = ui_runtime::use_signal(std::optional<quarn_client::drive::FileConflict>{});
  // Only a change of these counters matters, not their value. Adding one to `volume_tick`
  // registers the volume again; adding one to `usage_tick` reloads the storage figures and the
  // conflicts.
  const auto volume_tick = ui_runtime::use_signal(std::uint64_t{0});
  const auto usage_tick = ui_runtime::use_signal(std::uint64_t{0});
  // Registers the personal drive during the first render, so the explorer, the actions and the
  // bridge have a volume before any effect has run.
  const auto volume = ui_runtime::use_signal_with([&]() -> parlora_ui::volume::Volume {
    return register_drive(DriveScope::personal(), props.password, props.workdir, "sync", props.handle, false);
  });
  // The drive volume registered last. The explorer shares `volume` and puts
  // a mounted folder in it while one is shown, so the actions and the bridge
  // work on this one: an import from a mounted folder lands in the drive.
  const auto drive = ui_runtime::use_signal_with([&] { return volume.peek(); });
  const auto bridge_started = ui_runtime::use_signal(false);
  const auto api = props.handle;

  const Jobs jobs = ui_runtime::use_hook([] {
    auto [tx, rx] = ui_runtime::channel<Task<void>>();
    ui_runtime::spawn(run_jobs(std::move(rx)));
    return Jobs{std::move(tx)};
  });

  const auto guard = ui_runtime::use_hook([] {
    const auto found = ui_runtime::try_use_context<hosts::unsaved::LeaveGuard>();
    return found ? *found : hosts::unsaved::LeaveGuard{};
  });
  // Filled by position: the order here must follow the order of the fields in PageSignals. Two
  // signals of the same type swapped here would still compile.
  const PageSignals s{status,   dirty,          volume_tick, usage_tick, opened,    active_app,
                      send_open, pending_import, used_bytes,  usage,      conflicts, props.on_document_open,
                      guard};

  // The volume for the chosen scope, Trash and policy.
  const std::string password = props.password, workdir = props.workdir;
  ui_runtime::use_effect([=] {
    (void)volume_tick.read();
    const DriveScope scope = scope_of(scope_kind.read(), scope_id.read());
    const bool trash = show_trash.read();
    const std::string policy = local_only.read() ? "local" : "sync";
    // Stays empty for the personal drive. For the others it is the label of the contact or group
    // with the scope's id, looked up in both lists.
    std::string name;
    for (const auto* list : {&props.contacts, &props.groups}) {
      for (const DriveContact& c : *list) {
        if (scope.kind != DriveScope::Kind::Personal && c.id == scope.id) name = c.label;
      }
    }
    const parlora_ui::volume::Volume registered = register_drive(scope, password, workdir, policy, api, trash, name);
    // Both signals get the new volume, so a change of scope also takes the explorer out of a
    // mounted folder.
    drive.set(registered);
    volume.set(registered);
  });
  // Reading the counter ties this effect to it, so whoever changes stored content only has to add
  // one to have the figures read again.
  ui_runtime::use_effect([=] {
    (void)usage_tick.read();
    if (api) ui_runtime::spawn(refresh_task(api, s, workdir));
  });
  // The frame's watch sees a conflict come or go on any screen: the banner
  // reads the list again when the two no longer name the same records.
  const auto watch = ui_runtime::try_use_context<ConflictWatch>();
  std::vector<std::string> watched;
  if (watch)
    for (const quarn_client::drive::FileConflict& c : watch->known.read()) watched.push_back(c.path);
  // `watched` is this effect's dependency, so it runs when the watch's paths change. The lists are
  // compared in order: if the banner has a.txt and the watch has a.txt and b.txt, the counter goes
  // up and the refresh loads both. The banner's own list is peeked, so loading it does not set
  // this off again.
  ui_runtime::use_effect(watched, [=] {
    std::vector<std::string> shown;
    for (const quarn_client::drive::FileConflict& c : conflicts.peek()) shown.push_back(c.path);
    if (shown != watched) usage_tick.set(usage_tick.peek() + 1);
  });
  // Runs once for the life of the page. The hook keeps the value its function returns, hence the
  // 0.
  ui_runtime::use_hook([=] {
    if (api) ui_runtime::spawn(startup_task(api, volume_tick, usage_tick));
    return 0;
  });
  // The flag is peeked, so setting it does not run the effect again, and a later run finds it set
  // and starts no second loop. The loop is given the signal and not a volume, which lets it follow
  // a change of scope.
  ui_runtime::use_effect([=] {
    if (bridge_started.peek()) return;
    bridge_started.set(true);
    ui_runtime::spawn(puter_bridge::spawn_bridge_loop(drive));
  });

  // Every callback hook, in one order at every render.
  const auto on_save = ui_runtime::use_callback<void(std::vector<std::uint8_t>)>([=](std::vector<std::uint8_t> bytes) {
    const std::optional<OpenedFile>& now = opened.peek();
    if (!now) return;
    // The write counts as under way from the moment the host hands the
    // bytes on, before its task runs: a way out waiting for the save never
    // goes first (and takes the write's task with the page).
    std::optional<hosts::unsaved::LeaveGuard::WriteTicket> ticket;
    if (s.guard) ticket = s.guard.write_started();
    jobs.start(save_opened_document(now->path, std::move(bytes), drive.peek(), s, ticket));
  });
  const auto on_save_as =
      ui_runtime::use_callback<void(std::string, std::vector<std::uint8_t>)>([=](std::string name, std::vector<std::uint8_t> bytes) {
        std::optional<hosts::unsaved::LeaveGuard::WriteTicket> ticket;
        // The ticket is taken before the task is queued here too, for the reason given in on_save.
        if (s.guard) ticket = s.guard.write_started();
        jobs.start(save_opened_document_as(std::move(name), std::move(bytes), drive.peek(), s, ticket));
      });
  const auto on_dirty = ui_runtime::use_callback<void(bool)>([=](bool d) { dirty.set(d); });
  const auto on_strip = ui_runtime::use_callback<void(StripEntry)>([=](StripEntry entry) {
    // Entries up to 3 equal the PuterAppId values, hence the plain cast. The open document has to
    // be let go first, because the main column shows a document in preference to an app.
    if (entry <= 3) {
      leave_document(s, [s, entry] {
        s.opened.set(std::nullopt);
        s.active_app.set(static_cast<PuterAppId>(entry));
        if (s.on_document_open) s.on_document_open(true);
      });
      return;
    }
    // A blank made while Trash is shown is opened view only.
    jobs.start(create_blank_and_open(drive.peek(), entry, show_trash.peek(), s));
  });
  const auto on_path_change = ui_runtime::use_callback<void(std::string)>([=](std::string t) { explorer_text.set(t); });
  const auto on_import = ui_runtime::use_callback<void(Files)>(
      [=](Files files) {
        (void)import_files(drive.peek(), std::move(files), false, s, [jobs](Task<void> t) { jobs.start(std::move(t)); });
      });
  const auto on_open_file = ui_runtime::use_callback<void(OpenFileRequest)>([=](OpenFileRequest request) {
    // A file at or above the limit waits in `pending_open`. The dialog's button then calls
    // open_prepared itself and not this handler, so the question is not asked twice.
    if (request.bytes.size() >= LARGE_FILE_BYTES && !pending_open.peek()) {
      pending_open.set(std::move(request));
      return;
    }
    // The status line is drawn only in the explorer view, so the app is closed first for a failure
    // to be seen.
    active_app.set(std::nullopt);
    open_prepared(request, show_trash.peek(), s);
  });

  const bool trash = show_trash.read();
  const std::string& kind = scope_kind.read();
  const std::string& sid = scope_id.read();

  // --- Sidebar.
  auto choose = [=](std::string k, std::string id) {
    // Builds the click handler for one sidebar place. Choosing a place also leaves Trash, and the
    // counter goes up even when the place is the present one, so a click on it registers its
    // volume afresh.
    return [=](Event&) {
      scope_kind.set(k);
      scope_id.set(id);
      show_trash.set(false);
      volume_tick.set(volume_tick.peek() + 1);
    };
  };
  Element aside = h("aside");
  aside.cls("hidden w-52 shrink-0 flex-col border-r border-zv-border bg-zv-panel p-2 text-sm dark:border-zv-border-dark "
            "dark:bg-zv-panel-dark md:flex");
  aside.child(h("button")
                  .attr("type", "button")
                  .cls(kind == "personal" && !trash ? kSelected : kNotSelected)
                  .on("click", choose("personal", ""))
                  .text_child("My Drive"));
  aside.child(h("p").cls(kHeading).text_child("Contacts"));
  for (const DriveContact& c : props.contacts) {
    // The key's prefix differs for contacts, groups and usage rows, so a contact and a group with
    // the same id stay distinct among the sidebar's children.
    aside.child(h("button")
                    .attr("type", "button")
                    .key("c" + c.id)
                    .cls(kind == "contact" && sid == c.id && !trash ? kSelected : kNotSelected)
                    .on("click", choose("contact", c.id))
                    .text_child(c.label));
  }
  aside.child(h("p").cls(kHeading).text_child("Groups"));
  for (const DriveContact& g : props.groups) {
    aside.child(h("button")
                    .attr("type", "button")
                    .key("g" + g.id)
                    .cls(kind == "group" && sid == g.id && !trash ? kSelected : kNotSelected)
                    .on("click", choose("group", g.id))
                    .text_child(g.label));
  }
  aside.child(h("button")
                  .attr("type", "button")
                  .cls(std::string("mt-auto ") + (trash ? kSelected : kNotSelected))
                  .on("click",
                      [=](Event&) {
                        // The scope is left alone, so Trash is that of the drive chosen before,
                        // and picking a drive in the sidebar is the way back out.
                        show_trash.set(true);
                        volume_tick.set(volume_tick.peek() + 1);
                      })
                  .text_child("Trash"));
  aside.child(h("label")
                  .cls("mt-2 flex items-center gap-2 px-2 text-xs")
                  .child(h("input").attr("type", "checkbox").checked(local_only.read()).on("change", [=](Event& e) {
                    // The checkbox's state arrives as text, so it is compared with "true".
                    local_only.set(e.form().value == "true");
                    volume_tick.set(volume_tick.peek() + 1);
                  }))
                  .child(text("Local only")));
  aside.child(h("p").cls("px-2 pt-2 text-[11px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark").text_child("Storage"));
  const std::uint64_t used = used_bytes.read();
  Element used_line = h("p");
  used_line.cls("px-2 text-[11px] text-zv-muted dark:text-zv-muted-dark").child(text("Used " + format_bytes(used)));
  if (used > LARGE_FILE_BYTES) {
    used_line.child(h("span").cls("block text-amber-600").text_child("Large vault \u2014 remotes may reject files over 100 MB."));
  }
  aside.child(std::move(used_line));
  // Every bar is measured against the used total and not against the largest row.
  for (const auto& [label, bytes] : usage.read()) {
    aside.child(h("div")
                    .cls("px-2 py-1")
                    .key("u" + label)
                    .child(h("div")
                               .cls("flex justify-between text-[10px] text-zv-muted dark:text-zv-muted-dark")
                               .child(h("span").text_child(label))
                               .child(h("span").text_child(format_bytes(bytes))))
                    .child(h("div")
                               .cls("mt-0.5 h-1.5 overflow-hidden rounded-full bg-zv-header dark:bg-zv-header-dark")
                               .child(h("div").cls("h-full bg-zv-teal").attr(
                                   "style", "width: " + std::to_string(bar_width(bytes, used)) + "%"))));
  }

  // --- Main column.
  Element main = h("div");
  main.cls("flex min-h-0 min-w-0 flex-1 flex-col");
  // Sits above whichever view is shown, so conflicts can be settled while a document or an app is
  // open.
  if (!conflicts.read().empty()) main.child(conflict_banner(conflicts.read(), api, preview, s, jobs));

  const std::optional<OpenedFile>& doc = opened.read();
  const std::optional<PuterAppId>& app = active_app.read();
  // An open document wins over an app, and the explorer appears only when there is neither. The
  // handlers keep to this by clearing one when they set the other.
  if (doc) {
    // Trash is looked at on each render, so switching to it in the sidebar while a document is
    // open makes the editor read-only as well.
    const bool read_only = doc->read_only || is_media(doc->prepared) || trash;
    Element header = h("div");
    header.cls(kViewHeader)
        .child(button(lib::ButtonVariant::Secondary, "\u2190 Drive", lib::MouseHandler([=](Event&) {
                        // Clearing `opened` removes the editor, so it is done inside the guard's
                        // callback; until that runs, the document and its changes stay on the
                        // page.
                        leave_document(s, [s] {
                          s.opened.set(std::nullopt);
                          if (s.on_document_open) s.on_document_open(false);
                        });
                      })))
        .child(h("span").cls("font-semibold").text_child(doc->name))
        .child(h("span").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(kind_label(doc->prepared)));
    if (dirty.read()) header.child(h("span").cls("text-xs text-amber-600").text_child("Unsaved"));
    if (doc->read_only || is_media(doc->prepared)) {
      header.child(h("span").cls("text-[10px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark").text_child("View only"));
    }
    header.child(button(lib::ButtonVariant::Secondary, "Send to chat",
                        lib::MouseHandler([=](Event&) { send_open.set(true); })));
    hosts::MountPreparedAppProps mount;
    mount.prepared = doc->prepared;
    // The host gets the full path here, while the header shows the short name.
    mount.file_name = doc->path;
    mount.on_save = on_save;
    mount.on_save_as = on_save_as;
    mount.on_dirty = on_dirty;
    mount.read_only = read_only;
    // Keyed by the file: another file gets a host of its own, never the
    // last one's editor under a new name.
    main.child(h("div").cls(kViewFrame).child(std::move(header)).child(
        h("div").cls("min-h-0 flex-1").key(doc->path).child(component(hosts::MountPreparedApp, std::move(mount)))));
  } else {
    if (app) {
      office_ui::puter_embed::PuterAppHostProps host;
      host.app = *app;
      host.drive_bridge = true;
      host.show_header = false;
      main.child(h("div")
                     .cls(kViewFrame)
                     .child(h("div")
                                .cls(kViewHeader)
                                .child(button(lib::ButtonVariant::Secondary, "\u2190 Drive",
                                              lib::MouseHandler([=](Event&) {
                                                active_app.set(std::nullopt);
                                                if (s.on_document_open) s.on_document_open(false);
                                              })))
                                .child(h("span").cls("font-semibold").text_child(
                                    std::string(office_ui::puter_embed::puter_app_title(*app))))
                                .child(h("span").cls("text-xs text-zv-muted dark:text-zv-muted-dark").text_child(
                                    std::string(app_description(*app)) + " \u00b7 saved to Drive")))
                     .child(h("div").cls("min-h-0 flex-1").child(
                         component(office_ui::puter_embed::PuterAppHost, std::move(host)))));
    } else {
      if (const auto& line = status.read()) {
        // "Saved" is true of this device only while sends to the remote fail.
        const std::string said = *line == "Saved" && !props.sync_failure.empty() ? props.sync_failure : *line;
        main.child(h("div")
                       .cls("border-b border-zv-border px-3 py-1 text-xs text-amber-700 dark:border-zv-border-dark "
                            "dark:text-amber-300")
                       .text_child(said));
      }
      // The strip is offered only in the personal drive outside Trash.
      if (kind == "personal" && !trash) {
        main.child(component(DriveAppsStrip, DriveAppsStripProps{on_strip}));
      }
      lib::VolumeExplorerProps explorer;
      explorer.allow_mount = true;
      explorer.volume = volume;
      explorer.open_with = open_with_choices();
      explorer.allow_download = true;
      explorer.new_file_kinds = office_ui::office_new_file_kinds();
      // The explorer leaves the tree while a document or an app is shown. Its path is kept in the
      // page's signal, so it comes back in the folder it was in.
      explorer.initial_path = explorer_text.read();
      explorer.on_path_change = on_path_change;
      explorer.reset_label = std::string("Back to Drive");
      explorer.import_label = std::string("Import into Drive");
      explorer.on_import = on_import;
      explorer.on_open_file = on_open_file;
      explorer.sync_state = props.sync;
      main.child(h("div").cls("min-h-0 flex-1 p-2").child(component(lib::VolumeExplorer, std::move(explorer))));
    }
  }

  Element root = h("div");
  root.cls("flex h-full min-h-0").child(std::move(aside)).child(std::move(main));

  // --- Dialogs.
  std::vector<Element> dialogs;
  // Needs an open document as well as the flag, because the dialog sends that document.
  if (send_open.read() && doc) {
    Element select = h("select");
    select.cls("rounded-lg border px-2 py-1").value(send_target.read()).on("change", [=](Event& e) {
      send_target.set(e.form().value);
    });
    select.child(h("option").attr("value", "").text_child("Choose contact"));
    for (const DriveContact& c : props.contacts) {
      select.child(h("option").attr("value", c.id).key(c.id).text_child(c.label));
    }
    // The handler keeps a copy of its own, so the file sent is the one the dialog was drawn for.
    // The contact is read at the click and not at this render.
    const OpenedFile file = *doc;
    dialogs.push_back(dialog("Send to chat", lib::MouseHandler([=](Event&) { send_open.set(false); }),
                             h("div").cls("flex flex-col gap-2").child(std::move(select)).child(button(
                                 lib::ButtonVariant::Primary, "Send", lib::MouseHandler([=](Event&) {
                                   jobs.start(send_opened_file(file, api, send_target.peek(), drive.peek(), s));
                                 })))));
  }
  if (const auto& pending = pending_open.read()) {
    // A copy, because the button empties `pending_open` before it opens the file, and the name and
    // bytes must outlast that.
    const OpenFileRequest request = *pending;
    dialogs.push_back(dialog(
        "Large file", lib::MouseHandler([=](Event&) { pending_open.set(std::nullopt); }),
        h("div")
            .child(h("p").cls("text-sm").text_child("This file is " + format_bytes(request.bytes.size()) +
                                                      ". Git hosts often reject files over 100 MB. Continue?"))
            .child(button(lib::ButtonVariant::Primary, "Open anyway", lib::MouseHandler([=](Event&) {
                            pending_open.set(std::nullopt);
                            active_app.set(std::nullopt);
                            open_prepared(request, show_trash.peek(), s);
                          })))));
  }
  if (pending_import.read()) {
    dialogs.push_back(dialog(
        "Large import", lib::MouseHandler([=](Event&) { pending_import.with_mut([](std::optional<Files>& v) { v.reset(); }); }),
        h("div")
            .child(h("p").cls("text-sm").text_child(
                "One or more files are over 50 MB. Files over 100 MB stay local-only (CAS). Continue?"))
            .child(button(lib::ButtonVariant::Primary, "Import anyway", lib::MouseHandler([=](Event&) {
                            // The files are copied out before the signal is reset. The import task
                            // is started directly and not through import_files, whose size check
                            // would set the same batch aside again.
                            std::optional<Files> files = pending_import.peek();
                            pending_import.with_mut([](std::optional<Files>& v) { v.reset(); });
                            if (files) jobs.start(import_task(drive.peek(), std::move(*files), s));
                          })))));
  }
  if (const auto& p = preview.read()) {
    dialogs.push_back(dialog("Conflict preview", lib::MouseHandler([=](Event&) { preview.set(std::nullopt); }),
                             component(ConflictPreview, ConflictPreviewProps{*p})));
  }
  // Dialogs are gathered separately and placed after the page's content, in the order they were
  // added; more than one can be up at a time.
  if (dialogs.empty()) return root;
  Element frame = h("div");
  frame.cls("h-full min-h-0").child(std::move(root));
  for (Element& d : dialogs) frame.child(std::move(d));
  return frame;
}

// The adapter between the application's state and the page. All hooks come before the early return
// for a missing handle, so their order stays the same when a mailbox is connected later. The page
// itself is made only with a handle.
Element drive_route() {
  const auto client = ui_runtime::use_context<gui::ClientCtx>();
  const auto state = ui_runtime::use_context<parlora_ui::AppStateSignal>();
  const quarn_client::handle::ApiHandlePtr api = client.api.read();
  const auto on_document_open =
      ui_runtime::use_callback<void(bool)>([doc = client.document_open](bool open) { doc.set(open); });
  if (!api) {
    return h("div").cls("flex h-full items-center justify-center text-sm text-zv-muted dark:text-zv-muted-dark").text_child(
        "Connect a mailbox to use Drive.");
  }
  const auto& app_state = state.read();
  const auto& contact_ids = client.contact_ids.read();
  const auto& group_ids = client.group_ids.read();
  DrivePageProps props;
  props.handle = api;
  for (const auto& contact : app_state.contacts) {
    // The application's contact ids are not the ones the drive uses: the map translates them, and
    // a contact without an entry is left out of the sidebar. Groups are handled likewise below,
    // after chats that are not groups are passed over.
    if (auto it = contact_ids.find(contact.id); it != contact_ids.end()) {
      props.contacts.push_back(DriveContact{it->second, contact.display_name});
    }
  }
  for (const auto& chat : app_state.chats) {
    if (chat.group() == nullptr) continue;
    if (auto it = group_ids.find(chat.id); it != group_ids.end()) {
      props.groups.push_back(DriveContact{it->second, app_state.chat_title(chat)});
    }
  }
  props.password = client.password.read();
  props.workdir = client.workdir.read();
  props.on_document_open = on_document_open;
  const gui::OwnSync& sync = client.own_sync.read();
  // While the state is unknown, `props.sync` keeps its default. A failure sets the state and also
  // the text that the status line shows in place of "Saved".
  if (sync.kind != gui::OwnSync::Kind::Unknown) props.sync = gui::as_sync_state(sync);
  if (sync.kind == gui::OwnSync::Kind::Failed) props.sync_failure = gui::own_sync_text(sync);
  return component(DrivePage, std::move(props));
}

}  // namespace quarn_app::drive
