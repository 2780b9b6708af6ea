/*
 * Checks routing from request text to target: parse_method and split_path on their own, then
 * Router::find over the default table and over a small one built in the test. Table rows give a
 * method, a path and the expected target with its captured parameters. A target is either a
 * handler function or a generated operation on a schema type, so the tests ask is_handler() before
 * they read the fields of one kind. The order of the routes decides which of several fitting
 * routes answers, so both the order and the content of the table are pinned.
 */
#include <gtest/gtest.h>

#include "api_core/generated.hpp"
#include "api_core/router.hpp"
#include "api_core/routes.hpp"

namespace api_core {
namespace {

using namespace routes;

// Letter case is the one thing that is forgiven: a blank on either side, a longer word such as
// "GETS" or a method outside the four gives nullopt. The long s row also fixes that folding
// follows Unicode upper-casing; a byte-wise ASCII toupper would turn that row into nullopt.
TEST(MethodParse, AcceptsAnyLetterCaseOfTheFourNames) {
  struct Case {
    const char* text;
    std::optional<Method> want;
  } cases[] = {
      {"GET", Method::Get},     {"get", Method::Get},          {"Post", Method::Post},
      {"put", Method::Put},     {"delete", Method::Delete},    {"poſt", Method::Post},  // long s upper-cases to S
      {"PATCH", std::nullopt},  {" GET", std::nullopt},        {"GET ", std::nullopt},
      {"", std::nullopt},       {"HEAD", std::nullopt},        {"GETS", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_method(c.text), c.want) << c.text;
}

// The pieces are string_views into the argument, so they are usable only as long as that text
// lives. The literals used here live for the whole program.
TEST(SplitPath, DropsEmptyPiecesAndKeepsEverythingElse) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_path(""), V{});
  EXPECT_EQ(split_path("/"), V{});
  // The leading double slash and the trailing slash produce empty pieces, which are dropped. This
  // is why POST "//sync/" reaches the same handler as "/sync" in the table below.
  EXPECT_EQ(split_path("//sync/"), V{"sync"});
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(split_path("/contacts//abc///verify"), (V{"contacts", "abc", "verify"}));
  // A query string is not cut off but stays glued to the last piece. "inbox?limit=5" therefore
  // equals no literal segment, and the table below expects no route for it.
  EXPECT_EQ(split_path("/messages/inbox?limit=5"), (V{"messages", "inbox?limit=5"}));
  // Percent escapes are left alone. Decoding before the split would make two pieces, "a" and "b",
  // and change which route fits.
  EXPECT_EQ(split_path("/a%2Fb"), V{"a%2Fb"});
}

// One request and the hand-written route it should reach. The handlers are only compared as
// function pointers, never called.
struct HandCase {
  Method method;
  const char* path;
  Handler want;  // nullptr: no route
  // Compared as a whole map, so an extra capture fails a row just as a missing one does. Rows
  // without a route leave it empty, and it is not looked at for them.
  Params params;
};

// Segments match in exact letter case, so "/Contacts" finds nothing. The number of segments must
// fit too: "/contacts//verify" shrinks to two pieces and misses the three-piece verify route, so
// an empty id can never be captured. A path that exists for one method only, such as POST
// "/auth/session", counts as not found.
TEST(DefaultRouter, HandRoutesMatchFirstToLast) {
  const Router router = default_router();
  const HandCase cases[] = {
      {Method::Post, "/auth/login", auth::auth_login, {}},
      {Method::Post, "/auth/logout", auth::auth_logout, {}},
      {Method::Get, "/auth/session", auth::auth_session, {}},
      {Method::Post, "/auth/session", nullptr, {}},
      {Method::Post, "/profile/setup", profile::profile_setup, {}},
      {Method::Post, "/profile/rotate-prekeys", profile::profile_rotate_prekeys, {}},
      {Method::Get, "/profile", profile::profile_get, {}},
      {Method::Put, "/profile", profile::profile_update, {}},
      {Method::Get, "/contacts", contacts::contacts_list, {}},
      {Method::Post, "/contacts", contacts::contacts_add, {}},
      {Method::Put, "/contacts", nullptr, {}},
      {Method::Get, "/Contacts", nullptr, {}},
      {Method::Post, "/contacts/c1/verify", contacts::contacts_verify, {{"id", "c1"}}},
      {Method::Post, "/contacts//abc///verify", contacts::contacts_verify, {{"id", "abc"}}},
      {Method::Post, "/contacts/c1/sync", contacts::contacts_sync, {{"id", "c1"}}},
      {Method::Post, "/contacts/c1/clock-offset", contacts::contacts_set_clock_offset, {{"id", "c1"}}},
      {Method::Post, "/contacts/c1/onion", contacts::contacts_set_onion, {{"id", "c1"}}},
      {Method::Post, "/contacts/c1/adopt", contacts::contacts_adopt, {{"id", "c1"}}},
      {Method::Post, "/contacts/c1/mailbox", contacts::contacts_mailbox, {{"id", "c1"}}},
      {Method::Post, "/contacts/c1/addresses", person::contacts_addresses, {{"id", "c1"}}},
      {Method::Post, "/contacts/backfill", person::contacts_backfill, {}},
      // The parameter route wins over the literal one of another method.
      {Method::Delete, "/contacts/backfill", contacts::contacts_remove, {{"id", "backfill"}}},
      {Method::Delete, "/contacts/x", contacts::contacts_remove, {{"id", "x"}}},
      {Method::Get, "/devices", person::devices_list, {}},
      {Method::Get, "/devices/snapshot", person::devices_snapshot, {}},
      {Method::Post, "/devices/ensure", person::devices_ensure, {}},
      {Method::Get, "/devices/retired", person::retired_ids, {}},
      {Method::Post, "/devices/merge-preview", person::devices_merge_preview, {}},
      {Method::Post, "/devices/merge-apply", person::devices_merge_apply, {}},
      {Method::Post, "/peer/hello", person::peer_hello, {}},
      {Method::Post, "/peer/accept-key", person::peer_accept_key, {}},
      {Method::Post, "/peer/reset-session", person::peer_reset_session, {}},
      {Method::Post, "/peer/key-status", person::peer_key_status, {}},
      {Method::Post, "/peer/hello-signature", person::peer_hello_signature, {}},
      {Method::Get, "/groups", groups::groups_list, {}},
      {Method::Post, "/groups", groups::groups_create, {}},
      {Method::Post, "/groups/g1/members", groups::groups_add_members, {{"id", "g1"}}},
      {Method::Delete, "/groups/g1/members/p2", groups::groups_remove_member,
       {{"id", "g1"}, {"profileId", "p2"}}},
      {Method::Post, "/peer/cache-profile", contacts::peer_cache_profile, {}},
      {Method::Post, "/messages/send", messages::messages_send, {}},
      // A literal route listed earlier wins; with one more segment the
      // parameter route takes "send" as its id.
      {Method::Post, "/messages/send/read", messages::messages_read, {{"id", "send"}}},
      {Method::Post, "/messages/seal", messages::messages_seal, {}},
      {Method::Post, "/messages/unseal", messages::messages_unseal, {}},
      {Method::Post, "/messages/direct", messages::messages_direct, {}},
      {Method::Post, "/messages/direct-receive", messages::messages_direct_receive, {}},
      {Method::Post, "/messages/direct-clear", messages::messages_direct_clear, {}},
      {Method::Get, "/messages/awaiting-receipt", messages::messages_awaiting_receipt, {}},
      {Method::Get, "/messages/inbox", messages::messages_inbox, {}},
      {Method::Get, "/messages/inbox?limit=5", nullptr, {}},
      {Method::Get, "/messages/outbound", messages::messages_outbound, {}},
      {Method::Get, "/messages/sent", messages::messages_sent, {}},
      {Method::Post, "/messages/sent-ack", messages::messages_sent_ack, {}},
      {Method::Post, "/messages/m9/read", messages::messages_read, {{"id", "m9"}}},
      {Method::Post, "/messages/poll", messages::messages_poll, {}},
      {Method::Post, "/signaling/publish", signaling::signaling_publish, {}},
      {Method::Get, "/signaling/mine", signaling::signaling_mine, {}},
      {Method::Post, "/signaling/clear", signaling::signaling_clear, {}},
      {Method::Post, "/sync", sync::sync_own_repo, {}},
      {Method::Post, "//sync/", sync::sync_own_repo, {}},
      {Method::Get, "/sync/status", sync::sync_status, {}},
      {Method::Post, "/sync/socks", sync::sync_set_socks, {}},
      {Method::Post, "/push", sync::push_own_repo, {}},
      {Method::Get, "/sync/conflicts", sync::list_conflicts, {}},
      {Method::Post, "/sync/conflicts/resolve", sync::resolve_conflict, {}},
      // Answered by the application before any search, never by the table.
      {Method::Post, "/sync/attach-remote", nullptr, {}},
      {Method::Post, "/sync/detach-remote", nullptr, {}},
      {Method::Post, "/contacts//verify", nullptr, {}},
      {Method::Get, "", nullptr, {}},
      {Method::Get, "/", nullptr, {}},
  };
  for (const HandCase& c : cases) {
    std::optional<RouteMatch> m = router.find(c.method, c.path);
    // Rows without a route end here, because the checks further down dereference m.
    if (c.want == nullptr) {
      EXPECT_FALSE(m.has_value()) << method_name(c.method) << " " << c.path;
      continue;
    }
    // ASSERT rather than EXPECT: the next lines read through m, and going on with an empty
    // optional would be undefined behaviour. The price is that the first missing route ends the
    // whole test.
    ASSERT_TRUE(m.has_value()) << method_name(c.method) << " " << c.path;
    // The kind of target is settled first, so a hand path that is answered by a generated
    // operation is reported as such and not as a wrong handler.
    ASSERT_TRUE(m->target.is_handler()) << c.path;
    EXPECT_EQ(m->target.handler, c.want) << method_name(c.method) << " " << c.path;
    EXPECT_EQ(m->params, c.params) << c.path;
  }
}

// Adding or removing a hand route means changing the count below as well as the name of this test.
// The table carries a schema and starts without guards.
TEST(DefaultRouter, HoldsTheGeneratedRoutesFirstThenFiftySevenHandRoutes) {
  const Router router = default_router();
  ASSERT_TRUE(router.schema().has_value());
  EXPECT_TRUE(router.guards().empty());
  std::size_t generated = 0, hand = 0;
  // Goes to true at the first hand route and never back, so a single pass is enough to notice a
  // generated route listed after any hand route.
  bool hand_seen = false;
  for (const Route& r : router.routes()) {
    if (r.target.is_handler()) {
      ++hand;
      hand_seen = true;
    } else {
      EXPECT_FALSE(hand_seen) << "generated route after a hand route";
      EXPECT_EQ(r.segments.front(), "resources");
      ++generated;
    }
    // No hand route lives under the generated routes' first segment.
    if (r.target.is_handler()) {
      EXPECT_NE(r.segments.front(), "resources");
    }
  }
  // A document contributes two generated routes, get and update. A collection contributes five:
  // list, create, get, update and delete. That makes 2 * 2 + 13 * 5 = 69 generated routes, and 126
  // in the table together with the 57 hand ones.
  EXPECT_EQ(hand, 57u);
  // Two document types and thirteen collections of the messaging schema.
  EXPECT_EQ(generated, 2u * 2 + 13u * 5);
}

// "/a/1/c" splits into a, 1, c. The first route takes x=1 and then fails on "b" against "c", so
// the search moves on. The second route takes x=1 and then x=c under the same key, and the later
// value stays.
TEST(Router, FindCapturesIntoAFreshMapPerCandidateAndLaterCapturesReplace) {
  // The three handlers only serve as distinguishable markers. The search follows the order of the
  // route() calls, so swapping the first two would let "/a/:x/:x" take "/a/1/b" as well.
  const Router router = Router()
                            .route(Method::Get, "/a/:x/b", auth::auth_login)
                            .route(Method::Get, "/a/:x/:x", auth::auth_logout)
                            .route(Method::Get, "/c/:", auth::auth_session);
  auto m = router.find(Method::Get, "/a/1/c");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->target.handler, auth::auth_logout);
  EXPECT_EQ(m->params, (Params{{"x", "c"}}));  // the first candidate's "x"=1 did not leak
  // A segment that is a bare colon is still a parameter, one with an empty name, so its value is
  // stored under the empty key.
  m = router.find(Method::Get, "/c/v");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->params, (Params{{"", "v"}}));
  // The path fits the first two routes, but both are registered for GET, and the method has to
  // match as well.
  EXPECT_FALSE(router.find(Method::Post, "/a/1/b"));
}

// Counterpart of HandCase for targets that name a schema type and an operation instead of a
// function. It has no form for "no route", so the misses are checked one by one after the loop.
struct GenCase {
  Method method;
  const char* path;
  const char* type;
  GeneratedOp op;
  Params params;
};

// The path segment comes from the type name, written in lower case with hyphens, and collections
// get a plain "s". It does not come from the storage directory: OutboundMessage is stored under
// "outbound" but answers at "outbound-messages". The method and the presence of an id together
// choose the operation, so GET on "devices" lists while GET on "devices/d1" reads one.
TEST(DefaultRouter, GeneratedRoutesOfTheMessagingSchema) {
  const Router router = default_router();
  const GenCase cases[] = {
      {Method::Get, "/resources/profile-public", "ProfilePublic", GeneratedOp::Get, {}},
      {Method::Put, "/resources/profile-public", "ProfilePublic", GeneratedOp::Update, {}},
      {Method::Get, "/resources/profile-secrets", "ProfileSecrets", GeneratedOp::Get, {}},
      {Method::Get, "/resources/devices", "Device", GeneratedOp::List, {}},
      {Method::Post, "/resources/devices", "Device", GeneratedOp::Create, {}},
      {Method::Get, "/resources/devices/d1", "Device", GeneratedOp::Get, {{"id", "d1"}}},
      {Method::Put, "/resources/devices/d1", "Device", GeneratedOp::Update, {{"id", "d1"}}},
      {Method::Delete, "/resources/devices/d1", "Device", GeneratedOp::Delete, {{"id", "d1"}}},
      {Method::Get, "/resources/contacts", "Contact", GeneratedOp::List, {}},
      {Method::Get, "/resources/outbound-messages", "OutboundMessage", GeneratedOp::List, {}},
      {Method::Get, "/resources/read-receipts/r", "ReadReceipt", GeneratedOp::Get, {{"id", "r"}}},
      {Method::Get, "/resources/inbox-messages", "InboxMessage", GeneratedOp::List, {}},
      {Method::Get, "/resources/sent-messages", "SentMessage", GeneratedOp::List, {}},
      {Method::Get, "/resources/groups", "Group", GeneratedOp::List, {}},
      {Method::Get, "/resources/signaling-sessions", "SignalingSession", GeneratedOp::List, {}},
      {Method::Get, "/resources/protocol-sessions", "ProtocolSession", GeneratedOp::List, {}},
      {Method::Get, "/resources/group-protocol-sessions", "GroupProtocolSession", GeneratedOp::List, {}},
      {Method::Get, "/resources/file-transfers", "FileTransfer", GeneratedOp::List, {}},
      {Method::Get, "/resources/drive-entrys", "DriveEntry", GeneratedOp::List, {}},
      {Method::Delete, "/resources/drive-blobs/b", "DriveBlob", GeneratedOp::Delete, {{"id", "b"}}},
  };
  for (const GenCase& c : cases) {
    auto m = router.find(c.method, c.path);
    // Stops the test before m is dereferenced.
    ASSERT_TRUE(m) << c.path;
    ASSERT_FALSE(m->target.is_handler()) << c.path;
    EXPECT_EQ(m->target.type_name, c.type) << c.path;
    EXPECT_EQ(m->target.op, c.op) << c.path;
    EXPECT_EQ(m->params, c.params) << c.path;
  }
  // Documents have no list, create or delete; nothing answers the drive's plural spelling.
  EXPECT_FALSE(router.find(Method::Post, "/resources/profile-public"));
  EXPECT_FALSE(router.find(Method::Delete, "/resources/profile-public"));
  // The plural is formed without regard to spelling, so DriveEntry is reachable at "drive-entrys"
  // alone. Changing the rule would move the path under which clients find it.
  EXPECT_FALSE(router.find(Method::Get, "/resources/drive-entries"));
  // A document is a single object without an id, so one more segment after its name leads nowhere.
  EXPECT_FALSE(router.find(Method::Get, "/resources/profile-public/x"));
}

}  // namespace
}  // namespace api_core
