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

API_CORE_PENDING(groups, groups_list)
API_CORE_PENDING(groups, groups_create)
API_CORE_PENDING(groups, groups_add_members)
API_CORE_PENDING(groups, groups_remove_member)
API_CORE_PENDING(messages, messages_send)
API_CORE_PENDING(messages, messages_seal)
API_CORE_PENDING(messages, messages_unseal)
API_CORE_PENDING(messages, messages_direct)
API_CORE_PENDING(messages, messages_direct_receive)
API_CORE_PENDING(messages, messages_direct_clear)
API_CORE_PENDING(messages, messages_inbox)
API_CORE_PENDING(messages, messages_outbound)
API_CORE_PENDING(messages, messages_sent)
API_CORE_PENDING(messages, messages_sent_ack)
API_CORE_PENDING(messages, messages_read)
API_CORE_PENDING(messages, messages_poll)
API_CORE_PENDING(signaling, signaling_publish)
API_CORE_PENDING(signaling, signaling_mine)
API_CORE_PENDING(signaling, signaling_clear)

#undef API_CORE_PENDING

}  // namespace api_core::routes
