#include "quarn_client/connect.hpp"

#include "git_core/options.hpp"
#include "support/record.hpp"
#include <support/text.hpp>

namespace quarn_client::connect {

using support::Json;

namespace {

// The span of the user information (without the "@") of a url's authority.
struct UserInfo {
  std::size_t begin = 0;
  std::size_t end = 0;  // position of the "@"
  bool found = false;
};
UserInfo user_info(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t a = scheme + 3;
  const auto stop = url.find_first_of("/?#", a);
  const std::string_view authority = url.substr(a, stop == std::string_view::npos ? std::string_view::npos : stop - a);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return {a, a + at, true};
}

}  // namespace

std::string strip_url_password(std::string_view url) {
  const UserInfo u = user_info(url);
  if (!u.found) return std::string(url);
  const std::string_view info = url.substr(u.begin, u.end - u.begin);
  const auto colon = info.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, u.begin));
  out.append(info.substr(0, colon));
  out.append(url.substr(u.end));
  return out;
}

bool url_has_password(std::string_view url) {
  const UserInfo u = user_info(url);
  return u.found && url.substr(u.begin, u.end - u.begin).find(':') != std::string_view::npos;
}

std::string url_without_credentials(std::string_view url) {
  return strip_url_password(git_core::split_url_credentials(url).url);
}

SavedConnect SavedConnect::for_persist() const {
  SavedConnect c = *this;
  c.token.clear();
  c.encryption_password.clear();
  c.url = url_without_credentials(c.url);
  c.cors_proxy = url_without_credentials(c.cors_proxy);
  for (SavedRemote& r : c.remotes) {
    r.token.clear();
    r.url = url_without_credentials(r.url);
  }
  return c;
}

bool SavedConnect::has_plaintext_token() const {
  auto holds = [](const std::string& url) { return url_without_credentials(url) != url; };
  if (!support::trim_ascii_space(token).empty() || holds(url) || holds(cors_proxy)) return true;
  for (const SavedRemote& r : remotes) {
    if (!support::trim_ascii_space(r.token).empty() || holds(r.url)) return true;
  }
  return false;
}

std::vector<SavedRemote> SavedConnect::remotes_to_login() const {
  if (!remotes.empty()) return remotes;
  if (!support::trim_ascii_space(url).empty()) return {SavedRemote{url, username, token}};
  return {};
}

Json to_json(const SavedConnect& c) {
  Json remotes = Json::array();
  for (const SavedRemote& r : c.remotes) {
    remotes.push_back(Json::object({{"url", r.url}, {"username", r.username}, {"token", r.token}}));
  }
  return Json::object({{"url", c.url},
                       {"username", c.username},
                       {"token", c.token},
                       {"encryption_password", c.encryption_password},
                       {"cors_proxy", c.cors_proxy},
                       {"local_only", c.local_only},
                       {"workdir", c.workdir},
                       {"remotes", std::move(remotes)},
                       {"display_name", c.display_name}});
}

Json to_json(const MailboxProfiles& p) {
  Json list = Json::array();
  for (const std::string& s : p.profiles) list.push_back(s);
  return Json::object({{"last", p.last}, {"profiles", std::move(list)}});
}

support::ReadResult read_value(const Json& v, SavedRemote& out) {
  out = SavedRemote{};
  return support::read_record(v, "struct SavedRemote",
                              {support::required("url", out.url), support::defaulted("username", out.username),
                               support::defaulted("token", out.token)});
}

support::ReadResult read_value(const Json& v, SavedConnect& out) {
  out = SavedConnect{};
  return support::read_record(
      v, "struct SavedConnect",
      {support::required("url", out.url), support::required("username", out.username),
       support::required("token", out.token), support::required("encryption_password", out.encryption_password),
       support::required("cors_proxy", out.cors_proxy), support::defaulted("local_only", out.local_only),
       support::defaulted("workdir", out.workdir), support::defaulted("remotes", out.remotes),
       support::defaulted("display_name", out.display_name)});
}

support::ReadResult read_value(const Json& v, MailboxProfiles& out) {
  out = MailboxProfiles{};
  return support::read_record(v, "struct MailboxProfiles",
                              {support::defaulted("last", out.last), support::defaulted("profiles", out.profiles)});
}

std::expected<SavedConnect, support::JsonError> read_saved_connect(std::string_view text) {
  return support::from_json_text<SavedConnect>(text);
}

}  // namespace quarn_client::connect
