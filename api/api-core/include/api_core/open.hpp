#pragma once
// Opening the user's mailbox database, and what of its folder is the
// mailbox's.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// The names a mailbox's working tree may hold at its top: the repository, the
// store's stamp and schema, its ignore rules and local folders, and the first
// component of every document and collection of any version of the
// messaging store. Sorted.
const std::vector<std::string>& mailbox_entry_names();
// A folder (not a link) holding a repository folder and a "schemaVersion.json"
// that names the "messaging" store.
bool is_mailbox_folder(const std::filesystem::path& dir);
// The names at the folder's top that are none of the mailbox's, sorted.
std::expected<std::vector<std::string>, std::string> folder_entries_not_mailbox(const std::filesystem::path& dir);
// Deletes from a mailbox folder what is the mailbox's and nothing else, never
// following a link; answers the names of what stays. Refused, deleting
// nothing, when the folder is no mailbox.
std::expected<std::vector<std::string>, std::string> clear_mailbox_entries(const std::filesystem::path& dir);

// Runs `work` on a thread of its own and waits for it, looking every 16 ms.
ApiResult<Database> run_opening(std::function<ApiResult<Database>()> work);

ApiResult<Database> open_database_inner(const ConnectOpts& opts, const db_core::Schema& schema);

}  // namespace api_core
