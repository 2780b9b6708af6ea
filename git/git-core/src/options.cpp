/*
 * Builds remote options by copying: each with_ method changes one field on a copy of *this and
 * returns it, so calls chain and the original stays as it was. A blank proxy or incomplete
 * credentials clear the field, even if the original had one set.
 */
#include "git_core/options.hpp"

namespace git_core {

bool GitAuth::is_set() const { return !trim(username).empty() && !trim(password).empty(); }

RemoteOpts RemoteOpts::with_remote(std::string_view name) const {
  RemoteOpts o = *this;
  o.remote = std::string(name);
  return o;
}

RemoteOpts RemoteOpts::with_cors_proxy(std::string_view url) const {
  RemoteOpts o = *this;
  if (trim(url).empty()) o.cors_proxy.reset();
  else o.cors_proxy = std::string(url);
  return o;
}

RemoteOpts RemoteOpts::with_socks_proxy(std::string_view url) const {
  RemoteOpts o = *this;
  if (trim(url).empty()) o.socks_proxy.reset();
  else o.socks_proxy = std::string(url);
  return o;
}

RemoteOpts RemoteOpts::with_auth(GitAuth credentials) const {
  RemoteOpts o = *this;
  if (credentials.is_set()) o.auth = std::move(credentials);
  else o.auth.reset();
  return o;
}

std::string RemoteOpts::remote_name() const {
  std::string_view t = trim(remote);
  // A blank remote falls back to git's usual default name.
  return t.empty() ? std::string("origin") : std::string(t);
}

}  // namespace git_core
