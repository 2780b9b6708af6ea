#pragma once
// The session host's place in the tree. Until the session host is built,
// this stand-in provides its three contexts with their first values and
// renders the router, so that every screen finds what it reads.
#include <ui_runtime/element.hpp>

namespace quarn_app::gui {

struct ClientHostProps {
  friend bool operator==(const ClientHostProps&, const ClientHostProps&) = default;
};
ui_runtime::Element ClientHost(const ClientHostProps& props);

}  // namespace quarn_app::gui
