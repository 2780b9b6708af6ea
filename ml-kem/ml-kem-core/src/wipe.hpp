#pragma once
#include "ml_kem_core/types.hpp"

namespace ml_kem_core {

// Zeroes the whole storage of `bytes`, capacity included, and leaves it empty.
void wipe(Bytes& bytes) noexcept;

}  // namespace ml_kem_core
