// The pure functions behind the panels, each over a table of cases.
#include <cmath>
#include <limits>

#include "fixture.hpp"

using namespace parlora_ui::components;

TEST(PanelFunctions, ConnectionStatusReadsOnlyExactWords) {
  const std::vector<std::pair<std::string, ConnectionStatus>> cases = {
      {" \tLIVE\n", ConnectionStatus::Live},       {"live", ConnectionStatus::Live},
      {"Offering", ConnectionStatus::Connecting},  {"connecting", ConnectionStatus::Connecting},
      {"PENDING", ConnectionStatus::Pending},      {"pending.", ConnectionStatus::Active},
      {"Failed", ConnectionStatus::Unreachable},   {"unreachable", ConnectionStatus::Unreachable},
      {"Active", ConnectionStatus::Active},        {"idle", ConnectionStatus::Active},
      {"", ConnectionStatus::Active},              {"\u00a0live\u3000", ConnectionStatus::Live},
      {"li\xffve", ConnectionStatus::Active},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ConnectionStatus::parse(text), want) << text;
  // The badge's class is the fixed prefix followed by the state's colours.
  const std::string prefix = "inline-flex shrink-0 rounded-full px-2 py-0.5 text-[11px] font-medium ";
  EXPECT_EQ(prefix.size(), 70u);
  EXPECT_EQ(ConnectionStatus(ConnectionStatus::Pending).classes(), "bg-amber-500/15 text-amber-800 dark:text-amber-200");
}

TEST(PanelFunctions, SourceModeComesFromTheAddressPrefix) {
  const std::vector<std::pair<std::string, ContactSourceMode>> cases = {
      {"  onion:abc.onion", ContactSourceMode::Onion}, {"webrtc:", ContactSourceMode::WebRtc},
      {"webrtc", ContactSourceMode::Git},               {"Onion:x", ContactSourceMode::Git},
      {"WEBRTC:x", ContactSourceMode::Git},             {"https://git.example/a.git", ContactSourceMode::Git},
      {"", ContactSourceMode::Git},                     {"\nwebrtc:kq1:xyz", ContactSourceMode::WebRtc},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ContactSourceMode::from_git_url(text), want) << text;
  struct Change {
    std::string a, b;
    bool changes;
  };
  for (const Change& c : std::vector<Change>{{"https://a/x.git", "https://b/y.git", false},
                                             {"https://a/x.git", "onion:abc", true},
                                             {"webrtc:1", "webrtc:2", false},
                                             {"", "   ", false},
                                             {"webrtc:1", "onion:1", true}}) {
    EXPECT_EQ(git_url_scheme_changes(c.a, c.b), c.changes) << c.a << " / " << c.b;
    EXPECT_EQ(git_url_scheme_changes(c.b, c.a), c.changes) << c.b << " / " << c.a;
  }
}

TEST(PanelFunctions, SafetyNumbersGroupInFiveBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123456789012", "12345 67890 12"},
      {"12345 67890", "12345 67890"},
      {"1234567890", "12345 67890"},
      {"  \t\n ", ""},
      {"", ""},
      {"12\t34\n5 6\u00a07\u300089", "12345 6789"},
      // "é" is two bytes that straddle the first border: both groups
      // holding a part of it come out empty.
      {"1234\u00e95678", " "},
      {"1234\u00e956789", "  9"},
      {"abcd\u00e9", " "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(format_safety_number(in), want) << in;
}

TEST(PanelFunctions, UrlsLoseOnlyTheirUserInformation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:token@host.example/a/b.git", "https://host.example/a/b.git"},
      {"https://user@host.example", "https://host.example"},
      {"https://a:b@c:d@host/x?y=@z", "https://host/x?y=@z"},
      {"https://host.example/a@b.git", "https://host.example/a@b.git"},
      {"git@github.com:a/b.git", "git@github.com:a/b.git"},
      {"onion:abc.onion", "onion:abc.onion"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(url_without_user_info(in), want) << in;
}

TEST(PanelFunctions, JsonMemberStringsReadEscapesAsJsonDoes) {
  struct Case {
    std::string text, key;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"value":"kq1:abc"})", "value", "kq1:abc"},
      {R"({ "value" :  "a\"b\\c\/d\n\r\t" })", "value", "a\"b\\c/d\n\r\t"},
      {R"({"value":"open)", "value", std::nullopt},
      {R"({"value":"ends in \)", "value", std::nullopt},
      {R"({"value":17})", "value", std::nullopt},
      {R"({"error":"x"})", "value", std::nullopt},
      {R"({"a":"1","a":"2"})", "a", "1"},
      // Control characters, a character beyond the first plane and a lone
      // surrogate, as the page's serializer writes them.
      {R"({"value":"\u0001\u001f\b\f"})", "value", "\x01\x1f\b\f"},
      {R"({"value":"\ud83d\ude00 \u00e9"})", "value", "\U0001F600 \u00e9"},
      {R"({"value":"\ud800x"})", "value", "\uFFFDx"},
      {R"({"value":"\u12"})", "value", std::nullopt},
      {"{\"value\"\n:\u00a0\"x\"}", "value", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_object_string(c.text, c.key), c.want) << c.text;
}

TEST(PanelFunctions, ScanMessagesGiveAValueOrAStatus) {
  using Out = std::variant<std::string, ScanStatus>;
  const std::vector<std::pair<std::string, Out>> cases = {
      {R"({"value":"  kq1:x "})", std::string("  kq1:x ")},
      {R"({"value":"  "})", ScanStatus::CameraUnavailable},
      {R"({"error":"insecure"})", ScanStatus::CameraBlocked},
      {R"({"error":"no-decoder"})", ScanStatus::NoLiveDecoder},
      {R"({"error":"image"})", ScanStatus::Unreadable},
      {R"({"error":"unreadable"})", ScanStatus::Unreadable},
      {R"({"error":"camera","name":"TypeError"})", ScanStatus::CameraBlocked},
      {R"({"error":"camera","name":"SecurityError"})", ScanStatus::CameraBlocked},
      {R"({"error":"camera","name":"NotAllowedError"})", ScanStatus::CameraUnavailable},
      {R"({"error":"camera","name":"OverconstrainedError"})", ScanStatus::CameraUnavailable},
      {R"({"error":"camera"})", ScanStatus::CameraUnavailable},
      {R"({"error":"missing"})", ScanStatus::CameraUnavailable},
      {R"({"error":"boom"})", ScanStatus::CameraUnavailable},
      {R"({})", ScanStatus::CameraUnavailable},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(parse_scan_msg(msg), want) << msg;
  EXPECT_EQ(script_safe_name("a\"b'c\\d<e>f"), "abcdef");
}

TEST(PanelFunctions, TorProgressRoundsHalvesUpAndClamps) {
  const std::vector<std::pair<float, int>> cases = {
      {0.456f, 46}, {0.125f, 13}, {1.7f, 100}, {-0.2f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0.f, 0}, {1.f, 100}};
  for (const auto& [f, want] : cases) EXPECT_EQ(tor_progress_percent(f), want) << f;
  // A present NaN never compares equal, so the panel renders again.
  TorStatusPanelProps a;
  a.progress = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a == a);
}

TEST(PanelFunctions, NfcFailuresHaveTheirMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abort", "NFC timed out. Try again."},
      {"no-nfc", "This device has no NFC."},
      {"unsupported", "This device has no NFC."},
      {"gesture", "Tap the NFC button again to continue."},
      {"too-small", "That tag is too small. Use a larger tag or QR."},
      {" odd ", "Couldn't use NFC:  odd "},
      {" \n", "Couldn't use NFC. Try again."},
  };
  for (const auto& [failure, want] : cases) EXPECT_EQ(nfc_failure_message(failure), want) << failure;
  // The desktop build has neither NFC nor a share sheet.
  EXPECT_FALSE(pairing_platform().nfc);
  EXPECT_FALSE(pairing_platform().share);
}
