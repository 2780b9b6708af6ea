#include "api_core/app.hpp"
#include "api_core/routes.hpp"
#include "api_core/schema.hpp"
#include "crypto_core/password.hpp"

namespace api_core::routes::auth {

ApiResult<Response> auth_login(Context ctx) {
  const std::string password = trim_text(string_member(ctx.body, "password").value_or(""));
  if (password.empty()) return std::unexpected(ApiError::bad_request("password is required"));
  ApiResult<ConnectOpts> opts = connect_opts_from_json(ctx.body, password);
  if (!opts) return std::unexpected(std::move(opts).error());
  ctx.session.logged_in = true;
  ctx.session.password = password;
  ctx.session.connect = std::move(*opts);
  return Response::ok(sorted_object({{"loggedIn", true}, {"needsDbOpen", true}}));
}

ApiResult<Response> auth_logout(Context ctx) {
  ctx.session.clear();
  // The password keys derived for the store go with the password.
  crypto_core::password::forget_password_keys();
  // The mailbox closes with the login: the next user of this application must
  // not find its documents or its git side open.
  ctx.db = Database(messaging_schema());
  return Response::ok(sorted_object({{"loggedIn", false}}));
}

ApiResult<Response> auth_session(Context ctx) {
  const Session& s = ctx.session;
  support::Json workdir = s.connect.workdir ? support::Json(*s.connect.workdir) : support::Json();
  return Response::ok(sorted_object({{"deviceId", s.device_id},
                                     {"hasProfile", s.has_profile()},
                                     {"localOnly", s.is_logged_in() && s.connect.remotes.empty()},
                                     {"loggedIn", s.is_logged_in()},
                                     {"profileId", s.profile_id},
                                     {"remotes", remotes_json_of(ctx.db)},
                                     {"workdir", std::move(workdir)}}));
}

}  // namespace api_core::routes::auth
