#pragma once
// The components the route table renders level by level: the navigation
// bridge, the application frame and the section layouts, and the thin page
// wrappers that hand the route's values to a page of the interface library.
#include <cstdint>
#include <string>
#include <vector>

#include <parlora_ui/nav.hpp>
#include <ui_runtime/element.hpp>

#include "gui/contexts.hpp"

namespace quarn_app::gui {

using parlora_ui::nav::NavTarget;

// Level 0 of every route: gives the screens their navigation handle.
struct NavBridgeProps {
  friend bool operator==(const NavBridgeProps&, const NavBridgeProps&) = default;
};
ui_runtime::Element NavBridge(const NavBridgeProps& props);

// The layouts get the current route's navigation target as their props, so
// that a route change renders them again.
struct AppShellRouteProps {
  NavTarget active = NavTarget::Chats();
  friend bool operator==(const AppShellRouteProps&, const AppShellRouteProps&) = default;
};
ui_runtime::Element AppShellRoute(const AppShellRouteProps& props);

// The target the application frame marks: the second drive target while the
// drive page shows an opened document, else the route's own.
NavTarget shell_target(const NavTarget& route_target, bool document_open);

struct ChatsLayoutRouteProps {
  NavTarget active = NavTarget::Chats();
  friend bool operator==(const ChatsLayoutRouteProps&, const ChatsLayoutRouteProps&) = default;
};
ui_runtime::Element ChatsLayoutRoute(const ChatsLayoutRouteProps& props);

struct CallsLayoutRouteProps {
  NavTarget active = NavTarget::Calls();
  friend bool operator==(const CallsLayoutRouteProps&, const CallsLayoutRouteProps&) = default;
};
ui_runtime::Element CallsLayoutRoute(const CallsLayoutRouteProps& props);

struct ContactsLayoutRouteProps {
  NavTarget active = NavTarget::Contacts();
  friend bool operator==(const ContactsLayoutRouteProps&, const ContactsLayoutRouteProps&) = default;
};
ui_runtime::Element ContactsLayoutRoute(const ContactsLayoutRouteProps& props);

struct SettingsLayoutRouteProps {
  NavTarget active = NavTarget::Settings();
  friend bool operator==(const SettingsLayoutRouteProps&, const SettingsLayoutRouteProps&) = default;
};
ui_runtime::Element SettingsLayoutRoute(const SettingsLayoutRouteProps& props);

// The two actions of the section layouts. New contact: the add-contact
// dialog opens in the mode the local-only flag chooses, whatever the mode
// held before. New group: only the new-group switch.
void open_new_contact(const ClientCtx& client, const DialogFlags& dialogs);
void open_new_group(const DialogFlags& dialogs);

// --- Pages.
struct ChatsProps {
  friend bool operator==(const ChatsProps&, const ChatsProps&) = default;
};
ui_runtime::Element Chats(const ChatsProps& props);

struct ChatFilesProps {
  std::uint64_t id = 0;
  friend bool operator==(const ChatFilesProps&, const ChatFilesProps&) = default;
};
ui_runtime::Element ChatFiles(const ChatFilesProps& props);

// The conversation of one chat (its page is in gui/chat_page).
struct ChatThreadProps {
  std::uint64_t id = 0;
  friend bool operator==(const ChatThreadProps&, const ChatThreadProps&) = default;
};
ui_runtime::Element ChatThread(const ChatThreadProps& props);

struct CallLogProps {
  friend bool operator==(const CallLogProps&, const CallLogProps&) = default;
};
ui_runtime::Element CallLog(const CallLogProps& props);

struct CallDetailsProps {
  std::uint64_t id = 0;
  friend bool operator==(const CallDetailsProps&, const CallDetailsProps&) = default;
};
ui_runtime::Element CallDetails(const CallDetailsProps& props);

struct ContactsProps {
  friend bool operator==(const ContactsProps&, const ContactsProps&) = default;
};
ui_runtime::Element Contacts(const ContactsProps& props);

struct ContactFilesProps {
  std::uint64_t id = 0;
  friend bool operator==(const ContactFilesProps&, const ContactFilesProps&) = default;
};
ui_runtime::Element ContactFiles(const ContactFilesProps& props);

struct ContactDetailsProps {
  std::uint64_t id = 0;
  friend bool operator==(const ContactDetailsProps&, const ContactDetailsProps&) = default;
};
ui_runtime::Element ContactDetails(const ContactDetailsProps& props);

struct ProfileProps {
  friend bool operator==(const ProfileProps&, const ProfileProps&) = default;
};
ui_runtime::Element Profile(const ProfileProps& props);

struct ProfileSectionProps {
  std::string section;
  friend bool operator==(const ProfileSectionProps&, const ProfileSectionProps&) = default;
};
ui_runtime::Element ProfileSection(const ProfileSectionProps& props);

struct AiChatProps {
  friend bool operator==(const AiChatProps&, const AiChatProps&) = default;
};
ui_runtime::Element AiChat(const AiChatProps& props);

struct DriveProps {
  friend bool operator==(const DriveProps&, const DriveProps&) = default;
};
ui_runtime::Element Drive(const DriveProps& props);

// The full-window page of one running call, outside the application frame.
struct ActiveCallPageProps {
  std::uint64_t contact_id = 0;
  std::string kind;
  friend bool operator==(const ActiveCallPageProps&, const ActiveCallPageProps&) = default;
};
ui_runtime::Element ActiveCallPage(const ActiveCallPageProps& props);

// The page of every address no screen has: the unmatched segments.
struct NotFoundProps {
  std::vector<std::string> route;
  friend bool operator==(const NotFoundProps&, const NotFoundProps&) = default;
};
ui_runtime::Element NotFound(const NotFoundProps& props);

// The segments joined by "/", with no "/" added before or after.
std::string joined_path(const std::vector<std::string>& segments);

}  // namespace quarn_app::gui
