#include "parlora_ui/nav.hpp"

#include <ui_runtime/events.hpp>

namespace parlora_ui::nav {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

bool NavTarget::contains(const NavTarget& other) const {
  switch (kind_) {
    case Kind::Chats:
      if (other.kind_ == Kind::Chat || other.kind_ == Kind::ChatFiles) return true;
      break;
    case Kind::Drive:
      if (other.kind_ == Kind::DriveDetail) return true;
      break;
    case Kind::Contacts:
      if (other.kind_ == Kind::Contact || other.kind_ == Kind::ContactFiles) return true;
      break;
    case Kind::Calls:
      if (other.kind_ == Kind::Call) return true;
      break;
    case Kind::Settings:
      if (other.kind_ == Kind::SettingsPage) return true;
      break;
    default:
      break;
  }
  return *this == other;
}

bool NavTarget::is_detail() const {
  return ((0x15A6u >> static_cast<unsigned>(kind_)) & 1u) != 0;
}

Nav Nav::make(std::function<void(NavTarget)> go, std::function<std::string(const NavTarget&)> href,
              std::function<void(NavTarget)> replace) {
  Nav nav;
  nav.bridge_ = ui_runtime::store_in_root(
      Bridge{std::make_shared<std::function<void(NavTarget)>>(std::move(go)),
             std::make_shared<std::function<std::string(const NavTarget&)>>(std::move(href)),
             replace ? std::make_shared<std::function<void(NavTarget)>>(std::move(replace)) : nullptr});
  return nav;
}

void Nav::replace(NavTarget target) const {
  const auto fn = bridge_.get().replace ? bridge_.get().replace : bridge_.get().go;
  (*fn)(std::move(target));
}

void Nav::go(NavTarget target) const {
  // A reference of its own: the host may replace the bridge while it runs.
  const auto fn = bridge_.get().go;
  (*fn)(std::move(target));
}

std::string Nav::href(const NavTarget& target) const {
  const auto fn = bridge_.get().href;
  return (*fn)(target);
}

Nav use_nav() { return ui_runtime::use_context<Nav>(); }

Element NavLink(const NavLinkProps& p) {
  const Nav nav = use_nav();
  Element a = h("a");
  a.attr("href", nav.href(p.target)).cls(p.cls);
  if (p.title) a.attr("title", *p.title);
  a.on("click", [nav, target = p.target](Event& e) {
    const ui_runtime::MouseData m = e.mouse();
    const bool modifier = m.modifiers.alt || m.modifiers.ctrl || m.modifiers.meta || m.modifiers.shift;
    if (modifier || m.button != 0) return;  // leave it to the web view's own link handling
    e.prevent_default();
    nav.go(target);
  });
  a.child(p.children);
  return a;
}

}  // namespace parlora_ui::nav
