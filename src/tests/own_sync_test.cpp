// Where this device's saves stand against the user's own remote, read from
// the mailbox round's answer, and the words the user sees for it.
#include <gtest/gtest.h>

#include "gui/own_sync.hpp"

namespace quarn_app::gui {
namespace {

using support::Json;
using Kind = OwnSync::Kind;

// Puts the figures under "metrics", where read_own_sync looks for them. Leaving out own_sync_error
// gives an empty Json, which stands for a round whose own push reported no failure.
Json round_with(Json own_push, Json own_sync_error = Json()) {
  return Json::object({{"metrics", Json::object({{"own_push", std::move(own_push)}, {"own_sync_error", std::move(own_sync_error)}})}});
}

// A null head, last_pushed or error becomes an empty Json, not an empty string, and its key stays
// present.
Json push(const char* head, const char* last_pushed, bool dirty, const char* error = nullptr, bool diverged = false) {
  return Json::object({{"head", head ? Json(head) : Json()},
                       {"last_pushed", last_pushed ? Json(last_pushed) : Json()},
                       {"dirty", dirty},
                       {"error", error ? Json(error) : Json()},
                       {"diverged", diverged},
                       {"write_denied", false}});
}

// The kind comes from several figures together. Head b2 against last_pushed a1 is Waiting, and so
// is a1 against a1 while dirty. An error counts only while something is unsent: "fatal: earlier"
// with a clean a1 on both sides is still UpToDate. Diverged wins even when the two commits match.
TEST(OwnSync, EachRoundSaysWhereTheSavesStand) {
  struct Case {
    const char* what;
    Json body;
    Kind kind;
  } cases[] = {
      {"everything sent", round_with(push("a1", "a1", false)), Kind::UpToDate},
      {"a commit not yet sent", round_with(push("b2", "a1", false)), Kind::Waiting},
      {"changes not yet committed", round_with(push("a1", "a1", true)), Kind::Waiting},
      {"a send that failed", round_with(push("b2", "a1", false, "fatal: unable to access 'https://x/': Could not resolve host: x")),
       Kind::Failed},
      {"the round's own push failed", round_with(push("b2", "a1", true), Json("remote: Permission denied")), Kind::Failed},
      {"an old error once all is sent", round_with(push("a1", "a1", false, "fatal: earlier")), Kind::UpToDate},
      {"two devices' histories being joined", round_with(push("a1", "a1", false, nullptr, true)), Kind::Diverged},
      {"no remote at all", round_with(Json::object()), Kind::LocalOnly},
  };
  // Every row starts from a fresh OwnSync, so no row's result can lean on the one before it.
  for (const Case& c : cases) EXPECT_EQ(read_own_sync(c.body, OwnSync{}, 1000).kind, c.kind) << c.what;
  // An answer without the round's figures changes nothing.
  OwnSync before;
  // Here "metrics" is missing altogether, unlike the LocalOnly row, where own_push is there but
  // empty. The whole struct is compared, so the time 5 must not leak into it either.
  before.kind = Kind::UpToDate;
  EXPECT_EQ(read_own_sync(Json::object(), before, 5), before);
}

TEST(OwnSync, TheLastSendIsDatedWhenItIsFirstSeen) {
  OwnSync s = read_own_sync(round_with(push("a1", "a1", false)), OwnSync{}, 1000);
  EXPECT_EQ(s.last_sent_ms, 1000);
  // The earlier state is passed back in: last_pushed is still a1, so the date stays 1000 and does
  // not move to 9000.
  s = read_own_sync(round_with(push("a1", "a1", false)), s, 9000);
  EXPECT_EQ(s.last_sent_ms, 1000);
  s = read_own_sync(round_with(push("b2", "b2", false)), s, 12000);
  EXPECT_EQ(s.last_sent_ms, 12000);
}

TEST(OwnSync, FailuresAreSaidInTheUsersWords) {
  struct Case {
    const char* git;
    const char* starts;
  } cases[] = {
      {"fatal: unable to access 'https://h/r.git/': Could not resolve host: h", "the remote cannot be reached"},
      {"fatal: Authentication failed for 'https://h/r.git/'", "the remote refused your access token"},
      {"remote: HTTP Basic: Access denied\nfatal: The requested URL returned error: 403", "the remote refused your access token"},
      {"fatal: '/gone.git' does not appear to be a git repository", "the remote repository is not there"},
      {"error: something else entirely\nmore", "error: something else entirely"},
      {"", "the remote did not take the changes"},
  };
  // Only the start is compared, since advice and git's own message may follow the words.
  for (const Case& c : cases) EXPECT_TRUE(sync_error_words(c.git).starts_with(c.starts)) << sync_error_words(c.git);
  OwnSync failed = read_own_sync(round_with(push("b2", "a1", false, "fatal: Authentication failed for 'x'")), OwnSync{}, 1);
  EXPECT_EQ(own_sync_text(failed),
            "Saved on this device only, not sent to your remote: the remote refused your access token (check it in "
            "Settings) \u2014 fatal: Authentication failed for 'x'");
  EXPECT_EQ(as_sync_state(failed).kind, parlora_ui::explorer::SyncState::Kind::Error);
}

}  // namespace
}  // namespace quarn_app::gui
