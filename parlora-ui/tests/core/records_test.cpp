#include <gtest/gtest.h>

#include "parlora_ui/data/models.hpp"

using namespace parlora_ui::data::models;

TEST(PeerP2pStatus, SessionAndLabelFollowThePhaseInAnyCase) {
  struct Case {
    const char* phase;
    bool session;
    const char* label;
  };
  const Case cases[] = {
      {"", false, "Not started"},
      {"idle", false, "Not started"},
      {"IdLe", false, "Not started"},
      {"offering", true, "Offer published — waiting for answer"},
      {"connecting", true, "Establishing P2P…"},
      {"LIVE", true, "Live data channel"},
      {"failed", true, "P2P failed"},
      {"warming", true, "Not started"},
  };
  for (const Case& c : cases) {
    PeerP2pStatus s;
    s.phase = c.phase;
    EXPECT_EQ(s.has_session(), c.session) << c.phase;
    EXPECT_EQ(s.phase_label(), c.label) << c.phase;
  }
}

TEST(Records, EqualityLooksAtEveryOptionalPart) {
  FileTransferView a{"t1", "a.bin", std::nullopt, 1, 2, TransferPhase::Sending, 10, 5};
  FileTransferView b = a;
  EXPECT_EQ(a, b);
  b.eta_secs = 6;
  EXPECT_NE(a, b);

  MessageAttachment x{"a.png", "image/png", std::nullopt, 3};
  MessageAttachment y = x;
  y.data_url = "";
  EXPECT_NE(x, y);
  EXPECT_STREQ(transfer_phase_label(TransferPhase::Encrypting), "Encrypting…");
  EXPECT_STREQ(transfer_phase_label(TransferPhase::Cancelled), "Cancelled");
}
