#pragma once
// Filling an empty store, the schema stamps, and the byte form of documents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "support/json.hpp"

namespace db_core {

// "schemaVersion.json": which application and schema version the store follows.
struct SchemaVersionFile {
  std::string app;
  std::uint32_t version = 0;

  // "app" then "version", two-space indent, no final line break.
  std::string to_json_pretty() const;
  // The reader's message on failure.
  static std::expected<SchemaVersionFile, std::string> from_json_str(std::string_view text);
  bool operator==(const SchemaVersionFile&) const = default;
};

// The document byte form: two-space indent, members sorted bytewise by key at
// every depth (a key given twice keeps its last value), no final line break.
std::string document_text(const support::Json& value);
// The same text as bytes, printed straight into the buffer a store keeps.
Bytes document_bytes(const support::Json& value);
// The same value with the members of every object in that order.
support::Json canonical_json(const support::Json& value);

DbResult<void> write_json(StorageBackend& backend, std::string_view path, const support::Json& value);
DbResult<void> write_json_doc(StorageBackend& backend, std::string_view path,
                              const support::Json& value);
// The stored document, its objects' members in key order.
DbResult<support::Json> read_json(const StorageBackend& backend, std::string_view path);
DbResult<void> write_keep(StorageBackend& backend, std::string_view dir);
DbResult<void> ensure_schema_json(StorageBackend& backend, const Schema& schema);
DbResult<void> write_schema_stamps(StorageBackend& backend, const Schema& schema);
DbResult<void> ensure_drive_gitignore(StorageBackend& backend, const Schema& schema);
DbResult<void> bootstrap(StorageBackend& backend, const Schema& schema);

// A stored schema that is simply absent is no error for the caller.
DbResult<std::optional<Schema>> missing_store_schema(DbError error);

}  // namespace db_core
