// The user's own profile: reading it and changing the name and handle.
#include "api_core/db_ops.hpp"
#include "api_core/routes.hpp"
#include "api_core/session.hpp"
#include "people/common.hpp"
#include "support/try.hpp"

namespace api_core::routes::profile {
namespace {

support::Json member_or_null(const support::Json& value, std::string_view key) {
  const support::Json* v = value.is_object() ? value.find(key) : nullptr;
  return v != nullptr ? *v : support::Json();
}

}  // namespace

ApiResult<Response> profile_get(Context ctx) {
  SUPPORT_TRY_ASSIGN(support::Json pub_response,
                     db_ops::query(ctx.db, "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }",
                                   support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* pub_data, db_ops::gql_ok(pub_response));
  const support::Json pub = member_or_null(*pub_data, "profilePublic");
  SUPPORT_TRY_ASSIGN(auto secrets, db_ops::profile_secrets(ctx.db));
  // The device list is a courtesy here; the profile is served without it.
  auto devices = db_ops::devices_list(ctx.db);
  support::Json secrets_json;
  if (secrets) {
    secrets_json = sorted_object(
        {{"displayName", member_or_null(*secrets, "displayName")}, {"handle", member_or_null(*secrets, "handle")}});
  }
  return Response::ok(sorted_object(
      {{"deviceId", ctx.session.device_id},
       {"devices", support::Json::array(devices ? std::move(*devices) : std::vector<support::Json>{})},
       {"public", pub},
       {"secrets", std::move(secrets_json)}}));
}

ApiResult<Response> profile_update(Context ctx) {
  auto display = string_member(ctx.body, "displayName");
  if (!display) return std::unexpected(ApiError::bad_request("displayName required"));
  auto handle = string_member(ctx.body, "handle");
  if (!handle) return std::unexpected(ApiError::bad_request("handle required"));
  SUPPORT_TRY_ASSIGN(auto secrets, db_ops::profile_secrets(ctx.db));
  if (!secrets) return std::unexpected(ApiError::not_found("profile secrets not found"));
  SUPPORT_TRY_ASSIGN(
      support::Json response,
      db_ops::query(ctx.db,
                    "mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: "
                    "String) {\n                updateProfileSecrets(displayName: $displayName, handle: $handle, "
                    "privateKey: $privateKey, protocolSecrets: $protocolSecrets) {\n"
                    "                    displayName handle\n                }\n            }",
                    support::Json::object({{"displayName", *display},
                                           {"handle", *handle},
                                           {"privateKey", people::text_or_empty(*secrets, "privateKey")},
                                           {"protocolSecrets", people::text_or_empty(*secrets, "protocolSecrets")}})));
  SUPPORT_TRY(db_ops::gql_ok(response));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"displayName", *display}, {"handle", *handle}}));
}

}  // namespace api_core::routes::profile
