// The volume over a local folder: path checks, links that lead out, the
// mounted folder itself, and removal racing a swap of a folder for a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "parlora_ui/volume/native.hpp"
#include "parlora_ui/volume/search.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using namespace volume_test;

// A mounted folder "root" beside an untouched folder "outside".
struct Mounted {
  TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  std::optional<NativeVolume> volume;
  Mounted() {
    fs::create_directories(root);
    write_file(outside / "secret.txt", "outside secret");
    write_file(outside / "deep/keep.txt", "keep me");
    volume.emplace(*NativeVolume::open(root));
  }
  const NativeVolume& v() const { return *volume; }
};

TEST(NativeVolume, OpenNamesTheFolder) {
  Mounted m;
  EXPECT_EQ(m.v().display_root(), "root");
  EXPECT_EQ(NativeVolume::open(m.root.string() + "/")->display_root(), "root");
  EXPECT_EQ(NativeVolume::open("/")->display_root(), "/");
  write_file(m.root / "file.txt", "x");
  EXPECT_EQ(NativeVolume::open(m.root / "file.txt").error(), VolumeError::invalid("not a directory: " + (m.root / "file.txt").string()));
  EXPECT_EQ(NativeVolume::open(m.root / "missing").error().kind, VolumeErrorKind::Io);
}

TEST(NativeVolume, PathSegmentsAndResolve) {
  Mounted m;
  const fs::path canonical = fs::canonical(m.root);
  for (std::string root : {"", "/", "//"}) EXPECT_EQ(*m.v().resolve(root), canonical) << root;
  for (std::string bad : {"..", ".", "../x", "a/../b", "a/./b", "a/..", "a/.", "/../", "x/../../outside"}) {
    EXPECT_EQ(m.v().resolve(bad).error(), VolumeError::invalid("invalid path segment")) << bad;
    EXPECT_EQ(m.v().list(bad).error(), VolumeError::invalid("invalid path segment")) << bad;
    EXPECT_EQ(m.v().write(bad + "/f", bytes_of("x")).error(), VolumeError::invalid("invalid path segment")) << bad;
    EXPECT_EQ(m.v().remove(bad, true).error(), VolumeError::invalid("invalid path segment")) << bad;
  }
  for (std::string ok : {"...", ".hidden", "a.", "..b"}) {
    ASSERT_TRUE(m.v().write(ok, bytes_of(ok))) << ok;
    EXPECT_EQ(text_of(*m.v().read(ok)), ok);
  }
  fs::create_directories(m.root / "sub");
  EXPECT_EQ(*m.v().resolve("/sub/new/file"), canonical / "sub/new/file");
  EXPECT_EQ(*m.v().resolve("sub//x"), canonical / "sub/x");
  EXPECT_EQ(fs::directory_entry(m.dir / "root/..." ).exists(), true);
}

TEST(NativeVolume, LinksLeadingOutFailAndLinksInsideResolve) {
  Mounted m;
  fs::create_symlink(m.outside, m.root / "out");
  fs::create_symlink(m.outside / "secret.txt", m.root / "out_file");
  fs::create_symlink(m.dir / "gone", m.root / "dangling_out");
  fs::create_symlink("../outside/secret.txt", m.root / "relative_out");
  write_file(m.root / "in/real.txt", "inside");
  fs::create_symlink("in", m.root / "to_in");
  fs::create_symlink("in/real.txt", m.root / "to_real");
  const auto before = snapshot(m.outside);

  const auto escapes = VolumeError::invalid("path escapes volume root");
  for (std::string link : {"out", "out_file", "dangling_out", "relative_out"}) {
    EXPECT_EQ(m.v().read(link).error(), escapes) << link;
    EXPECT_EQ(m.v().write(link, bytes_of("overwrite")).error(), escapes) << link;
    EXPECT_EQ(m.v().list(link + "/").error(), escapes) << link;
    EXPECT_EQ(m.v().read(link + "/secret.txt").error(), escapes) << link;
    EXPECT_EQ(m.v().write(link + "/new.txt", bytes_of("x")).error(), escapes) << link;
    EXPECT_EQ(m.v().create_dir(link + "/a/b").error(), escapes) << link;
    EXPECT_EQ(m.v().resolve(link + "/new").error(), escapes) << link;
    EXPECT_EQ(m.v().rename("in/real.txt", link + "/moved.txt").error(), escapes) << link;
  }
  EXPECT_EQ(m.v().resolve("dangling_out").error(), escapes);
  EXPECT_EQ(snapshot(m.outside), before);
  EXPECT_FALSE(fs::exists(m.dir / "gone"));

  // Links are listed as files of their own length; inside ones are followed.
  auto listing = *m.v().list("");
  EXPECT_EQ(names(listing), (std::vector<std::string>{"d:in", "f:dangling_out", "f:out", "f:out_file", "f:relative_out",
                                                       "f:to_in", "f:to_real"}));
  EXPECT_EQ(listing[5].size, 2u);
  EXPECT_EQ(text_of(*m.v().read("to_real")), "inside");
  EXPECT_EQ(text_of(*m.v().read("to_in/real.txt")), "inside");
  EXPECT_EQ(names(*m.v().list("to_in")), (std::vector<std::string>{"f:real.txt"}));
  EXPECT_EQ(*m.v().resolve("to_in/real.txt"), fs::canonical(m.root / "in/real.txt"));
  ASSERT_TRUE(m.v().write("to_in/written.txt", bytes_of("via link")));
  EXPECT_EQ(text_of(read_file(m.root / "in/written.txt")), "via link");
}

TEST(NativeVolume, OperationsAndTheirFailures) {
  Mounted m;
  const auto& v = m.v();
  ASSERT_TRUE(v.create_dir("x/y/z"));
  EXPECT_TRUE(fs::is_directory(m.root / "x/y/z"));
  EXPECT_TRUE(v.create_dir("/x/y/"));
  ASSERT_TRUE(v.write("p/q/file.txt", bytes_of("deep")));
  EXPECT_EQ(text_of(read_file(m.root / "p/q/file.txt")), "deep");
  ASSERT_TRUE(v.write("m/b", bytes_of("1")));
  ASSERT_TRUE(v.write("m/A", bytes_of("22")));
  ASSERT_TRUE(v.create_dir("m/c"));
  auto listing = *v.list("m");
  EXPECT_EQ(names(listing), (std::vector<std::string>{"d:c", "f:A", "f:b"}));
  EXPECT_EQ(listing[1].size, 2u);
  EXPECT_FALSE(listing[0].size);
  EXPECT_TRUE(v.list("m/c")->empty());
  write_file(m.root / "m/c/bad\xff.txt", "x");
  EXPECT_EQ(v.list("m/c")->at(0).name, "bad\xef\xbf\xbd.txt");

  auto list_file = v.list("m/A");
  EXPECT_EQ(list_file.error().kind, VolumeErrorKind::Io);
  EXPECT_EQ(list_file.error().text(), "Not a directory");
  EXPECT_EQ(v.list("/nothing/").error(), VolumeError::not_found("/nothing/"));
  EXPECT_EQ(v.read("/nothing").error(), VolumeError::not_found("/nothing"));
  EXPECT_EQ(v.read("/m/").error(), VolumeError::invalid("is a directory: /m/"));
  EXPECT_EQ(v.remove("gone/x", false).error(), VolumeError::not_found("gone/x"));
  EXPECT_EQ(v.create_dir("m/A/sub").error().kind, VolumeErrorKind::Io);
  EXPECT_EQ(v.write("", bytes_of("x")).error().kind, VolumeErrorKind::Io);

  auto not_empty = v.remove("p", false);
  EXPECT_EQ(not_empty.error(), VolumeError::io("Directory not empty"));
  EXPECT_TRUE(fs::exists(m.root / "p/q/file.txt"));

  ASSERT_TRUE(v.write("old.txt", bytes_of("old")));
  ASSERT_TRUE(v.write("new.txt", bytes_of("new")));
  ASSERT_TRUE(v.rename("new.txt", "old.txt"));
  EXPECT_EQ(text_of(*v.read("old.txt")), "new");
  ASSERT_TRUE(v.rename("p", "moved/into/p"));
  EXPECT_EQ(text_of(*v.read("moved/into/p/q/file.txt")), "deep");
  EXPECT_EQ(v.rename("nothing", "else").error().kind, VolumeErrorKind::Io);
  ASSERT_TRUE(v.remove("moved", true));
  EXPECT_FALSE(fs::exists(m.root / "moved"));
  ASSERT_TRUE(v.remove("old.txt", false));
  ASSERT_TRUE(v.remove("m/c", true));
}

TEST(NativeVolume, WalksSkipLinksAndSearchHitsCarrySizes) {
  Mounted m;
  write_file(m.root / "Docs/report.txt", "12345");
  write_file(m.root / "Docs/deep/report-old.txt", "123");
  write_file(m.root / "other.bin", "x");
  fs::create_symlink("Docs", m.root / "report-link");
  fs::create_symlink(m.outside, m.root / "Docs/out");
  EXPECT_EQ(*list_tree(m.v(), ""), (std::vector<std::string>{"", "Docs", "Docs/deep"}));
  auto hits = *search_entries(m.v(), "REPORT");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (SearchHit{DirEntry{"report-old.txt", false, 3, std::nullopt}, "Docs/deep/report-old.txt"}));
  EXPECT_EQ(hits[1], (SearchHit{DirEntry{"report.txt", false, 5, std::nullopt}, "Docs/report.txt"}));
  EXPECT_EQ(hits[2], (SearchHit{DirEntry{"report-link", false, 4, std::nullopt}, "report-link"}));
  auto docs = *search_entries(m.v(), "docs");
  EXPECT_EQ(docs.size(), 5u);  // the folder and everything below it
}

TEST(NativeVolume, TheMountedFolderStays) {
  Mounted m;
  write_file(m.root / "a.txt", "a");
  for (std::string root : {"", "/", "//"}) {
    EXPECT_EQ(m.v().remove(root, true).error(), VolumeError::invalid("cannot remove root"));
    EXPECT_EQ(m.v().rename(root, "elsewhere").error(), VolumeError::invalid("cannot rename root"));
    EXPECT_EQ(m.v().rename("a.txt", root).error(), VolumeError::invalid("cannot rename root"));
  }
  EXPECT_EQ(text_of(read_file(m.root / "a.txt")), "a");
}

TEST(NativeVolume, RemoveAndRenameActOnTheLinkItself) {
  Mounted m;
  write_file(m.root / "target/inner.txt", "kept");
  fs::create_symlink("target", m.root / "link");
  fs::create_symlink(m.outside, m.root / "out");
  ASSERT_TRUE(m.v().remove("link", true));
  EXPECT_FALSE(fs::is_symlink(m.root / "link"));
  EXPECT_EQ(text_of(read_file(m.root / "target/inner.txt")), "kept");

  fs::create_symlink("target", m.root / "link2");
  ASSERT_TRUE(m.v().rename("link2", "renamed"));
  EXPECT_TRUE(fs::is_symlink(m.root / "renamed"));
  EXPECT_TRUE(fs::is_directory(m.root / "target"));

  // A link leading out can be removed; what it points at stays.
  const auto before = snapshot(m.outside);
  ASSERT_TRUE(m.v().remove("out", true));
  EXPECT_FALSE(fs::is_symlink(m.root / "out"));
  EXPECT_EQ(snapshot(m.outside), before);
}

TEST(NativeVolume, ReadsRegularFilesOnly) {
  Mounted m;
  ASSERT_EQ(::mkfifo((m.root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(m.v().read("pipe").error(), VolumeError::invalid("not a regular file: pipe"));
  EXPECT_EQ(m.v().write("pipe", bytes_of("x")).error().kind, VolumeErrorKind::Io);  // no reader: refused at once
  // A sparse file past the limit is refused before anything is read.
  {
    std::ofstream(m.root / "huge.bin");
  }
  fs::resize_file(m.root / "huge.bin", (std::uintmax_t{3} << 29));
  EXPECT_EQ(m.v().read("huge.bin").error(), VolumeError::io("file too large: huge.bin"));
}

TEST(NativeVolume, SwappingAFolderForALinkDuringRemoveNeverReachesOutside) {
  Mounted m;
  const auto before = snapshot(m.outside);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int rounds = 0;
  for (; rounds < 200 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    for (int i = 0; i < 20; ++i) write_file(m.root / "tree/sub" / ("f" + std::to_string(i)), "x");
    for (int i = 0; i < 5; ++i) write_file(m.root / "tree/sub/nested" / ("g" + std::to_string(i)), "y");
    std::atomic<bool> stop{false};
    // Flips the sub-folder between itself and a link to the outside folder
    // for as long as the removal runs.
    std::thread swapper([&] {
      const fs::path sub = m.root / "tree/sub";
      const fs::path aside = m.dir / ("aside" + std::to_string(rounds));
      while (!stop.load()) {
        if (::rename(sub.c_str(), aside.c_str()) != 0) continue;
        (void)::symlink(m.outside.c_str(), sub.c_str());
        if (stop.load()) break;
        (void)::unlink(sub.c_str());
        (void)::rename(aside.c_str(), sub.c_str());
      }
    });
    auto r = m.v().remove("tree", true);  // may fail when the swap lands mid-walk
    stop = true;
    swapper.join();
    (void)r;
    ASSERT_EQ(snapshot(m.outside), before) << "round " << rounds;
    std::error_code ec;
    fs::remove_all(m.root / "tree", ec);
  }
  EXPECT_GT(rounds, 0);
}

}  // namespace
