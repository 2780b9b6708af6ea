// The drive client's calls the page stands on, against a real API
// application: the chat attachment import, the storage breakdown, storing
// beside a file of the same name, and the conflict resolutions over a
// conflict list the test's router answers.
#include <gtest/gtest.h>

#include <map>

#include "drive/save_to_drive.hpp"
#include "drive/volume.hpp"
#include "drive_fixture.hpp"
#include "quarn_client/drive.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {
namespace client_tests {

namespace cd = quarn_client::drive;
using quarn_client::testing::run;
using support::Json;

// Each test gets its own folder, named after the test, and its own started user. The faked
// conflicts and recorded resolutions are shared by the whole process, so they are emptied under
// their mutex before each test.
class DriveClientCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::temp_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
    user_ = testing::start_user(root_, "me");
    std::lock_guard l(testing::fake_mutex());
    testing::fake_conflicts().clear();
    testing::resolutions().clear();
  }
  void TearDown() override {
    testing::finish(user_, root_);
  }
  // A status other than 200 fails the test but doesn't stop it, and the body is returned either
  // way.
  Json post(const std::string& path, Json body) {
    auto r = run(user_.api->dispatch("POST", path, std::move(body)));
    EXPECT_EQ(r.status, 200) << path << ": " << r.body.dump();
    return r.body;
  }
  // Lists the entries of every scope, deleted ones included; paths_in below does the filtering.
  std::vector<DriveEntry> all() {
    auto l = run(cd::list_entries(user_.api));
    EXPECT_TRUE(l.has_value());
    return l ? *l : std::vector<DriveEntry>{};
  }
  // An entry is live while deleted_at is zero or less. Sorting makes the result independent of the
  // order in which the store lists entries.
  std::vector<std::string> paths_in(const DriveScope& scope) {
    std::vector<std::string> out;
    for (const auto& e : all()) {
      if (e.scope_kind == scope.kind_text() && e.scope_id == scope.id_text() && e.deleted_at <= 0) out.push_back(e.path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<DriveVolume> volume(DriveScope scope) {
    return register_drive(std::move(scope), user_.password, user_.workdir.string(), "sync", user_.api, false);
  }
  // Adds a received message with an attachment. The data is taken as given, so a test can pass
  // text that isn't base64, and groupId is set only when a group is named.
  void inbox(std::string id, std::string name, std::string data, std::string from, std::string group = "") {
    Json row = Json::object({{"id", id}, {"senderId", "s"}, {"body", "b"}, {"outboundMessageId", "o-" + id},
                             {"fromContactId", from}, {"attachmentName", name}, {"attachmentData", data}});
    if (!group.empty()) row.set("groupId", group);
    post("/resources/inbox-messages", std::move(row));
  }

  std::filesystem::path root_;
  testing::DriveUser user_;
};

std::string b64(std::string_view s) { return support::base64_encode(support::to_bytes(s)); }

TEST_F(DriveClientCalls, ChatAttachmentsLandOnceInTheirScopeBesideWhatIsThere) {
  // A file of the same name is already in the contact's scope.
  ASSERT_TRUE(volume(DriveScope::contact("c1"))->write("photo.png", support::to_bytes("older")).has_value());
  // The import compares bytes across scopes: because this file is in the personal drive, m5 from
  // contact c1 must not be stored again.
  ASSERT_TRUE(volume(DriveScope::personal())->write("dup.txt", support::to_bytes("same bytes")).has_value());
  inbox("m1", "photo.png", b64("new photo"), "c1");
  inbox("m2", "team.txt", b64("for the group"), "c1", "g1");
  inbox("m3", "bad.bin", "@@@", "c1");
  inbox("m4", "", b64("no name"), "c1");
  inbox("m5", "copy.txt", b64("same bytes"), "c1");
  // Of a name with folders in it only the last part is kept, so this one lands as escape.txt.
  inbox("m6", "../../escape.txt", b64("way up"), "c1");
  // The same bytes in two messages of one run: kept once.
  inbox("m8", "twice.txt", b64("sent twice"), "c1");
  inbox("m9", "twice.txt", b64("sent twice"), "c1");
  post("/resources/inbox-messages", Json::object({{"id", "m7"}, {"senderId", "s"}, {"body", "b"},
                                                  {"outboundMessageId", "o7"}, {"fromContactId", ""},
                                                  {"attachmentName", "nowhere.txt"}, {"attachmentData", b64("x")}}));
  post("/resources/sent-messages", Json::object({{"id", "s1"}, {"contactId", "c2"}, {"recipientId", "r"}, {"body", "b"},
                                                 {"outboundMessageId", "os1"}, {"attachmentName", "sent.txt"},
                                                 {"attachmentData", b64("sent by me")}}));
  auto first = run(cd::import_chat_attachments(user_.api));
  ASSERT_TRUE(first.has_value()) << first.error();
  // The five are m1, m2, m6, one of m8 and m9, and s1. Left out are m3, whose data isn't base64,
  // m4 without a name, m5, whose bytes are already stored, and m7, which has neither contact nor
  // group.
  EXPECT_EQ(*first, 5u);
  // The older photo.png keeps its name and the new one gets the number 2, as the second file of
  // that name. team.txt is absent although c1 sent it, since a message in a group belongs to the
  // group's scope.
  EXPECT_EQ(paths_in(DriveScope::contact("c1")),
            (std::vector<std::string>{"escape.txt", "photo (2).png", "photo.png", "twice.txt"}));
  EXPECT_EQ(paths_in(DriveScope::group("g1")), (std::vector<std::string>{"team.txt"}));
  EXPECT_EQ(paths_in(DriveScope::contact("c2")), (std::vector<std::string>{"sent.txt"}));
  EXPECT_EQ(volume(DriveScope::contact("c1"))->read("photo.png").value(), support::to_bytes("older"));
  EXPECT_EQ(volume(DriveScope::contact("c1"))->read("photo (2).png").value(), support::to_bytes("new photo"));
  // The entry remembers the message its file came from.
  for (const auto& e : all()) {
    if (e.path == "team.txt") {
      EXPECT_EQ(e.imported_from_message_id, "m2");
    }
  }
  // A second run over the same messages finds nothing new, so the import can be repeated freely.
  auto second = run(cd::import_chat_attachments(user_.api));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 0u);
}

TEST_F(DriveClientCalls, StorageBreakdownCountsLiveFilesByScopeKind) {
  auto empty = run(cd::storage_breakdown(user_.api));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, cd::StorageBreakdown{});
  ASSERT_TRUE(volume(DriveScope::personal())->write("a", vol::Bytes(10, 'a')).has_value());
  ASSERT_TRUE(volume(DriveScope::group("g"))->write("b", vol::Bytes(7, 'b')).has_value());
  ASSERT_TRUE(volume(DriveScope::contact("c"))->write("c", vol::Bytes(5, 'c')).has_value());
  ASSERT_TRUE(volume(DriveScope::personal())->write("gone", vol::Bytes(100, 'g')).has_value());
  ASSERT_TRUE(volume(DriveScope::personal())->remove("gone", false).has_value());
  ASSERT_TRUE(volume(DriveScope::personal())->create_dir("folder").has_value());
  auto got = run(cd::storage_breakdown(user_.api));
  ASSERT_TRUE(got.has_value());
  // 10 + 7 + 5 = 22: the removed file's 100 bytes and the folder add nothing.
  EXPECT_EQ(got->total, 22u);
  EXPECT_EQ(got->by_label, (std::vector<std::pair<std::string, std::uint64_t>>{
                               {"Contacts", 5}, {"Groups", 7}, {"My Drive", 10}}));
  // Negative sizes add nothing; a scope kind in another case is the own drive's.
  std::vector<DriveEntry> crafted(2);
  crafted[0].size = -9;
  crafted[1].scope_kind = "Group";
  crafted[1].size = 3;
  EXPECT_EQ(cd::breakdown_of(crafted).by_label,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"My Drive", 3}}));
}

TEST_F(DriveClientCalls, StoringBesideNeverReplaces) {
  auto first = run(cd::store_beside(user_.api, DriveScope::contact("c"), "a.txt", support::to_bytes("1")));
  auto second = run(cd::store_beside(user_.api, DriveScope::contact("c"), "a.txt", support::to_bytes("2")));
  // The name is cut to its last part before looking for a free one, so this is a third a.txt and
  // not a file in a folder.
  auto third = run(cd::store_beside(user_.api, DriveScope::contact("c"), "dir/../a.txt", support::to_bytes("3")));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(paths_in(DriveScope::contact("c")), (std::vector<std::string>{"a (2).txt", "a (3).txt", "a.txt"}));
  // Two dots are no usable file name, so a fixed word stands in. The callback tells whether a name
  // is taken; here none is.
  EXPECT_EQ(cd::free_file_name("..", [](const std::string&) { return false; }), "attachment");
}

TEST_F(DriveClientCalls, KeepBothStoresTheRemoteBytesUnderACopyBeforeResolving) {
  auto v = volume(DriveScope::personal());
  ASSERT_TRUE(v->write("a/report.txt", support::to_bytes("local line\n")).has_value());
  DriveEntry local;
  // The loop leaves the last listed entry in local. Its id is what ties the faked records below to
  // the file in the store.
  for (const auto& e : all()) local = e;
  // The remote side has the same id and path as the local file but its own size and revision, as
  // when another device changed it.
  Json remote_entry = Json::object({{"id", local.id}, {"scopeKind", "personal"}, {"path", "a/report.txt"},
                                    {"name", "report.txt"}, {"kind", "file"}, {"storageMode", "inline"},
                                    {"syncPolicy", "sync"}, {"size", 12}, {"revision", 7}});
  {
    // The lock ends with this block, so it isn't held while the call below runs.
    std::lock_guard l(testing::fake_mutex());
    testing::fake_conflicts() = {
        Json::object({{"path", "drive/" + local.id + ".json"}, {"typeName", "DriveEntry"}, {"id", local.id},
                      {"local", Json::object({{"path", "a/report.txt"}})}, {"remote", remote_entry}}),
        Json::object({{"path", "drive-blobs/" + local.id + ".json"}, {"typeName", "DriveBlob"}, {"id", local.id},
                      {"local", Json::object({{"data", b64("local line\n")}})},
                      {"remote", Json::object({{"data", b64("remote line\n")}})}}),
    };
  }
  // The entry's record is passed in; the remote bytes come from the DriveBlob record in the
  // conflict list that has the same id.
  auto kept = run(cd::keep_both_drive_conflict(user_.api, testing::fake_conflicts()[0]));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(v->read("a/report.txt").value(), support::to_bytes("local line\n"));
  EXPECT_EQ(v->read("a/report (conflict).txt").value(), support::to_bytes("remote line\n"));
  {
    std::lock_guard l(testing::fake_mutex());
    // The entry's record, then its bytes' record, both on this device's side.
    ASSERT_EQ(testing::resolutions().size(), 2u);
    EXPECT_EQ(cd::str_field(testing::resolutions()[0], "path"), "drive/" + local.id + ".json");
    EXPECT_EQ(cd::str_field(testing::resolutions()[1], "path"), "drive-blobs/" + local.id + ".json");
    // Both are settled as local because the remote bytes by then have a file of their own, so
    // nothing is lost by keeping this device's side.
    for (const Json& r : testing::resolutions()) EXPECT_EQ(cd::str_field(r, "choice"), "local");
    // Without a blob conflict the current blob is copied; a path without a
    // "." gets ".bin"; a record without a remote entry only resolves.
    testing::fake_conflicts().clear();
  }
  // The id is still the local file's, so with the conflict list now empty the bytes copied are the
  // stored ones, "local line".
  remote_entry.set("path", "a/report");
  ASSERT_TRUE(run(cd::keep_both_drive_conflict(user_.api, Json::object({{"path", "p"}, {"remote", remote_entry}}))));
  EXPECT_EQ(v->read("a/report (conflict).bin").value(), support::to_bytes("local line\n"));
  ASSERT_TRUE(run(cd::keep_both_drive_conflict(user_.api, Json::object({{"path", "q"}}))));
  // A remote whose bytes cannot be found keeps the conflict open.
  remote_entry.set("id", "missing");
  // Neither the conflict list nor the store has bytes for this id, so the call has to fail before
  // it writes a copy or settles anything.
  remote_entry.set("path", "lost.txt");
  auto lost = run(cd::keep_both_drive_conflict(user_.api, Json::object({{"path", "r"}, {"remote", remote_entry}})));
  EXPECT_FALSE(lost.has_value());
  EXPECT_FALSE(v->read("lost (conflict).txt").has_value());
  std::lock_guard l(testing::fake_mutex());
  // Two from the first call and one each for "p" and "q"; the failed "r" added none.
  EXPECT_EQ(testing::resolutions().size(), 4u);
  // The dot belongs to the folder, not to the file name, so "c" counts as having no extension and
  // gets .bin.
  EXPECT_EQ(cd::conflict_copy_path("a.b/c"), "a.b/c (conflict).bin");
  EXPECT_EQ(cd::conflict_copy_path("report.docx"), "report (conflict).docx");
}

// Two devices of the user change the same files before either has seen the
// other's change: the second one's merge records each file's entry and
// bytes, and each settlement the banner offers clears both records in the
// store, with the chosen side's bytes in place.
TEST_F(DriveClientCalls, SettlingAStoreRecordedConflictClearsItsRecords) {
  using quarn_client::ops::pushes_done;
  // Each file is named after the settlement it will get, so one merge serves all three cases.
  const std::vector<std::string> names = {"keep-remote.txt", "keep-both.txt", "keep-local.txt"};
  auto mine = volume(DriveScope::personal());
  for (const std::string& n : names) ASSERT_TRUE(mine->write(n, support::to_bytes("start")).has_value());
  // The first device's pushes have to be finished before the second logs in, or it might not find
  // the starting files.
  run(pushes_done(user_.api));

  // The second device, with the application's own conflict routes.
  auto db = db_core::Database::memory(api_core::messaging_schema());
  ASSERT_TRUE(db.has_value());
  auto other = quarn_client::handle::ApiHandle::create(
      api_core::ApiApp(api_core::default_router(), api_core::Database(std::move(*db))));
  quarn_client::ops::LoginRequest login;
  // The same remote and password with a mailbox folder and database of its own make this a second
  // device of the same user.
  login.remotes = {{user_.bare.string(), "", ""}};
  login.password = user_.password;
  login.workdir = (root_ / "other-mailbox").string();
  auto logged = run(quarn_client::ops::login(other, login));
  ASSERT_TRUE(logged.has_value()) << logged.error();
  auto theirs = register_drive(DriveScope::personal(), user_.password, login.workdir, "sync", other, false);
  // Both devices now start from the same content, the common ground for the conflicting changes
  // that follow.
  ASSERT_EQ(theirs->read("keep-both.txt").value(), support::to_bytes("start"));

  // The first device pushes its changes before the second writes, so the second is the one that
  // has to merge.
  for (const std::string& n : names) ASSERT_TRUE(mine->write(n, support::to_bytes("from the first")).has_value());
  run(pushes_done(user_.api));
  // The second device writes while the remote is out of its reach, so that
  // all three of its changes meet the first device's in one join.
  const std::filesystem::path away = user_.bare.string() + ".away";
  // With the folder renamed the remote's path leads nowhere, so the second device's pushes can't
  // get through.
  std::filesystem::rename(user_.bare, away);
  for (const std::string& n : names) ASSERT_TRUE(theirs->write(n, support::to_bytes("from the second")).has_value());
  // The attempts have to be over before the folder is moved back; a late one could otherwise get
  // through with part of the changes.
  run(pushes_done(other));
  std::filesystem::rename(away, user_.bare);
  // The first pass finds the histories apart, the next one joins them.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(run(other->dispatch("POST", "/push", Json::object())).status, 200);
    run(pushes_done(other));
  }

  // Groups the store's conflict records by file path. A record is matched to its file by id, which
  // the entry and its bytes share, so both land under one name; records whose id has no listed
  // entry are left out. The list is fetched anew on each call, since each settlement changes it.
  auto records = [&] {
    std::map<std::string, std::vector<Json>> by_name;
    auto listed = run(cd::require_ok(other, "GET", "/sync/conflicts", Json::object()));
    EXPECT_TRUE(listed.has_value());
    std::map<std::string, std::string> name_of;
    for (const DriveEntry& e : run(cd::list_entries(other)).value_or(std::vector<DriveEntry>{})) name_of[e.id] = e.path;
    for (const Json& r : listed ? cd::items(*listed) : std::vector<Json>{}) {
      if (auto id = cd::str_field(r, "id"); id && name_of.contains(*id)) by_name[name_of[*id]].push_back(r);
    }
    return by_name;
  };
  // Picks the entry's record out of a file's pair, because the settling calls start from that one.
  // If there is none, an empty Json is returned and the path read from it below becomes an empty
  // string.
  auto entry_record = [&](const std::string& name) {
    const auto all = records();
    if (auto it = all.find(name); it != all.end()) {
      for (const Json& r : it->second)
        if (cd::str_field(r, "typeName") == std::optional<std::string>("DriveEntry")) return r;
    }
    return Json();
  };
  {
    const auto before = records();
    for (const std::string& n : names) {
      // The lookup is checked first because at() throws on a name without records, which would
      // hide which file was at fault.
      ASSERT_EQ(before.contains(n) ? before.at(n).size() : 0u, 2u) << n << ": the entry's record and its bytes'";
    }
  }
  // Until a conflict is settled, the merging device goes on showing its own bytes.
  EXPECT_EQ(theirs->read("keep-remote.txt").value(), support::to_bytes("from the second"));

  ASSERT_TRUE(run(cd::resolve_drive_conflict(other, cd::str_field(entry_record("keep-remote.txt"), "path").value_or(""),
                                             "remote")));
  // Seen from the second device, remote is the first device's side, so "from the first" goes into
  // the copy and the file itself keeps "from the second".
  ASSERT_TRUE(run(cd::keep_both_drive_conflict(other, entry_record("keep-both.txt"))));
  ASSERT_TRUE(run(cd::resolve_drive_conflict(other, cd::str_field(entry_record("keep-local.txt"), "path").value_or(""),
                                             "local")));
  // Each call was given only the entry's record, so an empty list shows that the record of the
  // bytes was cleared along with it.
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(theirs->read("keep-remote.txt").value(), support::to_bytes("from the first"));
  EXPECT_EQ(theirs->read("keep-both.txt").value(), support::to_bytes("from the second"));
  EXPECT_EQ(theirs->read("keep-both (conflict).txt").value(), support::to_bytes("from the first"));
  EXPECT_EQ(theirs->read("keep-local.txt").value(), support::to_bytes("from the second"));
  // The settlements start pushes of their own. They are waited for here because TearDown finishes
  // the first user and the root folder, in which the second mailbox lies.
  run(pushes_done(other));
}

TEST(DriveDataUrl, DecodesTheFirstBase64PartOnly) {
  // No value in want means the text must be refused; an empty string means it is accepted and
  // holds no bytes.
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  // What is decoded lies between the first comma and the next one, if there is one, and the word
  // base64 isn't required before it. Decoding is strict: missing padding and spaces are refused,
  // and so is "aGl=", because l stands for 37, binary 100101, whose last two bits would be dropped
  // but aren't zero. In "aGk=" the k is 36, which ends in 00.
  const Case cases[] = {
      {"data:text/plain;base64,aGk=", "hi"},
      {"data:,aGk=,bm8=", "hi"},
      {"no comma", std::nullopt},
      {"data:;base64,aGk", std::nullopt},
      {"data:;base64,aGl=", std::nullopt},
      {"data:;base64,", ""},
      {"data:;base64,a Gk=", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = decode_data_url(c.url);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.url;
    } else {
      // ASSERT stops the test here, so the value below isn't read when decoding failed.
      ASSERT_TRUE(got.has_value()) << c.url;
      EXPECT_EQ(support::to_string(*got), *c.want) << c.url;
    }
  }
}

TEST(DriveScopeOptions, ChatContactAndGroupPages) {
  using parlora_ui::data::models::Chat;
  using parlora_ui::data::models::Contact;
  std::vector<Contact> contacts(2);
  contacts[0].id = 1;
  contacts[1].id = 2;
  std::vector<Chat> chats(4);
  chats[0].id = 10;
  chats[0].kind = parlora_ui::data::models::DirectChat{1};
  chats[1].id = 11;
  chats[1].kind = parlora_ui::data::models::GroupChat{"Team", "", {1, 2}};
  chats[2].id = 12;
  chats[2].kind = parlora_ui::data::models::LocalAiChat{};
  chats[3].id = 13;
  chats[3].kind = parlora_ui::data::models::DirectChat{2};
  const auto state = parlora_ui::state::AppState::make(contacts, chats, {}, {});
  // Contact 2 is left out on purpose: its direct chat, 13, and its own page must then offer no
  // scope.
  const std::map<std::uint64_t, std::string> contact_ids = {{1, "api-c1"}};
  // A group's id is looked up by the number of its chat, here 11.
  const std::map<std::uint64_t, std::string> group_ids = {{11, "api-g"}};
  // The last two arguments are the open chat and the open contact; each call gives one of them,
  // and the label follows from which it is and from the kind of chat.
  EXPECT_EQ(scope_option(state, contact_ids, group_ids, 10, std::nullopt), (ScopeOption{"contact", "api-c1", "This chat"}));
  EXPECT_EQ(scope_option(state, contact_ids, group_ids, 11, std::nullopt), (ScopeOption{"group", "api-g", "This group"}));
  EXPECT_EQ(scope_option(state, contact_ids, group_ids, std::nullopt, 1), (ScopeOption{"contact", "api-c1", "This contact"}));
  // No scope is offered for the local AI chat, for the two pages of contact 2, for a chat number
  // that doesn't exist, or for a group whose id isn't in the map.
  EXPECT_FALSE(scope_option(state, contact_ids, group_ids, 12, std::nullopt));
  EXPECT_FALSE(scope_option(state, contact_ids, group_ids, 13, std::nullopt));
  EXPECT_FALSE(scope_option(state, contact_ids, group_ids, 99, std::nullopt));
  EXPECT_FALSE(scope_option(state, contact_ids, group_ids, std::nullopt, 2));
  EXPECT_FALSE(scope_option(state, {}, {}, 11, std::nullopt));
}

}  // namespace client_tests
}  // namespace quarn_app::drive

