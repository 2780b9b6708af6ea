// The notes screen's pieces in the in-memory DOM over workspaces the tests
// build: assets and colours, each block kind, the page canvas with its ink
// and gestures, free-form objects, the keyboard, the right pane, the rails
// and every ribbon control.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>

#include "notes_kit.hpp"
#include "office/notes/tags.hpp"

namespace notes_test {
namespace {

using BK = nm::BlockKind;

// The view carries its length, so a zero byte inside the text is copied like the others.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The lengths cover each padding case: one byte over a multiple of three ends in two '=', two
// bytes in one, and a full group in none. The last input has its length spelled out because it
// holds a zero byte: ff fe 00 splits into the six-bit values 63, 63, 56 and 0, which are '/', '/',
// '4' and 'A'.
TEST(NotesAssets, Base64AndDataUrls) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(on::base64_encode(bytes_of(c.in)), c.out) << c.in;

  // Four states of an asset: bytes stored without a type, bytes with a type, a description without
  // bytes, and (never inserted) no entry at all.
  Mounted m([] {
    nm::NotesWorkspace ws = one_page({});
    ws.assets.put_bytes("raw", bytes_of("abc"));
    ws.assets.insert("typed", "image/gif", "a.gif", bytes_of("abc"));
    ws.assets.metas.push_back(nm::AssetMeta{"ghost", "image/png", "g.png", 3});
    return ws;
  });
  const on::Editor e = *m.slot->editor;
  // With no type of its own, the asset takes the one the caller passes; on the next line the
  // stored image/gif wins over the caller's audio/wav.
  EXPECT_EQ(on::asset_data_url(e, "raw", "image/png").value_or("none"), "data:image/png;base64,YWJj");
  EXPECT_EQ(on::asset_data_url(e, "typed", "audio/wav").value_or("none"), "data:image/gif;base64,YWJj");
  // A description alone gives no URL, just as an unknown id does.
  EXPECT_EQ(on::asset_data_url(e, "ghost", "image/png").value_or("none"), "none");
  EXPECT_EQ(on::asset_data_url(e, "missing", "image/png").value_or("none"), "none");
}

TEST(NotesAssets, BundleColoursAndFamiliesAddNoDeclarations) {
  // An accepted colour comes back unchanged and anything else becomes the fallback passed in, here
  // #000. Rejection covers text that goes on after a valid colour, a hex form of five digits or
  // with non-hex letters, and functions other than the colour ones, also when nested inside rgb().
  const struct {
    std::string in, out;
  } colours[] = {
      {"#1F1F1F", "#1F1F1F"}, {"#abc", "#abc"}, {"#11223344", "#11223344"}, {"red", "red"},
      {"rgb(1, 2, 3)", "rgb(1, 2, 3)"}, {"rgba(1 2 3 / 50%)", "rgba(1 2 3 / 50%)"}, {"hsl(120deg 50% 50%)", "hsl(120deg 50% 50%)"},
      {"red;position:fixed;inset:0", "#000"}, {"#12345", "#000"}, {"#ggg", "#000"}, {"", "#000"},
      {"rgb(1,2,3);x:y", "#000"}, {"url(x)", "#000"}, {"rgb(var(--x))", "#000"}, {"expression(alert(1))", "#000"},
      {"red }", "#000"},
  };
  for (const auto& c : colours) EXPECT_EQ(on::css_color(c.in, "#000"), c.out) << c.in;
  EXPECT_EQ(on::css_family("Calibri"), "\"Calibri\"");
  // The quote and the backslash each gain a backslash, so neither can end the CSS string early and
  // the text after them stays part of the name.
  EXPECT_EQ(on::css_family("a\";color:red;\\"), "\"a\\\";color:red;\\\\\"");
  // A raw newline is not allowed in a CSS string, so it becomes the hex escape \a; the space after
  // it ends the escape and is not part of the name.
  EXPECT_EQ(on::css_family("x\ny"), "\"x\\a y\"");
}

// Each block kind drawn alone, as the markup inside its wrapper.
TEST(NotesBlocks, EachKindDrawsItsMarkup) {
  // Two headings with unusual levels: 7 draws at 12px and 0 at 22px, so both still get a size.
  nm::Block heading7 = text_block(BK::Heading, "h7", "Seven");
  heading7.level = 7;
  nm::Block heading0 = text_block(BK::Heading, "h0", "Zero");
  heading0.level = 0;
  nm::Block bullet = text_block(BK::Bullet, "b", "Point");
  bullet.indent = 2;
  nm::Block numbered = text_block(BK::Numbered, "n", "First");
  nm::Block todo = text_block(BK::Todo, "t", "Done");
  todo.checked = true;
  nm::Block table;
  table.kind = BK::Table;
  // Five cells in two columns make three rows, the last one short by a cell; the drawing fills
  // that place with an empty cell, hence six cells below.
  table.table = nm::NoteTable{2, {"a", "b", "c", "d", "e"}};
  nm::Block eq;
  eq.kind = BK::Equation;
  eq.latex = "x^2";
  nm::Block att;
  att.kind = BK::Attachment;
  att.name = "doc.txt";
  nm::Block audio;
  audio.kind = BK::Audio;
  audio.label = "Clip";
  // No asset has this id, so the clip shows its label without a player, and the picture below
  // falls back to its alternative text.
  audio.asset_id = "none";
  nm::Block img;
  img.kind = BK::Image;
  img.asset_id = "none";
  img.alt = "Cat";
  nm::Block divider;
  divider.kind = BK::Divider;
  nm::Block link;
  link.kind = BK::PageLink;
  link.title = "Elsewhere";
  Mounted m([&] {
    return one_page({text_block(BK::Paragraph, "p", "Plain"), heading7, heading0, bullet, numbered, todo, table, eq,
                     att, audio, img, divider, link});
  });
  // XPath counts from one, so block(1) is body[0].
  const auto block = [&](int i) { return kBody + "/div[" + std::to_string(i) + "]"; };
  // What a run made by TextRun::plain gets when nothing else is set.
  const std::string span_style = "font-family:\"Calibri\",sans-serif;font-size:11pt;color:#1F1F1F;";
  // The caret starts in the first block, so that block alone of the two checked here carries the
  // active class.
  EXPECT_EQ(open_tag(*m.app, block(1)), "<div class=\"np-block np-block-active\">");
  EXPECT_EQ(open_tag(*m.app, block(1) + "/div"), "<div class=\"flex min-h-[1.25rem]\">");
  EXPECT_EQ(attr(*m.app, block(1) + "//div[contains(@class,'cursor-text')]/span[1]", "style"), span_style);
  EXPECT_EQ(open_tag(*m.app, block(2)), "<div class=\"np-block\">");
  EXPECT_EQ(attr(*m.app, block(2) + "/div", "style"), "font-size:12px");
  EXPECT_EQ(attr(*m.app, block(3) + "/div", "style"), "font-size:22px");
  // Indent 2 gives 32px.
  EXPECT_EQ(attr(*m.app, block(4) + "/div", "style"), "padding-left:32px");
  EXPECT_EQ(m.app->text(block(4)), "\u2022 Point");
  // This is the fifth block on the page but the first numbered one, so the number does not follow
  // from the position on the page.
  EXPECT_EQ(m.app->text(block(5)), "1. First");
  // Read as a property and not as an attribute, since the state of a checkbox is held there.
  EXPECT_EQ(prop(*m.app, block(6) + "//input", "checked"), "true");
  EXPECT_EQ(attr(*m.app, block(6) + "/div/div", "class"), "flex min-w-0 flex-1 line-through opacity-60");
  EXPECT_EQ(m.app->find(block(7) + "/table/tr").size(), 3u);
  EXPECT_EQ(m.app->find(block(7) + "/table/tr/td").size(), 6u);
  EXPECT_EQ(m.app->text(block(7) + "/table/tr[3]/td[1]"), "e");
  EXPECT_EQ(m.app->text(block(7) + "/table/tr[3]/td[2]"), "");
  EXPECT_EQ(m.app->text(block(8)), "\u2211x^2");
  EXPECT_EQ(m.app->text(block(9)), "\U0001F4CE doc.txt");
  EXPECT_EQ(m.app->text(block(10)), "\U0001F50A Clip");
  EXPECT_TRUE(m.app->find(block(10) + "//audio").empty());
  EXPECT_EQ(m.app->text(block(11)), "[image: Cat]");
  EXPECT_EQ(open_tag(*m.app, block(12) + "/hr"), "<hr class=\"my-3 border-zv-border\">");
  EXPECT_EQ(m.app->text(block(13) + "/button"), "[[Elsewhere]]");

  // Styles of a run: the five parts in order, and a bundle's hostile texts
  // written as a string and as the default colour.
  m.edit([](NotesEditor& e) {
    // The flags are set in a different order from the one in which their declarations appear, and
    // the size has a fraction: it prints as 10.5pt, while the default prints as 11pt without a
    // decimal point.
    nm::TextRun& r = e.workspace.active_page_mut()->body[0].runs[0];
    r.bold = r.underline = r.italic = true;
    r.font_size_pt = 10.5f;
  });
  EXPECT_EQ(attr(*m.app, block(1) + "//div[contains(@class,'cursor-text')]/span[1]", "style"),
            "font-family:\"Calibri\",sans-serif;font-size:10.5pt;color:#1F1F1F;font-weight:700;font-style:italic;"
            "text-decoration:underline;");
  m.edit([](NotesEditor& e) {
    // The family keeps its semicolon inside the quotes, while the colour is dropped for the
    // default #1F1F1F. The size stays 10.5 from the edit before.
    nm::TextRun& r = e.workspace.active_page_mut()->body[0].runs[0];
    r.font_family = "x;position:fixed";
    r.color = "red;position:fixed;inset:0";
    r.bold = r.underline = r.italic = false;
  });
  EXPECT_EQ(attr(*m.app, block(1) + "//div[contains(@class,'cursor-text')]/span[1]", "style"),
            "font-family:\"x;position:fixed\",sans-serif;font-size:10.5pt;color:#1F1F1F;");
}

TEST(NotesBlocks, PicturesSoundsClicksAndLinks) {
  Mounted m([] {
    nm::NotesWorkspace ws = office::notes::seed::seed_workspace();
    return ws;
  });
  // The insert buttons clicked next are on this ribbon tab.
  m.tab(1);
  m.app->click(titled("Demo image asset"));
  m.app->click(titled("Insert demo WAV clip"));
  const std::string src = attr(*m.app, kBody + "//img", "src");
  ASSERT_TRUE(src.starts_with("data:image/png;base64,")) << src;
  // The picture decodes as one red pixel.
  const auto png = on::demo_png();
  EXPECT_EQ(src, "data:image/png;base64," + on::base64_encode(png));
  // The loader has to be closed before the picture is complete; closing also reports data that is
  // cut short or malformed.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pix), 1);
  EXPECT_EQ(gdk_pixbuf_get_height(pix), 1);
  const guchar* px = gdk_pixbuf_get_pixels(pix);
  // The first three bytes of the pixel are red, green and blue.
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{255, 0, 0}));
  // The pixbuf belongs to the loader, so this waits until the last read of its pixels.
  g_object_unref(loader);
  const auto wav = on::demo_wav();
  // 844 bytes are a 44-byte header and 800 bytes of samples.
  ASSERT_EQ(wav.size(), 844u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // RIFF stores sizes little-endian and leaves out its first eight bytes: 844 - 8 = 836. Two of
  // the four size bytes are enough for so small a value.
  EXPECT_EQ(wav[4] | (wav[5] << 8), 836);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  // The sample rate, also little-endian, at byte 24 of the header.
  EXPECT_EQ(wav[24] | (wav[25] << 8), 8000);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  // 128 is the middle level of unsigned 8-bit sound, so 800 of them after the header mean that the
  // whole clip is silent.
  EXPECT_EQ(std::count(wav.begin() + 44, wav.end(), 128), 800);
  EXPECT_EQ(attr(*m.app, kBody + "//audio", "src"), "data:audio/wav;base64," + on::base64_encode(wav));
  EXPECT_EQ(*m.slot->status->peek().data(), 'A');

  // A click on the chart block of "MLS overview" shows its format tab and
  // selects no object; a click on another block leaves the tab.
  m.edit([](NotesEditor& e) {
    // The page is chosen first and the object selected after it, so the click below has a
    // selection to clear.
    e.select_page("nb-2", "sec-10", "page-10");
    e.selected_objects = {"obj-cht"};
  });
  // A copy, because the click below changes the editor. The loop stores the index plus one, which
  // serves as the XPath position and leaves zero to mean that no chart was found.
  const auto blocks = m.page().body;
  std::size_t chart = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].kind == BK::Chart) chart = i + 1;
  ASSERT_GT(chart, 0u);
  m.app->click(kBody + "/div[" + std::to_string(chart) + "]");
  // Tab 3 is the Format pane.
  EXPECT_EQ(m.ed().pane_tab, 3);
  EXPECT_TRUE(m.ed().selected_objects.empty());
  EXPECT_EQ(m.ed().caret_block, chart - 1);
  // Moved off the Format tab first, so the next click would show it if a plain block switched the
  // pane too.
  m.edit([](NotesEditor& e) { e.pane_tab = 1; });
  m.app->click(kBody + "/div[1]");
  EXPECT_EQ(m.ed().pane_tab, 1);

  // A to-do's box flips the to-do that was clicked.
  m.edit([](NotesEditor& e) { e.select_page("nb-1", "sec-1", "page-2"); });
  std::size_t todo = 0;
  for (std::size_t i = 0; i < m.page().body.size(); ++i)
    if (m.page().body[i].kind == BK::Todo) todo = i + 1;
  const std::string box = kBody + "/div[" + std::to_string(todo) + "]//input";
  // Read before the events, because the check compares against the state they started from.
  const bool was = m.page().body[todo - 1].checked;
  // One press on a checkbox sends both a click and a change. Together they must flip the to-do
  // once; if each of them flipped it, it would be back at `was`.
  m.app->click(box);
  m.app->dispatch(box, "change", ui_runtime::testing::form_value("on"));
  EXPECT_EQ(m.page().body[todo - 1].checked, !was);

  // A page link into the other notebook opens that page with the caret on
  // the link's index there.
  m.edit([](NotesEditor& e) {
    nm::Block link;
    link.kind = BK::PageLink;
    link.title = "Sprint board";
    // The link names just the page; the notebook and section in the path checked below are found
    // from it.
    link.page_id = "page-11";
    e.workspace.active_page_mut()->body.insert(e.workspace.active_page_mut()->body.begin() + 1, link);
  });
  m.app->click(kBody + "/div[2]/button");
  EXPECT_EQ(m.ed().workspace.active, (nm::ActivePath{"nb-2", "sec-10", "page-11"}));
  EXPECT_EQ(m.ed().caret_block, 1u);
  // One to a page that is gone does nothing.
  m.edit([](NotesEditor& e) {
    nm::Block link;
    link.kind = BK::PageLink;
    link.title = "Gone";
    link.page_id = "page-404";
    e.workspace.active_page_mut()->body.insert(e.workspace.active_page_mut()->body.begin(), link);
  });
  m.app->click(kBody + "/div[1]/button");
  // The link was put on page-11, the page opened by the link before, and the editor is still
  // there.
  EXPECT_EQ(m.ed().workspace.active.page_id, "page-11");
}

TEST(NotesCanvas, SheetScaleAndPagePoints) {
  Mounted m([] { return one_page({text_block(BK::Paragraph, "p", "x")}); });
  EXPECT_EQ(attr(*m.app, kSheet, "style"),
            "width: 720px; min-height: 960px; transform: scale(1); transform-origin: top center;");
  // Before the first measurement, a point maps from (0, 0).
  m.edit([](NotesEditor& e) { e.ink_mode = true; });
  // At scale 1 and origin (0, 0) the pointer's position is the page point itself. The stroke can
  // be inspected here because it stays current until the release.
  m.app->dispatch(kSheet, "mousedown", held(30, 40));
  ASSERT_TRUE(m.ed().current_stroke);
  EXPECT_EQ(m.ed().current_stroke->points.front(), (nm::InkPoint{30, 40}));
  m.app->dispatch(kWrap, "mouseup", ui_runtime::testing::mouse_at(30, 40));

  m.edit([](NotesEditor& e) { e.zoom = 125; });
  EXPECT_EQ(attr(*m.app, kSheet, "style"),
            "width: 720px; min-height: 960px; transform: scale(1.25); transform-origin: top center;");
  // The zoom box is 1.25 × 720 wide, so the sheet's left part can be reached.
  EXPECT_EQ(attr(*m.app, "//div[@data-zoom-box]", "style").substr(0, 13), "width: 900px;");
  // The in-memory DOM lays nothing out, so the test states where the sheet is: its corner at (100,
  // 50) and its size 720 × 960 times 1.25.
  m.app->elements().set(m.app->find_one(kSheet), {{100, 50, 900, 1200}, {}, {}});
  // The new zoom measured the origin again: no press is needed first.
  m.edit([](NotesEditor& e) { e.zoom = 120; });
  // Going to 120 and back makes the zoom really change, which is what triggers the measuring, yet
  // leaves 125 % in force for the press below.
  m.edit([](NotesEditor& e) { e.zoom = 125; });
  m.app->dispatch(kSheet, "mousedown", held(350, 175));
  ASSERT_TRUE(m.ed().current_stroke);
  // The origin is taken off and the rest divided by the scale: (350 - 100) / 1.25 = 200 and (175 -
  // 50) / 1.25 = 100.
  EXPECT_EQ(m.ed().current_stroke->points.front(), (nm::InkPoint{200, 100}));
  // A zoom of zero must not divide by zero: the scale used is 0.01, so 250 becomes 25000 and 125
  // becomes 12500.
  EXPECT_EQ(on::page_point(350, 175, {100, 50}, 0), (nm::InkPoint{25000, 12500}));
}

TEST(NotesCanvas, StrokesPathsAndHighlighter) {
  // Numbers print in their shortest form: 10 has no decimal point, and 0.1f on the next line does
  // not show its rounding error. A stroke without points gives an empty path.
  EXPECT_EQ(on::ink_path_data(stroke("a", {{10, 20}, {11.5f, 20}, {13, 21}})), "M 10 20 L 11.5 20 L 13 21");
  EXPECT_EQ(on::ink_path_data(stroke("a", {{0.1f, 2}})), "M 0.1 2");
  EXPECT_EQ(on::ink_path_data(stroke("a", {})), "");

  Mounted m([] { return one_page({}); });
  m.tab(2);
  m.app->click(titled("Highlighter"));
  // Picking the tool also turns ink mode on, so no separate click on Draw mode is needed.
  EXPECT_TRUE(m.ed().ink_mode);
  // The press goes to the sheet, but moves and the release go to the wrapper around it.
  m.app->dispatch(kSheet, "mousedown", held(10, 10));
  m.app->dispatch(kWrap, "mousemove", held(20, 15));
  // The stroke in progress is drawn without the join and the opacity, which appear once the
  // release has stored it. local-name() finds the path whatever XML namespace it is in.
  EXPECT_EQ(open_tag(*m.app, kInk + "/*[local-name()='path']"),
            "<path d=\"M 10 10 L 20 15\" fill=\"none\" stroke=\"#FFE066\" stroke-width=\"12\" stroke-linecap=\"round\">");
  m.app->dispatch(kWrap, "mouseup", held(20, 15));
  EXPECT_EQ(open_tag(*m.app, kInk + "/*[local-name()='path']"),
            "<path d=\"M 10 10 L 20 15\" fill=\"none\" stroke=\"#FFE066\" stroke-width=\"12\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" opacity=\"0.4\">");
  EXPECT_EQ(m.page().ink.size(), 1u);
  // A click without movement makes no stroke.
  m.app->dispatch(kSheet, "mousedown", held(50, 50));
  // The stored stroke is the first path and the one in progress the second; with a single point it
  // has a move and no line.
  EXPECT_EQ(attr(*m.app, kInk + "/*[local-name()='path'][2]", "d"), "M 50 50");
  m.app->dispatch(kWrap, "mouseup", held(50, 50));
  EXPECT_EQ(m.page().ink.size(), 1u);
  // The second path is gone too, so the dropped stroke leaves nothing drawn.
  EXPECT_EQ(m.app->find(kInk + "/*[local-name()='path']").size(), 1u);
  EXPECT_EQ(attr(*m.app, kInk, "width"), "720");
}

// The eraser erases only while pressed, one press is one undo step, and a
// move that finds the button up ends any gesture.
TEST(NotesCanvas, MovesActOnlyWhileTheButtonIsHeld) {
  // Two strokes lie on the eraser's way and the third far from it, so a count of one later means
  // that just the third is left. The text box is for the drag at the end.
  Mounted m([] {
    return one_page({}, {text_object("obj-1", {100, 100, 80, 60})},
                    {stroke("ink-1", {{10, 10}, {12, 10}}), stroke("ink-2", {{40, 40}, {41, 40}}),
                     stroke("ink-3", {{300, 300}, {301, 300}})});
  });
  m.tab(2);
  m.app->click(titled("Eraser"));
  // Taken after the tool is chosen, so the difference below comes from the gesture alone.
  const std::size_t undo = m.ed().undo_stack.size();
  // This move passes right over ink-1 with the button up.
  m.app->dispatch(kWrap, "mousemove", ui_runtime::testing::mouse_at(10, 10));
  EXPECT_EQ(m.page().ink.size(), 3u) << "hovering erased";
  // The press at (11, 10) falls on ink-1, between its points at 10 and 12, and the held move
  // reaches ink-2 at (40, 40).
  m.app->dispatch(kSheet, "mousedown", held(11, 10));
  m.app->dispatch(kWrap, "mousemove", held(40, 40));
  m.app->dispatch(kWrap, "mouseup", held(40, 40));
  EXPECT_EQ(m.page().ink.size(), 1u);
  EXPECT_EQ(m.ed().undo_stack.size(), undo + 1);
  // The release has ended the gesture, so passing over ink-3 leaves it alone.
  m.app->dispatch(kWrap, "mousemove", ui_runtime::testing::mouse_at(300, 300));
  EXPECT_EQ(m.page().ink.size(), 1u);
  m.app->click(titled("Draw mode"));
  m.app->dispatch(kWrap, "keydown", chord("z", true));
  // A single undo brings back both strokes, as one press had erased them.
  EXPECT_EQ(m.page().ink.size(), 3u);

  // A pen stroke whose release fell outside stops at the first bare move.
  m.app->click(titled("Pen"));
  m.app->dispatch(kSheet, "mousedown", held(5, 5));
  m.app->dispatch(kWrap, "mousemove", held(6, 6));
  m.app->dispatch(kWrap, "mousemove", ui_runtime::testing::mouse_at(90, 90));
  EXPECT_FALSE(m.ed().current_stroke);
  // The three restored strokes and the new one, which is kept and not thrown away when the gesture
  // ends this way.
  ASSERT_EQ(m.page().ink.size(), 4u);
  // The points are (5, 5) and (6, 6); the bare move to (90, 90) ends the stroke without adding to
  // it.
  EXPECT_EQ(m.page().ink.back().points.size(), 2u);

  // A drag likewise: the object stays where the last held move took it.
  m.app->click(titled("Draw mode"));
  // Objects take presses only outside ink mode, so the drag below depends on this.
  ASSERT_FALSE(m.ed().ink_mode);
  const std::string box = "//div[contains(@class,'np-freeform')]/div";
  // The press need not lie inside the box's rectangle, since the event is sent to the box and only
  // the distance moved from here counts.
  m.app->dispatch(box, "mousedown", held(500, 500));
  m.app->dispatch(kWrap, "mousemove", held(510, 505));
  m.app->dispatch(kWrap, "mousemove", ui_runtime::testing::mouse_at(600, 600));
  EXPECT_FALSE(m.slot->drag->peek());
  // The button is down again, but no press came before this move, so there is no drag for it to
  // continue.
  m.app->dispatch(kWrap, "mousemove", held(700, 700));
  // The held move went 10 right and 5 down at 100 %, which takes (100, 100) to (110, 105).
  EXPECT_EQ(m.page().objects[0].meta.rect, (nm::Rect{110, 105, 80, 60}));
  EXPECT_FALSE(m.ed().gesture_active);
}

TEST(NotesCanvas, DragResizeAndNudge) {
  Mounted m([] {
    return one_page({text_block(BK::Paragraph, "p", "abc")},
                    {text_object("obj-1", {80, 120, 240, 120}), text_object("obj-2", {700, 0, 30, 30})});
  });
  const std::string box1 = "//div[contains(@class,'np-freeform')]/div[1]";
  const std::string box2 = "//div[contains(@class,'np-freeform')]/div[2]";
  m.edit([](NotesEditor& e) { e.zoom = 200; });
  const std::size_t undo = m.ed().undo_stack.size();
  // A press alone already selects the object, shows the Format pane and reports in the status
  // line.
  m.app->dispatch(box1, "mousedown", held(100, 100));
  EXPECT_EQ(m.ed().selected_objects, std::vector<std::string>{"obj-1"});
  EXPECT_EQ(m.ed().pane_tab, 3);
  EXPECT_EQ(m.slot->status->peek(), "Selected obj-1");
  // At 200 % a pointer step of 20 is 10 page pixels; a jitter of 0.01 is none.
  m.app->dispatch(kWrap, "mousemove", held(120, 110));
  // At half a page pixel per pointer pixel this jitter comes to 0.005, too little to count as a
  // move.
  m.app->dispatch(kWrap, "mousemove", held(120.01, 110));
  m.app->dispatch(kWrap, "mousemove", held(60, 110));
  m.app->dispatch(kWrap, "mouseup", held(60, 110));
  // From the press at (100, 100) to the release at (60, 110) the pointer went -40 and 10, halved
  // to -20 and 5: 80 - 20 = 60 and 120 + 5 = 125.
  EXPECT_EQ(m.page().objects[0].meta.rect, (nm::Rect{60, 125, 240, 120}));
  EXPECT_EQ(m.ed().undo_stack.size(), undo + 1) << "one gesture, one step";

  // The grip: w0 + dx over the scale, never below 40.
  const std::string grip = box1 + "/div[contains(@class,'cursor-se-resize')]";
  // The grip lies inside the box, yet its press must not start a drag as well; the unchanged
  // corner (60, 125) below shows that.
  m.app->dispatch(grip, "mousedown", held(0, 0));
  // The drag state keeps the width the object had at the press, so later moves are measured from
  // it.
  EXPECT_EQ(m.slot->resize->peek()->w, 240.0f);
  m.app->dispatch(kWrap, "mousemove", held(40, -400));
  m.app->dispatch(kWrap, "mouseup", held(40, -400));
  // The width grows by 40 / 2 to 260. The height would be 120 - 200 = -80 and stops at 40.
  EXPECT_EQ(m.page().objects[0].meta.rect, (nm::Rect{60, 125, 260, 40}));
  EXPECT_EQ(m.ed().undo_stack.size(), undo + 2);

  // Arrow keys move the selection by 8, clamped to 0..712, one step each;
  // Delete removes the objects, not text.
  m.app->dispatch(box2, "mousedown", held(0, 0));
  // Press and release without a move select the object and add no undo step, which the count below
  // relies on.
  m.app->dispatch(kWrap, "mouseup", held(0, 0));
  EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", chord("ArrowRight", false)));
  EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", chord("ArrowRight", true)));
  EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", chord("ArrowUp", false)));
  // 700 + 8 = 708, and the second step to 716 is cut to 712. Up from 0 stays at 0.
  EXPECT_EQ(m.page().objects[1].meta.rect, (nm::Rect{712, 0, 30, 30}));
  // Two steps from the drag and the resize, and three from the keys; the press on Up counts
  // although the object could not move.
  EXPECT_EQ(m.ed().undo_stack.size(), undo + 5);
  EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", chord("Delete", false)));
  EXPECT_EQ(m.page().objects.size(), 1u);
  // The key went to the object, so the text under the caret is untouched.
  EXPECT_EQ(m.page().body[0].plain_text(), "abc");
  // Without a selection the arrows move the caret and Delete deletes text.
  const std::uint64_t caret = m.ed().caret_offset;
  EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", chord("ArrowRight", false)));
  EXPECT_EQ(m.page().objects[0].meta.rect.x, 60.0f);
  // The caret may already stand at the end of the three letters, where the arrow cannot take it
  // further.
  EXPECT_EQ(m.ed().caret_offset, std::min<std::uint64_t>(caret + 1, 3));
  // Caret and anchor move together so that nothing is selected, and Delete takes the letter after
  // the caret.
  m.edit([](NotesEditor& e) { e.caret_offset = e.anchor_offset = 0; });
  EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", chord("Delete", false)));
  EXPECT_EQ(m.page().body[0].plain_text(), "bc");
}

TEST(NotesCanvas, FreeformBoxesAndGrip) {
  nm::PageObject shape;
  shape.kind = nm::ObjectKind::Shape;
  shape.meta = nm::ObjectMeta::make("obj-s", "S", {1, 2, 30, 40});
  shape.label = "Hi";
  // Not a valid colour, so the shape is drawn with its default fill, #5B9BD5.
  shape.fill = "red;position:fixed";
  nm::PageObject table;
  table.kind = nm::ObjectKind::Table;
  table.meta = nm::ObjectMeta::make("obj-t", "T", {0, 0, 50, 50});
  // 27 cells in five columns would fill six rows; the box shows no more than the first four rows
  // and four columns.
  table.table = nm::NoteTable{5, std::vector<std::string>(27, "c")};
  nm::PageObject chart;
  chart.kind = nm::ObjectKind::Chart;
  chart.meta = nm::ObjectMeta::make("obj-c", "C", {0, 0, 80.5f, 50});
  chart.chart = office::chart::model::ChartModel::sample_column("C");
  nm::PageObject image;
  image.kind = nm::ObjectKind::Image;
  image.meta = nm::ObjectMeta::make("obj-i", "I", {0, 0, 10, 10});
  image.alt = "pic";
  // The order of this list sets the box numbers below: text 1, shape 2, table 3, chart 4, picture
  // 5.
  Mounted m([&] { return one_page({}, {text_object("obj-1", {80, 120, 240, 120}), shape, table, chart, image}); });
  const auto box = [](int i) { return "//div[contains(@class,'np-freeform')]/div[" + std::to_string(i) + "]"; };
  EXPECT_EQ(open_tag(*m.app, box(1)),
            "<div class=\"absolute overflow-hidden rounded bg-white/95 p-1 text-xs shadow-sm\" style=\"left:80px;top:120px;"
            "width:240px;height:120px;outline:1px solid #cbd5e1;z-index:1;pointer-events: auto; cursor: move;\">");
  EXPECT_EQ(attr(*m.app, box(1) + "/div", "style"), "font-size:11px");
  EXPECT_EQ(attr(*m.app, box(2) + "/div", "style"), "background:#5B9BD5");
  EXPECT_EQ(m.app->text(box(2)), "Hi");
  EXPECT_EQ(m.app->find(box(3) + "/table/tr").size(), 4u);
  EXPECT_EQ(m.app->find(box(3) + "/table/tr[1]/td").size(), 4u);
  EXPECT_EQ(m.app->text(box(5)), "[img pic]");
  m.app->dispatch(box(4), "mousedown", held(0, 0));
  // A chart gets its own message in place of the usual "Selected" and id.
  EXPECT_EQ(m.slot->status->peek(), "Chart selected \u2014 edit in Format pane");
  m.app->dispatch(box(1), "mousedown", held(0, 0));
  m.app->dispatch(kWrap, "mouseup", held(0, 0));
  // The press replaces the selection: the chart chosen just before is no longer in it.
  EXPECT_EQ(m.ed().selected_objects, std::vector<std::string>{"obj-1"});
  EXPECT_NE(attr(*m.app, box(1), "style").find("outline:2px solid var(--of-selection-border, #1976d2);"), std::string::npos);
  // The grip is the second child, after the content, and is drawn for a selected box.
  EXPECT_EQ(open_tag(*m.app, box(1) + "/div[2]"),
            "<div class=\"absolute bottom-0 right-0 h-3 w-3 cursor-se-resize rounded-sm border bg-white\" "
            "style=\"border-color: var(--of-selection-border, #1976d2);\">");
  // In ink mode: the selected outline stays, the grip goes, presses pass.
  m.edit([](NotesEditor& e) { e.ink_mode = true; });
  EXPECT_TRUE(m.app->find(box(1) + "/div[2]").empty());
  EXPECT_NE(attr(*m.app, box(1), "style").find("pointer-events: none;"), std::string::npos);
  // A marker text, so that the press below can be seen to leave the status alone as well as the
  // selection.
  m.slot->status->set("before");
  m.app->dispatch(box(2), "mousedown", held(0, 0));
  EXPECT_EQ(m.ed().selected_objects, std::vector<std::string>{"obj-1"});
  EXPECT_EQ(m.slot->status->peek(), "before");
}

// A key press that belongs to an input method's composition. The canvas must leave it alone, or
// Enter would split the block while the user is still choosing a character.
ui_runtime::KeyboardData composing_key(std::string key) {
  ui_runtime::KeyboardData k = chord(std::move(key), false);
  k.is_composing = true;
  return k;
}

// What the keys do, each from a fresh workspace with the caret at the end
// of "abc": the text after, whether the default was prevented, what the
// status says and whether the save was asked for.
TEST(NotesKeys, KeysAndChords) {
  // Tab types four spaces. Delete at the end of the text, and undo with nothing to undo, change
  // nothing but are still taken from the host. Ctrl+A and Ctrl+P must not type their letters.
  // Dead, Process and the composing keys are left to the input method, and F5, which the editor
  // has no use for, to its default.
  const struct {
    ui_runtime::KeyboardData key;
    std::string text;
    bool prevented;
    int saves;
  } cases[] = {
      {chord("x", false), "abcx", true, 0},         {chord("\u00e9", false, false, false, true), "abc\u00e9", true, 0},
      {chord("Tab", false), "abc    ", true, 0},     {chord("Backspace", false), "ab", true, 0},
      {chord("ArrowLeft", false), "abc", true, 0},   {chord("Delete", false), "abc", true, 0},
      {chord("Home", false), "abc", true, 0},        {chord("a", true), "abc", true, 0},
      {chord("Dead", false), "abc", false, 0},       {chord("Process", false), "abc", false, 0},
      {composing_key("Enter"), "abc", false, 0},     {composing_key("Backspace"), "abc", false, 0},
      {chord("p", true), "abc", true, 0},            {chord("s", true), "abc", true, 1},
      {chord("S", false, true, true), "abc", true, 1}, {chord("z", true), "abc", true, 0},
      {chord("F5", false), "abc", false, 0},
  };
  for (const auto& c : cases) {
    // A new mount for each key, so neither the text nor the count of saves carries over from the
    // case before.
    Mounted m([] { return one_page({text_block(BK::Paragraph, "p", "abc")}); });
    // Offset 3 is the end of "abc"; with the anchor there too, nothing is selected.
    m.edit([](NotesEditor& e) { e.caret_offset = e.anchor_offset = 3; });
    // dispatch returns whether the handler prevented the default action.
    EXPECT_EQ(m.app->dispatch(kWrap, "keydown", c.key), c.prevented) << c.key.key;
    EXPECT_EQ(m.page().body[0].plain_text(), c.text) << c.key.key;
    EXPECT_EQ(m.slot->saves, c.saves) << c.key.key;
  }
  // From here on the keys share one mount, since each step builds on the one before.
  Mounted m([] { return one_page({text_block(BK::Paragraph, "p", "abc")}); });
  m.edit([](NotesEditor& e) { e.caret_offset = e.anchor_offset = 3; });
  m.app->dispatch(kWrap, "keydown", chord("b", true));
  // With nothing selected, Ctrl+B sets the style for the text typed next and leaves the existing
  // text as it is.
  EXPECT_TRUE(m.ed().typing_style.bold);
  m.app->dispatch(kWrap, "keydown", chord("Enter", false, true));
  // Enter splits the block with Shift held as well.
  EXPECT_EQ(m.page().body.size(), 2u);
  m.app->dispatch(kWrap, "keydown", chord("Z", true, true));
  // Shift does not turn Ctrl+Z into redo: the two blocks are joined again and the status says
  // Undo. Redo is Ctrl+Y, below.
  EXPECT_EQ(m.page().body.size(), 1u);
  EXPECT_EQ(m.slot->status->peek(), "Undo");
  m.app->dispatch(kWrap, "keydown", chord("y", true));
  EXPECT_EQ(m.page().body.size(), 2u);
  m.app->dispatch(kWrap, "keydown", chord("c", true));
  m.app->dispatch(kWrap, "keydown", chord("v", true));
  // Copying without a selection stores an empty text. The "none" would show up if nothing had been
  // stored at all.
  EXPECT_EQ(m.ed().clipboard.value_or("none"), "");
}

// offset_x is measured from the left edge of the element under the pointer, here a line of text.
ui_runtime::MouseData press_at(double offset_x) {
  ui_runtime::MouseData m = ui_runtime::testing::mouse_at();
  m.offset_x = offset_x;
  return m;
}

// A press places the caret where it lands on a line, measured from where
// the line's text begins; the caret keys move it by character, word and
// line, across blocks, and neither makes a selection; typed text joins the run at the caret; and the
// hidden field's compositions show at the caret and type their result.
TEST(NotesKeys, CaretPlacedByPressesAndMovedByKeys) {
  // 480 characters, long enough to wrap into the three or more lines the test asks for below.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "lorem ipsum ";
  // Two runs in one block, "Hello " in bold and "world" in italics: eleven characters, with the
  // boundary between the runs at offset 6.
  nm::Block mixed = text_block(BK::Paragraph, "p0", "Hello ");
  mixed.runs[0].bold = true;
  mixed.runs.push_back(nm::TextRun::plain("world"));
  mixed.runs[1].italic = true;
  nm::Block divider;
  divider.kind = BK::Divider;
  divider.id = "d";
  const nm::Block wrapped = text_block(BK::Paragraph, "p1", words);
  Mounted m([&] { return one_page({mixed, wrapped, divider, text_block(BK::Paragraph, "p3", "end")}); });
  // Block and line both count from one here, so row(2, 2) is the second line of body[1].
  const auto row = [](int block, int line) {
    return kBody + "/div[" + std::to_string(block) + "]//div[contains(@class,'cursor-text')][" + std::to_string(line) +
           "]";
  };
  const auto lines0 = on::block_lines(mixed);
  // The expected offsets come from the editor's own line breaking and not from fixed numbers,
  // which would change with the font. The count compared below ties these lines to the ones drawn.
  const auto lines1 = on::block_lines(wrapped);
  ASSERT_EQ(lines0.size(), 1u);
  ASSERT_GE(lines1.size(), 3u);
  ASSERT_EQ(m.app->find(kBody + "/div[2]//div[contains(@class,'cursor-text')]").size(), lines1.size());
  // Takes a line index that counts from zero, unlike row(): start_of(1) belongs to row(2, 2).
  const auto start_of = [&](std::size_t line) { return static_cast<std::uint64_t>(lines1[line].spans.front().start); };
  const auto caret = [&] { return std::pair{m.ed().caret_block, m.ed().caret_offset}; };
  using Place = std::pair<std::uint64_t, std::uint64_t>;

  // Presses: mid-word, on a later line of a wrapped block, and with Shift.
  m.app->dispatch(row(1, 1), "mousedown", press_at(on::caret_x(lines0[0], 3) + 0.5));
  // The press was half a pixel past offset 3 and placed the caret there. The click that follows
  // carries offset 0 and must not move it again.
  m.app->dispatch(row(1, 1), "click", press_at(0));
  EXPECT_EQ(caret(), (Place{0, 3}));
  EXPECT_EQ(m.ed().anchor_offset, 3u);
  // The blinking caret is a span inside the line that holds it.
  EXPECT_EQ(m.app->find(row(1, 1) + "/span[contains(@class,'animate-pulse')]").size(), 1u);
  m.app->dispatch(row(2, 2), "mousedown", press_at(0));
  EXPECT_EQ(caret(), (Place{1, start_of(1)}));
  EXPECT_EQ(m.app->find(row(2, 2) + "/span[contains(@class,'animate-pulse')]").size(), 1u);
  // Far beyond the end of any line, so the caret has to settle at the line's last place.
  ui_runtime::MouseData shifted = press_at(1e6);
  shifted.modifiers.shift = true;
  m.app->dispatch(row(2, 1), "mousedown", shifted);
  // Past a wrapped line's end: before the white space it broke after; Shift
  // makes no selection the page would not show.
  EXPECT_EQ(caret(), (Place{1, start_of(1) - 1}));
  EXPECT_EQ(m.ed().anchor_offset, start_of(1) - 1);

  const auto ctrl = [](std::string key) {
    ui_runtime::KeyboardData k = chord(std::move(key), true);
    return k;
  };
  // The word keys stop where the next word starts, so from 1 Ctrl+Right skips the rest of "Hello"
  // and its space and lands on 6. Left and Right pass from the end of one block to the start of
  // the next. Up on the first line goes to its start and Down on the last to its end. The divider
  // has a single place, offset 0, where the vertical keys stop.
  const struct {
    Place from;
    ui_runtime::KeyboardData key;
    Place to;
  } cases[] = {
      {{0, 3}, chord("ArrowLeft", false), {0, 2}},
      {{0, 3}, chord("ArrowRight", false), {0, 4}},
      {{0, 0}, chord("ArrowLeft", false), {0, 0}},
      {{0, 11}, chord("ArrowRight", false), {1, 0}},
      {{1, 0}, chord("ArrowLeft", false), {0, 11}},
      {{0, 1}, ctrl("ArrowRight"), {0, 6}},
      {{0, 6}, ctrl("ArrowRight"), {0, 11}},
      {{0, 8}, ctrl("ArrowLeft"), {0, 6}},
      {{0, 6}, ctrl("ArrowLeft"), {0, 0}},
      {{0, 8}, chord("Home", false), {0, 0}},
      {{0, 2}, chord("End", false), {0, 11}},
      {{1, start_of(1) + 3}, chord("Home", false), {1, start_of(1)}},
      {{1, 2}, chord("End", false), {1, start_of(1) - 1}},
      {{0, 3}, chord("ArrowUp", false), {0, 0}},
      {{1, start_of(lines1.size() - 1)}, chord("ArrowDown", false), {2, 0}},
      {{2, 0}, chord("ArrowDown", false), {3, 0}},
      {{3, 1}, chord("ArrowUp", false), {2, 0}},
      {{3, 1}, chord("ArrowDown", false), {3, 3}},
  };
  for (const auto& c : cases) {
    // The anchor starts out with the caret, so each case begins without a selection.
    m.edit([&](NotesEditor& e) {
      e.caret_block = e.anchor_block = c.from.first;
      e.caret_offset = e.anchor_offset = c.from.second;
    });
    // Prevented even when the caret has nowhere to go, as with Left at the very start.
    EXPECT_TRUE(m.app->dispatch(kWrap, "keydown", c.key)) << c.key.key;
    EXPECT_EQ(caret(), c.to) << c.key.key << " from " << c.from.first << "," << c.from.second;
    EXPECT_EQ(m.ed().anchor_offset, c.to.second) << c.key.key;
  }
  // Down and Up keep to the caret's x on the next line and back.
  m.edit([](NotesEditor& e) { e.caret_block = e.anchor_block = 1, e.caret_offset = e.anchor_offset = 2; });
  m.app->dispatch(kWrap, "keydown", chord("ArrowDown", false));
  EXPECT_EQ(m.ed().caret_block, 1u);
  EXPECT_GE(m.ed().caret_offset, start_of(1));
  EXPECT_LT(m.ed().caret_offset, start_of(2));
  m.app->dispatch(kWrap, "keydown", chord("ArrowUp", false));
  EXPECT_EQ(m.ed().caret_block, 1u);
  // Letters differ in width, so the way back may end one place to either side of offset 2.
  EXPECT_LE(m.ed().caret_offset, 3u);
  EXPECT_GE(m.ed().caret_offset, 1u);
  m.app->dispatch(kWrap, "keydown", chord("End", false, true));
  EXPECT_EQ(m.ed().caret_offset, start_of(1) - 1);
  // Shift+End moves the anchor along with the caret, as the press with Shift did.
  EXPECT_EQ(m.ed().anchor_offset, start_of(1) - 1);

  // Typing through the field joins the run at the caret; a composition
  // shows at the caret until its end types the result.
  const std::string field = "//input[@data-ui-takes-text]";
  m.edit([](NotesEditor& e) { e.caret_block = e.anchor_block = 0, e.caret_offset = e.anchor_offset = 3; });
  m.app->input(field, "X");
  m.app->dispatch(field, "compositionstart", ui_runtime::CompositionData{});
  // This text is a preview. The end of the composition brings a different character, and that is
  // the one typed.
  m.app->dispatch(field, "compositionupdate", ui_runtime::CompositionData{"\u304b"});
  EXPECT_EQ(m.app->text(row(1, 1) + "/span[@data-composition]"), "\u304b");
  m.app->dispatch(field, "compositionend", ui_runtime::CompositionData{"\u706b"});
  EXPECT_TRUE(m.app->find(kBody + "//span[@data-composition]").empty());
  // Taken after the last change, since it refers to the page's own runs.
  const auto& runs = m.page().body[0].runs;
  ASSERT_EQ(runs.size(), 2u);
  // Both insertions went in at offset 3 of "Hello " and took on its bold style, so there are still
  // two runs.
  EXPECT_EQ(runs[0].text, "HelX\u706blo ");
  EXPECT_TRUE(runs[0].bold);
  EXPECT_EQ(runs[1].text, "world");
  EXPECT_TRUE(runs[1].italic);
  // Offsets count characters, not bytes: 3, plus one for the X and one for the typed character,
  // although that takes three bytes in UTF-8.
  EXPECT_EQ(caret(), (Place{0, 5}));
}

TEST(NotesTouch, TouchDrawsInInkModeOnly) {
  Mounted m([] { return one_page({}); });
  ui_runtime::TouchData t;
  t.touches.push_back(ui_runtime::TouchPoint{1, 10, 20});
  ui_runtime::TouchData t2;
  t2.touches.push_back(ui_runtime::TouchPoint{1, 30, 40});
  // Outside ink mode the same touch that draws below starts nothing.
  m.app->dispatch(kSheet, "touchstart", t);
  EXPECT_FALSE(m.ed().current_stroke);
  m.edit([](NotesEditor& e) { e.ink_mode = true; });
  // An event without touches has no position to start from, even in ink mode.
  m.app->dispatch(kSheet, "touchstart", ui_runtime::TouchData{});
  EXPECT_FALSE(m.ed().current_stroke);
  // The stroke starts, but the default action is not prevented.
  EXPECT_FALSE(m.app->dispatch(kSheet, "touchstart", t));
  m.app->dispatch(kSheet, "touchmove", t2);
  // The end of a touch lists no touches, so the stroke ends at the last point the move gave.
  m.app->dispatch(kSheet, "touchend", ui_runtime::TouchData{});
  ASSERT_EQ(m.page().ink.size(), 1u);
  EXPECT_EQ(m.page().ink[0].points, (std::vector<nm::InkPoint>{{10, 20}, {30, 40}}));
}

TEST(NotesPane, TabsSearchAndTags) {
  Mounted m;
  const std::string tabs = kPane + "/div[1]/button";
  EXPECT_EQ(attr(*m.app, tabs + "[1]", "class"), "flex-1 bg-white px-1 py-1.5 font-semibold dark:bg-zv-panel-dark");
  EXPECT_EQ(attr(*m.app, tabs + "[2]", "class"), "flex-1 px-1 py-1.5");
  // A query of nothing but spaces counts as empty and lists no results.
  m.app->input(kPane + "//input", "   ");
  EXPECT_TRUE(m.app->find(kPane + "/div[2]/button").empty());
  m.app->input(kPane + "//input", "canvas");
  const auto hits = m.app->find(kPane + "/div[2]/button");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(m.app->text(kPane + "/div[2]/button[1]/div[1]"), "Product ideas");
  m.app->dispatch(kPane + "//select", "change", ui_runtime::testing::form_value("section"));
  EXPECT_EQ(m.slot->scope->peek(), office::notes::search::SearchScope::ActiveSection);
  EXPECT_EQ(prop(*m.app, kPane + "//select", "value"), "section");
  // A value that is not in the list falls back to searching the open notebooks, which also undoes
  // the choice made above.
  m.app->dispatch(kPane + "//select", "change", ui_runtime::testing::form_value("bogus"));
  EXPECT_EQ(m.slot->scope->peek(), office::notes::search::SearchScope::AllOpenNotebooks);
  // A result opens its page and names it in the status line.
  m.app->click(kPane + "/div[2]/button[1]");
  EXPECT_EQ(m.ed().workspace.active.page_id, "page-2");
  EXPECT_EQ(m.slot->status->peek(), "Jump: Product ideas");

  // 25 open to-dos and 31 tags: counted in full, 20 and 30 rows shown.
  m.edit([](NotesEditor& e) {
    nm::Page* p = e.workspace.active_page_mut();
    // The page is emptied first, so what it adds to the counts is known exactly. Other pages of
    // the seed may add more, which is why the totals below are compared with "at least".
    p->body.clear();
    p->tags.clear();
    for (int i = 0; i < 25; ++i) p->body.push_back(text_block(BK::Todo, "t" + std::to_string(i), "todo " + std::to_string(i)));
    for (int i = 0; i < 31; ++i) p->tags.push_back(nm::Tag{nm::TagKind::of(nm::TagKind::Kind::Idea), false});
  });
  // The last argument narrows the summary to unchecked to-dos. The expected headings use these
  // totals, so the test does not depend on what the seed holds.
  const auto todos = office::notes::tags::tag_summary(m.ed().workspace, std::nullopt, true).size();
  const auto tags = office::notes::tags::tag_summary(m.ed().workspace, std::nullopt, false).size();
  m.app->click(tabs + "[2]");
  EXPECT_EQ(m.ed().pane_tab, 1);
  EXPECT_EQ(m.app->text(kPane + "/div[2]/div[1]"), "Unchecked to-dos (" + std::to_string(todos) + ")");
  EXPECT_GE(todos, 25u);
  // The classes are compared whole: to-do rows carry "mb-1 truncate" and tag rows just "mb-1", so
  // neither search finds the other's rows.
  EXPECT_EQ(m.app->find(kPane + "/div[2]/div[@class='mb-1 truncate']").size(), 20u);
  // The heading of the to-dos and its 20 rows are the first 21 children, which makes this heading
  // number 22 and the first tag row 23.
  EXPECT_EQ(m.app->text(kPane + "/div[2]/div[22]"), "All tags (" + std::to_string(tags) + ")");
  EXPECT_GE(tags, 31u);
  EXPECT_EQ(m.app->find(kPane + "/div[2]/div[@class='mb-1']").size(), 30u);
  // A result of 0 from rfind at position 0 means that the text starts with the dash.
  EXPECT_EQ(m.app->text(kPane + "/div[2]/div[23]/span[2]").rfind(" \u2014 ", 0), 0u);

  // Comments: a blank text adds nothing but still clears and reports.
  m.app->click(tabs + "[3]");
  m.app->input(kPane + "//textarea", "   ");
  m.app->click(kPane + "//button[text()='Add comment']");
  EXPECT_TRUE(m.page().comments.empty());
  EXPECT_EQ(m.slot->comment->peek(), "");
  EXPECT_EQ(m.slot->status->peek(), "Comment added");
  m.app->input(kPane + "//textarea", "Looks good");
  m.app->click(kPane + "//button[text()='Add comment']");
  // The comment just added stands first in the pane.
  EXPECT_EQ(m.app->text(kPane + "/div[2]/div[1]"), "Looks good");
}

TEST(NotesPane, FormatFields) {
  Mounted m([] {
    nm::PageObject chart;
    chart.kind = nm::ObjectKind::Chart;
    chart.meta = nm::ObjectMeta::make("obj-c", "Graph", {0, 0, 100, 100});
    chart.chart = office::chart::model::ChartModel::sample_column("C");
    nm::Block cb;
    // One chart is a block in the body and the other a free-form object, because the pane chooses
    // between them by caret and selection.
    cb.kind = BK::Chart;
    cb.chart = office::chart::model::ChartModel::sample_column("B");
    return one_page({text_block(BK::Paragraph, "p", "x"), cb}, {text_object("obj-1", {12.9f, 5, 100, 50}), chart});
  });
  const std::string content = kPane + "/div[2]";
  m.edit([](NotesEditor& e) { e.pane_tab = 3; });
  EXPECT_EQ(m.app->text(content + "/div[1]"), "Format");
  // Nothing is selected and the caret is in a paragraph, so there is nothing to format.
  EXPECT_EQ(m.app->text(content + "/p"), "Select a freeform object or chart block to edit.");
  // Without a selected object, the caret in a chart block is enough to bring up that chart's
  // fields.
  m.edit([](NotesEditor& e) { e.caret_block = 1; });
  EXPECT_EQ(m.app->text(content + "/div[2]"), "Body chart");
  m.edit([](NotesEditor& e) {
    e.caret_block = 0;
    e.selected_objects = {"obj-1"};
  });
  EXPECT_EQ(m.app->text(content + "/div[2]/div"), "Object: Box obj-1");
  // The field shows 12.9 cut to a whole number, not rounded.
  EXPECT_EQ(prop(*m.app, content + "/div[2]/label[1]/input", "value"), "12");
  EXPECT_EQ(m.app->text(content + "/p"), "Drag to move. Use the corner handle to resize.");
  const std::size_t undo = m.ed().undo_stack.size();
  // The edits run one after another on the same object, so each rectangle includes the changes
  // before it and `steps` is a running total. Field 1 is x, kept within 0 to 712; field 3 is the
  // width, at least 24. Text that is not a number, or no text, changes nothing and adds no undo
  // step; x even keeps its fraction, 12.9.
  const struct {
    int field;
    std::string text;
    nm::Rect rect;
    std::size_t steps;
  } edits[] = {{1, "abc", {12.9f, 5, 100, 50}, 0}, {1, "-5", {0, 5, 100, 50}, 1}, {1, "800", {712, 5, 100, 50}, 2},
               {3, "10", {712, 5, 24, 50}, 3},     {2, "", {712, 5, 24, 50}, 3}};
  for (const auto& e : edits) {
    m.app->dispatch(content + "/div[2]/label[" + std::to_string(e.field) + "]/input", "change",
                    ui_runtime::testing::form_value(e.text));
    EXPECT_EQ(m.page().objects[0].meta.rect, e.rect) << e.text;
    EXPECT_EQ(m.ed().undo_stack.size(), undo + e.steps) << e.text;
  }
  // A selected chart object with the caret in a chart block: the object's.
  m.edit([](NotesEditor& e) {
    e.caret_block = 1;
    e.selected_objects = {"obj-c"};
  });
  EXPECT_EQ(m.app->text(content + "/div[3]"), "Chart");
}

TEST(NotesRails, NotebooksSectionsAndPages) {
  Mounted m([] {
    nm::NotesWorkspace ws = office::notes::seed::seed_workspace();
    // An open id with no notebook behind it. The rail still draws a button for it, grey and
    // without a title, and a click on it does nothing.
    ws.open_ids.push_back("nb-gone");
    nm::Notebook empty;
    empty.id = "nb-empty";
    empty.title = "Hollow";
    // The group is collapsed and its section has no pages, while the section after it has one.
    // This shows that opening a notebook tries its first section and does not look further for a
    // page.
    nm::SectionGroup g{"g-x", "Closed", {nm::NavNode{nm::Section{"s-e", "Empty", "#123456", {}}}}, true};
    empty.root.push_back(nm::NavNode{std::move(g)});
    empty.root.push_back(nm::NavNode{nm::Section{"s-f", "Full", "#123456", {nm::Page::blank("pf", "Later", 1)}}});
    ws.notebooks.push_back(std::move(empty));
    ws.open_ids.push_back("nb-empty");
    return ws;
  });
  const std::string nb_rail = "//div[contains(@class,'np-nb-rail')]";
  const std::string sec_rail = "//div[contains(@class,'np-sec-rail')]";
  // Buttons follow the order of open_ids: the seed's two notebooks, the missing one, then
  // "Hollow".
  EXPECT_EQ(attr(*m.app, nb_rail + "/button[1]", "class"), "np-nb-item np-nb-item-active");
  EXPECT_EQ(attr(*m.app, nb_rail + "/button[1]", "style"), "border-left: 4px solid #5B9BD5");
  EXPECT_EQ(attr(*m.app, nb_rail + "/button[3]", "style"), "border-left: 4px solid #888");
  EXPECT_EQ(m.app->text(nb_rail + "/button[3]"), "");
  m.app->click(nb_rail + "/button[3]");
  EXPECT_EQ(m.ed().workspace.active.notebook_id, "nb-1");
  // The first section in tree order is empty: the notebook does not open.
  m.app->click(nb_rail + "/button[4]");
  EXPECT_EQ(m.ed().workspace.active.notebook_id, "nb-1");
  m.app->click(nb_rail + "/button[2]");
  // Opening a notebook goes to the first page of its first section.
  EXPECT_EQ(m.ed().workspace.active, (nm::ActivePath{"nb-2", "sec-10", "page-10"}));
  EXPECT_EQ(m.slot->status->peek(), "Opened Team");
  m.app->click(nb_rail + "/button[1]");

  // The group, its arrow and children; pages indented by level.
  EXPECT_EQ(m.app->text(sec_rail + "/div[2]/button/span"), "\u25BE");
  EXPECT_EQ(attr(*m.app, sec_rail + "/div[2]/div[1]", "class"), "ml-2 border-l pl-1");
  const std::string work = sec_rail + "/div[2]/div[1]/div[1]";
  EXPECT_EQ(attr(*m.app, work + "/div", "style"), "background:#1976d2; color: #ffffff");
  EXPECT_EQ(attr(*m.app, work + "/button[1]", "style"), "padding-left: 8px");
  EXPECT_EQ(attr(*m.app, work + "/button[1]", "class"), "np-page-item np-page-item-active");
  // A subpage is set in by 12px more than the 8px of a top-level page.
  EXPECT_EQ(attr(*m.app, work + "/button[3]", "style"), "padding-left: 20px");
  m.app->click(work + "/button[3]");
  EXPECT_EQ(m.slot->status->peek(), "Page: Research notes");
  EXPECT_EQ(m.ed().workspace.active.page_id, "page-3");
  m.app->click(sec_rail + "/div[2]/button");
  EXPECT_EQ(m.app->text(sec_rail + "/div[2]/button/span"), "\u25B8");
  // A closed group's children are not drawn at all, rather than drawn and hidden.
  EXPECT_TRUE(m.app->find(sec_rail + "/div[2]/div").empty());

  m.app->click(sec_rail + "/div[1]/button");
  // The new page becomes the active one right away.
  EXPECT_EQ(m.page().title, "Untitled");
  m.app->click(nb_rail + "/button[text()='+ Notebook']");
  // The new notebook joins the end of the rail as the fifth button and is active at once.
  EXPECT_EQ(m.app->text(nb_rail + "/button[5]"), "Notebook");
  EXPECT_EQ(attr(*m.app, nb_rail + "/button[5]", "class"), "np-nb-item np-nb-item-active");
  // A notebook that no longer exists: only the header row.
  m.edit([](NotesEditor& e) { e.workspace.active.notebook_id = "nb-gone"; });
  EXPECT_EQ(m.app->find(sec_rail + "/*").size(), 1u);
}

TEST(NotesRails, DeepGroupsDrawWithoutRecursion) {
  // Built from the inside out: the section with the page comes first, and each turn of the loop
  // wraps what there is in one more group.
  nm::NavNode node{nm::Section{"s", "Deep", "#1976d2", {nm::Page::blank("p", "Bottom", 1)}}};
  for (int i = 0; i < 100000; ++i) {
    nm::SectionGroup g{"g" + std::to_string(i), "G", {}, false};
    // Moved, because a copy here would duplicate the whole nest at each of the 100000 levels.
    g.children.push_back(std::move(node));
    node = nm::NavNode{std::move(g)};
  }
  std::vector<nm::NavNode> nodes;
  nodes.push_back(std::move(node));
  // This page is not the one drawn; the mount is here to supply the editor and status signals that
  // render_nav needs.
  Mounted m([] { return one_page({}); });
  std::size_t depth = 0;
  {
    const Element el = on::render_nav(nodes, "nb", "s", "p", *m.slot->editor, *m.slot->status);
    // How deep the drawing goes, walked without recursion either.
    const Element* at = &el;
    while (!at->children().empty()) {
      // The last child leads further down, because a group draws its button first and the box with
      // its children after it.
      at = &at->children().back();
      ++depth;
    }
  }
  // Each of the 100000 groups adds at least two levels, its own element and the box around its
  // children.
  EXPECT_GE(depth, 200000u);
  // The model's own nesting goes as it came: released level by level.
  while (!nodes.empty() && nodes.back().group()) {
    // The inner node is moved out before the outer one is overwritten, since the assignment
    // destroys the group that held it. Left to the destructors, the nest would be freed by calls
    // 100000 levels deep and could exhaust the stack. The loop stops at the section, which is no
    // group.
    nm::NavNode inner = std::move(nodes.back().group()->children.back());
    nodes.back() = std::move(inner);
  }
}

}  // namespace
}  // namespace notes_test
