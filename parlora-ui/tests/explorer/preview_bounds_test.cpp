// Previews read a bounded prefix: a long text shows its first MiB and says
// so, a large picture shows its size and is never read, quick look skips it
// too, and a preview the selection left behind reads nothing.
#include <atomic>
#include <mutex>

#include "explorer_page.hpp"

using namespace explorer_test;

namespace {

// A memory volume that notes its reads: the path, and the limit of a
// prefix read (none for a whole read).
class NotingVolume final : public volume::VolumeBackend {
 public:
  struct Read {
    std::string path;
    std::optional<std::size_t> limit;
    friend bool operator==(const Read&, const Read&) = default;
  };

  volume::MemoryVolume inner{"Noted"};

  std::vector<Read> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  std::string display_root() const override { return inner.display_root(); }
  volume::VolumeResult<std::vector<volume::DirEntry>> list(std::string_view path) const override { return inner.list(path); }
  volume::VolumeResult<volume::Bytes> read(std::string_view path) const override {
    note(path, std::nullopt);
    return inner.read(path);
  }
  volume::VolumeResult<volume::Bytes> read_prefix(std::string_view path, std::size_t limit) const override {
    note(path, limit);
    return inner.read_prefix(path, limit);
  }
  volume::VolumeResult<void> write(std::string_view path, std::span<const std::uint8_t> data) const override {
    return inner.write(path, data);
  }
  volume::VolumeResult<void> create_dir(std::string_view path) const override { return inner.create_dir(path); }
  volume::VolumeResult<void> remove(std::string_view path, bool recursive) const override {
    return inner.remove(path, recursive);
  }
  volume::VolumeResult<void> rename(std::string_view from, std::string_view to) const override {
    return inner.rename(from, to);
  }

 private:
  void note(std::string_view path, std::optional<std::size_t> limit) const {
    std::lock_guard lock(mutex_);
    reads_.push_back(Read{std::string(path), limit});
  }
  mutable std::mutex mutex_;
  mutable std::vector<Read> reads_;
};

volume::Bytes bytes_of(const std::string& s) { return volume::Bytes(s.begin(), s.end()); }

}  // namespace

TEST(PreviewBounds, ALongTextShowsItsFirstMiBAndALargePictureItsSize) {
  auto noted = std::make_shared<NotingVolume>();
  // 3 MiB of text whose euro sign straddles the 1 MiB cut.
  std::string text(explorer::kTextPreviewLimit - 1, 'a');
  text += "\xe2\x82\xac";
  text += std::string(3u << 20, 'b');
  ASSERT_TRUE(noted->inner.write("long.txt", bytes_of(text)));
  ASSERT_TRUE(noted->inner.write("short.txt", bytes_of("short text")));
  const std::string png_head("\x89PNG\r\n\x1a\n", 8);
  ASSERT_TRUE(noted->inner.write("large.png", bytes_of(png_head + std::string(40u << 20, '\0'))));
  ASSERT_TRUE(noted->inner.write("small.png", bytes_of(png_head)));
  auto host = std::make_shared<Host>();
  host->volume = std::static_pointer_cast<volume::VolumeBackend>(noted);
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='List with preview']");
  const std::string pane = "//div[contains(@class,'lg:w-80')]";
  const auto reads_of = [&](const std::string& path) {
    std::vector<NotingVolume::Read> out;
    for (const auto& r : noted->reads())
      if (r.path == path) out.push_back(r);
    return out;
  };

  // The long text: its first MiB, the split euro sign left out, and a note.
  page.click_item("long.txt");
  EXPECT_EQ(app.text(pane + "//pre"), std::string(explorer::kTextPreviewLimit - 1, 'a'));
  EXPECT_EQ(app.text(pane + "//p[2]"), "Preview shows the first 1 MiB");
  EXPECT_EQ(reads_of("long.txt"), (std::vector<NotingVolume::Read>{{"long.txt", explorer::kTextPreviewLimit + 1}}));
  // A short one has no note.
  page.click_item("short.txt");
  EXPECT_EQ(app.text(pane + "//pre"), "short text");
  EXPECT_TRUE(app.find(pane + "//p[.='Preview shows the first 1 MiB']").empty());

  // The large picture: its size, no image, not read at all.
  page.click_item("large.png");
  EXPECT_TRUE(app.find(pane + "//img").empty());
  EXPECT_EQ(app.text(pane + "//p[2]"), explorer::format_size((40u << 20) + 8) + ": too large to preview here.");
  EXPECT_TRUE(reads_of("large.png").empty());
  page.click_item("small.png");
  EXPECT_EQ(app.dom().attribute(app.find_one(pane + "//img"), "src")->rfind("data:image/png;base64,", 0), 0u);

  // Quick look over both pictures opens on the small one alone and says
  // why the large one is left out.
  page.click_item("large.png");
  page.click_item("small.png", true);
  app.key_down("//div[@tabindex='0'][contains(@class,'min-h-[20rem]')]", " ");
  const std::string box = "//div[@aria-label='Media preview']";
  ASSERT_EQ(app.find(box).size(), 1u);
  EXPECT_EQ(app.text(box + "/div[1]/p"), "small.png");
  EXPECT_EQ(page.status(), "large.png (" + explorer::format_size((40u << 20) + 8) + ") is too large to preview");
  EXPECT_TRUE(reads_of("large.png").empty());
  app.key_down(box, "Escape");
  for (const auto& r : noted->reads()) EXPECT_TRUE(r.limit.has_value()) << r.path << " was read whole";
}

TEST(PreviewBounds, APreviewTheSelectionLeftReadsNothing) {
  auto noted = std::make_shared<NotingVolume>();
  ASSERT_TRUE(noted->inner.write("first.txt", bytes_of("first")));
  ASSERT_TRUE(noted->inner.write("second.txt", bytes_of("second")));
  auto host = std::make_shared<Host>();
  host->volume = std::static_pointer_cast<volume::VolumeBackend>(noted);
  // The first preview's call waits on the worker; the second runs at once.
  host->worker->delay = [](Call call, const std::string& path) -> std::int64_t {
    return call == Call::Read && path == "first.txt" ? 500 : 0;
  };
  ExplorerPage page(host);
  auto& app = page.app();
  app.click("//button[@title='List with preview']");
  page.click_item("first.txt");
  page.click_item("second.txt");
  EXPECT_EQ(app.text("//div[contains(@class,'lg:w-80')]//pre"), "second");
  app.advance(600);
  EXPECT_EQ(app.text("//div[contains(@class,'lg:w-80')]//pre"), "second");
  // The held call ran after the selection moved on and read nothing.
  std::vector<std::string> read_paths;
  for (const auto& r : noted->reads()) read_paths.push_back(r.path);
  EXPECT_EQ(read_paths, (std::vector<std::string>{"second.txt"}));
}
