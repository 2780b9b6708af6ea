// The chat screens' text rules: byte sizes, times left, transfer status
// lines, MIME types by extension, the data URLs that may show as media,
// and the pick of a file to attach.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "parlora_ui/components/chats.hpp"

namespace {

using namespace parlora_ui::components;
using parlora_ui::data::models::TransferPhase;

TEST(ChatFormatters, ByteSizes) {
  struct Case {
    std::uint64_t n;
    const char* bytes;  // transfer progress and attachment rows
    const char* label;  // the attachments page's rows
  };
  for (const Case& c : {Case{0, "0 B", "0 B"}, Case{1023, "1023 B", "1023 B"}, Case{1024, "1.0 KB", "1 KB"},
                        Case{1025, "1.0 KB", "2 KB"}, Case{1280, "1.2 KB", "2 KB"}, Case{1536, "1.5 KB", "2 KB"},
                        Case{1048575, "1024.0 KB", "1024 KB"}, Case{1048576, "1.0 MB", "1.0 MB"},
                        Case{1310720, "1.2 MB", "1.2 MB"}, Case{1572864, "1.5 MB", "1.5 MB"},
                        Case{1073741823, "1024.0 MB", "1024.0 MB"}, Case{1073741824, "1.0 GB", "1024.0 MB"},
                        Case{5368709120, "5.0 GB", "5120.0 MB"}, Case{5497558138880, "5120.0 GB", "5242880.0 MB"}}) {
    EXPECT_EQ(format_bytes(c.n), c.bytes) << c.n;
    EXPECT_EQ(parlora_ui::explorer::format_size(c.n), c.bytes) << c.n;
    EXPECT_EQ(attachments::file_size_label(c.n), c.label) << c.n;
  }
  EXPECT_EQ(parlora_ui::explorer::format_size(std::nullopt), "\u2014");
}

TEST(ChatFormatters, TimesLeftAndStatusLines) {
  struct Eta {
    std::uint64_t s;
    const char* text;
  };
  for (const Eta& c : {Eta{0, "0s"}, Eta{45, "45s"}, Eta{59, "59s"}, Eta{60, "1m 0s"}, Eta{65, "1m 5s"},
                       Eta{3599, "59m 59s"}, Eta{3600, "1h 0m"}, Eta{7322, "2h 2m"}, Eta{108000, "30h 0m"}}) {
    EXPECT_EQ(format_eta(c.s), c.text) << c.s;
  }
  struct Status {
    TransferPhase phase;
    std::uint64_t done, total;
    std::optional<std::uint64_t> speed, eta;
    const char* text;
  };
  for (const Status& c : {
           Status{TransferPhase::Sending, 1572864, 3145728, 262144, 6,
                  "Sending\u2026 \u00b7 1.5 MB \u00b7 3.0 MB \u00b7 256.0 KB/s \u00b7 6s"},
           Status{TransferPhase::Complete, 2048, 2048, std::nullopt, 9, "Complete \u00b7 2.0 KB \u00b7 2.0 KB"},
           Status{TransferPhase::Queued, 0, 4194304, std::nullopt, std::nullopt, "Queued \u00b7 0 B \u00b7 4.0 MB"},
           Status{TransferPhase::Failed, 10, 20, 5, 3, "Failed \u00b7 10 B \u00b7 20 B \u00b7 5 B/s"},
           Status{TransferPhase::Paused, 10, 20, std::nullopt, 61, "Paused \u00b7 10 B \u00b7 20 B \u00b7 1m 1s"},
           Status{TransferPhase::Receiving, 0, 0, std::nullopt, std::nullopt, "Receiving\u2026 \u00b7 0 B \u00b7 0 B"},
       }) {
    EXPECT_EQ(transfer_status_text(c.phase, c.done, c.total, c.speed, c.eta), c.text);
  }
}

TEST(ChatFormatters, MimeTypesByExtension) {
  struct Case {
    const char* name;
    const char* mime;
  };
  for (const Case& c : {Case{"photo.JPG", "image/jpeg"}, Case{"a.jpeg", "image/jpeg"}, Case{"x.heif", "image/heic"},
                        Case{"voice.m4a", "audio/mp4"}, Case{"pack.tar.gz", "application/octet-stream"},
                        Case{"README", "application/octet-stream"}, Case{"trailing.", "application/octet-stream"},
                        Case{".ogg", "audio/ogg"}, Case{"clip.MKV", "video/x-matroska"}, Case{"page.htm", "text/html"},
                        Case{"doc.pdf", "application/pdf"}, Case{"d\u00e9j\u00e0.\u00c9PS", "application/octet-stream"}}) {
    EXPECT_STREQ(mime_from_filename(c.name), c.mime) << c.name;
  }
}

TEST(ChatFormatters, OnlyCanonicalDataUrlsShowAsMedia) {
  struct Case {
    const char* url;
    bool ok;
  };
  for (const Case& c : {Case{"data:image/png;base64,iVBORw0KGgo=", true}, Case{"data:application/pdf;base64,JVBE", true},
                        Case{"data:image/png;base64,", true},
                        // the doubled prefix an older adapter made
                        Case{"data:image/png;base64,data:image/png;base64,iVBO", false},
                        Case{"https://example.org/x.png", false}, Case{"iVBORw0KGgo=", false},
                        Case{"data:image/png,<svg onload=alert(1)>", false}, Case{"data:;base64,AAAA", false},
                        Case{"data:image/png;base64,AAA", false}, Case{"data:image/png;base64,A===", false},
                        Case{"data:image/png;base64,AA=A", false}, Case{"data:image/p\"ng;base64,AAAA", false},
                        Case{"javascript:alert(1)//;base64,AAAA", false}}) {
    EXPECT_EQ(is_data_url(c.url), c.ok) << c.url;
  }
}

class PickedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quarn-pick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, std::size_t size) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(PickedFileTest, ReadsNamesAndRefusesWhatCannotBeSent) {
  auto ok = read_picked_file(write("Report.PDF", 3));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "Report.PDF");
  EXPECT_EQ(ok->mime, "application/pdf");
  EXPECT_EQ(ok->content, std::vector<std::uint8_t>(3, 'x'));
  // Exactly at the limit is taken; one byte more is refused before reading.
  const std::string at_limit = write("big.bin", kMaxAttachmentBytes);
  EXPECT_TRUE(read_picked_file(at_limit));
  std::filesystem::resize_file(at_limit, kMaxAttachmentBytes + 1);
  auto big = read_picked_file(at_limit);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "file exceeds 33554432 byte limit");
  // A sparse file of 8 GiB is refused at once too (nothing is read).
  const std::string huge = write("huge.iso", 0);
  std::filesystem::resize_file(huge, std::uint64_t{8} << 30);
  EXPECT_EQ(read_picked_file(huge).error(), "file exceeds 33554432 byte limit");
  // A folder and a dangling link are refused with a message.
  EXPECT_FALSE(read_picked_file(dir_.string()));
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "link.txt");
  auto dangling = read_picked_file((dir_ / "link.txt").string());
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), "cannot read link.txt");
  // A name that is not UTF-8 becomes "file".
  auto odd = read_picked_file(write("\xff\xfe.png", 1));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "file");
  EXPECT_EQ(odd->mime, "application/octet-stream");
}

}  // namespace
