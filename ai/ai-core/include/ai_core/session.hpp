#pragma once
// The text session: the one conversation with the language model, its
// engine, fetcher and cache, the loaded catalog entry and the history from
// which every prompt is rendered; and the process-wide instance with the
// two worker bodies the AI host runs on threads of their own.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_core/cache.hpp"
#include "ai_core/catalog.hpp"
#include "ai_core/engine.hpp"
#include "ai_core/error.hpp"
#include "ai_core/prompt.hpp"
#include "ai_core/session_lock.hpp"
#include "ai_core/store.hpp"

namespace ai_core {

using ChatLookup = std::function<std::expected<const ChatModelSpec*, Error>(std::string_view)>;

class AiSession {
 public:
  AiSession(std::unique_ptr<InferenceEngine> engine, std::shared_ptr<ModelFetcher> fetcher,
            std::shared_ptr<ByteCache> cache, ChatLookup lookup = catalog::get);

  // Downloads what is missing (or no longer matches its digest), then loads;
  // a failed load keeps the model before it. The history is kept across
  // models. The check the files passed.
  std::expected<DigestCheck, Error> pull_and_load(std::string_view id, const Progress& progress,
                                                  const std::atomic<bool>* cancel = nullptr);
  // Loads a model file the user chose for the entry `id`: checked against
  // the entry's digest when it has one, else loaded as not verified.
  std::expected<DigestCheck, Error> load_file(std::string_view id, const std::string& path,
                                              const std::atomic<bool>* cancel = nullptr);
  // Appends the trimmed message and starts a reply on the whole history.
  std::expected<void, Error> generate_user(std::string_view text);
  // The next piece (maybe empty while the prompt is read), nothing at the end.
  std::expected<std::optional<std::string>, Error> next_token();
  // Forgets the conversation; the model stays loaded.
  void clear();

  const ChatModelSpec* loaded_spec() const { return loaded_; }
  const std::vector<ChatTurn>& history() const { return history_; }
  InferenceEngine& engine() { return *engine_; }
  SessionFacts facts() const;

 private:
  std::unique_ptr<InferenceEngine> engine_;
  std::shared_ptr<ModelFetcher> fetcher_;
  std::shared_ptr<ByteCache> cache_;
  ChatLookup lookup_;
  std::vector<ChatTurn> history_;
  const ChatModelSpec* loaded_ = nullptr;
};

namespace text_session {

// The process-wide session, made on first use from an HttpFetcher, the user
// disk cache and the chat catalog. It is never destroyed, so a worker still
// running while the process exits finds it in place.
extern SessionLock<AiSession>& SESSION;

// What the reply worker hands the interface, one item at a time.
struct Piece {
  std::string text;
};
struct End {};
struct Failure {
  std::string text;
};
using ReplyItem = std::variant<Piece, End, Failure>;
// False once the receiving side is gone.
using ReplySink = std::function<bool(ReplyItem)>;

// Locks the session for the whole download and load; none on success, else
// the failure's text ("session lock" on a poisoned lock). The download stops
// soon after `*cancel` turns true.
std::optional<std::string> load_worker(std::string id, const Progress& progress,
                                       std::shared_ptr<std::atomic<bool>> cancel = nullptr);
// The same for a model file the user chose.
std::optional<std::string> load_file_worker(std::string id, std::string path,
                                            std::shared_ptr<std::atomic<bool>> cancel = nullptr);
// Locks for the start and then for each single piece.
void reply_worker(std::string text, const ReplySink& sink);

// Forgets the conversation and resets the engine without waiting: at once
// when the lock is free, else by the worker that holds it, before its next
// step or the end of its load. A poisoned lock is passed over.
void clear_conversation();

}  // namespace text_session

}  // namespace ai_core
