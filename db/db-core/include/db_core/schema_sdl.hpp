#pragma once
// Reading an application schema from GraphQL SDL.
#include <optional>
#include <string>
#include <string_view>

#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "graphql_core/document.hpp"

namespace db_core {

// Parses the SDL text and reads it into a validated schema.
DbResult<Schema> from_sdl(std::string_view sdl);
DbResult<Schema> schema_from_document(const graphql_core::Document& document);

// The string value of the directive's argument `name`.
DbResult<std::string> string_arg(const graphql_core::Directive& directive, std::string_view name);

// The name of a (possibly non-null) named type that is not a built-in scalar.
std::optional<std::string> named_object_type(const graphql_core::TypeRef& type);

}  // namespace db_core
