#pragma once
// The inside of a workbook, shared by the store, the evaluator, the
// function library and the XLSX writer.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "formula_engine/workbook.hpp"

namespace formula_engine {

struct Cell {
  Value value;
  std::shared_ptr<Formula> formula;
  // Evaluation bookkeeping: the run that last visited the cell and its
  // Tarjan numbers in that run.
  std::uint32_t epoch = 0;
  std::uint32_t index = 0;
  std::uint32_t low = 0;
  bool on_stack = false;
  // The cell's place in its column's row-ordered array, while that holds.
  std::uint32_t dense_pos = 0;
};

// A number as a column's number array keeps it: plain numbers as they
// are, anything else as NaN, which sends the reader to the cell itself.
inline double dense_number(const Value& v) {
  if (v.kind() == ValueKind::Number || v.kind() == ValueKind::Integer) {
    const double x = v.number();
    if (x == x) return x;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

struct Column {
  // Moved, never copied, when the column list grows: the index holds
  // pointers to the cells, which a move of the map keeps in place.
  Column() = default;
  Column(Column&&) noexcept = default;
  Column& operator=(Column&&) noexcept = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  std::map<std::uint32_t, Cell> cells;
  std::map<std::uint32_t, Cell*> formulas;  // the cells of `cells` that hold one
  // The same in row order as one array, for the ordering walk; rebuilt
  // after a formula comes or goes (a replaced one keeps it).
  mutable std::vector<std::pair<std::uint32_t, Cell*>> formula_dense;
  mutable bool formula_dense_valid = false;

  const std::vector<std::pair<std::uint32_t, Cell*>>& formula_walk() const {
    if (!formula_dense_valid) {
      formula_dense.assign(formulas.begin(), formulas.end());
      formula_dense_valid = true;
    }
    return formula_dense;
  }
  // The cells in row order as one array, for range walks; rebuilt after a
  // cell is added or removed (a changed value keeps it).
  // Beside it the cells' numbers in one array (see dense_number), kept up
  // to date as values change, so sums read no cell.
  mutable std::vector<std::pair<std::uint32_t, const Cell*>> dense;
  mutable std::vector<double> dense_num;
  mutable bool dense_valid = false;

  const std::vector<std::pair<std::uint32_t, const Cell*>>& walk() const {
    if (!dense_valid) {
      prefix_valid = 0;
      prefix_error = kNoError;
      dense.clear();
      dense.reserve(cells.size());
      dense_num.clear();
      dense_num.reserve(cells.size());
      for (const auto& [row, c] : cells) {
        const_cast<Cell&>(c).dense_pos = static_cast<std::uint32_t>(dense.size());
        dense.emplace_back(row, &c);
        dense_num.push_back(dense_number(c.value));
      }
      dense_valid = true;
    }
    return dense;
  }
  // A stored cell's new value, mirrored in the number array; the running
  // sums from it on are taken again when next asked.
  void assign(Cell& c, Value v) {
    c.value = std::move(v);
    if (dense_valid) {
      dense_num[c.dense_pos] = dense_number(c.value);
      if (c.dense_pos < prefix_valid) {
        prefix_valid = c.dense_pos;
        if (prefix_error != kNoError && prefix_error >= c.dense_pos) prefix_error = kNoError;
      }
    }
  }

  // The running sums of the column's numbers in row order from its first
  // cell, as SUM adds them one by one: prefix[i] is the sum of the cells at
  // 0..i of walk(). Kept for the first prefix_valid cells and taken further
  // on demand, so that sums over ranges from the top of a column (running
  // totals) cost a search each rather than a walk. prefix_error is the
  // first error cell among them, which such a sum gives instead.
  static constexpr std::size_t kNoError = static_cast<std::size_t>(-1);
  mutable std::vector<double> prefix;
  mutable std::size_t prefix_valid = 0;
  mutable std::size_t prefix_error = kNoError;
};

struct Sheet {
  std::string name;
  std::vector<Column> cols;  // cols[c] for column c; cols[0] unused
  std::size_t cell_count = 0;

  const Cell* find(std::uint32_t row, std::uint32_t col) const {
    if (col >= cols.size()) return nullptr;
    auto it = cols[col].cells.find(row);
    return it == cols[col].cells.end() ? nullptr : &it->second;
  }
  Cell* find(std::uint32_t row, std::uint32_t col) {
    if (col >= cols.size()) return nullptr;
    auto& cells = cols[col].cells;
    // Cells mostly arrive top to bottom: below the last row is no search.
    if (cells.empty() || row > cells.rbegin()->first) return nullptr;
    auto it = cells.find(row);
    return it == cells.end() ? nullptr : &it->second;
  }
};

// A cell of the whole workbook in one number: sheet, column, row.
inline std::uint64_t cell_key(std::int32_t sheet, std::uint32_t row, std::uint32_t col) {
  return (static_cast<std::uint64_t>(sheet) << 36) | (static_cast<std::uint64_t>(col) << 21) | row;
}
inline std::int32_t key_sheet(std::uint64_t k) { return static_cast<std::int32_t>(k >> 36); }
inline std::uint32_t key_col(std::uint64_t k) { return static_cast<std::uint32_t>((k >> 21) & 0x7FFF); }
inline std::uint32_t key_row(std::uint64_t k) { return static_cast<std::uint32_t>(k & 0x1FFFFF); }

struct RangeKey {
  std::uint32_t row1, col1, row2, col2;
  friend bool operator==(const RangeKey&, const RangeKey&) = default;
};
struct RangeKeyHash {
  std::size_t operator()(const RangeKey& r) const {
    std::uint64_t a = (static_cast<std::uint64_t>(r.row1) << 32) | r.col1;
    std::uint64_t b = (static_cast<std::uint64_t>(r.row2) << 32) | r.col2;
    return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ULL ^ b);
  }
};

// Ranges by their rows, to find those that hold a row: sorted by first row
// with a tree of the largest last row over that order, so a search visits
// only the branches that reach the row. Ranges added since the last build
// wait in a short list of their own until it grows.
class RowIntervals {
 public:
  // Whether a rebuild is due after this addition: one in an eighth of the
  // ranges waits, which keeps the additions' cost near a sort's.
  bool add(const RangeKey& k) {
    recent_.push_back(k);
    return recent_.size() > kShortList && recent_.size() * 8 > sorted_.size();
  }
  // Whether the waiting ranges are too many to look through on a search.
  bool long_wait() const { return recent_.size() > kShortList; }
  // Sorts everything in again, leaving out the ranges `live` refuses and
  // the same range twice.
  template <typename Live>
  void rebuild(Live&& live) {
    std::vector<RangeKey> all;
    all.reserve(sorted_.size() + recent_.size());
    for (const auto& k : sorted_)
      if (live(k)) all.push_back(k);
    for (const auto& k : recent_)
      if (live(k)) all.push_back(k);
    recent_.clear();
    const auto order = [](const RangeKey& a, const RangeKey& b) {
      if (a.row1 != b.row1) return a.row1 < b.row1;
      if (a.row2 != b.row2) return a.row2 < b.row2;
      if (a.col1 != b.col1) return a.col1 < b.col1;
      return a.col2 < b.col2;
    };
    std::sort(all.begin(), all.end(), order);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    sorted_ = std::move(all);
    leaves_ = 1;
    while (leaves_ < sorted_.size()) leaves_ *= 2;
    max_end_.assign(2 * leaves_, 0);
    for (std::size_t i = 0; i < sorted_.size(); ++i) max_end_[leaves_ + i] = sorted_[i].row2;
    for (std::size_t i = leaves_; i-- > 1;) max_end_[i] = std::max(max_end_[2 * i], max_end_[2 * i + 1]);
  }
  // Calls f with every range whose rows hold the row (stale ones too; the
  // caller checks them).
  template <typename F>
  void holding(std::uint32_t row, F&& f) const {
    for (const auto& k : recent_)
      if (k.row1 <= row && row <= k.row2) f(k);
    if (sorted_.empty()) return;
    // Only ranges that begin at or above the row can hold it: a prefix of
    // the order; in it, the branches whose largest last row reaches it.
    const auto prefix = static_cast<std::size_t>(
        std::upper_bound(sorted_.begin(), sorted_.end(), row,
                         [](std::uint32_t r, const RangeKey& k) { return r < k.row1; }) -
        sorted_.begin());
    if (prefix == 0) return;
    struct Span {
      std::size_t node, first, count;
    };
    Span stack[64];
    std::size_t depth = 0;
    stack[depth++] = Span{1, 0, leaves_};
    while (depth > 0) {
      const Span s = stack[--depth];
      if (s.first >= prefix || max_end_[s.node] < row) continue;
      if (s.count == 1) {
        f(sorted_[s.first]);
        continue;
      }
      const std::size_t half = s.count / 2;
      stack[depth++] = Span{2 * s.node + 1, s.first + half, half};
      stack[depth++] = Span{2 * s.node, s.first, half};
    }
  }

 private:
  static constexpr std::size_t kShortList = 32;
  std::vector<RangeKey> sorted_;
  std::vector<std::uint32_t> max_end_;  // the tree over sorted_: node i has children 2i and 2i+1
  std::size_t leaves_ = 1;
  std::vector<RangeKey> recent_;
};

// The ranges the formulas of one sheet read, and who reads each. A range
// of a few columns is found under each of its columns, a wider one in a
// list of its own; either way by its rows, so that the readers of a cell
// cost the ranges that hold it rather than all of the sheet's.
struct RangeReaders {
  static constexpr std::uint32_t kNarrowColumns = 8;
  // Entries may be stale after a formula changed; readers check them and
  // clean up.
  std::unordered_map<RangeKey, std::vector<std::uint64_t>, RangeKeyHash> readers;
  std::unordered_map<std::uint32_t, RowIntervals> by_column;
  RowIntervals wide;

  void add(const RangeKey& k, std::uint64_t reader) {
    auto [it, fresh] = readers.try_emplace(k);
    it->second.push_back(reader);
    if (!fresh) return;
    const auto live = [this](const RangeKey& r) { return readers.contains(r); };
    if (k.col2 - k.col1 < kNarrowColumns) {
      for (std::uint32_t c = k.col1; c <= k.col2; ++c) {
        auto& iv = by_column[c];
        if (iv.add(k)) iv.rebuild(live);
      }
    } else if (wide.add(k)) {
      wide.rebuild(live);
    }
  }
  // The ranges that hold the cell, each once. Ranges still waiting to be
  // sorted in are sorted in first when they are many.
  void holding(std::uint32_t row, std::uint32_t col, std::vector<RangeKey>& out) {
    out.clear();
    const auto live = [this](const RangeKey& r) { return readers.contains(r); };
    if (auto it = by_column.find(col); it != by_column.end()) {
      if (it->second.long_wait()) it->second.rebuild(live);
      it->second.holding(row, [&](const RangeKey& k) { out.push_back(k); });
    }
    if (wide.long_wait()) wide.rebuild(live);
    wide.holding(row, [&](const RangeKey& k) {
      if (k.col1 <= col && col <= k.col2) out.push_back(k);
    });
    if (out.size() > 1) {
      std::sort(out.begin(), out.end(), [](const RangeKey& a, const RangeKey& b) {
        return std::tie(a.row1, a.row2, a.col1, a.col2) < std::tie(b.row1, b.row2, b.col1, b.col2);
      });
      out.erase(std::unique(out.begin(), out.end()), out.end());
    }
  }
};

// An exact-match index of one column's cells in a range without formulas,
// valid while no cell of the workbook is stored again.
struct LookupIndex {
  std::uint64_t generation = 0;
  std::unordered_map<double, std::uint32_t> numbers;     // first position of each number
  std::unordered_map<std::string, std::uint32_t> texts;  // first position of each text, by its collation key
};

struct LookupKey {
  std::int32_t sheet;
  std::uint32_t col, row1, row2;
  bool vertical;
  friend bool operator==(const LookupKey&, const LookupKey&) = default;
};
struct LookupKeyHash {
  std::size_t operator()(const LookupKey& k) const {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.sheet) << 48) ^ (static_cast<std::uint64_t>(k.col) << 32) ^
                                      (static_cast<std::uint64_t>(k.row1) << 16) ^ k.row2 ^ (k.vertical ? 1ull << 63 : 0));
  }
};

// The content a change restores.
struct CellContent {
  bool present = false;
  Value value;
  std::shared_ptr<Formula> formula;
};

struct Change {
  std::uint64_t key;
  CellContent content;
};

struct Group {
  std::string label;
  std::vector<Change> changes;
};

// A range argument: a rectangle of one sheet.
struct RangeArg {
  std::int32_t sheet = 0;
  std::uint32_t row1 = 1, col1 = 1, row2 = 1, col2 = 1;
};

struct Workbook::Impl {
  std::vector<Sheet> sheets;
  // Formula cells by key, for the graph walks.
  std::unordered_map<std::uint64_t, Cell*> formula_cells;
  // Who reads a cell, and who reads a range (per sheet). Entries may be
  // stale after a formula changed; readers check them and clean up.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> cell_readers;
  std::vector<RangeReaders> range_readers;
  std::vector<RangeKey> holding_;  // readers_of's list of the ranges that hold a cell
  // Formula cells with a reference to a sheet that did not exist.
  std::vector<std::uint64_t> unbound;
  std::uint32_t epoch = 0;
  std::uint64_t generation = 0;  // counts stores, for the lookup indexes
  std::uint64_t layout = 1;      // counts cells added and removed, for the references' found cells
  mutable std::unordered_map<LookupKey, LookupIndex, LookupKeyHash> lookups;
  Clock clock;
  // Defined names in the order given; a formula binds them when it is set.
  struct NameEntry {
    std::string upper;
    Workbook::DefinedName given;
    Reference ref;
  };
  std::vector<NameEntry> names;

  bool log_enabled = true;
  std::vector<Group> undo;
  std::vector<Group> redo;
  bool group_open = false;
  bool replaying = false;

  std::optional<std::int32_t> sheet_id(std::string_view name) const;
  // The cell a one-cell reference names, remembered in the reference
  // until a cell is added or removed.
  const Cell* ref_cell(const Reference& r) const {
    if (r.found_at == layout) return static_cast<const Cell*>(r.found);
    const Cell* c = cell(r.sheet_id, r.row1, r.col1);
    r.found = c;
    r.found_at = layout;
    r.found_formula = c && c->formula;
    return c;
  }
  // The referenced cell when it holds a formula, without reading it: a
  // cell gaining or losing its formula counts as a change of the cell set.
  const Cell* ref_formula_cell(const Reference& r) const {
    if (r.found_at != layout) (void)ref_cell(r);
    return r.found_formula ? static_cast<const Cell*>(r.found) : nullptr;
  }
  Column* column_of(std::uint64_t key) {
    return &sheets[static_cast<std::size_t>(key_sheet(key))].cols[key_col(key)];
  }
  Cell* cell(std::int32_t sheet, std::uint32_t row, std::uint32_t col) {
    return sheets[static_cast<std::size_t>(sheet)].find(row, col);
  }
  const Cell* cell(std::int32_t sheet, std::uint32_t row, std::uint32_t col) const {
    return sheets[static_cast<std::size_t>(sheet)].find(row, col);
  }

  // Replaces the cell's content, keeping the indexes and the change log.
  void store(std::int32_t sheet, std::uint32_t row, std::uint32_t col, CellContent content);
  void bind(std::int32_t sheet, Formula& f, bool& has_unbound) const;
  void index_formula(std::uint64_t key, const Formula& f);
  void bind_unbound();
  bool reads(std::uint64_t reader, std::uint64_t target) const;
  // The formula cells that read the cell directly.
  void readers_of(std::uint64_t key, std::vector<std::uint64_t>& out);
  // The formula cells a formula reads (for ordering).
  // Within a restricted run only the members (sorted keys) are looked for.
  void precedents(std::uint64_t key, const Cell& c, std::vector<std::pair<std::uint64_t, Cell*>>& out, bool& self,
                  const std::vector<std::uint64_t>* members) const;
  // Evaluates the given formula cells in dependency order.
  void evaluate_set(const std::vector<std::uint64_t>& keys);
  void evaluate_ordered(std::vector<std::pair<std::uint64_t, Cell*>> roots, bool restricted);
  std::vector<std::uint64_t> members_;  // the sorted keys of a restricted run
  Value evaluate_formula(std::uint64_t key, const Formula& f);
  std::string formula_text(const Formula& f) const;
  // Turns the formula's bare names that name a defined name into
  // references to its range (a sheet's own names first).
  void bind_names(std::int32_t sheet, Formula& f) const;
  std::int64_t now_ms() const;
};

// Evaluation of one formula: the evaluator and the function library.
class Evaluator {
 public:
  Evaluator(const Workbook::Impl& wb, std::uint64_t key, const Formula& f) : wb_(wb), key_(key), f_(f) {}

  Value run() { return scalar(f_.root); }

  // A node as a scalar value; a range reference gives its implicit
  // intersection with the formula's own row or column.
  Value scalar(std::uint32_t node);
  // A node that is a reference (through parentheses) as a range.
  std::optional<RangeArg> range(std::uint32_t node);
  const Node& node(std::uint32_t i) const { return f_.nodes[i]; }
  const Workbook::Impl& workbook() const { return wb_; }
  std::uint32_t own_row() const { return key_row(key_); }
  std::uint32_t own_col() const { return key_col(key_); }
  std::int32_t own_sheet() const { return key_sheet(key_); }
  Value cell_value(std::int32_t sheet, std::uint32_t row, std::uint32_t col) const;

 private:
  const Workbook::Impl& wb_;
  std::uint64_t key_;
  const Formula& f_;

  Value call(const Node& n);
  Value chain(const Node& n);
  std::optional<RangeArg> resolve(const Reference& r) const;
};

// The built-in functions; nothing for a name the library lacks.
using Builtin = Value (*)(Evaluator& ev, const Node& call);
Builtin find_builtin(std::string_view upper_name);

// Shared coercions of the evaluator and the functions.
std::optional<double> text_to_number(std::string_view text);
// A scalar as a number: numbers, booleans, number texts, empty as 0.
Value coerce_number(const Value& v, double& out);
std::string coerce_text(const Value& v);
// A number as the reference programs write it into a text.
std::string number_to_formula_text(double x);
// What VALUE reads in a text: a number, a percentage, thousands grouped by
// commas, a leading "$", an ISO date or a time of day; not inf or nan.
std::optional<double> text_as_number(std::string_view text);
// -1, 0 or 1: numbers before texts before booleans; texts by the Unicode
// collation without letter case (compare_texts).
int compare_values(const Value& a, const Value& b);
int compare_texts(std::string_view a, std::string_view b);
// A text's collation key: two texts compare equal exactly when their keys
// are the same bytes.
std::string text_key(std::string_view s);
// x rounded to 15 significant digits, which takes off the noise of binary
// arithmetic ((0.7+0.1)*10 is 7.999999999999999), unless x is whole, a
// short binary fraction or above 2^41; INT and MOD take it first.
double round_noise(double x);
Value arithmetic(Op op, const Value& a, const Value& b);

}  // namespace formula_engine
