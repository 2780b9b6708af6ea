/*
 * Draws the two load dialogs and the "AI models" panel, and turns their buttons into tasks.
 * Rendering reads the shared signals, while the callbacks write them or spawn the loads and
 * removals, whose results come back through the same signals and draw the new state. Both dialogs
 * show the same busy, progress and error values, as a single load runs at a time. The path of a
 * file picked by the user and the storage text are the only state kept here.
 */
#include <ai_core/catalog.hpp>
#include <ai_core/image_session.hpp>
#include <ai_core/session.hpp>

#include <parlora_ui/components/ai.hpp>
#include <parlora_ui/components/overlays.hpp>

#include <webview_host/chooser.hpp>

#include "ai_native/host.hpp"

namespace quarn_app::ai_native {

namespace lib = parlora_ui::components;
using parlora_ui::nav::Nav;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

// A label "X" with 2140000000 bytes and the note "fast" gives "X (2.1 GB) — fast"; an empty note
// leaves out the dash too.
std::string choice_label(std::string_view label, std::uint64_t size, std::string_view note) {
  std::string s = std::string(label) + " (" + format_bytes(size) + ")";
  if (!note.empty()) s += " \u2014 " + std::string(note);
  return s;
}

std::vector<lib::AiModelChoice> chat_choices() {
  std::vector<lib::AiModelChoice> out;
  // An entry whose file cannot be checked is not offered.
  for (const auto* s : ai_core::catalog::list_for(ai_core::ModelTarget::Native))
    if (ai_core::catalog::offered(*s))
      out.push_back({std::string(s->id), choice_label(s->label, s->size_bytes, s->note.value_or(""))});
  return out;
}

// The desktop's chooser for a GGUF file; it answers from the main loop, so
// the window keeps going while the person chooses.
ui_runtime::Task<void> choose_model_file(ui_runtime::Signal<std::optional<std::string>> chosen) {
  webview_host::ChooserRequest request;
  request.kind = webview_host::ChooserRequest::Kind::OpenFile;
  request.title = "Choose a model file";
  request.patterns = {"*.gguf"};
  auto choosing = webview_host::choose(std::move(request));
  const std::vector<std::string> paths = co_await std::move(choosing);
  // An empty answer keeps the file chosen before. The chooser can stay open longer than the
  // component lives, hence the alive test.
  if (!paths.empty() && chosen.alive()) chosen.set(paths.front());
}

std::vector<lib::AiModelChoice> image_choices() {
  std::vector<lib::AiModelChoice> out;
  for (const auto* s : ai_core::image::catalog::list_for(ai_core::ModelTarget::Native))
    out.push_back({std::string(s->id), choice_label(s->label, s->size_bytes, s->note)});
  return out;
}

// The text engine's device, from the facts kept beside its lock.
std::string compute_text() {
  auto& text = ai_core::text_session::SESSION;
  // A poisoned session's facts aren't read; "cpu" is the answer instead.
  if (text.poisoned()) return "cpu";
  return ai_core::to_text(text.facts().device);
}

// The cache's size, counted on the worker pool.
ui_runtime::Task<void> count_storage(ui_runtime::Signal<std::string> storage) {
  // Every failure on the way gives "0 B", so the panel has a text to show in each case and no
  // error is raised.
  auto counting = ui_runtime::spawn_blocking([]() -> std::string {
    auto& session = ai_core::text_session::SESSION;
    if (session.poisoned()) return "0 B";
    // Before the session's first use its cache is the user's.
    std::shared_ptr<ai_core::ByteCache> cache = session.facts().cache;
    if (!cache) {
      auto user = ai_core::DiskCache::user_cache();
      if (!user) return "0 B";
      // Wrapped as a ByteCache, so the count below is the same for the session's cache and the
      // user's.
      cache = std::make_shared<ai_core::DiskCache>(std::move(*user));
    }
    auto n = cache->stored_bytes();
    return n ? format_bytes(*n) : "0 B";
  });
  auto text = co_await std::move(counting);
  // The effect that starts this count doesn't depend on storage, so writing it here doesn't start
  // another count.
  if (storage.alive() && storage.peek() != text) storage.set(std::move(text));
}

ui_runtime::Task<void> mount(AiUiCtx ctx) {
  auto refreshing = refresh_cache_status(ctx);
  co_await std::move(refreshing);
  // Asked again because refresh_cache_status simply returns when the component has gone, and that
  // looks the same from here.
  if (alive(ctx)) sync_loaded_signal(ctx);
}

// Deletes the files first and touches the signals only once that has worked, so the list doesn't
// show a removal that never began.
ui_runtime::Task<void> confirm_removal(AiUiCtx ctx, std::string id) {
  auto clearing = clear_model_cache(id);
  auto done = co_await std::move(clearing);
  if (!alive(ctx)) co_return;
  if (!done) {
    // pending_removal stays set, so the question remains open and the user can confirm again or
    // cancel.
    ctx.error.set(done.error());
    co_return;
  }
  ctx.cached.with_mut([&](std::set<std::string>& s) { s.erase(id); });
  // The weights stay in memory after their files are gone, so the model may still show as loaded.
  sync_loaded_signal(ctx);
  ctx.pending_removal.set(std::nullopt);
  // Removal results of single files are not reported, so the disk is looked at again: if the
  // weights are still there, the id returns to the set.
  auto refreshing = refresh_cache_status(ctx);
  co_await std::move(refreshing);
}

}  // namespace

// Needs AiUiCtx and the app state provided by a component above. The values read here describe one
// rendering; the callbacks use peek instead, so they see the state at the moment of the click.
Element AiHostOverlays(const AiHostOverlaysProps&) {
  const auto ctx = ui_runtime::use_context<AiUiCtx>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const Nav nav = parlora_ui::nav::use_nav();
  const auto storage = ui_runtime::use_signal(std::string("0 B"));
  ui_runtime::use_future([ctx] { return mount(ctx); });

  const auto loaded = ctx.loaded.read();
  const auto loaded_image = ctx.loaded_image.read();
  const auto& cached = ctx.cached.read();
  // Part of the effect's key below because a failed load may change neither loaded nor cached, yet
  // may leave a partial download; when busy falls, the size is counted again.
  const bool busy = ctx.busy.read();
  // Counted again after every load and removal.
  ui_runtime::use_effect(std::tuple(loaded, cached, busy), [storage] { ui_runtime::spawn(count_storage(storage)); });

  // None means the selected entry is loaded the usual way through load_selected; a path sends
  // start_text to load_chosen_file.
  const auto chosen = ui_runtime::use_signal(std::optional<std::string>());
  // Put away while busy, the load goes on; "Change model" shows it again.
  const auto close_text = ui_runtime::use_callback<void(ui_runtime::Event&)>([ctx, chosen](ui_runtime::Event&) {
    // During a load the path is kept, so the dialog still names the file when it is shown again.
    // The dialog itself closes either way.
    if (!ctx.busy.peek()) chosen.set(std::nullopt);
    ctx.load_open.set(false);
  });
  const auto cancel_text = ui_runtime::use_callback<void()>([ctx] { cancel_text_load(ctx); });
  const auto choose_file = ui_runtime::use_callback<void()>([chosen] { ui_runtime::spawn_app(choose_model_file(chosen)); });
  const auto close_image = ui_runtime::use_callback<void(ui_runtime::Event&)>([ctx](ui_runtime::Event&) {
    // While busy this dialog stays open, unlike the text one.
    if (!ctx.busy.peek()) ctx.image_load_open.set(false);
  });
  const auto select_text = ui_runtime::use_callback<void(std::string)>([ctx, chosen](std::string id) {
    // The file was chosen for the entry selected before and would be checked against the new
    // entry's digest, so a change of entry drops it.
    chosen.set(std::nullopt);
    ctx.selected.set(std::move(id));
  });
  const auto select_image =
      ui_runtime::use_callback<void(std::string)>([ctx](std::string id) { ctx.selected_image.set(std::move(id)); });
  const auto start_text = ui_runtime::use_callback<void()>([ctx, app, nav, chosen] {
    if (auto path = chosen.peek()) ui_runtime::spawn_app(load_chosen_file(ctx, app, nav, *path));
    else ui_runtime::spawn_app(load_selected(ctx, app, nav));
  });
  const auto start_image =
      ui_runtime::use_callback<void()>([ctx, app] { ui_runtime::spawn_app(load_image_selected(ctx, app)); });
  const auto close_manage =
      ui_runtime::use_callback<void(ui_runtime::Event&)>([ctx](ui_runtime::Event&) { ctx.manage_open.set(false); });
  // Only marks the model; nothing is deleted until confirm runs.
  const auto ask_remove =
      ui_runtime::use_callback<void(std::string)>([ctx](std::string id) { ctx.pending_removal.set(std::move(id)); });
  const auto confirm = ui_runtime::use_callback<void(std::string)>(
      [ctx](std::string id) { ui_runtime::spawn_app(confirm_removal(ctx, std::move(id))); });
  const auto cancel = ui_runtime::use_callback<void()>([ctx] { ctx.pending_removal.set(std::nullopt); });
  const auto load_from_panel = ui_runtime::use_callback<void(std::string)>([ctx, app, nav](std::string id) {
    // load_selected takes its id from this signal, so it must be set before the task is spawned.
    ctx.selected.set(std::move(id));
    ctx.manage_open.set(false);
    // Opened before the load so that its progress shows, and so that run_text_load finds the
    // dialog open at the end and goes to the chat. For a model already loaded, load_selected
    // closes it again and goes there directly.
    ctx.load_open.set(true);
    ui_runtime::spawn_app(load_selected(ctx, app, nav));
  });

  // A plain value taken at each rendering, not a signal: a change of device alone draws nothing
  // anew.
  const std::string compute = compute_text();
  const auto& selected = ctx.selected.read();
  const auto& selected_image = ctx.selected_image.read();
  const auto& progress = ctx.progress.read();
  const auto& error = ctx.error.read();
  const auto& chosen_path = chosen.read();

  std::vector<lib::AiModelRow> rows;
  // Goes through all native entries, including those chat_choices leaves out, so a cached model
  // that isn't offered can still be removed here.
  for (const auto* s : ai_core::catalog::list_for(ai_core::ModelTarget::Native)) {
    const std::string id(s->id);
    // Loaded is tested first and wins: a model both in memory and on disk shows as loaded, as does
    // one whose files were just removed. With no model loaded, the empty optional equals no id.
    const auto state = loaded == id          ? lib::AiModelCacheState::Loaded
                       : cached.contains(id) ? lib::AiModelCacheState::Cached
                                             : lib::AiModelCacheState::NotCached;
    rows.push_back({id, std::string(s->label), format_bytes(s->size_bytes), state});
  }

  // The props are filled by position. The image dialog passes false, an empty text and three
  // nullopt where the text dialog gives its cached state, check text, cancel, file chooser and
  // chosen file. A new field in the middle of AiLoadDialogProps has to be added to both lists.
  return ui_runtime::fragment({
      component(lib::AiLoadDialog,
                lib::AiLoadDialogProps{ctx.load_open.read(), chat_choices(), selected, busy, progress, error, compute,
                                       loaded == selected, close_text, select_text, start_text,
                                       cached.contains(selected), download_check_text(selected), cancel_text,
                                       choose_file,
                                       chosen_path ? std::optional(std::pair(*chosen_path,
                                                                             chosen_file_check_text(selected)))
                                                   : std::nullopt}),
      component(lib::AiLoadDialog,
                lib::AiLoadDialogProps{ctx.image_load_open.read(), image_choices(), selected_image, busy, progress,
                                       error, compute, loaded_image == selected_image, close_image, select_image,
                                       start_image, false, std::string(), std::nullopt, std::nullopt,
                                       std::nullopt}),
      component(lib::SlideOver,
                lib::SlideOverProps{"AI models", ctx.manage_open.read(), close_manage,
                                    component(lib::AiModelManagePanel,
                                              lib::AiModelManagePanelProps{loaded, storage.read(), std::move(rows),
                                                                           ctx.pending_removal.read(), ask_remove,
                                                                           confirm, cancel, load_from_panel}),
                                    std::nullopt}),
  });
}

}  // namespace quarn_app::ai_native
