// The volumes against the plain libraries under them, each pair timed in the
// same iteration so the printed ratio compares like with like:
//   open and list a folder of a 10 000-entry archive / libzip open and walk
//   read of a 64 MiB entry                          / zip_fread of it
//   the text preview's first MiB of that entry      / zip_fread of as much
//   search over that archive                        / libzip open and walk
//   list_tree and search on 10 000 files            / recursive_directory_iterator
//   create_zip_bytes of 100 MiB in 100 files        / libzip writing them
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "parlora_ui/explorer/items.hpp"
#include "parlora_ui/volume/native.hpp"
#include "parlora_ui/volume/search.hpp"
#include "parlora_ui/volume/zip.hpp"
#include "parlora_ui/volume/zip_writer.hpp"

namespace {

// The test suite's short run keeps the large inputs small: the paths are the
// same, the seconds are not.
const bool kSmoke = std::getenv("QUARN_BENCH_SMOKE") != nullptr;
const std::size_t kLargeEntry = kSmoke ? (1u << 20) : (64u << 20);
const int kLargeFiles = kSmoke ? 4 : 100;
const int kRounds = kSmoke ? 1 : 4;

namespace fs = std::filesystem;
using namespace parlora_ui::volume;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what);
  std::abort();
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs ours and the library's way once per iteration; the iteration time is
// ours, the counter "ratio" ours over theirs.
template <typename Ours, typename Theirs>
void paired(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  double ours_s = 0, theirs_s = 0;
  bool ours_first = true;
  for (auto _ : state) {
    // The order alternates, so neither side always finds the caches warm.
    double a = 0, b = 0;
    auto time = [](auto& f) {
      auto t0 = Clock::now();
      f();
      return seconds(t0);
    };
    if (ours_first) {
      a = time(ours);
      b = time(theirs);
    } else {
      b = time(theirs);
      a = time(ours);
    }
    ours_first = !ours_first;
    ours_s += a;
    theirs_s += b;
    state.SetIterationTime(a);
  }
  if (theirs_s > 0) state.counters["ratio"] = ours_s / theirs_s;
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["ours_ms"] = ours_s * 1000 / n;
    state.counters["lib_ms"] = theirs_s * 1000 / n;
  }
}

// Text of words, so Deflate has the work of ordinary documents.
Bytes words(std::size_t size, unsigned seed) {
  static const char* kWords[] = {"volume", "archive", "folder", "message", "contact", "drive", "note", "sheet",
                                 "slide", "quarn", "peer", "onion", "signal", "ratchet", "entry", "listing"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = kWords[rng() % 16];
    for (const char* c = w; *c && out.size() < size; ++c) out.push_back(static_cast<std::uint8_t>(*c));
    if (out.size() < size) out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  return out;
}

zip_t* libzip_open(const Bytes& archive) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* s = zip_source_buffer_create(archive.data(), archive.size(), 0, &e);
  zip_t* z = s ? zip_open_from_source(s, ZIP_RDONLY, &e) : nullptr;
  zip_error_fini(&e);
  if (!z) fail("libzip open");
  return z;
}

// The first `size` bytes of the archive's first entry through libzip, the
// baseline's read; closes the archive.
void libzip_read_first_entry(zip_t* z, std::size_t size) {
  Bytes out(size);
  zip_file_t* f = zip_fopen_index(z, 0, 0);
  std::size_t got = 0;
  while (got < out.size()) {
    zip_int64_t n = zip_fread(f, out.data() + got, out.size() - got);
    if (n <= 0) fail("zip_fread");
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(f);
  zip_discard(z);
  benchmark::DoNotOptimize(out.data());
}

std::size_t libzip_walk(const Bytes& archive) {
  zip_t* z = libzip_open(archive);
  std::size_t total = 0;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) total += std::strlen(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
  zip_discard(z);
  return total;
}

// 100 folders of 100 small files.
const Bytes& many_entries() {
  static const Bytes archive = [] {
    std::vector<ZipPair> pairs;
    for (int d = 0; d < 100; ++d)
      for (int f = 0; f < 100; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "folder%03d/file%04d.txt", d, f);
        pairs.emplace_back(name, Bytes{'x'});
      }
    auto bytes = create_zip_bytes(pairs, std::nullopt);
    if (!bytes) fail("archive of many entries");
    return *bytes;
  }();
  return archive;
}

void BM_ZipOpenAndList(benchmark::State& state) {
  const Bytes& archive = many_entries();
  paired(
      state,
      [&] {
        auto v = ZipVolume::open("many.zip", archive, std::nullopt);
        if (!v) fail("open");
        auto listing = v->list("folder042");
        if (!listing || listing->size() != 100) fail("list");
        benchmark::DoNotOptimize(listing->data());
      },
      [&] { benchmark::DoNotOptimize(libzip_walk(archive)); });
}
BENCHMARK(BM_ZipOpenAndList)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZipSearch(benchmark::State& state) {
  const Bytes& archive = many_entries();
  auto v = ZipVolume::open("many.zip", archive, std::nullopt);
  if (!v) fail("open");
  paired(
      state,
      [&] {
        auto hits = search_entries(*v, "file0042");
        if (!hits || hits->size() != 100) fail("search");
        benchmark::DoNotOptimize(hits->data());
      },
      [&] { benchmark::DoNotOptimize(libzip_walk(archive)); });
}
BENCHMARK(BM_ZipSearch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZipReadLargeEntry(benchmark::State& state) {
  static const Bytes archive = [] {
    auto bytes = create_zip_bytes({{"big.txt", words(kLargeEntry, 7)}}, std::nullopt);
    if (!bytes) fail("large archive");
    return *bytes;
  }();
  auto v = ZipVolume::open("big.zip", archive, std::nullopt);
  if (!v) fail("open");
  paired(
      state,
      [&] {
        auto bytes = v->read("big.txt");
        if (!bytes || bytes->size() != kLargeEntry) fail("read");
        benchmark::DoNotOptimize(bytes->data());
      },
      [&] {
        zip_t* z = libzip_open(archive);
        zip_stat_t st;
        zip_stat_index(z, 0, 0, &st);
        libzip_read_first_entry(z, st.size);
      });
}
BENCHMARK(BM_ZipReadLargeEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

// The explorer's text preview of that entry: its first MiB and one byte
// more, which is all the preview pane ever asks of a large file (the whole
// read took 21 s in the window for a 256 MiB archive bomb, the preview half
// a second), against libzip inflating the same prefix.
void BM_ZipPreviewOfALargeEntry(benchmark::State& state) {
  static const Bytes archive = [] {
    auto bytes = create_zip_bytes({{"big.txt", words(kLargeEntry, 7)}}, std::nullopt);
    if (!bytes) fail("large archive");
    return *bytes;
  }();
  const std::size_t want = std::min(kLargeEntry, parlora_ui::explorer::kTextPreviewLimit + 1);
  auto v = ZipVolume::open("big.zip", archive, std::nullopt);
  if (!v) fail("open");
  paired(
      state,
      [&] {
        auto bytes = v->read_prefix("big.txt", parlora_ui::explorer::kTextPreviewLimit + 1);
        if (!bytes || bytes->size() != want) fail("read_prefix");
        benchmark::DoNotOptimize(bytes->data());
      },
      [&] {
        libzip_read_first_entry(libzip_open(archive), want);
      });
}
BENCHMARK(BM_ZipPreviewOfALargeEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

// 100 folders of 100 files in a folder of the benchmark's own.
struct Folder {
  fs::path root;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "parlora-volume-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("temporary folder");
    root = pattern;
    for (int d = 0; d < 100; ++d) {
      char dir[32];
      std::snprintf(dir, sizeof dir, "folder%03d", d);
      fs::create_directories(root / dir);
      for (int f = 0; f < 100; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "file%04d.txt", f);
        std::ofstream(root / dir / name) << "x";
      }
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::size_t iterator_walk(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.path().native().size();
  return n;
}

void BM_NativeListTree(benchmark::State& state) {
  static Folder folder;
  auto v = NativeVolume::open(folder.root);
  if (!v) fail("mount");
  paired(
      state,
      [&] {
        auto tree = list_tree(*v, "");
        if (!tree || tree->size() != 101) fail("list_tree");
        benchmark::DoNotOptimize(tree->data());
      },
      [&] { benchmark::DoNotOptimize(iterator_walk(folder.root)); });
}
BENCHMARK(BM_NativeListTree)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NativeSearch(benchmark::State& state) {
  static Folder folder;
  auto v = NativeVolume::open(folder.root);
  if (!v) fail("mount");
  paired(
      state,
      [&] {
        auto hits = search_entries(*v, "file0042");
        if (!hits || hits->size() != 100) fail("search");
        benchmark::DoNotOptimize(hits->data());
      },
      [&] { benchmark::DoNotOptimize(iterator_walk(folder.root)); });
}
BENCHMARK(BM_NativeSearch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreateZipBytes(benchmark::State& state) {
  static const std::vector<ZipPair> pairs = [] {
    std::vector<ZipPair> out;
    // Each file repeats a block of its own words, so Deflate runs at the
    // speed of documents with much repetition and the run stays short.
    for (int i = 0; i < kLargeFiles; ++i) {
      Bytes block = words(16u << 10, static_cast<unsigned>(i));
      Bytes content;
      content.reserve(1u << 20);
      while (content.size() < (1u << 20)) content.insert(content.end(), block.begin(), block.end());
      content.resize(1u << 20);
      out.emplace_back("docs/file" + std::to_string(i) + ".txt", std::move(content));
    }
    return out;
  }();
  paired(
      state,
      [&] {
        auto bytes = create_zip_bytes(pairs, std::nullopt);
        if (!bytes) fail("create_zip_bytes");
        benchmark::DoNotOptimize(bytes->data());
      },
      [&] {
        zip_error_t e;
        zip_error_init(&e);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &e);
        zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &e);
        zip_source_keep(buffer);
        for (const auto& [name, content] : pairs) {
          zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
          zip_int64_t i = zip_file_add(z, name.c_str(), s, 0);
          zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(z) != 0) fail("libzip write");
        zip_source_open(buffer);
        zip_stat_t st;
        zip_source_stat(buffer, &st);
        Bytes out(st.size);
        zip_source_read(buffer, out.data(), out.size());
        zip_source_close(buffer);
        zip_source_free(buffer);
        zip_error_fini(&e);
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_CreateZipBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

BENCHMARK_MAIN();
