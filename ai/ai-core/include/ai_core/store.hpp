#pragma once
// The model store: makes sure a model's files are in the disk cache,
// downloading from the model hub and checking each against the catalog's
// SHA-256 digest, and reads them back.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_core/cache.hpp"
#include "ai_core/catalog.hpp"
#include "ai_core/error.hpp"
#include "inference/bytes.hpp"

namespace ai_core {

// Bytes done and the total when known; called on the downloading thread.
using Progress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

class ModelFetcher {
 public:
  virtual ~ModelFetcher() = default;
  // The whole body: progress once with 0 bytes, then after every chunk.
  virtual std::expected<std::vector<std::uint8_t>, Error> fetch(std::string_view url, const Progress& progress) = 0;
};

// Blocking HTTP(S) downloads: redirects only to HTTP(S), TLS verified,
// reads of at most 8192 bytes. A connection not made within `connect` or a
// transfer silent for `silence` fails, so a stalled server cannot hold a
// load (and the session's lock) for ever.
class HttpFetcher final : public ModelFetcher {
 public:
  struct Limits {
    std::chrono::seconds connect{30};
    std::chrono::seconds silence{60};
  };
  HttpFetcher() = default;
  explicit HttpFetcher(Limits limits) : limits_(limits) {}
  std::expected<std::vector<std::uint8_t>, Error> fetch(std::string_view url, const Progress& progress) override;
  static constexpr std::size_t kChunk = 8192;

 private:
  Limits limits_;
};

namespace store {

// "https://huggingface.co/", or $QUARN_MODEL_HUB (read once) for tests.
const std::string& hub_base();
// The hub's download address of a repository's file.
std::string download_url(std::string_view repo, std::string_view file);

// A "Content-Length" value: decimal digits with an optional leading "+";
// none when empty, malformed or beyond 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Weights, then the tokenizer when the entry names one, each fetched only
// when missing and stored only once its digest matched.
std::expected<void, Error> pull_spec(const ChatModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                     const Progress& progress);
// NotLoaded when the weights are not cached.
std::expected<inference::Bytes, Error> cached_weights(const ByteCache& cache, std::string_view model_id);
std::expected<std::optional<inference::Bytes>, Error> cached_tokenizer(const ByteCache& cache,
                                                                        std::string_view model_id);
// 0 to 100, none without a total.
std::optional<std::uint8_t> progress_percent(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace store

}  // namespace ai_core
