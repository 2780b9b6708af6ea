#pragma once
// A contact's stored end-to-end session row, as far as the key routes see it.
#include <optional>
#include <string>
#include <string_view>

#include "api_core/database.hpp"
#include "api_core/error.hpp"

namespace api_core::people {

struct StoredContactSession {
  std::optional<std::string> row_id;
  // All three protocol states are present.
  bool established = false;
};

ApiResult<StoredContactSession> load_contact_session(const Database& db, std::string_view contact_id);
// The next exchange with the contact then starts a fresh session.
ApiResult<void> reset_contact_session(Database& db, std::string_view contact_id);

}  // namespace api_core::people
