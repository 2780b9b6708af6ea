#pragma once
// The handle on one mounted element of the page and its five operations,
// each one page query with a fixed script.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "webview_host/query.hpp"

namespace webview_host {

struct DesktopQueryError {
  std::string message() const { return "Failed to query the element"; }
  bool operator==(const DesktopQueryError&) const = default;
};

// An element operation's failure: the query's error or FailedToQuery.
struct ElementError {
  std::variant<QueryError, DesktopQueryError> error;
  std::string message() const;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
using Pair = std::array<double, 2>;

// A pending element operation: the script already runs; polling reads its answer.
template <typename T>
class ElementOp {
 public:
  using Convert = std::function<std::expected<T, ElementError>(const support::Json&)>;
  ElementOp(Query query, Convert convert) : query_(std::move(query)), convert_(std::move(convert)) {}
  explicit ElementOp(ElementError failed) : failed_(std::move(failed)) {}
  Poll<std::expected<T, ElementError>> poll(const Waker& waker) {
    using Out = std::expected<T, ElementError>;
    if (failed_) return Out(std::unexpect, *failed_);
    auto r = query_.poll_result(waker);
    if (!r) return std::nullopt;
    if (!*r) return Out(std::unexpect, ElementError{std::move(r->error())});
    return convert_(**r);
  }

 private:
  Query query_;
  Convert convert_;
  std::optional<ElementError> failed_;
};

enum class ScrollBehavior { Instant, Smooth };

class DesktopElement {
 public:
  DesktopElement(std::uint64_t id, std::weak_ptr<DesktopService> desktop, QueryEngine engine)
      : id_(id), desktop_(std::move(desktop)), engine_(std::move(engine)) {}
  std::uint64_t id() const { return id_; }
  const std::weak_ptr<DesktopService>& desktop() const { return desktop_; }
  ElementOp<Rect> client_rect() const;
  ElementOp<Pair> scroll_size() const;
  ElementOp<Pair> scroll_offset() const;
  ElementOp<std::monostate> scroll_to(ScrollBehavior behavior) const;
  ElementOp<std::monostate> set_focus(bool focus) const;

 private:
  template <typename T>
  ElementOp<T> run(std::string script, typename ElementOp<T>::Convert convert) const;
  std::uint64_t id_;
  std::weak_ptr<DesktopService> desktop_;
  QueryEngine engine_;
};

}  // namespace webview_host
