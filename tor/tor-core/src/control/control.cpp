/*
 * Speaks tor's line-based control protocol over a connected socket. Received bytes go through
 * feed, which cuts them into CRLF lines, and take_line, which gathers lines into replies that next
 * hands out. One thread runs read_loop: it passes events to the event handler and queues other
 * replies for raw_command, which sends one command and waits for its answer. Both sides share a
 * Core, whose mutex guards the reply queue, the failure and the handlers. The argument parsing and
 * quoting functions work on text alone and keep no state.
 */
#include "tor_core/control.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tor_core::control {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-' || c == '/' ||
         c == '.';
}
}  // namespace

// Bytes may be split anywhere, since a partial line stays in line_ for the next call. The first
// error sticks: later calls return it again, because the place where the next reply starts is no
// longer known.
Result<void> ReplyReader::feed(std::string_view bytes) {
  if (failed_) return std::unexpected(*failed_);
  for (char c : bytes) {
    if (c == '\0') {
      failed_ = Error("control reply contains a NUL byte");
      return std::unexpected(*failed_);
    }
    line_.push_back(c);
    // The 2 leaves room for CR and LF. Checking on each byte stops an endless line without waiting
    // for its newline.
    if (line_.size() > kMaxLineBytes + 2) {
      failed_ = Error("control reply line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
      return std::unexpected(*failed_);
    }
    if (c != '\n') continue;
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
      failed_ = Error("control reply line does not end in CRLF");
      return std::unexpected(*failed_);
    }
    std::string line = line_.substr(0, line_.size() - 2);
    line_.clear();
    if (line.find('\r') != std::string::npos) {
      failed_ = Error("control reply line contains a bare CR");
      return std::unexpected(*failed_);
    }
    if (auto r = take_line(std::move(line)); !r) {
      failed_ = r.error();
      return r;
    }
  }
  return {};
}

Result<void> ReplyReader::take_line(std::string line) {
  // Counts the whole reply, data lines and CRLFs included, so data lines, which kMaxReplyLines
  // does not count, are bounded too.
  current_bytes_ += line.size() + 2;
  if (current_bytes_ > kMaxReplyBytes) return fail("control reply is larger than " + std::to_string(kMaxReplyBytes) + " bytes");
  if (in_data_) {
    // A lone dot ends the data block but not the reply, which still needs a line with a space
    // after its code.
    if (line == ".") {
      in_data_ = false;
      current_.lines.back().data = std::move(data_);
      data_.clear();
      return {};
    }
    // A data line that starts with a dot arrives with an extra one: "..a" becomes ".a".
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    // Newlines go between lines, not after the last. Counting lines rather than testing data_ for
    // emptiness keeps an empty first line: "" then "a" gives "\na".
    if (data_lines_++ > 0) data_.push_back('\n');
    data_ += line;
    return {};
  }
  // The fourth character is the separator, so a bare "250" is refused while "250 " passes with
  // empty text.
  if (line.size() < 4 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
    return fail("control reply line does not start with a three-digit code");
  if (line[0] < '2' || line[0] > '6') return fail("control reply code " + line.substr(0, 3) + " is out of range");
  const char sep = line[3];
  if (sep != ' ' && sep != '-' && sep != '+') return fail("control reply line has no separator after its code");
  const int code = std::stoi(line.substr(0, 3));
  if (!current_.lines.empty() && current_.code != code)
    return fail("control reply changes its code from " + std::to_string(current_.code) + " to " + std::to_string(code));
  if (current_.lines.size() >= kMaxReplyLines) return fail("control reply has too many lines");
  current_.code = code;
  current_.lines.push_back(ReplyLine{code, sep, line.substr(4), std::nullopt});
  // '+' opens a data block for the line just added, '-' means more lines follow, and a space
  // completes the reply.
  if (sep == '+') {
    in_data_ = true;
    data_.clear();
    data_lines_ = 0;
  } else if (sep == ' ') {
    ready_.push_back(std::move(current_));
    current_ = Reply{};
    current_bytes_ = 0;
  }
  return {};
}

std::optional<Reply> ReplyReader::next() {
  if (ready_.empty()) return std::nullopt;
  Reply r = std::move(ready_.front());
  ready_.pop_front();
  return r;
}

// Returns the decoded text and how many input characters it took, both quotes included, so callers
// can continue after it: "a\n" written with its quotes takes 5.
Result<std::pair<std::string, std::size_t>> unquote(std::string_view text) {
  if (text.empty() || text[0] != '"') return fail("quoted string expected");
  std::string out;
  std::size_t i = 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') return std::pair{out, i + 1};
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash as the last character has nothing to escape and ends as an unterminated string.
    if (i + 1 >= text.size()) break;
    char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\': case '"': case '\'': out.push_back(e); break;
      case 'x': {
        if (i + 2 > text.size()) return fail("bad \\x escape in quoted string");
        int v = 0;
        for (int k = 0; k < 2; ++k) {
          char h = text[i + k];
          int d = is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
          if (d < 0) return fail("bad \\x escape in quoted string");
          v = v * 16 + d;
        }
        out.push_back(static_cast<char>(v));
        i += 2;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          // Takes up to two more octal digits: \101 is 65, the letter A, while \400 is 256 and
          // does not fit a byte.
          for (int k = 0; k < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k, ++i) v = v * 8 + (text[i] - '0');
          if (v > 255) return fail("bad octal escape in quoted string");
          out.push_back(static_cast<char>(v));
        } else {
          return fail(std::string("unknown escape \\") + e + " in quoted string");
        }
    }
  }
  return fail("unterminated quoted string");
}

std::string quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up pass through unchanged; as negative values they would count as
  // control characters and index hex out of range.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Always two digits, as unquote expects: 0x1b becomes \x1b.
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

Result<Args> parse_args(std::string_view text) {
  Args args;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t key_end = i;
    while (key_end < text.size() && is_key_char(text[key_end])) ++key_end;
    // A key needs at least one key character directly followed by '='. Text such as "=x" or "$A=x"
    // therefore falls through and becomes a plain word.
    if (key_end > i && key_end < text.size() && text[key_end] == '=') {
      std::string key(text.substr(i, key_end - i));
      std::size_t v = key_end + 1;
      std::string value;
      if (v < text.size() && text[v] == '"') {
        auto q = unquote(text.substr(v));
        if (!q) return std::unexpected(q.error());
        value = std::move(q->first);
        // The count is relative to the opening quote, so this lands just past the closing one.
        v += q->second;
        if (v < text.size() && text[v] != ' ') return fail("control argument " + key + " has text after its quoted value");
      } else {
        std::size_t end = text.find(' ', v);
        if (end == std::string_view::npos) end = text.size();
        value = std::string(text.substr(v, end - v));
        if (value.find('"') != std::string::npos) return fail("control argument " + key + " has a stray quote");
        v = end;
      }
      if (args.values.contains(key)) return fail("control argument " + key + " is given twice");
      args.values.emplace(std::move(key), std::move(value));
      i = v;
      continue;
    }
    if (text[i] == '"') {
      auto q = unquote(text.substr(i));
      if (!q) return std::unexpected(q.error());
      args.words.push_back(std::move(q->first));
      i += q->second;
      continue;
    }
    std::size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    args.words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return args;
}

// Held by shared_ptr from both the client and the reader thread; the descriptor is closed when the
// last of them lets go, so its number cannot be reused under a running recv. Where both locks are
// taken, command_mutex comes first.
struct ControlClient::Core {
  explicit Core(int f) : fd(f) {}
  ~Core() { ::close(fd); }
  int fd;
  std::mutex command_mutex;  // one command in flight at a time
  std::mutex mutex;
  std::condition_variable reply_ready;
  std::deque<Reply> replies;
  std::optional<Error> failure;
  EventHandler on_event;
  std::function<void(const Error&)> on_close;
  std::atomic<bool> closed{false};
};

ControlClient::ControlClient(int fd) : core_(std::make_shared<Core>(fd)) {
  // Captures the core and not the client, so the loop can outlive the client when a handler
  // destroys it.
  reader_ = std::thread([core = core_] { read_loop(core); });
}

ControlClient::~ControlClient() {
  close();
  // A thread cannot join itself. Otherwise the join waits for a handler that is still running.
  if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();  // released from one of our handlers
  else if (reader_.joinable()) reader_.join();
}

bool ControlClient::is_closed() const noexcept { return core_->closed.load(); }

// Shutting down wakes the blocked recv, which ends read_loop; the descriptor itself stays open
// until the Core goes.
void ControlClient::close() { ::shutdown(core_->fd, SHUT_RDWR); }

void ControlClient::set_event_handler(EventHandler handler) {
  std::lock_guard lock(core_->mutex);
  core_->on_event = std::move(handler);
}

// The handler is picked up once, as the loop ends, so it must be set before then to be called.
void ControlClient::set_close_handler(std::function<void(const Error&)> handler) {
  std::lock_guard lock(core_->mutex);
  core_->on_close = std::move(handler);
}

void ControlClient::read_loop(const std::shared_ptr<Core>& core) {
  ReplyReader reader;
  char buf[16384];
  Error end("control connection closed");
  for (;;) {
    ssize_t n = ::recv(core->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      end = Error::from_errno(errno);
      break;
    }
    if (n == 0) break;
    if (auto r = reader.feed(std::string_view(buf, static_cast<std::size_t>(n))); !r) {
      end = r.error();
      break;
    }
    while (auto reply = reader.next()) {
      if (reply->is_event()) {
        EventHandler handler;
        {
          std::lock_guard lock(core->mutex);
          // Copied under the lock and called without it, so a handler may replace itself. It must
          // not send a command: the reply would have to be read by this same, waiting thread.
          handler = core->on_event;
        }
        if (handler) handler(*reply);
        continue;
      }
      std::lock_guard lock(core->mutex);
      core->replies.push_back(std::move(*reply));
      core->reply_ready.notify_all();
    }
  }
  std::function<void(const Error&)> on_close;
  {
    std::lock_guard lock(core->mutex);
    // Set under the mutex that raw_command waits with, so a waiting command cannot miss the
    // wakeup.
    core->failure = end;
    core->closed.store(true);
    on_close = core->on_close;
    core->reply_ready.notify_all();
  }
  ::shutdown(core->fd, SHUT_RDWR);
  if (on_close) on_close(end);
}

Result<Reply> ControlClient::raw_command(std::string_view line) {
  // A line break inside would make two commands out of one, and later replies would be matched to
  // the wrong caller.
  if (line.find_first_of("\r\n") != std::string_view::npos || line.find('\0') != std::string_view::npos)
    return fail("control command contains a line break");
  // Replies carry no identifier and are matched by order alone, so this is held until the answer
  // is in.
  std::lock_guard one(core_->command_mutex);
  {
    std::lock_guard lock(core_->mutex);
    if (core_->failure) return std::unexpected(*core_->failure);
  }
  std::string wire(line);
  wire += "\r\n";
  std::size_t done = 0;
  while (done < wire.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
    // could end the process.
    ssize_t n = ::send(core_->fd, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(Error::from_errno(n < 0 ? errno : EPIPE));
    done += static_cast<std::size_t>(n);
  }
  std::unique_lock lock(core_->mutex);
  core_->reply_ready.wait(lock, [&] { return !core_->replies.empty() || core_->failure.has_value(); });
  // The queue is checked before the failure, so an answer queued just before the connection ended
  // is still returned.
  if (core_->replies.empty()) return std::unexpected(*core_->failure);
  Reply reply = std::move(core_->replies.front());
  core_->replies.pop_front();
  return reply;
}

Result<Reply> ControlClient::command(std::string_view line) {
  auto reply = raw_command(line);
  if (!reply) return reply;
  // Only 2xx counts as success: 250 / 100 is 2, 552 / 100 is 5. Callers that need to see other
  // codes use raw_command.
  if (reply->code / 100 != 2) {
    // Just the first word goes into the error, which keeps the command's arguments out of it.
    std::string verb(line.substr(0, line.find(' ')));
    return fail("tor refused " + verb + ": " + std::to_string(reply->code) + " " + reply->status_text());
  }
  return reply;
}

}  // namespace tor_core::control
