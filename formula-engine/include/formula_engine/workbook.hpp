#pragma once
// A workbook of named sheets whose cells hold values or formulas, addressed
// by sheet name and 1-based row and column. Cells are sparse; formulas are
// kept as parsed trees with an index from every referenced cell and range
// to the formulas that read it, so that one edit re-evaluates only what
// depends on it, and the whole workbook evaluates in dependency order
// without recursion. Every write goes to a change log of up to 100 groups.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula_engine/formula.hpp"
#include "formula_engine/value.hpp"

namespace formula_engine {

inline constexpr std::size_t kMaxSheets = 1024;
inline constexpr std::size_t kMaxSheetNameLength = 31;
inline constexpr std::size_t kMaxChangeGroups = 100;

template <typename T>
using EngineResult = std::expected<T, EngineError>;

// Milliseconds since 1970-01-01 UTC; TODAY and NOW ask it and show it in
// the local time zone.
using Clock = std::function<std::int64_t()>;

// One package part of an XLSX file: its entry name and its text.
struct XlsxPart {
  std::string name;
  std::string content;
};

// Whether the function library has a function of this name (any case).
bool known_function(std::string_view name);

// Whether a sheet name is acceptable on its own: 1 to 31 characters, none
// of []:*?/\ ; the message says why not.
std::optional<std::string> sheet_name_problem(std::string_view name);

class Workbook {
 public:
  Workbook();
  ~Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  std::vector<std::string> sheet_names() const;
  EngineResult<void> add_sheet(std::string_view name);
  // Formulas that refer to the sheet print its new name.
  EngineResult<void> rename_sheet(std::string_view old_name, std::string_view new_name);

  // An Empty value clears the cell.
  EngineResult<void> set_value(std::string_view sheet, std::uint32_t row, std::uint32_t col, Value value);
  // The formula text with or without its leading "="; fails when it does not parse.
  EngineResult<void> set_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col, std::string_view text);
  // The cell's value; nothing for a cell that holds none.
  std::optional<Value> get_value(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;
  // The formula's text without "=", printed from its tree.
  std::optional<std::string> get_formula(std::string_view sheet, std::uint32_t row, std::uint32_t col) const;

  // Evaluates the cell if it holds a formula, and every formula that
  // depends on it, directly or not.
  void evaluate_cell(std::string_view sheet, std::uint32_t row, std::uint32_t col);
  // Every formula once, precedents first; cells on a cycle get #CIRC!.
  EngineResult<void> evaluate_all();

  bool change_log_enabled() const;
  void set_change_log(bool on);
  // The writes until end_action form one group with this label.
  void begin_group(std::string_view label);
  void end_action();
  EngineResult<void> undo();
  EngineResult<void> redo();
  void clear_history();
  std::size_t undo_depth() const;
  std::size_t redo_depth() const;
  // The label of the group undo would take back next.
  std::optional<std::string> undo_label() const;

  void set_clock(Clock clock);

  // The package of the whole workbook: formulas with their cached results,
  // shared strings, and dates, times and durations in the built-in formats.
  EngineResult<std::vector<XlsxPart>> xlsx_parts() const;

  // Defined names: a name and the reference it stands for ("Sheet1!$B$2:$B$4"),
  // for the whole workbook or, with a scope, for one sheet, where it hides a
  // workbook name of the same spelling (letters in any case). Formulas set
  // afterwards read the name as the reference and print it as the name.
  struct DefinedName {
    std::string name;
    std::optional<std::string> scope;  // the sheet; none for the workbook
    std::string reference;             // as given, without "="
  };
  EngineResult<void> define_name(std::string_view name, std::optional<std::string_view> scope,
                                 std::string_view reference);
  std::vector<DefinedName> defined_names() const;

  // Every cell of a sheet that holds a value or a formula, row by row and
  // left to right, with the formula's text (without "=") when it has one.
  using CellVisitor =
      std::function<void(std::uint32_t row, std::uint32_t col, const Value& value, const std::string* formula)>;
  void for_each_cell(std::string_view sheet, const CellVisitor& visit) const;

  // Cells that hold a value or formula, for exporters that walk a sheet:
  // the largest row and column used (0, 0 for an empty sheet).
  std::pair<std::uint32_t, std::uint32_t> used_extent(std::string_view sheet) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace formula_engine
