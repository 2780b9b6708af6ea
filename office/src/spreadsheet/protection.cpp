#include <openssl/sha.h>

#include <algorithm>

#include "office/spreadsheet/workbook.hpp"

namespace office::spreadsheet {

std::string hash_password(std::string_view password) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

SheetResult<> SpreadsheetWorkbook::ensure_editable(std::uint32_t row, std::uint32_t col) const {
  auto it = protection.sheets.find(active_sheet);
  if (it == protection.sheets.end() || !it->second.enabled) return {};
  const auto& unlocked = it->second.unlocked;
  if (std::find(unlocked.begin(), unlocked.end(), CellAddr{row, col}) != unlocked.end()) return {};
  if (cell_style(row, col).locked) return std::unexpected(SheetError::protected_sheet());
  return {};
}

void SpreadsheetWorkbook::protect_sheet(std::optional<std::string_view> password) {
  SheetProtection p;
  if (password) p.password_hash = hash_password(*password);
  p.enabled = true;
  protection.sheets[active_sheet] = std::move(p);
}

SheetResult<> SpreadsheetWorkbook::unprotect_sheet(std::optional<std::string_view> password) {
  auto it = protection.sheets.find(active_sheet);
  if (it != protection.sheets.end() && it->second.password_hash) {
    if (!password || hash_password(*password) != *it->second.password_hash)
      return std::unexpected(SheetError::engine("incorrect password"));
  }
  if (it != protection.sheets.end()) protection.sheets.erase(it);
  return {};
}

}  // namespace office::spreadsheet
