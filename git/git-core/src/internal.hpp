#pragma once
// Pieces shared by the engine's own sources.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_core/error.hpp"
#include "git_core/options.hpp"
#include "git_core/run.hpp"

namespace git_core::detail {

struct RawRunOutput {
  std::int32_t code = 0;
  std::string out;  // bytes exactly as git wrote them
  std::string err;
};

std::expected<RawRunOutput, Error> run_git_raw(const std::filesystem::path& dir,
                                               const std::vector<std::string>& args,
                                               const std::optional<GitAuth>& auth,
                                               const EnvPairs& extra_env,
                                               std::optional<std::chrono::milliseconds> limit);

// libgit2's one-time start, before any of its calls.
void ensure_libgit2();

// In-process reads of a repository's references (libgit2), for the sync
// rounds, which must not start a git process to learn that nothing moved.
// Whether `ancestor` is `descendant` or one of its ancestors; nothing when
// either commit is not in the repository.
std::optional<bool> is_ancestor_in_process(const std::filesystem::path& dir, std::string_view ancestor,
                                           std::string_view descendant);
// The branch HEAD names ("main"), born or not; empty when HEAD is detached.
std::string head_branch(const std::filesystem::path& dir);
// Whether the branch HEAD names follows `remote`'s branch of its own name in
// the repository's own configuration, as `push -u` leaves it.
bool head_tracks(const std::filesystem::path& dir, std::string_view remote);

// The message for a command that failed: its standard error as captured, or
// "git <args> failed with exit <code>" when that is blank.
std::string failure_text(const std::vector<std::string>& args, std::int32_t code,
                         const std::string& err);

// $TMPDIR, else /tmp.
std::filesystem::path temp_folder();

}  // namespace git_core::detail
