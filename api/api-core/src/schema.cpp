#include "api_core/schema.hpp"

#include <cstdlib>
#include <iostream>

#include "api_core/session.hpp"
#include "db_core/schema_sdl.hpp"
#include "messaging_sdl_texts.hpp"

namespace api_core {

std::string_view messaging_sdl(std::uint32_t version) {
  if (version < 1 || version > kMessagingVersion) return {};
  return detail::kMessagingSdl[version - 1];
}

std::string_view messaging_sdl_name(std::uint32_t version) {
  static constexpr std::string_view names[] = {
      "messaging.v1.graphql", "messaging.v2.graphql", "messaging.v3.graphql",
      "messaging.v4.graphql", "messaging.v5.graphql", "messaging.v6.graphql",
      "messaging.v7.graphql", "messaging.v8.graphql", "messaging.v9.graphql",
      "messaging.v10.graphql", "messaging.v11.graphql", "messaging.v12.graphql", "messaging.graphql"};
  if (version < 1 || version > kMessagingVersion) return {};
  return names[version - 1];
}

db_core::Schema messaging_schema_version(std::uint32_t version) {
  db_core::DbResult<db_core::Schema> schema = db_core::from_sdl(messaging_sdl(version));
  if (!schema) {
    // Only a defect in the texts built into the program gets here.
    std::cerr << messaging_sdl_name(version) << ": " << schema.error().display() << '\n';
    std::abort();
  }
  return std::move(*schema);
}

db_core::Schema messaging_schema() { return messaging_schema_version(kMessagingVersion); }

const std::vector<MigrationStepInfo>& messaging_migration_steps() {
  static const std::vector<MigrationStepInfo> steps = {
      {1, 2, "add signaling sessions"},
      {2, 3, "add protocol bundles and sessions"},
      {3, 4, "add file attachments and transfers"},
      {4, 5, "add groups and groupId"},
      {5, 6, "persist peer public profile on contact"},
      {6, 7, "add local onion address on contact"},
      {7, 8, "add devices and person addresses"},
      {8, 9, "add per-contact transport and STUN prefs"},
      {9, 10, "add group protocol sessions"},
      {10, 11, "add encrypted drive vault"},
      {11, 12, "stamp inbox messages read"},
      {12, 13, "await live receipts on sent messages"},
  };
  return steps;
}

db_core::MigrationPlan messaging_migration_plan() {
  std::vector<db_core::Schema> versions;
  for (std::uint32_t v = 1; v <= kMessagingVersion; ++v) versions.push_back(messaging_schema_version(v));
  db_core::MigrationPlan plan;
  for (const MigrationStepInfo& step : messaging_migration_steps()) {
    db_core::DbResult<db_core::Migration> m =
        db_core::Migration::from_diff(versions[step.from - 1], versions[step.to - 1], step.label);
    if (!m) {
      std::cerr << "messaging v" << step.from << "\u2192v" << step.to << " diff: " << m.error().display() << '\n';
      std::abort();
    }
    plan.steps.push_back(std::move(*m));
  }
  return plan;
}

bool is_direct_peer_url(std::string_view url) {
  const std::string t = trim_text(url);
  return t.starts_with("webrtc:") || t.starts_with("onion:");
}

}  // namespace api_core
