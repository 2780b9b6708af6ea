#include <gtest/gtest.h>

#include <set>
#include <string>

#include "parlora_ui/components/icon.hpp"

using parlora_ui::IconKind;
using parlora_ui::kIconKindCount;
using parlora_ui::components::material_path;

TEST(IconTable, EveryKindHasPathDataAndOnlySharedPairsRepeat) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kIconKindCount; ++i) {
    const std::string_view d = material_path(static_cast<IconKind>(i));
    ASSERT_FALSE(d.empty()) << i;
    EXPECT_TRUE(d.front() == 'M' || d.front() == 'm') << i;
    EXPECT_EQ(d.find_first_not_of("MmLlHhVvCcSsQqTtAaZz0123456789.,-+e "), std::string_view::npos) << i;
    seen.insert(d);
  }
  EXPECT_EQ(seen.size(), kIconKindCount - 4);
  EXPECT_EQ(material_path(IconKind::Call), material_path(IconKind::Phone));
  EXPECT_EQ(material_path(IconKind::Sync), material_path(IconKind::Recalculate));
  EXPECT_EQ(material_path(IconKind::CallMade), material_path(IconKind::Arrow));
  EXPECT_EQ(material_path(IconKind::Description), material_path(IconKind::Export));
}

TEST(IconTable, MergedGlyphsStartEachLaterPathAbsolutely) {
  // The circle of "category" becomes two arcs; the later paths of both
  // merged glyphs begin with an absolute move.
  const std::string category(material_path(IconKind::Category));
  EXPECT_NE(category.find("M13 17.5a4.5 4.5 0 1 0 9 0a4.5 4.5 0 1 0 -9 0z"), std::string::npos) << category;
  EXPECT_NE(category.find("zM3 13.5"), std::string::npos) << category;
  const std::string zoom(material_path(IconKind::ZoomIn));
  EXPECT_NE(zoom.find("zM12 10h-2v2H9v-2H7V9h2V7h1v2h2v1z"), std::string::npos) << zoom;
}
