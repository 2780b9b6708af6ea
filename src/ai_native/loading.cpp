#include <ai_core/image_session.hpp>
#include <ai_core/session.hpp>
#include <ai_core/store.hpp>

#include "ai_native/host.hpp"

namespace quarn_app::ai_native {

using parlora_ui::nav::Nav;
using parlora_ui::nav::NavTarget;

namespace {

void report(std::uint64_t done, std::optional<std::uint64_t> total, const char* what) {
  set_progress(ai_core::store::progress_percent(done, total).value_or(0), what + std::to_string(done) + " bytes");
}

// A worker's result: none, or the failure's text.
std::optional<std::string> failure_of(std::expected<std::optional<std::string>, std::string> r) {
  if (!r) return std::move(r.error());
  return std::move(*r);
}

}  // namespace

void text_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  report(done, total, "Downloading\u2026 ");
}

void image_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  report(done, total, "Downloading image weights\u2026 ");
}

ui_runtime::Task<void> load_selected(AiUiCtx ctx, AppStateSignal app, Nav nav) {
  if (!alive(ctx) || ctx.busy.peek()) co_return;
  const std::string id = ctx.selected.peek();
  if (ctx.loaded.peek() == id) {
    ctx.load_open.set(false);
    nav.go(NavTarget::LocalAi());
    co_return;
  }
  ctx.busy.set(true);
  ctx.error.set(std::string());
  ctx.progress.set(ProgressPair(0, "Starting\u2026"));
  clear_progress();
  WorkerThread<std::optional<std::string>> worker(
      [id] { return ai_core::text_session::load_worker(id, text_progress); });
  auto pumping = pump_until_done(ctx.progress, worker);
  const std::optional<std::string> failure = failure_of(co_await std::move(pumping));
  if (!alive(ctx)) co_return;
  if (!failure) {
    auto remembering = ui_runtime::spawn_blocking([id] {
      set_last_text_model(id);
      return true;
    });
    co_await std::move(remembering);
    if (!alive(ctx)) co_return;
    ctx.cached.with_mut([&](std::set<std::string>& s) { s.insert(id); });
    sync_loaded_signal(ctx);
    app.with_mut([](parlora_ui::state::AppState& s) { s.ensure_local_ai_chat(); });
    ctx.load_open.set(false);
    ctx.progress.set(std::nullopt);
    clear_progress();
    auto refreshing = refresh_cache_status(ctx);
    co_await std::move(refreshing);
    if (!alive(ctx)) co_return;
    nav.go(NavTarget::LocalAi());
    ctx.busy.set(false);
    co_return;
  }
  ctx.error.set(*failure);
  ctx.progress.set(std::nullopt);
  clear_progress();
  ctx.busy.set(false);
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
  ctx.progress.set(std::nullopt);
  clear_progress();
  ctx.busy.set(false);
}

}  // namespace quarn_app::ai_native
