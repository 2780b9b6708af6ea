/*
 * Maps schema types and row ids to file paths in the store, maps paths back to types and ids, and
 * builds the default JSON documents that go in those files. The path functions work on text and
 * the schema alone and never read the store. Builders that take a row id check it first, and a
 * type of the wrong storage kind gives a schema error. Documents are filled through
 * set_member_sorted, which keeps object members ordered by key.
 */
#include "db_core/layout.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "db_core/path.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace db_core {

using support::Json;

namespace {
DbError not_a(const TypeDef& type, std::string_view what) {
  return DbError::schema(type.name + " is not a " + std::string(what));
}
}  // namespace

DbResult<std::string> document_path(const TypeDef& type) {
  if (!type.storage.is_document()) return std::unexpected(not_a(type, "document"));
  return type.storage.path;
}

// A type without nested fields stores a row as one file: dir "users" and id "a1" give
// "users/a1.json". With nested fields the row gets its own directory, and the file inside is named
// after the type's stem, so that nested rows can sit beside it.
DbResult<std::string> collection_row_path(const TypeDef& type, std::string_view id) {
  if (!type.storage.is_collection()) return std::unexpected(not_a(type, "collection"));
  SUPPORT_TRY(check_row_id(id));
  if (!type.nested.empty())
    return join_path(join_path(type.storage.dir, id), type_stem(type.name) + ".json");
  return join_path(type.storage.dir, std::string(id) + ".json");
}

DbResult<std::string> collection_instance_dir(const TypeDef& type, std::string_view id) {
  if (!type.storage.is_collection()) return std::unexpected(not_a(type, "collection"));
  SUPPORT_TRY(check_row_id(id));
  return join_path(type.storage.dir, id);
}

DbResult<std::string> nested_row_path(std::string_view instance_dir, std::string_view field,
                                      std::string_view id) {
  SUPPORT_TRY(check_row_id(id));
  return join_path(join_path(instance_dir, field), std::string(id) + ".json");
}

// Takes the first segment after dir: "users" and "users/a1/posts/p1.json" give "a1".
DbResult<std::string> instance_id_from_dir(std::string_view dir, std::string_view path) {
  if (!path.starts_with(dir))
    return std::unexpected(
        DbError::schema(std::string(path) + " is not under " + std::string(dir)));
  std::string_view rest = path.substr(dir.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string_view id = rest.substr(0, rest.find('/'));
  if (id.empty()) return std::unexpected(DbError::schema("no instance id in " + std::string(path)));
  return std::string(id);
}

// For "users/a1/posts/p1.json" this drops the file and field segments and returns "users/a1".
// Requiring three segments guarantees two slashes, so neither rfind below can come back
// empty-handed.
DbResult<std::string> parent_instance_dir_of_nested(std::string_view path) {
  std::size_t segments = std::count(path.begin(), path.end(), '/') + 1;
  if (segments <= 2)
    return std::unexpected(DbError::schema("nested path too short: " + std::string(path)));
  // All but the last two segments.
  std::size_t last = path.rfind('/');
  std::size_t second = path.rfind('/', last - 1);
  return std::string(path.substr(0, second));
}

// Keeps the whole document path below the conflict directory, so conflict_record_target can
// recover it by cutting off the same prefix.
std::string conflict_record_path(std::string_view document_path) {
  return std::string(kConflictDir) + "/" + std::string(document_path);
}

// The result is a view into the caller's path and lives no longer than that buffer. A path that
// ends right after the slash has no target and gives nullopt.
std::optional<std::string_view> conflict_record_target(std::string_view path) {
  if (path.size() <= kConflictDir.size() + 1 || !path.starts_with(kConflictDir) || path[kConflictDir.size()] != '/')
    return std::nullopt;
  return path.substr(kConflictDir.size() + 1);
}

// The first matching type in schema order wins, and the pointer refers into the given schema. A
// nested type matches through an owner's field name appearing as a directory in the path.
const TypeDef* type_for_path(const Schema& schema, std::string_view path) {
  // Testing for the slash stops "users2/x.json" from counting as being under "users".
  auto under = [&](const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
  };
  for (const TypeDef& t : schema.types) {
    switch (t.storage.kind) {
      case StorageKind::Kind::Document:
        if (path == t.storage.path) return &t;
        break;
      case StorageKind::Kind::Collection:
        if (!under(t.storage.dir)) break;
        if (t.nested.empty() ? path.ends_with(".json")
                             : path.ends_with(type_stem(t.name) + ".json"))
          return &t;
        break;
      case StorageKind::Kind::Nested: {
        if (!path.ends_with(".json")) break;
        if (std::count(path.begin(), path.end(), '/') + 1 < 3) break;
        for (const TypeDef& owner : schema.types)
          for (const NestedField& nf : owner.nested)
            if (nf.typeName == t.name && path.find("/" + nf.field + "/") != std::string_view::npos)
              return &t;
        break;
      }
    }
  }
  return nullptr;
}

Json default_scalar(FieldType type) {
  switch (type) {
    case FieldType::Int:
      return Json(0);
    case FieldType::Boolean:
      return Json(false);
    case FieldType::String:
    case FieldType::Id:
      break;
  }
  return Json("");
}

// The binary search needs members that are already sorted by key. With keys a and c, inserting b
// stops at c and places b before it. Replacing an existing value leaves the order untouched.
void set_member_sorted(Json& object, std::string_view key, Json value) {
  auto& members = object.members();
  if (Json* existing = object.find(key)) {
    *existing = std::move(value);
    return;
  }
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Json::Member& m, std::string_view k) { return m.first < k; });
  members.insert(it, Json::Member(std::string(key), std::move(value)));
}

// The id goes to the field named "id", whatever its declared type; without a given id, a fresh
// UUID is used.
Json default_document(const TypeDef& type, std::optional<std::string_view> id) {
  std::string row_id = id ? std::string(*id) : new_uuid_v4();
  Json doc = Json::object();
  for (const FieldDef& f : type.fields)
    set_member_sorted(doc, f.name, f.name == "id" ? Json(row_id) : default_scalar(f.type));
  return doc;
}

// Copies declared fields only, and the target keeps its own id. A missing or null source value
// leaves the target's value alone, so null cannot clear a field.
void merge_fields(const TypeDef& type, Json& target, const Json& source) {
  if (!target.is_object() || !source.is_object()) return;
  for (const FieldDef& f : type.fields) {
    if (f.name == "id") continue;
    const Json* v = source.find(f.name);
    if (v == nullptr || v->is_null()) continue;
    set_member_sorted(target, f.name, *v);
  }
}

// Follows the same rules as the copying overload but moves the values out, so the caller must not
// rely on those source members afterwards.
void merge_fields(const TypeDef& type, Json& target, Json&& source) {
  if (!target.is_object() || !source.is_object()) return;
  for (const FieldDef& f : type.fields) {
    if (f.name == "id") continue;
    Json* v = source.find(f.name);
    if (v == nullptr || v->is_null()) continue;
    set_member_sorted(target, f.name, std::move(*v));
  }
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    // getrandom may deliver fewer bytes than asked for, so each pass requests the rest from offset
    // got onwards.
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's generator no id can be trusted to be unique.
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the high half of this byte to 4, the UUID version: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to binary 10, the UUID variant: 0xFF becomes 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = support::hex_encode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace db_core
