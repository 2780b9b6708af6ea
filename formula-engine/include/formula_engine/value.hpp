#pragma once
// The values a cell holds and a formula computes: twelve kinds, in the order
// the workbook core numbers them. A value is small and copied freely; an
// array shares its block.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace formula_engine {

// The error codes a cell can hold; the text of each is its bare code.
enum class ErrorCode : std::uint8_t {
  Null, Ref, Name, Value, Div0, NA, Num, Error, NImpl, Spill, Calc, Circ, Cancelled
};

std::string_view error_code_text(ErrorCode code);
// The code a text names exactly, letters in any case ("#n/a" is #N/A).
std::optional<ErrorCode> error_code_from_text(std::string_view text);

struct Date {
  std::int32_t year = 1899;
  std::uint32_t month = 12;
  std::uint32_t day = 30;
  friend bool operator==(const Date&, const Date&) = default;
};

struct TimeOfDay {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct DateTime {
  Date date;
  TimeOfDay time;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A signed span of time in nanoseconds.
struct Duration {
  std::int64_t nanoseconds = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct CellError {
  ErrorCode code = ErrorCode::Value;
  friend bool operator==(const CellError&, const CellError&) = default;
};

class Value;
// Rows of values, all of one length.
using Array = std::vector<std::vector<Value>>;
using ArrayRef = std::shared_ptr<const Array>;

enum class ValueKind : std::uint8_t {
  Integer, Number, Text, Boolean, Array, Date, DateTime, Time, Duration, Empty, Pending, Error
};

class Value {
 public:
  using Storage = std::variant<std::int64_t, double, std::string, bool, ArrayRef, Date, DateTime, TimeOfDay,
                               Duration, Empty, Pending, CellError>;

  Value() : v_(Empty{}) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  Value(ArrayRef a) : v_(std::move(a)) {}
  Value(Date d) : v_(d) {}
  Value(DateTime d) : v_(d) {}
  Value(TimeOfDay t) : v_(t) {}
  Value(Duration d) : v_(d) {}
  Value(Empty e) : v_(e) {}
  Value(Pending p) : v_(p) {}
  Value(CellError e) : v_(e) {}
  Value(ErrorCode c) : v_(CellError{c}) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_empty() const { return kind() == ValueKind::Empty; }
  bool is_error() const { return kind() == ValueKind::Error; }
  bool is_text() const { return kind() == ValueKind::Text; }
  bool is_bool() const { return kind() == ValueKind::Boolean; }
  // Integer, number, or one of the calendar kinds, which count as serials.
  bool is_numeric() const;

  std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  const ArrayRef& as_array() const { return std::get<ArrayRef>(v_); }
  Date as_date() const { return std::get<Date>(v_); }
  DateTime as_date_time() const { return std::get<DateTime>(v_); }
  TimeOfDay as_time() const { return std::get<TimeOfDay>(v_); }
  Duration as_duration() const { return std::get<Duration>(v_); }
  ErrorCode error() const { return std::get<CellError>(v_).code; }
  // The serial number (days since 1899-12-30) of a numeric kind.
  double number() const;

  const Storage& storage() const { return v_; }
  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage v_;
};

// Days from 1899-12-30 to the date (negative before it).
std::int64_t date_to_serial(Date d);
Date serial_to_date(std::int64_t days);
// A day fraction as a time of day, rounded to the nearest millisecond
// (serials carry no finer time).
TimeOfDay fraction_to_time(double fraction);
double time_to_fraction(TimeOfDay t);
// Whether the year, month and day name a real calendar date.
bool valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day);

// The shortest decimal text that reads back as x, never with an exponent;
// integral values below 1e15 without a point; "NaN", "inf", "-inf".
std::string number_text(double x);
// A value's text form: numbers as above, booleans TRUE/FALSE, dates
// YYYY-MM-DD, times HH:MM:SS[.fff], durations PT<seconds>S, errors their
// code, arrays #ARRAY!, empty and pending the empty text.
std::string value_text(const Value& v);

// Whether the whole text is a decimal floating-point literal (optional sign,
// digits with an optional point and fraction or a point and digits, an
// optional exponent; also inf, infinity and nan in any case), with nothing
// around it.
std::optional<double> parse_decimal(std::string_view text);
// Optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace formula_engine
