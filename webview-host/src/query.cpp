/*
 * Runs scripts in the page as queries and carries their values and results back to the host.
 * QueryEngine::new_query takes a slot, wraps the script with its id and evaluates it; the page
 * answers with messages, which read_query_result parses and QueryEngine::send delivers to the
 * slot's channels. Query is the receiving end and shares those two channels with the slot: a poll
 * either takes what has arrived or leaves a waker for the next delivery to call. A slot stays
 * taken until the page drops it or a failure frees it.
 */
#include "webview_host/query.hpp"

#include <utility>

#include "support/record.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/log.hpp"

namespace webview_host {

std::string QueryError::message() const {
  switch (kind) {
    case Kind::Recv: return "Error receiving query result: " + text;
    case Kind::Send: return "Error sending message to query: " + text;
    case Kind::Deserialize: return "Error deserializing query result: " + text;
    case Kind::Finished: return "Query has already been resolved";
  }
  return text;
}

// A shape that does not fit gives nullopt. "return" may come without data: a script with no return
// value yields undefined, and JSON.stringify leaves such a member out.
std::optional<QueryResult> read_query_result(support::Json params) {
  if (!params.is_object()) return std::nullopt;
  QueryResult out;
  // The values are taken out once the records have read, not copied: a
  // streamed value may be megabytes.
  const auto present = [](const support::Json&) { return support::ReadResult{}; };
  if (!support::read_record(params, "struct QueryResult",
                            {support::required("id", out.id),
                             support::custom("data", support::Presence::Required, present)})) {
    return std::nullopt;
  }
  support::Json& data = *params.find("data");
  if (!data.is_object()) return std::nullopt;
  std::string method;
  if (!support::read_record(data, "enum QueryResultData",
                            {support::required("method", method),
                             support::custom("data", support::Presence::Optional, present)})) {
    return std::nullopt;
  }
  // An explicit null reads as no value; "return_error" and "send" require
  // the member itself.
  support::Json* value = data.find("data");
  const bool has_data = value != nullptr;
  if (method == "return") {
    out.method = QueryResult::Method::Return;
  } else if (method == "return_error") {
    if (!has_data) return std::nullopt;
    out.method = QueryResult::Method::ReturnError;
  } else if (method == "send") {
    if (!has_data) return std::nullopt;
    out.method = QueryResult::Method::Send;
  } else if (method == "drop") {
    out.method = QueryResult::Method::Drop;
  } else {
    return std::nullopt;
  }
  if (value != nullptr) out.data = std::move(*value);
  return out;
}

std::string js_string_literal(std::string_view text) { return support::quote_json_string(text); }

// body becomes a JavaScript function with text as its argument. text goes in as a string literal,
// so it is not parsed as code, and the newline after body keeps a trailing // comment from
// swallowing the closing bracket.
void ScriptRunner::call_with_text(std::string body, std::string text,
                                  std::function<void(std::optional<std::string> error)> done) {
  evaluate("(function (text) {\n" + body + "\n})(" + js_string_literal(text) + ");", std::move(done));
}

// Wraps body so that its outcome is posted back under id. The body is compiled at run time from a
// string, so a syntax error lands in the catch as "Invalid JS", while an error during the run
// rejects the promise and is reported as "Error running JS". Being an async function, body can use
// await.
std::string query_script(std::uint64_t id, std::string_view body) {
  const std::string n = std::to_string(id);
  std::string s;
  s += "(function () {\n";
  s += "  const uihost = window.createQuery(" + n + ");\n";
  s += "  const report = (text) => window.ipc.postMessage(JSON.stringify({\"method\": \"query\", \"params\": {\"id\": " +
       n + ", \"data\": {\"data\": text, \"method\": \"return_error\"}}}));\n";
  s += "  try {\n";
  s += "    const AsyncFunction = async function () {}.constructor;\n";
  s += "    const body = new AsyncFunction(\"uihost\", " + js_string_literal(body) + ");\n";
  s += "    body(uihost).then((result) => {\n";
  s += "      window.ipc.postMessage(JSON.stringify({\"method\": \"query\", \"params\": {\"id\": " + n +
       ", \"data\": {\"data\": result, \"method\": \"return\"}}}));\n";
  s += "    }, (err) => { report(\"Error running JS: \" + err); });\n";
  s += "  } catch (error) {\n";
  s += "    report(\"Invalid JS: \" + error);\n";
  s += "  }\n";
  s += "})();";
  return s;
}

// ---- Query ----

std::expected<void, QueryError> Query::send(const support::Json& value) const {
  auto desktop = desktop_.lock();
  if (!desktop || !desktop->scripts) return std::unexpected(QueryError::finished());
  // Success means the script was handed over; a failure in the page arrives later and is just
  // logged.
  desktop->scripts->call_with_text("window.getQuery(" + std::to_string(id_) + ").hostSend(JSON.parse(text));",
                                   value.dump(), [](std::optional<std::string> error) {
                                     if (error) log(LogLevel::Warn, "Error sending message to query: " + *error);
                                   });
  return {};
}

Poll<std::expected<support::Json, QueryError>> Query::poll_result(const Waker& waker) {
  // A result can be taken once; after that this reports Finished, where the in-place poll reports
  // a receive error.
  if (taken_ || !result_) return std::expected<support::Json, QueryError>(std::unexpected(QueryError::finished()));
  auto r = poll_result_in_place(waker);
  if (r) taken_ = true;
  return r;
}

Poll<std::expected<support::Json, QueryError>> Query::poll_result_in_place(const Waker& waker) {
  using R = std::expected<support::Json, QueryError>;
  if (!result_) return R(std::unexpected(QueryError::recv("oneshot canceled")));
  if (result_->outcome) {
    // The outcome is moved out before reset, which may free the channel it lives in.
    auto outcome = std::move(*result_->outcome);
    result_.reset();
    if (outcome) return R(std::move(*outcome));
    return R(std::unexpected(QueryError::recv(std::move(outcome.error()))));
  }
  if (result_->sender_gone) {
    result_.reset();
    return R(std::unexpected(QueryError::recv("oneshot canceled")));
  }
  result_->waker = waker;
  return std::nullopt;
}

Poll<std::expected<support::Json, QueryError>> Query::poll_recv(const Waker& waker) {
  using R = std::expected<support::Json, QueryError>;
  if (!values_) return R(std::unexpected(QueryError::recv("Receive channel closed")));
  // Queued values go out in order before closed is looked at, so values sent ahead of a drop are
  // still read.
  if (!values_->values.empty()) {
    support::Json v = std::move(values_->values.front());
    values_->values.pop_front();
    return R(std::move(v));
  }
  if (values_->closed) return R(std::unexpected(QueryError::recv("Receive channel closed")));
  values_->waker = waker;
  return std::nullopt;
}

// ---- QueryEngine ----

QueryEngine::QueryEngine() : table_(std::make_shared<Table>()) {}

namespace {

// The waker is cleared before it is called, so the code it runs can poll again and register a new
// one.
void wake(Waker& w) {
  if (w) {
    Waker copy = std::exchange(w, {});
    copy();
  }
}

}  // namespace

Query QueryEngine::new_query(std::string_view script, const std::shared_ptr<DesktopService>& desktop) {
  Query q;
  q.desktop_ = desktop;
  q.values_ = std::make_shared<detail::ValueChannel>();
  q.result_ = std::make_shared<detail::ResultChannel>();
  Entry entry{q.values_, q.result_, nullptr, ++table_->generation};
  std::uint64_t id;
  if (!table_->free.empty()) {
    id = table_->free.back();
    table_->free.pop_back();
    table_->slots[id] = std::move(entry);
  } else {
    id = table_->slots.size();
    table_->slots.push_back(std::move(entry));
  }
  q.id_ = id;
  // Ids are reused, so the callback carries the generation too. If the script of generation 7
  // fails after its slot went to generation 9, the numbers differ and the newer query is left
  // alone.
  const std::uint64_t generation = table_->generation;
  std::weak_ptr<Table> weak = table_;
  // With no window the slot is freed at once, and the returned query holds the failure for its
  // first poll.
  if (!desktop || !desktop->scripts) {
    free_slot(*table_, id, std::string("the window is closed"));
    return q;
  }
  desktop->scripts->evaluate(query_script(id, script), [weak, id, generation](std::optional<std::string> error) {
    if (!error) return;
    log(LogLevel::Warn, "Query error: " + *error);
    // The page never saw this query: nothing would ever answer it.
    auto table = weak.lock();
    if (!table || id >= table->slots.size() || !table->slots[id] || table->slots[id]->generation != generation) {
      return;
    }
    free_slot(*table, id, *error);
  });
  return q;
}

// The slot must be occupied. It is emptied and its id given back before a waker runs, so a waker
// that opens another query finds the table consistent. The owner is released last.
void QueryEngine::free_slot(Table& t, std::uint64_t id, const std::optional<std::string>& failure) {
  Entry entry = std::move(*t.slots[id]);
  t.slots[id].reset();
  t.free.push_back(id);
  if (entry.values) {
    entry.values->closed = true;
    wake(entry.values->waker);
  }
  if (entry.result) {
    if (failure) {
      entry.result->outcome = std::unexpected(*failure);
    } else {
      entry.result->sender_gone = true;
    }
    wake(entry.result->waker);
  }
  entry.owner.reset();
}

void QueryEngine::send(QueryResult result) {
  Table& t = *table_;
  if (result.id >= t.slots.size() || !t.slots[result.id]) return;
  Entry& e = *t.slots[result.id];
  switch (result.method) {
    case QueryResult::Method::Return:
    case QueryResult::Method::ReturnError: {
      // Moving the sender out makes the first answer final: a second return or a later failure
      // finds none. The slot itself stays taken.
      auto sender = std::move(e.result);
      if (!sender) return;
      if (result.method == QueryResult::Method::Return) {
        sender->outcome = std::move(result.data);
      } else {
        sender->outcome = std::unexpected(result.data.dump());
      }
      wake(sender->waker);
      return;
    }
    case QueryResult::Method::Send:
      // The slot holds one reference itself, so a count above one means a reader still exists;
      // otherwise the value is discarded.
      if (e.values.use_count() > 1) {
        e.values->values.push_back(std::move(result.data));
        wake(e.values->waker);
      }
      return;
    case QueryResult::Method::Drop:
      free_slot(t, result.id, std::nullopt);
      return;
  }
}

void QueryEngine::set_owner(std::uint64_t id, std::shared_ptr<void> owner) {
  if (id < table_->slots.size() && table_->slots[id]) table_->slots[id]->owner = std::move(owner);
}

void QueryEngine::fail_all(const std::string& text) {
  // The size is read again on each pass because a woken reader may add slots.
  for (std::uint64_t id = 0; id < table_->slots.size(); ++id) {
    if (table_->slots[id]) free_slot(*table_, id, text);
  }
}

std::size_t QueryEngine::open_count() const {
  std::size_t n = 0;
  for (const auto& s : table_->slots) n += s.has_value();
  return n;
}

}  // namespace webview_host
