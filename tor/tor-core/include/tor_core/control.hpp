#pragma once
// The tor daemon's control port: a strict reader of its replies and
// asynchronous events, the reading of their arguments, and a client that
// sends one command at a time and hands events to a handler.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tor_core/error.hpp"

namespace tor_core::control {

struct ReplyLine {
  int code = 0;
  char separator = ' ';  // '-' more lines follow, '+' a data block follows, ' ' last line
  std::string text;
  std::optional<std::string> data;  // the block of a '+' line, dot-unstuffed, lines joined by "\n"
};

struct Reply {
  int code = 0;
  std::vector<ReplyLine> lines;
  bool is_event() const noexcept { return code / 100 == 6; }
  bool ok() const noexcept { return code == 250; }
  // The text of the last line, the status message of a reply.
  std::string status_text() const { return lines.empty() ? std::string() : lines.back().text; }
};

// Limits a daemon's replies never come near; past them the connection is
// treated as broken rather than buffering without end.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxReplyLines = 20'000;

class ReplyReader {
 public:
  // Takes bytes from the connection; fails on anything that is not a
  // well-formed reply, and stays failed.
  Result<void> feed(std::string_view bytes);
  // The next complete reply, in arrival order.
  std::optional<Reply> next();
  // Bytes of an unfinished line or reply are pending.
  bool mid_reply() const noexcept { return !line_.empty() || !current_.lines.empty() || in_data_; }

 private:
  Result<void> take_line(std::string line);
  std::string line_;
  Reply current_;
  std::size_t current_bytes_ = 0;
  bool in_data_ = false;
  std::string data_;
  std::size_t data_lines_ = 0;
  std::deque<Reply> ready_;
  std::optional<Error> failed_;
};

// Arguments of a reply or event line: words, then KEY=VALUE pairs whose value
// may be a quoted string with backslash escapes.
struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
  std::optional<std::string> get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};
Result<Args> parse_args(std::string_view text);
// Reads one quoted string at the start of text; returns its value and the
// number of bytes it took.
Result<std::pair<std::string, std::size_t>> unquote(std::string_view text);
// A quoted string that the daemon reads back as exactly the given bytes.
std::string quote(std::string_view text);

class ControlClient {
 public:
  using EventHandler = std::function<void(const Reply&)>;

  // Takes over a connected socket to the control port.
  explicit ControlClient(int fd);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Sends one command line (no line breaks allowed) and waits for its reply.
  // A reply other than 2xx becomes an error with the reply's code and text.
  Result<Reply> command(std::string_view line);
  // Like command, without turning a refusal into an error.
  Result<Reply> raw_command(std::string_view line);
  // Called on the reader thread for every asynchronous event.
  void set_event_handler(EventHandler handler);
  // Called once on the reader thread when the connection ends or breaks.
  void set_close_handler(std::function<void(const Error&)> handler);
  bool is_closed() const noexcept;
  // Ends the connection: pending and later commands fail.
  void close();

 private:
  struct Core;
  static void read_loop(const std::shared_ptr<Core>& core);
  // Shared with the reader thread, which may outlive this object when its
  // last owner lets go from inside a handler.
  std::shared_ptr<Core> core_;
  std::thread reader_;
};

}  // namespace tor_core::control
