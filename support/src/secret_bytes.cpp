#include "support/secret_bytes.hpp"

#include "support/encoding.hpp"

namespace support {

void SecretBytes::wipe() noexcept { secure_wipe(static_cast<Base&>(*this)); }

void SecretBytes::move_to(size_type new_capacity) {
  SecretBytes fresh;
  fresh.Base::reserve(new_capacity);
  fresh.Base::insert(fresh.end(), begin(), end());
  Base::swap(fresh);
}

}  // namespace support
