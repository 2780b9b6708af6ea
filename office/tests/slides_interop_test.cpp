// Our decks as LibreOffice Impress reads them: every page's frames, texts,
// rotation, fills, table cells, chart values, notes, transitions and
// entrance effects from its flat XML, and the pages drawn as pictures that
// a person looks at. Its own PPTX of our decks comes back to us whole; its
// templates keep their shapes through our save, and hidden slides stay
// hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "oracle_client.hpp"
#include "quarn_npm_install.hpp"
#include "quarn_test_skip.hpp"
#include "slides_test_support.hpp"

namespace sl = office::slides;
namespace fs = std::filesystem;
using support::Json;

namespace {

sheet_oracle::Oracle* g_oracle = nullptr;
std::string g_unavailable;

class SlidesOracleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!sheet_oracle::Oracle::available(g_unavailable)) return;
    if (!fs::exists("/usr/lib/libreoffice/program/libsdlo.so")) {
      g_unavailable = "LibreOffice Impress missing";
      return;
    }
    g_oracle = new sheet_oracle::Oracle();
  }
  void TearDown() override {
    delete g_oracle;
    g_oracle = nullptr;
  }
};

const auto* const kSlidesEnvironment = ::testing::AddGlobalTestEnvironment(new SlidesOracleEnvironment);

fs::path slides_dir() {
  auto d = fs::path(QUARN_BINARY_DIR) / "office" / "slides";
  fs::create_directories(d);
  return d;
}

fs::path write_file(const sl::Bytes& bytes, const std::string& name) {
  const fs::path p = slides_dir() / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// One load, stored as each [path, filter].
bool lo_store(const fs::path& in, const std::vector<std::pair<fs::path, std::string>>& outs) {
  auto list = Json::array();
  for (const auto& [p, f] : outs) list.push_back(Json::array({Json(p.string()), Json(f)}));
  Json a = g_oracle->ask(sheet_oracle::request("lo_store", {{"path", Json(in.string())}, {"outs", std::move(list)}}));
  const auto* ok = a.find("ok");
  EXPECT_TRUE(ok && ok->is_bool() && ok->as_bool()) << a.dump();
  return ok && ok->is_bool() && ok->as_bool();
}

double cm_to_units(const char* v) { return std::atof(v) / 2.54 * 72.0; }

std::vector<std::string> paragraphs(const pugi::xml_node& n) {
  std::vector<std::string> out;
  for (auto p : n.select_nodes(".//text:p")) {
    // Direct text and spans, as a person reads the line.
    std::string line;
    for (auto t : p.node().select_nodes(".//text()")) line += t.node().value();
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (true) {
    auto nl = text.find('\n', b);
    out.emplace_back(text.substr(b, nl == std::string_view::npos ? std::string_view::npos : nl - b));
    if (nl == std::string_view::npos) break;
    b = nl + 1;
  }
  return out;
}

struct Placed {
  double x = 0, y = 0, w = 0, h = 0, rotation = 0;
};

// A frame's unrotated box and its rotation: plain, or from a transform of
// rotate(a) translate(x y), the corner turned about the centre.
Placed placed(const pugi::xml_node& n) {
  Placed p;
  p.w = cm_to_units(n.attribute("svg:width").value());
  p.h = cm_to_units(n.attribute("svg:height").value());
  const std::string t = n.attribute("draw:transform").value();
  if (t.empty()) {
    p.x = cm_to_units(n.attribute("svg:x").value());
    p.y = cm_to_units(n.attribute("svg:y").value());
    return p;
  }
  double a = 0, tx = 0, ty = 0;
  std::sscanf(t.c_str(), "rotate (%lf) translate (%lfcm %lfcm)", &a, &tx, &ty);
  tx = tx / 2.54 * 72.0;
  ty = ty / 2.54 * 72.0;
  // ODF turns counter-clockwise on screen: the corner (0, 0) lands at the
  // translation, and the centre is the corner plus the turned half size.
  const double cx = tx + (p.w / 2) * std::cos(a) + (p.h / 2) * std::sin(a);
  const double cy = ty - (p.w / 2) * std::sin(a) + (p.h / 2) * std::cos(a);
  p.x = cx - p.w / 2;
  p.y = cy - p.h / 2;
  p.rotation = -a * 180.0 / M_PI;
  return p;
}

double norm_degrees(double d) {
  d = std::fmod(d, 360.0);
  return d < 0 ? d + 360.0 : d;
}

std::string fill_of(const pugi::xml_document& doc, const pugi::xml_node& n) {
  const std::string style = n.attribute("draw:style-name").value();
  auto s = doc.select_node(("//style:style[@style:name='" + style + "']/style:graphic-properties").c_str());
  return slides_test::upper(s ? s.node().attribute("draw:fill-color").value() : "");
}

#define REQUIRE_SLIDES_ORACLE()                                       \
  do {                                                                \
    if (!g_oracle) {                                                  \
      QUARN_SKIP_OR_FAIL() << "reference program: " << g_unavailable; \
    }                                                                 \
  } while (0)

}  // namespace

TEST(SlidesInterop, LibreOfficeReadsEveryPage) {
  REQUIRE_SLIDES_ORACLE();
  const sl::SlideEditor e = slides_test::main_road_editor();
  const sl::Deck& deck = e.deck;
  auto sample = sl::export_pptx(sl::seed_product_pitch());
  auto bytes = sl::export_pptx(deck, e.comments);
  ASSERT_TRUE(sample && bytes);
  write_file(*sample, "sample-pitch.pptx");
  const fs::path pptx = write_file(*bytes, "main-road.pptx");
  const fs::path fodp = slides_dir() / "main-road.fodp", pdf = slides_dir() / "main-road.pdf";
  const fs::path again = slides_dir() / "main-road-lo.pptx";
  ASSERT_TRUE(lo_store(pptx, {{fodp, "OpenDocument Presentation Flat XML"},
                              {pdf, "impress_pdf_Export"},
                              {again, "Impress MS PowerPoint 2007 XML"}}));
  // The pages as pictures, to look at.
  const std::string cmd = "pdftoppm -png -r 40 '" + pdf.string() + "' '" + (slides_dir() / "main-road-page").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(fodp.c_str()));
  EXPECT_STREQ(doc.select_node("//office:meta/dc:title").node().text().get(), "Product pitch");
  auto pages = doc.select_nodes("//office:presentation/draw:page");
  ASSERT_EQ(pages.size(), deck.slides.size());
  std::size_t checked = 0;
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    const auto page = pages[i].node();
    const sl::Slide& s = deck.slides[i];
    SCOPED_TRACE("slide " + std::to_string(i + 1));
    std::map<std::string, pugi::xml_node> by_name;
    std::map<std::string, std::string> name_of_id;
    for (auto child : page.children()) {
      if (!child.attribute("draw:name")) continue;
      by_name[child.attribute("draw:name").value()] = child;
      if (child.attribute("xml:id")) name_of_id[child.attribute("xml:id").value()] = child.attribute("draw:name").value();
    }
    for (const auto* o : s.objects_by_z()) {
      const auto& m = sl::meta_of(*o);
      SCOPED_TRACE(m.name);
      auto it = by_name.find(m.name);
      ASSERT_NE(it, by_name.end());
      const auto node = it->second;
      const Placed p = placed(node);
      EXPECT_NEAR(p.x, m.rect.x, 0.05);
      EXPECT_NEAR(p.y, m.rect.y, 0.05);
      // It keeps each table column in whole hundredths of a millimetre
      // and sizes rows to their text.
      if (const auto* t = std::get_if<sl::TableObj>(o)) {
        EXPECT_NEAR(p.w, m.rect.w, 0.05 * static_cast<double>(t->cols));
      } else {
        EXPECT_NEAR(p.w, m.rect.w, 0.05);
        EXPECT_NEAR(p.h, m.rect.h, 0.05);
      }
      EXPECT_NEAR(norm_degrees(p.rotation), norm_degrees(m.rotation), 0.01);
      if (const auto* tb = std::get_if<sl::TextBox>(o)) {
        EXPECT_EQ(paragraphs(node), lines_of(tb->text));
      }
      if (const auto* sh = std::get_if<sl::ShapeObj>(o)) {
        EXPECT_EQ(fill_of(doc, node), slides_test::upper(sh->fill));
        if (!sh->text.empty()) {
          EXPECT_EQ(paragraphs(node), lines_of(sh->text));
        }
      }
      if (const auto* t = std::get_if<sl::TableObj>(o)) {
        auto rows = node.select_nodes(".//table:table-row");
        ASSERT_EQ(rows.size(), t->rows());
        for (std::size_t r = 0; r < t->rows(); ++r) {
          auto cells = rows[r].node().select_nodes("table:table-cell");
          ASSERT_EQ(cells.size(), t->cols);
          for (std::size_t c = 0; c < t->cols; ++c) {
            auto text = paragraphs(cells[c].node());
            EXPECT_EQ(text.empty() ? "" : text[0], t->cell(r, c));
          }
        }
      }
      if (const auto* ch = std::get_if<sl::ChartObj>(o)) {
        const auto& v = ch->chart;
        auto rows = node.select_nodes(".//table:table[@table:name='local-table']/table:table-rows/table:table-row");
        ASSERT_EQ(rows.size(), v.categories.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
          auto cells = rows[r].node().select_nodes("table:table-cell");
          ASSERT_EQ(cells.size(), v.series.size() + 1);
          for (std::size_t k = 0; k < v.series.size(); ++k)
            EXPECT_EQ(cells[k + 1].node().attribute("office:value").as_double(), v.series[k].values[r]);
        }
      }
      if (std::holds_alternative<sl::ImageObj>(*o)) {
        EXPECT_TRUE(node.child("draw:image"));
      }
      ++checked;
    }
    // Notes, line by line.
    auto notes = page.select_node("presentation:notes/draw:frame[@presentation:class='notes']");
    if (s.notes.empty()) {
      EXPECT_TRUE(!notes || paragraphs(notes.node()) == std::vector<std::string>{""} || paragraphs(notes.node()).empty());
    } else {
      ASSERT_TRUE(notes);
      EXPECT_EQ(paragraphs(notes.node()), lines_of(s.notes));
    }
    // Transitions: a Morph is shown as a fade.
    const auto filter = page.select_node(".//anim:transitionFilter");
    const std::string type = filter ? filter.node().attribute("smil:type").value() : "";
    switch (s.transition) {
      case sl::Transition::None: EXPECT_EQ(type, ""); break;
      case sl::Transition::Fade:
      case sl::Transition::Morph: EXPECT_EQ(type, "fade"); break;
      case sl::Transition::Push: EXPECT_EQ(type, "pushWipe"); break;
    }
    // Entrance effects, by the shape they bring in.
    std::map<std::string, std::string> effects;
    for (auto eff : page.select_nodes(".//anim:par[@presentation:preset-class='entrance']")) {
      auto set = eff.node().select_node(".//anim:set");
      if (set) effects[name_of_id[set.node().attribute("smil:targetElement").value()]] =
                   eff.node().attribute("presentation:preset-id").value();
    }
    std::map<std::string, std::string> expected;
    for (const auto& o : s.objects) {
      const auto& m = sl::meta_of(o);
      if (m.animation == sl::Animation::Appear) expected[m.name] = "ooo-entrance-appear";
      if (m.animation == sl::Animation::FlyIn) expected[m.name] = "ooo-entrance-fly-in";
    }
    EXPECT_EQ(effects, expected);
  }
  EXPECT_GT(checked, 30u);
  auto comments = doc.select_nodes("//officeooo:annotation");
  EXPECT_EQ(comments.size(), e.comments.comments.size());

  // LibreOffice's own PPTX of the deck opens with its content.
  std::ifstream in(again, std::ios::binary);
  const sl::Bytes lo_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto back = sl::import_pptx_package(lo_bytes);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->deck.slides.size(), deck.slides.size());
  EXPECT_EQ(back->deck.title, "Product pitch");
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    SCOPED_TRACE("their slide " + std::to_string(i + 1));
    EXPECT_EQ(back->deck.slides[i].notes, deck.slides[i].notes);
    std::map<std::string, const sl::SlideObject*> theirs;
    for (const auto& o : back->deck.slides[i].objects) theirs[sl::meta_of(o).name] = &o;
    for (const auto& o : deck.slides[i].objects) {
      const auto& m = sl::meta_of(o);
      auto it = theirs.find(m.name);
      ASSERT_NE(it, theirs.end()) << m.name;
      const auto& t = sl::meta_of(*it->second);
      EXPECT_NEAR(t.rect.x, m.rect.x, 0.05) << m.name;
      EXPECT_NEAR(t.rect.y, m.rect.y, 0.05) << m.name;
      EXPECT_NEAR(norm_degrees(t.rotation), norm_degrees(m.rotation), 0.01) << m.name;
      if (const auto* tb = std::get_if<sl::TextBox>(&o)) {
        const auto* their = std::get_if<sl::TextBox>(it->second);
        ASSERT_TRUE(their) << m.name;
        EXPECT_EQ(their->text, tb->text);
      }
      if (const auto* img = std::get_if<sl::ImageObj>(&o)) {
        const auto* their = std::get_if<sl::ImageObj>(it->second);
        ASSERT_TRUE(their) << m.name;
        EXPECT_EQ(their->alt, img->alt);
      }
      if (const auto* ch = std::get_if<sl::ChartObj>(&o)) {
        const auto* their = std::get_if<sl::ChartObj>(it->second);
        ASSERT_TRUE(their) << m.name;
        const auto &a = ch->chart, &b = their->chart;
        ASSERT_EQ(a.series.size(), b.series.size());
        for (std::size_t k = 0; k < a.series.size(); ++k) EXPECT_EQ(a.series[k].values, b.series[k].values);
        EXPECT_EQ(a.categories, b.categories);
      }
      if (const auto* t2 = std::get_if<sl::TableObj>(&o)) {
        const auto* their = std::get_if<sl::TableObj>(it->second);
        ASSERT_TRUE(their) << m.name;
        EXPECT_EQ(their->cells, t2->cells);
      }
    }
  }
  // Impress has no sections, so its file holds none.
  std::cout << "LibreOffice's PPTX left out: " << back->report.summary() << "\n";
}

namespace {

const fs::path kPptxGen = fs::path(QUARN_NPM_CACHE) / "pptxgenjs-4.0.1";

bool have_pptxgen(std::string& why) {
  return quarn_testing::npm_install_once(kPptxGen, "pptxgenjs@4.0.1", "", "node_modules/pptxgenjs/package.json", why);
}

sl::Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return sl::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SlidesInterop, ForeignDecksOpenWithTheirContent) {
  std::string why;
  if (!have_pptxgen(why)) {
    QUARN_SKIP_OR_FAIL() << why;
  }
  const fs::path script = fs::path(QUARN_SOURCE_DIR) / "office/tests/oracle/pptxgen_decks.js";
  const std::string cmd = "node '" + script.string() + "' '" + kPptxGen.string() + "' '" + slides_dir().string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = sl::import_pptx_package(read_bytes(slides_dir() / "pptxgen-deck.pptx"));
  ASSERT_TRUE(r) << r.error().text();
  const sl::Deck& d = r->deck;
  EXPECT_EQ(d.title, "Made elsewhere");
  ASSERT_EQ(d.slides.size(), 2u);
  ASSERT_EQ(d.sections.size(), 2u);
  EXPECT_EQ(d.sections[1].name, "Numbers");
  EXPECT_EQ(d.sections[1].start, 1u);
  EXPECT_EQ(d.slides[0].notes, "Speaker notes\nover two lines");
  const sl::TextBox* text = nullptr;
  const sl::ImageObj* picture = nullptr;
  const sl::ChartObj* chart = nullptr;
  const sl::TableObj* table = nullptr;
  const sl::ShapeObj* shape = nullptr;
  for (const auto& s : d.slides)
    for (const auto& o : s.objects) {
      if (auto* t = std::get_if<sl::TextBox>(&o)) text = t;
      if (auto* t = std::get_if<sl::ImageObj>(&o)) picture = t;
      if (auto* t = std::get_if<sl::ChartObj>(&o)) chart = t;
      if (auto* t = std::get_if<sl::TableObj>(&o)) table = t;
      if (auto* t = std::get_if<sl::ShapeObj>(&o)) shape = t;
    }
  ASSERT_TRUE(text && picture && chart && table && shape);
  // Three runs of one paragraph make one line.
  EXPECT_EQ(text->text, "Hello wide world\nsecond line");
  EXPECT_EQ(text->font_size, 24);
  EXPECT_EQ(text->meta.rect, (sl::Rect{96, 48, 576, 144}));
  EXPECT_EQ(picture->alt, "Blue square");
  EXPECT_EQ(picture->meta.rotation, 45);
  EXPECT_EQ(picture->bytes(), *slides_test::blue_png());
  EXPECT_EQ(shape->kind, sl::ShapeKind::Ellipse);
  EXPECT_EQ(shape->fill, "#1976D2");
  const auto& v = chart->chart;
  EXPECT_EQ(v.title, "Growth");
  EXPECT_EQ(v.categories, (std::vector<std::string>{"W1", "W2", "W3"}));
  ASSERT_EQ(v.series.size(), 1u);
  EXPECT_EQ(v.series[0].values, (std::vector<double>{12, 18, 27}));
  EXPECT_EQ(table->cells, (std::vector<std::string>{"Metric", "Value", "NPS", "62"}));
  // What the deck cannot hold is named: here the runs' own formatting.
  EXPECT_EQ(r->report.left_out.count("text formatting"), 1u);
  std::cout << "pptxgenjs deck left out: " << r->report.summary() << "\n";

  // LibreOffice's PPTX of the sample opens with its content too.
  REQUIRE_SLIDES_ORACLE();
  const fs::path ours = write_file(*sl::export_pptx(sl::seed_product_pitch()), "sample-for-lo.pptx");
  const fs::path theirs = slides_dir() / "sample-lo.pptx";
  ASSERT_TRUE(lo_store(ours, {{theirs, "Impress MS PowerPoint 2007 XML"}}));
  auto back = sl::import_pptx_package(read_bytes(theirs));
  ASSERT_TRUE(back) << back.error().text();
  const sl::Deck sample = sl::seed_product_pitch();
  ASSERT_EQ(back->deck.slides.size(), sample.slides.size());
  for (std::size_t i = 0; i < sample.slides.size(); ++i) {
    EXPECT_EQ(back->deck.slides[i].notes, sample.slides[i].notes);
    EXPECT_EQ(back->deck.slides[i].objects.size(), sample.slides[i].objects.size()) << "slide " << i + 1;
    EXPECT_EQ(back->deck.slides[i].title_hint(), sample.slides[i].title_hint());
  }
  std::cout << "LibreOffice's PPTX of the sample left out: " << back->report.summary() << "\n";
}

namespace {

// The pages of a PDF, as pdfinfo counts them; -1 when it cannot tell.
int pdf_pages(const fs::path& pdf) {
  const std::string cmd = "pdfinfo '" + pdf.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[512];
  int pages = -1;
  while (std::fgets(line, sizeof line, p))
    if (std::strncmp(line, "Pages:", 6) == 0) pages = std::atoi(line + 6);
  pclose(p);
  return pages;
}

// The forms of a presentation's pages as LibreOffice holds them, groups
// opened: each custom shape's kind (a custom outline with its path), lines
// and connectors; plain rectangles, frames and the like are not counted.
std::map<std::string, int> shape_forms(const fs::path& fodp) {
  pugi::xml_document doc;
  std::map<std::string, int> out;
  if (!doc.load_file(fodp.c_str())) return out;
  std::vector<pugi::xml_node> todo;
  for (auto page : doc.select_nodes("//office:presentation/draw:page")) todo.push_back(page.node());
  while (!todo.empty()) {
    const pugi::xml_node n = todo.back();
    todo.pop_back();
    for (auto c : n.children()) {
      const std::string name = c.name();
      if (name == "draw:g") {
        todo.push_back(c);
      } else if (name == "draw:custom-shape") {
        const auto g = c.child("draw:enhanced-geometry");
        const std::string type = g.attribute("draw:type").value();
        if (type == "ooxml-rect" || type == "rectangle") continue;
        // A custom outline by its commands and how many numbers each
        // takes: the points themselves move by a unit where a size was
        // rounded to whole EMU.
        std::string key = type;
        if (type == "ooxml-non-primitive") {
          key += ' ';
          int numbers = 0;
          bool in_number = false;
          for (char ch : std::string_view(g.attribute("draw:enhanced-path").value())) {
            const bool digit = std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.';
            if (digit && !in_number) ++numbers;
            in_number = digit;
            if (std::isalpha(static_cast<unsigned char>(ch))) {
              if (numbers) key += std::to_string(numbers);
              numbers = 0;
              key += ch;
            }
          }
          if (numbers) key += std::to_string(numbers);
        }
        ++out[key];
      } else if (name == "draw:line" || name == "draw:connector") {
        ++out[name];
      }
    }
  }
  return out;
}

// A deck's objects without their places: kind, name, text, colours, form.
std::string content(const sl::Deck& d) {
  std::string out;
  for (const auto& s : d.slides) {
    out += fmt::format("slide hidden={}\n", s.hidden);
    for (const auto* o : s.objects_by_z()) {
      out += fmt::format("  {} [{}]", static_cast<int>(sl::kind_of(*o)), sl::meta_of(*o).name);
      if (const auto* t = std::get_if<sl::TextBox>(o)) out += fmt::format(" [{}] {} {}", t->text, t->color, t->fill);
      if (const auto* sh = std::get_if<sl::ShapeObj>(o))
        out += fmt::format(" [{}] {} {} {} {}{}", sh->text, sh->fill, sh->line, sh->geometry, sh->flip_h, sh->flip_v);
      out += "\n";
    }
  }
  return out;
}

// What one side has more of than the other, one form a line.
std::string forms_beyond(const std::map<std::string, int>& a, const std::map<std::string, int>& b) {
  std::string out;
  for (const auto& [k, n] : a) {
    const auto it = b.find(k);
    const int more = n - (it == b.end() ? 0 : it->second);
    if (more > 0) out += fmt::format("{} more {}\n", more, k.substr(0, 160));
  }
  return out;
}

}  // namespace

// Every Impress template as LibreOffice's PPTX, opened and saved by us and
// read again by LibreOffice: each shape keeps its form (preset or custom
// outline with its points, lines and connectors) beside how LibreOffice
// reads its own PPTX, and what is not kept is named in the report.
TEST(SlidesInterop, TemplatesKeepTheirShapesThroughOurSave) {
  REQUIRE_SLIDES_ORACLE();
  const fs::path templates = "/usr/lib/libreoffice/share/template/common/presnt";
  std::vector<fs::path> files;
  if (fs::exists(templates))
    for (const auto& e : fs::directory_iterator(templates))
      if (e.path().extension() == ".otp") files.push_back(e.path());
  if (files.empty()) {
    QUARN_SKIP_OR_FAIL() << "no Impress templates under " << templates;
  }
  std::sort(files.begin(), files.end());
  const fs::path dir = slides_dir() / "templates";
  fs::create_directories(dir);
  std::size_t kept_forms = 0;
  for (const auto& t : files) {
    const std::string stem = t.stem().string();
    SCOPED_TRACE(stem);
    const fs::path theirs = dir / (stem + ".pptx"), their_flat = dir / (stem + ".fodp");
    const fs::path ours = dir / (stem + "-ours.pptx"), our_flat = dir / (stem + "-ours.fodp");
    ASSERT_TRUE(lo_store(t, {{theirs, "Impress MS PowerPoint 2007 XML"}}));
    ASSERT_TRUE(lo_store(theirs, {{their_flat, "OpenDocument Presentation Flat XML"}}));
    auto in = sl::import_pptx_package(read_bytes(theirs));
    ASSERT_TRUE(in) << in.error().text();
    auto saved = sl::export_pptx(in->deck, in->comments);
    ASSERT_TRUE(saved);
    write_file(*saved, "templates/" + stem + "-ours.pptx");
    ASSERT_TRUE(lo_store(ours, {{our_flat, "OpenDocument Presentation Flat XML"}}));
    auto want = shape_forms(their_flat), got = shape_forms(our_flat);
    // Text drawn along a path is text to the deck, and the report says so.
    for (auto it = want.begin(); it != want.end();) {
      if (it->first.starts_with("fontwork-")) {
        EXPECT_EQ(in->report.left_out.count("text effects"), 1u);
        it = want.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(forms_beyond(want, got), "") << "LibreOffice's own file has these, ours not";
    EXPECT_EQ(forms_beyond(got, want), "") << "ours has these, LibreOffice's own file not";
    for (const auto& [k, n] : got) kept_forms += static_cast<std::size_t>(n);
    // Our file read by us again: the same objects, texts and forms (the
    // places within the whole EMU a size rounds to), nothing more left out.
    auto back = sl::import_pptx_package(*saved);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(content(back->deck), content(in->deck));
    EXPECT_TRUE(back->report.empty()) << back->report.summary();
    std::cout << stem << ": " << in->deck.slides.size() << " slides; not kept: " << in->report.summary() << "\n";
  }
  std::cout << kept_forms << " shapes of other forms than rectangles kept\n";
  EXPECT_GT(kept_forms, 400u);
}

// A hidden slide stays hidden through our save, both ways: LibreOffice
// prints only the shown ones and marks the hidden one, and its own PPTX of
// ours comes back to us with the slide hidden. A text box's background and
// a table's merged cells reach it too.
TEST(SlidesInterop, HiddenSlidesBackgroundsAndMergedCellsReachLibreOffice) {
  REQUIRE_SLIDES_ORACLE();
  sl::Deck deck = sl::seed_product_pitch();
  ASSERT_EQ(deck.slides.size(), 5u);
  deck.slides[2].hidden = true;
  sl::TextBox* box = nullptr;
  for (auto& o : deck.slides[0].objects)
    if (auto* t = std::get_if<sl::TextBox>(&o); t && !box) box = t;
  ASSERT_TRUE(box);
  box->fill = "#FFEE00";
  const std::string box_name = box->meta.name;
  sl::TableObj* table = nullptr;
  std::size_t table_slide = 0;
  for (std::size_t i = 0; i < deck.slides.size(); ++i)
    for (auto& o : deck.slides[i].objects)
      if (auto* t = std::get_if<sl::TableObj>(&o); t && !table) table = t, table_slide = i;
  ASSERT_TRUE(table && table->cols >= 2 && table->rows() >= 3);
  table->merges = {{0, 0, 1, 2}, {1, 0, 2, 1}};
  const std::string table_name = table->meta.name;
  const std::vector<sl::CellMerge> merges = table->merges;
  // Through our own reader first, as a file a user saved and opened again.
  auto first = sl::export_pptx(deck);
  ASSERT_TRUE(first);
  auto reopened = sl::import_pptx_package(*first);
  ASSERT_TRUE(reopened) << reopened.error().text();
  ASSERT_TRUE(reopened->deck.slides[2].hidden);
  const fs::path pptx = write_file(*sl::export_pptx(reopened->deck), "hidden-slide.pptx");
  const fs::path pdf = slides_dir() / "hidden-slide.pdf", flat = slides_dir() / "hidden-slide.fodp",
                 theirs = slides_dir() / "hidden-slide-lo.pptx";
  ASSERT_TRUE(lo_store(pptx, {{pdf, "impress_pdf_Export"},
                              {flat, "OpenDocument Presentation Flat XML"},
                              {theirs, "Impress MS PowerPoint 2007 XML"}}));
  const int pages = pdf_pages(pdf);
  if (pages < 0) {
    QUARN_SKIP_OR_FAIL() << "pdfinfo could not count the pages";
  }
  EXPECT_EQ(pages, 4);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(flat.c_str()));
  auto all = doc.select_nodes("//office:presentation/draw:page");
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string style = all[i].node().attribute("draw:style-name").value();
    auto props = doc.select_node(("//style:style[@style:name='" + style + "']/style:drawing-page-properties").c_str());
    const std::string visibility = props ? props.node().attribute("presentation:visibility").value() : "";
    EXPECT_EQ(visibility == "hidden", i == 2) << "page " << i + 1 << ": " << visibility;
  }
  bool filled = false;
  for (auto child : all[0].node().children())
    if (std::string(child.attribute("draw:name").value()) == box_name) filled = fill_of(doc, child) == "#FFEE00";
  EXPECT_TRUE(filled);
  // The merges as LibreOffice holds them: spanning cells and covered ones.
  pugi::xml_node their_table;
  for (auto child : all[table_slide].node().children())
    if (std::string(child.attribute("draw:name").value()) == table_name) their_table = child;
  ASSERT_TRUE(their_table);
  EXPECT_EQ(their_table.select_nodes(".//table:table-cell[@table:number-columns-spanned='2']").size(), 1u);
  EXPECT_EQ(their_table.select_nodes(".//table:table-cell[@table:number-rows-spanned='2']").size(), 1u);
  EXPECT_EQ(their_table.select_nodes(".//table:covered-table-cell").size(), 2u);
  auto back = sl::import_pptx_package(read_bytes(theirs));
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->deck.slides.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(back->deck.slides[i].hidden, i == 2) << "their slide " << i + 1;
  // Its file marks no text box as one: a filled box of text reads as a
  // shape with its text, the background kept either way.
  std::string their_fill = "<none>";
  for (const auto& o : back->deck.slides[0].objects) {
    if (sl::meta_of(o).name != box_name) continue;
    if (const auto* t = std::get_if<sl::TextBox>(&o)) their_fill = t->fill;
    if (const auto* sh = std::get_if<sl::ShapeObj>(&o)) their_fill = sh->fill;
  }
  EXPECT_EQ(their_fill, "#FFEE00");
  bool their_merges = false;
  for (const auto& o : back->deck.slides[table_slide].objects)
    if (const auto* t = std::get_if<sl::TableObj>(&o); t && t->meta.name == table_name) their_merges = t->merges == merges;
  EXPECT_TRUE(their_merges);
}
