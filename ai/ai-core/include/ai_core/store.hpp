#pragma once
// The model store: makes sure a model's files are in the disk cache,
// downloading them from the model hub while their SHA-256 digest is taken
// (checked against the catalog's digest, or the one the hub publishes for
// the entry's revision), resuming a download that stopped, and checks the
// cached files again each time they are loaded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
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

// What a response says of the file before its body comes: where its body
// starts in the file (past 0 only when the server honoured a range) and the
// file's whole length when the server states it.
struct FetchHead {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
};

// Where a streamed body goes. An error from either call stops the transfer
// at once and is what the stream gives.
class FetchSink {
 public:
  virtual ~FetchSink() = default;
  // Once, before the first bytes (or at the end of an empty body).
  virtual std::expected<void, Error> begin(const FetchHead& head) = 0;
  virtual std::expected<void, Error> write(std::span<const std::uint8_t> bytes) = 0;
};

class ModelFetcher {
 public:
  virtual ~ModelFetcher() = default;
  // The body from byte `offset` on (a range request when past 0) into the
  // sink. Once `*cancel` is true the transfer stops within a moment with
  // Cancelled, a silent server too.
  virtual std::expected<void, Error> stream(std::string_view url, std::uint64_t offset, FetchSink& sink,
                                            const std::atomic<bool>* cancel) = 0;
  // The whole body in memory: progress once with 0 bytes, then after every
  // piece of at most 8192 bytes.
  std::expected<std::vector<std::uint8_t>, Error> fetch(std::string_view url, const Progress& progress,
                                                        const std::atomic<bool>* cancel = nullptr);
};

// HTTP(S) downloads: redirects only to HTTP(S), TLS verified. A connection
// not made within `connect` (Offline) or a transfer silent for `silence`
// (Fetch) fails, so a stalled server cannot hold a load for ever; an error
// status is HubRefused.
class HttpFetcher final : public ModelFetcher {
 public:
  struct Limits {
    std::chrono::seconds connect{30};
    std::chrono::seconds silence{60};
  };
  HttpFetcher() = default;
  explicit HttpFetcher(Limits limits) : limits_(limits) {}
  std::expected<void, Error> stream(std::string_view url, std::uint64_t offset, FetchSink& sink,
                                    const std::atomic<bool>* cancel) override;
  static constexpr std::size_t kChunk = 8192;

 private:
  Limits limits_;
};

namespace store {

// "https://huggingface.co/", or $QUARN_MODEL_HUB (read once) for tests.
const std::string& hub_base();
// The hub's download address of a repository's file at a revision.
std::string download_url(std::string_view repo, std::string_view file, std::string_view revision = "main");
// The hub's description of a repository at a revision, with each file's
// size and LFS digest: "<hub>api/models/<repo>/revision/<revision>?blobs=true".
std::string revision_info_url(std::string_view repo, std::string_view revision);

// A file as the hub publishes it for a revision.
struct PublishedFile {
  std::string sha256;
  std::uint64_t size = 0;
};
// Reads the revision's description: a JSON object whose "siblings" list
// holds {"rfilename", "size", "lfs": {"sha256", "size"}} for each file.
// A file without an LFS digest, or a description unlike that, is
// Unverifiable; a description naming another commit than a pinned one too.
std::expected<PublishedFile, Error> parse_revision_info(std::string_view json, std::string_view file,
                                                         std::string_view revision);
std::expected<PublishedFile, Error> published_file(ModelFetcher& fetcher, std::string_view repo,
                                                    std::string_view file, std::string_view revision,
                                                    const std::atomic<bool>* cancel);

// A "Content-Length" value: decimal digits with an optional leading "+";
// none when empty, malformed or beyond 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// A "Content-Range" value "bytes first-last/length": the first byte and the
// length (none when "*"); none when malformed.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_content_range(std::string_view value);

// What a file must be: its digest, and its size when known exactly.
struct Expected {
  std::string sha256;
  std::optional<std::uint64_t> size;
  DigestCheck check = DigestCheck::None;
};

// Downloads one file into the cache under `key`, resuming its partial file,
// taking the digest while the bytes come and stopping at once when the
// stated size or the bytes passed differ from `want.size`. A stopped or
// broken download keeps its partial file; a file that fails its check or
// size does not. The cached value, as stored.
std::expected<inference::Bytes, Error> download(ModelFetcher& fetcher, ByteCache& cache, const std::string& key,
                                                const std::string& url, const Expected& want,
                                                const Progress& progress, const std::atomic<bool>* cancel);

// One file of a model: its cache key, where the hub keeps it, the digest
// the catalog records (or one that is not usable: then the hub's for the
// revision) and its exact size when known.
struct FileSource {
  std::string key;
  std::string_view repo, file, sha256, revision;
  std::optional<std::uint64_t> size;
};
// The file from the cache when it is there and still matches the digest it
// was stored under (one that does not is downloaded again), else from the
// hub; with the check it passed. Without a usable digest or a revision it
// is Unverifiable before any request.
std::expected<std::pair<inference::Bytes, DigestCheck>, Error> obtain_file(ModelFetcher& fetcher, ByteCache& cache,
                                                                           const FileSource& f,
                                                                           const Progress& progress,
                                                                           const std::atomic<bool>* cancel);

// A chat model's files, checked: the weights, the tokenizer file when the
// entry names one, and the check they passed.
struct Obtained {
  inference::Bytes weights;
  std::optional<inference::Bytes> tokenizer;
  DigestCheck check = DigestCheck::None;
};
// Each file from the cache when it is there and still matches the digest it
// was stored under (a file that does not is downloaded again), else from
// the hub. An entry the store cannot check is Unverifiable before any
// request.
std::expected<Obtained, Error> obtain(const ChatModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                      const Progress& progress, const std::atomic<bool>* cancel = nullptr);
// The same, keeping nothing but the cache.
std::expected<void, Error> pull_spec(const ChatModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                     const Progress& progress, const std::atomic<bool>* cancel = nullptr);
// A model file the user chose for an entry: checked against the entry's
// digest when it has one (ChecksumMismatch when it differs), else None.
std::expected<DigestCheck, Error> check_chosen_file(const ChatModelSpec& spec, std::span<const std::uint8_t> bytes,
                                                    const std::atomic<bool>* cancel = nullptr);
// NotLoaded when the weights are not cached.
std::expected<inference::Bytes, Error> cached_weights(const ByteCache& cache, std::string_view model_id);
std::expected<std::optional<inference::Bytes>, Error> cached_tokenizer(const ByteCache& cache,
                                                                        std::string_view model_id);
// The digest a cached file was stored under (for a file checked against the
// hub's digest), beside it as "<key>.sha256".
std::string digest_key(std::string_view key);
// 0 to 100, none without a total.
std::optional<std::uint8_t> progress_percent(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace store

}  // namespace ai_core
