#include "office/spreadsheet/address.hpp"

#include <fmt/format.h>

#include "formula_engine/formula.hpp"

namespace office::spreadsheet {

std::string CellAddr::col_letters(std::uint32_t col) { return formula_engine::column_letters(col); }

std::string CellAddr::text() const { return col_letters(col) + fmt::format("{}", row); }

std::string RangeAddr::text() const {
  if (start == end) return start.text();
  return CellAddr{top(), left()}.text() + ":" + CellAddr{bottom(), right()}.text();
}

std::string SheetError::text() const {
  switch (kind_) {
    case Kind::Engine: return payload_;
    case Kind::Protected: return "sheet is protected";
    case Kind::InvalidAddress: return "invalid address: " + payload_;
  }
  return payload_;
}

}  // namespace office::spreadsheet
