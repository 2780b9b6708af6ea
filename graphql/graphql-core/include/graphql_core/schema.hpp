#pragma once
// An executable GraphQL schema assembled in code, and the executor.
//
// Object types hold fields with arguments and a resolver each. A resolver
// receives the parent value (whatever the resolver of the field above
// answered, which may be a value of the caller's own type) and the field's
// arguments as JSON values, and answers null, a scalar, a value of the
// caller's own type for the field's object type, a list, or an error text.
//
// Where this engine departs from standard GraphQL, on purpose:
// - Int is a signed 64-bit integer, in arguments, variables and results;
// - an ID argument written as an integer literal reaches the resolver as a
//   JSON integer, not as a string;
// - a nullable variable may stand in a non-null argument position; when the
//   request leaves it out, the argument is absent for the resolver, and when
//   it is null, the resolver sees null;
// - adding an argument whose name the field already has replaces that
//   argument where it stands.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "graphql_core/document.hpp"
#include "support/json.hpp"

namespace graphql_core {

namespace detail {
struct FieldValueAccess;
}

// What a resolver answers.
class FieldValue {
 public:
  FieldValue() = default;  // null
  static FieldValue null() { return FieldValue(); }
  // A leaf value: a string, an integer, a float or a boolean.
  static FieldValue scalar(support::Json value);
  static FieldValue list(std::vector<FieldValue> items);
  // A value of the caller's own type, resolved further by the fields of the
  // field's object type.
  template <class T>
  static FieldValue owned(T value) {
    return shared<T>(std::make_shared<const T>(std::move(value)));
  }
  template <class T>
  static FieldValue shared(std::shared_ptr<const T> value) {
    FieldValue v;
    v.kind_ = Kind::Object;
    v.type_ = &typeid(T);
    v.object_ = std::move(value);
    return v;
  }

  bool is_null() const { return kind_ == Kind::Null; }
  bool is_scalar() const { return kind_ == Kind::Scalar; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_object() const { return kind_ == Kind::Object; }
  const support::Json& scalar_value() const { return scalar_; }
  const std::vector<FieldValue>& items() const { return items_; }
  // The object value when it is a T, nullptr otherwise.
  template <class T>
  const T* downcast() const {
    if (kind_ != Kind::Object || *type_ != typeid(T)) return nullptr;
    return static_cast<const T*>(object_.get());
  }

 private:
  friend struct detail::FieldValueAccess;
  enum class Kind { Null, Scalar, List, Object };
  Kind kind_ = Kind::Null;
  support::Json scalar_;
  std::vector<FieldValue> items_;
  std::shared_ptr<const void> object_;
  const std::type_info* type_ = nullptr;
};

// Arguments as they reach a resolver: after variables are substituted, in
// the order the field declares them; an argument not given is absent.
using ArgumentValues = std::vector<std::pair<std::string, support::Json>>;

class ResolverContext {
 public:
  ResolverContext(const FieldValue& parent, const ArgumentValues& arguments)
      : parent_(&parent), arguments_(&arguments) {}
  // Arguments the resolver may take over: the engine's own, made for this
  // one call.
  ResolverContext(const FieldValue& parent, ArgumentValues& arguments)
      : parent_(&parent), arguments_(&arguments), owned_(&arguments) {}

  const FieldValue& parent() const { return *parent_; }
  // The parent value as the caller's own type.
  template <class T>
  std::expected<const T*, std::string> parent_as() const {
    if (const T* p = parent_->downcast<T>()) return p;
    return std::unexpected(std::string("parent value has an unexpected type"));
  }
  // The argument of exactly that name, or nullptr when absent.
  const support::Json* arg(std::string_view name) const;
  const ArgumentValues& args() const { return *arguments_; }
  // The argument's value moved out where the arguments are the resolver's
  // to take (the argument then reads as null), else a copy; null when
  // absent. A file's contents reach the store without another copy.
  support::Json take_arg(std::string_view name) const;

 private:
  const FieldValue* parent_;
  const ArgumentValues* arguments_;
  ArgumentValues* owned_ = nullptr;
};

using ResolverResult = std::expected<FieldValue, std::string>;
using Resolver = std::function<ResolverResult(const ResolverContext&)>;

struct InputValue {
  std::string name;
  TypeRef type;
};

class Field {
 public:
  Field(std::string name, TypeRef type, Resolver resolver);

  // Adds an argument; one whose name the field already has is replaced where
  // it stands.
  Field& argument(std::string name, TypeRef type);

  const std::string& name() const { return name_; }
  const TypeRef& type() const { return type_; }
  const std::vector<InputValue>& arguments() const { return arguments_; }
  const InputValue* find_argument(std::string_view name) const;
  const Resolver& resolver() const { return resolver_; }

 private:
  std::string name_;
  TypeRef type_;
  std::vector<InputValue> arguments_;
  Resolver resolver_;
};

class ObjectType {
 public:
  explicit ObjectType(std::string name) : name_(std::move(name)) {}

  // Appends a field; a name the object already has is a Build error and the
  // object is left unchanged.
  std::expected<void, Error> add_field(Field field);

  const std::string& name() const { return name_; }
  const std::vector<Field>& fields() const { return fields_; }
  const Field* find_field(std::string_view name) const;

 private:
  std::string name_;
  std::vector<Field> fields_;
};

// A finished schema; copies share it. The built-in scalars are "ID",
// "String", "Int", "Float" and "Boolean".
class Schema {
 public:
  const ObjectType* find_type(std::string_view name) const;
  const ObjectType& query_type() const;
  const ObjectType* mutation_type() const;     // nullptr when none
  const ObjectType* subscription_type() const; // nullptr when none

  struct Impl;

 private:
  friend class SchemaBuilder;
  std::shared_ptr<const Impl> impl_;
};

class SchemaBuilder {
 public:
  explicit SchemaBuilder(std::string query_root, std::optional<std::string> mutation_root = {},
                         std::optional<std::string> subscription_root = {});

  SchemaBuilder& register_type(ObjectType type);

  // Checks that the roots and every type that a field names exist, that
  // arguments are of built-in scalar types, that every object has a field
  // and every field a resolver, and that no type is registered twice. The
  // builder is left empty.
  std::expected<Schema, Error> finish();

 private:
  std::string query_;
  std::optional<std::string> mutation_;
  std::optional<std::string> subscription_;
  std::vector<ObjectType> types_;
};

// ---- requests

struct Request {
  std::string query;
  support::Json variables = support::Json::object();  // an object
  std::string operation_name;                         // empty: the only one
};

struct ResponseError {
  std::string message;
  std::vector<Location> locations;
  support::Json path = support::Json::array();  // field names and list indexes
};

struct Response {
  support::Json data;  // null when the request failed before execution
  std::vector<ResponseError> errors;

  // {"data": ..., "errors": [{"locations": ..., "message": ..., "path": ...}]}
  // with "errors" only when there are some, "locations" and "path" only when
  // known, and every object's members in ascending byte order of their keys.
  support::Json to_json() const&;
  // The same, moving "data" out instead of copying it.
  support::Json to_json() &&;
};

// The validation rules this engine applies; an empty list when the document
// fits the schema.
std::vector<Error> validate(const Schema& schema, const Document& document);

// Parses, validates and executes. Root fields of a mutation run one after
// another in document order; a failing field is null, and a null in a
// non-null position makes its parent null, up to "data".
Response execute(const Schema& schema, const Request& request);
// The same, taking the request's string variables over instead of copying
// them (a file's contents can be one).
Response execute(const Schema& schema, Request&& request);

}  // namespace graphql_core
