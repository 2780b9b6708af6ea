// The model store, the disk cache and the downloads, against an HTTP server
// of the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ai_core/cache.hpp"
#include "ai_core/hashutil.hpp"
#include "ai_core/store.hpp"
#include "made_chat.hpp"
#include "oracle.hpp"
#include "serve.hpp"

namespace ai_core {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::Served;
using testing::TestServer;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 7) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return v;
}

struct Reports {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  Progress fn() {
    return [this](std::uint64_t d, std::optional<std::uint64_t> t) { seen.emplace_back(d, t); };
  }
};

TEST(HashUtil, DigestEqualsSha256sumAndTheCheckReadsEitherCase) {
  inference::testing::TempDir dir;
  const auto data = pattern(100000);
  inference::testing::write_file(dir / "f", data);
  const std::string cmd = "sha256sum " + (dir / "f").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[65] = {};
  ASSERT_EQ(std::fread(out, 1, 64, p), 64u);
  ::pclose(p);
  const std::string hex = hashutil::sha256_hex(data);
  EXPECT_EQ(hex, std::string(out, 64));
  EXPECT_EQ(hashutil::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = hex;
  other[10] = other[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string expected;
    std::optional<Error> result;
  };
  for (const Case& c : {Case{hex, std::nullopt}, Case{upper, std::nullopt}, Case{other, Error::ChecksumMismatch},
                        Case{hex.substr(1), Error::InvalidInput}, Case{hex + "0", Error::InvalidInput},
                        Case{"g" + hex.substr(1), Error::InvalidInput}, Case{std::string(64, '0'), Error::ChecksumMismatch},
                        Case{"", Error::InvalidInput}}) {
    auto r = hashutil::verify_sha256(data, c.expected);
    EXPECT_EQ(r.has_value(), !c.result) << c.expected;
    if (!r && c.result) {
      EXPECT_EQ(r.error(), *c.result) << c.expected;
    }
  }
}

TEST(DiskCache, KeysStayBelowTheRoot) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  for (const char* bad : {"", "/abs", "a/", "a//b", "..", "a/../b", "../x", "a/.."}) {
    EXPECT_EQ(cache.path_for(bad).error(), Error::InvalidInput) << bad;
    EXPECT_EQ(cache.get(bad).error(), Error::InvalidInput) << bad;
    EXPECT_EQ(cache.put(bad, pattern(3)).error(), Error::InvalidInput) << bad;
    EXPECT_EQ(cache.remove(bad).error(), Error::InvalidInput) << bad;
  }
  EXPECT_FALSE(fs::exists(dir / "ai")) << "no refused key touched the disk";
  EXPECT_EQ(*cache.path_for("m/./weights.gguf"), dir / "ai" / "m/./weights.gguf");
  EXPECT_EQ(DiskCache::temporary_path("/r/smollm2-135m/weights.gguf"), "/r/smollm2-135m/weights.tmp");
  EXPECT_EQ(DiskCache::temporary_path("/r/sd15/unet.fp16.safetensors"), "/r/sd15/unet.fp16.tmp");
  EXPECT_EQ(DiskCache::temporary_path("/r/m/tokenizer.json"), "/r/m/tokenizer.tmp");
}

TEST(DiskCache, StoresReadsRemovesAndCountsEveryFile) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  EXPECT_EQ(*cache.stored_bytes(), 0u) << "a root never made holds nothing";
  auto missing = cache.get("m/weights.gguf");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(*cache.contains("m/weights.gguf"));
  ASSERT_TRUE(cache.put("m/weights.gguf", pattern(1000)));
  ASSERT_TRUE(cache.put("m/tokenizer.json", pattern(10)));
  auto got = cache.get("m/weights.gguf");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->data(), (*got)->data() + (*got)->size()), pattern(1000));
  EXPECT_TRUE(*cache.contains("m/weights.gguf"));
  EXPECT_EQ(*cache.stored_bytes(), 1010u);
  EXPECT_FALSE(fs::exists(dir / "ai/m/weights.tmp")) << "the temporary file was renamed";

  // A value written again replaces the old one; the mapping read before
  // keeps the old bytes.
  ASSERT_TRUE(cache.put("m/weights.gguf", pattern(500, 9)));
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->data(), (*got)->data() + (*got)->size()), pattern(1000));
  EXPECT_EQ((*cache.get("m/weights.gguf"))->size(), 500u);

  // A leftover temporary file, a foreign file and a link count; the link is
  // not followed and not read as a value.
  inference::testing::write_file(dir / "ai/m/weights.tmp", pattern(7));
  inference::testing::write_file(dir / "outside", pattern(100000));
  fs::create_symlink(dir / "outside", dir / "ai/m/link.gguf");
  const std::uint64_t link_len = fs::read_symlink(dir / "ai/m/link.gguf").string().size();
  EXPECT_EQ(*cache.stored_bytes(), 510u + 7u + link_len);
  EXPECT_EQ(cache.get("m/link.gguf").error(), Error::Cache);
  EXPECT_FALSE(*cache.contains("m/link.gguf"));

  // A linked folder leads no key out of the root: nothing is read, written
  // or removed through it.
  fs::create_directories(dir / "elsewhere");
  inference::testing::write_file(dir / "elsewhere/weights.gguf", pattern(50));
  fs::create_directory_symlink(dir / "elsewhere", dir / "ai/linked");
  auto through = cache.get("linked/weights.gguf");
  EXPECT_TRUE(!through || !through->has_value());
  EXPECT_FALSE(cache.put("linked/weights.gguf", pattern(9)));
  EXPECT_FALSE(cache.put("linked/sub/weights.gguf", pattern(9)));
  (void)cache.remove("linked/weights.gguf");
  EXPECT_EQ(inference::testing::read_file(dir / "elsewhere/weights.gguf"), pattern(50));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/weights.tmp"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/sub"));
  EXPECT_FALSE(*cache.contains("linked/weights.gguf"));
  const std::uint64_t dir_link_len = fs::read_symlink(dir / "ai/linked").string().size();
  EXPECT_EQ(*cache.stored_bytes(), 510u + 7u + link_len + dir_link_len) << "the link counts, its target does not";
  fs::remove(dir / "ai/linked");

  ASSERT_TRUE(cache.remove("m/weights.gguf"));
  ASSERT_TRUE(cache.remove("m/weights.gguf")) << "a missing value removes fine";
  ASSERT_TRUE(cache.remove("never/there"));
  EXPECT_TRUE(fs::is_directory(dir / "ai/m")) << "folders stay";
  EXPECT_EQ(*cache.stored_bytes(), 10u + 7u + link_len);

  // A folder that cannot be listed fails the count (not for root, who reads all).
  if (::geteuid() != 0) {
    fs::create_directories(dir / "ai/locked");
    ::chmod((dir / "ai/locked").c_str(), 0);
    EXPECT_EQ(cache.stored_bytes().error(), Error::Cache);
    ::chmod((dir / "ai/locked").c_str(), 0700);
  }
}

// A reader while values are put sees the whole old or the whole new value.
TEST(DiskCache, AReaderDuringPutSeesOldOrNewNeverAPart) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  const auto a = pattern(300000, 1), b = pattern(200000, 2);
  ASSERT_TRUE(cache.put("m/weights.gguf", a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 30; ++i) (void)cache.put("m/weights.gguf", i % 2 ? a : b);
    done = true;
  });
  int reads = 0;
  while (!done || reads < 5) {
    auto got = cache.get("m/weights.gguf");
    ASSERT_TRUE(got && *got);
    const std::vector<std::uint8_t> v((*got)->data(), (*got)->data() + (*got)->size());
    ASSERT_TRUE(v == a || v == b) << "a read of " << v.size() << " bytes";
    ++reads;
  }
  writer.join();
}

TEST(DiskCache, TheUserCacheFollowsXdgOnlyWhenAbsolute) {
  const char* old_xdg = std::getenv("XDG_CACHE_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* xdg;
    const char* root;
  };
  for (const Case& c : {Case{"/var/cache/me", "/var/cache/me/ai"}, Case{"relative/cache", "/home/someone/.cache/ai"},
                        Case{"", "/home/someone/.cache/ai"}, Case{nullptr, "/home/someone/.cache/ai"}}) {
    if (c.xdg) ::setenv("XDG_CACHE_HOME", c.xdg, 1);
    else ::unsetenv("XDG_CACHE_HOME");
    auto cache = DiskCache::user_cache();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->root(), c.root) << (c.xdg ? c.xdg : "(unset)");
  }
  if (old_xdg) ::setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
}

TEST(Store, ContentLengthAndPercent) {
  struct Len {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  for (const Len& c : {Len{"0", 0}, Len{"123", 123}, Len{"+42", 42}, Len{"18446744073709551615", UINT64_MAX},
                       Len{"18446744073709551616", std::nullopt}, Len{"", std::nullopt}, Len{"+", std::nullopt},
                       Len{"-1", std::nullopt}, Len{"12a", std::nullopt}, Len{" 12", std::nullopt},
                       Len{"++1", std::nullopt}})
    EXPECT_EQ(store::parse_content_length(c.text), c.value) << c.text;
  struct Pct {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::optional<std::uint8_t> pct;
  };
  for (const Pct& c : {Pct{5, 10, 50}, Pct{0, 10, 0}, Pct{20, 10, 100}, Pct{5, 0, std::nullopt},
                       Pct{5, std::nullopt, std::nullopt}, Pct{UINT64_MAX / 200, UINT64_MAX / 100, 50},
                       // The product saturates at 64 bits, as the rule says.
                       Pct{UINT64_MAX, UINT64_MAX, 1}})
    EXPECT_EQ(store::progress_percent(c.done, c.total), c.pct) << c.done;
}

TEST(Fetch, ReportsZeroThenEveryReadWithTheServersLength) {
  TestServer server;
  const auto body = pattern(50000);
  server.serve("/with", body);
  server.serve("/without", Served::without_length(body));
  server.serve("/drip", Served::drip(pattern(3000), 20, 1000));
  server.serve("/empty", std::vector<std::uint8_t>{});
  server.serve("/hop", Served::redirect("/with"));
  HttpFetcher fetcher;
  struct Case {
    const char* path;
    std::size_t size;
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : {Case{"/with", 50000, 50000}, Case{"/without", 50000, std::nullopt},
                        Case{"/drip", 3000, 3000}, Case{"/empty", 0, 0}, Case{"/hop", 50000, 50000}}) {
    SCOPED_TRACE(c.path);
    Reports r;
    auto got = fetcher.fetch(server.base() + (c.path + 1), r.fn());
    ASSERT_TRUE(got) << to_text(got.error());
    EXPECT_EQ(got->size(), c.size);
    ASSERT_FALSE(r.seen.empty());
    EXPECT_EQ(r.seen.front().first, 0u);
    std::uint64_t last = 0;
    for (std::size_t i = 1; i < r.seen.size(); ++i) {
      EXPECT_GT(r.seen[i].first, last);
      EXPECT_LE(r.seen[i].first - last, HttpFetcher::kChunk);
      last = r.seen[i].first;
    }
    EXPECT_EQ(last, c.size);
    for (const auto& [d, t] : r.seen) EXPECT_EQ(t, c.total);
    if (std::string(c.path) == "/with") {
      EXPECT_GE(r.seen.size(), 1 + 50000 / HttpFetcher::kChunk);
    }
  }
}

TEST(Fetch, RefusesWhatIsNotADownload) {
  TestServer server;
  inference::testing::TempDir dir;
  inference::testing::write_file(dir / "secret", pattern(10));
  server.serve("/to-file", Served::redirect("file://" + (dir / "secret").string()));
  server.serve("/gone", Served::with_status(404, pattern(10)));
  // One byte of the body, then silence: curl's speed check averages over
  // the last seconds, so more bytes before the stall would only hold the
  // failure back.
  server.serve("/stall", Served::stalled(pattern(20000), 1));
  HttpFetcher fetcher(HttpFetcher::Limits{std::chrono::seconds(30), std::chrono::seconds(1)});
  Reports r;
  EXPECT_EQ(fetcher.fetch("ftp://127.0.0.1/x", r.fn()).error(), Error::InvalidInput);
  EXPECT_EQ(fetcher.fetch("file:///etc/passwd", r.fn()).error(), Error::InvalidInput);
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(fetcher.fetch(server.base() + "to-file", r.fn()).error(), Error::Fetch);
  EXPECT_EQ(fetcher.fetch(server.base() + "gone", r.fn()).error(), Error::Fetch);
  EXPECT_EQ(fetcher.fetch(server.base() + "missing", r.fn()).error(), Error::Fetch);
  // A server that goes silent mid-body fails the download instead of holding it.
  EXPECT_EQ(fetcher.fetch(server.base() + "stall", r.fn()).error(), Error::Fetch);
  // Nothing listens here any more.
  std::uint16_t closed_port;
  {
    TestServer gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(fetcher.fetch("http://127.0.0.1:" + std::to_string(closed_port) + "/x", r.fn()).error(), Error::Fetch);
}

// The process's one hub: every download of the store goes to it.
struct Hub {
  TestServer& server = testing::hub_server();
  inference::testing::TempDir dir;
  DiskCache cache{dir / "ai"};
  HttpFetcher fetcher;
  testing::TestCatalog catalog;
  static std::string path(const ChatModelSpec& s) {
    return "/" + std::string(s.repo) + "/resolve/main/" + std::string(s.file);
  }
  static std::string tok_path(const ChatModelSpec& s) {
    return "/" + std::string(*s.tokenizer_repo) + "/resolve/main/" + std::string(*s.tokenizer_file);
  }
  void serve(const ChatModelSpec& s, const std::vector<std::uint8_t>& w, const std::vector<std::uint8_t>* tok) {
    server.serve(path(s), w);
    if (tok) server.serve(tok_path(s), *tok);
  }
};

TEST(Store, CachedWeightsReportOnceAndMakeNoRequest) {
  Hub hub;
  const auto w = pattern(30000);
  const auto& spec = hub.catalog.chat("cached-once", "Cached", w, nullptr);
  hub.serve(spec, w, nullptr);
  ASSERT_TRUE(hub.cache.put("cached-once/weights.gguf", w));
  Reports r;
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, r.fn()));
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].first, w.size());
  EXPECT_EQ(r.seen[0].second, std::optional<std::uint64_t>(w.size()));
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), 0u);
}

TEST(Store, DownloadsChecksAndStoresBothFiles) {
  Hub hub;
  const auto w = pattern(40000);
  const auto tok = bytes_of(testing::chat_tokenizer_json());
  const auto& spec = hub.catalog.chat("both-files", "Both", w, &tok);
  hub.serve(spec, w, &tok);
  Reports r;
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, r.fn()));
  EXPECT_EQ(r.seen.front().first, 0u);
  // The tokenizer's own reports start again from 0 after the weights'.
  std::size_t restarts = 0;
  for (std::size_t i = 1; i < r.seen.size(); ++i) restarts += r.seen[i].first == 0;
  EXPECT_EQ(restarts, 1u);
  EXPECT_EQ(r.seen.back().first, tok.size());
  auto weights = store::cached_weights(hub.cache, "both-files");
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->size(), w.size());
  auto t = store::cached_tokenizer(hub.cache, "both-files");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->size(), tok.size());
  EXPECT_EQ(store::cached_weights(hub.cache, "not-there").error(), Error::NotLoaded);
  EXPECT_FALSE(store::cached_tokenizer(hub.cache, "not-there")->has_value());
  // The second pull finds both and asks for nothing.
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr));
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), 1u);
  EXPECT_EQ(hub.server.requests(Hub::tok_path(spec)), 1u);
}

TEST(Store, AFailedCheckRemovesTheKeyAndTheNextPullDownloadsAgain) {
  Hub hub;
  const auto w = pattern(20000);
  const auto tok = bytes_of(testing::chat_tokenizer_json());
  std::string upper = hashutil::sha256_hex(w);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* id;
    std::string digest;
    std::optional<Error> result;
  };
  for (const Case& c : {Case{"mismatch", hashutil::sha256_hex(pattern(5)), Error::ChecksumMismatch},
                        Case{"not-hex", "digest-not-yet-recorded", Error::InvalidInput},
                        Case{"zeros", std::string(64, '0'), Error::ChecksumMismatch},
                        Case{"capitals", upper, std::nullopt}}) {
    SCOPED_TRACE(c.id);
    const auto& spec = hub.catalog.chat(std::string("check-") + c.id, "Check", w, nullptr, c.digest);
    hub.serve(spec, w, nullptr);
    auto first = store::pull_spec(spec, hub.fetcher, hub.cache, nullptr);
    auto second = store::pull_spec(spec, hub.fetcher, hub.cache, nullptr);
    if (c.result) {
      EXPECT_EQ(first.error(), *c.result);
      EXPECT_EQ(second.error(), *c.result);
      EXPECT_FALSE(*hub.cache.contains(std::string(spec.id) + "/weights.gguf"));
      EXPECT_EQ(hub.server.requests(Hub::path(spec)), 2u) << "downloaded again";
    } else {
      EXPECT_TRUE(first && second);
      EXPECT_EQ(hub.server.requests(Hub::path(spec)), 1u);
    }
  }
}

TEST(Store, ATokenizerFailureKeepsTheWeights) {
  Hub hub;
  const auto w = pattern(20000);
  const auto tok = bytes_of(testing::chat_tokenizer_json());
  const auto& spec = hub.catalog.chat("tok-fails", "Tok", w, &tok);
  hub.server.serve(Hub::path(spec), w);
  hub.server.serve(Hub::tok_path(spec), Served::with_status(404));
  EXPECT_EQ(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr).error(), Error::Fetch);
  EXPECT_TRUE(*hub.cache.contains("tok-fails/weights.gguf"));
  hub.server.serve(Hub::tok_path(spec), bytes_of(R"({"not":"it"})"));
  EXPECT_EQ(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr).error(), Error::ChecksumMismatch);
  EXPECT_FALSE(*hub.cache.contains("tok-fails/tokenizer.json"));
  hub.server.serve(Hub::tok_path(spec), tok);
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr));
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), 1u) << "the weights were fetched once";
  EXPECT_EQ(hub.server.requests(Hub::tok_path(spec)), 3u);
}

TEST(Store, ALengthTheServerLiesAboutIsSettledByTheDigest) {
  Hub hub;
  const auto w = pattern(10000);
  const auto& spec = hub.catalog.chat("no-length", "NoLength", w, nullptr);
  hub.server.serve(Hub::path(spec), Served::without_length(w));
  Reports r;
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, r.fn()));
  for (const auto& [d, t] : r.seen) EXPECT_FALSE(t.has_value());
  EXPECT_EQ(store::download_url("a/b", "c.gguf"), hub.server.base() + "a/b/resolve/main/c.gguf");
}

// A disk of 64 KiB: a tmpfs in a mount namespace of a child process.
TEST(DiskCache, AFullDiskFailsWithCacheAndTheNextPutReusesTheTemporaryFile) {
  inference::testing::TempDir dir;
  const fs::path root = dir / "small";
  fs::create_directories(root);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=65536") != 0)
      ::_exit(77);
    DiskCache cache(root / "ai");
    int code = 0;
    if (cache.put("m/weights.gguf", pattern(200000)).error() != Error::Cache) code |= 1;
    if (!fs::exists(root / "ai/m/weights.tmp")) code |= 2;
    if (fs::exists(root / "ai/m/weights.gguf")) code |= 4;
    if (!cache.put("m/weights.gguf", pattern(1000))) code |= 8;
    if (fs::exists(root / "ai/m/weights.tmp")) code |= 16;
    auto got = cache.get("m/weights.gguf");
    if (!got || !*got || (*got)->size() != 1000) code |= 32;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace ai_core
