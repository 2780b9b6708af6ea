/*
 * Gives the store and the API one error value: a closed variant of small structs, each holding the
 * details of its own failure. Code builds one through a named factory or directly from a struct,
 * and DbResult carries it in place of a value. Readers branch on kind(), fetch the details with
 * get_if, or turn the error into text.
 */
#pragma once
// The one error type of the document store and the generated data API.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace db_core {

// Must list the same names in the same order as DbError::Variant, because kind() casts the
// variant's index straight to this enum. InvalidJson is value 2 here and alternative 2 there;
// inserting an entry in one list alone would shift every later kind.
enum class DbErrorKind : std::uint8_t {
  NotFound,
  InvalidPath,
  InvalidJson,
  Schema,
  AppMismatch,
  SchemaNewer,
  NoMigration,
  Storage,
  GraphQL,
};

class DbError {
 public:
  struct NotFound {
    std::string path;
    bool operator==(const NotFound&) const = default;
  };
  struct InvalidPath {
    std::string path;
    bool operator==(const InvalidPath&) const = default;
  };
  struct InvalidJson {
    std::string path;
    std::string message;
    bool operator==(const InvalidJson&) const = default;
  };
  // Inside DbError this name hides db_core::Schema. It has the same shape as Storage and GraphQL,
  // but being a separate type keeps their kinds distinct even for equal messages.
  struct Schema {
    std::string message;
    bool operator==(const Schema&) const = default;
  };
  // Order matters in braced initializers: found comes first, and a swap of the two strings
  // compiles.
  struct AppMismatch {
    std::string found;
    std::string expected;
    bool operator==(const AppMismatch&) const = default;
  };
  struct SchemaNewer {
    std::uint32_t found = 0;
    std::uint32_t expected = 0;
    bool operator==(const SchemaNewer&) const = default;
  };
  struct NoMigration {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool operator==(const NoMigration&) const = default;
  };
  struct Storage {
    std::string message;
    bool operator==(const Storage&) const = default;
  };
  struct GraphQL {
    std::string message;
    bool operator==(const GraphQL&) const = default;
  };
  using Variant = std::variant<NotFound, InvalidPath, InvalidJson, Schema, AppMismatch,
                               SchemaNewer, NoMigration, Storage, GraphQL>;

  DbError(Variant v) : v_(std::move(v)) {}
  // Implicit, so the factories can return a bare alternative; the constraint removes this overload
  // for types the variant can't be built from.
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  DbError(T&& alternative) : v_(std::forward<T>(alternative)) {}

  static DbError not_found(std::string path) { return NotFound{std::move(path)}; }
  static DbError invalid_path(std::string path) { return InvalidPath{std::move(path)}; }
  static DbError invalid_json(std::string path, std::string message) {
    return InvalidJson{std::move(path), std::move(message)};
  }
  static DbError schema(std::string message) { return Schema{std::move(message)}; }
  // Wraps a failure of a component that does not speak DbError.
  static DbError storage(std::string_view message) { return Storage{std::string(message)}; }
  static DbError graphql(std::string message) { return GraphQL{std::move(message)}; }

  DbErrorKind kind() const { return static_cast<DbErrorKind>(v_.index()); }
  const Variant& variant() const { return v_; }
  // Null when another alternative is held; otherwise the pointer refers into this error and must
  // not outlive it.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The text users see ("not found: contacts/c1.json").
  std::string message() const;
  std::string display() const { return message(); }
  // Variant name and members, for diagnostics only.
  std::string debug() const;

  bool operator==(const DbError&) const = default;

 private:
  Variant v_;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

}  // namespace db_core
