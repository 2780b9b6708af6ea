#include "webview_host/document.hpp"

#include <gtk/gtk.h>

#include "webview_host/desktop_context.hpp"

namespace webview_host {

namespace {

template <typename T>
Poll<std::expected<T, EvalError>> to_eval(Poll<std::expected<T, QueryError>> r) {
  if (!r) return std::nullopt;
  if (*r) return std::expected<T, EvalError>(std::move(**r));
  return std::expected<T, EvalError>(std::unexpected(EvalError{r->error().message()}));
}

}  // namespace

std::expected<void, EvalError> DesktopEvaluator::send(const support::Json& value) {
  auto r = query_.send(value);
  if (!r) return std::unexpected(EvalError{r.error().message()});
  return {};
}

Poll<std::expected<support::Json, EvalError>> DesktopEvaluator::poll_recv(const Waker& waker) {
  return to_eval(query_.poll_recv(waker));
}

Poll<std::expected<support::Json, EvalError>> DesktopEvaluator::poll_join(const Waker& waker) {
  return to_eval(query_.poll_result_in_place(waker));
}

std::shared_ptr<DesktopEvaluator> DesktopDocument::eval(const std::string& script) const {
  auto desktop = desktop_.lock();
  if (!desktop) {
    // Every operation of this evaluator fails with the communication error.
    QueryEngine detached;
    return std::make_shared<DesktopEvaluator>(detached.new_query(script, nullptr));
  }
  auto evaluator = std::make_shared<DesktopEvaluator>(desktop->query.new_query(script, desktop));
  desktop->query.set_owner(evaluator->id(), evaluator);
  return evaluator;
}

void DesktopDocument::set_title(const std::string& title) const {
  auto desktop = desktop_.lock();
  if (desktop && desktop->window) gtk_window_set_title(desktop->window, title.c_str());
}

std::string head_element_script(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                const std::optional<std::string>& contents) {
  std::string s = "const element = document.createElement(" + js_string_literal(tag) + ");\n";
  for (const auto& [k, v] : attributes) {
    s += "element.setAttribute(" + js_string_literal(k) + ", " + js_string_literal(v) + ");\n";
  }
  if (contents) s += "element.textContent = " + js_string_literal(*contents) + ";\n";
  s += "document.head.appendChild(element);";
  return s;
}

void DesktopDocument::create_head_element(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                          const std::optional<std::string>& contents) const {
  eval(head_element_script(tag, attributes, contents));
}

}  // namespace webview_host
