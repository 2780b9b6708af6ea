#pragma once
// Cells, rectangles of cells and the one error type of the spreadsheet.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace office::spreadsheet {

struct CellAddr {
  std::uint32_t row = 1;  // 1-based
  std::uint32_t col = 1;  // 1-based; column 1 is A

  // Bijective base 26: 1 is A, 27 AA, 16384 XFD; 0 gives the empty text.
  static std::string col_letters(std::uint32_t col);
  std::string text() const;
  friend bool operator==(const CellAddr&, const CellAddr&) = default;
};

struct CellAddrHash {
  std::size_t operator()(const CellAddr& a) const {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(a.row) << 32) | a.col);
  }
};

struct RangeAddr {
  CellAddr start;
  CellAddr end;

  std::uint32_t top() const { return std::min(start.row, end.row); }
  std::uint32_t bottom() const { return std::max(start.row, end.row); }
  std::uint32_t left() const { return std::min(start.col, end.col); }
  std::uint32_t right() const { return std::max(start.col, end.col); }
  RangeAddr normalized() const { return {{top(), left()}, {bottom(), right()}}; }
  bool contains(std::uint32_t row, std::uint32_t col) const {
    return row >= top() && row <= bottom() && col >= left() && col <= right();
  }
  // One cell when the corners are equal as stored, else "A1:C3" normalised.
  std::string text() const;

  // The cells row by row, computed on demand.
  class Cells;
  Cells cells() const;
  friend bool operator==(const RangeAddr&, const RangeAddr&) = default;
};

class RangeAddr::Cells {
 public:
  class iterator {
   public:
    iterator(const RangeAddr* r, CellAddr at, bool done) : r_(r), at_(at), done_(done) {}
    CellAddr operator*() const { return at_; }
    iterator& operator++() {
      if (at_.col < r_->right()) {
        ++at_.col;
      } else if (at_.row < r_->bottom()) {
        ++at_.row;
        at_.col = r_->left();
      } else {
        done_ = true;
      }
      return *this;
    }
    bool operator==(const iterator& o) const { return done_ == o.done_ && (done_ || at_ == o.at_); }

   private:
    const RangeAddr* r_;
    CellAddr at_;
    bool done_;
  };
  explicit Cells(const RangeAddr& r) : r_(r) {}
  iterator begin() const { return iterator(&r_, {r_.top(), r_.left()}, false); }
  iterator end() const { return iterator(&r_, {}, true); }

 private:
  RangeAddr r_;
};

inline RangeAddr::Cells RangeAddr::cells() const { return Cells(*this); }

class SheetError {
 public:
  enum class Kind : std::uint8_t { Engine, Protected, InvalidAddress };

  static SheetError engine(std::string message) { return SheetError(Kind::Engine, std::move(message)); }
  static SheetError protected_sheet() { return SheetError(Kind::Protected, {}); }
  static SheetError invalid_address(std::string text) { return SheetError(Kind::InvalidAddress, std::move(text)); }
  // Any error with a text form, as Engine with that text.
  template <typename E>
  static SheetError msg(const E& e) {
    if constexpr (requires { e.text(); }) {
      return engine(std::string(e.text()));
    } else if constexpr (requires { e.message; }) {
      return engine(std::string(e.message));
    } else {
      return engine(std::string(e));
    }
  }

  Kind kind() const { return kind_; }
  // The message; "sheet is protected"; "invalid address: " and the text.
  std::string text() const;
  friend bool operator==(const SheetError&, const SheetError&) = default;

 private:
  SheetError(Kind k, std::string payload) : kind_(k), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

template <typename T = void>
using SheetResult = std::expected<T, SheetError>;

}  // namespace office::spreadsheet
