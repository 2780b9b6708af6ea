/*
 * Makes decks for the slides tests and reduces them to forms that can be compared. A deck from
 * generated_deck or main_road_editor can go through a file, and canonical then gives one text for
 * each side, so a difference shows as a plain text difference. package and unparsable_parts work a
 * level lower, on the archive itself: one builds it from entries, the other opens it again and
 * tries its XML. Both deck makers carry state from step to step, the random engine and id counter
 * in one, the selected slide and objects in the other, so a step added or moved changes what the
 * later ones produce.
 */
#pragma once
// What the slides tests share: a canonical text of a deck for comparing a
// deck with what came back from a file, packages built by hand, and a
// check that every XML part of a package parses.
#include <fmt/format.h>
#include <pugixml.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "office/archive.hpp"
#include "office/chart/model.hpp"
#include "office/slides/editor.hpp"
#include "office/slides/pptx.hpp"
#include "office/slides/sample.hpp"

namespace slides_test {

namespace sl = office::slides;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F are where char is signed.
inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Geometry as whole EMU, as the file holds it.
inline long long emu(float v) { return std::llround(static_cast<double>(v) * 12700.0); }

// Takes the chart by value, so the colours are folded in a copy and the deck being compared stays
// as it was.
inline std::string chart_text(office::chart::model::ChartModel v) {
  for (auto& s : v.series) s.color = upper(s.color);
  return office::chart::model::to_json_text(v);
}

// Ids renumbered by position, objects in drawing order, colours
// upper-cased, geometry in EMU: what a saved and reread deck must keep.
inline std::string canonical(const sl::Deck& d, const sl::CommentStore& comments = {}) {
  // Free text goes in square brackets further down, so that leading, trailing or missing
  // characters can be seen in a failed comparison.
  std::string out = fmt::format("title {}\nsize {} {}\n", d.title, d.width, d.height);
  const auto& t = d.theme;
  out += fmt::format("theme {}|{}|{}|{}|{}|{}|{}\n", t.name, upper(t.background), upper(t.accent), upper(t.text),
                     upper(t.text_secondary), t.heading_font, t.body_font);
  // The section's id is left out, so two decks that differ just in section ids give the same text.
  for (const auto& s : d.sections) out += fmt::format("section {}|{}|{}\n", s.name, s.start, s.collapsed);
  for (std::size_t i = 0; i < d.slides.size(); ++i) {
    const auto& s = d.slides[i];
    // The index stands in for the slide's id. A slide without its own background prints "-", which
    // keeps it apart from one whose background is an empty string.
    out += fmt::format("slide {} bg={} tr={} layout={} hidden={} notes=[{}]\n", i, upper(s.background.value_or("-")),
                       static_cast<int>(s.transition), static_cast<int>(s.layout), s.hidden, s.notes);
    // Drawing order, not the order in the vector: a reader may store objects differently as long
    // as they stack the same way.
    for (const auto* o : s.objects_by_z()) {
      // Lengths become EMU at 12700 to the point and angles 60000ths of a degree, so 0.5 pt is
      // 6350 and 90 degrees is 5400000. Rounding to these whole units hides float noise smaller
      // than the file can hold.
      const auto& m = sl::meta_of(*o);
      out += fmt::format("  {} name=[{}] morph=[{}] rect={},{},{},{} rot={} z={} anim={}", static_cast<int>(sl::kind_of(*o)),
                         m.name, m.morph_id.value_or("-"), emu(m.rect.x), emu(m.rect.y), emu(m.rect.w), emu(m.rect.h),
                         std::llround(static_cast<double>(m.rotation) * 60000.0), m.z, static_cast<int>(m.animation));
      // An object holds one alternative of the variant, so at most one of the blocks below adds to
      // its line.
      if (const auto* tb = std::get_if<sl::TextBox>(o))
        out += fmt::format(" text=[{}] {} {} {} {} fill={}", tb->text, upper(tb->color), tb->font_size, tb->bold,
                           static_cast<int>(tb->align), upper(tb->fill));
      if (const auto* sh = std::get_if<sl::ShapeObj>(o))
        out += fmt::format(" fill={} line={} text=[{}] kind={} geometry=[{}] flip={}{}", upper(sh->fill), upper(sh->line),
                           sh->text, static_cast<int>(sh->kind), sh->geometry, sh->flip_h, sh->flip_v);
      if (const auto* img = std::get_if<sl::ImageObj>(o)) {
        // A rolling hash keeps the text short: bytes {1, 2} give 1 * 131 + 2 = 133. Overflow just
        // wraps, since size_t is unsigned. The length is printed too, because leading zero bytes
        // leave the hash at 0 and {0, 1} would otherwise look like {1}.
        std::size_t h = 0;
        for (auto b : img->bytes()) h = h * 131 + b;
        out += fmt::format(" mime={} bytes={}:{} alt=[{}]", img->mime, img->bytes().size(), h, img->alt);
      }
      if (const auto* tbl = std::get_if<sl::TableObj>(o)) {
        out += fmt::format(" cols={} cells=", tbl->cols);
        for (const auto& c : tbl->cells) out += "[" + c + "]";
        // Merges are taken from merge_layout(), not from the table's raw list, so what is compared
        // is the layout the table works out.
        for (const auto& mg : tbl->merge_layout().merges) out += fmt::format(" merge={},{},{},{}", mg.row, mg.col, mg.rows, mg.cols);
        out += " look=[" + tbl->look + "]";
      }
      if (const auto* ch = std::get_if<sl::ChartObj>(o)) out += " chart=" + chart_text(ch->chart);
      out += "\n";
    }
  }
  for (const auto& c : comments.comments) {
    // Starts one past the last slide, so a comment whose slide id matches nothing prints that
    // number instead of a real index. The comment's own id is printed unchanged, unlike the ids of
    // slides and objects.
    std::size_t slide = d.slides.size();
    for (std::size_t i = 0; i < d.slides.size(); ++i)
      if (d.slides[i].id == c.slide_id) slide = i;
    out += fmt::format("comment {} slide={} [{}] [{}] {} {} {}\n", c.id, slide, c.author, c.text, c.x, c.y, c.resolved);
  }
  return out;
}

// A failed write gives empty bytes instead of an error, so the failure first shows where the
// package is opened.
inline sl::Bytes package(const std::vector<office::archive::Entry>& entries) {
  auto b = office::archive::write_archive(entries);
  return b ? *b : sl::Bytes{};
}

// The names of XML parts that do not parse; empty when all do.
inline std::vector<std::string> unparsable_parts(const sl::Bytes& bytes) {
  std::vector<std::string> bad;
  auto ar = office::archive::Archive::open(bytes);
  // An archive that does not open is reported as a single entry in the list, so a check for an
  // empty result fails here as well.
  if (!ar) return {"archive: " + ar.error().message};
  for (const auto& name : ar->entry_names()) {
    // Relationship parts are XML under another extension; pictures and other binary parts are
    // passed over.
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    auto text = ar->read_text(name);
    // A new document for each part. A part that cannot be read counts as bad, and the test for it
    // comes first because text may be dereferenced only when the read succeeded.
    pugi::xml_document doc;
    if (!text || !doc.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_declaration))
      bad.push_back(name);
  }
  return bad;
}

// A deck of every kind of object with awkward texts, from a seed.
inline std::pair<sl::Deck, sl::CommentStore> generated_deck(unsigned seed) {
  // Every choice draws from this one engine, so adding, removing or reordering a draw changes all
  // that follows for the same seed.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1, so pick(4) is 0, 1, 2 or 3. n must be above 0, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Texts that are hard to carry through XML: empty, bare line feeds, characters beyond the 16-bit
  // range, markup characters, control characters XML 1.0 forbids, a carriage return, a literal
  // that looks like an Office _xHHHH_ escape, and spaces at the ends.
  const char* texts[] = {"", "\n", "a\n\nb", "Grüße, 世界 🎉", "x < y & \"z\" 'q'", "tab\there", "ctl\x01\x1f end",
                         "cr\r\nline", "_x0041_ stays", "  spaced  ", "one"};
  // The 11 is the length of the list above and must change with it.
  auto text = [&] { return std::string(texts[pick(11)]); };
  auto colour = [&] {
    // The mask keeps 24 bits and the format pads to six digits, so 0xab12 gives "#00ab12". The
    // digits are lower-case, which is why canonical folds colours.
    return fmt::format("#{:06x}", rng() & 0xFFFFFF);
  };
  auto geometry = [&] {
    // Half-point steps are exact in a float and whole in EMU, so rounding cannot differ after a
    // reread. Position runs to 949.5 by 499.5; the 1 added to width and height keeps them above
    // zero.
    return sl::Rect{static_cast<float>(pick(1900)) / 2, static_cast<float>(pick(1000)) / 2,
                    1 + static_cast<float>(pick(900)) / 2, 1 + static_cast<float>(pick(500)) / 2};
  };
  sl::Deck d;
  d.title = "Deck " + std::to_string(seed) + " & co";
  d.height = pick(2) ? 540 : 720;
  d.theme = sl::Theme{"Theme " + text(), colour(), colour(), colour(), colour(), "Font A", "Font B"};
  const int slides = 1 + pick(4);
  // One counter serves slides, objects and sections, so no number is used twice in a deck.
  int id = 1;
  for (int i = 0; i < slides; ++i) {
    sl::Slide s;
    s.id = "slide-" + std::to_string(id++);
    s.notes = pick(2) ? "notes " + text() : "";
    // Otherwise the background stays unset, a state of its own beside any colour.
    if (pick(2)) s.background = colour();
    // The limits of the picks belong to the enums: one above the number of enumerators would cast
    // to a value that has no name.
    s.transition = static_cast<sl::Transition>(pick(4));
    s.layout = static_cast<sl::SlideLayout>(pick(5));
    s.hidden = pick(4) == 0;
    const int objects = pick(7);
    for (int k = 0; k < objects; ++k) {
      sl::ObjectMeta m = sl::ObjectMeta::make("o-" + std::to_string(id++), pick(5) ? "Name " + text() : "", geometry());
      // With just three possible ids, objects on one slide or on several often share one.
      if (pick(2)) m.morph_id = "m" + std::to_string(pick(3));
      // From -90 to 269.5 degrees in half steps, so negative angles and those past 180 both occur.
      m.rotation = static_cast<float>(pick(720)) / 2 - 90;
      // Four values, from -1 to 2, for up to six objects: ties are common, so the order among
      // equal z is tested too.
      m.z = pick(4) - 1;
      m.animation = static_cast<sl::Animation>(pick(3));
      switch (pick(5)) {
        case 0: {
          sl::TextBox t{m, text(), colour(), 8 + static_cast<float>(pick(80)) / 2, pick(2) == 1,
                        static_cast<sl::TextAlign>(pick(3)), pick(2) ? colour() : ""};
          s.objects.push_back(t);
          break;
        }
        case 1: {
          // Forms a file may give beside the five kinds.
          const char* forms[] = {
              "", "",
              "<a:prstGeom prst=\"line\"><a:avLst/></a:prstGeom>",
              "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" fmla=\"val 30000\"/></a:avLst></a:prstGeom>",
              "<a:custGeom><a:avLst/><a:gdLst/><a:ahLst/><a:cxnLst/><a:rect l=\"0\" t=\"0\" r=\"r\" b=\"b\"/><a:pathLst>"
              "<a:path w=\"100\" h=\"100\"><a:moveTo><a:pt x=\"0\" y=\"100\"/></a:moveTo><a:lnTo><a:pt x=\"50\" "
              "y=\"0\"/></a:lnTo><a:lnTo><a:pt x=\"100\" y=\"100\"/></a:lnTo><a:close/></a:path></a:pathLst></a:custGeom>"};
          const int form = pick(5);
          // The kind has to agree with the markup: form 3 is a rounded rectangle, forms 2 and 4 go
          // with Rect, and forms 0 and 1, which have no markup, take any of the five kinds.
          sl::ShapeObj sh{m, colour(), colour(), text(), form == 3 ? sl::ShapeKind::RoundedRect : form >= 2 ? sl::ShapeKind::Rect
                                                                                          : static_cast<sl::ShapeKind>(pick(5)),
                          forms[form], pick(2) == 1, pick(2) == 1};
          s.objects.push_back(sh);
          break;
        }
        case 2: {
          const char* mimes[] = {"image/png", "image/jpeg", "image/gif"};
          // The length is 0 to 63, so an image without bytes can occur. The contents are noise
          // whatever the mime type says, so nothing here may need to decode them.
          sl::Bytes bytes(static_cast<std::size_t>(pick(64)));
          for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
          s.objects.push_back(sl::ImageObj{m, mimes[pick(3)], std::make_shared<const sl::Bytes>(bytes), text()});
          break;
        }
        case 3: {
          namespace cm = office::chart::model;
          cm::ChartModel v;
          v.title = pick(2) ? text() : "";
          v.kind = cm::kAllKinds[pick(5)];
          const int cats = pick(5);
          // The index in front keeps categories apart even when the same awkward text is drawn
          // twice. With no categories the series below have no values either.
          for (int c = 0; c < cats; ++c) v.categories.push_back("C" + std::to_string(c) + text());
          const int series = 1 + pick(3);
          for (int q = 0; q < series; ++q) {
            auto ser = cm::ChartSeries::make("S" + std::to_string(q), {}, pick(3) ? colour() : "");
            // One value for each category, from -100 to 399.75 in quarters, which binary floating
            // point holds exactly.
            for (int c = 0; c < cats; ++c) ser.values.push_back(static_cast<double>(pick(2000)) / 4 - 100);
            ser.trendline = v.kind != cm::ChartKind::Pie && pick(2);
            v.series.push_back(ser);
          }
          v.legend = pick(2);
          // A pie has no axes, so settings for them are made just for the other kinds.
          if (v.kind != cm::ChartKind::Pie) {
            v.x_axis.gridlines = pick(2);
            v.y_axis.title = pick(2) ? "Y " + text() : "";
            // The comma joins both assignments under the one if: the limits are set together or
            // not at all.
            if (pick(2)) v.y_axis.min = -5.5, v.y_axis.max = 1e6;
          }
          v.data_labels = cm::kAllLabelModes[pick(3)];
          s.objects.push_back(sl::ChartObj{m, std::move(v)});
          break;
        }
        default: {
          sl::TableObj t{m, {}, static_cast<std::size_t>(pick(4)), {}, {}};
          // A table without columns gets no cells. Otherwise the count is free, so the last row
          // may be short, as with 7 cells in 3 columns.
          const int cells = t.cols ? pick(10) : 0;
          for (int c = 0; c < cells; ++c) t.cells.push_back(text());
          // Merged cells: across, down, or a block, where the table has room.
          if (t.cols >= 2 && t.cells.size() >= 2 * t.cols && pick(2)) {
            // Brings the cells to a whole number of rows before a merge is laid over them.
            t.cells.resize(t.rows() * t.cols);
            // 0 merges two cells across, 1 two cells down, 2 a block of two by two, in the top
            // left corner in each case.
            const std::size_t shape = static_cast<std::size_t>(pick(3));
            t.merges.push_back(sl::CellMerge{0, 0, shape == 0 ? 1u : 2u, shape == 1 ? 1u : 2u});
          }
          if (pick(3) == 0)
            t.look = "<a:tblPr firstRow=\"1\" bandCol=\"1\"><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"
                     "</a:tableStyleId></a:tblPr>";
          s.objects.push_back(t);
        }
      }
    }
    d.slides.push_back(std::move(s));
  }
  // The start below is held to the last slide, so with one slide two sections both start at 0.
  const int sections = pick(3);
  for (int k = 0; k < sections; ++k)
    d.sections.push_back(sl::Section{"sec-" + std::to_string(id++), "Part " + text(),
                                     static_cast<std::size_t>(std::min(k, slides - 1)), pick(2) == 1});
  sl::CommentStore comments;
  const int n = pick(4);
  for (int k = 0; k < n; ++k) {
    // Comments come after the slides because they refer to a slide by its id.
    const std::string& slide = d.slides[static_cast<std::size_t>(pick(slides))].id;
    comments.add(slide, pick(2) ? "You" : "Ana Lee", "Note " + text(), static_cast<float>(pick(900)), 12.5f);
    if (pick(2)) comments.toggle_resolved(comments.comments.back().id);
  }
  return {std::move(d), std::move(comments)};
}

// An 8 x 8 picture of the accent colour.
inline std::shared_ptr<const sl::Bytes> blue_png() {
  // Built on the first call and shared by all later ones; the const element type keeps one holder
  // from changing the bytes under another.
  static const auto bytes = std::make_shared<const sl::Bytes>(sl::Bytes{
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x4b, 0x6d, 0x29, 0xdc, 0x00, 0x00, 0x00, 0x11, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x90, 0x2c, 0xbb, 0x84, 0x15, 0x31, 0x0c, 0x2d, 0x09, 0x00, 0x4d, 0x86, 0x58,
      0x41, 0x6a, 0x92, 0x29, 0x1f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82});
  return bytes;
}

// The sample, then through the editor a slide of each layout, every
// insertion, a picture, drags, resizes and a rotation by pointer calls,
// snapping, alignment, distribution, z order, a Morph id, an animation,
// transitions, notes, a section and comments.
inline sl::SlideEditor main_road_editor() {
  // The calls act on whatever slide and objects are selected at that moment, and the slide numbers
  // in the comments below count on this start and on the five slides added next.
  sl::SlideEditor e(sl::seed_product_pitch());
  e.select_slide(4);
  for (auto layout : {sl::SlideLayout::Title, sl::SlideLayout::TitleContent, sl::SlideLayout::TwoContent,
                      sl::SlideLayout::SectionHeader, sl::SlideLayout::Blank})
    e.add_slide(layout);
  e.set_primary_transform(0, 0, 0, 0, 0);  // nothing selected: no change
  e.set_transition(sl::Transition::Push);
  e.set_notes("Shapes of every kind\nlined up and spread");
  e.add_section("Appendix");
  // Slide 10: the five shapes, placed, aligned on top and spread evenly.
  for (auto k : {sl::ShapeKind::Rect, sl::ShapeKind::RoundedRect, sl::ShapeKind::Ellipse, sl::ShapeKind::ArrowRight,
                 sl::ShapeKind::Diamond}) {
    // The transform that follows acts on the selection, so it relies on the insertion having
    // selected the new shape.
    e.insert_shape(k);
    const float i = static_cast<float>(static_cast<int>(k));
    // Tops differ by 20 and the diamond is pushed 100 further right, so that aligning and
    // distributing have something to change. For i = 1 the shape lands at (210, 140).
    e.set_primary_transform(60 + 150 * i + (k == sl::ShapeKind::Diamond ? 100 : 0), 120 + 20 * i, 120, 90, 0);
  }
  // Selects all objects of the slide by id, since the insertions left just the newest one
  // selected.
  e.selection.clear();
  for (const auto& o : e.slide()->objects) e.selection.push_back(sl::meta_of(o).id);
  e.align_selected(sl::AlignMode::Top);
  e.align_selected(sl::AlignMode::DistributeH);
  // Narrows the selection to the second object, so the style, z order and animation go to that
  // shape alone.
  e.selection = {sl::meta_of(e.slide()->objects[1]).id};
  e.set_primary_shape_style("#E7F3EC", "#333333");
  e.z_order(true);
  e.set_animation(sl::Animation::Appear);

  // Slide 11: every other insertion, moved by the pointer.
  e.add_slide(sl::SlideLayout::Blank);
  e.set_transition(sl::Transition::Fade);
  e.insert_text_box();
  e.set_selected_text("Inserted text\nSecond line");
  e.set_morph_id("inserted");
  // Movement counts from this point, not from the last move: 170 - 300 is -130, which takes the
  // left edge from 200 to 70.
  e.pointer_down(false, 300, 240);  // inside the box at (200, 200, 360, 80)
  e.pointer_move(260, 200);
  e.pointer_move(170, 110);         // left edge 70 → snaps to 48
  e.pointer_up();
  e.insert_table();
  e.pointer_down(false, 400, 250);
  e.pointer_move(700, 400);         // drag the table right and down
  e.pointer_up();
  e.pointer_down(false, 960, 469);  // its Se handle: box at (440, 290, 520, 220) after the drag
  e.pointer_move(900, 449);
  e.pointer_up();
  e.insert_chart("Bar");
  e.set_primary_transform(40, 220, 360, 240, 0);
  e.insert_image("image/png", blue_png(), "Blue square");
  // Fixes where the knob is for the drag below: the middle of the top edge is (760 + 60, 40), and
  // 24 above it is (820, 16).
  e.set_primary_transform(760, 40, 120, 120, 0);
  e.pointer_down(false, 820, 16);   // the rotation knob 24 above the top middle
  e.pointer_move(900, 100);         // to the right of the centre (820, 100): 90 degrees
  e.pointer_up();
  e.set_notes("Everything inserted\nand moved by hand");
  e.add_comment("Check the table width");
  e.select_slide(1);
  e.add_comment("Strong opening");
  // The id is written out, so comments added or reordered before this line may change which one is
  // resolved.
  e.comments.toggle_resolved("cmt-2");
  return e;
}

}  // namespace slides_test
