#pragma once
// The AI host's tasks and screens: loading models on worker threads with
// their progress, the AI chat page with its turns, the chats speed dial and
// the overlays (the two load dialogs and the "AI models" panel).
#include <expected>
#include <optional>
#include <string>

#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/nav.hpp>
#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "ai_native/context.hpp"
#include "ai_native/worker.hpp"

namespace quarn_app::ai_native {

using parlora_ui::components::AppStateSignal;

// Copies the progress slot into `progress` every 50 ms until the worker
// has finished, once more then, and gives its result.
template <class R>
ui_runtime::Task<std::expected<R, std::string>> pump_until_done(ui_runtime::Signal<std::optional<ProgressPair>> progress,
                                                                WorkerThread<R>& worker) {
  for (;;) {
    const bool done = worker.finished();
    if (auto p = take_progress(); p && progress.alive()) progress.set(std::move(p));
    if (done) co_return worker.join();
    co_await ui_runtime::sleep_ms(50);
  }
}

// The workers' progress callbacks: a percentage and "Downloading… N bytes"
// (the image's: "Downloading image weights… N bytes") into the slot.
void text_progress(std::uint64_t done, std::optional<std::uint64_t> total);
void image_progress(std::uint64_t done, std::optional<std::uint64_t> total);

// Loads `selected` into the text session (or opens "/ai" when it is loaded).
ui_runtime::Task<void> load_selected(AiUiCtx ctx, AppStateSignal app, parlora_ui::nav::Nav nav);
// Loads a model file the user chose for `selected`.
ui_runtime::Task<void> load_chosen_file(AiUiCtx ctx, AppStateSignal app, parlora_ui::nav::Nav nav, std::string path);
// Stops the text model's download or check in progress; its worker ends
// within a moment with "Download cancelled.", keeping what a resume needs.
void cancel_text_load(const AiUiCtx& ctx);
// The check the selected entry's download makes, or a chosen file gets.
std::string download_check_text(const std::string& id);
std::string chosen_file_check_text(const std::string& id);
// Loads `selected_image` into the image session.
ui_runtime::Task<void> load_image_selected(AiUiCtx ctx, AppStateSignal app);

// The message the user sent on the AI chat page: a reply, or a picture for
// an image request.
void send_ai_message(const AiUiCtx& ctx, const AppStateSignal& app, const parlora_ui::components::ToastController& toast,
                     std::string text);
// "Clear chat": the conversation and the chat's messages; the model stays.
void clear_ai_chat(const AppStateSignal& app);

struct AiChatProps {
  friend bool operator==(const AiChatProps&, const AiChatProps&) = default;
};
ui_runtime::Element AiChat(const AiChatProps& props);

struct ChatsSpeedDialProps {
  ui_runtime::Callback<void()> on_new_contact;
  ui_runtime::Callback<void()> on_new_group;
  friend bool operator==(const ChatsSpeedDialProps&, const ChatsSpeedDialProps&) = default;
};
ui_runtime::Element ChatsSpeedDial(const ChatsSpeedDialProps& props);

struct AiHostOverlaysProps {
  friend bool operator==(const AiHostOverlaysProps&, const AiHostOverlaysProps&) = default;
};
ui_runtime::Element AiHostOverlays(const AiHostOverlaysProps& props);

}  // namespace quarn_app::ai_native
