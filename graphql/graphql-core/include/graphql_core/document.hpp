#pragma once
// The syntax tree of GraphQL documents and the parser that builds it.
//
// The parser reads the whole language (fragments, aliases and directives
// included) so that it accepts and refuses the same texts as other GraphQL
// parsers; what the executor does not support is refused later, by
// validation, with a message that says so.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace support {
class Json;
}

namespace graphql_core {

// 1-based line and column of a token in the source text (columns count
// Unicode code points); 0 when unknown.
struct Location {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The library's one error type.
struct Error {
  enum class Kind {
    Syntax,      // the text is not a GraphQL document
    Value,       // a constant value that cannot be converted
    Validation,  // a request that does not fit the schema
    Request,     // variables or operation selection
    Build,       // a schema that cannot be built
  };
  Kind kind = Kind::Syntax;
  std::string message;
  Location location;

  // The message; for syntax errors followed by " at line L column C".
  std::string text() const;
};

// A type reference: a named type, or a list or non-null wrapper of another.
class TypeRef {
 public:
  enum class Kind { Named, List, NonNull };

  TypeRef() = default;
  static TypeRef named(std::string name);
  static TypeRef list(TypeRef of);
  static TypeRef non_null(TypeRef of);

  Kind kind() const { return kind_; }
  bool is_named() const { return kind_ == Kind::Named; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_non_null() const { return kind_ == Kind::NonNull; }
  // The wrapped type of a list or non-null reference.
  const TypeRef& of() const { return inner_.front(); }
  // The name of a named type; of the innermost named type for wrappers.
  const std::string& name() const;
  // SDL notation: "ID!", "[Device!]!".
  std::string text() const;

  friend bool operator==(const TypeRef& a, const TypeRef& b);

 private:
  Kind kind_ = Kind::Named;
  std::string name_;
  std::vector<TypeRef> inner_;  // one element for wrappers
};

struct ObjectField;

// A value as written in the text (before any coercion).
struct Value {
  enum class Kind { Variable, Int, Float, String, Boolean, Null, Enum, List, Object };
  Kind kind = Kind::Null;
  // Variable: the name without "$"; Int and Float: the literal as written;
  // String: the decoded text; Enum: the name.
  std::string text;
  bool boolean = false;
  std::vector<Value> list;
  std::vector<ObjectField> fields;  // Object, in written order
  Location location;
};

struct ObjectField {
  std::string name;
  Value value;
};

struct Argument {
  std::string name;
  Value value;
  Location location;
};

struct Directive {
  std::string name;
  std::vector<Argument> arguments;
  Location location;

  // The first argument of that name, or nullptr.
  const Argument* argument(std::string_view name) const;
};

enum class OperationType { Query, Mutation, Subscription };

// ---- executable definitions

struct Selection {
  enum class Kind { Field, FragmentSpread, InlineFragment };
  Kind kind = Kind::Field;
  std::string alias;           // Field only; empty when none
  std::string name;            // field name or spread fragment name
  std::string type_condition;  // InlineFragment; empty when none
  std::vector<Argument> arguments;
  std::vector<Directive> directives;
  std::vector<Selection> selection_set;
  bool has_selection_set = false;
  Location location;
};

struct VariableDefinition {
  std::string description;
  std::string name;  // without "$"
  TypeRef type;
  std::optional<Value> default_value;
  std::vector<Directive> directives;
  Location location;
};

struct OperationDefinition {
  std::string description;
  OperationType operation = OperationType::Query;
  std::string name;  // empty for an anonymous operation
  std::vector<VariableDefinition> variables;
  std::vector<Directive> directives;
  std::vector<Selection> selection_set;
  Location location;
};

struct FragmentDefinition {
  std::string description;
  std::string name;
  std::string type_condition;
  std::vector<Directive> directives;
  std::vector<Selection> selection_set;
  Location location;
};

// ---- type-system definitions

struct InputValueDefinition {
  std::string description;
  std::string name;
  TypeRef type;
  std::optional<Value> default_value;
  std::vector<Directive> directives;
  Location location;
};

struct FieldDefinition {
  std::string description;
  std::string name;
  std::vector<InputValueDefinition> arguments;
  TypeRef type;
  std::vector<Directive> directives;
  Location location;
};

struct EnumValueDefinition {
  std::string description;
  std::string name;
  std::vector<Directive> directives;
  Location location;
};

// A scalar, object, interface, union, enum or input type, or an extension
// of one ("extend type ...").
struct TypeDefinition {
  enum class Kind { Scalar, Object, Interface, Union, Enum, InputObject };
  Kind kind = Kind::Object;
  bool extension = false;
  std::string description;
  std::string name;
  std::vector<std::string> interfaces;            // Object, Interface
  std::vector<Directive> directives;
  std::vector<FieldDefinition> fields;            // Object, Interface
  std::vector<InputValueDefinition> input_fields; // InputObject
  std::vector<std::string> members;               // Union
  std::vector<EnumValueDefinition> enum_values;   // Enum
  Location location;
};

struct RootOperation {
  OperationType operation = OperationType::Query;
  std::string type_name;
};

// "schema { ... }" or "extend schema ...".
struct SchemaDefinition {
  bool extension = false;
  std::string description;
  std::vector<Directive> directives;
  std::vector<RootOperation> roots;
  Location location;
};

struct DirectiveDefinition {
  std::string description;
  std::string name;
  std::vector<InputValueDefinition> arguments;
  bool repeatable = false;
  std::vector<std::string> locations;
  Location location;
};

using Definition = std::variant<OperationDefinition, FragmentDefinition, SchemaDefinition,
                                TypeDefinition, DirectiveDefinition>;

// Every definition of a text, in order.
struct Document {
  std::vector<Definition> definitions;
};

// Reads any GraphQL document (executable and type-system definitions).
std::expected<Document, Error> parse_document(std::string_view text);

// Reads a document that may hold only type-system definitions (an SDL text):
// an operation or fragment in it is a syntax error.
std::expected<Document, Error> parse_schema_document(std::string_view text);

// Reads a document that may hold only operations and fragments.
std::expected<Document, Error> parse_executable_document(std::string_view text);

// Converts a constant value to JSON: Int literals to integers (an error
// beyond 64 bits), Float to floating numbers, enum values to their names as
// strings, lists to arrays and input objects to objects in written order. A
// variable is an error.
std::expected<support::Json, Error> value_to_json(const Value& value);

// The GraphQL literal text of a JSON value: 5, true, "a\n", [1, 2], {a: 1}.
std::string json_literal_text(const support::Json& value);

}  // namespace graphql_core
