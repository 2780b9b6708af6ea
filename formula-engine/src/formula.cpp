/*
 * Turns formula text into a tree of nodes and prints such a tree back as text. The parser descends
 * from the loosest operator to the tightest and appends nodes to one vector, children before
 * parents, linked by index; references go to a second vector that the reference nodes index into.
 * The printer walks the tree from the root and writes no leading "=" and no spaces. Shifting
 * parses the text, moves the relative parts of the stored references and prints the result, so the
 * tree itself stays untouched. The first failure ends a parse, and its message is what the caller
 * gets.
 */
#include "formula_engine/formula.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace formula_engine {

namespace {

// Plain ASCII ranges, independent of the locale. Bytes of multi-byte UTF-8 characters are neither
// letters nor digits, so a sheet name with an accent has to be quoted.
bool is_letter_fp(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit_fp(char c) { return c >= '0' && c <= '9'; }
// A dot is part of a word, and a word may start with a digit where a sheet prefix is read: 2024!A1
// names the sheet "2024".
bool is_word_fp(char c) { return is_letter_fp(c) || is_digit_fp(c) || c == '_' || c == '.'; }
// 32 is the distance between the two ASCII cases. Other bytes pass unchanged, so the length of a
// text does not change.
char upper_fp(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper_text_fp(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = upper_fp(c);
  return out;
}

// One corner of a reference as read: either part may be missing (A:B has
// no rows, 1:2 no columns).
struct Corner {
  // Rows and columns count from 1, so 0 can stand for a part that was not read.
  std::uint32_t row = 0, col = 0;
  bool abs_row = false, abs_col = false;
};

// Good for one parse: run() moves the result out, and the position, depth and error are not reset.
// Grammar methods start at pos_ and return the index of the node they added, or nothing once
// error_ is set. From loosest to tightest they are comparison, concat, additive, multiplicative,
// power, unary (with percent) and primary.
class FormulaParser {
 public:
  // Keeps a view, so the caller's text must live until run() returns. The nodes hold their own
  // copies of names and texts.
  explicit FormulaParser(std::string_view text) : s_(text) {}

  std::expected<Formula, EngineError> run() {
    // Counted in bytes, and tested before any scanning starts.
    if (s_.size() > kMaxFormulaLength)
      return std::unexpected(EngineError{fmt::format("formula too long: at most {} characters", kMaxFormulaLength)});
    // The sign is optional, but is skipped only as the very first byte: " =A1" fails at position
    // 2.
    if (!s_.empty() && s_[0] == '=') pos_ = 1;
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(EngineError{"empty formula"});
    auto root = comparison();
    // A complete expression must use up the text. "1 2" parses the 1, then reports the 2 at
    // position 3.
    if (root) {
      skip_ws();
      if (pos_ < s_.size()) fail_here();
    }
    // Every path that returns no node records an error first, so an empty error_ means root holds
    // a value.
    if (!error_.empty()) return std::unexpected(EngineError{error_});
    f_.root = *root;
    return std::move(f_);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  Formula f_;
  std::string error_;

  using Result = std::optional<std::uint32_t>;

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // Keeps the first message, the one nearest the cause. Returning nothing lets a caller record and
  // return in one statement.
  Result fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return std::nullopt;
  }
  // Positions in messages count bytes from 1.
  Result fail_here() {
    if (pos_ >= s_.size()) return fail("unexpected end of formula");
    return fail(fmt::format("unexpected character '{}' at position {}", s_[pos_], pos_ + 1));
  }

  // Guards one level of nesting; the parser's own recursion is bounded by it.
  bool enter() {
    // Signs, parentheses, calls and array literals take a level. Operator chains loop instead of
    // recursing, so 1+1+1 takes none however long it grows.
    if (++depth_ > kMaxFormulaDepth) {
      fail(fmt::format("formula nested too deeply: at most {} levels", kMaxFormulaDepth));
      return false;
    }
    return true;
  }
  // Failing paths may skip this call, because nothing is parsed after a failure and the depth is
  // not read again.
  void leave() { --depth_; }

  // Returns an index and not a pointer, since the vector may move its nodes when it grows.
  std::uint32_t add(Node n) {
    f_.nodes.push_back(std::move(n));
    return static_cast<std::uint32_t>(f_.nodes.size() - 1);
  }

  template <typename Next, typename Match>
  Result chain(Next next, Match match) {
    // One precedence level. Operands go flat into a single node with ops[i] standing between
    // kids[i] and kids[i + 1]: 1-2+3 gives the kids 1, 2, 3 and the ops Sub, Add.
    auto first = (this->*next)();
    if (!first) return first;
    Node n;
    n.kind = NodeKind::Chain;
    n.kids.push_back(*first);
    while (true) {
      skip_ws();
      auto op = (this->*match)();
      if (!op) break;
      skip_ws();
      auto rhs = (this->*next)();
      if (!rhs) return rhs;
      n.ops.push_back(*op);
      n.kids.push_back(*rhs);
    }
    // A lone operand keeps its own index, so a plain cell passes through the five chain levels
    // without five wrapper nodes.
    if (n.kids.size() == 1) return first;
    return add(std::move(n));
  }

  std::optional<Op> match_cmp() {
    // The two-character operators come first, or "<=" would read as "<" with a stray "=". pos_ is
    // at most the text length, so substr does not throw, and at the end it gives a shorter view
    // that matches none of them.
    auto two = s_.substr(pos_, 2);
    if (two == "<>") return pos_ += 2, Op::Ne;
    if (two == "<=") return pos_ += 2, Op::Le;
    if (two == ">=") return pos_ += 2, Op::Ge;
    switch (peek()) {
      case '=': return ++pos_, Op::Eq;
      case '<': return ++pos_, Op::Lt;
      case '>': return ++pos_, Op::Gt;
      default: return std::nullopt;
    }
  }
  std::optional<Op> match_concat() {
    if (peek() == '&') return ++pos_, Op::Concat;
    return std::nullopt;
  }
  std::optional<Op> match_add() {
    if (peek() == '+') return ++pos_, Op::Add;
    if (peek() == '-') return ++pos_, Op::Sub;
    return std::nullopt;
  }
  std::optional<Op> match_mul() {
    if (peek() == '*') return ++pos_, Op::Mul;
    if (peek() == '/') return ++pos_, Op::Div;
    return std::nullopt;
  }
  std::optional<Op> match_pow() {
    if (peek() == '^') return ++pos_, Op::Pow;
    return std::nullopt;
  }

  Result comparison() { return chain(&FormulaParser::concat, &FormulaParser::match_cmp); }
  Result concat() { return chain(&FormulaParser::additive, &FormulaParser::match_concat); }
  Result additive() { return chain(&FormulaParser::multiplicative, &FormulaParser::match_add); }
  Result multiplicative() { return chain(&FormulaParser::power, &FormulaParser::match_mul); }
  // Both operands are unary, so a sign binds tighter than the power: -2^2 is (-2)^2, and 2^-1
  // needs no parentheses.
  Result power() { return chain(&FormulaParser::unary, &FormulaParser::match_pow); }

  // Signs nest by recursion and bind looser than percent: -5% is the negation of 5%.
  Result unary() {
    skip_ws();
    if (peek() == '-' || peek() == '+') {
      const Op op = peek() == '-' ? Op::Neg : Op::Plus;
      ++pos_;
      if (!enter()) return std::nullopt;
      auto kid = unary();
      leave();
      if (!kid) return kid;
      Node n;
      n.kind = NodeKind::Unary;
      n.op = op;
      n.kids.push_back(*kid);
      return add(std::move(n));
    }
    auto p = primary();
    if (!p) return p;
    skip_ws();
    // Wraps what was read so far, so 5%% is a percent of a percent.
    while (peek() == '%') {
      ++pos_;
      Node n;
      n.kind = NodeKind::Percent;
      n.kids.push_back(*p);
      p = add(std::move(n));
      skip_ws();
    }
    return p;
  }

  Result number_literal() {
    const std::size_t start = pos_;
    while (is_digit_fp(peek())) ++pos_;
    if (peek() == '.') {
      ++pos_;
      while (is_digit_fp(peek())) ++pos_;
    }
    // A dot with no digit on either side is no number, while ".5" and "5." go on to parse_decimal.
    if (pos_ == start + 1 && s_[start] == '.') return fail_here();
    if (peek() == 'e' || peek() == 'E') {
      // An "e" without digits behind it is given back. "2e" yields the number 2 and the caller
      // then reports the "e" at position 2.
      std::size_t save = pos_;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit_fp(peek())) {
        pos_ = save;
      } else {
        while (is_digit_fp(peek())) ++pos_;
      }
    }
    auto v = parse_decimal(s_.substr(start, pos_ - start));
    if (!v) return fail_here();
    Node n;
    n.kind = NodeKind::Number;
    n.number = *v;
    return add(std::move(n));
  }

  // Expects pos_ at the opening quote and returns the content without quotes, a doubled quote
  // standing for one: "a""b" gives a"b. An unclosed text records its own error, so callers just
  // return.
  std::optional<std::string> text_literal() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) {
        fail("unterminated text literal");
        return std::nullopt;
      }
      if (s_[pos_] == '"') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
          out += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return out;
      }
      out += s_[pos_++];
    }
  }

  Result error_literal() {
    static constexpr std::array<std::string_view, 13> kCodes = {
        "#NULL!", "#REF!", "#NAME?", "#VALUE!", "#DIV/0!", "#N/A", "#NUM!",
        "#ERROR!", "#N/IMPL!", "#SPILL!", "#CALC!", "#CIRC!", "#CANCELLED!"};
    // No code in the table begins with another, so its order does not matter. Case is ignored:
    // #n/a is accepted.
    for (auto code : kCodes) {
      auto part = s_.substr(pos_, code.size());
      if (part.size() == code.size() && upper_text_fp(part) == code) {
        pos_ += code.size();
        Node n;
        n.kind = NodeKind::Error;
        // The result is used without a test, so a code added to the table must be known to
        // error_code_from_text as well.
        n.error = *error_code_from_text(code);
        return add(std::move(n));
      }
    }
    return fail_here();
  }

  // Reads [$]letters at p; the column, or nothing.
  std::optional<std::uint32_t> read_col(std::size_t& p, bool& abs) const {
    // Works on a copy, so that p stays put when nothing is read and the caller can try another
    // form from the same place.
    std::size_t q = p;
    abs = q < s_.size() && s_[q] == '$';
    if (abs) ++q;
    std::uint64_t col = 0;
    std::size_t letters = 0;
    while (q < s_.size() && is_letter_fp(s_[q]) && letters < 4) {
      // Base 26 with the digits 1 to 26 and no zero: AB is 1 * 26 + 2 = 28.
      col = col * 26 + static_cast<std::uint64_t>(upper_fp(s_[q]) - 'A' + 1);
      ++q, ++letters;
    }
    // The loop takes up to four letters so that a longer word is refused here rather than cut to
    // its first three.
    if (letters == 0 || letters > 3 || col > kMaxCols) return std::nullopt;
    p = q;
    return static_cast<std::uint32_t>(col);
  }
  std::optional<std::uint32_t> read_row(std::size_t& p, bool& abs) const {
    std::size_t q = p;
    abs = q < s_.size() && s_[q] == '$';
    if (abs) ++q;
    std::uint64_t row = 0;
    std::size_t digits = 0;
    while (q < s_.size() && is_digit_fp(s_[q]) && digits < 8) {
      row = row * 10 + static_cast<std::uint64_t>(s_[q] - '0');
      ++q, ++digits;
    }
    // Row 0 does not exist. Leading zeros pass, so A01 is row 1.
    if (digits == 0 || row == 0 || row > kMaxRows) return std::nullopt;
    p = q;
    return static_cast<std::uint32_t>(row);
  }
  // A reference must not run on into a word, a "(", a "!" or a "$". This keeps LOG10( a function
  // call and stops A1B from being read as A1.
  bool ends_here(std::size_t p) const {
    return p >= s_.size() || !(is_word_fp(s_[p]) || s_[p] == '(' || s_[p] == '!' || s_[p] == '$');
  }
  // A cell corner: column letters then row digits.
  std::optional<Corner> read_cell(std::size_t& p) const {
    std::size_t q = p;
    Corner c;
    auto col = read_col(q, c.abs_col);
    if (!col) return std::nullopt;
    auto row = read_row(q, c.abs_row);
    if (!row) return std::nullopt;
    c.col = *col;
    c.row = *row;
    p = q;
    return c;
  }

  // A reference at pos_ (after any sheet prefix): a cell, a cell range, a
  // column range or a row range. Leaves pos_ alone when there is none.
  std::optional<Reference> read_reference() {
    std::size_t p = pos_;
    Reference r;
    if (auto a = read_cell(p)) {
      std::size_t q = p;
      if (q < s_.size() && s_[q] == ':') {
        ++q;
        // When the second corner is no cell or runs on, the first may still stand alone: A1:foo
        // reads A1 and leaves the ":" to be reported.
        if (auto b = read_cell(q); b && ends_here(q)) {
          set_corners(r, *a, *b);
          r.range = true;
          pos_ = q;
          return r;
        }
      }
      if (!ends_here(p)) return std::nullopt;
      // A single cell fills both corners with range left unset, so users of a reference need no
      // special case for its bounds.
      set_corners(r, *a, *a);
      pos_ = p;
      return r;
    }
    // A:B, then 1:2: whole columns or whole rows.
    for (const bool columns : {true, false}) {
      // read_cell left p at pos_ on failure, so both attempts start where the reference starts.
      std::size_t q = p;
      Corner a, b;
      auto read_line = [&](Corner& c) {
        return columns ? read_col(q, c.abs_col) : read_row(q, c.abs_row);
      };
      auto first = read_line(a);
      // Without the ":" this is no line reference; a lone A goes on to be read as a name and a
      // lone 1 as a number.
      if (!first || q >= s_.size() || s_[q] != ':') continue;
      ++q;
      auto second = read_line(b);
      if (!second || !ends_here(q)) continue;
      // The side that was not written gets its full extent: B:C spans the rows 1 to kMaxRows. The
      // whole_cols and whole_rows flags tell the printer to leave it out again.
      if (columns) {
        a.col = *first, b.col = *second;
        a.row = 1, b.row = kMaxRows;
      } else {
        a.row = *first, b.row = *second;
        a.col = 1, b.col = kMaxCols;
      }
      set_corners(r, a, b);
      r.range = true;
      (columns ? r.whole_cols : r.whole_rows) = true;
      pos_ = q;
      return r;
    }
    return std::nullopt;
  }

  // Orders rows and columns separately, and each "$" travels with its own coordinate: B$5:$A1 is
  // stored as $A1:B$5.
  static void set_corners(Reference& r, const Corner& a, const Corner& b) {
    const bool swap_rows = b.row < a.row;
    const bool swap_cols = b.col < a.col;
    r.row1 = swap_rows ? b.row : a.row;
    r.row2 = swap_rows ? a.row : b.row;
    r.abs_row1 = swap_rows ? b.abs_row : a.abs_row;
    r.abs_row2 = swap_rows ? a.abs_row : b.abs_row;
    r.col1 = swap_cols ? b.col : a.col;
    r.col2 = swap_cols ? a.col : b.col;
    r.abs_col1 = swap_cols ? b.abs_col : a.abs_col;
    r.abs_col2 = swap_cols ? a.abs_col : b.abs_col;
  }

  // Keeping references in their own vector lets shift_formula visit them without walking the tree.
  std::uint32_t add_ref(Reference r) {
    f_.refs.push_back(std::move(r));
    Node n;
    n.kind = NodeKind::Ref;
    n.ref = static_cast<std::int32_t>(f_.refs.size() - 1);
    return add(std::move(n));
  }

  Result sheet_reference(std::string sheet) {
    // Only the quoted form can arrive empty, as a plain prefix has at least one character.
    if (sheet.empty()) return fail("empty sheet name in reference");
    auto r = read_reference();
    if (!r) return fail_here();
    r->sheet = std::move(sheet);
    // Only the spelled name is known while parsing, so the reference is marked as not yet bound to
    // a sheet.
    r->sheet_id = kUnboundSheet;
    return add_ref(std::move(*r));
  }

  // Expects pos_ at the "(" and the name already in upper case.
  Result call(std::string name) {
    ++pos_;  // "("
    if (!enter()) return std::nullopt;
    Node n;
    n.kind = NodeKind::Call;
    n.text = std::move(name);
    skip_ws();
    // F() has no arguments, while F(,) goes through the loop below and has two empty ones.
    if (peek() == ')') {
      ++pos_;
      leave();
      return add(std::move(n));
    }
    while (true) {
      skip_ws();
      if (peek() == ',' || peek() == ')') {
        // An empty argument keeps its place with a default node, so IF(A1,,2) still has three
        // kids.
        n.kids.push_back(add(Node{}));
      } else {
        auto arg = comparison();
        if (!arg) return arg;
        n.kids.push_back(*arg);
      }
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ')') {
        ++pos_;
        break;
      }
      return fail_here();
    }
    leave();
    return add(std::move(n));
  }

  // Elements are constants: a number with an optional sign, a text, an error code, TRUE or FALSE.
  // References and expressions are refused.
  Result array_element() {
    skip_ws();
    bool negative = false;
    if (peek() == '-' || peek() == '+') {
      negative = peek() == '-';
      ++pos_;
      skip_ws();
      // A sign must lead to a number, so {-TRUE} fails.
      if (!is_digit_fp(peek()) && peek() != '.') return fail_here();
    }
    const char c = peek();
    if (is_digit_fp(c) || c == '.') {
      auto n = number_literal();
      // The sign goes into the number itself rather than a unary node, so the kids of an array are
      // plain constants.
      if (n && negative) f_.nodes[*n].number = -f_.nodes[*n].number;
      return n;
    }
    if (c == '"') {
      auto t = text_literal();
      if (!t) return std::nullopt;
      Node n;
      n.kind = NodeKind::Text;
      n.text = std::move(*t);
      return add(std::move(n));
    }
    if (c == '#') return error_literal();
    std::size_t p = pos_;
    while (p < s_.size() && is_letter_fp(s_[p])) ++p;
    const std::string word = upper_text_fp(s_.substr(pos_, p - pos_));
    if (word == "TRUE" || word == "FALSE") {
      pos_ = p;
      Node n;
      n.kind = NodeKind::Boolean;
      n.boolean = word == "TRUE";
      return add(std::move(n));
    }
    return fail_here();
  }

  // Stores the elements row after row in kids, with the row width in cols: {1,2;3,4} has the kids
  // 1, 2, 3, 4 and cols 2.
  Result array_literal() {
    ++pos_;  // "{"
    if (!enter()) return std::nullopt;
    Node n;
    n.kind = NodeKind::Array;
    std::uint32_t in_row = 0;
    while (true) {
      auto e = array_element();
      if (!e) return e;
      n.kids.push_back(*e);
      ++in_row;
      skip_ws();
      const char c = peek();
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ';' || c == '}') {
        // The first row sets the width. 0 can mean "not set yet" because a row has at least one
        // element by now; {1,2;3} then fails with 1 against 2.
        if (n.cols == 0) n.cols = in_row;
        if (in_row != n.cols) return fail("array rows of different lengths");
        in_row = 0;
        ++pos_;
        if (c == '}') break;
        continue;
      }
      return fail_here();
    }
    leave();
    return add(std::move(n));
  }

  Result primary() {
    skip_ws();
    const char c = peek();
    if (c == '\0') return fail_here();
    if (c == '(') {
      ++pos_;
      if (!enter()) return std::nullopt;
      auto inner = comparison();
      if (!inner) return inner;
      skip_ws();
      if (peek() != ')') return fail_here();
      ++pos_;
      leave();
      Node n;
      // Parentheses stay in the tree, since the printer adds none: without this node (1+2)*3 would
      // print as 1+2*3.
      n.kind = NodeKind::Paren;
      n.kids.push_back(*inner);
      return add(std::move(n));
    }
    if (c == '"') {
      auto t = text_literal();
      if (!t) return std::nullopt;
      Node n;
      n.kind = NodeKind::Text;
      n.text = std::move(*t);
      return add(std::move(n));
    }
    if (c == '#') return error_literal();
    if (c == '{') return array_literal();
    // A quoted sheet name, where a doubled quote stands for one: 'it''s'!A1 names the sheet it's.
    // The "!" must follow the closing quote directly.
    if (c == '\'') {
      ++pos_;
      std::string sheet;
      while (true) {
        if (pos_ >= s_.size()) return fail("unterminated sheet name");
        if (s_[pos_] == '\'') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
            sheet += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        sheet += s_[pos_++];
      }
      if (peek() != '!') return fail_here();
      ++pos_;
      return sheet_reference(std::move(sheet));
    }
    // A sheet prefix: a plain word directly followed by "!".
    {
      std::size_t p = pos_;
      while (p < s_.size() && is_word_fp(s_[p])) ++p;
      if (p > pos_ && p < s_.size() && s_[p] == '!') {
        std::string sheet(s_.substr(pos_, p - pos_));
        pos_ = p + 1;
        return sheet_reference(std::move(sheet));
      }
    }
    // References are tried before numbers and names, as 1:2 starts like a number and A1 like a
    // name. On failure pos_ has not moved and the next readings start afresh.
    if (is_letter_fp(c) || c == '$' || is_digit_fp(c)) {
      if (auto r = read_reference()) return add_ref(std::move(*r));
    }
    if (is_digit_fp(c) || c == '.') return number_literal();
    if (is_letter_fp(c) || c == '_') {
      std::size_t p = pos_;
      while (p < s_.size() && is_word_fp(s_[p])) ++p;
      const std::string_view spelled = s_.substr(pos_, p - pos_);
      std::string word = upper_text_fp(spelled);
      pos_ = p;
      skip_ws();
      // Spaces before the "(" are allowed. TRUE() becomes a call, while TRUE without parentheses
      // is a constant.
      if (peek() == '(') return call(std::move(word));
      Node n;
      if (word == "TRUE" || word == "FALSE") {
        n.kind = NodeKind::Boolean;
        n.boolean = word == "TRUE";
      } else {
        // A defined name prints as its author spelled it.
        n.kind = NodeKind::Name;
        n.text = std::string(spelled);
      }
      return add(std::move(n));
    }
    return fail_here();
  }
};

std::string number_literal_text(double v) {
  // Whole numbers print without an exponent, where to_chars would write 100000 as 1e+05. The limit
  // keeps the cast well inside 64 bits.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(v));
  std::array<char, 64> buf;
  // Gives the shortest digits that read back as the same double; the loop below turns the
  // exponent's "e" into "E".
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string out(buf.data(), r.ptr);
  for (auto& ch : out) ch = upper_fp(ch);
  return out;
}

std::string corner_text(std::uint32_t col, bool abs_col, std::uint32_t row, bool abs_row) {
  return fmt::format("{}{}{}{}", abs_col ? "$" : "", column_letters(col), abs_row ? "$" : "", row);
}

// Holds references to the formula and the naming function, so both must outlive the printer. The
// text gathers in out.
class FormulaPrinter {
 public:
  FormulaPrinter(const Formula& f, const std::function<std::string(const Reference&)>& name)
      : f_(f), name_(name) {}

  // Appends the text of one node, recursing into its kids. The text's own spacing is not stored,
  // so "A1 + 2" comes back as "A1+2".
  void node(std::uint32_t i) {
    const Node& n = f_.nodes[i];
    switch (n.kind) {
      case NodeKind::Number: out += number_literal_text(n.number); break;
      case NodeKind::Text:
        out += '"';
        for (char c : n.text) {
          if (c == '"') out += '"';
          out += c;
        }
        out += '"';
        break;
      case NodeKind::Boolean: out += n.boolean ? "TRUE" : "FALSE"; break;
      case NodeKind::Error: out += error_code_text(n.error); break;
      case NodeKind::Ref:
        // A name the workbook bound to its range prints as the name.
        if (!n.text.empty()) out += n.text;
        else reference(f_.refs[static_cast<std::size_t>(n.ref)]);
        break;
      case NodeKind::Name: out += n.text; break;
      case NodeKind::Chain:
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
          if (k > 0) out += op_text(n.ops[k - 1]);
          node(n.kids[k]);
        }
        break;
      case NodeKind::Unary:
        out += n.op == Op::Neg ? "-" : "+";
        node(n.kids[0]);
        break;
      case NodeKind::Percent:
        node(n.kids[0]);
        out += '%';
        break;
      case NodeKind::Paren:
        out += '(';
        node(n.kids[0]);
        out += ')';
        break;
      case NodeKind::Call:
        out += n.text;
        out += '(';
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
          if (k > 0) out += ',';
          node(n.kids[k]);
        }
        out += ')';
        break;
      case NodeKind::Missing: break;
      case NodeKind::Array:
        out += '{';
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
          // A new row starts after every cols elements: with cols 2, the separator before element
          // 2 is ";".
          if (k > 0) out += (n.cols && k % n.cols == 0) ? ';' : ',';
          node(n.kids[k]);
        }
        out += '}';
        break;
    }
  }

  std::string out;

 private:
  const Formula& f_;
  const std::function<std::string(const Reference&)>& name_;

  static std::string_view op_text(Op op) {
    switch (op) {
      case Op::Add: return "+";
      case Op::Sub: return "-";
      case Op::Mul: return "*";
      case Op::Div: return "/";
      case Op::Pow: return "^";
      case Op::Concat: return "&";
      case Op::Eq: return "=";
      case Op::Ne: return "<>";
      case Op::Lt: return "<";
      case Op::Le: return "<=";
      case Op::Gt: return ">";
      case Op::Ge: return ">=";
      case Op::Neg: return "-";
      case Op::Plus: return "+";
    }
    return "";
  }

  void reference(const Reference& r) {
    if (!r.sheet.empty()) {
      // A sheet is printed only where the reference carries one. The callback, when given,
      // replaces the name as spelled.
      out += quote_sheet_name(name_ ? name_(r) : r.sheet);
      out += '!';
    }
    // The flags come before the corners, whose other side merely holds the filled-in full extent.
    if (r.whole_cols) {
      out += fmt::format("{}{}:{}{}", r.abs_col1 ? "$" : "", column_letters(r.col1), r.abs_col2 ? "$" : "",
                         column_letters(r.col2));
    } else if (r.whole_rows) {
      out += fmt::format("{}{}:{}{}", r.abs_row1 ? "$" : "", r.row1, r.abs_row2 ? "$" : "", r.row2);
    } else {
      out += corner_text(r.col1, r.abs_col1, r.row1, r.abs_row1);
      if (r.range) {
        out += ':';
        out += corner_text(r.col2, r.abs_col2, r.row2, r.abs_row2);
      }
    }
  }
};

}  // namespace

std::expected<Formula, EngineError> parse_formula(std::string_view text) { return FormulaParser(text).run(); }

std::string print_formula(const Formula& f, const std::function<std::string(const Reference&)>& sheet_name) {
  FormulaPrinter p(f, sheet_name);
  // A formula without nodes has no root to visit and prints as an empty text.
  if (!f.nodes.empty()) p.node(f.root);
  return std::move(p.out);
}

// The text as it would read after a copy by rows and cols. Parts with "$" stay: $A1+B$2 moved by 1
// row and 2 columns is $A2+D$2. Gives nothing when the text does not parse or a corner would leave
// the sheet.
std::optional<std::string> shift_formula(std::string_view text, std::int64_t rows, std::int64_t cols) {
  auto f = parse_formula(text);
  if (!f) return std::nullopt;
  auto move = [](std::uint32_t& v, bool abs, std::int64_t by, std::uint32_t max) {
    if (abs) return true;
    // Signed 64-bit, so that a step above row 1 shows as a value below 1 instead of wrapping.
    const std::int64_t n = static_cast<std::int64_t>(v) + by;
    if (n < 1 || n > static_cast<std::int64_t>(max)) return false;
    v = static_cast<std::uint32_t>(n);
    return true;
  };
  for (auto& r : f->refs) {
    bool ok = true;
    // A whole-row range already spans every column, so moving its columns would push it off the
    // sheet. The next line treats the rows of whole columns alike.
    if (!r.whole_rows) ok = ok && move(r.col1, r.abs_col1, cols, kMaxCols) && move(r.col2, r.abs_col2, cols, kMaxCols);
    if (!r.whole_cols) ok = ok && move(r.row1, r.abs_row1, rows, kMaxRows) && move(r.row2, r.abs_row2, rows, kMaxRows);
    if (!ok) return std::nullopt;
  }
  return print_formula(*f);
}

std::string quote_sheet_name(std::string_view name) {
  // A plain name starts with a letter or "_" and goes on with letters, digits and "_". Others are
  // quoted, among them 2024 and names with a dot, though the parser also reads those bare.
  bool plain = !name.empty() && (is_letter_fp(name[0]) || name[0] == '_');
  for (char c : name) plain = plain && (is_letter_fp(c) || is_digit_fp(c) || c == '_');
  if (plain) {
    // A name that reads as a cell (A1, XFD5) or a column must be quoted.
    std::size_t letters = 0;
    while (letters < name.size() && is_letter_fp(name[letters])) ++letters;
    bool digits_after = letters < name.size();
    for (std::size_t i = letters; i < name.size(); ++i) digits_after = digits_after && is_digit_fp(name[i]);
    // Up to three letters, alone or followed by digits to the end: Q1 and ABC get quotes, Data2
    // does not.
    if (letters <= 3 && (digits_after || letters == name.size())) plain = false;
    const std::string up = upper_text_fp(name);
    if (up == "TRUE" || up == "FALSE") plain = false;
  }
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The inverse of read_col. Stepping down first makes up for the missing zero digit: 28 becomes 27,
// which gives B and leaves 1, then 0, which gives A, so AB. 0 gives an empty text.
std::string column_letters(std::uint32_t col) {
  std::string out;
  while (col > 0) {
    --col;
    out.insert(out.begin(), static_cast<char>('A' + col % 26));
    col /= 26;
  }
  return out;
}

}  // namespace formula_engine
