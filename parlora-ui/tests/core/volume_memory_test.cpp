// The path functions, the error texts and the memory volume with its demo tree.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "parlora_ui/volume/memory.hpp"
#include "parlora_ui/volume/path_util.hpp"
#include "volume_test_support.hpp"

namespace {

using namespace parlora_ui::volume;
using volume_test::bytes_of;
using volume_test::text_of;
using volume_test::names;

TEST(VolumePaths, ParentBaseAndJoin) {
  struct Case {
    std::string path, parent, base;
  };
  for (const Case& c : std::vector<Case>{{"a/b/c", "a/b", "c"}, {"/a/b/", "a", "b"}, {"a", "", "a"}, {"", "", ""}, {"/", "", ""}}) {
    EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
    EXPECT_EQ(basename(c.path), c.base) << c.path;
  }
  struct Join {
    std::string folder, name, out;
  };
  for (const Join& j : std::vector<Join>{{"", "x", "x"}, {"/", "/x/", "x"}, {"a/", "b", "a/b"}, {"a", "/b/", "a/b"}, {"a", "", "a/"}, {"//", "x", "/x"}})
    EXPECT_EQ(join_path(j.folder, j.name), j.out) << j.folder << " + " << j.name;
}

TEST(VolumeErrors, DisplayedTexts) {
  EXPECT_EQ(VolumeError::not_found("a/b").text(), "not found: a/b");
  EXPECT_EQ(VolumeError::already_exists("x").text(), "already exists: x");
  EXPECT_EQ(VolumeError::cancelled().text(), "cancelled");
  EXPECT_EQ(VolumeError::io("disk gone").text(), "disk gone");
  EXPECT_EQ(VolumeError::invalid("bad").text(), "bad");
}

TEST(MemoryVolume, DemoTreeListsFoldersFirstAndByBytes) {
  auto v = MemoryVolume::demo();
  EXPECT_EQ(v.display_root(), "Demo");
  EXPECT_TRUE(v.writable());
  for (std::string root : {"", "/", "//"})
    EXPECT_EQ(names(*v.list(root)), (std::vector<std::string>{"d:Documents", "d:Media", "d:Pictures", "f:readme.txt"}));
  auto docs = *v.list("/Documents/");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(names(docs), (std::vector<std::string>{"f:notes.txt", "f:sales.csv", "f:todo.md"}));
  EXPECT_EQ(docs[0].size, 51u);
  EXPECT_EQ(docs[1].size, 49u);
  EXPECT_EQ(docs[2].size, 40u);
  EXPECT_EQ(text_of(*v.read("/readme.txt/")).size(), 141u);
  EXPECT_EQ(v.read("Media/tone.wav")->size(), 3244u);
  EXPECT_EQ(v.read("Media/hello.pdf")->size(), 569u);
  EXPECT_EQ(v.read("Media/clip.webm")->size(), 285u);
  EXPECT_EQ(v.read("Pictures/badge.svg")->size(), 310u);

  // Byte order: folders, then upper case before lower case.
  ASSERT_TRUE(v.create_dir("mix"));
  ASSERT_TRUE(v.write("mix/b", bytes_of("1")));
  ASSERT_TRUE(v.write("mix/A", bytes_of("2")));
  ASSERT_TRUE(v.create_dir("mix/c"));
  EXPECT_EQ(names(*v.list("mix")), (std::vector<std::string>{"d:c", "f:A", "f:b"}));
  ASSERT_TRUE(v.create_dir("mix/c/empty"));
  EXPECT_TRUE(v.list("mix/c/empty")->empty());
}

TEST(MemoryVolume, ErrorsOfEachOperation) {
  auto v = MemoryVolume::demo();
  struct Case {
    const char* what;
    VolumeResult<void> result;
    std::string text;
  };
  auto list_err = [&](const char* p) { return v.list(p).error().text(); };
  auto read_err = [&](const char* p) { return v.read(p).error().text(); };
  EXPECT_EQ(list_err("readme.txt"), "not a directory: readme.txt");
  EXPECT_EQ(list_err("/nothing/"), "not found: nothing");
  EXPECT_EQ(read_err("Media"), "is a directory: Media");
  EXPECT_EQ(read_err("nothing"), "not found: nothing");
  std::vector<Case> cases = {
      {"write root", v.write("/", bytes_of("x")), "cannot write root"},
      {"write below missing", v.write("Missing/a.txt", bytes_of("x")), "not found: Missing"},
      {"write below file", v.write("readme.txt/a", bytes_of("x")), "parent is a file: readme.txt"},
      {"write folder", v.write("Media", bytes_of("x")), "is a directory: Media"},
      {"create existing", v.create_dir("Documents"), "already exists: Documents"},
      {"create root", v.create_dir(""), "already exists: "},
      {"create deep", v.create_dir("x/y/z"), "not found: x/y"},
      {"create below file", v.create_dir("readme.txt/x"), "parent is a file: readme.txt"},
      {"remove root", v.remove("/", true), "cannot remove root"},
      {"remove missing", v.remove("nothing", false), "not found: nothing"},
      {"remove full folder", v.remove("Documents", false), "directory not empty: Documents"},
      {"rename root", v.rename("", "x"), "cannot rename root"},
      {"rename onto root", v.rename("readme.txt", "/"), "cannot rename root"},
      {"rename onto existing", v.rename("readme.txt", "Media"), "already exists: Media"},
      {"rename into missing", v.rename("readme.txt", "Nowhere/readme.txt"), "not found: Nowhere"},
      {"rename missing", v.rename("nothing", "other"), "not found: nothing"},
      {"rename into itself", v.rename("Documents", "Documents/inner"), "cannot move a folder into itself"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().text(), c.text) << c.what;
  }
  // Every failure above left the tree as it was.
  auto fresh = MemoryVolume::demo();
  for (const char* folder : {"", "Documents", "Media", "Pictures"}) EXPECT_EQ(*v.list(folder), *fresh.list(folder)) << folder;
  EXPECT_TRUE(v.rename("ghost", "/ghost/")) << "a rename to itself succeeds without looking";
}

TEST(MemoryVolume, ChangesKeepTheTreeWhole) {
  auto v = MemoryVolume::demo();
  ASSERT_TRUE(v.write("readme.txt", bytes_of("new")));
  EXPECT_EQ(text_of(*v.read("readme.txt")), "new");
  EXPECT_EQ(names(*v.list(""))[3], "f:readme.txt");

  // A sibling that only shares leading text is not part of the folder.
  ASSERT_TRUE(v.create_dir("Docs"));
  ASSERT_TRUE(v.write("Docs/keep.txt", bytes_of("k")));
  ASSERT_TRUE(v.create_dir("Documents/Old"));
  ASSERT_TRUE(v.rename("Documents", "Archive"));
  EXPECT_EQ(names(*v.list("Archive")), (std::vector<std::string>{"d:Old", "f:notes.txt", "f:sales.csv", "f:todo.md"}));
  EXPECT_EQ(v.read("Archive/notes.txt")->size(), 51u);
  EXPECT_EQ(v.list("Documents").error().kind, VolumeErrorKind::NotFound);
  EXPECT_EQ(text_of(*v.read("Docs/keep.txt")), "k");

  ASSERT_TRUE(v.remove("Archive", true));
  EXPECT_EQ(names(*v.list("")), (std::vector<std::string>{"d:Docs", "d:Media", "d:Pictures", "f:readme.txt"}));
  EXPECT_EQ(text_of(*v.read("Docs/keep.txt")), "k");
  ASSERT_TRUE(v.remove("Docs/keep.txt", false));
  ASSERT_TRUE(v.remove("Docs", false));
  EXPECT_EQ(v.read("Docs/keep.txt").error().kind, VolumeErrorKind::NotFound);
}

TEST(MemoryVolume, DemoFilesAreWellFormed) {
  volume_test::TempDir dir;
  auto v = MemoryVolume::demo();
  for (const char* name : {"Media/hello.pdf", "Media/tone.wav", "Pictures/sample.png", "Media/clip.webm"}) {
    std::string s = text_of(*v.read(name));
    volume_test::write_file(dir / basename(name), s);
  }
  auto [pdf_status, pdf_text] = volume_test::run("pdftotext " + volume_test::shell_quote((dir / "hello.pdf").string()) + " -");
  EXPECT_EQ(pdf_status, 0);
  EXPECT_NE(pdf_text.find("Hello"), std::string::npos);
  const std::string pdf = text_of(*v.read("Media/hello.pdf"));
  EXPECT_NE(pdf.find("0000000319 00000 n \ntrailer<< /Size 6 /Root 1 0 R >>\nstartxref\n387\n%%EOF\n"), std::string::npos);
  auto [status, out] = volume_test::python(dir, R"(
import wave, struct, zlib, sys, base64
w = wave.open(sys.argv[0].replace("script.py", "tone.wav"))
print(w.getnframes(), w.getnchannels(), w.getframerate(), w.getsampwidth())
png = open(sys.argv[0].replace("script.py", "sample.png"), "rb").read()
assert png[:8] == b"\x89PNG\r\n\x1a\n"
w_, h_, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", png[16:29])
pixel = zlib.decompress(png[41:41 + struct.unpack(">I", png[33:37])[0]])
print(w_, h_, depth, colour, interlace, pixel.hex())
clip = open(sys.argv[0].replace("script.py", "clip.webm"), "rb").read()
print(clip[:4].hex(), b"webm" in clip[:40])
)");
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("1600 1 8000 2"), std::string::npos) << out;
  EXPECT_NE(out.find("1 1 8 2 0 00ff0000"), std::string::npos) << out;
  EXPECT_NE(out.find("1a45dfa3 True"), std::string::npos) << out;
  // The first samples follow the tone's formula.
  auto wav = *v.read("Media/tone.wav");
  auto sample = [&](int n) { return static_cast<std::int16_t>(wav[44 + 2 * n] | (wav[45 + 2 * n] << 8)); };
  EXPECT_EQ(sample(0), 0);
  EXPECT_EQ(sample(1), static_cast<std::int16_t>(std::sin(1.0 / 8000.0 * 440.0 * (2.0 * std::numbers::pi)) * 0.3 * 32767.0));
}

}  // namespace
