// Folder walks and search over any volume: order, matching, errors, and
// trees far deeper than a call stack would take.
#include <gtest/gtest.h>

#include "parlora_ui/volume/memory.hpp"
#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/search.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using volume_test::bytes_of;

// Passes every call to a memory volume, counting listings and failing the
// listing of one folder.
class Probe final : public VolumeBackend {
 public:
  explicit Probe(MemoryVolume& inner, std::string failing = "\x01") : inner_(inner), failing_(std::move(failing)) {}
  mutable int lists = 0;
  std::string display_root() const override { return inner_.display_root(); }
  VolumeResult<std::vector<DirEntry>> list(std::string_view p) const override {
    ++lists;
    if (p == failing_) return std::unexpected(VolumeError::io("disk failed"));
    return inner_.list(p);
  }
  VolumeResult<Bytes> read(std::string_view p) const override { return inner_.read(p); }
  VolumeResult<void> write(std::string_view p, std::span<const std::uint8_t> d) const override { return inner_.write(p, d); }
  VolumeResult<void> create_dir(std::string_view p) const override { return inner_.create_dir(p); }
  VolumeResult<void> remove(std::string_view p, bool r) const override { return inner_.remove(p, r); }
  VolumeResult<void> rename(std::string_view f, std::string_view t) const override { return inner_.rename(f, t); }

 private:
  MemoryVolume& inner_;
  std::string failing_;
};

std::vector<std::string> hit_paths(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

TEST(VolumeWalks, TreeInPreOrder) {
  auto v = MemoryVolume::demo();
  EXPECT_EQ(*list_tree(v, ""), (std::vector<std::string>{"", "Documents", "Media", "Pictures"}));
  ASSERT_TRUE(v.create_dir("Documents/b"));
  ASSERT_TRUE(v.create_dir("Documents/a"));
  ASSERT_TRUE(v.create_dir("Documents/a/x"));
  EXPECT_EQ(*list_tree(v, ""), (std::vector<std::string>{"", "Documents", "Documents/a", "Documents/a/x", "Documents/b",
                                                          "Media", "Pictures"}));
  EXPECT_EQ(*list_tree(v, "Documents/a"), (std::vector<std::string>{"Documents/a", "Documents/a/x"}));

  Probe failing(v, "Documents/b");
  std::vector<std::string> out;
  EXPECT_EQ(collect_dirs(failing, "", out).error(), VolumeError::io("disk failed"));
  EXPECT_EQ(out, (std::vector<std::string>{"", "Documents", "Documents/a", "Documents/a/x", "Documents/b"}));
  EXPECT_EQ(list_tree(failing, "").error(), VolumeError::io("disk failed"));
  EXPECT_EQ(list_tree(v, "readme.txt").error().text(), "not a directory: readme.txt");
}

TEST(VolumeSearch, MatchesPathsAndNames) {
  auto v = MemoryVolume::demo();
  EXPECT_EQ(hit_paths(*search_entries(v, "PDF")), (std::vector<std::string>{"Media/hello.pdf"}));
  EXPECT_EQ(hit_paths(*search_entries(v, "  media\t")),
            (std::vector<std::string>{"Media", "Media/clip.webm", "Media/hello.pdf", "Media/tone.wav"}));
  auto doc = *search_entries(v, "doc");
  ASSERT_EQ(doc.size(), 4u);
  EXPECT_TRUE(doc[0].entry.is_dir);
  EXPECT_EQ(doc[1].entry, (DirEntry{"notes.txt", false, 51, std::nullopt}));

  // A root hit and a deeper one sort by lower-cased path, not folder order.
  ASSERT_TRUE(v.write("zeta-notes.md", bytes_of("z")));
  ASSERT_TRUE(v.write("Pictures/Alpha-notes.md", bytes_of("a")));
  EXPECT_EQ(hit_paths(*search_entries(v, "notes")),
            (std::vector<std::string>{"Documents/notes.txt", "Pictures/Alpha-notes.md", "zeta-notes.md"}));

  // Only A to Z are lower-cased.
  ASSERT_TRUE(v.write("caf\xc3\xa9.txt", bytes_of("c")));
  EXPECT_TRUE(search_entries(v, "CAF\xc3\x89")->empty());
  EXPECT_EQ(hit_paths(*search_entries(v, "CAF\xc3\xa9")), (std::vector<std::string>{"caf\xc3\xa9.txt"}));

  // White space alone (a no-break and an ideographic space included) lists nothing.
  Probe probe(v);
  for (std::string blank : {"", "   ", "\t\n", "\xc2\xa0\xe3\x80\x80 "}) EXPECT_TRUE(search_entries(probe, blank)->empty());
  EXPECT_EQ(probe.lists, 0);

  Probe failing(v, "Pictures");
  EXPECT_EQ(search_entries(failing, "e").error(), VolumeError::io("disk failed"));
}

TEST(VolumeWalks, DeepChainsUseNoCallStack) {
  MemoryVolume v("deep");
  std::string path;
  constexpr int kDepth = 3000;
  for (int i = 0; i < kDepth; ++i) {
    path = join_path(path, "d");
    ASSERT_TRUE(v.create_dir(path));
  }
  ASSERT_TRUE(v.write(path + "/bottom.txt", bytes_of("x")));
  auto tree = list_tree(v, "");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->size(), static_cast<std::size_t>(kDepth + 1));
  EXPECT_EQ(tree->back(), path);
  EXPECT_EQ(hit_paths(*search_entries(v, "bottom")), (std::vector<std::string>{path + "/bottom.txt"}));
}

}  // namespace
