#pragma once
// Navigation requests. The library has no router: a screen names a target
// and the host's two callables (go, href) turn it into a route.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/data/settings.hpp"

namespace parlora_ui::nav {

class NavTarget {
 public:
  enum class Kind : std::uint8_t {
    Chats,
    Chat,
    ChatFiles,
    LocalAi,
    Drive,
    DriveDetail,
    Contacts,
    Contact,
    ContactFiles,
    Calls,
    Call,
    Settings,
    SettingsPage,
    ActiveCall,
  };
  using SettingsSection = data::settings::SettingsSection;

  static NavTarget Chats() { return NavTarget(Kind::Chats); }
  static NavTarget Chat(std::uint64_t chat_id) { return NavTarget(Kind::Chat, chat_id); }
  static NavTarget ChatFiles(std::uint64_t chat_id) { return NavTarget(Kind::ChatFiles, chat_id); }
  static NavTarget LocalAi() { return NavTarget(Kind::LocalAi); }
  static NavTarget Drive() { return NavTarget(Kind::Drive); }
  static NavTarget DriveDetail() { return NavTarget(Kind::DriveDetail); }
  static NavTarget Contacts() { return NavTarget(Kind::Contacts); }
  static NavTarget Contact(std::uint64_t contact_id) { return NavTarget(Kind::Contact, contact_id); }
  static NavTarget ContactFiles(std::uint64_t contact_id) { return NavTarget(Kind::ContactFiles, contact_id); }
  static NavTarget Calls() { return NavTarget(Kind::Calls); }
  static NavTarget Call(std::uint64_t call_id) { return NavTarget(Kind::Call, call_id); }
  static NavTarget Settings() { return NavTarget(Kind::Settings); }
  static NavTarget SettingsPage(SettingsSection section) {
    NavTarget t(Kind::SettingsPage);
    t.section_ = section;
    return t;
  }
  // `kind` is "voice" or "video".
  static NavTarget ActiveCall(std::uint64_t contact_id, std::string kind) {
    NavTarget t(Kind::ActiveCall, contact_id);
    t.call_kind_ = std::move(kind);
    return t;
  }

  Kind kind() const { return kind_; }
  // The chat, contact or call id, or the contact id of the active call.
  std::uint64_t id() const { return id_; }
  SettingsSection section() const { return section_; }
  const std::string& call_kind() const { return call_kind_; }

  // A section root contains itself and its members; any other target
  // contains only an equal target.
  bool contains(const NavTarget& other) const;
  // One item of a section is open (the bottom tabs hide for these).
  bool is_detail() const;

  friend bool operator==(const NavTarget&, const NavTarget&) = default;

 private:
  explicit NavTarget(Kind k, std::uint64_t id = 0) : kind_(k), id_(id) {}
  Kind kind_ = Kind::Chats;
  std::uint64_t id_ = 0;
  SettingsSection section_ = SettingsSection::Me;
  std::string call_kind_;
};

struct Bridge {
  std::shared_ptr<std::function<void(NavTarget)>> go;
  std::shared_ptr<std::function<std::string(const NavTarget&)>> href;
  // Replaces the current history entry in place of adding one; empty when
  // the host has no history (then `go` serves).
  std::shared_ptr<std::function<void(NavTarget)>> replace;
};

// A copyable handle on the host's bridge, which lives in the root scope.
class Nav {
 public:
  // Call inside a component of a running tree (the host's bridge component,
  // once); the bridge lives as long as the tree.
  static Nav make(std::function<void(NavTarget)> go, std::function<std::string(const NavTarget&)> href,
                  std::function<void(NavTarget)> replace = {});
  void go(NavTarget target) const;
  // Leaves the current route without keeping it in the history, so that
  // Back does not return to it.
  void replace(NavTarget target) const;
  std::string href(const NavTarget& target) const;
  friend bool operator==(const Nav&, const Nav&) = default;

 private:
  ui_runtime::Stored<Bridge> bridge_;
};

// The Nav the nearest ancestor provides.
Nav use_nav();

struct NavLinkProps {
  NavTarget target = NavTarget::Chats();
  std::string cls;
  std::optional<std::string> title;
  ui_runtime::Element children;
  friend bool operator==(const NavLinkProps&, const NavLinkProps&) = default;
};
ui_runtime::Element NavLink(const NavLinkProps& props);

}  // namespace parlora_ui::nav
