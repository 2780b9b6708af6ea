#include "formula_engine/value.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace formula_engine {

namespace {

constexpr std::array<std::string_view, 13> kErrorTexts = {
    "#NULL!", "#REF!", "#NAME?", "#VALUE!", "#DIV/0!", "#N/A", "#NUM!",
    "#ERROR!", "#N/IMPL!", "#SPILL!", "#CALC!", "#CIRC!", "#CANCELLED!"};

char ascii_upper_value(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t days_from_civil_value(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civil_from_days_value(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<std::int32_t>(y + (m <= 2)), m, d};
}

constexpr std::int64_t kEpochDays = -25569;  // 1899-12-30 counted from 1970-01-01

std::string fraction_digits_value(std::uint32_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

std::string time_text_value(TimeOfDay t) {
  return fmt::format("{:02}:{:02}:{:02}{}", t.hour, t.minute, t.second, fraction_digits_value(t.nanosecond));
}

std::string date_text_value(Date d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

}  // namespace

std::string_view error_code_text(ErrorCode code) { return kErrorTexts[static_cast<std::size_t>(code)]; }

std::optional<ErrorCode> error_code_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kErrorTexts.size(); ++i) {
    const auto t = kErrorTexts[i];
    if (t.size() != text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < t.size() && same; ++k) same = ascii_upper_value(text[k]) == t[k];
    if (same) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

bool Value::is_numeric() const {
  switch (kind()) {
    case ValueKind::Integer:
    case ValueKind::Number:
    case ValueKind::Date:
    case ValueKind::DateTime:
    case ValueKind::Time:
    case ValueKind::Duration: return true;
    default: return false;
  }
}

double Value::number() const {
  switch (kind()) {
    case ValueKind::Integer: return static_cast<double>(as_integer());
    case ValueKind::Number: return as_double();
    case ValueKind::Date: return static_cast<double>(date_to_serial(as_date()));
    case ValueKind::DateTime:
      return static_cast<double>(date_to_serial(as_date_time().date)) + time_to_fraction(as_date_time().time);
    case ValueKind::Time: return time_to_fraction(as_time());
    case ValueKind::Duration: return static_cast<double>(as_duration().nanoseconds) / 86400e9;
    default: return 0;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == ValueKind::Array) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (!x || !y) return x == y;
    return *x == *y;
  }
  return a.v_ == b.v_;
}

std::int64_t date_to_serial(Date d) {
  return days_from_civil_value(d.year, d.month, d.day) - kEpochDays;
}

Date serial_to_date(std::int64_t days) { return civil_from_days_value(days + kEpochDays); }

TimeOfDay fraction_to_time(double fraction) {
  double f = fraction - std::floor(fraction);
  auto ms = static_cast<std::int64_t>(std::llround(f * 86400000.0));
  if (ms >= 86400000) ms = 0;
  TimeOfDay t;
  t.hour = static_cast<std::uint32_t>(ms / 3600000);
  t.minute = static_cast<std::uint32_t>(ms / 60000 % 60);
  t.second = static_cast<std::uint32_t>(ms / 1000 % 60);
  t.nanosecond = static_cast<std::uint32_t>(ms % 1000) * 1000000;
  return t;
}

double time_to_fraction(TimeOfDay t) {
  const double secs = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
  return secs / 86400.0;
}

bool valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::uint32_t max = kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) max = 29;
  return day <= max;
}

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == std::floor(x) && std::fabs(x) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(x));
  // Shortest round-trip digits in plain notation; 1e308 takes 309 digits.
  std::array<char, 400> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

std::string value_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return fmt::format("{}", v.as_integer());
    case ValueKind::Number: return number_text(v.as_double());
    case ValueKind::Text: return v.as_text();
    case ValueKind::Boolean: return v.as_bool() ? "TRUE" : "FALSE";
    case ValueKind::Array: return "#ARRAY!";
    case ValueKind::Date: return date_text_value(v.as_date());
    case ValueKind::DateTime:
      return date_text_value(v.as_date_time().date) + " " + time_text_value(v.as_date_time().time);
    case ValueKind::Time: return time_text_value(v.as_time());
    case ValueKind::Duration: {
      std::int64_t n = v.as_duration().nanoseconds;
      if (n == 0) return "P0D";
      std::string out = n < 0 ? "-" : "";
      // The magnitude of the most negative span still fits once split.
      const std::uint64_t mag = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
      out += fmt::format("PT{}", mag / 1000000000);
      if (auto frac = mag % 1000000000) {
        std::string digits = fmt::format("{:09}", frac);
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
      }
      return out + "S";
    }
    case ValueKind::Empty:
    case ValueKind::Pending: return {};
    case ValueKind::Error: return std::string(error_code_text(v.error()));
  }
  return {};
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  auto word = [&](std::string_view w) {
    if (t.size() != w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (ascii_upper_value(t[i]) != w[i]) return false;
    return true;
  };
  if (word("INF") || word("INFINITY"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (word("NAN")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double out = 0;
  // from_chars takes no leading "+"; the sign was taken off above.
  auto r = std::from_chars(t.data(), t.data() + t.size(), out, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as strtod does.
    bool tiny = false;
    auto epos = t.find_first_of("eE");
    if (epos != std::string_view::npos && epos + 1 < t.size() && t[epos + 1] == '-') tiny = true;
    out = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  return negative ? -out : out;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // from_chars reads the "-" itself, so the digits after it are checked here.
  const std::size_t start = (!t.empty() && t[0] == '-' && text[0] != '+') ? 1 : 0;
  if (t.size() == start) return std::nullopt;
  for (std::size_t i = start; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  std::int64_t out = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return out;
}

}  // namespace formula_engine
