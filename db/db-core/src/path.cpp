#include "db_core/path.hpp"

#include <algorithm>

#include "unicode.hpp"

namespace db_core {

namespace {

// Trim, drop every leading "/", then turn backslashes into "/".
std::string pre_normalize(std::string_view path) {
  std::string_view t = unicode::trim(path);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  std::string out(t);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

DbResult<std::string> normalize_rel(std::string_view path) {
  std::string text = pre_normalize(path);
  if (text.empty() || text == ".") return std::string();
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view seg = std::string_view(text).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "..") return std::unexpected(DbError::invalid_path(text));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return text;
}

std::string join_path(std::string_view base, std::string_view rel) {
  std::string_view a = trim_slashes(base);
  std::string_view b = trim_slashes(rel);
  if (!a.empty() && !b.empty()) {
    std::string out;
    out.reserve(a.size() + b.size() + 1);
    out.append(a).append("/").append(b);
    return out;
  }
  return std::string(a.empty() ? b : a);
}

bool is_drive_sidecar_path(std::string_view path) {
  std::string text = pre_normalize(path);
  for (std::string_view dir : {std::string_view(".drive-cas"), std::string_view(".drive-local")}) {
    if (text == dir) return true;
    if (text.size() > dir.size() && text.starts_with(dir) && text[dir.size()] == '/') return true;
  }
  return false;
}

std::string camel_ident(std::string_view type_name) {
  if (type_name.empty()) return {};
  std::size_t len;
  int cp = unicode::decode(type_name, 0, len);
  std::string out = cp < 0 ? std::string(type_name.substr(0, 1)) : unicode::lower(cp);
  out.append(type_name.substr(len));
  return out;
}

std::string plural_ident(std::string_view type_name) {
  std::string out = camel_ident(type_name);
  if (!out.ends_with('s')) out.push_back('s');
  return out;
}

std::string type_stem(std::string_view type_name) { return unicode::lower_all(type_name); }

DbResult<void> check_row_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos) {
    return std::unexpected(DbError::invalid_path(std::string(id)));
  }
  return {};
}

}  // namespace db_core
