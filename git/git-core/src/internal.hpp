#pragma once
// Pieces shared by the engine's own sources.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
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

// The message for a command that failed: its standard error as captured, or
// "git <args> failed with exit <code>" when that is blank.
std::string failure_text(const std::vector<std::string>& args, std::int32_t code,
                         const std::string& err);

// $TMPDIR, else /tmp.
std::filesystem::path temp_folder();

}  // namespace git_core::detail
