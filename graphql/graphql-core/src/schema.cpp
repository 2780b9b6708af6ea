// Building object types and finishing a schema.
#include <map>
#include <set>
#include <utility>

#include "graphql_core/schema.hpp"
#include "schema_impl.hpp"

namespace graphql_core {

FieldValue FieldValue::scalar(support::Json value) {
  FieldValue v;
  v.kind_ = Kind::Scalar;
  v.scalar_ = std::move(value);
  return v;
}

FieldValue FieldValue::list(std::vector<FieldValue> items) {
  FieldValue v;
  v.kind_ = Kind::List;
  v.items_ = std::move(items);
  return v;
}

const support::Json* ResolverContext::arg(std::string_view name) const {
  for (const auto& [key, value] : *arguments_)
    if (key == name) return &value;
  return nullptr;
}

support::Json ResolverContext::take_arg(std::string_view name) const {
  if (owned_ != nullptr) {
    for (auto& [key, value] : *owned_)
      if (key == name) return std::exchange(value, support::Json());
    return support::Json();
  }
  const support::Json* v = arg(name);
  return v != nullptr ? *v : support::Json();
}

Field::Field(std::string name, TypeRef type, Resolver resolver)
    : name_(std::move(name)), type_(std::move(type)), resolver_(std::move(resolver)) {}

Field& Field::argument(std::string name, TypeRef type) {
  for (auto& a : arguments_) {
    if (a.name == name) {
      a.type = std::move(type);
      return *this;
    }
  }
  arguments_.push_back(InputValue{std::move(name), std::move(type)});
  return *this;
}

const InputValue* Field::find_argument(std::string_view name) const {
  for (const auto& a : arguments_)
    if (a.name == name) return &a;
  return nullptr;
}

std::expected<void, Error> ObjectType::add_field(Field field) {
  if (find_field(field.name()))
    return std::unexpected(
        Error{Error::Kind::Build, "Field \"" + name_ + "." + field.name() + "\" is defined twice", {}});
  fields_.push_back(std::move(field));
  return {};
}

const Field* ObjectType::find_field(std::string_view name) const {
  for (const auto& f : fields_)
    if (f.name() == name) return &f;
  return nullptr;
}

const ObjectType* Schema::find_type(std::string_view name) const {
  auto it = impl_->by_name.find(name);
  return it == impl_->by_name.end() ? nullptr : &impl_->types[it->second];
}

const ObjectType& Schema::query_type() const { return impl_->types[impl_->query]; }

const ObjectType* Schema::mutation_type() const {
  return impl_->mutation ? &impl_->types[*impl_->mutation] : nullptr;
}

const ObjectType* Schema::subscription_type() const {
  return impl_->subscription ? &impl_->types[*impl_->subscription] : nullptr;
}

SchemaBuilder::SchemaBuilder(std::string query_root, std::optional<std::string> mutation_root,
                             std::optional<std::string> subscription_root)
    : query_(std::move(query_root)),
      mutation_(std::move(mutation_root)),
      subscription_(std::move(subscription_root)) {}

SchemaBuilder& SchemaBuilder::register_type(ObjectType type) {
  types_.push_back(std::move(type));
  return *this;
}

bool is_builtin_scalar(std::string_view name) {
  return name == "ID" || name == "String" || name == "Int" || name == "Float" || name == "Boolean";
}

std::expected<Schema, Error> SchemaBuilder::finish() {
  auto fail = [](std::string message) {
    return std::unexpected(Error{Error::Kind::Build, std::move(message), {}});
  };
  auto impl = std::make_shared<Schema::Impl>();
  impl->types = std::move(types_);
  for (std::size_t i = 0; i < impl->types.size(); ++i) {
    const auto& name = impl->types[i].name();
    if (is_builtin_scalar(name)) return fail("Type \"" + name + "\" is a built-in scalar");
    if (!impl->by_name.emplace(name, i).second) return fail("Type \"" + name + "\" is registered twice");
  }
  auto root = [&](const std::string& name, const char* what) -> std::expected<std::size_t, Error> {
    auto it = impl->by_name.find(name);
    if (it == impl->by_name.end())
      return std::unexpected(Error{Error::Kind::Build, std::string(what) + " root type \"" + name +
                                                           "\" is not registered", {}});
    return it->second;
  };
  auto q = root(query_, "Query");
  if (!q) return std::unexpected(q.error());
  impl->query = *q;
  if (mutation_) {
    auto m = root(*mutation_, "Mutation");
    if (!m) return std::unexpected(m.error());
    impl->mutation = *m;
  }
  if (subscription_) {
    auto s = root(*subscription_, "Subscription");
    if (!s) return std::unexpected(s.error());
    impl->subscription = *s;
  }
  for (const auto& type : impl->types) {
    if (type.fields().empty()) return fail("Type \"" + type.name() + "\" must define one or more fields");
    for (const auto& field : type.fields()) {
      const auto& named = field.type().name();
      if (field.name().empty()) return fail("Type \"" + type.name() + "\" has a field without a name");
      if (!is_builtin_scalar(named) && !impl->by_name.contains(named))
        return fail("Field \"" + type.name() + "." + field.name() + "\" has unknown type \"" + named + "\"");
      if (!field.resolver())
        return fail("Field \"" + type.name() + "." + field.name() + "\" has no resolver");
      for (const auto& arg : field.arguments()) {
        const auto& arg_type = arg.type.name();
        if (!is_builtin_scalar(arg_type))
          return fail("Argument \"" + type.name() + "." + field.name() + "(" + arg.name +
                      ":)\" must be of a scalar type, not \"" + arg_type + "\"");
      }
    }
  }
  Schema schema;
  schema.impl_ = std::move(impl);
  return schema;
}

}  // namespace graphql_core
