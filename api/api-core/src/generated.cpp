#include "api_core/generated.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "api_core/db_ops.hpp"
#include "db_core/path.hpp"
#include "support/record.hpp"
#include "support/try.hpp"

namespace api_core {

std::string camel_ident(std::string_view name) { return db_core::camel_ident(name); }
std::string plural_ident(std::string_view name) { return db_core::plural_ident(name); }

std::string kebab_ident(std::string_view name) {
  std::string out;
  std::int32_t i = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    if (cp >= 0 && u_isUUppercase(cp)) {
      if (start > 0) out.push_back('-');
      icu::UnicodeString(cp).toLower().toUTF8String(out);
    } else {
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string resource_segment(const db_core::TypeDef& type) {
  std::string base = camel_ident(type.name);
  if (!type.storage.is_document() && !base.ends_with('s')) base.push_back('s');
  return kebab_ident(base);
}

std::string resource_path(const db_core::TypeDef& type, GeneratedOp op) {
  std::string path = "/resources/" + resource_segment(type);
  if (type.storage.is_collection() &&
      (op == GeneratedOp::Get || op == GeneratedOp::Update || op == GeneratedOp::Delete)) {
    path += "/:id";
  }
  return path;
}

std::string field_selection(const db_core::TypeDef& type) {
  std::string out;
  for (const db_core::FieldDef& f : type.fields) {
    if (!out.empty()) out.push_back(' ');
    out += f.name;
  }
  return out;
}

ApiResult<void> check_access(const db_core::TypeDef& type, bool peer) {
  if (peer && type.encrypted) {
    return std::unexpected(ApiError::unauthorized("encrypted resources are not peer-visible"));
  }
  return {};
}

namespace {

std::string_view gql_type_name(db_core::FieldType type) {
  switch (type) {
    case db_core::FieldType::String: return "String";
    case db_core::FieldType::Int: return "Int";
    case db_core::FieldType::Boolean: return "Boolean";
    case db_core::FieldType::Id: return "ID";
  }
  return "String";
}

void append_list(std::string& list, std::string_view item) {
  if (!list.empty()) list += ", ";
  list += item;
}

}  // namespace

BodyVars body_vars_for_fields(const db_core::TypeDef& type, const support::Json& body, bool with_id) {
  BodyVars out;
  if (with_id && body.is_object()) {
    if (const support::Json* id = body.find("id"); id != nullptr && id->is_string()) {
      append_list(out.declarations, "$id: ID!");
      append_list(out.arguments, "id: $id");
      out.variables.push("id", *id);
    }
  }
  if (!body.is_object()) return out;
  for (const db_core::FieldDef& f : type.fields) {
    if (f.name == "id") continue;
    const support::Json* value = body.find(f.name);
    if (value == nullptr || value->is_null()) continue;
    std::string decl = "$" + f.name + ": ";
    decl += gql_type_name(f.type);
    if (f.required && !with_id) decl += "!";
    append_list(out.declarations, decl);
    append_list(out.arguments, f.name + ": $" + f.name);
    out.variables.push(f.name, *value);
  }
  return out;
}

support::Json redact_peer_plaintext(const db_core::TypeDef& type, bool peer, support::Json value) {
  if (peer && type.name == "OutboundMessage" && value.is_object()) value.erase("body");
  return value;
}

namespace {

std::optional<std::string> path_id(const Params& params) {
  auto it = params.find("id");
  if (it == params.end()) return std::nullopt;
  return it->second;
}

ApiError id_required() { return ApiError::bad_request("id required"); }

std::string mutation_text(std::string_view name, const BodyVars& vars, std::string_view selection) {
  return "mutation(" + vars.declarations + ") { " + std::string(name) + "(" + vars.arguments +
         ") { " + std::string(selection) + " } }";
}

// A body written into rows: an object whose fields have their schema types
// (null stands for an absent field), and an id that names one row file.
ApiResult<void> check_body(const db_core::TypeDef& type, const support::Json& body) {
  if (!body.is_object()) {
    return std::unexpected(
        ApiError::bad_request("request body: " + support::invalid_type(body, "an object").text()));
  }
  for (const db_core::FieldDef& f : type.fields) {
    const support::Json* value = body.find(f.name);
    if (value == nullptr || value->is_null()) continue;
    std::string_view expected;
    bool fits = false;
    switch (f.type) {
      case db_core::FieldType::String:
      case db_core::FieldType::Id:
        expected = "a string";
        fits = value->is_string();
        break;
      case db_core::FieldType::Int:
        expected = "an integer";
        fits = value->is_uint() ? value->as_uint() <= static_cast<std::uint64_t>(INT64_MAX) : value->is_int();
        break;
      case db_core::FieldType::Boolean:
        expected = "a boolean";
        fits = value->is_bool();
        break;
    }
    if (!fits) {
      return std::unexpected(
          ApiError::bad_request(f.name + ": " + support::invalid_type(*value, expected).message));
    }
    if (f.name == "id" && !db_core::check_row_id(value->as_string())) {
      return std::unexpected(ApiError::bad_request("invalid id: " + value->as_string()));
    }
  }
  return {};
}

support::Json id_variables(const std::string& id) {
  support::Json v = support::Json::object();
  v.push("id", id);
  return v;
}

}  // namespace

ApiResult<GeneratedQuery> generated_query(const db_core::TypeDef& type, GeneratedOp op,
                                          const Params& params, const support::Json& body) {
  const std::string s = field_selection(type);
  const std::string c = camel_ident(type.name);
  auto unsupported = [&] {
    std::string m = "unsupported op ";
    m += op_name(op);
    m += " for " + type.name;
    return std::unexpected(ApiError::bad_request(std::move(m)));
  };
  if (type.storage.is_collection()) {
    switch (op) {
      case GeneratedOp::List:
        return GeneratedQuery{"{ " + plural_ident(type.name) + " { " + s + " } }",
                              support::Json::object()};
      case GeneratedOp::Get: {
        std::optional<std::string> id = path_id(params);
        if (!id) return std::unexpected(id_required());
        return GeneratedQuery{"query($id: ID!) { " + c + "(id: $id) { " + s + " } }", id_variables(*id)};
      }
      case GeneratedOp::Create: {
        if (!body.is_object()) return std::unexpected(ApiError::bad_request("body fields required"));
        SUPPORT_TRY(check_body(type, body));
        BodyVars vars = body_vars_for_fields(type, body, true);
        if (vars.declarations.empty()) {
          return std::unexpected(ApiError::bad_request("body fields required"));
        }
        return GeneratedQuery{mutation_text("create" + type.name, vars, s), std::move(vars.variables)};
      }
      case GeneratedOp::Update: {
        std::optional<std::string> id = path_id(params);
        if (!id) id = db_ops::str_field(body, "id");
        if (!id) return std::unexpected(id_required());
        if (!body.is_null()) SUPPORT_TRY(check_body(type, body));
        support::Json copy = body;
        if (copy.is_object()) copy.set("id", *id);
        BodyVars vars = body_vars_for_fields(type, copy, true);
        return GeneratedQuery{mutation_text("update" + type.name, vars, s), std::move(vars.variables)};
      }
      case GeneratedOp::Delete: {
        std::optional<std::string> id = path_id(params);
        if (!id) return std::unexpected(id_required());
        return GeneratedQuery{"mutation($id: ID!) { delete" + type.name + "(id: $id) }",
                              id_variables(*id)};
      }
    }
  } else if (type.storage.is_document()) {
    if (op == GeneratedOp::Get) {
      return GeneratedQuery{"{ " + c + " { " + s + " } }", support::Json::object()};
    }
    if (op == GeneratedOp::Update) {
      if (!body.is_null()) SUPPORT_TRY(check_body(type, body));
      BodyVars vars = body_vars_for_fields(type, body, false);
      std::string text = vars.declarations.empty()
                             ? "mutation { update" + type.name + " { " + s + " } }"
                             : mutation_text("update" + type.name, vars, s);
      return GeneratedQuery{std::move(text), std::move(vars.variables)};
    }
  }
  return unsupported();
}

namespace {

support::Json member_or_null(const support::Json& data, std::string_view key) {
  const support::Json* v = data.is_object() ? data.find(key) : nullptr;
  return v != nullptr ? *v : support::Json();
}

}  // namespace

ApiResult<Response> handle_generated(Database& db, const db_core::Schema& schema,
                                     std::string_view type_name, GeneratedOp op,
                                     const Params& params, const support::Json& body, bool peer) {
  const db_core::TypeDef* type = schema.type_by_name(type_name);
  if (type == nullptr) return std::unexpected(ApiError::not_found("type " + std::string(type_name)));
  SUPPORT_TRY(check_access(*type, peer));
  SUPPORT_TRY_ASSIGN(GeneratedQuery q, generated_query(*type, op, params, body));
  SUPPORT_TRY_ASSIGN(support::Json response, db_ops::query(db, q.text, std::move(q.variables)));
  ApiResult<const support::Json*> answered = db_ops::gql_ok(response);
  if (!answered && op == GeneratedOp::Delete && answered.error().message.starts_with("not found: ")) {
    // The store refuses to remove a row file that is not there.
    return std::unexpected(ApiError::not_found(type->name + " not found"));
  }
  SUPPORT_TRY_ASSIGN(const support::Json* data, std::move(answered));

  if (type->storage.is_collection()) {
    switch (op) {
      case GeneratedOp::List: {
        std::vector<support::Json> items;
        // The response is ours: move the rows out instead of copying them.
        if (support::Json* d = response.find("data"); d != nullptr && d->is_object()) {
          if (support::Json* list = d->find(plural_ident(type->name)); list != nullptr && list->is_array()) {
            items = std::move(list->items());
          }
        }
        for (support::Json& item : items) item = redact_peer_plaintext(*type, peer, std::move(item));
        // Built member by member: a braced list would copy every row once more.
        support::Json answer = support::Json::object();
        answer.push("items", support::Json::array(std::move(items)));
        return Response::ok(std::move(answer));
      }
      case GeneratedOp::Get: {
        support::Json item = member_or_null(*data, camel_ident(type->name));
        if (item.is_null()) return std::unexpected(ApiError::not_found(type->name + " not found"));
        return Response::ok(
            sorted_object({{"item", redact_peer_plaintext(*type, peer, std::move(item))}}));
      }
      case GeneratedOp::Create:
        return Response::ok(sorted_object({{"item", member_or_null(*data, "create" + type->name)}}));
      case GeneratedOp::Update:
        return Response::ok(sorted_object({{"item", member_or_null(*data, "update" + type->name)}}));
      case GeneratedOp::Delete:
        return Response::ok(sorted_object({{"deleted", true}, {"id", params.at("id")}}));
    }
  }
  if (op == GeneratedOp::Get) {
    return Response::ok(sorted_object({{"item", member_or_null(*data, camel_ident(type->name))}}));
  }
  return Response::ok(sorted_object({{"item", member_or_null(*data, "update" + type->name)}}));
}

}  // namespace api_core
