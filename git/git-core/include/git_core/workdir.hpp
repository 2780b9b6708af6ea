#pragma once
// Where the system keeps per-user data and repository work folders.
#include <filesystem>
#include <string>
#include <string_view>

namespace git_core {

// XDG data home ($XDG_DATA_HOME, else ~/.local/share); the temporary folder
// when there is no home folder.
std::filesystem::path app_data_root();

// The private folder that holds every work folder: created on first use with
// mode 0700 under the data root, owned by this user. When it cannot be made
// safe, a fresh private folder in the temporary folder is used for this run.
std::filesystem::path workdir_base();

// "al-<name>-<16 hex digits of FNV-1a-64(key)>" under workdir_base().
std::string stable_workdir(std::string_view name, std::string_view key);
// "<name>-<ns since epoch, hex>-<per-process counter, hex>" under workdir_base().
std::string suggest_workdir(std::string_view name);

}  // namespace git_core
