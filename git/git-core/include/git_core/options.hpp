#pragma once
// Option and result records of the repository interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_core {

// Credentials of one remote, kept exactly as given.
struct GitAuth {
  std::string username;
  std::string password;  // a password or an access token

  bool is_set() const;
  friend bool operator==(const GitAuth&, const GitAuth&) = default;
};

// A remote URL with its credentials taken out: "https://user:pw@host/r"
// becomes "https://host/r" with the user and password percent-decoded, also
// when the password holds a bare '/', '?' or '#'. Only http and https carry
// credentials in the URL this way; any other URL comes back as it is (an ssh
// user is a login, not a secret); so does a URL without credentials, white
// space and all, while a cleaned one is trimmed. The engine passes credentials to git by
// its askpass, so a URL written into a repository's configuration has none.
struct UrlCredentials {
  std::string url;
  GitAuth auth;  // blank members when the URL held none
};
UrlCredentials split_url_credentials(std::string_view url);

// The options of one remote.
struct RemoteOpts {
  std::optional<std::string> cors_proxy;  // carried for callers only
  std::optional<GitAuth> auth;
  std::string remote;  // blank means "origin"
  std::optional<std::string> socks_proxy;

  // Builders: each returns a copy with one field changed.
  RemoteOpts with_remote(std::string_view name) const;
  RemoteOpts with_cors_proxy(std::string_view url) const;
  RemoteOpts with_socks_proxy(std::string_view url) const;
  RemoteOpts with_auth(GitAuth credentials) const;

  // The trimmed remote name, "origin" when blank.
  std::string remote_name() const;
  friend bool operator==(const RemoteOpts&, const RemoteOpts&) = default;
};

// Author and committer of a commit.
struct Signature {
  std::string name;
  std::string email;

  Signature() = default;
  Signature(std::string n, std::string e) : name(std::move(n)), email(std::move(e)) {}
  friend bool operator==(const Signature&, const Signature&) = default;
};

// One file of a work tree: its new bytes, or nothing when it goes.
struct FileChange {
  std::string path;
  std::optional<std::vector<std::uint8_t>> bytes;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct DirEntry {
  std::string name;  // bytes that are not UTF-8 become U+FFFD
  bool is_dir = false;  // a symbolic link is never a folder here
  std::optional<std::uint64_t> size;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

struct StatusEntry {
  std::string path;  // relative, "/"-separated
  std::string kind;  // "untracked", "deleted", "modified", "staged", ...
  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

struct BranchInfo {
  std::string name;
  bool current = false;
  friend bool operator==(const BranchInfo&, const BranchInfo&) = default;
};

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace git_core
