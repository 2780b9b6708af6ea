#pragma once
// Page queries: scripts run in the page as asynchronous functions whose
// outcome and streamed values come back as "query" script messages.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "webview_host/edits.hpp"

namespace webview_host {

struct DesktopService;

// Evaluates scripts in one window's page. `done` runs later on the interface
// thread with nothing on success or the web view's error when it refused.
class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  virtual void evaluate(std::string script, std::function<void(std::optional<std::string> error)> done) = 0;
  // Runs `body` as a function whose parameter `text` holds `text`, in order
  // with `evaluate`. The text reaches the page as a value, never as script
  // source, which the page would scan and keep as a text of its own (a
  // value of megabytes, a file's contents, costs milliseconds that way).
  // By default it is written into a script as a literal.
  virtual void call_with_text(std::string body, std::string text,
                              std::function<void(std::optional<std::string> error)> done);
};

struct QueryError {
  enum class Kind { Recv, Send, Deserialize, Finished };
  Kind kind = Kind::Recv;
  std::string text;

  static QueryError recv(std::string t) { return {Kind::Recv, std::move(t)}; }
  static QueryError send(std::string t) { return {Kind::Send, std::move(t)}; }
  static QueryError deserialize(std::string t) { return {Kind::Deserialize, std::move(t)}; }
  static QueryError finished() { return {Kind::Finished, {}}; }
  std::string message() const;
  bool operator==(const QueryError&) const = default;
};

// The "params" of a "query" message.
struct QueryResult {
  enum class Method { Return, ReturnError, Send, Drop };
  std::uint64_t id = 0;
  Method method = Method::Return;
  support::Json data;  // null for "drop" and for "return" without data
};
// Strict reader: an object with "id" (unsigned integer) and "data" (an object
// tagged by "method"); nothing when it does not fit.
std::optional<QueryResult> read_query_result(support::Json params);

namespace detail {
struct ValueChannel {
  std::deque<support::Json> values;
  bool closed = false;
  Waker waker;
};
struct ResultChannel {
  std::optional<std::expected<support::Json, std::string>> outcome;
  bool sender_gone = false;
  Waker waker;
};
}  // namespace detail

template <typename T>
using Poll = std::optional<T>;  // empty while pending

class Query {
 public:
  Query() = default;
  std::uint64_t id() const { return id_; }
  // Pushes a value to the running script.
  std::expected<void, QueryError> send(const support::Json& value) const;
  // The outcome; `Finished` once an earlier poll delivered it.
  Poll<std::expected<support::Json, QueryError>> poll_result(const Waker& waker);
  // The outcome polled in place: after delivery, Recv "oneshot canceled".
  Poll<std::expected<support::Json, QueryError>> poll_result_in_place(const Waker& waker);
  // The next streamed value; Recv "Receive channel closed" once closed and empty.
  Poll<std::expected<support::Json, QueryError>> poll_recv(const Waker& waker);

 private:
  friend class QueryEngine;
  std::weak_ptr<DesktopService> desktop_;
  std::shared_ptr<detail::ValueChannel> values_;
  std::shared_ptr<detail::ResultChannel> result_;
  std::uint64_t id_ = 0;
  bool taken_ = false;
};

class QueryEngine {
 public:
  QueryEngine();
  // Opens a query whose body is `script` and evaluates it in the page.
  Query new_query(std::string_view script, const std::shared_ptr<DesktopService>& desktop);
  // Applies one "query" message of the page.
  void send(QueryResult result);
  // Keeps `owner` alive in the query's slot until the page drops the query.
  void set_owner(std::uint64_t id, std::shared_ptr<void> owner);
  // Fails every open query with Recv and the text, and frees its slot (the
  // page that held them is gone).
  void fail_all(const std::string& text);
  std::size_t open_count() const;

 private:
  struct Entry {
    std::shared_ptr<detail::ValueChannel> values;
    std::shared_ptr<detail::ResultChannel> result;  // empty once used
    std::shared_ptr<void> owner;
    std::uint64_t generation = 0;
  };
  struct Table {
    std::vector<std::optional<Entry>> slots;
    std::vector<std::uint64_t> free;  // most recently freed last
    std::uint64_t generation = 0;
  };
  static void free_slot(Table& t, std::uint64_t id, const std::optional<std::string>& failure);
  std::shared_ptr<Table> table_;
};

// The script that runs `body` as the query `id` in the page.
std::string query_script(std::uint64_t id, std::string_view body);
// A double-quoted script literal that reads back as exactly `text`.
std::string js_string_literal(std::string_view text);

}  // namespace webview_host
