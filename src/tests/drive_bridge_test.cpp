// The embedded-app bridge's requests on a memory volume, and the demo
// folder's own files as their readers see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <parlora_ui/volume/memory.hpp>

#include "drive/demo.hpp"
#include "drive/puter_bridge.hpp"
#include "drive/volume.hpp"
#include "drive_fixture.hpp"
#include "quarn_client/drive.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {
namespace bridge_tests {

namespace pb = puter_bridge;
using support::Json;

// An empty app leaves the driveApp field out altogether, which is how the tests ask for a request
// without one. The id is fixed at 7 so that replies can be checked for echoing it, and it has to
// stay the second member because a test below erases it by position.
Json req(std::string op, Json args = Json::object(), std::string app = "cal") {
  Json r = Json::object({{"type", "puter-drive"}, {"id", 7}, {"op", std::move(op)}, {"args", std::move(args)}});
  if (!app.empty()) r.set("driveApp", std::move(app));
  return r;
}
// A reply without an error string becomes "<ok>", so a test can compare against the exact message,
// or check with EXPECT_NE that the request failed without fixing the wording.
std::string error_of(const Json& reply) { return quarn_client::drive::str_field(reply, "error").value_or("<ok>"); }
// A reply that is not ok is recorded as a failure with its full text, but the test goes on; a
// reply without a result then yields a default Json. The reply must carry an "ok" member, since it
// is dereferenced unchecked.
Json result_of(const Json& reply) {
  EXPECT_TRUE(reply.find("ok")->as_bool()) << reply.dump();
  const Json* r = reply.find("result");
  return r != nullptr ? *r : Json();
}
std::string b64(std::string_view s) { return support::base64_encode(support::to_bytes(s)); }

// Googletest builds a new fixture object for each test, so each one starts on an empty volume and
// what one test writes can't reach another.
class Bridge : public ::testing::Test {
 protected:
  Json call(std::string op, Json args = Json::object(), std::string app = "cal") {
    return pb::handle_request(vol_, req(std::move(op), std::move(args), std::move(app)));
  }
  // A path may name a file or a folder, so it counts as present when either reading or listing it
  // succeeds.
  bool exists(const std::string& path) { return vol_.read(path).has_value() || vol_.list(path).has_value(); }
  parlora_ui::volume::MemoryVolume vol_{"Drive"};
};

TEST_F(Bridge, RequestsWithoutAppOrWithAnUnknownOpTouchNothing) {
  Json pong = pb::handle_request(vol_, req("ping", Json::object(), ""));
  EXPECT_EQ(result_of(pong).as_string(), "pong");
  EXPECT_EQ(pong.find("id")->as_int(), 7);
  struct Case {
    Json request;
    std::string error;
  };
  Json no_id = req("fs_read");
  // Erases the second member, the id, relying on the order in which req lists its fields.
  no_id.members().erase(no_id.members().begin() + 1);
  const Case cases[] = {
      {req("fs_mkdir", Json::object(), ""), "missing driveApp"},
      {req("fs_mkdir", Json::object(), "   "), "missing driveApp"},
      {req("fs_mkdir", Json::object(), "a/b"), "invalid driveApp"},
      {req("fs_mkdir", Json::object(), ".."), "invalid driveApp"},
      {req("nope"), "unknown op: nope"},
      {Json("not an object"), "missing driveApp"},
      {Json::array({}), "missing driveApp"},
  };
  // An app name of blanks counts as missing, while one with a slash or of dots is invalid, since
  // the name becomes a folder under Apps. Requests that aren't objects get the same answer as ones
  // without an app.
  for (const Case& c : cases) EXPECT_EQ(error_of(pb::handle_request(vol_, c.request)), c.error) << c.request.dump();
  EXPECT_TRUE(pb::handle_request(vol_, no_id).find("id")->is_null());
  // A frame's request for another app is refused.
  EXPECT_EQ(error_of(pb::handle_request(vol_, req("fs_mkdir", Json::object(), "tasks"), std::string("cal"))),
            "driveApp is not this frame's app");
  // None of the refused requests may have left a folder behind, so the checks have to run before
  // the app's roots exist.
  EXPECT_FALSE(exists("Apps"));
  // Only the operations that need their roots make them.
  EXPECT_EQ(error_of(call("fs_read", Json::object({{"path", "x"}}))), "not found: Apps/cal/fs/x");
  EXPECT_FALSE(exists("Apps"));
  EXPECT_EQ(error_of(call("fs_read")), "missing path");
}

TEST_F(Bridge, FilesWriteReadStatListRename) {
  // Without a path the request makes the app's own root, which the app sees as the empty path.
  Json root = result_of(call("fs_mkdir"));
  EXPECT_EQ(root.find("path")->as_string(), "");
  EXPECT_TRUE(root.find("is_dir")->as_bool());
  EXPECT_TRUE(exists("Apps/cal/fs") && exists("Apps/cal/kv"));
  // The leading slash is dropped, and the folder "a" is made on the way, since creating missing
  // parents is the default.
  Json item = result_of(call("fs_write", Json::object({{"path", "/a/notes.txt"}, {"b64", b64("hello")}})));
  EXPECT_EQ(item.find("path")->as_string(), "a/notes.txt");
  EXPECT_EQ(item.find("name")->as_string(), "notes.txt");
  // The size counts the decoded bytes, 5 for "hello", not the length of the base64 text.
  EXPECT_EQ(item.find("size")->as_uint(), 5u);
  EXPECT_EQ(item.find("uid")->as_string(), "uid-a/notes.txt");
  Json read = result_of(call("fs_read", Json::object({{"path", "a/notes.txt"}})));
  EXPECT_EQ(read.find("b64")->as_string(), b64("hello"));
  EXPECT_EQ(read.find("type")->as_string(), "application/octet-stream");
  // Dedupe picks the next free number; overwrite false refuses.
  call("fs_write", Json::object({{"path", "a/notes (1).txt"}, {"b64", b64("one")}}));
  // notes.txt is taken and so is notes (1).txt from the line above, which leaves 2 as the first
  // free number.
  Json deduped = result_of(call("fs_write", Json::object({{"path", "a/notes.txt"}, {"b64", b64("x")}, {"dedupeName", true}})));
  EXPECT_EQ(deduped.find("path")->as_string(), "a/notes (2).txt");
  EXPECT_EQ(result_of(call("fs_write", Json::object({{"path", "README"}, {"b64", b64("r")}}))).find("path")->as_string(),
            "README");
  // A name without an extension gets its number at the very end.
  EXPECT_EQ(result_of(call("fs_write", Json::object({{"path", "README"}, {"b64", b64("r")}, {"dedupeName", true}})))
                .find("path")
                ->as_string(),
            "README (1)");
  EXPECT_EQ(error_of(call("fs_write", Json::object({{"path", "a/notes.txt"}, {"b64", b64("no")}, {"overwrite", false}}))),
            "A file with that name already exists");
  // Neither the deduplicated write nor the refused one may have touched the first file's bytes.
  EXPECT_EQ(vol_.read("Apps/cal/fs/a/notes.txt").value(), support::to_bytes("hello"));
  EXPECT_EQ(error_of(call("fs_write", Json::object({{"path", "p"}}))), "missing b64");
  // The expected text comes from the decoder itself, so this checks that the bridge passes its
  // message on unchanged.
  EXPECT_EQ(error_of(call("fs_write", Json::object({{"path", "p"}, {"b64", "abc"}}))),
            support::base64_decode("abc").error());
  // Without parents the write fails on the missing folder.
  EXPECT_NE(error_of(call("fs_write", Json::object({{"path", "new/f"}, {"b64", b64("f")}, {"createMissingParents", false}}))),
            "<ok>");
  Json listing = result_of(call("fs_readdir", Json::object({{"path", "a"}})));
  ASSERT_EQ(listing.items().size(), 3u);
  // The numbered copies come before notes.txt because a space sorts before a dot.
  EXPECT_EQ(listing.items()[0].find("path")->as_string(), "a/notes (1).txt");
  Json folder = result_of(call("fs_stat", Json::object({{"path", "a"}})));
  EXPECT_TRUE(folder.find("is_dir")->as_bool());
  // A folder's size is null, not 0, so it can be told from an empty file.
  EXPECT_TRUE(folder.find("size")->is_null());
  // An object in place of a path string is taken as a lookup by uid, which the bridge refuses.
  EXPECT_EQ(error_of(call("fs_stat", Json::object({{"path", Json::object()}}))), "uid stat unsupported over Drive bridge");
  EXPECT_NE(error_of(call("fs_stat", Json::object({{"path", "nothing/here"}}))), "<ok>");
  // newName is a bare name and the file stays in its folder: a/notes.txt becomes a/c.txt.
  Json moved = result_of(call("fs_rename", Json::object({{"path", "a/notes.txt"}, {"newName", "c.txt"}})));
  EXPECT_EQ(moved.find("path")->as_string(), "a/c.txt");
  EXPECT_EQ(vol_.read("Apps/cal/fs/a/c.txt").value(), support::to_bytes("hello"));
  Json dir_moved = result_of(call("fs_rename", Json::object({{"path", "a"}, {"newName", "b"}})));
  EXPECT_TRUE(dir_moved.find("is_dir")->as_bool());
  EXPECT_EQ(error_of(call("fs_rename", Json::object({{"path", "b"}}))), "missing newName");
  // The renamed folder still holds its files, hence the recursive flag.
  EXPECT_TRUE(result_of(call("fs_delete", Json::object({{"path", "b"}, {"recursive", true}}))).as_bool());
  EXPECT_FALSE(exists("Apps/cal/fs/b"));
}

TEST_F(Bridge, KeyValuePairs) {
  // The slash has to be escaped so that a key stays one file name instead of becoming a folder and
  // a file.
  EXPECT_EQ(pb::encode_key("a b/c"), "a%20b%2Fc");
  // An empty key still needs a file name, so it gets a fixed one.
  EXPECT_EQ(pb::encode_key(""), "_empty");
  // Decoding never fails: broken or cut-off escapes stay as they are, and a byte that isn't valid
  // UTF-8 becomes the replacement character, EF BF BD.
  EXPECT_EQ(pb::urldecode_key("%zz"), "%zz");
  EXPECT_EQ(pb::urldecode_key("a%2"), "a%2");
  EXPECT_EQ(pb::urldecode_key("%ff"), "\xEF\xBF\xBD");
  EXPECT_TRUE(result_of(call("kv_set", Json::object({{"key", "a b/c"}, {"value", Json::object({{"n", 1}})}}))).as_bool());
  EXPECT_EQ(vol_.read("Apps/cal/kv/a%20b%2Fc.json").value(), support::to_bytes(R"({"n":1})"));
  call("kv_set", Json::object({{"key", ""}, {"value", 2}}));
  EXPECT_TRUE(vol_.read("Apps/cal/kv/_empty.json").has_value());
  EXPECT_EQ(result_of(call("kv_get", Json::object({{"key", "a b/c"}}))).find("n")->as_int(), 1);
  // A key that was never set is a success with null; leaving the key argument out is an error.
  EXPECT_TRUE(result_of(call("kv_get", Json::object({{"key", "never"}}))).is_null());
  EXPECT_EQ(error_of(call("kv_get")), "missing key");
  // Entries are stored in order up to the first bad one. user2 is already written when the second
  // entry fails, and user3 is not reached, as the key list below shows.
  Json batch = call("kv_set", Json::object({{"entries", Json::array({Json::object({{"key", "user2"}, {"value", "b"}}),
                                                                    Json::object({{"value", "no key"}}),
                                                                    Json::object({{"key", "user3"}})})}}));
  EXPECT_EQ(error_of(batch), "missing entry.key");
  call("kv_set", Json::object({{"key", "user1"}, {"value", "a"}}));
  // This file and the next go straight to the volume, past the bridge, to give the listing a name
  // that can't be decoded, a value that can't be parsed and a doubled extension.
  ASSERT_TRUE(vol_.write("Apps/cal/kv/%zz.json", support::to_bytes("not json")).has_value());
  ASSERT_TRUE(vol_.write("Apps/cal/kv/twice.json.json", support::to_bytes("3")).has_value());
  Json keys = result_of(call("kv_list"));
  std::vector<std::string> got;
  for (const Json& k : keys.items()) got.push_back(k.as_string());
  EXPECT_EQ(got, (std::vector<std::string>{"%zz", "_empty", "a b/c", "twice", "user1", "user2"}));
  // With values set, each item is an object with key and value instead of a plain string.
  Json users = result_of(call("kv_list", Json::object({{"pattern", "user*"}, {"values", true}})));
  ASSERT_EQ(users.items().size(), 2u);
  EXPECT_EQ(users.items()[0].find("key")->as_string(), "user1");
  EXPECT_EQ(users.items()[0].find("value")->as_string(), "a");
  Json odd = result_of(call("kv_list", Json::object({{"pattern", "%*"}, {"values", true}})));
  // A value that doesn't parse is given as null, so one bad file doesn't fail the whole listing.
  EXPECT_TRUE(odd.items()[0].find("value")->is_null());
  // Deleting a key that isn't there succeeds too, so a repeated delete does no harm.
  EXPECT_TRUE(result_of(call("kv_del", Json::object({{"key", "never existed"}}))).as_bool());
  EXPECT_TRUE(result_of(call("kv_del", Json::object({{"key", "user1"}}))).as_bool());
  EXPECT_FALSE(vol_.read("Apps/cal/kv/user1.json").has_value());
}

TEST(BridgeOnTheDrive, DotSegmentsAreRefusedByTheVolume) {
  const auto root = testing::temp_root("bridge-dots");
  auto user = testing::start_user(root, "me");
  auto v = register_drive(DriveScope::personal(), user.password, user.workdir.string(), "sync", user.api, false);
  for (const char* path : {"../escape", "a/./b", "x/.."}) {
    Json r = pb::handle_request(*v, req("fs_write", Json::object({{"path", path}, {"b64", b64("x")}})));
    EXPECT_EQ(error_of(r), "invalid path") << path;
  }
  // A key of two dots is harmless as a file name: with .json appended it becomes "...json", an
  // ordinary name and not a dot segment.
  Json r = pb::handle_request(*v, req("kv_set", Json::object({{"key", ".."}, {"value", 1}})));
  EXPECT_TRUE(r.find("ok")->as_bool()) << r.dump();
  auto listed = v->list("Apps/cal/kv");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "...json");
  testing::finish(user, root);
}

// Only the command's standard output is returned, so callers add 2>&1 where error text matters.
// The exit status is dropped and a command that can't be started gives an empty string, so callers
// have to judge by the output.
std::string run_reader(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(DemoFolder, OwnFilesReadAsTheirKinds) {
  const auto files = demo_files();
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.first);
  EXPECT_EQ(paths, (std::vector<std::string>{"Demo/welcome.txt", "Demo/notes.md", "Demo/handbook.docx",
                                             "Demo/brief.docx", "Demo/sales.xlsx", "Demo/budget.csv",
                                             "Demo/table.json", "Demo/pitch.pptx", "Demo/workspace.note",
                                             "Demo/pixel.png", "Demo/hello.pdf", "Demo/sample.zip"}));
  // An unknown name gives an empty string, which the size checks below would catch.
  auto bytes_of = [&](std::string_view p) {
    for (const auto& f : files) {
      if (f.first == p) return support::to_string(f.second);
    }
    return std::string();
  };
  // "Welcome to Drive." with two line ends is 19 bytes and the second line with its own is 48,
  // together 67.
  EXPECT_EQ(bytes_of("Demo/welcome.txt").size(), 67u);
  EXPECT_EQ(bytes_of("Demo/notes.md").size(), 53u);
  EXPECT_EQ(bytes_of("Demo/budget.csv").size(), 42u);
  EXPECT_EQ(bytes_of("Demo/table.json").size(), 59u);
  // The signature takes 8 bytes, the IHDR chunk 25 and the IEND chunk 12, which leaves 24 for
  // IDAT: 12 of framing and 12 of compressed data.
  EXPECT_EQ(pixel_png().size(), 69u);
  const auto dir = testing::temp_root("demo");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a reader opens it.
  std::ofstream(dir / "pixel.png", std::ios::binary) << bytes_of("Demo/pixel.png");
  std::ofstream(dir / "hello.pdf", std::ios::binary) << bytes_of("Demo/hello.pdf");
  // The script walks the chunks: a 4-byte length n, a 4-byte type, n bytes of data and a checksum
  // over type and data, so each step is 12+n. A failed assertion prints nothing to standard
  // output, and the comparison below then fails.
  const std::string png = run_reader(
      "python3 -c \"import zlib,struct,sys; d=open('" + (dir / "pixel.png").string() +
      "','rb').read(); assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'; i=8; out=[]\n"
      "while i<len(d):\n n=struct.unpack('>I',d[i:i+4])[0]; t=d[i+4:i+8]; c=d[i+8:i+8+n]; "
      "crc=struct.unpack('>I',d[i+8+n:i+12+n])[0]; assert zlib.crc32(t+c)&0xffffffff==crc; out.append((t,c)); i+=12+n\n"
      "w,h=struct.unpack('>II',out[0][1][:8]); print(w,h,zlib.decompress(out[1][1]).hex(),out[-1][0].decode())\"");
  // One pixel by one; the row is filter byte 00 followed by the red pixel ff0000.
  EXPECT_EQ(png, "1 1 00ff0000 IEND\n");
  EXPECT_NE(run_reader("pdftotext '" + (dir / "hello.pdf").string() + "' - 2>&1").find("Hello Drive"), std::string::npos);
  const std::string info = run_reader("pdfinfo '" + (dir / "hello.pdf").string() + "' 2>&1");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // grep -c prints the number of matching lines, so a clean report gives "0" and a line end.
  EXPECT_EQ(run_reader("pdfinfo '" + (dir / "hello.pdf").string() + "' 2>&1 | grep -ci 'error\\|syntax'"), "0\n");
  std::filesystem::remove_all(dir);
}

TEST(DemoFolder, SeedsOnceAndAgainOnlyWhatIsMissing) {
  const auto root = testing::temp_root("seed");
  auto user = testing::start_user(root, "me");
  using quarn_client::testing::run;
  auto contact = register_drive(DriveScope::contact("c"), user.password, user.workdir.string(), "sync", user.api, false);
  // The same path in another scope must not count as the user's own. If it did, welcome.txt would
  // be skipped and the count below would be one short.
  ASSERT_TRUE(contact->write("Demo/welcome.txt", support::to_bytes("other scope")).has_value());
  EXPECT_TRUE(run(seed_demo(user.api)));
  auto own = register_drive(DriveScope::personal(), user.password, user.workdir.string(), "sync", user.api, false);
  EXPECT_EQ(own->list("Demo").value().size(), demo_files().size());
  // False means there was nothing to add.
  EXPECT_FALSE(run(seed_demo(user.api)));
  // One file is edited and one removed, so the next seeding has to restore the second and leave
  // the first as the user changed it.
  ASSERT_TRUE(own->write("Demo/notes.md", support::to_bytes("edited")).has_value());
  ASSERT_TRUE(own->remove("Demo/welcome.txt", false).has_value());
  EXPECT_TRUE(run(seed_demo(user.api)));
  EXPECT_EQ(own->read("Demo/notes.md").value(), support::to_bytes("edited"));
  EXPECT_EQ(support::to_string(own->read("Demo/welcome.txt").value()),
            "Welcome to Drive.\n\nOpen files from this folder to try each editor.\n");
  testing::finish(user, root);
}

}  // namespace bridge_tests
}  // namespace quarn_app::drive
