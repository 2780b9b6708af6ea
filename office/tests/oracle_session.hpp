#pragma once
// One reference-programs helper for a whole GoogleTest program, started
// before the first test and ended after the last, with the calls every
// spreadsheet interoperability test makes of it besides `request`. Include it in one source of a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "oracle_client.hpp"
#include "quarn_test_skip.hpp"

namespace sheet_oracle {

inline Oracle* g_session = nullptr;
inline std::string g_unavailable;

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (Oracle::available(g_unavailable)) g_session = new Oracle();
  }
  void TearDown() override {
    delete g_session;
    g_session = nullptr;
  }
};

inline const auto* const kSessionEnvironment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// The answer, with a test failure when the helper reports one.
inline support::Json ask_ok(const support::Json& req) {
  support::Json a = g_session->ask(req);
  const auto* ok = a.find("ok");
  EXPECT_TRUE(ok && ok->is_bool() && ok->as_bool()) << a.dump();
  return a;
}

// Keeps the bytes under out_dir() by that name, for the helper to open.
inline std::filesystem::path save(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  std::filesystem::path p = out_dir() / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

}  // namespace sheet_oracle

#define REQUIRE_ORACLE()                                                                  \
  do {                                                                                    \
    if (!::sheet_oracle::g_session) {                                                     \
      QUARN_SKIP_OR_FAIL() << "reference programs: " << ::sheet_oracle::g_unavailable; \
    }                                                                                     \
  } while (0)
