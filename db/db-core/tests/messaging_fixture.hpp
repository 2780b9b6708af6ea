#pragma once
// The messaging application's schema, shared by the tests that run against
// it: the texts the program ships, one per version, read where they live.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "db_core/schema.hpp"
#include "db_core/schema_sdl.hpp"

namespace db_core {

inline constexpr std::uint32_t kMessagingVersion = 13;

// The schema text of one version; the newest is the one without a number.
inline std::string messaging_sdl(std::uint32_t version = kMessagingVersion) {
  const std::string name =
      version == kMessagingVersion ? "messaging.graphql" : "messaging.v" + std::to_string(version) + ".graphql";
  std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/api/api-core/src/schema/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "no schema text " << name;
  return text.str();
}

inline Schema messaging_schema_at(std::uint32_t version) {
  auto s = from_sdl(messaging_sdl(version));
  EXPECT_TRUE(s) << "version " << version << ": " << (s ? "" : s.error().message());
  return s ? *s : Schema{};
}

inline Schema messaging_schema() { return messaging_schema_at(kMessagingVersion); }

}  // namespace db_core
