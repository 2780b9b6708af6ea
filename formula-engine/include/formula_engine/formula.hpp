#pragma once
// Formulas in A1 syntax: the parser, the tree it builds and the printer that
// writes the tree back. The text a cell keeps is always printed from the
// tree, so function names come out in upper case (other names as spelled)
// and a reference names its sheet by the sheet's current name.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula_engine/value.hpp"

namespace formula_engine {

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxCols = 16384;
inline constexpr std::size_t kMaxFormulaLength = 8192;
inline constexpr std::size_t kMaxFormulaDepth = 256;

struct EngineError {
  std::string message;
};

// The sheet a reference names is bound by the workbook: kOwnSheet for a
// reference without sheet name, kUnboundSheet for a name no sheet has (yet).
inline constexpr std::int32_t kOwnSheet = -1;
inline constexpr std::int32_t kUnboundSheet = -2;

struct Reference {
  std::string sheet;  // as written, without quotes; empty for the own sheet
  std::int32_t sheet_id = kOwnSheet;
  std::uint32_t row1 = 1, col1 = 1, row2 = 1, col2 = 1;  // normalised, 1-based
  bool abs_row1 = false, abs_col1 = false, abs_row2 = false, abs_col2 = false;
  bool range = false;       // written with a colon
  bool whole_cols = false;  // A:B
  bool whole_rows = false;  // 1:2
  // The workbook keeps here where it last found the referenced cell, and
  // the state of its cell set then; nothing else reads these.
  mutable const void* found = nullptr;
  mutable std::uint64_t found_at = 0;
  mutable bool found_formula = false;
};

enum class Op : std::uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge, Neg, Plus };

enum class NodeKind : std::uint8_t {
  Number,   // number literal
  Text,     // text literal
  Boolean,  // TRUE, FALSE
  Error,    // error literal
  Ref,      // cell or range reference; text holds a defined name bound to it
  Name,     // a bare name that is no reference and no defined name: #NAME?
  Chain,    // operands joined by operators of one precedence, left to right
  Unary,    // op applied to the one child
  Percent,  // child divided by 100
  Paren,    // child in parentheses
  Call,     // function call; text is the upper-case name
  Missing,  // an argument left out
  Array,    // array literal; children row by row, cols per row
};

struct Node {
  NodeKind kind = NodeKind::Missing;
  Op op = Op::Add;         // Unary's operator
  std::uint32_t cols = 0;  // Array: values per row
  double number = 0;
  bool boolean = false;
  ErrorCode error = ErrorCode::Value;
  std::string text;           // Text literal, Name (as spelled), Call name, Number as written
  std::vector<std::uint32_t> kids;
  std::vector<Op> ops;  // Chain: ops[i] joins kids[i] and kids[i + 1]
  std::int32_t ref = -1;  // Ref: index into Formula::refs
  mutable const void* builtin = nullptr;  // Call: the function the workbook found for the name
};

struct Formula {
  std::vector<Node> nodes;
  std::vector<Reference> refs;
  std::uint32_t root = 0;
};

// Parses the text of a formula, with or without its leading "=". Fails with
// a message for text that does not parse, over kMaxFormulaLength characters
// or nested deeper than kMaxFormulaDepth levels.
std::expected<Formula, EngineError> parse_formula(std::string_view text);

// The formula's text without "="; sheet_name gives the current name of a
// bound sheet (it is asked only for references that carry a sheet name).
std::string print_formula(const Formula& f, const std::function<std::string(const Reference&)>& sheet_name = {});

// The formula moved by a number of rows and columns, as a shared formula
// of a package is written for each cell of its range: relative references
// move, absolute ones stay. Nothing when the text does not parse or a
// reference would leave the sheet.
std::optional<std::string> shift_formula(std::string_view text, std::int64_t rows, std::int64_t cols);

// A sheet name as a reference writes it: quoted with doubled apostrophes
// unless it is a plain word that cannot be read as anything else.
std::string quote_sheet_name(std::string_view name);

// Column letters in bijective base 26 (1 is A, 16384 is XFD).
std::string column_letters(std::uint32_t col);

}  // namespace formula_engine
