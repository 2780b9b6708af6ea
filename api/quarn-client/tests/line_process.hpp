#pragma once
// A child program spoken to in JSON lines: each command carries an "id",
// and the reply with the same "id" is its answer. A reader thread collects
// replies; at the end the child is sent its quit line (if it has one) and
// its input closes, and it is killed when it does not exit within the grace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"

extern char** environ;

namespace quarn_client::testing {

class LineProcess {
 public:
  // Starts `argv` (a path, or a name looked up on the PATH) with this
  // process's environment and `extra_env` ("NAME=value") on top.
  LineProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {}, std::string quit_line = {},
              std::chrono::milliseconds grace = std::chrono::seconds(2))
      : quit_line_(std::move(quit_line)), grace_(grace) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    for (auto& e : extra_env) env_text.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data()), 0) << argv[0];
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { read_loop(); });
  }
  ~LineProcess() {
    if (pid_ > 0 && !killed_) {
      if (!quit_line_.empty()) write_line(quit_line_);
      ::close(to_);
      to_ = -1;
      int status = 0;
      const auto until = std::chrono::steady_clock::now() + grace_;
      while (::waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (::waitpid(pid_, &status, WNOHANG) == 0) kill9();
    }
    if (to_ >= 0) ::close(to_);
    reader_.join();
    ::close(from_);
  }
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  // Sends `cmd` under a fresh "id" and returns the id.
  std::uint64_t post(support::Json cmd) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
    }
    cmd.set("id", support::Json(static_cast<unsigned long long>(id)));
    write_line(cmd.dump());
    return id;
  }

  // The reply to `id`; none when the child's output ended or `limit`
  // passed first.
  std::optional<support::Json> reply(std::uint64_t id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return replies_.contains(id) || eof_; }) || !replies_.contains(id)) {
      return std::nullopt;
    }
    support::Json r = std::move(replies_[id]);
    replies_.erase(id);
    return r;
  }

  // The reply to `cmd`; a failure of the test and an empty object when none came.
  support::Json call(support::Json cmd, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const std::string text = cmd.dump().substr(0, 200);
    if (auto r = reply(post(std::move(cmd)), limit)) return std::move(*r);
    ADD_FAILURE() << "no reply to " << text;
    return support::Json::object();
  }

  // Ends the child at once, as a crash would.
  void kill9() {
    killed_ = true;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  void write_line(const std::string& line) {
    const std::string l = line + "\n";
    std::size_t done = 0;
    while (done < l.size()) {
      const ssize_t n = ::write(to_, l.data() + done, l.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void read_loop() {
    std::string buf;
    char chunk[65536];
    while (true) {
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto j = support::parse_json(std::string_view(buf).substr(0, nl));
        buf.erase(0, nl + 1);
        if (!j || !j->is_object() || j->find("id") == nullptr || !j->find("id")->is_uint()) continue;
        std::lock_guard lock(mutex_);
        replies_[j->find("id")->as_uint()] = std::move(*j);
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    eof_ = true;
    cv_.notify_all();
  }

  std::string quit_line_;
  std::chrono::milliseconds grace_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool killed_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, support::Json> replies_;
  std::uint64_t next_id_ = 0;
  bool eof_ = false;
};

}  // namespace quarn_client::testing
