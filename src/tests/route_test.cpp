// The route table: parsing and printing, both conversions, and hostile
// paths (they come from history entries and from links made of contacts'
// texts).
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gui/route.hpp"

using quarn_app::gui::Route;
using K = Route::Kind;
using parlora_ui::nav::NavTarget;
using Section = parlora_ui::data::settings::SettingsSection;

namespace {

// The largest id a path can carry. One more, 18446744073709551616, must come out as not_found and
// not wrap round to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Text for failure messages. Each segment stands in its own brackets so that empty ones stay
// visible: the segments of "/a//b" print as " [a] [] [b]".
std::string describe(const Route& r) {
  std::string s = std::to_string(static_cast<int>(r.kind)) + " id=" + std::to_string(r.id) + " text='" + r.text + "'";
  for (const auto& seg : r.segments) s += " [" + seg + "]";
  return s;
}

}  // namespace

// The rows fix the order of the parsing steps. The query or fragment is cut at whichever of '?'
// and '#' comes first, the rest is split at '/', and only then is each segment decoded, which is
// why "/profile/a%2Fb" is one section named "a/b" and not two segments. Ids are plain digits
// without sign or space, fixed words match by exact case, and a known first word with the wrong
// tail falls to not_found with its segments kept.
TEST(RouteTable, PathsParseAsTheTableSays) {
  struct Case {
    std::string path;
    Route route;
  };
  const std::vector<Case> cases = {
      {"/", Route::chats()},
      {"//", Route::chats()},
      {"/chats", Route::chats()},
      {"/chats/", Route::chats()},
      {"/chats//", Route::chats()},
      {"/#top", Route::chats()},
      {"/chats/12/files", Route::of(K::ChatFiles, 12)},
      {"/chats/12/files/", Route::of(K::ChatFiles, 12)},
      {"/chats/12", Route::of(K::ChatThread, 12)},
      {"/chats/12/", Route::of(K::ChatThread, 12)},
      {"/chats/7?x=1#top", Route::of(K::ChatThread, 7)},
      {"/chats/7#top?x=1", Route::of(K::ChatThread, 7)},
      {"/chats/0", Route::of(K::ChatThread, 0)},
      {"/chats/18446744073709551615", Route::of(K::ChatThread, kMax)},
      {"/chats/18446744073709551616", Route::not_found({"chats", "18446744073709551616"})},
      {"/chats/abc", Route::not_found({"chats", "abc"})},
      {"/chats/12/other", Route::not_found({"chats", "12", "other"})},
      {"/chats/+5", Route::not_found({"chats", "+5"})},
      {"/chats/-5", Route::not_found({"chats", "-5"})},
      {"/chats/ 5", Route::not_found({"chats", " 5"})},
      {"/Chats", Route::not_found({"Chats"})},
      {"/calls", Route::of(K::CallLog)},
      {"/calls/", Route::of(K::CallLog)},
      {"/calls/4", Route::of(K::CallDetails, 4)},
      {"/calls/4/files", Route::not_found({"calls", "4", "files"})},
      {"/contacts/", Route::of(K::Contacts)},
      {"/contacts/4/files", Route::of(K::ContactFiles, 4)},
      {"/contacts/4", Route::of(K::ContactDetails, 4)},
      {"/profile", Route::of(K::Profile)},
      {"/profile/", Route::of(K::Profile)},
      {"/profile/tor", Route::profile_section("tor")},
      {"/profile/nosuch", Route::profile_section("nosuch")},
      {"/profile/a%2Fb", Route::profile_section("a/b")},
      {"/profile/tor/x", Route::not_found({"profile", "tor", "x"})},
      {"/ai", Route::of(K::AiChat)},
      {"/ai/", Route::of(K::AiChat)},
      {"/ai/x", Route::not_found({"ai", "x"})},
      {"/drive", Route::of(K::Drive)},
      {"/drive/x", Route::not_found({"drive", "x"})},
      {"/call/3/video", Route::active_call(3, "video")},
      {"/call/3/Video", Route::active_call(3, "Video")},
      {"/call/3", Route::not_found({"call", "3"})},
      {"/call/x/video", Route::not_found({"call", "x", "video"})},
      {"/a%20b", Route::not_found({"a b"})},
      {"/a//b", Route::not_found({"a", "", "b"})},
      {"//a", Route::not_found({"", "a"})},
      // Escapes that do not decode, or decode to bytes that are not UTF-8,
      // leave the segment as it came.
      {"/%zz", Route::not_found({"%zz"})},
      {"/a%2", Route::not_found({"a%2"})},
      {"/a%", Route::not_found({"a%"})},
      {"/%ff", Route::not_found({"%ff"})},
      {"/%e2%82/ok", Route::not_found({"%e2%82", "ok"})},
      {"/%E2%82%AC%e2%82%ac", Route::not_found({"\u20ac\u20ac"})},
      {"/x%zz%20", Route::not_found({"x%zz "})},
      {"/\xff", Route::not_found({"\xff"})},
  };
  for (const Case& c : cases) {
    const auto r = Route::try_parse(c.path);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(*r, c.route) << c.path << " gave " << describe(*r);
  }
}

TEST(RouteTable, OnlyTextsWithoutTheLeadingSlashFail) {
  // "%2Fchats" is in the list because an encoded slash does not count as the leading one: the
  // check looks at the raw text, before any decoding.
  for (const std::string path : {"", "chats", "?x", "#/chats", " /chats", "%2Fchats"}) {
    const auto r = Route::try_parse(path);
    ASSERT_FALSE(r) << path;
    // The error carries the text exactly as given, and parse builds its fallback from the same
    // text as one single segment, neither split nor decoded.
    EXPECT_EQ(r.error().path, path);
    // The router shows such a text as an unknown address.
    EXPECT_EQ(Route::parse(path), Route::not_found({path}));
  }
}

TEST(RouteTable, RoutesPrintTheirPaths) {
  // Section roots such as "/chats/" print with a trailing slash while "/ai" and "/drive" do not,
  // although both forms parse. Encoding works per segment, so a '/' inside a text becomes %2F and
  // cannot be taken for a separator, while empty segments print as doubled slashes. A not_found
  // without segments prints as the empty string, which try_parse refuses.
  const std::vector<std::pair<Route, std::string>> cases = {
      {Route::chats(), "/chats/"},
      {Route::of(K::ChatFiles, 12), "/chats/12/files"},
      {Route::of(K::ChatThread, kMax), "/chats/18446744073709551615"},
      {Route::of(K::CallLog), "/calls/"},
      {Route::of(K::CallDetails, 0), "/calls/0"},
      {Route::of(K::Contacts), "/contacts/"},
      {Route::of(K::ContactFiles, 4), "/contacts/4/files"},
      {Route::of(K::ContactDetails, 4), "/contacts/4"},
      {Route::of(K::Profile), "/profile/"},
      {Route::profile_section("a/b"), "/profile/a%2Fb"},
      {Route::profile_section("sync"), "/profile/sync"},
      {Route::of(K::AiChat), "/ai"},
      {Route::of(K::Drive), "/drive"},
      {Route::active_call(9, "video"), "/call/9/video"},
      {Route::not_found({"a b"}), "/a%20b"},
      {Route::not_found({"x", "", "y"}), "/x//y"},
      {Route::not_found({}), ""},
      // Every byte outside the unreserved set is encoded, control
      // characters and markup included.
      {Route::not_found({"-._~AZaz09"}), "/-._~AZaz09"},
      {Route::not_found({std::string("\x01\n\x7f", 3)}), "/%01%0A%7F"},
      {Route::not_found({"<b>&\"'"}), "/%3Cb%3E%26%22%27"},
      {Route::not_found({"\u00e9/%?#"}), "/%C3%A9%2F%25%3F%23"},
  };
  for (const auto& [route, path] : cases) EXPECT_EQ(route.to_path(), path) << describe(route);
}

TEST(RouteTable, RandomRoutesReadBackFromTheirPaths) {
  // A fixed seed makes each run draw the same routes, so a failure can be repeated.
  std::mt19937_64 rng(20261217);
  // Chosen to collide with the path syntax: separators, route words, and "%20" as literal text,
  // which has to travel as "%2520" to come back unchanged. Each piece is valid UTF-8, and must be,
  // because an escaped byte such as %FF is left undecoded by the parser and would not read back.
  const std::vector<std::string> pieces = {"a",  "Z", "0", "-", ".", "_", "~", " ", "/", "%", "%20", "?", "#", "+",
                                           "\u00e9", "\u20ac", "\U0001F600", "\x01", "\n", "\x7f", "files", "chats", "<b>"};
  auto text = [&] {
    std::string s;
    // One to six pieces, never none: "/profile/" with nothing after it is the Profile root, so an
    // empty section text has no path of its own.
    const std::size_t n = 1 + rng() % 6;
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  auto id = [&]() -> std::uint64_t {
    // Three draws in four land on the edges of the range, which plain 64-bit random numbers would
    // almost never hit.
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return kMax;
      case 2: return kMax - 1;
      default: return rng();
    }
  };
  for (int i = 0; i < 5000; ++i) {
    // The remainder stays below NotFound, so that kind is never drawn. It does not survive the
    // round trip in general: not_found({"chats"}) prints "/chats", which parses as the chat list.
    const auto kind = static_cast<K>(rng() % static_cast<unsigned>(K::NotFound));
    Route r = Route::of(kind);
    // Sets only the fields that the kind's path has room for. An id given to a kind such as Drive
    // would be lost in printing, and the route read back could not match.
    switch (kind) {
      case K::ChatFiles:
      case K::ChatThread:
      case K::CallDetails:
      case K::ContactFiles:
      case K::ContactDetails: r.id = id(); break;
      case K::ProfileSection: r.text = text(); break;
      case K::ActiveCallPage:
        r.id = id();
        r.text = text();
        break;
      default: break;
    }
    const auto back = Route::try_parse(r.to_path());
    ASSERT_TRUE(back) << r.to_path();
    ASSERT_EQ(*back, r) << r.to_path() << " gave " << describe(*back);
  }
}

TEST(RouteTable, TargetsConvertToRoutesAndBack) {
  // The way back has its own column because the conversion is not one to one: DriveDetail becomes
  // the Drive route, whose location is Drive.
  struct Case {
    NavTarget target;
    Route route;
    NavTarget location;  // the route's own target
  };
  const std::vector<Case> cases = {
      {NavTarget::Chats(), Route::chats(), NavTarget::Chats()},
      {NavTarget::Chat(4), Route::of(K::ChatThread, 4), NavTarget::Chat(4)},
      {NavTarget::ChatFiles(4), Route::of(K::ChatFiles, 4), NavTarget::ChatFiles(4)},
      {NavTarget::LocalAi(), Route::of(K::AiChat), NavTarget::LocalAi()},
      {NavTarget::Drive(), Route::of(K::Drive), NavTarget::Drive()},
      {NavTarget::DriveDetail(), Route::of(K::Drive), NavTarget::Drive()},
      {NavTarget::Contacts(), Route::of(K::Contacts), NavTarget::Contacts()},
      {NavTarget::Contact(kMax), Route::of(K::ContactDetails, kMax), NavTarget::Contact(kMax)},
      {NavTarget::ContactFiles(2), Route::of(K::ContactFiles, 2), NavTarget::ContactFiles(2)},
      {NavTarget::Calls(), Route::of(K::CallLog), NavTarget::Calls()},
      {NavTarget::Call(3), Route::of(K::CallDetails, 3), NavTarget::Call(3)},
      {NavTarget::Settings(), Route::of(K::Profile), NavTarget::Settings()},
      {NavTarget::SettingsPage(Section::Sync), Route::profile_section("sync"), NavTarget::SettingsPage(Section::Sync)},
      {NavTarget::ActiveCall(9, "video"), Route::active_call(9, "video"), NavTarget::ActiveCall(9, "video")},
  };
  for (const Case& c : cases) {
    const Route r = Route::from_target(c.target);
    EXPECT_EQ(r, c.route) << describe(r);
    EXPECT_EQ(r.location(), c.location) << describe(r);
  }
  // Must follow the order of kAllSettingsSections, since the loop pairs the two by index. The
  // loop's length comes from this list, so a new section is tested only once its slug is added
  // here at the same position.
  const std::vector<std::string> slugs = {"me", "devices", "appearance", "notifications", "privacy",
                                          "chats", "sync", "tor", "account"};
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    const auto section = parlora_ui::data::settings::kAllSettingsSections[i];
    EXPECT_EQ(Route::from_target(NavTarget::SettingsPage(section)).to_path(), "/profile/" + slugs[i]);
    EXPECT_EQ(Route::profile_section(slugs[i]).location(), NavTarget::SettingsPage(section));
  }
  // A slug no section has, or one in another letter case, marks the settings root.
  EXPECT_EQ(Route::profile_section("nosuch").location(), NavTarget::Settings());
  EXPECT_EQ(Route::profile_section("Tor").location(), NavTarget::Settings());
  // An unknown address marks the chat list, unlike an unknown settings slug, which stays within
  // settings.
  EXPECT_EQ(Route::not_found({"x"}).location(), NavTarget::Chats());
}

TEST(RouteTable, LongHostilePathsParseInOnePass) {
  // A quadratic walk over these would not finish within the test's time.
  constexpr std::size_t kMiB = 1 << 20;
  std::string slashes(kMiB, '/');
  std::string percents = "/" + std::string(kMiB, '%');
  // Mixes a valid escape, a malformed one and one that decodes to a byte that is not UTF-8, over
  // and over within a single segment.
  std::string escapes = "/";
  while (escapes.size() < kMiB) escapes += "%2F%zz%ff";
  std::string segments;
  while (segments.size() < kMiB) segments += "/a";
  std::string profile = "/profile/" + std::string(kMiB, 'x');
  std::mt19937_64 rng(7);
  std::string noise = "/";
  while (noise.size() < kMiB) noise += static_cast<char>(rng() % 256);

  const auto r1 = Route::try_parse(slashes);
  ASSERT_TRUE(r1);
  // After the leading slash, 1,048,575 slashes cut the rest into 1,048,576 empty pieces; the last
  // one, behind the trailing slash, is not counted.
  EXPECT_EQ(r1->segments.size(), kMiB - 1);
  const auto r2 = Route::try_parse(percents);
  ASSERT_TRUE(r2);
  // No '%' here is followed by two hex digits, so the segment comes back as it was, without its
  // leading slash.
  EXPECT_EQ(r2->segments, std::vector<std::string>{percents.substr(1)});
  const auto r3 = Route::try_parse(escapes);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->segments, std::vector<std::string>{escapes.substr(1)});  // the %ff leaves it undecoded
  const auto r4 = Route::try_parse(segments);
  ASSERT_TRUE(r4);
  // Each "/a" is two characters and gives one segment, 524,288 in all.
  EXPECT_EQ(r4->segments.size(), segments.size() / 2);
  const auto r5 = Route::try_parse(profile);
  ASSERT_TRUE(r5);
  EXPECT_EQ(r5->text.size(), kMiB);
  // The text is all 'x', which needs no encoding, so printing and parsing again must give an equal
  // route at this size too.
  EXPECT_EQ(Route::try_parse(r5->to_path()), r5);
  // Random bytes may hold '?', '#', zero bytes or broken UTF-8 anywhere, so only success is
  // asserted, which the leading slash alone decides.
  ASSERT_TRUE(Route::try_parse(noise));
}
