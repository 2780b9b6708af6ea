#pragma once
// The login state of the application and the options a mailbox is opened with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "git_core/options.hpp"
#include "support/json.hpp"

namespace api_core {

// One configured git remote; an empty user name or token means none.
struct RemoteSpec {
  std::string url;
  std::string username;
  std::string token;
  bool operator==(const RemoteSpec&) const = default;
};

// A remote as a request names it: credentials typed into an http(s) URL are
// moved out of it into the user name and token (those given apart win), so
// that nothing written from the URL (a repository's configuration, a contact
// row's address, a saved connection) holds them.
RemoteSpec remote_spec_from(std::string_view url, std::string username, std::string token);

// How the mailbox of a login is opened; no remotes means local only.
struct ConnectOpts {
  std::vector<RemoteSpec> remotes;
  std::optional<std::string> cors_proxy;
  std::optional<std::string> workdir;
  std::optional<std::string> password;
  bool overwrite_local = false;
  bool operator==(const ConnectOpts&) const = default;
};

struct Session {
  std::string password;  // trimmed; non-empty marks a completed login
  std::vector<std::uint8_t> private_key;
  std::vector<std::uint8_t> public_key;
  std::string profile_id;
  std::string protocol_secrets;
  std::string protocol_bundles;
  ConnectOpts connect;
  std::string device_id;
  std::optional<std::string> socks_proxy;
  // How many contacts' mailboxes a poll fetches at the same time.
  std::size_t poll_fetch_limit = 8;
  bool logged_in = false;

  bool is_logged_in() const { return logged_in && !password.empty(); }
  bool has_profile() const { return !private_key.empty() && !profile_id.empty(); }

  // Git options for a contact's or the user's remote: the session's proxies
  // and the credentials when both are set; without them, those a URL stored
  // before they were kept apart still holds.
  git_core::RemoteOpts remote_opts_for(std::string_view url, std::string_view username,
                                       std::string_view token) const;
  // Every field back to a fresh session's; key bytes are wiped first.
  void clear();
};

// The connection options of a login body; `password` is already trimmed.
ApiResult<ConnectOpts> connect_opts_from_json(const support::Json& body, std::string_view password);

// Unicode white space trimmed from both ends.
std::string trim_text(std::string_view text);
// The member's text when it is a JSON string.
std::optional<std::string> string_member(const support::Json& body, std::string_view key);
// Only the JSON value true counts.
bool true_member(const support::Json& body, std::string_view key);

}  // namespace api_core
