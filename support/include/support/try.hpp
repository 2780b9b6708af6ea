#pragma once
// Early return for std::expected, which C++23 has no operator for.
//   SUPPORT_TRY(step());                 // expected<void, E>
//   SUPPORT_TRY_ASSIGN(auto key, load()); // expected<T, E>
// The enclosing function must return an expected with the same error type,
// or one constructible from it.
#include <expected>
#include <utility>

#define SUPPORT_CONCAT_INNER(a, b) a##b
#define SUPPORT_CONCAT(a, b) SUPPORT_CONCAT_INNER(a, b)

#define SUPPORT_TRY(expr)                                          \
  do {                                                             \
    auto&& support_try_result_ = (expr);                           \
    if (!support_try_result_)                                      \
      return std::unexpected(std::move(support_try_result_).error()); \
  } while (0)

#define SUPPORT_TRY_ASSIGN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                                    \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)

#define SUPPORT_TRY_ASSIGN(lhs, expr) \
  SUPPORT_TRY_ASSIGN_IMPL(SUPPORT_CONCAT(support_try_tmp_, __LINE__), lhs, expr)
