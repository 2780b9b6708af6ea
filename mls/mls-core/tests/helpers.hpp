#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mls_core/group.hpp"
#include "mls_core/group_session.hpp"
#include "mls_core/identity.hpp"
#include "support/encoding.hpp"

namespace mls_core::testing {

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An identity with one published key package, kept the way callers keep it:
// as its export.
struct Person {
  MlsIdentityExport exported;
  Bytes key_package;

  explicit Person(std::string_view label) {
    auto id = generate_identity(text(label));
    EXPECT_TRUE(id.has_value());
    auto kp = generate_key_package(*id);
    EXPECT_TRUE(kp.has_value());
    key_package = *kp;
    exported = export_identity(*id);
  }
  MlsIdentity live() const { return *import_identity(exported); }
};

}  // namespace mls_core::testing
