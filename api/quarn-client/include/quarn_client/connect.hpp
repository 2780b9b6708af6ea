#pragma once
// How the user last connected to a mailbox, as the session files keep it.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace quarn_client::connect {

struct SavedRemote {
  std::string url;
  std::string username;
  std::string token;
  bool operator==(const SavedRemote&) const = default;
};

struct SavedConnect {
  std::string url;
  std::string username;
  std::string token;
  std::string encryption_password;
  std::string cors_proxy;
  bool local_only = false;
  std::string workdir;
  std::vector<SavedRemote> remotes;
  std::string display_name;
  bool operator==(const SavedConnect&) const = default;

  // A copy fit to be stored: no token, no password, and no credentials in
  // any url (the mailbox's, each remote's, the proxy's).
  SavedConnect for_persist() const;
  bool has_plaintext_token() const;
  std::vector<SavedRemote> remotes_to_login() const;
};

// The session host's remembered mailbox folders.
struct MailboxProfiles {
  std::string last;
  std::vector<std::string> profiles;
  bool operator==(const MailboxProfiles&) const = default;
};

// A url without the password of its user information ("https://user:pw@h/"
// becomes "https://user@h/"); other urls unchanged.
std::string strip_url_password(std::string_view url);
// Whether the url's user information holds a password.
bool url_has_password(std::string_view url);
// A url with no credentials left in it: an http(s) url loses its whole user
// information (a token can stand as the user name), also when a password
// holds a bare '/', '?' or '#'; any other url loses its password.
std::string url_without_credentials(std::string_view url);

support::Json to_json(const SavedConnect& c);
support::Json to_json(const MailboxProfiles& p);
std::expected<void, support::JsonError> read_value(const support::Json& v, SavedRemote& out);
std::expected<void, support::JsonError> read_value(const support::Json& v, SavedConnect& out);
std::expected<void, support::JsonError> read_value(const support::Json& v, MailboxProfiles& out);
std::expected<SavedConnect, support::JsonError> read_saved_connect(std::string_view text);

}  // namespace quarn_client::connect
