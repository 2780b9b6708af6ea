#pragma once
// What a remote holds, asked without fetching: the branch heads it
// advertises. A round lists the remote first and fetches only when a head
// moved, so a remote that did not move costs no git process.
//
// The listing runs in process (libgit2) for local paths, file:// and
// http(s) remotes with the credentials the fetch would use; where libgit2
// cannot go the way the fetch goes (a SOCKS or other proxy, any http.*
// setting of git's configuration, ssh and git:// remotes, credentials that
// only git's own helpers know) it runs one `git ls-remote`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_core/error.hpp"
#include "git_core/options.hpp"

struct git_repository;

namespace git_core {

// Branch name ("refs/heads/...") to commit id, as the remote advertises them
// or as the clone's tracking references hold them.
using HeadMap = std::map<std::string, std::string>;

struct RemoteListing {
  HeadMap heads;
  bool in_process = false;  // false: `git ls-remote` answered
};

// A listing with more references than this fails: no mailbox holds as many,
// and the reading must stay bounded whatever a remote sends.
inline constexpr std::size_t kMaxListedRefs = 10000;
// The most bytes an in-process listing reads from one remote.
inline constexpr std::size_t kMaxListingBytes = std::size_t{16} << 20;

// Lists the branch heads of the remote `opts` names in the repository at
// `dir` (its URL as the repository's configuration gives it), under the
// engine's network time limit.
std::expected<RemoteListing, Error> list_remote(const std::filesystem::path& dir, const RemoteOpts& opts);

// Lists the branch heads at `url` before any clone of it exists, as a clone
// made from the folder `from` would reach it (a relative path is read from
// there; the user's git configuration applies).
std::expected<RemoteListing, Error> list_remote_url(std::string_view url, const std::filesystem::path& from,
                                                    const RemoteOpts& opts);

// The clone's remote-tracking references of `remote` ("refs/remotes/<remote>/x"
// read as "refs/heads/x"), in process.
std::expected<HeadMap, Error> tracking_heads(const std::filesystem::path& dir, std::string_view remote);

// The object id that `rev` names in the repository at `dir` ("HEAD",
// "origin/main", an id), read in process; nothing when it names none.
std::optional<std::string> resolve_in_process(const std::filesystem::path& dir, std::string_view rev);

// A clone read in process, for whoever looks at a clone on every poll: its
// remote's listing and its tracking references as the functions above give
// them, and its commits as NativeRepo's rev_parse, list_files_at and
// read_file_at do, all from one opened repository and without a git process
// for each. Not for use from two threads at once.
class TreeReader {
 public:
  static std::expected<TreeReader, Error> open(const std::filesystem::path& dir);
  std::expected<RemoteListing, Error> list_remote(const RemoteOpts& opts) const;
  std::expected<HeadMap, Error> tracking_heads(std::string_view remote) const;
  // The object id `rev` names; nothing when it names none.
  std::optional<std::string> resolve(std::string_view rev) const;
  // The branch HEAD names ("main"); empty when HEAD is detached or unborn.
  std::string current_branch() const;
  // Every file's path in the commit's tree, sorted.
  std::expected<std::vector<std::string>, Error> list_files(std::string_view rev) const;
  // The file's bytes at the commit; nothing when the commit holds no such file.
  std::expected<std::optional<std::vector<std::uint8_t>>, Error> read_file(std::string_view rev,
                                                                           std::string_view path) const;

 private:
  std::filesystem::path dir_;
  std::shared_ptr<git_repository> repo_;
};

// The advertised heads that the tracking references lack or hold at another
// commit. A head the remote no longer has is no move: a fetch would not
// change anything for it.
std::vector<std::string> moved_heads(const HeadMap& listed, const HeadMap& tracking);

}  // namespace git_core
