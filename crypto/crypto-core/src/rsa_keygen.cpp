// Alone in its object file: the linker takes it from the archive only when no
// other object of the program defines generate_key_pair.
#include "crypto_core/rsa.hpp"

namespace crypto_core::rsa {

Result<RsaKeyPair> generate_key_pair() { return generate_fresh_key_pair(); }

}  // namespace crypto_core::rsa
