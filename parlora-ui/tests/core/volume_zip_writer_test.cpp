// Collecting a selection through any volume and packing it: archive names,
// the writer's fixed options, passwords, and what 7-Zip makes of the result.
#include <gtest/gtest.h>

#include "parlora_ui/volume/memory.hpp"
#include "parlora_ui/volume/native.hpp"
#include "parlora_ui/volume/zip.hpp"
#include "parlora_ui/volume/zip_writer.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using namespace volume_test;

std::vector<std::string> pair_names(const std::vector<ZipPair>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

TEST(ZipCollector, ArchiveNamesFollowTheSelection) {
  auto v = MemoryVolume::demo();
  ASSERT_TRUE(v.create_dir("Documents/Old"));
  ASSERT_TRUE(v.create_dir("a"));
  ASSERT_TRUE(v.create_dir("a/b"));
  ASSERT_TRUE(v.create_dir("a/b/d"));
  ASSERT_TRUE(v.write("a/b/c.txt", bytes_of("c")));
  ASSERT_TRUE(v.write("a/b/d/e.txt", bytes_of("e")));
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{"readme.txt"}, {"readme.txt"}},
      {{"a/b/c.txt"}, {"c.txt"}},
      {{"Documents"}, {"Documents/notes.txt", "Documents/sales.csv", "Documents/todo.md"}},
      {{"a/b"}, {"b/d/e.txt", "b/c.txt"}},
      {{"Documents/Old"}, {}},
      {{}, {}},
      {{"readme.txt", "a/b/d"}, {"readme.txt", "d/e.txt"}},
  };
  for (const auto& c : cases) {
    auto pairs = collect_paths_for_zip(v, c.selection);
    ASSERT_TRUE(pairs) << pairs.error().text();
    EXPECT_TRUE(pairs->skipped.empty());
    EXPECT_EQ(pair_names(pairs->files), c.names) << (c.selection.empty() ? "" : c.selection[0]);
  }
  auto pairs = collect_paths_for_zip(v, {"a/b/d/e.txt"})->files;
  EXPECT_EQ(text_of(pairs[0].second), "e");
  // What cannot be read is skipped with its reason, the rest collected.
  auto partly = *collect_paths_for_zip(v, {"readme.txt", "missing"});
  EXPECT_EQ(pair_names(partly.files), (std::vector<std::string>{"readme.txt"}));
  ASSERT_EQ(partly.skipped.size(), 1u);
  EXPECT_EQ(partly.skipped[0].first, "missing");
  EXPECT_EQ(partly.skipped[0].second, VolumeError::not_found("missing"));
  EXPECT_EQ(skipped_summary(partly.skipped), "missing (not found)");
  std::vector<std::pair<std::string, VolumeError>> many;
  for (const char* p : {"a", "b", "c", "d", "e"}) many.emplace_back(p, VolumeError::io("damaged"));
  EXPECT_EQ(skipped_summary(many), "a (damaged), b (damaged), c (damaged) and 2 more");
}

TEST(ZipWriter, NamesAndRefusals) {
  // The same base name from two folders collides in the archive.
  auto v = MemoryVolume::demo();
  ASSERT_TRUE(v.write("Media/notes.txt", bytes_of("other")));
  auto pairs = collect_paths_for_zip(v, {"Documents/notes.txt", "Media/notes.txt"})->files;
  EXPECT_EQ(create_zip_bytes(pairs, std::nullopt).error(), VolumeError::io("invalid Zip archive: Duplicate filename"));
  EXPECT_EQ(create_zip_bytes({{"x.txt", bytes_of("1")}, {"/x.txt", bytes_of("2")}}, std::nullopt).error().text(),
            "invalid Zip archive: Duplicate filename");

  // A name that climbs would unpack outside the target folder.
  ASSERT_TRUE(v.create_dir(".."));
  ASSERT_TRUE(v.write("../evil.txt", bytes_of("x")));
  auto climbing = collect_paths_for_zip(v, {".."})->files;
  EXPECT_EQ(pair_names(climbing), (std::vector<std::string>{"../evil.txt"}));
  for (std::string name : {"../evil.txt", "a/../../x", "a/./x", "a\\..\\x", "..", "x/.."})
    EXPECT_EQ(create_zip_bytes({{name, bytes_of("x")}}, std::nullopt).error(), VolumeError::invalid("invalid path segment")) << name;

  // Slashes only are skipped, a leading slash is dropped.
  auto bytes = *create_zip_bytes({{"///", bytes_of("gone")}, {"/x.txt", bytes_of("kept")}, {"a..b/...", bytes_of("dots")}},
                                 std::nullopt);
  auto z = *ZipVolume::open("out.zip", bytes, std::nullopt);
  auto top = *z.list("");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].name, "x.txt");
  EXPECT_EQ(text_of(*z.read("x.txt")), "kept");
  EXPECT_EQ(text_of(*z.read("a..b/...")), "dots");

  // No entries: the end record alone, which opens as an empty archive.
  auto empty = *create_zip_bytes({}, std::nullopt);
  EXPECT_EQ(empty.size(), 22u);
  EXPECT_TRUE(ZipVolume::open("e", empty, std::nullopt)->list("")->empty());
  EXPECT_EQ(create_zip_bytes({{"/", bytes_of("x")}}, std::nullopt)->size(), 22u);
}

TEST(ZipWriter, PasswordArchiveOfTwoVolumesReadsBackEverywhere) {
  TempDir dir;
  fs::create_directories(dir / "folder/sub");
  write_file(dir / "folder/sub/plan.txt", std::string(5000, 'p') + "\n");
  write_file(dir / "folder/top.bin", std::string("\x00\x01\x02\xff", 4));
  auto native = *NativeVolume::open(dir / "folder");
  auto demo = MemoryVolume::demo();
  auto pairs = collect_paths_for_zip(demo, {"Documents", "Media/hello.pdf"})->files;
  auto more = collect_paths_for_zip(native, {"sub", "top.bin"})->files;
  pairs.insert(pairs.end(), more.begin(), more.end());
  ASSERT_EQ(pair_names(pairs), (std::vector<std::string>{"Documents/notes.txt", "Documents/sales.csv", "Documents/todo.md",
                                                          "hello.pdf", "sub/plan.txt", "top.bin"}));

  auto bytes = create_zip_bytes(pairs, "pack-pass");
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(ZipVolume::open("p", *bytes, std::nullopt).error(), VolumeError::invalid("password required"));
  EXPECT_EQ(ZipVolume::open("p", *bytes, "other").error(), VolumeError::invalid("incorrect password"));
  auto reopened = *ZipVolume::open("p", *bytes, "pack-pass");
  for (const auto& [name, content] : pairs) EXPECT_EQ(*reopened.read(name), content) << name;

  // The folder of an encrypted archive is collected like any other.
  auto again = collect_paths_for_zip(reopened, {"Documents", "sub"})->files;
  EXPECT_EQ(pair_names(again), (std::vector<std::string>{"Documents/notes.txt", "Documents/sales.csv", "Documents/todo.md",
                                                          "sub/plan.txt"}));
  EXPECT_EQ(collect_paths_for_zip(reopened, {"nothing"})->skipped.at(0).second.kind, VolumeErrorKind::NotFound);

  const std::string zip_path = (dir / "packed.zip").string();
  write_file(zip_path, text_of(*bytes));
  auto [list_status, listing] = run("7zz l -slt -ppack-pass " + shell_quote(zip_path));
  ASSERT_EQ(list_status, 0);
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = listing.find("\nPath = ", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, pairs.size() + 1);  // the archive itself is listed first
  std::size_t dated = 0, aes = 0;
  for (std::size_t at = 0; (at = listing.find("Modified = 1980-01-01 00:00:00", at)) != std::string::npos; ++at) ++dated;
  for (std::size_t at = 0; (at = listing.find("Method = AES-256 Deflate", at)) != std::string::npos; ++at) ++aes;
  EXPECT_EQ(dated, pairs.size()) << listing;
  EXPECT_EQ(aes, pairs.size()) << listing;

  const fs::path wrong = dir / "wrong";
  auto [wrong_status, wrong_out] = run("7zz x -y -pnot-it -o" + shell_quote(wrong.string()) + " " + shell_quote(zip_path));
  EXPECT_NE(wrong_status, 0);
  const fs::path out = dir / "extracted";
  auto [x_status, x_out] = run("7zz x -y -ppack-pass -o" + shell_quote(out.string()) + " " + shell_quote(zip_path));
  ASSERT_EQ(x_status, 0) << x_out;
  for (const auto& [name, content] : pairs) EXPECT_EQ(read_file(out / name), content) << name;

  auto [py_status, modes] = python(dir, "import zipfile\nfor i in zipfile.ZipFile(" + shell_quote(zip_path) +
                                            ").infolist(): print(oct(i.external_attr >> 16), i.date_time, i.compress_type)\n");
  ASSERT_EQ(py_status, 0);
  std::size_t plain_files = 0;
  for (std::size_t at = 0; (at = modes.find("0o100644 (1980, 1, 1, 0, 0, 0) 99", at)) != std::string::npos; ++at) ++plain_files;
  EXPECT_EQ(plain_files, pairs.size()) << modes;
}

TEST(ZipWriter, WithoutPasswordEntriesAreDeflatedInTheClear) {
  TempDir dir;
  auto bytes = *create_zip_bytes({{"a/one.txt", Bytes(10000, 'a')}, {"two.txt", bytes_of("two")}}, std::string());
  auto v = *ZipVolume::open("z", bytes, std::nullopt);
  EXPECT_FALSE(v.encrypted());
  EXPECT_EQ(v.read("a/one.txt")->size(), 10000u);
  EXPECT_LT(bytes.size(), 1000u);
  write_file(dir / "plain.zip", text_of(bytes));
  auto [status, out] = python(dir, "import zipfile\nz = zipfile.ZipFile(" + shell_quote((dir / "plain.zip").string()) +
                                       ")\nprint([(i.filename, i.compress_type, i.date_time) for i in z.infolist()])\n");
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("('a/one.txt', 8, (1980, 1, 1, 0, 0, 0)), ('two.txt', 8, (1980, 1, 1, 0, 0, 0))"), std::string::npos) << out;
}

}  // namespace
