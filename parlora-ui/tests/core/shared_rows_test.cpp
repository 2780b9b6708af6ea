#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace parlora_ui::testing;
using parlora_ui::explorer::FileKind;
using parlora_ui::state::extract_http_urls;
using parlora_ui::state::shared_size_label;

using Urls = std::vector<std::string>;

TEST(ExtractHttpUrls, StopsAtDelimitersAndDropsTrailingPunctuation) {
  struct Case {
    const char* text;
    Urls urls;
  };
  const Case cases[] = {
      {"see (https://a.example/x) now", {"https://a.example/x"}},
      {"Go to http://b.example.", {"http://b.example"}},
      {"http://c.example/p— and more", {"http://c.example/p"}},
      {"http://c.example/p—q", {"http://c.example/p—q"}},
      {"http://c.example/p\u2014, ok", {"http://c.example/p"}},
      {"bare http:// scheme", {}},
      {"http://x", {"http://x"}},
      {"two: https://one.example/a?b=c, http://two.example!", {"https://one.example/a?b=c", "http://two.example"}},
      {"<http://d.example>'http://e.example'", {"http://d.example", "http://e.example"}},
      {"[link](http://f.example/g]", {"http://f.example/g"}},
      {"nbsp http://g.example\u00a0after", {"http://g.example"}},
      {"httpshttps://h.example", {"https://h.example"}},
      {"http://i.example/\xff\xfe end", {"http://i.example/\xff\xfe"}},
      {"no links at all", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_http_urls(c.text), c.urls) << c.text;
}

TEST(SharedRows, SizeLabels) {
  EXPECT_EQ(shared_size_label(0), "0 B");
  EXPECT_EQ(shared_size_label(1023), "1023 B");
  EXPECT_EQ(shared_size_label(1024), "1 KB");
  EXPECT_EQ(shared_size_label(1025), "2 KB");
  EXPECT_EQ(shared_size_label(1048575), "1024 KB");
  EXPECT_EQ(shared_size_label(1048576), "1.0 MB");
  EXPECT_EQ(shared_size_label(5u * 1048576 + 524288), "5.5 MB");
  EXPECT_FALSE(shared_size_label(UINT64_MAX).empty());
}

TEST(SharedRows, FilesAndLinksByChatOrContact) {
  Message file = msg(1, from(1), "", 1);
  file.attachment = MessageAttachment{"Cat.PNG", "", "data:image/png;base64,AA==", 1025};
  Message running = msg(2, own(), "", 2);
  running.transfer = FileTransferView{"t", "movie", "video/mp4", 10, 5000000, TransferPhase::Sending, {}, {}};
  Message links = msg(3, from(1), "read https://news.example/a/b and http://bare.example", 3);
  Message in_group = msg(4, from(1), "https://group.example/", 4);
  in_group.attachment = MessageAttachment{"g.pdf", "application/pdf", std::nullopt, 1};
  AppState s = AppState::make({contact(1, "Ann")},
                              {direct(1, {file, running, links}), group(9, "Team", {1}, {in_group})}, {}, {});

  const auto files = s.shared_files(std::nullopt, 1);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "Cat.PNG");
  EXPECT_EQ(files[0].kind, FileKind::Image);
  EXPECT_EQ(files[0].meta, "Ann · 10:00 · 2 KB");
  EXPECT_EQ(files[0].data_url, "data:image/png;base64,AA==");
  EXPECT_EQ(files[1].name, "movie");
  EXPECT_EQ(files[1].mime, "video/mp4");
  EXPECT_EQ(files[1].kind, FileKind::Video);
  EXPECT_EQ(files[1].size, 5000000u);
  EXPECT_FALSE(files[1].data_url);

  const auto rows = s.shared_links(std::nullopt, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (parlora_ui::state::SharedLinkRow{"https://news.example/a/b", "news.example", "/a/b", "10:00", "Ann"}));
  EXPECT_EQ(rows[1].host, "bare.example");
  EXPECT_EQ(rows[1].path, "");

  const auto team = s.shared_links(9, 1);  // the chat id wins over the contact id
  ASSERT_EQ(team.size(), 1u);
  EXPECT_EQ(team[0].path, "/");
  EXPECT_EQ(team[0].chat_title, "Team");
  EXPECT_EQ(s.shared_files(9, std::nullopt)[0].kind, FileKind::Pdf);
  EXPECT_TRUE(s.shared_files(77, std::nullopt).empty());
  EXPECT_TRUE(s.shared_links(std::nullopt, std::nullopt).empty());
}
