/*
 * Turns the difference between two schemas into a list of operations, and applies such operations
 * to the stored files and the in-memory schema together. apply_op hands one operation to the
 * matching Apply overload, which finds the affected documents through the path helpers here.
 * Handlers that touch files do so before updating the schema, because those paths are derived from
 * the schema as it stood before the operation. A storage error is returned at once, and file
 * changes made up to then stay in place.
 */
#include "db_core/migration.hpp"

#include <functional>

#include "db_core/bootstrap.hpp"
#include "db_core/layout.hpp"
#include "db_core/path.hpp"
#include "support/try.hpp"

namespace db_core {

using support::Json;

// Versions must strictly increase, so going from 3 to 3 is refused just like going from 3 to 2.
// The diff runs only after that check.
DbResult<Migration> Migration::from_diff(const Schema& older, const Schema& newer,
                                         std::string_view label) {
  if (newer.version <= older.version)
    return std::unexpected(DbError::schema("target version " + std::to_string(newer.version) +
                                           " must be greater than " +
                                           std::to_string(older.version)));
  SUPPORT_TRY_ASSIGN(std::vector<MigrationOp> ops, diff::diff(older, newer));
  return Migration{std::string(label), std::move(ops), older.version, newer.version};
}

// Matches a single step exactly and does not chain: with steps 1 to 2 and 2 to 3, asking for 1 to
// 3 gives nullptr. The pointer refers into steps.
const Migration* MigrationPlan::find(std::uint32_t from, std::uint32_t to) const {
  for (const Migration& m : steps)
    if (m.from == from && m.to == to) return &m;
  return nullptr;
}

namespace migration {

// A type may be nested under several owners, or under several fields of one owner, so there is one
// pair per place. The pointers refer into the schema and go stale when its type or nested lists
// are resized.
std::vector<std::pair<const TypeDef*, const NestedField*>> parents_of(const Schema& schema,
                                                                      std::string_view type_name) {
  std::vector<std::pair<const TypeDef*, const NestedField*>> out;
  for (const TypeDef& t : schema.types)
    for (const NestedField& n : t.nested)
      if (n.typeName == type_name) out.emplace_back(&t, &n);
  return out;
}

// Fills gaps only: a field that is already present keeps its value.
void fill_required_field(Json& doc, std::string_view name, Json value) {
  if (!doc.is_object() || doc.contains(name)) return;
  set_member_sorted(doc, name, std::move(value));
}

void rename_field_in_doc(Json& doc, std::string_view from, std::string_view to) {
  if (!doc.is_object()) return;
  const Json* old = doc.find(from);
  if (old == nullptr) return;
  // The value is copied first because old points into doc, and the erase below would leave it
  // dangling.
  Json value = *old;
  doc.erase(from);
  // A value already stored under the new name is discarded, so the renamed one wins. Inserting
  // afresh also puts the member at its new sorted position.
  doc.erase(to);
  set_member_sorted(doc, to, std::move(value));
}

namespace {

using Listing = std::vector<StoreEntry>;

// A directory that does not exist counts as empty, which lets callers loop without a special case.
// Other errors are passed on.
DbResult<Listing> list_or_empty(const StorageBackend& b, std::string_view dir) {
  auto listing = b.list(dir);
  if (!listing && listing.error().kind() == DbErrorKind::NotFound) return Listing{};
  return listing;
}

DbResult<void> remove_if_exists(StorageBackend& b, std::string_view path) {
  auto r = b.remove(path);
  if (!r && r.error().kind() == DbErrorKind::NotFound) return {};
  return r;
}

// A missing source counts as success, so repeating a move that already finished does no harm.
DbResult<void> move_file(StorageBackend& b, std::string_view from, std::string_view to) {
  // Without this early return, a move onto itself would write the file and then delete it.
  if (from == to) return {};
  auto bytes = b.read(from);
  if (!bytes) {
    if (bytes.error().kind() == DbErrorKind::NotFound) return {};
    return std::unexpected(bytes.error());
  }
  // Writing the copy before removing the source means a failed write leaves the source where it
  // was.
  SUPPORT_TRY(b.write(to, std::span<const std::uint8_t>(*bytes)));
  return remove_if_exists(b, from);
}

// Walks the tree with an explicit stack instead of recursion. The returned paths still begin with
// dir, and directories themselves are not reported.
DbResult<std::vector<std::string>> list_files_recursive(const StorageBackend& b,
                                                        std::string_view dir) {
  std::vector<std::string> stack{std::string(dir)}, files;
  while (!stack.empty()) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    SUPPORT_TRY_ASSIGN(Listing listing, list_or_empty(b, current));
    for (const StoreEntry& e : listing)
      (e.is_dir ? stack : files).push_back(join_path(current, e.name));
  }
  return files;
}

// The full file list is gathered before the first move, so moving cannot disturb the walk. Moving
// "a" to "b" turns "a/x/y.json" into the relative "x/y.json" and then "b/x/y.json".
DbResult<void> move_dir(StorageBackend& b, std::string_view from, std::string_view to) {
  if (from == to) return {};
  SUPPORT_TRY_ASSIGN(std::vector<std::string> files, list_files_recursive(b, from));
  for (const std::string& file : files) {
    std::string_view rest = file;
    if (rest.starts_with(from)) rest.remove_prefix(from.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    SUPPORT_TRY(move_file(b, file, join_path(to, rest)));
  }
  return remove_if_exists(b, from);
}

// Finds the directories that hold a type's nested fields. A document at "app/main.json" yields
// "app" if it can be read, while a collection yields one directory per row. A document path
// without a slash yields nothing.
DbResult<std::vector<std::string>> instance_dirs(const StorageBackend& b, const TypeDef& t) {
  std::vector<std::string> out;
  if (t.storage.is_document()) {
    if (b.read(t.storage.path)) {
      std::size_t slash = t.storage.path.rfind('/');
      if (slash != std::string::npos) out.push_back(t.storage.path.substr(0, slash));
    }
  } else if (t.storage.is_collection()) {
    SUPPORT_TRY_ASSIGN(Listing listing, list_or_empty(b, t.storage.dir));
    for (const StoreEntry& e : listing)
      if (e.is_dir) out.push_back(join_path(t.storage.dir, e.name));
  }
  return out;
}

// Lists where a type's documents are, following the layout used by collection_row_path and
// nested_row_path.
DbResult<std::vector<std::string>> type_doc_paths(const StorageBackend& b, const Schema& schema,
                                                  const TypeDef& t) {
  std::vector<std::string> out;
  if (t.storage.is_document()) {
    if (b.read(t.storage.path)) out.push_back(t.storage.path);
  } else if (t.storage.is_collection()) {
    const std::string& dir = t.storage.dir;
    SUPPORT_TRY_ASSIGN(Listing listing, list_or_empty(b, dir));
    for (const StoreEntry& e : listing) {
      if (e.name == ".keep") continue;
      if (!t.nested.empty()) {
        // This path is built from the directory name without checking that the file exists, so
        // callers must cope with NotFound.
        if (e.is_dir) out.push_back(join_path(join_path(dir, e.name), type_stem(t.name) + ".json"));
      } else if (!e.is_dir && e.name.size() >= 5 && e.name.ends_with(".json")) {
        out.push_back(join_path(dir, e.name));
      }
    }
  } else {
    // Nested rows have no directory of their own in the schema, so they are reached through the
    // parents: instance "users/a1" and field "posts" lead to "users/a1/posts".
    for (auto [parent, nested] : parents_of(schema, t.name)) {
      SUPPORT_TRY_ASSIGN(std::vector<std::string> instances, instance_dirs(b, *parent));
      for (const std::string& instance : instances) {
        std::string dir = join_path(instance, nested->field);
        SUPPORT_TRY_ASSIGN(Listing listing, list_or_empty(b, dir));
        for (const StoreEntry& e : listing) {
          if (e.is_dir || !e.name.ends_with(".json")) continue;
          // The name without ".json" is the row id; the layout rebuilds the path.
          out.push_back(join_path(dir, e.name));
        }
      }
    }
  }
  return out;
}

// Removes one nested field's directory from all instances of the owning type. An unknown type or
// an already missing directory is not an error.
DbResult<void> drop_nested_dirs(StorageBackend& b, const Schema& schema, std::string_view type_name,
                                std::string_view field) {
  const TypeDef* t = schema.type_by_name(type_name);
  if (t == nullptr) return {};
  SUPPORT_TRY_ASSIGN(std::vector<std::string> instances, instance_dirs(b, *t));
  for (const std::string& instance : instances) SUPPORT_TRY(remove_if_exists(b, join_path(instance, field)));
  return {};
}

// Reads, changes and rewrites the documents of one type. The callback receives whatever JSON was
// stored, so it must itself check for an object. An unknown type is a no-op.
DbResult<void> patch_docs(StorageBackend& b, const Schema& schema, std::string_view type_name,
                          const std::function<void(Json&)>& change) {
  const TypeDef* t = schema.type_by_name(type_name);
  if (t == nullptr) return {};
  SUPPORT_TRY_ASSIGN(std::vector<std::string> paths, type_doc_paths(b, schema, *t));
  for (const std::string& path : paths) {
    auto doc = read_json(b, path);
    if (!doc) {
      // type_doc_paths can name a file that is not there, so a missing document is skipped; other
      // read errors stop the patch.
      if (doc.error().kind() == DbErrorKind::NotFound) continue;
      return std::unexpected(doc.error());
    }
    change(*doc);
    SUPPORT_TRY(write_json(b, path, *doc));
  }
  return {};
}

// The pointer refers into schema.types and must not be kept across adding or removing a type.
TypeDef* type_mut(Schema& schema, std::string_view name) {
  for (TypeDef& t : schema.types)
    if (t.name == name) return &t;
  return nullptr;
}

// Existing data is kept: a document is written only if it cannot be read, and a collection is
// marked only when its listing fails or is empty. Nested types need nothing here, because their
// directories belong to parent instances.
DbResult<void> bootstrap_type(StorageBackend& b, const TypeDef& t) {
  if (t.storage.is_document()) {
    if (b.read(t.storage.path)) return {};
    return write_json(b, t.storage.path, default_document(t, std::nullopt));
  }
  if (t.storage.is_collection()) {
    auto listing = b.list(t.storage.dir);
    if (!listing || listing->empty()) return write_keep(b, t.storage.dir);
  }
  return {};
}

template <class T, class Pred>
void erase_if(std::vector<T>& items, Pred pred) {
  std::erase_if(items, pred);
}

// The visitor behind apply_op, with one overload per operation. It holds references, so changes
// land directly in the caller's backend and schema.
struct Apply {
  StorageBackend& b;
  Schema& schema;

  DbResult<void> operator()(const op::AddType& o) {
    // Files come first, so a failure here leaves the schema without the new type.
    SUPPORT_TRY(bootstrap_type(b, o.type));
    schema.types.push_back(o.type);
    return {};
  }
  // The files must go while the type is still in the schema, since its storage and its parents are
  // looked up there. For a nested type, the field directories under its parents are removed.
  DbResult<void> operator()(const op::DropType& o) {
    if (const TypeDef* t = schema.type_by_name(o.type_name)) {
      if (t->storage.is_document()) {
        SUPPORT_TRY(remove_if_exists(b, t->storage.path));
      } else if (t->storage.is_collection()) {
        SUPPORT_TRY(remove_if_exists(b, t->storage.dir));
      } else {
        for (auto [parent, nested] : parents_of(schema, t->name))
          SUPPORT_TRY(drop_nested_dirs(b, schema, parent->name, nested->field));
      }
    }
    erase_if(schema.types, [&](const TypeDef& t) { return t.name == o.type_name; });
    return {};
  }
  // The type's name appears in file names only for collections with nested fields. Other kinds
  // keep their files, and just the schema changes.
  DbResult<void> operator()(const op::RenameType& o) {
    TypeDef* t = type_mut(schema, o.from);
    if (t == nullptr) return {};
    std::string old_file = type_stem(o.from) + ".json";
    std::string new_file = type_stem(o.to) + ".json";
    if (t->storage.is_collection() && !t->nested.empty() && old_file != new_file) {
      // This has to run before the name changes, since the paths are built from the type's current
      // stem.
      SUPPORT_TRY_ASSIGN(std::vector<std::string> paths, type_doc_paths(b, schema, *t));
      for (const std::string& path : paths) {
        std::string target = path;
        target.replace(target.find(old_file), old_file.size(), new_file);
        SUPPORT_TRY(move_file(b, path, target));
      }
    }
    t->name = o.to;
    // Other types refer to this one by name, so those references are rewritten too. The loop
    // includes the renamed type, which covers references to itself.
    for (TypeDef& other : schema.types) {
      for (NestedField& n : other.nested)
        if (n.typeName == o.from) n.typeName = o.to;
      for (Relation& r : other.relations)
        if (r.typeName == o.from) r.typeName = o.to;
      if (other.parent && other.parent->typeName == o.from) other.parent->typeName = o.to;
    }
    return {};
  }
  DbResult<void> operator()(const op::ChangeStorage& o) {
    TypeDef* t = type_mut(schema, o.type_name);
    if (t == nullptr) return {};
    // This is a reference into the type, so the old location must be used for the move before
    // storage is overwritten below.
    const StorageKind& from = t->storage;
    if (from.is_document() && o.storage.is_document() && from.path != o.storage.path) {
      SUPPORT_TRY(move_file(b, from.path, o.storage.path));
    } else if (from.is_collection() && o.storage.is_collection() && from.dir != o.storage.dir) {
      SUPPORT_TRY(move_dir(b, from.dir, o.storage.dir));
    }
    t->storage = o.storage;
    return {};
  }
  // Documents that already have the field keep their value, and the schema entry is added only if
  // absent, so applying this twice changes nothing more.
  DbResult<void> operator()(const op::AddField& o) {
    Json zero = default_scalar(o.field.type);
    SUPPORT_TRY(patch_docs(b, schema, o.type_name, [&](Json& doc) {
      if (doc.is_object() && !doc.contains(o.field.name)) set_member_sorted(doc, o.field.name, zero);
    }));
    TypeDef* t = type_mut(schema, o.type_name);
    if (t != nullptr && t->field_mut(o.field.name) == nullptr) t->fields.push_back(o.field);
    return {};
  }
  DbResult<void> operator()(const op::DropField& o) {
    SUPPORT_TRY(patch_docs(b, schema, o.type_name, [&](Json& doc) {
      if (doc.is_object()) doc.erase(o.field);
    }));
    if (TypeDef* t = type_mut(schema, o.type_name))
      erase_if(t->fields, [&](const FieldDef& f) { return f.name == o.field; });
    return {};
  }
  DbResult<void> operator()(const op::RenameField& o) {
    SUPPORT_TRY(patch_docs(b, schema, o.type_name,
                           [&](Json& doc) { rename_field_in_doc(doc, o.from, o.to); }));
    if (TypeDef* t = type_mut(schema, o.type_name))
      if (FieldDef* f = t->field_mut(o.from)) f->name = o.to;
    return {};
  }
  // No document needs patching, because one that satisfied the stricter rule also satisfies the
  // looser one.
  DbResult<void> operator()(const op::MakeOptional& o) {
    if (TypeDef* t = type_mut(schema, o.type_name))
      if (FieldDef* f = t->field_mut(o.field)) f->required = false;
    return {};
  }
  // Documents lacking the field receive its type's default (0, false or an empty string) before
  // the schema marks it required, so a failed patch leaves it optional.
  DbResult<void> operator()(const op::MakeRequired& o) {
    TypeDef* t = type_mut(schema, o.type_name);
    FieldDef* f = t ? t->field_mut(o.field) : nullptr;
    if (f == nullptr) return {};
    Json zero = default_scalar(f->type);
    SUPPORT_TRY(patch_docs(b, schema, o.type_name,
                           [&](Json& doc) { fill_required_field(doc, o.field, zero); }));
    // The patch may not move the schema's storage, so the pointer still holds.
    type_mut(schema, o.type_name)->field_mut(o.field)->required = true;
    return {};
  }
  // Relations are identified by their field: if one already exists for that field, it stays as it
  // is and is not replaced.
  DbResult<void> operator()(const op::AddRelation& o) {
    if (TypeDef* t = type_mut(schema, o.type_name)) {
      bool present = std::any_of(t->relations.begin(), t->relations.end(),
                                 [&](const Relation& r) { return r.field == o.relation.field; });
      if (!present) t->relations.push_back(o.relation);
    }
    return {};
  }
  DbResult<void> operator()(const op::DropRelation& o) {
    if (TypeDef* t = type_mut(schema, o.type_name))
      erase_if(t->relations, [&](const Relation& r) { return r.field == o.field; });
    return {};
  }
  // Writes a ".keep" file so that the new field's directory exists in instances created earlier.
  // type_doc_paths ignores it because the name does not end in ".json".
  DbResult<void> operator()(const op::AddNested& o) {
    TypeDef* t = type_mut(schema, o.type_name);
    if (t == nullptr) return {};
    SUPPORT_TRY_ASSIGN(std::vector<std::string> instances, instance_dirs(b, *t));
    for (const std::string& instance : instances)
      SUPPORT_TRY(b.write(join_path(join_path(instance, o.nested.field), ".keep"), std::string_view()));
    t = type_mut(schema, o.type_name);
    bool present = std::any_of(t->nested.begin(), t->nested.end(),
                               [&](const NestedField& n) { return n.field == o.nested.field; });
    if (!present) t->nested.push_back(o.nested);
    return {};
  }
  // The schema entry goes last, so if removing a directory fails, the field is still known and the
  // operation can be repeated.
  DbResult<void> operator()(const op::DropNested& o) {
    SUPPORT_TRY(drop_nested_dirs(b, schema, o.type_name, o.field));
    if (TypeDef* t = type_mut(schema, o.type_name))
      erase_if(t->nested, [&](const NestedField& n) { return n.field == o.field; });
    return {};
  }
  DbResult<void> operator()(const op::SetParent& o) {
    if (TypeDef* t = type_mut(schema, o.type_name)) t->parent = o.parent;
    return {};
  }
};

}  // namespace

// Operations must be applied in order, because handlers look types up by their current name: after
// renaming A to B, later operations have to say B.
DbResult<void> apply_op(StorageBackend& backend, Schema& schema, const MigrationOp& op) {
  return std::visit(Apply{backend, schema}, op);
}

}  // namespace migration
}  // namespace db_core
