// Routes whose handlers belong to the people and messaging work. They are in
// the table so that matching and the guards already treat them as served.
#include "api_core/router.hpp"
#include "api_core/routes.hpp"

namespace api_core::routes {
namespace {

[[maybe_unused]] ApiResult<Response> not_implemented(const Context& ctx) {
  std::string message = "route not implemented: ";
  message += method_name(ctx.method);
  message += ' ';
  message += ctx.path;
  return std::unexpected(ApiError::not_found(std::move(message)));
}

}  // namespace

#define API_CORE_PENDING(ns, name) \
  ApiResult<Response> ns::name(Context ctx) { return not_implemented(ctx); }


#undef API_CORE_PENDING

}  // namespace api_core::routes
