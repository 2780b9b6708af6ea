// The notes records' JSON forms: one table of texts read as a page body
// block, a free-form object, a tree node, a page or a notebook, each with
// the record it gives or the reader's exact error, and the writer's form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "office/notes/records.hpp"
#include "office/notes/seed.hpp"

namespace model = office::notes::model;
using support::Json;

namespace {

// Runs text through the two stages each row depends on, the JSON parser and then the model's
// read_value for T, and folds either failure into one plain string. A row therefore sees only the
// message; the rest of the error, such as its line, is dropped here. T has to be default
// constructible and have a read_value overload.
template <typename T>
std::expected<T, std::string> notes_read(std::string_view text) {
  auto v = support::parse_json(text);
  if (!v) return std::unexpected(v.error().message);
  // Value-initialised first, so a field the reader leaves untouched keeps T's own default. The
  // rows with omitted keys rely on this kind of default, such as a run of text alone showing 11.0
  // and Calibri.
  T out{};
  // Leaving on the error means a record that was only partly filled never reaches a show function.
  if (auto r = model::read_value(*v, out); !r) return std::unexpected(r.error().message);
  return out;
}

// Same two stages as notes_read, but through read_top_nav_node, which is expected to accept a
// node's type by name only. Keeping both helpers lets one text be read under both rules and the
// results compared.
std::expected<model::NavNode, std::string> read_top(std::string_view text) {
  auto v = support::parse_json(text);
  if (!v) return std::unexpected(v.error().message);
  model::NavNode out;
  if (auto r = model::read_top_nav_node(*v, out); !r) return std::unexpected(r.error().message);
  return out;
}

// A chart as bundles have always stored it: the sample column chart titled "C".
const std::string kAxis = R"({"title":"","gridlines":true,"min":null,"max":null})";
// Built from kAxis, so it must stay below it: namespace-scope strings in one file are initialised
// in order of definition. The exact spelling matters twice. ChartsInPages swaps pieces of this
// text by searching for them, and it compares the whole string with the writer's output, so key
// order and forms such as 4.0 can't be changed freely.
const std::string kChart =
    R"({"title":"C","kind":"Column","categories":["A","B","C","D"],"series":[{"name":"Series 1","values":[4.0,7.0,3.0,8.0],"color":"#1976d2","trendline":false}],"legend":true,"x_axis":)" +
    kAxis + R"(,"y_axis":)" + kAxis + R"(,"data_labels":"None"})";
// The object form of an object's meta. Its w of 3 is what the summaries print as rect=3.0, while
// rows that spell meta as an array use a width of 1 and so expect rect=1.0.
const std::string kMeta = R"({"id":"o","name":"n","rect":{"x":1,"y":2,"w":3,"h":4},"z":0})";

// A JSON array of n empty texts.
std::string empty_cells(std::size_t n) {
  // The comma goes before every element except the first, so 0 gives [], 1 gives [""] and 2 gives
  // ["",""]. In a one-column table n cells make n rows, which is how the row limit is hit exactly.
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",\"\"" : "\"\"";
  return out + "]";
}

// Stands in for show_block on the 100000-row table, whose plain text would otherwise put every
// cell into the summary and into any failure message.
std::string show_rows(const model::Block& b) { return "rows=" + std::to_string(b.table.rows()); }

// One row of a table. The record type is hidden behind the std::function, so blocks, runs, pages
// and tree nodes can share one vector, and nothing is read until the loop calls read.
struct ReadCase {
  std::string what;
  std::function<std::expected<std::string, std::string>()> read;  // a summary of the record, or the error
  // Holds either the expected summary or the expected error text; the row has no separate flag
  // saying which one it means.
  std::string want;
};

// Turns a text and a summary function into a row's read step. T has to be written at the call, as
// in as<model::Block>(...), because it can't be deduced from a plain function or lambda passed
// where a std::function is expected.
template <typename T>
std::function<std::expected<std::string, std::string>()> as(std::string text, std::function<std::string(const T&)> show) {
  // Captured by value because the closure outlives this call: it is stored in the table and run
  // later, when the parameters and the temporary strings they came from are gone.
  return [text, show]() -> std::expected<std::string, std::string> {
    auto r = notes_read<T>(text);
    if (!r) return std::unexpected(r.error());
    return show(*r);
  };
}

// Starts with the kind's number, the id and the plain text, then adds a field only for the kind it
// belongs to, and ends with the tag count. A bullet reads as "2 b 'x' indent=0 tags=0". The
// numbers are BlockKind's own values, so reordering that enumeration changes the expected strings.
std::string show_block(const model::Block& b) {
  std::string s = std::to_string(static_cast<int>(b.kind)) + " " + b.id + " '" + b.plain_text() + "'";
  if (b.kind == model::BlockKind::Paragraph) s += " align=" + std::to_string(static_cast<int>(b.align));
  if (b.kind == model::BlockKind::Bullet) s += " indent=" + std::to_string(b.indent);
  // Prints an unset page_id as ->none, so a link with a null target can be told from one that
  // points at a page.
  if (b.kind == model::BlockKind::PageLink) s += b.page_id ? " ->" + *b.page_id : " ->none";
  if (b.kind == model::BlockKind::Table) s += " rows=" + std::to_string(b.table.rows());
  s += " tags=" + std::to_string(b.tags.size());
  return s;
}

// The three flags print as digits in the order bold, italic, underline, so 000 means none is set.
// The size goes through Json rather than std::to_string because that gives 11.0 for eleven and
// null for NaN, which the expected strings use.
std::string show_run(const model::TextRun& r) {
  return r.text + "|" + std::to_string(r.bold) + std::to_string(r.italic) + std::to_string(r.underline) + "|" +
         Json(static_cast<double>(r.font_size_pt)).dump() + "|" + r.font_family + "|" + r.color;
}

// Prints fill, stroke, label and font size whatever the kind, which is why a text container row
// also shows the shape colours at their defaults. Of the rectangle only the width appears, and
// like the font size it goes through Json so that a NaN shows as null.
std::string show_object(const model::PageObject& o) {
  return std::to_string(static_cast<int>(o.kind)) + " " + o.meta.id + " z=" + std::to_string(o.meta.z) +
         " fill=" + o.fill + " stroke=" + o.stroke + " label='" + o.label + "' fs=" +
         Json(static_cast<double>(o.font_size)).dump() + " rect=" + Json(static_cast<double>(o.meta.rect.w)).dump();
}

std::string show_node(const model::NavNode& n) {
  // group() doubles as the test for which alternative the node holds; a node that isn't a group is
  // taken to be a section. Children are counted, not descended into, so a nested node shows up
  // only as children=1.
  if (const auto* g = n.group())
    return "group " + g->id + " collapsed=" + std::to_string(g->collapsed) + " children=" + std::to_string(g->children.size());
  return "section " + n.section()->id + " color=" + n.section()->color + " pages=" + std::to_string(n.section()->pages.size());
}

std::string show_page(const model::Page& p) {
  return p.id + " parent=" + (p.parent_id ? *p.parent_id : "none") + " level=" + std::to_string(p.level) +
         " body=" + std::to_string(p.body.size()) + " objects=" + std::to_string(p.objects.size()) +
         " ink=" + std::to_string(p.ink.size()) + " tags=" + std::to_string(p.tags.size()) +
         " comments=" + std::to_string(p.comments.size()) + " template=" + std::to_string(static_cast<int>(p.template_kind));
}

// An absent block_id and a null one both print as none, so the two rows that spell it differently
// expect the same summary.
std::string show_comment(const model::PageComment& c) {
  return c.id + " " + c.text + " " + (c.block_id ? *c.block_id : "none") + " " + std::to_string(c.created_at);
}

// The number counts the kinds in the order the reader's error lists them, from 0: Idea is 3 and
// Custom is 5. The custom text stands between the quotes and is empty for the other kinds here,
// giving 5'Follow up' 1 against 3'' 0.
std::string show_tag(const model::Tag& t) {
  return std::to_string(static_cast<int>(t.kind.kind)) + "'" + t.kind.custom + "' " + std::to_string(t.complete);
}

}  // namespace

// Object form finds fields by key, so a missing one can take its default or be named in the error.
// Array form goes by position after the tag, and a field left out in the middle shifts the next
// value into its place: without an indent, a bullet's runs land where the u8 belongs and fail as a
// sequence. Lengths in the errors leave out the tag, so ["Heading","h"] has length 1. A trailing
// field with a default may be dropped, as the audio row shows.
TEST(NotesRecords, ReadTable) {
  // Split into two runs so that the expected 'Hello' also shows that a block's plain text joins
  // its runs with nothing between them.
  const std::string para_runs = R"("runs":[{"text":"Hel","bold":true},{"text":"lo"}])";
  const std::vector<ReadCase> cases = {
      // Tags of blocks: anywhere in the object, as a name or an index, or first in an array.
      {"type last", as<model::Block>(R"({"id":"b",)" + para_runs + R"(,"type":"Paragraph"})", show_block),
       "0 b 'Hello' align=0 tags=0"},
      {"type index 0", as<model::Block>(R"({"type":0,"id":"b",)" + para_runs + "}", show_block),
       "0 b 'Hello' align=0 tags=0"},
      {"type index 13", as<model::Block>(R"({"type":13,"id":"b","runs":[]})", show_block),
       "invalid value: integer `13`, expected variant index 0 <= i < 13"},
      {"type lower case", as<model::Block>(R"({"type":"paragraph","id":"b","runs":[]})", show_block),
       "unknown variant `paragraph`, expected one of `Paragraph`, `Heading`, `Bullet`, `Numbered`, `Todo`, "
       "`Table`, `Image`, `Attachment`, `Audio`, `Equation`, `Chart`, `PageLink`, `Divider`"},
      {"type true", as<model::Block>(R"({"type":true,"id":"b","runs":[]})", show_block),
       "invalid type: boolean `true`, expected variant identifier"},
      {"type missing", as<model::Block>(R"({"id":"b","runs":[]})", show_block), "missing field `type`"},
      {"type twice", as<model::Block>(R"({"type":"Divider","id":"b","type":"Divider"})", show_block),
       "duplicate field `type`"},
      {"empty array", as<model::Block>("[]", show_block), "missing field `type`"},
      {"block not a record", as<model::Block>("5", show_block),
       "invalid type: integer `5`, expected internally tagged enum Block"},
      {"heading no level", as<model::Block>(R"({"type":"Heading","id":"h","runs":[]})", show_block),
       "missing field `level`"},
      {"heading no id no level", as<model::Block>(R"({"type":"Heading","runs":[]})", show_block), "missing field `id`"},
      {"level 300", as<model::Block>(R"({"type":"Heading","id":"h","level":300,"runs":[]})", show_block),
       "invalid value: integer `300`, expected u8"},
      {"level -1", as<model::Block>(R"({"type":"Heading","id":"h","level":-1,"runs":[]})", show_block),
       "invalid value: integer `-1`, expected u8"},
      {"level 2.0", as<model::Block>(R"({"type":"Heading","id":"h","level":2.0,"runs":[]})", show_block),
       "invalid type: floating point `2.0`, expected u8"},
      {"bullet array without indent", as<model::Block>(R"(["Bullet","b",[{"text":"x"}]])", show_block),
       "invalid type: sequence, expected u8"},
      {"bullet array", as<model::Block>(R"(["Bullet","b",0,[{"text":"x"}]])", show_block), "2 b 'x' indent=0 tags=0"},
      {"audio array short", as<model::Block>(R"(["Audio","a","asset-1"])", show_block), "8 a '' tags=0"},
      {"audio array long", as<model::Block>(R"(["Audio","a","x","l",1,2])", show_block),
       "invalid length 5, expected 3 elements in sequence"},
      {"heading array short", as<model::Block>(R"(["Heading","h"])", show_block),
       "invalid length 1, expected struct variant Block::Heading with 4 elements"},
      {"divider array long", as<model::Block>(R"(["Divider","d",1])", show_block),
       "invalid length 2, expected 1 element in sequence"},
      {"divider array empty", as<model::Block>(R"(["Divider"])", show_block),
       "invalid length 0, expected struct variant Block::Divider with 1 element"},
      {"image alt null", as<model::Block>(R"({"type":"Image","id":"i","asset_id":"a","alt":null})", show_block),
       "invalid type: null, expected a string"},
      {"image alt absent", as<model::Block>(R"({"type":"Image","id":"i","asset_id":"a"})", show_block), "6 i '' tags=0"},
      {"link page null", as<model::Block>(R"({"type":"PageLink","id":"l","page_id":null,"title":"T"})", show_block),
       "11 l 'T' ->none tags=0"},
      {"link page", as<model::Block>(R"({"type":"PageLink","id":"l","page_id":"p","title":"T"})", show_block),
       "11 l 'T' ->p tags=0"},
      {"unknown keys skipped",
       as<model::Block>(R"({"type":"Paragraph","x":{"a":[1]},"y":[null],"z":null,"id":"b","runs":[]})", show_block),
       "0 b '' align=0 tags=0"},
      {"Runs misspelt", as<model::Block>(R"({"type":"Paragraph","id":"b","Runs":[]})", show_block),
       "missing field `runs`"},
      {"id twice", as<model::Block>(R"({"type":"Paragraph","id":"b","id":"b","runs":[]})", show_block),
       "duplicate field `id`"},
      {"table 3 cols 5 cells",
       as<model::Block>(R"({"type":"Table","id":"t","table":{"cols":3,"cells":["a","b","c","d","e"]}})", show_block),
       "5 t 'a b c d e' rows=2 tags=0"},
      {"table 0 cols", as<model::Block>(R"({"type":"Table","id":"t","table":[0,["a"]]})", show_block),
       "5 t 'a' rows=0 tags=0"},
      {"table negative cols", as<model::Block>(R"({"type":"Table","id":"t","table":{"cols":-1,"cells":[]}})", show_block),
       "invalid value: integer `-1`, expected u64"},
      // A table holds no more than the page draws, in every form it is read in.
      {"table 1000 cols", as<model::Block>(R"({"type":"Table","id":"t","table":{"cols":1000,"cells":["x"]}})", show_block),
       "5 t 'x' rows=1 tags=0"},
      {"table 1001 cols", as<model::Block>(R"({"type":"Table","id":"t","table":[1001,["x"]]})", show_block),
       "invalid value: integer `1001`, expected at most 1000 columns"},
      {"table 2^32-1 cols", as<model::Block>(R"({"type":"Table","id":"t","table":{"cols":4294967295,"cells":["x"]}})", show_block),
       "invalid value: integer `4294967295`, expected at most 1000 columns"},
      {"table 100000 rows", as<model::Block>(R"({"type":"Table","id":"t","table":{"cols":1,"cells":)" + empty_cells(100000) + "}}", show_rows),
       "rows=100000"},
      {"table 100001 rows", as<model::Block>(R"({"type":"Table","id":"t","table":{"cols":1,"cells":)" + empty_cells(100001) + "}}", show_block),
       "a table of 100001 rows, expected at most 100000"},
      {"align as map", as<model::Block>(R"({"type":"Paragraph","id":"b","runs":[],"align":{"Center":null}})", show_block),
       "0 b '' align=1 tags=0"},
      {"align two keys",
       as<model::Block>(R"({"type":"Paragraph","id":"b","runs":[],"align":{"Left":null,"Right":null}})", show_block),
       "invalid value: map, expected map with a single key"},
      {"align number", as<model::Block>(R"({"type":"Paragraph","id":"b","runs":[],"align":1})", show_block),
       "invalid type: integer `1`, expected string or map"},
      {"align null", as<model::Block>(R"({"type":"Paragraph","id":"b","runs":[],"align":null})", show_block),
       "invalid type: null, expected string or map"},
      {"chart block", as<model::Block>(R"({"type":"Chart","id":"c","chart":)" + kChart + "}", show_block),
       "10 c 'C' tags=0"},
      {"chart without data_labels",
       as<model::Block>(R"({"type":"Chart","id":"c","chart":{"title":"t","kind":"Column","categories":[],"series":[],"legend":true,"x_axis":)" + kAxis + R"(,"y_axis":)" + kAxis + "}}",
                        show_block),
       "missing field `data_labels`"},
      {"todo tagged", as<model::Block>(R"({"type":"Todo","id":"t","runs":[],"tags":[{"kind":"ToDo"}]})", show_block),
       "4 t '' tags=1"},
      {"todo spelt as tag kind", as<model::Block>(R"({"type":"ToDo","id":"t","runs":[]})", show_block),
       "unknown variant `ToDo`, expected one of `Paragraph`, `Heading`, `Bullet`, `Numbered`, `Todo`, `Table`, "
       "`Image`, `Attachment`, `Audio`, `Equation`, `Chart`, `PageLink`, `Divider`"},
      // Runs and tags.
      {"run text only", as<model::TextRun>(R"({"text":"x"})", show_run), "x|000|11.0|Calibri|#1F1F1F"},
      {"run without text", as<model::TextRun>(R"({"bold":true})", show_run), "missing field `text`"},
      {"run size null reads NaN", as<model::TextRun>(R"({"text":"x","font_size_pt":null})", show_run),
       "x|000|null|Calibri|#1F1F1F"},
      {"tag custom", as<model::Tag>(R"({"kind":{"Custom":"Follow up"},"complete":true})", show_tag), "5'Follow up' 1"},
      {"tag without complete", as<model::Tag>(R"({"kind":"Idea"})", show_tag), "3'' 0"},
      {"tag Todo spelling", as<model::Tag>(R"({"kind":"Todo"})", show_tag),
       "unknown variant `Todo`, expected one of `ToDo`, `Important`, `Question`, `Idea`, `Critical`, `Custom`"},
      // Free-form objects.
      {"shape defaults", as<model::PageObject>(R"({"type":"Shape","meta":)" + kMeta + "}", show_object),
       "5 o z=0 fill=#5B9BD5 stroke=#2E75B6 label='' fs=11.0 rect=3.0"},
      {"canvas table 2^32-1 cols",
       as<model::PageObject>(R"({"type":"Table","meta":)" + kMeta + R"(,"table":{"cols":4294967295,"cells":["x"]}})", show_object),
       "invalid value: integer `4294967295`, expected at most 1000 columns"},
      {"shape array", as<model::PageObject>(R"(["Shape",)" + kMeta + "]", show_object),
       "5 o z=0 fill=#5B9BD5 stroke=#2E75B6 label='' fs=11.0 rect=3.0"},
      {"text container 12",
       as<model::PageObject>(R"({"type":"TextContainer","meta":)" + kMeta + R"(,"text":"t","font_size":12})", show_object),
       "0 o z=0 fill=#5B9BD5 stroke=#2E75B6 label='' fs=12.0 rect=3.0"},
      {"text container size string",
       as<model::PageObject>(R"({"type":"TextContainer","meta":)" + kMeta + R"(,"text":"t","font_size":"12"})", show_object),
       "invalid type: string \"12\", expected f32"},
      {"object without meta", as<model::PageObject>(R"({"type":"Image","asset_id":"a"})", show_object),
       "missing field `meta`"},
      {"object index 6", as<model::PageObject>(R"({"type":6,"meta":)" + kMeta + "}", show_object),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"object index 5", as<model::PageObject>(R"({"type":5,"meta":)" + kMeta + "}", show_object),
       "5 o z=0 fill=#5B9BD5 stroke=#2E75B6 label='' fs=11.0 rect=3.0"},
      {"object not a record", as<model::PageObject>("null", show_object),
       "invalid type: null, expected internally tagged enum PageObject"},
      {"z 1.5", as<model::PageObject>(R"({"type":"Shape","meta":{"id":"o","name":"n","rect":[0,0,1,1],"z":1.5}})", show_object),
       "invalid type: floating point `1.5`, expected i32"},
      {"z negative", as<model::PageObject>(R"({"type":"Shape","meta":["o","n",[0,0,1,1],-3]})", show_object),
       "5 o z=-3 fill=#5B9BD5 stroke=#2E75B6 label='' fs=11.0 rect=1.0"},
      {"z too large", as<model::PageObject>(R"({"type":"Shape","meta":["o","n",[0,0,1,1],2147483648]})", show_object),
       "invalid value: integer `2147483648`, expected i32"},
      {"meta without z", as<model::PageObject>(R"({"type":"Shape","meta":{"id":"o","name":"n","rect":[0,0,1,1]}})", show_object),
       "missing field `z`"},
      {"rect array short", as<model::PageObject>(R"({"type":"Shape","meta":["o","n",[0,0,1],0]})", show_object),
       "invalid length 3, expected struct Rect with 4 elements"},
      {"rect null width reads NaN",
       as<model::PageObject>(R"({"type":"Shape","meta":["o","n",[0,0,null,1],0]})", show_object),
       "5 o z=0 fill=#5B9BD5 stroke=#2E75B6 label='' fs=11.0 rect=null"},
      {"attachment array short", as<model::PageObject>(R"(["Attachment",)" + kMeta + R"(,"a"])", show_object),
       "invalid length 2, expected struct variant PageObject::Attachment with 3 elements"},
      // Comments.
      {"comment no block", as<model::PageComment>(R"({"id":"c","text":"t","created_at":5})", show_comment), "c t none 5"},
      {"comment block null", as<model::PageComment>(R"({"id":"c","text":"t","block_id":null,"created_at":5})", show_comment),
       "c t none 5"},
      {"comment array number", as<model::PageComment>(R"(["c","t",5])", show_comment),
       "invalid type: integer `5`, expected a string"},
      {"comment array null", as<model::PageComment>(R"(["c","t",null])", show_comment),
       "invalid length 3, expected struct PageComment with 4 elements"},
      {"comment negative stamp", as<model::PageComment>(R"({"id":"c","text":"t","created_at":-1})", show_comment),
       "invalid value: integer `-1`, expected u64"},
      // Tree nodes: integer tags only inside a group's children.
      {"section no color", as<model::NavNode>(R"({"type":"Section","id":"s","title":"S","pages":[]})", show_node),
       "section s color=#1976d2 pages=0"},
      {"group no collapsed", as<model::NavNode>(R"({"type":"SectionGroup","id":"g","title":"G","children":[]})", show_node),
       "group g collapsed=0 children=0"},
      {"child index 1",
       as<model::NavNode>(R"({"type":"SectionGroup","id":"g","title":"G","children":[{"type":1,"id":"s","title":"S","pages":[]}]})",
                          show_node),
       "group g collapsed=0 children=1"},
      {"node index 2", as<model::NavNode>(R"({"type":2,"id":"s"})", show_node),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"node other name", as<model::NavNode>(R"({"type":"Folder","id":"s"})", show_node),
       "unknown variant `Folder`, expected `SectionGroup` or `Section`"},
      {"node not a record", as<model::NavNode>(R"("Section")", show_node),
       "invalid type: string \"Section\", expected internally tagged enum NavNode"},
      {"section array without color", as<model::NavNode>(R"(["Section","s","S",[]])", show_node),
       "invalid type: sequence, expected a string"},
      {"section array", as<model::NavNode>(R"(["Section","s","S","#000",[]])", show_node),
       "section s color=#000 pages=0"},
      {"section type last", as<model::NavNode>(R"({"id":"s","title":"S","pages":[],"type":"Section"})", show_node),
       "section s color=#1976d2 pages=0"},
      // Pages.
      {"page minimal", as<model::Page>(R"({"id":"p","title":"T","body":[],"modified_at":1})", show_page),
       "p parent=none level=0 body=0 objects=0 ink=0 tags=0 comments=0 template=0"},
      {"page without body", as<model::Page>(R"({"id":"p","title":"T","modified_at":1})", show_page),
       "missing field `body`"},
      {"page level 256", as<model::Page>(R"({"id":"p","title":"T","level":256,"body":[],"modified_at":1})", show_page),
       "invalid value: integer `256`, expected u8"},
      {"page template", as<model::Page>(R"({"id":"p","title":"T","body":[],"template":"Todo","modified_at":1})", show_page),
       "p parent=none level=0 body=0 objects=0 ink=0 tags=0 comments=0 template=2"},
      {"page template ToDo", as<model::Page>(R"({"id":"p","title":"T","body":[],"template":"ToDo","modified_at":1})", show_page),
       "unknown variant `ToDo`, expected one of `Blank`, `Meeting`, `Todo`, `Lecture`"},
      {"page array short", as<model::Page>(R"(["p","T"])", show_page),
       "invalid length 2, expected struct Page with 11 elements"},
  };
  for (const auto& c : cases) {
    // The text is parsed and read only here, so a crash in a reader happens inside the loop and
    // not while the table is being built.
    auto got = c.read();
    // Value and error are both strings, so one comparison covers success and failure: a text that
    // is accepted when an error was expected shows up as a mismatch. EXPECT rather than ASSERT
    // lets the remaining rows run, and c.what names the one that failed.
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.what;
  }
}

// Reduces a chart to the parts the rows vary: title, kind, label mode, values and the y axis
// maximum. Other parts, such as the x axis, the legend and the series colours, don't appear, so a
// row that alters one of them must be judged by its error or by the rest of the summary.
std::string show_chart(const office::chart::model::ChartModel& m) {
  std::string s = m.title + " " + std::string(office::chart::model::kind_text(m.kind)) + " " +
                  std::string(office::chart::model::label_mode_text(m.data_labels)) + " values=";
  // Values of all series run on in one list, each followed by a comma, hence "8.0, y_max" in the
  // expected text. Json prints a NaN as null, which makes a null in the stored values visible.
  for (const auto& series : m.series)
    for (double x : series.values) s += Json(x).dump() + ",";
  // The maximum is optional; none means the axis has no fixed one, as with the null in kAxis.
  s += " y_max=" + (m.y_axis.max ? Json(*m.y_axis.max).dump() : std::string("none"));
  return s;
}

// Charts in pages are read by the chart model's reader under the notes
// rules: both forms, enumerations as names or one-key maps, null values.
TEST(NotesRecords, ChartsInPages) {
  // Wraps a chart's text in the smallest block that holds it, so the chart is read by way of the
  // block reader as it would be inside a page.
  const auto chart_block = [](std::string chart) { return R"({"type":"Chart","id":"c","chart":)" + chart + "}"; };
  const auto chart_of = [](const model::Block& b) { return show_chart(b.chart); };
  // Returns a copy of kChart with the first occurrence of from replaced. The piece must be
  // present: a failed find gives npos, and replace then throws std::out_of_range. As both axes
  // have the same text, replacing kAxis alone changes x_axis; the row that needs y_axis searches
  // for kAxis together with the data_labels key after it.
  const auto with = [](std::string_view from, std::string_view to) {
    std::string t = kChart;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Used as a search key for the row that swaps the whole series, so it has to match the series
  // inside kChart character for character.
  const std::string series = R"({"name":"Series 1","values":[4.0,7.0,3.0,8.0],"color":"#1976d2","trendline":false})";
  // A name without payload may also be written as a one-key map whose value is null or {}, so
  // {"Line":null} and {"Percent":{}} are accepted, while {"Pie":1} and {} are refused. Arrays must
  // be complete here: an axis of 2 out of 4 elements fails, and a chart without its last element
  // is reported as length 7 out of 8. In the full axis array ["y",false,null,9] the fourth element
  // is the maximum, which gives y_max=9.0.
  const std::vector<ReadCase> cases = {
      {"stored sample", as<model::Block>(chart_block(kChart), chart_of), "C Column None values=4.0,7.0,3.0,8.0, y_max=none"},
      {"kind as map", as<model::Block>(chart_block(with(R"("Column")", R"({"Line":null})")), chart_of),
       "C Line None values=4.0,7.0,3.0,8.0, y_max=none"},
      {"labels as map", as<model::Block>(chart_block(with(R"("None")", R"({"Percent":{}})")), chart_of),
       "C Column Percent values=4.0,7.0,3.0,8.0, y_max=none"},
      {"kind number", as<model::Block>(chart_block(with(R"("Column")", "2")), chart_of),
       "invalid type: integer `2`, expected string or map"},
      {"kind map with payload", as<model::Block>(chart_block(with(R"("Column")", R"({"Pie":1})")), chart_of),
       "invalid type: integer `1`, expected unit variant"},
      {"kind empty map", as<model::Block>(chart_block(with(R"("Column")", "{}")), chart_of),
       "invalid value: map, expected map with a single key"},
      {"kind lower case", as<model::Block>(chart_block(with(R"("Column")", R"("column")")), chart_of),
       "unknown variant `column`, expected one of `Column`, `Line`, `Pie`, `Bar`, `Scatter`"},
      {"null value reads NaN", as<model::Block>(chart_block(with("7.0", "null")), chart_of),
       "C Column None values=4.0,null,3.0,8.0, y_max=none"},
      {"value text", as<model::Block>(chart_block(with("7.0", R"("7")")), chart_of),
       "invalid type: string \"7\", expected f64"},
      {"series without trendline", as<model::Block>(chart_block(with(R"(,"trendline":false)", "")), chart_of),
       "missing field `trendline`"},
      {"series array short", as<model::Block>(chart_block(with(series, R"(["s",[1]])")), chart_of),
       "invalid length 2, expected struct ChartSeries with 4 elements"},
      {"axis array short", as<model::Block>(chart_block(with(kAxis, R"(["x",true])")), chart_of),
       "invalid length 2, expected struct AxisOptions with 4 elements"},
      {"axis array", as<model::Block>(chart_block(with(kAxis + R"(,"data_labels")", R"(["y",false,null,9],"data_labels")")), chart_of),
       "C Column None values=4.0,7.0,3.0,8.0, y_max=9.0"},
      {"chart array form",
       as<model::Block>(chart_block(R"(["A","Bar",[],[["s",[1,null],"red",true]],false,)" + kAxis + "," + kAxis +
                                    R"(,"Value"])"),
                        chart_of),
       "A Bar Value values=1.0,null, y_max=none"},
      {"chart array short", as<model::Block>(chart_block(R"(["A","Bar",[],[],false,)" + kAxis + "," + kAxis + "]"), chart_of),
       "invalid length 7, expected struct ChartModel with 8 elements"},
      {"chart not a record", as<model::Block>(chart_block("null"), chart_of),
       "invalid type: null, expected struct ChartModel"},
      {"chart object", as<model::PageObject>(R"({"type":"Chart","meta":)" + kMeta + R"(,"chart":)" + kChart + "}",
                                             [](const model::PageObject& o) { return show_chart(o.chart); }),
       "C Column None values=4.0,7.0,3.0,8.0, y_max=none"},
      {"chart object without chart", as<model::PageObject>(R"({"type":"Chart","meta":)" + kMeta + "}", show_object),
       "missing field `chart`"},
  };
  for (const auto& c : cases) {
    auto got = c.read();
    // Same comparison as in ReadTable: the summary or the error text against want, with the row's
    // name on failure.
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.what;
  }

  // The stored sample is the chart model's own sample and is written back
  // byte for byte, so bundles saved before and after compare equal.
  auto b = notes_read<model::Block>(chart_block(kChart));
  // Stops the test here on an error, since the lines below dereference b.
  ASSERT_TRUE(b) << b.error();
  // Compares the whole chart, so it also covers the legend, colours and axes that show_chart
  // leaves out.
  EXPECT_EQ(b->chart, office::chart::model::ChartModel::sample_column("C"));
  // Holds only because kChart is already spelled the way the writer does it, down to 4.0 and the
  // null axis limits. A new key, a changed order or another number format in the writer breaks it.
  EXPECT_EQ(model::to_json(*b).dump(), chart_block(kChart));
}

// The same text is read three ways to show where the rule on integer tags changes: alone as a top
// node, through the general reader, and as an element of a notebook's root.
TEST(NotesRecords, TopLevelTreeNodesTakeNamesOnly) {
  // Uses index 1 for Section, the tag that ReadTable accepts for a group's child.
  const std::string section = R"({"type":1,"id":"s","title":"S","pages":[]})";
  auto top = read_top(section);
  // Must be an ASSERT: calling error() on a std::expected that holds a value is undefined.
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "invalid type: integer `1`, expected variant identifier");
  // The general reader takes the very same text, so the refusal above comes from the top-level
  // rule and not from a malformed section.
  EXPECT_TRUE(notes_read<model::NavNode>(section));

  // Puts the section directly into root, which shows that the notebook reader applies the
  // names-only rule to those nodes as well.
  auto nb = model::notebook_from_text(R"({"id":"n","title":"N","created_at":1,"modified_at":2,"root":[)" + section + "]}");
  ASSERT_FALSE(nb);
  EXPECT_EQ(nb.error().message, "invalid type: integer `1`, expected variant identifier");
  // notebook_from_text is expected to say where in the text the error lies; a line of 0 would mean
  // that no position was filled in.
  EXPECT_NE(nb.error().line, 0u);

  // Differs from the text above only in its empty root, so the refusal there is due to the node.
  // Color is left out as well, to check the notebook's default below.
  auto ok = model::notebook_from_text(R"({"id":"n","title":"N","created_at":1,"modified_at":2,"root":[]})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->color, "#5B9BD5");
}

// Writes and rereads the seeded notebooks, then fixes details that equality after a round trip
// can't show: the order of keys, nulls written out in full, and the spelling of numbers.
TEST(NotesRecords, WrittenFormReadsBackAndKeepsKeyOrder) {
  const model::NotesWorkspace ws = office::notes::seed::seed_workspace();
  for (const auto& nb : ws.notebooks) {
    // The indented form is used here, while the other checks dump compact text, so the reader also
    // has to cope with line breaks and spaces between tokens.
    const std::string text = model::to_json(nb).dump_pretty(2);
    auto back = model::notebook_from_text(text);
    ASSERT_TRUE(back) << back.error().text();
    // Compares complete notebooks, so a field that the writer drops or the reader ignores fails
    // here as soon as the seed gives it a value other than its default.
    EXPECT_EQ(*back, nb);
  }
  // Depends on the seed: its first notebook must contain a section with the id sec-1 that has at
  // least one page, because neither the pointer nor the iterator is checked before use.
  const model::Page& p2 = *model::section(ws.notebooks[0], "sec-1")->pages.begin();
  const Json page = model::to_json(p2);
  std::vector<std::string> keys;
  // Collected into a vector in the order members() yields them, so the comparison below fails on a
  // changed order as well as on a missing or extra key.
  for (const auto& [k, v] : page.members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "parent_id", "level", "body", "objects", "ink", "tags",
                                            "comments", "template", "modified_at"}));
  // A page without a parent is written with an explicit null rather than without the key. The
  // minimal page in ReadTable shows that the reader also accepts the key being absent.
  EXPECT_TRUE(page.find("parent_id")->is_null());

  // 32-bit floats as their shortest text; a value that is not finite as null.
  EXPECT_EQ(model::f32_json(0.1f).dump(), "0.1");
  EXPECT_EQ(model::f32_json(2.5f).dump(), "2.5");
  // A whole number keeps its .0, so it still reads as a floating-point value in the text.
  EXPECT_EQ(model::f32_json(11.0f).dump(), "11.0");
  // JSON has no spelling for NaN or the infinities, so null stands for them all. The reader's rows
  // turn a null number into NaN, which means an infinity and its sign don't survive being saved.
  EXPECT_TRUE(model::f32_json(std::nanf("")).is_null());
  EXPECT_TRUE(model::f32_json(-INFINITY).is_null());

  // Sets only what a link needs and leaves page_id empty. The expected text puts type first and
  // keeps page_id as null, the form the "link page null" row reads back.
  model::Block link;
  link.kind = model::BlockKind::PageLink;
  link.id = "l";
  link.title = "T";
  EXPECT_EQ(model::to_json(link).dump(), R"({"type":"PageLink","id":"l","page_id":null,"title":"T"})");
  // A custom kind carries text, so it is written as a one-key map instead of a bare name, and
  // complete is written even when false. The tag custom row in ReadTable reads the same shape.
  model::Tag custom{model::TagKind::custom_kind("mine"), false};
  EXPECT_EQ(model::to_json(custom).dump(), R"({"kind":{"Custom":"mine"},"complete":false})");
}
