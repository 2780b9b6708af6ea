// The built-in function library.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "engine_impl.hpp"

namespace formula_engine {

namespace {

using Args = std::vector<std::uint32_t>;

// Functions here report failure by returning an error value. Where a helper returns a Value beside
// an out parameter, callers test it with is_error() and ignore its content otherwise.
Value err_fn(ErrorCode c) { return Value(c); }

// Booleans are numbers to the reference programs, in ranges too.
bool numberish_fn(const Value& v) { return v.is_numeric() || v.is_bool(); }
// Call it only after numberish_fn has accepted the value.
double num_fn(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.number(); }

// Visits the stored cells of a rectangle, column by column, top to bottom.
template <typename F>
void walk_range_fn(const Evaluator& ev, const RangeArg& r, F&& f) {
  const auto& sh = ev.workbook().sheets[static_cast<std::size_t>(r.sheet)];
  // Without columns, size() - 1 below would wrap around.
  if (sh.cols.empty()) return;
  // Columns are indexed by their own number, so the last one held is size() - 1. The clamp makes a
  // whole-row range cost no more than the columns in use.
  const std::uint32_t last = std::min<std::uint32_t>(r.col2, static_cast<std::uint32_t>(sh.cols.size()) - 1);
  for (std::uint32_t col = r.col1; col <= last; ++col) {
    // The cells are sorted by row, so a binary search finds the first one in the range. Rows
    // without a stored cell are not visited; a caller that cares about blanks must account for
    // them itself.
    const auto& cells = sh.cols[col].walk();
    auto it = std::lower_bound(cells.begin(), cells.end(), r.row1,
                               [](const auto& e, std::uint32_t row) { return e.first < row; });
    for (; it != cells.end() && it->first <= r.row2; ++it)
      if (!f(it->first, col, it->second->value)) return;
  }
}

// As walk_range_fn, but a plain number goes to `num` from the column's
// number array, without a read of its cell; other cells go to `val`.
template <typename N, typename F>
void walk_numbers_fn(const Evaluator& ev, const RangeArg& r, N&& num, F&& val) {
  const auto& sh = ev.workbook().sheets[static_cast<std::size_t>(r.sheet)];
  if (sh.cols.empty()) return;
  const std::uint32_t last = std::min<std::uint32_t>(r.col2, static_cast<std::uint32_t>(sh.cols.size()) - 1);
  for (std::uint32_t col = r.col1; col <= last; ++col) {
    const auto& cells = sh.cols[col].walk();
    // Runs parallel to the cells: the entry at i belongs to cell i. An index is used below, rather
    // than an iterator, because it serves both arrays.
    const auto& nums = sh.cols[col].dense_num;
    auto i = static_cast<std::size_t>(std::lower_bound(cells.begin(), cells.end(), r.row1,
                                                       [](const auto& e, std::uint32_t row) { return e.first < row; }) -
                                      cells.begin());
    for (; i < cells.size() && cells[i].first <= r.row2; ++i) {
      const double x = nums[i];
      // False for NaN alone, which marks a cell that holds no plain number and has to be read
      // itself.
      if (x == x) {
        if (!num(cells[i].first, col, x)) return;
      } else if (!val(cells[i].first, col, cells[i].second->value)) {
        return;
      }
    }
  }
}

// Every value an argument gives: a reference's stored cells (from_ref
// set), an array's elements, or the scalar itself. The visitor returns
// false to stop.
template <typename F>
Value each_value_fn(Evaluator& ev, std::uint32_t node, F&& f) {
  const Node& n = ev.node(node);
  // A parenthesis may wrap a range, as in (A1:B2), so it is tried as one first and read as a
  // scalar when it is none.
  if (n.kind == NodeKind::Ref || n.kind == NodeKind::Paren) {
    if (auto r = ev.range(node)) {
      Value stop;
      walk_range_fn(ev, *r, [&](std::uint32_t, std::uint32_t, const Value& v) {
        // An error returned by the visitor ends the walk and becomes the result; other results are
        // dropped.
        Value res = f(v, true);
        if (res.is_error()) {
          stop = res;
          return false;
        }
        return true;
      });
      return stop;
    }
    // A reference that gives no range is #REF!.
    if (n.kind == NodeKind::Ref) return Value(ErrorCode::Ref);
  }
  Value v = ev.scalar(node);
  if (v.kind() == ValueKind::Array) {
    for (const auto& row : *v.as_array())
      for (const auto& e : row) {
        // Array elements are passed as if they came from cells, so SUM skips the texts in {1,"x"}.
        Value res = f(e, true);
        if (res.is_error()) return res;
      }
    return Value();
  }
  return f(v, false);
}

// The numbers of SUM-like functions: a reference or array gives its
// numeric cells and its errors; a direct argument is coerced.
template <typename F>
Value each_number_arg_fn(Evaluator& ev, std::uint32_t a, F&& f) {
  const NodeKind kind = ev.node(a).kind;
  if (kind == NodeKind::Ref || kind == NodeKind::Paren) {
    // Ranges take the quicker walk over the number arrays; whatever else the argument is goes
    // through each_value_fn below.
    if (auto r = ev.range(a)) {
      Value stop;
      walk_numbers_fn(
          ev, *r,
          [&](std::uint32_t, std::uint32_t, double x) {
            f(x);
            return true;
          },
          [&](std::uint32_t, std::uint32_t, const Value& v) {
            // Stops at the first error in walk order, column by column.
            if (v.is_error()) {
              stop = v;
              return false;
            }
            if (numberish_fn(v)) f(num_fn(v));
            return true;
          });
      return stop;
    }
  }
  return each_value_fn(ev, a, [&](const Value& v, bool from_ref) -> Value {
    if (v.is_error()) return v;
    // Texts and blanks from cells or arrays are passed over, so a cell holding a text adds nothing
    // to SUM.
    if (from_ref) {
      if (numberish_fn(v)) f(num_fn(v));
      return Value();
    }
    // An empty result adds nothing and is not counted, whereas an argument left out goes on to
    // coerce_number and can reach f.
    if (v.is_empty() && ev.node(a).kind != NodeKind::Missing) return Value();
    // A text given directly is refused, unlike one in arithmetic.
    if (v.is_text()) return Value(ErrorCode::Value);
    double x = 0;
    if (auto r = coerce_number(v, x); r.is_error()) return r;
    f(x);
    return Value();
  });
}

template <typename F>
Value each_number_fn(Evaluator& ev, const Node& call, F&& f) {
  // Arguments go from left to right, and the first error ends the function.
  for (auto a : call.kids)
    if (Value res = each_number_arg_fn(ev, a, f); res.is_error()) return res;
  return Value();
}

// The sum of a one-column range that begins at or above its column's
// first cell, read from the column's running sums (see Column::prefix):
// the same additions in the same order as a walk, done once for all such
// ranges. False for a range of another shape; `error` the first error
// cell of the range, which the sum gives instead.
bool top_sum_fn(const Evaluator& ev, const RangeArg& r, double& sum, const Value*& error) {
  if (r.col1 != r.col2) return false;
  const auto& sh = ev.workbook().sheets[static_cast<std::size_t>(r.sheet)];
  error = nullptr;
  sum = 0;
  // A column beyond those held, one without cells, or a range ending above the first cell sums to
  // 0 without an error.
  if (r.col1 >= sh.cols.size()) return true;
  const Column& col = sh.cols[r.col1];
  const auto& cells = col.walk();
  if (cells.empty()) return true;
  // The running sums start at the column's first cell, so a range starting lower would include
  // cells above it. With cells in rows 3, 5 and 9, A1:A5 can use them and A4:A9 cannot.
  if (r.row1 > cells.front().first) return false;
  const auto row_above = [](std::uint32_t row, const auto& e) { return row < e.first; };
  // The number of cells at or above row2: with rows 3, 5 and 9 and row2 = 5 it is 2, and the sum
  // is prefix[1].
  const auto end =
      static_cast<std::size_t>(std::upper_bound(cells.begin(), cells.end(), r.row2, row_above) - cells.begin());
  if (end == 0) return true;
  if (col.prefix.size() < cells.size()) col.prefix.resize(cells.size());
  // Goes on from where an earlier call stopped, so ranges that grow by a row down a column add a
  // cell once instead of adding the column again for each of them.
  double s = col.prefix_valid ? col.prefix[col.prefix_valid - 1] : 0.0;
  for (std::size_t i = col.prefix_valid; i < end; ++i) {
    const double x = col.dense_num[i];
    if (x == x) {
      s += x;
    } else if (const Value& v = cells[i].second->value; v.is_error()) {
      // Records the first error alone. The sums run on past it, since a range ending above the
      // error still needs a sum.
      if (col.prefix_error == Column::kNoError) col.prefix_error = i;
    } else if (numberish_fn(v)) {
      s += num_fn(v);
    }
    col.prefix[i] = s;
  }
  // A shorter range must not cut back what a longer one has already filled.
  col.prefix_valid = std::max(col.prefix_valid, end);
  // An error below the end of this range does not concern it.
  if (col.prefix_error != Column::kNoError && col.prefix_error < end) {
    error = &cells[col.prefix_error].second->value;
    return true;
  }
  sum = col.prefix[end - 1];
  return true;
}

// The number goes to out; the returned Value matters only when it is an error.
Value scalar_number_fn(Evaluator& ev, std::uint32_t node, double& out) {
  Value v = ev.scalar(node);
  return coerce_number(v, out);
}

// Both bounds are inclusive.
bool argc_ok_fn(const Node& call, std::size_t lo, std::size_t hi) {
  return call.kids.size() >= lo && call.kids.size() <= hi;
}

// Turns an overflow or an undefined result into #NUM!, so that no infinity or NaN reaches a cell
// through here.
Value number_or_error_fn(double x) {
  if (std::isnan(x) || std::isinf(x)) return Value(ErrorCode::Num);
  return Value(x);
}

Value sum_fn(Evaluator& ev, const Node& call) {
  double s = 0;
  const auto add = [&](double x) { s += x; };
  for (auto a : call.kids) {
    // While the sum is still zero, a range from the top of a column adds
    // the column's running sum, which is what adding its cells gives.
    const NodeKind kind = ev.node(a).kind;
    // With s not zero the shortcut could change the last bits, because s + (a + b) may round
    // differently from (s + a) + b. The cells are then added one at a time.
    if (s == 0 && (kind == NodeKind::Ref || kind == NodeKind::Paren)) {
      if (auto r = ev.range(a)) {
        double part = 0;
        const Value* error = nullptr;
        if (top_sum_fn(ev, *r, part, error)) {
          // An error in the range replaces the sum, as it would in the cell-by-cell walk.
          if (error) return *error;
          s = part;
          continue;
        }
      }
    }
    if (Value res = each_number_arg_fn(ev, a, add); res.is_error()) return res;
  }
  return number_or_error_fn(s);
}

Value product_fn(Evaluator& ev, const Node& call) {
  double p = 1;
  std::size_t n = 0;
  if (auto r = each_number_fn(ev, call, [&](double x) { p *= x, ++n; }); r.is_error()) return r;
  // Without a single number the product is 0 and not the starting 1.
  return number_or_error_fn(n ? p : 0);
}

Value average_fn(Evaluator& ev, const Node& call) {
  double s = 0;
  std::size_t n = 0;
  if (auto r = each_number_fn(ev, call, [&](double x) { s += x, ++n; }); r.is_error()) return r;
  // No numbers at all gives #DIV/0!, which also covers ranges holding nothing but text.
  if (n == 0) return err_fn(ErrorCode::Div0);
  return number_or_error_fn(s / static_cast<double>(n));
}

Value min_fn(Evaluator& ev, const Node& call) {
  double m = std::numeric_limits<double>::infinity();
  std::size_t n = 0;
  if (auto r = each_number_fn(ev, call, [&](double x) { m = std::min(m, x), ++n; }); r.is_error()) return r;
  // The infinity is just a starting point. n tells whether a number replaced it; otherwise the
  // result is 0.
  return Value(n ? m : 0.0);
}

Value max_fn(Evaluator& ev, const Node& call) {
  double m = -std::numeric_limits<double>::infinity();
  std::size_t n = 0;
  if (auto r = each_number_fn(ev, call, [&](double x) { m = std::max(m, x), ++n; }); r.is_error()) return r;
  // As in min_fn, no numbers gives 0.
  return Value(n ? m : 0.0);
}

Value count_fn(Evaluator& ev, const Node& call) {
  double n = 0;
  for (auto a : call.kids) {
    const NodeKind kind = ev.node(a).kind;
    if (kind == NodeKind::Ref || kind == NodeKind::Paren) {
      if (auto r = ev.range(a)) {
        // Errors do not stop this walk: a cell with an error is simply not counted.
        walk_numbers_fn(
            ev, *r,
            [&](std::uint32_t, std::uint32_t, double) {
              ++n;
              return true;
            },
            [&](std::uint32_t, std::uint32_t, const Value& v) {
              if (numberish_fn(v)) ++n;
              return true;
            });
        continue;
      }
    }
    each_value_fn(ev, a, [&](const Value& v, bool from_ref) -> Value {
      if (numberish_fn(v)) {
        // Numbers and booleans count wherever they come from.
        ++n;
      } else if (!from_ref && ev.node(a).kind != NodeKind::Missing) {
        double x = 0;
        // A text given directly counts when coerce_number accepts it; the same text in a cell does
        // not. Because the visitor returns no error, the result of each_value_fn can be ignored.
        if (!v.is_error() && !v.is_empty() && !coerce_number(v, x).is_error()) ++n;
      }
      return Value();
    });
  }
  return Value(n);
}

Value counta_fn(Evaluator& ev, const Node& call) {
  double n = 0;
  for (auto a : call.kids) {
    if (ev.node(a).kind == NodeKind::Missing) continue;
    each_value_fn(ev, a, [&](const Value& v, bool) -> Value {
      // Errors and empty texts count here, blank and pending cells do not.
      if (!v.is_empty() && v.kind() != ValueKind::Pending) ++n;
      return Value();
    });
  }
  return Value(n);
}

Value countblank_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  auto r = ev.range(call.kids[0]);
  if (!r) {
    Value v = ev.scalar(call.kids[0]);
    if (v.is_error()) return v;
    return Value((v.is_empty() || (v.is_text() && v.as_text().empty())) ? 1.0 : 0.0);
  }
  // The walk meets stored cells only, so blanks are the area less the filled ones: A1:A10 with 3
  // filled cells gives 7. Empty texts count as blank.
  const double area = static_cast<double>(r->row2 - r->row1 + 1) * static_cast<double>(r->col2 - r->col1 + 1);
  double filled = 0;
  walk_range_fn(ev, *r, [&](std::uint32_t, std::uint32_t, const Value& v) {
    if (!(v.is_empty() || (v.is_text() && v.as_text().empty()))) ++filled;
    return true;
  });
  return Value(area - filled);
}

// ------------------------------------------------------------- criteria

std::string fold_fn(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // Folding serves comparison better than lower case does: "Straße" and "STRASSE" both fold to
  // "strasse".
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// "*" any run, "?" one character, "~" escapes; both texts folded already.
bool wildcard_match_fn(std::string_view pat, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice and
  // never recursive.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // Length in bytes of the character at i, read from its first byte and cut to what is left of the
  // text, so a truncated character cannot lead past the end.
  auto char_len = [](std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
  };
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      // First lets the star match nothing. mark is where its run ends, for widening it later.
      star = p++;
      mark = t;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        ++p;
        // Steps over a whole character, so "?" matches "é" although that takes two bytes.
        t += char_len(text, t);
        continue;
      }
      std::size_t pp = p;
      // "~" escapes only "*", "?" and "~"; before another character it stands for itself.
      if (pat[pp] == '~' && pp + 1 < pat.size() && (pat[pp + 1] == '*' || pat[pp + 1] == '?' || pat[pp + 1] == '~'))
        ++pp;
      if (pat[pp] == text[t]) {
        p = pp + 1;
        ++t;
        continue;
      }
    }
    // On a mismatch the latest star takes one more character and matching resumes behind it.
    // "a*bc" on "abbc": the star first takes nothing and "c" meets the second "b", then it takes
    // the first "b" and the rest fits. Without a star there is nothing to retry.
    if (star == std::string_view::npos) return false;
    p = star + 1;
    mark += char_len(text, mark);
    t = mark;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The text is used up; only trailing stars may remain in the pattern.
  return p == pat.size();
}

bool has_wildcards_fn(std::string_view s) { return s.find_first_of("*?~") != std::string_view::npos; }

// A criterion split once by make_criterion_fn and then applied to cell after cell by
// criterion_matches_fn. The kind of the operand decides how cells are compared.
struct Criterion {
  Op op = Op::Eq;
  Value operand;
  std::string text;    // the operand as written, for a text cell that reads the same
  std::string folded;  // a text operand with wildcards, folded
  bool wild = false;
  // "=" alone matches only blank cells and "<>" alone every other one; ""
  // matches blank cells and empty texts both.
  bool blank_only = false;
};

Criterion make_criterion_fn(const Value& c) {
  Criterion k;
  if (!c.is_text()) {
    // A criterion that is no text means "equal to it". An empty criterion cell reads as 0 and a
    // boolean as 1 or 0.
    k.operand = c.is_empty() ? Value(0.0) : c.is_bool() ? Value(c.as_bool() ? 1.0 : 0.0) : c;
    return k;
  }
  std::string_view s = c.as_text();
  // Longer operators first, or "<=5" would read as "<" with the operand "=5".
  if (s.starts_with("<=")) k.op = Op::Le, s.remove_prefix(2);
  else if (s.starts_with(">=")) k.op = Op::Ge, s.remove_prefix(2);
  else if (s.starts_with("<>")) k.op = Op::Ne, s.remove_prefix(2);
  else if (s.starts_with("<")) k.op = Op::Lt, s.remove_prefix(1);
  else if (s.starts_with(">")) k.op = Op::Gt, s.remove_prefix(1);
  else if (s.starts_with("=")) k.op = Op::Eq, s.remove_prefix(1);
  // True when an operator was taken off and nothing followed it, which tells "=" from an empty
  // criterion.
  k.blank_only = s.empty() && s.size() != c.as_text().size();
  if (auto n = text_to_number(s)) {
    k.operand = Value(*n);
    // The spelling is kept beside the number, so "=007" finds the text "007" as well as the number
    // 7.
    k.text = std::string(s);
  } else if (fold_fn(s) == "true" || fold_fn(s) == "false") {
    k.operand = Value(fold_fn(s) == "true" ? 1.0 : 0.0);
  } else if (auto e = error_code_from_text(s)) {
    k.operand = Value(*e);
  } else {
    k.operand = Value(std::string(s));
    k.text = std::string(s);
    // Wildcards have a meaning for equality alone; under "<" or ">" a "*" is an ordinary
    // character.
    k.wild = has_wildcards_fn(s) && (k.op == Op::Eq || k.op == Op::Ne);
    if (k.wild) k.folded = fold_fn(s);
  }
  return k;
}

// Whether a comparison result (negative, zero, positive) satisfies op.
bool comparison_holds_fn(Op op, int c) {
  switch (op) {
    case Op::Eq: return c == 0;
    case Op::Ne: return c != 0;
    case Op::Lt: return c < 0;
    case Op::Le: return c <= 0;
    case Op::Gt: return c > 0;
    // Ge, the one operator left among those make_criterion_fn sets.
    default: return c >= 0;
  }
}

bool criterion_matches_fn(const Criterion& k, const Value& v) {
  const Value& o = k.operand;
  if (o.is_text()) {
    if (k.op == Op::Eq || k.op == Op::Ne) {
      const bool blank = v.is_empty() || v.kind() == ValueKind::Pending;
      bool eq;
      if (k.blank_only) {
        eq = blank;
      } else if (o.as_text().empty()) {
        eq = blank || (v.is_text() && v.as_text().empty());
      } else if (!v.is_text()) {
        // A cell that is no text differs from a text operand, so "<>abc" matches numbers and also
        // blank cells.
        eq = false;
      } else {
        eq = k.wild ? wildcard_match_fn(k.folded, fold_fn(v.as_text())) : compare_texts(v.as_text(), k.text) == 0;
      }
      return k.op == Op::Eq ? eq : !eq;
    }
    // An ordering against a text, such as ">m", looks at text cells alone.
    if (!v.is_text()) return false;
  } else if (o.is_error()) {
    const bool eq = v.is_error() && v.error() == o.error();
    // Errors have no order: "=" and "<>" work against an error operand, the other operators match
    // nothing.
    return k.op == Op::Ne ? !eq : (k.op == Op::Eq && eq);
  } else {
    // A number given as text also matches a text cell of that text.
    if (v.is_text() && !k.text.empty() && (k.op == Op::Eq || k.op == Op::Ne)) {
      const bool eq = compare_texts(v.as_text(), k.text) == 0;
      return k.op == Op::Eq ? eq : !eq;
    }
    // Texts, blanks and errors differ from any number: they match "<>5", and a blank cell does not
    // match "=0".
    if (!numberish_fn(v)) return k.op == Op::Ne;
  }
  return comparison_holds_fn(k.op, compare_values(v, o));
}

// SUMIF, COUNTIF and AVERAGEIF: mode 0 sum, 1 count, 2 average.
Value conditional_fn(Evaluator& ev, const Node& call, int mode) {
  // COUNTIF takes no separate range to add up.
  const std::size_t max_args = mode == 1 ? 2 : 3;
  if (!argc_ok_fn(call, 2, max_args)) return err_fn(ErrorCode::Value);
  auto r = ev.range(call.kids[0]);
  // The first argument must be a range; an array or a single value is refused.
  if (!r) return err_fn(ErrorCode::Value);
  Value c = ev.scalar(call.kids[1]);
  if (c.is_error()) return c;
  const Criterion k = make_criterion_fn(c);
  std::optional<RangeArg> target;
  // A third argument left empty counts as absent, and the criterion range is then summed itself.
  if (call.kids.size() == 3 && ev.node(call.kids[2]).kind != NodeKind::Missing) {
    // Only the top left corner of this range matters below; its size follows the criterion range.
    // SUMIF(A1:A10,">0",C5:C6) adds from C5:C14.
    target = ev.range(call.kids[2]);
    if (!target) return err_fn(ErrorCode::Value);
  }
  double sum = 0, n = 0;
  Value failure;
  // Only stored cells can match, except a criterion that matches empty
  // cells, which also walks the empty ones of the rectangle.
  const bool empty_matches = criterion_matches_fn(k, Value());
  // The target's cells are met in the order of the walk, column by column
  // and down each column, so a cursor into the target column's rows finds
  // them without a search from the top.
  const auto& target_sheet = ev.workbook().sheets[static_cast<std::size_t>(target ? target->sheet : r->sheet)];
  const std::vector<std::pair<std::uint32_t, const Cell*>>* target_cells = nullptr;
  std::uint32_t target_col = 0;
  std::size_t cursor = 0;
  Value target_number;
  // The value beside a criterion cell, or null where none is stored. A plain number is put into
  // target_number, so the pointer holds only until the next call.
  auto target_value = [&](std::uint32_t row, std::uint32_t col) -> const Value* {
    const std::uint32_t trow = target ? target->row1 + (row - r->row1) : row;
    const std::uint32_t tcol = target ? target->col1 + (col - r->col1) : col;
    if (tcol >= target_sheet.cols.size()) return nullptr;
    // A new column needs its own cell list, and the cursor starts at its top.
    if (!target_cells || tcol != target_col) {
      target_cells = &target_sheet.cols[tcol].walk();
      target_col = tcol;
      cursor = 0;
    }
    const auto& cells = *target_cells;
    const auto row_below = [](const auto& e, std::uint32_t rw) { return e.first < rw; };
    // The cursor is already past the wanted row, so it is set anew by a search of the whole
    // column.
    if (cursor > 0 && cells[cursor - 1].first >= trow) {
      cursor = static_cast<std::size_t>(std::lower_bound(cells.begin(), cells.end(), trow, row_below) - cells.begin());
    } else {
      // A few steps down, then a search when the row lies further.
      for (int steps = 0; steps < 8 && cursor < cells.size() && cells[cursor].first < trow; ++steps) ++cursor;
      if (cursor < cells.size() && cells[cursor].first < trow)
        cursor = static_cast<std::size_t>(
            std::lower_bound(cells.begin() + static_cast<std::ptrdiff_t>(cursor), cells.end(), trow, row_below) -
            cells.begin());
    }
    if (cursor < cells.size() && cells[cursor].first == trow) {
      const double x = target_sheet.cols[tcol].dense_num[cursor];
      // A plain number comes from the number array, without reading the cell.
      if (x == x) {
        target_number = x;
        return &target_number;
      }
      return &cells[cursor].second->value;
    }
    return nullptr;
  };
  // Handles one matching cell and returns false to stop the walk, which happens on an error in the
  // target.
  auto take = [&](std::uint32_t row, std::uint32_t col) {
    if (mode == 1) {
      ++n;
      return true;
    }
    const Value* found = target_value(row, col);
    // Nothing stored beside the match: neither the sum nor the count moves, so AVERAGEIF leaves it
    // out.
    if (!found) return true;
    const Value& v = *found;
    if (v.is_error()) {
      failure = v;
      return false;
    }
    // Texts and blanks in the target are passed over without an error.
    if (numberish_fn(v)) sum += num_fn(v), ++n;
    return true;
  };
  // A number against a number criterion, without building values: only
  // numbers too close to tell apart go through the full comparison.
  const bool plain_operand =
      k.operand.kind() == ValueKind::Number || k.operand.kind() == ValueKind::Integer;
  const double od = plain_operand ? k.operand.number() : 0.0;
  auto number_matches = [&](double x) {
    if (!plain_operand) return criterion_matches_fn(k, Value(x));
    // The plain order decides when the gap is at least 1e-13 of one of the numbers. 5 against 3 is
    // clear, while 0.1+0.2 and 0.3 lie about 5.6e-17 apart, below 3e-14, and go to compare_values.
    const double d = std::fabs(x - od);
    int c;
    if (x == od) c = 0;
    else if (d >= std::fabs(x) * 1e-13 || d >= std::fabs(od) * 1e-13) c = x < od ? -1 : 1;
    else c = compare_values(Value(x), k.operand);
    return comparison_holds_fn(k.op, c);
  };
  if (empty_matches && mode != 1 && target) {
    // Blank cells of the criterion range match too, and only the target
    // holds their numbers: the target's cells are walked, each with the
    // criterion cell beside it (or none).
    const auto& crit_sheet = ev.workbook().sheets[static_cast<std::size_t>(r->sheet)];
    // The difference of the rows, not their number: the last target row is row1 + height.
    const std::uint32_t height = r->row2 - r->row1;
    static const std::vector<std::pair<std::uint32_t, const Cell*>> kNone;
    const Value none;
    for (std::uint32_t j = 0; j <= r->col2 - r->col1 && !failure.is_error(); ++j) {
      const std::uint32_t tcol = target->col1 + j, ccol = r->col1 + j;
      // Later columns lie further right still, so nothing is left to visit.
      if (tcol >= target_sheet.cols.size()) break;
      const auto& tcells = target_sheet.cols[tcol].walk();
      const auto& ccells = ccol < crit_sheet.cols.size() ? crit_sheet.cols[ccol].walk() : kNone;
      const auto row_below = [](const auto& e, std::uint32_t rw) { return e.first < rw; };
      // Both lists are sorted by row, so c moves down beside t and the column is read once,
      // without a search per row.
      auto c = std::lower_bound(ccells.begin(), ccells.end(), r->row1, row_below);
      for (auto t = std::lower_bound(tcells.begin(), tcells.end(), target->row1, row_below);
           t != tcells.end() && t->first <= target->row1 + height; ++t) {
        // The criterion row level with this target cell. With A1:A10 and C5 as corners, the cell
        // in row 7 belongs to row 3.
        const std::uint32_t crow = r->row1 + (t->first - target->row1);
        while (c != ccells.end() && c->first < crow) ++c;
        const Value& cv = c != ccells.end() && c->first == crow ? c->second->value : none;
        if (!criterion_matches_fn(k, cv)) continue;
        const Value& v = t->second->value;
        // Only an error beside a matching cell counts, as the match was tested first. It leaves
        // this loop, and the outer loop stops on failure.
        if (v.is_error()) {
          failure = v;
          break;
        }
        if (numberish_fn(v)) sum += num_fn(v), ++n;
      }
    }
  } else if (!empty_matches) {
    // Receives the cells that are no plain numbers; those go to number_matches in the walk below,
    // which builds no Value for the clear cases.
    auto visit = [&](std::uint32_t row, std::uint32_t col, const Value& v) {
      if (!criterion_matches_fn(k, v)) return true;
      return take(row, col);
    };
    walk_numbers_fn(
        ev, *r,
        [&](std::uint32_t row, std::uint32_t col, double x) { return number_matches(x) ? take(row, col) : true; },
        visit);
  } else {
    // Counting empty cells needs the area: every cell not stored matches.
    double stored = 0, stored_match = 0;
    // Counts the stored cells along with the matching ones, since the blanks follow from the
    // difference. SUMIF and AVERAGEIF without a third argument also come here, and a blank adds
    // nothing to them.
    auto visit = [&](std::uint32_t row, std::uint32_t col, const Value& v) {
      ++stored;
      if (!criterion_matches_fn(k, v)) return true;
      ++stored_match;
      return take(row, col);
    };
    walk_numbers_fn(
        ev, *r,
        [&](std::uint32_t row, std::uint32_t col, double x) {
          ++stored;
          if (!number_matches(x)) return true;
          ++stored_match;
          return take(row, col);
        },
        visit);
    if (mode == 1) {
      const double area = static_cast<double>(r->row2 - r->row1 + 1) * static_cast<double>(r->col2 - r->col1 + 1);
      // Matches among the stored cells plus each cell not stored. "<>5" over A1:A10 with 4 stored
      // cells, one of them 5, gives 3 + (10 - 4) = 9.
      n = stored_match + (area - stored);
    }
  }
  // An error met in the target wins over what was summed before it.
  if (failure.is_error()) return failure;
  if (mode == 0) return number_or_error_fn(sum);
  if (mode == 1) return Value(n);
  // Matches without a number beside them cannot give an average.
  if (n == 0) return err_fn(ErrorCode::Div0);
  return number_or_error_fn(sum / n);
}

Value sumif_fn(Evaluator& ev, const Node& call) { return conditional_fn(ev, call, 0); }
Value countif_fn(Evaluator& ev, const Node& call) { return conditional_fn(ev, call, 1); }
Value averageif_fn(Evaluator& ev, const Node& call) { return conditional_fn(ev, call, 2); }

// ------------------------------------------------------------- logic

// A condition: numbers are true when not zero, booleans themselves; texts
// TRUE and FALSE in any case read as booleans, other texts are #VALUE!.
Value truth_fn(const Value& v, bool& out) {
  // The answer goes to out. The returned value is an error or a plain TRUE that just means
  // success, so it must not be taken for the condition.
  switch (v.kind()) {
    case ValueKind::Error: return v;
    case ValueKind::Boolean: out = v.as_bool(); return Value(true);
    case ValueKind::Empty:
    case ValueKind::Pending: out = false; return Value(true);
    case ValueKind::Text: {
      const std::string f = fold_fn(v.as_text());
      if (f == "true" || f == "false") {
        out = f == "true";
        return Value(true);
      }
      // A text that reads as a number counts as that number: "2" is true and "0" is false.
      if (auto n = text_to_number(v.as_text())) {
        out = *n != 0;
        return Value(true);
      }
      return err_fn(ErrorCode::Value);
    }
    case ValueKind::Array: {
      const auto& a = v.as_array();
      // An array is judged by its first element, so one without elements cannot serve as a
      // condition.
      if (!a || a->empty() || (*a)[0].empty()) return err_fn(ErrorCode::Value);
      return truth_fn((*a)[0][0], out);
    }
    default: out = v.number() != 0; return Value(true);
  }
}

Value if_fn(Evaluator& ev, const Node& call) {
  if (!argc_ok_fn(call, 1, 3)) return err_fn(ErrorCode::Value);
  bool c = false;
  if (auto r = truth_fn(ev.scalar(call.kids[0]), c); r.is_error()) return r;
  // Only the chosen branch is evaluated, so an error in the other one does not show.
  if (c) {
    if (call.kids.size() < 2) return Value(true);
    Value v = ev.scalar(call.kids[1]);
    // A branch written but left empty gives 0, while one not written at all gives TRUE or FALSE:
    // IF(0,5,) is 0 and IF(0,5) is FALSE.
    if (ev.node(call.kids[1]).kind == NodeKind::Missing) return Value(0.0);
    return v;
  }
  if (call.kids.size() < 3) return Value(false);
  if (ev.node(call.kids[2]).kind == NodeKind::Missing) return Value(0.0);
  return ev.scalar(call.kids[2]);
}

Value iferror_fn(Evaluator& ev, const Node& call) {
  if (!argc_ok_fn(call, 2, 2)) return err_fn(ErrorCode::Value);
  Value v = ev.scalar(call.kids[0]);
  // The second argument is evaluated only when the first is an error. An empty result turns into
  // 0.
  if (!v.is_error()) return v.is_empty() ? Value(0.0) : v;
  Value alt = ev.scalar(call.kids[1]);
  return alt.is_empty() ? Value(0.0) : alt;
}

// AND (all) and OR (any).
Value logic_fn(Evaluator& ev, const Node& call, bool all) {
  if (call.kids.empty()) return err_fn(ErrorCode::Value);
  bool seen = false;
  // Starts at the value that changes nothing: true for AND, false for OR.
  bool acc = all;
  // There is no early stop once the result is settled, so an error in a later argument is still
  // returned.
  for (auto a : call.kids) {
    Value res = each_value_fn(ev, a, [&](const Value& v, bool from_ref) -> Value {
      if (v.is_error()) return v;
      if (v.is_empty() || v.kind() == ValueKind::Pending) return Value();
      if (v.is_text()) {
        // Texts in cells are ignored, but one given directly must read as a condition or it makes
        // the whole result an error.
        if (from_ref) return Value();
        bool b = false;
        if (auto r = truth_fn(v, b); r.is_error()) return r;
        seen = true;
        acc = all ? (acc && b) : (acc || b);
        return Value();
      }
      bool b = false;
      truth_fn(v, b);
      seen = true;
      acc = all ? (acc && b) : (acc || b);
      return Value();
    });
    if (res.is_error()) return res;
  }
  // Nothing but blanks and ignored texts leaves no condition to judge.
  if (!seen) return err_fn(ErrorCode::Value);
  return Value(acc);
}

Value and_fn(Evaluator& ev, const Node& call) { return logic_fn(ev, call, true); }
Value or_fn(Evaluator& ev, const Node& call) { return logic_fn(ev, call, false); }

Value not_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  bool b = false;
  if (auto r = truth_fn(ev.scalar(call.kids[0]), b); r.is_error()) return r;
  return Value(!b);
}

Value isblank_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  Value v = ev.scalar(call.kids[0]);
  // An empty text is not blank here, although COUNTBLANK counts it.
  return Value(v.is_empty() && ev.node(call.kids[0]).kind != NodeKind::Missing);
}
Value isnumber_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  // Booleans pass as numbers, as they do in the sums.
  return Value(numberish_fn(ev.scalar(call.kids[0])));
}
Value istext_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  return Value(ev.scalar(call.kids[0]).is_text());
}
Value iserror_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  // The error is the thing asked about, so unlike in most functions here it is not handed on.
  return Value(ev.scalar(call.kids[0]).is_error());
}

// ------------------------------------------------------------- math

Value unary_math_fn(Evaluator& ev, const Node& call, double (*f)(double)) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  double x = 0;
  // A failed coercion returns before f runs, so f sees converted numbers alone.
  if (auto r = scalar_number_fn(ev, call.kids[0], x); r.is_error()) return r;
  return number_or_error_fn(f(x));
}

Value abs_fn(Evaluator& ev, const Node& call) { return unary_math_fn(ev, call, [](double x) { return std::fabs(x); }); }
// The whole part of the number as shown, not of its binary noise:
// INT(4.35*100) is 435.
Value int_fn(Evaluator& ev, const Node& call) {
  // Floor goes down for negative numbers too: INT(-1.5) is -2.
  return unary_math_fn(ev, call, [](double x) { return std::floor(round_noise(x)); });
}
Value sqrt_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  double x = 0;
  if (auto r = scalar_number_fn(ev, call.kids[0], x); r.is_error()) return r;
  // Tested first, so that the root of a negative number becomes #NUM! and not a NaN.
  if (x < 0) return err_fn(ErrorCode::Num);
  return Value(std::sqrt(x));
}

// The value to 15 significant digits, which takes off the binary noise of
// a decimal product (2.675 * 100 is 267.49999999999997).
double approx15_fn(double x) {
  if (x == 0 || std::isnan(x) || std::isinf(x)) return x;
  char buf[64];
  // One digit before the point and 14 after it make 15. 267.49999999999997 is written as
  // 2.67500000000000e+02 and read back as 267.5.
  std::snprintf(buf, sizeof buf, "%.14e", x);
  return std::strtod(buf, nullptr);
}

// mode 0 half away from zero, 1 away from zero, 2 towards zero.
Value round_fn_impl(Evaluator& ev, const Node& call, int mode) {
  if (!argc_ok_fn(call, 1, 2)) return err_fn(ErrorCode::Value);
  double x = 0, digits = 0;
  if (auto r = scalar_number_fn(ev, call.kids[0], x); r.is_error()) return r;
  if (call.kids.size() == 2)
    if (auto r = scalar_number_fn(ev, call.kids[1], digits); r.is_error()) return r;
  // Clamped while still a double, since casting a value outside the range of int is undefined.
  const int d = static_cast<int>(std::clamp(std::trunc(digits), -400.0, 400.0));
  if (d > 15 + 300) return Value(x);
  // A power of at least 1 in both directions. Negative digits divide by it, which avoids an
  // inexact factor such as 0.01: ROUND(1234,-2) works on 12.34 and gives 12 * 100.
  const double scale = std::pow(10.0, std::abs(d));
  double scaled = d >= 0 ? x * scale : x / scale;
  // Scaling overflowed, so x has no digits that far down and is returned as it is.
  if (std::isinf(scaled)) return Value(x);
  // Without this, ROUND(2.675,2) would see 267.49999999999997 and give 2.67. With it 267.5 rounds
  // to 268, and the result is 2.68.
  scaled = approx15_fn(scaled);
  const double mag = std::fabs(scaled);
  // Rounds the magnitude and puts the sign back after, so -2.5 goes to -3 just as 2.5 goes to 3.
  double r = mode == 0 ? std::floor(mag + 0.5) : mode == 1 ? std::ceil(mag) : std::floor(mag);
  r = std::copysign(r, scaled);
  double out = d >= 0 ? r / scale : r * scale;
  // Replaces a negative zero, which ROUND(-0.2,0) would leave, by a plain 0.
  if (out == 0) out = 0;
  return number_or_error_fn(out);
}

Value round_fn(Evaluator& ev, const Node& call) { return round_fn_impl(ev, call, 0); }
Value roundup_fn(Evaluator& ev, const Node& call) { return round_fn_impl(ev, call, 1); }
Value rounddown_fn(Evaluator& ev, const Node& call) { return round_fn_impl(ev, call, 2); }

Value mod_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 2) return err_fn(ErrorCode::Value);
  double a = 0, b = 0;
  if (auto r = scalar_number_fn(ev, call.kids[0], a); r.is_error()) return r;
  if (auto r = scalar_number_fn(ev, call.kids[1], b); r.is_error()) return r;
  // Must come before the division below.
  if (b == 0) return err_fn(ErrorCode::Div0);
  // a - b * floor(a / b) with the quotient's noise taken off first, so a
  // remainder lost in the quotient's rounding reads 0.
  const double q = std::floor(round_noise(a / b));
  // The result takes the sign of the divisor: MOD(-7,3) has q = floor(-2.33) = -3, and -7 - (-9) =
  // 2.
  Value m = arithmetic(Op::Sub, Value(a), Value(q * b));
  if (m.is_error()) return m;
  const double r = m.number();
  // A remainder that rounding pushed outside the range from 0 up to b counts as 0.
  if ((b > 0 && r >= 0 && r < b) || (b < 0 && r <= 0 && r > b)) return Value(r);
  return Value(0.0);
}

Value power_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 2) return err_fn(ErrorCode::Value);
  Value a = ev.scalar(call.kids[0]);
  Value b = ev.scalar(call.kids[1]);
  // Coercion and errors are left to arithmetic, which gets both values as they are.
  return arithmetic(Op::Pow, a, b);
}

// ------------------------------------------------------------- text

std::size_t utf8_count_fn(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a character (those not of the form 10xxxxxx), so "é"
  // with its two bytes counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte offset of the code point at index i (or the end).
std::size_t utf8_offset_fn(std::string_view s, std::size_t i) {
  // Steps over a first byte and its continuation bytes per character, so that a cut made here does
  // not split one. An index beyond the end gives the length of the text.
  std::size_t pos = 0;
  while (pos < s.size() && i > 0) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    --i;
  }
  return pos;
}

// As with scalar_number_fn, the text goes to out, and the returned Value is an error or a plain
// success.
Value text_arg_fn(Evaluator& ev, std::uint32_t node, std::string& out) {
  Value v = ev.scalar(node);
  if (v.is_error()) return v;
  out = coerce_text(v);
  return Value(true);
}

Value len_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  std::string s;
  if (auto r = text_arg_fn(ev, call.kids[0], s); r.is_error()) return r;
  return Value(static_cast<double>(utf8_count_fn(s)));
}

// An optional count: fallback applies when the argument is not there at all.
Value count_arg_fn(Evaluator& ev, const Node& call, std::size_t i, double fallback, double& out) {
  out = fallback;
  if (call.kids.size() <= i) return Value(true);
  if (auto r = scalar_number_fn(ev, call.kids[i], out); r.is_error()) return r;
  // Truncated before the sign test, so -0.5 counts as 0 and is accepted, while -1 is #VALUE!.
  out = std::trunc(out);
  if (out < 0) return err_fn(ErrorCode::Value);
  return Value(true);
}

Value left_right_fn(Evaluator& ev, const Node& call, bool left) {
  if (!argc_ok_fn(call, 1, 2)) return err_fn(ErrorCode::Value);
  std::string s;
  if (auto r = text_arg_fn(ev, call.kids[0], s); r.is_error()) return r;
  double n = 1;
  if (auto r = count_arg_fn(ev, call, 1, 1, n); r.is_error()) return r;
  const std::size_t len = utf8_count_fn(s);
  // Compared as doubles before the cast, so a huge count means the whole text rather than an
  // overflow.
  const std::size_t k = n >= static_cast<double>(len) ? len : static_cast<std::size_t>(n);
  if (left) return Value(s.substr(0, utf8_offset_fn(s, k)));
  // RIGHT skips the first len - k characters: 3 of "abcd" starts after the first one and gives
  // "bcd".
  return Value(s.substr(utf8_offset_fn(s, len - k)));
}

Value left_fn(Evaluator& ev, const Node& call) { return left_right_fn(ev, call, true); }
Value right_fn(Evaluator& ev, const Node& call) { return left_right_fn(ev, call, false); }

Value mid_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 3) return err_fn(ErrorCode::Value);
  std::string s;
  if (auto r = text_arg_fn(ev, call.kids[0], s); r.is_error()) return r;
  double start = 0, n = 0;
  if (auto r = scalar_number_fn(ev, call.kids[1], start); r.is_error()) return r;
  if (auto r = scalar_number_fn(ev, call.kids[2], n); r.is_error()) return r;
  start = std::trunc(start);
  n = std::trunc(n);
  if (start < 1 || n < 0) return err_fn(ErrorCode::Value);
  const std::size_t len = utf8_count_fn(s);
  // A start behind the last character gives an empty text and no error. It also keeps len - from
  // below from wrapping.
  if (start > static_cast<double>(len)) return Value(std::string());
  const auto from = static_cast<std::size_t>(start) - 1;
  // The smaller value is chosen among doubles, so a large count is cut to the rest of the text
  // before it becomes an integer.
  const std::size_t k = std::min<double>(n, static_cast<double>(len - from)) ;
  const std::size_t a = utf8_offset_fn(s, from);
  // Both ends are byte offsets: MID("abcdef",2,3) has from 1 and k 3 and takes the bytes 1 to 3,
  // "bcd".
  const std::size_t b = utf8_offset_fn(s, from + k);
  return Value(s.substr(a, b - a));
}

// Per character, as the reference programs map case: the sharp s becomes
// the capital sharp s rather than two letters.
Value case_fn(Evaluator& ev, const Node& call, bool upper) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  std::string s;
  if (auto r = text_arg_fn(ev, call.kids[0], s); r.is_error()) return r;
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  icu::UnicodeString out;
  for (std::int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // The text is UTF-16 here, so a character outside the basic plane takes two units.
    i += U16_LENGTH(c);
    UChar32 m = upper ? u_toupper(c) : u_tolower(c);
    // u_toupper maps one character to one and leaves the sharp s as it is, hence the explicit
    // case.
    if (upper && c == 0x00DF) m = 0x1E9E;
    out.append(m);
  }
  std::string bytes;
  out.toUTF8String(bytes);
  return Value(std::move(bytes));
}

Value upper_fn(Evaluator& ev, const Node& call) { return case_fn(ev, call, true); }
Value lower_fn(Evaluator& ev, const Node& call) { return case_fn(ev, call, false); }

Value trim_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  std::string s;
  if (auto r = text_arg_fn(ev, call.kids[0], s); r.is_error()) return r;
  std::string out;
  bool pending_space = false;
  for (char c : s) {
    if (c == ' ') {
      // A space is held back until another character follows. Leading and trailing spaces are thus
      // dropped and inner runs shrink to one: "  a  b " gives "a b". Tabs and no-break spaces are
      // kept as they are.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return Value(std::move(out));
}

Value concatenate_fn(Evaluator& ev, const Node& call) {
  std::string out;
  for (auto a : call.kids) {
    std::string s;
    // The first argument that is an error replaces the joined text.
    if (auto r = text_arg_fn(ev, a, s); r.is_error()) return r;
    out += s;
  }
  return Value(std::move(out));
}

Value value_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  Value v = ev.scalar(call.kids[0]);
  if (v.is_error()) return v;
  if (v.is_numeric()) return Value(v.number());
  if (v.is_empty()) return Value(0.0);
  if (v.is_bool()) return Value(v.as_bool() ? 1.0 : 0.0);
  if (!v.is_text()) return err_fn(ErrorCode::Value);
  // Uses text_as_number, not the text_to_number of criteria and lookups, so a change to one reader
  // does not reach the other.
  auto n = text_as_number(v.as_text());
  if (!n) return err_fn(ErrorCode::Value);
  return Value(*n);
}

// ------------------------------------------------------------- lookup

// An exact match compares kinds: a number finds numbers only (the text
// "5" is no 5, nor "3e2" 300), a text finds texts, and a text written as a
// number the number too, as the reference programs read a query.
bool lookup_equal_fn(const Value& key, const std::string& folded_key, bool wild, const Value& v) {
  if (key.is_text()) {
    if (!v.is_text()) {
      // A text key such as "5" also finds the number 5. The other way round does not hold, as the
      // last line accepts numbers and booleans alone.
      auto n = text_to_number(key.as_text());
      return n && numberish_fn(v) && num_fn(v) == *n;
    }
    return wild ? wildcard_match_fn(folded_key, fold_fn(v.as_text())) : compare_texts(v.as_text(), key.as_text()) == 0;
  }
  // Booleans compare as 1 and 0, so a key of TRUE finds a 1.
  return numberish_fn(v) && num_fn(v) == num_fn(key);
}

// The exact-match index of a line of cells that holds no formula (whose
// values change only by stores), built on first use; nothing for a line
// with formulas or a short one.
const LookupIndex* lookup_index_fn(const Evaluator& ev, const RangeArg& line, bool vertical) {
  const auto& wb = ev.workbook();
  const auto& sh = wb.sheets[static_cast<std::size_t>(line.sheet)];
  if (vertical) {
    // Lines of fewer than 33 rows are left to a plain walk.
    if ((line.row2 - line.row1) < 32 || line.col1 >= sh.cols.size()) return nullptr;
    const auto& fm = sh.cols[line.col1].formulas;
    // A formula inside the range rules the index out, since its value can change without a store.
    // Formulas above or below the range do not matter.
    auto f = fm.lower_bound(line.row1);
    if (f != fm.end() && f->first <= line.row2) return nullptr;
  } else {
    return nullptr;
  }
  // Indexes are kept per exact range, so B1:B100 and B1:B200 have one each.
  const LookupKey k{line.sheet, line.col1, line.row1, line.row2, vertical};
  auto& idx = wb.lookups[k];
  // The generation tells whether the index still fits the workbook. An index without entries is
  // built again even when it does.
  if (idx.generation == wb.generation && (!idx.numbers.empty() || !idx.texts.empty())) return &idx;
  idx.numbers.clear();
  idx.texts.clear();
  idx.generation = wb.generation;
  walk_range_fn(ev, line, [&](std::uint32_t row, std::uint32_t, const Value& v) {
    const std::uint32_t pos = row - line.row1;
    if (v.is_text()) {
      // try_emplace keeps the entry already there, so for duplicates the topmost position stays,
      // as a walk would find it.
      idx.texts.try_emplace(text_key(v.as_text()), pos);
    } else if (numberish_fn(v)) {
      idx.numbers.try_emplace(num_fn(v), pos);
    }
    return true;
  });
  return &idx;
}

// The position (0-based) in a line of cells of the key, or nothing.
// approx: the last cell not above the key among those of its class, before
// the first that is above it, as a search of sorted cells finds it.
std::optional<std::uint32_t> find_in_line_fn(const Evaluator& ev, const RangeArg& line, bool vertical,
                                             const Value& key, int mode) {
  std::string folded;
  bool wild = false;
  if (key.is_text()) {
    folded = fold_fn(key.as_text());
    // Wildcards apply to exact searches alone; in the sorted modes they are ordinary characters.
    wild = mode == 0 && has_wildcards_fn(folded);
  }
  std::optional<std::uint32_t> found;
  if (mode == 0 && !wild) {
    if (auto idx = lookup_index_fn(ev, line, vertical)) {
      std::optional<std::uint32_t> best;
      auto consider = [&](const auto& map, const auto& k) {
        // Keeps the smaller position over both maps. With the key "5" at 7 among the texts and at
        // 3 among the numbers the answer is 3, the one a walk would meet first.
        if (auto it = map.find(k); it != map.end() && (!best || it->second < *best)) best = it->second;
      };
      if (key.is_text()) {
        consider(idx->texts, text_key(key.as_text()));
        if (auto n = text_to_number(key.as_text())) consider(idx->numbers, *n);
      } else {
        consider(idx->numbers, num_fn(key));
      }
      // The index covers the whole line, so finding nothing in it is final and no walk follows.
      return best;
    }
  }
  // In the sorted modes texts compare with texts and numbers with numbers; cells of the other
  // class are skipped and do not end the search.
  const int key_class = key.is_text() ? 1 : 0;
  walk_range_fn(ev, line, [&](std::uint32_t row, std::uint32_t col, const Value& v) {
    const std::uint32_t pos = vertical ? row - line.row1 : col - line.col1;
    if (mode == 0) {
      if (lookup_equal_fn(key, folded, wild, v)) {
        found = pos;
        return false;
      }
      return true;
    }
    if (v.is_empty() || v.is_error()) return true;
    const int vc = v.is_text() ? 1 : 0;
    if (vc != key_class) return true;
    const int c = compare_values(v, key);
    if (mode > 0) {
      // Ascending: remembers the last cell not above the key and stops at the first larger one.
      // For 10, 20, 30 and the key 25 it passes 10 and 20, stops at 30 and gives position 1.
      if (c <= 0) {
        found = pos;
        return true;
      }
      return false;
    }
    // Descending, the mirror case: for 30, 20, 10 and the key 15 it stops at 10 and gives position
    // 1.
    if (c >= 0) {
      found = pos;
      return true;
    }
    return false;
  });
  return found;
}

Value lookup_fn(Evaluator& ev, const Node& call, bool vertical) {
  if (!argc_ok_fn(call, 3, 4)) return err_fn(ErrorCode::Value);
  Value key = ev.scalar(call.kids[0]);
  if (key.is_error()) return key;
  // An empty key finds nothing; it is not looked up as 0.
  if (key.is_empty()) return err_fn(ErrorCode::NA);
  auto table = ev.range(call.kids[1]);
  if (!table) return err_fn(ErrorCode::Value);
  double idx = 0;
  if (auto r = scalar_number_fn(ev, call.kids[2], idx); r.is_error()) return r;
  bool approx = true;
  if (call.kids.size() == 4) {
    Value a = ev.scalar(call.kids[3]);
    // A fourth argument left empty means an exact match, while one not given at all means a sorted
    // search.
    if (ev.node(call.kids[3]).kind == NodeKind::Missing) a = Value(false);
    if (auto r = truth_fn(a, approx); r.is_error()) return r;
  }
  idx = std::trunc(idx);
  if (idx < 1) return err_fn(ErrorCode::Value);
  // VLOOKUP counts the columns of the table and HLOOKUP its rows. An index below 1 is #VALUE!, one
  // past this width #REF!.
  const double width = vertical ? table->col2 - table->col1 + 1 : table->row2 - table->row1 + 1;
  if (idx > width) return err_fn(ErrorCode::Ref);
  RangeArg line = *table;
  // The search covers the first column of the table, or its first row for HLOOKUP.
  if (vertical) line.col2 = line.col1;
  else line.row2 = line.row1;
  auto pos = find_in_line_fn(ev, line, vertical, key, approx ? 1 : 0);
  if (!pos) return err_fn(ErrorCode::NA);
  const auto offset = static_cast<std::uint32_t>(idx) - 1;
  // Position and offset both count from 0. In B2:D10 with index 3 and a match at position 4, the
  // cell is D6.
  Value v = vertical ? ev.cell_value(table->sheet, table->row1 + *pos, table->col1 + offset)
                     : ev.cell_value(table->sheet, table->row1 + offset, table->col1 + *pos);
  return v;
}

Value vlookup_fn(Evaluator& ev, const Node& call) { return lookup_fn(ev, call, true); }
Value hlookup_fn(Evaluator& ev, const Node& call) { return lookup_fn(ev, call, false); }

Value index_fn(Evaluator& ev, const Node& call) {
  if (!argc_ok_fn(call, 2, 3)) return err_fn(ErrorCode::Value);
  auto r = ev.range(call.kids[0]);
  double a = 0, b = 0;
  if (auto e = scalar_number_fn(ev, call.kids[1], a); e.is_error()) return e;
  // An empty third argument counts as none, so the single index may still mean a column below.
  const bool two = call.kids.size() == 3 && ev.node(call.kids[2]).kind != NodeKind::Missing;
  if (two)
    if (auto e = scalar_number_fn(ev, call.kids[2], b); e.is_error()) return e;
  a = std::trunc(a);
  b = std::trunc(b);
  if (!r) {
    Value v = ev.scalar(call.kids[0]);
    if (v.is_error()) return v;
    if (v.kind() != ValueKind::Array) {
      // A single value acts as a table of one cell, where index 0 is accepted as well as 1.
      if ((a == 1 || a == 0) && (!two || b == 1 || b == 0)) return v;
      return err_fn(ErrorCode::Ref);
    }
    const auto& arr = *v.as_array();
    double row = a, col = two ? b : 1;
    // With one row a lone index picks the column: INDEX({5,6,7},2) is 6.
    if (!two && arr.size() == 1) row = 1, col = a;
    // The row is tested first, so arr[0] is not read when the array has no rows.
    if (row < 1 || col < 1 || row > static_cast<double>(arr.size()) || col > static_cast<double>(arr[0].size()))
      return err_fn(ErrorCode::Ref);
    return arr[static_cast<std::size_t>(row) - 1][static_cast<std::size_t>(col) - 1];
  }
  const double rows = r->row2 - r->row1 + 1, cols = r->col2 - r->col1 + 1;
  double row = a, col = two ? b : 1;
  if (!two && rows == 1) row = 1, col = a;
  // 0 is accepted where that side of the range has one line. In a larger range it is #REF!, as
  // whole rows or columns are not returned.
  if (row == 0 && rows == 1) row = 1;
  if (col == 0 && cols == 1) col = 1;
  if (row < 1 || col < 1 || row > rows || col > cols) return err_fn(ErrorCode::Ref);
  Value v = ev.cell_value(r->sheet, r->row1 + static_cast<std::uint32_t>(row) - 1,
                          r->col1 + static_cast<std::uint32_t>(col) - 1);
  return v;
}

Value match_fn(Evaluator& ev, const Node& call) {
  if (!argc_ok_fn(call, 2, 3)) return err_fn(ErrorCode::Value);
  Value key = ev.scalar(call.kids[0]);
  if (key.is_error()) return key;
  // As in lookup_fn, an empty key gives #N/A.
  if (key.is_empty()) return err_fn(ErrorCode::NA);
  auto r = ev.range(call.kids[1]);
  if (!r) return err_fn(ErrorCode::NA);
  double type = 1;
  if (call.kids.size() == 3 && ev.node(call.kids[2]).kind != NodeKind::Missing)
    if (auto e = scalar_number_fn(ev, call.kids[2], type); e.is_error()) return e;
  // The range must be one column or one row. A single cell passes as a column.
  const bool vertical = r->col1 == r->col2;
  if (!vertical && r->row1 != r->row2) return err_fn(ErrorCode::NA);
  // The sign alone counts: positive for ascending cells, negative for descending ones, 0 for an
  // exact match.
  const int mode = type > 0 ? 1 : type < 0 ? -1 : 0;
  auto pos = find_in_line_fn(ev, *r, vertical, key, mode);
  if (!pos) return err_fn(ErrorCode::NA);
  // Positions inside count from 0, the result from 1.
  return Value(static_cast<double>(*pos + 1));
}

// ------------------------------------------------------------- dates

Value date_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 3) return err_fn(ErrorCode::Value);
  double y = 0, m = 0, d = 0;
  if (auto r = scalar_number_fn(ev, call.kids[0], y); r.is_error()) return r;
  if (auto r = scalar_number_fn(ev, call.kids[1], m); r.is_error()) return r;
  if (auto r = scalar_number_fn(ev, call.kids[2], d); r.is_error()) return r;
  // Fractions are cut before the year rules, so that those see whole numbers.
  y = std::trunc(y), m = std::trunc(m), d = std::trunc(d);
  // Two-digit years fall in 1930 to 2029; other years are taken as given.
  if (y >= 0 && y < 30) y += 2000;
  else if (y >= 30 && y < 100) y += 1900;
  // Before 1583 the Gregorian calendar is not the reference programs' own.
  if (y < 1583 || y > 9999 || std::fabs(m) > 1e6 || std::fabs(d) > 1e8) return err_fn(ErrorCode::Num);
  // Months and days out of their ranges carry into the next unit.
  const double months = y * 12 + (m - 1);
  // Floor, not truncation of the month, carries into the year. DATE(2024,14,1) has 24301 months,
  // which is year 2025 and month 2; month 0 gives 24287, December 2023.
  const auto yy = static_cast<std::int32_t>(std::floor(months / 12));
  const auto mm = static_cast<std::uint32_t>(months - yy * 12.0) + 1;
  // The day is added to the first of the month, so it can run over either end: DATE(2024,3,0) is
  // 29 February 2024.
  const std::int64_t serial = date_to_serial(Date{yy, mm, 1}) + static_cast<std::int64_t>(d) - 1;
  return Value(serial_to_date(serial));
}

Value time_fn(Evaluator& ev, const Node& call) {
  if (call.kids.size() != 3) return err_fn(ErrorCode::Value);
  double h = 0, m = 0, s = 0;
  if (auto r = scalar_number_fn(ev, call.kids[0], h); r.is_error()) return r;
  if (auto r = scalar_number_fn(ev, call.kids[1], m); r.is_error()) return r;
  if (auto r = scalar_number_fn(ev, call.kids[2], s); r.is_error()) return r;
  const double secs = std::trunc(h) * 3600 + std::trunc(m) * 60 + std::trunc(s);
  // Only the total must not be negative: TIME(1,-30,0) has 1800 seconds and is half past midnight.
  if (secs < 0) return err_fn(ErrorCode::Num);
  // Whole days are dropped: TIME(25,0,0) has 90000 seconds, leaving 3600, which is 1:00.
  const double day = std::fmod(secs, 86400.0);
  return Value(fraction_to_time(day / 86400.0));
}

Value date_part_fn(Evaluator& ev, const Node& call, int part) {
  if (call.kids.size() != 1) return err_fn(ErrorCode::Value);
  Value v = ev.scalar(call.kids[0]);
  if (v.is_error()) return v;
  double x = 0;
  if (v.is_text()) {
    // A date text in the form the value texts use.
    const std::string& t = v.as_text();
    // Texts of another shape, or with an impossible date, go on to the ordinary coercion below.
    if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
      int y = 0, m = 0, d = 0;
      if (std::sscanf(t.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3 && valid_date(y, static_cast<std::uint32_t>(m),
                                                                             static_cast<std::uint32_t>(d))) {
        Date dt{y, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
        return Value(static_cast<double>(part == 0 ? dt.year : part == 1 ? static_cast<int>(dt.month)
                                                                         : static_cast<int>(dt.day)));
      }
    }
  }
  if (auto r = coerce_number(v, x); r.is_error()) return r;
  // Tested before the cast to a whole day below, so that stays within its range.
  if (x < -693593 || x > 2958465) return err_fn(ErrorCode::Num);
  // The day of a serial is its whole part, towards zero.
  const Date d = serial_to_date(static_cast<std::int64_t>(std::trunc(x)));
  return Value(static_cast<double>(part == 0 ? d.year : part == 1 ? static_cast<int>(d.month) : static_cast<int>(d.day)));
}

Value year_fn(Evaluator& ev, const Node& call) { return date_part_fn(ev, call, 0); }
Value month_fn(Evaluator& ev, const Node& call) { return date_part_fn(ev, call, 1); }
Value day_fn(Evaluator& ev, const Node& call) { return date_part_fn(ev, call, 2); }

// The clock's time on the local calendar and wall clock, as the user reads
// the date; UTC where the zone cannot be read.
DateTime now_parts_fn(const Evaluator& ev) {
  const std::int64_t ms = ev.workbook().now_ms();
  std::int64_t secs = ms / 1000;
  std::int64_t milli = ms % 1000;
  // Division rounds towards zero, so before the epoch one second is borrowed: -1 ms becomes second
  // -1 and 999 ms.
  if (milli < 0) milli += 1000, --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (::localtime_r(&t, &local)) {
    DateTime dt;
    // tm_year counts from 1900 and tm_mon from 0.
    dt.date = Date{local.tm_year + 1900, static_cast<std::uint32_t>(local.tm_mon + 1),
                   static_cast<std::uint32_t>(local.tm_mday)};
    dt.time.hour = static_cast<std::uint32_t>(local.tm_hour);
    dt.time.minute = static_cast<std::uint32_t>(local.tm_min);
    dt.time.second = static_cast<std::uint32_t>(std::min(local.tm_sec, 59));  // a leap second shows as :59
    dt.time.nanosecond = static_cast<std::uint32_t>(milli) * 1000000;
    return dt;
  }
  const std::int64_t day_ms = 86400000;
  std::int64_t days = ms / day_ms;
  std::int64_t rest = ms % day_ms;
  // The same borrowing for days: -1 ms is day -1 with 86399999 ms.
  if (rest < 0) rest += day_ms, --days;
  DateTime dt;
  // The added constant turns days since the Unix epoch into the serial that serial_to_date
  // expects.
  dt.date = serial_to_date(days + 25569);
  dt.time.hour = static_cast<std::uint32_t>(rest / 3600000);
  dt.time.minute = static_cast<std::uint32_t>(rest / 60000 % 60);
  dt.time.second = static_cast<std::uint32_t>(rest / 1000 % 60);
  dt.time.nanosecond = static_cast<std::uint32_t>(rest % 1000) * 1000000;
  return dt;
}

// TRUE() and FALSE(), as other programs write the constants.
Value true_fn(Evaluator&, const Node& call) {
  // The bare words do not come here, as the parser reads them as constants; the form with
  // parentheses does.
  if (!call.kids.empty()) return err_fn(ErrorCode::Value);
  return Value(true);
}
Value false_fn(Evaluator&, const Node& call) {
  if (!call.kids.empty()) return err_fn(ErrorCode::Value);
  return Value(false);
}

Value today_fn(Evaluator& ev, const Node& call) {
  if (!call.kids.empty()) return err_fn(ErrorCode::Value);
  // Read from the workbook's clock, like NOW, so the two share one source of time.
  return Value(now_parts_fn(ev).date);
}

Value now_fn(Evaluator& ev, const Node& call) {
  if (!call.kids.empty()) return err_fn(ErrorCode::Value);
  return Value(now_parts_fn(ev));
}

const std::unordered_map<std::string_view, Builtin>& builtins_fn() {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the program, and are in upper case because the parser stores call names that way.
  static const std::unordered_map<std::string_view, Builtin> table = {
      {"SUM", sum_fn},           {"PRODUCT", product_fn},     {"AVERAGE", average_fn},
      {"MIN", min_fn},           {"MAX", max_fn},             {"COUNT", count_fn},
      {"COUNTA", counta_fn},     {"COUNTBLANK", countblank_fn}, {"SUMIF", sumif_fn},
      {"COUNTIF", countif_fn},   {"AVERAGEIF", averageif_fn}, {"IF", if_fn},
      {"IFERROR", iferror_fn},   {"AND", and_fn},             {"OR", or_fn},
      {"NOT", not_fn},           {"ISBLANK", isblank_fn},     {"ISNUMBER", isnumber_fn},
      {"ISTEXT", istext_fn},     {"ISERROR", iserror_fn},     {"ABS", abs_fn},
      {"ROUND", round_fn},       {"ROUNDUP", roundup_fn},     {"ROUNDDOWN", rounddown_fn},
      {"INT", int_fn},           {"MOD", mod_fn},             {"POWER", power_fn},
      {"SQRT", sqrt_fn},         {"LEN", len_fn},             {"LEFT", left_fn},
      {"RIGHT", right_fn},       {"MID", mid_fn},             {"UPPER", upper_fn},
      {"LOWER", lower_fn},       {"TRIM", trim_fn},           {"CONCATENATE", concatenate_fn},
      {"VALUE", value_fn},       {"VLOOKUP", vlookup_fn},     {"HLOOKUP", hlookup_fn},
      {"INDEX", index_fn},       {"MATCH", match_fn},         {"DATE", date_fn},
      {"TIME", time_fn},         {"YEAR", year_fn},           {"MONTH", month_fn},
      {"DAY", day_fn},           {"TODAY", today_fn},         {"NOW", now_fn},
      {"TRUE", true_fn},         {"FALSE", false_fn},
  };
  return table;
}

}  // namespace

// Expects the name in upper case, as the lookup does not fold it. An unknown name gives null,
// which the caller must test before calling.
Builtin find_builtin(std::string_view upper_name) {
  const auto& t = builtins_fn();
  auto it = t.find(upper_name);
  return it == t.end() ? nullptr : it->second;
}

}  // namespace formula_engine
