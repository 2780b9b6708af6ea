#include "webview_host/element.hpp"

#include "support/record.hpp"
#include "webview_host/desktop_context.hpp"

namespace webview_host {

std::string ElementError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, error);
}

namespace {

ElementError deserialize_error(const support::Json& v, std::string_view expected) {
  return ElementError{QueryError::deserialize("invalid type: " + support::describe_found(v) + ", expected " +
                                              std::string(expected))};
}

std::expected<Pair, ElementError> read_pair(const support::Json& v, std::string_view expected) {
  if (v.is_null()) return std::unexpected(ElementError{DesktopQueryError{}});
  if (!v.is_array() || v.size() != 2 || !v.items()[0].is_number() || !v.items()[1].is_number()) {
    return std::unexpected(deserialize_error(v, expected));
  }
  return Pair{v.items()[0].as_float(), v.items()[1].as_float()};
}

std::expected<std::monostate, ElementError> read_done(const support::Json& v) {
  if (!v.is_bool()) return std::unexpected(deserialize_error(v, "a boolean"));
  if (!v.as_bool()) return std::unexpected(ElementError{DesktopQueryError{}});
  return std::monostate{};
}

}  // namespace

template <typename T>
ElementOp<T> DesktopElement::run(std::string script, typename ElementOp<T>::Convert convert) const {
  auto desktop = desktop_.lock();
  // Without its window an operation runs nothing and fails at once.
  if (!desktop) return ElementOp<T>(ElementError{QueryError::send("the window is closed")});
  QueryEngine engine = engine_;
  return ElementOp<T>(engine.new_query(script, desktop), std::move(convert));
}

ElementOp<Rect> DesktopElement::client_rect() const {
  const std::string n = std::to_string(id_);
  return run<Rect>("return window.interpreter.getClientRect(" + n + ");",
                   [](const support::Json& v) -> std::expected<Rect, ElementError> {
                     if (v.is_null()) return std::unexpected(ElementError{DesktopQueryError{}});
                     const support::Json* origin = v.is_object() ? v.find("origin") : nullptr;
                     const support::Json* size = v.is_object() ? v.find("size") : nullptr;
                     if (!origin || !size) return std::unexpected(deserialize_error(v, "struct Rect"));
                     auto o = read_pair(*origin, "an array of two numbers");
                     auto s = read_pair(*size, "an array of two numbers");
                     if (!o || !s || origin->is_null() || size->is_null()) {
                       return std::unexpected(deserialize_error(v, "struct Rect"));
                     }
                     return Rect{(*o)[0], (*o)[1], (*s)[0], (*s)[1]};
                   });
}

ElementOp<Pair> DesktopElement::scroll_size() const {
  const std::string n = std::to_string(id_);
  return run<Pair>("return [window.interpreter.getScrollWidth(" + n + "), window.interpreter.getScrollHeight(" + n +
                       ")]",
                   [](const support::Json& v) { return read_pair(v, "an array of two numbers"); });
}

ElementOp<Pair> DesktopElement::scroll_offset() const {
  const std::string n = std::to_string(id_);
  return run<Pair>("return [window.interpreter.getScrollLeft(" + n + "), window.interpreter.getScrollTop(" + n + ")]",
                   [](const support::Json& v) { return read_pair(v, "an array of two numbers"); });
}

ElementOp<std::monostate> DesktopElement::scroll_to(ScrollBehavior behavior) const {
  const std::string b = behavior == ScrollBehavior::Smooth ? "\"smooth\"" : "\"instant\"";
  return run<std::monostate>("return window.interpreter.scrollTo(" + std::to_string(id_) + ", " + b + ");", read_done);
}

ElementOp<std::monostate> DesktopElement::set_focus(bool focus) const {
  return run<std::monostate>(
      "return window.interpreter.setFocus(" + std::to_string(id_) + ", " + (focus ? "true" : "false") + ");", read_done);
}

}  // namespace webview_host
