#pragma once
// The built-in messaging schema, its earlier versions and the steps between.
#include <cstdint>
#include <string_view>
#include <vector>

#include "db_core/migration.hpp"
#include "db_core/schema.hpp"

namespace api_core {

inline constexpr std::uint32_t kMessagingVersion = 13;

// The SDL text of a version from 1 to 13 ("messaging.graphql" is 13).
std::string_view messaging_sdl(std::uint32_t version);
// "messaging.graphql", "messaging.v1.graphql" ... "messaging.v12.graphql".
std::string_view messaging_sdl_name(std::uint32_t version);

// The schema of that version, read afresh; a built-in text that does not
// read stops the program with the text's name.
db_core::Schema messaging_schema_version(std::uint32_t version);
db_core::Schema messaging_schema();

struct MigrationStepInfo {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::string_view label;
};
// The twelve steps from version 1 to 13, in order.
const std::vector<MigrationStepInfo>& messaging_migration_steps();

// The plan that carries a mailbox of any earlier version to the current one;
// a step that does not diff stops the program with the step's name.
db_core::MigrationPlan messaging_migration_plan();

// A live peer address ("webrtc:" or "onion:" after trimming) has no repository.
bool is_direct_peer_url(std::string_view url);

}  // namespace api_core
