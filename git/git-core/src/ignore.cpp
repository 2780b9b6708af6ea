#include "git_core/ignore.hpp"

#include <string>
#include <vector>

#include "git_core/options.hpp"

namespace git_core {
namespace {

bool starts_with_dir(std::string_view path, std::string_view p) {
  return path.size() > p.size() && path.starts_with(p) && path[p.size()] == '/';
}

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      parts.push_back(pattern.substr(start));
      break;
    }
    parts.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  if (parts.size() == 1) return text == pattern;
  if (!text.starts_with(parts.front())) return false;
  std::string_view rest = text.substr(parts.front().size());
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    auto at = rest.find(parts[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + parts[i].size());
  }
  return rest.ends_with(parts.back());
}

bool path_is_ignored(std::string_view raw_path, std::string_view ignore_text) {
  std::string_view trimmed = trim(raw_path);
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return false;
  std::string path(trimmed);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path == ".gitignore") return false;
  const std::string_view last = last_component(path);

  std::string_view text = ignore_text;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    const bool folder = line.ends_with('/');
    while (line.starts_with('/')) line.remove_prefix(1);
    while (line.ends_with('/')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string_view p = line;
    bool hit;
    if (folder) {
      hit = path == p || starts_with_dir(path, p);
    } else if (p.find('*') != std::string_view::npos) {
      hit = wildcard_match(path, p) || wildcard_match(last, p);
    } else {
      hit = path == p || starts_with_dir(path, p) || last == p;
    }
    if (hit) return true;
  }
  return false;
}

}  // namespace git_core
