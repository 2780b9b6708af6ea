// PPTX exchange: the markup scanner, the writer's package, our own round
// trip, other programs' packages and hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "office/slides/editor.hpp"
#include "office/slides/sample.hpp"
#include "quarn_test_paths.hpp"
#include "slides_test_support.hpp"

namespace sl = office::slides;
namespace mk = office::slides::markup;
using office::archive::Entry;
using slides_test::canonical;
using slides_test::package;

namespace {

// Binds the prefixes a, r and p on the root element of the fixtures that insert it. The reader
// tells elements apart by namespace, so a root without these leaves its prefixes unbound. The
// chart prefix c is not here, which is why the chart markup further down declares it for itself.
constexpr const char* kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// Both arguments go in as raw markup with nothing escaped, so a caller can pass broken XML on
// purpose. The tree follows the two empty group property elements that open the shape tree, and
// extra lands after the slide's content, where a transition belongs.
std::string slide_part(const std::string& tree, const std::string& extra = {}) {
  return fmt::format("<?xml version=\"1.0\"?><p:sld {}><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>{}</p:spTree>"
                     "</p:cSld>{}</p:sld>",
                     kNs, tree, extra);
}

// The position, paragraphs and ph arguments are raw markup. An empty xfrm leaves the shape without
// a position, which sends the reader to the layout and master, and an empty ph makes it an
// ordinary shape. Shapes built here all share id 5, so these tests cannot lean on unique shape
// ids.
std::string text_shape(const std::string& name, const std::string& xfrm, const std::string& paragraphs,
                       const std::string& ph = {}) {
  return fmt::format("<p:sp><p:nvSpPr><p:cNvPr id=\"5\" name=\"{}\"/><p:cNvSpPr/><p:nvPr>{}</p:nvPr></p:nvSpPr>"
                     "<p:spPr>{}</p:spPr><p:txBody><a:bodyPr/>{}</p:txBody></p:sp>",
                     name, ph, xfrm, paragraphs);
}

// Takes lengths in EMU, 12700 to the point, while the deck's rectangles are in points: 127000 here
// is 10 there. The attrs text is joined straight onto the tag name, so it must start with a space,
// as in the rot and flipV callers.
std::string xfrm(long long x, long long y, long long cx, long long cy, const std::string& attrs = {}) {
  return fmt::format("<a:xfrm{}><a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm>", attrs, x, y, cx, cy);
}

// Each triple is id, the last segment of the relationship type, and target. There is no way to ask
// for TargetMode here, so the test with an external picture writes its relationships by hand.
std::string rels(const std::vector<std::array<std::string, 3>>& list) {
  std::string out = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : list)
    out += fmt::format("<Relationship Id=\"{}\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/{}\" "
                       "Target=\"{}\"/>",
                       id, type, target);
  return out + "</Relationships>";
}

// A package of the given slide parts, listed in the given order.
std::vector<Entry> foreign(const std::vector<std::pair<std::string, std::string>>& slides, std::vector<Entry> more = {}) {
  // The slide list and the relationships are built in one pass so that their ids agree: slide i
  // gets r:id rS followed by i in both. Slide ids start at 256, the lowest value PresentationML
  // allows.
  std::string ids;
  std::vector<std::array<std::string, 3>> pres_rels;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    ids += fmt::format("<p:sldId id=\"{}\" r:id=\"rS{}\"/>", 256 + i, i);
    pres_rels.push_back({fmt::format("rS{}", i), "slide", "slides/" + slides[i].first});
  }
  // The content types cover just the png extension and the part pic.dat, which the picture test
  // depends on. The slide size of 12192000 by 6858000 EMU is 960 by 540 points.
  std::vector<Entry> e{
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"png\" ContentType=\"image/png\"/><Override PartName=\"/ppt/media/pic.dat\" "
       "ContentType=\"image/png\"/></Types>"},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "ppt/presentation.xml"}})},
      {"ppt/presentation.xml", fmt::format("<?xml version=\"1.0\"?><p:presentation {}><p:sldIdLst>{}</p:sldIdLst>"
                                           "<p:sldSz cx=\"12192000\" cy=\"6858000\"/></p:presentation>",
                                           kNs, ids)},
      {"ppt/_rels/presentation.xml.rels", rels(pres_rels)},
  };
  for (const auto& [name, text] : slides) e.push_back({"ppt/slides/" + name, text});
  // Extra parts are appended without a check for names already present, so a caller must not
  // repeat one of the parts built above.
  for (auto& m : more) e.push_back(std::move(m));
  return e;
}

// A failed import is recorded as a test failure but does not stop the caller, which then gets a
// default ImportedDeck. Callers that index into slides or objects should assert the count first,
// so that a failed import ends in a message and not in an out-of-range access.
sl::ImportedDeck import_ok(const sl::Bytes& bytes) {
  auto r = sl::import_pptx_package(bytes);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? std::move(*r) : sl::ImportedDeck{};
}

// Makes the directory under the build tree on demand. Creating one that already exists is no
// error, so tests may call this in any order.
std::filesystem::path out_dir() {
  auto d = std::filesystem::path(QUARN_BINARY_DIR) / "office" / "slides";
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace

TEST(SlidesMarkup, Scanner) {
  const std::string tree =
      "<p:spTree><p:sp><p:spPr/><p:txBody><a:p><a:r><a:t>A</a:t></a:r></a:p></p:txBody></p:sp>"
      "<p:sp><p:spPr>x</p:spPr></p:sp><p:sp/></p:spTree>";
  // The names p:spTree and p:spPr also begin with the text searched for, so the scanner has to
  // compare whole names. A plain prefix search would take the tree itself as the first block and
  // miss the expected count of three.
  auto blocks = mk::iter_tagged_blocks(tree, "<p:sp");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0].starts_with("<p:sp>") && blocks[0].ends_with("</p:sp>"));
  EXPECT_NE(blocks[0].find("p:txBody"), std::string_view::npos);
  EXPECT_EQ(blocks[2], "<p:sp/>");
  // The second block is never closed, so it is dropped and the finished one before it is still
  // returned.
  EXPECT_EQ(mk::iter_tagged_blocks("<p:sp>a</p:sp><p:sp>open", "<p:sp").size(), 1u);
  // Same-name nesting stays inside the outer block.
  auto nested = mk::iter_tagged_blocks("<p:grpSp><p:grpSp><x/></p:grpSp><y/></p:grpSp><p:grpSp/>", "<p:grpSp");
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_TRUE(nested[0].ends_with("<y/></p:grpSp>"));
  // Quoted values holding ">" and "/>" do not end a tag.
  auto quoted = mk::iter_tagged_blocks("<p:cNvPr name='a\"/>b' descr=\"x>y\"/><p:cNvPr/>", "<p:cNvPr");
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_EQ(mk::attr(quoted[0], "name"), "a\"/>b");
  // Tag-like text inside the comment and the CDATA section must not count as a child, and the
  // inner c belongs to the outer one. That leaves b and c out of five things that look like an
  // opening tag.
  auto kids = mk::child_blocks("<a><b x='1'/><!-- <c> --><c><c/></c><![CDATA[<d>]]></a>");
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[1].name, "c");
  EXPECT_EQ(kids[1].block, "<c><c/></c>");

  // A run holding nothing but a space is dropped here, while spaces around visible text are kept.
  // Entities are decoded in a single pass: the text &amp;quot; turns into &quot; and not into a
  // quotation mark. A reference to character zero and an unknown entity stay as they were written.
  struct RunCase {
    std::string text;
    std::vector<std::string> runs;
  } runs[] = {
      {"<a:r><a:t>Hello</a:t></a:r><a:r><a:t> </a:t></a:r><a:r><a:t>world</a:t></a:r>", {"Hello", "world"}},
      {"<a:t/><a:t xml:space=\"preserve\"> a </a:t>", {" a "}},
      {"<a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody></a:tc>", {"cell"}},
      {"<a:t>&lt;b&gt; &amp; &quot; &amp;quot; &apos; &#233;&#x4E16; &#0; &bogus;</a:t>",
       {"<b> & \" &quot; ' \u00e9\u4e16 &#0; &bogus;"}},
  };
  for (const auto& c : runs) EXPECT_EQ(mk::collect_text_runs(c.text), c.runs) << c.text;

  // An empty value and a missing attribute are different results. Asking for x must not match the
  // end of cx, spaces around the equals sign are allowed, and a value whose quote never closes
  // counts as missing.
  struct AttrCase {
    std::string text, name;
    std::optional<std::string> value;
  } attrs[] = {
      {"<p:ph type=\"title\"/>", "type", "title"},
      {"<p:ph type='title'/>", "type", "title"},
      {"<p:ph type=\"\"/>", "type", ""},
      {"<a:ext cx=\"5\" x=\"9\"/>", "x", "9"},
      {"<a:ext cx=\"5\"/>", "x", std::nullopt},
      {"<a:off x = \"3\"/>", "x", "3"},
      {"<a:off x=\"3/>", "x", std::nullopt},
  };
  for (const auto& c : attrs) {
    auto v = mk::attr(c.text, c.name);
    EXPECT_EQ(v ? std::optional<std::string>(std::string(*v)) : std::nullopt, c.value) << c.text;
  }
  // The whole value has to be one number with at most one sign, so a trailing space gives nothing.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, and it too gives
  // nothing instead of being clamped.
  struct IntCase {
    std::string value;
    std::optional<std::int64_t> n;
  } ints[] = {{"-12", -12}, {"+7", 7}, {"7 ", std::nullopt}, {"", std::nullopt},
              {"9223372036854775808", std::nullopt}, {"++1", std::nullopt}};
  for (const auto& c : ints) EXPECT_EQ(mk::attr_i64("<a v=\"" + c.value + "\"/>", "v"), c.n) << c.value;

  // A placeholder with no type is read as a body, and one with a type gives that type unchanged.
  // The name phx only shares its first letters with ph, so that shape is no placeholder at all.
  EXPECT_EQ(mk::placeholder_type("<p:sp><p:nvPr><p:ph/></p:nvPr></p:sp>"), "body");
  EXPECT_EQ(mk::placeholder_type("<p:sp><p:ph type=\"ctrTitle\" idx=\"0\"/></p:sp>"), "ctrTitle");
  EXPECT_EQ(mk::placeholder_type("<p:sp><p:phx/></p:sp>"), std::nullopt);

  // The extent lacks cy on purpose, and it comes back as 1 where the rest is read as written.
  // Without any extent there is no transform to return, as the case with just an offset shows. The
  // transform of a graphic frame, in the p namespace, is accepted as well as the a one.
  auto x = mk::parse_xfrm("<p:spPr><a:xfrm rot=\"5400000\" flipH=\"1\"><a:off x=\"1\" y=\"2\"/><a:ext cx=\"3\"/></a:xfrm></p:spPr>");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->x, 1);
  EXPECT_EQ(x->cx, 3);
  EXPECT_EQ(x->cy, 1);
  EXPECT_EQ(x->rot, 5400000);
  EXPECT_TRUE(x->flip_h);
  EXPECT_FALSE(mk::parse_xfrm("<a:xfrm><a:off x=\"1\" y=\"2\"/></a:xfrm>"));
  EXPECT_TRUE(mk::parse_xfrm("<p:xfrm><a:off x=\"1\" y=\"2\"/><a:ext cx=\"1\" cy=\"1\"/></p:xfrm>"));

  // Zero means that no number was found, whether the name has letters in its place or nothing at
  // all.
  EXPECT_EQ(mk::slide_num("ppt/slides/slide12.xml"), 12u);
  EXPECT_EQ(mk::slide_num("ppt/slides/slideA.xml"), 0u);
  EXPECT_EQ(mk::slide_num("ppt/slides/slide.xml"), 0u);
}

TEST(SlidesPptxWriter, PackageIsWellFormedAndStable) {
  const sl::Deck sample = sl::seed_product_pitch();
  sl::CommentStore comments;
  // The angle brackets, ampersand and quotes have to be escaped on the way into the comment part,
  // or the parse check below reports that part.
  comments.add("slide-2", "You", "Check the <numbers> & \"quotes\"", 40, 40);
  auto a = sl::export_pptx(sample, comments);
  auto b = sl::export_pptx(sample, comments);
  ASSERT_TRUE(a && b);
  // Two exports of one deck must match byte for byte, so a clock time or a random id written
  // anywhere in the package would fail here.
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(slides_test::unparsable_parts(*a).empty());

  auto ar = office::archive::Archive::open(*a);
  ASSERT_TRUE(ar);
  for (const char* name : {"docProps/core.xml", "ppt/notesMasters/notesMaster1.xml", "ppt/notesSlides/notesSlide1.xml",
                           "ppt/charts/chart1.xml", "ppt/comments/comment1.xml", "ppt/commentAuthors.xml",
                           "ppt/slideLayouts/slideLayout5.xml"})
    EXPECT_TRUE(ar->contains(name)) << name;
  // Having the notes part in the archive is not enough: the slide's own relationships must point
  // to it, or a program following them would never find the notes.
  const auto rels1 = ar->read_text("ppt/slides/_rels/slide1.xml.rels");
  ASSERT_TRUE(rels1);
  EXPECT_NE(rels1->find("notesSlide1.xml"), std::string::npos);
  const auto slide4 = ar->read_text("ppt/slides/slide4.xml");
  ASSERT_TRUE(slide4);
  EXPECT_NE(slide4->find("<a:tbl>"), std::string::npos);
  EXPECT_NE(slide4->find("<c:chart "), std::string::npos);
  // One paragraph per line in shapes too.
  const auto slide2 = ar->read_text("ppt/slides/slide2.xml");
  EXPECT_NE(slide2->find("<a:t>One stack.</a:t>"), std::string::npos);
  EXPECT_NE(slide2->find("presetID=\"2\""), std::string::npos);

  // No slides, NaN and huge geometry, odd colours and sizes: still a package.
  sl::Deck odd;
  // A default Deck has no slides, and exporting it must still give a result instead of an error.
  EXPECT_TRUE(sl::export_pptx(odd));
  odd = sl::blank_deck();
  // Converting NaN, infinity or 1e30 straight to an integer is undefined in C++, so these values
  // probe what the writer does before it turns geometry into whole EMU. The colour and background
  // hold quotes and a tag end, which would break out of an attribute if copied into it unchanged.
  odd.width = std::nanf("");
  sl::TextBox t;
  t.meta = sl::ObjectMeta::make("tb-1", "", {std::nanf(""), 1e30f, -1e30f, INFINITY});
  t.meta.rotation = 1e20f;
  t.font_size = -5;
  t.color = "red\"/><x";
  odd.slides[0].objects.push_back(t);
  odd.slides[0].background = "'";
  auto bytes = sl::export_pptx(odd);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(slides_test::unparsable_parts(*bytes).empty());
  // Parsing as XML is a weaker demand than being a presentation, so the odd package has to pass
  // our own reader too.
  EXPECT_TRUE(sl::import_pptx(*bytes));
  // This writes the ordinary sample exported at the top, not the odd deck. The stream is a
  // temporary, so the file is flushed and closed at the end of the statement.
  std::ofstream(out_dir() / "sample-pitch.pptx", std::ios::binary)
      .write(reinterpret_cast<const char*>(a->data()), static_cast<std::streamsize>(a->size()));
}

TEST(SlidesPptxRoundTrip, SampleEditedAndGeneratedDecks) {
  // An ASSERT inside this lambda leaves just the lambda, so one bad deck does not keep the later
  // ones from running, and what tells them apart in the output. The lambda must keep returning
  // void, since ASSERT macros expand to a bare return.
  auto round = [](const sl::Deck& d, const sl::CommentStore& c, const std::string& what) {
    auto bytes = sl::export_pptx(d, c);
    ASSERT_TRUE(bytes) << what;
    EXPECT_TRUE(slides_test::unparsable_parts(*bytes).empty()) << what;
    auto back = sl::import_pptx_package(*bytes);
    ASSERT_TRUE(back) << what << ": " << back.error().text();
    // Three checks back each other up: the canonical text shows that the deck's content survived,
    // the empty report shows that the reader gave nothing up, and the second export catches a
    // difference in the bytes that the canonical text may not show.
    EXPECT_EQ(canonical(back->deck, back->comments), canonical(d, c)) << what;
    EXPECT_TRUE(back->report.empty()) << what << ": " << back->report.summary();
    auto again = sl::export_pptx(back->deck, back->comments);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bytes) << what << ": writing it again changed the bytes";
  };
  round(sl::seed_product_pitch(), {}, "sample");

  const sl::SlideEditor e = slides_test::main_road_editor();
  round(e.deck, e.comments, "edited");

  // The seeds are fixed, so a failure named by its seed can be repeated with that one deck.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    auto [deck, comments] = slides_test::generated_deck(seed);
    round(deck, comments, "seed " + std::to_string(seed));
  }
}

TEST(SlidesPptxReader, OtherProgramsPackages) {
  // Slide order from the list, not the part names; runs of a paragraph as
  // one line; entities decoded; shapes with a fill stay shapes.
  const std::string second = slide_part(
      text_shape("T", xfrm(12700 * 10, 12700 * 20, 12700 * 100, 12700 * 50),
                 "<a:p><a:r><a:rPr sz=\"2400\" b=\"1\"><a:solidFill><a:srgbClr val=\"ff0000\"/></a:solidFill></a:rPr>"
                 "<a:t>Hello</a:t></a:r><a:r><a:t> </a:t></a:r><a:r><a:t>w&#246;rld &amp;amp;</a:t></a:r></a:p>"
                 "<a:p><a:pPr algn=\"ctr\"/></a:p>") +
      "<p:sp><p:nvSpPr><p:cNvPr id=\"6\" name=\"Oval\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" +
      xfrm(0, 0, 12700, 12700) +
      "<a:prstGeom prst=\"ellipse\"/><a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill></p:spPr></p:sp>"
      "<p:cxnSp/>",
      "<p:transition><p:push/></p:transition>");
  const std::string first = slide_part(text_shape("Only", xfrm(0, 0, 100, 100), "<a:p><a:r><a:t>First</a:t></a:r></a:p>"));
  // The part called slide9.xml is listed first, so sorting by part number would swap the two
  // slides and fail the next check.
  auto d = import_ok(package(foreign({{"slide9.xml", first}, {"slide1.xml", second}})));
  ASSERT_EQ(d.deck.slides.size(), 2u);
  EXPECT_EQ(std::get<sl::TextBox>(d.deck.slides[0].objects[0]).text, "First");
  const auto& objs = d.deck.slides[1].objects;
  // The slide has three drawable elements, but the empty connector has nothing to place. It yields
  // no object and is counted in the report under its own name.
  ASSERT_EQ(objs.size(), 2u);
  const auto& tb = std::get<sl::TextBox>(objs[0]);
  // Unlike the run collector, the reader keeps the run that is a single space, or the words would
  // join up. The double-escaped ampersand is decoded once and stays as the text &amp;, and the
  // empty second paragraph adds the final newline.
  EXPECT_EQ(tb.text, "Hello w\u00f6rld &amp;\n");
  EXPECT_EQ(tb.meta.rect, (sl::Rect{10, 20, 100, 50}));
  // Run sizes are in hundredths of a point, so sz 2400 is 24. The colour is given as ff0000 and
  // comes back in upper case behind a number sign.
  EXPECT_EQ(tb.font_size, 24);
  EXPECT_TRUE(tb.bold);
  EXPECT_EQ(tb.color, "#FF0000");
  const auto& oval = std::get<sl::ShapeObj>(objs[1]);
  EXPECT_EQ(oval.kind, sl::ShapeKind::Ellipse);
  EXPECT_EQ(oval.fill, "#00FF00");
  EXPECT_EQ(d.deck.slides[1].transition, sl::Transition::Push);
  EXPECT_EQ(d.report.left_out.at("connector"), 1u);
  // A raw entity survives saving again without doubling.
  auto again = import_ok(*sl::export_pptx(d.deck));
  EXPECT_EQ(std::get<sl::TextBox>(again.deck.slides[1].objects[0]).text, tb.text);

  // Groups place their children through the transform, nested ones too.
  const std::string group =
      "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr><a:xfrm><a:off x=\"1270000\" y=\"0\"/><a:ext cx=\"2540000\" cy=\"1270000\"/>"
      "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1270000\" cy=\"1270000\"/></a:xfrm></p:grpSpPr>" +
      text_shape("In", xfrm(127000, 127000, 127000, 127000), "<a:p><a:r><a:t>in</a:t></a:r></a:p>") +
      "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr><a:xfrm><a:off x=\"635000\" y=\"0\"/><a:ext cx=\"635000\" cy=\"635000\"/>"
      "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1270000\" cy=\"1270000\"/></a:xfrm></p:grpSpPr>" +
      text_shape("Deep", xfrm(127000, 0, 254000, 254000), "<a:p><a:r><a:t>deep</a:t></a:r></a:p>") + "</p:grpSp></p:grpSp>";
  auto g = import_ok(package(foreign({{"slide1.xml", slide_part(group)}})));
  ASSERT_EQ(g.deck.slides[0].objects.size(), 2u);
  // The outer group maps a child space 1270000 wide onto 2540000, so x doubles, while y keeps its
  // scale. The child's x becomes 1270000 + 2 × 127000 = 1524000 EMU, or 120 points, and its width
  // goes from 10 to 20 points while its height stays 10.
  EXPECT_EQ(sl::meta_of(g.deck.slides[0].objects[0]).rect, (sl::Rect{120, 10, 20, 10}));
  // Inner: child x 127000 → 635000 + 63500 in the outer group's space → 1270000 + 2 × 698500.
  const auto deep = sl::meta_of(g.deck.slides[0].objects[1]).rect;
  EXPECT_NEAR(deep.x, (1270000 + 2 * 698500) / 12700.0, 1e-3);
  // The shape is 254000 wide. The inner group halves that to 127000 and the outer one doubles it
  // again, giving 20 points. The comparison allows a small difference because the rectangle is
  // kept in floating point.
  EXPECT_NEAR(deep.w, 2 * 127000 / 12700.0, 1e-3);

  // Placeholder positions from the slide's own layout, then its master.
  const std::string layout = fmt::format(
      "<p:sldLayout {} type=\"title\"><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sldLayout>", kNs,
      text_shape("t", xfrm(838200, 365125, 12700, 12700), "", "<p:ph type=\"title\"/>"));
  const std::string master = fmt::format(
      "<p:sldMaster {}><p:cSld><p:spTree>{}<p:pic/></p:spTree></p:cSld></p:sldMaster>", kNs,
      text_shape("b", xfrm(0, 12700 * 300, 12700, 12700), "", "<p:ph type=\"body\" idx=\"1\"/>"));
  const std::string placed = slide_part(
      text_shape("Title 1", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>", "<p:ph type=\"ctrTitle\"/>") +
      text_shape("Body", "", "<a:p><a:r><a:t>Body</a:t></a:r></a:p>", "<p:ph idx=\"1\"/>") +
      text_shape("Nowhere", "", "<a:p><a:r><a:t>x</a:t></a:r></a:p>", "<p:ph type=\"pic\" idx=\"9\"/>"));
  // The chain runs from slide to layout to master through relationship parts, with targets
  // relative to the part that owns them. The names slideLayout7.xml and m.xml match no fixed
  // numbering, so a reader that guessed part names would not find them.
  auto p = import_ok(package(foreign(
      {{"slide1.xml", placed}},
      {{"ppt/slides/_rels/slide1.xml.rels", rels({{"r1", "slideLayout", "../slideLayouts/slideLayout7.xml"}})},
       {"ppt/slideLayouts/slideLayout7.xml", layout},
       {"ppt/slideLayouts/_rels/slideLayout7.xml.rels", rels({{"r1", "slideMaster", "../slideMasters/m.xml"}})},
       {"ppt/slideMasters/m.xml", master}})));
  const auto& po = p.deck.slides[0].objects;
  ASSERT_EQ(po.size(), 3u);
  // A centred title takes the position of the layout's plain title: 838200 / 12700 = 66 and 365125
  // / 12700 = 28.75.
  EXPECT_EQ(sl::meta_of(po[0]).rect.x, 66);
  EXPECT_EQ(sl::meta_of(po[0]).rect.y, 28.75f);
  // Neither the slide, the layout nor the master gives a font size, so 28 is the reader's own
  // fallback for this title.
  EXPECT_EQ(std::get<sl::TextBox>(po[0]).font_size, 28);
  // The layout has no body placeholder, so this position comes from the master. The third shape
  // matches nothing in either and gets a default box: 48 in from the left and 864 wide leaves 48
  // on the right of a 960 point slide.
  EXPECT_EQ(sl::meta_of(po[1]).rect.y, 300);
  EXPECT_EQ(sl::meta_of(po[2]).rect, (sl::Rect{48, 32, 864, 56}));
  EXPECT_EQ(p.deck.slides[0].layout, sl::SlideLayout::Title);
  // The picture on the master is not copied onto the slide, and the report has to say so.
  EXPECT_EQ(p.report.left_out.at("master graphics"), 1u);

  // Picture types from the content types; linked pictures are never read.
  auto pic = [](const std::string& rid, const std::string& descr) {
    return fmt::format("<p:pic><p:nvPicPr><p:cNvPr id=\"3\" name=\"P\" {}/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
                       "<p:blipFill><a:blip r:embed=\"{}\"/></p:blipFill><p:spPr>{}</p:spPr></p:pic>",
                       descr, rid, xfrm(0, 0, 12700, 12700, " rot=\"5400000\""));
  };
  // The four pictures differ in how their target resolves: a has a type from its Override entry
  // despite the dat extension, b has an upper-case extension where the Default entry has png in
  // lower case, c is external, and d names a part that is not in the package.
  auto pics = import_ok(package(foreign(
      {{"slide1.xml", slide_part(pic("a", "descr=\"Alt &amp; text\"") + pic("b", "") + pic("c", "") + pic("d", ""))}},
      {{"ppt/slides/_rels/slide1.xml.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"a\" Type=\"x/image\" Target=\"../media/pic.dat\"/>"
        "<Relationship Id=\"b\" Type=\"x/image\" Target=\"../media/UP.PNG\"/>"
        "<Relationship Id=\"c\" Type=\"x/image\" Target=\"file:///etc/passwd\" TargetMode=\"External\"/>"
        "<Relationship Id=\"d\" Type=\"x/image\" Target=\"../media/nothing.bmp\"/></Relationships>"},
       {"ppt/media/pic.dat", "\x89PNG-a"},
       {"ppt/media/UP.PNG", "\x89PNG-b"}})));
  const auto& pi = pics.deck.slides[0].objects;
  ASSERT_EQ(pi.size(), 4u);
  const auto& img = std::get<sl::ImageObj>(pi[0]);
  EXPECT_EQ(img.mime, "image/png");
  EXPECT_EQ(img.alt, "Alt & text");
  EXPECT_EQ(img.meta.rotation, 90);
  EXPECT_EQ(std::string(img.bytes().begin(), img.bytes().end()), "\x89PNG-a");
  EXPECT_TRUE(std::holds_alternative<sl::ImageObj>(pi[1]));
  // The external and the absent picture both leave a shape with the text [Image] in their place,
  // so the object count still matches the slide. Just the external one counts as a linked picture.
  EXPECT_EQ(std::get<sl::ShapeObj>(pi[2]).text, "[Image]");
  EXPECT_EQ(std::get<sl::ShapeObj>(pi[3]).text, "[Image]");
  EXPECT_EQ(pics.report.left_out.at("linked picture"), 1u);

  // Old packages: slides by part number, notes found by name.
  auto old = import_ok(package({{"ppt/slides/slide10.xml", first},
                                {"ppt/slides/slide9.xml", second},
                                {"ppt/notesSlides/notesSlide9.xml",
                                 "<p:notes><p:sp><p:txBody><a:p><a:r><a:t>say\nthis</a:t></a:r></a:p></p:txBody></p:sp></p:notes>"}}));
  ASSERT_EQ(old.deck.slides.size(), 2u);
  EXPECT_EQ(old.deck.slides[0].notes, "say\nthis");
  EXPECT_EQ(old.deck.height, 540);
}

TEST(SlidesPptxReader, HostileInput) {
  struct Case {
    std::string what;
    sl::Bytes bytes;
    std::string error;  // a prefix; empty when a deck must come back
  };
  std::vector<Case> cases;
  // Three bytes are fewer than a ZIP signature, and the next input has the wrong first letter;
  // both are turned away as no ZIP at all. Garbage that does start with PK gets past that check,
  // so its error comes from the archive reader instead.
  cases.push_back({"three bytes", {'P', 'K', 3}, "not a ZIP/PPTX"});
  cases.push_back({"not PK", {'X', 'K', 3, 4, 5}, "not a ZIP/PPTX"});
  cases.push_back({"garbage after PK", {'P', 'K', 1, 2, 3, 4, 5, 6, 7, 8}, "zip: "});
  cases.push_back({"no slides", package({{"a.txt", "x"}}), "no slides found"});
  cases.push_back({"non-UTF-8 slide", package({{"ppt/slides/slide1.xml", "<p:sld>\xff\xfe</p:sld>"}}), "io: "});
  // A single part of 70 MiB of spaces, which would shrink to very little in a compressed archive,
  // so a limit must look at the unpacked size and not just at the size of the file.
  cases.push_back({"bomb", package({{"ppt/slides/slide1.xml", std::string(std::size_t{70} << 20, ' ')}}), "package too large"});
  {
    std::vector<Entry> many;
    // The bound is inclusive, so this makes 20001 entries, all of them empty. They are refused for
    // their number and not for their size.
    for (int i = 0; i <= 20000; ++i) many.push_back({fmt::format("f/{}", i), ""});
    cases.push_back({"many entries", package(many), "too many entries"});
  }
  // Handling groups by unlimited recursion could exhaust the call stack at this depth. The import
  // must still return a deck.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<p:grpSp><p:grpSpPr/>";
  deep += text_shape("x", "", "<a:p><a:r><a:t>deep</a:t></a:r></a:p>");
  for (int i = 0; i < 10000; ++i) deep += "</p:grpSp>";
  cases.push_back({"10000 nested groups", package(foreign({{"slide1.xml", slide_part(deep)}})), ""});
  // The open quote swallows the closing tags that slide_part adds after it, so neither the tag nor
  // the slide ever ends. The reader is still expected to return a deck.
  cases.push_back({"unterminated", package(foreign({{"slide1.xml", slide_part("<p:sp><p:nvSpPr><p:cNvPr name='a")}})), ""});
  // The layout relationship points back at the slide itself, so following it without a limit could
  // go round for ever. The notes target climbs above the package root and names nothing inside it.
  cases.push_back({"cyclic and missing rels",
                   package(foreign({{"slide1.xml", slide_part("")}},
                                   {{"ppt/slides/_rels/slide1.xml.rels",
                                     rels({{"r1", "slideLayout", "../slides/slide1.xml"},
                                           {"r2", "notesSlide", "../../../../outside.xml"}})}})),
                   ""});
  for (const auto& c : cases) {
    auto r = sl::import_pptx_package(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text());
    } else {
      // This has to be an ASSERT because the next line reads the error, which exists only when the
      // import failed.
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.what << ": " << r.error().text();
    }
  }
  // Index 7 is the case with 10000 nested groups, so adding or removing a case before it means
  // changing this number. The excess depth is reported as one entry, not once per level.
  auto deep_deck = import_ok(cases[7].bytes);
  EXPECT_EQ(deep_deck.report.left_out.at("nested groups"), 1u);

  // Apostrophe-quoted values and control characters come back as written
  // and leave every part well-formed.
  auto d = import_ok(package(foreign({{"slide1.xml",
                                       slide_part("<p:sp><p:nvSpPr><p:cNvPr id='2' name='a\"/>b'/><p:cNvSpPr "
                                                  "txBox='1'/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:p><a:r>"
                                                  "<a:t>c&#1;d</a:t></a:r></a:p></p:txBody></p:sp>")}})));
  // Character 1 is not allowed in XML 1.0 even as a reference, and the name contains text that
  // would end a tag if written unescaped. Both must pass through our writer and come back to the
  // same canonical deck.
  ASSERT_EQ(d.deck.slides[0].objects.size(), 1u);
  EXPECT_EQ(sl::meta_of(d.deck.slides[0].objects[0]).name, "a\"/>b");
  auto bytes = sl::export_pptx(d.deck);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(slides_test::unparsable_parts(*bytes).empty());
  EXPECT_EQ(canonical(import_ok(*bytes).deck), canonical(d.deck));

  // Truncations of a real package: an error or a deck, never a crash.
  auto sample = sl::export_pptx(sl::seed_product_pitch());
  ASSERT_TRUE(sample);
  // Starts with an empty file and grows the cut by 997 bytes a time, always stopping short of the
  // full package. A ZIP keeps its directory at the end, so a cut usually loses it. Either outcome
  // is accepted, but an error must carry a text.
  for (std::size_t n = 0; n < sample->size(); n += 997) {
    sl::Bytes cut(sample->begin(), sample->begin() + static_cast<std::ptrdiff_t>(n));
    auto r = sl::import_pptx_package(cut);
    if (!r) {
      EXPECT_FALSE(r.error().text().empty());
    }
  }

  // Seeds for the fuzz target, kept beside the tests' other output.
  const auto seeds = out_dir() / "fuzz-seeds";
  std::filesystem::create_directories(seeds);
  std::ofstream(seeds / "sample.pptx", std::ios::binary)
      .write(reinterpret_cast<const char*>(sample->data()), static_cast<std::streamsize>(sample->size()));
  // These are the bytes exported above from the deck with the quoted name, so this line depends on
  // that export having been checked.
  std::ofstream(seeds / "apostrophes.pptx", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

namespace {

// UTF-8 text as UTF-16 code units, little or big end first, with or
// without the byte order mark.
std::string utf16(std::string_view s, bool big, bool mark) {
  // Builds code units first and splits them into bytes afterwards, so that the mark gets the same
  // byte order as the text. The input must be well-formed UTF-8: continuation bytes are read
  // without checking the length, and a stray one would be taken as a lead byte.
  std::u16string units;
  if (mark) units += u'\uFEFF';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The first byte gives the length of the sequence, and the mask below removes its length bits.
    // The bytes that follow add six bits each.
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair. For U+1F600 the remainder is
      // 0xF600: its top ten bits are 0x3D, giving D83D, and its low ten are 0x200, giving DE00.
      cp -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (cp >> 10));
      units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  std::string out;
  // The result is raw bytes held in a string, with zero bytes among them for ASCII text, so it has
  // to be handled by its size and never as a C string. The letter a becomes 61 00 in little-endian
  // order and 00 61 in big-endian.
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}

}  // namespace

TEST(SlidesPptxReader, PartsReadByTheirNamespacesNotTheirPrefixes) {
  // One slide written several ways: what the deck gets is the same.
  const std::string plain = slide_part(
      text_shape("T", xfrm(12700, 12700, 12700 * 100, 12700 * 50),
                 "<a:p><a:r><a:rPr sz=\"2000\"/><a:t>1 &lt; 2 &amp; w\u00f6rld \U0001F600</a:t></a:r></a:p>"));
  const std::string pml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pml:sld xmlns:pml=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
      "xmlns:d=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><pml:cSld><pml:spTree><pml:nvGrpSpPr/><pml:grpSpPr/>"
      "<pml:sp><pml:nvSpPr><pml:cNvPr id=\"5\" name=\"T\"/><pml:cNvSpPr/><pml:nvPr/></pml:nvSpPr><pml:spPr>"
      "<d:xfrm><d:off x=\"12700\" y=\"12700\"/><d:ext cx=\"1270000\" cy=\"635000\"/></d:xfrm></pml:spPr>"
      "<pml:txBody><d:bodyPr/><d:p><d:r><d:rPr sz=\"2000\"/><d:t>1 &lt; 2 &amp; w\u00f6rld \U0001F600</d:t></d:r></d:p>"
      "</pml:txBody></pml:sp>"
      // The same prefixes bound to another namespace are not ours.
      "<p:sp xmlns:p=\"urn:example:other\"><p:txBody><a:p xmlns:a=\"urn:example:other\"><a:r><a:t>no</a:t></a:r></a:p>"
      "</p:txBody></p:sp></pml:spTree></pml:cSld></pml:sld>";
  // Default namespaces, strict names, a comment and CDATA sections.
  const std::string defaults =
      "<sld xmlns=\"http://purl.oclc.org/ooxml/presentationml/main\"><cSld><spTree><nvGrpSpPr/><grpSpPr/><!-- <p:sp> -->"
      "<sp><nvSpPr><cNvPr id=\"5\" name=\"T\"/><cNvSpPr/><nvPr/></nvSpPr><spPr>"
      "<xfrm xmlns=\"http://purl.oclc.org/ooxml/drawingml/main\"><off x=\"12700\" y=\"12700\"/><ext cx=\"1270000\" "
      "cy=\"635000\"/></xfrm></spPr><txBody><a:bodyPr xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>"
      "<a:p xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:r><a:rPr sz=\"2000\"/>"
      "<a:t><![CDATA[1 < 2 ]]>&amp;<![CDATA[ w\u00f6rld \U0001F600]]></a:t></a:r></a:p></txBody></sp>"
      "</spTree></cSld></sld>";
  const auto expected = canonical(import_ok(package(foreign({{"slide1.xml", plain}}))).deck);
  // Guards the comparison below. If the plain slide were read as empty, variants that were read as
  // empty too would still match it, and the test would prove nothing.
  ASSERT_NE(expected.find("text=[1 < 2 & w\u00f6rld \U0001F600]"), std::string::npos) << expected;
  // Each variant must give the same canonical deck as the plain slide and also the exact report
  // text. The UTF-16 slide without a mark names no encoding in its declaration either, so the
  // reader has to tell it from the byte pattern at the start.
  struct Case {
    std::string what;
    std::vector<Entry> entries;
    std::string report;
  } cases[] = {
      // The other namespace's shape is named, not read as ours.
      {"other prefixes", foreign({{"slide1.xml", pml}}), "1 unknown element"},
      {"default namespaces and CDATA", foreign({{"slide1.xml", defaults}}), ""},
      {"UTF-16 LE with its mark", foreign({{"slide1.xml", utf16(plain, false, true)}}), ""},
      {"UTF-16 BE with its mark", foreign({{"slide1.xml", utf16(plain, true, true)}}), ""},
      {"UTF-16 LE without a mark", foreign({{"slide1.xml", utf16(plain, false, false)}}), ""},
      {"UTF-8 with its mark", foreign({{"slide1.xml", "\xEF\xBB\xBF" + plain}}), ""},
  };
  for (auto& c : cases) {
    auto d = import_ok(package(c.entries));
    EXPECT_EQ(canonical(d.deck), expected) << c.what;
    EXPECT_EQ(d.report.summary(), c.report) << c.what;
  }
  // Every part of a package read the same way: the presentation, its
  // relationships and the slide all in UTF-16 with other prefixes.
  auto whole = foreign({{"slide1.xml", pml}});
  // The two parts with new prefixes are replaced first and then encoded along with the others,
  // since the conversion takes UTF-8 and must run once per part. The relationship id rS0 has to
  // stay as foreign wrote it for the slide list to resolve.
  for (auto& e : whole) {
    if (e.name == "ppt/_rels/presentation.xml.rels") {
      e.content = "<R:Relationships xmlns:R=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<R:Relationship Id=\"rS0\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
               "Target=\"slides/slide1.xml\"/></R:Relationships>";
    }
    if (e.name == "ppt/presentation.xml") {
      e.content = "<x:presentation xmlns:x=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
               "xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><x:sldIdLst>"
               "<x:sldId id=\"256\" rel:id=\"rS0\"/></x:sldIdLst><x:sldSz cx=\"12192000\" cy=\"9144000\"/></x:presentation>";
    }
    e.content = utf16(e.content, true, true);
  }
  auto d = import_ok(package(whole));
  // 9144000 / 12700 = 720, chosen to differ from the fallback height of 540. The slide could also
  // be found by its part name, so finding it does not prove that the presentation part was read;
  // this height does.
  EXPECT_EQ(d.deck.height, 720);
  ASSERT_EQ(d.deck.slides.size(), 1u);
  ASSERT_EQ(d.deck.slides[0].objects.size(), 1u);
  EXPECT_EQ(std::get<sl::TextBox>(d.deck.slides[0].objects[0]).text, "1 < 2 & w\u00f6rld \U0001F600");

  // A part that stops parsing gives what came before, and says so; bytes
  // of no encoding are still refused.
  auto cut = import_ok(package(foreign({{"slide1.xml", plain.substr(0, plain.find("</p:txBody>"))}})));
  ASSERT_EQ(cut.deck.slides[0].objects.size(), 1u);
  EXPECT_EQ(cut.report.left_out.count("damaged part"), 1u);
  // The extra byte leaves an odd length, which cannot be whole UTF-16 units. That fails the import
  // as an Io error, unlike the cut part above, which still gives a deck.
  auto odd = sl::import_pptx_package(package(foreign({{"slide1.xml", utf16(plain, false, true) + "x"}})));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind, sl::PptxError::Kind::Io);
}

TEST(SlidesPptxReader, WhatADeckHoldsIsKeptAndTheRestNamed) {
  // An empty body leaves out the text body element altogether, which is not the same as a body
  // with no paragraphs. The nv_extra text is joined to a tag name and so needs its leading space.
  auto sp = [](const std::string& nv_extra, const std::string& sppr, const std::string& body, const std::string& nvpr = {}) {
    return fmt::format("<p:sp><p:nvSpPr><p:cNvPr id=\"4\" name=\"S\"/><p:cNvSpPr{}/><p:nvPr>{}</p:nvPr></p:nvSpPr>"
                       "<p:spPr>{}</p:spPr>{}</p:sp>",
                       nv_extra, nvpr, sppr, body.empty() ? "" : "<p:txBody><a:bodyPr/>" + body + "</p:txBody>");
  };
  const std::string box = xfrm(12700, 12700, 127000, 127000);
  const std::string solid = "<a:solidFill><a:srgbClr val=\"FFEE00\"/></a:solidFill>";
  const std::string para = "<a:p><a:r><a:t>x</a:t></a:r></a:p>";
  // This markup and the path below are compared as exact strings after import and searched for in
  // our own output, so they must survive character for character, empty child elements included.
  const std::string star = "<a:prstGeom prst=\"star5\"><a:avLst/></a:prstGeom>";
  const std::string path =
      "<a:custGeom><a:avLst/><a:gdLst/><a:ahLst/><a:cxnLst/><a:rect l=\"0\" t=\"0\" r=\"r\" b=\"b\"/><a:pathLst>"
      "<a:path w=\"10\" h=\"10\"><a:moveTo><a:pt x=\"0\" y=\"10\"/></a:moveTo><a:lnTo><a:pt x=\"5\" y=\"0\"/></a:lnTo>"
      "<a:close/></a:path></a:pathLst></a:custGeom>";
  const std::string shapes =
      // A text box with a background and an outline.
      sp(" txBox=\"1\"", box + "<a:prstGeom prst=\"rect\"/>" + solid + "<a:ln><a:solidFill><a:srgbClr val=\"000000\"/>"
                                                                       "</a:solidFill></a:ln>", para) +
      // Forms beside the five kinds, and a connector running up.
      sp("", box + star + solid, "") + sp("", box + path + solid, "") +
      "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"9\" name=\"L\"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr>" +
      xfrm(0, 0, 1270000, 635000, " flipV=\"1\"") +
      "<a:prstGeom prst=\"straightConnector1\"><a:avLst/></a:prstGeom><a:ln><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
      "<a:tailEnd type=\"triangle\"/></a:ln></p:spPr></p:cxnSp>" +
      // Bullets and a deeper level of their own; the master's bullets in
      // a body placeholder, unless turned off.
      sp("", box, "<a:p><a:pPr><a:buChar char=\"-\"/></a:pPr><a:r><a:t>b</a:t></a:r></a:p><a:p><a:pPr lvl=\"1\"/>"
                  "<a:r><a:t>c</a:t></a:r></a:p>") +
      sp("", box, para, "<p:ph idx=\"1\"/>") + sp("", box, "<a:p><a:pPr><a:buNone/></a:pPr><a:r><a:t>n</a:t></a:r></a:p>",
                                                 "<p:ph idx=\"1\"/>") +
      // A styled table with a merged cell, and one said to reach past it.
      "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"7\" name=\"Tb\"/><p:cNvGraphicFramePr/><p:nvPr/>"
      "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"127000\" cy=\"127000\"/></p:xfrm><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl><a:tblPr firstRow=\"1\">"
      "<a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId></a:tblPr><a:tblGrid><a:gridCol w=\"1\"/>"
      "<a:gridCol w=\"1\"/></a:tblGrid><a:tr h=\"1\"><a:tc gridSpan=\"2\"><a:txBody><a:bodyPr/>" + para +
      "</a:txBody></a:tc><a:tc hMerge=\"1\"/></a:tr><a:tr h=\"1\"><a:tc rowSpan=\"3\"/><a:tc><a:tcPr>" + solid +
      "</a:tcPr></a:tc></a:tr></a:tbl>"
      "</a:graphicData></a:graphic></p:graphicFrame>"
      // An area chart, which the deck's charts cannot draw.
      "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"8\" name=\"Ch\"/><p:cNvGraphicFramePr/><p:nvPr/>"
      "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"127000\" cy=\"127000\"/></p:xfrm><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"r2\"/></a:graphicData></a:graphic>"
      "</p:graphicFrame>";
  const std::string area =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea>"
      "<c:areaChart><c:ser><c:val><c:numLit><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>3</c:v></c:pt></c:numLit>"
      "</c:val></c:ser></c:areaChart></c:plotArea></c:chart></c:chartSpace>";
  // The bullet is set just in the master's body style. The body placeholders on the slide say
  // nothing of it themselves, so the reader must go through the layout to the master to know that
  // they have one.
  const std::string master = fmt::format(
      "<p:sldMaster {}><p:cSld><p:spTree/></p:cSld><p:txStyles><p:bodyStyle><a:lvl1pPr><a:buChar char=\"&#8226;\"/>"
      "</a:lvl1pPr></p:bodyStyle></p:txStyles></p:sldMaster>", kNs);
  const std::string layout = fmt::format("<p:sldLayout {}><p:cSld><p:spTree/></p:cSld></p:sldLayout>", kNs);
  const std::string hidden = fmt::format("<p:sld {} show=\"0\"><p:cSld><p:spTree/></p:cSld></p:sld>", kNs);
  const sl::Bytes file = package(foreign(
      {{"slide1.xml", slide_part(shapes)}, {"slide2.xml", hidden}},
      {{"ppt/slides/_rels/slide1.xml.rels",
        rels({{"r1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"r2", "chart", "../charts/chart1.xml"}})},
       {"ppt/charts/chart1.xml", area},
       {"ppt/slideLayouts/slideLayout1.xml", layout},
       {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels({{"r1", "slideMaster", "../slideMasters/slideMaster1.xml"}})},
       {"ppt/slideMasters/slideMaster1.xml", master}}));
  auto d = import_ok(file);
  ASSERT_EQ(d.deck.slides.size(), 2u);
  EXPECT_FALSE(d.deck.slides[0].hidden);
  EXPECT_TRUE(d.deck.slides[1].hidden);
  const auto& objs = d.deck.slides[0].objects;
  // Nothing is dropped: seven shapes, among them the connector, then the table and the chart, in
  // document order. The indices used below rely on that order.
  ASSERT_EQ(objs.size(), 9u);
  // The area chart loses its kind but not its data: the single literal value 3 is still there.
  EXPECT_EQ(std::get<sl::ChartObj>(objs[8]).chart.series.at(0).values, std::vector<double>{3});
  const auto& table = std::get<sl::TableObj>(objs[7]);
  // Cells are stored row by row, and the covered cell keeps its place as an empty string, so a two
  // by two table has four entries. The merge reads as row 0, column 0, one row high and two
  // columns wide. The cell that claims three rows starts in the last row, so it forms no merge.
  EXPECT_EQ(table.cells, (std::vector<std::string>{"x", "", "", ""}));
  EXPECT_EQ(table.merges, (std::vector<sl::CellMerge>{{0, 0, 1, 2}}));
  EXPECT_EQ(table.look, "<a:tblPr firstRow=\"1\"><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId></a:tblPr>");
  EXPECT_EQ(std::get<sl::TextBox>(objs[0]).fill, "#FFEE00");
  EXPECT_EQ(std::get<sl::ShapeObj>(objs[1]).geometry, star);
  EXPECT_EQ(std::get<sl::ShapeObj>(objs[2]).geometry, path);
  const auto& line = std::get<sl::ShapeObj>(objs[3]);
  EXPECT_EQ(line.geometry, "<a:prstGeom prst=\"straightConnector1\"><a:avLst/></a:prstGeom>");
  EXPECT_EQ(line.line, "#FF0000");
  // A connector has no fill, and its outline colour is read from the line properties. Of the two
  // flips just the vertical one is set in the markup, so a mix-up of the two would show here.
  EXPECT_EQ(line.fill, "");
  EXPECT_FALSE(line.flip_h);
  EXPECT_TRUE(line.flip_v);
  // The whole map is compared, so an unexpected entry fails as surely as a missing one. Bullets
  // count 2: one set on its paragraph and one inherited from the master. The placeholder with
  // buNone adds nothing. The merged cells entry is the row span that runs past the table, not the
  // good merge.
  EXPECT_EQ(d.report.left_out, (std::map<std::string, std::size_t>{{"bullets", 2},
                                                                  {"chart kind", 1},
                                                                  {"line ends", 1},
                                                                  {"list levels", 1},
                                                                  {"merged cells", 1},
                                                                  {"table cell formatting", 1},
                                                                  {"text box outline", 1}}));

  // Our own file of it: the same deck, nothing more to name, and the
  // forms, the flip and the hidden slide in its parts.
  auto bytes = sl::export_pptx(d.deck);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(slides_test::unparsable_parts(*bytes).empty());
  auto back = import_ok(*bytes);
  EXPECT_EQ(canonical(back.deck), canonical(d.deck));
  // What the first import could not hold is already gone from the deck, so our own file of it has
  // nothing left to report.
  EXPECT_TRUE(back.report.empty()) << back.report.summary();
  auto ar = office::archive::Archive::open(*bytes);
  ASSERT_TRUE(ar);
  const auto s1 = ar->read_text("ppt/slides/slide1.xml"), s2 = ar->read_text("ppt/slides/slide2.xml");
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(s2->find("<p:sld xmlns:a"), std::string::npos);
  EXPECT_NE(s2->find(" show=\"0\""), std::string::npos);
  // A slide that is not hidden must not carry the attribute, or the check on the second slide
  // would also pass for a writer that hides them all.
  EXPECT_EQ(s1->find(" show=\"0\""), std::string::npos);
  // These are plain text searches in the written slide, so the writer's attribute order, its
  // quotes and its use of full start tags for merged cells all matter here.
  for (const std::string& kept :
       {star, path, std::string("<a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId>"),
        std::string("<a:tc gridSpan=\"2\">"), std::string("<a:tc hMerge=\"1\">"), std::string("<p:cxnSp>"), std::string("<a:prstGeom prst=\"straightConnector1\">"),
        std::string(" flipV=\"1\"")})
    EXPECT_NE(s1->find(kept), std::string::npos) << kept;

  // A kept form that is not one DrawingML geometry element is never
  // written: the kind's preset goes in its place.
  for (const char* bad : {"<a:prstGeom prst=\"x\"/><p:sp/>", "<p:sp/>", "<a:prstGeom prst=\"&bogus;\"/>",
                          "<a:custGeom><x:y/></a:custGeom>", "<a:prstGeom prst='a\"/>"}) {
    sl::Deck deck = sl::blank_deck();
    sl::ShapeObj s;
    s.meta = sl::ObjectMeta::make("shp-1", "S", {0, 0, 10, 10});
    s.geometry = bad;
    deck.slides[0].objects.push_back(s);
    auto out = sl::export_pptx(deck);
    ASSERT_TRUE(out) << bad;
    EXPECT_TRUE(slides_test::unparsable_parts(*out).empty()) << bad;
    // The shape is taken by value because the imported deck is a temporary that is gone after this
    // statement; a reference into it would dangle.
    const auto shape = std::get<sl::ShapeObj>(import_ok(*out).deck.slides[0].objects.at(0));
    EXPECT_EQ(shape.kind, sl::ShapeKind::Rect) << bad;
  }
}
