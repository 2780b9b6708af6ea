// The deck model, the editor's history and operations, insertion, pointer
// gestures with snapping, arrangement, layouts, the slideshow and Morph
// matching, and the sample pitch deck.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "office/slides/editor.hpp"
#include "office/slides/sample.hpp"

namespace sl = office::slides;
using sl::Rect;

namespace {

// The z is set after ObjectMeta::make because make is given no z here. Boxes from this helper
// share the name "Text", which matters wherever objects are matched by name.
sl::TextBox text_box(std::string id, std::string text, Rect r = {0, 0, 100, 50}, std::int32_t z = 0) {
  sl::TextBox t;
  t.meta = sl::ObjectMeta::make(std::move(id), "Text", r);
  t.meta.z = z;
  t.text = std::move(text);
  return t;
}

// The name comes last so that the Morph cases can vary it while other tests take "Rect". An empty
// Rect will do where a test looks only at ids, order or text.
sl::ShapeObj shape(std::string id, Rect r, std::int32_t z = 0, std::string name = "Rect") {
  sl::ShapeObj s;
  s.meta = sl::ObjectMeta::make(std::move(id), std::move(name), r);
  s.meta.z = z;
  return s;
}

// A one-slide deck holding the given objects.
sl::Deck deck_of(std::vector<sl::SlideObject> objects) {
  // The blank deck already brings one slide, "slide-1", and its object list is replaced whole, so
  // list positions in the tests are exactly those of the argument.
  sl::Deck d = sl::blank_deck();
  d.slides[0].objects = std::move(objects);
  return d;
}

// Looks on the current slide, so index i means another object once the editor changes slide. The
// result refers into the live deck: read it again after an operation rather than keeping it.
const sl::ObjectMeta& meta(const sl::SlideEditor& e, std::size_t i) {
  return sl::meta_of(e.deck.slides[e.current_slide].objects[i]);
}

}  // namespace

// The hint is the first line of a text box, trimmed and cut to 40 characters, with "Slide " and
// the slide id as the fallback. Blank boxes are passed over, but a box that opens with a newline
// does not offer its second line. The cut counts characters, not bytes: 39 letters and one
// two-byte é make 40 characters in 41 bytes. Trimming also takes Unicode spaces such as U+2003 and
// U+2028.
TEST(SlidesDeck, TitleHints) {
  struct Case {
    std::vector<std::string> texts;  // text boxes in list order
    bool shape_first;
    std::string expected;
  } cases[] = {
      {{"\nReal title"}, false, "Slide slide-9"},
      {{std::string(50, 'x')}, false, std::string(40, 'x')},
      {{"  Hi  \r\nmore"}, false, "Hi"},
      {{}, false, "Slide slide-9"},
      {{}, true, "Slide slide-9"},
      {{"", "   ", "Second box"}, false, "Second box"},
      {{"\u2003\u00e9t\u00e9 \u00e0 Paris\u2028"}, false, "\u00e9t\u00e9 \u00e0 Paris"},
      {{std::string(45, 'a') + "\u00e9"}, false, std::string(40, 'a')},
      {{std::string(39, 'a') + "\u00e9\u00e9"}, false, std::string(39, 'a') + "\u00e9"},
  };
  for (const auto& c : cases) {
    sl::Slide s;
    s.id = "slide-9";
    // The shape carries text of its own, so a hint drawn from shapes as well as text boxes would
    // show up here instead of the fallback.
    if (c.shape_first) {
      auto sh = shape("shp-1", {});
      sh.text = "Shape text";
      s.objects.push_back(sh);
    }
    for (std::size_t i = 0; i < c.texts.size(); ++i) s.objects.push_back(text_box("tb-" + std::to_string(i), c.texts[i]));
    EXPECT_EQ(s.title_hint(), c.expected) << (c.texts.empty() ? "" : c.texts[0]);
  }
}

TEST(SlidesDeck, DrawingOrderRowsAndComments) {
  sl::Slide s;
  // The id is built from the size before the push, so z values 3, 1, 3, 0 belong to s0, s1, s2,
  // s3. Ascending z with ties in list order then gives s3, s1, s0, s2.
  for (int z : {3, 1, 3, 0}) s.objects.push_back(shape("s" + std::to_string(s.objects.size()), {}, z));
  std::vector<std::string> order;
  for (const auto* o : s.objects_by_z()) order.push_back(sl::meta_of(*o).id);
  EXPECT_EQ(order, (std::vector<std::string>{"s3", "s1", "s0", "s2"}));

  sl::TableObj t;
  // Five cells over two columns round up to three rows, and the absent sixth cell reads as empty
  // text. With zero columns the row count is zero, so the division must be guarded.
  t.cols = 2;
  t.cells = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(t.rows(), 3u);
  EXPECT_EQ(t.cell(2, 1), "");
  t.cols = 0;
  EXPECT_EQ(t.rows(), 0u);

  // Comment ids count across the whole store, not per slide: the second comment on slide-1 is
  // cmt-3.
  sl::CommentStore store;
  EXPECT_EQ(store.add("slide-1", "You", "one", 1, 2), "cmt-1");
  EXPECT_EQ(store.add("slide-2", "You", "two", 1, 2), "cmt-2");
  EXPECT_EQ(store.add("slide-1", "You", "three", 1, 2), "cmt-3");
  // The result tells whether the id was found, not the new state: both calls return true although
  // the second one turns the flag off again.
  EXPECT_TRUE(store.toggle_resolved("cmt-2"));
  EXPECT_TRUE(store.toggle_resolved("cmt-2"));
  EXPECT_FALSE(store.comments[1].resolved);
  EXPECT_FALSE(store.toggle_resolved("cmt-9"));
  auto on1 = store.for_slide("slide-1");
  ASSERT_EQ(on1.size(), 2u);
  EXPECT_EQ(on1[1]->text, "three");
  EXPECT_TRUE(store.for_slide("slide-7").empty());
}

// Copying a deck must give independent text and geometry, yet share the immutable picture bytes by
// pointer, so that a copy does not duplicate large images.
TEST(SlidesDeck, CopiesShareOnlyPictureBytes) {
  sl::ImageObj img;
  img.meta = sl::ObjectMeta::make("img-1", "Image", {});
  img.data = std::make_shared<const sl::Bytes>(sl::Bytes{1, 2, 3});
  sl::Deck d = deck_of({text_box("tb-1", "original"), img});
  sl::Deck copy = d;
  std::get<sl::TextBox>(copy.slides[0].objects[0]).text = "changed";
  EXPECT_EQ(std::get<sl::TextBox>(d.slides[0].objects[0]).text, "original");
  // Compares addresses, not contents: equal bytes in a second buffer would fail.
  EXPECT_EQ(std::get<sl::ImageObj>(copy.slides[0].objects[1]).data.get(),
            std::get<sl::ImageObj>(d.slides[0].objects[1]).data.get());
  EXPECT_NE(copy, d);
}

// The counter starts one above the highest number that ends an id. The number is what follows the
// last dash, so "tb--3" gives 3 and the next id is 4; an id without a dash counts whole, so "42"
// gives 43. Endings that are not numbers are passed over, as is 18446744073709551616, which is one
// too large for 64 bits. The last case lands exactly on the largest 64-bit value.
TEST(SlidesEditor, IdCounterFromTheDeck) {
  struct Case {
    std::vector<std::string> ids;
    std::uint64_t next;
  } cases[] = {
      {{"slide-1"}, 2},
      {{"slide-007", "obj-+5", "a-b-12"}, 13},
      {{"tb-", "x-1a", "tb--3"}, 4},
      {{"42"}, 43},
      {{"x-18446744073709551616", "y-+", "z--1"}, 2},
      {{"x-18446744073709551614"}, 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    sl::Deck d = sl::blank_deck();
    // The last id goes to the slide and the others to objects, so both kinds must be scanned. It
    // also overwrites "slide-1", whose number would otherwise take part.
    d.slides[0].id = c.ids.back();
    for (std::size_t i = 0; i + 1 < c.ids.size(); ++i) d.slides[0].objects.push_back(text_box(c.ids[i], ""));
    EXPECT_EQ(sl::SlideEditor(d).next_id, c.next) << c.ids.front();
  }
  EXPECT_EQ(sl::SlideEditor(sl::seed_product_pitch()).next_id, 10u);
}

// Pins the defaults that other tests lean on, such as the red pen and the snapping that is on from
// the start.
TEST(SlidesEditor, NewEditorAndBlankDeck) {
  const sl::Deck blank = sl::blank_deck();
  EXPECT_EQ(blank.title, "Untitled");
  EXPECT_EQ(blank.theme, sl::Theme{});
  ASSERT_EQ(blank.slides.size(), 1u);
  EXPECT_EQ(blank.slides[0].id, "slide-1");
  EXPECT_EQ(blank.slides[0].layout, sl::SlideLayout::Blank);
  EXPECT_EQ(blank.width, 960);
  EXPECT_EQ(blank.height, 540);
  const sl::SlideEditor e(blank);
  EXPECT_TRUE(std::holds_alternative<sl::pointer::Idle>(e.pointer));
  EXPECT_FALSE(e.slideshow.active);
  EXPECT_EQ(e.slideshow.index, 0u);
  EXPECT_EQ(e.slideshow.tool, sl::ShowTool::Off);
  EXPECT_EQ(e.slideshow.pen_color, "#FF0000");
  EXPECT_TRUE(e.slideshow.strokes.empty() && !e.slideshow.current_stroke && e.slideshow.laser_trail.empty());
  EXPECT_EQ(e.snap_threshold, 8.0f);
  EXPECT_TRUE(e.snap_enabled);
  EXPECT_EQ(e.zoom, 100u);
  EXPECT_EQ(e.inspector_tab, 0);
  // Mode 0 is also where stop_slideshow returns to; start_slideshow sets 2.
  EXPECT_EQ(e.mode, 0);
}

TEST(SlidesEditor, HistoryKeepsFiftyAndCommentsFollowUndo) {
  sl::SlideEditor e(sl::blank_deck());
  // 51 edits make 51 snapshots, one over the limit, so the oldest, holding the notes from before
  // "n0", is dropped.
  for (int i = 0; i < 51; ++i) e.set_notes("n" + std::to_string(i));
  EXPECT_EQ(e.undo_stack.size(), 50u);
  // Ten more undos than there are snapshots: the surplus ones must do nothing, leaving "n0" and
  // fifty redo steps.
  for (int i = 0; i < 60; ++i) e.undo();
  EXPECT_EQ(e.deck.slides[0].notes, "n0");
  EXPECT_EQ(e.redo_stack.size(), 50u);
  e.redo();
  EXPECT_EQ(e.deck.slides[0].notes, "n1");
  // A fresh edit after an undo empties the redo stack, since the undone states no longer follow
  // from the current deck.
  e.set_transition(sl::Transition::Fade);
  EXPECT_TRUE(e.redo_stack.empty());

  sl::SlideEditor f(sl::blank_deck());
  f.add_slide(sl::SlideLayout::Blank);
  const auto next = f.next_id;
  // The comment goes to the current slide and takes no snapshot of its own. That is why the single
  // undo below removes both the added slide and its comment.
  f.add_comment("looks good");
  ASSERT_EQ(f.comments.comments.size(), 1u);
  EXPECT_EQ(f.comments.comments[0].slide_id, "slide-2");
  f.undo();
  EXPECT_TRUE(f.comments.comments.empty());
  EXPECT_EQ(f.deck.slides.size(), 1u);
  // Undo does not turn the id counter back, so an id already handed out is not given to a later
  // object.
  EXPECT_EQ(f.next_id, next);
}

TEST(SlidesEditor, SlideOperations) {
  sl::SlideEditor e(sl::blank_deck());
  e.add_slide(sl::SlideLayout::TitleContent);
  EXPECT_EQ(e.deck.slides[1].id, "slide-2");
  EXPECT_EQ(e.current_slide, 1u);
  e.add_slide(sl::SlideLayout::Blank);
  // Deletes the last of three slides while it is current: index 2 would lie past the end, so it
  // drops to 1.
  e.delete_slide();
  EXPECT_EQ(e.current_slide, 1u);
  EXPECT_EQ(e.deck.slides.size(), 2u);

  // Duplicate: fresh ids in list order, everything else kept.
  sl::Deck d = deck_of({text_box("tb-1", "a"), shape("shp-2", {})});
  sl::meta_of(d.slides[0].objects[0]).morph_id = "m";
  d.slides[0].notes = "say it";
  sl::SlideEditor g(d);
  // A round number well above the ids in use makes the fresh ids predictable: the slide takes 10,
  // then its objects 11 and 12. Copied objects get the prefix "obj-" whatever their type.
  g.next_id = 10;
  g.duplicate_slide();
  const auto& copy = g.deck.slides[1];
  EXPECT_EQ(copy.id, "slide-10");
  EXPECT_EQ(sl::meta_of(copy.objects[0]).id, "obj-11");
  EXPECT_EQ(sl::meta_of(copy.objects[1]).id, "obj-12");
  EXPECT_EQ(sl::meta_of(copy.objects[0]).morph_id, "m");
  EXPECT_EQ(copy.notes, "say it");
  EXPECT_EQ(g.current_slide, 1u);
  // Fresh ids do not break Morph: the text box pairs through its kept key "m", the shape through
  // its name.
  EXPECT_EQ(sl::morph_pairs(g.deck.slides[0], copy).size(), 2u);

  // A deck keeps at least one slide, and the refused deletion leaves no empty undo step behind.
  sl::SlideEditor one(sl::blank_deck());
  one.delete_slide();
  EXPECT_EQ(one.deck.slides.size(), 1u);
  EXPECT_TRUE(one.undo_stack.empty());

  // Sections stay sorted; equal starts in the order added.
  sl::SlideEditor s(sl::seed_product_pitch());
  // Drops the sample's own sections so that just the three added below are compared.
  s.deck.sections.clear();
  // A new section starts at the current slide: B at 2, A at 0, C at 2. Sorting by start puts A
  // first and leaves B before C.
  s.select_slide(2);
  s.add_section("B");
  s.select_slide(0);
  s.add_section("A");
  s.select_slide(2);
  s.add_section("C");
  std::vector<std::string> names;
  for (const auto& sec : s.deck.sections) names.push_back(sec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  const std::string id = s.deck.sections[0].id;
  const auto snapshots = s.undo_stack.size();
  // Collapsing a section changes the deck but is not an undoable edit, so the stack keeps its
  // size.
  s.toggle_section(id);
  EXPECT_TRUE(s.deck.sections[0].collapsed);
  EXPECT_EQ(s.undo_stack.size(), snapshots);
}

TEST(SlidesEditor, ObjectOperations) {
  sl::SlideEditor e(deck_of({text_box("tb-1", "a", {100, 50, 80, 40}), shape("shp-2", {0, 0, 10, 10})}));
  e.selection = {"tb-1", "shp-2"};
  // With two objects selected this call does nothing at all: the clipboard stays empty and both
  // objects remain.
  e.copy(true);
  EXPECT_FALSE(e.clipboard);
  EXPECT_EQ(e.deck.slides[0].objects.size(), 2u);

  e.selection = {"tb-1"};
  e.copy(false);
  EXPECT_TRUE(e.undo_stack.empty());
  e.paste();
  // Both pastes start from the copied place, so the second is also 16 units off, at (116, 66), not
  // 32. Its z of 3 is the number of objects before it.
  e.paste();
  // A reference into the live slide. Add no call that adds slides or restores a snapshot before
  // its last use.
  const auto& objs = e.deck.slides[0].objects;
  ASSERT_EQ(objs.size(), 4u);
  EXPECT_EQ(sl::meta_of(objs[3]).rect, (Rect{116, 66, 80, 40}));
  EXPECT_EQ(sl::meta_of(objs[3]).z, 3);
  EXPECT_EQ(e.selection, std::vector<std::string>{sl::meta_of(objs[3]).id});

  e.selection = {"shp-2"};
  const auto before = e.undo_stack.size();
  // Text goes into text boxes only. The shape stays untouched, but a snapshot is still taken.
  e.set_selected_text("ignored");
  EXPECT_EQ(e.undo_stack.size(), before + 1);
  EXPECT_EQ(std::get<sl::ShapeObj>(objs[1]).text, "");

  e.selection = {"tb-1", "shp-2"};
  // Acts on the first selected object alone. Width 5 and height 0 are raised to the minimum of 20,
  // the same floor that resizing by handle uses.
  e.set_primary_transform(5, 6, 5, 0, 30);
  EXPECT_EQ(meta(e, 0).rect, (Rect{5, 6, 20, 20}));
  EXPECT_EQ(meta(e, 0).rotation, 30);
  EXPECT_EQ(meta(e, 1).rect, (Rect{0, 0, 10, 10}));
  // A NaN width must not reach the rect, since it would spoil later comparisons and arithmetic;
  // the width reads 20.
  e.set_primary_transform(1, 1, std::nanf(""), 30, 0);
  EXPECT_EQ(meta(e, 0).rect.w, 20);

  e.selection = {"tb-1"};
  e.set_primary_text_style(12.5f, true, std::nullopt, sl::TextAlign::Right);
  const auto& tb = std::get<sl::TextBox>(e.deck.slides[0].objects[0]);
  EXPECT_EQ(tb.font_size, 12.5f);
  EXPECT_TRUE(tb.bold);
  EXPECT_EQ(tb.align, sl::TextAlign::Right);
  e.selection = {"shp-2"};
  e.set_primary_shape_style("#FF0000", std::nullopt);
  EXPECT_EQ(std::get<sl::ShapeObj>(e.deck.slides[0].objects[1]).fill, "#FF0000");

  e.selection = {"tb-1", "shp-2"};
  // Unlike the primary setters above, animation and Morph key reach the second selected object
  // too, which is why index 1 is checked.
  e.set_animation(sl::Animation::FlyIn);
  e.set_morph_id("hero");
  EXPECT_EQ(meta(e, 1).animation, sl::Animation::FlyIn);
  EXPECT_EQ(meta(e, 0).morph_id, "hero");
  // An empty optional clears the key rather than meaning "leave as it is".
  e.set_morph_id(std::nullopt);
  EXPECT_FALSE(meta(e, 1).morph_id);

  e.delete_selected();
  EXPECT_EQ(e.deck.slides[0].objects.size(), 2u);
  // The deleted ids must leave the selection, or later operations would look for objects that are
  // gone.
  EXPECT_TRUE(e.selection.empty());
}

TEST(SlidesEditor, Insertion) {
  // All three objects have z 0, so the 3 expected for the next one shows that z comes from the
  // object count, not from the highest z plus one.
  sl::SlideEditor e(deck_of({shape("a", {}), shape("b", {}), shape("c", {})}));
  e.insert_text_box();
  e.insert_text_box();
  EXPECT_EQ(meta(e, 3).z, 3);
  EXPECT_EQ(meta(e, 4).z, 4);
  EXPECT_EQ(e.selection, std::vector<std::string>{meta(e, 4).id});
  EXPECT_EQ(meta(e, 3).rect, (Rect{200, 200, 360, 80}));

  e.insert_shape(sl::ShapeKind::ArrowRight);
  // Use each of these references before the next insert only: a growing object list may move its
  // elements and leave the reference dangling.
  const auto& sh = std::get<sl::ShapeObj>(e.deck.slides[0].objects.back());
  EXPECT_EQ(sh.meta.name, "ArrowRight");
  EXPECT_EQ(sh.fill, "#1976d2");
  EXPECT_EQ(sh.line, "#1976d2");
  EXPECT_TRUE(sh.meta.id.starts_with("shp-"));

  e.insert_table();
  const auto& t = std::get<sl::TableObj>(e.deck.slides[0].objects.back());
  EXPECT_EQ(t.rows(), 3u);
  // Labels count from one. Row 0 is the header, so cell (2, 0) is the second body row, first
  // column: "R2C1".
  EXPECT_EQ(t.cell(0, 2), "Header 3");
  EXPECT_EQ(t.cell(2, 0), "R2C1");

  e.insert_chart("Pie");
  const auto& c = std::get<sl::ChartObj>(e.deck.slides[0].objects.back());
  const auto& v = c.chart;
  EXPECT_EQ(v.kind, office::chart::model::ChartKind::Pie);
  EXPECT_EQ(v.title, "Series");
  ASSERT_EQ(v.series.size(), 1u);
  EXPECT_EQ(v.series[0].values, (std::vector<double>{4, 7, 3, 8}));
  EXPECT_EQ(c.meta.rect, (Rect{120, 120, 480, 300}));

  auto png = std::make_shared<const sl::Bytes>(sl::Bytes{0x89, 'P', 'N', 'G'});
  e.insert_image("image/png", png, "Logo");
  const auto& img = std::get<sl::ImageObj>(e.deck.slides[0].objects.back());
  // The editor keeps the caller's shared bytes, not a copy.
  EXPECT_EQ(img.data.get(), png.get());
  EXPECT_EQ(img.alt, "Logo");
}

// Placeholders draw their ids from the passed counter in list order, with the prefix showing the
// type: the section header's accent shape takes 7 as "shp-7" and its text box 8 as "tb-8". Just
// the Title layout gives its placeholders rising z values; the others leave them at 0 and rely on
// list order.
TEST(SlidesLayouts, PlaceholdersOfEachLayout) {
  struct Case {
    sl::SlideLayout layout;
    std::vector<std::string> ids;
    std::vector<std::string> names;
    std::vector<std::int32_t> z;
  } cases[] = {
      {sl::SlideLayout::Title, {"tb-7", "tb-8"}, {"Title", "Subtitle"}, {1, 2}},
      {sl::SlideLayout::TitleContent, {"tb-7", "tb-8"}, {"Title", "Content"}, {0, 0}},
      {sl::SlideLayout::Blank, {}, {}, {}},
      {sl::SlideLayout::TwoContent, {"tb-7", "tb-8", "tb-9"}, {"Title", "Left", "Right"}, {0, 0, 0}},
      {sl::SlideLayout::SectionHeader, {"shp-7", "tb-8"}, {"Accent", "Section"}, {0, 0}},
  };
  sl::Theme theme = sl::seed_product_pitch().theme;
  for (const auto& c : cases) {
    sl::Slide s;
    // An object already there must vanish: the size check below counts the placeholders alone.
    s.objects.push_back(shape("old", {}));
    std::uint64_t counter = 7;
    sl::layout::apply_layout(s, c.layout, theme, counter);
    EXPECT_EQ(s.layout, c.layout);
    EXPECT_EQ(counter, 7 + c.ids.size());
    ASSERT_EQ(s.objects.size(), c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(sl::meta_of(s.objects[i]).id, c.ids[i]);
      EXPECT_EQ(sl::meta_of(s.objects[i]).name, c.names[i]);
      EXPECT_EQ(sl::meta_of(s.objects[i]).z, c.z[i]);
      // The colour is checked on boxes named "Title", so the section header's text is left out.
      if (c.names[i] == "Title") {
        EXPECT_EQ(std::get<sl::TextBox>(s.objects[i]).color, "#1A1A1A");
      }
    }
  }
  // Through the editor, replacing the objects also clears the selection. The bullet is an ordinary
  // character in the placeholder's text.
  sl::SlideEditor e(sl::seed_product_pitch());
  e.select_slide(2);
  e.apply_layout(sl::SlideLayout::TwoContent);
  EXPECT_EQ(e.deck.slides[2].objects.size(), 3u);
  EXPECT_EQ(std::get<sl::TextBox>(e.deck.slides[2].objects[1]).text, "\u2022 Left column");
  EXPECT_TRUE(e.selection.empty());
}

// The highest z wins before list order: at (60, 60) all three overlap and "low" has z 5. At (120,
// 120) two share z 3, and the later in the list, drawn on top, is hit. Edges belong to the box, so
// x = 100 hits and 100.01 does not.
TEST(SlidesPointer, HitTest) {
  sl::Slide s;
  s.objects.push_back(shape("low", {0, 0, 100, 100}, 5));
  s.objects.push_back(shape("high", {50, 50, 100, 100}, 3));
  s.objects.push_back(shape("late", {50, 50, 100, 100}, 3));
  struct Case {
    float x, y;
    std::optional<std::string> hit;
  } cases[] = {{60, 60, "low"}, {120, 120, "late"}, {100, 10, "low"}, {100.01f, 10, std::nullopt}, {-1, 0, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sl::hit_test(s, c.x, c.y), c.hit) << c.x << "," << c.y;
}

// The side opposite the handle stays put, and sizes stop at 20. For Nw, a width of 100 - 90 = 10
// becomes 20, and with the right edge fixed at 200 the box starts at 180. The start may not pass
// the slide size less 20: the W case would put x at 980 but gets 960 - 20 = 940. There is no such
// limit on the left, where x reaches -300, nor on a right edge that runs off the slide.
TEST(SlidesPointer, ResizeHandles) {
  using H = sl::ResizeHandle;
  struct Case {
    H handle;
    Rect start;
    float dx, dy;
    Rect expected;
  } cases[] = {
      {H::Nw, {100, 100, 100, 50}, 90, 40, {180, 130, 20, 20}},
      {H::N, {100, 100, 100, 50}, 30, -10, {100, 90, 100, 60}},
      {H::Ne, {100, 100, 100, 50}, 10, 10, {100, 110, 110, 40}},
      {H::E, {900, 100, 100, 50}, 50, 0, {900, 100, 150, 50}},
      {H::Se, {10, 10, 100, 50}, -200, -200, {10, 10, 20, 20}},
      {H::S, {10, 10, 100, 50}, 99, 10, {10, 10, 100, 60}},
      {H::Sw, {100, 100, 100, 50}, -20, 5, {80, 100, 120, 55}},
      {H::W, {900, 100, 100, 50}, 80, 0, {940, 100, 20, 50}},
      {H::W, {0, 0, 100, 50}, -300, 0, {-300, 0, 400, 50}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sl::apply_resize(c.handle, c.start, c.dx, c.dy), c.expected) << sl::resize_handle_name(c.handle);
  // A 4:3 deck keeps boxes on its own, taller slide.
  EXPECT_EQ(sl::apply_resize(H::S, {0, 700, 100, 50}, 0, 10, 960, 720).y, 700);
  // Without a size the slide is taken as 960 by 540, so y = 700 is pulled up to 540 - 20 = 520.
  EXPECT_EQ(sl::apply_resize(H::S, {0, 700, 100, 50}, 0, 10).y, 520);
}

// Each axis tests a box's near edge, centre and far edge against the guides. The distance must be
// strictly below the threshold: 56 is exactly 8 from 48 and stays. A later match overrides an
// earlier one, not the nearest: the box at 45 has its right edge 1 from 480, yet its left edge
// goes to 48, a later guide. The ten-high box at 27 ends with its bottom on 32, so y is 22.
TEST(SlidesPointer, Snapping) {
  const auto g = sl::Guides::make_default();
  EXPECT_EQ(g.vertical, (std::vector<float>{480, 48, 912}));
  EXPECT_EQ(g.horizontal, (std::vector<float>{270, 32, 508}));
  struct Case {
    Rect box;
    Rect expected;
  } cases[] = {
      {{433, 300, 100, 20}, {430, 300, 100, 20}},
      {{56, 300, 100, 20}, {56, 300, 100, 20}},
      {{45, 300, 436, 20}, {48, 300, 436, 20}},
      {{600, 27, 100, 100}, {600, 32, 100, 100}},
      {{600, 27, 10, 10}, {600, 22, 10, 10}},
      {{600, 500, 10, 10}, {600, 498, 10, 10}},
  };
  for (const auto& c : cases) {
    Rect r = c.box;
    // The rect is changed in place, hence the copy of the case's box.
    sl::snap_rect(r, g, 8);
    EXPECT_EQ(r, c.expected) << c.box.x << "," << c.box.y;
  }
  // The centre and the far margin follow the height, 720 / 2 and 720 - 32, while the near margin
  // stays at 32.
  const auto tall = sl::Guides::for_slide(960, 720);
  EXPECT_EQ(tall.horizontal, (std::vector<float>{360, 32, 688}));
  EXPECT_EQ(sl::SlideEditor(sl::blank_deck()).guides, g);
}

TEST(SlidesPointer, Gestures) {
  // A click selects without a snapshot; sub-pixel moves take none either.
  sl::SlideEditor e(deck_of({shape("a", {100, 100, 100, 100}), shape("b", {300, 100, 100, 100})}));
  // Snapping would shift the expected places, so it is off for the gestures of this editor.
  e.snap_enabled = false;
  e.pointer_down(false, 150, 150);
  // Half a unit of movement is still a click: neither the box nor the history changes.
  e.pointer_move(150.5f, 150.5f);
  e.pointer_up();
  EXPECT_EQ(e.selection, std::vector<std::string>{"a"});
  EXPECT_TRUE(e.undo_stack.empty());

  // A drag is one snapshot, applied as deltas.
  e.pointer_down(false, 150, 150);
  e.pointer_move(160, 155);
  // Measured from the press the drag is (20, 10), so "a" moves from (100, 100) to (120, 110);
  // adding both totals would overshoot.
  e.pointer_move(170, 160);
  e.pointer_up();
  EXPECT_EQ(meta(e, 0).rect, (Rect{120, 110, 100, 100}));
  EXPECT_EQ(e.undo_stack.size(), 1u);

  // Resize from the primary's east handle, then rotation from its knob.
  e.pointer_down(false, 220, 160);
  ASSERT_TRUE(std::holds_alternative<sl::pointer::Resize>(e.pointer));
  e.pointer_move(250, 170);
  e.pointer_up();
  EXPECT_EQ(meta(e, 0).rect, (Rect{120, 110, 130, 100}));
  // The box is now 130 wide with its centre at (185, 160), and the knob is 24 above its top edge.
  // Moving the pointer straight right of the centre means 90 degrees, as zero points up.
  e.pointer_down(false, 185, 86);
  ASSERT_TRUE(std::holds_alternative<sl::pointer::Rotate>(e.pointer));
  e.pointer_move(285, 160);
  e.pointer_up();
  EXPECT_NEAR(meta(e, 0).rotation, 90, 0.01);
  EXPECT_EQ(e.undo_stack.size(), 3u);

  // Rubber band: either direction, strict overlap, replaces the selection;
  // one that touches nothing keeps it.
  e.pointer_down(false, 500, 300);
  e.pointer_move(100, 50);
  e.pointer_up();
  EXPECT_EQ(e.selection, (std::vector<std::string>{"a", "b"}));
  // Shift keeps the old selection through an empty band. The plain press further down, on an empty
  // place, ends with nothing selected.
  e.pointer_down(true, 700, 400);
  e.pointer_move(800, 500);
  e.pointer_up();
  EXPECT_EQ(e.selection, (std::vector<std::string>{"a", "b"}));
  e.pointer_down(false, 400, 50);
  e.pointer_move(450, 99);
  e.pointer_up();
  EXPECT_TRUE(e.selection.empty());

  // Shift toggles; a double click on a text box edits it, on a shape not.
  e.select_object("a", true);
  e.select_object("b", true);
  e.select_object("a", true);
  EXPECT_EQ(e.selection, std::vector<std::string>{"b"});
  e.pointer_dblclick(350, 150);
  EXPECT_TRUE(std::holds_alternative<sl::pointer::Idle>(e.pointer));

  sl::SlideEditor t(deck_of({text_box("tb-1", "x", {100, 100, 100, 100})}));
  t.pointer_dblclick(150, 150);
  EXPECT_EQ(t.pointer, sl::PointerSession(sl::pointer::TextEdit{"tb-1"}));
  EXPECT_EQ(t.inspector_tab, 1);
  // A press inside the box being edited keeps the edit going; the press outside it ends the edit
  // and starts a rubber band.
  t.pointer_down(false, 120, 120);
  EXPECT_EQ(t.pointer, sl::PointerSession(sl::pointer::TextEdit{"tb-1"}));
  t.pointer_up();
  t.pointer_down(false, 600, 400);
  EXPECT_TRUE(std::holds_alternative<sl::pointer::Marquee>(t.pointer));

  // Arrow keys: one snapshot a call, snapping on.
  sl::SlideEditor k(deck_of({shape("a", {417, 100, 100, 100})}));
  k.move_selected(8, 0);
  EXPECT_TRUE(k.undo_stack.empty());
  k.selection = {"a"};
  // Even a zero move takes a snapshot once something is selected, so two calls give two.
  k.move_selected(0, 0);
  // The box moves to 425, which puts its centre at 475, within 8 of the guide at 480, and so snaps
  // to 430.
  k.move_selected(8, 0);
  EXPECT_EQ(k.undo_stack.size(), 2u);
  EXPECT_EQ(meta(k, 0).rect.x, 430);
}

// Edge modes work on the selection's bounding box: Right takes the larger right edge, 240, so the
// 50-wide box goes to 190. Distribute orders boxes by position, keeps the outer two and evens the
// gaps: 600 - 300 leaves 300, or 150 a gap, so the box at 140 moves to 250. With two boxes, or one
// to align, nothing moves.
TEST(SlidesArrange, AlignDistributeAndZOrder) {
  using A = sl::AlignMode;
  struct Case {
    A mode;
    std::vector<Rect> boxes;
    std::vector<float> expected;  // x, or y for the vertical modes
  } cases[] = {
      {A::Left, {{100, 0, 50, 10}, {40, 0, 200, 10}}, {40, 40}},
      {A::Right, {{100, 0, 50, 10}, {40, 0, 200, 10}}, {190, 40}},
      {A::Top, {{0, 30, 10, 10}, {0, 10, 10, 50}}, {10, 10}},
      {A::Bottom, {{0, 30, 10, 10}, {0, 10, 10, 50}}, {50, 10}},
      {A::CenterH, {{0, 0, 100, 10}, {300, 0, 100, 10}}, {150, 150}},
      {A::CenterV, {{0, 0, 10, 100}, {0, 300, 10, 100}}, {150, 150}},
      {A::SlideCenterH, {{7, 0, 200, 10}}, {380}},
      {A::SlideCenterV, {{0, 7, 10, 100}}, {220}},
      {A::DistributeH, {{0, 0, 100, 10}, {500, 0, 100, 10}, {140, 0, 100, 10}}, {0, 500, 250}},
      {A::DistributeV, {{0, 0, 10, 100}, {0, 500, 10, 100}, {0, 140, 10, 100}}, {0, 500, 250}},
      {A::DistributeH, {{0, 0, 100, 10}, {500, 0, 100, 10}}, {0, 500}},
      {A::Left, {{33, 0, 10, 10}}, {33}},
  };
  for (const auto& c : cases) {
    std::vector<sl::SlideObject> objs;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) objs.push_back(shape("s" + std::to_string(i), c.boxes[i]));
    sl::SlideEditor e(deck_of(objs));
    for (std::size_t i = 0; i < c.boxes.size(); ++i) e.selection.push_back("s" + std::to_string(i));
    e.align_selected(c.mode);
    // Picks the axis to compare; a new vertical mode must be added here, or its x would be checked
    // instead.
    const bool vertical = c.mode == A::Top || c.mode == A::Bottom || c.mode == A::CenterV || c.mode == A::SlideCenterV ||
                          c.mode == A::DistributeV;
    for (std::size_t i = 0; i < c.boxes.size(); ++i)
      EXPECT_EQ(vertical ? meta(e, i).rect.y : meta(e, i).rect.x, c.expected[i]) << static_cast<int>(c.mode) << " #" << i;
    // One undo step for each call, even where no box had to move.
    EXPECT_EQ(e.undo_stack.size(), 1u);
  }
  sl::SlideEditor empty(deck_of({shape("a", {})}));
  empty.align_selected(A::Left);
  EXPECT_TRUE(empty.undo_stack.empty());
  // Unlike Left, slide centring takes a snapshot even with nothing selected.
  empty.align_selected(A::SlideCenterH);
  EXPECT_EQ(empty.undo_stack.size(), 1u);

  // Slide centring uses the deck's own size.
  sl::Deck tall = deck_of({shape("a", {0, 0, 100, 100})});
  tall.height = 720;
  sl::SlideEditor t(tall);
  t.selection = {"a"};
  t.align_selected(A::SlideCenterV);
  // (720 - 100) / 2 = 310; the standard height of 540 would give 220.
  EXPECT_EQ(meta(t, 0).rect.y, 310);

  sl::SlideEditor z(deck_of({shape("a", {}, 0), shape("b", {}, 0), shape("c", {}, 1)}));
  z.z_order(true);
  EXPECT_TRUE(z.undo_stack.empty());
  z.selection = {"a"};
  // Forward adds one to z rather than jumping to the top. "a" now ties with "c" at 1 and, being
  // earlier in the list, is still drawn under it.
  z.z_order(true);
  EXPECT_EQ(meta(z, 0).z, 1);
  std::vector<std::string> order;
  for (const auto* o : z.deck.slides[0].objects_by_z()) order.push_back(sl::meta_of(*o).id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  z.z_order(false);
  z.z_order(false);
  // Two steps back from 1 give -1: z has no floor at zero.
  EXPECT_EQ(meta(z, 0).z, -1);
}

TEST(SlidesShow, NavigationInkAndLaser) {
  sl::Slideshow s;
  s.start(4);
  s.tool = sl::ShowTool::Pen;
  s.pen_down(10, 10);
  s.pen_move(20, 20);
  s.pen_up();
  // A stroke that never moved has a single point and is dropped when the pen lifts.
  s.pen_down(5, 5);
  s.pen_up();
  ASSERT_EQ(s.strokes.size(), 1u);
  EXPECT_EQ(s.strokes[0].points.size(), 2u);
  EXPECT_EQ(s.strokes[0].color, "#FF0000");
  // The argument is the slide count. Index 4 is the last of five, so nothing moves and the ink
  // stays.
  s.next(5);
  EXPECT_EQ(s.index, 4u);
  EXPECT_EQ(s.strokes.size(), 1u);
  // A count of zero must not move the index, or the prev below would not reach 3. Changing slide
  // then wipes the ink but keeps the tool.
  s.next(0);
  s.prev();
  EXPECT_EQ(s.index, 3u);
  EXPECT_TRUE(s.strokes.empty());
  EXPECT_EQ(s.tool, sl::ShowTool::Pen);
  for (int i = 0; i < 30; ++i) s.laser_move(static_cast<float>(i), 0);
  EXPECT_TRUE(s.laser_trail.empty());
  s.tool = sl::ShowTool::Laser;
  s.pen_down(1, 1);
  s.pen_move(2, 2);
  EXPECT_FALSE(s.current_stroke);
  for (int i = 0; i < 30; ++i) s.laser_move(static_cast<float>(i), 0);
  ASSERT_EQ(s.laser_trail.size(), 24u);
  // The trail holds the newest 24 points: of x values 0 to 29 the first six are gone.
  EXPECT_EQ(s.laser_trail.front().x, 6);

  sl::SlideEditor e(sl::seed_product_pitch());
  e.select_slide(3);
  e.start_slideshow();
  EXPECT_EQ(e.mode, 2);
  EXPECT_EQ(e.slideshow.index, 3u);
  e.slideshow.next(5);
  e.slideshow.next(5);
  e.stop_slideshow();
  EXPECT_EQ(e.current_slide, 4u);
  EXPECT_EQ(e.mode, 0);
  e.start_slideshow();
  // An index past the end is brought back to the last slide when the show stops.
  e.slideshow.index = 40;
  e.stop_slideshow();
  EXPECT_EQ(e.current_slide, 4u);
  EXPECT_TRUE(e.morph_preview().empty());

  // The show passes over hidden slides both ways, and stays put when only
  // hidden ones are left.
  e.deck.slides[1].hidden = e.deck.slides[2].hidden = e.deck.slides[4].hidden = true;
  e.select_slide(0);
  e.start_slideshow();
  // From slide 0 this passes hidden slides 1 and 2 and lands on 3. The next call finds only hidden
  // slide 4 ahead and stays.
  e.show_next();
  EXPECT_EQ(e.slideshow.index, 3u);
  e.show_next();
  EXPECT_EQ(e.slideshow.index, 3u);
  e.show_prev();
  EXPECT_EQ(e.slideshow.index, 0u);
  e.show_prev();
  EXPECT_EQ(e.slideshow.index, 0u);
  e.stop_slideshow();
}

TEST(SlidesShow, MorphKeys) {
  // Builds a slide from name and key pairs; the ids "o0", "o1" follow list order, so expected
  // pairs read as positions.
  auto named = [](std::vector<std::pair<std::string, std::optional<std::string>>> objs) {
    sl::Slide s;
    int n = 0;
    for (auto& [name, morph] : objs) {
      auto sh = shape(s.id + "o" + std::to_string(n++), {}, 0, name);
      sh.meta.morph_id = morph;
      s.objects.push_back(sh);
    }
    return s;
  };
  // An explicit key goes before the name, and a target is used once: two objects with key "k"
  // against one give one pair. Names are lowercased, beyond ASCII too, but explicit keys are not:
  // key "hero-title" meets the name "Hero-Title", while key "Title" misses the name "Title".
  // Unnamed objects never pair.
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> from, to;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {{{"Title", {}}, {"Content", {}}}, {{"Title", {}}, {"Callout", {}}}, {{"o0", "o0"}}},
      {{{"Title", {}}, {"Content", {}}}, {{"Callout", {}}, {"Title", {}}}, {{"o0", "o1"}}},
      {{{"a", "k"}, {"b", "k"}}, {{"c", "k"}}, {{"o0", "o0"}}},
      {{{"", {}}}, {{"", {}}}, {}},
      {{{"x", "hero-title"}}, {{"Hero-Title", {}}}, {{"o0", "o0"}}},
      {{{"x", "Title"}}, {{"Title", {}}}, {}},
      {{{"\u00c9T\u00c9", {}}}, {{"\u00e9t\u00e9", {}}}, {{"o0", "o0"}}},
  };
  for (const auto& c : cases) {
    auto got = sl::morph_pairs(named(c.from), named(c.to));
    std::vector<std::pair<std::string, std::string>> ids;
    for (const auto& p : got) ids.emplace_back(p.from_id, p.to_id);
    EXPECT_EQ(ids, c.pairs);
  }
  const sl::Deck d = sl::seed_product_pitch();
  auto p = sl::morph_pairs(d.slides[1], d.slides[2]);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].from_id, "tb-3");
  EXPECT_EQ(p[0].to_id, "tb-5");
  EXPECT_EQ(p[1].from_id, "tb-4");
  EXPECT_EQ(p[1].to_id, "tb-6");
}

TEST(SlidesSample, PitchDeck) {
  const sl::Deck d = sl::seed_product_pitch();
  EXPECT_EQ(d.title, "Product pitch");
  ASSERT_EQ(d.slides.size(), 5u);
  using T = sl::Transition;
  using L = sl::SlideLayout;
  const T transitions[] = {T::Fade, T::Push, T::Morph, T::Fade, T::Fade};
  const L layouts[] = {L::Title, L::TitleContent, L::TitleContent, L::TitleContent, L::SectionHeader};
  const char* hints[] = {"Lumen Workspace", "The problem", "Our solution", "Traction", "Let's build it together"};
  int animated = 0;
  // The five-entry tables above are indexed by slide; the size assertion before them keeps this
  // loop in bounds.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(d.slides[i].transition, transitions[i]);
    EXPECT_EQ(d.slides[i].layout, layouts[i]);
    EXPECT_EQ(d.slides[i].title_hint(), hints[i]);
    // Adds one for each object with an animation. The total of one, with the check on slide 2's
    // third object, shows there are no others.
    for (const auto& o : d.slides[i].objects) animated += sl::meta_of(o).animation != sl::Animation::None;
  }
  EXPECT_EQ(animated, 1);
  EXPECT_EQ(sl::meta_of(d.slides[1].objects[2]).animation, sl::Animation::FlyIn);
  EXPECT_FALSE(sl::meta_of(d.slides[3].objects[0]).morph_id);
  const auto& t = std::get<sl::TableObj>(d.slides[3].objects[2]);
  EXPECT_EQ(t.rows(), 4u);
  EXPECT_EQ(t.cell(0, 0), "Metric");
  const auto& chart = std::get<sl::ChartObj>(d.slides[3].objects[1]).chart;
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0].values, (std::vector<double>{12, 18, 27, 41, 58}));
  EXPECT_TRUE(chart.series[1].trendline);
  ASSERT_EQ(d.sections.size(), 3u);
  // A section's start is a zero-based slide index, so 3 is the fourth slide.
  EXPECT_EQ(d.sections[1].start, 3u);
  const auto pairs = sl::morph_pairs(d.slides[1], d.slides[2]);
  EXPECT_EQ(pairs[0].from_id, "tb-3");
}
