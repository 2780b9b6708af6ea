/*
 * Turns JSON values into the exact text a store keeps and back, and lays down the files a new
 * store starts with. Values pass through one canonical form, object keys in strictly ascending
 * byte order, both when written and when read, so equal content gives equal text whatever order
 * its members were built in. Bootstrapping validates the schema, fills in missing documents and
 * folders, and writes the version stamp after them; opening a store later decides by that stamp
 * what is left to do.
 */
#include "db_core/bootstrap.hpp"

#include <algorithm>

#include "db_core/layout.hpp"
#include "db_core/path.hpp"
#include "support/record.hpp"
#include "support/try.hpp"

namespace db_core {

using support::Json;

std::string SchemaVersionFile::to_json_pretty() const {
  Json o = Json::object();
  o.push("app", app);
  o.push("version", version);
  return o.dump_pretty(2);
}

// The error is bare text without a path; the caller that knows which file it read wraps it into an
// error naming that file.
std::expected<SchemaVersionFile, std::string> SchemaVersionFile::from_json_str(
    std::string_view text) {
  auto json = support::parse_json(text);
  if (!json) return std::unexpected(json.error().text());
  SchemaVersionFile out;
  auto r = support::read_record(*json, "struct SchemaVersionFile",
                                {support::required("app", out.app),
                                 support::required("version", out.version)});
  if (!r) return std::unexpected(r.error().text());
  return out;
}

namespace {

// Sorts every object's members by key, the last of equal keys winning, in
// place; values read from text or built in key order are left as they are.
void canonicalize(Json& value) {
  if (value.is_array()) {
    for (Json& item : value.items()) canonicalize(item);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.members();
  bool ordered = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Members are put in order at every depth first, since this object being ordered says nothing
    // about the objects inside it.
    canonicalize(members[i].second);
    // The test is strict, so two equal neighbouring keys also count as out of order and reach the
    // merging below.
    if (i > 0 && !(members[i - 1].first < members[i].first)) ordered = false;
  }
  if (ordered) return;
  // The sort has to be stable: equal keys must keep the order they were given in, or the merge
  // below could not tell which came last.
  std::stable_sort(members.begin(), members.end(),
                   [](const Json::Member& a, const Json::Member& b) { return a.first < b.first; });
  // Of equal keys the last one given wins, as a JSON map reader would keep it.
  std::size_t out = 0;
  // Compacts in place, with `out` counting the members kept so far. For a:1, b:2, a:3 the sort
  // gives a:1, a:3, b:2; the second a overwrites the value in slot 0, b moves to slot 1, and the
  // one slot left over is erased.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (out > 0 && members[out - 1].first == members[i].first) {
      members[out - 1].second = std::move(members[i].second);
    } else {
      // Skips the move while nothing has been merged yet, as a member would otherwise be moved
      // onto itself.
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}

}  // namespace

Json canonical_json(const Json& value) {
  Json out = value;
  canonicalize(out);
  return out;
}

namespace {

// Walks the value with its own stack instead of recursion and stops after the first object found
// out of order. The pointers stay good because the value is not changed meanwhile.
bool in_key_order(const Json& value) {
  bool ordered = true;
  // Most documents are built in key order already; skip the copy for them.
  std::vector<const Json*> stack{&value};
  while (ordered && !stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      for (const Json& item : v->items()) stack.push_back(&item);
    } else if (v->is_object()) {
      const auto& m = v->members();
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (i > 0 && !(m[i - 1].first < m[i].first)) ordered = false;
        stack.push_back(&m[i].second);
      }
    }
  }
  return ordered;
}

}  // namespace

std::string document_text(const Json& value) {
  return in_key_order(value) ? value.dump_pretty(2) : canonical_json(value).dump_pretty(2);
}

Bytes document_bytes(const Json& value) {
  return in_key_order(value) ? value.dump_pretty_bytes(2) : canonical_json(value).dump_pretty_bytes(2);
}

DbResult<void> write_json(StorageBackend& backend, std::string_view path, const Json& value) {
  return backend.write(path, std::string_view(document_text(value)));
}

DbResult<void> write_json_doc(StorageBackend& backend, std::string_view path, const Json& value) {
  return write_json(backend, path, value);
}

// A failed read is passed on unchanged, while text that does not parse becomes an invalid JSON
// error carrying the path. The result is in canonical order even if the file was not.
DbResult<Json> read_json(const StorageBackend& backend, std::string_view path) {
  SUPPORT_TRY_ASSIGN(Bytes bytes, backend.read(path));
  auto json = support::parse_json(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!json) return std::unexpected(DbError::invalid_json(std::string(path), json.error().text()));
  canonicalize(*json);
  return std::move(*json);
}

// The empty file gives a folder without rows an entry of its own, so bootstrap finds it non-empty
// next time and does not write it again.
DbResult<void> write_keep(StorageBackend& backend, std::string_view dir) {
  return backend.write(join_path(dir, ".keep"), std::string_view());
}

// A schema file that can be read stays as it is, even where its text differs from `schema`.
DbResult<void> ensure_schema_json(StorageBackend& backend, const Schema& schema) {
  if (backend.read("schema.json")) return {};
  return backend.write("schema.json", std::string_view(schema.to_json_pretty()));
}

// The stamp goes last: if the schema cannot be written, the old stamp, or its absence, still
// stands and the next open takes the same route again.
DbResult<void> write_schema_stamps(StorageBackend& backend, const Schema& schema) {
  SUPPORT_TRY(backend.write("schema.json", std::string_view(schema.to_json_pretty())));
  SchemaVersionFile stamp{schema.app, schema.version};
  return backend.write("schemaVersion.json", std::string_view(stamp.to_json_pretty()));
}

DbResult<void> ensure_drive_gitignore(StorageBackend& backend, const Schema& schema) {
  if (schema.type_by_name("DriveEntry") == nullptr) return {};
  std::string text;
  if (auto bytes = backend.read(".gitignore")) {
    // Kept as they are, text or not: the user's own ignore rules stay in front
    // of the two lines.
    text.assign(bytes->begin(), bytes->end());
  }
  // Both names must be present to skip the write; with only one of them, both lines are appended.
  if (text.find(".drive-cas") != std::string::npos &&
      text.find(".drive-local") != std::string::npos)
    return {};
  // Keeps a last line without a newline from running into the first added one: "*.tmp" becomes
  // "*.tmp", ".drive-cas/" and ".drive-local/" on three lines.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += ".drive-cas/\n.drive-local/\n";
  return backend.write(".gitignore", std::string_view(text));
}

DbResult<void> bootstrap(StorageBackend& backend, const Schema& schema) {
  // Checked before the first write, so an invalid schema leaves the store untouched.
  SUPPORT_TRY(schema.validate());
  for (const TypeDef& t : schema.types) {
    switch (t.storage.kind) {
      case StorageKind::Kind::Document:
        // Only documents that cannot be read get defaults, so running this again over a
        // half-finished store keeps what is already there.
        if (!backend.read(t.storage.path))
          SUPPORT_TRY(write_json(backend, t.storage.path, default_document(t, std::nullopt)));
        break;
      case StorageKind::Kind::Collection: {
        auto entries = backend.list(t.storage.dir);
        if (!entries || entries->empty()) SUPPORT_TRY(write_keep(backend, t.storage.dir));
        break;
      }
      case StorageKind::Kind::Nested:
        break;
    }
  }
  SUPPORT_TRY(write_schema_stamps(backend, schema));
  SUPPORT_TRY(ensure_drive_gitignore(backend, schema));
  return {};
}

// Makes "no schema stored" an ordinary empty result, while every other failure stays an error.
DbResult<std::optional<Schema>> missing_store_schema(DbError error) {
  if (error.kind() == DbErrorKind::NotFound) return std::optional<Schema>();
  return std::unexpected(std::move(error));
}

}  // namespace db_core
