#include "people/safety.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace api_core::people {
namespace {

std::array<std::uint8_t, 32> sha256(std::string_view a, std::string_view b) {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

std::string_view as_text(const std::array<std::uint8_t, 32>& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace

std::array<std::uint8_t, 32> identity_digest(std::string_view public_key, std::string_view protocol_bundles) {
  return sha256(public_key, protocol_bundles);
}

std::string safety_number(Identity first, Identity second) {
  auto d1 = identity_digest(first.public_key, first.protocol_bundles);
  auto d2 = identity_digest(second.public_key, second.protocol_bundles);
  // std::array compares its unsigned bytes lexicographically.
  if (d2 < d1) std::swap(d1, d2);
  const auto f = sha256(as_text(d1), as_text(d2));
  std::string out;
  for (int i = 0; i < 6; ++i) {
    const unsigned value = (unsigned{f[2 * i]} << 8) | f[2 * i + 1];
    char group[8];
    std::snprintf(group, sizeof group, "%05u", value);
    if (i > 0) out += ' ';
    out += group;
  }
  return out;
}

}  // namespace api_core::people

#include "api_core/safety.hpp"

namespace api_core {

std::string safety_number_of(std::string_view first_public_key, std::string_view first_bundles,
                             std::string_view second_public_key, std::string_view second_bundles) {
  return people::safety_number({first_public_key, first_bundles}, {second_public_key, second_bundles});
}

}  // namespace api_core
