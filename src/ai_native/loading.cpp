/*
 * Carries a model load from the user's request to the updated interface. An entry task refuses to
 * start while busy is set, fixes the model id, and hands the load to a worker thread;
 * pump_until_done then copies the worker's reports into the progress signal until it ends. Text
 * loads share run_text_load and can be stopped through a shared flag, while the image load follows
 * its own similar sequence without one. Both use the same busy signal because they also share the
 * one progress slot.
 */
#include <ai_core/image_session.hpp>
#include <ai_core/session.hpp>
#include <ai_core/store.hpp>

#include "ai_native/host.hpp"

#include <atomic>
#include <memory>

namespace quarn_app::ai_native {

using parlora_ui::nav::Nav;
using parlora_ui::nav::NavTarget;

namespace {

// Without a usable percentage the bar stays at 0, but the byte count in the text still moves.
void report(std::uint64_t done, std::optional<std::uint64_t> total, const char* what) {
  set_progress(ai_core::store::progress_percent(done, total).value_or(0), what + std::to_string(done) + " bytes");
}

// A worker's result: none, or the failure's text.
std::optional<std::string> failure_of(std::expected<std::optional<std::string>, std::string> r) {
  // There are two ways to fail: the outer error, and a message inside a result that did arrive.
  // Only an empty inner optional means success.
  if (!r) return std::move(r.error());
  return std::move(*r);
}

// The stop flag of the text load in progress; touched on the interface
// thread only, read by the worker through its own share.
std::shared_ptr<std::atomic<bool>>& text_cancel() {
  static std::shared_ptr<std::atomic<bool>> flag;
  return flag;
}

// Runs one text load on a worker thread while the interface keeps going,
// then brings the interface in line with its outcome.
template <class Body>
ui_runtime::Task<void> run_text_load(AiUiCtx ctx, AppStateSignal app, Nav nav, std::string id, Body body) {
  ctx.busy.set(true);
  ctx.error.set(std::string());
  ctx.progress.set(ProgressPair(0, "Starting\u2026"));
  // Drops what an earlier load left behind, or the pump's first pass would put it over
  // "Starting…". It must come before the worker starts, or it could wipe that worker's first
  // report.
  clear_progress();
  // Each load gets a fresh flag, so an earlier cancel can't stop this one. The worker's share
  // keeps it valid after text_cancel() lets go.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  text_cancel() = cancel;
  // The pump holds a reference to this local, so it must be awaited to its end before this
  // coroutine returns.
  WorkerThread<std::optional<std::string>> worker([body = std::move(body), cancel] { return body(cancel); });
  auto pumping = pump_until_done(ctx.progress, worker);
  const std::optional<std::string> failure = failure_of(co_await std::move(pumping));
  // Clears the flag only if it is still this load's own, and does so before the alive check, so it
  // is also cleared when the component has gone.
  if (text_cancel() == cancel) text_cancel().reset();
  if (!alive(ctx)) co_return;
  if (!failure) {
    auto remembering = ui_runtime::spawn_blocking([id] {
      set_last_text_model(id);
      return true;
    });
    co_await std::move(remembering);
    if (!alive(ctx)) co_return;
    // Shows the model as cached at once; the refresh further down replaces the set with what the
    // disk really holds.
    ctx.cached.with_mut([&](std::set<std::string>& s) { s.insert(id); });
    sync_loaded_signal(ctx);
    app.with_mut([](parlora_ui::state::AppState& s) { s.ensure_local_ai_chat(); });
    // A user who put the dialog away and went on is not taken to the chat.
    const bool watching = ctx.load_open.peek();
    ctx.load_open.set(false);
    ctx.progress.set(std::nullopt);
    clear_progress();
    auto refreshing = refresh_cache_status(ctx);
    co_await std::move(refreshing);
    if (!alive(ctx)) co_return;
    if (watching) nav.go(NavTarget::LocalAi());
    // Falls last, so a new load can't begin while the signals are still being brought in line.
    ctx.busy.set(false);
    co_return;
  }
  // load_open is left as it is: a dialog still open stays to show the error.
  ctx.error.set(*failure);
  ctx.progress.set(std::nullopt);
  clear_progress();
  ctx.busy.set(false);
}

}  // namespace

void cancel_text_load(const AiUiCtx& ctx) {
  // The flag exists only during a text load, so this does nothing when idle or while an image
  // model loads.
  if (!text_cancel()) return;
  // This is only a request. The worker notices the flag, and run_text_load then resets busy and
  // the progress.
  text_cancel()->store(true);
  if (alive(ctx) && ctx.progress.peek()) ctx.progress.set(ProgressPair(ctx.progress.peek()->first, "Cancelling\u2026"));
}

std::string download_check_text(const std::string& id) {
  auto spec = ai_core::catalog::get(id);
  if (!spec) return {};
  return ai_core::check_text(ai_core::catalog::download_check(**spec), (*spec)->revision);
}

std::string chosen_file_check_text(const std::string& id) {
  auto spec = ai_core::catalog::get(id);
  if (!spec) return {};
  // The digest is promised only where the catalog has a usable one; otherwise the text is that for
  // no check.
  if (ai_core::is_usable_digest((*spec)->sha256))
    return "Will be checked against the catalog's SHA-256 digest before it loads.";
  return ai_core::check_text(ai_core::DigestCheck::None);
}

void text_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  report(done, total, "Downloading\u2026 ");
}

void image_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  report(done, total, "Downloading image weights\u2026 ");
}

ui_runtime::Task<void> load_selected(AiUiCtx ctx, AppStateSignal app, Nav nav) {
  if (!alive(ctx) || ctx.busy.peek()) co_return;
  // Copied once, so changing the selection during the load doesn't alter what is loaded or
  // remembered.
  const std::string id = ctx.selected.peek();
  if (ctx.loaded.peek() == id) {
    ctx.load_open.set(false);
    nav.go(NavTarget::LocalAi());
    co_return;
  }
  auto loading = run_text_load(ctx, app, nav, id, [id](std::shared_ptr<std::atomic<bool>> cancel) {
    return ai_core::text_session::load_worker(id, text_progress, std::move(cancel));
  });
  co_await std::move(loading);
}

// Unlike load_selected, it has no shortcut for a model already loaded: the chosen file is loaded
// even then.
ui_runtime::Task<void> load_chosen_file(AiUiCtx ctx, AppStateSignal app, Nav nav, std::string path) {
  if (!alive(ctx) || ctx.busy.peek()) co_return;
  const std::string id = ctx.selected.peek();
  auto loading = run_text_load(ctx, app, nav, id, [id, path](std::shared_ptr<std::atomic<bool>> cancel) {
    set_progress(0, "Checking the model file\u2026");
    return ai_core::text_session::load_file_worker(id, path, std::move(cancel));
  });
  co_await std::move(loading);
}

ui_runtime::Task<void> load_image_selected(AiUiCtx ctx, AppStateSignal app) {
  if (!alive(ctx) || ctx.busy.peek()) co_return;
  const std::string id = ctx.selected_image.peek();
  if (ctx.loaded_image.peek() == id) {
    ctx.image_load_open.set(false);
    co_return;
  }
  ctx.busy.set(true);
  ctx.error.set(std::string());
  ctx.progress.set(ProgressPair(0, "Starting image model download\u2026"));
  clear_progress();
  WorkerThread<std::optional<std::string>> worker(
      [id] { return ai_core::image_session::load_worker(id, image_progress); });
  auto pumping = pump_until_done(ctx.progress, worker);
  const std::optional<std::string> failure = failure_of(co_await std::move(pumping));
  // Each wait may outlive the component, so this is asked again after every one before a signal is
  // written.
  if (!alive(ctx)) co_return;
  if (!failure) {
    auto remembering = ui_runtime::spawn_blocking([id] {
      set_last_image_model(id);
      return true;
    });
    co_await std::move(remembering);
    if (!alive(ctx)) co_return;
    sync_loaded_signal(ctx);
    app.with_mut([](parlora_ui::state::AppState& s) { s.ensure_local_ai_chat(); });
    ctx.image_load_open.set(false);
  } else {
    ctx.error.set(*failure);
  }
  // Success and failure both end here; only success has closed the dialog above.
  ctx.progress.set(std::nullopt);
  clear_progress();
  ctx.busy.set(false);
}

}  // namespace quarn_app::ai_native
