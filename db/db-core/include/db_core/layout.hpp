#pragma once
// Where each document of a schema lives, and the values new documents start with.
#include <optional>
#include <string>
#include <string_view>

#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "support/json.hpp"

namespace db_core {

DbResult<std::string> document_path(const TypeDef& type);
// Row ids become one path segment and are refused when they could not be one
// (see check_row_id).
DbResult<std::string> collection_row_path(const TypeDef& type, std::string_view id);
DbResult<std::string> collection_instance_dir(const TypeDef& type, std::string_view id);
DbResult<std::string> nested_row_path(std::string_view instance_dir, std::string_view field,
                                      std::string_view id);
DbResult<std::string> instance_id_from_dir(std::string_view dir, std::string_view path);
DbResult<std::string> parent_instance_dir_of_nested(std::string_view path);

// The type that owns a stored file, by the declared paths as written.
const TypeDef* type_for_path(const Schema& schema, std::string_view path);

// Where a sync conflict over a document is recorded: a file of its own under
// one folder, mirroring the document's path, so that the record travels with
// the mailbox to every device and is sealed as the document itself is.
inline constexpr std::string_view kConflictDir = "sync-conflicts";
std::string conflict_record_path(std::string_view document_path);
// The document a conflict record stands for; nothing for any other path.
std::optional<std::string_view> conflict_record_target(std::string_view path);

support::Json default_scalar(FieldType type);
// Every declared field at its zero value and "id" set; a fresh UUID without an id.
support::Json default_document(const TypeDef& type, std::optional<std::string_view> id);
// Copies the declared, non-null fields of `source` (but "id") into `target`.
void merge_fields(const TypeDef& type, support::Json& target, const support::Json& source);
// The same, taking the values over from `source` instead of copying them (a
// file's megabytes of base64 among them).
void merge_fields(const TypeDef& type, support::Json& target, support::Json&& source);

// A random UUID version 4, lower-case canonical text.
std::string new_uuid_v4();

// Sets an object member so that members stay in ascending byte order of keys.
void set_member_sorted(support::Json& object, std::string_view key, support::Json value);

}  // namespace db_core
