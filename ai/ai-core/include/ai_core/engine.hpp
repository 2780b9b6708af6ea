#pragma once
// The text engine: a GGUF language model and its tokenizer on the CPU,
// turning a rendered prompt into a reply of at most 32 greedy tokens, one
// piece of text per call. The model's attention cache outlives a reply: the
// next prompt of a conversation starts with the ids already read, so only
// the ids after them are read again.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_core/catalog.hpp"
#include "ai_core/error.hpp"
#include "inference/bytes.hpp"
#include "inference/tensor.hpp"

namespace ai_core {

// The interface the text session drives: load, then start a reply, then ask
// for pieces until there are none.
class InferenceEngine {
 public:
  virtual ~InferenceEngine() = default;
  virtual std::expected<void, Error> load(const ChatModelSpec& spec, inference::Bytes weights,
                                          std::optional<inference::Bytes> tokenizer) = 0;
  virtual std::expected<void, Error> start(std::string_view prompt) = 0;
  // The next piece of the reply; nothing once the reply is finished. While
  // the prompt is read a piece may be empty: ask again.
  virtual std::expected<std::optional<std::string>, Error> next_token() = 0;
  virtual ComputeDevice device() const { return ComputeDevice::cpu(); }
  // Drops the reply in progress and the ids read; the model stays.
  virtual void reset() = 0;
};

class GgufEngine final : public InferenceEngine {
 public:
  static constexpr std::size_t kMaxReplyTokens = 32;
  // Prompt ids read in one call: one product of each weights matrix with a
  // batch of this many vectors, long enough to read each matrix's blocks
  // few times, short enough that a call returns within seconds on a small
  // model.
  static constexpr std::size_t kPromptBatch = 512;
  // Room kept at the end of the context for the reply.
  static constexpr std::size_t kReplyRoom = 32;

  GgufEngine();
  ~GgufEngine() override;
  GgufEngine(const GgufEngine&) = delete;
  GgufEngine& operator=(const GgufEngine&) = delete;

  std::expected<void, Error> load(const ChatModelSpec& spec, inference::Bytes weights,
                                  std::optional<inference::Bytes> tokenizer) override;
  std::expected<void, Error> start(std::string_view prompt) override;
  std::expected<std::optional<std::string>, Error> next_token() override;
  // Back to the state right after load: no tokens, no reply, nothing kept
  // in the attention cache; the model stays.
  void reset() override;

  bool loaded() const;
  bool generating() const;
  std::string_view model_id() const;
  std::optional<ModelArch> arch() const;
  std::uint32_t eos_id() const;
  std::span<const std::uint32_t> tokens() const;
  std::size_t prompt_length() const;
  std::size_t position() const;
  std::size_t generated() const;
  // The ids the model has read since the load, in all: those a prompt shares
  // with the ids read before it are not read again.
  std::size_t ids_read() const;
  // Threads of the forward pass.
  void set_threads(std::size_t threads);

  // The logits of the last id of tokens()[begin, end), shape {1, vocab};
  // begin at most the ids the cache holds for tokens().
  std::expected<inference::FloatTensor, Error> forward_range(inference::Device device, std::size_t begin,
                                                             std::size_t end);

 private:
  struct Loaded;
  // Chooses the next id from the logits and turns it into a piece.
  std::expected<std::optional<std::string>, Error> step_from(inference::FloatTensor logits);
  // Ends the reply; the piece is what the ids decode to at once beyond what
  // was handed out.
  std::expected<std::optional<std::string>, Error> finish();
  std::unique_ptr<Loaded> model_;
};

// The same, as the free function the session calls.
std::expected<inference::FloatTensor, Error> forward_range(GgufEngine& engine, inference::Device device,
                                                           std::size_t begin, std::size_t end);

}  // namespace ai_core
