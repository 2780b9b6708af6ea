#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine_impl.hpp"

namespace formula_engine {

namespace {

bool space_ev(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Texts compare as the reference programs compare them: by the Unicode
// collation, without letter case but with accents ("é" after "e" and
// before "f", symbols before digits before letters, "ß" no "ss"). One
// collator per thread, as a collator is no object to share.
const icu::Collator* collator_ev() {
  thread_local const std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  return collator.get();
}

// Without a collator (no ICU data), by the case-folded bytes.
std::string fold_ev(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Class order of mixed comparisons: numbers, texts, booleans; empty takes
// the class of the other side.
int class_ev(const Value& v) { return v.is_text() ? 1 : 0; }

// Whether x is a whole number a double holds exactly.
bool exact_integer_ev(double x) { return x <= 9007199254740992.0 && x == std::floor(x); }

// Equality within the last few bits, as the reference programs compare and
// cancel: 0.1 + 0.2 equals 0.3, and 0.3 - 0.1 - 0.2 is 0; whole numbers
// that are exact compare exactly (1E+15+1 is no 1E+15).
bool approx_equal_ev(double a, double b) {
  if (a == b) return true;
  if (a == 0 || b == 0) return false;
  const double d = std::fabs(a - b);
  if (!std::isfinite(d)) return false;
  const double x = std::fabs(a), y = std::fabs(b);
  if (exact_integer_ev(d) && exact_integer_ev(x) && exact_integer_ev(y)) return false;
  constexpr double e48 = 1.0 / (16777216.0 * 16777216.0);
  return d < x * e48 && d < y * e48;
}

}  // namespace

int compare_texts(std::string_view a, std::string_view b) {
  if (const icu::Collator* c = collator_ev()) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        c->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                       icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    if (U_SUCCESS(status)) return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }
  const std::string x = fold_ev(a), y = fold_ev(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

std::string text_key(std::string_view s) {
  if (const icu::Collator* c = collator_ev()) {
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    const std::int32_t n = c->getSortKey(u, nullptr, 0);
    std::string key(static_cast<std::size_t>(n), '\0');
    c->getSortKey(u, reinterpret_cast<std::uint8_t*>(key.data()), n);
    return key;
  }
  return fold_ev(s);
}

double round_noise(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  const double a = std::fabs(x);
  // Above 2^41 a double keeps too few fraction bits for noise to matter,
  // and 15 digits would change the number: MOD(1E+15,7) is 6.
  if (a > 2199023255552.0 || a == std::floor(a)) return x;
  // A fraction of up to 11 bits (a half, an eighth, ...) is exact.
  int e = 0;
  const double m = std::frexp(a, &e);
  const auto significand = static_cast<std::uint64_t>(std::ldexp(m, 53));
  if (53 - e - std::countr_zero(significand) <= 11) return x;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", x);
  return std::strtod(buf, nullptr);
}

std::optional<double> text_to_number(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && space_ev(text[a])) ++a;
  while (b > a && space_ev(text[b - 1])) --b;
  std::string_view t = text.substr(a, b - a);
  if (t.empty()) return std::nullopt;
  // Words such as inf and nan are no numbers inside a formula.
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E') continue;
    if (c == '%' && i + 1 == t.size()) continue;
    return std::nullopt;
  }
  if (t.back() == '%') {
    auto v = parse_decimal(t.substr(0, t.size() - 1));
    if (!v) return std::nullopt;
    return *v / 100;
  }
  return parse_decimal(t);
}

// Beyond a plain number, what the reference programs read in a text:
// thousands grouped by commas, a leading "$", an ISO date, a time of day.
std::optional<double> text_as_number(std::string_view raw) {
  if (auto n = text_to_number(raw)) return n;
  std::string t;
  for (char c : raw)
    if (c != ' ') t += c;
  if (t.empty()) return std::nullopt;
  if (t[0] == '$') t.erase(0, 1);
  if (t.find(',') != std::string::npos) {
    const auto point = t.find('.');
    const std::string whole = t.substr(0, point);
    std::string digits;
    std::size_t group = 0;
    bool ok = true;
    for (std::size_t i = whole.size(); i-- > 0;) {
      if (whole[i] == ',') {
        ok = ok && group == 3;
        group = 0;
        continue;
      }
      ++group;
      digits.insert(digits.begin(), whole[i]);
    }
    if (!ok) return std::nullopt;
    t = digits + (point == std::string::npos ? "" : t.substr(point));
  }
  if (auto n = text_to_number(t)) return n;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char tail = 0;
  if (t.size() <= 10 && t.find('-') == 4 && std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) == 3 &&
      valid_date(y, static_cast<std::uint32_t>(mo), static_cast<std::uint32_t>(d)))
    return static_cast<double>(date_to_serial(Date{y, static_cast<std::uint32_t>(mo), static_cast<std::uint32_t>(d)}));
  const int got = std::sscanf(t.c_str(), "%d:%d:%d%c", &h, &mi, &se, &tail);
  if ((got == 2 || got == 3) && h >= 0 && mi >= 0 && mi < 60 && se >= 0 && se < 60)
    return (h * 3600.0 + mi * 60.0 + se) / 86400.0;
  return std::nullopt;
}

Value coerce_number(const Value& v, double& out) {
  switch (v.kind()) {
    case ValueKind::Error: return v;
    case ValueKind::Boolean: out = v.as_bool() ? 1 : 0; return Value(true);
    case ValueKind::Empty:
    case ValueKind::Pending: out = 0; return Value(true);
    case ValueKind::Text: {
      // A text takes part as the number VALUE reads in it: "5%", "$5",
      // "1,000", "2024-01-15", "12:30".
      auto n = text_as_number(v.as_text());
      if (!n) return Value(ErrorCode::Value);
      out = *n;
      return Value(true);
    }
    case ValueKind::Array: {
      const auto& a = v.as_array();
      if (!a || a->empty() || (*a)[0].empty()) return Value(ErrorCode::Value);
      return coerce_number((*a)[0][0], out);
    }
    default: out = v.number(); return Value(true);
  }
}

std::string number_to_formula_text(double x) {
  if (std::isnan(x) || std::isinf(x)) return number_text(x);
  // Whole numbers that a double holds exactly are written out; others
  // with 15 significant digits, in E notation from 1E+015 and to 1E-015.
  if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0) return number_text(x);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", x);
  std::string s = buf;
  const auto e = s.find('e');
  const int exp = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] >= '0' && s[i] <= '9') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const std::string sign = x < 0 ? "-" : "";
  if (exp >= 15 || exp <= -15) {
    std::string mant = digits.substr(0, 1);
    if (digits.size() > 1) mant += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "E%c%03d", exp < 0 ? '-' : '+', std::abs(exp));
    return sign + mant + ebuf;
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  const auto whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0');
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string coerce_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Text: return v.as_text();
    // Booleans are the numbers 1 and 0 to the reference programs, in texts too.
    case ValueKind::Boolean: return v.as_bool() ? "1" : "0";
    case ValueKind::Empty:
    case ValueKind::Pending: return {};
    case ValueKind::Error: return std::string(error_code_text(v.error()));
    case ValueKind::Array: {
      const auto& a = v.as_array();
      if (!a || a->empty() || (*a)[0].empty()) return {};
      return coerce_text((*a)[0][0]);
    }
    default: return number_to_formula_text(v.number());
  }
}

int compare_values(const Value& a0, const Value& b0) {
  // Two numbers, the common case, compare without copying either value.
  const auto plain = [](ValueKind k) { return k == ValueKind::Number || k == ValueKind::Integer; };
  if (plain(a0.kind()) && plain(b0.kind())) {
    const double x = a0.number(), y = b0.number();
    if (approx_equal_ev(x, y)) return 0;
    return x < y ? -1 : 1;
  }
  Value a = a0, b = b0;
  const bool ae = a.is_empty() || a.kind() == ValueKind::Pending;
  const bool be = b.is_empty() || b.kind() == ValueKind::Pending;
  if (ae && be) return 0;
  if (ae) a = b.is_text() ? Value(std::string()) : Value(0.0);
  if (be) b = a.is_text() ? Value(std::string()) : Value(0.0);
  const int ca = class_ev(a), cb = class_ev(b);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 1) return compare_texts(a.as_text(), b.as_text());
  const double x = a.is_bool() ? (a.as_bool() ? 1 : 0) : a.number();
  const double y = b.is_bool() ? (b.as_bool() ? 1 : 0) : b.number();
  if (approx_equal_ev(x, y)) return 0;
  return x < y ? -1 : 1;
}

Value arithmetic(Op op, const Value& a, const Value& b) {
  if (a.is_error()) return a;
  if (op == Op::Concat) {
    if (b.is_error()) return b;
    return Value(coerce_text(a) + coerce_text(b));
  }
  if (op >= Op::Eq && op <= Op::Ge) {
    if (b.is_error()) return b;
    const int c = compare_values(a, b);
    switch (op) {
      case Op::Eq: return Value(c == 0);
      case Op::Ne: return Value(c != 0);
      case Op::Lt: return Value(c < 0);
      case Op::Le: return Value(c <= 0);
      case Op::Gt: return Value(c > 0);
      default: return Value(c >= 0);
    }
  }
  double x = 0, y = 0;
  if (auto r = coerce_number(a, x); r.is_error()) return r;
  if (auto r = coerce_number(b, y); r.is_error()) return r;
  double z = 0;
  switch (op) {
    case Op::Add: z = (((x < 0 && y > 0) || (x > 0 && y < 0)) && approx_equal_ev(x, -y)) ? 0.0 : x + y; break;
    case Op::Sub: z = (((x < 0 && y < 0) || (x > 0 && y > 0)) && approx_equal_ev(x, y)) ? 0.0 : x - y; break;
    case Op::Mul: z = x * y; break;
    case Op::Div:
      if (y == 0) return Value(ErrorCode::Div0);
      z = x / y;
      break;
    case Op::Pow:
      if (x == 0 && y == 0) return Value(1.0);
      if (x == 0 && y < 0) return Value(ErrorCode::Num);
      if (x < 0 && y != std::floor(y)) {
        // An odd root of a negative number is real: (-8)^(1/3) is -2.
        const double inv = 1 / y;
        const double odd = std::round(inv);
        if (std::fabs(inv - odd) < 1e-10 && std::fmod(std::fabs(odd), 2.0) == 1.0) {
          z = -std::pow(-x, y);
          break;
        }
        return Value(ErrorCode::Num);
      }
      z = std::pow(x, y);
      break;
    default: return Value(ErrorCode::Value);
  }
  if (std::isnan(z) || std::isinf(z)) return Value(ErrorCode::Num);
  return Value(z);
}

Value Evaluator::cell_value(std::int32_t sheet, std::uint32_t row, std::uint32_t col) const {
  const Cell* c = wb_.cell(sheet, row, col);
  if (!c) return Value();
  return c->value;
}

std::optional<RangeArg> Evaluator::resolve(const Reference& r) const {
  if (r.sheet_id < 0) return std::nullopt;
  return RangeArg{r.sheet_id, r.row1, r.col1, r.row2, r.col2};
}

std::optional<RangeArg> Evaluator::range(std::uint32_t i) {
  const Node* n = &f_.nodes[i];
  while (n->kind == NodeKind::Paren) n = &f_.nodes[n->kids[0]];
  if (n->kind != NodeKind::Ref) return std::nullopt;
  return resolve(f_.refs[static_cast<std::size_t>(n->ref)]);
}

Value Evaluator::chain(const Node& n) {
  Value acc = scalar(n.kids[0]);
  for (std::size_t k = 1; k < n.kids.size(); ++k) {
    Value rhs = scalar(n.kids[k]);
    acc = arithmetic(n.ops[k - 1], acc, rhs);
  }
  return acc;
}

Value Evaluator::call(const Node& n) {
  // The name is looked up once per formula; a name the library lacks is
  // looked up again, which costs a hash lookup of a rare formula.
  auto fn = reinterpret_cast<Builtin>(const_cast<void*>(n.builtin));
  if (!fn) {
    fn = find_builtin(n.text);
    if (!fn) return Value(ErrorCode::Name);
    n.builtin = reinterpret_cast<const void*>(fn);
  }
  return fn(*this, n);
}

Value Evaluator::scalar(std::uint32_t i) {
  const Node& n = f_.nodes[i];
  switch (n.kind) {
    case NodeKind::Number: return Value(n.number);
    case NodeKind::Text: return Value(n.text);
    case NodeKind::Boolean: return Value(n.boolean);
    case NodeKind::Error: return Value(n.error);
    case NodeKind::Missing: return Value();
    case NodeKind::Name: return Value(ErrorCode::Name);
    case NodeKind::Paren: return scalar(n.kids[0]);
    case NodeKind::Chain: return chain(n);
    case NodeKind::Call: return call(n);
    case NodeKind::Unary: {
      Value v = scalar(n.kids[0]);
      if (v.is_error()) return v;
      double x = 0;
      if (auto r = coerce_number(v, x); r.is_error()) return r;
      return Value(n.op == Op::Neg ? -x : x);
    }
    case NodeKind::Percent: {
      Value v = scalar(n.kids[0]);
      double x = 0;
      if (auto r = coerce_number(v, x); r.is_error()) return r;
      return Value(x / 100);
    }
    case NodeKind::Array: {
      auto a = std::make_shared<Array>();
      const std::uint32_t cols = n.cols ? n.cols : 1;
      for (std::size_t k = 0; k < n.kids.size(); ++k) {
        if (k % cols == 0) a->emplace_back();
        a->back().push_back(scalar(n.kids[k]));
      }
      return Value(ArrayRef(std::move(a)));
    }
    case NodeKind::Ref: {
      const Reference& r = f_.refs[static_cast<std::size_t>(n.ref)];
      auto ra = resolve(r);
      if (!ra) return Value(ErrorCode::Ref);
      if (ra->row1 == ra->row2 && ra->col1 == ra->col2) {
        const Cell* c = wb_.ref_cell(r);
        return c ? c->value : Value();
      }
      // Implicit intersection with the formula's own row or column.
      if (ra->col1 == ra->col2 && own_row() >= ra->row1 && own_row() <= ra->row2 && ra->sheet == own_sheet())
        return cell_value(ra->sheet, own_row(), ra->col1);
      if (ra->row1 == ra->row2 && own_col() >= ra->col1 && own_col() <= ra->col2 && ra->sheet == own_sheet())
        return cell_value(ra->sheet, ra->row1, own_col());
      return Value(ErrorCode::Value);
    }
  }
  return Value(ErrorCode::Value);
}

}  // namespace formula_engine
