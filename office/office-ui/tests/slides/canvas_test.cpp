// The slide objects' markup, and the slide canvas in the in-memory DOM: the
// wrapper of each object, the fit of the slide into its pane and the
// pointer's mapping onto the slide, the keys, in-place text editing, the
// guides, handles and rubber band, and a drag on a slide of 200 objects
// touching only what moved.
#include <cmath>
#include <map>

#include "office_ui/numbers.hpp"
#include "slides_kit.hpp"

namespace slides_test {
namespace {

// The id, name and 100 by 50 box are fixed, since the markup compared below holds the content
// alone and not the object's place. The fill stays at its default.
sl::TextBox text_box(std::string text, float size, bool bold, sl::TextAlign align, std::string color) {
  sl::TextBox t;
  t.meta = sl::ObjectMeta::make("tb-9", "T", {0, 0, 100, 50});
  t.text = std::move(text);
  t.font_size = size;
  t.bold = bold;
  t.align = align;
  t.color = std::move(color);
  return t;
}

// The bytes are moved into a shared constant buffer, which is how an image object holds them.
sl::ImageObj image(std::string mime, sl::Bytes bytes, std::string alt) {
  return sl::ImageObj{sl::ObjectMeta::make("obj-1", "P", {0, 0, 10, 10}), std::move(mime),
                      std::make_shared<const sl::Bytes>(std::move(bytes)), std::move(alt)};
}

// Renders one object inside a marker div and gives the markup within it. The expected strings
// below therefore start at the object's own element, without the div.
std::string rendered(const sl::SlideObject& o) {
  TestApp app(h("div").attr("id", "r").child(os::render_object(o)));
  app.start();
  return app.dom().serialize(app.find_one("//div[@id='r']"));
}

TEST(SlideObjects, EachKindRendersItsContent) {
  // The rounded shape has no text and must render no span. The arrow's text holds a line break,
  // which must survive into the markup.
  sl::ShapeObj rounded{sl::ObjectMeta::make("shp-1", "S", {}), "#E7F3EC", "#1976d2", "", sl::ShapeKind::RoundedRect, "", false, false};
  sl::ShapeObj arrow{sl::ObjectMeta::make("shp-2", "S", {}), "#fff", "#000", "Go\nnow", sl::ShapeKind::ArrowRight, "", false, false};
  // With zero columns there is no row length to divide the cells by, so the table must come out
  // empty although it has two cells.
  sl::TableObj none{sl::ObjectMeta::make("tbl-1", "T", {}), {"a", "b"}, 0, {}, {}};
  // Five cells in two columns leave the last row one cell short.
  sl::TableObj five{sl::ObjectMeta::make("tbl-2", "T", {}), {"h1", "h2", "a", "b", "c"}, 2, {}, {}};
  const struct {
    const char* what;
    sl::SlideObject object;
    std::string markup;
  } cases[] = {
      {"bold centred text", text_box("Hello", 18.5f, true, sl::TextAlign::Center, "#333333"),
       "<div class=\"h-full w-full whitespace-pre-wrap break-words p-1\" style=\"font-size: 18.5px; color: "
       "#333333; text-align: center; font-weight: 700; font-family: Calibri, Segoe UI, sans-serif;\">Hello</div>"},
      {"markup in a text stays text", text_box("<b>x</b>", 28, false, sl::TextAlign::Right, "#000000"),
       "<div class=\"h-full w-full whitespace-pre-wrap break-words p-1\" style=\"font-size: 28px; color: "
       "#000000; text-align: right; font-weight: 400; font-family: Calibri, Segoe UI, sans-serif;\">&lt;b&gt;x&lt;/b&gt;"
       "</div>"},
      {"empty rounded shape", rounded,
       "<div class=\"flex h-full w-full items-center justify-center text-center text-sm font-semibold\" "
       "style=\"background: #E7F3EC; border: 2px solid #1976d2; border-radius: 12px; clip-path: none; color: "
       "#1a1a1a;\"></div>"},
      {"arrow with text", arrow,
       "<div class=\"flex h-full w-full items-center justify-center text-center text-sm font-semibold\" "
       "style=\"background: #fff; border: 2px solid #000; border-radius: 0; clip-path: polygon(0 20%, 60% 20%, 60% 0%, "
       "100% 50%, 60% 100%, 60% 80%, 0 80%); color: #1a1a1a;\"><span class=\"whitespace-pre-wrap px-2\">Go\nnow</span>"
       "</div>"},
      {"a PDF is no picture", image("application/pdf", {1, 2, 3}, "Doc"),
       "<div class=\"flex h-full w-full items-center justify-center text-xs\" style=\"background: "
       "var(--of-header-bg); color: var(--of-muted);\">Doc</div>"},
      {"no bytes", image("image/png", {}, "Empty"),
       "<div class=\"flex h-full w-full items-center justify-center text-xs\" style=\"background: "
       "var(--of-header-bg); color: var(--of-muted);\">Empty</div>"},
      {"the type compares case-sensitively", image("Image/png", {1}, "Caps"),
       "<div class=\"flex h-full w-full items-center justify-center text-xs\" style=\"background: "
       "var(--of-header-bg); color: var(--of-muted);\">Caps</div>"},
      {"one byte over", image("image/png", {0x89, 0x50, 0x4E, 0x47}, "P"),
       "<img class=\"h-full w-full object-contain\" src=\"data:image/png;base64,iVBORw==\" alt=\"P\">"
       "</img>"},
      {"two bytes over", image("image/gif", {1, 2, 3, 4, 5}, "G"),
       "<img class=\"h-full w-full object-contain\" src=\"data:image/gif;base64,AQIDBAU=\" alt=\"G\">"
       "</img>"},
      {"no columns", none, "<table class=\"h-full w-full border-collapse text-xs\"></table>"},
  };
  // The two picture cases cover both base64 paddings: 4 bytes are one group of 3 plus 1 and end in
  // "==", 5 bytes are 3 plus 2 and end in "=".
  for (const auto& c : cases) EXPECT_EQ(rendered(c.object), c.markup) << c.what;

  TestApp app(h("div").attr("id", "r").child(os::render_object(five)));
  app.start();
  // Five cells by two columns round up to three rows. The count is asserted because the lookups
  // below need the third row.
  ASSERT_EQ(app.find("//tr").size(), 3u);
  EXPECT_EQ(app.find("//tr[3]/td").size(), 2u);
  // The third row holds the fifth cell, "c", and is filled up with an empty one, so each row has
  // the full number of columns.
  EXPECT_EQ(app.text("//tr[3]/td[1]"), "c");
  EXPECT_EQ(app.text("//tr[3]/td[2]"), "");
  // The first row is styled as a header, and the rows after it carry the border colour alone.
  EXPECT_EQ(attr(app, "//tr[1]/td[1]", "style"),
            "border-color: var(--of-grid-line); background: var(--of-accent-soft); font-weight: 600;");
  EXPECT_EQ(attr(app, "//tr[2]/td[1]", "style"), "border-color: var(--of-grid-line);");

  // Merged cells: one cell at the top left of each, spanning it; one that
  // reaches past the table is not drawn as a merge.
  sl::TableObj merged{sl::ObjectMeta::make("tbl-3", "T", {}), {"wide", "", "z", "tall", "p", "q", "", "r", "s"}, 3,
                      {{0, 0, 1, 2}, {1, 0, 2, 1}, {1, 2, 5, 1}}, {}};
  TestApp joined(h("div").attr("id", "r").child(os::render_object(merged)));
  joined.start();
  // A merge is row, column, rows, columns, counted from 0. The first covers "wide" and the blank
  // beside it, the second "tall" and the blank under it. Each hides one cell, so 9 - 2 = 7 remain.
  // The third would need rows 1 to 5 of a three-row table and is ignored.
  EXPECT_EQ(joined.find("//td").size(), 7u);
  EXPECT_EQ(attr(joined, "//tr[1]/td[1]", "colspan"), "2");
  // The covered cell is left out of the markup, so "z" from the third column is the second td of
  // its row.
  EXPECT_EQ(joined.text("//tr[1]/td[2]"), "z");
  EXPECT_EQ(attr(joined, "//tr[2]/td[1]", "rowspan"), "2");
  // The first column of this row is covered by "tall" from above, so its first td is "r".
  EXPECT_EQ(joined.text("//tr[3]/td[1]"), "r");
  EXPECT_EQ(joined.find("//td[@rowspan='5']").size(), 0u);

  sl::ChartObj chart{sl::ObjectMeta::make("cht-1", "C", {}), office::chart::model::ChartModel::sample_column("Q")};
  TestApp charted(h("div").attr("id", "r").child(os::render_object(chart)));
  charted.start();
  // The chart renders as a single root element with its own view box, and the percentage width
  // lets it fill whatever box the object has.
  EXPECT_EQ(charted.find("//div[@id='r']/*").size(), 1u);
  EXPECT_EQ(attr(charted, "//div[@id='r']/*[1]", "viewBox"), "0 0 100 100");
  EXPECT_EQ(attr(charted, "//div[@id='r']/*[1]", "width"), "100%");
}

TEST(SlideCanvas, FitFigures) {
  // The smaller quotient wins so that the whole slide fits: 800 / 960 is about 0.833 and 500 / 540
  // about 0.926. Equality is exact, so the division must be done in float.
  EXPECT_EQ(os::fit_scale(800, 500, 960, 540, 100), 800.0f / 960.0f);
  // The scale's text form, as it is written into the layer's transform in the tests below.
  EXPECT_EQ(office_ui::numbers::shortest_f32(os::fit_scale(800, 500, 960, 540, 100)), "0.8333333");
  // The extents lose 24 px each: 1000 / 960 is about 1.0417 and 616 / 540 about 1.1407, so the
  // width decides.
  EXPECT_EQ(office_ui::numbers::shortest_f32(os::fit_scale(os::available_extent(1024), os::available_extent(640), 960, 540, 100)),
            "1.0416666");
  EXPECT_EQ(os::fit_scale(960, 540, 960, 540, 125), 1.25f);
  // The floor applies before the zoom; quotients that are no number.
  EXPECT_EQ(os::fit_scale(80, 80, 960, 540, 100), 80.0f / 960.0f);
  // 1 / 960 is raised to the floor of 0.05, and the zoom of 50 percent then halves that to 0.025.
  // A floor applied last would give 0.05.
  EXPECT_EQ(os::fit_scale(1, 1, 960, 540, 50), 0.025f);
  // Dividing by a slide size of zero gives infinity, which must end at the floor and not reach the
  // style as an endless scale.
  EXPECT_EQ(os::fit_scale(800, 500, 0, 0, 100), 0.05f);
  // The quotient that is not a number is passed over, and the height alone decides.
  EXPECT_EQ(os::fit_scale(800, 500, NAN, 540, 100), 500.0f / 540.0f);
  // 10 - 24 is negative, so the least extent of 80 applies. The next line expects the same for a
  // size that is not a number.
  EXPECT_EQ(os::available_extent(10), 80.0f);
  EXPECT_EQ(os::available_extent(NAN), 80.0f);
  EXPECT_EQ(os::available_extent(984), 960.0f);
  // The stage's origin is taken off first, then the offset is scaled by slide size over stage
  // size: (612 - 12) * 960 / 1200 = 480 and (377.5 - 40) * 540 / 675 = 270. The zero width and
  // height in the rectangle play no part.
  const sl::Point p = os::stage_to_slide(612, 377.5, {12, 40, 0, 0}, 1200, 675, 960, 540);
  EXPECT_EQ(p, (sl::Point{480, 270}));
  // A zero-sized stage divides by one.
  EXPECT_EQ(os::stage_to_slide(5, 5, {0, 0, 0, 0}, 0, 0, 10, 10), (sl::Point{50, 50}));
}

TEST(SlideCanvas, WrapsEachObjectAndFitsBeforeAndAfterMeasuring) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  // Before the pane's answer: 800 x 500.
  EXPECT_EQ(attr(*app, kStage, "style"), "width: 800px; height: 450px; background: #FFFFFF;");
  EXPECT_EQ(attr(*app, kStage, "tabindex"), "0");
  // The layer keeps the slide's own 960 by 540 units and is scaled as a whole. The objects inside
  // can therefore be placed in slide units, whatever the zoom.
  EXPECT_EQ(attr(*app, kLayer, "style"), "width: 960px; height: 540px; transform: scale(0.8333333);");
  EXPECT_EQ(attr(*app, kPane, "style"), "background: var(--of-desk);");
  // Object wrappers are told from the guides by how the class starts: a guide's class begins with
  // its sd-guide name and has "absolute" after it.
  ASSERT_EQ(app->find(kLayer + "/div[starts-with(@class,'absolute')]").size(), 3u);
  EXPECT_EQ(attr(*app, wrapper(1), "style"), "left: 80px; top: 160px; width: 800px; height: 72px; transform: rotate(0deg);");
  // The trailing space is where an entrance class goes. This object has none; slide 2 below shows
  // one filled in.
  EXPECT_EQ(attr(*app, wrapper(1), "class"), "absolute ");
  EXPECT_EQ(app->text(wrapper(1)), "Lumen Workspace");
  // Guides while snapping is on, beneath the objects.
  EXPECT_EQ(app->find(kLayer + "/div[contains(@class,'sd-guide-v')]").size(), 3u);
  // Half of the slide's height: 540 / 2 = 270.
  EXPECT_EQ(attr(*app, kLayer + "/div[contains(@class,'sd-guide-h')][1]", "style"),
            "top: 270px; background: rgba(33,115,70,0.35);");
  // A guide is the layer's first child, so it comes before the objects and they are painted over
  // it.
  EXPECT_EQ(attr(*app, kLayer + "/div[1]", "class"), "sd-guide-v absolute top-0 bottom-0 w-px");

  // The pane measures 1024 x 640.
  app->elements().set(app->find_one(kPane), {{0, 0, 1024, 640}, {}, {}});
  // The canvas measures the pane when the resize arrives, so the new rectangle has to be set
  // before the event is sent.
  app->dispatch(kPane, "resize", ui_runtime::ResizeData{});
  EXPECT_EQ(attr(*app, kLayer, "style"), "width: 960px; height: 540px; transform: scale(1.0416666);");

  // Slide 2: rotation, a Fly In entrance; snapping off drops the guides.
  slot->editor->with_mut([](sl::SlideEditor& e) {
    // The slide must be selected first, because slide() below gives the current one.
    e.select_slide(1);
    sl::meta_of(e.slide()->objects[0]).rotation = 12.5f;
    e.snap_enabled = false;
  });
  // The change was made on the editor directly and not through an event, so the pending renders
  // have to run before the DOM is read.
  app->settle();
  EXPECT_EQ(attr(*app, wrapper(1), "style"), "left: 48px; top: 28px; width: 864px; height: 56px; transform: rotate(12.5deg);");
  EXPECT_EQ(attr(*app, wrapper(3), "class"), "absolute sd-anim-flyin");
  EXPECT_TRUE(app->find(kLayer + "/div[contains(@class,'sd-guide')]").empty());
}

TEST(SlideCanvas, APressMapsOntoTheSlideAfterZoomAndMove) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  // Both nodes are looked up once and kept, so this test also relies on the stage staying the same
  // node through the zoom.
  const auto pane = app->find_one(kPane), stage = app->find_one(kStage);
  app->elements().set(pane, {{0, 0, 984, 564}, {}, {}});
  app->elements().set(stage, {{12, 12, 960, 540}, {}, {}});
  // 984 - 24 = 960 and 564 - 24 = 540, so the scale is exactly 1. The stage's origin of 12, 12 is
  // what centring leaves on each side.
  app->dispatch(kPane, "resize", ui_runtime::ResizeData{});
  EXPECT_EQ(attr(*app, kStage, "style"), "width: 960px; height: 540px; background: #FFFFFF;");
  // Zoom 125: the pane centres a larger stage, whose new origin the canvas
  // reads again.
  app->elements().set(stage, {{-108, -55.5, 1200, 675}, {}, {}});
  // 960 * 1.25 = 1200 and 540 * 1.25 = 675. Centred in the pane, the stage starts at (984 - 1200)
  // / 2 = -108 and (564 - 675) / 2 = -55.5. The geometry is set before the zoom, so the canvas
  // finds the new origin when it reads again.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.zoom = 125; });
  app->settle();
  EXPECT_EQ(attr(*app, kStage, "style"), "width: 1200px; height: 675px; background: #FFFFFF;");
  // A press at the middle of the enlarged stage: 600 / 1.25 = 480 and 337.5 / 1.25 = 270. With the
  // old origin of 12, 12 the point would come out wrong.
  app->dispatch(kStage, "mousedown", mouse(-108 + 600, -55.5 + 337.5));
  // Points into the editor's live pointer state, so it is read before the next event replaces that
  // state.
  const auto* mv = std::get_if<sl::pointer::Move>(&slot->editor->peek().pointer);
  ASSERT_NE(mv, nullptr);
  EXPECT_EQ(mv->last, (sl::Point{480, 270}));
  // The point lies in tb-2, which spans 120 to 840 across and 250 to 298 down.
  EXPECT_EQ(slot->editor->peek().selection, (std::vector<std::string>{"tb-2"}));
  // Moves follow (offset / scale); the release ends the gesture.
  app->dispatch(kStage, "mousemove", mouse(-108 + 600 + 25, -55.5 + 337.5 + 12.5));
  // 25 / 1.25 = 20 and 12.5 / 1.25 = 10, which takes the box from 120, 250 to 140, 260.
  EXPECT_EQ(attr(*app, wrapper(2), "style"), "left: 140px; top: 260px; width: 720px; height: 48px; transform: rotate(0deg);");
  // The release ends the gesture where the button was let go: a move the
  // view merged into it still counts (another 25 px, 20 slide units).
  app->dispatch(kStage, "mouseup", mouse(-108 + 600 + 50, -55.5 + 337.5 + 12.5));
  EXPECT_TRUE(std::holds_alternative<sl::pointer::Idle>(slot->editor->peek().pointer));
  // Measured from the press, 50 / 1.25 = 40 units, so 120 becomes 160. Without the release's own
  // position the box would have stayed at 140.
  EXPECT_EQ(attr(*app, wrapper(2), "style"), "left: 160px; top: 260px; width: 720px; height: 48px; transform: rotate(0deg);");
  // Leaving the stage mid-drag ends the drag too.
  app->dispatch(kStage, "mousedown", mouse(-108 + 600, -55.5 + 337.5));
  // The drag has to end here because a release outside the stage would not reach it, and the
  // object would go on following the pointer.
  app->dispatch(kStage, "mouseleave", mouse(0, 0));
  EXPECT_TRUE(std::holds_alternative<sl::pointer::Idle>(slot->editor->peek().pointer));
}

TEST(SlideCanvas, HandlesMarqueeAndNoSlides) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  // The order is deliberate: tb-1 comes first on the slide, but tb-2 comes first in the selection.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.selection = {"tb-2", "tb-1"}; });
  app->settle();
  // Only the first selected object gets the frame.
  EXPECT_EQ(app->find(kLayer + "//div[@data-handle]").size(), 8u);
  // The frame has tb-2's box, so "first" means the order of the selection and not that of the
  // slide.
  EXPECT_EQ(attr(*app, kLayer + "/div[contains(@style,'outline: 2px')]", "style"),
            "left: 120px; top: 250px; width: 720px; height: 48px; transform: rotate(0deg); transform-origin: center "
            "center; outline: 2px solid var(--of-selection-border); outline-offset: 0;");
  // Handles are placed within the frame: its corner at 720, 48 less 4 each way gives 716, 44.
  EXPECT_EQ(attr(*app, kLayer + "//div[@data-handle='Se']", "style"),
            "left: 716px; top: 44px; border-color: var(--of-selection-border); cursor: nwse-resize;");
  // The rotate handle is a child of the layer and so uses slide units. Its left edge is 5 short of
  // the box's centre, 120 + 720 / 2 = 480, and its top is 29 above the box's top of 250.
  EXPECT_EQ(attr(*app, kLayer + "/div[@title='Rotate']", "style"),
            "left: 475px; top: 221px; border-color: var(--of-selection-border); cursor: grab;");
  // A rubber band dragged up and left: the same box as the other way.
  slot->editor->with_mut([](sl::SlideEditor& e) {
    // The selection is emptied so that the check for handles below is about the rubber band alone.
    e.selection.clear();
    e.pointer = sl::pointer::Marquee{{300, 120}, {20, 10}};
  });
  app->settle();
  // The smaller coordinates give the corner, 20 and 10, and the differences the size: 300 - 20 =
  // 280 and 120 - 10 = 110. Without the ordering the width and height would be negative, which CSS
  // drops.
  EXPECT_EQ(attr(*app, kLayer + "/div[contains(@style,'dashed')]", "style"),
            "left: 20px; top: 10px; width: 280px; height: 110px; border: 1px dashed var(--of-accent); background: "
            "var(--of-selection);");
  EXPECT_TRUE(app->find(kLayer + "//div[@data-handle]").empty());
  // A selected id that is not on the slide shows no frame.
  slot->editor->with_mut([](sl::SlideEditor& e) {
    e.pointer = sl::pointer::Idle{};
    e.selection = {"tb-99"};
  });
  app->settle();
  EXPECT_TRUE(app->find(kLayer + "//div[@data-handle]").empty());

  // An index past the deck's end stands for having no slide to show: the stage must go and the
  // message take its place.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.current_slide = 9; });
  app->settle();
  EXPECT_TRUE(app->find(kStage).empty());
  EXPECT_EQ(app->text("//div[@id='canvas']/div"), "No slides");
  EXPECT_EQ(attr(*app, "//div[@id='canvas']/div", "class"), "flex flex-1 items-center justify-center text-sm");
}

// The stage's keys, each on a fresh sample deck with the title of slide 1
// selected and one notes edit to undo: what the editor shows after the key,
// and whether its default was prevented.
TEST(SlideCanvas, KeyTable) {
  using Check = std::function<void(const sl::SlideEditor&, const Slot&)>;
  // The title starts at x 80, y 160 and an arrow moves it by 8. This reads whichever object is
  // first, so the cases that remove the title count objects instead.
  const auto title = [](const sl::SlideEditor& e) { return sl::meta_of(e.deck.slides[0].objects[0]).rect; };
  const auto objects = [](const sl::SlideEditor& e) { return e.deck.slides[0].objects.size(); };
  const struct {
    const char* what;
    ui_runtime::KeyboardData key;
    // Undoes the notes edit before the key is sent, since redo needs something on its stack.
    bool undo_first;
    // The value dispatch must return: true when the handler prevented the key's default action.
    bool prevented;
    Check check;
  } cases[] = {
      {"ArrowLeft", chord("ArrowLeft", false), false, true, [&](auto& e, auto&) { EXPECT_EQ(title(e).x, 72); }},
      {"ArrowRight", chord("ArrowRight", false), false, true, [&](auto& e, auto&) { EXPECT_EQ(title(e).x, 88); }},
      {"ArrowUp", chord("ArrowUp", false), false, true, [&](auto& e, auto&) { EXPECT_EQ(title(e).y, 152); }},
      {"ArrowDown", chord("ArrowDown", false), false, true, [&](auto& e, auto&) { EXPECT_EQ(title(e).y, 168); }},
      {"Delete", chord("Delete", false), false, true, [&](auto& e, auto&) { EXPECT_EQ(objects(e), 2u); }},
      {"Backspace", chord("Backspace", false), false, true, [&](auto& e, auto&) { EXPECT_EQ(objects(e), 2u); }},
      {"Ctrl+C", chord("c", true), false, true, [&](auto& e, auto&) {
         // Copying fills the clipboard and leaves the slide's three objects in place.
         EXPECT_TRUE(e.clipboard.has_value());
         EXPECT_EQ(objects(e), 3u);
       }},
      {"Ctrl+X", chord("x", true), false, true, [&](auto& e, auto&) {
         // Cutting fills the clipboard too, but leaves two objects.
         EXPECT_TRUE(e.clipboard.has_value());
         EXPECT_EQ(objects(e), 2u);
       }},
      {"Ctrl+V with nothing copied", chord("v", true), false, true, [&](auto& e, auto&) { EXPECT_EQ(objects(e), 3u); }},
      {"Ctrl+Z", chord("z", true), false, true, [](auto& e, auto&) { EXPECT_EQ(e.deck.slides[0].notes, "Welcome the room. Keep title brief."); }},
      {"Ctrl+Shift+Z is undo", chord("Z", true, true), false, true, [](auto& e, auto&) { EXPECT_EQ(e.redo_stack.size(), 1u); }},
      {"Meta+Z", chord("z", false, false, true), false, true, [](auto& e, auto&) { EXPECT_EQ(e.redo_stack.size(), 1u); }},
      {"Ctrl+Y", chord("y", true), true, true, [](auto& e, auto&) { EXPECT_EQ(e.deck.slides[0].notes, "edited"); }},
      {"Ctrl+B", chord("b", true), false, true, [](auto& e, auto&) { EXPECT_FALSE(std::get<sl::TextBox>(e.deck.slides[0].objects[0]).bold); }},
      {"Ctrl+S", chord("s", true), false, true, [](auto&, auto& s) { EXPECT_EQ(s.save_requests, 1); }},
      {"Ctrl+A is swallowed", chord("a", true), false, true, [&](auto& e, auto& s) {
         // Preventing the default is all that happens: the title has not moved, no object came or
         // went, and no save was asked for.
         EXPECT_EQ(title(e).x, 80);
         EXPECT_EQ(objects(e), 3u);
         EXPECT_EQ(s.save_requests, 0);
       }},
      {"q is left alone", chord("q", false), false, false, [&](auto& e, auto&) { EXPECT_EQ(objects(e), 3u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new slot and app for each case, so that no key sees the clipboard, undo stack or selection
    // of the case before.
    auto slot = std::make_shared<Slot>();
    auto app = harness(slot);
    slot->editor->with_mut([&](sl::SlideEditor& e) {
      // The order matters: the edit gives undo its one step, the optional undo turns that into a
      // redo step, and the selection is set last so that it holds whatever the undo did.
      e.set_notes("edited");
      if (c.undo_first) e.undo();
      e.selection = {"tb-1"};
    });
    app->settle();
    // The key goes to the stage, where the canvas listens, and the editor is checked straight
    // after.
    EXPECT_EQ(app->dispatch(kStage, "keydown", c.key), c.prevented);
    c.check(slot->editor->peek(), *slot);
  }
}

TEST(SlideCanvas, TextIsEditedInPlace) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  // A double click on the title (slide point 480, 190 at scale 0.8333333).
  app->dispatch(kStage, "dblclick", mouse(400, 158.33333));
  // Asserted, because the checks that follow need the text area which exists during a text edit.
  ASSERT_TRUE(std::holds_alternative<sl::pointer::TextEdit>(slot->editor->peek().pointer));
  const std::string area = wrapper(1) + "/textarea";
  EXPECT_EQ(attr(*app, area, "class"), "h-full w-full resize-none border-0 bg-transparent p-1 outline-none");
  // The font size is the box's own 48 and is not multiplied by the scale, since the layer's
  // transform already shrinks the text area with everything else.
  EXPECT_EQ(attr(*app, area, "style"), "font-size: 48px; color: #1A1A1A; font-weight: 700; text-align: center;");
  EXPECT_EQ(prop(*app, area, "value"), "Lumen Workspace");
  // Starting the edit also switches the inspector's tab.
  EXPECT_EQ(slot->editor->peek().inspector_tab, 1);
  // Typing updates the box live; a press inside starts no gesture.
  app->input(area, "Lumen");
  // The text is in the deck after the input event, before the edit has ended.
  EXPECT_EQ(std::get<sl::TextBox>(slot->editor->peek().deck.slides[0].objects[0]).text, "Lumen");
  // Without special care a press in the text area would reach the stage as well and replace the
  // text edit with a move.
  app->dispatch(area, "mousedown", mouse(10, 10));
  EXPECT_TRUE(std::holds_alternative<sl::pointer::TextEdit>(slot->editor->peek().pointer));
  // Backspace edits the text, not the slide; arrows still move the box.
  EXPECT_FALSE(app->dispatch(area, "keydown", chord("Backspace", false)));
  // A handler that treated this as the stage's Backspace would have deleted the selected title,
  // leaving two objects.
  EXPECT_EQ(slot->editor->peek().deck.slides[0].objects.size(), 3u);
  EXPECT_TRUE(app->dispatch(area, "keydown", chord("ArrowRight", false)));
  EXPECT_EQ(sl::meta_of(slot->editor->peek().deck.slides[0].objects[0]).rect.x, 88);
  // Ctrl+Z reaches the editor's undo, not the text area's.
  EXPECT_TRUE(app->dispatch(area, "keydown", chord("z", true)));
  // The undo takes back the arrow's move, from 88 to 80. Its default is prevented, so the browser
  // does not undo typing in the text area as well.
  EXPECT_EQ(sl::meta_of(slot->editor->peek().deck.slides[0].objects[0]).rect.x, 80);
  // Escape is sent to the text area, which is still there: neither the arrow nor the undo ended
  // the edit.
  app->dispatch(area, "keydown", chord("Escape", false));
  EXPECT_TRUE(app->find(area).empty());
  // Escape keeps what was typed and does not bring back the old text.
  EXPECT_EQ(app->text(wrapper(1)), "Lumen");
  // The text area losing the focus ends the edit too.
  app->dispatch(kStage, "dblclick", mouse(400, 158.33333));
  // The path is searched again, since the earlier text area was removed. This also makes sure
  // there is one to take the blur.
  ASSERT_FALSE(app->find(area).empty());
  app->dispatch(area, "blur", ui_runtime::FocusData{}, false);
  EXPECT_TRUE(app->find(area).empty());
}

// A move of a drag among 200 objects re-renders one object and the frame.
TEST(SlideCanvas, ADragAmong200ObjectsTouchesOnlyTheMovedOne) {
  auto slot = std::make_shared<Slot>();
  // Set before the harness is built, so that the canvas starts with this deck instead of the
  // sample.
  slot->make = [] {
    sl::Deck d = sl::blank_deck();
    for (int i = 0; i < 200; ++i) {
      // Twenty columns and ten rows of 40 by 40 boxes, 46 and 52 apart. They do not overlap, so a
      // press hits a single box, and the last one ends at 914, 508, inside the 960 by 540 slide.
      d.slides[0].objects.push_back(sl::TextBox{
          sl::ObjectMeta::make("tb-" + std::to_string(i + 1), "T",
                               {static_cast<float>((i % 20) * 46), static_cast<float>((i / 20) * 52), 40, 40}),
          "Box " + std::to_string(i), "#333333", 12, false, sl::TextAlign::Left, ""});
    }
    return sl::SlideEditor(std::move(d));
  };
  auto app = harness(slot);
  // Slide point 20, 20 at the unmeasured pane's scale, the middle of the first box.
  app->dispatch(kStage, "mousedown", mouse(20 * 0.8333333, 20 * 0.8333333));
  // This first move is left out of the count, so that the renders caused by the press, the
  // selection and the start of the drag do not blur the figures for an ordinary move.
  app->dispatch(kStage, "mousemove", mouse(30, 30));
  const auto objects = app->renders("CanvasObject");
  const auto frames = app->renders("ObjectHandles");
  // Keyed by node id. The style is added by hand because serialize gives what is inside a node,
  // and a wrapper's position is in its own style.
  std::map<std::uint64_t, std::string> before;
  for (auto id : app->find(kLayer + "/div[starts-with(@class,'absolute')]"))
    before[id] = *app->dom().attribute(id, "style") + app->dom().serialize(id);
  app->dispatch(kStage, "mousemove", mouse(45, 40));
  // One render among 200 objects: an object that did not change must not render again, or a drag
  // would slow down with the size of the slide.
  EXPECT_EQ(app->renders("CanvasObject"), objects + 1);
  EXPECT_EQ(app->renders("ObjectHandles"), frames + 1);
  std::size_t changed_wrappers = 0;
  for (auto id : app->find(kLayer + "/div[starts-with(@class,'absolute')]")) {
    // An id not seen before finds an empty string and counts as changed, so wrappers that were
    // rebuilt rather than kept would fail the check too.
    if (before[id] != *app->dom().attribute(id, "style") + app->dom().serialize(id)) ++changed_wrappers;
  }
  EXPECT_EQ(changed_wrappers, 1u);
}

}  // namespace
}  // namespace slides_test

namespace slides_test {
namespace {

// What other programs' decks can bring: markup in texts and names, colours
// and picture types of any kind, a table of 10 000 cells, 5 000 objects,
// sizes that are no number or zero. All of it shows as text, no picture
// shows but from our own data URL, and the canvas keeps answering.
TEST(SlideCanvas, OtherProgramsDecksStayUsable) {
  auto slot = std::make_shared<Slot>();
  slot->make = [] {
    sl::Deck d = sl::blank_deck();
    // Refers into the deck's list of slides. Adding the second slide below may move that list, so
    // the reference is not used after that point.
    sl::Slide& s = d.slides[0];
    // The name and the text carry markup, the width and font size are not numbers, the height is
    // zero, and the fill tries to add a second style property.
    s.objects.push_back(sl::TextBox{sl::ObjectMeta::make("tb-1", "<img src=x onerror=alert(1)>", {10, 10, NAN, 0}),
                                    "<script>alert(1)</script>", "#FF0000", NAN, true, sl::TextAlign::Right, "red; background-image: url(http://127.0.0.1/x)"});
    s.objects.push_back(sl::ImageObj{sl::ObjectMeta::make("obj-2", "P", {0, 0, 50, 50}), "text/html",
                                     std::make_shared<const sl::Bytes>(sl::Bytes{'<', 'b', '>'}), "<b>alt</b>"});
    s.objects.push_back(sl::ImageObj{sl::ObjectMeta::make("obj-3", "P", {0, 0, 50, 50}), "image/svg+xml",
                                     std::make_shared<const sl::Bytes>(sl::Bytes{'<', 's', 'v', 'g', '/', '>'}), "svg"});
    // No cells yet, and 100 columns: the 10 000 cells added next make 100 rows.
    sl::TableObj big{sl::ObjectMeta::make("tbl-4", "T", {0, 0, 900, 500}), {}, 100, {}, {}};
    // Each text starts with a td tag, so a text taken for markup would raise the number of cells
    // counted below.
    for (int i = 0; i < 10'000; ++i) big.cells.push_back("<td>" + std::to_string(i));
    s.objects.push_back(std::move(big));
    // The ids run from shp-10 upwards and so stay clear of those above. The remainders keep the
    // positions within 900 by 500.
    for (int i = 0; i < 5'000; ++i) {
      s.objects.push_back(sl::ShapeObj{sl::ObjectMeta::make("shp-" + std::to_string(i + 10), "S",
                                                            {static_cast<float>(i % 900), static_cast<float>(i % 500), 5, 5}),
                                       "#123456", "#654321", "", sl::ShapeKind::Ellipse, "", false, false});
    }
    // A second slide, so that there is another card to click at the end.
    d.slides.push_back(sl::Slide{});
    d.slides[1].id = "slide-2";
    // A zero width and a height that is not a number would make the fit divide by them. The
    // stage's style is checked for this below.
    d.width = 0;
    d.height = NAN;
    return sl::SlideEditor(std::move(d));
  };
  auto app = harness(slot);
  EXPECT_TRUE(app->find("//script").empty());
  // The tag is shown to the reader as text, while the check above finds no script element in the
  // tree.
  EXPECT_EQ(app->text(wrapper(1)), "<script>alert(1)</script>");
  // A fill that is no colour never reaches the style.
  EXPECT_EQ(attr(*app, wrapper(1) + "/div", "style").find("url("), std::string::npos) << attr(*app, wrapper(1) + "/div", "style");
  // No picture but the SVG one, from its data URL.
  ASSERT_EQ(app->find(kStage + "//img").size(), 1u);
  // The picture that remains is the SVG. It is shown through an img element from a data URL, so
  // its source is not part of the page's own tree.
  EXPECT_TRUE(attr(*app, kStage + "//img", "src").starts_with("data:image/svg+xml;base64,"));
  // A type that is no picture falls back to the alternative text, and its markup too is shown as
  // text.
  EXPECT_EQ(app->text(wrapper(2)), "<b>alt</b>");
  EXPECT_EQ(app->find(kStage + "//td").size(), 10'000u);
  // The text box, two images and the table, plus 5000 shapes: 5004 wrappers.
  EXPECT_EQ(app->find(kLayer + "/div[starts-with(@class,'absolute')]").size(), 5'004u);
  // The stage has a size, and the pointer and keys still work.
  EXPECT_EQ(attr(*app, kStage, "style").find("inf"), std::string::npos) << attr(*app, kStage, "style");
  // A whole gesture, from press to release, so that no drag is left open when the key is tried.
  app->dispatch(kStage, "mousedown", mouse(1, 1));
  app->dispatch(kStage, "mousemove", mouse(30, 30));
  app->dispatch(kStage, "mouseup", mouse(30, 30));
  // Selects by id, so the deletion does not depend on what the gesture above happened to hit.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.selection = {"shp-10"}; });
  app->settle();
  app->dispatch(kStage, "keydown", chord("Delete", false));
  // One object fewer than the 5004 above.
  EXPECT_EQ(slot->editor->peek().deck.slides[0].objects.size(), 5'003u);
  // Cards are counted from 1 and the recorded selections from 0, so the second card reports 1.
  app->click(card(2));
  EXPECT_EQ(slot->selects, (std::vector<std::size_t>{1}));
}

}  // namespace
}  // namespace slides_test
