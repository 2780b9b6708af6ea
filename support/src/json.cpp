/*
 * Holds JSON values as trees, edits them, prints them and parses them back from text. A value
 * pairs a kind tag with a scalar or a heap-held string, item list or member list, and the
 * accessors assert on the tag before touching the payload. Members stay in the order they were
 * added and may repeat a key, which lookup, removal, comparison and sorting each have to allow
 * for. Printing is one recursive template that fills a string or a byte buffer. Parsing is a
 * single forward pass by recursive descent that stops at the first error and stamps values with
 * the line and column where they ended.
 */
#include "support/json.hpp"

#include "support/encoding.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <array>
#include <cstring>
#include <utility>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace support {

std::string JsonError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Non-negative input is stored as UInt, so 5 has the same kind whether it came from a signed or an
// unsigned source. That matters because operator== compares kinds first: 5 stored as Int would not
// equal 5 stored as UInt.
Json::Json(long long v) {
  if (v < 0) {
    kind_ = Kind::Int;
    scalar_.i = v;
  } else {
    kind_ = Kind::UInt;
    scalar_.u = static_cast<std::uint64_t>(v);
  }
}

Json Json::array(std::vector<Json> items) {
  Json j;
  j.kind_ = Kind::Array;
  j.heap_ = std::move(items);
  return j;
}

Json Json::object(std::vector<Member> members) {
  Json j;
  j.kind_ = Kind::Object;
  j.heap_ = std::move(members);
  return j;
}

Json Json::byte_array(std::span<const std::uint8_t> bytes) {
  Json j = array();
  auto& items = j.arr();
  items.reserve(bytes.size());
  // One number per byte, so the bytes 1 and 255 print as [1,255].
  for (std::uint8_t b : bytes) items.emplace_back(static_cast<unsigned>(b));
  return j;
}

bool Json::as_bool() const {
  assert(kind_ == Kind::Bool);
  return scalar_.b;
}

std::uint64_t Json::as_uint() const {
  assert(kind_ == Kind::UInt);
  return scalar_.u;
}

std::int64_t Json::as_int() const {
  // Non-negative numbers are kept as UInt, so a signed read has to accept that kind too, up to the
  // largest value that fits.
  assert(kind_ == Kind::Int || (kind_ == Kind::UInt && scalar_.u <= INT64_MAX));
  return kind_ == Kind::Int ? scalar_.i : static_cast<std::int64_t>(scalar_.u);
}

// Reads a number of whichever kind as a double. Integers beyond 2^53 may be rounded. With asserts
// compiled out, a non-number gives 0.
double Json::as_float() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(scalar_.u);
    case Kind::Int: return static_cast<double>(scalar_.i);
    case Kind::Float: return scalar_.f;
    default: assert(false && "not a number"); return 0;
  }
}

const std::string& Json::as_string() const {
  assert(kind_ == Kind::String);
  return str();
}

std::string Json::take_string() {
  assert(kind_ == Kind::String);
  // The exchange leaves an empty string behind, so the value is still a valid String after its
  // text has been moved out.
  return std::exchange(std::get<std::string>(heap_), std::string());
}

const std::vector<Json>& Json::items() const {
  assert(kind_ == Kind::Array);
  return arr();
}

std::vector<Json>& Json::items() {
  assert(kind_ == Kind::Array);
  return arr();
}

const std::vector<Json::Member>& Json::members() const {
  assert(kind_ == Kind::Object);
  return obj();
}

std::vector<Json::Member>& Json::members() {
  assert(kind_ == Kind::Object);
  return obj();
}

Json& Json::push_back(Json value) {
  // A null value turns into an array on the first append, so a default-made Json can be filled
  // directly; push does the same for objects.
  if (kind_ == Kind::Null) *this = array();
  assert(kind_ == Kind::Array);
  arr().push_back(std::move(value));
  return *this;
}

// Appends without looking for the key, so repeated calls with one key store duplicates. Use set to
// replace instead.
Json& Json::push(std::string key, Json value) {
  if (kind_ == Kind::Null) *this = object();
  assert(kind_ == Kind::Object);
  obj().emplace_back(std::move(key), std::move(value));
  return *this;
}

// Overwrites the first member with this key where it stands, keeping its place in the order; later
// duplicates are left alone. On a null value find returns nullptr, and push then turns the value
// into an object.
Json& Json::set(std::string_view key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return *this;
  }
  return push(std::string(key), std::move(value));
}

// Linear scan in stored order, so the first of several duplicates wins. A value that is not an
// object yields nullptr instead of an assert. The pointer refers into the member vector, so adding
// or erasing members can invalidate it.
const Json* Json::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& m : obj())
    if (m.first == key) return &m.second;
  return nullptr;
}

Json* Json::find(std::string_view key) {
  // Casting const away is sound here because this overload runs on a non-const object.
  return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

bool Json::erase(std::string_view key) {
  if (kind_ != Kind::Object) return false;
  auto& members = obj();
  auto before = members.size();
  // Removes every member with the key, duplicates included, unlike find and set, which stop at the
  // first.
  std::erase_if(members, [&](const Member& m) { return m.first == key; });
  return members.size() != before;
}

std::size_t Json::size() const {
  if (kind_ == Kind::Array) return arr().size();
  if (kind_ == Kind::Object) return obj().size();
  return 0;
}

// Kinds must match before payloads are compared, so UInt 1 differs from Float 1.0. Objects compare
// as ordered lists: {"a":1,"b":2} differs from {"b":2,"a":1} unless both go through sorted()
// first. Source positions play no part.
bool operator==(const Json& a, const Json& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Json::Kind::Null: return true;
    case Json::Kind::Bool: return a.scalar_.b == b.scalar_.b;
    case Json::Kind::UInt: return a.scalar_.u == b.scalar_.u;
    case Json::Kind::Int: return a.scalar_.i == b.scalar_.i;
    case Json::Kind::Float: return a.scalar_.f == b.scalar_.f;
    case Json::Kind::String: return a.str() == b.str();
    case Json::Kind::Array: return a.arr() == b.arr();
    case Json::Kind::Object: return a.obj() == b.obj();
  }
  return false;
}

// Returns a copy with object members ordered by key at all levels, while array items keep their
// order. Arrays and objects are rebuilt from fresh values, so the positions set by the parser are
// not carried over to them.
Json Json::sorted() const {
  if (kind_ == Kind::Array) {
    Json out = array();
    auto& items = out.arr();
    items.reserve(arr().size());
    for (const auto& item : arr()) items.push_back(item.sorted());
    return out;
  }
  if (kind_ == Kind::Object) {
    Json out = object();
    auto& members = out.obj();
    members.reserve(obj().size());
    for (const auto& [k, v] : obj()) members.emplace_back(k, v.sorted());
    // Bytewise order: std::string compares as unsigned char through char_traits.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& x, const Member& y) { return x.first < y.first; });
    return out;
  }
  return *this;
}

// ---------------------------------------------------------------- writing

namespace {

// The printers write into a text or into a byte buffer alike.
struct ByteSink {
  // Held by reference: the buffer belongs to the caller and must outlive the sink.
  std::vector<std::uint8_t>& bytes;
  void push_back(char c) { bytes.push_back(static_cast<std::uint8_t>(c)); }
  void append(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void append(std::size_t n, char c) { bytes.insert(bytes.end(), n, static_cast<std::uint8_t>(c)); }
  ByteSink& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
};

// Writes s in quotes by alternating between a run copied unchanged and one escaped character.
// Bytes from 0x80 up pass through as they are; UTF-8 is not checked here.
template <typename Out>
void append_escaped(Out& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Characters that need no escape are appended a run at a time.
    std::size_t end = i;
    // Eight bytes at a time while none of them needs an escape: long
    // base64 members are written on every send.
    while (end + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy reads the eight bytes without needing them to be aligned.
      std::memcpy(&w, s.data() + end, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      // The top bit of a byte in the result is set when that byte of x is zero. XOR with a
      // repeated character turns matching bytes into zero, which is how quotes and backslashes are
      // found below.
      auto zero_byte = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
      // Flags bytes under 0x20: 0x0A - 0x20 wraps to 0xEA, whose top bit is set, while 0x41 - 0x20
      // gives 0x21. Masking with ~w drops bytes that had the top bit already, such as 0xC3.
      const std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
      // A borrow may also flag a byte above a real hit, so the mask tells that the block holds a
      // stop but not reliably where. The loop below rescans it byte by byte, and also handles a
      // tail shorter than eight.
      if (below_space | zero_byte(w ^ (0x22 * ones)) | zero_byte(w ^ (0x5C * ones))) break;
      end += 8;
    }
    while (end < s.size()) {
      auto d = static_cast<unsigned char>(s[end]);
      if (d < 0x20 || d == '"' || d == '\\') break;
      ++end;
    }
    if (end > i) {
      out.append(s.substr(i, end - i));
      i = end;
      // The run reached the end of the text, so there is no s[i] left to escape.
      if (i == s.size()) break;
    }
    const char ch = s[i];
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Shortest text that reads back to the same double; integral values keep a
// ".0" so that the float kind survives a round trip.
template <typename Out>
void append_float(Out& out, double v) {
  // JSON has no spelling for infinity or NaN, so these come back as null when read again.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Fixed notation for ordinary magnitudes, exponents for very large or
  // small ones, so that a value prints the same however it was made.
  double mag = std::fabs(v);
  // The test for zero keeps 0 in fixed notation, where it prints as 0.0; without it the
  // small-magnitude test would have to exclude it some other way.
  auto format = (mag >= 1e16 || (mag != 0 && mag < 1e-5)) ? std::chars_format::scientific
                                                           : std::chars_format::fixed;
  // Fixed notation is limited to values below 1e16 and from 1e-5 up, so the shortest text stays
  // far below 64 characters and the error code can be ignored.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, format);
  (void)ec;
  std::string text(buf, end);
  auto e = text.find('e');
  if (e != std::string::npos) {
    // Normalises the exponent: 1e+16 becomes 1.0e16 and 1.5e-07 becomes 1.5e-7. The sign is
    // skipped when zeros are stripped, and the loop leaves at least one digit.
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
    std::size_t digits_at = (!exponent.empty() && exponent[0] == '-') ? 1 : 0;
    while (exponent.size() > digits_at + 1 && exponent[digits_at] == '0')
      exponent.erase(digits_at, 1);
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    text = mantissa + "e" + exponent;
  } else if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  out += text;
}

// About what `write` prints, so that the output is allocated once: a
// megabyte text member would otherwise be copied again as the output grows
// past it.
std::size_t printed_size_guess(const Json& v, int indent, int depth) {
  // Room for a line break plus the indentation of a child: with indent 2 at depth 0 this is 1 + 2
  // * 1 = 3. The result is only an estimate; escapes make strings longer than counted, and the
  // output then grows as usual.
  const std::size_t line = 1 + static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth + 1);
  switch (v.kind()) {
    case Json::Kind::String: return v.as_string().size() + 2;
    case Json::Kind::Array: {
      std::size_t n = 2 + line;
      for (const Json& item : v.items()) n += line + 1 + printed_size_guess(item, indent, depth + 1);
      return n;
    }
    case Json::Kind::Object: {
      std::size_t n = 2 + line;
      // The 5 covers the two quotes around the key, the colon, the space and the comma.
      for (const auto& [key, value] : v.members())
        n += line + key.size() + 5 + printed_size_guess(value, indent, depth + 1);
      return n;
    }
    // A flat allowance for scalars; the longest 64-bit integer takes 20 characters.
    default: return 24;
  }
}

// Recurses through the tree. An indent of 0 selects the compact form, without line breaks or a
// space after the colon; a positive indent puts items on lines of their own, so [1,2] with indent
// 2 becomes a bracket, two lines indented by two spaces, and a closing bracket.
template <typename Out>
void write(Out& out, const Json& v, int indent, int depth) {
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.kind()) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Json::Kind::UInt: out += std::to_string(v.as_uint()); break;
    case Json::Kind::Int: out += std::to_string(v.as_int()); break;
    case Json::Kind::Float: append_float(out, v.as_float()); break;
    case Json::Kind::String: append_escaped(out, v.as_string()); break;
    case Json::Kind::Array: {
      const auto& items = v.items();
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        if (indent > 0) newline(depth + 1);
        write(out, items[i], indent, depth + 1);
      }
      // The closing bracket goes back to the parent's indentation. Empty arrays skip this and
      // print as [] on one line; empty objects do likewise.
      if (indent > 0 && !items.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case Json::Kind::Object: {
      const auto& members = v.members();
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        if (indent > 0) newline(depth + 1);
        append_escaped(out, members[i].first);
        out += indent > 0 ? ": " : ":";
        write(out, members[i].second, indent, depth + 1);
      }
      if (indent > 0 && !members.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string Json::dump() const {
  std::string out;
  write(out, *this, 0, 0);
  return out;
}

std::string Json::dump_pretty(int indent) const {
  std::string out;
  // At least 1, because write treats 0 as compact, and a negative indent would turn into a huge
  // count when cast to size_t.
  indent = indent < 1 ? 1 : indent;
  out.reserve(printed_size_guess(*this, indent, 0));
  write(out, *this, indent, 0);
  return out;
}

// Produces the same text as dump_pretty, written straight into bytes so that no string has to be
// copied over.
std::vector<std::uint8_t> Json::dump_pretty_bytes(int indent) const {
  std::vector<std::uint8_t> bytes;
  indent = indent < 1 ? 1 : indent;
  bytes.reserve(printed_size_guess(*this, indent, 0));
  ByteSink out{bytes};
  write(out, *this, indent, 0);
  return bytes;
}

std::string quote_json_string(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

void append_json_string(std::string& out, std::string_view s) { append_escaped(out, s); }

// ---------------------------------------------------------------- reading

namespace {

// The outermost array or object has depth 1, so 128 nested levels parse and the 129th is refused.
// This bounds the recursion between value, array and object.
constexpr int kMaxDepth = 128;

// Bytes a string copies as they stand: printable ASCII other than the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  // 0x7F counts as plain too. Entries from 0x80 up stay false, which sends those bytes to the
  // UTF-8 check in the parser.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// How many bytes from `at` on a string copies as they stand. Megabyte base64
// texts pass through here: 32 bytes a step where the processor allows.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::size_t plain_run_avx2(const unsigned char* data, std::size_t at,
                                                           std::size_t size) {
  // The target attribute lets this one function use AVX2 while the rest is built for the baseline
  // processor, so the caller must check for support first. It looks at whole 32-byte blocks and
  // leaves a shorter tail to the caller.
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  std::size_t i = at;
  for (; i + 32 <= size; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    // Signed, bytes from 0x80 up count as below the space too.
    const __m256i stop = _mm256_or_si256(_mm256_cmpgt_epi8(space, v),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)));
    // The mask has one bit per byte, the lowest for the first byte, so counting trailing zeros
    // gives the first stop: bit 5 in the second block means a run of 37. The count is undefined
    // for 0, hence the test.
    if (const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(stop)); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask)) - at;
  }
  return i - at;
}
#endif

std::size_t plain_run(const unsigned char* data, std::size_t at, std::size_t size) {
  std::size_t end = at;
#if defined(__x86_64__) && defined(__GNUC__)
  // Static, so the processor is queried once and later calls reuse the answer.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Needs at <= size, or the unsigned difference would wrap. The 64-byte minimum means that the
  // wide path has at least two full blocks to work on; if it stops early, the loops below end at
  // once on the same byte.
  if (avx2 && size - at >= 64) end += plain_run_avx2(data, at, size);
#endif
  while (end + 4 <= size && kPlain[data[end]] && kPlain[data[end + 1]] && kPlain[data[end + 2]] &&
         kPlain[data[end + 3]])
    end += 4;
  while (end < size && kPlain[data[end]]) ++end;
  return end - at;
}

// Recursive-descent parser over a cursor made of pos_, line_ and col_, which must move together.
// The parsing methods start on the first character of their construct and leave the cursor just
// after it; skipping whitespace between constructs is up to run, array and object. Failure is
// returned as an unexpected value and passed up unchanged, dropping what was built so far.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Json, JsonError> run() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ < text_.size()) return fail_here("trailing characters");
    return v;
  }

 private:
  // Not owned, so the text must outlive the parser. Parsed strings are copies and do not refer to
  // it.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 0;  // column of the last consumed character

  bool eof() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // Does no bounds check, and neither does peek; callers test eof() first.
  char next() {
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      // Columns count bytes, so a two-byte UTF-8 character advances by 2.
      ++col_;
    }
    return c;
  }

  std::unexpected<JsonError> fail(std::string message) const {
    return std::unexpected(JsonError{std::move(message), line_, col_});
  }
  // Errors about the character not yet consumed point at it.
  std::unexpected<JsonError> fail_here(std::string message) {
    // If the offending character is a line break, consuming it moves the report to column 0 of the
    // next line.
    if (!eof()) next();
    return fail(std::move(message));
  }

  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        next();
      else
        break;
    }
  }

  Json positioned(Json v) const {
    v.set_position(line_, col_);
    return v;
  }

  // depth is the number of arrays and objects already open around this value; opening another
  // passes depth + 1.
  std::expected<Json, JsonError> value(int depth) {
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n': return literal("null", Json());
      case 't': return literal("true", Json(true));
      case 'f': return literal("false", Json(false));
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return positioned(Json(std::move(*s)));
      }
      case '[': return array(depth + 1);
      case '{': return object(depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail_here("expected value");
    }
  }

  // Does not look at what follows the word, so "nullx" is accepted here and fails later as
  // trailing characters.
  std::expected<Json, JsonError> literal(std::string_view word, Json v) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != w) return fail_here("expected ident");
      next();
    }
    return positioned(std::move(v));
  }

  // Checks the JSON grammar by hand before converting, since from_chars is more lenient and would
  // take 01, for example.
  std::expected<Json, JsonError> number() {
    std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      next();
    }
    if (eof()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      next();
      if (!eof() && peek() >= '0' && peek() <= '9') return fail_here("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') next();
    } else {
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      next();
      if (eof()) return fail("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') next();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      next();
      if (!eof() && (peek() == '+' || peek() == '-')) next();
      if (eof()) return fail("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') next();
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    // Integers keep their exact value when they fit: 18446744073709551615 becomes UInt, while one
    // more overflows and falls through to the float conversion. Negative numbers below the 64-bit
    // minimum do the same.
    if (!is_float) {
      if (!negative) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        if (ec == std::errc() && p == digits.data() + digits.size()) return positioned(Json(u));
      } else {
        std::int64_t i = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          // An integer cannot hold the sign of -0, so it is kept as a float and prints as -0.0.
          if (i == 0) return positioned(Json(-0.0));
          return positioned(Json(static_cast<long long>(i)));
        }
      }
      // Too large for 64 bits: read as a float, like the integer's value.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      bool tiny = false;
      // from_chars reports overflow and underflow with the same code, so the exponent's sign
      // decides: 1e-400 gives 0.0, while 1e400 fails. d is set by hand because a range error
      // leaves it unchanged.
      if (auto e = digits.find_first_of("eE"); e != std::string_view::npos)
        tiny = digits.size() > e + 1 && digits[e + 1] == '-';
      if (!tiny) return fail("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != digits.data() + digits.size()) {
      return fail("invalid number");
    }
    return positioned(Json(d));
  }

  // Reads exactly four hex digits in either case, shifting in four bits at a time: 00e9 gives
  // 0xE9.
  std::expected<unsigned, JsonError> hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return fail("EOF while parsing a string");
      char c = next();
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return fail("invalid escape");
    }
    return v;
  }

  // Length of the valid UTF-8 sequence starting at text_[pos_], or 0.
  std::size_t utf8_length() const {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text_[pos_ + k]); };
    std::size_t left = text_.size() - pos_;
    unsigned char c = at(0);
    // Tests the remaining length before reading, so a sequence cut off by the end of the text
    // counts as invalid.
    auto cont = [&](std::size_t k) { return k < left && (at(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. Longer
    // forms need extra checks on the second byte.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && at(1) < 0xA0) return 0;  // overlong
      if (c == 0xED && at(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && at(1) < 0x90) return 0;  // overlong
      if (c == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  // Expects the cursor on the opening quote and returns the decoded text without quotes. Object
  // keys come through here as well as string values.
  std::expected<std::string, JsonError> string() {
    next();  // opening quote
    std::string out;
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        next();
        return out;
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        next();
        if (eof()) return fail("EOF while parsing a string");
        char e = next();
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(hi.error());
            unsigned cp = *hi;
            // A low surrogate may only follow a high one, so one standing first is refused, as is
            // a high one without a low partner below.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (eof()) return fail("EOF while parsing a string");
              if (peek() != '\\') return fail_here("unexpected end of hex escape");
              next();
              if (eof()) return fail("EOF while parsing a string");
              if (peek() != 'u') return fail_here("unexpected end of hex escape");
              next();
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            support::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        // A run of plain characters is copied at once: long base64 texts are
        // common and hold no line breaks, so the column moves by the run length.
        const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
        // The current byte is already known to be plain, so the scan starts one further on and the
        // run is at least one byte, which guarantees progress. It also keeps the start within the
        // text size, as plain_run requires.
        const std::size_t end = pos_ + 1 + plain_run(data, pos_ + 1, text_.size());
        out.append(text_.substr(pos_, end - pos_));
        col_ += end - pos_;
        pos_ = end;
        continue;
      }
      std::size_t n = utf8_length();
      if (n == 0) return fail_here("invalid unicode code point");
      for (std::size_t k = 0; k < n; ++k) out.push_back(next());
    }
  }

  std::expected<Json, JsonError> array(int depth) {
    // Tested before the bracket is consumed, so that fail_here points at it.
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    next();  // [
    Json out = Json::array();
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      next();
      return positioned(std::move(out));
    }
    while (true) {
      auto v = value(depth);
      if (!v) return v;
      out.items().push_back(std::move(*v));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      char c = peek();
      if (c == ',') {
        next();
        skip_ws();
        // Without this test the closing bracket would reach value() and be reported as "expected
        // value".
        if (!eof() && peek() == ']') return fail_here("trailing comma");
        continue;
      }
      if (c == ']') {
        next();
        return positioned(std::move(out));
      }
      return fail_here("expected `,` or `]`");
    }
  }

  std::expected<Json, JsonError> object(int depth) {
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    next();  // {
    Json out = Json::object();
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      next();
      return positioned(std::move(out));
    }
    while (true) {
      // Matters after a comma, when the text may have ended since the check before the loop.
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      next();
      skip_ws();
      auto v = value(depth);
      if (!v) return v;
      // Duplicate keys are kept in text order rather than rejected or merged; find then returns
      // the first.
      out.members().emplace_back(std::move(*key), std::move(*v));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      char c = peek();
      if (c == ',') {
        next();
        skip_ws();
        if (!eof() && peek() == '}') return fail_here("trailing comma");
        continue;
      }
      if (c == '}') {
        next();
        return positioned(std::move(out));
      }
      return fail_here("expected `,` or `}`");
    }
  }
};

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text) { return Parser(text).run(); }

}  // namespace support
