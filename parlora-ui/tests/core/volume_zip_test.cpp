// The ZIP volume over archives made by Python's zipfile, Info-ZIP's zip and
// 7-Zip: listings, reads, passwords and the reader's failures.
#include <gtest/gtest.h>

#include "parlora_ui/volume/zip.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using namespace volume_test;

// Runs a Python snippet that writes the archive to the variable `out`
// (a path) and returns its bytes.
Bytes python_zip(const TempDir& dir, const std::string& body) {
  const std::string path = (dir / "made.zip").string();
  auto [status, out] = python(dir, "import zipfile, struct\nout = " + shell_quote(path) + "\n" + body);
  EXPECT_EQ(status, 0) << body;
  return read_file(path);
}

ZipVolume open_ok(Bytes archive, std::optional<std::string> password = std::nullopt) {
  auto v = ZipVolume::open("test.zip", std::move(archive), std::move(password));
  if (!v) ADD_FAILURE() << v.error().text();
  return std::move(*v);
}

TEST(ZipVolume, ListsFoldersThatOnlyNamesMake) {
  TempDir dir;
  auto v = open_ok(python_zip(dir, R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a/b/c.txt", "hello zip")
    z.writestr("empty/", "")
    z.writestr("dir\\file.txt", "back")
    z.writestr("m/b", "1")
    z.writestr("m/A", "2")
    z.writestr("m/c/x", "3")
)"));
  EXPECT_EQ(v.display_root(), "test.zip");
  EXPECT_FALSE(v.writable());
  EXPECT_FALSE(v.encrypted());
  for (std::string root : {"", "/", "//"})
    EXPECT_EQ(names(*v.list(root)), (std::vector<std::string>{"d:a", "d:dir", "d:empty", "d:m"}));
  EXPECT_EQ(names(*v.list("a")), (std::vector<std::string>{"d:b"}));
  auto files = *v.list("/a/b/");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], (DirEntry{"c.txt", false, 9, std::nullopt}));
  EXPECT_EQ(names(*v.list("m")), (std::vector<std::string>{"d:c", "f:A", "f:b"}));
  EXPECT_EQ(text_of(*v.read("/a/b/c.txt")), "hello zip");

  EXPECT_TRUE(v.list("empty")->empty());
  EXPECT_EQ(v.list("a/b/c.txt").error().text(), "not a directory: a/b/c.txt");
  EXPECT_EQ(v.list("/nowhere/").error(), VolumeError::not_found("nowhere"));
  EXPECT_EQ(v.read("").error().text(), "cannot read root");
  EXPECT_EQ(v.read("/").error().text(), "cannot read root");
  EXPECT_EQ(v.read("a/missing").error(), VolumeError::not_found("a/missing"));
  // Folders have no readable entry of their own.
  EXPECT_EQ(v.read("a/b").error().kind, VolumeErrorKind::NotFound);
  // A backslash separates like a slash, and the entry reads under the
  // path it is shown at, not under the stored name.
  EXPECT_EQ(names(*v.list("dir")), (std::vector<std::string>{"f:file.txt"}));
  EXPECT_EQ(text_of(*v.read("dir/file.txt")), "back");
  EXPECT_EQ(v.read("dir\\file.txt").error().kind, VolumeErrorKind::NotFound);
  EXPECT_EQ(v.hidden_entries(), 0u);

  for (const auto& r : {v.write("x", bytes_of("y")), v.create_dir("x"), v.remove("a", true), v.rename("a", "b")})
    EXPECT_EQ(r.error(), VolumeError::invalid("archive is read-only"));
}

TEST(ZipVolume, NamesThatAreNotUtf8ListAsText) {
  TempDir dir;
  // "cafX.txt" with X patched to byte 0x82 (e acute in the old DOS code
  // page), without the UTF-8 flag.
  auto v = open_ok(python_zip(dir, R"(
with zipfile.ZipFile(out, "w") as z:
    z.writestr("cafX.txt", "coffee")
data = open(out, "rb").read().replace(b"cafX.txt", b"caf\x82.txt")
open(out, "wb").write(data)
)"));
  auto listing = *v.list("");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].name, "caf\xc3\xa9.txt");
  EXPECT_EQ(text_of(*v.read(listing[0].name)), "coffee");
}

TEST(ZipVolume, DuplicateNamesShowNumberedAndReadEach) {
  TempDir dir;
  Bytes archive = python_zip(dir, R"(
import warnings
warnings.simplefilter("ignore")
with zipfile.ZipFile(out, "w") as z:
    z.writestr("dup.txt", "first")
    z.writestr("dup.txt", "second!")
)");
  auto v = open_ok(archive);
  auto listing = *v.list("");
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0], (DirEntry{"dup (2).txt", false, 7, std::nullopt}));
  EXPECT_EQ(listing[1], (DirEntry{"dup.txt", false, 5, std::nullopt}));
  EXPECT_EQ(text_of(*v.read("dup.txt")), "first");
  EXPECT_EQ(text_of(*v.read("dup (2).txt")), "second!");
  EXPECT_EQ(text_of(*read_entry(archive, "dup.txt", std::nullopt)), "first");
  EXPECT_EQ(list_prefix(archive, "")->size(), 2u);
  EXPECT_EQ(zip_is_encrypted(archive), false);
}

TEST(ZipVolume, DamagedBytesFailAtOpen) {
  TempDir dir;
  Bytes good = python_zip(dir, R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(20):
        z.writestr("f%d.txt" % i, "content %d" % i * 50)
)");
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"not a zip", bytes_of("this is plain text, not an archive at all")},
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"cut end record", Bytes(good.begin(), good.end() - 5)},
  };
  for (auto& [what, bytes] : cases) {
    auto v = ZipVolume::open("x", bytes, std::nullopt);
    ASSERT_FALSE(v) << what;
    EXPECT_EQ(v.error().kind, VolumeErrorKind::Io) << what;
    EXPECT_TRUE(v.error().detail.starts_with("invalid Zip archive: ")) << what << ": " << v.error().text();
    EXPECT_FALSE(zip_is_encrypted(bytes)) << what << ": " << zip_is_encrypted(bytes).value_or(false);
  }
  // A damaged stream inside a sound directory fails that read whole.
  Bytes broken = good;
  for (std::size_t i = 40; i < 60; ++i) broken[i] ^= 0x5a;
  auto v = open_ok(broken);
  auto r = v.read("f0.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VolumeErrorKind::Io);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "content 1";
  EXPECT_EQ(text_of(*v.read("f1.txt")), expected);
}

TEST(ZipVolume, UnknownMethodsAreNotShownButCounted) {
  TempDir dir;
  // The first entry's method becomes 77 in both headers.
  auto v = open_ok(python_zip(dir, R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("odd.bin", "odd content")
    z.writestr("fine.txt", "fine")
data = bytearray(open(out, "rb").read())
data[8:10] = struct.pack("<H", 77)
at = data.find(b"PK\x01\x02")
data[at + 10:at + 12] = struct.pack("<H", 77)
open(out, "wb").write(data)
)"));
  EXPECT_EQ(names(*v.list("")), (std::vector<std::string>{"f:fine.txt"}));
  EXPECT_EQ(v.hidden_entries(), 1u);
  EXPECT_TRUE(v.oversized_files().empty());
  EXPECT_EQ(v.read("odd.bin").error(), VolumeError::not_found("odd.bin"));
  EXPECT_EQ(text_of(*v.read("fine.txt")), "fine");
}

TEST(ZipVolume, OversizedEntriesAreNotShownButCounted) {
  TempDir dir;
  // The sizes in both headers say 1.25 GiB; the stream holds a few bytes.
  auto v = open_ok(python_zip(dir, R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("big.bin", "small")
data = bytearray(open(out, "rb").read())
for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    at = data.find(sig)
    data[at + off:at + off + 4] = struct.pack("<I", 0x50000000)
open(out, "wb").write(data)
)"));
  EXPECT_TRUE(v.list("")->empty());
  EXPECT_EQ(v.hidden_entries(), 1u);
  EXPECT_EQ(v.read("big.bin").error(), VolumeError::not_found("big.bin"));
  // Named, so that a reader looking for it can say why it is not there.
  EXPECT_EQ(v.oversized_files(), (std::vector<std::string>{"big.bin"}));
}

struct PasswordCase {
  const char* tool;
  std::string command;  // run in the folder holding secret.txt and docs/inner.txt
};

class ZipPasswords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(ZipPasswords, OpenOnlyWithThePassword) {
  TempDir dir;
  write_file(dir / "secret.txt", "the secret text\n");
  write_file(dir / "docs/inner.txt", "inner text\n");
  auto [status, out] = run("cd " + shell_quote(dir.path().string()) + " && " + GetParam().command);
  ASSERT_EQ(status, 0) << out;
  Bytes archive = read_file(dir / "out.zip");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(zip_is_encrypted(archive), true);

  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_EQ(ZipVolume::open("x", archive, none).error(), VolumeError::invalid("password required"));
  EXPECT_EQ(read_entry(archive, "secret.txt", std::nullopt).error(), VolumeError::invalid("password required"));

  auto v = open_ok(archive, "s3cret-pass");
  EXPECT_TRUE(v.encrypted());
  EXPECT_EQ(text_of(*v.read("secret.txt")), "the secret text\n");
  EXPECT_EQ(text_of(*v.read("docs/inner.txt")), "inner text\n");
  EXPECT_EQ(v.read("docs").error().kind, VolumeErrorKind::NotFound);
  EXPECT_EQ(v.read("missing.txt").error().kind, VolumeErrorKind::NotFound);

  // A wrong password is refused at open; the one-byte check of ZipCrypto
  // lets about one in 256 through, and then every read fails whole.
  int opened = 0;
  for (int i = 0; i < 40; ++i) {
    auto wrong = ZipVolume::open("x", archive, "wrong-" + std::to_string(i));
    if (!wrong) {
      EXPECT_EQ(wrong.error(), VolumeError::invalid("incorrect password"));
      continue;
    }
    ++opened;
    auto r = wrong->read("secret.txt");
    ASSERT_FALSE(r) << "a wrong password read bytes";
    EXPECT_EQ(r.error().kind, VolumeErrorKind::Io);
  }
  EXPECT_LT(opened, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ZipPasswords,
    ::testing::Values(PasswordCase{"zip", "zip -q -r -P s3cret-pass out.zip secret.txt docs"},
                      PasswordCase{"7zz", "7zz a -tzip -mem=AES256 -ps3cret-pass out.zip secret.txt docs >/dev/null"}),
    [](const auto& info) { return std::string(info.param.tool) == "zip" ? std::string("ZipCrypto") : std::string("Aes"); });

TEST(ZipVolume, EncryptedFoldersAloneOpenWithAnyPassword) {
  TempDir dir;
  Bytes archive = python_zip(dir, R"(
with zipfile.ZipFile(out, "w") as z:
    z.writestr("locked/", "")
    z.writestr("open.txt", "plain")
# Mark the folder entry, the first in both headers, as encrypted.
data = bytearray(open(out, "rb").read())
data[6] |= 1
data[data.find(b"PK\x01\x02") + 8] |= 1
open(out, "wb").write(data)
)");
  EXPECT_EQ(zip_is_encrypted(archive), true);
  EXPECT_EQ(ZipVolume::open("x", archive, std::nullopt).error(), VolumeError::invalid("password required"));
  auto v = open_ok(archive, "anything");
  EXPECT_EQ(text_of(*v.read("open.txt")), "plain");
  EXPECT_TRUE(v.list("locked")->empty());
}

}  // namespace
