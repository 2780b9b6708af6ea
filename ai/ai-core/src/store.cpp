#include "ai_core/store.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "ai_core/hashutil.hpp"

namespace ai_core {

namespace {

struct Transfer {
  const Progress* progress = nullptr;
  std::vector<std::uint8_t> body;
  std::optional<std::uint64_t> total;
  bool reported = false;

  void report_start() {
    if (reported) return;
    reported = true;
    if (*progress) (*progress)(0, total);
  }
};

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

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Every response of a redirect chain starts with its status line; only the
  // last one's length counts.
  if (line.starts_with("HTTP/")) t->total.reset();
  else if (iequals_prefix(line, "content-length:")) t->total = store::parse_content_length(trim(line.substr(15)));
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->report_start();
  const std::size_t len = size * n;
  // One report per read of at most 8192 bytes, however much one call brings.
  for (std::size_t at = 0; at < len; at += HttpFetcher::kChunk) {
    const std::size_t part = std::min(HttpFetcher::kChunk, len - at);
    t->body.insert(t->body.end(), data + at, data + at + part);
    if (*t->progress) (*t->progress)(t->body.size(), t->total);
  }
  return len;
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> HttpFetcher::fetch(std::string_view url, const Progress& progress) {
  if (!url.starts_with("http")) return std::unexpected(Error::InvalidInput);
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(Error::Fetch);
  const std::string address(url);
  Transfer t;
  t.progress = &progress;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.silence.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(Error::Fetch);
  t.report_start();
  return std::move(t.body);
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

std::string download_url(std::string_view repo, std::string_view file) {
  std::string url = hub_base();
  url.append(repo);
  url.append("/resolve/main/");
  url.append(file);
  return url;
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

std::optional<std::uint8_t> progress_percent(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  const std::uint64_t d = std::min(done, *total);
  const std::uint64_t scaled =
      d > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : d * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / *total, 100));
}

namespace {

// Fetches a file that is not cached, checks it and stores it; a file that
// fails its check is removed so a later pull downloads it again.
std::expected<void, Error> pull_file(ModelFetcher& fetcher, ByteCache& cache, const std::string& key,
                                     std::string_view repo, std::string_view file, std::string_view sha256,
                                     const Progress& progress) {
  auto body = fetcher.fetch(download_url(repo, file), progress);
  if (!body) return std::unexpected(body.error());
  if (auto ok = hashutil::verify_sha256(*body, sha256); !ok) {
    (void)cache.remove(key);
    return ok;
  }
  return cache.put(key, *body);
}

}  // namespace

std::expected<void, Error> pull_spec(const ChatModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                     const Progress& progress) {
  const std::string weights = weight_cache_key(spec.id);
  auto cached = cache.get(weights);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) {
    if (progress) progress(spec.size_bytes, spec.size_bytes);
  } else if (auto ok = pull_file(fetcher, cache, weights, spec.repo, spec.file, spec.sha256, progress); !ok) {
    return ok;
  }
  if (!spec.tokenizer_repo || !spec.tokenizer_file || !spec.tokenizer_sha256) return {};
  const std::string tok = tokenizer_cache_key(spec.id);
  auto have = cache.get(tok);
  if (!have) return std::unexpected(have.error());
  if (*have) return {};
  return pull_file(fetcher, cache, tok, *spec.tokenizer_repo, *spec.tokenizer_file, *spec.tokenizer_sha256, progress);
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
