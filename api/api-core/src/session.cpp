#include "api_core/session.hpp"

#include "git_core/workdir.hpp"
#include "support/encoding.hpp"

namespace api_core {

std::string trim_text(std::string_view text) { return std::string(git_core::trim(text)); }

std::optional<std::string> string_member(const support::Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const support::Json* v = body.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool true_member(const support::Json& body, std::string_view key) {
  if (!body.is_object()) return false;
  const support::Json* v = body.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

ApiResult<ConnectOpts> connect_opts_from_json(const support::Json& body, std::string_view password) {
  ConnectOpts opts;
  if (body.is_object()) {
    if (const support::Json* remotes = body.find("remotes"); remotes && remotes->is_array()) {
      for (const support::Json& item : remotes->items()) {
        std::optional<std::string> url = string_member(item, "url");
        if (!url) continue;
        std::string trimmed = trim_text(*url);
        if (trimmed.empty()) continue;
        opts.remotes.push_back(remote_spec_from(trimmed, string_member(item, "username").value_or(""),
                                                string_member(item, "token").value_or("")));
      }
    }
  }
  if (!true_member(body, "localOnly") && opts.remotes.empty()) {
    return std::unexpected(ApiError::bad_request("remotes required unless localOnly is true"));
  }
  if (std::optional<std::string> w = string_member(body, "workdir"); w && !trim_text(*w).empty()) {
    opts.workdir = trim_text(*w);
  } else if (!opts.remotes.empty()) {
    opts.workdir = git_core::stable_workdir("db", opts.remotes.front().url);
  }
  opts.cors_proxy = string_member(body, "corsProxy");
  // The proxy is only named: what it needs to log in is nobody's to keep.
  if (opts.cors_proxy) opts.cors_proxy = git_core::split_url_credentials(*opts.cors_proxy).url;
  opts.password = std::string(password);
  opts.overwrite_local = true_member(body, "overwriteLocal");
  return opts;
}

RemoteSpec remote_spec_from(std::string_view url, std::string username, std::string token) {
  git_core::UrlCredentials split = git_core::split_url_credentials(url);
  if (username.empty()) username = std::move(split.auth.username);
  if (token.empty()) token = std::move(split.auth.password);
  return {std::move(split.url), std::move(username), std::move(token)};
}

git_core::RemoteOpts Session::remote_opts_for(std::string_view url, std::string_view username,
                                              std::string_view token) const {
  git_core::RemoteOpts opts;
  if (connect.cors_proxy) opts = opts.with_cors_proxy(*connect.cors_proxy);
  if (socks_proxy) opts = opts.with_socks_proxy(*socks_proxy);
  const RemoteSpec spec = remote_spec_from(url, std::string(username), std::string(token));
  if (!spec.username.empty() || !spec.token.empty()) {
    opts = opts.with_auth(git_core::GitAuth{spec.username, spec.token});
  }
  return opts;
}

void Session::clear() {
  support::secure_wipe(private_key);
  support::secure_wipe(password.data(), password.size());
  support::secure_wipe(protocol_secrets.data(), protocol_secrets.size());
  if (connect.password) support::secure_wipe(connect.password->data(), connect.password->size());
  *this = Session{};
}

}  // namespace api_core
