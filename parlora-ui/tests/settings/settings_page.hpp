#pragma once
// The test page of the settings screens: the controls' test page plus the
// theme and data-ready contexts the application root provides.
#include <memory>

#include "kit.hpp"
#include "parlora_ui/components/settings.hpp"

namespace parlora_ui::test {

struct SettingsCtx {
  components::Theme theme_initial = components::Theme::Light;
  bool ready_initial = true;
  bool provide_ready = true;
  ui_runtime::Signal<components::Theme> theme;
  ui_runtime::Signal<bool> ready;
};

struct ContextsProps {
  std::shared_ptr<SettingsCtx> ctx;
  ui_runtime::Element children;
  friend bool operator==(const ContextsProps&, const ContextsProps&) = default;
};

inline ui_runtime::Element Contexts(const ContextsProps& p) {
  auto ctx = p.ctx;
  const auto theme = ui_runtime::use_signal_with([ctx] { return ctx->theme_initial; });
  const auto ready = ui_runtime::use_signal_with([ctx] { return ctx->ready_initial; });
  ui_runtime::provide_context(components::ThemeSignal(theme));
  if (ctx->provide_ready) ui_runtime::provide_context(components::DataReady{ready});
  ctx->theme = theme;
  ctx->ready = ready;
  return p.children;
}

// `body` rendered below the settings contexts.
inline std::shared_ptr<Env> settings_env(std::shared_ptr<SettingsCtx> ctx, std::function<ui_runtime::Element(int)> body,
                                         state::AppState initial = state::AppState::empty()) {
  return env_with(
      [ctx, body](int step) { return ui_runtime::component(Contexts, ContextsProps{ctx, body(step)}); },
      std::move(initial));
}

}  // namespace parlora_ui::test
