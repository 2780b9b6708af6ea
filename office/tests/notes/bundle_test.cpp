// The note bundle: its entries, what reads back, the reader's errors, and
// bundles made elsewhere (unsafe names, repeated ids, damaged archives).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "office/archive.hpp"
#include "office/notes/io.hpp"
#include "office/notes/records.hpp"
#include "office/notes/seed.hpp"
#include "parlora_ui/volume/zip_writer.hpp"

namespace nm = office::notes::model;
namespace io = office::notes::io;
namespace ar = office::archive;

namespace {

const std::string kActive = R"({"notebook_id":"nb-1","section_id":"s","page_id":"p"})";
const std::string kNotebook = R"({"id":"nb-1","title":"T","created_at":1,"modified_at":2,"root":[]})";

std::string manifest_text(const std::string& ids, const std::string& extra = "") {
  return R"({"format":"amber-lantern-works.note","version":1,"notebook_ids":)" + ids +
         R"(,"open_ids":["nb-1"],"active":)" + kActive + extra + "}";
}

nm::Bytes zip_of(const std::vector<ar::Entry>& entries) {
  auto z = ar::write_archive(entries);
  EXPECT_TRUE(z) << z.error().message;
  return z ? *z : nm::Bytes{};
}

std::string import_error(const nm::Bytes& bytes) {
  auto r = io::import_note(bytes);
  return r ? std::string("ok") : r.error().text();
}

}  // namespace

TEST(NotesBundle, EntriesAndRoundTrip) {
  nm::NotesWorkspace ws = notes_fixture::small_workspace();
  ws.notebooks[0].id = "nb-1";
  auto bytes = io::export_note(ws);
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto zip = ar::Archive::open(*bytes);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->entry_names(), (std::vector<std::string>{"assets/index.json", "manifest.json", "notebooks/nb-1.json"}));
  EXPECT_EQ(*zip->read_text("assets/index.json"), "[]");
  EXPECT_EQ(*zip->read_text("manifest.json"),
            "{\n  \"format\": \"amber-lantern-works.note\",\n  \"version\": 1,\n  \"notebook_ids\": [\n    \"nb-1\"\n  ],\n"
            "  \"open_ids\": [\n    \"nb-1\"\n  ],\n  \"active\": {\n    \"notebook_id\": \"nb-1\",\n"
            "    \"section_id\": \"sec-1\",\n    \"page_id\": \"page-1\"\n  }\n}");
  EXPECT_EQ(*io::export_note(ws), *bytes);  // byte-equal for equal workspaces

  // Assets: one without bytes is listed but has no entry; bytes no record names are not carried.
  ws.assets.insert("asset-1", "image/png", "a.png", {1, 2, 3});
  ws.assets.metas.push_back({"asset-2", "audio/ogg", "b.ogg", 9});
  ws.assets.put_bytes("stray", {7});
  auto back = io::import_note(*io::export_note(ws));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->assets.metas, ws.assets.metas);
  EXPECT_EQ(*back->assets.get("asset-1"), (nm::Bytes{1, 2, 3}));
  EXPECT_EQ(back->assets.get("asset-2"), nullptr);
  EXPECT_EQ(back->assets.get("stray"), nullptr);
  ws.assets.blobs.erase("stray");
  EXPECT_EQ(*back, ws);

  const nm::NotesWorkspace seed = office::notes::seed::seed_workspace();
  auto seed_back = io::import_note(*io::export_note(seed));
  ASSERT_TRUE(seed_back);
  EXPECT_EQ(*seed_back, seed);
}

TEST(NotesBundle, ReaderErrors) {
  struct Case {
    const char* what;
    nm::Bytes bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"not a zip", nm::Bytes{'h', 'e', 'l', 'l', 'o'}, "zip: "},
      {"no manifest", zip_of({{"other.json", "{}"}}), "manifest: specified file not found in archive"},
      {"format case", zip_of({{"manifest.json", R"({"format":"amber-lantern-works.NOTE","version":1,"notebook_ids":[],"open_ids":[],"active":)" + kActive + "}"}}),
       "unknown format amber-lantern-works.NOTE"},
      {"version 2", zip_of({{"manifest.json", manifest_text("[]").replace(manifest_text("[]").find("\"version\":1"), 11, "\"version\":2")}}), "ok"},
      {"version -1", zip_of({{"manifest.json", manifest_text("[]").replace(manifest_text("[]").find("\"version\":1"), 11, "\"version\":-1")}}),
       "json: invalid value: integer `-1`, expected u32"},
      {"version 1.5", zip_of({{"manifest.json", manifest_text("[]").replace(manifest_text("[]").find("\"version\":1"), 11, "\"version\":1.5")}}),
       "json: invalid type: floating point `1.5`, expected u32"},
      {"no open_ids", zip_of({{"manifest.json", R"({"format":"amber-lantern-works.note","version":1,"notebook_ids":[],"active":)" + kActive + "}"}}),
       "json: missing field `open_ids`"},
      {"listed notebook missing", zip_of({{"manifest.json", manifest_text(R"(["nb-9"])")}}),
       "notebooks/nb-9.json: specified file not found in archive"},
      {"manifest not UTF-8", zip_of({{"manifest.json", "{\"format\":\"\xFF\"}"}}), "io: not UTF-8: manifest.json"},
      {"notebook wrong kind", zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")}, {"notebooks/nb-1.json", "[1]"}}),
       "json: invalid type: integer `1`, expected a string"},
      {"unsafe notebook id", zip_of({{"manifest.json", manifest_text(R"(["../../x"])")}}),
       "unsafe entry name: notebooks/../../x.json"},
      {"NUL in notebook id", zip_of({{"manifest.json", manifest_text(R"(["a\u0000b"])")}}),
       std::string("unsafe entry name: notebooks/a") + '\0' + "b.json"},
      {"long notebook id", zip_of({{"manifest.json", manifest_text("[\"" + std::string(65536, 'a') + "\"]")}}),
       "unsafe entry name: notebooks/" + std::string(65536, 'a') + ".json"},
      {"unsafe asset id", zip_of({{"manifest.json", manifest_text("[]")}, {"assets/index.json", R"([{"id":"..","mime":"m","name":"n","size":1}])"}}),
       "unsafe entry name: assets/.."},
      {"index not an array", zip_of({{"manifest.json", manifest_text("[]")}, {"assets/index.json", "{}"}}),
       "json: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    const std::string got = import_error(c.bytes);
    // JSON errors end with their place in the entry's text.
    const bool matches = c.want == "zip: " ? got.starts_with(c.want) : got == c.want || got.starts_with(c.want + " at line ");
    EXPECT_TRUE(matches) << c.what << ": " << got;
  }

  // Accepted as they are: a stale active location, a repeated id read twice,
  // a missing index with asset entries present.
  auto twice = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1","nb-1"])")},
                                       {"notebooks/nb-1.json", kNotebook},
                                       {"assets/x", "abc"}}));
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->notebooks.size(), 2u);
  EXPECT_EQ(twice->active.page_id, "p");
  EXPECT_TRUE(twice->assets.metas.empty());
  EXPECT_TRUE(twice->assets.blobs.empty());
}

TEST(NotesBundle, SavedAgainWhatTheReaderAccepts) {
  // A notebook listed twice and an asset indexed twice: one entry each, the
  // lists kept, and the bundle reads back as the same workspace.
  auto ws = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1","nb-1"])")},
                                    {"notebooks/nb-1.json", kNotebook},
                                    {"assets/index.json", R"([{"id":"a-1","mime":"m","name":"n","size":3},{"id":"a-1","mime":"m","name":"n","size":3}])"},
                                    {"assets/a-1", "abc"}}));
  ASSERT_TRUE(ws) << ws.error().text();
  auto saved = io::export_note(*ws);
  ASSERT_TRUE(saved) << saved.error().text();
  auto again = io::import_note(*saved);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *ws);
  EXPECT_EQ(ar::Archive::open(*saved)->entry_names().size(), 4u);

  // An unsafe id is refused on writing too, naming the entry.
  nm::NotesWorkspace bad = notes_fixture::small_workspace();
  bad.notebooks[0].id = "../../x";
  auto refused = io::export_note(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsafe entry name: notebooks/../../x.json");
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a\x01", std::string(201, 'x')})
    EXPECT_FALSE(io::safe_entry_id(id)) << id;
  EXPECT_TRUE(io::safe_entry_id(std::string(200, 'x')));
  EXPECT_TRUE(io::safe_entry_id("nb-\xC3\xB1"));

  // A float that is not finite is written as null and reads back as NaN, so
  // the workspace opens again.
  nm::NotesWorkspace odd = notes_fixture::small_workspace();
  auto& obj = odd.notebooks[0].root[0].section()->pages[0].objects[0];
  obj.meta.rect.x = std::numeric_limits<float>::quiet_NaN();
  obj.meta.rect.w = std::numeric_limits<float>::infinity();
  auto& chart = odd.notebooks[0].root[0].section()->pages[0].body[4].chart;
  chart.series[0].values[1] = INFINITY;
  auto odd_back = io::import_note(*io::export_note(odd));
  ASSERT_TRUE(odd_back) << odd_back.error().text();
  const auto& back_obj = odd_back->notebooks[0].root[0].section()->pages[0].objects[0];
  EXPECT_TRUE(std::isnan(back_obj.meta.rect.x));
  EXPECT_TRUE(std::isnan(back_obj.meta.rect.w));
  const auto& back_chart = odd_back->notebooks[0].root[0].section()->pages[0].body[4].chart;
  EXPECT_TRUE(std::isnan(back_chart.series[0].values[1]));
  EXPECT_EQ(back_chart.series[0].values[2], 3.0);
  EXPECT_TRUE(io::export_note(*odd_back));
}

TEST(NotesBundle, DamagedAndHostileArchives) {
  const nm::Bytes good = *io::export_note(office::notes::seed::seed_workspace());
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, good.size() / 2, good.size() - 1}) {
    nm::Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(io::import_note(truncated)) << cut;
  }
  auto encrypted = parlora_ui::volume::create_zip_bytes(
      {{"manifest.json", nm::Bytes{'{', '}'}}}, std::string("secret"));
  ASSERT_TRUE(encrypted);
  auto enc = io::import_note(*encrypted);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind, io::NotesIoError::Kind::Zip);

  // Section groups nested past what the JSON reader takes.
  std::string deep = R"({"type":"Section","id":"s","title":"S","pages":[]})";
  for (int i = 0; i < 200; ++i) deep = R"({"type":"SectionGroup","id":"g","title":"G","children":[)" + deep + "]}";
  auto too_deep = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")},
                                          {"notebooks/nb-1.json", R"({"id":"nb-1","title":"T","created_at":1,"modified_at":2,"root":[)" + deep + "]}"}}));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, io::NotesIoError::Kind::Json);

  // Ten thousand notebooks read in order.
  std::vector<ar::Entry> many;
  std::string ids = "[";
  for (int i = 0; i < 10000; ++i) {
    const std::string id = "nb-" + std::to_string(i);
    ids += (i ? ",\"" : "\"") + id + "\"";
    many.push_back({"notebooks/" + id + ".json", R"({"id":")" + id + R"(","title":"T","created_at":1,"modified_at":2,"root":[]})"});
  }
  many.insert(many.begin(), ar::Entry{"manifest.json", manifest_text(ids + "]")});
  auto big = io::import_note(zip_of(many));
  ASSERT_TRUE(big) << big.error().text();
  ASSERT_EQ(big->notebooks.size(), 10000u);
  EXPECT_EQ(big->notebooks.back().id, "nb-9999");
}

namespace {

// The bundle with the uncompressed size that the central directory (and
// the local header) declare for `name` replaced.
nm::Bytes with_declared_size(nm::Bytes zip, std::string_view name, std::uint32_t size) {
  const auto put32 = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) zip[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
  };
  const auto get16 = [&](std::size_t at) { return static_cast<std::size_t>(zip[at] | (zip[at + 1] << 8)); };
  for (std::size_t i = 0; i + 46 < zip.size(); ++i) {
    const bool central = zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 0x01 && zip[i + 3] == 0x02;
    const bool local = zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 0x03 && zip[i + 3] == 0x04;
    if (central && std::string_view(reinterpret_cast<const char*>(&zip[i + 46]), get16(i + 28)) == name) put32(i + 24);
    if (local && std::string_view(reinterpret_cast<const char*>(&zip[i + 30]), get16(i + 26)) == name) put32(i + 22);
  }
  return zip;
}

}  // namespace

TEST(NotesBundle, EntriesReadNoFurtherThanTheyDeclare) {
  const nm::Bytes good = *io::export_note(office::notes::seed::seed_workspace());
  // Inflating past the declared size stops there and fails.
  auto bomb = io::import_note(with_declared_size(good, "notebooks/nb-1.json", 100));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().kind, io::NotesIoError::Kind::Io) << bomb.error().text();
  // A JSON entry declaring more than 256 MiB is refused before it is read.
  auto big = io::import_note(with_declared_size(good, "notebooks/nb-1.json", 300u << 20));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "io: entry too large: notebooks/nb-1.json");
}
