#include "support/encoding.hpp"
#include "webview_host/history.hpp"

#include "support/json.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/log.hpp"
#include "webview_host/protocol.hpp"

namespace webview_host {

std::string DesktopHistory::escape_js_string(const std::string& text) {
  // A text that JSON cannot carry (not UTF-8) falls back to the root route.
  if (!support::is_valid_utf8(text)) return support::quote_json_string("/");
  return support::quote_json_string(text);
}

void DesktopHistory::eval(const std::weak_ptr<DesktopService>& desktop, std::string script) {
  auto d = desktop.lock();
  if (!d || !d->scripts) return;
  d->scripts->evaluate(std::move(script), [](std::optional<std::string> error) {
    if (error) log(LogLevel::Debug, "DesktopHistory eval failed: " + *error);
  });
}

std::string DesktopHistory::popstate_hook_script() {
  return R"JS((function () {
  if (window.__uihostHistoryPopInstalled) return;
  window.__uihostHistoryPopInstalled = true;
  window.addEventListener("popstate", function () {
    let text;
    if (window.interpreter && typeof window.interpreter.serializeIpcMessage === "function") {
      text = window.interpreter.serializeIpcMessage("history_pop");
    } else {
      text = JSON.stringify({ method: "history_pop", params: {} });
    }
    if (window.ipc) window.ipc.postMessage(text);
  });
})();)JS";
}

void DesktopHistory::push(const std::string& route) {
  if (route == current_) return;
  back_.push_back(std::exchange(current_, route));
  forward_.clear();
  eval(desktop_, "window.history.pushState({}, \"\", " + escape_js_string(route) + ");");
}

void DesktopHistory::replace(const std::string& route) {
  current_ = route;
  replace_state(route);
}

void DesktopHistory::replace_state(const std::string& route) const {
  eval(desktop_, "window.history.replaceState({}, \"\", " + escape_js_string(route) + ");");
}

void DesktopHistory::go_back() {
  if (back_.empty()) return;
  forward_.push_back(std::exchange(current_, back_.back()));
  back_.pop_back();
  skip_next_pop_ = true;
  eval(desktop_, "window.history.back();");
}

void DesktopHistory::go_forward() {
  if (forward_.empty()) return;
  back_.push_back(std::exchange(current_, forward_.back()));
  forward_.pop_back();
  skip_next_pop_ = true;
  eval(desktop_, "window.history.forward();");
}

void DesktopHistory::on_popstate() {
  if (skip_next_pop_) {
    skip_next_pop_ = false;
    return;
  }
  if (back_.empty()) return;
  forward_.push_back(std::exchange(current_, back_.back()));
  back_.pop_back();
  // The updater may read the route; hold a copy so a new one set meanwhile is safe.
  if (auto updater = updater_; updater && *updater) (*updater)();
}

void DesktopHistory::set_updater(Updater updater) {
  updater_ = std::make_shared<Updater>(std::move(updater));
  if (!hook_installed_) {
    hook_installed_ = true;
    eval(desktop_, popstate_hook_script());
  }
  replace_state(current_);
}

}  // namespace webview_host
