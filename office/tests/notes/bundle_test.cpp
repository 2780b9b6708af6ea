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

// Checks the note bundle by sending workspaces through io::export_note and io::import_note and
// comparing what comes back, then by handing the reader archives built or altered here. The
// helpers write manifest and notebook JSON as text, zip_of packs such texts into bytes, and
// import_error turns a result into one string that the tables can compare. Later tests start from
// a real export and cut it short or rewrite the sizes it declares. The tests share constant
// strings and these helpers but no changing state, so they can run in any order.
const std::string kActive = R"({"notebook_id":"nb-1","section_id":"s","page_id":"p"})";
// The id inside this JSON stays nb-1 whatever entry it is stored under, so it can also fill the
// notebooks/nb-2.json entry of the duplicate case.
const std::string kNotebook = R"({"id":"nb-1","title":"T","created_at":1,"modified_at":2,"root":[]})";

// `ids` is pasted in as raw JSON and must be a whole array, such as ["nb-1"]. `extra` lands just
// before the closing brace, so a non-empty value has to start with a comma. The open list and the
// active location name nb-1 whatever `ids` holds; the "version 2" case imports with an empty list,
// so the reader accepts open ids that are not listed.
std::string manifest_text(const std::string& ids, const std::string& extra = "") {
  return R"({"format":"amber-lantern-works.note","version":1,"notebook_ids":)" + ids +
         R"(,"open_ids":["nb-1"],"active":)" + kActive + extra + "}";
}

// A failed write marks the test as failed but still returns empty bytes. EXPECT is needed here
// because ASSERT can only be used in functions that return void.
nm::Bytes zip_of(const std::vector<ar::Entry>& entries) {
  auto z = ar::write_archive(entries);
  EXPECT_TRUE(z) << z.error().message;
  return z ? *z : nm::Bytes{};
}

// A JSON array of `n` copies of the id.
std::string listed(std::size_t n, const std::string& id) {
  // The comma goes before each element except the first, so two copies of a give ["a","a"] and
  // zero copies give []. The id is not escaped, so it must hold no quotes or backslashes.
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + id + "\"";
  return out + "]";
}

// Notebook nb-1 with one section "s" whose page "p" holds the block.
std::string notebook_with_body(const std::string& block) {
  // The block's JSON is pasted in unchecked. The closing text ends, in order, the body, the page,
  // the page list, the section, the root and the notebook, so a change to the nesting above must
  // be matched there.
  return R"({"id":"nb-1","title":"T","created_at":1,"modified_at":2,"root":[{"type":"Section","id":"s","title":"S","pages":[)"
         R"({"id":"p","title":"P","created_at":1,"modified_at":1,"level":0,"body":[)" + block + "]}]}]}";
}

// Success becomes the text "ok", which lets one column of expected strings cover accepted and
// refused bundles alike.
std::string import_error(const nm::Bytes& bytes) {
  auto r = io::import_note(bytes);
  return r ? std::string("ok") : r.error().text();
}

}  // namespace

// Pins the written form first, entry by entry, then what survives a round trip.
TEST(NotesBundle, EntriesAndRoundTrip) {
  nm::NotesWorkspace ws = notes_fixture::small_workspace();
  // The entry name and the notebook_ids list expected below are spelled with this id.
  ws.notebooks[0].id = "nb-1";
  auto bytes = io::export_note(ws);
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto zip = ar::Archive::open(*bytes);
  ASSERT_TRUE(zip);
  // Two vectors are compared, so the order of the names counts as well as their presence. The
  // index is written even when the workspace has no assets.
  EXPECT_EQ(zip->entry_names(), (std::vector<std::string>{"assets/index.json", "manifest.json", "notebooks/nb-1.json"}));
  EXPECT_EQ(*zip->read_text("assets/index.json"), "[]");
  // Compared as text, which fixes the key order, the two-space indent and the absence of a final
  // newline, not just the values.
  EXPECT_EQ(*zip->read_text("manifest.json"),
            "{\n  \"format\": \"amber-lantern-works.note\",\n  \"version\": 1,\n  \"notebook_ids\": [\n    \"nb-1\"\n  ],\n"
            "  \"open_ids\": [\n    \"nb-1\"\n  ],\n  \"active\": {\n    \"notebook_id\": \"nb-1\",\n"
            "    \"section_id\": \"sec-1\",\n    \"page_id\": \"page-1\"\n  }\n}");
  EXPECT_EQ(*io::export_note(ws), *bytes);  // byte-equal for equal workspaces

  // Assets: one without bytes is listed but has no entry; bytes no record names are not carried.
  ws.assets.insert("asset-1", "image/png", "a.png", {1, 2, 3});
  // Pushing straight into metas skips insert, which leaves a record that claims 9 bytes while none
  // are stored.
  ws.assets.metas.push_back({"asset-2", "audio/ogg", "b.ogg", 9});
  // The opposite case: bytes stored under an id that has no record.
  ws.assets.put_bytes("stray", {7});
  auto back = io::import_note(*io::export_note(ws));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->assets.metas, ws.assets.metas);
  EXPECT_EQ(*back->assets.get("asset-1"), (nm::Bytes{1, 2, 3}));
  EXPECT_EQ(back->assets.get("asset-2"), nullptr);
  EXPECT_EQ(back->assets.get("stray"), nullptr);
  // The stray bytes are the one expected difference. With them removed from the source, the two
  // workspaces can be compared whole.
  ws.assets.blobs.erase("stray");
  EXPECT_EQ(*back, ws);

  // The seed workspace must come back equal with no adjustment, unlike the one above.
  const nm::NotesWorkspace seed = office::notes::seed::seed_workspace();
  auto seed_back = io::import_note(*io::export_note(seed));
  ASSERT_TRUE(seed_back);
  EXPECT_EQ(*seed_back, seed);
}

TEST(NotesBundle, ReaderErrors) {
  // One archive with the result it must give. `want` is the full error text without the JSON
  // position, or "ok" where the bundle must be accepted.
  struct Case {
    const char* what;
    nm::Bytes bytes;
    std::string want;
  };
  // The version rows swap the 11 characters of "version":1 for another value. The results also
  // show the order of the checks: bad UTF-8 is reported before any JSON error, and 200000 copies
  // of one id are refused by count before the repeat is noticed. The twice-listed row has three
  // ids against four entries, so it passes the count check and reaches the repeat. For the
  // notebook [1], the error concerns the element 1, not the array around it.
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
      // Each listed notebook is an entry of its own, parsed once.
      {"notebook listed twice",
       zip_of({{"manifest.json", manifest_text(R"(["nb-1","nb-2","nb-1"])")}, {"notebooks/nb-1.json", kNotebook},
               {"notebooks/nb-2.json", kNotebook}, {"other", ""}}),
       "manifest lists notebooks/nb-1.json twice"},
      {"more notebooks than entries", zip_of({{"manifest.json", manifest_text(listed(200000, "nb-1"))}, {"notebooks/nb-1.json", kNotebook}}),
       "manifest lists 200000 notebooks, more than the bundle's 2 entries"},
      {"table of 2^32-1 columns",
       zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")},
               {"notebooks/nb-1.json", notebook_with_body(R"({"type":"Table","id":"t","table":{"cols":4294967295,"cells":["x"]}})")}}),
       "json: invalid value: integer `4294967295`, expected at most 1000 columns"},
  };
  for (const auto& c : cases) {
    // Only the start is compared for "zip: ", because the rest of that message is not pinned here.
    // For the others, text after `want` is accepted only if it begins with " at line ", so a
    // longer entry name or count cannot pass as a match.
    const std::string got = import_error(c.bytes);
    // JSON errors end with their place in the entry's text.
    const bool matches = c.want == "zip: " ? got.starts_with(c.want) : got == c.want || got.starts_with(c.want + " at line ");
    EXPECT_TRUE(matches) << c.what << ": " << got;
  }

  // Accepted as they are: a stale active location, a missing index with
  // asset entries present.
  auto stale = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")},
                                       {"notebooks/nb-1.json", kNotebook},
                                       {"assets/x", "abc"}}));
  ASSERT_TRUE(stale) << stale.error().text();
  EXPECT_EQ(stale->notebooks.size(), 1u);
  // The notebook's root is empty, so no page "p" exists; the location is still kept as it was
  // written.
  EXPECT_EQ(stale->active.page_id, "p");
  EXPECT_TRUE(stale->assets.metas.empty());
  // The entry assets/x does hold bytes, but without an index no record names them, so they are not
  // loaded.
  EXPECT_TRUE(stale->assets.blobs.empty());
}

TEST(NotesBundle, SavedAgainWhatTheReaderAccepts) {
  // An asset indexed twice: one entry, the list kept, and the bundle reads
  // back as the same workspace.
  auto ws = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")},
                                    {"notebooks/nb-1.json", kNotebook},
                                    {"assets/index.json", R"([{"id":"a-1","mime":"m","name":"n","size":3},{"id":"a-1","mime":"m","name":"n","size":3}])"},
                                    {"assets/a-1", "abc"}}));
  // The two index records are identical and share the single entry assets/a-1.
  ASSERT_TRUE(ws) << ws.error().text();
  auto saved = io::export_note(*ws);
  ASSERT_TRUE(saved) << saved.error().text();
  auto again = io::import_note(*saved);
  ASSERT_TRUE(again) << again.error().text();
  // Equality covers the record list, so both copies of the a-1 record must survive the save.
  EXPECT_EQ(*again, *ws);
  // The four entries are the manifest, the notebook, the index and one a-1. Writing an entry per
  // record would give five.
  EXPECT_EQ(ar::Archive::open(*saved)->entry_names().size(), 4u);

  // An asset whose id names the index's own entry: the index stays the
  // index, the asset a record without bytes, and the workspace saves and
  // opens again.
  const std::string index_named = R"([{"id":"index.json","mime":"image/png","name":"i.png","size":3},{"id":"a-1","mime":"m","name":"n","size":3}])";
  // The image block refers to the same odd id, so a reference to an asset without bytes has to
  // survive the trip as well.
  auto odd_asset = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")},
                                           {"notebooks/nb-1.json", notebook_with_body(R"({"type":"Image","id":"i","asset_id":"index.json","alt":"A"})")},
                                           {"assets/index.json", index_named},
                                           {"assets/a-1", "abc"}}));
  ASSERT_TRUE(odd_asset) << odd_asset.error().text();
  ASSERT_EQ(odd_asset->assets.metas.size(), 2u);
  // The entry assets/index.json does exist, but its content is the index, so it must not be handed
  // out as the picture's bytes.
  EXPECT_EQ(odd_asset->assets.get("index.json"), nullptr);
  EXPECT_EQ(*odd_asset->assets.get("a-1"), (nm::Bytes{'a', 'b', 'c'}));
  auto odd_saved = io::export_note(*odd_asset);
  ASSERT_TRUE(odd_saved) << odd_saved.error().text();
  auto odd_again = io::import_note(*odd_saved);
  ASSERT_TRUE(odd_again) << odd_again.error().text();
  EXPECT_EQ(*odd_again, *odd_asset);
  // Bytes under that id have no entry to go to: the save says so rather
  // than dropping them.
  nm::NotesWorkspace with_bytes = *odd_asset;
  // Works on a copy, so the only thing that differs from the workspace just saved is these three
  // bytes.
  with_bytes.assets.put_bytes("index.json", {1, 2, 3});
  auto no_room = io::export_note(with_bytes);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().text(), "asset index.json: its entry would be the asset index");

  // Two notebooks of one id would be one entry listed twice, which no
  // reader opens: the save is refused.
  nm::NotesWorkspace same_id = notes_fixture::small_workspace();
  // The reader reports the same clash as a manifest that lists an entry twice; here it is caught
  // before anything is written.
  same_id.notebooks.push_back(same_id.notebooks[0]);
  auto clash = io::export_note(same_id);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text(), "two notebooks have the id nb-1");

  // An unsafe id is refused on writing too, naming the entry.
  nm::NotesWorkspace bad = notes_fixture::small_workspace();
  // The message equals the one the reader gives for this id, so both directions can be recognised
  // by the same text.
  bad.notebooks[0].id = "../../x";
  auto refused = io::export_note(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsafe entry name: notebooks/../../x.json");
  // Covers the empty id, the two dot names, both kinds of slash, a control character and a length
  // of 201.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a\x01", std::string(201, 'x')})
    EXPECT_FALSE(io::safe_entry_id(id)) << id;
  // Together with the 201 above, this fixes the limit: 200 is the longest id accepted.
  EXPECT_TRUE(io::safe_entry_id(std::string(200, 'x')));
  // The two escaped bytes are ñ in UTF-8, so ids are not limited to ASCII.
  EXPECT_TRUE(io::safe_entry_id("nb-\xC3\xB1"));

  // A float that is not finite is written as null and reads back as NaN, so
  // the workspace opens again.
  nm::NotesWorkspace odd = notes_fixture::small_workspace();
  // These are references into `odd` itself, so the assignments below change the workspace that is
  // exported. They rely on the fixture having a section first in its root, with an object on its
  // first page and a chart in body block 4.
  auto& obj = odd.notebooks[0].root[0].section()->pages[0].objects[0];
  obj.meta.rect.x = std::numeric_limits<float>::quiet_NaN();
  obj.meta.rect.w = std::numeric_limits<float>::infinity();
  auto& chart = odd.notebooks[0].root[0].section()->pages[0].body[4].chart;
  chart.series[0].values[1] = INFINITY;
  auto odd_back = io::import_note(*io::export_note(odd));
  // NaN is not equal to itself, so the result is checked field by field instead of by comparing
  // workspaces.
  ASSERT_TRUE(odd_back) << odd_back.error().text();
  const auto& back_obj = odd_back->notebooks[0].root[0].section()->pages[0].objects[0];
  EXPECT_TRUE(std::isnan(back_obj.meta.rect.x));
  // This one went in as infinity. Null cannot tell the two apart, so it returns as NaN.
  EXPECT_TRUE(std::isnan(back_obj.meta.rect.w));
  const auto& back_chart = odd_back->notebooks[0].root[0].section()->pages[0].body[4].chart;
  EXPECT_TRUE(std::isnan(back_chart.series[0].values[1]));
  // The finite value next to the replaced one keeps its place and its value.
  EXPECT_EQ(back_chart.series[0].values[2], 3.0);
  // A workspace that now holds NaN can itself be saved again.
  EXPECT_TRUE(io::export_note(*odd_back));
}

TEST(NotesBundle, DamagedAndHostileArchives) {
  const nm::Bytes good = *io::export_note(office::notes::seed::seed_workspace());
  // The cuts are an empty file, one inside the first header, one halfway and one a single byte
  // short. A zip keeps its directory at the end, so even the last byte counts.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, good.size() / 2, good.size() - 1}) {
    nm::Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(io::import_note(truncated)) << cut;
  }
  // The manifest {} lacks its required fields and would be a JSON error if it were read. Getting
  // the Zip kind below shows that encryption is refused before any parsing.
  auto encrypted = parlora_ui::volume::create_zip_bytes(
      {{"manifest.json", nm::Bytes{'{', '}'}}}, std::string("secret"));
  ASSERT_TRUE(encrypted);
  auto enc = io::import_note(*encrypted);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind, io::NotesIoError::Kind::Zip);

  // Section groups nested past what the JSON reader takes.
  std::string deep = R"({"type":"Section","id":"s","title":"S","pages":[]})";
  // Wraps from the inside out. Each pass adds an object and an array, so 200 passes put the
  // section 400 JSON levels deeper.
  for (int i = 0; i < 200; ++i) deep = R"({"type":"SectionGroup","id":"g","title":"G","children":[)" + deep + "]}";
  auto too_deep = io::import_note(zip_of({{"manifest.json", manifest_text(R"(["nb-1"])")},
                                          {"notebooks/nb-1.json", R"({"id":"nb-1","title":"T","created_at":1,"modified_at":2,"root":[)" + deep + "]}"}}));
  ASSERT_FALSE(too_deep);
  // The depth must come back as an ordinary JSON error, not exhaust the stack.
  EXPECT_EQ(too_deep.error().kind, io::NotesIoError::Kind::Json);

  // Ten thousand notebooks read in order.
  std::vector<ar::Entry> many;
  std::string ids = "[";
  // Builds the id list and the matching entries side by side, so the manifest names exactly the
  // notebooks that are packed.
  for (int i = 0; i < 10000; ++i) {
    const std::string id = "nb-" + std::to_string(i);
    ids += (i ? ",\"" : "\"") + id + "\"";
    many.push_back({"notebooks/" + id + ".json", R"({"id":")" + id + R"(","title":"T","created_at":1,"modified_at":2,"root":[]})"});
  }
  // The manifest can only be made once the list is complete, so it is inserted in front
  // afterwards. That gives 10001 entries for 10000 listed notebooks, which passes the count check.
  many.insert(many.begin(), ar::Entry{"manifest.json", manifest_text(ids + "]")});
  auto big = io::import_note(zip_of(many));
  ASSERT_TRUE(big) << big.error().text();
  // ASSERT, because back() on the next line needs a list that is not empty.
  ASSERT_EQ(big->notebooks.size(), 10000u);
  EXPECT_EQ(big->notebooks.back().id, "nb-9999");
}

namespace {

// The bundle with the uncompressed size that the central directory (and
// the local header) declare for `name` replaced.
nm::Bytes with_declared_size(nm::Bytes zip, std::string_view name, std::uint32_t size) {
  // Writes the size with its lowest byte first, as zip headers store numbers: 100 becomes 64 00 00
  // 00 in hex.
  const auto put32 = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) zip[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
  };
  // Reads a two-byte length, lowest byte first. The 19 characters of notebooks/nb-1.json are
  // stored as 13 00, which gives 19.
  const auto get16 = [&](std::size_t at) { return static_cast<std::size_t>(zip[at] | (zip[at + 1] << 8)); };
  // Tries every offset for a header signature instead of walking the directory. The bound keeps
  // the fixed fields and the first byte of either name inside the buffer; input of 46 bytes or
  // fewer comes back unchanged.
  for (std::size_t i = 0; i + 46 < zip.size(); ++i) {
    const bool central = zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 0x01 && zip[i + 3] == 0x02;
    const bool local = zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 0x03 && zip[i + 3] == 0x04;
    // In a central directory header the name length is at 28, the uncompressed size at 24 and the
    // name at 46.
    if (central && std::string_view(reinterpret_cast<const char*>(&zip[i + 46]), get16(i + 28)) == name) put32(i + 24);
    // A local header has the same fields at 26, 22 and 30. Both copies are rewritten so that they
    // agree; the compressed data and its size stay as they were.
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
  // The entry's JSON is longer than the 100 bytes now declared. The kind is Io, not Json, so the
  // cut text never reaches the parser.
  EXPECT_EQ(bomb.error().kind, io::NotesIoError::Kind::Io) << bomb.error().text();
  // A JSON entry declaring more than 256 MiB is refused before it is read.
  // Past what any entry is read to, an entry is not listed by the archive;
  // the reader still says why it is refused, for notebooks, the index and
  // assets alike.
  nm::NotesWorkspace with_asset = office::notes::seed::seed_workspace();
  // The asset row of the table needs an entry to alter, so one is added to the seed.
  with_asset.assets.insert("a-1", "image/png", "a.png", {1, 2, 3});
  const nm::Bytes with_asset_bytes = *io::export_note(with_asset);
  struct Case {
    const char* what;
    // Entry names with the size each is made to declare; several can be changed in one bundle.
    std::vector<std::pair<std::string, std::uint32_t>> declared;
    std::string want;
  };
  // 300u << 20 is 300 MiB, above the 256 MiB limit for JSON entries, and 0x50000000 is 1.25 GiB.
  // In the last row each notebook declares 150 MiB and would pass alone; the sum reaches 300 MiB
  // at the second, so that is the entry named.
  const std::vector<Case> cases = {
      {"notebook over 256 MiB", {{"notebooks/nb-1.json", 300u << 20}}, "io: entry too large: notebooks/nb-1.json"},
      {"notebook over 1 GiB", {{"notebooks/nb-2.json", 0x50000000u}}, "io: entry too large: notebooks/nb-2.json"},
      {"index over 1 GiB", {{"assets/index.json", 0x50000000u}}, "io: entry too large: assets/index.json"},
      {"asset over 1 GiB", {{"assets/a-1", 0x50000000u}}, "io: entry too large: assets/a-1"},
      {"notebooks together over 256 MiB",
       {{"notebooks/nb-1.json", 150u << 20}, {"notebooks/nb-2.json", 150u << 20}},
       "io: bundle too large: its notebooks and index unpack past 256 MiB at notebooks/nb-2.json"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so sizes altered for one row do not carry into the next.
    nm::Bytes bytes = with_asset_bytes;
    for (const auto& [name, size] : c.declared) bytes = with_declared_size(std::move(bytes), name, size);
    EXPECT_EQ(import_error(bytes), c.want) << c.what;
  }
}
