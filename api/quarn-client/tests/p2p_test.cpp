// Contact link words: the composer's block and hint, the shown status, the
// signaling fingerprint and the already-applied errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_client/p2p.hpp"

namespace quarn_client::p2p {
namespace {

TEST(Composer, BlockedAndHintAgree) {
  struct Case {
    std::string status;
    std::optional<std::string_view> hint;
  };
  const std::vector<Case> cases = {
      {"pending", kHintPending},
      {"  Pending \n", kHintPending},
      {"\u3000pending\u00a0", kHintPending},
      {"FAILED", kHintUnreachable},
      {"failed", kHintUnreachable},
      {"Unreachable", kHintUnreachable},
      {"UNREACHABLE\t", kHintUnreachable},
      {"active", std::nullopt},
      {"offering", std::nullopt},
      {"", std::nullopt},
      {"fail", std::nullopt},
      {"failed!", std::nullopt},
      {"pend ing", std::nullopt},
      {std::string(1, '\xff') + "failed", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composer_disabled_hint(c.status), c.hint) << "'" << c.status << "'";
    EXPECT_EQ(composer_blocked(c.status), c.hint.has_value()) << "'" << c.status << "'";
  }
  EXPECT_EQ(kHintPending, "Waiting for peer profile\xE2\x80\xA6");
  EXPECT_EQ(kHintUnreachable, "Could not reach the contact's mailbox");
}

TEST(OverlayContactStatus, EngineFlagsFirstThenStoredWords) {
  struct Case {
    std::string status;
    bool live, connecting, failed;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"pending", true, false, true, "Live"},
      {"anything", false, true, true, "Failed"},
      {"", false, true, false, "Connecting"},
      {"offering", false, false, false, "Active"},
      {"OfFeRiNg", false, false, false, "Active"},
      {"CONNECTING", false, false, false, "Active"},
      {"Live", false, false, false, "Active"},
      {"failed", false, false, false, "Active"},
      {" live", false, false, false, " live"},
      {"live ", false, false, false, "live "},
      {"pending", false, false, false, "pending"},
      {"Pending", false, false, false, "Pending"},
      {"", false, false, false, ""},
      {"liv\u0130", false, false, false, "liv\u0130"},  // no Unicode case folding here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_contact_status(c.status, c.live, c.connecting, c.failed), c.shown) << "'" << c.status << "'";
  }
}

TEST(SignalingFingerprint, SdpThenTimeThenWholeText) {
  struct Case {
    std::string tag, bundle;
    std::optional<std::int64_t> at;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"offer", R"({"type":"offer","sdp":"v=0\r\nS","ice":[{"candidate":"a"}]})", 5, "offer:v=0\r\nS"},
      {"offer", R"({"type":"offer","sdp":"v=0\r\nS","ice":[{"candidate":"b"}]})", 9, "offer:v=0\r\nS"},
      {"offer", R"({"type":"offer","sdp":""})", 1700000000000, "offer:at:1700000000000"},
      {"answer", R"({"sdp":5})", -42, "answer:at:-42"},
      {"offer", R"({"type":"offer"})", std::nullopt, R"(offer:{"type":"offer"})"},
      {"offer", "not json", std::nullopt, "offer:not json"},
      {"offer", "not json", 0, "offer:at:0"},
      {"offer", R"(["sdp","x"])", std::nullopt, R"(offer:["sdp","x"])"},
      {"", "", std::nullopt, ":"},
  };
  for (const auto& c : cases) EXPECT_EQ(signaling_fingerprint(c.tag, c.bundle, c.at), c.want) << c.bundle;
}

TEST(SignalingAlreadyApplied, FragmentsInAnyAsciiCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"InvalidStateError: Failed to set remote answer", true},
      {"INVALIDSTATEERROR", true},
      {"channel: Wrong State for answer", true},
      {"answer ALREADY applied", true},
      {"same SDP as before", true},
      {"timed out waiting for WebrtcPeer (ICE gathering or JS helper)", false},
      {"wrongstate", false},
      {"", false},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(signaling_already_applied(error), want) << error;
}

}  // namespace
}  // namespace quarn_client::p2p
