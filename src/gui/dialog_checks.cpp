#include "gui/dialog_checks.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include <support/text.hpp>

namespace quarn_app::gui {

namespace {

std::string_view url_key(std::string_view url) {
  url = support::trim_ascii_space(url);
  if (url.starts_with("file://")) url.remove_prefix(7);
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  return url;
}

bool mentions(std::string_view text, std::initializer_list<std::string_view> words) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::ranges::any_of(words, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace

bool same_git_url(std::string_view a, std::string_view b) { return url_key(a) == url_key(b); }

std::string add_contact_refusal(std::string_view display_name, std::string_view git_url,
                                const std::vector<std::pair<std::string, std::string>>& contacts) {
  if (support::trim_ascii_space(display_name).empty()) return "Give the contact a name.";
  if (support::trim_ascii_space(git_url).empty()) return "Paste the contact's git URL.";
  for (const auto& [name, url] : contacts) {
    if (same_git_url(url, git_url)) return "\u201C" + name + "\u201D already has this git URL.";
  }
  return {};
}

std::string reach_problem(std::string_view api_error) {
  if (mentions(api_error, {"auth", "401", "403", "permission", "denied", "credential"}))
    return "it refused the user name or token";
  if (mentions(api_error, {"not found", "no such", "does not exist", "doesn't exist", "not a git", "could not find",
                           "not appear to be a git", "missing"}))
    return "no mailbox was found there";
  if (mentions(api_error, {"timed out", "timeout", "resolve", "network", "connect", "unreachable"}))
    return "the network did not answer";
  return "it did not answer as a mailbox";
}

std::string group_problem(std::string_view api_error) {
  if (mentions(api_error, {"title required"})) return "Give the group a title.";
  if (mentions(api_error, {"not verified"}))
    return "A chosen contact has not been reached yet; only reached contacts can be in a group.";
  if (mentions(api_error, {"last group member"})) return "A group keeps at least one other member.";
  if (mentions(api_error, {"not found", "not in group"}))
    return "That group or contact is gone; close this and look again.";
  return "That did not work (" + std::string(support::trim_ascii_space(api_error)) + ").";
}

}  // namespace quarn_app::gui
