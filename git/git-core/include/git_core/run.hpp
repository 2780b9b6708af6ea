#pragma once
// Running the system's git program as a child process: no shell, an argument
// vector, standard input from the null device, output captured.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_core/error.hpp"
#include "git_core/options.hpp"

namespace git_core {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct GitRunOutput {
  std::int32_t code = 0;  // -1 when ended by a signal
  std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
  std::string stderr_text;  // the same, and URLs without their user information
};

// How long a network command (fetch, pull, push, clone, remote queries) may
// run before it is ended; process-wide, 120 s unless changed.
std::chrono::milliseconds network_timeout();
void set_network_timeout(std::chrono::milliseconds limit);

// How many git children this process has started so far (every one the
// engine starts goes through here); what a round costs shows as the
// difference of two readings.
std::uint64_t git_processes_started();

// No limit when `limit` is empty. Only a failure to prepare the credential
// script, to start git, or the limit running out is an Error.
std::expected<GitRunOutput, Error> git_run_code(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    const std::optional<GitAuth>& auth, const EnvPairs& extra_env,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Exit code 0 gives standard output; anything else is an Error carrying
// git's standard error as written, URLs without their user information.
std::expected<std::string, Error> git_run_with_env(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    const std::optional<GitAuth>& auth, const EnvPairs& extra_env,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// A command that talks to the remote at `url`: adds the SOCKS proxy when it
// applies, the credentials of `opts`, and the network time limit.
std::expected<std::string, Error> git_run_network(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    const RemoteOpts& opts, std::string_view url);

EnvPairs socks_proxy_env(std::string_view proxy);
bool url_uses_http_proxy(std::string_view url);
// The URL of a remote as the configuration's rewriting gives it, trimmed;
// empty on any failure. Read in process.
std::string remote_get_url(const std::filesystem::path& dir, std::string_view name);

// "<ms since epoch, hex>-<pid>", the credential script's identifier.
std::string unique_askpass_id();

// Refusals of outside texts that would otherwise reach git as options or
// select a transport that runs commands. An empty error means accepted.
std::expected<void, Error> check_remote_name(std::string_view trimmed_name);
std::expected<void, Error> check_remote_url(std::string_view trimmed_url);

}  // namespace git_core
