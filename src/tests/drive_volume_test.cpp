// The drive volume against a real API application logged in on a bare
// repository: listing rules, reads and writes with both storage modes, the
// content-addressed folder, removal, rename, the Trash and bad entries.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include <parlora_ui/volume/search.hpp>

#include "drive/volume.hpp"
#include "crypto_core/password_envelope.hpp"
#include "drive_fixture.hpp"
#include "quarn_client/drive.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {
namespace volume_tests {

namespace cd = quarn_client::drive;
using quarn_client::testing::run;
using support::Json;
using testing::DriveUser;

DriveEntry file(std::string path, std::int64_t updated = 0, std::int64_t size = 1) {
  DriveEntry e;
  e.id = "id-" + path + "-" + std::to_string(updated);
  e.path = path;
  e.name = cd::basename(path);
  e.updated_at = updated;
  e.size = size;
  return e;
}
DriveEntry folder(std::string path) {
  DriveEntry e = file(path);
  e.kind = "folder";
  return e;
}
DriveEntry named(DriveEntry e, std::string name) {
  e.name = std::move(name);
  return e;
}
std::vector<std::string> names(const std::vector<vol::DirEntry>& l) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back((e.is_dir ? "d:" : "f:") + e.name);
  return out;
}

TEST(DriveListing, RulesOfTheListing) {
  struct Case {
    const char* what;
    std::vector<DriveEntry> entries;
    std::string dir;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a deep file shows its top folder", {file("a/b/c.txt")}, "", {"d:a"}},
      {"one level down", {file("a/b/c.txt")}, "a", {"d:b"}},
      {"the file itself", {file("a/b/c.txt")}, "a/b", {"f:c.txt"}},
      {"a file and a folder of one name, folder first", {file("Notes"), folder("Notes")}, "", {"d:Notes", "f:Notes"}},
      {"letters compare without case", {file("C"), file("b"), file("B"), file("a")}, "", {"f:a", "f:b", "f:B", "f:C"}},
      {"a folder entry and a path below show one folder", {folder("x"), file("x/y")}, "", {"d:x"}},
      {"ab is not below a", {file("a/x"), file("ab")}, "a", {"f:x"}},
      // Entries show by their path's last segment, whatever their name says:
      // a received copy beside a file of its name, names from other devices.
      {"a copy named like the original", {named(file("b (2).csv"), "b.csv"), file("b.csv")}, "", {"f:b (2).csv", "f:b.csv"}},
      {"a folder name with a slash", {named(folder("a"), "x/../../y")}, "", {"d:a"}},
      {"a file name of a way up", {named(file("f.txt"), "..")}, "", {"f:f.txt"}},
      {"an empty file name", {named(file("d/g"), "")}, "d", {"f:g"}},
      {"a path ending in a way up is left out", {named(file("d/.."), "..")}, "d", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(listing_of(c.entries, c.dir)), c.want) << c.what;

  // The newer of two entries of one path is listed; a negative size is 0.
  auto l = listing_of({file("x.txt", 60'000), file("x.txt", 5'400'000), file("neg", 1, -5)}, "");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].name, "x.txt");
  EXPECT_EQ(l[1].modified, modified_label(5'400'000));
  EXPECT_NE(l[1].modified, modified_label(60'000));
  EXPECT_EQ(l[0].size, 0u);
  auto neg = listing_of({file("t", -3)}, "");
  EXPECT_EQ(neg[0].modified, std::nullopt);
}

TEST(DriveListing, TreeFromOneListingIsTheWalksTree) {
  std::vector<DriveEntry> entries = {file("b/x"), folder("A"), file("a/q/r/s"), folder("empty"), file("top"),
                                     file("b/c/d")};
  EXPECT_EQ(tree_of(entries, ""), (std::vector<std::string>{"", "A", "a", "a/q", "a/q/r", "b", "b/c", "empty"}));
  EXPECT_EQ(tree_of(entries, "a"), (std::vector<std::string>{"a", "a/q", "a/q/r"}));
}

TEST(DriveVolumeText, RootsStorageAndPaths) {
  EXPECT_EQ(display_root_for(DriveScope::personal(), false), "My Drive");
  EXPECT_EQ(display_root_for(DriveScope::personal(), true), "Trash");
  EXPECT_EQ(display_root_for(DriveScope::contact("c1"), false), "Contact c1");
  EXPECT_EQ(display_root_for(DriveScope::contact("c1"), true), "Contact c1");
  EXPECT_EQ(display_root_for(DriveScope::group("g1"), true), "Group g1");
  EXPECT_EQ(display_root_for(DriveScope::contact("c1"), false, "Carol"), "Carol");
  EXPECT_EQ(display_root_for(DriveScope::personal(), false, "Carol"), "My Drive");
  // Shown in local time, to the minute.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  EXPECT_EQ(modified_label(1798402090690), "28 Dec 2026, 10:08");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(modified_label(1798402090690), "27 Dec 2026, 20:08");
  unsetenv("TZ");
  tzset();
  // The real bound, both sides of it.
  EXPECT_EQ(choose_storage(104'857'599, "sync"), (Storage{"inline", "sync"}));
  EXPECT_EQ(choose_storage(104'857'600, "sync"), (Storage{"cas", "local"}));
  EXPECT_EQ(choose_storage(1, "local"), (Storage{"cas", "local"}));
  for (const char* bad : {".", "a/./b", "..", "a/../b", "/../", "x/.."}) {
    EXPECT_EQ(drive_path(bad).error().text(), "invalid path") << bad;
  }
  EXPECT_EQ(drive_path(std::string_view("a\0b", 3)).error().text(), "invalid path");
  EXPECT_EQ(drive_path("//a/b.c/..d//").value(), "a/b.c/..d");
}

class DriveVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::temp_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
    user_ = testing::start_user(root_, "me");
  }
  void TearDown() override {
    testing::finish(user_, root_);
  }
  std::shared_ptr<DriveVolume> volume(bool trash = false, std::string policy = "sync",
                                      std::uint64_t bound = CAS_MIN_BYTES, std::string workdir = "-") {
    DriveCtx ctx;
    ctx.scope = DriveScope::personal();
    ctx.password = user_.password;
    ctx.workdir = workdir == "-" ? user_.workdir.string() : workdir;
    ctx.sync_policy = std::move(policy);
    ctx.handle = user_.api;
    ctx.trash = trash;
    ctx.cas_min_bytes = bound;
    return register_drive(std::move(ctx));
  }
  std::vector<DriveEntry> live(bool trash = false) {
    auto l = run(cd::list_scope(user_.api, DriveScope::personal(), trash));
    EXPECT_TRUE(l.has_value());
    return l ? *l : std::vector<DriveEntry>{};
  }
  const DriveEntry* at(const std::vector<DriveEntry>& entries, const std::string& path) {
    for (const auto& e : entries) {
      if (e.path == path) return &e;
    }
    return nullptr;
  }
  // An entry as a synced record could hold it, written past the volume.
  std::string post_entry(Json body) {
    auto r = run(user_.api->dispatch("POST", "/resources/drive-entrys", std::move(body)));
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return cd::str_field(*cd::item(r.body), "id").value_or("");
  }

  std::filesystem::path root_;
  DriveUser user_;
};

TEST_F(DriveVolumeTest, WritesReadsAndReplacesBothStorageModes) {
  auto v = volume(false, "sync", 1000);
  const vol::Bytes small(999, 'a'), big(1000, 'b');
  ASSERT_TRUE(v->write("/docs/small.txt/", small).has_value());
  ASSERT_TRUE(v->write("docs/big.bin", big).has_value());
  auto entries = live();
  ASSERT_NE(at(entries, "docs/small.txt"), nullptr);
  EXPECT_EQ(at(entries, "docs/small.txt")->storage_mode, "inline");
  EXPECT_EQ(at(entries, "docs/small.txt")->sync_policy, "sync");
  EXPECT_EQ(at(entries, "docs/big.bin")->storage_mode, "cas");
  EXPECT_EQ(at(entries, "docs/big.bin")->sync_policy, "local");
  EXPECT_EQ(v->read("docs/small.txt").value(), small);
  EXPECT_EQ(v->read("docs/big.bin").value(), big);
  // The sealed file is named by the keyed content name.
  const auto cas_file = user_.workdir / ".drive-cas" / cd::content_name(user_.password, big).value();
  ASSERT_TRUE(std::filesystem::exists(cas_file));
  EXPECT_EQ(std::filesystem::file_size(cas_file) > 0, true);

  // A replaced file keeps its entry and gets the new bytes.
  const std::string id = at(entries, "docs/small.txt")->id;
  ASSERT_TRUE(v->write("docs/small.txt", support::to_bytes("new")).has_value());
  entries = live();
  EXPECT_EQ(at(entries, "docs/small.txt")->id, id);
  EXPECT_EQ(at(entries, "docs/small.txt")->revision, at(entries, "docs/small.txt")->updated_at);
  EXPECT_EQ(v->read("docs/small.txt").value(), support::to_bytes("new"));

  // A local-only volume puts even a small file in the content-addressed folder.
  auto local = volume(false, "local");
  ASSERT_TRUE(local->write("l.txt", support::to_bytes("mine")).has_value());
  EXPECT_EQ(at(live(), "l.txt")->storage_mode, "cas");
  EXPECT_EQ(local->read("l.txt").value(), support::to_bytes("mine"));

  auto listed = v->list("docs");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"f:big.bin", "f:small.txt"}));
  EXPECT_EQ(v->list_tree("").value(), parlora_ui::volume::list_tree(*v, "").value());
}

TEST_F(DriveVolumeTest, ContentAddressedFailuresKeepWhatWasThere) {
  auto v = volume(false, "local");
  ASSERT_TRUE(v->write("kept.txt", support::to_bytes("old")).has_value());
  const std::string id = at(live(), "kept.txt")->id;
  // No mailbox folder: the write fails before any entry names the bytes.
  auto nowhere = volume(false, "local", CAS_MIN_BYTES, "");
  EXPECT_EQ(nowhere->write("fresh.txt", support::to_bytes("x")).error().text(), "no mailbox workdir for CAS");
  EXPECT_EQ(at(live(), "fresh.txt"), nullptr);
  // A folder that is no repository: the old entry and its bytes stay.
  auto broken = volume(false, "local", CAS_MIN_BYTES, (root_ / "not-a-repo").string());
  EXPECT_FALSE(broken->write("kept.txt", support::to_bytes("newer")).has_value());
  EXPECT_EQ(at(live(), "kept.txt")->id, id);
  EXPECT_EQ(v->read("kept.txt").value(), support::to_bytes("old"));
  EXPECT_EQ(nowhere->read("kept.txt").error().text(), "CAS blob missing on this device");
  std::filesystem::create_directories(root_ / "other");
  ASSERT_EQ(std::system(("git init -q '" + (root_ / "other").string() + "'").c_str()), 0);
  auto other = volume(false, "sync", CAS_MIN_BYTES, (root_ / "other").string());
  EXPECT_EQ(other->read("kept.txt").error().text(), "file is local-only on another device");
  // A synced record naming a path instead of a digest opens no file.
  std::filesystem::create_directories(user_.workdir / ".drive-cas");
  post_entry(Json::object({{"scopeKind", "personal"}, {"path", "evil"}, {"name", "evil"}, {"kind", "file"},
                           {"storageMode", "cas"}, {"syncPolicy", "local"}, {"contentHash", "../.git/config"}}));
  EXPECT_EQ(v->read("evil").error().text(), "CAS blob missing on this device");
}

TEST_F(DriveVolumeTest, BadSyncedEntriesAreListedOrRefused) {
  auto v = volume();
  post_entry(Json::object({{"scopeKind", "personal"}, {"path", "neg"}, {"name", "neg"}, {"kind", "file"},
                           {"size", -7}, {"storageMode", "inline"}, {"syncPolicy", "sync"}}));
  const std::string long_name(1 << 20, 'n');
  post_entry(Json::object({{"scopeKind", "personal"}, {"path", long_name}, {"name", long_name}, {"kind", "file"},
                           {"storageMode", "inline"}, {"syncPolicy", "sync"}}));
  const std::string bad_blob = post_entry(Json::object({{"scopeKind", "personal"}, {"path", "b64"}, {"name", "b64"},
                                                        {"kind", "file"}, {"storageMode", "inline"},
                                                        {"syncPolicy", "sync"}}));
  auto blob = run(user_.api->dispatch("POST", "/resources/drive-blobs",
                                      Json::object({{"id", bad_blob}, {"data", "@@not base64@@"}})));
  ASSERT_EQ(blob.status, 200) << blob.body.dump();
  post_entry(Json::object({{"scopeKind", "personal"}, {"path", "noblob"}, {"name", "noblob"}, {"kind", "file"},
                           {"storageMode", "inline"}, {"syncPolicy", "sync"}}));
  auto listed = v->list("");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 4u);
  for (const auto& e : *listed) {
    if (e.name == "neg") {
      EXPECT_EQ(e.size, 0u);
    }
  }
  EXPECT_TRUE(v->read("b64").error().text().starts_with("blob decode: ")) << v->read("b64").error().text();
  EXPECT_TRUE(v->read("noblob").error().text().starts_with("GET /resources/drive-blobs/"));
  EXPECT_EQ(v->read("nothing").error().text(), "not found: nothing");
}

TEST_F(DriveVolumeTest, FoldersRemovalRenameAndTrash) {
  auto v = volume();
  EXPECT_TRUE(v->create_dir("").has_value());
  EXPECT_TRUE(live().empty());
  ASSERT_TRUE(v->create_dir("/a/").has_value());
  EXPECT_EQ(at(live(), "a")->kind, "folder");
  // A folder that is there already succeeds and writes no second entry.
  ASSERT_TRUE(v->create_dir("a").has_value());
  EXPECT_EQ(live().size(), 1u);
  for (const char* p : {"a/x", "a/y/z", "ab"}) ASSERT_TRUE(v->write(p, support::to_bytes(p)).has_value());
  EXPECT_EQ(v->read("a").error().text(), "not found: a");
  ASSERT_TRUE(v->rename("a", "b").has_value());
  auto entries = live();
  for (const char* p : {"b", "b/x", "b/y/z", "ab"}) EXPECT_NE(at(entries, p), nullptr) << p;
  EXPECT_EQ(at(entries, "b/y/z")->name, "z");
  EXPECT_EQ(v->read("b/x").value(), support::to_bytes("a/x"));

  ASSERT_TRUE(v->remove("b", false).has_value());
  entries = live();
  EXPECT_EQ(at(entries, "b"), nullptr);
  EXPECT_NE(at(entries, "b/x"), nullptr);
  EXPECT_EQ(names(v->list("").value()), (std::vector<std::string>{"d:b", "f:ab"}));
  ASSERT_TRUE(v->remove("b", true).has_value());
  entries = live();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_NE(at(entries, "ab"), nullptr);

  auto trash = volume(true);
  EXPECT_EQ(trash->display_root(), "Trash");
  EXPECT_EQ(names(trash->list("").value()), (std::vector<std::string>{"d:b"}));
  EXPECT_EQ(trash->read("b/x").value(), support::to_bytes("a/x"));
  EXPECT_EQ(trash->write("n.txt", support::to_bytes("n")).error().text(), "trash is read-only; restore first");
  ASSERT_TRUE(trash->remove("b", true).has_value());
  EXPECT_TRUE(live(true).empty());
  EXPECT_TRUE(v->remove("nothing", true).has_value());
  EXPECT_TRUE(v->rename("nothing", "else").has_value());
  EXPECT_EQ(v->write("a/../x", support::to_bytes("x")).error().text(), "invalid path");
  EXPECT_EQ(v->rename("ab", "..").error().text(), "invalid path");
}

// Restore puts an item back where it was deleted from, with what a folder
// held, beside anything that took its name meanwhile, never over it.
TEST_F(DriveVolumeTest, RestoreBringsItemsBackWithoutCoveringLiveOnes) {
  auto v = volume();
  for (const char* p : {"docs/a.txt", "docs/sub/b.txt", "c.txt"}) ASSERT_TRUE(v->write(p, support::to_bytes(p)).has_value());
  ASSERT_TRUE(v->remove("docs", true).has_value());
  ASSERT_TRUE(v->remove("c.txt", false).has_value());
  // A new c.txt made after the old one went to the trash.
  ASSERT_TRUE(v->write("c.txt", support::to_bytes("new")).has_value());

  auto trash = volume(true);
  EXPECT_TRUE(trash->is_trash());
  EXPECT_FALSE(v->is_trash());
  EXPECT_EQ(trash->rename("c.txt", "d.txt").error().text(), "restore the item before renaming it");
  auto back = trash->restore("c.txt");
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, "c (2).txt");
  EXPECT_EQ(v->read("c.txt").value(), support::to_bytes("new"));
  EXPECT_EQ(v->read("c (2).txt").value(), support::to_bytes("c.txt"));

  EXPECT_EQ(trash->restore("docs").value(), "docs");
  EXPECT_EQ(v->read("docs/a.txt").value(), support::to_bytes("docs/a.txt"));
  EXPECT_EQ(v->read("docs/sub/b.txt").value(), support::to_bytes("docs/sub/b.txt"));
  EXPECT_TRUE(live(true).empty());
  EXPECT_EQ(trash->restore("gone.txt").error().kind, vol::VolumeErrorKind::NotFound);
  EXPECT_EQ(v->restore("c.txt").error().kind, vol::VolumeErrorKind::Invalid);

  // A file whose folder is gone for good comes back with its folder.
  ASSERT_TRUE(v->write("keep/x.txt", support::to_bytes("x")).has_value());
  ASSERT_TRUE(v->remove("keep/x.txt", false).has_value());
  ASSERT_TRUE(v->remove("keep", true).has_value());
  ASSERT_TRUE(trash->remove("keep", false).has_value());
  EXPECT_EQ(trash->restore("keep/x.txt").value(), "keep/x.txt");
  EXPECT_EQ(names(v->list("keep").value()), (std::vector<std::string>{"f:x.txt"}));
}

TEST_F(DriveVolumeTest, ExpiresWithTheHandleAndRefusesToWaitInsideATask) {
  auto v = volume();
  ASSERT_TRUE(v->write("f", support::to_bytes("f")).has_value());
  // Inside a task (the interface thread's case) the volume must not wait.
  auto refused = run([](std::shared_ptr<DriveVolume> vv) -> ui_runtime::Task<std::string> {
    co_return vv->list("").error().text();
  }(v));
  EXPECT_EQ(refused, "drive volume cannot wait on this thread");
  quarn_client::testing::run(quarn_client::ops::pushes_done(user_.api));
  user_.api.reset();
  EXPECT_EQ(v->list("").error().text(), "drive volume expired");
  EXPECT_EQ(v->write("g", support::to_bytes("g")).error().text(), "drive volume expired");
}

TEST_F(DriveVolumeTest, SlowTheRealBoundGoesToTheContentAddressedFolder) {
  auto v = volume();
  const vol::Bytes big(CAS_MIN_BYTES, 'z');
  ASSERT_TRUE(v->write("huge.bin", big).has_value());
  EXPECT_EQ(at(live(), "huge.bin")->storage_mode, "cas");
  EXPECT_EQ(v->read("huge.bin").value().size(), CAS_MIN_BYTES);
}

// Sealed files of ".drive-cas/" by name, with their sizes.
std::map<std::string, std::uintmax_t> cas_files(const std::filesystem::path& workdir) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(workdir / ".drive-cas", ec)) {
    out[f.path().filename().string()] = f.file_size();
  }
  return out;
}

// Moves a sealed file's time back past the reclaim's grace for fresh writes.
void age(const std::filesystem::path& file) {
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::minutes(5));
}

TEST_F(DriveVolumeTest, EqualFilesShareOneSealedFileOfBytesUnderAKeyedName) {
  auto v = volume(false, "local");
  const vol::Bytes bytes(200'000, 'q');
  ASSERT_TRUE(v->write("a.bin", bytes).has_value());
  ASSERT_TRUE(v->write("copies/b.bin", bytes).has_value());
  const auto entries = live();
  const std::string name = cd::content_name(user_.password, bytes).value();
  EXPECT_EQ(at(entries, "a.bin")->content_hash, name);
  EXPECT_EQ(at(entries, "copies/b.bin")->content_hash, name);
  const auto files = cas_files(user_.workdir);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files.contains(name));
  // Nothing on disk says which known file this is, and the sealed file is
  // the bytes themselves plus a short header, not base64 text.
  EXPECT_FALSE(files.contains(cd::content_hash(bytes)));
  EXPECT_LT(files.at(name), bytes.size() + 100);
  EXPECT_EQ(v->read("copies/b.bin").value(), bytes);
}

TEST_F(DriveVolumeTest, FilesStoredInTheOldFormUnderTheirOldNamesStillOpen) {
  auto v = volume();
  const auto bytes = support::to_bytes("sealed before the byte form");
  // A JSON envelope under the plain SHA-256, as files were stored before.
  auto record = crypto_core::password::encrypt_record(user_.password, bytes);
  ASSERT_TRUE(record.has_value());
  const std::string old_name = cd::content_hash(bytes);
  std::filesystem::create_directories(user_.workdir / ".drive-cas");
  {
    std::ofstream out(user_.workdir / ".drive-cas" / old_name, std::ios::binary);
    out << crypto_core::password::write_envelope(crypto_core::password::to_envelope(*record));
  }
  post_entry(Json::object({{"scopeKind", "personal"}, {"path", "old.bin"}, {"name", "old.bin"}, {"kind", "file"},
                           {"size", static_cast<long long>(bytes.size())}, {"storageMode", "cas"},
                           {"syncPolicy", "local"}, {"contentHash", old_name}}));
  EXPECT_EQ(v->read("old.bin").value(), bytes);
  // Saving it again writes the new form under the new name; the old file
  // stays until a reclaim finds nothing names it.
  auto local = volume(false, "local");
  const auto newer = support::to_bytes("saved again");
  ASSERT_TRUE(local->write("old.bin", newer).has_value());
  EXPECT_EQ(v->read("old.bin").value(), newer);
  EXPECT_EQ(at(live(), "old.bin")->content_hash, cd::content_name(user_.password, newer).value());
  EXPECT_TRUE(cas_files(user_.workdir).contains(old_name));
}

TEST_F(DriveVolumeTest, ReclaimRemovesWhatNothingNamesAndKeepsWhatIsNamed) {
  auto v = volume(false, "local");
  auto name = [&](std::string_view text) { return cd::content_name(user_.password, support::to_bytes(text)).value(); };
  // Four saves of one file: the first three versions are named by nothing.
  for (const char* text : {"version 1", "version 2", "version 3", "version 4"}) {
    ASSERT_TRUE(v->write("report.bin", support::to_bytes(text)).has_value());
  }
  ASSERT_TRUE(v->write("trashed.bin", support::to_bytes("in the trash")).has_value());
  ASSERT_TRUE(v->remove("trashed.bin", false).has_value());
  ASSERT_TRUE(v->write("gone.bin", support::to_bytes("deleted for good")).has_value());
  ASSERT_TRUE(v->remove("gone.bin", false).has_value());
  ASSERT_TRUE(volume(true)->remove("gone.bin", false).has_value());
  ASSERT_TRUE(v->write("shared.bin", support::to_bytes("version 4")).has_value());
  // The other side of a conflict names content no entry names any more.
  ASSERT_TRUE(v->write("conflicted.bin", support::to_bytes("their side")).has_value());
  ASSERT_TRUE(v->write("conflicted.bin", support::to_bytes("my side")).has_value());
  {
    std::lock_guard l(testing::fake_mutex());
    testing::fake_conflicts() = {Json::object(
        {{"path", "drive/x.json"}, {"typeName", "DriveEntry"}, {"id", "x"},
         {"local", Json::object({{"contentHash", name("my side")}})},
         {"remote", Json::object({{"contentHash", name("their side")}})}})};
  }
  for (const auto& [file, size] : cas_files(user_.workdir)) age(user_.workdir / ".drive-cas" / file);
  // Written just now and not named yet (a write between its file and its
  // entry): kept.
  ASSERT_TRUE(write_cas(user_.workdir.string(), user_.password, name("being written"),
                        support::to_bytes("being written")));

  auto reclaimed = reclaim_unnamed(user_.api, user_.workdir.string());
  {
    std::lock_guard l(testing::fake_mutex());
    testing::fake_conflicts().clear();
  }
  ASSERT_TRUE(reclaimed.has_value()) << reclaimed.error().text();
  const auto left = cas_files(user_.workdir);
  std::set<std::string> left_names;
  std::uintmax_t left_bytes = 0;
  for (const auto& [file, size] : left) {
    left_names.insert(file);
    left_bytes += size;
  }
  EXPECT_EQ(left_names, (std::set<std::string>{name("version 4"), name("in the trash"), name("my side"),
                                               name("their side"), name("being written")}));
  EXPECT_EQ(reclaimed->removed, 4u);  // versions 1 to 3 and the file deleted for good
  EXPECT_EQ(reclaimed->bytes, left_bytes);
  EXPECT_EQ(v->read("report.bin").value(), support::to_bytes("version 4"));
  EXPECT_EQ(volume(true)->read("trashed.bin").value(), support::to_bytes("in the trash"));

  // A listing begun before a write cannot judge the file that write named,
  // however old the file looks.
  const auto listed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(v->write("late.bin", support::to_bytes("named after the listing")).has_value());
  age(user_.workdir / ".drive-cas" / name("named after the listing"));
  ASSERT_TRUE(reclaim_cas(user_.workdir.string(), {}, listed_at).has_value());
  EXPECT_TRUE(cas_files(user_.workdir).contains(name("named after the listing")));
  EXPECT_FALSE(cas_files(user_.workdir).contains(name("version 4")));

}

TEST_F(DriveVolumeTest, AnImportReplacesByPathAndNeverForksAnEntry) {
  auto v = volume();
  ASSERT_TRUE(v->write("there.txt", support::to_bytes("before")).has_value());
  const std::string id = at(live(), "there.txt")->id;
  ASSERT_TRUE(v->write_files({{"there.txt", support::to_bytes("imported")},
                              {"twice.txt", support::to_bytes("first")},
                              {"/twice.txt", support::to_bytes("second")}})
                  .has_value());
  const auto entries = live();
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(at(entries, "there.txt")->id, id);
  EXPECT_EQ(v->read("there.txt").value(), support::to_bytes("imported"));
  EXPECT_EQ(v->read("twice.txt").value(), support::to_bytes("second"));
}

TEST_F(DriveVolumeTest, AnotherDeviceOfTheUserFindsContentByTheSameName) {
  using quarn_client::ops::pushes_done;
  const vol::Bytes bytes(50'000, 'd');
  auto mine = volume(false, "local");
  ASSERT_TRUE(mine->write("film.bin", bytes).has_value());
  const std::string name = at(live(), "film.bin")->content_hash;
  // A record both devices hold that names the sealed content.
  post_entry(Json::object({{"scopeKind", "personal"}, {"path", "shared/film.bin"}, {"name", "film.bin"},
                           {"kind", "file"}, {"size", static_cast<long long>(bytes.size())}, {"storageMode", "cas"},
                           {"syncPolicy", "sync"}, {"contentHash", name}}));
  ASSERT_EQ(run(user_.api->dispatch("POST", "/push", Json::object())).status, 200);
  run(pushes_done(user_.api));

  // The second device: its own process state, mailbox folder and sealed
  // files, the same password and remote.
  auto db = db_core::Database::memory(api_core::messaging_schema());
  ASSERT_TRUE(db.has_value());
  auto other = quarn_client::handle::ApiHandle::create(
      api_core::ApiApp(api_core::default_router(), api_core::Database(std::move(*db))));
  quarn_client::ops::LoginRequest login;
  login.remotes = {{user_.bare.string(), "", ""}};
  login.password = user_.password;
  login.workdir = (root_ / "other-mailbox").string();
  auto logged = run(quarn_client::ops::login(other, login));
  ASSERT_TRUE(logged.has_value()) << logged.error();
  DriveCtx ctx;
  ctx.password = user_.password;
  ctx.workdir = login.workdir;
  ctx.sync_policy = "local";
  ctx.handle = other;
  auto theirs = register_drive(std::move(ctx));
  EXPECT_EQ(theirs->read("shared/film.bin").error().text(), "file is local-only on another device");
  // The same file stored there gets the same name, and the shared record
  // opens from it.
  ASSERT_TRUE(theirs->write("copy.bin", bytes).has_value());
  auto their_entries = run(cd::list_scope(other, DriveScope::personal(), false));
  ASSERT_TRUE(their_entries.has_value());
  ASSERT_NE(at(*their_entries, "copy.bin"), nullptr);
  EXPECT_EQ(at(*their_entries, "copy.bin")->content_hash, name);
  EXPECT_EQ(theirs->read("shared/film.bin").value(), bytes);
  run(pushes_done(other));
}

}  // namespace volume_tests
}  // namespace quarn_app::drive
