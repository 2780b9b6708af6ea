/*
 * Connects the local AI chat page to the workers that produce replies and images. A sent text goes
 * through send_ai_message, which posts it, marks a turn as running and starts either text_turn or
 * image_turn as a task. Each turn writes its output into the app state and finishes through
 * end_turn, which allows the next message. The app state and the AiUiCtx signals are shared
 * between these tasks and the page, and the context can go away while a task waits, so the tasks
 * test alive before they write to its signals again.
 */
#include <ai_core/catalog.hpp>
#include <ai_core/image.hpp>
#include <ai_core/image_session.hpp>
#include <ai_core/session.hpp>

#include <thread>
#include <variant>

#include <parlora_ui/components/ai.hpp>
#include <parlora_ui/components/overlays.hpp>
#include <support/encoding.hpp>

#include "ai_native/host.hpp"

namespace quarn_app::ai_native {

namespace lib = parlora_ui::components;
using parlora_ui::IconKind;
using parlora_ui::data::models::kLocalAiId;
using parlora_ui::data::models::MessageAuthor;
using parlora_ui::nav::Nav;
using parlora_ui::nav::NavTarget;
using parlora_ui::state::AppState;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

using ai_core::text_session::ReplyItem;

// The typing indicator lives in the app state and is cleared in any case. The generating flag
// belongs to the UI context and is touched only while that still exists.
void end_turn(const AiUiCtx& ctx, const AppStateSignal& app) {
  app.with_mut([](AppState& s) { s.typing_chat.reset(); });
  if (alive(ctx)) ctx.generating.set(false);
}

// A reply: pieces from the worker's thread over a channel, each appended in
// place to the last message, 8 ms apart. Its bubble appears with its first
// text: until then the typing indicator says a reply is coming.
ui_runtime::Task<void> text_turn(AiUiCtx ctx, AppStateSignal app, lib::ToastController toast, std::string text) {
  auto [tx, rx] = ui_runtime::channel<ReplyItem>();
  // The thread is detached, so it must own what it uses: text and tx are moved in and nothing
  // refers to the coroutine frame. The lambda is mutable because it moves text onward.
  std::thread([text = std::move(text), tx = std::move(tx)]() mutable {
    ai_core::text_session::reply_worker(std::move(text), [&tx](ReplyItem item) { return tx.send(std::move(item)); });
  }).detach();
  bool shown = false;
  for (;;) {
    std::optional<ReplyItem> item = co_await rx.recv();
    // Both a closed channel and an explicit End finish the reply. The break leads to end_turn like
    // the other exits from this loop.
    if (!item || std::holds_alternative<ai_core::text_session::End>(*item)) break;
    if (auto* failure = std::get_if<ai_core::text_session::Failure>(&*item)) {
      if (alive(ctx)) ctx.error.set(failure->text);
      // The load dialogs are closed while chatting: say it where the user looks.
      toast.show(lib::ToastMessage{failure->text, std::nullopt, lib::ToastKind::Error});
      // Text that has already arrived stays in the chat; a failure only stops more from being
      // added.
      break;
    }
    auto& piece = std::get<ai_core::text_session::Piece>(*item).text;
    // Empty pieces are ignored, so a reply without text never creates an empty bubble.
    if (!piece.empty() && !shown) {
      shown = true;
      app.with_mut([&](AppState& s) { s.append_reply(kLocalAiId, piece, MessageAuthor::contact(kLocalAiId)); });
    } else if (!piece.empty()) {
      app.with_mut([&](AppState& s) {
        // The chat is looked up again for every piece, because it can change while the task waits.
        // If it is gone or has no messages, the piece is dropped.
        auto* chat = s.chat(kLocalAiId);
        if (chat && !chat->messages.empty()) chat->messages.back().text += piece;
      });
    }
    co_await ui_runtime::sleep_ms(8);
  }
  end_turn(ctx, app);
}

ui_runtime::Task<void> image_turn(AiUiCtx ctx, AppStateSignal app, std::optional<std::uint64_t> pending,
                                  std::string prompt) {
  // Without a placeholder id there is no message to fill in. The turn was already marked as
  // running, so it still has to be ended.
  if (!pending) {
    end_turn(ctx, app);
    co_return;
  }
  // Puts the error text into the placeholder message. It must be called only after the check
  // above, since it dereferences pending.
  const auto fail = [&](const std::string& text) {
    app.with_mut([&](AppState& s) { s.fail_ai_image(kLocalAiId, *pending, text); });
  };
  // Image requests are accepted with no image model loaded. In that case the load dialog opens
  // here and the turn waits for the load to finish.
  if (!ctx.loaded_image.peek()) {
    ctx.image_load_open.set(true);
    auto loading = load_image_selected(ctx, app);
    co_await std::move(loading);
    if (!alive(ctx)) {
      end_turn(ctx, app);
      co_return;
    }
    // The load ended without a model. An error left by the load is reported; if there is none, the
    // text becomes "Image error: Load an image model to generate".
    if (!ctx.loaded_image.peek()) {
      const std::string err = ctx.error.peek();
      const std::string message = "Image error: " + (err.empty() ? std::string("Load an image model to generate") : err);
      ctx.error.set(message);
      fail(message);
      end_turn(ctx, app);
      co_return;
    }
  }
  // The prompt is copied into the worker's function, so it does not depend on this coroutine's
  // parameter. The worker is declared before the pumping task, which uses it, and so outlives it.
  WorkerThread<std::expected<ai_core::image::GeneratedImage, std::string>> worker(
      [prompt] { return ai_core::image_session::generate_worker(prompt); });
  auto pumping = pump_until_done(ctx.progress, worker);
  auto result = co_await std::move(pumping);
  // Two kinds of failure are merged: one reported by pump_until_done and one returned by the
  // generator itself. The code below then has a single error to handle.
  std::expected<ai_core::image::GeneratedImage, std::string> image =
      result ? std::move(*result) : std::unexpected(std::move(result.error()));
  if (!image) {
    if (alive(ctx)) ctx.error.set(image.error());
    fail("Image error: " + image.error());
  } else {
    parlora_ui::data::models::MessageAttachment a;
    a.name = "generated.png";
    a.mime = image->mime;
    // The image is embedded in the message as a data URL, so it needs no file. A mime of image/png
    // gives a prefix of data:image/png;base64, before the encoded bytes.
    a.data_url = "data:" + image->mime + ";base64," + support::base64_encode(image->bytes);
    // The size is that of the raw image. The base64 text is about a third longer.
    a.size = image->bytes.size();
    app.with_mut([&](AppState& s) { s.complete_ai_image(kLocalAiId, *pending, "Generated image", std::move(a)); });
  }
  end_turn(ctx, app);
}

// A loaded text model takes precedence over an image model. An id that the catalog does not know
// is passed over, so the title can read "No model loaded" even though an id is set.
std::string model_name(const AiUiCtx& ctx) {
  if (const auto& id = ctx.loaded.read())
    if (auto spec = ai_core::catalog::get(*id)) return std::string((*spec)->label);
  if (const auto& id = ctx.loaded_image.read())
    if (auto spec = ai_core::image::catalog::get(*id)) return std::string((*spec)->label) + " (image)";
  return "No model loaded";
}

// Opens the chat with a model: the last one used loads by itself, else the
// dialog offers the default.
ui_runtime::Task<void> start_up(AiUiCtx ctx, AppStateSignal app, Nav nav) {
  if (ctx.loaded.peek() || ctx.busy.peek()) co_return;
  // The lookup of the last model runs through spawn_blocking, so the UI does not wait for it.
  auto reading = ui_runtime::spawn_blocking([] { return last_text_model(); });
  auto last = co_await std::move(reading);
  // The same conditions are tested again because a load may have started, or the context may have
  // gone, during the wait.
  if (!alive(ctx) || ctx.loaded.peek() || ctx.busy.peek()) co_return;
  if (!last) {
    ctx.selected.set(default_text_id());
    ctx.load_open.set(true);
    co_return;
  }
  // The selection is set, the old error cleared and the dialog opened before the load begins, so
  // the user sees which model is loading.
  ctx.selected.set(*last);
  ctx.error.set(std::string());
  ctx.load_open.set(true);
  auto loading = load_selected(ctx, app, nav);
  co_await std::move(loading);
}

}  // namespace

void send_ai_message(const AiUiCtx& ctx, const AppStateSignal& app, const lib::ToastController& toast,
                     std::string text) {
  // One turn at a time: a message sent during a reply or a load is dropped without being posted.
  if (ctx.generating.peek() || ctx.busy.peek()) return;
  std::optional<std::string> image_prompt = ai_core::image::parse_image_intent(text);
  // Plain text needs a loaded text model. An image request passes without one, because image_turn
  // can load its model itself.
  if (!image_prompt && !ctx.loaded.peek()) return;
  app.with_mut([&](AppState& s) { s.send_message(kLocalAiId, text); });
  // Set before the task is spawned, so a second send is refused even if the task has not run yet.
  ctx.generating.set(true);
  app.with_mut([](AppState& s) { s.typing_chat = kLocalAiId; });
  if (image_prompt) {
    // The placeholder is added after the user's message, so it appears below it. Its id lets
    // image_turn find it again later.
    const auto pending = app.with_mut([](AppState& s) {
      return s.append_ai_image_pending(kLocalAiId, "Generating the image\u2026", MessageAuthor::contact(kLocalAiId));
    });
    ui_runtime::spawn_app(image_turn(ctx, app, pending, std::move(*image_prompt)));
    return;
  }
  ui_runtime::spawn_app(text_turn(ctx, app, toast, std::move(text)));
}

// Clears both the model's conversation and the visible messages. Clearing only the messages would
// leave the model answering from text the user no longer sees.
void clear_ai_chat(const AppStateSignal& app) {
  ai_core::text_session::clear_conversation();
  app.with_mut([](AppState& s) { s.clear_local_ai_messages(); });
}

Element AiChat(const AiChatProps&) {
  const auto ctx = ui_runtime::use_context<AiUiCtx>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const Nav nav = parlora_ui::nav::use_nav();
  const auto toast = lib::use_toast();
  ui_runtime::use_effect(0, [app] { app.with_mut([](AppState& s) { s.ensure_local_ai_chat(); }); });
  // Runs as an app task that may still be waiting when the page has gone, which is why start_up
  // checks alive.
  ui_runtime::use_effect(0, [ctx, app, nav] { ui_runtime::spawn_app(start_up(ctx, app, nav)); });

  const auto send = ui_runtime::use_callback<void(std::string)>(
      [ctx, app, toast](std::string text) { send_ai_message(ctx, app, toast, std::move(text)); });
  // Clears the previous error first, so the dialog does not open with a message from an earlier
  // attempt.
  const auto change = ui_runtime::use_callback<void()>([ctx] {
    ctx.error.set(std::string());
    ctx.load_open.set(true);
  });
  const auto image = ui_runtime::use_callback<void()>([ctx] {
    ctx.error.set(std::string());
    ctx.image_load_open.set(true);
  });
  const auto manage = ui_runtime::use_callback<void()>([ctx] { ctx.manage_open.set(true); });
  const auto clear = ui_runtime::use_callback<void()>([app] { clear_ai_chat(app); });

  const bool generating = ctx.generating.read();
  const bool busy = ctx.busy.read();
  const bool any = ctx.loaded.read().has_value() || ctx.loaded_image.read().has_value();
  std::optional<std::string> hint;
  // The missing model is mentioned before a running turn, so an image request that is still
  // loading its model shows this hint and not the generating one.
  if (!any) hint = "Load a text or image model";
  else if (generating) hint = "Generating\u2026";
  const Element menu = ui_runtime::fragment({
      component(lib::HeaderMenuItem, lib::HeaderMenuItemProps{"Change model", IconKind::AutoAwesome, false, change}),
      component(lib::HeaderMenuItem, lib::HeaderMenuItemProps{"Image model", IconKind::Image, false, image}),
      component(lib::HeaderMenuItem, lib::HeaderMenuItemProps{"Manage storage", IconKind::Folder, false, manage}),
      component(lib::HeaderMenuItem, lib::HeaderMenuItemProps{"Clear chat", IconKind::Delete, false, clear}),
  });
  // The conditional is true while a turn runs, when no model is loaded, or while one is loading.
  // An image model alone is enough to make it false.
  return component(lib::AiChatPage, lib::AiChatPageProps{model_name(ctx), menu, send,
                                                         generating || !any ? true : busy, hint, false, std::nullopt});
}

Element ChatsSpeedDial(const ChatsSpeedDialProps& p) {
  const auto ctx = ui_runtime::use_context<AiUiCtx>();
  const Nav nav = parlora_ui::nav::use_nav();
  // The index refers to the action list passed to SpeedDialFab below, so the two have to be
  // changed together. The props are captured by copy and stay valid after this render.
  const auto on_action = ui_runtime::use_callback<void(std::size_t)>([ctx, nav, p](std::size_t i) {
    if (i == 0) {
      ctx.error.set(std::string());
      // The load dialog opens only if neither kind of model is loaded. The chat page opens in both
      // cases.
      if (!ctx.loaded.peek() && !ctx.loaded_image.peek()) ctx.load_open.set(true);
      nav.go(NavTarget::LocalAi());
    } else if (i == 1) {
      p.on_new_contact();
    } else if (i == 2) {
      p.on_new_group();
    }
  });
  return component(lib::SpeedDialFab,
                   lib::SpeedDialFabProps{{lib::SpeedDialAction{"Local AI", IconKind::AutoAwesome},
                                           lib::SpeedDialAction{"New contact", IconKind::PersonAdd},
                                           lib::SpeedDialAction{"New group", IconKind::Group}},
                                          on_action});
}

}  // namespace quarn_app::ai_native
