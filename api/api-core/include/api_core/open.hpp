#pragma once
#include <filesystem>
// Opening the user's mailbox database.
#include <functional>
#include <string>

#include "api_core/database.hpp"
#include "api_core/error.hpp"
#include "api_core/session.hpp"
#include "db_core/schema.hpp"

namespace api_core {

// The data directory's "mailbox" folder: where a local mailbox without a
// folder of its own lives.
// The application's data directory under the user's data root.
std::filesystem::path data_dir();
std::string default_mailbox_dir();

// Runs `work` on a thread of its own and waits for it, looking every 16 ms.
ApiResult<Database> run_opening(std::function<ApiResult<Database>()> work);

ApiResult<Database> open_database_inner(const ConnectOpts& opts, const db_core::Schema& schema);

}  // namespace api_core
