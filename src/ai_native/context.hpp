#pragma once
// The AI host's interface state: the thirteen signals every AI page, dialog
// and task reads and writes, the progress slot the workers write, the two
// files that remember the last chosen models, and the operations that bring
// the signals in line with the sessions and the disk cache. Everything here
// runs on the interface thread; what touches the disk runs on the worker
// pool, and nothing waits on a session's lock.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

namespace quarn_app::ai_native {

using ProgressPair = std::pair<std::uint8_t, std::string>;

struct AiUiCtx {
  ui_runtime::Signal<bool> load_open;
  ui_runtime::Signal<bool> manage_open;
  ui_runtime::Signal<std::string> selected;
  ui_runtime::Signal<bool> busy;
  ui_runtime::Signal<std::optional<ProgressPair>> progress;
  ui_runtime::Signal<std::string> error;
  ui_runtime::Signal<std::optional<std::string>> pending_removal;
  ui_runtime::Signal<std::set<std::string>> cached;
  ui_runtime::Signal<std::optional<std::string>> loaded;
  ui_runtime::Signal<bool> generating;
  ui_runtime::Signal<std::string> selected_image;
  ui_runtime::Signal<std::optional<std::string>> loaded_image;
  ui_runtime::Signal<bool> image_load_open;
  friend bool operator==(const AiUiCtx&, const AiUiCtx&) = default;
};

// A hook: makes the signals on the first call and provides them to every
// component below; the same record on every call. `selected` and
// `selected_image` start at the defaults and take the last-model files'
// ids once those are read off the interface thread (unless chosen before).
AiUiCtx provide_ai_ctx();
// Whether the component that made the record is still there: a task that
// outlived it writes nothing.
bool alive(const AiUiCtx& ctx);

// Decimal units: "999 B", "1 KB", "19 MB", "2.1 GB".
std::string format_bytes(std::uint64_t n);

// The process-wide progress slot of the workers.
void set_progress(std::uint8_t percent, std::string status);
std::optional<ProgressPair> take_progress();
void clear_progress();

// The first chat model for this program (or the catalog's web default).
std::string default_text_id();
// The image catalog's default entry.
std::string default_image_id();

// "last_text_model" and "last_image_model" in the folder "parlora" of the
// user's cache root, trimmed; none when missing or unreadable. These touch
// the disk: call them off the interface thread.
std::optional<std::string> last_text_model();
std::optional<std::string> last_image_model();
void set_last_text_model(std::optional<std::string> id);
void set_last_image_model(std::optional<std::string> id);

// `loaded` and `loaded_image` from the sessions' published facts; a
// poisoned lock counts as no model.
void sync_loaded_signal(const AiUiCtx& ctx);
// `cached`: the chat models whose weights are in the user disk cache, by
// their metadata, looked up on the worker pool, written in one go.
ui_runtime::Task<void> refresh_cache_status(AiUiCtx ctx);
// Removes a model's files (weights, tokenizer, and an image model's
// artifacts) from the user disk cache, and forgets the conversation when
// the text engine holds that model; the text of the failure to open the
// cache otherwise.
ui_runtime::Task<std::expected<void, std::string>> clear_model_cache(std::string id);

}  // namespace quarn_app::ai_native
