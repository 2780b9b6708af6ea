// The notes core's speed against plain tools doing the same work: search of
// a 10,000-page workspace (about 30 MB of text) against grep -i -F -c over
// its plain-text export, one typed character with and without 64 MiB of
// assets in the workspace, and writing and reading the bundle of that
// workspace against deflating and inflating its entries' bytes with zlib at
// level 6, once with random asset bytes and once with text-like ones. The
// test suite's short run (QUARN_BENCH_SMOKE=1) uses small workspaces.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../../parlora-ui/bench/ratio_reporter.hpp"
#include "office/archive.hpp"
#include "office/notes/edit.hpp"
#include "office/notes/io.hpp"
#include "office/notes/search.hpp"

namespace nm = office::notes::model;
namespace io = office::notes::io;
namespace fs = std::filesystem;

namespace {

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
std::size_t pages_wanted() { return smoke() ? 200 : 10000; }
std::size_t asset_bytes_wanted() { return smoke() ? (std::size_t{1} << 20) : (std::size_t{64} << 20); }
constexpr const char* kNeedle = "Zanzibarquokka";

const char* const kWords[] = {"notes", "meeting", "Budget", "review", "the", "plan", "Quarterly", "team",
                              "sync", "design", "offline", "draft", "release", "check", "ÉCOLE", "numbers"};

// One notebook of ten sections; every page holds ten paragraphs of about
// 300 bytes, and only the last page holds the needle.
const nm::NotesWorkspace& text_workspace() {
  static const nm::NotesWorkspace ws = [] {
    std::mt19937 rng(7);
    nm::NotesWorkspace w;
    nm::Notebook nb;
    nb.id = "nb-1";
    nb.title = "Bench";
    const std::size_t pages = pages_wanted();
    for (std::size_t s = 0; s < 10; ++s) {
      nm::Section sec{"sec-" + std::to_string(s), "Section " + std::to_string(s), "#1976d2", {}};
      for (std::size_t p = 0; p < pages / 10; ++p) {
        nm::Page page = nm::Page::blank("page-" + std::to_string(s * 100000 + p), "Page " + std::to_string(p), 1);
        page.body.clear();
        for (int b = 0; b < 10; ++b) {
          std::string text;
          while (text.size() < 300) {
            text += kWords[rng() % std::size(kWords)];
            text += ' ';
          }
          page.body.push_back(nm::Block::empty_paragraph(page.id + "-" + std::to_string(b)));
          page.body.back().runs[0].text = std::move(text);
        }
        sec.pages.push_back(std::move(page));
      }
      nb.root.push_back(nm::NavNode{std::move(sec)});
    }
    auto& last = nb.root.back().section()->pages.back().body.back().runs[0].text;
    last += kNeedle;
    w.notebooks.push_back(std::move(nb));
    w.open_ids = {"nb-1"};
    w.active = {"nb-1", "sec-0", "page-0"};
    return w;
  }();
  return ws;
}

const fs::path& text_export_file() {
  static const fs::path file = [] {
    const fs::path f = fs::temp_directory_path() / ("quarn-notes-bench-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(f, std::ios::binary) << io::export_text(text_workspace(), io::TextExportFormat::PlainText);
    return f;
  }();
  return file;
}

enum class AssetKind { None, Random, Text };

// A small workspace with the asset bytes spread over sixteen assets, either
// random bytes (pictures and sound, which deflate cannot shrink: inflating
// them is a copy) or text-like bytes (attached documents).
nm::NotesWorkspace asset_workspace(AssetKind kind) {
  nm::Page page = nm::Page::blank("page-1", "Assets", 1);
  nm::Notebook nb;
  nb.id = "nb-1";
  nb.title = "Media";
  nb.root.push_back(nm::NavNode{nm::Section{"sec-1", "S", "#1976d2", {std::move(page)}}});
  nm::NotesWorkspace w;
  w.notebooks.push_back(std::move(nb));
  w.open_ids = {"nb-1"};
  w.active = {"nb-1", "sec-1", "page-1"};
  if (kind != AssetKind::None) {
    std::mt19937_64 rng(11);
    const std::size_t each = asset_bytes_wanted() / 16;
    for (int i = 0; i < 16; ++i) {
      nm::Bytes bytes(each);
      if (kind == AssetKind::Random) {
        for (std::size_t k = 0; k + 8 <= each; k += 8) {
          const std::uint64_t v = rng();
          std::memcpy(bytes.data() + k, &v, 8);
        }
      } else {
        std::size_t k = 0;
        while (k < each) {
          const std::string_view w = kWords[rng() % std::size(kWords)];
          for (std::size_t c = 0; c < w.size() && k < each; ++c) bytes[k++] = static_cast<std::uint8_t>(w[c]);
          if (k < each) bytes[k++] = ' ';
        }
      }
      w.assets.insert("asset-" + std::to_string(i + 2), "application/octet-stream", "blob.bin", std::move(bytes));
    }
  }
  return w;
}

// Index 0: random assets; 1: text-like assets.
const nm::NotesWorkspace& media_workspace(int which) {
  static const nm::NotesWorkspace ws[2] = {asset_workspace(AssetKind::Random), asset_workspace(AssetKind::Text)};
  return ws[which];
}

const nm::Bytes& media_bundle(int which) {
  static const nm::Bytes b[2] = {*io::export_note(media_workspace(0)), *io::export_note(media_workspace(1))};
  return b[which];
}

// The bundle's entries as the writer puts them in, for the zlib yardsticks.
std::vector<nm::Bytes> entries_of(const nm::Bytes& bundle) {
  std::vector<nm::Bytes> out;
  auto zip = office::archive::Archive::open(bundle);
  for (const auto& name : zip->entry_names()) out.push_back(*zip->read(name, std::uint64_t{1} << 30));
  return out;
}

const std::vector<nm::Bytes>& media_entries(int which) {
  static const std::vector<nm::Bytes> entries[2] = {entries_of(media_bundle(0)), entries_of(media_bundle(1))};
  return entries[which];
}

nm::Bytes deflate_raw(const nm::Bytes& in, std::size_t& compressed) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  nm::Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  compressed = z.total_out;
  out.resize(compressed);
  deflateEnd(&z);
  return out;
}

std::vector<std::pair<nm::Bytes, std::size_t>> deflate_all(const std::vector<nm::Bytes>& entries) {
  std::vector<std::pair<nm::Bytes, std::size_t>> out;
  for (const auto& e : entries) {
    std::size_t n = 0;
    out.emplace_back(deflate_raw(e, n), e.size());
  }
  return out;
}

const std::vector<std::pair<nm::Bytes, std::size_t>>& deflated_entries(int which) {
  static const std::vector<std::pair<nm::Bytes, std::size_t>> d[2] = {deflate_all(media_entries(0)),
                                                                        deflate_all(media_entries(1))};
  return d[which];
}

void BM_notes_search(benchmark::State& state) {
  const auto& ws = text_workspace();
  for (auto _ : state) {
    auto hits = office::notes::search::search(ws, kNeedle, office::notes::search::SearchScope::AllOpenNotebooks);
    if (hits.size() != 1) state.SkipWithError("the needle was not found once");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_notes_search)->Name("NotesSearch")->Unit(benchmark::kMillisecond);

void BM_grep_ignore_case(benchmark::State& state) {
  const std::string cmd = std::string("LC_ALL=C.UTF-8 grep -i -F -c ") + kNeedle + " " + text_export_file().string() +
                          " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("grep failed");
}
BENCHMARK(BM_grep_ignore_case)->Name("GrepIgnoreCase")->Unit(benchmark::kMillisecond);

void insert_text_run(benchmark::State& state, AssetKind kind) {
  auto editor = office::notes::edit::NotesEditor::make(asset_workspace(kind));
  for (auto _ : state) editor.insert_text("x");
}
void BM_insert_text_assets(benchmark::State& state) { insert_text_run(state, AssetKind::Random); }
void BM_insert_text_plain(benchmark::State& state) { insert_text_run(state, AssetKind::None); }
BENCHMARK(BM_insert_text_assets)->Name("InsertTextWithAssets")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_insert_text_plain)->Name("InsertTextWithoutAssets")->Unit(benchmark::kMicrosecond);

void BM_export_note(benchmark::State& state) {
  const auto& ws = media_workspace(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::export_note(ws));
}
BENCHMARK(BM_export_note)->Name("ExportNote")->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_deflate_entries(benchmark::State& state) {
  const auto& entries = media_entries(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& e : entries) {
      std::size_t n = 0;
      benchmark::DoNotOptimize(deflate_raw(e, n));
    }
}
BENCHMARK(BM_deflate_entries)->Name("ZlibDeflateEntries")->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_import_note(benchmark::State& state) {
  const auto& bundle = media_bundle(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(io::import_note(bundle));
}
BENCHMARK(BM_import_note)->Name("ImportNote")->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_inflate_entries(benchmark::State& state) {
  const auto& entries = deflated_entries(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& [z, size] : entries) {
      nm::Bytes out(size);
      z_stream s{};
      inflateInit2(&s, -15);
      s.next_in = const_cast<Bytef*>(z.data());
      s.avail_in = static_cast<uInt>(z.size());
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      inflate(&s, Z_FINISH);
      inflateEnd(&s);
      benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_inflate_entries)->Name("ZlibInflateEntries")->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(text_export_file(), ec);
  parlora_ui_bench::print_ratio(reporter, "NotesSearch", "GrepIgnoreCase", 1.0);
  parlora_ui_bench::print_ratio(reporter, "InsertTextWithAssets", "InsertTextWithoutAssets", 1.5);
  // /0: random asset bytes, /1: text-like asset bytes.
  for (const char* arg : {"/0", "/1"}) {
    parlora_ui_bench::print_ratio(reporter, std::string("ExportNote") + arg, std::string("ZlibDeflateEntries") + arg, 1.2);
    parlora_ui_bench::print_ratio(reporter, std::string("ImportNote") + arg, std::string("ZlibInflateEntries") + arg, 2.0);
  }
  return 0;
}
