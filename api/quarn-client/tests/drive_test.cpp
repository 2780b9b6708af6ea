// The drive client over a real API application on an in-memory store.
#include <gtest/gtest.h>

#include <array>

#include "messaging_fixture.hpp"
#include "quarn_client/drive.hpp"
#include "crypto_core/password_envelope.hpp"
#include "support/encoding.hpp"
#include "task_runner.hpp"

namespace quarn_client::drive {
namespace {

using support::Json;
using testing::run;

// Dereferences without a check, so it is meant for literals known to be valid JSON.
Json parse(std::string_view t) { return *support::parse_json(t); }

TEST(DriveEntry, ReadsRowsWithDefaults) {
  // Values of the wrong kind fall back to defaults instead of rejecting the row: revision 0 is
  // raised to 1, the fractional size becomes 0, and the number 1 does not count as a true
  // "starred". The missing name is taken from the last part of the path.
  auto e = DriveEntry::from_json(parse(R"({"id":"1","path":"docs/report.pdf","revision":0,"size":1.5,"starred":1})"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "report.pdf");
  EXPECT_EQ(e->revision, 1);
  EXPECT_EQ(e->kind, "file");
  EXPECT_EQ(e->scope_kind, "personal");
  EXPECT_EQ(e->size, 0);
  EXPECT_FALSE(e->starred);
  EXPECT_FALSE(e->is_folder());
  // Nothing follows the last slash, so the derived name is empty, yet the row is still read.
  EXPECT_EQ(DriveEntry::from_json(parse(R"({"id":"1","path":"docs/"})"))->name, "");
  // Negative numbers do not reject the row either; the revision is raised to its minimum of 1.
  EXPECT_EQ(DriveEntry::from_json(parse(R"({"id":"1","path":"p","revision":-3,"deletedAt":-2})"))->revision, 1);
  EXPECT_TRUE(DriveEntry::from_json(parse(R"({"id":"1","path":"p","kind":"folder"})"))->is_folder());
  // The id and the path have no defaults: an id that is not a string, or a missing path, gives no
  // entry.
  EXPECT_FALSE(DriveEntry::from_json(parse(R"({"id":1,"path":"p"})")).has_value());
  EXPECT_FALSE(DriveEntry::from_json(parse(R"({"id":"1"})")).has_value());
}

TEST(DriveHelpers, MimeHashAndNames) {
  // The ending after the last dot decides, whatever its case, so "archive.tar.gz" is looked up as
  // gz and falls back to the general type. A name without a dot has no ending, which is why "md"
  // is unknown while ".md" is Markdown.
  const std::pair<const char*, const char*> mimes[] = {
      {"REPORT.PDF", "application/pdf"}, {"photo.JPEG", "image/jpeg"}, {"archive.tar.gz", "application/octet-stream"},
      {"md", "application/octet-stream"}, {".md", "text/markdown"}, {"", "application/octet-stream"},
      {"n.note", "application/x-quarn-note"}};
  for (const auto& [name, mime] : mimes) EXPECT_EQ(mime_for_name(name), mime) << name;
  // The published SHA-256 test value for "abc", which pins both the algorithm and the lowercase
  // hex form.
  EXPECT_EQ(content_hash(support::to_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // With or without folders in front, the result is the part after the last slash.
  EXPECT_EQ(basename("a/b/c.txt"), "c.txt");
  EXPECT_EQ(basename("c.txt"), "c.txt");
}

TEST(DriveConflicts, SideTextsAndLineDiffs) {
  // A side whose data decodes to text is shown as that text: "aGk=" is "hi".
  EXPECT_EQ(conflict_side_text(parse(R"({"data":"aGk="})")), "hi");
  // Four base64 characters without padding are three bytes; as these are not valid text, their
  // number is shown instead.
  EXPECT_EQ(conflict_side_text(parse(R"({"data":"//79"})")), "3 binary bytes");
  // Data that does not decode is no reason to hide the side: the whole record is shown as indented
  // JSON.
  EXPECT_EQ(conflict_side_text(parse(R"({"data":"not base64!"})")), "{\n  \"data\": \"not base64!\"\n}");
  EXPECT_EQ(conflict_side_text(Json()), "null");
  using Lines = std::vector<std::pair<char, std::string>>;
  // A carriage return before the line feed is not part of the line, so "a" matches on both sides.
  // A last line without a line end still counts, and the removed "b" comes before the added "c"
  // and "d".
  EXPECT_EQ(line_diff("a\nb\n", "a\r\nc\nd"), (Lines{{' ', "a"}, {'-', "b"}, {'+', "c"}, {'+', "d"}}));
  // An empty text has no lines, rather than one empty line.
  EXPECT_EQ(line_diff("", ""), Lines{});
  EXPECT_EQ(line_diff("", "x\ny\n"), (Lines{{'+', "x"}, {'+', "y"}}));
  // A line end missing at the very end alone is not a difference.
  EXPECT_EQ(line_diff("same\n", "same"), (Lines{{' ', "same"}}));
}

// A file's entry and bytes are two records but one item, named by the file;
// each side shows the text, or size and kind for other bytes, or what the
// entry says where only it is in conflict.
TEST(DriveConflicts, RecordsOfOneFileAreOneItemNamedByTheFile) {
  // Blob records hold their bytes as base64, so the cases can be written in plain text.
  const auto b64 = [](std::string_view t) { return support::base64_encode(support::to_bytes(t)); };
  const auto entry = [](const char* name, int size, const char* mime) {
    return Json::object({{"id", "e1"}, {"path", std::string("docs/") + name}, {"name", name}, {"size", size}, {"mime", mime}});
  };
  // The two sides differ only in size. 6 and 7 are the lengths of "from a" and "from b\n", the
  // contents the first case puts into the blob.
  const Json text_entry = Json::object({{"path", "drive/e1.json"}, {"typeName", "DriveEntry"}, {"id", "e1"},
                                        {"local", entry("conflict.txt", 6, "text/plain")},
                                        {"remote", entry("conflict.txt", 7, "text/plain")}});
  // The blob shares the id "e1" with the entry above while its path differs, so the id is what
  // brings the two records together. A null side stands for one that deleted the bytes.
  const auto blob = [&](Json local, Json remote) {
    return Json::object({{"path", "drive-blobs/e1.json"}, {"typeName", "DriveBlob"}, {"id", "e1"},
                         {"local", std::move(local)}, {"remote", std::move(remote)}});
  };
  const Json device = Json::object({{"path", "devices/d.json"}, {"typeName", "Device"}, {"id", "d"},
                                     {"local", Json::object({{"label", "a"}})}, {"remote", Json::object({{"label", "b"}})}});
  // One list of conflict records and the full list of items expected from it.
  struct Case {
    const char* what;
    std::vector<Json> records;
    std::vector<std::array<std::string, 4>> items;  // name, path, mine, theirs
  };
  // With both records present, the item takes its name and path from the entry, whichever comes
  // first. For binary bytes the size is that of the data: the entry says 6, the text says 3 bytes,
  // and only the kind comes from the entry. A record of another type is named by its type and id,
  // and one whose path is not a string is dropped.
  const Case cases[] = {
      {"blob record first, entry second",
       {blob(Json::object({{"data", b64("from a")}}), Json::object({{"data", b64("from b\n")}})), text_entry},
       {{"conflict.txt", "drive/e1.json", "from a", "from b\n"}}},
      {"binary bytes and a side that deleted them",
       {text_entry, blob(Json::object({{"data", b64("\xff\xfe\x01")}}), Json())},
       {{"conflict.txt", "drive/e1.json", "Binary file \u00b7 3 bytes \u00b7 text/plain", "Deleted on this side"}}},
      {"only the entry",
       {text_entry},
       {{"conflict.txt", "drive/e1.json", "conflict.txt \u00b7 6 bytes \u00b7 text/plain",
         "conflict.txt \u00b7 7 bytes \u00b7 text/plain"}}},
      {"only the bytes, named later from the stored entry",
       {blob(Json::object({{"data", b64("x")}}), Json::object({{"data", b64("y")}}))},
       {{"", "drive-blobs/e1.json", "x", "y"}}},
      {"a short listing",
       {Json::object({{"path", "drive/e1.json"}, {"typeName", "DriveEntry"}, {"id", "e1"}, {"name", "conflict.txt"}}),
        Json::object({{"path", "drive-blobs/e1.json"}, {"typeName", "DriveBlob"}, {"id", "e1"}, {"name", ""}})},
       {{"conflict.txt", "drive/e1.json", "", ""}}},
      {"another document, and a record without a path",
       {device, Json::object({{"path", 5}})},
       {{"Device d", "devices/d.json", "{\n  \"label\": \"a\"\n}", "{\n  \"label\": \"b\"\n}"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::array<std::string, 4>> got;
    // The whole list is compared, so a record that wrongly became an item of its own fails the
    // case too.
    for (const FileConflict& f : file_conflicts(c.records)) got.push_back({f.name, f.path, f.mine, f.theirs});
    EXPECT_EQ(got, c.items) << c.what;
  }
  // The item keeps the record it is settled by, for keeping both.
  EXPECT_EQ(file_conflicts({text_entry, blob(Json(), Json())}).front().record, text_entry);
  // Only the bytes in conflict: the listed entry of that id names the item.
  std::vector<FileConflict> bytes_only = file_conflicts({blob(Json(), Json())});
  // The entry with the right id is put second, so a lookup by position instead of by id would pick
  // "other.txt".
  std::vector<DriveEntry> listed(2);
  listed[0].id = "e0";
  listed[0].name = "other.txt";
  listed[1].id = "e1";
  listed[1].name = "conflict.txt";
  name_from_entries(bytes_only, listed);
  EXPECT_EQ(bytes_only.front().name, "conflict.txt");
}

TEST(DriveSealing, SealsAsBytesAndOpensBothForms) {
  // An empty password is refused before anything is sealed.
  EXPECT_EQ(seal_bytes("", support::to_bytes("x")).error(), "invalid input");
  // Large enough for base64 to show: 100,000 bytes would grow to 133,336 characters, far beyond
  // the 100,100 allowed below.
  const std::vector<std::uint8_t> plain(100'000, 0xAB);
  auto a = seal_bytes("pw", plain);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(open_bytes("pw", *a), plain);
  // A wrong password and damaged data give the same error, while a form that cannot be understood
  // is reported as "invalid ciphertext".
  EXPECT_EQ(open_bytes("other", *a).error(), "decryption failed");
  // Bytes, not base64: the sealed form is the plaintext, its tag and a
  // header of a few dozen bytes.
  EXPECT_LT(a->size(), plain.size() + 100);
  // The two sealed forms must differ in this: the older one is a JSON document, the new one must
  // not parse as JSON.
  EXPECT_FALSE(support::parse_json(support::to_string(*a)).has_value());
  // A header cut short, an unknown record version, a flipped ciphertext bit.
  EXPECT_FALSE(open_bytes("pw", std::span<const std::uint8_t>(*a).first(20)).has_value());
  auto changed = *a;
  // Byte 8 holds the record version. An unknown one is turned down as a format error, not reported
  // as a failed decryption.
  changed[8] = 3;
  EXPECT_EQ(open_bytes("pw", changed).error(), "invalid ciphertext");
  // Starts again from the good copy, so that the flipped bit is the only damage and the version
  // error cannot hide it.
  changed = *a;
  changed.back() ^= 1;
  EXPECT_EQ(open_bytes("pw", changed).error(), "decryption failed");

  // The JSON envelope files were sealed in before still open.
  auto record = crypto_core::password::encrypt_record("pw", support::to_bytes("secret"));
  ASSERT_TRUE(record.has_value());
  const std::string old_form =
      crypto_core::password::write_envelope(crypto_core::password::to_envelope(*record));
  // Callers do not say which form they pass; open_bytes has to recognise it from the data.
  EXPECT_EQ(open_bytes("pw", support::to_bytes(old_form)), support::to_bytes("secret"));
  EXPECT_EQ(open_bytes("other", support::to_bytes(old_form)).error(), "decryption failed");
  auto env = support::parse_json(old_form);
  ASSERT_TRUE(env.has_value());
  // The same unknown version as in the byte form above, and the same error is expected, so callers
  // need not tell the forms apart.
  env->set("version", 3);
  EXPECT_EQ(open_bytes("pw", support::to_bytes(env->dump())).error(), "invalid ciphertext");
  // The envelope must be the whole input; text after it is refused, not ignored.
  EXPECT_FALSE(open_bytes("pw", support::to_bytes(old_form + " x")).has_value());
}

TEST(DriveSealing, ContentNamesAreKeyedByThePassword) {
  const auto bytes = support::to_bytes("the same file");
  // The name depends on both the password and the bytes; the checks below change one of them at a
  // time.
  auto one = content_name("pw", bytes);
  ASSERT_TRUE(one.has_value()) << one.error();
  // Equal bytes under one password share a name: 64 hex digits like the
  // digest, but not the digest anyone could compute from a known file.
  EXPECT_EQ(content_name("pw", bytes), one);
  EXPECT_EQ(one->size(), 64u);
  EXPECT_NE(*one, content_hash(bytes));
  EXPECT_NE(content_name("pw", support::to_bytes("another file")), one);
  // The same file gets an unrelated name under another password, so equal names cannot be found
  // across users.
  auto other_user = content_name("other password", bytes);
  ASSERT_TRUE(other_user.has_value());
  EXPECT_NE(*other_user, *one);
  // Back to the first password: the name does not hang on which key was
  // derived last.
  EXPECT_EQ(content_name("pw", bytes), one);
  // Derived afresh, as another device or a later session does: the same.
  forget_content_name_key();
  // If the name rested on something made up anew with each key, it would change here and the same
  // file would be stored under a second name.
  EXPECT_EQ(content_name("pw", bytes), one);
  // The same refusal as seal_bytes gives for an empty password.
  EXPECT_EQ(content_name("", bytes).error(), "invalid input");
}

// Gives each test a user, store and API of its own, so entries from one test never show up in
// another.
class DriveClient : public ::testing::Test {
 protected:
  DriveClient() : user_("me") {}
  // The application moves into the handle, but the tests keep steering it through user_, whose
  // refuse_requests still affects the requests made here.
  void SetUp() override { api_ = handle::ApiHandle::create(std::move(user_.app())); }

  // The personal entries outside the trash. A failed listing marks the test as failed and gives an
  // empty list, so the test can go on.
  std::vector<DriveEntry> live() {
    auto l = run(list_scope(api_, DriveScope::personal(), false));
    EXPECT_TRUE(l.has_value()) << l.error();
    return l ? *l : std::vector<DriveEntry>{};
  }
  // The stored bytes of an entry's blob, or none.
  std::optional<std::vector<std::uint8_t>> blob(const std::string& id) {
    // Reads the row through the API itself, not the drive client, so a test sees what was really
    // stored. A missing row, data that is not a string and bad base64 all give none.
    api_core::Response r = run(api_->dispatch("GET", "/resources/drive-blobs/" + id));
    if (r.status != 200) return std::nullopt;
    const Json* row = r.body.find("item");
    const Json* data = row != nullptr ? row->find("data") : nullptr;
    if (data == nullptr || !data->is_string()) return std::nullopt;
    auto bytes = support::base64_decode(data->as_string());
    if (!bytes) return std::nullopt;
    return *bytes;
  }

  // Declared before api_, so it is built first and destroyed last and outlives the handle that was
  // made from it.
  api_core::testing::User user_;
  handle::ApiHandlePtr api_;
};

TEST_F(DriveClient, UploadingOnePathTwiceKeepsOneEntryWithItsBlob) {
  // Slashes at either end of a path do not count: this upload and the next name the same file, so
  // the second must update the entry instead of adding one.
  auto first = run(upsert_file(api_, DriveScope::personal(), "/notes/a.txt/", support::to_bytes("one"), "sync", "inline"));
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = run(upsert_file(api_, DriveScope::personal(), "notes/a.txt", support::to_bytes("two!"), "sync", "inline"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->id, first->id);
  // On a replaced file the revision is the time of the change, not a counter going up by one.
  EXPECT_EQ(second->revision, second->updated_at);
  auto entries = live();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content_hash, content_hash(support::to_bytes("two!")));
  EXPECT_EQ(entries[0].mime, "text/plain");
  auto stored = blob(entries[0].id);
  ASSERT_TRUE(stored.has_value());
  // The entry's hash must describe the bytes stored beside it, which a replacement of only one of
  // the two would break.
  EXPECT_EQ(content_hash(*stored), entries[0].content_hash);
  // Another storage mode writes no blob; another scope is another entry.
  auto cas = run(upsert_file(api_, DriveScope::contact("c1"), "x.bin", support::to_bytes("z"), "sync", "Inline"));
  ASSERT_TRUE(cas.has_value()) << cas.error();
  EXPECT_FALSE(blob(cas->id).has_value());
  // The contact's file must not appear in the personal listing.
  EXPECT_EQ(live().size(), 1u);
  // A nonzero deletedAt is all it takes to move an entry to the trash. The row stays, and the
  // listing with true as its last argument finds it.
  auto trashed = run(update_entry(api_, entries[0].id, Json::object({{"deletedAt", 5}})));
  ASSERT_TRUE(trashed.has_value()) << trashed.error();
  EXPECT_TRUE(live().empty());
  auto in_trash = run(list_scope(api_, DriveScope::personal(), true));
  ASSERT_TRUE(in_trash.has_value());
  EXPECT_EQ(in_trash->size(), 1u);
}

TEST_F(DriveClient, ARefusedBlobWriteFailsAndLeavesNoEntryWithoutItsBlob) {
  auto kept = run(upsert_file(api_, DriveScope::personal(), "kept.txt", support::to_bytes("old"), "sync", "inline"));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // From here on blob writes are refused while other requests go through, until refuse_requests is
  // called again.
  user_.refuse_requests("riveBlob");
  // A path not seen before: the upload must fail as a whole, or an entry would be listed whose
  // bytes do not exist.
  auto fresh = run(upsert_file(api_, DriveScope::personal(), "new.txt", support::to_bytes("n"), "sync", "inline"));
  EXPECT_FALSE(fresh.has_value());
  // An existing path: here the danger is an entry that already carries the new hash over the old
  // bytes.
  auto replaced = run(upsert_file(api_, DriveScope::personal(), "kept.txt", support::to_bytes("new"), "sync", "inline"));
  EXPECT_FALSE(replaced.has_value());
  user_.refuse_requests("");
  auto entries = live();
  // A single entry means that "new.txt" left nothing behind.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "kept.txt");
  // Hash and bytes must both still be the old ones, which shows that the failed replacement
  // changed neither.
  EXPECT_EQ(entries[0].content_hash, content_hash(support::to_bytes("old")));
  auto stored = blob(entries[0].id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, support::to_bytes("old"));
  // A failed listing is the upload's error, not a second entry.
  user_.refuse_requests("riveEntr");
  // An upload lists the scope first to find an entry with its path. Going on after a failed
  // listing would take "kept.txt" for a new file.
  auto blind = run(upsert_file(api_, DriveScope::personal(), "kept.txt", support::to_bytes("x"), "sync", "inline"));
  ASSERT_FALSE(blind.has_value());
  // The error names the listing request, so the upload stopped there and not at a later write.
  EXPECT_TRUE(blind.error().starts_with("GET /resources/drive-entrys: ")) << blind.error();
  user_.refuse_requests("");
  EXPECT_EQ(live().size(), 1u);
}

TEST_F(DriveClient, ErrorsNameTheRequest) {
  // Asks for a kind of resource that does not exist, to get a refusal from the real API.
  auto r = run(require_ok(api_, "GET", "/resources/nothing", Json::object()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("GET /resources/nothing: ")) << r.error();
  // The message is meant for people, so the response's raw JSON must not be pasted into it.
  EXPECT_EQ(r.error().find('{'), std::string::npos) << r.error();
  // An empty conflict id must come back as an error, not as a success with nothing settled.
  auto c = run(resolve_drive_conflict(api_, "", "local"));
  EXPECT_FALSE(c.has_value());
}

}  // namespace
}  // namespace quarn_client::drive
