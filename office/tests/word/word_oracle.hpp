#pragma once
// The word-processing reference programs for a test program: one helper
// (and so one LibreOffice with python-docx beside it) for all its tests,
// started by a test environment the program registers once:
//   const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new word_oracle::Environment);
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../oracle_client.hpp"
#include "quarn_test_skip.hpp"

namespace word_oracle {

inline sheet_oracle::Oracle*& helper() {
  static sheet_oracle::Oracle* oracle = nullptr;
  return oracle;
}
inline std::string& unavailable() {
  static std::string why;
  return why;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import uno, docx' >/dev/null 2>&1") != 0)
      unavailable() = "python3-uno or python3-docx missing";
    else if (std::system("command -v soffice >/dev/null 2>&1") != 0)
      unavailable() = "soffice missing";
    else
      helper() = new sheet_oracle::Oracle("word_oracle.py");
  }
  void TearDown() override {
    delete helper();
    helper() = nullptr;
  }
};

// The helper's answer, which must say "ok".
inline support::Json ask(std::string op, std::vector<support::Json::Member> fields) {
  support::Json a = helper()->ask(sheet_oracle::request(std::move(op), std::move(fields)));
  const auto* ok = a.find("ok");
  EXPECT_TRUE(ok && ok->is_bool() && ok->as_bool()) << a.dump();
  return a;
}

// LibreOffice's text of one file, without the empty lines at its end.
inline std::vector<std::string> lo_lines(const std::filesystem::path& file) {
  support::Json a = ask("lo_text", {{"paths", support::Json::array({support::Json(file.string())})}});
  std::vector<std::string> lines;
  const support::Json* texts = a.find("texts");
  if (!texts || !texts->is_array() || texts->items().empty()) return lines;
  for (const auto& l : texts->items()[0].items()) lines.push_back(l.as_string());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace word_oracle

#define REQUIRE_WORD_ORACLE()                                                         \
  do {                                                                                \
    if (!word_oracle::helper()) {                                                     \
      QUARN_SKIP_OR_FAIL() << "reference programs: " << word_oracle::unavailable(); \
    }                                                                                 \
  } while (0)
