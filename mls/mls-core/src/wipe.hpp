#pragma once
#include "mls_core/error.hpp"
#include "mls_engine/error.hpp"
#include "support/encoding.hpp"

namespace mls_core::detail {

// Zeroes a byte string over its length and then over all it has allocated,
// so bytes left behind by earlier, longer contents go too.
inline void wipe_all(Bytes& b) {
  support::secure_wipe(b.data(), b.size());
  support::secure_wipe(b.data(), b.capacity());
  b.clear();
}

inline MlsCoreError engine_error(MlsCoreErrorKind kind, const mls_engine::Error& e) {
  return make_error(kind, e.message);
}

}  // namespace mls_core::detail
