// Type references and the conversions between GraphQL and JSON values.
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "graphql_core/document.hpp"
#include "support/json.hpp"
#include "support/try.hpp"
#include "values.hpp"

namespace graphql_core {

TypeRef TypeRef::named(std::string name) {
  TypeRef t;
  t.kind_ = Kind::Named;
  t.name_ = std::move(name);
  return t;
}

TypeRef TypeRef::list(TypeRef of) {
  TypeRef t;
  t.kind_ = Kind::List;
  t.inner_.push_back(std::move(of));
  return t;
}

TypeRef TypeRef::non_null(TypeRef of) {
  if (of.is_non_null()) return of;
  TypeRef t;
  t.kind_ = Kind::NonNull;
  t.inner_.push_back(std::move(of));
  return t;
}

const std::string& TypeRef::name() const {
  const TypeRef* t = this;
  while (!t->is_named()) t = &t->of();
  return t->name_;
}

std::string TypeRef::text() const {
  switch (kind_) {
    case Kind::Named: return name_;
    case Kind::List: return "[" + of().text() + "]";
    case Kind::NonNull: return of().text() + "!";
  }
  return name_;
}

bool operator==(const TypeRef& a, const TypeRef& b) {
  return a.kind_ == b.kind_ && a.name_ == b.name_ && a.inner_ == b.inner_;
}

namespace detail {

std::optional<support::Json> int_literal(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (!negative) return support::Json(static_cast<unsigned long long>(value));
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (value > kMinMagnitude) return std::nullopt;
  if (value == 0) return support::Json(0ULL);
  if (value == kMinMagnitude) return support::Json(std::numeric_limits<long long>::min());
  return support::Json(-static_cast<long long>(value));
}

std::optional<double> float_literal(std::string_view text) {
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return d;
}

}  // namespace detail

std::expected<support::Json, Error> value_to_json(const Value& value) {
  auto fail = [&](std::string message) {
    return std::unexpected(Error{Error::Kind::Value, std::move(message), value.location});
  };
  switch (value.kind) {
    case Value::Kind::Variable: return fail("variable $" + value.text + " in a constant value");
    case Value::Kind::Int: {
      auto j = detail::int_literal(value.text);
      if (!j) return fail("integer " + value.text + " does not fit 64 bits");
      return *j;
    }
    case Value::Kind::Float: {
      auto d = detail::float_literal(value.text);
      if (!d) return fail("number " + value.text + " is out of range");
      return support::Json(*d);
    }
    case Value::Kind::String: return support::Json(value.text);
    case Value::Kind::Boolean: return support::Json(value.boolean);
    case Value::Kind::Null: return support::Json();
    case Value::Kind::Enum: return support::Json(value.text);
    case Value::Kind::List: {
      std::vector<support::Json> items;
      items.reserve(value.list.size());
      for (const auto& item : value.list) {
        SUPPORT_TRY_ASSIGN(auto j, value_to_json(item));
        items.push_back(std::move(j));
      }
      return support::Json::array(std::move(items));
    }
    case Value::Kind::Object: {
      support::Json obj = support::Json::object();
      for (const auto& field : value.fields) {
        SUPPORT_TRY_ASSIGN(auto j, value_to_json(field.value));
        obj.push(field.name, std::move(j));
      }
      return obj;
    }
  }
  return fail("unknown value");
}

std::string json_literal_text(const support::Json& value) {
  using K = support::Json::Kind;
  switch (value.kind()) {
    case K::Array: {
      std::string s = "[";
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) s += ", ";
        first = false;
        s += json_literal_text(item);
      }
      return s + "]";
    }
    case K::Object: {
      std::string s = "{";
      bool first = true;
      for (const auto& [key, item] : value.members()) {
        if (!first) s += ", ";
        first = false;
        s += key + ": " + json_literal_text(item);
      }
      return s + "}";
    }
    default: return value.dump();
  }
}

}  // namespace graphql_core
