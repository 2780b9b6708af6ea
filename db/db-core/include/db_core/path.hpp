#pragma once
// Store paths and the names derived from type names.
#include <string>
#include <string_view>

#include "db_core/error.hpp"

namespace db_core {

// Relative store path with "/" separators; the empty path is the root.
DbResult<std::string> normalize_rel(std::string_view path);

// `base` and `rel` joined by one "/", slashes trimmed from both ends of each.
std::string join_path(std::string_view base, std::string_view rel);

// Whether the path lies in the drive's ".drive-cas" or ".drive-local" folders.
bool is_drive_sidecar_path(std::string_view path);

// GraphQL field of one document of the type: the first character lower-cased.
std::string camel_ident(std::string_view type_name);
// GraphQL field of a collection's row list: camel_ident plus "s" unless it
// already ends in "s".
std::string plural_ident(std::string_view type_name);
// File stem of a row inside its instance folder: the name in lower case.
std::string type_stem(std::string_view type_name);

// A row id handed in by a caller becomes one path segment; refuse the ones
// that would name another file or leave the folder (empty, ".", "..", or
// containing "/" or "\").
DbResult<void> check_row_id(std::string_view id);

}  // namespace db_core
