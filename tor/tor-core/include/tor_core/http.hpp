#pragma once
#include "tor_core/error.hpp"

namespace tor_core::http {

// A stream the far end refused with an END cell.
inline bool is_end_cell_error(const Error& error) {
  return error.message().find("END cell") != std::string::npos;
}

}  // namespace tor_core::http
