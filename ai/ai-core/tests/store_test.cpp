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

// Proves each layer by itself, first digests, then cache files, then single fetches, and after
// that whole pulls in which the three work together. A pull test puts a model entry in a catalog,
// serves its bytes, runs the store, then compares the error, the progress reports, the files on
// disk and the number of requests the server saw. That server is shared by the tests that use Hub
// and its counts add up, so those tests give their entries different ids. The made bytes follow i
// * 31 + seed modulo 256 (7, 38, 69 for seed 7), so two seeds below 256 differ at every position
// and a wrong or mixed file cannot pass as the right one.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 7) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return v;
}

// Keeps every progress call in order as a pair of bytes done and total, where the total is empty
// when none is known. Nothing clears the list, so one object passed to several downloads holds the
// reports of all of them.
struct Reports {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  // The returned callback holds a pointer to this object, so the object must stay in place and
  // outlive the download that calls it.
  Progress fn() {
    return [this](std::uint64_t d, std::optional<std::uint64_t> t) { seen.emplace_back(d, t); };
  }
};

TEST(HashUtil, DigestEqualsSha256sumAndTheCheckReadsEitherCase) {
  inference::testing::TempDir dir;
  const auto data = pattern(100000);
  inference::testing::write_file(dir / "f", data);
  // The system's own tool gives the reference digest, so the hash code is not measured against
  // itself. The test needs sha256sum on the PATH.
  const std::string cmd = "sha256sum " + (dir / "f").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[65] = {};
  // The tool prints 64 hexadecimal digits before the file name, and only those are read. A missing
  // tool gives fewer bytes and stops the test here.
  ASSERT_EQ(std::fread(out, 1, 64, p), 64u);
  ::pclose(p);
  const std::string hex = hashutil::sha256_hex(data);
  EXPECT_EQ(hex, std::string(out, 64));
  EXPECT_EQ(hashutil::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  std::string upper = hex;
  // toupper takes an int that must fit an unsigned char, so a plain char, which may be negative,
  // is converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = hex;
  // Changes one digit and keeps it a hexadecimal digit, so the text stays well formed and must
  // fail as a mismatch, not as bad input.
  other[10] = other[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string expected;
    std::optional<Error> result;
  };
  // Two kinds of failure are told apart. Text that cannot be a digest, with 63 or 65 digits or
  // with a 'g' in it, is InvalidInput, while a well-formed digest of other data is
  // ChecksumMismatch.
  for (const Case& c : {Case{hex, std::nullopt}, Case{upper, std::nullopt}, Case{other, Error::ChecksumMismatch},
                        Case{hex.substr(1), Error::InvalidInput}, Case{hex + "0", Error::InvalidInput},
                        Case{"g" + hex.substr(1), Error::InvalidInput}, Case{std::string(64, '0'), Error::ChecksumMismatch},
                        Case{"", Error::InvalidInput}}) {
    auto r = hashutil::verify_sha256(data, c.expected);
    EXPECT_EQ(r.has_value(), !c.result) << c.expected;
    // The error is read only when there is one and the case wants one; the line above has already
    // reported a disagreement between the two.
    if (!r && c.result) {
      EXPECT_EQ(r.error(), *c.result) << c.expected;
    }
  }
}

TEST(DiskCache, KeysStayBelowTheRoot) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  // Refused are an empty key, an absolute one, one with an empty part ("a/" and "a//b") and one
  // with ".." as any part. "a/../b" is refused too although it would end up below the root: the
  // parts are judged, not the resolved path.
  for (const char* bad : {"", "/abs", "a/", "a//b", "..", "a/../b", "../x", "a/.."}) {
    EXPECT_EQ(cache.path_for(bad).error(), Error::InvalidInput) << bad;
    EXPECT_EQ(cache.get(bad).error(), Error::InvalidInput) << bad;
    EXPECT_EQ(cache.put(bad, pattern(3)).error(), Error::InvalidInput) << bad;
    EXPECT_EQ(cache.remove(bad).error(), Error::InvalidInput) << bad;
  }
  // The cache object was made with this root, yet the folder is still absent, so neither the
  // constructor nor a refused put creates it.
  EXPECT_FALSE(fs::exists(dir / "ai")) << "no refused key touched the disk";
  // A "." part is allowed and stays in the path as written, since path comparison goes part by
  // part without normalising.
  EXPECT_EQ(*cache.path_for("m/./weights.gguf"), dir / "ai" / "m/./weights.gguf");
  // Only the last extension gives way to ".tmp", so "unet.fp16.safetensors" becomes
  // "unet.fp16.tmp". Two keys in one folder that differ only in their last extension therefore
  // share a temporary path.
  EXPECT_EQ(DiskCache::temporary_path("/r/smollm2-135m/weights.gguf"), "/r/smollm2-135m/weights.tmp");
  EXPECT_EQ(DiskCache::temporary_path("/r/sd15/unet.fp16.safetensors"), "/r/sd15/unet.fp16.tmp");
  EXPECT_EQ(DiskCache::temporary_path("/r/m/tokenizer.json"), "/r/m/tokenizer.tmp");
}

TEST(DiskCache, StoresReadsRemovesAndCountsEveryFile) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  EXPECT_EQ(*cache.stored_bytes(), 0u) << "a root never made holds nothing";
  auto missing = cache.get("m/weights.gguf");
  // A result of get has two layers: the outer one tells whether the cache could answer, the inner
  // one whether the value exists. A missing value is a successful answer with nothing in it, so
  // callers must test both.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(*cache.contains("m/weights.gguf"));
  ASSERT_TRUE(cache.put("m/weights.gguf", pattern(1000)));
  ASSERT_TRUE(cache.put("m/tokenizer.json", pattern(10)));
  auto got = cache.get("m/weights.gguf");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->data(), (*got)->data() + (*got)->size()), pattern(1000));
  EXPECT_TRUE(*cache.contains("m/weights.gguf"));
  // 1000 bytes of weights and 10 of tokenizer.
  EXPECT_EQ(*cache.stored_bytes(), 1010u);
  EXPECT_FALSE(fs::exists(dir / "ai/m/weights.tmp")) << "the temporary file was renamed";

  // A value written again replaces the old one; the mapping read before
  // keeps the old bytes.
  ASSERT_TRUE(cache.put("m/weights.gguf", pattern(500, 9)));
  // got still refers to the value from before the second put. Writing into the existing file in
  // place would show the new bytes here, so the replacement has to be a new file that takes over
  // the name.
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->data(), (*got)->data() + (*got)->size()), pattern(1000));
  EXPECT_EQ((*cache.get("m/weights.gguf"))->size(), 500u);

  // A leftover temporary file, a foreign file and a link count; the link is
  // not followed and not read as a value.
  inference::testing::write_file(dir / "ai/m/weights.tmp", pattern(7));
  // Much larger than everything in the cache, so a count that followed the link would be off by
  // 100000 bytes.
  inference::testing::write_file(dir / "outside", pattern(100000));
  fs::create_symlink(dir / "outside", dir / "ai/m/link.gguf");
  // A symbolic link's own size is the length of the target path it stores. That depends on where
  // the temporary folder lies, so it is measured and not written as a constant.
  const std::uint64_t link_len = fs::read_symlink(dir / "ai/m/link.gguf").string().size();
  // 510 is the 500 bytes of the replaced weights and the 10 of the tokenizer; 7 is the leftover
  // temporary file.
  EXPECT_EQ(*cache.stored_bytes(), 510u + 7u + link_len);
  // A link in a value's place is an error for get, not a missing value, while contains simply
  // answers false.
  EXPECT_EQ(cache.get("m/link.gguf").error(), Error::Cache);
  EXPECT_FALSE(*cache.contains("m/link.gguf"));

  // A linked folder leads no key out of the root: nothing is read, written
  // or removed through it.
  fs::create_directories(dir / "elsewhere");
  inference::testing::write_file(dir / "elsewhere/weights.gguf", pattern(50));
  fs::create_directory_symlink(dir / "elsewhere", dir / "ai/linked");
  auto through = cache.get("linked/weights.gguf");
  // Either answer will do, an error or a missing value, as long as the 50 bytes behind the link do
  // not come back.
  EXPECT_TRUE(!through || !through->has_value());
  EXPECT_FALSE(cache.put("linked/weights.gguf", pattern(9)));
  // Here a folder would have to be made behind the link first, so the creation of parent folders
  // must refuse the link as well as the final write.
  EXPECT_FALSE(cache.put("linked/sub/weights.gguf", pattern(9)));
  (void)cache.remove("linked/weights.gguf");
  // The file behind the link holds its first bytes after the two puts and the remove, and the
  // checks below find no temporary file or new folder next to it.
  EXPECT_EQ(inference::testing::read_file(dir / "elsewhere/weights.gguf"), pattern(50));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/weights.tmp"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/sub"));
  EXPECT_FALSE(*cache.contains("linked/weights.gguf"));
  const std::uint64_t dir_link_len = fs::read_symlink(dir / "ai/linked").string().size();
  EXPECT_EQ(*cache.stored_bytes(), 510u + 7u + link_len + dir_link_len) << "the link counts, its target does not";
  // Removes the link itself and not the folder it points to, so the later counts need no term for
  // it.
  fs::remove(dir / "ai/linked");

  ASSERT_TRUE(cache.remove("m/weights.gguf"));
  ASSERT_TRUE(cache.remove("m/weights.gguf")) << "a missing value removes fine";
  ASSERT_TRUE(cache.remove("never/there"));
  EXPECT_TRUE(fs::is_directory(dir / "ai/m")) << "folders stay";
  // What remains is the tokenizer's 10 bytes, the leftover 7 and the file link; the 500 bytes of
  // weights are gone.
  EXPECT_EQ(*cache.stored_bytes(), 10u + 7u + link_len);

  // A folder that cannot be listed fails the count (not for root, who reads all).
  if (::geteuid() != 0) {
    fs::create_directories(dir / "ai/locked");
    ::chmod((dir / "ai/locked").c_str(), 0);
    // With mode 0 the owner cannot list the folder. The count must then fail as a whole, because a
    // sum without that folder would look complete and be too small.
    EXPECT_EQ(cache.stored_bytes().error(), Error::Cache);
    ::chmod((dir / "ai/locked").c_str(), 0700);
  }
}

// A reader while values are put sees the whole old or the whole new value.
TEST(DiskCache, AReaderDuringPutSeesOldOrNewNeverAPart) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  // The two values differ in length and in every byte, so a cut or mixed read equals neither.
  const auto a = pattern(300000, 1), b = pattern(200000, 2);
  ASSERT_TRUE(cache.put("m/weights.gguf", a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Starts with b, as a is already stored, and then alternates, so each of the 30 puts changes
    // the content.
    for (int i = 0; i < 30; ++i) (void)cache.put("m/weights.gguf", i % 2 ? a : b);
    done = true;
  });
  int reads = 0;
  // Reads go on while the writer works, and at least five are made even if it finishes before the
  // first.
  while (!done || reads < 5) {
    auto got = cache.get("m/weights.gguf");
    // The key existed before the writer started, so a moment in which it is missing counts as a
    // failure too: a put may not remove the old file before the new one is in place.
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
  // Copies are taken at once, because a later setenv may invalidate the pointers getenv returned.
  // The pointers themselves serve below only to tell whether a variable was set.
  const std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* xdg;
    const char* root;
  };
  // A relative, an empty and an unset XDG_CACHE_HOME lead alike to ".cache" below HOME. "ai" is
  // added in both branches.
  for (const Case& c : {Case{"/var/cache/me", "/var/cache/me/ai"}, Case{"relative/cache", "/home/someone/.cache/ai"},
                        Case{"", "/home/someone/.cache/ai"}, Case{nullptr, "/home/someone/.cache/ai"}}) {
    if (c.xdg) ::setenv("XDG_CACHE_HOME", c.xdg, 1);
    else ::unsetenv("XDG_CACHE_HOME");
    // The environment has to be read on each call; a root remembered from the first case would
    // fail the second.
    auto cache = DiskCache::user_cache();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->root(), c.root) << (c.xdg ? c.xdg : "(unset)");
  }
  // An unset variable is removed again and not set to an empty text, so later tests find the state
  // they started from.
  if (old_xdg) ::setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
}

TEST(Store, ContentLengthAndPercent) {
  struct Len {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // One leading plus is accepted, as in "+42"; a minus, a space, a trailing letter or a second
  // plus is not. The largest 64-bit value passes and the next number has no value, so an overflow
  // never wraps to a small length.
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
  // Done times 100 is divided by the total and held at 100, so 20 of 10 gives 100. A total of 0 or
  // none gives no percentage, which avoids a division by zero. In the last case the product is cut
  // to the 64-bit maximum and divided by that same maximum, hence 1 and not 100.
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
  // An empty body with a stated length has the total 0, which differs from no total at all. The
  // redirected path must report the 50000 of the page it ends at.
  for (const Case& c : {Case{"/with", 50000, 50000}, Case{"/without", 50000, std::nullopt},
                        Case{"/drip", 3000, 3000}, Case{"/empty", 0, 0}, Case{"/hop", 50000, 50000}}) {
    SCOPED_TRACE(c.path);
    Reports r;
    // The server's base address ends in a slash, so the path's own first character is skipped.
    auto got = fetcher.fetch(server.base() + (c.path + 1), r.fn());
    ASSERT_TRUE(got) << to_text(got.error());
    EXPECT_EQ(got->size(), c.size);
    ASSERT_FALSE(r.seen.empty());
    EXPECT_EQ(r.seen.front().first, 0u);
    std::uint64_t last = 0;
    for (std::size_t i = 1; i < r.seen.size(); ++i) {
      // Each report after the first must be larger than the one before it. The opening 0 is thus
      // the only 0, and an empty body gives that single report.
      EXPECT_GT(r.seen[i].first, last);
      // No report may cover more than one chunk, which keeps progress steady and limits how much
      // is read between two calls.
      EXPECT_LE(r.seen[i].first - last, HttpFetcher::kChunk);
      last = r.seen[i].first;
    }
    EXPECT_EQ(last, c.size);
    // Holds for the first report too, so the server's length must be known before progress starts.
    for (const auto& [d, t] : r.seen) EXPECT_EQ(t, c.total);
    if (std::string(c.path) == "/with") {
      // With steps of at most one chunk, 50000 bytes need at least 50000 / kChunk reports, and the
      // opening 0 adds one.
      EXPECT_GE(r.seen.size(), 1 + 50000 / HttpFetcher::kChunk);
    }
  }
}

TEST(Fetch, RefusesWhatIsNotADownload) {
  TestServer server;
  inference::testing::TempDir dir;
  inference::testing::write_file(dir / "secret", pattern(10));
  // The address asked for is plain HTTP, and only the redirect names a local file. A check of the
  // first address alone would let the file be read, so the scheme must be checked on redirects
  // too.
  server.serve("/to-file", Served::redirect("file://" + (dir / "secret").string()));
  server.serve("/gone", Served::with_status(404, pattern(10)));
  // One byte of the body, then silence: curl's speed check averages over
  // the last seconds, so more bytes before the stall would only hold the
  // failure back.
  server.serve("/stall", Served::stalled(pattern(20000), 1));
  // The second limit is how long a transfer may stay silent; one second keeps the stalled case
  // short.
  HttpFetcher fetcher(HttpFetcher::Limits{std::chrono::seconds(30), std::chrono::seconds(1)});
  Reports r;
  EXPECT_EQ(fetcher.fetch("ftp://127.0.0.1/x", r.fn()).error(), Error::InvalidInput);
  EXPECT_EQ(fetcher.fetch("file:///etc/passwd", r.fn()).error(), Error::InvalidInput);
  // Checked here, before the next fetches add to the same list: a refused scheme fails before any
  // progress is reported.
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(fetcher.fetch(server.base() + "to-file", r.fn()).error(), Error::Fetch);
  EXPECT_EQ(fetcher.fetch(server.base() + "gone", r.fn()).error(), Error::HubRefused);
  // A path the server never had gives the same error as the explicit 404 above.
  EXPECT_EQ(fetcher.fetch(server.base() + "missing", r.fn()).error(), Error::HubRefused);
  // A server that goes silent mid-body fails the download instead of holding it.
  EXPECT_EQ(fetcher.fetch(server.base() + "stall", r.fn()).error(), Error::Fetch);
  // Nothing listens here any more.
  std::uint16_t closed_port;
  {
    // The server lives only in this block. Its port is copied out first, and once it is destroyed
    // a connection to that port is refused, which must be told apart from a failed transfer.
    TestServer gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(fetcher.fetch("http://127.0.0.1:" + std::to_string(closed_port) + "/x", r.fn()).error(), Error::Offline);
  EXPECT_EQ(to_text(Error::Offline),
            "No connection to the model hub: check the network, or choose a model file you have.");
}

// The process's one hub: every download of the store goes to it.
struct Hub {
  // A reference to the shared server, so a new Hub has a fresh folder, cache and catalog but not
  // fresh request counts or served paths.
  TestServer& server = testing::hub_server();
  inference::testing::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  DiskCache cache{dir / "ai"};
  HttpFetcher fetcher;
  testing::TestCatalog catalog;
  // The request path as the server sees it, with the revision fixed to main. It serves both to
  // place a file and to ask how often it was requested.
  static std::string path(const ChatModelSpec& s) {
    return "/" + std::string(s.repo) + "/resolve/main/" + std::string(s.file);
  }
  // Reads the optional tokenizer fields without a test, so it may be called only for an entry that
  // has a tokenizer.
  static std::string tok_path(const ChatModelSpec& s) {
    return "/" + std::string(*s.tokenizer_repo) + "/resolve/main/" + std::string(*s.tokenizer_file);
  }
  // A null tok means the entry has no tokenizer; the test for it also keeps tok_path from reading
  // empty fields.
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
  // Put straight under the key the store uses, the entry's id followed by "/weights.gguf", as if
  // an earlier pull had stored it.
  ASSERT_TRUE(hub.cache.put("cached-once/weights.gguf", w));
  Reports r;
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, r.fn()));
  // A cached file gives one report with done equal to total, so a progress display ends at 100
  // percent although nothing was transferred.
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
  // Adds 1 for each report of 0 after the first. The first 0 belongs to the weights, so exactly
  // one more shows that the tokenizer was fetched once, as a second transfer.
  for (std::size_t i = 1; i < r.seen.size(); ++i) restarts += r.seen[i].first == 0;
  EXPECT_EQ(restarts, 1u);
  // The final figure is the tokenizer's own size and not the sum of both files, so a caller cannot
  // take the last report as the total of the pull.
  EXPECT_EQ(r.seen.back().first, tok.size());
  auto weights = store::cached_weights(hub.cache, "both-files");
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->size(), w.size());
  auto t = store::cached_tokenizer(hub.cache, "both-files");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->size(), tok.size());
  // Missing weights are an error, but a missing tokenizer is a successful answer without a value,
  // as the next line shows. Callers have to treat the two differently.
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
  struct Case {
    const char* id;
    std::string digest;
    std::optional<Error> result;
  };
  // The first digest is well formed but belongs to five other bytes; the one in "recorded" is that
  // of the served weights and must pass.
  for (const Case& c : {Case{"mismatch", hashutil::sha256_hex(pattern(5)), Error::ChecksumMismatch},
                        Case{"zeros", std::string(64, '0'), Error::ChecksumMismatch},
                        Case{"recorded", hashutil::sha256_hex(w), std::nullopt}}) {
    SCOPED_TRACE(c.id);
    // The case name goes into the id, so each case has its own key and its own request count.
    const auto& spec = hub.catalog.chat(std::string("check-") + c.id, "Check", w, nullptr, c.digest);
    hub.serve(spec, w, nullptr);
    auto first = store::pull_spec(spec, hub.fetcher, hub.cache, nullptr);
    auto second = store::pull_spec(spec, hub.fetcher, hub.cache, nullptr);
    if (c.result) {
      EXPECT_EQ(first.error(), *c.result);
      EXPECT_EQ(second.error(), *c.result);
      EXPECT_FALSE(*hub.cache.contains(std::string(spec.id) + "/weights.gguf"));
      // Two pulls made two requests because the refused file was not kept. In the good case the
      // second pull uses the cache and the count stays at 1.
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
  // The two files are served one by one here, since the tokenizer's answer changes from step to
  // step while the weights' stays the same.
  hub.server.serve(Hub::path(spec), w);
  hub.server.serve(Hub::tok_path(spec), Served::with_status(404));
  EXPECT_EQ(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr).error(), Error::HubRefused);
  EXPECT_TRUE(*hub.cache.contains("tok-fails/weights.gguf"));
  hub.server.serve(Hub::tok_path(spec), bytes_of(R"({"not":"it"})"));
  // This pull starts with the weights in the cache and gets a complete answer of the wrong
  // content. The check must remove only the tokenizer's key, not the weights beside it.
  EXPECT_EQ(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr).error(), Error::ChecksumMismatch);
  EXPECT_FALSE(*hub.cache.contains("tok-fails/tokenizer.json"));
  hub.server.serve(Hub::tok_path(spec), tok);
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr));
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), 1u) << "the weights were fetched once";
  // One request for each of the three answers: the 404, the wrong content and the right file.
  EXPECT_EQ(hub.server.requests(Hub::tok_path(spec)), 3u);
}

TEST(Store, ALengthTheServerLiesAboutIsSettledByTheDigest) {
  Hub hub;
  const auto w = pattern(10000);
  const auto& spec = hub.catalog.chat("no-length", "NoLength", w, nullptr);
  hub.server.serve(Hub::path(spec), Served::without_length(w));
  Reports r;
  ASSERT_TRUE(store::pull_spec(spec, hub.fetcher, hub.cache, r.fn()));
  // The catalog's exact size stands in for the length the server left out.
  for (const auto& [d, t] : r.seen) EXPECT_EQ(t, std::optional<std::uint64_t>(w.size()));
  // Without a third argument the address names the revision main; with one, that revision takes
  // its place.
  EXPECT_EQ(store::download_url("a/b", "c.gguf"), hub.server.base() + "a/b/resolve/main/c.gguf");
  EXPECT_EQ(store::download_url("a/b", "c.gguf", "0123abc"), hub.server.base() + "a/b/resolve/0123abc/c.gguf");
}

TEST(Store, ContentRangeAndTheHubsRevisionDescription) {
  using Range = std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>>;
  struct R {
    const char* text;
    Range value;
  };
  // The result is the start and the total; the end is only checked. It may not lie before the
  // start and must be below the total, so 5-10 of 10 fails because the last byte is number 9. A
  // star means the total is unknown. Unlike in a content length, a plus sign is refused here.
  for (const R& c : {R{"bytes 100-999/1000", Range({100, 1000})}, R{"bytes 0-0/1", Range({0, 1})},
                     R{"bytes 5-9/*", Range({5, std::nullopt})}, R{"bytes 9-5/10", std::nullopt},
                     R{"bytes 5-10/10", std::nullopt}, R{"items 0-1/2", std::nullopt}, R{"bytes 5/10", std::nullopt},
                     R{"bytes +5-9/10", std::nullopt}, R{"bytes 5-9/+10", std::nullopt}, R{"", std::nullopt}})
    EXPECT_EQ(store::parse_content_range(c.text), c.value) << c.text;

  const std::string digest(64, 'c');
  const std::string commit(40, 'e');
  // The wanted file carries three sizes: 134 for itself, 5000 in its LFS record and 134 for the
  // pointer. Taking the wrong one would make every later size check fail.
  const std::string good = R"({"sha":")" + commit + R"(","siblings":[{"rfilename":"README.md","size":9},)" +
                           R"({"rfilename":"m.gguf","size":134,"lfs":{"sha256":")" + digest + R"(","size":5000,"pointerSize":134}}]})";
  // A branch name such as main need not equal the commit in the answer. A pinned commit must, as
  // the "another commit" case below shows.
  auto got = store::parse_revision_info(good, "m.gguf", "main");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sha256, digest);
  EXPECT_EQ(got->size, 5000u) << "the LFS size, not the pointer's";
  EXPECT_TRUE(store::parse_revision_info(good, "m.gguf", commit)) << "the pinned commit is the one described";
  struct Bad {
    const char* what;
    std::string json, file, revision;
  };
  // Whatever is wrong with the description, the outcome is the one error Unverifiable, never a
  // partly filled result. A size given as the text "1" is refused as well, though it could be read
  // as a number.
  for (const Bad& b : {Bad{"another commit", good, "m.gguf", std::string(40, 'f')},
                       Bad{"no such file", good, "other.gguf", "main"},
                       Bad{"not stored in LFS", good, "README.md", "main"},
                       Bad{"not JSON", "<html>", "m.gguf", "main"},
                       Bad{"no siblings", R"({"sha":"x"})", "m.gguf", "main"},
                       Bad{"digest not hexadecimal", R"({"siblings":[{"rfilename":"m.gguf","lfs":{"sha256":"zz","size":1}}]})",
                           "m.gguf", "main"},
                       Bad{"size not a number", R"({"siblings":[{"rfilename":"m.gguf","lfs":{"sha256":")" + digest + R"(","size":"1"}}]})",
                           "m.gguf", "main"}}) {
    auto r = store::parse_revision_info(b.json, b.file, b.revision);
    ASSERT_FALSE(r) << b.what;
    EXPECT_EQ(r.error(), Error::Unverifiable) << b.what;
  }
  EXPECT_EQ(store::revision_info_url("o/r", "main"), store::hub_base() + "api/models/o/r/revision/main?blobs=true");
}

// The description of a repository's revision as the hub answers it.
std::vector<std::uint8_t> revision_info(const std::string& file, const std::string& sha256, std::uint64_t size) {
  // The outer size is 134 whatever the caller passes; the given size goes only into the LFS
  // record, so a reader of the wrong field would fail the size check.
  return bytes_of(R"({"sha":"main","siblings":[{"rfilename":")" + file + R"(","size":134,"lfs":{"sha256":")" + sha256 +
                  R"(","size":)" + std::to_string(size) + R"(,"pointerSize":134}}]})");
}

TEST(Store, AnUnrecordedDigestIsTheHubsAndTheCachedFileIsCheckedAgainstIt) {
  Hub hub;
  const auto w = pattern(30000, 3);
  // The query is part of the path under which the answer is served, so it has to match the request
  // exactly.
  const std::string api = "/api/models/test/hub-digest/revision/main?blobs=true";
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> answer;  // none: the hub has no description
    Error error;
    bool file_asked;
  };
  // In the first two cases the hub gives no usable digest, so the file must not even be requested.
  // In the last two the description is usable and only the downloaded file shows the conflict. The
  // size case keeps the right digest and adds one byte, so the size alone must be enough to refuse
  // it.
  const Case cases[] = {
      {"no description", std::nullopt, Error::HubRefused, false},
      {"file without an LFS digest", bytes_of(R"({"siblings":[{"rfilename":"model.gguf","size":30000}]})"),
       Error::Unverifiable, false},
      {"another digest", revision_info("model.gguf", hashutil::sha256_hex(pattern(5)), w.size()),
       Error::ChecksumMismatch, true},
      {"another size", revision_info("model.gguf", hashutil::sha256_hex(w), w.size() + 1), Error::SizeMismatch, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& spec = hub.catalog.chat("hub-digest", "Hub", w, nullptr, "digest-not-yet-recorded");
    // All cases use the same id and path, so the count from before is subtracted to see the
    // requests of this case alone.
    const std::size_t before = hub.server.requests(Hub::path(spec));
    if (c.answer) hub.server.serve(api, *c.answer);
    else hub.server.serve(api, Served::with_status(404));
    hub.serve(spec, w, nullptr);
    auto got = store::obtain(spec, hub.fetcher, hub.cache, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(hub.server.requests(Hub::path(spec)) - before, c.file_asked ? 1u : 0u);
    EXPECT_FALSE(*hub.cache.contains("hub-digest/weights.gguf"));
    EXPECT_FALSE(fs::exists(hub.dir / "ai/hub-digest/weights.gguf.part")) << "a refused file leaves no part";
  }
  const auto& spec = hub.catalog.chat("hub-digest", "Hub", w, nullptr, "digest-not-yet-recorded");
  hub.server.serve(api, revision_info("model.gguf", hashutil::sha256_hex(w), w.size()));
  auto got = store::obtain(spec, hub.fetcher, hub.cache, nullptr);
  ASSERT_TRUE(got) << to_text(got.error());
  // The result says where the digest came from: the entry has none of its own, so it is Hub and
  // not Catalog, and the text shown to the user follows from it.
  EXPECT_EQ(got->check, DigestCheck::Hub);
  EXPECT_EQ(got->weights.size(), w.size());
  EXPECT_NE(check_text(got->check, spec.revision).find("model hub publishes"), std::string::npos);
  const std::size_t fetched = hub.server.requests(Hub::path(spec));

  // Loaded again, the cached file is checked against the digest it was
  // stored under and not fetched; changed on disk, it is fetched again.
  ASSERT_TRUE(store::obtain(spec, hub.fetcher, hub.cache, nullptr));
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), fetched);
  // The changed file has the same 30000 bytes in length, so only hashing its content can show the
  // change.
  inference::testing::write_file(hub.dir / "ai/hub-digest/weights.gguf", pattern(30000, 4));
  got = store::obtain(spec, hub.fetcher, hub.cache, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), fetched + 1);
  EXPECT_EQ(std::vector<std::uint8_t>(got->weights.data(), got->weights.data() + got->weights.size()), w);

  // An entry with neither a digest nor a revision is not offered and asks nothing.
  ChatModelSpec neither = spec;
  // Works on a copy, so the catalog's entry keeps its revision. The digest was already unrecorded;
  // without a revision there is also no description to ask the hub for.
  neither.revision = "";
  const std::size_t all = hub.server.total_requests();
  EXPECT_FALSE(catalog::offered(neither));
  EXPECT_EQ(store::obtain(neither, hub.fetcher, hub.cache, nullptr).error(), Error::Unverifiable);
  // The total over all paths is compared, so a request for the description would be noticed as
  // well as one for the file.
  EXPECT_EQ(hub.server.total_requests(), all);
}

TEST(Store, AFilePlacedInTheCacheIsCheckedBeforeItLoads) {
  Hub hub;
  const auto w = pattern(20000, 5);
  const auto& spec = hub.catalog.chat("placed", "Placed", w, nullptr);
  hub.serve(spec, w, nullptr);
  // Same length as the model's file but different bytes, so a check by name or size would let it
  // load.
  ASSERT_TRUE(hub.cache.put("placed/weights.gguf", pattern(20000, 6)));
  auto got = store::obtain(spec, hub.fetcher, hub.cache, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->check, DigestCheck::Catalog);
  EXPECT_EQ(std::vector<std::uint8_t>(got->weights.data(), got->weights.data() + got->weights.size()), w);
  EXPECT_EQ(hub.server.requests(Hub::path(spec)), 1u) << "the placed file was replaced by the model's";
}

TEST(Store, ADeclaredSizeOtherThanTheCatalogsStopsBeforeAByteIsKept) {
  Hub hub;
  const auto w = pattern(200000, 8);
  // One byte too many, one too few and far too many: the declared length must match exactly, not
  // merely stay below a limit.
  for (const char* declared : {"200001", "199999", "9999999999"}) {
    SCOPED_TRACE(declared);
    const auto& spec = hub.catalog.chat(std::string("declared-") + declared, "Declared", w, nullptr);
    // A slow body: whatever the download took of it would show in the reports.
    Served s = Served::drip(w, 50, 1000);
    // Changes only the length the server states; the body is still the right 200000 bytes. The
    // refusal can therefore come from the header alone.
    s.declared_length = declared;
    hub.server.serve(Hub::path(spec), s);
    Reports r;
    EXPECT_EQ(store::pull_spec(spec, hub.fetcher, hub.cache, r.fn()).error(), Error::SizeMismatch);
    // A report of 0 may appear, but any larger figure would mean that part of the body was taken.
    for (const auto& [d, t] : r.seen) EXPECT_EQ(d, 0u);
    EXPECT_FALSE(fs::exists(hub.dir / ("ai/" + std::string(spec.id) + "/weights.gguf.part")));
  }
  // A server that states no length but sends more than the file is stopped
  // at the catalog's size.
  const auto& spec = hub.catalog.chat("longer", "Longer", w, nullptr);
  // One byte more than the catalog's 200000, and no length in the answer to warn of it, so the
  // limit has to be enforced while the body arrives.
  auto longer = w;
  longer.push_back(1);
  hub.server.serve(Hub::path(spec), Served::without_length(longer));
  EXPECT_EQ(store::pull_spec(spec, hub.fetcher, hub.cache, nullptr).error(), Error::SizeMismatch);
  EXPECT_FALSE(*hub.cache.contains("longer/weights.gguf"));
}

// Waits for a condition another thread brings about; the guard is ten
// times what it takes, so a fault fails rather than hangs.
template <class F>
bool wait_for(F ready) {
  // The steady clock does not jump when the system time is set, so the guard keeps its length.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition runs in the calling thread and is tested before the first sleep, so one that
  // already holds returns at once.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Store, ACancelStopsAStalledDownloadAndTheNextResumesWhereItStopped) {
  inference::testing::TempDir dir;
  DiskCache cache(dir / "ai");
  // Silence would fail a stalled transfer only after ten minutes: only the
  // cancel can end this one.
  HttpFetcher fetcher(HttpFetcher::Limits{std::chrono::seconds(30), std::chrono::seconds(600)});
  const auto body = pattern(300000, 9);
  struct Case {
    const char* what;
    // Whether the second server honours a request for a part of the file. If not, it answers with
    // the whole body and the download has to start over.
    bool ranges;
    std::size_t stall_after;
  };
  for (const Case& c : {Case{"resumed by a range", true, 120000}, Case{"stalled before a byte", true, 0},
                        Case{"server ignores ranges", false, 120000}}) {
    SCOPED_TRACE(c.what);
    TestServer server;
    Served stalled = Served::stalled(body, c.stall_after);
    server.serve("/f", stalled);
    // The cache is shared by the three cases, so the key holds the case's values ("m-120000r",
    // "m-0r", "m-120000n"). Otherwise one case could find the file or the part left by another.
    const std::string key = std::string("m-") + std::to_string(c.stall_after) + (c.ranges ? "r" : "n") + "/weights.gguf";
    const fs::path part = dir / "ai" / (key + ".part");
    store::Expected want{hashutil::sha256_hex(body), body.size(), DigestCheck::Catalog};
    std::atomic<bool> cancel{false};
    // Starts as an error other than Cancelled, so the check after the join passes only if the
    // download really returned Cancelled.
    std::expected<inference::Bytes, Error> first = std::unexpected(Error::Engine);
    std::thread t([&] { first = store::download(fetcher, cache, key, server.base() + "f", want, nullptr, &cancel); });
    server.wait_stalled();
    // The server may have sent its bytes before the client has written them, so the size of the
    // part is awaited too. With a stall before the first byte an empty part must still appear.
    ASSERT_TRUE(wait_for([&] { return fs::exists(part) && fs::file_size(part) == c.stall_after; }))
        << "the bytes before the stall reach the part file";
    cancel = true;
    // The thread writes first and reads cancel by reference; only after the join may the result be
    // read.
    t.join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), Error::Cancelled);
    EXPECT_FALSE(*cache.contains(key));
    // The part a resume will use is kept (none without a byte), and nothing else.
    if (c.stall_after) {
      EXPECT_EQ(fs::file_size(part), c.stall_after);
    }
    // Counts the entries of the key's folder: the part alone when 120000 bytes had arrived,
    // nothing when none had, so an empty part is removed on cancel.
    EXPECT_EQ(std::distance(fs::directory_iterator(part.parent_path()), fs::directory_iterator()),
              c.stall_after ? 1 : 0);

    server.release_stalls();
    Served whole;
    whole.body = body;
    whole.ranges = c.ranges;
    server.serve("/f", whole);
    Reports r;
    auto second = store::download(fetcher, cache, key, server.base() + "f", want, r.fn(), nullptr);
    ASSERT_TRUE(second) << to_text(second.error());
    EXPECT_EQ(std::vector<std::uint8_t>(second->data(), second->data() + second->size()), body);
    // Both downloads used the same path, so the list holds the range header of the cancelled
    // request first and that of the resumed one second.
    const auto asked = server.ranges("/f");
    ASSERT_EQ(asked.size(), 2u);
    // The range is open at the end: 120000 bytes are there, numbered from 0, so the next one
    // wanted is 120000 and the header is "bytes=120000-". It is sent to the server that ignores
    // ranges too, as the client cannot know that beforehand.
    EXPECT_EQ(asked[1], c.stall_after ? "bytes=" + std::to_string(c.stall_after) + "-" : "");
    ASSERT_FALSE(r.seen.empty());
    // When the range is honoured, progress starts at the 120000 bytes already held. When the whole
    // body comes back it starts at 0, and the old part must not stay in front of it, or the file
    // would have 420000 bytes.
    EXPECT_EQ(r.seen.front().first, c.ranges ? c.stall_after : 0u) << "progress starts where the file stands";
    EXPECT_FALSE(fs::exists(part));
  }
}

TEST(Store, AChosenFileIsCheckedAgainstTheEntrysDigestWhenThereIsOne) {
  testing::TestCatalog catalog;
  const auto w = pattern(5000, 10);
  const auto& recorded = catalog.chat("chosen", "Chosen", w, nullptr);
  const auto& unrecorded = catalog.chat("chosen-open", "Open", w, nullptr, "digest-not-yet-recorded");
  EXPECT_EQ(*store::check_chosen_file(recorded, w), DigestCheck::Catalog);
  EXPECT_EQ(store::check_chosen_file(recorded, pattern(5000, 11)).error(), Error::ChecksumMismatch);
  // Without a recorded digest any content is accepted, here even bytes that are not the entry's.
  // The result None is the only sign of it, so a caller has to pass it on to the user.
  EXPECT_EQ(*store::check_chosen_file(unrecorded, pattern(5000, 11)), DigestCheck::None);
  EXPECT_EQ(check_text(DigestCheck::None), "Not verified: no digest is known for this model.");
  // The flag is set before the call and the bytes are the right ones, so a cancel takes precedence
  // over a check that would pass.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(store::check_chosen_file(recorded, w, &cancel).error(), Error::Cancelled);
}

// A disk of 64 KiB: a tmpfs in a mount namespace of a child process.
TEST(DiskCache, AFullDiskFailsWithCacheAndTheNextPutReusesTheTemporaryFile) {
  inference::testing::TempDir dir;
  const fs::path root = dir / "small";
  fs::create_directories(root);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed gtest check in the child would be recorded only in the child's memory, so each check
  // sets one bit of the exit code instead. _exit also skips destructors, so the child does not
  // clean up the folder the parent still owns.
  if (child == 0) {
    // The new namespace may still share mount events with the old one. Making all mounts private
    // first keeps the small disk out of the parent's view, and it vanishes with the child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=65536") != 0)
      ::_exit(77);
    DiskCache cache(root / "ai");
    int code = 0;
    // 200000 bytes cannot fit into 65536, so the write must fail on the way and not at the start.
    if (cache.put("m/weights.gguf", pattern(200000)).error() != Error::Cache) code |= 1;
    if (!fs::exists(root / "ai/m/weights.tmp")) code |= 2;
    if (fs::exists(root / "ai/m/weights.gguf")) code |= 4;
    // The leftover temporary file still holds the space of the failed put. This put has room only
    // if it empties and reuses that file, which the next check confirms by its absence after the
    // rename.
    if (!cache.put("m/weights.gguf", pattern(1000))) code |= 8;
    if (fs::exists(root / "ai/m/weights.tmp")) code |= 16;
    auto got = cache.get("m/weights.gguf");
    if (!got || !*got || (*got)->size() != 1000) code |= 32;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The six bits add up to at most 63, so 77 cannot come from failed checks and stands only for a
  // system that allows no such mount.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  // The code is a sum of bits: 12, for example, would be 4 + 8, a value present after the failed
  // put and a second put that failed.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace ai_core
