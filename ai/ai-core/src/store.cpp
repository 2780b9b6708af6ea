#include "ai_core/store.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "ai_core/hashutil.hpp"
#include "support/json.hpp"

namespace ai_core {

namespace {

bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

struct Transfer {
  FetchSink* sink = nullptr;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range;
  bool begun = false;
  std::optional<Error> failure;

  std::expected<void, Error> begin_once() {
    if (begun) return {};
    begun = true;
    FetchHead head;
    if (status == 206 && range) {
      head.offset = range->first;
      head.length = range->second;
    } else {
      head.length = length;
    }
    return sink->begin(head);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Every response of a redirect chain starts with its status line; only the
  // last one's fields count.
  if (line.starts_with("HTTP/")) {
    t->length.reset();
    t->range.reset();
    const std::size_t sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (iequals_prefix(line, "content-length:")) {
    t->length = store::parse_content_length(trim(line.substr(15)));
  } else if (iequals_prefix(line, "content-range:")) {
    t->range = store::parse_content_range(trim(line.substr(14)));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (auto ok = t->begin_once(); !ok) {
    t->failure = ok.error();
    return 0;
  }
  const std::size_t len = size * n;
  for (std::size_t at = 0; at < len; at += HttpFetcher::kChunk) {
    const std::size_t part = std::min(HttpFetcher::kChunk, len - at);
    if (auto ok = t->sink->write({reinterpret_cast<const std::uint8_t*>(data) + at, part}); !ok) {
      t->failure = ok.error();
      return 0;
    }
  }
  return len;
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error error_of(CURLcode rc, CURL* curl) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Error::Offline;
    case CURLE_HTTP_RETURNED_ERROR: return Error::HubRefused;
    case CURLE_OPERATION_TIMEDOUT: {
      // A connection never made is no connection; a silent one broke off.
      curl_off_t connected = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      return connected == 0 ? Error::Offline : Error::Fetch;
    }
    default: return Error::Fetch;
  }
}

// The whole body in memory, reporting as the old whole-file fetch did.
class BodySink final : public FetchSink {
 public:
  explicit BodySink(const Progress& progress) : progress_(progress) {}
  std::expected<void, Error> begin(const FetchHead& head) override {
    total_ = head.length;
    if (progress_) progress_(0, total_);
    return {};
  }
  std::expected<void, Error> write(std::span<const std::uint8_t> bytes) override {
    body.insert(body.end(), bytes.begin(), bytes.end());
    if (progress_) progress_(body.size(), total_);
    return {};
  }
  std::vector<std::uint8_t> body;

 private:
  const Progress& progress_;
  std::optional<std::uint64_t> total_;
};

}  // namespace

std::expected<void, Error> HttpFetcher::stream(std::string_view url, std::uint64_t offset, FetchSink& sink,
                                               const std::atomic<bool>* cancel) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::unexpected(Error::InvalidInput);
  if (cancelled(cancel)) return std::unexpected(Error::Cancelled);
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(Error::Fetch);
  CURLM* multi = curl_multi_init();
  if (!multi) {
    curl_easy_cleanup(curl);
    return std::unexpected(Error::Fetch);
  }
  const std::string address(url);
  const std::string range = std::to_string(offset) + "-";
  Transfer t;
  t.sink = &sink;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.silence.count()));
  if (offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, curl);
  // Driven here in short waits rather than by one blocking call, so a
  // cancel is seen within a moment whatever the server does.
  bool stopped = false;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) rc = m->data.result;
      break;
    }
    if (cancelled(cancel)) {
      stopped = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    if (cancelled(cancel)) {
      stopped = true;
      break;
    }
  }
  const Error failed = error_of(rc, curl);
  curl_multi_remove_handle(multi, curl);
  curl_easy_cleanup(curl);
  curl_multi_cleanup(multi);
  if (stopped) return std::unexpected(Error::Cancelled);
  if (t.failure) return std::unexpected(*t.failure);
  if (rc != CURLE_OK) return std::unexpected(failed);
  return t.begin_once();
}

std::expected<std::vector<std::uint8_t>, Error> ModelFetcher::fetch(std::string_view url, const Progress& progress,
                                                                    const std::atomic<bool>* cancel) {
  BodySink sink(progress);
  if (auto ok = stream(url, 0, sink, cancel); !ok) return std::unexpected(ok.error());
  return std::move(sink.body);
}

namespace store {

const std::string& hub_base() {
  static const std::string base = [] {
    const char* env = std::getenv("QUARN_MODEL_HUB");
    std::string b = env && env[0] ? std::string(env) : std::string("https://huggingface.co/");
    if (!b.ends_with('/')) b.push_back('/');
    return b;
  }();
  return base;
}

std::string download_url(std::string_view repo, std::string_view file, std::string_view revision) {
  std::string url = hub_base();
  url.append(repo);
  url.append("/resolve/");
  url.append(revision.empty() ? std::string_view("main") : revision);
  url.push_back('/');
  url.append(file);
  return url;
}

std::string revision_info_url(std::string_view repo, std::string_view revision) {
  std::string url = hub_base();
  url.append("api/models/");
  url.append(repo);
  url.append("/revision/");
  url.append(revision);
  url.append("?blobs=true");
  return url;
}

std::expected<PublishedFile, Error> parse_revision_info(std::string_view json, std::string_view file,
                                                         std::string_view revision) {
  auto doc = support::parse_json(json);
  if (!doc || !doc->is_object()) return std::unexpected(Error::Unverifiable);
  // A revision pinned to a commit must be the commit described.
  if (revision.size() == 40) {
    const support::Json* sha = doc->find("sha");
    if (!sha || !sha->is_string() || sha->as_string() != revision) return std::unexpected(Error::Unverifiable);
  }
  const support::Json* siblings = doc->find("siblings");
  if (!siblings || !siblings->is_array()) return std::unexpected(Error::Unverifiable);
  for (const auto& s : siblings->items()) {
    if (!s.is_object()) continue;
    const support::Json* name = s.find("rfilename");
    if (!name || !name->is_string() || name->as_string() != file) continue;
    const support::Json* lfs = s.find("lfs");
    if (!lfs || !lfs->is_object()) return std::unexpected(Error::Unverifiable);
    const support::Json* sha = lfs->find("sha256");
    const support::Json* size = lfs->find("size");
    if (!sha || !sha->is_string() || !is_usable_digest(sha->as_string()) || !size || !size->is_uint())
      return std::unexpected(Error::Unverifiable);
    return PublishedFile{sha->as_string(), size->as_uint()};
  }
  return std::unexpected(Error::Unverifiable);
}

std::expected<PublishedFile, Error> published_file(ModelFetcher& fetcher, std::string_view repo,
                                                    std::string_view file, std::string_view revision,
                                                    const std::atomic<bool>* cancel) {
  auto body = fetcher.fetch(revision_info_url(repo, revision), nullptr, cancel);
  if (!body) return std::unexpected(body.error());
  // A revision's description is a few kilobytes; one far beyond is not it.
  if (body->size() > (std::size_t{8} << 20)) return std::unexpected(Error::Unverifiable);
  return parse_revision_info(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), file,
                             revision);
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_content_range(std::string_view value) {
  if (!iequals_prefix(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = parse_content_length(value.substr(0, dash));
  auto last = parse_content_length(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first || value[0] == '+' || value[dash + 1] == '+') return std::nullopt;
  const std::string_view total = value.substr(slash + 1);
  if (total == "*") return std::pair{*first, std::optional<std::uint64_t>()};
  auto length = parse_content_length(total);
  if (!length || total[0] == '+' || *last >= *length) return std::nullopt;
  return std::pair{*first, length};
}

std::optional<std::uint8_t> progress_percent(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  const std::uint64_t d = std::min(done, *total);
  const std::uint64_t scaled =
      d > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : d * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / *total, 100));
}

std::string digest_key(std::string_view key) { return std::string(key) + ".sha256"; }

namespace {

// Takes each piece into the partial file and the digest, stopping at once
// when the size stated or the bytes passed differ from what the file must be.
class PartSink final : public FetchSink {
 public:
  PartSink(PartialFile& part, hashutil::Sha256& sha, const Expected& want, const Progress& progress)
      : part_(part), sha_(sha), want_(want), progress_(progress) {}

  std::expected<void, Error> begin(const FetchHead& head) override {
    if (head.offset != part_.size()) {
      // A server that ignores the range sends the whole file: start over.
      if (head.offset != 0) return std::unexpected(Error::Fetch);
      if (auto ok = part_.clear(); !ok) return ok;
      sha_.restart();
    }
    if (want_.size && head.length && *head.length != *want_.size) return std::unexpected(Error::SizeMismatch);
    total_ = want_.size ? want_.size : head.length;
    if (progress_) progress_(part_.size(), total_);
    return {};
  }

  std::expected<void, Error> write(std::span<const std::uint8_t> bytes) override {
    if (want_.size && part_.size() + bytes.size() > *want_.size) return std::unexpected(Error::SizeMismatch);
    if (auto ok = part_.append(bytes); !ok) return ok;
    sha_.update(bytes);
    if (progress_) progress_(part_.size(), total_);
    return {};
  }

 private:
  PartialFile& part_;
  hashutil::Sha256& sha_;
  const Expected& want_;
  const Progress& progress_;
  std::optional<std::uint64_t> total_;
};

// Hashes bytes in pieces, so a cancel is seen while a large file is checked.
std::expected<std::string, Error> digest_of(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  hashutil::Sha256 sha;
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    if (cancelled(cancel)) return std::unexpected(Error::Cancelled);
    sha.update(bytes.subspan(at, std::min(kPiece, bytes.size() - at)));
  }
  return sha.finish_hex();
}

std::string text_of(const inference::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace

std::expected<inference::Bytes, Error> download(ModelFetcher& fetcher, ByteCache& cache, const std::string& key,
                                                const std::string& url, const Expected& want,
                                                const Progress& progress, const std::atomic<bool>* cancel) {
  auto opened = cache.open_partial(key);
  if (!opened) return std::unexpected(opened.error());
  PartialFile& part = **opened;
  if (want.size && part.size() > *want.size) {
    if (auto ok = part.clear(); !ok) return std::unexpected(ok.error());
  }
  hashutil::Sha256 sha;
  if (part.size() > 0) {
    auto ok = part.read_all([&](std::span<const std::uint8_t> b) {
      sha.update(b);
      return !cancelled(cancel);
    });
    if (!ok) return std::unexpected(ok.error());
  }
  if (!want.size || part.size() != *want.size) {
    PartSink sink(part, sha, want, progress);
    const std::uint64_t from = part.size();
    auto got = fetcher.stream(url, from, sink, cancel);
    if (!got && got.error() == Error::HubRefused && from > 0) {
      // A range the server cannot serve (the file changed, or it is whole
      // already): once more from the start.
      if (auto ok = part.clear(); !ok) return std::unexpected(ok.error());
      sha.restart();
      got = fetcher.stream(url, 0, sink, cancel);
    }
    if (!got) {
      // Only a part with bytes to resume from stays.
      if (got.error() == Error::SizeMismatch || part.size() == 0) part.discard();
      return std::unexpected(got.error());
    }
    if (want.size && part.size() != *want.size) {
      part.discard();
      return std::unexpected(Error::SizeMismatch);
    }
  }
  if (!hashutil::same_digest(sha.finish_hex(), want.sha256)) {
    part.discard();
    return std::unexpected(Error::ChecksumMismatch);
  }
  if (want.check == DigestCheck::Hub) {
    const std::string d = want.sha256;
    if (auto ok = cache.put(digest_key(key), std::span(reinterpret_cast<const std::uint8_t*>(d.data()), d.size())); !ok)
      return std::unexpected(ok.error());
  } else {
    (void)cache.remove(digest_key(key));
  }
  if (auto ok = part.commit(); !ok) return std::unexpected(ok.error());
  auto stored = cache.get(key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(Error::Cache);
  return std::move(**stored);
}

namespace {

// A cached file that still matches the digest it was stored under; none
// when missing, when no digest is known for it, or when it no longer
// matches (then it is removed, to be downloaded again).
std::expected<std::optional<inference::Bytes>, Error> cached_checked(ByteCache& cache, const FileSource& f,
                                                                      const std::atomic<bool>* cancel) {
  auto got = cache.get(f.key);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::optional<inference::Bytes>();
  std::string want(f.sha256);
  if (!is_usable_digest(want)) {
    auto recorded = cache.get(digest_key(f.key));
    if (!recorded) return std::unexpected(recorded.error());
    if (!*recorded) return std::optional<inference::Bytes>();
    want = text_of(**recorded);
  }
  auto digest = digest_of((*got)->span(), cancel);
  if (!digest) return std::unexpected(digest.error());
  if (hashutil::same_digest(*digest, want)) return std::move(*got);
  (void)cache.remove(f.key);
  (void)cache.remove(digest_key(f.key));
  return std::optional<inference::Bytes>();
}

}  // namespace

std::expected<std::pair<inference::Bytes, DigestCheck>, Error> obtain_file(ModelFetcher& fetcher, ByteCache& cache,
                                                                           const FileSource& f, const Progress& progress,
                                                                           const std::atomic<bool>* cancel) {
  const DigestCheck check = is_usable_digest(f.sha256) ? DigestCheck::Catalog
                            : f.revision.empty()       ? DigestCheck::None
                                                       : DigestCheck::Hub;
  if (check == DigestCheck::None) return std::unexpected(Error::Unverifiable);
  auto cached = cached_checked(cache, f, cancel);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) {
    const std::uint64_t n = (*cached)->size();
    if (progress) progress(n, n);
    return std::pair{std::move(**cached), check};
  }
  Expected want;
  want.check = check;
  if (check == DigestCheck::Catalog) {
    want.sha256 = std::string(f.sha256);
    want.size = f.size;
  } else {
    // Asked over the same verified connection as the file, before a byte of it.
    auto published = published_file(fetcher, f.repo, f.file, f.revision, cancel);
    if (!published) return std::unexpected(published.error());
    want.sha256 = published->sha256;
    want.size = published->size;
  }
  auto bytes = download(fetcher, cache, f.key, download_url(f.repo, f.file, f.revision), want, progress, cancel);
  if (!bytes) return std::unexpected(bytes.error());
  return std::pair{std::move(*bytes), check};
}

std::expected<Obtained, Error> obtain(const ChatModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                      const Progress& progress, const std::atomic<bool>* cancel) {
  if (!catalog::offered(spec)) return std::unexpected(Error::Unverifiable);
  FileSource weights{weight_cache_key(spec.id), spec.repo, spec.file, spec.sha256, spec.revision,
                  spec.exact_size ? std::optional<std::uint64_t>(spec.size_bytes) : std::nullopt};
  auto w = obtain_file(fetcher, cache, weights, progress, cancel);
  if (!w) return std::unexpected(w.error());
  Obtained out{std::move(w->first), std::nullopt, w->second};
  if (spec.tokenizer_repo && spec.tokenizer_file) {
    FileSource tok{tokenizer_cache_key(spec.id), *spec.tokenizer_repo, *spec.tokenizer_file,
                spec.tokenizer_sha256.value_or(std::string_view()), "main", std::nullopt};
    auto t = obtain_file(fetcher, cache, tok, progress, cancel);
    if (!t) return std::unexpected(t.error());
    out.tokenizer = std::move(t->first);
    if (t->second == DigestCheck::Hub) out.check = DigestCheck::Hub;
  }
  return out;
}

std::expected<void, Error> pull_spec(const ChatModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                     const Progress& progress, const std::atomic<bool>* cancel) {
  auto got = obtain(spec, fetcher, cache, progress, cancel);
  if (!got) return std::unexpected(got.error());
  return {};
}

std::expected<DigestCheck, Error> check_chosen_file(const ChatModelSpec& spec, std::span<const std::uint8_t> bytes,
                                                    const std::atomic<bool>* cancel) {
  if (!is_usable_digest(spec.sha256)) return DigestCheck::None;
  auto digest = digest_of(bytes, cancel);
  if (!digest) return std::unexpected(digest.error());
  if (!hashutil::same_digest(*digest, spec.sha256)) return std::unexpected(Error::ChecksumMismatch);
  return DigestCheck::Catalog;
}

std::expected<inference::Bytes, Error> cached_weights(const ByteCache& cache, std::string_view model_id) {
  auto got = cache.get(weight_cache_key(model_id));
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(Error::NotLoaded);
  return std::move(**got);
}

std::expected<std::optional<inference::Bytes>, Error> cached_tokenizer(const ByteCache& cache,
                                                                        std::string_view model_id) {
  return cache.get(tokenizer_cache_key(model_id));
}

}  // namespace store

}  // namespace ai_core
