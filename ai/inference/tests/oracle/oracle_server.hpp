#pragma once
// A reference program kept running for the whole test or benchmark program
// and asked one line at a time: starting one costs more than most of what
// it is asked (importing torch, loading the reference runtime). The program
// reads the questions on its standard input and writes one line of answer
// to each on descriptor 3; its own output goes where the test's does. It
// ends when its input closes, at the test program's exit.
#include <sys/types.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace inference::testing {

class OracleServer {
 public:
  explicit OracleServer(std::vector<std::string> argv);
  OracleServer(const OracleServer&) = delete;
  OracleServer& operator=(const OracleServer&) = delete;
  ~OracleServer();
  // Whether it started and said "ready".
  bool ready() const { return ready_; }
  // The answer to `question`; empty once the program has ended.
  std::string ask(const std::string& question);

 private:
  std::string read_line();
  std::mutex m_;
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  bool ready_ = false;
};

}  // namespace inference::testing
