#include "api_core/app.hpp"

namespace api_core {

ApiResult<void> require_session(const Session& session) {
  if (!session.is_logged_in()) return std::unexpected(ApiError::unauthorized("login required"));
  return {};
}

ApiResult<void> require_profile(const Session& session) {
  if (auto r = require_session(session); !r) return r;
  if (session.profile_id.empty() || session.private_key.empty()) {
    return std::unexpected(ApiError::unauthorized("profile setup required"));
  }
  return {};
}

}  // namespace api_core
