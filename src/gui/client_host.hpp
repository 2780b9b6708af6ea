#pragma once
// The session host: between the root component and every screen. It owns
// the session state, provides the client context and the two dialog
// contexts, and renders the "Connect" dialog until a login succeeds, the
// global dialogs (each with its own error line) and the router.
#include <ui_runtime/element.hpp>

namespace quarn_app::gui {

struct ClientHostProps {
  friend bool operator==(const ClientHostProps&, const ClientHostProps&) = default;
};
ui_runtime::Element ClientHost(const ClientHostProps& props);

}  // namespace quarn_app::gui
