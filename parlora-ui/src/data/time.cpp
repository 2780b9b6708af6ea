#include "parlora_ui/data/time.hpp"

#include <array>
#include <cstdio>
#include <limits>

namespace parlora_ui::data::time {
namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kDay = 86400000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

constexpr std::array<const char*, 7> kWeekdays = {"Thursday", "Friday",  "Saturday", "Sunday",
                                                  "Monday",   "Tuesday", "Wednesday"};
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// Day number since 1970-01-01 to a proleptic Gregorian date.
struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::string time_label(std::int64_t timestamp_ms, std::int64_t now_ms) {
  if (timestamp_ms <= 0) return "Just now";
  const std::int64_t d = saturating_sub(now_ms, timestamp_ms);
  if (d < kMinute) return "Just now";
  if (d < 2 * kMinute) return "1 min ago";
  if (d < kHour) return std::to_string(d / kMinute) + " mins ago";
  const std::int64_t m = (timestamp_ms / kMinute) % 1440;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(m / 60), static_cast<int>(m % 60));
  return buf;
}

std::string day_label(std::int64_t timestamp_ms, std::int64_t now_ms) {
  if (timestamp_ms <= 0) return "Today";
  const std::int64_t day = timestamp_ms / kDay;
  const std::int64_t today = floor_div(now_ms, kDay);
  const std::int64_t diff = today - day;  // both fit well inside 64 bits
  if (diff == 0) return "Today";
  if (diff == 1) return "Yesterday";
  if (diff >= 2 && diff <= 6) return kWeekdays[static_cast<std::size_t>(day % 7)];
  const Civil c = civil_from_days(day);
  return std::to_string(c.day) + " " + kMonths[c.month - 1] + " " + std::to_string(c.year);
}

std::pair<std::string, std::string> format_message_labels(std::int64_t timestamp_ms, std::int64_t now_ms) {
  if (timestamp_ms <= 0) return {"Just now", "Today"};
  return {time_label(timestamp_ms, now_ms), day_label(timestamp_ms, now_ms)};
}

}  // namespace parlora_ui::data::time
