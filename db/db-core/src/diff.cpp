/*
 * Compares two versions of a schema and lists, in order, the migration operations that lead from
 * the stored one to the wanted one. diff pairs types by name, or by a guessed rename, and hands
 * each pair to diff_type, which does the same for fields and also compares storage, nested fields,
 * relations and the parent. The helpers append to one shared vector, so the operations come out in
 * the order the comparison runs. A different app or a changed field type ends the work with an
 * error and no list.
 */
#include "db_core/diff.hpp"

#include <algorithm>

#include "support/try.hpp"

namespace db_core::diff {
namespace {

// Gives a pointer into items, or null when nothing matches. With duplicate names the first one
// wins.
template <class T, class Key>
const T* find_by(const std::vector<T>& items, Key key, std::string_view name) {
  for (const T& item : items)
    if (key(item) == name) return &item;
  return nullptr;
}

const FieldDef* field_named(const TypeDef& t, std::string_view name) {
  return find_by(t.fields, [](const FieldDef& f) -> const std::string& { return f.name; }, name);
}

// Compares only what belongs to the kind: the path of a document, the folder of a collection. Two
// storages of the same other kind count as equal.
bool same_storage(const StorageKind& a, const StorageKind& b) {
  if (a.kind != b.kind) return false;
  if (a.is_document()) return a.path == b.path;
  if (a.is_collection()) return a.dir == b.dir;
  return true;
}

void required_change(std::vector<MigrationOp>& out, const std::string& type_name,
                     const std::string& field, bool wanted_required) {
  if (wanted_required)
    out.push_back(op::MakeRequired{type_name, field});
  else
    out.push_back(op::MakeOptional{type_name, field});
}

// Nested fields and relations are matched by their field name; a changed one
// is dropped and added again.
template <class T, class Drop, class Add>
void diff_members(std::vector<MigrationOp>& out, const std::string& type_name,
                  const std::vector<T>& stored, const std::vector<T>& wanted) {
  auto key = [](const T& m) -> const std::string& { return m.field; };
  for (const T& s : stored) {
    const T* w = find_by(wanted, key, s.field);
    if (w == nullptr) {
      out.push_back(Drop{type_name, s.field});
    } else if (!(*w == s)) {
      out.push_back(Drop{type_name, s.field});
      out.push_back(Add{type_name, *w});
    }
  }
  // Plain additions follow the drops and replacements, in the order of the wanted schema.
  for (const T& w : wanted)
    if (find_by(stored, key, w.field) == nullptr) out.push_back(Add{type_name, w});
}

// type_name is the name the type has after the migration. For a renamed type the RenameType is
// already in the list, so the operations added here must address the new name.
DbResult<void> diff_type(std::vector<MigrationOp>& out, const TypeDef& stored,
                         const TypeDef& wanted, const std::string& type_name) {
  if (!same_storage(stored.storage, wanted.storage))
    out.push_back(op::ChangeStorage{type_name, wanted.storage});

  std::vector<const FieldDef*> removed, added;
  for (const FieldDef& f : stored.fields)
    if (field_named(wanted, f.name) == nullptr) removed.push_back(&f);
  for (const FieldDef& f : wanted.fields)
    if (field_named(stored, f.name) == nullptr) added.push_back(&f);
  std::string renamed_from;
  // A rename is guessed only when one field went, one came and both have the same type. Stored
  // `title` against wanted `name`, both of one type, gives a single RenameField; if two fields
  // came instead, the result is one drop and two adds.
  if (removed.size() == 1 && added.size() == 1 && removed[0]->type == added[0]->type) {
    renamed_from = removed[0]->name;
    out.push_back(op::RenameField{type_name, removed[0]->name, added[0]->name});
    // The field already has its new name when this operation runs, so it is addressed by that.
    if (removed[0]->required != added[0]->required)
      required_change(out, type_name, added[0]->name, added[0]->required);
  } else {
    for (const FieldDef* f : removed) out.push_back(op::DropField{type_name, f->name});
    for (const FieldDef* f : added) out.push_back(op::AddField{type_name, *f});
  }
  for (const FieldDef& s : stored.fields) {
    if (!renamed_from.empty() && s.name == renamed_from) continue;
    const FieldDef* w = field_named(wanted, s.name);
    if (w == nullptr) continue;
    // No operation converts a field's values, so a changed type under the same name is refused.
    // What was already appended is lost with the vector in diff.
    if (w->type != s.type)
      return std::unexpected(DbError::schema(
          "change `" + type_name + "." + s.name + "` " + std::string(field_type_name(s.type)) +
          " \u2192 " + std::string(field_type_name(w->type)) +
          " is unsupported; drop+add or keep the type"));
    if (w->required != s.required) required_change(out, type_name, s.name, w->required);
  }

  diff_members<NestedField, op::DropNested, op::AddNested>(out, type_name, stored.nested,
                                                           wanted.nested);
  diff_members<Relation, op::DropRelation, op::AddRelation>(out, type_name, stored.relations,
                                                            wanted.relations);
  if (stored.parent != wanted.parent) out.push_back(op::SetParent{type_name, wanted.parent});
  return {};
}

}  // namespace

DbResult<std::vector<MigrationOp>> diff(const Schema& stored, const Schema& wanted) {
  if (stored.app != wanted.app)
    return std::unexpected(DbError::schema("app mismatch: " + stored.app + " vs " + wanted.app));
  std::vector<const TypeDef*> removed, added;
  for (const TypeDef& t : stored.types)
    if (wanted.type_by_name(t.name) == nullptr) removed.push_back(&t);
  for (const TypeDef& t : wanted.types)
    if (stored.type_by_name(t.name) == nullptr) added.push_back(&t);

  std::vector<MigrationOp> out;
  // One type gone and one new is taken as a rename whatever their contents; diff_type then lists
  // how the two differ.
  if (removed.size() == 1 && added.size() == 1) {
    out.push_back(op::RenameType{removed[0]->name, added[0]->name});
    SUPPORT_TRY(diff_type(out, *removed[0], *added[0], added[0]->name));
  } else {
    for (const TypeDef* t : removed) out.push_back(op::DropType{t->name});
    for (const TypeDef* t : added) out.push_back(op::AddType{*t});
  }
  // Only types present under the same name on both sides are compared here. A renamed type is not
  // found by its old name, so it is not compared twice.
  for (const TypeDef& s : stored.types) {
    const TypeDef* w = wanted.type_by_name(s.name);
    if (w == nullptr) continue;
    SUPPORT_TRY(diff_type(out, s, *w, s.name));
  }
  return out;
}

}  // namespace db_core::diff
