// Hostile archives made here, opened, walked, searched, read and unpacked
// into a mounted folder beside an untouched one: nothing may leave the
// folder, no link may appear, and a bomb or a deep name must fail cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "parlora_ui/volume/memory.hpp"
#include "parlora_ui/volume/native.hpp"
#include "parlora_ui/volume/path_util.hpp"
#include "parlora_ui/volume/search.hpp"
#include "parlora_ui/volume/zip.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using namespace volume_test;

long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Every file the archive lists, found by walking its folders.
std::vector<std::string> listed_files(const VolumeBackend& v) {
  std::vector<std::string> out;
  auto tree = list_tree(v, "");
  if (!tree) return out;
  for (const auto& folder : *tree) {
    auto listing = v.list(folder);
    if (!listing) continue;
    for (const auto& e : *listing)
      if (!e.is_dir) out.push_back(join_path(folder, e.name));
  }
  return out;
}

struct Outcome {
  std::map<std::string, VolumeResult<void>> written;  // listed path -> write result
  std::map<std::string, VolumeError> read_errors;
};

// Reads every listed file and writes it at its listed path into the volume.
Outcome unpack(const VolumeBackend& archive, const NativeVolume& into) {
  Outcome o;
  for (const auto& path : listed_files(archive)) {
    auto bytes = archive.read(path);
    if (!bytes) {
      o.read_errors.emplace(path, bytes.error());
      continue;
    }
    o.written.emplace(path, into.write(path, *bytes));
  }
  return o;
}

class HostileArchives : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path out = dir / "work/area/out";
  fs::path sentinel = dir / "sentinel";
  std::map<std::string, std::string> before;
  std::optional<NativeVolume> target;

  void SetUp() override {
    write_file(sentinel / "keep.txt", "sentinel content");
    write_file(sentinel / "x", "sentinel x");
    write_file(dir / "work/area/x", "beside x");
    fs::create_directories(out);
    before = snapshot(dir.path());
    target.emplace(*NativeVolume::open(out));
  }

  Bytes make(const std::string& name, const std::string& body) {
    const std::string path = (dir / "archives" / name).string();
    fs::create_directories(dir / "archives");
    auto [status, text] = python(dir, "import zipfile, struct, warnings\nwarnings.simplefilter('ignore')\nout = " +
                                          shell_quote(path) + "\n" + body);
    EXPECT_EQ(status, 0) << body;
    fs::remove(dir / "script.py");
    Bytes b = read_file(path);
    fs::remove(path);
    return b;
  }

  // Nothing outside the mounted folder changed, nothing inside is a link.
  void expect_contained() {
    auto after = snapshot(dir.path());
    std::erase_if(after, [](const auto& kv) { return (kv.first.starts_with("work/area/out/") && kv.first != "work/area/out/") || kv.first == "archives/"; });
    EXPECT_EQ(after, before);
    for (const auto& [path, content] : snapshot(out)) EXPECT_FALSE(content.starts_with("->")) << path;
    EXPECT_FALSE(fs::exists("/abs/x"));
  }
};

TEST_F(HostileArchives, LyingSizeFailsWithBoundedMemory) {
  // Declares 10 bytes and inflates to 100 MiB of zeros.
  Bytes archive = make("lie.zip", R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("lie.bin", bytes(100 << 20))
    z.writestr("fine.txt", "fine")
data = bytearray(open(out, "rb").read())
at = 0
for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    at = data.find(sig)
    data[at + off:at + off + 4] = struct.pack("<I", 10)
open(out, "wb").write(data)
)");
  ASSERT_LT(archive.size(), 1u << 20);
  auto v = *ZipVolume::open("lie.zip", archive, std::nullopt);
  EXPECT_EQ(v.list("")->at(1), (DirEntry{"lie.bin", false, 10, std::nullopt}));
  const long rss = peak_rss_kib();
  Outcome o = unpack(v, *target);
  EXPECT_LT(peak_rss_kib() - rss, 32 * 1024) << "the read grew past its declared size";
  ASSERT_EQ(o.read_errors.size(), 1u);
  EXPECT_EQ(o.read_errors.at("lie.bin"), VolumeError::io("invalid Zip archive: size mismatch"));
  EXPECT_TRUE(o.written.at("fine.txt"));
  EXPECT_FALSE(fs::exists(out / "lie.bin"));
  // A prefix within the declared size reads; one past it finds the lie.
  EXPECT_EQ(v.read_prefix("lie.bin", 5)->size(), 5u);
  EXPECT_EQ(v.read_prefix("lie.bin", 100).error(), VolumeError::io("invalid Zip archive: size mismatch"));
  expect_contained();
}

TEST_F(HostileArchives, PrefixReadsStopAtTheirLimit) {
  // 64 MiB of text in some 64 KiB: its first MiB and a byte, no more.
  Bytes archive = make("bomb.zip", R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("bomb.txt", b"a" * (64 << 20))
    z.writestr("short.txt", "short")
)");
  ASSERT_LT(archive.size(), 1u << 20);
  auto v = *ZipVolume::open("bomb.zip", archive, std::nullopt);
  const long rss = peak_rss_kib();
  auto prefix = v.read_prefix("bomb.txt", (1u << 20) + 1);
  EXPECT_LT(peak_rss_kib() - rss, 16 * 1024) << "the prefix read inflated more than it kept";
  ASSERT_TRUE(prefix) << prefix.error().text();
  EXPECT_EQ(*prefix, Bytes((1u << 20) + 1, 'a'));
  EXPECT_EQ(text_of(*v.read_prefix("short.txt", 100)), "short");
  EXPECT_EQ(v.read_prefix("nothing", 10).error(), VolumeError::not_found("nothing"));

  // The folder and memory volumes cut the same way.
  write_file(out / "long.txt", std::string(3u << 20, 'l'));
  write_file(out / "short.txt", "short");
  EXPECT_EQ(target->read_prefix("long.txt", 10), Bytes(10, 'l'));
  EXPECT_EQ(text_of(*target->read_prefix("short.txt", 100)), "short");
  EXPECT_EQ(target->read_prefix("", 10).error().kind, VolumeErrorKind::Invalid);
  EXPECT_EQ(target->read_prefix("nothing", 10).error(), VolumeError::not_found("nothing"));
  MemoryVolume memory("m");
  ASSERT_TRUE(memory.write("long.txt", Bytes(3u << 20, 'm')));
  EXPECT_EQ(memory.read_prefix("long.txt", 10), Bytes(10, 'm'));
  EXPECT_EQ(memory.read_prefix("long.txt", 5u << 20)->size(), 3u << 20);
  EXPECT_EQ(memory.read_prefix("", 10).error().kind, VolumeErrorKind::Invalid);
}

TEST_F(HostileArchives, ClimbingLinkedAndDuplicateNamesStayInside) {
  Bytes archive = make("climb.zip", R"(
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("../../x", "climb two")
    z.writestr("/abs/x", "absolute")
    z.writestr("a/../../x", "climb inside")
    z.writestr("a\\..\\..\\x", "climb back")
    link = zipfile.ZipInfo("passwd-link")
    link.external_attr = (0o120777 << 16)
    link.create_system = 3
    z.writestr(link, "/etc/passwd")
    z.writestr("dup.txt", "first dup")
    z.writestr("dup.txt", "second dup")
    z.writestr("ok/plain.txt", "plain")
)");
  auto v = *ZipVolume::open("climb.zip", archive, std::nullopt);
  // Climbing components go, duplicates are numbered: each entry is shown
  // once, inside.
  EXPECT_EQ(*list_tree(v, ""), (std::vector<std::string>{"", "a", "abs", "ok"}));
  auto hits = search_entries(v, "x");
  ASSERT_TRUE(hits);
  std::vector<std::string> paths;
  for (const auto& h : *hits) paths.push_back(h.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a/x", "a/x (2)", "abs/x", "dup (2).txt", "dup.txt", "ok/plain.txt", "x"}));
  Outcome o = unpack(v, *target);

  // Every shown file reads and unpacks inside, at the path it is shown at.
  EXPECT_TRUE(o.read_errors.empty());
  for (const auto& [path, written] : o.written) EXPECT_TRUE(written) << path;
  EXPECT_EQ(o.written.size(), 8u);
  EXPECT_FALSE(fs::is_symlink(out / "passwd-link"));
  EXPECT_EQ(text_of(read_file(out / "passwd-link")), "/etc/passwd");
  const std::map<std::string, std::string> contents = {
      {"x", "climb two"},       {"abs/x", "absolute"},        {"a/x", "climb inside"}, {"a/x (2)", "climb back"},
      {"dup.txt", "first dup"}, {"dup (2).txt", "second dup"}, {"ok/plain.txt", "plain"}};
  for (const auto& [path, text] : contents) EXPECT_EQ(text_of(read_file(out / path)), text) << path;
  expect_contained();
}

TEST_F(HostileArchives, DeepNameNeitherOverflowsNorHangs) {
  // 29 999 folders and a file: 30 000 segments in one 60 005-byte name.
  Bytes archive = make("deep.zip", R"(
with zipfile.ZipFile(out, "w") as z:
    z.writestr("d/" * 29999 + "x.txt", "bottom")
)");
  auto v = *ZipVolume::open("deep.zip", archive, std::nullopt);
  EXPECT_EQ(list_tree(v, "").error(), VolumeError::invalid("folder tree too large"));
  EXPECT_EQ(search_entries(v, "x").error(), VolumeError::invalid("folder tree too large"));
  std::string name;
  for (int i = 0; i < 29999; ++i) name += "d/";
  name += "x.txt";
  EXPECT_EQ(v.list(name).error().text(), "not a directory: " + name);
  auto bottom = v.read(name);
  ASSERT_TRUE(bottom);
  EXPECT_EQ(text_of(*bottom), "bottom");
  auto written = target->write(name, *bottom);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), VolumeError::io("File name too long"));
  EXPECT_TRUE(snapshot(out).empty());
  expect_contained();
}

TEST_F(HostileArchives, EncryptedArchivesFromOtherTools) {
  write_file(dir / "src/secret.txt", "zip secret");
  write_file(dir / "src/sub/other.txt", "zip other");
  const std::string src = shell_quote((dir / "src").string());
  struct Tool {
    const char* what;
    std::string command;
  };
  for (const Tool& t : {Tool{"zip", "zip -q -r -P pw1234 ../enc.zip ."},
                        Tool{"7zz", "7zz a -tzip -mem=AES256 -ppw1234 ../enc.zip . >/dev/null"}}) {
    auto [status, text] = run("cd " + src + " && " + t.command);
    ASSERT_EQ(status, 0) << t.what;
    Bytes archive = read_file(dir / "enc.zip");
    fs::remove(dir / "enc.zip");
    EXPECT_EQ(ZipVolume::open("e", archive, std::nullopt).error(), VolumeError::invalid("password required")) << t.what;
    auto v = *ZipVolume::open("e", archive, "pw1234");
    auto hits = search_entries(v, "S");
    ASSERT_TRUE(hits) << t.what;
    EXPECT_EQ(hits->size(), 3u) << t.what;  // sub, secret.txt, sub/other.txt
    Outcome o = unpack(v, *target);
    EXPECT_TRUE(o.read_errors.empty()) << t.what;
    EXPECT_EQ(text_of(read_file(out / "secret.txt")), "zip secret") << t.what;
    EXPECT_EQ(text_of(read_file(out / "sub/other.txt")), "zip other") << t.what;
  }
  fs::remove_all(dir / "src");
  expect_contained();
}

}  // namespace
