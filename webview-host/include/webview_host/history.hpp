#pragma once
// The router's history for one window: the route stacks live here and every
// change is mirrored into the page's own history.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace webview_host {

struct DesktopService;

class DesktopHistory {
 public:
  using Updater = std::function<void()>;
  explicit DesktopHistory(std::weak_ptr<DesktopService> desktop) : desktop_(std::move(desktop)) {}

  std::string current_route() const { return current_; }
  bool can_go_back() const { return !back_.empty(); }
  bool can_go_forward() const { return !forward_.empty(); }
  void go_back();
  void go_forward();
  void push(const std::string& route);
  void replace(const std::string& route);
  bool external(const std::string&) const { return false; }
  void set_updater(Updater updater);

  // One "popstate" the page reported.
  void on_popstate();
  void replace_state(const std::string& route) const;

  const std::vector<std::string>& back_stack() const { return back_; }
  const std::vector<std::string>& forward_stack() const { return forward_; }

  static std::string escape_js_string(const std::string& text);
  static void eval(const std::weak_ptr<DesktopService>& desktop, std::string script);
  static std::string popstate_hook_script();

 private:
  std::weak_ptr<DesktopService> desktop_;
  std::string current_ = "/";
  std::vector<std::string> back_;
  std::vector<std::string> forward_;
  std::shared_ptr<Updater> updater_;
  bool skip_next_pop_ = false;
  bool hook_installed_ = false;
};

}  // namespace webview_host
