// Routes whose handlers belong to the people and messaging work. They are in
// the table so that matching and the guards already treat them as served.
#include "api_core/router.hpp"
#include "api_core/routes.hpp"

namespace api_core::routes {
namespace {

ApiResult<Response> not_implemented(const Context& ctx) {
  std::string message = "route not implemented: ";
  message += method_name(ctx.method);
  message += ' ';
  message += ctx.path;
  return std::unexpected(ApiError::not_found(std::move(message)));
}

}  // namespace

#define API_CORE_PENDING(ns, name) \
  ApiResult<Response> ns::name(Context ctx) { return not_implemented(ctx); }

API_CORE_PENDING(profile, profile_setup)
API_CORE_PENDING(profile, profile_rotate_prekeys)
API_CORE_PENDING(profile, profile_get)
API_CORE_PENDING(profile, profile_update)
API_CORE_PENDING(person, devices_merge_preview)
API_CORE_PENDING(person, devices_merge_apply)

#undef API_CORE_PENDING

}  // namespace api_core::routes
