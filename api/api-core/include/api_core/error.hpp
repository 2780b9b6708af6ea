#pragma once
// The API's one error type and the answer every request gets.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto_core/error.hpp"
#include "db_core/error.hpp"
#include "git_core/error.hpp"
#include "support/json.hpp"

namespace api_core {

enum class ApiErrorKind : std::uint8_t { Unauthorized, NotFound, BadRequest, Conflict, Storage, Crypto };

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Storage;
  std::string message;

  static ApiError unauthorized(std::string m) { return {ApiErrorKind::Unauthorized, std::move(m)}; }
  static ApiError not_found(std::string m) { return {ApiErrorKind::NotFound, std::move(m)}; }
  static ApiError bad_request(std::string m) { return {ApiErrorKind::BadRequest, std::move(m)}; }
  static ApiError conflict(std::string m) { return {ApiErrorKind::Conflict, std::move(m)}; }
  static ApiError storage(std::string m) { return {ApiErrorKind::Storage, std::move(m)}; }
  static ApiError crypto(std::string m) { return {ApiErrorKind::Crypto, std::move(m)}; }

  // A store error keeps its own prefix inside the message.
  static ApiError from(const db_core::DbError& e) { return storage(e.display()); }
  static ApiError from(const git_core::Error& e) { return storage(e.message); }
  static ApiError from(crypto_core::error::Error e) { return crypto(crypto_core::error::to_string(e)); }

  // "unauthorized: ", "not found: ", ... followed by the message.
  std::string display() const;
  std::uint16_t status() const;
  bool operator==(const ApiError&) const = default;
};

std::string_view error_prefix(ApiErrorKind kind);

struct Response {
  support::Json body;
  std::uint16_t status = 200;

  static Response ok(support::Json body) { return {std::move(body), 200}; }
  // {"error": display} with the kind's status.
  static Response err(ApiError error);
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// Builds the JSON objects the API answers with: members in ascending byte
// order of the key, whatever the order they are given in.
support::Json sorted_object(std::vector<support::Json::Member> members);

}  // namespace api_core
