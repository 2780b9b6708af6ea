// A recursive-descent parser over the lexer's tokens, with one token of
// look-ahead, for the whole GraphQL language.
#include <array>

#include "graphql_core/document.hpp"
#include "lexer.hpp"
#include "support/try.hpp"

namespace graphql_core {

std::string Error::text() const {
  if (kind == Kind::Syntax && location.line != 0)
    return message + " at line " + std::to_string(location.line) + " column " +
           std::to_string(location.column);
  return message;
}

// The parser keeps repeated arguments, and the first of that name wins here. The pointer refers
// into the arguments vector, so it is valid only as long as the vector lives and is not changed.
const Argument* Directive::argument(std::string_view wanted) const {
  for (const auto& a : arguments)
    if (a.name == wanted) return &a;
  return nullptr;
}

namespace {

using detail::Tok;
using detail::Token;

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 200;

// directive_definition() compares these exactly, upper case included.
constexpr std::array<std::string_view, 19> kDirectiveLocations = {
    "QUERY", "MUTATION", "SUBSCRIPTION", "FIELD", "FRAGMENT_DEFINITION", "FRAGMENT_SPREAD",
    "INLINE_FRAGMENT", "VARIABLE_DEFINITION", "SCHEMA", "SCALAR", "OBJECT", "FIELD_DEFINITION",
    "ARGUMENT_DEFINITION", "INTERFACE", "UNION", "ENUM", "ENUM_VALUE", "INPUT_OBJECT",
    "INPUT_FIELD_DEFINITION"};

// Which definitions document() lets through. definition() checks this as soon as it has seen the
// keyword, before reading the body.
enum class Accept { Any, TypeSystem, Executable };

// Keeps one token in tok_ that has been read but not used yet. A method expects it to be the first
// token of its construct and leaves it on the first token behind. Errors are passed up as
// std::expected values, so the first one ends the parse. Lists that need an entry use do-while
// loops, so empty brackets fail in the method that reads the entry; list and object values may be
// empty and use while.
class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) {}

  std::expected<Document, Error> document(Accept accept) {
    // Fills tok_ for the first time, which the other methods rely on.
    SUPPORT_TRY(advance());
    Document doc;
    // The body runs before the test for the end, so a text without any definition fails in
    // definition() with an unexpected <EOF>.
    do {
      SUPPORT_TRY_ASSIGN(auto def, definition(accept));
      doc.definitions.push_back(std::move(def));
    } while (tok_.kind != Tok::Eof);
    return doc;
  }

 private:
  using Void = std::expected<void, Error>;

  // Replaces tok_, so whatever is still needed from the old token has to be moved or copied out
  // before the call.
  Void advance() {
    SUPPORT_TRY_ASSIGN(tok_, lexer_.next());
    return {};
  }

  Error unexpected() const {
    return Error{Error::Kind::Syntax, "Unexpected " + detail::describe(tok_), tok_.location};
  }
  Error expected_but(std::string what) const {
    return Error{Error::Kind::Syntax, "Expected " + what + ", found " + detail::describe(tok_),
                 tok_.location};
  }

  bool peek(Tok kind) const { return tok_.kind == kind; }
  // Keywords are ordinary names to the lexer, so they are compared by text where the grammar
  // expects them. That way a field can still be called type or query.
  bool peek_keyword(std::string_view word) const {
    return tok_.kind == Tok::Name && tok_.value == word;
  }

  // Tells whether the token was there and taken. A missing token is not an error; only failing to
  // read the one after it is.
  std::expected<bool, Error> skip(Tok kind) {
    if (tok_.kind != kind) return false;
    SUPPORT_TRY(advance());
    return true;
  }

  Void expect(Tok kind, const char* text) {
    if (tok_.kind != kind) return std::unexpected(expected_but(std::string("\"") + text + "\""));
    return advance();
  }

  Void expect_keyword(std::string_view word) {
    if (!peek_keyword(word)) return std::unexpected(expected_but("\"" + std::string(word) + "\""));
    return advance();
  }

  // Takes keywords as well, so callers that must refuse one check for it first. The value can be
  // moved out because advance() replaces the token right after.
  std::expected<std::string, Error> name() {
    if (tok_.kind != Tok::Name) return std::unexpected(expected_but("Name"));
    std::string n = std::move(tok_.value);
    SUPPORT_TRY(advance());
    return n;
  }

  // Selection sets, values and type references share this one count, as they are the constructs
  // that nest in themselves. Level 200 still passes and level 201 is refused. Each successful
  // enter() needs a leave() once the construct is read, or siblings would add up as if they were
  // nested; after an error the count no longer matters, since the parse is over.
  Void enter() {
    if (++depth_ > kMaxDepth)
      return std::unexpected(Error{Error::Kind::Syntax, "Document nested too deeply", tok_.location});
    return {};
  }
  void leave() { --depth_; }

  // ---- definitions

  std::expected<Definition, Error> definition(Accept accept) {
    // Taken before the description is read, so a described definition is located at its
    // description and not at its keyword.
    Location at = tok_.location;
    SUPPORT_TRY_ASSIGN(std::string desc, description());
    // description() returns an empty string both for "" and for no description at all, so the test
    // is whether the current token has moved.
    bool has_description = at.line != tok_.location.line || at.column != tok_.location.column;
    // A bare brace is a short query only without a description. With one, it matches no keyword
    // below and is refused as unexpected.
    bool executable = peek_keyword("query") || peek_keyword("mutation") ||
                      peek_keyword("subscription") || peek_keyword("fragment") ||
                      (!has_description && peek(Tok::BraceL));
    if (!executable) {
      static constexpr std::array<std::string_view, 9> kTypeSystem = {
          "schema", "scalar", "type", "interface", "union", "enum", "input", "directive", "extend"};
      bool type_system = false;
      for (auto k : kTypeSystem)
        if (peek_keyword(k)) type_system = true;
      // Comes before the check of accept, so a stray token gets the plain message, while a known
      // definition of the wrong sort gets one that says what is allowed.
      if (!type_system) return std::unexpected(unexpected());
      if (accept == Accept::Executable)
        return std::unexpected(Error{Error::Kind::Syntax,
                                     "Unexpected " + detail::describe(tok_) +
                                         ": only operations and fragments are allowed here",
                                     tok_.location});
      return type_system_definition(at, has_description, std::move(desc));
    }
    if (accept == Accept::TypeSystem)
      return std::unexpected(Error{Error::Kind::Syntax,
                                   "Unexpected " + detail::describe(tok_) +
                                       ": only type-system definitions are allowed here",
                                   tok_.location});
    if (peek_keyword("fragment")) {
      SUPPORT_TRY_ASSIGN(auto f, fragment_definition(at));
      f.description = std::move(desc);
      return f;
    }
    SUPPORT_TRY_ASSIGN(auto op, operation_definition(at));
    op.description = std::move(desc);
    return op;
  }

  std::expected<OperationDefinition, Error> operation_definition(Location at) {
    OperationDefinition op;
    op.location = at;
    // The short form has only a selection set; the operation type keeps the default from
    // OperationDefinition and there is no name.
    if (peek(Tok::BraceL)) {
      SUPPORT_TRY_ASSIGN(op.selection_set, selection_set());
      return op;
    }
    SUPPORT_TRY_ASSIGN(op.operation, operation_type());
    if (peek(Tok::Name)) {
      SUPPORT_TRY_ASSIGN(op.name, name());
    }
    if (peek(Tok::ParenL)) {
      SUPPORT_TRY(advance());
      // Parentheses need at least one variable: for query Q() the first pass fails because it
      // finds ) where $ has to be.
      do {
        SUPPORT_TRY_ASSIGN(auto v, variable_definition());
        op.variables.push_back(std::move(v));
      } while (!peek(Tok::ParenR));
      SUPPORT_TRY(advance());
    }
    // With false, arguments of directives may use variables. Places that need constants, such as
    // variable definitions and the type system, pass true.
    SUPPORT_TRY_ASSIGN(op.directives, directives(false));
    SUPPORT_TRY_ASSIGN(op.selection_set, selection_set());
    return op;
  }

  // Serves operations and also the entries of a schema block, where the same three words stand
  // before the colon.
  std::expected<OperationType, Error> operation_type() {
    OperationType t;
    if (peek_keyword("query")) {
      t = OperationType::Query;
    } else if (peek_keyword("mutation")) {
      t = OperationType::Mutation;
    } else if (peek_keyword("subscription")) {
      t = OperationType::Subscription;
    } else {
      return std::unexpected(unexpected());
    }
    SUPPORT_TRY(advance());
    return t;
  }

  std::expected<VariableDefinition, Error> variable_definition() {
    VariableDefinition v;
    v.location = tok_.location;
    SUPPORT_TRY_ASSIGN(v.description, description());
    SUPPORT_TRY(expect(Tok::Dollar, "$"));
    SUPPORT_TRY_ASSIGN(v.name, name());
    SUPPORT_TRY(expect(Tok::Colon, ":"));
    SUPPORT_TRY_ASSIGN(v.type, type_ref());
    SUPPORT_TRY_ASSIGN(bool has_default, skip(Tok::Equals));
    if (has_default) {
      // Read as a constant, so a default cannot refer to another variable.
      SUPPORT_TRY_ASSIGN(v.default_value, value(true));
    }
    SUPPORT_TRY_ASSIGN(v.directives, directives(true));
    return v;
  }

  std::expected<FragmentDefinition, Error> fragment_definition(Location at) {
    FragmentDefinition f;
    f.location = at;
    SUPPORT_TRY(expect_keyword("fragment"));
    SUPPORT_TRY_ASSIGN(f.name, fragment_name());
    SUPPORT_TRY(expect_keyword("on"));
    SUPPORT_TRY_ASSIGN(f.type_condition, name());
    SUPPORT_TRY_ASSIGN(f.directives, directives(false));
    SUPPORT_TRY_ASSIGN(f.selection_set, selection_set());
    return f;
  }

  // A fragment cannot be called on, because selection() takes "... on" as the start of an inline
  // fragment and could never spread it.
  std::expected<std::string, Error> fragment_name() {
    if (peek_keyword("on")) return std::unexpected(unexpected());
    return name();
  }

  std::expected<std::vector<Selection>, Error> selection_set() {
    // Counted before anything is read, so the recursion through selection() stops at the limit.
    SUPPORT_TRY(enter());
    SUPPORT_TRY(expect(Tok::BraceL, "{"));
    std::vector<Selection> out;
    do {
      SUPPORT_TRY_ASSIGN(auto s, selection());
      out.push_back(std::move(s));
    } while (!peek(Tok::BraceR));
    SUPPORT_TRY(advance());
    leave();
    return out;
  }

  // The current token and the one after it decide between three forms. A spread followed by a name
  // other than on is a fragment spread; a spread followed by on, a directive or a brace is an
  // inline fragment; anything else has to be a field.
  std::expected<Selection, Error> selection() {
    Selection s;
    s.location = tok_.location;
    if (peek(Tok::Spread)) {
      SUPPORT_TRY(advance());
      if (peek(Tok::Name) && !peek_keyword("on")) {
        s.kind = Selection::Kind::FragmentSpread;
        SUPPORT_TRY_ASSIGN(s.name, name());
        SUPPORT_TRY_ASSIGN(s.directives, directives(false));
        return s;
      }
      s.kind = Selection::Kind::InlineFragment;
      if (peek_keyword("on")) {
        SUPPORT_TRY(advance());
        SUPPORT_TRY_ASSIGN(s.type_condition, name());
      }
      SUPPORT_TRY_ASSIGN(s.directives, directives(false));
      SUPPORT_TRY_ASSIGN(s.selection_set, selection_set());
      s.has_selection_set = true;
      return s;
    }
    // Whether this name is the alias or the field shows only at the next token: in "a: b" the
    // first is the alias, in "a" it is the field itself.
    SUPPORT_TRY_ASSIGN(std::string first, name());
    SUPPORT_TRY_ASSIGN(bool aliased, skip(Tok::Colon));
    if (aliased) {
      s.alias = std::move(first);
      SUPPORT_TRY_ASSIGN(s.name, name());
    } else {
      s.name = std::move(first);
    }
    SUPPORT_TRY_ASSIGN(s.arguments, arguments(false));
    SUPPORT_TRY_ASSIGN(s.directives, directives(false));
    if (peek(Tok::BraceL)) {
      SUPPORT_TRY_ASSIGN(s.selection_set, selection_set());
      s.has_selection_set = true;
    }
    return s;
  }

  // Without an opening parenthesis the list is empty and no token is used, so callers need not
  // look first. An empty pair () is an error, and repeated names are kept as they come.
  std::expected<std::vector<Argument>, Error> arguments(bool is_const) {
    std::vector<Argument> out;
    if (!peek(Tok::ParenL)) return out;
    SUPPORT_TRY(advance());
    do {
      Argument a;
      a.location = tok_.location;
      SUPPORT_TRY_ASSIGN(a.name, name());
      SUPPORT_TRY(expect(Tok::Colon, ":"));
      SUPPORT_TRY_ASSIGN(a.value, value(is_const));
      out.push_back(std::move(a));
    } while (!peek(Tok::ParenR));
    SUPPORT_TRY(advance());
    return out;
  }

  // Zero or more directives in source order, repeated ones included. is_const goes on to their
  // arguments, so @d(a: $x) is refused where constants are required.
  std::expected<std::vector<Directive>, Error> directives(bool is_const) {
    std::vector<Directive> out;
    while (peek(Tok::At)) {
      Directive d;
      d.location = tok_.location;
      SUPPORT_TRY(advance());
      SUPPORT_TRY_ASSIGN(d.name, name());
      SUPPORT_TRY_ASSIGN(d.arguments, arguments(is_const));
      out.push_back(std::move(d));
    }
    return out;
  }

  // is_const is handed down to nested values, so in a constant [1, [$x]] the variable is refused
  // too. Scalars count as a level like lists and objects do: [[1]] takes three.
  std::expected<Value, Error> value(bool is_const) {
    SUPPORT_TRY(enter());
    Value v;
    v.location = tok_.location;
    switch (tok_.kind) {
      case Tok::BracketL: {
        v.kind = Value::Kind::List;
        SUPPORT_TRY(advance());
        // Commas never get here, as the lexer skips them like white space. If the text ends inside
        // the list, value() meets Eof and fails, which also ends the loop.
        while (!peek(Tok::BracketR)) {
          SUPPORT_TRY_ASSIGN(auto item, value(is_const));
          v.list.push_back(std::move(item));
        }
        SUPPORT_TRY(advance());
        break;
      }
      case Tok::BraceL: {
        v.kind = Value::Kind::Object;
        SUPPORT_TRY(advance());
        while (!peek(Tok::BraceR)) {
          SUPPORT_TRY_ASSIGN(std::string n, name());
          SUPPORT_TRY(expect(Tok::Colon, ":"));
          SUPPORT_TRY_ASSIGN(auto item, value(is_const));
          v.fields.push_back(ObjectField{std::move(n), std::move(item)});
        }
        SUPPORT_TRY(advance());
        break;
      }
      case Tok::Int:
      case Tok::Float:
        v.kind = tok_.kind == Tok::Int ? Value::Kind::Int : Value::Kind::Float;
        // The number is not converted, so its digits reach the document exactly as written.
        v.text = std::move(tok_.value);
        SUPPORT_TRY(advance());
        break;
      case Tok::String:
      case Tok::BlockString:
        v.kind = Value::Kind::String;
        v.text = std::move(tok_.value);
        SUPPORT_TRY(advance());
        break;
      case Tok::Name:
        // Only bare names come here; a quoted "true" is a String token and stays a string. Any
        // name besides these two and null is an enum value.
        if (tok_.value == "true" || tok_.value == "false") {
          v.kind = Value::Kind::Boolean;
          v.boolean = tok_.value == "true";
        } else if (tok_.value == "null") {
          v.kind = Value::Kind::Null;
        } else {
          v.kind = Value::Kind::Enum;
          v.text = std::move(tok_.value);
        }
        SUPPORT_TRY(advance());
        break;
      case Tok::Dollar: {
        if (is_const) {
          return std::unexpected(
              Error{Error::Kind::Syntax, "Unexpected variable in constant value", tok_.location});
        }
        SUPPORT_TRY(advance());
        v.kind = Value::Kind::Variable;
        SUPPORT_TRY_ASSIGN(v.text, name());
        break;
      }
      default: return std::unexpected(unexpected());
    }
    leave();
    return v;
  }

  // Wraps from the inside out: [Int!]! becomes Int, non-null Int, a list of that, and at last a
  // non-null list. One ! at most is taken per level, so the second one in Int!! is left to the
  // caller.
  std::expected<TypeRef, Error> type_ref() {
    SUPPORT_TRY(enter());
    TypeRef t;
    if (peek(Tok::BracketL)) {
      SUPPORT_TRY(advance());
      SUPPORT_TRY_ASSIGN(auto inner, type_ref());
      SUPPORT_TRY(expect(Tok::BracketR, "]"));
      t = TypeRef::list(std::move(inner));
    } else {
      SUPPORT_TRY_ASSIGN(auto n, name());
      t = TypeRef::named(std::move(n));
    }
    SUPPORT_TRY_ASSIGN(bool bang, skip(Tok::Bang));
    if (bang) t = TypeRef::non_null(std::move(t));
    leave();
    return t;
  }

  // ---- type system

  std::expected<std::string, Error> description() {
    if (peek(Tok::String) || peek(Tok::BlockString)) {
      std::string d = std::move(tok_.value);
      SUPPORT_TRY(advance());
      return d;
    }
    return std::string();
  }

  // Entered with the current token on one of the keywords that definition() has matched. A
  // description is passed on to the result, except before extend, where it is refused.
  std::expected<Definition, Error> type_system_definition(Location at, bool has_description,
                                                          std::string desc) {
    if (peek_keyword("extend")) {
      if (has_description) return std::unexpected(unexpected());
      SUPPORT_TRY(advance());
      return extension(at);
    }
    if (peek_keyword("schema")) {
      SchemaDefinition s;
      s.location = at;
      s.description = std::move(desc);
      SUPPORT_TRY(advance());
      SUPPORT_TRY_ASSIGN(s.directives, directives(true));
      SUPPORT_TRY_ASSIGN(s.roots, root_operations(true));
      return s;
    }
    if (peek_keyword("directive")) return directive_definition(at, std::move(desc));
    SUPPORT_TRY_ASSIGN(auto kind, type_kind());
    if (!kind) return std::unexpected(unexpected());
    SUPPORT_TRY_ASSIGN(auto def, type_definition(*kind, false));
    // Set here because the definition may begin at its description, before the part that
    // type_definition() reads.
    def.location = at;
    def.description = std::move(desc);
    return def;
  }

  // Reads the keyword of a type kind; nothing when the token is none.
  std::expected<std::optional<TypeDefinition::Kind>, Error> type_kind() {
    using K = TypeDefinition::Kind;
    std::optional<K> kind;
    if (peek_keyword("scalar")) kind = K::Scalar;
    else if (peek_keyword("type")) kind = K::Object;
    else if (peek_keyword("interface")) kind = K::Interface;
    else if (peek_keyword("union")) kind = K::Union;
    else if (peek_keyword("enum")) kind = K::Enum;
    else if (peek_keyword("input")) kind = K::InputObject;
    // The keyword is used up only on a match. Otherwise tok_ stays put, and the caller can report
    // it as the unexpected token.
    if (kind) SUPPORT_TRY(advance());
    return kind;
  }

  // required is false for schema extensions, where directives alone are enough; extension() then
  // checks that there is at least one of the two.
  std::expected<std::vector<RootOperation>, Error> root_operations(bool required) {
    std::vector<RootOperation> roots;
    if (!required && !peek(Tok::BraceL)) return roots;
    SUPPORT_TRY(expect(Tok::BraceL, "{"));
    do {
      RootOperation r;
      SUPPORT_TRY_ASSIGN(r.operation, operation_type());
      SUPPORT_TRY(expect(Tok::Colon, ":"));
      SUPPORT_TRY_ASSIGN(r.type_name, name());
      roots.push_back(std::move(r));
    } while (!peek(Tok::BraceR));
    SUPPORT_TRY(advance());
    return roots;
  }

  // Reads from the name onwards, for definitions and extensions alike; the caller has already used
  // the keyword. A definition may do without a body, so "type A" alone is accepted, but braces
  // that are opened may not be empty.
  std::expected<TypeDefinition, Error> type_definition(TypeDefinition::Kind kind, bool extension) {
    using K = TypeDefinition::Kind;
    TypeDefinition t;
    t.kind = kind;
    t.extension = extension;
    SUPPORT_TRY_ASSIGN(t.name, name());
    if ((kind == K::Object || kind == K::Interface) && peek_keyword("implements")) {
      SUPPORT_TRY(advance());
      // A leading & is optional, as in "implements & A & B". After that, each & has to be followed
      // by another name.
      SUPPORT_TRY(skip(Tok::Amp));
      do {
        SUPPORT_TRY_ASSIGN(auto n, name());
        t.interfaces.push_back(std::move(n));
        SUPPORT_TRY_ASSIGN(bool more, skip(Tok::Amp));
        if (!more) break;
      } while (true);
    }
    SUPPORT_TRY_ASSIGN(t.directives, directives(true));
    // Matters only for the check on extensions at the end: "extend type A" alone is refused, while
    // "extend type A @d" passes without a body.
    bool has_body = false;
    switch (kind) {
      case K::Scalar: break;
      case K::Object:
      case K::Interface:
        if (peek(Tok::BraceL)) {
          has_body = true;
          SUPPORT_TRY(advance());
          do {
            SUPPORT_TRY_ASSIGN(auto f, field_definition());
            t.fields.push_back(std::move(f));
          } while (!peek(Tok::BraceR));
          SUPPORT_TRY(advance());
        }
        break;
      case K::Union:
        if (peek(Tok::Equals)) {
          has_body = true;
          SUPPORT_TRY(advance());
          // A leading | is optional, which allows one member per line with the same mark before
          // each.
          SUPPORT_TRY(skip(Tok::Pipe));
          do {
            SUPPORT_TRY_ASSIGN(auto n, name());
            t.members.push_back(std::move(n));
            SUPPORT_TRY_ASSIGN(bool more, skip(Tok::Pipe));
            if (!more) break;
          } while (true);
        }
        break;
      case K::Enum:
        if (peek(Tok::BraceL)) {
          has_body = true;
          SUPPORT_TRY(advance());
          do {
            EnumValueDefinition e;
            e.location = tok_.location;
            SUPPORT_TRY_ASSIGN(e.description, description());
            // name() would take these like any other name, so they are refused first. value()
            // reads them as booleans and null, so an enum value of that name could not be written
            // in a document.
            if (peek_keyword("true") || peek_keyword("false") || peek_keyword("null"))
              return std::unexpected(Error{Error::Kind::Syntax,
                                           "Name \"" + tok_.value +
                                               "\" is reserved and cannot be used for an enum value",
                                           tok_.location});
            SUPPORT_TRY_ASSIGN(e.name, name());
            SUPPORT_TRY_ASSIGN(e.directives, directives(true));
            t.enum_values.push_back(std::move(e));
          } while (!peek(Tok::BraceR));
          SUPPORT_TRY(advance());
        }
        break;
      case K::InputObject:
        if (peek(Tok::BraceL)) {
          has_body = true;
          SUPPORT_TRY(advance());
          do {
            SUPPORT_TRY_ASSIGN(auto f, input_value_definition());
            t.input_fields.push_back(std::move(f));
          } while (!peek(Tok::BraceR));
          SUPPORT_TRY(advance());
        }
        break;
    }
    // An extension has to add something.
    if (extension && !has_body && t.directives.empty() && t.interfaces.empty())
      return std::unexpected(unexpected());
    return t;
  }

  // The form is that of "name(first: Int = 10): String! @d": arguments and directives may be
  // missing, the colon and the type may not.
  std::expected<FieldDefinition, Error> field_definition() {
    FieldDefinition f;
    f.location = tok_.location;
    SUPPORT_TRY_ASSIGN(f.description, description());
    SUPPORT_TRY_ASSIGN(f.name, name());
    SUPPORT_TRY_ASSIGN(f.arguments, argument_definitions());
    SUPPORT_TRY(expect(Tok::Colon, ":"));
    SUPPORT_TRY_ASSIGN(f.type, type_ref());
    SUPPORT_TRY_ASSIGN(f.directives, directives(true));
    return f;
  }

  // Used for fields and for directive definitions. No parentheses means no arguments, but () is an
  // error.
  std::expected<std::vector<InputValueDefinition>, Error> argument_definitions() {
    std::vector<InputValueDefinition> out;
    if (!peek(Tok::ParenL)) return out;
    SUPPORT_TRY(advance());
    do {
      SUPPORT_TRY_ASSIGN(auto a, input_value_definition());
      out.push_back(std::move(a));
    } while (!peek(Tok::ParenR));
    SUPPORT_TRY(advance());
    return out;
  }

  // Arguments of fields and directives and the fields of input objects have the same form, so all
  // of them are read here. The default has to be a constant.
  std::expected<InputValueDefinition, Error> input_value_definition() {
    InputValueDefinition v;
    v.location = tok_.location;
    SUPPORT_TRY_ASSIGN(v.description, description());
    SUPPORT_TRY_ASSIGN(v.name, name());
    SUPPORT_TRY(expect(Tok::Colon, ":"));
    SUPPORT_TRY_ASSIGN(v.type, type_ref());
    SUPPORT_TRY_ASSIGN(bool has_default, skip(Tok::Equals));
    if (has_default) {
      SUPPORT_TRY_ASSIGN(v.default_value, value(true));
    }
    SUPPORT_TRY_ASSIGN(v.directives, directives(true));
    return v;
  }

  std::expected<Definition, Error> directive_definition(Location at, std::string desc) {
    DirectiveDefinition d;
    d.location = at;
    d.description = std::move(desc);
    SUPPORT_TRY(expect_keyword("directive"));
    SUPPORT_TRY(expect(Tok::At, "@"));
    SUPPORT_TRY_ASSIGN(d.name, name());
    SUPPORT_TRY_ASSIGN(d.arguments, argument_definitions());
    if (peek_keyword("repeatable")) {
      d.repeatable = true;
      SUPPORT_TRY(advance());
    }
    SUPPORT_TRY(expect_keyword("on"));
    // As in a union, a | may stand before the first location.
    SUPPORT_TRY(skip(Tok::Pipe));
    do {
      bool known = false;
      // The kind is tested as well, since a string token could hold the same text. An unknown
      // location, or a known one in lower case, is reported at its own position.
      if (tok_.kind == Tok::Name)
        for (auto l : kDirectiveLocations)
          if (tok_.value == l) known = true;
      if (!known) return std::unexpected(unexpected());
      d.locations.push_back(tok_.value);
      SUPPORT_TRY(advance());
      SUPPORT_TRY_ASSIGN(bool more, skip(Tok::Pipe));
      if (!more) break;
    } while (true);
    return d;
  }

  // extend has already been used up, and at is its position. No description is set, since
  // type_system_definition() refuses one before extend.
  std::expected<Definition, Error> extension(Location at) {
    if (peek_keyword("schema")) {
      SchemaDefinition s;
      s.extension = true;
      s.location = at;
      SUPPORT_TRY(advance());
      SUPPORT_TRY_ASSIGN(s.directives, directives(true));
      SUPPORT_TRY_ASSIGN(s.roots, root_operations(false));
      // An extension has to add a directive or a root operation. The error for a bare "extend
      // schema" names the token that follows it.
      if (s.directives.empty() && s.roots.empty()) return std::unexpected(unexpected());
      return s;
    }
    SUPPORT_TRY_ASSIGN(auto kind, type_kind());
    if (!kind) return std::unexpected(unexpected());
    SUPPORT_TRY_ASSIGN(auto def, type_definition(*kind, true));
    def.location = at;
    return def;
  }

  detail::Lexer lexer_;
  // Its value may have been moved out by name(), description() or value(), so it should not be
  // read again before the next advance().
  Token tok_;
  int depth_ = 0;
};

}  // namespace

// The lexer only views text, so it has to stay alive during the call. Each call has its own
// Parser, and on an error no partial document is returned.
std::expected<Document, Error> parse_document(std::string_view text) {
  return Parser(text).document(Accept::Any);
}

// One operation or fragment makes the whole call fail, even when valid type definitions come
// before it.
std::expected<Document, Error> parse_schema_document(std::string_view text) {
  return Parser(text).document(Accept::TypeSystem);
}

// The reverse of parse_schema_document(): a type definition or an extend anywhere in the text is
// an error.
std::expected<Document, Error> parse_executable_document(std::string_view text) {
  return Parser(text).document(Accept::Executable);
}

}  // namespace graphql_core
