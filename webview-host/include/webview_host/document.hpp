#pragma once
// Script evaluation in one window's page, its title and head elements.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "webview_host/query.hpp"

namespace webview_host {

// The evaluation error the host produces: the communication kind.
struct EvalError {
  std::string text;
  bool operator==(const EvalError&) const = default;
};

// One running script. Kept alive by its query's slot until the page drops it.
class DesktopEvaluator {
 public:
  explicit DesktopEvaluator(Query query) : query_(std::move(query)) {}
  std::expected<void, EvalError> send(const support::Json& value);
  Poll<std::expected<support::Json, EvalError>> poll_recv(const Waker& waker);
  Poll<std::expected<support::Json, EvalError>> poll_join(const Waker& waker);
  std::uint64_t id() const { return query_.id(); }

 private:
  Query query_;
};

class DesktopDocument {
 public:
  explicit DesktopDocument(std::weak_ptr<DesktopService> desktop) : desktop_(std::move(desktop)) {}
  // Starts the script in the page; the handle may be dropped at once.
  std::shared_ptr<DesktopEvaluator> eval(const std::string& script) const;
  void set_title(const std::string& title) const;
  // Adds a head element (after the asking scope mounted: the caller queues it).
  void create_head_element(const std::string& tag, const std::map<std::string, std::string>& attributes,
                           const std::optional<std::string>& contents) const;
  std::weak_ptr<DesktopService> desktop() const { return desktop_; }

 private:
  std::weak_ptr<DesktopService> desktop_;
};

// A script that appends one element with the attributes and text to the head.
std::string head_element_script(const std::string& tag, const std::map<std::string, std::string>& attributes,
                                const std::optional<std::string>& contents);

}  // namespace webview_host
