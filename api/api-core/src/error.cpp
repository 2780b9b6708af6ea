#include "api_core/error.hpp"

#include <algorithm>

namespace api_core {

std::string_view error_prefix(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::Unauthorized: return "unauthorized: ";
    case ApiErrorKind::NotFound: return "not found: ";
    case ApiErrorKind::BadRequest: return "bad request: ";
    case ApiErrorKind::Conflict: return "conflict: ";
    case ApiErrorKind::Storage: return "storage: ";
    case ApiErrorKind::Crypto: return "crypto: ";
  }
  return "storage: ";
}

std::string ApiError::display() const {
  std::string out(error_prefix(kind));
  out += message;
  return out;
}

std::uint16_t ApiError::status() const {
  switch (kind) {
    case ApiErrorKind::Unauthorized: return 401;
    case ApiErrorKind::NotFound: return 404;
    case ApiErrorKind::BadRequest: return 400;
    case ApiErrorKind::Conflict: return 409;
    case ApiErrorKind::Storage:
    case ApiErrorKind::Crypto: return 500;
  }
  return 500;
}

Response Response::err(ApiError error) {
  const std::uint16_t status = error.status();
  support::Json body = support::Json::object();
  body.push("error", error.display());
  return {std::move(body), status};
}

support::Json sorted_object(std::vector<support::Json::Member> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return support::Json::object(std::move(members));
}

}  // namespace api_core
