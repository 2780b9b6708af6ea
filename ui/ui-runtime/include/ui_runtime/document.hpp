#pragma once
// The page outside the components' own markup: scripts evaluated in the page
// (one reply, a stream, or fire-and-forget), the window title and head
// elements. The host provides a `std::shared_ptr<Document>` as a root
// context; components use the free functions below.
//
// A script runs as the body of an async function whose one parameter,
// `uihost`, is the page-side channel: `uihost.send(v)` streams a value to the
// host, `await uihost.recv()` takes one the host sent, and the function's
// return value is the result.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "ui_runtime/reactive.hpp"
#include "ui_runtime/task.hpp"

namespace ui_runtime {

struct EvalError {
  std::string message;
};

template <typename T>
using EvalResult = std::expected<T, EvalError>;

// The host's side of one running script.
class EvaluatorBackend {
 public:
  virtual ~EvaluatorBackend() = default;
  virtual EvalResult<void> send(const support::Json& value) = 0;
  // The next value the script sent.
  virtual Task<EvalResult<support::Json>> recv() = 0;
  // The script's result (once; later calls fail).
  virtual Task<EvalResult<support::Json>> join() = 0;
};

// A handle on one running script. Dropping it does not stop the script.
class Evaluator {
 public:
  explicit Evaluator(std::shared_ptr<EvaluatorBackend> b) : b_(std::move(b)) {}
  EvalResult<void> send(const support::Json& value) const { return b_->send(value); }
  Task<EvalResult<support::Json>> recv() const { return b_->recv(); }
  Task<EvalResult<support::Json>> join() const { return b_->join(); }

 private:
  std::shared_ptr<EvaluatorBackend> b_;
};

class Document {
 public:
  virtual ~Document() = default;
  // Starts `script` in the page before it returns.
  virtual Evaluator eval(std::string script) = 0;
  virtual void set_title(std::string title) = 0;
  // Adds an element to the page head. The default evaluates
  // head_element_script and drops the handle.
  virtual void create_head_element(std::string tag, std::vector<std::pair<std::string, std::string>> attributes,
                                   std::optional<std::string> contents);
};

// A JavaScript string literal that reads back as exactly `s`: JSON's
// escapes, with U+2028, U+2029 and "<" escaped as well.
std::string js_string_literal(std::string_view s);
// The same literal appended to `out` (a script being built copies a long
// text once).
void append_js_string_literal(std::string& out, std::string_view s);
// The script that adds one head element.
std::string head_element_script(std::string_view tag,
                                const std::vector<std::pair<std::string, std::string>>& attributes,
                                const std::optional<std::string>& contents);

// An evaluator whose every operation fails with `message` (no document, a
// closed window).
Evaluator failed_evaluator(std::string message);

// ---- for components (they use the Document root context) ----

Evaluator eval(std::string script);
void set_title(std::string title);

using HeadAttributes = std::vector<std::pair<std::string, std::string>>;
// Hooks: each adds its element once, after the calling component is mounted.
void use_head_meta(HeadAttributes attributes);
void use_head_link(HeadAttributes attributes);
void use_head_style(std::string css, HeadAttributes attributes = {});
void use_head_script(std::string js, HeadAttributes attributes = {});

}  // namespace ui_runtime
