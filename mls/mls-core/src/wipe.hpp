#pragma once
#include "mls_core/error.hpp"
#include "mls_engine/error.hpp"
#include "support/encoding.hpp"

namespace mls_core::detail {

// Zeroes a byte string over all it has allocated, so bytes left behind by
// earlier, longer contents go too, and empties it.
inline void wipe_all(Bytes& b) { support::secure_wipe(b); }

inline MlsCoreError engine_error(MlsCoreErrorKind kind, const mls_engine::Error& e) {
  return make_error(kind, e.message);
}

}  // namespace mls_core::detail
