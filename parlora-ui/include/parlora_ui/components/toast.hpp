#pragma once
// One transient notification at a time near the top of the window, gone
// after 4000 ms, with an optional action that bumps a retry counter.
#include <cstdint>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace parlora_ui::components {

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Error = 2 };

struct ToastMessage {
  std::string text;
  std::optional<std::string> action_label;
  ToastKind kind = ToastKind::Info;
  friend bool operator==(const ToastMessage&, const ToastMessage&) = default;
};

inline constexpr std::int64_t kToastMs = 4000;

class ToastController {
 public:
  ToastController() = default;
  ToastController(ui_runtime::Signal<std::optional<ToastMessage>> current, ui_runtime::Signal<std::uint32_t> retry)
      : current_(current), retry_(retry) {}
  // Replaces the current toast at once; nothing queues.
  void show(ToastMessage message) const { current_.set(std::move(message)); }
  // The retry counter; subscribes the caller, which runs again on a retry.
  std::uint32_t retry_tick() const { return retry_.read(); }
  ui_runtime::Signal<std::optional<ToastMessage>> current() const { return current_; }
  ui_runtime::Signal<std::uint32_t> retry() const { return retry_; }
  friend bool operator==(const ToastController&, const ToastController&) = default;

 private:
  ui_runtime::Signal<std::optional<ToastMessage>> current_;
  ui_runtime::Signal<std::uint32_t> retry_;
};

ToastController use_toast();

struct ToastHostProps {
  ui_runtime::Element children;
  friend bool operator==(const ToastHostProps&, const ToastHostProps&) = default;
};
ui_runtime::Element ToastHost(const ToastHostProps& props);

struct ToastProps {
  ToastMessage message;
  ui_runtime::Callback<void()> on_dismiss;
  std::optional<ui_runtime::Callback<void()>> on_action;
  friend bool operator==(const ToastProps&, const ToastProps&) = default;
};
ui_runtime::Element Toast(const ToastProps& props);

}  // namespace parlora_ui::components
