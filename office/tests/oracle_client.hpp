#pragma once
// The reference programs' helper (oracle/sheet_oracle.py) as a child
// process: one JSON request a line, one JSON answer a line. The helper
// starts one LibreOffice for its whole life, so a test program keeps one
// helper for all its tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <support/json.hpp>

#include <formula_engine/value.hpp>

#include "quarn_test_paths.hpp"

namespace sheet_oracle {

class Oracle {
 public:
  // The system Python, which has the UNO bridge and openpyxl, and the
  // office program; missing either, the oracle is unavailable.
  static bool available(std::string& why) {
    if (::access("/usr/bin/python3", X_OK) != 0) return why = "no /usr/bin/python3", false;
    if (std::system("/usr/bin/python3 -c 'import uno, openpyxl' >/dev/null 2>&1") != 0)
      return why = "python3-uno or python3-openpyxl missing", false;
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) return why = "soffice missing", false;
    return true;
  }

  // The helper script beside this one in oracle/; the spreadsheet's by
  // default, another one extends it with its own requests.
  explicit Oracle(const char* script_name = "sheet_oracle.py") {
    int to_child[2], from_child[2];
    // Close-on-exec: a program the test starts later (a web view's
    // processes) must not keep the helper's input open, or the helper never
    // sees it end and the test waits out the minute below.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      const std::string script = std::string(QUARN_SOURCE_DIR) + "/office/tests/oracle/" + script_name;
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }

  ~Oracle() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      // The helper ends its office when its input closes; a hang guard of a
      // minute, far past the seconds that takes.
      for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(100000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // The answer, or an object with "ok": false and "error".
  support::Json ask(const support::Json& request) {
    std::string line = request.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::write(in_, line.data() + sent, line.size() - sent);
      if (n <= 0) return failure("helper gone");
      sent += static_cast<std::size_t>(n);
    }
    // Hang guard: ten minutes, many times the longest request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string reply = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto doc = support::parse_json(reply);
        if (!doc) return failure("unreadable answer: " + reply.substr(0, 200));
        return std::move(*doc);
      }
      if (std::chrono::steady_clock::now() > deadline) return failure("no answer in time");
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return failure("helper ended");
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  static support::Json failure(std::string why) {
    auto o = support::Json::object();
    o.push("ok", false);
    o.push("error", std::move(why));
    return o;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A command's standard output and its exit status, for the archivers and
// scripts the tests ask beside the helper.
inline std::string run_capture(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

// One request to the helper: its operation and fields, in order.
inline support::Json request(std::string op, std::vector<support::Json::Member> fields = {}) {
  auto o = support::Json::object();
  o.push("op", std::move(op));
  for (auto& [k, v] : fields) o.push(std::move(k), std::move(v));
  return o;
}

// Where the workbooks given to the reference programs are kept.
inline std::filesystem::path out_dir() {
  auto d = std::filesystem::path(QUARN_BINARY_DIR) / "office" / "sheet-out";
  std::filesystem::create_directories(d);
  return d;
}

// The reference program's error codes for each of ours.
inline bool error_matches(formula_engine::ErrorCode ours, std::int64_t theirs) {
  using E = formula_engine::ErrorCode;
  switch (ours) {
    case E::Div0: return theirs == 532;
    case E::NA: return theirs == 32767;
    case E::Ref: return theirs == 524 || theirs == 502;
    case E::Name: return theirs == 525;
    case E::Value: return theirs == 519 || theirs == 502 || theirs == 504;
    case E::Num: return theirs == 502 || theirs == 503;
    case E::Circ: return theirs == 522 || theirs == 523;
    case E::Null: return theirs == 521 || theirs == 509;
    default: return false;
  }
}

// Whether the reference program's cell (an object with "v" a number, "s"
// a text or "e" an error code) shows our value. Numbers agree to 1e-12
// relative; dates compare as their serials and booleans as 1 and 0.
inline bool agrees(const formula_engine::Value& ours, const support::Json* theirs, std::string& why) {
  using K = formula_engine::ValueKind;
  auto show = [&](const char* what) {
    why = std::string(what) + ": ours " + formula_engine::value_text(ours) + ", theirs " +
          (theirs ? theirs->dump() : std::string("nothing"));
    return false;
  };
  if (ours.kind() == K::Empty || ours.kind() == K::Pending) {
    if (!theirs) return true;
    const auto* s = theirs->find("s");
    if (s && s->is_string() && s->as_string().empty()) return true;
    return show("empty");
  }
  if (!theirs) return show("missing");
  const auto* e = theirs->find("e");
  if (ours.is_error()) {
    if (e && e->is_integer() && error_matches(ours.error(), e->as_int())) return true;
    return show("error");
  }
  if (e) return show("their error");
  if (ours.is_text()) {
    const auto* s = theirs->find("s");
    if (s && s->is_string() && s->as_string() == ours.as_text()) return true;
    return show("text");
  }
  double x = ours.is_bool() ? (ours.as_bool() ? 1 : 0) : ours.number();
  const auto* v = theirs->find("v");
  if (!v || !v->is_number()) return show("number");
  const double y = v->as_float();
  if (x == y) return true;
  if (std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y))) return true;
  return show("number");
}

}  // namespace sheet_oracle
