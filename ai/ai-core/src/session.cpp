#include "ai_core/session.hpp"

#include <atomic>

namespace ai_core {

std::string_view to_text(LockFailure f) {
  return f == LockFailure::Poisoned ? std::string_view("session lock") : to_text(Error::Cache);
}

namespace {

std::string_view trim_space(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

AiSession::AiSession(std::unique_ptr<InferenceEngine> engine, std::shared_ptr<ModelFetcher> fetcher,
                     std::shared_ptr<ByteCache> cache, ChatLookup lookup)
    : engine_(std::move(engine)), fetcher_(std::move(fetcher)), cache_(std::move(cache)), lookup_(std::move(lookup)) {}

SessionFacts AiSession::facts() const {
  SessionFacts f;
  if (loaded_) f.loaded_id = std::string(loaded_->id);
  f.device = engine_->device();
  f.cache = cache_;
  return f;
}

std::expected<DigestCheck, Error> AiSession::pull_and_load(std::string_view id, const Progress& progress,
                                                            const std::atomic<bool>* cancel) {
  auto spec = lookup_(id);
  if (!spec) return std::unexpected(spec.error());
  // The bytes loaded are the bytes just checked, not the cache read again.
  auto files = store::obtain(**spec, *fetcher_, *cache_, progress, cancel);
  if (!files) return std::unexpected(files.error());
  if (auto ok = engine_->load(**spec, std::move(files->weights), std::move(files->tokenizer)); !ok)
    return std::unexpected(ok.error());
  loaded_ = *spec;
  return files->check;
}

std::expected<DigestCheck, Error> AiSession::load_file(std::string_view id, const std::string& path,
                                                        const std::atomic<bool>* cancel) {
  auto spec = lookup_(id);
  if (!spec) return std::unexpected(spec.error());
  auto bytes = inference::Bytes::map_file(path);
  if (!bytes) return std::unexpected(Error::Cache);
  auto check = store::check_chosen_file(**spec, bytes->span(), cancel);
  if (!check) return check;
  // A separate tokenizer file goes with the catalog's weights only; a file
  // of one's own brings its own vocabulary.
  if (auto ok = engine_->load(**spec, std::move(*bytes), std::nullopt); !ok) return std::unexpected(ok.error());
  loaded_ = *spec;
  return *check;
}

std::expected<void, Error> AiSession::generate_user(std::string_view text) {
  if (!loaded_) return std::unexpected(Error::NotLoaded);
  const std::string_view trimmed = trim_space(text);
  if (trimmed.empty()) return std::unexpected(Error::InvalidInput);
  history_.push_back({std::string(trimmed), ChatRole::User});
  const std::string prompt = prompt::render_prompt(loaded_->prompt_style, history_);
  if (auto ok = engine_->start(prompt); !ok) return ok;
  history_.push_back({std::string(), ChatRole::Assistant});
  return {};
}

std::expected<std::optional<std::string>, Error> AiSession::next_token() {
  if (!loaded_) return std::unexpected(Error::NotLoaded);
  auto piece = engine_->next_token();
  if (!piece) return piece;
  if (*piece && !history_.empty() && history_.back().role == ChatRole::Assistant) history_.back().text += **piece;
  return piece;
}

void AiSession::clear() {
  history_.clear();
  engine_->reset();
}

namespace text_session {

SessionLock<AiSession>& SESSION = *new SessionLock<AiSession>([]() -> std::expected<std::unique_ptr<AiSession>, Error> {
  auto cache = DiskCache::user_cache();
  if (!cache) return std::unexpected(cache.error());
  return std::make_unique<AiSession>(std::make_unique<GgufEngine>(), std::make_shared<HttpFetcher>(),
                                     std::make_shared<DiskCache>(std::move(*cache)));
});

namespace {

std::atomic<bool> clear_requested{false};

void apply_clear(AiSession& s) {
  if (clear_requested.exchange(false)) s.clear();
}

}  // namespace

void clear_conversation() {
  clear_requested = true;
  if (auto guard = SESSION.try_lock(); guard && *guard) apply_clear(***guard);
}

std::optional<std::string> load_worker(std::string id, const Progress& progress,
                                       std::shared_ptr<std::atomic<bool>> cancel) {
  auto guard = SESSION.lock();
  if (!guard) return std::string(to_text(guard.error()));
  auto ok = (*guard)->pull_and_load(id, progress, cancel.get());
  apply_clear(**guard);
  guard->publish((*guard)->facts());
  if (!ok) return std::string(to_text(ok.error()));
  return std::nullopt;
}

std::optional<std::string> load_file_worker(std::string id, std::string path,
                                            std::shared_ptr<std::atomic<bool>> cancel) {
  auto guard = SESSION.lock();
  if (!guard) return std::string(to_text(guard.error()));
  auto ok = (*guard)->load_file(id, path, cancel.get());
  apply_clear(**guard);
  guard->publish((*guard)->facts());
  if (!ok) return std::string(to_text(ok.error()));
  return std::nullopt;
}

void reply_worker(std::string text, const ReplySink& sink) {
  {
    auto guard = SESSION.lock();
    if (!guard) {
      sink(Failure{std::string(to_text(guard.error()))});
      return;
    }
    apply_clear(**guard);
    if (auto ok = (*guard)->generate_user(text); !ok) {
      sink(Failure{std::string(to_text(ok.error()))});
      return;
    }
  }
  for (;;) {
    std::expected<std::optional<std::string>, Error> piece = std::unexpected(Error::Engine);
    {
      auto guard = SESSION.lock();
      if (!guard) {
        sink(Failure{std::string(to_text(guard.error()))});
        return;
      }
      apply_clear(**guard);
      piece = (*guard)->next_token();
    }
    if (!piece) {
      sink(Failure{std::string(to_text(piece.error()))});
      return;
    }
    if (!*piece) {
      sink(End{});
      return;
    }
    if (!sink(Piece{std::move(**piece)})) return;
  }
}

}  // namespace text_session

}  // namespace ai_core
