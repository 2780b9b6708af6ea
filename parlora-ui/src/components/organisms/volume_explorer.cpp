// The stateful explorer: its signals, the load and search effects, and the
// handlers behind the file explorer's callbacks, the dialogs, the mount bar
// and the lightbox. Volume calls run through the worker (off the interface
// thread by default); every task that can be overtaken by a later one of its
// kind carries a generation number and drops a result that arrives late.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <utility>

#include <ui_runtime/document.hpp>
#include <ui_runtime/events.hpp>
#include <webview_host/chooser.hpp>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/components/media_lightbox.hpp"
#include "parlora_ui/components/overlays.hpp"
#include "parlora_ui/volume/download.hpp"
#include "parlora_ui/volume/memory.hpp"
#include "parlora_ui/volume/native.hpp"
#include "parlora_ui/volume/object_url.hpp"
#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/search.hpp"
#include "parlora_ui/volume/zip.hpp"
#include "parlora_ui/volume/zip_writer.hpp"
#include "volume/text.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::Signal;
using ui_runtime::Task;
using volume::Bytes;
using volume::Volume;
using volume::VolumeError;
using volume::VolumeResult;
using Call = VolumeWorker::Call;

std::vector<BreadcrumbSegment> breadcrumb_segments(const std::string& root_label,
                                                   const std::optional<std::string>& archive_label,
                                                   const std::string& path) {
  std::vector<BreadcrumbSegment> out;
  if (archive_label) {
    out.push_back({root_label, kPopZipPath});
    out.push_back({*archive_label, ""});
  } else {
    out.push_back({root_label, ""});
  }
  std::string running;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string piece = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (piece.empty()) continue;
    running = volume::join_path(running, piece);
    out.push_back({piece, running});
  }
  return out;
}

std::optional<std::string> delete_confirmation(const std::vector<ExplorerItem>& pending, bool for_good) {
  if (pending.empty()) return std::nullopt;
  const std::string tail = for_good ? " This cannot be undone." : "";
  const std::string verb = for_good ? "Delete permanently " : "Delete ";
  if (pending.size() == 1) {
    const ExplorerItem& item = pending.front();
    if (item.kind == ExplorerItemKind::Folder) return verb + "folder \"" + item.name + "\" and its contents?" + tail;
    return verb + "\"" + item.name + "\"?" + tail;
  }
  return verb + std::to_string(pending.size()) + " selected items?" + tail;
}

namespace {

enum class NamingMode : std::uint8_t { NewFolder, Rename };

struct ZipFrame {
  std::string label;
  Volume volume;
  friend bool operator==(const ZipFrame&, const ZipFrame&) = default;
};

constexpr const char* kInputClass =
    "w-full rounded-lg border border-zv-border bg-transparent px-3 py-2 text-sm dark:border-zv-border-dark";

bool blank(std::string_view text) { return volume::detail::trim_unicode_space(text).empty(); }

MediaLightboxKind lightbox_kind(ExplorerItemKind kind) {
  switch (kind) {
    case ExplorerItemKind::Video: return MediaLightboxKind::Video;
    case ExplorerItemKind::Audio: return MediaLightboxKind::Audio;
    case ExplorerItemKind::Pdf: return MediaLightboxKind::Pdf;
    default: return MediaLightboxKind::Image;
  }
}

ExplorerPreview::Kind preview_kind(ExplorerItemKind kind) {
  switch (kind) {
    case ExplorerItemKind::Image: return ExplorerPreview::Kind::Image;
    case ExplorerItemKind::Video: return ExplorerPreview::Kind::Video;
    case ExplorerItemKind::Audio: return ExplorerPreview::Kind::Audio;
    case ExplorerItemKind::Pdf: return ExplorerPreview::Kind::Pdf;
    default: return ExplorerPreview::Kind::None;
  }
}

struct State {
  VolumeExplorerProps props;  // the newest, for the host callbacks
  bool host_given = false;
  VolumeSignal volume;
  VolumeWorkerHandle worker;
  std::optional<FolderPicker> picker;
  std::optional<FilesPicker> files_picker;
  // Tasks started by handlers go to the explorer's own scope through this
  // channel: a handler runs in the scope of the child that holds it (a menu
  // entry, a dialog button), which may leave the tree before the task ends.
  std::optional<ui_runtime::Sender<Task<void>>> jobs;
  // Generations of the tasks whose late results are dropped.
  std::uint64_t load_gen = 0, search_gen = 0, preview_gen = 0, lightbox_gen = 0;
  // Set when the preview being built is no longer wanted, so its worker
  // skips what it has not done yet.
  std::shared_ptr<std::atomic<bool>> preview_cancelled = std::make_shared<std::atomic<bool>>(false);
  // What the next load shows instead of "Ready": the outcome of the step
  // that asked for it, such as the paths a compression skipped.
  std::string after_load;

  Signal<bool> showing_demo;
  Signal<Volume> host_volume;
  Signal<bool> folder_mounted;
  Signal<std::vector<ZipFrame>> zip_stack;
  Signal<std::string> path;
  Signal<std::string> search_query;
  Signal<std::vector<ExplorerItem>> search_results;
  Signal<std::vector<ExplorerItem>> items;
  Signal<std::vector<std::string>> tree_paths;
  Signal<std::vector<std::string>> selected;
  Signal<std::optional<std::string>> anchor;
  Signal<ExplorerViewMode> view_mode;
  Signal<SyncState> sync_state;
  Signal<std::optional<std::string>> status;
  Signal<ExplorerPreview> preview;
  Signal<std::vector<std::string>> preview_urls;
  Signal<std::vector<std::string>> thumbnail_urls;
  Signal<std::vector<MediaLightboxItem>> lightbox_items;
  Signal<std::size_t> lightbox_index;
  Signal<bool> lightbox_open;
  Signal<std::optional<NamingMode>> naming;
  Signal<std::string> name_input;
  Signal<bool> new_file_open;
  Signal<std::vector<ExplorerItem>> pending_delete;
  Signal<bool> pending_empty_trash;
  // Why the open dialog's action failed, shown inside it: the status line
  // lies behind the dialog's overlay.
  Signal<std::optional<std::string>> dialog_error;
  Signal<std::uint32_t> refresh_tick;
  Signal<std::optional<std::pair<std::string, Bytes>>> pending_zip;
  Signal<std::string> zip_password;
  Signal<bool> compress_open;
  Signal<std::string> archive_name;
  Signal<std::string> archive_password;
  Signal<std::string> typed_folder;

  Volume active() const {
    const auto& stack = zip_stack.peek();
    return stack.empty() ? volume.peek() : stack.back().volume;
  }
  bool searching() const { return !blank(search_query.peek()); }
  // The items on screen: search results while a search is shown.
  const std::vector<ExplorerItem>& shown() const { return searching() ? search_results.peek() : items.peek(); }
  std::optional<ExplorerItem> find_shown(const std::string& id) const {
    for (const ExplorerItem& item : shown()) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }
  void set_status(std::string text) { status.set(std::optional<std::string>(std::move(text))); }
  // A failure of the open dialog's action: in the dialog and the status line.
  void fail_in_dialog(std::string text) {
    dialog_error.set(text);
    set_status(std::move(text));
  }
};
using St = std::shared_ptr<State>;

// --- Running volume calls.
// Built outside the coroutine below: GCC 12 mishandles a lambda that
// captures a coroutine's own parameter.
template <typename R>
std::function<void()> filling(std::shared_ptr<std::optional<R>> out, std::function<R()> fn) {
  return [out = std::move(out), fn = std::move(fn)] { out->emplace(fn()); };
}

template <typename R>
Task<R> on_worker(St st, Call call, std::string path, std::function<R()> fn) {
  // Each awaited task is a named local: GCC 12 destroys temporaries of a
  // full expression that suspends too early.
  if (!st->worker) {
    Task<R> blocking = ui_runtime::spawn_blocking(std::move(fn));
    co_return co_await std::move(blocking);
  }
  auto out = std::make_shared<std::optional<R>>();
  std::function<void()> work = filling<R>(out, std::move(fn));
  Task<void> running = st->worker->run(call, std::move(path), std::move(work));
  co_await std::move(running);
  co_return std::move(**out);
}

// Whether `name` is free in `folder`: the volumes replace an existing file
// on write and rename, so the explorer looks first.
Task<VolumeResult<void>> ensure_free(St st, Volume vol, std::string folder, std::string name) {
  auto listing_task = on_worker<VolumeResult<std::vector<volume::DirEntry>>>(
      st, Call::List, folder, [vol, folder] { return vol->list(folder); });
  auto listing = co_await std::move(listing_task);
  if (!listing) co_return std::unexpected(listing.error());
  for (const volume::DirEntry& e : *listing) {
    if (e.name == name) co_return std::unexpected(VolumeError::already_exists(volume::join_path(folder, name)));
  }
  co_return VolumeResult<void>{};
}

// Renames `source` to `name` in `folder` when the name is free there.
Task<VolumeResult<void>> rename_if_free(St st, Volume vol, std::string source, std::string folder, std::string name) {
  auto free_task = ensure_free(st, vol, folder, name);
  if (auto free = co_await std::move(free_task); !free) co_return free;
  const std::string target = volume::join_path(folder, name);
  auto moved_task =
      on_worker<VolumeResult<void>>(st, Call::Rename, source, [vol, source, target] { return vol->rename(source, target); });
  co_return co_await std::move(moved_task);
}

// --- Shared steps.
void start(const St& st, Task<void> task) {
  if (st->jobs) st->jobs->send(std::move(task));
}

Task<void> run_jobs(std::shared_ptr<ui_runtime::Receiver<Task<void>>> jobs) {
  while (true) {
    std::optional<Task<void>> job = co_await jobs->recv();
    if (!job) co_return;
    ui_runtime::spawn(std::move(*job));
  }
}

void refresh(const St& st) { st->refresh_tick.with_mut([](std::uint32_t& t) { ++t; }); }

void navigate(const St& st, const std::string& to) {
  st->path.set(to);
  st->props.on_path_change(to);
}

void clear_preview(const St& st) {
  // A preview still being read or built is no longer wanted.
  ++st->preview_gen;
  st->preview_cancelled->store(true);
  st->preview_cancelled = std::make_shared<std::atomic<bool>>(false);
  for (const std::string& url : st->preview_urls.peek()) volume::object_url::revoke_media_url(url);
  st->preview_urls.set({});
  st->preview.set(ExplorerPreview::none());
}

// The preview of an item, read and built on a worker: a bounded prefix of
// the file (a text's first MiB, a media file only up to its limit, past
// which only its size is shown), given up once cancelled is set.
VolumeResult<ExplorerPreview> build_preview(const volume::VolumeBackend& vol, const ExplorerItem& item,
                                            const std::atomic<bool>& cancelled) {
  const bool media = explorer::is_media(item.kind);
  if (media && item.size && *item.size > explorer::kMediaPreviewLimit)
    return ExplorerPreview::too_large(item.name, item.kind, *item.size);
  if (cancelled) return std::unexpected(VolumeError::cancelled());
  const std::size_t limit = media ? static_cast<std::size_t>(explorer::kMediaPreviewLimit) : explorer::kTextPreviewLimit;
  // One byte past the limit tells a file that goes on.
  auto bytes = vol.read_prefix(item.id, limit + 1);
  if (!bytes) return std::unexpected(bytes.error());
  if (cancelled) return std::unexpected(VolumeError::cancelled());
  const bool cut = bytes->size() > limit;
  if (media) {
    if (cut) return ExplorerPreview::too_large(item.name, item.kind, std::max<std::uint64_t>(item.size.value_or(0), bytes->size()));
    return ExplorerPreview::media(preview_kind(item.kind), volume::object_url::bytes_to_media_url(item.name, *bytes),
                                  item.name);
  }
  if (cut) bytes->resize(limit);
  return explorer::text_or_unsupported(item.name, item.kind, *bytes, cut);
}

Task<void> preview_task(St st, std::uint64_t gen, Volume vol, ExplorerItem item) {
  auto built_task = on_worker<VolumeResult<ExplorerPreview>>(
      st, Call::Read, item.id,
      [vol, item, cancelled = st->preview_cancelled] { return build_preview(*vol, item, *cancelled); });
  auto built = co_await std::move(built_task);
  if (gen != st->preview_gen) co_return;
  if (!built) {
    if (built.error().kind != volume::VolumeErrorKind::Cancelled) st->set_status(built.error().text());
    co_return;
  }
  if (built->content.starts_with("blob:")) st->preview_urls.with_mut([&](auto& v) { v.push_back(built->content); });
  st->preview.set(std::move(*built));
}

void show_preview(const St& st, const ExplorerItem& item) {
  clear_preview(st);
  start(st, preview_task(st, st->preview_gen, st->active(), item));
}

void set_selection(const St& st, std::vector<std::string> ids) {
  st->selected.set(ids);
  if (st->view_mode.peek() != ExplorerViewMode::ListPreview) return;
  if (ids.empty()) {
    clear_preview(st);
    return;
  }
  const auto item = st->find_shown(ids.back());
  if (!item) return;
  if (item->kind == ExplorerItemKind::Folder || item->kind == ExplorerItemKind::Archive) clear_preview(st);
  else show_preview(st, *item);
}

void close_lightbox(const St& st) {
  ++st->lightbox_gen;
  st->lightbox_open.set(false);
  for (const MediaLightboxItem& i : st->lightbox_items.peek()) volume::object_url::revoke_media_url(i.src);
  st->lightbox_items.set({});
}

// --- Load and search.
Task<void> load_task(St st, std::uint64_t gen, Volume vol, std::string at) {
  st->thumbnail_urls.set({});
  st->sync_state.set(SyncState::syncing());
  auto listing_task = on_worker<VolumeResult<std::vector<volume::DirEntry>>>(st, Call::List, at,
                                                                                  [vol, at] { return vol->list(at); });
  auto listing = co_await std::move(listing_task);
  if (gen != st->load_gen) co_return;
  if (!listing) {
    st->sync_state.set(SyncState::idle());
    st->set_status(listing.error().text());
    co_return;
  }
  std::vector<ExplorerItem> items = explorer::entries_to_items(at, *listing);
  st->items.set(items);
  auto tree_task = on_worker<VolumeResult<std::vector<std::string>>>(
      st, Call::Tree, "", [vol] { return vol->list_tree(""); });
  auto tree = co_await std::move(tree_task);
  if (gen != st->load_gen) co_return;
  if (tree) st->tree_paths.set(std::move(*tree));
  st->sync_state.set(SyncState::synced("just now"));
  const std::size_t hidden = vol->hidden_entries();
  if (!st->after_load.empty()) st->set_status(std::exchange(st->after_load, {}));
  else if (hidden == 0) st->set_status("Ready");
  else
    st->set_status("Ready; " + std::to_string(hidden) + (hidden == 1 ? " entry" : " entries") +
                   " of the archive cannot be read and " + (hidden == 1 ? "is" : "are") + " not shown");

  // Thumbnails one by one, up to a budget per folder: each is a data URL
  // held by the page, and a folder of photos would otherwise put all of
  // them there.
  std::uint64_t spent = 0;
  for (const ExplorerItem& item : items) {
    if (item.kind != ExplorerItemKind::Image) continue;
    if (item.size && *item.size > kThumbnailLimit) continue;
    if (item.size && spent + *item.size > kThumbnailBudget) break;
    auto bytes_task = on_worker<VolumeResult<Bytes>>(
        st, Call::Read, item.id, [vol, id = item.id] { return vol->read_prefix(id, kThumbnailLimit + 1); });
    auto bytes = co_await std::move(bytes_task);
    if (gen != st->load_gen) co_return;
    if (!bytes || bytes->size() > kThumbnailLimit) continue;
    if (spent + bytes->size() > kThumbnailBudget) break;
    spent += bytes->size();
    std::string url = volume::object_url::bytes_to_media_url(item.name, *bytes);
    st->thumbnail_urls.with_mut([&](auto& v) { v.push_back(url); });
    st->items.with_mut([&](std::vector<ExplorerItem>& now) {
      for (ExplorerItem& i : now) {
        if (i.id == item.id) {
          i.thumbnail = url;
          break;
        }
      }
    });
  }
}

Task<void> search_task(St st, std::uint64_t gen, Volume vol, std::string query) {
  auto hits_task = on_worker<VolumeResult<std::vector<volume::SearchHit>>>(
      st, Call::Search, query, [vol, query] { return volume::search_entries(*vol, query); });
  auto hits = co_await std::move(hits_task);
  if (gen != st->search_gen) co_return;
  if (!hits) {
    st->set_status(hits.error().text());
    co_return;
  }
  st->search_results.set(explorer::hits_to_items(*hits));
}

// --- Opening.
Task<void> open_file_task(St st, Volume vol, ExplorerItem item, std::optional<std::string> app_key, bool read_only) {
  auto bytes_task = on_worker<VolumeResult<Bytes>>(st, Call::Read, item.id, [vol, id = item.id] { return vol->read(id); });
  auto bytes = co_await std::move(bytes_task);
  if (!bytes) {
    st->set_status(bytes.error().text());
    co_return;
  }
  st->props.on_open_file(OpenFileRequest{item.id, item.name, std::move(*bytes), std::move(app_key), read_only});
}

Task<void> enter_archive(St st, std::string name, Bytes bytes, std::optional<std::string> password) {
  auto opened_task = on_worker<VolumeResult<Volume>>(st, Call::Read, name, [name, bytes, password]() -> VolumeResult<Volume> {
    auto zip = volume::ZipVolume::open(name, bytes, password);
    if (!zip) return std::unexpected(zip.error());
    return std::make_shared<volume::ZipVolume>(std::move(*zip));
  });
  auto opened = co_await std::move(opened_task);
  // The typed password is not kept past its one use.
  st->zip_password.set("");
  if (!opened) {
    st->set_status(opened.error().text());
    co_return;
  }
  st->zip_stack.with_mut([&](std::vector<ZipFrame>& s) { s.push_back(ZipFrame{name, *opened}); });
  navigate(st, "");
  st->selected.set({});
  st->anchor.set(std::nullopt);
  clear_preview(st);
  st->pending_zip.set(std::nullopt);
  refresh(st);
}

Task<void> archive_open_task(St st, Volume vol, ExplorerItem item) {
  auto bytes_task = on_worker<VolumeResult<Bytes>>(st, Call::Read, item.id, [vol, id = item.id] { return vol->read(id); });
  auto bytes = co_await std::move(bytes_task);
  if (!bytes) {
    st->set_status(bytes.error().text());
    co_return;
  }
  const auto encrypted = volume::zip_is_encrypted(*bytes);
  if (!encrypted) {
    st->set_status(encrypted.error().text());
    co_return;
  }
  if (*encrypted) {
    st->pending_zip.set(std::make_pair(item.name, std::move(*bytes)));
    st->zip_password.set("");
    co_return;
  }
  auto enter = enter_archive(st, item.name, std::move(*bytes), std::nullopt);
  co_await std::move(enter);
}

void open_file_with(const St& st, const ExplorerItem& item, std::optional<std::string> app_key) {
  st->selected.set({item.id});
  st->anchor.set(item.id);
  show_preview(st, item);
  const Volume vol = st->active();
  const bool read_only = !vol->writable();
  start(st, open_file_task(st, vol, item, std::move(app_key), read_only));
}

void open_item(const St& st, const ExplorerItem& item, bool from_menu) {
  switch (item.kind) {
    case ExplorerItemKind::Folder:
      navigate(st, item.id);
      st->selected.set({});
      st->anchor.set(std::nullopt);
      if (!from_menu) clear_preview(st);
      refresh(st);
      return;
    case ExplorerItemKind::Archive:
      start(st, archive_open_task(st, st->active(), item));
      return;
    default:
      open_file_with(st, item, std::nullopt);
  }
}

void open_by_id(const St& st, const std::string& id) {
  const auto item = st->find_shown(id);
  if (!item) return;
  if (st->searching() && item->kind == ExplorerItemKind::Folder) {
    st->search_query.set("");
    st->search_results.set({});
  }
  open_item(st, *item, false);
}

void navigate_to(const St& st, const std::string& to) {
  if (to == kPopZipPath) {
    st->zip_stack.with_mut([](std::vector<ZipFrame>& s) {
      if (!s.empty()) s.pop_back();
    });
    navigate(st, "");
  } else {
    navigate(st, to);
  }
  st->selected.set({});
  st->anchor.set(std::nullopt);
  clear_preview(st);
  refresh(st);
}

// --- Selection.
void select_click(const St& st, const SelectClick& c) {
  const std::vector<ExplorerItem>& list = st->shown();
  std::vector<std::string> next = st->selected.peek();
  if (c.range) {
    const auto anchor = st->anchor.peek();
    const std::string start = anchor ? *anchor : next.empty() ? c.id : next.back();
    auto pos = [&](const std::string& id) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return std::optional<std::size_t>(i);
      }
      return std::optional<std::size_t>();
    };
    const auto a = pos(start), b = pos(c.id);
    if (a && b) {
      std::vector<std::string> range;
      for (std::size_t i = std::min(*a, *b); i <= std::max(*a, *b); ++i) range.push_back(list[i].id);
      if (c.toggle) {
        for (const std::string& id : range) {
          if (std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
        }
      } else {
        next = std::move(range);
      }
      std::erase(next, c.id);
      next.push_back(c.id);
      set_selection(st, std::move(next));
      return;
    }
  }
  if (c.toggle) {
    const auto it = std::find(next.begin(), next.end(), c.id);
    if (it != next.end()) next.erase(it);
    else next.push_back(c.id);
  } else {
    next = {c.id};
  }
  st->anchor.set(c.id);
  set_selection(st, std::move(next));
}

void select_ids(const St& st, std::vector<std::string> ids) {
  if (!ids.empty()) st->anchor.set(ids.back());
  set_selection(st, std::move(ids));
}

// --- Quick look.
Task<void> lightbox_task(St st, std::uint64_t gen, Volume vol, std::vector<ExplorerItem> media, std::string focus) {
  std::vector<MediaLightboxItem> entries;
  std::size_t focus_index = 0;
  for (const ExplorerItem& item : media) {
    // Built on the worker like a preview, and bounded like one.
    auto built_task = on_worker<VolumeResult<ExplorerPreview>>(
        st, Call::Read, item.id, [vol, item] { return build_preview(*vol, item, std::atomic<bool>(false)); });
    auto built = co_await std::move(built_task);
    if (gen != st->lightbox_gen) co_return;
    if (!built) {
      st->set_status(built.error().text());
      continue;
    }
    if (built->kind == ExplorerPreview::Kind::TooLarge) {
      st->set_status(item.name + " (" + explorer::format_size(built->size) + ") is too large to preview");
      continue;
    }
    if (item.id == focus) focus_index = entries.size();
    entries.push_back(MediaLightboxItem{item.id, item.name, std::move(built->content), lightbox_kind(item.kind)});
  }
  if (entries.empty()) {
    st->set_status("Could not load media preview");
    co_return;
  }
  st->lightbox_index.set(focus_index);
  st->lightbox_items.set(std::move(entries));
  st->lightbox_open.set(true);
}

void quick_look(const St& st) {
  const std::vector<std::string>& sel = st->selected.peek();
  if (sel.empty()) {
    st->set_status("No media to preview");
    return;
  }
  const std::set<std::string> chosen(sel.begin(), sel.end());
  std::vector<ExplorerItem> media;
  for (const ExplorerItem& item : st->shown()) {
    if (chosen.contains(item.id) && explorer::is_media(item.kind)) media.push_back(item);
  }
  if (media.empty()) {
    for (const ExplorerItem& item : st->shown()) {
      if (explorer::is_media(item.kind)) media.push_back(item);
    }
  }
  if (media.empty()) {
    st->set_status("No media to preview");
    return;
  }
  start(st, lightbox_task(st, ++st->lightbox_gen, st->active(), std::move(media), sel.back()));
}

// --- Changes.
Task<void> create_file_task(St st, Volume vol, std::string folder, NewFileRequest req) {
  const std::string target = volume::join_path(folder, req.name);
  auto free_task = ensure_free(st, vol, folder, req.name);
  if (auto free = co_await std::move(free_task); !free) {
    st->set_status(free.error().text());
    co_return;
  }
  auto written_task = on_worker<VolumeResult<void>>(
      st, Call::Write, target, [vol, target, bytes = req.template_bytes] { return vol->write(target, bytes); });
  auto written = co_await std::move(written_task);
  if (!written) {
    st->set_status(written.error().text());
    co_return;
  }
  st->new_file_open.set(false);
  refresh(st);
  st->props.on_open_file(OpenFileRequest{target, req.name, req.template_bytes, std::nullopt, !vol->writable()});
  st->set_status("Created " + req.name);
}

void create_file(const St& st, NewFileRequest req) {
  const Volume vol = st->active();
  if (!vol->writable()) {
    st->set_status("Archive is read-only");
    st->new_file_open.set(false);
    return;
  }
  const auto name = explorer::valid_entry_name(req.name);
  if (!name) {
    st->set_status("Invalid name");
    return;
  }
  req.name = *name;
  start(st, create_file_task(st, vol, st->path.peek(), std::move(req)));
}

Task<void> naming_task(St st, Volume vol, std::string folder, std::string name, std::optional<NamingMode> mode) {
  if (mode == NamingMode::NewFolder) {
    auto free_task = ensure_free(st, vol, folder, name);
    if (auto free = co_await std::move(free_task); !free) {
      st->fail_in_dialog(free.error().text());
      co_return;
    }
    const std::string target = volume::join_path(folder, name);
    auto made_task = on_worker<VolumeResult<void>>(st, Call::CreateDir, target,
                                                       [vol, target] { return vol->create_dir(target); });
    auto made = co_await std::move(made_task);
    if (!made) {
      st->fail_in_dialog(made.error().text());
      co_return;
    }
  } else if (mode == NamingMode::Rename) {
    const std::vector<std::string> sel = st->selected.peek();
    if (sel.empty()) co_return;
    const std::string source = sel.back();
    const std::string parent = volume::parent_path(source);
    const std::string target = volume::join_path(parent, name);
    if (target != source) {
      auto moved_task = rename_if_free(st, vol, source, parent, name);
      if (auto moved = co_await std::move(moved_task); !moved) {
        st->fail_in_dialog(moved.error().text());
        co_return;
      }
    }
    st->selected.set({target});
    st->anchor.set(target);
  }
  st->naming.set(std::nullopt);
  st->dialog_error.set(std::nullopt);
  refresh(st);
}

void confirm_naming(const St& st) {
  const auto name = explorer::valid_entry_name(st->name_input.peek());
  if (!name) {
    st->fail_in_dialog("Invalid name");
    return;
  }
  start(st, naming_task(st, st->active(), st->path.peek(), *name, st->naming.peek()));
}

// Removes every item in one job, stopping at the first that fails. Built
// outside the coroutine for the reason given at `filling`.
std::function<VolumeResult<void>()> removing(Volume vol, std::vector<ExplorerItem> items) {
  return [vol = std::move(vol), items = std::move(items)]() -> VolumeResult<void> {
    for (const ExplorerItem& item : items) {
      if (auto removed = vol->remove(item.id, item.kind == ExplorerItemKind::Folder); !removed) return removed;
    }
    return {};
  };
}

Task<void> delete_task(St st, Volume vol, std::vector<ExplorerItem> pending) {
  // One trip to the worker for the whole selection: thousands of items are
  // one job, not thousands of round trips through the interface thread.
  std::string first = pending.empty() ? std::string() : pending.front().id;
  auto removed_task = on_worker<VolumeResult<void>>(st, Call::Remove, std::move(first), removing(vol, std::move(pending)));
  if (auto removed = co_await std::move(removed_task); !removed) {
    st->fail_in_dialog(removed.error().text());
    co_return;
  }
  st->pending_delete.set({});
  st->selected.set({});
  st->anchor.set(std::nullopt);
  clear_preview(st);
  refresh(st);
}

Task<void> restore_task(St st, Volume vol, std::vector<ExplorerItem> items) {
  std::string first = items.empty() ? std::string() : items.front().id;
  auto restored_task = on_worker<VolumeResult<std::vector<std::string>>>(
      st, Call::Rename, std::move(first), [vol, items]() -> VolumeResult<std::vector<std::string>> {
        std::vector<std::string> back;
        for (const ExplorerItem& item : items) {
          auto at = vol->restore(item.id);
          if (!at) return std::unexpected(at.error());
          back.push_back(std::move(*at));
        }
        return back;
      });
  auto restored = co_await std::move(restored_task);
  if (!restored) {
    st->set_status("Restore failed: " + restored.error().text());
    co_return;
  }
  std::string said;
  if (restored->size() == 1) {
    const std::string& at = restored->front();
    const std::string name = volume::basename(items.front().id);
    said = volume::basename(at) == name ? "Restored " + name + " to " + (volume::parent_path(at).empty() ? std::string("My Drive") : volume::parent_path(at))
                                        : "Restored " + name + " as " + volume::basename(at) + " (the name was taken)";
  } else {
    said = "Restored " + std::to_string(restored->size()) + " items";
  }
  st->selected.set({});
  st->anchor.set(std::nullopt);
  clear_preview(st);
  st->after_load = said;
  refresh(st);
}

Task<void> empty_trash_task(St st, Volume vol) {
  auto emptied_task = on_worker<VolumeResult<void>>(st, Call::Remove, "", [vol]() -> VolumeResult<void> {
    auto top = vol->list("");
    if (!top) return std::unexpected(top.error());
    for (const volume::DirEntry& e : *top) {
      if (auto gone = vol->remove(e.name, true); !gone) return gone;
    }
    return {};
  });
  if (auto emptied = co_await std::move(emptied_task); !emptied) {
    st->set_status(emptied.error().text());
    co_return;
  }
  st->pending_empty_trash.set(false);
  st->selected.set({});
  st->anchor.set(std::nullopt);
  clear_preview(st);
  st->after_load = "Trash emptied";
  refresh(st);
}

// A file of this computer, read whole on the worker; a folder or a file
// that cannot be read is named, not fatal.
struct Picked {
  std::string name;
  Bytes bytes;
};

std::string numbered_name(std::string_view name, std::size_t n) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

// Adds the files at `paths` to `folder`, one at a time, each under a name no
// entry there has (a file already there is never replaced), saying which
// file of how many is on its way.
Task<void> upload_task(St st, Volume vol, std::string folder, std::vector<std::string> paths) {
  std::vector<std::string> skipped;
  std::size_t added = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string path = paths[i];
    const std::string shown = std::filesystem::path(path).filename().string();
    st->set_status("Uploading " + std::to_string(i + 1) + " of " + std::to_string(paths.size()) + ": " + shown +
                   "\u2026");
    auto listing_task = on_worker<VolumeResult<std::vector<volume::DirEntry>>>(
        st, Call::List, folder, [vol, folder] { return vol->list(folder); });
    auto listing = co_await std::move(listing_task);
    if (!listing) {
      st->set_status("Upload failed: " + listing.error().text());
      co_return;
    }
    std::set<std::string> taken;
    for (const volume::DirEntry& e : *listing) taken.insert(e.name);
    auto reading_task = on_worker<VolumeResult<Picked>>(st, Call::Read, path, [path]() -> VolumeResult<Picked> {
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) return std::unexpected(VolumeError::other("a folder"));
      if (!std::filesystem::exists(path, ec)) return std::unexpected(VolumeError::other("not found"));
      if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(VolumeError::other("not a file"));
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::unexpected(VolumeError::other("cannot be read"));
      Picked p;
      p.name = std::filesystem::path(path).filename().string();
      p.bytes.assign(std::istreambuf_iterator<char>(in), {});
      if (in.bad()) return std::unexpected(VolumeError::other("cannot be read"));
      return p;
    });
    auto picked = co_await std::move(reading_task);
    if (!picked) {
      skipped.push_back(shown + " (" + picked.error().text() + ")");
      continue;
    }
    auto valid = explorer::valid_entry_name(picked->name);
    if (!valid) {
      skipped.push_back(shown + " (its name cannot be used here)");
      continue;
    }
    std::string name = *valid;
    for (std::size_t n = 2; taken.contains(name); ++n) name = numbered_name(*valid, n);
    const std::string target = volume::join_path(folder, name);
    auto written_task = on_worker<VolumeResult<void>>(
        st, Call::Write, target, [vol, target, bytes = std::move(picked->bytes)] { return vol->write(target, bytes); });
    if (auto written = co_await std::move(written_task); !written) {
      st->set_status("Upload failed at " + shown + ": " + written.error().text());
      refresh(st);
      co_return;
    }
    ++added;
  }
  std::string said = "Uploaded " + std::to_string(added) + (added == 1 ? " file" : " files");
  if (!skipped.empty()) {
    said += "; skipped ";
    for (std::size_t i = 0; i < skipped.size(); ++i) said += (i ? ", " : "") + skipped[i];
  }
  st->after_load = said;
  refresh(st);
}

Task<void> pick_and_upload(St st) {
  std::vector<std::string> paths;
  if (st->files_picker && st->files_picker->pick) {
    auto picking = st->files_picker->pick();
    paths = co_await std::move(picking);
  } else {
    webview_host::ChooserRequest request;
    request.kind = webview_host::ChooserRequest::Kind::OpenFile;
    request.title = "Upload files";
    request.multiple = true;
    auto choosing = webview_host::choose(std::move(request));
    paths = co_await std::move(choosing);
  }
  if (paths.empty()) co_return;
  auto uploading = upload_task(st, st->active(), st->path.peek(), std::move(paths));
  co_await std::move(uploading);
}

Task<void> move_task(St st, Volume vol, std::vector<std::string> sources, std::string target_dir) {
  for (const std::string& source : sources) {
    const std::string name = volume::basename(source);
    const std::string target = volume::join_path(target_dir, name);
    if (target == source || target.starts_with(source + "/")) continue;
    auto moved_task = rename_if_free(st, vol, source, target_dir, name);
    if (auto moved = co_await std::move(moved_task); !moved) {
      st->set_status(moved.error().text());
      co_return;
    }
  }
  st->selected.set({});
  st->anchor.set(std::nullopt);
  refresh(st);
}

void move_items(const St& st, const MoveRequest& req) {
  const Volume vol = st->active();
  if (!vol->writable()) return;
  const std::vector<std::string>& sel = st->selected.peek();
  std::vector<std::string> sources =
      std::find(sel.begin(), sel.end(), req.source_id) != sel.end() ? sel : std::vector<std::string>{req.source_id};
  start(st, move_task(st, vol, std::move(sources), req.target_dir));
}

// What a status line adds for the paths a selection skipped.
std::string skipped_note(const volume::Collected& c) {
  if (c.skipped.empty()) return {};
  return "; skipped what could not be read: " + volume::skipped_summary(c.skipped);
}

Task<void> compress_task(St st, Volume vol, std::vector<std::string> sel, std::string folder, std::string name,
                         std::optional<std::string> password) {
  auto entries_task = on_worker<VolumeResult<volume::Collected>>(
      st, Call::Collect, folder, [vol, sel] { return volume::collect_paths_for_zip(*vol, sel); });
  auto entries = co_await std::move(entries_task);
  if (!entries) {
    st->set_status(entries.error().text());
    co_return;
  }
  const std::string note = skipped_note(*entries);
  if (entries->files.empty()) {
    st->set_status("Nothing to compress" + note);
    co_return;
  }
  auto packed_task = on_worker<VolumeResult<Bytes>>(st, Call::Pack, name, [e = std::move(entries->files), password] {
    return volume::create_zip_bytes(e, password);
  });
  auto packed = co_await std::move(packed_task);
  if (!packed) {
    st->set_status(packed.error().text());
    co_return;
  }
  auto free_task = ensure_free(st, vol, folder, name);
    if (auto free = co_await std::move(free_task); !free) {
    st->set_status(free.error().text());
    co_return;
  }
  const std::string target = volume::join_path(folder, name);
  auto written_task = on_worker<VolumeResult<void>>(
      st, Call::Write, target, [vol, target, bytes = std::move(*packed)] { return vol->write(target, bytes); });
  auto written = co_await std::move(written_task);
  if (!written) {
    st->set_status(written.error().text());
    co_return;
  }
  st->compress_open.set(false);
  st->archive_password.set("");
  st->after_load = "Created " + name + note;
  refresh(st);
}

void compress(const St& st) {
  const std::string_view trimmed = volume::detail::trim_unicode_space(st->archive_name.peek());
  if (trimmed.empty()) {
    st->set_status("Enter an archive name");
    return;
  }
  auto name = explorer::valid_entry_name(trimmed);
  if (!name) {
    st->set_status("Invalid name");
    return;
  }
  std::string lowered = *name;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lowered.ends_with(".zip")) *name += ".zip";
  const std::string& typed = st->archive_password.peek();
  std::optional<std::string> password = typed.empty() ? std::nullopt : std::optional<std::string>(typed);
  start(st, compress_task(st, st->active(), st->selected.peek(), st->path.peek(), *name, std::move(password)));
}

Task<void> download_task(St st, Volume vol, std::vector<std::string> sel) {
  auto entries_task = on_worker<VolumeResult<volume::Collected>>(
      st, Call::Collect, "", [vol, sel] { return volume::collect_paths_for_zip(*vol, sel); });
  auto entries = co_await std::move(entries_task);
  if (!entries) {
    st->set_status(entries.error().text());
    co_return;
  }
  if (!entries->skipped.empty()) st->set_status("Downloading" + skipped_note(*entries));
  if (entries->files.empty()) {
    st->set_status("Nothing to download" + skipped_note(*entries));
    co_return;
  }
  if (entries->files.size() == 1) {
    const volume::ZipPair& one = entries->files.front();
    ui_runtime::eval(volume::download::download_bytes_script(volume::basename(one.first), one.second));
    co_return;
  }
  auto packed_task = on_worker<VolumeResult<Bytes>>(st, Call::Pack, "download.zip", [e = std::move(entries->files)] {
    return volume::create_zip_bytes(e, std::nullopt);
  });
  auto packed = co_await std::move(packed_task);
  if (!packed) {
    st->set_status(packed.error().text());
    co_return;
  }
  ui_runtime::Evaluator saving = ui_runtime::eval(volume::download::download_bytes_script("download.zip", *packed));
  auto done = saving.join();
  (void)co_await std::move(done);
}

void context_action(const St& st, const ExplorerContextAction& a) {
  using Kind = ExplorerContextAction::Kind;
  switch (a.kind) {
    case Kind::Open:
    case Kind::OpenWith: {
      const auto& sel = st->selected.peek();
      if (sel.empty()) return;
      const auto item = st->find_shown(sel.back());
      if (!item) return;
      if (a.kind == Kind::Open) {
        open_item(st, *item, true);
      } else if (item->kind != ExplorerItemKind::Folder && item->kind != ExplorerItemKind::Archive) {
        open_file_with(st, *item, a.app_key);
      }
      return;
    }
    case Kind::Compress:
      st->archive_name.set("archive.zip");
      st->archive_password.set("");
      st->compress_open.set(true);
      return;
    case Kind::Download:
      start(st, download_task(st, st->active(), st->selected.peek()));
      return;
    case Kind::Rename: {
      const auto& sel = st->selected.peek();
      if (sel.empty()) return;
      st->naming.set(NamingMode::Rename);
      st->dialog_error.set(std::nullopt);
      st->name_input.set(volume::basename(sel.back()));
      return;
    }
    case Kind::Delete: {
      const std::set<std::string> chosen(st->selected.peek().begin(), st->selected.peek().end());
      std::vector<ExplorerItem> pending;
      for (const ExplorerItem& item : st->shown()) {
        if (chosen.contains(item.id)) pending.push_back(item);
      }
      if (!pending.empty()) {
        st->dialog_error.set(std::nullopt);
        st->pending_delete.set(std::move(pending));
      }
      return;
    }
    case Kind::NewFile:
      st->new_file_open.set(true);
      return;
    case Kind::NewFolder:
      st->naming.set(NamingMode::NewFolder);
      st->dialog_error.set(std::nullopt);
      st->name_input.set("new-folder");
      return;
    case Kind::Restore: {
      const std::set<std::string> chosen(st->selected.peek().begin(), st->selected.peek().end());
      std::vector<ExplorerItem> items;
      for (const ExplorerItem& item : st->shown()) {
        if (chosen.contains(item.id)) items.push_back(item);
      }
      if (!items.empty()) start(st, restore_task(st, st->active(), std::move(items)));
      return;
    }
    case Kind::EmptyTrash:
      st->pending_empty_trash.set(true);
      return;
  }
}

// --- Mounting.
void reset_to_root(const St& st) {
  st->zip_stack.set({});
  navigate(st, "");
  st->selected.set({});
  st->anchor.set(std::nullopt);
  clear_preview(st);
  close_lightbox(st);
}

// Shows the folder that was picked or typed from its root; a cancelled pick
// leaves everything as it was, and one that failed says why.
void show_mounted(const St& st, VolumeResult<Volume> picked) {
  if (!picked) {
    if (picked.error().kind != volume::VolumeErrorKind::Cancelled) st->set_status(picked.error().text());
    return;
  }
  // The volume to come back to is the one shown before the first folder
  // was mounted; a cancelled pick or a second mount leaves it alone.
  if (!st->folder_mounted.peek()) st->host_volume.set(st->volume.peek());
  st->volume.set(*picked);
  st->showing_demo.set(false);
  st->folder_mounted.set(true);
  reset_to_root(st);
  refresh(st);
}

std::function<VolumeResult<Volume>()> opening_folder(std::string folder) {
  return [folder = std::move(folder)]() -> VolumeResult<Volume> {
    auto opened = volume::NativeVolume::open(folder);
    if (!opened) return std::unexpected(opened.error());
    return std::make_shared<volume::NativeVolume>(std::move(*opened));
  };
}

// Opens a folder of the file system as a volume, on the worker.
Task<VolumeResult<Volume>> open_folder_volume(St st, std::string folder) {
  Task<VolumeResult<Volume>> opening = on_worker<VolumeResult<Volume>>(st, Call::List, folder, opening_folder(folder));
  co_return co_await std::move(opening);
}

Task<VolumeResult<Volume>> desktop_folder_pick(St st) {
  webview_host::ChooserRequest request;
  request.kind = webview_host::ChooserRequest::Kind::SelectFolder;
  request.title = "Mount folder";
  auto choosing = webview_host::choose(std::move(request));
  std::vector<std::string> chosen = co_await std::move(choosing);
  if (chosen.empty()) co_return std::unexpected(VolumeError::cancelled());
  auto opening = open_folder_volume(st, chosen.front());
  co_return co_await std::move(opening);
}

Task<void> mount_task(St st) {
  auto picking = st->picker && st->picker->pick ? st->picker->pick() : desktop_folder_pick(st);
  VolumeResult<Volume> picked = co_await std::move(picking);
  show_mounted(st, std::move(picked));
}

// The folder typed beside the chooser: a full path, opened like a chosen one.
Task<void> mount_typed_task(St st) {
  const std::string folder(volume::detail::trim_unicode_space(st->typed_folder.peek()));
  if (folder.empty()) {
    st->set_status("Type the folder's path, then Mount");
    co_return;
  }
  if (folder.front() != '/') {
    st->set_status("Type the folder's full path, starting with /");
    co_return;
  }
  auto opening = open_folder_volume(st, folder);
  VolumeResult<Volume> opened = co_await std::move(opening);
  const bool mounted = opened.has_value();
  show_mounted(st, std::move(opened));
  if (mounted) st->typed_folder.set(std::string());
}

void switch_volume(const St& st) {
  if (st->host_given) {
    st->volume.set(st->host_volume.peek());
    st->showing_demo.set(false);
  } else {
    st->volume.set(std::make_shared<volume::MemoryVolume>(volume::MemoryVolume::demo()));
    st->showing_demo.set(true);
  }
  st->folder_mounted.set(false);
  reset_to_root(st);
  refresh(st);
}

Task<void> import_task(St st, Volume vol, std::vector<std::string> ids) {
  auto files_task = on_worker<VolumeResult<volume::Collected>>(
      st, Call::Collect, "", [vol, ids] { return volume::collect_paths_for_zip(*vol, ids); });
  auto files = co_await std::move(files_task);
  if (!files) {
    st->set_status(files.error().text());
    co_return;
  }
  const std::string note = skipped_note(*files);
  st->props.on_import(std::move(files->files));
  st->volume.set(st->host_volume.peek());
  st->showing_demo.set(!st->host_given);
  st->folder_mounted.set(false);
  if (!note.empty()) st->after_load = "Imported" + note;
  reset_to_root(st);
  refresh(st);
}

void import_files(const St& st) {
  std::vector<std::string> ids = st->selected.peek();
  if (ids.empty()) {
    for (const ExplorerItem& item : st->shown()) ids.push_back(item.id);
  }
  // The ids name entries of the volume they were listed from, the open
  // archive included.
  start(st, import_task(st, st->active(), std::move(ids)));
}

Element dialog_buttons(std::function<void()> cancel, const char* ok_label, std::function<void()> ok) {
  return ui_runtime::fragment({
      component(Button, ButtonProps{ButtonVariant::Secondary, MouseHandler([cancel](Event&) { cancel(); }),
                                    ui_runtime::text("Cancel")}),
      component(Button, ButtonProps{ButtonVariant::Primary, MouseHandler([ok](Event&) { ok(); }), ui_runtime::text(ok_label)}),
  });
}

// A dialog's field; Enter in it does what the dialog's main button does.
Element text_input(const Signal<std::string>& bound, const char* type, const char* placeholder,
                   std::function<void()> on_enter = {}) {
  Element input = h("input").cls(kInputClass).value(bound.read()).on("input", [bound](Event& e) { bound.set(e.form().value); });
  if (type != nullptr) input.attr("type", type);
  if (placeholder != nullptr) input.attr("placeholder", placeholder);
  if (on_enter) {
    input.on("keydown", [on_enter = std::move(on_enter)](Event& e) {
      if (e.keyboard().key != "Enter" || e.keyboard().is_composing) return;
      e.prevent_default();
      on_enter();
    });
  }
  return input;
}

}  // namespace

Element VolumeExplorer(const VolumeExplorerProps& p) {
  const St st = ui_runtime::use_hook([&p] {
    auto s = std::make_shared<State>();
    s->host_given = p.volume.has_value();
    s->volume = p.volume ? *p.volume
                         : ui_runtime::create_signal<Volume>(std::make_shared<volume::MemoryVolume>(volume::MemoryVolume::demo()));
    if (auto w = ui_runtime::try_use_context<VolumeWorkerHandle>()) s->worker = *w;
    s->picker = ui_runtime::try_use_context<FolderPicker>();
    s->files_picker = ui_runtime::try_use_context<FilesPicker>();
    s->showing_demo = ui_runtime::create_signal(!p.volume.has_value());
    s->host_volume = ui_runtime::create_signal(s->volume.peek());
    s->folder_mounted = ui_runtime::create_signal(false);
    s->zip_stack = ui_runtime::create_signal(std::vector<ZipFrame>{});
    s->path = ui_runtime::create_signal(p.initial_path.value_or(""));
    s->search_query = ui_runtime::create_signal(std::string());
    s->search_results = ui_runtime::create_signal(std::vector<ExplorerItem>{});
    s->items = ui_runtime::create_signal(std::vector<ExplorerItem>{});
    s->tree_paths = ui_runtime::create_signal(std::vector<std::string>{});
    s->selected = ui_runtime::create_signal(std::vector<std::string>{});
    s->anchor = ui_runtime::create_signal(std::optional<std::string>());
    s->view_mode = ui_runtime::create_signal(ExplorerViewMode::Grid);
    s->sync_state = ui_runtime::create_signal(SyncState::idle());
    s->status = ui_runtime::create_signal(std::optional<std::string>("Ready"));
    s->preview = ui_runtime::create_signal(ExplorerPreview::none());
    s->preview_urls = ui_runtime::create_signal(std::vector<std::string>{});
    s->thumbnail_urls = ui_runtime::create_signal(std::vector<std::string>{});
    s->lightbox_items = ui_runtime::create_signal(std::vector<MediaLightboxItem>{});
    s->lightbox_index = ui_runtime::create_signal(std::size_t{0});
    s->lightbox_open = ui_runtime::create_signal(false);
    s->naming = ui_runtime::create_signal(std::optional<NamingMode>());
    s->name_input = ui_runtime::create_signal(std::string());
    s->new_file_open = ui_runtime::create_signal(false);
    s->pending_delete = ui_runtime::create_signal(std::vector<ExplorerItem>{});
    s->pending_empty_trash = ui_runtime::create_signal(false);
    s->dialog_error = ui_runtime::create_signal(std::optional<std::string>{});
    s->refresh_tick = ui_runtime::create_signal(std::uint32_t{0});
    s->pending_zip = ui_runtime::create_signal(std::optional<std::pair<std::string, Bytes>>());
    s->zip_password = ui_runtime::create_signal(std::string());
    s->compress_open = ui_runtime::create_signal(false);
    s->archive_name = ui_runtime::create_signal(std::string("archive.zip"));
    s->archive_password = ui_runtime::create_signal(std::string());
    s->typed_folder = ui_runtime::create_signal(std::string());
    return s;
  });
  st->props = p;
  ui_runtime::use_future([st] {
    auto [tx, rx] = ui_runtime::channel<Task<void>>();
    st->jobs = tx;
    return run_jobs(std::make_shared<ui_runtime::Receiver<Task<void>>>(std::move(rx)));
  });

  ui_runtime::use_effect([st] {
    st->refresh_tick.read();
    const auto& stack = st->zip_stack.read();
    const std::string at = st->path.read();
    const Volume vol = stack.empty() ? st->volume.read() : stack.back().volume;
    ui_runtime::spawn(load_task(st, ++st->load_gen, vol, at));
  });
  ui_runtime::use_effect([st] {
    const std::string query = st->search_query.read();
    st->refresh_tick.read();
    const auto& stack = st->zip_stack.read();
    const Volume vol = stack.empty() ? st->volume.read() : stack.back().volume;
    const std::uint64_t gen = ++st->search_gen;
    if (blank(query)) {
      st->search_results.set({});
      return;
    }
    ui_runtime::spawn(search_task(st, gen, vol, query));
  });

  // Values of this render.
  const Volume base = st->volume.read();
  const std::string root_label = base->display_root();
  const auto& stack = st->zip_stack.read();
  const std::optional<std::string> archive_label =
      stack.empty() ? std::nullopt : std::optional<std::string>(stack.back().label);
  const std::string tree_label = archive_label.value_or(root_label);
  const Volume active = stack.empty() ? base : stack.back().volume;
  const bool trash = active->is_trash();
  // Nothing is made, renamed or moved inside the trash.
  const bool writable = active->writable() && !trash;
  const auto& selected = st->selected.read();
  const bool showing_demo = st->showing_demo.read();
  const bool folder_mounted = st->folder_mounted.read();
  const std::string search = st->search_query.read();
  const std::string path = st->path.read();

  Element root = h("div").cls("relative flex h-full min-h-0 flex-col gap-2");
  root.child(component(
      VolumeMountBar,
      VolumeMountBarProps{root_label, p.allow_mount && stack.empty(), showing_demo,
                          st->host_given ? folder_mounted : !showing_demo, st->status.read(),
                          p.reset_label.value_or("Use demo volume"),
                          folder_mounted ? p.import_label : std::nullopt,
                          MouseHandler([st](Event&) { start(st, mount_task(st)); }),
                          MouseHandler([st](Event&) { switch_volume(st); }),
                          MouseHandler([st](Event&) { import_files(st); }),
                          st->typed_folder.read(),
                          ui_runtime::Callback<void(std::string)>([st](std::string v) { st->typed_folder.set(std::move(v)); }),
                          ui_runtime::Callback<void()>([st] { start(st, mount_typed_task(st)); })}));

  FileExplorerProps fe;
  fe.items = blank(search) ? st->items.read() : st->search_results.read();
  fe.path_segments = breadcrumb_segments(root_label, archive_label, path);
  fe.view_mode = st->view_mode.read();
  fe.sync_state = p.sync_state ? *p.sync_state : st->sync_state.read();
  fe.selected_ids = selected;
  fe.tree = FolderTreeNode::from_paths(tree_label, st->tree_paths.read());
  fe.tree_active_id = path;
  fe.preview = st->preview.read();
  fe.on_open = [st](std::string id) { open_by_id(st, id); };
  fe.on_navigate = [st](std::string to) { navigate_to(st, to); };
  fe.on_select = [st](SelectClick c) { select_click(st, c); };
  fe.on_view_mode = [st](ExplorerViewMode mode) {
    st->view_mode.set(mode);
    if (mode != ExplorerViewMode::ListPreview || st->selected.peek().empty()) return;
    const auto item = st->find_shown(st->selected.peek().back());
    if (item && item->kind != ExplorerItemKind::Folder && item->kind != ExplorerItemKind::Archive) show_preview(st, *item);
  };
  fe.on_create_file = [st](Event&) { st->new_file_open.set(true); };
  fe.on_create_folder = [st](Event&) {
    st->naming.set(NamingMode::NewFolder);
    st->dialog_error.set(std::nullopt);
    st->name_input.set("new-folder");
  };
  fe.on_drop_files = [st](std::vector<DroppedFile>) {
    if (!st->active()->writable()) st->set_status("Archive is read-only");
    else st->set_status("No dropped files captured (browser may block reads)");
  };
  fe.on_move = [st](MoveRequest req) { move_items(st, req); };
  fe.on_add_paths = [st](std::vector<std::string> paths) {
    if (!st->active()->writable() || st->active()->is_trash()) {
      st->set_status("Files cannot be added here");
      return;
    }
    start(st, upload_task(st, st->active(), st->path.peek(), std::move(paths)));
  };
  fe.on_upload = [st](Event&) { start(st, pick_and_upload(st)); };
  fe.on_context_action = [st](ExplorerContextAction a) { context_action(st, a); };
  fe.on_select_all = [st] {
    std::vector<std::string> ids;
    for (const ExplorerItem& item : st->items.peek()) ids.push_back(item.id);
    select_ids(st, std::move(ids));
  };
  fe.on_marquee = [st](MarqueeSelect m) {
    std::vector<std::string> next = m.additive ? st->selected.peek() : std::vector<std::string>{};
    for (std::string& id : m.ids) {
      if (std::find(next.begin(), next.end(), id) == next.end()) next.push_back(std::move(id));
    }
    select_ids(st, std::move(next));
  };
  fe.on_quick_look = [st] { quick_look(st); };
  fe.open_with = p.open_with;
  fe.can_compress = writable && !selected.empty();
  fe.can_download = p.allow_download.value_or(showing_demo) && !selected.empty();
  fe.writable = writable;
  fe.trash = trash;
  fe.show_create = writable;
  fe.search_query = search;
  fe.on_search = [st](std::string q) { st->search_query.set(std::move(q)); };
  root.child(h("div").cls("min-h-0 flex-1").child(component(FileExplorer, std::move(fe))));

  if (st->lightbox_open.read()) {
    root.child(component(MediaLightbox,
                         MediaLightboxProps{st->lightbox_items.read(), st->lightbox_index.read(),
                                            ui_runtime::Callback<void()>([st] { close_lightbox(st); }),
                                            ui_runtime::Callback<void(std::size_t)>(
                                                [st](std::size_t i) { st->lightbox_index.set(i); })}));
  }

  std::vector<NewFileKind> kinds = p.new_file_kinds;
  if (kinds.empty()) kinds.push_back(NewFileKind::make("text", "Text", "Plain text (.txt)", ".txt", IconKind::Export, {}));
  root.child(component(NewFileDialog,
                       NewFileDialogProps{st->new_file_open.read(), std::move(kinds),
                                          ui_runtime::Callback<void(NewFileRequest)>(
                                              [st](NewFileRequest r) { create_file(st, std::move(r)); }),
                                          ui_runtime::Callback<void()>([st] { st->new_file_open.set(false); })}));

  const std::optional<std::string> dialog_error = st->dialog_error.read();
  // The failure of the dialog's own action, under its field or question.
  const auto with_error = [&dialog_error](Element body) -> Element {
    if (!dialog_error) return body;
    return h("div")
        .child(std::move(body))
        .child(h("p")
                   .attr("role", "alert")
                   .cls("mt-2 text-sm text-red-700 dark:text-red-300")
                   .text_child(*dialog_error));
  };
  if (const auto mode = st->naming.read()) {
    auto cancel = [st] {
      st->naming.set(std::nullopt);
      st->dialog_error.set(std::nullopt);
    };
    root.child(component(OverlayDialog,
                         OverlayDialogProps{*mode == NamingMode::NewFolder ? "New folder" : "Rename", true,
                                            MouseHandler([cancel](Event&) { cancel(); }),
                                            with_error(text_input(st->name_input, nullptr, nullptr, [st] { confirm_naming(st); })),
                                            dialog_buttons(cancel, "OK", [st] { confirm_naming(st); })}));
  }
  if (const auto question = delete_confirmation(st->pending_delete.read(), trash)) {
    auto cancel = [st] {
      st->pending_delete.set({});
      st->dialog_error.set(std::nullopt);
    };
    root.child(component(OverlayDialog,
                         OverlayDialogProps{trash ? "Delete permanently" : "Delete", true,
                                            MouseHandler([cancel](Event&) { cancel(); }),
                                            with_error(component(BodyText, BodyTextProps{ui_runtime::text(*question)})),
                                            dialog_buttons(cancel, trash ? "Delete permanently" : "Delete", [st] {
                                              const auto pending = st->pending_delete.peek();
                                              if (!pending.empty()) start(st, delete_task(st, st->active(), pending));
                                            })}));
  }
  if (trash && st->pending_empty_trash.read()) {
    auto cancel = [st] { st->pending_empty_trash.set(false); };
    root.child(component(
        OverlayDialog,
        OverlayDialogProps{"Empty trash", true, MouseHandler([cancel](Event&) { cancel(); }),
                           component(BodyText, BodyTextProps{ui_runtime::text(
                                                   "Delete every item in the trash for good? This cannot be undone.")}),
                           dialog_buttons(cancel, "Empty trash", [st] { start(st, empty_trash_task(st, st->active())); })}));
  }
  if (st->pending_zip.read()) {
    auto cancel = [st] {
      st->pending_zip.set(std::nullopt);
      st->zip_password.set("");
    };
    root.child(component(
        OverlayDialog,
        OverlayDialogProps{"Archive password", true, MouseHandler([cancel](Event&) { cancel(); }),
                           h("div")
                               .child(h("p")
                                          .cls("mb-2 text-sm text-zv-muted dark:text-zv-muted-dark")
                                          .text_child("This ZIP is password-protected."))
                               .child(text_input(st->zip_password, "password", "Password", [st] {
                                 const auto pending = st->pending_zip.peek();
                                 if (pending) start(st, enter_archive(st, pending->first, pending->second, st->zip_password.peek()));
                               })),
                           dialog_buttons(cancel, "Open", [st] {
                             const auto pending = st->pending_zip.peek();
                             if (!pending) return;
                             start(st, enter_archive(st, pending->first, pending->second, st->zip_password.peek()));
                           })}));
  }
  if (st->compress_open.read()) {
    auto cancel = [st] {
      st->compress_open.set(false);
      st->archive_password.set("");
    };
    const char* label_class = "text-xs font-semibold text-zv-muted dark:text-zv-muted-dark";
    root.child(component(OverlayDialog,
                         OverlayDialogProps{"Compress", true, MouseHandler([cancel](Event&) { cancel(); }),
                                            h("div")
                                                .cls("flex flex-col gap-2")
                                                .child(h("label").cls(label_class).text_child("Archive name"))
                                                .child(text_input(st->archive_name, nullptr, nullptr))
                                                .child(h("label").cls(label_class).text_child("Password (optional)"))
                                                .child(text_input(st->archive_password, "password",
                                                                  "Leave empty for no encryption")),
                                            dialog_buttons(cancel, "Create", [st] { compress(st); })}));
  }
  return root;
}

}  // namespace parlora_ui::components
