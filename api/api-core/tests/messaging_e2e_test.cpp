// Users talking as a client would, only through the API routes: each has an
// application of its own whose mailbox is a bare repository on the local
// disk, and nothing reaches the other side except through those
// repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api_core/app.hpp"
#include "people_fixture.hpp"
#include "support/encoding.hpp"

namespace {

using namespace people_test;
using api_core::ApiApp;
using api_core::Response;
using support::Json;

// Every object of the repository, decompressed, one after the other.
std::string all_objects(const fs::path& bare) {
  return output_of("git --git-dir=" + q(bare) + " cat-file --batch-all-objects --batch 2>/dev/null");
}

const Json& member(const Json& j, std::string_view key) {
  static const Json null;
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr ? *v : null;
}

std::vector<Json> items_of(const Json& j, std::string_view key) {
  const Json& v = member(j, key);
  return v.is_array() ? v.items() : std::vector<Json>{};
}

std::uint64_t count_of(const Json& j, std::string_view key) {
  const Json& v = member(j, key);
  return v.is_uint() ? v.as_uint() : 0;
}

struct Client {
  explicit Client(std::string name_) : name(std::move(name_)) {}
  std::string name;
  fs::path bare;
  fs::path work;
  std::unique_ptr<ApiApp> app = std::make_unique<ApiApp>();
  std::string profile_id;
  std::map<std::string, std::string> contact_of;  // the other client's name -> this client's contact row
};

// The answer of a request that must succeed.
Json ok(Client& c, std::string_view method, std::string_view path, Json body = Json::object()) {
  Response r = c.app->dispatch(method, path, std::move(body));
  EXPECT_EQ(r.status, 200) << c.name << " " << method << " " << path << ": " << r.body.dump();
  return r.body;
}

void log_in(Client& c) {
  Json body = Json::object({{"password", "pw-" + c.name},
                            {"remotes", Json::array({Json::object({{"url", c.bare.string()}})})},
                            {"workdir", c.work.string()}});
  Response r = c.app->dispatch("POST", "/auth/login", std::move(body));
  ASSERT_EQ(r.status, 200) << c.name << ": " << r.body.dump();
}

// A fresh user: an empty bare repository, a login on it, a profile with its
// own keys and this device registered.
void start(Client& c, const fs::path& root) {
  c.bare = root / (c.name + ".git");
  c.work = root / (c.name + "-mailbox");
  ASSERT_EQ(sh("git init -q --bare " + q(c.bare)), 0);
  log_in(c);
  Json setup = ok(c, "POST", "/profile/setup", Json::object({{"displayName", c.name}, {"handle", c.name}}));
  c.profile_id = str(setup, "id");
  ASSERT_FALSE(c.profile_id.empty()) << setup.dump();
  Json device = ok(c, "POST", "/devices/ensure", Json::object({{"id", c.name + "-laptop"}, {"label", "Laptop"}}));
  EXPECT_EQ(str(device, "deviceId"), c.name + "-laptop");
}

// `a` adds `b` by the address of b's repository, as b would hand it out.
void add(Client& a, const Client& b) {
  Json added = ok(a, "POST", "/contacts", Json::object({{"gitUrl", b.bare.string()}, {"displayName", b.name}}));
  EXPECT_EQ(str(added, "peerProfileId"), b.profile_id) << added.dump();
  EXPECT_EQ(str(added, "connectionStatus"), "active") << added.dump();
  a.contact_of[b.name] = str(added, "id");
  Json verified = ok(a, "POST", "/contacts/" + a.contact_of[b.name] + "/verify");
  EXPECT_EQ(str(verified, "connectionStatus"), "active") << verified.dump();
}

// Each side adds the other unless it did so before.
void befriend(Client& a, Client& b) {
  if (!a.contact_of.contains(b.name)) add(a, b);
  if (!b.contact_of.contains(a.name)) add(b, a);
}

Json send(Client& from, const Client& to, Json body) {
  body.set("toContactId", from.contact_of.at(to.name));
  return ok(from, "POST", "/messages/send", std::move(body));
}

Json poll(Client& c) { return ok(c, "POST", "/messages/poll"); }

std::vector<Json> inbox(Client& c) { return items_of(ok(c, "GET", "/messages/inbox"), "messages"); }

std::vector<std::string> bodies(Client& c) {
  std::vector<std::string> out;
  for (const Json& row : inbox(c)) out.push_back(str(row, "body"));
  std::sort(out.begin(), out.end());
  return out;
}

// The inbox rows whose text is one of these.
std::vector<Json> rows_with(Client& c, const std::vector<std::string>& texts) {
  std::vector<Json> out;
  for (const Json& row : inbox(c)) {
    if (std::find(texts.begin(), texts.end(), str(row, "body")) != texts.end()) out.push_back(row);
  }
  return out;
}

class MessagingRoad : public ::testing::Test {
 protected:
  // Making the profiles' keys takes seconds, so the users live as long as the suite.
  static void SetUpTestSuite() {
    home_ = new HermeticHome();
    for (const char* name : {"alice", "bob", "carol", "dave", "erin", "frank", "mallory"}) {
      clients_[name] = std::make_unique<Client>(name);
      start(*clients_[name], home_->root());
    }
  }
  static void TearDownTestSuite() {
    clients_.clear();
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    for (auto& [name, c] : clients_) ASSERT_FALSE(c->profile_id.empty()) << name << " has no profile";
  }

  static Client& user(const std::string& name) { return *clients_.at(name); }

  // No object of any user's repository holds one of these in the clear.
  static void expect_nothing_in_the_clear(const std::vector<std::string>& secrets) {
    for (auto& [name, c] : clients_) {
      const std::string objects = all_objects(c->bare);
      // The scan does read the contents: the published profile is in the clear.
      ASSERT_NE(objects.find(c->profile_id), std::string::npos) << name;
      for (const std::string& s : secrets) {
        EXPECT_EQ(objects.find(s), std::string::npos) << name << "'s repository holds " << s;
      }
    }
  }

  static inline HermeticHome* home_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<Client>> clients_;
};

TEST_F(MessagingRoad, OneMessageTravelsIsReadAndAnswered) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  befriend(alice, bob);
  const std::string text = "Periwinkle otters hold hands while sleeping";

  // Bob looks first: nothing yet. His look also starts his fetch timer.
  EXPECT_EQ(count_of(poll(bob), "newMessages"), 0u);
  const std::size_t bob_had = inbox(bob).size();
  const std::string before = tree_of(alice.bare);
  Json sent = send(alice, bob, Json::object({{"body", text}}));
  const std::string outbound_id = str(sent, "id");
  // The send itself published the row; until Bob asks, nothing came to him.
  EXPECT_NE(tree_of(alice.bare), before);
  EXPECT_NE(tree_of(alice.bare).find("outbound/"), std::string::npos);
  EXPECT_EQ(inbox(bob).size(), bob_had);

  Json polled = poll(bob);
  EXPECT_EQ(count_of(polled, "newMessages"), 1u) << polled.dump();
  std::vector<Json> rows = rows_with(bob, {text});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(str(rows[0], "senderId"), alice.profile_id);
  EXPECT_EQ(str(rows[0], "fromContactId"), bob.contact_of["alice"]);
  EXPECT_EQ(str(rows[0], "outboundMessageId"), outbound_id);
  EXPECT_EQ(inbox(bob).size(), bob_had + 1);

  // Asking again brings nothing new.
  EXPECT_EQ(count_of(poll(bob), "newMessages"), 0u);
  EXPECT_EQ(inbox(bob).size(), bob_had + 1);

  // A restarted application on the same folder still has it, once.
  bob.app = std::make_unique<ApiApp>();
  log_in(bob);
  rows = rows_with(bob, {text});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(count_of(poll(bob), "newMessages"), 0u);
  EXPECT_EQ(inbox(bob).size(), bob_had + 1);

  // Bob reads it; Alice learns of that on her next look.
  Json read = ok(bob, "POST", "/messages/" + str(rows[0], "id") + "/read");
  EXPECT_EQ(str(read, "messageId"), outbound_id);
  auto sent_row = [&]() {
    for (const Json& row : items_of(ok(alice, "GET", "/messages/sent"), "messages")) {
      if (str(row, "outboundMessageId") == outbound_id) return row;
    }
    return Json();
  };
  ASSERT_EQ(str(sent_row(), "body"), text);
  EXPECT_EQ(member(sent_row(), "readAt"), Json(0)) << sent_row().dump();
  Json alice_poll = poll(alice);
  EXPECT_EQ(count_of(alice_poll, "removedOutbound"), 1u) << alice_poll.dump();
  EXPECT_TRUE(member(sent_row(), "readAt").is_integer()) << sent_row().dump();
  for (const Json& row : items_of(ok(alice, "GET", "/messages/outbound"), "messages")) {
    EXPECT_NE(str(row, "id"), outbound_id);
  }
  // The row is gone from her published mailbox too.
  EXPECT_EQ(tree_of(alice.bare).find("outbound/" + outbound_id), std::string::npos) << tree_of(alice.bare);

  // Bob answers on the session Alice's message opened.
  Json status = ok(bob, "POST", "/peer/key-status", Json::object({{"contactId", bob.contact_of["alice"]}}));
  EXPECT_EQ(member(status, "sessionEstablished"), Json(true)) << status.dump();
  const std::string reply = "Narwhal tusks are actually teeth";
  send(bob, alice, Json::object({{"body", reply}}));
  EXPECT_EQ(count_of(poll(alice), "newMessages"), 1u);
  ASSERT_EQ(rows_with(alice, {reply}).size(), 1u);
  EXPECT_EQ(str(rows_with(alice, {reply})[0], "senderId"), bob.profile_id);
  // And the talk goes on both ways.
  const std::string again = "Wombats make cube-shaped droppings";
  send(alice, bob, Json::object({{"body", again}}));
  EXPECT_EQ(count_of(poll(bob), "newMessages"), 1u);
  EXPECT_EQ(rows_with(bob, {text, again}).size(), 2u);

  expect_nothing_in_the_clear({text, reply, again});
}

TEST_F(MessagingRoad, BothWriteBeforeEitherLooks) {
  Client& carol = user("carol");
  Client& dave = user("dave");
  befriend(carol, dave);
  const std::string from_carol = "Capybaras let birds ride on their backs";
  const std::string from_dave = "Octopuses taste with their suckers";
  // Each writes twice: whichever side's session loses, both of what it
  // sealed on it before it learnt of the other's open.
  const std::string more_carol = "Cows have best friends";
  const std::string more_dave = "Otters keep a favourite stone";
  send(carol, dave, Json::object({{"body", from_carol}}));
  send(carol, dave, Json::object({{"body", more_carol}}));
  send(dave, carol, Json::object({{"body", from_dave}}));
  send(dave, carol, Json::object({{"body", more_dave}}));
  EXPECT_EQ(count_of(poll(dave), "newMessages"), 2u);
  EXPECT_EQ(count_of(poll(carol), "newMessages"), 2u);
  EXPECT_EQ(bodies(dave), (std::vector<std::string>{from_carol, more_carol}));
  EXPECT_EQ(bodies(carol), (std::vector<std::string>{from_dave, more_dave}));

  // Whichever session won, the next messages open on both sides.
  const std::string second_carol = "Axolotls regrow their limbs";
  const std::string second_dave = "Sloths hold their breath for forty minutes";
  send(carol, dave, Json::object({{"body", second_carol}}));
  send(dave, carol, Json::object({{"body", second_dave}}));
  EXPECT_EQ(count_of(poll(dave), "newMessages"), 1u);
  EXPECT_EQ(count_of(poll(carol), "newMessages"), 1u);
  EXPECT_EQ(bodies(dave), (std::vector<std::string>{second_carol, from_carol, more_carol}));
  EXPECT_EQ(bodies(carol), (std::vector<std::string>{from_dave, more_dave, second_dave}));
  // One round trip more, now that each has heard from the other.
  const std::string third = "Puffins mate for life";
  const std::string fourth = "Seahorse fathers carry the young";
  send(dave, carol, Json::object({{"body", third}}));
  EXPECT_EQ(count_of(poll(carol), "newMessages"), 1u);
  send(carol, dave, Json::object({{"body", fourth}}));
  EXPECT_EQ(count_of(poll(dave), "newMessages"), 1u);
  EXPECT_EQ(bodies(carol), (std::vector<std::string>{from_dave, more_dave, third, second_dave}));
  EXPECT_EQ(bodies(dave), (std::vector<std::string>{second_carol, from_carol, more_carol, fourth}));

  expect_nothing_in_the_clear({from_carol, from_dave, more_carol, more_dave, second_carol, second_dave, third, fourth});
}

// What the offers loop asks every ten seconds, as the client asks it: the
// poll, the push when the poll reports the own mailbox unpushed, and the
// snapshot's six lists.
void offers_round(Client& c) {
  Json polled = poll(c);
  const Json& own = member(member(polled, "metrics"), "own_push");
  if (member(own, "dirty") == Json(true)) ok(c, "POST", "/push");
  for (const char* path : {"/profile", "/contacts", "/messages/inbox", "/messages/outbound", "/messages/sent", "/groups"})
    ok(c, "GET", path);
}

std::string commit_count(const Client& c) {
  return output_of("git --git-dir=" + q(c.bare) + " rev-list --count --all 2>&1");
}

// Two users who have talked and then only look: no round writes anything,
// so neither mailbox grows. Each round that found its contact's mailbox
// moved used to rewrite the contact's device list and commit that, which
// moved the own mailbox for the other side's next round.
TEST_F(MessagingRoad, APairThatOnlyLooksCommitsNothing) {
  Client& carol = user("carol");
  Client& dave = user("dave");
  befriend(carol, dave);
  send(carol, dave, Json::object({{"body", "Quiet now"}}));
  send(dave, carol, Json::object({{"body", "Quiet here too"}}));
  for (int i = 0; i < 2; ++i) {
    offers_round(carol);
    offers_round(dave);
  }
  const std::string carol_had = commit_count(carol), dave_had = commit_count(dave);
  for (int i = 0; i < 10; ++i) {
    offers_round(carol);
    offers_round(dave);
  }
  EXPECT_EQ(commit_count(carol), carol_had);
  EXPECT_EQ(commit_count(dave), dave_had);
  EXPECT_EQ(member(member(poll(carol), "metrics"), "own_sync").dump(), "false");
}

TEST_F(MessagingRoad, AGroupOfThreeExchangesMessages) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  Client& erin = user("erin");
  befriend(alice, bob);
  befriend(alice, erin);
  befriend(bob, erin);
  // Whatever earlier talk left unread is out of the way.
  for (Client* c : {&alice, &bob, &erin}) poll(*c);

  Json made = ok(alice, "POST", "/groups",
                 Json::object({{"title", "Field trip"},
                               {"memberContactIds", Json::array({alice.contact_of["bob"], alice.contact_of["erin"]})}}));
  const std::string group = str(member(made, "group"), "id");
  ASSERT_FALSE(group.empty()) << made.dump();

  const std::string hello = "Meerkats take turns on sentry duty";
  send(alice, bob, Json::object({{"body", hello}, {"groupId", group}}));
  for (Client* c : {&bob, &erin}) {
    EXPECT_EQ(count_of(poll(*c), "newMessages"), 1u) << c->name;
    std::vector<Json> groups = items_of(ok(*c, "GET", "/groups"), "groups");
    const auto it = std::find_if(groups.begin(), groups.end(), [&](const Json& g) { return str(g, "id") == group; });
    ASSERT_NE(it, groups.end()) << c->name;
    EXPECT_EQ(str(*it, "title"), "Field trip");
  }

  // Each speaks once the one before was read: a group message opens in the
  // state the previous one left.
  const std::string from_bob = "Crows recognise faces";
  send(bob, alice, Json::object({{"body", from_bob}, {"groupId", group}}));
  for (Client* c : {&alice, &erin}) EXPECT_EQ(count_of(poll(*c), "newMessages"), 1u) << c->name;
  const std::string from_erin = "Elephants mourn their dead";
  send(erin, bob, Json::object({{"body", from_erin}, {"groupId", group}}));
  for (Client* c : {&alice, &bob}) EXPECT_EQ(count_of(poll(*c), "newMessages"), 1u) << c->name;

  auto group_texts = [&](Client& c) {
    std::vector<std::string> out;
    for (const Json& row : inbox(c)) {
      if (str(row, "groupId") == group) out.push_back(str(row, "body"));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(group_texts(alice), (std::vector<std::string>{from_bob, from_erin}));
  EXPECT_EQ(group_texts(bob), (std::vector<std::string>{from_erin, hello}));
  EXPECT_EQ(group_texts(erin), (std::vector<std::string>{from_bob, hello}));
  // Nothing of it was left unopened.
  for (Client* c : {&alice, &bob, &erin}) {
    Json again = poll(*c);
    EXPECT_EQ(count_of(again, "newMessages"), 0u) << c->name;
    EXPECT_EQ(count_of(again, "skippedOutbound"), 0u) << c->name << again.dump();
  }

  // Joining used up Erin's published key package; a first message of Alice's
  // own to her starts their session on the one Erin published since.
  const std::string direct = "Ravens plan for the future";
  send(alice, erin, Json::object({{"body", direct}}));
  EXPECT_EQ(count_of(poll(erin), "newMessages"), 1u);
  ASSERT_EQ(rows_with(erin, {direct}).size(), 1u);
  EXPECT_EQ(str(rows_with(erin, {direct})[0], "groupId"), "");

  expect_nothing_in_the_clear({hello, from_bob, from_erin, "Field trip", direct});
}

TEST_F(MessagingRoad, AnAttachmentArrivesAsADriveEntry) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  befriend(alice, bob);
  poll(bob);
  const std::size_t entries_before = items_of(ok(bob, "GET", "/resources/drive-entrys"), "items").size();
  // Bytes that no encoding of anything else would produce, zeros included.
  support::Bytes content;
  const std::string marker = "Tardigrades survive in open space";
  content.assign(marker.begin(), marker.end());
  for (int i = 0; i < 64; ++i) content.push_back(static_cast<std::uint8_t>((i * 37) & 0xFF));
  const std::string data = support::base64_encode(content);
  const fs::path file = home_->root() / "attachment.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                              static_cast<std::streamsize>(content.size()));
  const std::string sha = output_of("sha256sum " + q(file)).substr(0, 64);
  ASSERT_EQ(sha.size(), 64u);

  const std::string caption = "Field notes attached";
  send(alice, bob, Json::object({{"body", caption},
                                 {"attachmentName", "notes.bin"},
                                 {"attachmentMime", "application/octet-stream"},
                                 {"attachmentSize", static_cast<long long>(content.size())},
                                 {"attachmentData", data}}));
  EXPECT_EQ(count_of(poll(bob), "newMessages"), 1u);
  std::vector<Json> rows = rows_with(bob, {caption});
  ASSERT_EQ(rows.size(), 1u);
  const Json* row = &rows[0];
  EXPECT_EQ(str(*row, "attachmentName"), "notes.bin");
  EXPECT_EQ(str(*row, "attachmentData"), data);

  std::vector<Json> entries = items_of(ok(bob, "GET", "/resources/drive-entrys"), "items");
  ASSERT_EQ(entries.size(), entries_before + 1);
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const Json& e) { return str(e, "importedFromMessageId") == str(*row, "id"); });
  ASSERT_NE(found, entries.end());
  const Json& entry = *found;
  EXPECT_EQ(str(entry, "contentHash"), sha);
  EXPECT_EQ(str(entry, "name"), "notes.bin");
  EXPECT_EQ(str(entry, "path"), "notes.bin");
  EXPECT_EQ(str(entry, "scopeKind"), "contact");
  EXPECT_EQ(str(entry, "scopeId"), bob.contact_of["alice"]);
  EXPECT_EQ(member(entry, "size"), Json(static_cast<long long>(content.size())));
  Json blob = ok(bob, "GET", "/resources/drive-blobs/" + str(entry, "id"));
  auto stored = support::base64_decode(str(member(blob, "item"), "data"));
  ASSERT_TRUE(stored.has_value()) << blob.dump();
  EXPECT_EQ(*stored, content);

  // Neither the bytes nor their text form are readable in any repository.
  expect_nothing_in_the_clear({marker, std::string(content.begin(), content.end()), data, caption});
}

// The texts of the group's messages in the user's inbox, sorted.
std::vector<std::string> group_texts(Client& c, const std::string& group) {
  std::vector<std::string> out;
  for (const Json& row : inbox(c)) {
    if (str(row, "groupId") == group) out.push_back(str(row, "body"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The group's members as the user's own row lists them, sorted.
std::vector<std::string> group_members(Client& c, const std::string& group) {
  for (const Json& g : items_of(ok(c, "GET", "/groups"), "groups")) {
    if (str(g, "id") != group) continue;
    std::vector<std::string> out;
    const Json ids = parse(str(g, "memberProfileIds"));
    for (const Json& id : ids.items()) out.push_back(id.is_string() ? id.as_string() : "");
    std::sort(out.begin(), out.end());
    return out;
  }
  return {};
}

// Members write before reading each other, and read in no agreed order.
TEST_F(MessagingRoad, GroupMembersWritingAtOnceAllReadEachOther) {
  const std::vector<std::string> five = {"alice", "bob", "carol", "dave", "erin"};
  std::vector<Client*> members;
  for (const std::string& n : five) members.push_back(&user(n));
  Client& frank = user("frank");
  std::vector<Client*> everyone = members;
  everyone.push_back(&frank);
  for (std::size_t i = 0; i < everyone.size(); ++i)
    for (std::size_t j = i + 1; j < everyone.size(); ++j) befriend(*everyone[i], *everyone[j]);
  std::mt19937 random(2026);
  std::map<Client*, Json> last_poll;
  auto all_poll = [&](std::vector<Client*> who, int times) {
    for (int t = 0; t < times; ++t) {
      std::shuffle(who.begin(), who.end(), random);
      for (Client* c : who) last_poll[c] = poll(*c);
    }
  };
  auto send_to_group = [&](Client& from, const std::string& group, const std::string& text) {
    // Any contact who is a member: the group decides who receives it.
    send(from, from.name == "alice" ? user("bob") : user("alice"), Json::object({{"body", text}, {"groupId", group}}));
  };

  Client& alice = user("alice");
  Json made = ok(alice, "POST", "/groups",
                 Json::object({{"title", "Choir"},
                               {"memberContactIds", Json::array({alice.contact_of["bob"], alice.contact_of["carol"],
                                                                 alice.contact_of["dave"], alice.contact_of["erin"]})}}));
  const std::string group = str(member(made, "group"), "id");
  ASSERT_FALSE(group.empty()) << made.dump();
  send_to_group(alice, group, "Choir opens");
  all_poll(members, 1);

  std::map<std::string, std::vector<std::string>> wrote;
  for (int n = 1; n <= 3; ++n)
    for (Client* c : members) {
      wrote[c->name].push_back(c->name + " sings verse " + std::to_string(n));
      send_to_group(*c, group, wrote[c->name].back());
    }
  all_poll(members, 2);
  for (Client* c : members) {
    std::vector<std::string> want = c->name == "alice" ? std::vector<std::string>{} : std::vector<std::string>{"Choir opens"};
    for (const auto& [name, texts] : wrote)
      if (name != c->name) want.insert(want.end(), texts.begin(), texts.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want.size(), c->name == "alice" ? 12u : 13u);
    EXPECT_EQ(group_texts(*c, group), want) << c->name;
  }

  // Frank joins while Bob and Carol write in the same round, before any of
  // them has read the message that adds him.
  ok(alice, "POST", "/groups/" + group + "/members",
     Json::object({{"memberContactIds", Json::array({alice.contact_of["frank"]})}}));
  send_to_group(user("bob"), group, "Bob before Frank");
  send_to_group(alice, group, "Frank is welcome");
  send_to_group(user("carol"), group, "Carol before Frank");
  all_poll(everyone, 1);
  for (Client* c : members) {
    std::vector<std::string> texts = group_texts(*c, group);
    for (const char* t : {"Bob before Frank", "Frank is welcome", "Carol before Frank"}) {
      const bool own = (c->name == "bob" && std::string(t) == "Bob before Frank") ||
                       (c->name == "alice" && std::string(t) == "Frank is welcome") ||
                       (c->name == "carol" && std::string(t) == "Carol before Frank");
      EXPECT_EQ(std::count(texts.begin(), texts.end(), t), own ? 0 : 1) << c->name << ": " << t;
    }
  }
  EXPECT_EQ(group_texts(frank, group), std::vector<std::string>{"Frank is welcome"});
  std::vector<std::string> roster;
  for (Client* c : everyone) roster.push_back(c->profile_id);
  std::sort(roster.begin(), roster.end());
  for (Client* c : everyone) EXPECT_EQ(group_members(*c, group), roster) << c->name;

  // The new member is heard by all, and hears a member who was not the one
  // who added him.
  send_to_group(frank, group, "Frank sings along");
  send_to_group(user("dave"), group, "Dave answers Frank");
  all_poll(everyone, 1);
  for (Client* c : everyone) {
    std::vector<std::string> texts = group_texts(*c, group);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Frank sings along"), c == &frank ? 0 : 1) << c->name;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Dave answers Frank"), c->name == "dave" ? 0 : 1) << c->name;
    // Nothing of the group's was left unopened.
    EXPECT_EQ(count_of(last_poll[c], "skippedOutbound"), 0u) << c->name << last_poll[c].dump();
  }
}

// A contact's mailbox holds a cut envelope, a row that is not JSON and a
// 50 MB text: the poll reports those rows as skipped for that contact and
// every other contact's messages open.
TEST_F(MessagingRoad, AHostileMailboxLeavesTheOthersReadable) {
  Client& bob = user("bob");
  Client& mallory = user("mallory");
  befriend(bob, mallory);
  befriend(bob, user("alice"));
  befriend(bob, user("erin"));
  // Sessions are started one contact at a time, each on the keys Bob
  // published last: two contacts that start one with the same published
  // one-time prekey race for it.
  for (const char* name : {"alice", "erin"}) {
    poll(user(name));
    send(user(name), bob, Json::object({{"body", std::string("Session opener from ") + name}}));
    poll(bob);
  }
  poll(mallory);
  Json genuine = send(mallory, bob, Json::object({{"body", "Mallory means well once"}}));
  const fs::path scratch = home_->root() / "mallory-scratch";
  ASSERT_EQ(sh("git clone -q " + q(mallory.bare) + " " + q(scratch)), 0);
  const std::string genuine_row = output_of("cat " + q(scratch) + "/outbound/" + str(genuine, "id") + ".json");
  const std::string ciphertext = str(parse(genuine_row), "ciphertext");
  ASSERT_GT(ciphertext.size(), 100u) << genuine_row;
  auto row = [&](const std::string& id, const std::string& text) {
    return Json::object({{"id", id},
                         {"recipientId", bob.profile_id},
                         {"senderId", mallory.profile_id},
                         {"ciphertext", text},
                         {"createdAt", 1}})
        .dump();
  };
  std::ofstream(scratch / "outbound" / "cut.json") << row("cut", ciphertext.substr(0, ciphertext.size() / 2));
  std::ofstream(scratch / "outbound" / "garbage.json") << "{\"id\": \"garbage\", \"recipientId\": ";
  std::ofstream(scratch / "outbound" / "huge.json") << row("huge", std::string(50u << 20, 'x'));
  ASSERT_EQ(sh("cd " + q(scratch) + " && git add -A && git commit -q -m hostile && git push -q origin HEAD:main"), 0);
  // Mallory's own application would read the rows back; it is done.
  mallory.app.reset();

  const std::string from_alice = "Hummingbirds can fly backwards";
  const std::string from_erin = "Koalas sleep twenty hours a day";
  send(user("alice"), bob, Json::object({{"body", from_alice}}));
  send(user("erin"), bob, Json::object({{"body", from_erin}}));
  for (int round = 0; round < 2; ++round) {
    Response r = bob.app->dispatch("POST", "/messages/poll", Json::object());
    ASSERT_EQ(r.status, 200) << r.body.dump().substr(0, 2000);
    const Json* detail = nullptr;
    const std::vector<Json> details = items_of(member(r.body, "metrics"), "contacts_detail");
    for (const Json& d : details) {
      if (str(d, "id") == bob.contact_of["mallory"]) {
        detail = &d;
      } else {
        EXPECT_TRUE(member(d, "error").is_null()) << d.dump();
      }
    }
    ASSERT_NE(detail, nullptr) << r.body.dump().substr(0, 2000);
    EXPECT_EQ(count_of(*detail, "skipped_outbound"), 2u) << detail->dump();
    EXPECT_EQ(count_of(*detail, "unreadable"), 1u) << detail->dump();
    EXPECT_TRUE(member(*detail, "error").is_null()) << detail->dump();
    EXPECT_EQ(count_of(r.body, "newMessages"), round == 0 ? 3u : 0u) << r.body.dump().substr(0, 2000);
  }
  EXPECT_EQ(rows_with(bob, {from_alice, from_erin, "Mallory means well once"}).size(), 3u);
  ok(bob, "DELETE", "/contacts/" + bob.contact_of["mallory"]);
}

// A contact whose repository publishes another contact's profile id is
// refused, naming the contact that holds the id; and a row that took such an
// id before (kept from earlier) speaks only for its own mailbox: its receipt
// for a message to the real holder neither deletes the row before it is
// fetched nor marks it read.
TEST_F(MessagingRoad, AContactClaimingAnotherContactsIdTakesNothingOfTheirs) {
  Client& alice = user("alice");
  Client& bob = user("bob");
  befriend(alice, bob);
  poll(bob);
  Client trudy("trudy");
  start(trudy, home_->root());
  const fs::path scratch = home_->root() / "trudy-scratch";
  ASSERT_EQ(sh("git clone -q " + q(trudy.bare) + " " + q(scratch)), 0);
  Json profile = parse(output_of("cat " + q(scratch / "profile-public.json")));
  profile.set("id", bob.profile_id);
  std::ofstream(scratch / "profile-public.json") << profile.dump();
  ASSERT_EQ(sh("cd " + q(scratch) + " && git commit -qam claim && git push -q origin HEAD:main"), 0);
  trudy.app.reset();

  Response added = alice.app->dispatch("POST", "/contacts", Json::object({{"gitUrl", trudy.bare.string()}}));
  EXPECT_EQ(added.status, 409) << added.body.dump();
  EXPECT_EQ(str(added.body, "error"),
            "conflict: profile id " + bob.profile_id + " already belongs to the contact \"bob\"");

  // The row as it would have been kept before the refusal.
  graphql_core::Request kept;
  kept.query = "mutation($pid: ID!, $url: String!) { createContact(peerProfileId: $pid, gitUrl: $url, "
               "displayName: \"trudy\", connectionStatus: \"active\") { id } }";
  kept.variables = Json::object({{"pid", bob.profile_id}, {"url", trudy.bare.string()}});
  const Json made = alice.app->database().execute(kept);
  ASSERT_EQ(member(made, "errors"), Json()) << made.dump();

  const std::string text = "Sea otters keep a favourite stone";
  const std::string message = str(send(alice, bob, Json::object({{"body", text}})), "id");
  fs::create_directories(scratch / "readreceipts");
  std::ofstream(scratch / "readreceipts" / "fake.json")
      << Json::object({{"id", "fake"}, {"messageId", message}, {"senderId", alice.profile_id}, {"readAt", 7}}).dump();
  ASSERT_EQ(sh("cd " + q(scratch) + " && git add -A && git commit -qm tick && git push -q origin HEAD:main"), 0);

  EXPECT_EQ(count_of(poll(alice), "removedOutbound"), 0u);
  bool listed = false;
  for (const Json& row : items_of(ok(alice, "GET", "/messages/outbound"), "messages")) listed |= str(row, "id") == message;
  EXPECT_TRUE(listed) << "the outbound row went on a receipt from the wrong contact";
  for (const Json& row : items_of(ok(alice, "GET", "/messages/sent"), "messages")) {
    if (str(row, "outboundMessageId") == message) {
      EXPECT_EQ(member(row, "readAt"), Json(0)) << row.dump();
    }
  }
  EXPECT_EQ(count_of(poll(bob), "newMessages"), 1u);
  EXPECT_EQ(rows_with(bob, {text}).size(), 1u);
  for (const Json& row : items_of(ok(alice, "GET", "/contacts"), "contacts")) {
    if (str(row, "displayName") == "trudy") ok(alice, "DELETE", "/contacts/" + str(row, "id"));
  }
}

// How many commits the repository's current branch holds.
int commits_in(const fs::path& repo) {
  return std::stoi(output_of("git -C " + q(repo) + " rev-list --count HEAD 2>/dev/null || echo 0"));
}

TEST_F(MessagingRoad, APollFilesItsMessagesAndAChatOfTwoThousandIsReadInOneCommitEach) {
  Client& erin = user("erin");
  Client& frank = user("frank");
  befriend(erin, frank);
  poll(erin);

  // Forty messages at one look: one commit for all of them.
  constexpr int kSent = 40;
  for (int i = 0; i < kSent; ++i) send(frank, erin, Json::object({{"body", "batch " + std::to_string(i)}}));
  const int before_poll = commits_in(erin.work);
  Json polled = poll(erin);
  EXPECT_EQ(count_of(polled, "newMessages"), static_cast<std::uint64_t>(kSent)) << polled.dump();
  EXPECT_LE(commits_in(erin.work) - before_poll, 1);

  // A chat of two thousand more, as many polls would have filed them.
  constexpr int kFiled = 2000;
  file_inbox_rows(erin.app->database(), frank.profile_id, erin.contact_of["frank"], kFiled,
                  static_cast<long long>(support::now_ms()));
  ok(erin, "POST", "/push");
  Json ids = Json::array();
  for (const Json& row : inbox(erin)) {
    if (str(row, "fromContactId") == erin.contact_of["frank"] && member(row, "readAt") == Json(0)) {
      ids.push_back(str(row, "id"));
    }
  }
  // Whatever earlier tests left unread from Frank is part of the chat too.
  ASSERT_GE(ids.size(), static_cast<std::size_t>(kFiled + kSent));
  Json asked = ids;
  asked.push_back("no-such-row");
  asked.push_back(ids.items().front());  // named twice, marked once

  const int before_read = commits_in(erin.work);
  const int pushed_before = commits_in(erin.bare);
  Json read = ok(erin, "POST", "/messages/read", Json::object({{"ids", asked}}));
  EXPECT_EQ(member(read, "marked").size(), ids.size());
  EXPECT_EQ(member(read, "missing"), Json::array({Json("no-such-row")}));
  EXPECT_LE(commits_in(erin.work) - before_read, 1);
  EXPECT_LE(commits_in(erin.bare) - pushed_before, 1);
  for (const Json& row : inbox(erin)) {
    if (str(row, "fromContactId") == erin.contact_of["frank"]) {
      EXPECT_TRUE(member(row, "readAt").is_integer() && member(row, "readAt") != Json(0)) << row.dump();
    }
  }
  // Marked again, nothing is written.
  const int after_read = commits_in(erin.work);
  Json again = ok(erin, "POST", "/messages/read", Json::object({{"ids", ids}}));
  EXPECT_EQ(member(again, "marked").size(), 0u);
  EXPECT_EQ(commits_in(erin.work), after_read);
  EXPECT_EQ(erin.app->dispatch("POST", "/messages/read", Json::object()).status, 400) << "ids are required";

  // Frank learns of the forty he sent.
  Json frank_poll = poll(frank);
  EXPECT_GE(count_of(frank_poll, "removedOutbound"), static_cast<std::uint64_t>(kSent)) << frank_poll.dump();
}

}  // namespace

#include "crypto_cascade/secrets.hpp"
#include "messaging_keys.hpp"

namespace {

// A contact added by its repository's address but never greeted has no keys
// stored: the first sealing takes what the repository publishes and keeps it.
// Later, what the repository publishes counts as a hello would: new prekeys
// of the same identity are taken, another identity key is not.
TEST(PublishedKeys, AreJudgedAgainstTheStoredOnes) {
  HermeticHome home;
  Mailbox bob(home.root(), "bob");
  auto bob_secrets = crypto_cascade::generate_protocol_identity();
  auto alice_secrets = crypto_cascade::generate_protocol_identity();
  ASSERT_TRUE(bob_secrets && alice_secrets);
  const std::string bob_key = support::base64_encode(api_core::testing::rsa_pair(1).public_key);
  const std::string bob_bundles = bob_secrets->bundles_json().value();
  bob.publish({{"profile-public.json", profile_text("bob-id", bob_key, bob_bundles)}});

  ApiApp alice;
  people_test::log_in(alice, "alice-id", api_core::testing::rsa_pair(0).public_key, alice_secrets->bundles_json().value());
  alice.session().private_key = api_core::testing::rsa_pair(0).private_key;
  alice.session().protocol_secrets = alice_secrets->to_json().value();
  Response added = call(alice, "POST", "/contacts", Json::object({{"gitUrl", bob.url()}}));
  ASSERT_EQ(str(added.body, "peerProfileId"), "bob-id") << added.body.dump();
  const std::string contact = str(added.body, "id");
  auto row = [&] {
    for (const Json& r : items_of(call(alice, "GET", "/contacts").body, "contacts")) {
      if (str(r, "id") == contact) return r;
    }
    return Json();
  };
  auto seal = [&] {
    return call(alice, "POST", "/messages/seal", Json::object({{"toContactId", contact}, {"body", "hi"}}));
  };
  // The profile as a later read of the repository would find it.
  auto republish = [&](const std::string& id, const std::string& key, const std::string& bundles) {
    alice.peers().profiles[bob.url()] = parse(profile_text(id, key, bundles));
  };
  const std::string other_key = support::base64_encode(api_core::testing::rsa_pair(0).public_key);

  // Keys the repository now publishes for someone else are not the contact's.
  republish("mallory-id", other_key, alice_secrets->bundles_json().value());
  EXPECT_EQ(str(seal().body, "error"), "crypto: peer publicKey missing");
  EXPECT_EQ(str(row(), "peerPublicKey"), "") << row().dump();

  republish("bob-id", bob_key, bob_bundles);
  Response first = seal();
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(str(row(), "peerPublicKey"), bob_key);
  EXPECT_EQ(str(row(), "peerProtocolBundles"), bob_bundles);

  // The same identity with a new key package (the old one was used up).
  Json refreshed = parse(bob_bundles);
  ASSERT_NE(refreshed.find("mlsKeyPackage"), nullptr);
  refreshed.set("mlsKeyPackage", *parse(alice_secrets->bundles_json().value()).find("mlsKeyPackage"));
  ASSERT_NE(refreshed.dump(), bob_bundles);
  republish("bob-id", bob_key, refreshed.dump());
  EXPECT_EQ(seal().status, 200);
  EXPECT_EQ(str(row(), "peerProtocolBundles"), refreshed.dump());
  republish("bob-id", bob_key, bob_bundles);
  EXPECT_EQ(seal().status, 200);
  EXPECT_EQ(str(row(), "peerProtocolBundles"), bob_bundles);

  // Once kept, a key the host swaps in is not taken: only a hello may change it.
  republish("bob-id", other_key, "not bundles");
  Response second = seal();
  EXPECT_EQ(second.status, 200) << second.body.dump();
  EXPECT_EQ(str(row(), "peerPublicKey"), bob_key);
  EXPECT_EQ(str(row(), "peerProtocolBundles"), bob_bundles);
  Response hello = call(alice, "POST", "/peer/hello",
                        Json::object({{"contactId", contact}, {"publicKey", other_key}, {"protocolBundles", "x"}}));
  EXPECT_EQ(str(hello.body, "trust"), "mismatch") << hello.body.dump();
}

}  // namespace
