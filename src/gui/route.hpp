#pragma once
// Every place the interface can show, as a value: it prints as a URL path,
// parses back from one, converts from and to the screens' navigation
// targets, and names the component of each nesting level.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/nav.hpp>
#include <ui_runtime/element.hpp>

namespace quarn_app::gui {

// A path that is not one of the application's addresses at all (it does not
// begin with "/"). No route was tried, so none is listed.
struct RouteParseError {
  std::string path;
  friend bool operator==(const RouteParseError&, const RouteParseError&) = default;
};

struct Route {
  enum class Kind : std::uint8_t {
    Chats,
    ChatFiles,
    ChatThread,
    CallLog,
    CallDetails,
    Contacts,
    ContactFiles,
    ContactDetails,
    Profile,
    ProfileSection,
    AiChat,
    Drive,
    ActiveCallPage,
    NotFound,
  };

  Kind kind = Kind::Chats;
  std::uint64_t id = 0;               // chat, call or contact id; the contact of an active call
  std::string text;                   // the profile section's slug; the active call's kind
  std::vector<std::string> segments;  // the unmatched path, percent-decoded

  static Route chats() { return {}; }
  static Route of(Kind kind, std::uint64_t id = 0) { return Route{kind, id, {}, {}}; }
  static Route profile_section(std::string section) { return Route{Kind::ProfileSection, 0, std::move(section), {}}; }
  static Route active_call(std::uint64_t contact_id, std::string kind) {
    return Route{Kind::ActiveCallPage, contact_id, std::move(kind), {}};
  }
  static Route not_found(std::vector<std::string> segments) {
    return Route{Kind::NotFound, 0, {}, std::move(segments)};
  }

  // The path of the route; parameters percent-encoded.
  std::string to_path() const;
  // Query and fragment are dropped; anything that begins with "/" and names
  // no screen is the not-found route.
  static std::expected<Route, RouteParseError> try_parse(std::string_view path);
  // The router's form: a path the history holds always begins with "/";
  // one that does not shows the not-found page with the text as its path.
  static Route parse(std::string_view path);

  // The components of the nesting levels, outermost first.
  std::vector<ui_runtime::Element> levels() const;
  // The navigation target whose list item is the active one.
  parlora_ui::nav::NavTarget location() const;
  static Route from_target(const parlora_ui::nav::NavTarget& target);

  friend bool operator==(const Route&, const Route&) = default;
};

// Every byte outside A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);
// "%" and two hexadecimal digits become their byte, any other "%" stays;
// when the result is not UTF-8 the segment is kept as it came.
std::string decode_segment(std::string_view segment);

}  // namespace quarn_app::gui
