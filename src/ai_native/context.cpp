/*
 * Keeps the AI pages' signals in step with what happens outside them: worker progress, the
 * sessions' loaded models, and the files on disk. Workers touch no signal here; they leave a
 * report in one mutex-guarded slot, and the interface side copies it out. Disk lookups go through
 * spawn_blocking, and the tasks that write signals after such a wait ask alive(ctx) first. The
 * loaded and cached signals are compared with the new value before a write, so a repeated sync or
 * refresh leaves them alone.
 */
#include "ai_native/context.hpp"

#include <ai_core/cache.hpp>
#include <ai_core/catalog.hpp>
#include <ai_core/image_session.hpp>
#include <ai_core/session.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace quarn_app::ai_native {

namespace fs = std::filesystem;

namespace {

struct ProgressSlot {
  std::mutex mutex;
  std::optional<ProgressPair> value;
};
// Never destroyed: a worker may still report while the process exits.
ProgressSlot& slot() {
  // Initialising a function-local static is thread-safe, so two threads that arrive first together
  // still share one slot.
  static ProgressSlot* s = new ProgressSlot;
  return *s;
}

std::optional<fs::path> last_model_dir() {
  auto root = ai_core::user_cache_root();
  if (!root) return std::nullopt;
  return *root / "parlora";
}

// Takes the whole file as bytes and strips whitespace from both ends only: " abc\n" gives "abc". A
// missing cache root, a file that won't open and a read error all give none.
std::optional<std::string> read_trimmed(const char* name) {
  auto dir = last_model_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = buf.str();
  // '\t' to '\r' are the codes 9 to 13: tab, line feed, vertical tab, form feed and carriage
  // return. The test ignores the locale, and bytes above 127 in UTF-8 text never count as space.
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && space(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

// None means forget: the file is removed, and an absent file is no error. The caller hears of no
// failure; ec is passed so that the filesystem calls don't throw.
void write_or_remove(const char* name, const std::optional<std::string>& id) {
  auto dir = last_model_dir();
  if (!dir) return;
  std::error_code ec;
  if (!id) {
    fs::remove(*dir / name, ec);
    return;
  }
  // An ofstream creates the file but not its folder, so the folder has to exist first. One that is
  // already there is no error.
  fs::create_directories(*dir, ec);
  std::ofstream out(*dir / name, std::ios::binary | std::ios::trunc);
  out << *id;
}

// Reads the last-model files off the interface thread and takes their ids,
// unless the user chose a model in the meantime.
ui_runtime::Task<void> read_last_models(AiUiCtx ctx) {
  auto reading = ui_runtime::spawn_blocking([] { return std::pair(last_text_model(), last_image_model()); });
  auto ids = co_await std::move(reading);
  if (!alive(ctx)) co_return;
  // A signal still at its default stands for "not chosen yet", so the file's id may replace it;
  // any other value is the user's and stays.
  if (ids.first && ctx.selected.peek() == default_text_id()) ctx.selected.set(*ids.first);
  if (ids.second && ctx.selected_image.peek() == default_image_id()) ctx.selected_image.set(*ids.second);
}

}  // namespace

AiUiCtx provide_ai_ctx() {
  // The values match the fields of AiUiCtx by position. Neighbours such as load_open and
  // manage_open share a type, so swapping two lines would still compile; a new signal must take
  // the same place in both lists.
  AiUiCtx made{ui_runtime::use_signal(false),
               ui_runtime::use_signal(false),
               ui_runtime::use_signal_with([] { return default_text_id(); }),
               ui_runtime::use_signal(false),
               ui_runtime::use_signal(std::optional<ProgressPair>()),
               ui_runtime::use_signal(std::string()),
               ui_runtime::use_signal(std::optional<std::string>()),
               ui_runtime::use_signal(std::set<std::string>()),
               ui_runtime::use_signal(std::optional<std::string>()),
               ui_runtime::use_signal(false),
               ui_runtime::use_signal_with([] { return default_image_id(); }),
               ui_runtime::use_signal(std::optional<std::string>()),
               ui_runtime::use_signal(false)};
  const AiUiCtx ctx = ui_runtime::provide_context(made);
  ui_runtime::use_future([ctx] { return read_last_models(ctx); });
  return ctx;
}

// One signal can answer for the whole record because provide_ai_ctx makes all of them together.
bool alive(const AiUiCtx& ctx) { return ctx.busy.alive(); }

// KB and MB are cut, not rounded, by integer division: 1999 gives "1 KB" and 19999999 gives "19
// MB". Only GB has a decimal: 2140000000 gives "2.1 GB".
std::string format_bytes(std::uint64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  if (n < 1000000) return fmt::format("{} KB", n / 1000);
  if (n < 1000000000) return fmt::format("{} MB", n / 1000000);
  return fmt::format("{:.1f} GB", static_cast<double>(n) / 1e9);
}

// Percentage and status are replaced together under the lock, so a reader can't pair one report's
// number with another's text. Values above 100 are stored as 100.
void set_progress(std::uint8_t percent, std::string status) {
  std::lock_guard l(slot().mutex);
  slot().value = ProgressPair(std::min<std::uint8_t>(percent, 100), std::move(status));
}

// Copies the report and leaves it in the slot, so later calls give it again until set_progress
// replaces it or clear_progress empties it.
std::optional<ProgressPair> take_progress() {
  std::lock_guard l(slot().mutex);
  return slot().value;
}

void clear_progress() {
  std::lock_guard l(slot().mutex);
  slot().value.reset();
}

std::string default_text_id() {
  const auto native = ai_core::catalog::list_for(ai_core::ModelTarget::Native);
  if (!native.empty()) return std::string(native.front()->id);
  return std::string(ai_core::catalog::default_web().id);
}

std::string default_image_id() { return std::string(ai_core::image::catalog::default_web().id); }

std::optional<std::string> last_text_model() { return read_trimmed("last_text_model"); }
std::optional<std::string> last_image_model() { return read_trimmed("last_image_model"); }
void set_last_text_model(std::optional<std::string> id) { write_or_remove("last_text_model", id); }
void set_last_image_model(std::optional<std::string> id) { write_or_remove("last_image_model", id); }

void sync_loaded_signal(const AiUiCtx& ctx) {
  auto& text = ai_core::text_session::SESSION;
  auto& image = ai_core::image_session::SESSION;
  // The poisoned test comes first, so the facts of a poisoned session are not consulted.
  std::optional<std::string> t = text.poisoned() ? std::nullopt : text.facts().loaded_id;
  std::optional<std::string> i = image.poisoned() ? std::nullopt : image.facts().loaded_id;
  if (ctx.loaded.peek() != t) ctx.loaded.set(std::move(t));
  if (ctx.loaded_image.peek() != i) ctx.loaded_image.set(std::move(i));
}

ui_runtime::Task<void> refresh_cache_status(AiUiCtx ctx) {
  auto looking = ui_runtime::spawn_blocking([] {
    std::set<std::string> found;
    for (const auto* spec : ai_core::catalog::list_for(ai_core::ModelTarget::Native)) {
      auto cache = ai_core::DiskCache::user_cache();
      // A cache that can't be opened, like a lookup that fails below, counts as "not cached" and
      // raises no error.
      if (!cache) continue;
      auto has = cache->contains(ai_core::store::weight_cache_key(spec->id));
      if (has && *has) found.insert(std::string(spec->id));
    }
    return found;
  });
  auto ids = co_await std::move(looking);
  if (!alive(ctx)) co_return;
  if (ctx.cached.peek() != ids) ctx.cached.set(std::move(ids));
}

ui_runtime::Task<std::expected<void, std::string>> clear_model_cache(std::string id) {
  // The job runs on another thread and so holds its own copy of id. Only failing to open the cache
  // is reported; the results of the single removals are dropped, so one file that isn't there
  // doesn't stop the rest.
  auto removing = ui_runtime::spawn_blocking([id]() -> std::expected<void, std::string> {
    auto cache = ai_core::DiskCache::user_cache();
    if (!cache) return std::unexpected(std::string(ai_core::to_text(cache.error())));
    // With each file its partial download and the digest it was stored under.
    for (const std::string& key : {ai_core::store::weight_cache_key(id), ai_core::store::tokenizer_cache_key(id)}) {
      (void)cache->remove(key);
      (void)cache->remove(key + ".part");
      (void)cache->remove(ai_core::store::digest_key(key));
    }
    if (auto spec = ai_core::image::catalog::get(id))
      for (const auto& a : (*spec)->artifacts) (void)cache->remove(ai_core::image::catalog::artifact_cache_key(id, a.name));
    return {};
  });
  auto opened = co_await std::move(removing);
  if (!opened) co_return opened;
  // The weights stay in memory; only the conversation with them goes.
  auto& text = ai_core::text_session::SESSION;
  // The session may hold a different model, whose conversation must survive this removal, hence
  // the comparison of ids.
  if (!text.poisoned() && text.facts().loaded_id == id) ai_core::text_session::clear_conversation();
  co_return std::expected<void, std::string>();
}

}  // namespace quarn_app::ai_native
