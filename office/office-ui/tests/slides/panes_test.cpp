// The right inspector, the thumbnail rail and the slideshow overlay in the
// in-memory DOM: the inspector's tabs, fields and their formats, comment
// cards; the rail's cards and folded sections; the show's bar, keys, pen
// ink and laser trail.
#include "office_ui/numbers.hpp"
#include "slides_kit.hpp"

namespace slides_test {
namespace {

// The inspector's first div is the tab strip and the second holds the open tab, so the same path
// leads to different content depending on inspector_tab.
const std::string kBody = kInspector + "/div[2]";
const std::string kField = kBody + "/div[contains(@class,'grid-cols-2')]/label";

// Counts from 1 in the order X, Y, W, H, rotation. The parentheses make the index apply to the
// whole result and not to the labels under each parent.
std::string field(std::size_t n) { return "(" + kField + ")[" + std::to_string(n) + "]/input"; }

// Two directions are checked: a stored float to the text shown in a field, and typed text back to
// a float. The way out loses the fraction; the way back accepts only a complete, finite number.
TEST(InspectorFormats, NumbersAndColours) {
  const struct {
    float v;
    const char* shown;
  } shown[] = {{12.9f, "12"}, {-3.7f, "-3"}, {1e12f, "2147483647"}, {-1e12f, "-2147483648"}, {NAN, "0"}, {18.75f, "18"}};
  for (const auto& c : shown) EXPECT_EQ(os::field_number(c.v), c.shown) << c.v;
  const struct {
    const char* text;
    std::optional<float> v;
  } parsed[] = {{"120.5", 120.5f}, {"-3.5", -3.5f}, {"+7", 7.0f}, {"1e2", 100.0f}, {"", std::nullopt},
                {"abc", std::nullopt}, {"1 ", std::nullopt}, {" 1", std::nullopt}, {"12px", std::nullopt},
                {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e99", std::nullopt}};
  // nullopt means that the edit is dropped. Spaces, units, infinities and NaN are refused, and so
  // is 1e99, which does not fit a float.
  for (const auto& c : parsed) EXPECT_EQ(os::parse_field(c.text), c.v) << c.text;
  // A colour input takes only the #rrggbb form, so an alpha part is cut for display: nine
  // characters become seven. Shorter text passes through as it is.
  EXPECT_EQ(os::field_colour("#E7F3EC80"), "#E7F3EC");
  EXPECT_EQ(os::field_colour("#1976d2"), "#1976d2");
  EXPECT_EQ(os::field_colour("red"), "red");
}

// The pane only shows the notes and reports typing; storing it is up to the callback that the slot
// records. The transition line below the field depends on the current slide and the one after it.
TEST(RightInspector, NotesTabAndTabStrip) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  slot->editor->with_mut([](sl::SlideEditor& e) { e.select_slide(1); });
  slot->notes_text->set("my notes");
  // Changes made through the signals reach the tree only once the app has settled, so each group
  // of edits is followed by this call before anything is read.
  app->settle();
  EXPECT_EQ(attr(*app, kInspector + "/div[1]/button[1]", "style"),
            "color: var(--of-accent); font-weight: 600; box-shadow: inset 0 -2px 0 var(--of-accent);");
  EXPECT_EQ(attr(*app, kInspector + "/div[1]/button[2]", "style"), "color: var(--of-muted);");
  EXPECT_EQ(app->text(kBody + "/label"), "Speaker notes");
  EXPECT_EQ(prop(*app, kBody + "/textarea", "value"), "my notes");
  app->input(kBody + "/textarea", "typed");
  EXPECT_EQ(slot->notes_inputs, (std::vector<std::string>{"typed"}));
  const sl::Deck d = sl::seed_product_pitch();
  // The count is worked out with the same function on slides 2 and 3, and the check for more than
  // zero keeps the expected text from being an empty case.
  const std::size_t pairs = sl::morph_pairs(d.slides[1], d.slides[2]).size();
  ASSERT_GT(pairs, 0u);
  EXPECT_EQ(app->text(kBody + "/p"), "Transition: Push \u00B7 Morph pairs to next: " + std::to_string(pairs));
  // The last slide has no next one: the line ends at the label.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.select_slide(4); });
  app->settle();
  EXPECT_EQ(app->text(kBody + "/p"), "Transition: " + std::string(sl::transition_name(d.slides[4].transition)));
  app->click(kInspector + "/div[1]/button[3]");
  // Tabs are numbered from 0 in the editor but from 1 in the path, so the third button gives 2.
  // Changing the tab is a matter of view and leaves no undo step.
  EXPECT_EQ(slot->editor->peek().inspector_tab, 2);
  EXPECT_TRUE(slot->editor->peek().undo_stack.empty());
}

// Goes through the format tab on slide 2 with nothing selected, a text box, a shape, several
// objects, a table first and a chart. Each part starts from the edits left by the one before, so
// their order matters.
TEST(RightInspector, FormatTabFieldsAndEdits) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  slot->editor->with_mut([](sl::SlideEditor& e) {
    e.select_slide(1);
    e.inspector_tab = 1;
  });
  app->settle();
  EXPECT_EQ(app->text(kBody + "/p[1]"), "Format");
  EXPECT_EQ(app->text(kBody + "/p[2]"),
            "Select an object. Drag to move, use handles to resize and rotate, double-click text to edit.");

  slot->editor->with_mut([](sl::SlideEditor& e) {
    // Selection goes by id while the checks go by index: on this slide tb-3 is object 0, tb-4 is
    // object 1 and shp-2 is object 2.
    e.selection = {"tb-4"};
    std::get<sl::TextBox>(e.deck.slides[1].objects[1]).font_size = 18.75f;
  });
  app->settle();
  EXPECT_EQ(app->text(kBody + "/p[2]"), "tb-4");
  EXPECT_EQ(app->text(kBody + "/p[3]"), "Anim: None");
  const char* labels[] = {"X", "Y", "W", "H", "Rotation \u00B0"};
  const char* values[] = {"48", "100", "420", "360", "0"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(app->text("(" + kField + ")[" + std::to_string(i + 1) + "]"), labels[i]);
    EXPECT_EQ(prop(*app, field(i + 1), "value"), values[i]);
    EXPECT_EQ(attr(*app, field(i + 1), "type"), "number");
  }
  EXPECT_EQ(attr(*app, "(" + kField + ")[5]", "class"), "col-span-2");
  // The single slash takes only a direct child of the body, which leaves out the number inputs
  // inside the geometry grid and finds the font size. It shows the cut value of 18.75.
  EXPECT_EQ(prop(*app, kBody + "/input[@type='number']", "value"), "18");
  EXPECT_EQ(prop(*app, kBody + "//input[@type='checkbox']", "checked"), "false");
  EXPECT_EQ(prop(*app, kBody + "/input[@type='color']", "value"), "#333333");

  // W := 120.5: the other four stored values go along unchanged.
  app->dispatch(field(3), "change", ui_runtime::testing::form_value("120.5"));
  EXPECT_EQ(sl::meta_of(slot->editor->peek().deck.slides[1].objects[1]).rect, (sl::Rect{48, 100, 120.5f, 360}));
  // The deck keeps 120.5 and only the display is cut to 120. Building the new rectangle from the
  // shown texts would therefore lose fractions in fields nobody touched.
  EXPECT_EQ(prop(*app, field(3), "value"), "120");
  const std::size_t undo = slot->editor->peek().undo_stack.size();
  app->dispatch(field(1), "change", ui_runtime::testing::form_value(""));
  // Empty text does not parse, so nothing is applied and no undo step is made.
  EXPECT_EQ(slot->editor->peek().undo_stack.size(), undo);
  app->dispatch(field(4), "change", ui_runtime::testing::form_value("5"));
  // A height of 5 is raised to the minimum of 20, and the field shows the value that was stored
  // and not the one typed.
  EXPECT_EQ(prop(*app, field(4), "value"), "20");
  app->dispatch(kBody + "/input[@type='number']", "change", ui_runtime::testing::form_value("30"));
  EXPECT_EQ(std::get<sl::TextBox>(slot->editor->peek().deck.slides[1].objects[1]).font_size, 30.0f);
  app->dispatch(kBody + "//input[@type='checkbox']", "change", ui_runtime::testing::form_value("on"));
  EXPECT_TRUE(std::get<sl::TextBox>(slot->editor->peek().deck.slides[1].objects[1]).bold);
  // The event carries "on" both times, yet bold goes from false to true and back: each change
  // flips the stored value and ignores the text.
  app->dispatch(kBody + "//input[@type='checkbox']", "change", ui_runtime::testing::form_value("on"));
  EXPECT_FALSE(std::get<sl::TextBox>(slot->editor->peek().deck.slides[1].objects[1]).bold);
  // Colours are applied on the input event, unlike the number fields, which wait for change.
  app->input(kBody + "/input[@type='color']", "#ff0000");
  EXPECT_EQ(std::get<sl::TextBox>(slot->editor->peek().deck.slides[1].objects[1]).color, "#ff0000");

  // The shape: its nine-character fill cut to seven.
  slot->editor->with_mut([](sl::SlideEditor& e) {
    e.selection = {"shp-2"};
    std::get<sl::ShapeObj>(e.deck.slides[1].objects[2]).fill = "#E7F3EC80";
  });
  app->settle();
  // A shape has two colour inputs, fill first and line second. The alpha is cut here only for
  // display.
  EXPECT_EQ(prop(*app, "(" + kBody + "/input[@type='color'])[1]", "value"), "#E7F3EC");
  EXPECT_EQ(prop(*app, "(" + kBody + "/input[@type='color'])[2]", "value"), "#1976d2");
  app->input("(" + kBody + "/input[@type='color'])[2]", "#00ff00");
  EXPECT_EQ(std::get<sl::ShapeObj>(slot->editor->peek().deck.slides[1].objects[2]).line, "#00ff00");
  EXPECT_EQ(app->text(kBody + "/p[3]"), "Anim: Fly In");

  // Two text boxes: X moves the first only, the styles change nothing.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.selection = {"tb-3", "tb-4"}; });
  app->settle();
  app->dispatch(field(1), "change", ui_runtime::testing::form_value("60"));
  EXPECT_EQ(sl::meta_of(slot->editor->peek().deck.slides[1].objects[0]).rect.x, 60);
  EXPECT_EQ(sl::meta_of(slot->editor->peek().deck.slides[1].objects[1]).rect.x, 48);
  app->dispatch(kBody + "/input[@type='number']", "change", ui_runtime::testing::form_value("50"));
  // The size stays at the stored 32 because style edits need a single selected object.
  EXPECT_EQ(std::get<sl::TextBox>(slot->editor->peek().deck.slides[1].objects[0]).font_size, 32.0f);

  // A table first among three: its geometry and the count.
  slot->editor->with_mut([](sl::SlideEditor& e) {
    e.insert_table();
    // insert_table puts the new table at the end of the current slide, so back() is how its
    // generated id is found. Placing it first makes it the primary object.
    e.selection = {sl::meta_of(e.deck.slides[1].objects.back()).id, "tb-3", "tb-4"};
  });
  app->settle();
  EXPECT_EQ(app->text(kBody + "/p[last()]"), "3 selected");
  // A chart shows its settings pane.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.insert_chart("Pie"); });
  app->settle();
  EXPECT_EQ(app->renders("ChartInspector"), 1u);
  // A primary id off the current slide shows the hint.
  slot->editor->with_mut([](sl::SlideEditor& e) { e.select_slide(0); });
  app->settle();
  EXPECT_EQ(app->text(kBody + "/p[2]"),
            "Select an object. Drag to move, use handles to resize and rotate, double-click text to edit.");
}

// Typing goes to the shared draft and the button only calls back, so the harness counts the click
// and the one card stays the comment added directly. The second half covers a deck with no slides,
// where each tab must still render.
TEST(RightInspector, CommentsTabAndNoSlides) {
  auto slot = std::make_shared<Slot>();
  auto app = harness(slot);
  slot->editor->with_mut([](sl::SlideEditor& e) {
    e.inspector_tab = 2;
    e.add_comment("First");
  });
  app->settle();
  const std::string input = kBody + "/div[1]/input";
  EXPECT_EQ(attr(*app, input, "placeholder"), "Add comment\u2026");
  app->input(input, "Draft");
  EXPECT_EQ(slot->comment_draft->peek(), "Draft");
  app->click(kBody + "/div[1]/button");
  EXPECT_EQ(slot->add_comments, 1);
  const std::string card = kBody + "/div[2]";
  EXPECT_EQ(attr(*app, card, "class"), "mb-2 rounded border p-2");
  EXPECT_EQ(app->text(card + "/p[2]"), "First");
  // The author is read from the card and not written out, so the test depends only on the suffix
  // that resolving adds and removes.
  const std::string author = app->text(card + "/p[1]");
  const std::size_t undo = slot->editor->peek().undo_stack.size();
  app->click(card + "/button");
  EXPECT_EQ(app->text(card + "/p[1]"), author + " \u00B7 resolved");
  app->click(card + "/button");
  EXPECT_EQ(app->text(card + "/p[1]"), author);
  // Resolving and reopening a comment are not undo steps.
  EXPECT_EQ(slot->editor->peek().undo_stack.size(), undo);

  auto empty = std::make_shared<Slot>();
  // The factory supplies the editor that the harness starts with, so it has to be set before the
  // harness is built.
  empty->make = [] {
    sl::Deck d = sl::blank_deck();
    d.slides.clear();
    return sl::SlideEditor(std::move(d));
  };
  auto none = harness(empty);
  EXPECT_EQ(none->text(kBody + "/p"), "Transition: \u2014");
  empty->editor->with_mut([](sl::SlideEditor& e) { e.inspector_tab = 1; });
  none->settle();
  EXPECT_EQ(none->text(kBody + "/p[2]"),
            "Select an object. Drag to move, use handles to resize and rotate, double-click text to edit.");
  empty->editor->with_mut([](sl::SlideEditor& e) { e.inspector_tab = 2; });
  none->settle();
  // Only the entry row is left: without a slide there are no comment cards.
  EXPECT_EQ(none->find(kBody + "/div").size(), 1u);
}

// The rail over the sample deck with the case's sections: each header's
// text ("H " and it), each card's number.
std::vector<std::string> rail_items(const std::vector<sl::Section>& sections) {
  auto slot = std::make_shared<Slot>();
  slot->make = [sections] {
    sl::Deck d = sl::seed_product_pitch();
    d.sections = sections;
    return sl::SlideEditor(std::move(d));
  };
  auto app = harness(slot);
  std::vector<std::string> out;
  for (auto id : app->find(kRail + "/button")) {
    // Headers and cards are both buttons directly under the rail; only the start of the class
    // tells them apart.
    const std::string cls = app->dom().attribute(id, "class").value_or("");
    if (cls.starts_with("sd-section")) out.push_back("H " + app->dom().text_content(id));
    else out.push_back(app->dom().text_content(app->dom().node(id)->children[0]->children[0]->id));
  }
  return out;
}

TEST(ThumbnailRail, CardsAndFolding) {
  const auto sec = [](std::string id, std::string name, std::size_t start, bool collapsed) {
    return sl::Section{std::move(id), std::move(name), start, collapsed};
  };
  // Section starts count from 0 and card numbers from 1. In the second case "Middle" starts at
  // index 1 and is collapsed until "End" starts at index 3, so cards 2 and 3 are missing. With two
  // sections at one slide, only the first gets a header and shows card 2; the collapsed second one
  // still hides cards 3 and 4. A start of 9 among five slides has no effect at all.
  const struct {
    const char* what;
    std::vector<sl::Section> sections;
    std::vector<std::string> items;
  } cases[] = {
      {"no sections", {}, {"1", "2", "3", "4", "5"}},
      {"collapsed, then open", {sec("sec-1", "Middle", 1, true), sec("sec-2", "End", 3, false)},
       {"1", "H \u25B8 Middle", "H \u25BE End", "4", "5"}},
      {"collapsed last section", {sec("sec-1", "Tail", 2, true)}, {"1", "2", "H \u25B8 Tail"}},
      {"two at one slide", {sec("sec-1", "Open", 1, false), sec("sec-2", "Shut", 1, true), sec("sec-3", "Late", 4, false)},
       {"1", "H \u25BE Open", "2", "H \u25BE Late", "5"}},
      {"past the end", {sec("sec-1", "Nowhere", 9, true)}, {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rail_items(c.sections), c.items) << c.what;

  auto slot = std::make_shared<Slot>();
  slot->make = [] {
    sl::Deck d = sl::seed_product_pitch();
    // The section starts at index 3 and so covers slides 4 and 5, which leaves three cards once it
    // is folded at the end of the test.
    d.sections = {sl::Section{"sec-1", "A", 3, false}};
    d.slides[1].hidden = true;
    return sl::SlideEditor(std::move(d));
  };
  auto app = harness(slot);
  // A slide the show passes over is faded and says so.
  const std::string card2 = kRail + "/button[contains(@class,'sd-thumb')][2]";
  EXPECT_NE(attr(*app, card2 + "/div", "style").find("opacity: 0.45;"), std::string::npos);
  EXPECT_TRUE(app->text(card2 + "/span").ends_with(" \u00B7 Hidden in the show")) << app->text(card2 + "/span");
  EXPECT_EQ(attr(*app, kRail, "class"), "sd-rail flex w-40 shrink-0 flex-col gap-1 overflow-y-auto border-r p-2");
  const std::string card1 = kRail + "/button[contains(@class,'sd-thumb')][1]";
  // The first slide is current and gets the accent look; the second card below shows the plain
  // one.
  EXPECT_EQ(attr(*app, card1, "style"), "border-color: var(--of-selection-border); background: var(--of-accent-soft);");
  EXPECT_EQ(attr(*app, kRail + "/button[contains(@class,'sd-thumb')][2]", "style"),
            "border-color: var(--of-ribbon-border); background: var(--of-surface);");
  EXPECT_EQ(attr(*app, card1 + "/div", "style"),
            "aspect-ratio: 960 / 540; background: #fff; border: 1px solid var(--of-grid-line);");
  EXPECT_EQ(app->text(card1 + "/div/span[2]"), "Lumen Workspace");
  EXPECT_EQ(app->text(card1 + "/span"), "Fade");
  app->click(kRail + "/button[contains(@class,'sd-thumb')][3]");
  // The rail passes on an index counted from 0, so the third card gives 2. It leaves the choice
  // itself to the callback.
  EXPECT_EQ(slot->selects, (std::vector<std::size_t>{2}));
  app->click(kRail + "/button[contains(@class,'sd-section')]");
  EXPECT_TRUE(slot->editor->peek().deck.sections[0].collapsed);
  // Folding is stored in the deck's section, but it is not an undo step.
  EXPECT_TRUE(slot->editor->peek().undo_stack.empty());
  EXPECT_EQ(app->find(kRail + "/button[contains(@class,'sd-thumb')]").size(), 3u);
}

// Makes a slot whose editor is already in the show. The deck function is copied into the factory,
// so a caller may pass a temporary lambda.
std::shared_ptr<Slot> show_slot(std::function<sl::Deck()> deck = sl::seed_product_pitch) {
  auto slot = std::make_shared<Slot>();
  slot->make = [deck] {
    sl::SlideEditor e(deck());
    e.start_slideshow();
    return e;
  };
  return slot;
}

// One app runs through the whole show: the bar, the focus, the slide's size and placement, the
// keys and both ways to end it. Two more apps cover the End button and an empty deck.
TEST(SlideshowOverlay, BarKeysAndEnd) {
  auto slot = show_slot();
  auto app = harness(slot);
  const std::string bar = kShow + "/div[1]";
  EXPECT_EQ(attr(*app, kShow, "tabindex"), "0");
  EXPECT_EQ(attr(*app, kShow, "autofocus"), "");
  EXPECT_EQ(app->text(bar + "/span[1]"), "Slide 1 / 5");
  EXPECT_EQ(app->text(bar + "/span[2]"), "Pointer off (L laser \u00B7 P pen \u00B7 N none)");
  EXPECT_EQ(app->text(bar + "/button"), "End (Esc)");
  // The root asks for the focus when it is shown.
  ASSERT_FALSE(app->elements().focus_calls().empty());
  // Keys are handled on the overlay's root, so it must hold the focus for the arrows and Escape to
  // work. The expected call names that very node.
  EXPECT_EQ(app->elements().focus_calls().back(), (std::pair<std::uint64_t, bool>{app->find_one(kShow), true}));
  const std::string box = kShow + "/div[2]/div";
  // Over the whole window; the slide as large as the window takes.
  EXPECT_NE(attr(*app, kShow, "class").find("fixed inset-0"), std::string::npos);
  // The slide is as wide as the window less 32px, or as the height less 80px allows at 960 to 540,
  // whichever is smaller. It therefore fits in both directions and keeps its shape.
  EXPECT_EQ(attr(*app, box, "style"),
            "width: min(calc(100vw - 32px), calc((100vh - 80px) * " + office_ui::numbers::shortest_f32(960.0f / 540.0f) +
                ")); aspect-ratio: 960 / 540; background: #FFFFFF;");
  // Objects are placed in percent of the slide so that they scale with the box: a left of 80 on
  // 960 is about 8.33%. The division comes first and the product second, in float, because another
  // order could round to a different last digit and the texts are compared exactly.
  const std::string placed = "left: " + office_ui::numbers::shortest_f32(80.0f / 960.0f * 100.0f) + "%; top: " +
                             office_ui::numbers::shortest_f32(160.0f / 540.0f * 100.0f) + "%; width: " +
                             office_ui::numbers::shortest_f32(800.0f / 960.0f * 100.0f) + "%; height: " +
                             office_ui::numbers::shortest_f32(72.0f / 540.0f * 100.0f) + "%;";
  EXPECT_EQ(attr(*app, box + "/div/div[1]", "style"), placed);
  // An object turned in the editor is turned in the show.
  slot->editor->with_mut([](sl::SlideEditor& e) { sl::meta_of(e.deck.slides[0].objects[0]).rotation = 30; });
  app->settle();
  // The transform is added only for a turned object; without rotation the style ends after the
  // height.
  EXPECT_EQ(attr(*app, box + "/div/div[1]", "style"), placed + " transform: rotate(30deg);");
  slot->editor->with_mut([](sl::SlideEditor& e) { sl::meta_of(e.deck.slides[0].objects[0]).rotation = 0; });
  app->settle();
  // Each step goes on from the state the last one left. Right, space and Enter move forward and
  // stop at slide 5; PageDown does nothing. Tool keys work in either case and leave the slide
  // alone, and an unknown key such as x keeps the current tool.
  const struct {
    const char* key;
    const char* counter;
    const char* hint;
  } steps[] = {
      {"ArrowRight", "Slide 2 / 5", nullptr}, {" ", "Slide 3 / 5", nullptr},  {"Enter", "Slide 4 / 5", nullptr},
      {"ArrowRight", "Slide 5 / 5", nullptr}, {"ArrowRight", "Slide 5 / 5", nullptr}, {"ArrowLeft", "Slide 4 / 5", nullptr},
      {"PageDown", "Slide 4 / 5", nullptr},   {"p", "Slide 4 / 5", "Pen"},     {"L", "Slide 4 / 5", "Laser"},
      {"x", "Slide 4 / 5", "Laser"},          {"N", "Slide 4 / 5", "Pointer off (L laser \u00B7 P pen \u00B7 N none)"},
  };
  for (const auto& s : steps) {
    app->key_down(kShow, s.key);
    EXPECT_EQ(app->text(bar + "/span[1]"), s.counter) << s.key;
    if (s.hint) {
      EXPECT_EQ(app->text(bar + "/span[2]"), s.hint) << s.key;
    }
  }
  app->key_down(kShow, "Escape");
  EXPECT_EQ(slot->editor->peek().mode, 0);
  // Ending the show stays on the slide last shown: index 3 is the "Slide 4" of the counter.
  EXPECT_EQ(slot->editor->peek().current_slide, 3u);
  EXPECT_EQ(slot->status->peek(), "Ready");
  EXPECT_TRUE(app->find(kShow).empty());

  auto again = show_slot();
  auto other = harness(again);
  // The status is set to something else first, so the "Ready" below can only come from ending the
  // show.
  again->status->set("Busy");
  other->click(kShow + "/div[1]/button");
  EXPECT_EQ(again->editor->peek().mode, 0);
  EXPECT_EQ(again->status->peek(), "Ready");

  // A show on a deck without slides renders nothing.
  auto empty = show_slot([] {
    sl::Deck d = sl::blank_deck();
    d.slides.clear();
    return d;
  });
  auto none = harness(empty);
  EXPECT_TRUE(none->find(kShow).empty());
}

// Checks how mouse positions in the window become slide points and how those are drawn. Points are
// stored in slide units of 960 by 540 and drawn in percent, so ink stays in place when the box
// changes size.
TEST(SlideshowOverlay, PenInkLaserAndMorphNote) {
  auto slot = show_slot();
  auto app = harness(slot);
  const std::string box = kShow + "/div[2]/div";
  // The box measured at (100, 50), full size.
  app->elements().set(app->find_one(box), {{100, 50, 960, 540}, {}, {}});
  app->dispatch(box, "resize", ui_runtime::ResizeData{});
  // With the tool off, moves change nothing.
  const auto before = slot->editor->peek().slideshow;
  app->dispatch(box, "mousemove", mouse(300, 300));
  app->dispatch(box, "mousedown", mouse(300, 300));
  EXPECT_EQ(slot->editor->peek().slideshow.strokes, before.strokes);
  EXPECT_TRUE(slot->editor->peek().slideshow.laser_trail.empty());
  app->key_down(kShow, "p");
  app->dispatch(box, "mousedown", mouse(100 + 96, 50 + 54));
  app->dispatch(box, "mousemove", mouse(100 + 192, 50 + 108));
  app->dispatch(box, "mouseup", mouse(100 + 192, 50 + 108));
  ASSERT_EQ(slot->editor->peek().slideshow.strokes.size(), 1u);
  // The box's origin is taken off and the scale is 1, so the mouse at (196, 104) becomes (96, 54).
  EXPECT_EQ(slot->editor->peek().slideshow.strokes[0].points, (std::vector<sl::Point>{{96, 54}, {192, 108}}));
  const std::string path = box + "/div/*[local-name()='svg']/*[local-name()='path']";
  // The path is in percent of the slide: 96 of 960 and 54 of 540 are both 10, and the second point
  // doubles them to 20.
  EXPECT_EQ(attr(*app, path, "d"), "M 10 10 L 20 20");
  EXPECT_EQ(attr(*app, path, "stroke"), "#FF0000");
  EXPECT_EQ(attr(*app, path, "stroke-width"), "0.4");
  EXPECT_EQ(attr(*app, path, "vector-effect"), "non-scaling-stroke");
  // A box half as wide: the same slide points from half the offsets.
  app->elements().set(app->find_one(box), {{0, 0, 480, 270}, {}, {}});
  app->dispatch(box, "resize", ui_runtime::ResizeData{});
  app->dispatch(box, "mousedown", mouse(48, 27));
  app->dispatch(box, "mousemove", mouse(96, 54));
  // At 480 wide each pixel counts for two slide units, so 48 becomes 96 and 27 becomes 54. This
  // must be read before the mouseup, while the stroke is still the current one.
  EXPECT_EQ(slot->editor->peek().slideshow.current_stroke->points, (std::vector<sl::Point>{{96, 54}, {192, 108}}));
  app->dispatch(box, "mouseup", mouse(96, 54));

  app->key_down(kShow, "l");
  // The laser follows plain moves; no button is pressed.
  for (int i = 1; i <= 3; ++i) app->dispatch(box, "mousemove", mouse(48.0 * i, 27.0 * i));
  const std::string dots = box + "/div/*[local-name()='svg']/*[local-name()='circle']";
  ASSERT_EQ(app->find(dots).size(), 3u);
  // Opacity is a dot's place in the trail over its length, so three dots give 1/3, 2/3 and 1, and
  // the newest is the strongest.
  EXPECT_EQ(attr(*app, "(" + dots + ")[1]", "fill-opacity"), "0.33333334");
  EXPECT_EQ(attr(*app, "(" + dots + ")[2]", "fill-opacity"), "0.6666667");
  EXPECT_EQ(attr(*app, "(" + dots + ")[3]", "fill-opacity"), "1");
  // The third move is at 144 pixels in the half-size box, which makes 288 slide units, or 30% of
  // the width.
  EXPECT_EQ(attr(*app, "(" + dots + ")[3]", "cx"), office_ui::numbers::shortest_f32(288.0f / 960.0f * 100.0f) + "%");
  EXPECT_EQ(attr(*app, "(" + dots + ")[3]", "cy"), office_ui::numbers::shortest_f32(162.0f / 540.0f * 100.0f) + "%");
  EXPECT_EQ(attr(*app, "(" + dots + ")[3]", "r"), "0.8%");
  EXPECT_EQ(attr(*app, "(" + dots + ")[3]", "fill"), "red");

  // Morph note: a Morph slide with a pair to the next one.
  auto morph = show_slot([] {
    sl::Deck d = sl::blank_deck();
    d.slides[0].transition = sl::Transition::Morph;
    auto m = sl::ObjectMeta::make("tb-1", "Hero", {0, 0, 10, 10});
    m.morph_id = "x";
    d.slides[0].objects.push_back(sl::TextBox{m, "A", "#000000", 12, false, sl::TextAlign::Left, ""});
    // The copy carries the same morph_id, and that makes the one pair between the slides. Only the
    // slide's id has to be changed afterwards.
    d.slides.push_back(d.slides[0]);
    d.slides[1].id = "slide-2";
    return d;
  });
  auto shown = harness(morph);
  // The plural is fixed in the text, so a single pair also reads "pairs".
  EXPECT_EQ(shown->text(kShow + "/div[1]/span[3]"), "Morph \u00B7 1 pairs");
  shown->key_down(kShow, "ArrowRight");
  // The second slide is a Morph slide too, but with nothing after it to pair with, so the note's
  // span is left out and only the counter and the tool hint remain.
  EXPECT_EQ(shown->find(kShow + "/div[1]/span").size(), 2u);
}

}  // namespace
}  // namespace slides_test
