// The snapshot adapter and the sent-message cache over hand-made API rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "quarn_client/ui_adapter.hpp"

namespace quarn_client::ui_adapter {
namespace {

using parlora_ui::data::models::Chat;
using parlora_ui::data::models::MessageAuthor;
using parlora_ui::data::models::TransferPhase;
using support::Json;

Json parse(std::string_view text) {
  auto v = support::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}
std::vector<Json> rows(std::string_view text) { return parse(text).items(); }

const Json kProfile = parse(R"({"public":{"id":"me","displayName":"Pub"},"secrets":{"displayName":"Mia","handle":"mia"}})");

AppState adapt(std::string_view contacts, std::string_view inbox = "[]", std::string_view outbound = "[]",
               std::string_view sent = "[]", const std::vector<SentMessageCache>& cache = {},
               std::string_view groups = "[]") {
  return app_state_from_api_with_groups(kProfile, rows(contacts), rows(inbox), rows(outbound), rows(sent), cache,
                                        rows(groups));
}

std::vector<std::string> texts(const Chat& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages) out.push_back(m.text);
  return out;
}

TEST(SnapshotAdapter, ReadsTheOwnProfileAndContactFields) {
  AppState s = adapt(R"([
    {"id":"c1","connectionStatus":"  Failed ","gitEnabled":false,"torEnabled":"False","webrtcEnabled":" off ",
     "forceStun":" ON ","peerDevices":"[{\"id\":\"d1\",\"onion_address\":\"x.onion\"},{\"label\":\"no id\"}]"},
    {"id":"c2","displayName":"Bo","connectionStatus":"pending","peerDevices":"not json","forceStun":"yes"},
    {"id":"c3","displayName":"Cy","connectionStatus":7}])");
  EXPECT_EQ(s.me.display_name, "Mia");
  EXPECT_EQ(s.me.subtitle, "@mia \xC2\xB7 me");
  ASSERT_EQ(s.contacts.size(), 3u);
  const auto& a = s.contacts[0];
  EXPECT_EQ(a.display_name, "Contact");
  EXPECT_EQ(a.status, "Unreachable");
  EXPECT_TRUE(a.git_enabled);
  EXPECT_TRUE(a.tor_enabled);
  EXPECT_FALSE(a.webrtc_enabled);
  EXPECT_FALSE(a.force_stun);  // only lower-case texts turn it on
  ASSERT_EQ(a.devices.size(), 1u);
  EXPECT_EQ(a.devices[0].onion_address, "x.onion");
  EXPECT_EQ(s.contacts[1].status, "Pending");
  EXPECT_TRUE(s.contacts[1].devices.empty());
  EXPECT_EQ(s.contacts[2].status, "Active");
  EXPECT_EQ(texts(*s.chat(a.id)), std::vector<std::string>{"Cannot reach this contact yet"});
  EXPECT_EQ(texts(*s.chat(s.contacts[1].id)), std::vector<std::string>{"Cannot reach this contact yet"});
  EXPECT_EQ(texts(*s.chat(s.contacts[2].id)), std::vector<std::string>{"No messages yet"});

  Json no_secret_name = parse(R"({"public":{"displayName":"Pub"},"secrets":{"displayName":5}})");
  EXPECT_EQ(app_state_from_api_with_groups(no_secret_name, {}, {}, {}, {}, {}, {}).me.display_name, "Me");
  Json only_public = parse(R"({"public":{"displayName":"Pub"}})");
  AppState p = app_state_from_api_with_groups(only_public, {}, {}, {}, {}, {}, {});
  EXPECT_EQ(p.me.display_name, "Pub");
  EXPECT_EQ(p.me.subtitle, "@ \xC2\xB7 ");
}

TEST(SnapshotAdapter, BuildsDirectChatsWithoutDuplicates) {
  AppState s = adapt(R"([{"id":"c1","peerProfileId":"p1","clockOffsetMs":"5000"}])",
                     R"([{"id":"i1","fromContactId":"c1","senderId":"p1","body":"hi","createdAt":100000},
                         {"id":"i2","fromContactId":"c1","groupId":"g1","body":"group only","createdAt":1}])",
                     R"([{"id":"o1","recipientId":"p1","senderId":"me","createdAt":96000},
                         {"id":"o2","recipientId":"p1","senderId":"me","createdAt":97000},
                         {"id":"o3","recipientId":"p1","senderId":"me","groupId":"g1","body":"to the group","createdAt":98000}])",
                     R"([{"contactId":"c1","outboundMessageId":"o1","body":"from sent","createdAt":96000},
                         {"contactId":"c1","outboundMessageId":"s9","body":"read one","createdAt":99000,"readAt":"5"}])");
  const Chat& c = *s.chat(s.contacts[0].id);
  // The inbox row at 100000 from a clock 5000 ms ahead lands at 95000.
  EXPECT_EQ(texts(c), (std::vector<std::string>{"hi", "from sent", "[sent message]", "read one"}));
  EXPECT_EQ(c.messages[0].seq, 95000);
  EXPECT_EQ(c.messages[0].author, MessageAuthor::contact(s.contacts[0].id));
  EXPECT_EQ(c.messages[1].delivery, DeliveryStatus::Delivered);
  EXPECT_EQ(c.messages[3].delivery, DeliveryStatus::Read);
  EXPECT_EQ(c.unread, 1u);
}

TEST(SnapshotAdapter, IdsFollowTheApiIdsNotPositions) {
  const char* inbox = R"([{"id":"m-a","fromContactId":"ca","senderId":"pa","body":"a1","createdAt":10},
                          {"id":"m-b","fromContactId":"cb","senderId":"pb","body":"b1","createdAt":20}])";
  AppState before = adapt(R"([{"id":"ca","peerProfileId":"pa"},{"id":"cb","peerProfileId":"pb"}])", inbox, "[]", "[]",
                          {}, R"([{"id":"g1","memberProfileIds":"[\"pa\",\"pb\",\"px\"]"}])");
  AppState after = adapt(R"([{"id":"cc","peerProfileId":"pc"},{"id":"cb","peerProfileId":"pb"},{"id":"ca","peerProfileId":"pa"}])",
                         R"([{"id":"m-0","fromContactId":"ca","senderId":"pa","body":"a0","createdAt":5},
                             {"id":"m-a","fromContactId":"ca","senderId":"pa","body":"a1","createdAt":10},
                             {"id":"m-b","fromContactId":"cb","senderId":"pb","body":"b1","createdAt":20}])",
                         "[]", "[]", {}, R"([{"title":"no id"},{"id":"g1","memberProfileIds":"[\"pa\",\"pb\"]"}])");
  auto contact_id = [](const AppState& s, std::string_view peer) {
    for (const auto& c : s.contacts) {
      if (c.peer_profile_id == peer) return c.id;
    }
    return std::uint64_t{0};
  };
  const std::uint64_t a = contact_id(before, "pa");
  EXPECT_EQ(a, contact_id(after, "pa"));
  EXPECT_EQ(contact_id(before, "pb"), contact_id(after, "pb"));
  EXPECT_EQ(a, contact_chat_id("ca"));
  const Chat* group = before.chat(group_chat_id("g1"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->group()->member_ids, (std::vector<std::uint64_t>{a, contact_id(before, "pb")}));
  EXPECT_NE(after.chat(group_chat_id("g1")), nullptr);
  // A message arriving earlier leaves the others' ids alone.
  const auto& old_msgs = before.chat(a)->messages;
  const auto& new_msgs = after.chat(a)->messages;
  ASSERT_EQ(new_msgs.size(), 2u);
  EXPECT_EQ(new_msgs[1].id, old_msgs[0].id);
  EXPECT_NE(new_msgs[0].id, new_msgs[1].id);
  // Ids are unique in a state and never the reserved values.
  std::vector<std::uint64_t> chat_ids;
  for (const auto& c : after.chats) chat_ids.push_back(c.id);
  std::sort(chat_ids.begin(), chat_ids.end());
  EXPECT_EQ(std::adjacent_find(chat_ids.begin(), chat_ids.end()), chat_ids.end());
  for (std::uint64_t id : chat_ids) {
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, std::numeric_limits<std::uint64_t>::max());
  }
  // Contact and group ranges never meet, decimal texts included.
  EXPECT_NE(contact_chat_id("5"), group_chat_id("5"));
  EXPECT_NE(contact_chat_id("0"), 0u);
  // Two rows whose ids collide are settled apart, the same way each time.
  AppState twins = adapt(R"([{"id":"7"},{"id":"+7"},{"displayName":"no id"}])");
  EXPECT_EQ(twins.contacts[0].id, 7u);
  EXPECT_NE(twins.contacts[1].id, 7u);
  EXPECT_EQ(twins.contacts[1].id, adapt(R"([{"id":"7"},{"id":"+7"}])").contacts[1].id);
  EXPECT_NE(twins.contacts[2].id, 0u);
}

// Decimal ids are their own values, so "7", "+7" and "07" all want 7: the
// rows' order never decides which keeps it, and a later row that wants it
// too takes another.
TEST(SnapshotAdapter, CollidingIdsNeverMoveWhateverTheOrderOrWhatArrives) {
  const std::vector<std::string> contact_ids{"7", "+7", "07", "c-x"};
  const std::vector<std::string> group_ids{"9", "+9", "g-y"};
  const std::vector<std::string> message_ids{"5", "+5", "05", "m-z"};
  auto contacts_json = [](const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const std::string& id : ids) out.push_back(Json::object({{"id", id}, {"peerProfileId", "p" + id}}));
    return out.dump();
  };
  auto groups_json = [](const std::vector<std::string>& ids) {
    Json out = Json::array();
    for (const std::string& id : ids) out.push_back(Json::object({{"id", id}, {"memberProfileIds", "[]"}}));
    return out.dump();
  };
  // The messages of the contact "c-x", each at its own time.
  auto inbox_json = [](const std::vector<std::string>& ids, const std::vector<long long>& times) {
    Json out = Json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.push_back(Json::object({{"id", ids[i]}, {"fromContactId", "c-x"}, {"senderId", "pc-x"},
                                  {"body", "m" + ids[i]}, {"createdAt", times[i]}}));
    }
    return out.dump();
  };
  struct Seen {
    std::map<std::string, std::uint64_t> contacts, groups, messages;
    bool operator==(const Seen&) const = default;
  };
  auto seen_in = [&](const std::vector<std::string>& cs, const std::vector<std::string>& gs,
                     const std::vector<std::string>& ms, const std::vector<long long>& times) {
    const std::string c = contacts_json(cs), g = groups_json(gs);
    AppState s = adapt(c, inbox_json(ms, times), "[]", "[]", {}, g);
    Seen out;
    for (const auto& contact : s.contacts) out.contacts[contact.peer_profile_id.substr(1)] = contact.id;
    const ChatIdTables tables = chat_id_tables(rows(c), rows(g));
    for (const auto& [id, api] : tables.groups) out.groups[api] = id;
    for (const auto& [id, api] : tables.contacts) EXPECT_EQ(out.contacts.at(api), id) << api;
    for (const auto& m : s.chat(out.contacts.at("c-x"))->messages) out.messages[m.text.substr(1)] = m.id;
    return out;
  };

  const Seen first = seen_in(contact_ids, group_ids, message_ids, {10, 20, 30, 40});
  ASSERT_EQ(first.contacts.size(), 4u);
  ASSERT_EQ(first.groups.size(), 3u);
  ASSERT_EQ(first.messages.size(), 4u);
  EXPECT_EQ(first.contacts.at("7"), 7u);  // the shortest text keeps the value
  EXPECT_EQ(first.messages.at("5"), 5u);
  std::vector<std::string> cs = contact_ids, gs = group_ids, ms = message_ids;
  std::vector<long long> times{10, 20, 30, 40};
  std::sort(cs.begin(), cs.end());
  std::sort(gs.begin(), gs.end());
  int rounds = 0;
  do {
    std::rotate(gs.begin(), gs.begin() + 1, gs.end());
    std::rotate(ms.begin(), ms.begin() + 1, ms.end());
    std::rotate(times.begin(), times.begin() + 1, times.end());  // the times move with nothing
    EXPECT_EQ(seen_in(cs, gs, ms, times), first) << ++rounds;
  } while (std::next_permutation(cs.begin(), cs.end()));

  // Rows that arrive later and want a taken value take another.
  Seen more = seen_in({"c-x", "+07", "07", "+7", "7"}, {"+09", "9", "g-y", "+9"}, {"m-z", "+05", "05", "5", "+5"},
                      {40, 1, 30, 20, 10});
  for (const auto& [api, id] : first.contacts) EXPECT_EQ(more.contacts.at(api), id) << api;
  for (const auto& [api, id] : first.groups) EXPECT_EQ(more.groups.at(api), id) << api;
  for (const auto& [api, id] : first.messages) EXPECT_EQ(more.messages.at(api), id) << api;
  EXPECT_NE(more.contacts.at("+07"), 7u);
  EXPECT_NE(more.messages.at("+05"), 5u);
}

TEST(SnapshotAdapter, GroupMessagesShowOnceInTheGroupChatOnly) {
  SentMessageCache entry;
  entry.client_id = "42";
  entry.to_contact_id = "c1";
  entry.body = "hello all";
  entry.api_id = "42";
  entry.group_id = "g1";
  entry.chat_id = group_chat_id("g1");
  entry.created_ms = 50;
  entry.accepted = true;
  const char* contacts = R"([{"id":"c1","peerProfileId":"p1"},{"id":"c2","peerProfileId":"p2"}])";
  const char* outbound = R"([{"id":"42","recipientId":"p1","senderId":"me","groupId":"g1","createdAt":50},
                             {"id":"42","recipientId":"p2","senderId":"me","groupId":"g1","createdAt":50}])";
  const char* sent = R"([{"contactId":"c1","groupId":"g1","outboundMessageId":"42","body":"hello all","createdAt":50}])";
  const char* groups = R"([{"id":"g1","title":"Team","memberProfileIds":"[\"p1\",\"p2\"]"},
                           {"id":"g2","memberProfileIds":"{broken"}])";
  const char* inbox = R"([{"id":"x","groupId":"g2","senderId":"p9","body":"stranger","createdAt":1}])";
  for (bool cached : {true, false}) {
    std::vector<SentMessageCache> cache;
    if (cached) cache.push_back(entry);
    AppState s = adapt(contacts, inbox, outbound, sent, cache, groups);
    EXPECT_EQ(texts(*s.chat(group_chat_id("g1"))), std::vector<std::string>{"hello all"}) << cached;
    EXPECT_EQ(s.chat(group_chat_id("g1"))->messages[0].id, 42u);
    for (const char* c : {"c1", "c2"}) {
      EXPECT_EQ(texts(*s.chat(contact_chat_id(c))), std::vector<std::string>{"No messages yet"}) << c << cached;
    }
    const Chat& g2 = *s.chat(group_chat_id("g2"));
    EXPECT_TRUE(g2.group()->member_ids.empty());
    EXPECT_EQ(g2.group()->title, "Group");
    EXPECT_EQ(g2.messages[0].author, MessageAuthor::contact(0));
  }
}

TEST(SnapshotAdapter, ReadStampsSeedTheReadCursors) {
  const char* contacts = R"([{"id":"c1","peerProfileId":"p1"},{"id":"c2","peerProfileId":"p2"}])";
  const char* groups = R"([{"id":"g1","title":"Team","memberProfileIds":"[\"p1\",\"p2\"]"}])";
  const char* inbox = R"([
    {"id":"a","fromContactId":"c1","senderId":"p1","body":"1","createdAt":1,"readAt":10},
    {"id":"b","fromContactId":"c1","senderId":"p1","body":"2","createdAt":2,"readAt":11},
    {"id":"c","fromContactId":"c1","senderId":"p1","body":"3","createdAt":3,"readAt":null},
    {"id":"d","fromContactId":"c2","senderId":"p2","body":"4","createdAt":4},
    {"id":"e","fromContactId":"c2","senderId":"p2","groupId":"g1","body":"5","createdAt":5,"readAt":12},
    {"id":"f","fromContactId":"c1","senderId":"p1","groupId":"g1","body":"6","createdAt":6}])";
  AppState s = adapt(contacts, inbox, "[]", "[]", {}, groups);
  EXPECT_EQ(s.chat(contact_chat_id("c1"))->unread, 1u);
  EXPECT_EQ(s.chat(contact_chat_id("c2"))->unread, 1u);
  EXPECT_EQ(s.chat(group_chat_id("g1"))->unread, 1u);
  EXPECT_EQ(s.read_cursors.at(contact_chat_id("c1")), 2u);
  EXPECT_FALSE(s.read_cursors.contains(contact_chat_id("c2")));
  EXPECT_EQ(s.read_cursors.at(group_chat_id("g1")), 1u);
}

TEST(SnapshotAdapter, AttachmentsKeepOnlySafeTypesAndValidData) {
  struct Case {
    const char* row;
    const char* mime;
    std::optional<std::string> url;
    std::uint64_t size;
  };
  const Case cases[] = {
      {R"({"attachmentName":"a.png","attachmentMime":"image/png","attachmentSize":"3","attachmentData":"AQID"})",
       "image/png", "data:image/png;base64,AQID", 3},
      {R"({"attachmentName":"a","attachmentMime":"image/png","attachmentData":"data:text/html;base64,AQID"})",
       "image/png", "data:image/png;base64,AQID", 0},
      {R"({"attachmentName":"a","attachmentMime":"text/html","attachmentData":"AQID"})", "application/octet-stream",
       "data:application/octet-stream;base64,AQID", 0},
      {R"({"attachmentName":"a","attachmentMime":"image/png;x=,<b>","attachmentData":"AQID"})",
       "application/octet-stream", "data:application/octet-stream;base64,AQID", 0},
      {R"({"attachmentName":"a","attachmentMime":"Image/PNG","attachmentSize":"-4","attachmentData":"AQI"})",
       "image/png", std::nullopt, 0},
      {R"({"attachmentName":"a","attachmentData":"AQID\"><script>"})", "application/octet-stream", std::nullopt, 0},
      {R"({"attachmentName":"a","attachmentSize":99999999999999999999})", "application/octet-stream", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto a = attachment_from_row(parse(c.row));
    ASSERT_TRUE(a.has_value()) << c.row;
    EXPECT_EQ(a->mime, c.mime) << c.row;
    EXPECT_EQ(a->data_url, c.url) << c.row;
    EXPECT_EQ(a->size, c.size) << c.row;
  }
  EXPECT_FALSE(attachment_from_row(parse(R"({"attachmentName":""})")).has_value());
  EXPECT_FALSE(attachment_from_row(parse(R"({"attachmentName":5})")).has_value());
}

TEST(SnapshotAdapter, NumbersReadAsIntegersOrZero) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {R"({"v":42})", 42},           {R"({"v":-42})", -42},
      {R"({"v":"+7"})", 7},          {R"({"v":"-7"})", -7},
      {R"({"v":"9223372036854775807"})", std::numeric_limits<std::int64_t>::max()},
      {R"({"v":"-9223372036854775808"})", std::numeric_limits<std::int64_t>::min()},
      {R"({"v":"9223372036854775808"})", 0},
      {R"({"v":"99999999999999999999999"})", 0},
      {R"({"v":18446744073709551615})", 0},
      {R"({"v":1.5})", 0},           {R"({"v":""})", 0},
      {R"({"v":"-"})", 0},           {R"({"v":" 5"})", 0},
      {R"({"v":true})", 0},          {R"({})", 0},
  };
  for (const auto& [row, want] : cases) EXPECT_EQ(i64_from_field(parse(row), "v"), want) << row;
}

TEST(SentMessageCache, ClientIdsAreDecimalsOrHashes) {
  // The reference vectors of SipHash-2-4 (key 00..0f, messages 00, 00 01, ...).
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i));
  constexpr std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash24(k0, k1, std::string_view(bytes).substr(0, 0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(k0, k1, std::string_view(bytes).substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(siphash24(k0, k1, std::string_view(bytes).substr(0, 15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24(k0, k1, std::string_view(bytes).substr(0, 63)), 0x958a324ceb064572ULL);

  EXPECT_EQ(client_message_id("42"), 42u);
  EXPECT_EQ(client_message_id("+42"), 42u);
  for (const char* t : {"", "18446744073709551616", "4a", "-1", "+"}) {
    EXPECT_EQ(client_message_id(t) & 1073741824u, 1073741824u) << t;
    EXPECT_EQ(client_message_id(t), client_message_id(t)) << t;
  }
  // Texts a polynomial hash mixed up stay apart.
  EXPECT_NE(client_message_id("Aa"), client_message_id("BB"));
  EXPECT_NE(contact_chat_id("xAaAa"), contact_chat_id("xBBBB"));
  EXPECT_NE(group_chat_id("gAaBB"), group_chat_id("gBBAa"));
  EXPECT_NE(row_message_id("AaAa"), row_message_id("BBBB"));
}

TEST(SentMessageCache, EntriesBecomeMessagesAndMerge) {
  SentMessageCache e;
  e.client_id = "9";
  e.to_contact_id = "c1";
  e.body = "(file) a.bin";
  e.attachment = MessageAttachment{"a.bin", "application/octet-stream", std::nullopt, 0};
  e.chat_id = contact_chat_id("c1");
  e.created_ms = 1000;
  Message m = cache_message(e, {});
  ASSERT_TRUE(m.transfer.has_value());
  EXPECT_EQ(m.transfer->bytes_total, 1u);
  EXPECT_EQ(m.transfer->phase, TransferPhase::Sending);
  EXPECT_EQ(m.delivery, DeliveryStatus::Sent);
  e.api_id = "9";
  e.accepted = true;
  EXPECT_FALSE(cache_message(e, {}).transfer.has_value());
  EXPECT_EQ(cache_message(e, {"9"}).delivery, DeliveryStatus::Delivered);
  EXPECT_EQ(cache_message(e, {"other"}).delivery, DeliveryStatus::Read);
  // What the API lists wins over the missing receipt; a later receipt wins over it.
  EXPECT_EQ(cache_message(e, {"9"}, DeliveryStatus::Read).delivery, DeliveryStatus::Read);
  e.receipt = DeliveryStatus::Read;
  EXPECT_EQ(cache_message(e, {"9"}, DeliveryStatus::Delivered).delivery, DeliveryStatus::Read);

  AppState s = adapt(R"([{"id":"c1"}])");
  merge_sent_cache_into_state(s, {e, e}, {});
  const Chat& c = *s.chat(contact_chat_id("c1"));
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].id, 9u);
  EXPECT_FALSE(c.messages[0].author.is_system());
}

// The merge as one stable sort after every entry would leave the chat.
void merge_by_sorting(AppState& state, const std::vector<SentMessageCache>& entries) {
  for (const SentMessageCache& e : entries) {
    Chat* chat = state.chat(e.chat_id);
    if (chat == nullptr) continue;
    chat->messages.erase_if([](const Message& m) { return m.author.is_system(); });
    Message m = cache_message(e, {});
    auto it = std::find_if(chat->messages.begin(), chat->messages.end(), [&](const Message& x) { return x.id == m.id; });
    if (it != chat->messages.end()) {
      m.delivery = std::max(m.delivery, it->delivery);
      *it = std::move(m);
    } else {
      chat->messages.push_back(std::move(m));
    }
    std::stable_sort(chat->messages.begin(), chat->messages.end(),
                     [](const Message& a, const Message& b) { return a.seq < b.seq; });
  }
}

TEST(SentMessageCache, MergingPlacesEntriesAsRepeatedSortsWould) {
  const AppState base = adapt(R"([{"id":"c1","peerProfileId":"p1"},{"id":"c2"}])",
                              R"([{"id":"1","fromContactId":"c1","senderId":"p1","body":"a","createdAt":5},
                                  {"id":"2","fromContactId":"c1","senderId":"p1","body":"b","createdAt":9},
                                  {"id":"3","fromContactId":"c1","senderId":"p1","body":"c","createdAt":5}])");
  auto entry = [](std::string client, std::int64_t at, std::string chat_of = "c1") {
    SentMessageCache e;
    e.client_id = std::move(client);
    e.body = "e" + e.client_id;
    e.chat_id = contact_chat_id(chat_of);
    e.created_ms = at;
    return e;
  };
  const std::vector<std::vector<SentMessageCache>> runs = {
      {entry("50", 5), entry("2", 5)},                   // append among equals, then move a row to them
      {entry("60", 9), entry("60", 1), entry("61", 9)},  // the same entry twice, moved earlier
      {entry("3", 9), entry("1", 9), entry("70", 9)},
      {entry("80", 3, "c2"), entry("81", 3, "c2"), entry("80", 3, "c2")},
  };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    AppState fast = base, slow = base;
    merge_sent_cache_into_state(fast, runs[i], {});
    merge_by_sorting(slow, runs[i]);
    for (const Chat& c : slow.chats) EXPECT_EQ(texts(*fast.chat(c.id)), texts(c)) << "run " << i;
  }
}

TEST(SentMessageCache, ListedReadReceiptsReachTheCachedMessage) {
  SentMessageCache e;
  e.client_id = "77";
  e.to_contact_id = "c1";
  e.body = "over git";
  e.api_id = "77";
  e.accepted = false;
  e.chat_id = contact_chat_id("c1");
  e.created_ms = 5;
  AppState s = adapt(R"([{"id":"c1","peerProfileId":"p1"}])", "[]", "[]",
                     R"([{"contactId":"c1","outboundMessageId":"77","body":"over git","createdAt":5,"readAt":9}])", {e});
  const Chat& c = *s.chat(contact_chat_id("c1"));
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].delivery, DeliveryStatus::Read);
  // Merging again between snapshots keeps what the snapshot showed.
  merge_sent_cache_into_state(s, {e}, {});
  EXPECT_EQ(s.chat(contact_chat_id("c1"))->messages[0].delivery, DeliveryStatus::Read);
}

TEST(SentMessageCache, LiveReceiptsCountOnlyFromTheRecipient) {
  auto entry = [](std::string client, std::string to, std::optional<std::string> api,
                  std::optional<std::string> group = std::nullopt) {
    SentMessageCache e;
    e.client_id = std::move(client);
    e.to_contact_id = std::move(to);
    e.api_id = std::move(api);
    e.group_id = std::move(group);
    return e;
  };
  std::vector<SentMessageCache> cache{entry("1", "alice", "m1"), entry("2", "bob", std::nullopt),
                                      entry("4", "ann", "g-m", "g1")};
  const GroupMemberCheck members = [](std::string_view group, std::string_view contact) {
    return group == "g1" && (contact == "ann" || contact == "carl");
  };
  // Mallory learned alice's message id: nothing changes.
  EXPECT_FALSE(apply_live_receipt("m1", 2, "mallory", cache, members));
  EXPECT_FALSE(cache[0].receipt.has_value());
  EXPECT_TRUE(apply_live_receipt("m1", 2, "alice", cache, members));
  EXPECT_EQ(cache[0].receipt, DeliveryStatus::Read);
  EXPECT_TRUE(apply_live_receipt("m1", 1, "alice", cache, members));
  EXPECT_EQ(cache[0].receipt, DeliveryStatus::Read);
  // Any member may acknowledge a group message; nobody else.
  EXPECT_FALSE(apply_live_receipt("g-m", 1, "mallory", cache, members));
  EXPECT_FALSE(apply_live_receipt("g-m", 1, "carl", cache, {}));
  EXPECT_FALSE(cache[2].receipt.has_value());
  EXPECT_TRUE(apply_live_receipt("g-m", 1, "carl", cache, members));
  EXPECT_EQ(cache[2].receipt, DeliveryStatus::Delivered);
  // Bob's message still waits for its id: neither alice's id nor one no
  // entry holds marks it, whoever sends it.
  for (const char* id : {"m1", "m2"}) {
    EXPECT_FALSE(apply_live_receipt(id, 1, "bob", cache, members)) << id;
  }
  EXPECT_FALSE(cache[1].api_id.has_value());
  EXPECT_FALSE(cache[1].receipt.has_value());
  EXPECT_FALSE(cache[1].accepted);
}

}  // namespace
}  // namespace quarn_client::ui_adapter
