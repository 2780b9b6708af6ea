#pragma once
#include <gtest/gtest.h>

#include "ui_runtime/testing.hpp"

// Failures of the test kit become test failures.
inline const bool kKitFailuresReported = [] {
  ui_runtime::testing::set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
  return true;
}();
