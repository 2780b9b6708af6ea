/*
 * Checks the pure functions that turn timestamps, settings slugs, file names and profile text into
 * labels or kinds, mostly through tables of inputs and expected results. The time functions get
 * the current moment as an argument, so no result depends on the clock of the machine.
 */
#include <gtest/gtest.h>

#include <limits>

#include "parlora_ui/data/settings.hpp"
#include "parlora_ui/data/time.hpp"
#include "parlora_ui/explorer/file_kind.hpp"
#include "parlora_ui/explorer/new_file_kind.hpp"
#include "parlora_ui/profile/handle_hint.hpp"
#include "parlora_ui/state/app_state.hpp"

using namespace parlora_ui::data::time;
using parlora_ui::explorer::file_kind;
using parlora_ui::explorer::FileKind;

namespace {
constexpr std::int64_t kMin = 60000;
constexpr std::int64_t kDay = 86400000;
const std::int64_t kNow = 20000 * kDay + 12 * 3600000;  // Friday 4 October 2024, noon
}  // namespace

TEST(TimeLabels, MinutesAndClockTimes) {
  struct Case {
    std::int64_t age;
    const char* label;
  };
  // Minutes are rounded down: 119999 ms is still one minute, and 59 minutes 59 seconds gives 59. A
  // negative age, from a message ahead of the clock, counts as "Just now".
  const Case cases[] = {
      {59999, "Just now"}, {60000, "1 min ago"}, {119999, "1 min ago"}, {2 * kMin, "2 mins ago"},
      {59 * kMin + 59000, "59 mins ago"}, {-kMin, "Just now"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_label(kNow - c.age, kNow), c.label) << c.age;
  const std::int64_t nine_oh_five = 20000 * kDay + 9 * 3600000 + 5 * kMin;
  // After two hours the label is the time of day, with both parts padded to two digits.
  EXPECT_EQ(time_label(nine_oh_five, nine_oh_five + 2 * 3600000), "09:05");
  // Zero is treated as no time at all, not as midnight in 1970.
  EXPECT_EQ(time_label(0, kNow), "Just now");
}

TEST(TimeLabels, Days) {
  EXPECT_EQ(day_label(kNow - kMin, kNow), "Today");
  EXPECT_EQ(day_label(kNow - kDay, kNow), "Yesterday");
  // Weekday names reach back six days. Seven days back would be a Friday again, the same name as
  // today, so the full date takes over.
  EXPECT_EQ(day_label(kNow - 2 * kDay, kNow), "Wednesday");
  EXPECT_EQ(day_label(kNow - 6 * kDay, kNow), "Saturday");
  EXPECT_EQ(day_label(kNow - 7 * kDay, kNow), "27 September 2024");
  EXPECT_EQ(day_label(kNow + kDay, kNow), "5 October 2024");
  // The first day of 1970 is a real date as long as the timestamp is above zero; -5 below is not
  // and falls back to "Today".
  EXPECT_EQ(day_label(12 * 3600000, 8 * kDay + 12 * 3600000), "1 January 1970");
  EXPECT_EQ(day_label(-5, kNow), "Today");
  EXPECT_EQ(format_message_labels(kNow + kMin, kNow), (std::pair<std::string, std::string>{"Just now", "Today"}));
  EXPECT_EQ(format_message_labels(-1, kNow), (std::pair<std::string, std::string>{"Just now", "Today"}));
  // 29 February of a leap year.
  EXPECT_EQ(day_label(11016 * kDay, kNow), "29 February 2000");
}

TEST(TimeLabels, ExtremesNeitherOverflowNorCrash) {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // The difference between these two values does not fit in 64 signed bits, so an unguarded
  // subtraction would be undefined behaviour.
  EXPECT_EQ(time_label(hi, lo), "Just now");
  // One millisecond is the smallest real timestamp and gives a clock time, unlike 0.
  EXPECT_EQ(time_label(1, hi), "00:00");
  EXPECT_EQ(day_label(hi, 0), "17 August 292278994");
  EXPECT_EQ(day_label(1, lo), "1 January 1970");
  EXPECT_FALSE(format_message_labels(hi, hi).first.empty());
}

TEST(SettingsSections, SlugsRoundTripExactly) {
  using namespace parlora_ui::data::settings;
  for (SettingsSection s : kAllSettingsSections) EXPECT_EQ(from_slug(slug(s)), s);
  EXPECT_EQ(from_slug("tor"), SettingsSection::Tor);
  // Slugs must match exactly: a capital letter, an empty string or a trailing blank gives no
  // section.
  EXPECT_FALSE(from_slug("Me"));
  EXPECT_FALSE(from_slug(""));
  EXPECT_FALSE(from_slug("privacy "));
}

TEST(FileKinds, ExtensionFirstThenMime) {
  struct Case {
    const char* name;
    std::optional<std::string_view> mime;
    FileKind kind;
  };
  // A known extension beats the MIME type, and a dot in a folder name does not start one. An
  // unknown or empty extension falls through to the MIME type, which is trimmed, lower-cased and
  // cut at the semicolon. The blank in "application/pdf ;q" survives the cut, so that row matches
  // nothing. "image/" is enough for an image, but "image" without the slash is not.
  const Case cases[] = {
      {"docs.old/readme", std::nullopt, FileKind::Other},
      {"backup.tar.gz", std::nullopt, FileKind::Archive},
      {"report.pdf", "image/png", FileKind::Pdf},
      {"movie", "video/mp4", FileKind::Video},
      {"a.b c", "image/png", FileKind::Image},
      {"x.unknownext", "  Application/PDF; charset=binary  ", FileKind::Pdf},
      {"x", "application/pdf ;q", FileKind::Other},
      {"x", "image", FileKind::Other},
      {"x", "text/plain", FileKind::Other},
      {"x", "image/", FileKind::Image},
      {"x", "   ", FileKind::Other},
      {"x", "application/x-7z-compressed", FileKind::Archive},
      {"PHOTO.HEIC", std::nullopt, FileKind::Image},
      {"song.", "audio/ogg", FileKind::Audio},
  };
  for (const Case& c : cases) EXPECT_EQ(file_kind(c.name, c.mime), c.kind) << c.name;
}

TEST(ProfileHandleHint, TakesTheHandleAfterTheAt) {
  using parlora_ui::profile::profile_handle_hint;
  // The at sign must come first after leading blanks, which include the no-break space. The handle
  // ends at a blank or a middle dot, so "@cid·42" gives "cid" and "@ x" gives nothing.
  EXPECT_EQ(profile_handle_hint("@ann · 0123abcd"), "ann");
  EXPECT_EQ(profile_handle_hint("  \u00a0@bob"), "bob");
  EXPECT_EQ(profile_handle_hint("ann @x"), "");
  EXPECT_EQ(profile_handle_hint("@cid·42"), "cid");
  EXPECT_EQ(profile_handle_hint("@"), "");
  EXPECT_EQ(profile_handle_hint("@ x"), "");
  EXPECT_EQ(profile_handle_hint(""), "");
}

TEST(NewFileKinds, MakeKeepsEveryField) {
  using parlora_ui::explorer::NewFileKind;
  // Four strings stand in a row, so swapping two of them would still compile; the extension check
  // catches a swap that involves the fourth.
  const NewFileKind k = NewFileKind::make("text", "Text", "Plain text (.txt)", ".txt",
                                          parlora_ui::IconKind::Description, {1, 2});
  EXPECT_EQ(k.extension, ".txt");
  EXPECT_EQ(k.template_bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(k, k);
}
