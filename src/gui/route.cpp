#include "gui/route.hpp"

#include <charconv>
#include <limits>

#include <support/encoding.hpp>
#include <ui_runtime/element.hpp>

#include "gui/layouts.hpp"

namespace quarn_app::gui {

using parlora_ui::nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal text of an unsigned 64-bit value: digits only, no sign.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The segments after the first, as the route table walks them.
class Segments {
 public:
  explicit Segments(const std::vector<std::string>& s) : s_(s) {}
  // No further segment, or exactly one and it is empty.
  bool end_at(std::size_t i) const { return i >= s_.size() || (i + 1 == s_.size() && s_[i].empty()); }
  bool has(std::size_t i) const { return i < s_.size(); }
  const std::string& at(std::size_t i) const { return s_[i]; }
  std::optional<std::uint64_t> number_at(std::size_t i) const {
    return has(i) ? number(s_[i]) : std::nullopt;
  }

 private:
  const std::vector<std::string>& s_;
};

std::optional<Route> match(const std::vector<std::string>& segments) {
  const Segments s(segments);
  using K = Route::Kind;
  if (s.end_at(0)) return Route::chats();
  const std::string& first = s.at(0);
  // The three list sections share one shape: the list, a record's files and
  // the record.
  auto section = [&](K list, K files, K record) -> std::optional<Route> {
    if (s.end_at(1)) return Route::of(list);
    if (const auto id = s.number_at(1)) {
      if (s.has(2) && s.at(2) == "files" && s.end_at(3)) return Route::of(files, *id);
      if (s.end_at(2)) return Route::of(record, *id);
    }
    return std::nullopt;
  };
  if (first == "chats") return section(K::Chats, K::ChatFiles, K::ChatThread);
  if (first == "calls") {
    if (s.end_at(1)) return Route::of(K::CallLog);
    if (const auto id = s.number_at(1); id && s.end_at(2)) return Route::of(K::CallDetails, *id);
    return std::nullopt;
  }
  if (first == "contacts") return section(K::Contacts, K::ContactFiles, K::ContactDetails);
  if (first == "profile") {
    if (s.end_at(1)) return Route::of(K::Profile);
    if (s.has(1) && s.end_at(2)) return Route::profile_section(s.at(1));
    return std::nullopt;
  }
  if (first == "ai" && s.end_at(1)) return Route::of(K::AiChat);
  if (first == "drive" && s.end_at(1)) return Route::of(K::Drive);
  if (first == "call") {
    if (const auto id = s.number_at(1); id && s.has(2) && s.end_at(3)) return Route::active_call(*id, s.at(2));
  }
  return std::nullopt;
}

// The page inside the application frame, or the page itself outside it.
std::vector<Element> framed(const NavTarget& active, Element layout, std::optional<Element> page = std::nullopt) {
  std::vector<Element> out{component(NavBridge, NavBridgeProps{}), component(AppShellRoute, AppShellRouteProps{active}),
                           std::move(layout)};
  if (page) out.push_back(std::move(*page));
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string decode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int hi = hex_value(segment[i + 1]);
      const int lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += segment[i];
  }
  if (!support::is_valid_utf8(out)) return std::string(segment);
  return out;
}

std::string Route::to_path() const {
  switch (kind) {
    case Kind::Chats: return "/chats/";
    case Kind::ChatFiles: return "/chats/" + std::to_string(id) + "/files";
    case Kind::ChatThread: return "/chats/" + std::to_string(id);
    case Kind::CallLog: return "/calls/";
    case Kind::CallDetails: return "/calls/" + std::to_string(id);
    case Kind::Contacts: return "/contacts/";
    case Kind::ContactFiles: return "/contacts/" + std::to_string(id) + "/files";
    case Kind::ContactDetails: return "/contacts/" + std::to_string(id);
    case Kind::Profile: return "/profile/";
    case Kind::ProfileSection: return "/profile/" + percent_encode(text);
    case Kind::AiChat: return "/ai";
    case Kind::Drive: return "/drive";
    case Kind::ActiveCallPage: return "/call/" + std::to_string(id) + "/" + percent_encode(text);
    case Kind::NotFound: {
      std::string out;
      for (const std::string& s : segments) {
        out += '/';
        out += percent_encode(s);
      }
      return out;
    }
  }
  return {};
}

std::expected<Route, RouteParseError> Route::try_parse(std::string_view input) {
  if (!input.starts_with('/')) return std::unexpected(RouteParseError{std::string(input)});
  std::string_view path = input.substr(0, input.find('#'));
  path = path.substr(0, path.find('?'));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> segments;
  // Split on "/", the empty piece before the leading "/" dropped.
  std::size_t start = 1;
  if (!path.empty()) {
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
      segments.push_back(decode_segment(piece));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  if (auto r = match(segments)) return std::move(*r);
  return Route::not_found(std::move(segments));
}

Route Route::parse(std::string_view path) {
  auto r = try_parse(path);
  if (r) return std::move(*r);
  return Route::not_found({std::string(path)});
}

std::vector<Element> Route::levels() const {
  const NavTarget active = location();
  switch (kind) {
    case Kind::Chats:
      return framed(active, component(ChatsLayoutRoute, ChatsLayoutRouteProps{active}), component(gui::Chats, ChatsProps{}));
    case Kind::ChatFiles:
      return framed(active, component(ChatsLayoutRoute, ChatsLayoutRouteProps{active}),
                    component(gui::ChatFiles, ChatFilesProps{id}));
    case Kind::ChatThread:
      return framed(active, component(ChatsLayoutRoute, ChatsLayoutRouteProps{active}),
                    component(gui::ChatThread, ChatThreadProps{id}));
    case Kind::CallLog:
      return framed(active, component(CallsLayoutRoute, CallsLayoutRouteProps{active}), component(gui::CallLog, CallLogProps{}));
    case Kind::CallDetails:
      return framed(active, component(CallsLayoutRoute, CallsLayoutRouteProps{active}),
                    component(gui::CallDetails, CallDetailsProps{id}));
    case Kind::Contacts:
      return framed(active, component(ContactsLayoutRoute, ContactsLayoutRouteProps{active}),
                    component(gui::Contacts, ContactsProps{}));
    case Kind::ContactFiles:
      return framed(active, component(ContactsLayoutRoute, ContactsLayoutRouteProps{active}),
                    component(gui::ContactFiles, ContactFilesProps{id}));
    case Kind::ContactDetails:
      return framed(active, component(ContactsLayoutRoute, ContactsLayoutRouteProps{active}),
                    component(gui::ContactDetails, ContactDetailsProps{id}));
    case Kind::Profile:
      return framed(active, component(SettingsLayoutRoute, SettingsLayoutRouteProps{active}),
                    component(gui::Profile, ProfileProps{}));
    case Kind::ProfileSection:
      return framed(active, component(SettingsLayoutRoute, SettingsLayoutRouteProps{active}),
                    component(gui::ProfileSection, ProfileSectionProps{text}));
    case Kind::AiChat: return framed(active, component(gui::AiChat, AiChatProps{}));
    case Kind::Drive: return framed(active, component(gui::Drive, DriveProps{}));
    case Kind::ActiveCallPage:
      return {component(NavBridge, NavBridgeProps{}), component(gui::ActiveCallPage, ActiveCallPageProps{id, text})};
    case Kind::NotFound:
      return {component(NavBridge, NavBridgeProps{}), component(gui::NotFound, NotFoundProps{segments})};
  }
  return {};
}

NavTarget Route::location() const {
  switch (kind) {
    case Kind::Chats: return NavTarget::Chats();
    case Kind::ChatFiles: return NavTarget::ChatFiles(id);
    case Kind::ChatThread: return NavTarget::Chat(id);
    case Kind::CallLog: return NavTarget::Calls();
    case Kind::CallDetails: return NavTarget::Call(id);
    case Kind::Contacts: return NavTarget::Contacts();
    case Kind::ContactFiles: return NavTarget::ContactFiles(id);
    case Kind::ContactDetails: return NavTarget::Contact(id);
    case Kind::Profile: return NavTarget::Settings();
    case Kind::ProfileSection:
      if (const auto s = parlora_ui::data::settings::from_slug(text)) return NavTarget::SettingsPage(*s);
      return NavTarget::Settings();
    case Kind::AiChat: return NavTarget::LocalAi();
    case Kind::Drive: return NavTarget::Drive();
    case Kind::ActiveCallPage: return NavTarget::ActiveCall(id, text);
    case Kind::NotFound: return NavTarget::Chats();
  }
  return NavTarget::Chats();
}

Route Route::from_target(const NavTarget& t) {
  using T = NavTarget::Kind;
  switch (t.kind()) {
    case T::Chats: return Route::chats();
    case T::Chat: return Route::of(Kind::ChatThread, t.id());
    case T::ChatFiles: return Route::of(Kind::ChatFiles, t.id());
    case T::LocalAi: return Route::of(Kind::AiChat);
    case T::Drive:
    case T::DriveDetail: return Route::of(Kind::Drive);
    case T::Contacts: return Route::of(Kind::Contacts);
    case T::Contact: return Route::of(Kind::ContactDetails, t.id());
    case T::ContactFiles: return Route::of(Kind::ContactFiles, t.id());
    case T::Calls: return Route::of(Kind::CallLog);
    case T::Call: return Route::of(Kind::CallDetails, t.id());
    case T::Settings: return Route::of(Kind::Profile);
    case T::SettingsPage: return Route::profile_section(std::string(parlora_ui::data::settings::slug(t.section())));
    case T::ActiveCall: return Route::active_call(t.id(), t.call_kind());
  }
  return Route::chats();
}

}  // namespace quarn_app::gui
