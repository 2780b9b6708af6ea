// The new-file kinds the drive's dialog offers: their order, texts,
// extensions, icons and blank bytes, and a kind whose blank cannot be made.
#include <gtest/gtest.h>

#include "office/blank.hpp"
#include "office_ui/new_file_kinds.hpp"

namespace {

struct Expected {
  const char* key;
  const char* label;
  const char* description;
  const char* extension;
  int icon;
};

constexpr Expected kKinds[] = {
    {"text", "Text", "Plain text (.txt)", ".txt", 53},        {"markdown", "Markdown", "Markdown (.md)", ".md", 28},
    {"word", "Word", "Document (.docx)", ".docx", 53},        {"sheet", "Spreadsheet", "Workbook (.xlsx)", ".xlsx", 31},
    {"slides", "Slides", "Presentation (.pptx)", ".pptx", 30}, {"notes", "Notes", "Notebook (.note)", ".note", 16},
};

}  // namespace

TEST(NewFileKinds, SixKindsInOrderWithTheirBlankFiles) {
  const auto kinds = office_ui::office_new_file_kinds();
  ASSERT_EQ(kinds.size(), std::size(kKinds));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& k = kinds[i];
    const auto& e = kKinds[i];
    EXPECT_EQ(k.key, e.key);
    EXPECT_EQ(k.label, e.label) << e.key;
    EXPECT_EQ(k.description, e.description) << e.key;
    EXPECT_EQ(k.extension, e.extension) << e.key;
    EXPECT_EQ(static_cast<int>(k.icon), e.icon) << e.key;
    EXPECT_EQ(k.template_bytes, *office::blank::blank_file_bytes(e.key)) << e.key;
  }
  EXPECT_TRUE(kinds[0].template_bytes.empty());
  EXPECT_FALSE(kinds[2].template_bytes.empty());
}

TEST(NewFileKinds, AKindWhoseBlankFailsStaysWithNoBytes) {
  const auto kinds = office_ui::office_new_file_kinds_from(
      [](std::string_view key) -> std::expected<std::vector<std::uint8_t>, office::blank::BlankError> {
        if (key == "slides") return std::unexpected(office::blank::BlankError{"zip: out of space"});
        return std::vector<std::uint8_t>(key.begin(), key.end());
      });
  ASSERT_EQ(kinds.size(), 6u);
  EXPECT_EQ(kinds[4].key, "slides");
  EXPECT_TRUE(kinds[4].template_bytes.empty());
  EXPECT_EQ(std::string(kinds[5].template_bytes.begin(), kinds[5].template_bytes.end()), "notes");
}
