// Validation of executable documents against a schema, and execution.
//
// Validation turns each operation into a plan: per selected field, the
// schema field, the argument values as written and the planned selections
// below it, merged by name and, except at the root of a mutation, sorted by
// name so that results come out with their keys in byte order.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "graphql_core/schema.hpp"
#include "schema_impl.hpp"
#include "values.hpp"

namespace graphql_core {
namespace {

using support::Json;

// One argument given in the request, pairing the schema's declaration with the value as written.
// Both pointers are borrowed, decl from the schema and value from the parsed document, so a plan
// must not outlive either of them.
struct PlannedArg {
  const InputValue* decl;
  const Value* value;
};

// The result's built-in scalar, settled once while planning so that Executor::leaf switches on an
// enum instead of comparing type names for each value it answers. None goes with fields whose type
// is an object.
enum class Leaf { None, String, Int, Float, Boolean, Id };

// Matches the exact, case-sensitive name. It is given the innermost type name, so a field of type
// [Int!]! also yields Leaf::Int, and the list and non-null layers are left to Executor::complete.
Leaf leaf_of(const std::string& name) {
  if (name == "String") return Leaf::String;
  if (name == "Int") return Leaf::Int;
  if (name == "Float") return Leaf::Float;
  if (name == "Boolean") return Leaf::Boolean;
  if (name == "ID") return Leaf::Id;
  return Leaf::None;
}

// One field to execute, after repeated selections of it were merged. Its pointers lead into the
// schema and the document; the children are held by value, so the plan is a tree that mirrors the
// shape of the answer.
struct Planned {
  const Field* field = nullptr;
  Leaf leaf = Leaf::None;
  // The type that declares the field; execution needs it only for messages such as "Query.name".
  const ObjectType* parent_type = nullptr;
  const ObjectType* object = nullptr;  // the result's object type; nullptr for scalars
  std::vector<PlannedArg> args;        // given arguments, in declared order
  std::vector<Planned> children;
  // Where the field first appears; a repeated selection leaves no position of its own, so
  // execution errors point here.
  Location location;
};

// An operation with its planned root fields. The operation pointer leads into the document and is
// used later to pick a plan by name and to read the variable definitions.
struct OperationPlan {
  const OperationDefinition* operation = nullptr;
  std::vector<Planned> root;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The literal as it was written, for messages.
std::string literal_text(const Value& v) {
  // Lists and objects recurse, so [1, $a] comes back as "[1, $a]". Strings are quoted anew from
  // their text by the JSON quoter.
  switch (v.kind) {
    case Value::Kind::Variable: return "$" + v.text;
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Enum: return v.text;
    case Value::Kind::String: return support::quote_json_string(v.text);
    case Value::Kind::Boolean: return v.boolean ? "true" : "false";
    case Value::Kind::Null: return "null";
    case Value::Kind::List: {
      std::string s = "[";
      for (std::size_t i = 0; i < v.list.size(); ++i) s += (i ? ", " : "") + literal_text(v.list[i]);
      return s + "]";
    }
    case Value::Kind::Object: {
      std::string s = "{";
      for (std::size_t i = 0; i < v.fields.size(); ++i)
        s += (i ? ", " : "") + v.fields[i].name + ": " + literal_text(v.fields[i].value);
      return s + "}";
    }
  }
  return "";
}

// Compares the written form, not the numeric meaning: 1 and 1.0 differ in kind and so count as
// different values. Two variables are the same when their names are, whatever they will hold.
bool same_value(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.text != b.text || a.boolean != b.boolean) return false;
  if (a.list.size() != b.list.size() || a.fields.size() != b.fields.size()) return false;
  for (std::size_t i = 0; i < a.list.size(); ++i)
    if (!same_value(a.list[i], b.list[i])) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].name != b.fields[i].name || !same_value(a.fields[i].value, b.fields[i].value))
      return false;
  return true;
}

// A variable of type `var` may stand where `loc` is expected. A nullable
// variable is accepted in a non-null position: the resolver copes with null
// or absence.
bool variable_fits(const TypeRef& var, const TypeRef& loc) {
  // The non-null layer of the expected type is dropped first, along with the variable's own if it
  // has one. Int into Int! therefore compares Int with Int and fits, and so does [Int] into
  // [Int!], because the same step is repeated for the items.
  if (loc.is_non_null()) return variable_fits(var.is_non_null() ? var.of() : var, loc.of());
  if (var.is_non_null()) return variable_fits(var.of(), loc);
  // A single value is not widened to a list when it comes from a variable: an Int variable is
  // refused where [Int] is expected, although the literal 5 would be accepted there by
  // check_value.
  if (loc.is_list()) return var.is_list() && variable_fits(var.of(), loc.of());
  if (var.is_list()) return false;
  return var.name() == loc.name();
}

// A JSON integer may be held as signed or unsigned. An unsigned one passes up to
// 9223372036854775807; 9223372036854775808 is refused, since it has no signed 64-bit form.
bool fits_int64(const Json& j) {
  return j.is_int() || (j.is_uint() && j.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Checks a literal against a scalar type; the message on failure.
std::optional<std::string> scalar_literal_problem(const std::string& type, const Value& v) {
  using K = Value::Kind;
  auto text = literal_text(v);
  if (type == "String") {
    if (v.kind == K::String) return std::nullopt;
    return "String cannot represent a non string value: " + text;
  }
  if (type == "Boolean") {
    if (v.kind == K::Boolean) return std::nullopt;
    return "Boolean cannot represent a non boolean value: " + text;
  }
  if (type == "Int") {
    // An integer literal can still be too large, which gets a message of its own. int_literal
    // answers nothing for text it cannot turn into a number, and that ends in the same message.
    if (v.kind == K::Int) {
      auto j = detail::int_literal(v.text);
      if (j && fits_int64(*j)) return std::nullopt;
      return "Int cannot represent non 64-bit signed integer value: " + text;
    }
    return "Int cannot represent non-integer value: " + text;
  }
  if (type == "Float") {
    // Integer literals are welcome for Float, so 3 is accepted here and coerce_literal later turns
    // it into a float. The reverse does not hold: 3.0 is refused for Int.
    if ((v.kind == K::Int || v.kind == K::Float) && detail::float_literal(v.text)) return std::nullopt;
    return "Float cannot represent non numeric value: " + text;
  }
  if (type == "ID") {
    if (v.kind == K::String) return std::nullopt;
    if (v.kind == K::Int) {
      auto j = detail::int_literal(v.text);
      if (j && fits_int64(*j)) return std::nullopt;
    }
    return "ID cannot represent value: " + text;
  }
  return "Unknown type " + quoted(type);
}

// Walks a document once, collecting errors and, alongside them, the plans that execution needs. It
// does not stop at the first error, so a request learns of several problems at once; the plans are
// meant for use only when errors is empty, as run() in this file ensures. Schema and document are
// held by reference and must outlive the plans.
class Validator {
 public:
  Validator(const Schema& schema, const Document& document) : schema_(schema), document_(document) {}

  std::vector<Error> errors;
  std::vector<OperationPlan> plans;

  void run() {
    std::set<std::string> names;
    std::size_t operations = 0;
    // Operations are counted before any is checked, because whether an anonymous one is allowed
    // also depends on the operations that come after it.
    for (const auto& def : document_.definitions) {
      if (std::holds_alternative<OperationDefinition>(def)) ++operations;
    }
    for (const auto& def : document_.definitions) {
      if (const auto* op = std::get_if<OperationDefinition>(&def)) {
        if (op->name.empty() && operations > 1)
          error("This anonymous operation must be the only defined operation.", op->location);
        if (!op->name.empty() && !names.insert(op->name).second)
          error("There can be only one operation named " + quoted(op->name) + ".", op->location);
        operation(*op);
      } else if (const auto* f = std::get_if<FragmentDefinition>(&def)) {
        error("Fragments are not supported.", f->location);
      } else {
        error("Type-system definitions are not allowed in a request.", location_of(def));
      }
    }
  }

 private:
  static Location location_of(const Definition& def) {
    return std::visit([](const auto& d) { return d.location; }, def);
  }

  void error(std::string message, Location at) {
    errors.push_back(Error{Error::Kind::Validation, std::move(message), at});
  }

  // Checks one operation and appends its plan. The order matters: op_ and variables_ must be set
  // for this operation before its arguments are looked at, because check_value reads both.
  void operation(const OperationDefinition& op) {
    op_ = &op;
    const ObjectType* root = nullptr;
    switch (op.operation) {
      case OperationType::Query: root = &schema_.query_type(); break;
      case OperationType::Mutation:
        root = schema_.mutation_type();
        if (!root) error("Schema is not configured to execute mutation operation.", op.location);
        break;
      case OperationType::Subscription:
        error("Subscriptions are not supported.", op.location);
        break;
    }
    for (const auto& d : op.directives) unsupported_directive(d);
    // Variables belong to a single operation, so those of the previous one must not be visible to
    // the next.
    variables_.clear();
    for (const auto& v : op.variables) {
      // emplace keeps the first definition of a repeated name; later uses are checked against that
      // one.
      if (!variables_.emplace(v.name, &v).second)
        error("There can be only one variable named \"$" + v.name + "\".", v.location);
      for (const auto& d : v.directives) unsupported_directive(d);
      const auto& named = v.type.name();
      if (!is_builtin_scalar(named)) {
        if (schema_.find_type(named))
          error("Variable \"$" + v.name + "\" cannot be non-input type " + quoted(v.type.text()) + ".",
                v.location);
        else
          error("Unknown type " + quoted(named) + ".", v.location);
      } else if (v.default_value) {
        // Defaults are checked only once the named type is known to be a built-in scalar;
        // otherwise an unknown type would be reported a second time for its default.
        check_value(v.type, *v.default_value);
      }
    }
    // An error has been recorded whenever root is null, so leaving out the plan cannot let the
    // request run without it.
    if (!root) return;
    std::vector<const Selection*> top;
    for (const auto& s : op.selection_set) top.push_back(&s);
    OperationPlan plan;
    plan.operation = &op;
    // Only the root of a mutation keeps document order, because its fields have effects that must
    // happen in the order written.
    plan.root = plan_selections(*root, top, op.operation == OperationType::Mutation);
    plans.push_back(std::move(plan));
  }

  // Every directive is refused, @skip and @include among them, since the executor has no step that
  // would act on one.
  void unsupported_directive(const Directive& d) {
    error("Directive \"@" + d.name + "\" is not supported.", d.location);
  }

  const VariableDefinition* variable(const std::string& name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : it->second;
  }

  // Checks a written value against the type expected in its place, peeling off one layer of the
  // type per call. The order of the cases is essential: variables and null are settled while the
  // non-null layer is still present, because both depend on it.
  void check_value(const TypeRef& expected, const Value& v) {
    if (v.kind == Value::Kind::Variable) {
      const auto* def = variable(v.text);
      if (!def) {
        std::string by = op_->name.empty() ? "" : " by operation " + quoted(op_->name);
        error("Variable \"$" + v.text + "\" is not defined" + by + ".", v.location);
      } else if (!variable_fits(def->type, expected)) {
        error("Variable \"$" + v.text + "\" of type " + quoted(def->type.text()) +
                  " used in position expecting type " + quoted(expected.text()) + ".",
              v.location);
      }
      return;
    }
    if (v.kind == Value::Kind::Null) {
      if (expected.is_non_null())
        error("Expected value of type " + quoted(expected.text()) + ", found null.", v.location);
      return;
    }
    // Null was dealt with above, so the non-null layer has no more to say about this value.
    if (expected.is_non_null()) return check_value(expected.of(), v);
    if (expected.is_list()) {
      if (v.kind == Value::Kind::List) {
        for (const auto& item : v.list) check_value(expected.of(), item);
      } else {
        // A single literal stands for a list of one: 5 is accepted for [Int], and coerce_literal
        // wraps it as [5] at execution.
        check_value(expected.of(), v);
      }
      return;
    }
    if (auto problem = scalar_literal_problem(expected.name(), v)) error(*problem, v.location);
  }

  // Plans the selections on one object type in three steps: group by field name, check and plan
  // each group once, then sort. Since a group becomes one Planned, { a { x } a { y } } resolves a
  // once with the children x and y.
  std::vector<Planned> plan_selections(const ObjectType& type, const std::vector<const Selection*>& sels,
                                       bool keep_order) {
    // Group the fields by name, in the order of their first appearance.
    std::vector<std::vector<const Selection*>> groups;
    std::map<std::string_view, std::size_t> group_of;
    for (const Selection* s : sels) {
      if (s->kind != Selection::Kind::Field) {
        error("Fragments are not supported.", s->location);
        continue;
      }
      if (!s->alias.empty()) error("Aliases are not supported.", s->location);
      for (const auto& d : s->directives) unsupported_directive(d);
      // The index offered is that of the group about to be added; emplace ignores it when the name
      // is already known, and it->second then leads to the existing group.
      auto [it, fresh] = group_of.emplace(s->name, groups.size());
      if (fresh) {
        groups.push_back({s});
      } else {
        groups[it->second].push_back(s);
      }
    }
    std::vector<Planned> out;
    for (const auto& group : groups) {
      const Selection& first = *group.front();
      const Field* field = type.find_field(first.name);
      if (!field) {
        error("Cannot query field " + quoted(first.name) + " on type " + quoted(type.name()) + ".",
              first.location);
        continue;
      }
      for (std::size_t i = 1; i < group.size(); ++i) {
        // Merging is possible only when the resolver would get the same arguments, as it is called
        // once and with those of the first selection.
        if (!same_arguments(first, *group[i]))
          error("Fields " + quoted(first.name) +
                    " conflict because they have differing arguments.",
                group[i]->location);
      }
      Planned p;
      p.field = field;
      p.parent_type = &type;
      p.location = first.location;
      p.leaf = leaf_of(field->type().name());
      plan_arguments(type, *field, first, p);
      const auto& named = field->type().name();
      if (is_builtin_scalar(named)) {
        if (first.has_selection_set)
          error("Field " + quoted(first.name) + " must not have a selection since type " +
                    quoted(field->type().text()) + " has no subfields.",
                first.location);
      } else {
        // SchemaBuilder::finish has checked that the types fields name exist, so a name that is no
        // built-in scalar is found here and p.object can be dereferenced below.
        p.object = schema_.find_type(named);
        if (!first.has_selection_set) {
          error("Field " + quoted(first.name) + " of type " + quoted(field->type().text()) +
                    " must have a selection of subfields. Did you mean \"" + first.name + " { ... }\"?",
                first.location);
        } else {
          std::vector<const Selection*> below;
          // The sub-selections of the whole group are pooled in document order and merged again
          // one level down, by the same grouping.
          for (const Selection* s : group)
            for (const auto& child : s->selection_set) below.push_back(&child);
          p.children = plan_selections(*p.object, below, false);
        }
      }
      out.push_back(std::move(p));
    }
    if (!keep_order) {
      // Grouping left each name once, so no two elements compare equal and a stable sort is not
      // needed. For a mutation root, { b a b } stays b, a here, and run() sorts the answer
      // afterwards.
      std::sort(out.begin(), out.end(),
                [](const Planned& a, const Planned& b) { return a.field->name() < b.field->name(); });
    }
    return out;
  }

  // The order of the arguments does not matter: f(a: 1, b: 2) equals f(b: 2, a: 1), because each
  // one is looked up by name.
  static bool same_arguments(const Selection& a, const Selection& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    std::map<std::string_view, const Value*> theirs;
    for (const auto& y : b.arguments) theirs.emplace(y.name, &y.value);
    for (const auto& x : a.arguments) {
      auto it = theirs.find(x.name);
      if (it == theirs.end() || !same_value(x.value, *it->second)) return false;
    }
    return true;
  }

  // Checks the arguments as written, then plans them in declared order. Two passes are needed
  // because the first reports unknown and repeated names, which the second, going by the
  // declarations, would not see.
  void plan_arguments(const ObjectType& type, const Field& field, const Selection& sel, Planned& p) {
    std::set<std::string_view> given;
    for (const auto& a : sel.arguments) {
      if (!given.insert(a.name).second)
        error("There can be only one argument named " + quoted(a.name) + ".", a.location);
      const InputValue* decl = field.find_argument(a.name);
      if (!decl) {
        error("Unknown argument " + quoted(a.name) + " on field " + quoted(type.name() + "." + field.name()) +
                  ".",
              a.location);
        continue;
      }
      check_value(decl->type, a.value);
    }
    std::map<std::string_view, const Argument*> by_name;
    for (const auto& a : sel.arguments) by_name.emplace(a.name, &a);
    for (const auto& decl : field.arguments()) {
      auto found = by_name.find(decl.name);
      const Argument* a = found == by_name.end() ? nullptr : found->second;
      if (a) {
        // Going through the declarations rather than the request gives the resolver its arguments
        // in the order the field declares them. A variable counts as provided here, even if the
        // request later gives it no value.
        p.args.push_back(PlannedArg{&decl, &a->value});
      } else if (decl.type.is_non_null()) {
        error("Field " + quoted(field.name()) + " argument " + quoted(decl.name) + " of type " +
                  quoted(decl.type.text()) + " is required, but it was not provided.",
              sel.location);
      }
    }
  }

  const Schema& schema_;
  const Document& document_;
  const OperationDefinition* op_ = nullptr;
  std::map<std::string_view, const VariableDefinition*, std::less<>> variables_;
};

// ---- execution

using Variables = std::map<std::string, Json, std::less<>>;

// A literal already checked by validation, as JSON, with variables
// substituted; nothing when it is a variable the request left out.
std::optional<Json> coerce_literal(const TypeRef& type, const Value& v, const Variables& vars) {
  using K = Value::Kind;
  // Null has already been checked against the non-null layer, so only the type beneath it decides
  // the conversion.
  const TypeRef& t = type.is_non_null() ? type.of() : type;
  switch (v.kind) {
    case K::Variable: {
      auto it = vars.find(v.text);
      // Nothing, as opposed to a JSON null, tells the caller to leave the argument out altogether.
      // Inside a list there is no such gap, so a missing variable becomes null there and the other
      // items keep their positions.
      if (it == vars.end()) return std::nullopt;
      // The value was coerced to the variable's declared type beforehand, so it is returned before
      // the list case below could wrap it a second time.
      return it->second;
    }
    case K::Null: return Json();
    default: break;
  }
  if (t.is_list()) {
    std::vector<Json> items;
    if (v.kind == K::List) {
      for (const auto& item : v.list) items.push_back(coerce_literal(t.of(), item, vars).value_or(Json()));
    } else {
      // For [[Int]] the literal 5 passes here twice and becomes [[5]].
      items.push_back(coerce_literal(t.of(), v, vars).value_or(Json()));
    }
    return Json::array(std::move(items));
  }
  switch (v.kind) {
    case K::Int:
      // The same integer literal gives different JSON by type: 3 becomes a float for Float and
      // stays an integer for Int and ID. Dereferencing the parsed numbers relies on
      // scalar_literal_problem having parsed the same text successfully.
      if (t.name() == "Float") return Json(*detail::float_literal(v.text));
      return *detail::int_literal(v.text);
    case K::Float: return Json(*detail::float_literal(v.text));
    case K::String: return Json(v.text);
    case K::Boolean: return Json(v.boolean);
    // Enum and object literals match no built-in scalar, so validation refuses them before
    // execution gets this far.
    default: return Json();
  }
}

// A variable's value from the request, checked against its declared type.
std::expected<Json, std::string> coerce_variable(const TypeRef& type, const Json& v) {
  if (type.is_non_null()) {
    if (v.is_null()) return std::unexpected("Expected non-nullable type " + quoted(type.text()) + " not to be null");
    return coerce_variable(type.of(), v);
  }
  // Null for a nullable list is null itself, not a list holding one null; this test must therefore
  // precede the list case.
  if (v.is_null()) return Json();
  if (type.is_list()) {
    std::vector<Json> items;
    if (v.is_array()) {
      for (const auto& item : v.items()) {
        auto c = coerce_variable(type.of(), item);
        // The first bad item fails the whole variable, with a message that speaks of the item and
        // its own type.
        if (!c) return c;
        items.push_back(std::move(*c));
      }
    } else {
      auto c = coerce_variable(type.of(), v);
      if (!c) return c;
      items.push_back(std::move(*c));
    }
    return Json::array(std::move(items));
  }
  const auto& name = type.name();
  if (name == "String") {
    if (v.is_string()) return v;
    return std::unexpected("String cannot represent a non string value: " + v.dump());
  }
  if (name == "Boolean") {
    if (v.is_bool()) return v;
    return std::unexpected("Boolean cannot represent a non boolean value: " + v.dump());
  }
  if (name == "Int") {
    if (fits_int64(v)) return v;
    if (v.is_integer()) return std::unexpected("Int cannot represent non 64-bit signed integer value: " + v.dump());
    return std::unexpected("Int cannot represent non-integer value: " + v.dump());
  }
  if (name == "Float") {
    // An integer is accepted for Float and converted, so the resolver gets a float whether the
    // request wrote 3 or 3.0.
    if (v.is_number()) return Json(v.as_float());
    return std::unexpected("Float cannot represent non numeric value: " + v.dump());
  }
  if (name == "ID") {
    if (v.is_string() || fits_int64(v)) return v;
    return std::unexpected("ID cannot represent value: " + v.dump());
  }
  return std::unexpected("Unknown type " + quoted(name));
}

// One step of the path to the value being answered. It borrows the field name, so walking the
// answer copies no strings; error() turns the steps into JSON only when there is something to
// report.
struct PathElement {
  const std::string* key;  // nullptr for a list index
  std::size_t index;
};

// How often the operation's arguments read each variable.
void count_reads(const Value& v, std::map<std::string, int, std::less<>>& reads) {
  // Values are walked through lists and objects as well, so [$a, $a] counts as two reads of a.
  if (v.kind == Value::Kind::Variable) ++reads[v.text];
  for (const auto& item : v.list) count_reads(item, reads);
  for (const auto& f : v.fields) count_reads(f.value, reads);
}
void count_reads(const std::vector<Planned>& fields, std::map<std::string, int, std::less<>>& reads) {
  for (const auto& f : fields) {
    for (const auto& a : f.args) count_reads(*a.value, reads);
    count_reads(f.children, reads);
  }
}

// Runs a plan depth first and writes the answer in place. The boolean results all mean the same:
// false says that a null must move up to the enclosing value, with its error already recorded.
// path_ follows the walk through matching pushes and pops. The variables, plan and errors belong
// to the caller, and the variables may be left partly moved from, so they serve one execution
// only.
class Executor {
 public:
  // A variable that one root field's argument alone reads is handed to that
  // field rather than copied: a root field runs once, and a variable can be
  // a file of megabytes.
  Executor(Variables& vars, const std::vector<Planned>& root, std::vector<ResponseError>& errors)
      : vars_(vars), errors_(errors) {
    std::map<std::string, int, std::less<>> reads;
    // The counts include nested fields and lists; a count of 1 says only that there is a single
    // reader in the text, and field() still has to check that this reader runs just once.
    count_reads(root, reads);
    for (const auto& [name, n] : reads)
      if (n == 1) read_once_.insert(name);
  }

  // Fills `out` with the object for `children` on `parent`; false when a
  // null has to propagate further up.
  bool object(const std::vector<Planned>& children, const FieldValue& parent, Json& out) {
    out = Json::object();
    auto& members = out.members();
    // The room is taken in one go, one member per planned child, so the large values already
    // answered are not moved as the vector grows.
    members.reserve(children.size());
    for (const auto& c : children) {
      path_.push_back(PathElement{&c.field->name(), 0});
      // The member is added as null before the field runs, so a failing nullable field needs no
      // further step to read as null.
      members.emplace_back(c.field->name(), Json());
      bool ok = field(c, parent, members.back().second);
      path_.pop_back();
      // The siblings that follow are not resolved, as their parent becomes null anyway. At the
      // root of a mutation this means that the remaining fields do not run.
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool field(const Planned& c, const FieldValue& parent, Json& out) {
    ArgumentValues args;
    if (!c.args.empty()) {
      args.reserve(c.args.size());
      for (const auto& a : c.args) {
        // All three conditions are needed to move the value. A path of one step means a root
        // field, which runs once, whereas a field below a list may run per item; the argument must
        // be the variable itself, as one inside a list goes through coerce_literal; and no other
        // argument may read it.
        if (path_.size() == 1 && a.value->kind == Value::Kind::Variable && read_once_.contains(a.value->text)) {
          if (auto it = vars_.find(a.value->text); it != vars_.end()) {
            args.emplace_back(a.decl->name, std::move(it->second));
            continue;
          }
        }
        auto value = coerce_literal(a.decl->type, *a.value, vars_);
        if (value) args.emplace_back(a.decl->name, std::move(*value));
      }
    }
    // args is not const, which selects the constructor that lets the resolver move argument values
    // out with take_arg.
    ResolverContext ctx(parent, args);
    auto result = c.field->resolver()(ctx);
    if (!result) {
      error(std::move(result.error()), c.location);
      // out is still the null that object() put there, so a nullable field is finished and a
      // non-null one passes its failure up.
      return !c.field->type().is_non_null();
    }
    return complete(c, c.field->type(), *result, out);
  }

  // Non-null positions pass a failure up; nullable ones turn it into null.
  bool complete(const Planned& c, const TypeRef& type, FieldValue& v, Json& out) {
    if (type.is_non_null()) {
      if (!complete_nullable(c, type.of(), v, out)) return false;
      // complete_nullable succeeds on a null, so only this test catches one. Real failures
      // returned false just above and have recorded their own error, so no second one is added.
      if (out.is_null()) {
        error("Cannot return null for non-nullable field " + c.parent_type->name() + "." + c.field->name() + ".",
              c.location);
        return false;
      }
      return true;
    }
    // The value may have been partly filled before it failed; it is replaced by null, and the
    // failure stops here.
    if (!complete_nullable(c, type, v, out)) out = Json();
    return true;
  }

  bool complete_nullable(const Planned& c, const TypeRef& type, FieldValue& v, Json& out) {
    if (v.is_null()) {
      out = Json();
      return true;
    }
    if (type.is_list()) {
      if (!v.is_list()) {
        error("Expected a list for field " + c.parent_type->name() + "." + c.field->name() + ".", c.location);
        return false;
      }
      // The items are reached through the access struct because the public accessor is const, and
      // they are to be moved from and emptied below.
      auto& items = detail::FieldValueAccess::items(v);
      out = Json::array();
      auto& answers = out.items();
      answers.reserve(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        path_.push_back(PathElement{nullptr, i});
        answers.emplace_back();
        bool ok = complete(c, type.of(), items[i], answers.back());
        path_.pop_back();
        // Each item is let go once answered, so a long list of rows is not
        // held twice, as rows and as answers.
        items[i] = FieldValue();
        if (!ok) return false;
      }
      return true;
    }
    if (c.object) {
      if (v.is_list() || v.is_scalar()) {
        error("Expected an object for field " + c.parent_type->name() + "." + c.field->name() + ".", c.location);
        return false;
      }
      // The answer becomes the parent value for the resolvers of the fields below.
      return object(c.children, v, out);
    }
    if (!v.is_scalar()) {
      error("Expected a scalar for field " + c.parent_type->name() + "." + c.field->name() + ".", c.location);
      return false;
    }
    return leaf(c, detail::FieldValueAccess::scalar(v), out);
  }

  // Converts a scalar answer to the field's type. The value is moved only on success, so the
  // message at the end can still print it.
  bool leaf(const Planned& c, Json& j, Json& out) {
    const char* problem = "";
    switch (c.leaf) {
      case Leaf::String:
        if (j.is_string()) return out = std::move(j), true;
        problem = "String cannot represent value: ";
        break;
      case Leaf::Int:
        if (fits_int64(j)) return out = std::move(j), true;
        problem = j.is_integer() ? "Int cannot represent non 64-bit signed integer value: "
                                 : "Int cannot represent non-integer value: ";
        break;
      case Leaf::Boolean:
        if (j.is_bool()) return out = std::move(j), true;
        problem = "Boolean cannot represent a non boolean value: ";
        break;
      case Leaf::Float:
        if (j.is_number()) return out = Json(j.as_float()), true;
        problem = "Float cannot represent non numeric value: ";
        break;
      case Leaf::Id:
        if (j.is_string()) return out = std::move(j), true;
        // IDs leave as strings, so a resolver that answers the integer 42 gives "42" in the
        // response.
        if (j.is_integer()) return out = Json(j.dump()), true;
        problem = "ID cannot represent value: ";
        break;
      // Fields with an object type were sent to object() by complete_nullable and do not come
      // here.
      case Leaf::None: break;
    }
    error(problem + j.dump(), c.location);
    return false;
  }

  void error(std::string message, Location at) {
    ResponseError e;
    e.message = std::move(message);
    e.locations.push_back(at);
    std::vector<Json> path;
    // The path is copied from the current walk, for example ["rows", 2, "name"] for the name in
    // the third row.
    for (const auto& p : path_) {
      if (p.key) {
        path.emplace_back(*p.key);
      } else {
        path.emplace_back(static_cast<unsigned long long>(p.index));
      }
    }
    e.path = Json::array(std::move(path));
    errors_.push_back(std::move(e));
  }

  Variables& vars_;
  std::set<std::string, std::less<>> read_once_;
  std::vector<ResponseError>& errors_;
  std::vector<PathElement> path_;
};

Response request_failure(std::vector<Error> errors) {
  Response r;
  for (auto& e : errors) {
    ResponseError re;
    re.message = std::move(e.message);
    if (e.location.line != 0) re.locations.push_back(e.location);
    r.errors.push_back(std::move(re));
  }
  return r;
}

Response request_failure(std::string message, Location at = {}) {
  return request_failure(std::vector<Error>{Error{Error::Kind::Request, std::move(message), at}});
}

}  // namespace

std::vector<Error> validate(const Schema& schema, const Document& document) {
  Validator v(schema, document);
  v.run();
  // A member is not moved implicitly on return, so without the move the list would be copied.
  return std::move(v.errors);
}

namespace {

// `taken`, when the caller hands its variables over, is where a string
// variable is taken from instead of copied.
Response run(const Schema& schema, const Request& request, Json* taken) {
  // The parsed document has to live until the end of this function, because the plans, and through
  // them the executor, point into it.
  auto document = parse_executable_document(request.query);
  if (!document) return request_failure("Syntax Error: " + document.error().message, document.error().location);
  Validator validator(schema, *document);
  validator.run();
  if (!validator.errors.empty()) return request_failure(std::move(validator.errors));

  const OperationPlan* plan = nullptr;
  // Without a name there must be exactly one plan; none at all gets the same message. With a name,
  // at most one plan can match, since validation refused repeated names.
  if (request.operation_name.empty()) {
    if (validator.plans.size() != 1)
      return request_failure("Must provide operation name if query contains multiple operations.");
    plan = &validator.plans.front();
  } else {
    for (const auto& p : validator.plans)
      if (p.operation->name == request.operation_name) plan = &p;
    if (!plan) return request_failure("Unknown operation named " + quoted(request.operation_name) + ".");
  }

  Variables vars;
  const Json empty = Json::object();
  const Json& given = request.variables.is_null() ? empty : request.variables;
  if (!given.is_object()) return request_failure("Variables must be provided as an object.");
  // Only declared variables are read, so extra members of the request are ignored. A variable the
  // request omits takes its default or, when nullable, gets no entry in vars, which makes the
  // argument absent. One given as null does get an entry, and its default is not used.
  for (const auto& def : plan->operation->variables) {
    const Json* value = given.find(def.name);
    if (!value) {
      if (def.default_value) {
        if (auto d = coerce_literal(def.type, *def.default_value, vars)) vars.emplace(def.name, std::move(*d));
      } else if (def.type.is_non_null()) {
        return request_failure("Variable \"$" + def.name + "\" of required type " + quoted(def.type.text()) +
                                   " was not provided.",
                               def.location);
      }
      continue;
    }
    const TypeRef& named = def.type.is_non_null() ? def.type.of() : def.type;
    // For a string given to a String or ID variable, coerce_variable would return it unchanged, so
    // moving it out gives the same result without the copy. Lists are excluded because a single
    // string would have to be wrapped first.
    if (taken != nullptr && value->is_string() && !named.is_list() &&
        (named.name() == "String" || named.name() == "ID")) {
      // taken is the same object that value points into, so value must not be read after this.
      vars.emplace(def.name, std::move(*taken->find(def.name)));
      continue;
    }
    auto coerced = coerce_variable(def.type, *value);
    if (!coerced)
      return request_failure("Variable \"$" + def.name + "\" got invalid value " + value->dump() + "; " +
                                 coerced.error(),
                             def.location);
    vars.emplace(def.name, std::move(*coerced));
  }

  Response response;
  Executor executor(vars, plan->root, response.errors);
  // Root fields have no field above them, so their resolvers see a null parent.
  FieldValue root;
  Json data;
  if (executor.object(plan->root, root, data)) {
    // Mutation root fields ran in document order; the answer is still sorted.
    std::stable_sort(data.members().begin(), data.members().end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // data is filled in only on success; when a null has moved all the way up, response.data keeps
    // its null and the errors explain why.
    response.data = std::move(data);
  }
  return response;
}

}  // namespace

Response execute(const Schema& schema, const Request& request) { return run(schema, request, nullptr); }

Response execute(const Schema& schema, Request&& request) {
  // Variables that are null or not an object are not handed over; run() treats the first as empty
  // and refuses the second.
  return run(schema, request, request.variables.is_object() ? &request.variables : nullptr);
}

namespace {

// Members are pushed by hand in byte order, "column" before "line" and "locations" before
// "message" before "path", and "errors" must come after the caller's "data". A new member has to
// be put in its sorted place.
void append_errors(Json& out, const std::vector<ResponseError>& errors) {
  if (!errors.empty()) {
    std::vector<Json> list;
    for (const auto& e : errors) {
      Json item = Json::object();
      if (!e.locations.empty()) {
        std::vector<Json> locs;
        for (const auto& l : e.locations)
          locs.push_back(Json::object({{"column", Json(static_cast<unsigned long long>(l.column))},
                                       {"line", Json(static_cast<unsigned long long>(l.line))}}));
        item.push("locations", Json::array(std::move(locs)));
      }
      item.push("message", Json(e.message));
      if (e.path.is_array() && e.path.size() > 0) item.push("path", e.path);
      list.push_back(std::move(item));
    }
    out.push("errors", Json::array(std::move(list)));
  }
}

}  // namespace

Json Response::to_json() const& {
  Json out = Json::object();
  out.push("data", data);
  append_errors(out, errors);
  return out;
}

// Leaves data moved from, so the response can be turned into JSON this way only once; the errors
// are still copied.
Json Response::to_json() && {
  Json out = Json::object();
  out.push("data", std::move(data));
  append_errors(out, errors);
  return out;
}

}  // namespace graphql_core
