// Stored names the ZIP volume must show safely, as one table over one
// archive made here: each entry is shown once under a name that reads back,
// or not at all and counted; a folder and a file of one name both show; the
// walk, the search and a compression of the whole archive agree with the
// table, and what cannot be read is left out of the compression and named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "parlora_ui/volume/native.hpp"
#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/search.hpp"
#include "parlora_ui/volume/zip.hpp"
#include "parlora_ui/volume/zip_writer.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using namespace volume_test;

enum class Made { File, Folder, OddMethod, Damaged };

struct Row {
  const char* stored;
  Made made;
  const char* shown;  // the path it is shown at; empty when not shown
};

// In archive order; the content of a file row is "content <row number>".
const Row kRows[] = {
    {"ok/plain.txt", Made::File, "ok/plain.txt"},
    {"/abs", Made::File, "abs"},
    {"//x.txt", Made::File, "x.txt"},
    {"C:\\win\\c.txt", Made::File, "win/c.txt"},
    {"..\\..\\up.txt", Made::File, "up.txt"},
    {"x/", Made::Folder, "x"},
    {"x", Made::File, "x (2)"},
    {"x/in.txt", Made::File, "x/in.txt"},
    {".", Made::File, ""},
    {"..", Made::File, ""},
    {"./", Made::Folder, ""},
    {"../", Made::Folder, ""},
    {"a/b.txt", Made::File, "a/b.txt"},
    {"a/..", Made::File, "a (2)"},
    {"a/./c.txt", Made::File, "a/c.txt"},
    {"dup.txt", Made::File, "dup.txt"},
    {"dup.txt", Made::File, "dup (2).txt"},
    {"odd.bin", Made::OddMethod, ""},
    {"damaged.txt", Made::Damaged, "damaged.txt"},
};

std::string content_of(std::size_t row) { return "content " + std::to_string(row); }

std::string py_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The archive of the table, made by Python's zipfile; the odd method and
// the damage are patched into the bytes afterwards.
Bytes make_corpus(const TempDir& dir) {
  std::string rows = "rows = [\n";
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const char* kind = kRows[i].made == Made::Folder ? "dir" : kRows[i].made == Made::OddMethod ? "odd"
                       : kRows[i].made == Made::Damaged                                         ? "damaged"
                                                                                                : "file";
    rows += "    (" + py_literal(kRows[i].stored) + ", '" + kind + "', " + py_literal(content_of(i)) + "),\n";
  }
  rows += "]\n";
  const std::string path = (dir / "names.zip").string();
  auto [status, text] = python(dir, "import zipfile, struct, warnings\nwarnings.simplefilter('ignore')\nout = " +
                                        shell_quote(path) + "\n" + rows + R"(
with zipfile.ZipFile(out, "w") as z:
    for name, kind, content in rows:
        info = zipfile.ZipInfo(name)
        if kind == "dir":
            info.external_attr = (0o40755 << 16) | 0x10
            content = ""
        info.compress_type = zipfile.ZIP_STORED if kind == "damaged" else zipfile.ZIP_DEFLATED
        z.writestr(info, content)
    infos = z.infolist()
    start = z.start_dir
data = bytearray(open(out, "rb").read())
at = start
for info in infos:
    n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
    local = struct.unpack("<I", data[at + 42:at + 46])[0]
    if info.filename == "odd.bin":
        data[at + 10:at + 12] = struct.pack("<H", 77)
        data[local + 8:local + 10] = struct.pack("<H", 77)
    if info.filename == "damaged.txt":
        ln, lm = struct.unpack("<HH", data[local + 26:local + 30])
        data[local + 30 + ln + lm] ^= 0x20
    at += 46 + n + m + k
open(out, "wb").write(data)
)");
  EXPECT_EQ(status, 0) << text;
  return read_file(path);
}

TEST(ZipNames, EveryEntryShowsOnceUnderANameThatReadsBack) {
  TempDir dir;
  const Bytes archive = make_corpus(dir);
  auto opened = ZipVolume::open("names.zip", archive, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().text();
  const ZipVolume& v = *opened;

  // The table, row by row.
  std::set<std::string> shown_files, readable;
  std::size_t hidden = 0;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    const std::string shown = r.shown;
    SCOPED_TRACE(r.stored);
    if (shown.empty()) {
      if (r.made != Made::Folder) ++hidden;
      continue;
    }
    if (r.made == Made::Folder) {
      EXPECT_TRUE(v.list(shown));
      continue;
    }
    EXPECT_TRUE(shown_files.insert(shown).second) << "the table shows " << shown << " twice";
    auto bytes = v.read(shown);
    if (r.made == Made::Damaged) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().kind, VolumeErrorKind::Io);
      continue;
    }
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(text_of(*bytes), content_of(i));
    readable.insert(shown);
  }
  EXPECT_EQ(v.hidden_entries(), hidden);

  // The walk: every folder lists, no id twice, the files are the table's.
  auto tree = list_tree(v, "");
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(*tree, (std::vector<std::string>{"", "a", "ok", "win", "x"}));
  std::vector<std::string> ids;
  std::set<std::string> walked_files;
  for (const std::string& folder : *tree) {
    auto listing = v.list(folder);
    ASSERT_TRUE(listing) << folder << ": " << listing.error().text();
    for (const DirEntry& e : *listing) {
      ids.push_back(join_path(folder, e.name));
      if (!e.is_dir) walked_files.insert(ids.back());
    }
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(walked_files, shown_files);

  // The search finds each of them once, a folder and a file named alike
  // included.
  for (const char* query : {"x", "a", ".txt", ""}) {
    auto hits = search_entries(v, query);
    ASSERT_TRUE(hits) << query << ": " << hits.error().text();
    std::set<std::string> paths;
    for (const SearchHit& h : *hits) EXPECT_TRUE(paths.insert(h.path).second) << query << ": " << h.path;
  }
  auto xs = *search_entries(v, "x");
  std::set<std::string> x_paths;
  for (const SearchHit& h : xs) x_paths.insert(h.path);
  for (const char* p : {"x", "x (2)", "x.txt", "x/in.txt"}) EXPECT_TRUE(x_paths.contains(p)) << p;

  // Compressing everything at the top: the rest packs, the damaged entry is
  // left out and named, and the new archive reads back whole.
  std::vector<std::string> top;
  const auto root = *v.list("");
  for (const DirEntry& e : root) top.push_back(e.name);
  auto collected = collect_paths_for_zip(v, top);
  ASSERT_TRUE(collected) << collected.error().text();
  ASSERT_EQ(collected->skipped.size(), 1u);
  EXPECT_EQ(collected->skipped[0].first, "damaged.txt");
  EXPECT_EQ(collected->skipped[0].second.kind, VolumeErrorKind::Io);
  EXPECT_TRUE(skipped_summary(collected->skipped).starts_with("damaged.txt ("));
  std::set<std::string> packed;
  for (const auto& [name, bytes] : collected->files) packed.insert(name);
  EXPECT_EQ(packed, readable);
  auto bytes = create_zip_bytes(collected->files, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto again = *ZipVolume::open("again.zip", *bytes, std::nullopt);
  EXPECT_EQ(again.hidden_entries(), 0u);
  for (const auto& [name, content] : collected->files) EXPECT_EQ(again.read(name), content) << name;
}

TEST(ZipNames, LinksOutOfAMountedRootAreSkippedByACompression) {
  TempDir dir;
  write_file(dir / "outside/secret.txt", "secret");
  write_file(dir / "root/kept.txt", "kept");
  write_file(dir / "root/sub/inner.txt", "inner");
  ASSERT_EQ(::symlink((dir / "outside/secret.txt").c_str(), (dir / "root/file-link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root/sub/folder-link").c_str()), 0);
  auto v = *NativeVolume::open(dir / "root");
  auto collected = collect_paths_for_zip(v, {"kept.txt", "file-link", "sub"});
  ASSERT_TRUE(collected) << collected.error().text();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : collected->files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "sub/inner.txt"}));
  std::vector<std::string> skipped;
  for (const auto& [path, error] : collected->skipped) skipped.push_back(path + ": " + error.text());
  EXPECT_EQ(skipped, (std::vector<std::string>{"file-link: path escapes volume root", "sub/folder-link: path escapes volume root"}));
  EXPECT_TRUE(create_zip_bytes(collected->files, std::nullopt));
}

}  // namespace
