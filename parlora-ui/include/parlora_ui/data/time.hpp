#pragma once
// The two short texts of a message: its time ("Just now", "5 mins ago",
// "09:05") and its day ("Today", "Monday", "1 January 1970"). Times are
// milliseconds since the Unix epoch read as UTC; "now" is the caller's.
#include <cstdint>
#include <string>
#include <utility>

namespace parlora_ui::data::time {

std::string time_label(std::int64_t timestamp_ms, std::int64_t now_ms);
std::string day_label(std::int64_t timestamp_ms, std::int64_t now_ms);
// ("Just now", "Today") for a timestamp of 0 or below, else both labels.
std::pair<std::string, std::string> format_message_labels(std::int64_t timestamp_ms, std::int64_t now_ms);

}  // namespace parlora_ui::data::time
