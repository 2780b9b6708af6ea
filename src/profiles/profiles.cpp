#include "profiles/profiles.hpp"

#include <algorithm>

#include <quarn_client/web_storage.hpp>
#include <support/encoding.hpp>
#include <support/json.hpp>
#include <support/text.hpp>

namespace quarn_app::profiles {

using support::Json;

namespace {

// A text member, an empty text when missing; none when of another type.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* v = object.find(key);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

MailboxProfiles remember_profile(MailboxProfiles list, std::string_view path, std::string_view display_name) {
  const std::string p(support::trim_ascii_space(path));
  if (p.empty()) return list;
  std::erase_if(list.profiles, [&](const MailboxProfile& e) { return e.path == p; });
  list.profiles.insert(list.profiles.begin(), MailboxProfile{p, std::string(support::trim_ascii_space(display_name))});
  if (list.profiles.size() > kMaxProfiles) list.profiles.resize(kMaxProfiles);
  list.last = p;
  return list;
}

void seed_from_workdir(MailboxProfiles& list, std::string_view workdir, std::string_view display_name) {
  const std::string_view w = support::trim_ascii_space(workdir);
  if (w.empty()) return;
  for (const MailboxProfile& e : list.profiles) {
    if (e.path == w) return;
  }
  list = remember_profile(std::move(list), workdir, display_name);
}

std::string profile_label(const MailboxProfile& profile) {
  std::string_view path = profile.path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view base = path;
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) base = path.substr(slash + 1);
  // No last component ("/", "", "..") or one that is not valid text: the whole path.
  if (base.empty() || base == "." || base == ".." || !support::is_valid_utf8(base)) base = profile.path;
  const std::string_view name = support::trim_ascii_space(profile.display_name);
  if (name.empty()) return std::string(base);
  return std::string(name) + " \u2014 " + std::string(base);
}

std::optional<std::string> display_name_for(const MailboxProfiles& list, std::string_view path) {
  for (const MailboxProfile& e : list.profiles) {
    if (e.path != path) continue;
    if (support::trim_ascii_space(e.display_name).empty()) return std::nullopt;
    return e.display_name;
  }
  return std::nullopt;
}

std::string profiles_json(const MailboxProfiles& list) {
  Json entries = Json::array();
  for (const MailboxProfile& e : list.profiles) {
    entries.push_back(Json::object({{"path", e.path}, {"display_name", e.display_name}}));
  }
  return Json::object({{"last", list.last}, {"profiles", std::move(entries)}}).dump();
}

std::optional<MailboxProfiles> read_profiles(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  MailboxProfiles out;
  auto last = text_member(*parsed, "last");
  if (!last) return std::nullopt;
  out.last = std::move(*last);
  const Json* list = parsed->find("profiles");
  if (list == nullptr) return out;
  if (!list->is_array()) return std::nullopt;
  for (const Json& row : list->items()) {
    if (!row.is_object()) return std::nullopt;
    const Json* path = row.find("path");
    if (path == nullptr || !path->is_string()) return std::nullopt;
    auto name = text_member(row, "display_name");
    if (!name) return std::nullopt;
    // A hand-edited file may hold blank paths or more than the list keeps;
    // the connect panel never offers more than twelve folders.
    if (support::trim_ascii_space(path->as_string()).empty() || out.profiles.size() == kMaxProfiles) continue;
    out.profiles.push_back(MailboxProfile{path->as_string(), std::move(*name)});
  }
  return out;
}

MailboxProfiles load_profiles() {
  auto text = quarn_client::web_storage::native_load_json_text(kProfilesKey);
  if (!text) return {};
  return read_profiles(*text).value_or(MailboxProfiles{});
}

void save_profiles(const MailboxProfiles& list) {
  quarn_client::web_storage::native_save_json_text(kProfilesKey, profiles_json(list));
}

}  // namespace quarn_app::profiles
