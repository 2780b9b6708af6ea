#pragma once
// A test that cannot run on this machine (no root for a network namespace of
// its own, a reference program not installed) skips with its reason. Under
// CI every package is installed and the run is root, so there the same reason
// is a failure: a set-up that broke must never pass as a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quarn_testing {

// CI=true (what .ci/run sets) or QUARN_TESTS_STRICT=1.
inline bool skips_fail() {
  const char* ci = std::getenv("CI");
  const char* strict = std::getenv("QUARN_TESTS_STRICT");
  return (ci != nullptr && std::string_view(ci) == "true") ||
         (strict != nullptr && std::string_view(strict) == "1");
}

}  // namespace quarn_testing

// Use where GTEST_SKIP() would stand: `QUARN_SKIP_OR_FAIL() << why;`. Like
// GTEST_SKIP it returns from the function it is written in, and the reason
// streamed after it reaches the skip and the failure alike (the message is
// handed to GoogleTest the way its own SKIP and FAIL hand theirs).
#define QUARN_SKIP_OR_FAIL()                                                                   \
  return ::testing::internal::AssertHelper(::quarn_testing::skips_fail()                       \
                                               ? ::testing::TestPartResult::kFatalFailure      \
                                               : ::testing::TestPartResult::kSkip,             \
                                           __FILE__, __LINE__,                                 \
                                           ::quarn_testing::skips_fail() ? "cannot run under CI" \
                                                                         : "") = ::testing::Message()
