// The workspace lookups, templates, the sample workspace, the exports,
// search and the tag summary.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "office/notes/io.hpp"
#include "office/notes/search.hpp"
#include "office/notes/tags.hpp"
#include "office/notes/templates.hpp"
#include "office/notes/blocks.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace nm = office::notes::model;
namespace io = office::notes::io;
namespace srch = office::notes::search;
using notes_fixture::text_block;

namespace {

nm::NavNode section_node(std::string id, std::vector<nm::Page> pages = {}) {
  std::string title = id;
  return nm::NavNode{nm::Section{std::move(id), std::move(title), "#000", std::move(pages)}};
}

nm::NavNode group_node(std::string id, std::vector<nm::NavNode> children, bool collapsed = false) {
  return nm::NavNode{nm::SectionGroup{std::move(id), "G", std::move(children), collapsed}};
}

// One notebook "nb" with one section "s" holding the given pages, open and active on the first page.
nm::NotesWorkspace one_section(std::vector<nm::Page> pages) {
  nm::NotesWorkspace ws;
  nm::Notebook nb;
  nb.id = "nb";
  nb.title = "Book";
  nb.root.push_back(nm::NavNode{nm::Section{"s", "Sec", "#000", std::move(pages)}});
  ws.notebooks.push_back(std::move(nb));
  ws.open_ids = {"nb"};
  ws.active = {"nb", "s", ws.notebooks[0].root[0].section()->pages.empty() ? "" : ws.notebooks[0].root[0].section()->pages[0].id};
  return ws;
}

nm::Page page_with(std::string id, std::string title, std::vector<nm::Block> body) {
  nm::Page p = nm::Page::blank(std::move(id), std::move(title), 1);
  p.body = std::move(body);
  return p;
}

}  // namespace

TEST(NotesWorkspace, Lookups) {
  nm::NotesWorkspace empty;
  EXPECT_EQ(empty.active_page(), nullptr);
  empty.touch_active(9);
  EXPECT_TRUE(empty.notebooks.empty());

  nm::Notebook nb;
  nb.id = "nb";
  nm::Page sub = nm::Page::blank("sub", "Sub", 1);
  sub.parent_id = "top";
  sub.level = 1;
  nb.root = {section_node("A"),
             group_node("g1", {section_node("B", {nm::Page::blank("top", "Top", 1), sub}),
                               group_node("g2", {section_node("C"), group_node("g3", {section_node("deep", {nm::Page::blank("p", "P", 1)})}, true)}, true)}),
             section_node("D"), section_node("B")};
  std::string order;
  for (const auto* s : nm::sections_in(nb)) order += s->id + ",";
  EXPECT_EQ(order, "A,B,C,deep,D,B,");
  EXPECT_EQ(nm::section(nb, "B")->pages.size(), 2u);  // the first in walk order

  nm::NotesWorkspace ws;
  ws.notebooks.push_back(nb);
  ws.active = {"nb", "deep", "p"};
  ASSERT_NE(ws.active_page(), nullptr);
  ws.active = {"nb", "B", "sub"};
  ASSERT_NE(ws.active_page(), nullptr);
  EXPECT_EQ(ws.active_page()->title, "Sub");
  ws.active = {"nb", "B", "none"};
  ws.touch_active(77);
  EXPECT_EQ(ws.notebooks[0].modified_at, 77u);

  EXPECT_EQ(nm::Page::blank("page-7", "T", 3).body, std::vector<nm::Block>{nm::Block::empty_paragraph("page-7-p0")});
  nm::AssetStore store;
  store.insert("asset-1", "image/png", "a.png", {1, 2, 3});
  EXPECT_EQ(store.meta("asset-1")->size, 3u);
  EXPECT_EQ(*store.get("asset-1"), (nm::Bytes{1, 2, 3}));
  EXPECT_EQ(store.get("asset-2"), nullptr);
  EXPECT_EQ(store.meta("asset-2"), nullptr);
  store.metas.push_back({"asset-3", "x", "y", 4});
  EXPECT_NE(store.meta("asset-3"), nullptr);
  EXPECT_EQ(store.get("asset-3"), nullptr);
}

// A shared list's writes make the written part its own and leave every
// copy as it was; equal values in distinct pieces are equal lists.
TEST(NotesWorkspace, SharedListWritesLeaveCopiesAlone) {
  using List = nm::SharedList<std::string>;
  struct WriteCase {
    const char* name;
    std::function<void(List&)> write;
    std::vector<std::string> want;
  };
  const std::vector<WriteCase> cases = {
      {"mut", [](List& l) { l.mut(1) += "!"; }, {"a", "b!", "c"}},
      {"operator[]", [](List& l) { l[0] = "z"; }, {"z", "b", "c"}},
      {"front and back", [](List& l) { l.front() = "F"; l.back() = "B"; }, {"F", "b", "B"}},
      {"push_back", [](List& l) { l.push_back("d"); }, {"a", "b", "c", "d"}},
      {"insert", [](List& l) { l.insert(l.begin() + 1, "x"); }, {"a", "x", "b", "c"}},
      {"erase", [](List& l) { l.erase(l.begin()); }, {"b", "c"}},
      {"erase range", [](List& l) { l.erase(l.begin() + 1, l.end()); }, {"a"}},
      {"erase_if", [](List& l) { EXPECT_EQ(l.erase_if([](const std::string& v) { return v != "b"; }), 2u); }, {"b"}},
      {"erase_if none", [](List& l) { EXPECT_EQ(l.erase_if([](const std::string&) { return false; }), 0u); }, {"a", "b", "c"}},
      {"resize", [](List& l) { l.resize(4); }, {"a", "b", "c", ""}},
      {"pop_back", [](List& l) { l.pop_back(); }, {"a", "b"}},
      {"clear", [](List& l) { l.clear(); }, {}},
  };
  for (const auto& c : cases) {
    const List original{"a", "b", "c"};
    List copy = original;
    c.write(copy);
    EXPECT_EQ(copy.to_vector(), c.want) << c.name;
    EXPECT_EQ(original.to_vector(), (std::vector<std::string>{"a", "b", "c"})) << c.name;
  }

  List a{"a", "b", "c"};
  const List b = a;
  a.mut(1) = "b";
  EXPECT_TRUE(a.shares(0, b, 0));
  EXPECT_FALSE(a.shares(1, b, 1));
  EXPECT_FALSE(a.same_list(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (List{"a", "b", "c"}));
  EXPECT_NE(a, (List{"a", "b"}));
  EXPECT_NE(a, (List{"a", "b", "d"}));
  EXPECT_EQ(List{}, List(std::vector<std::string>{}));
}

TEST(NotesWorkspace, BlockTextsAndLabels) {
  nm::Block hello = text_block(nm::BlockKind::Paragraph, "p", "Hel");
  hello.runs[0].bold = true;
  hello.runs.push_back(nm::TextRun::plain("lo"));
  EXPECT_EQ(hello.plain_text(), "Hello");
  nm::Block table;
  table.kind = nm::BlockKind::Table;
  table.table = {2, {"a", "b", "c"}};
  EXPECT_EQ(table.plain_text(), "a b c");
  EXPECT_EQ(table.table.rows(), 2u);
  table.table = {0, {"", "", ""}};
  EXPECT_EQ(table.plain_text(), "  ");
  EXPECT_EQ(table.table.rows(), 0u);
  nm::Block link;
  link.kind = nm::BlockKind::PageLink;
  link.title = "Target";
  EXPECT_EQ(link.plain_text(), "Target");
  nm::Block divider;
  divider.kind = nm::BlockKind::Divider;
  EXPECT_EQ(divider.plain_text(), "");
  EXPECT_EQ(nm::TagKind::of(nm::TagKind::Kind::ToDo).label(), "To Do");
  EXPECT_EQ(nm::TagKind::custom_kind("").label(), "");
}

TEST(NotesTemplates, Bodies) {
  namespace tp = office::notes::templates;
  struct Case {
    nm::TemplateKind kind;
    std::vector<std::string> suffixes;
  } cases[] = {
      {nm::TemplateKind::Blank, {"-p0"}},
      {nm::TemplateKind::Meeting, {"-h1", "-d", "-a", "-h2", "-b1", "-h3", "-n", "-h4", "-t1", "-t2"}},
      {nm::TemplateKind::Todo, {"-h1", "-t1", "-t2", "-t3", "-n"}},
      {nm::TemplateKind::Lecture, {"-h1", "-c", "-h2", "-b1", "-b2", "-h3", "-e", "-h4", "-q", "-eq"}},
  };
  for (const auto& c : cases) {
    const auto body = tp::template_body(c.kind, "page-7");
    ASSERT_EQ(body.size(), c.suffixes.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      EXPECT_EQ(body[i].id, "page-7" + c.suffixes[i]);
      if (body[i].kind == nm::BlockKind::Heading) {
        EXPECT_TRUE(body[i].runs[0].bold);
        EXPECT_EQ(body[i].runs[0].font_size_pt, body[i].level == 1 ? 18.0f : 14.0f);
        EXPECT_EQ(body[i].runs[0].font_family, "Calibri");
      }
      if (body[i].kind == nm::BlockKind::Todo) {
        EXPECT_FALSE(body[i].checked);
        EXPECT_EQ(body[i].tags, (std::vector<nm::Tag>{{nm::TagKind::of(nm::TagKind::Kind::ToDo), false}}));
      }
    }
  }
  EXPECT_EQ(tp::template_body(nm::TemplateKind::Blank, "page-7")[0], nm::Block::empty_paragraph("page-7-p0"));
  EXPECT_EQ(tp::template_body(nm::TemplateKind::Meeting, "x")[1].plain_text(), "Date: ");

  nm::Page p = nm::Page::blank("pg", "T", 1);
  p.ink.push_back({"ink-1", nm::InkTool::Pen, "#000", 1, {}});
  tp::apply_template(p, nm::TemplateKind::Todo, "pg");
  EXPECT_EQ(p.template_kind, nm::TemplateKind::Todo);
  EXPECT_EQ(p.body.size(), 5u);
  EXPECT_EQ(p.ink.size(), 1u);
}

TEST(NotesSeed, SampleWorkspace) {
  const nm::NotesWorkspace ws = office::notes::seed::seed_workspace();
  ASSERT_EQ(ws.notebooks.size(), 2u);
  std::vector<std::string> pages;
  std::size_t sections = 0;
  for (const auto& nb : ws.notebooks)
    for (const auto* s : nm::sections_in(nb)) {
      ++sections;
      for (const auto& p : s->pages) {
        pages.push_back(p.id);
        EXPECT_EQ(p.parent_id.has_value(), p.id == "page-3");
        EXPECT_EQ(p.level, p.id == "page-3" ? 1 : 0);
      }
    }
  EXPECT_EQ(sections, 3u);
  EXPECT_EQ(pages, (std::vector<std::string>{"page-1", "page-2", "page-3", "page-4", "page-10", "page-11"}));
  ASSERT_NE(ws.active_page(), nullptr);
  EXPECT_EQ(ws.active_page()->title, "Weekly standup");
  EXPECT_TRUE(ws.assets.metas.empty());
  const auto& p2 = nm::section(ws.notebooks[0], "sec-1")->pages[1];
  EXPECT_EQ(p2.body[3].page_id, std::optional<std::string>("page-1"));
  EXPECT_NE(p2.body[2].plain_text().find("[[Weekly standup]]"), std::string::npos);
}

TEST(NotesExports, MarkdownPlainAndHtml) {
  nm::NotesWorkspace ws;
  const std::string head_only = io::export_html(ws);
  EXPECT_TRUE(head_only.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n"));
  EXPECT_TRUE(head_only.ends_with("<body>\n\n</body>\n</html>"));
  EXPECT_EQ(std::count(head_only.begin(), head_only.end(), '\n'), 18);
  EXPECT_EQ(io::export_text(ws, io::TextExportFormat::Markdown), "");
  EXPECT_EQ(io::export_text(ws, io::TextExportFormat::PlainText), "");
  EXPECT_EQ(io::export_print_html(ws), head_only);

  nm::Block h0 = text_block(nm::BlockKind::Heading, "h", "Zero");
  h0.level = 0;
  nm::Block h9 = text_block(nm::BlockKind::Heading, "h9", "Nine");
  h9.level = 9;
  nm::Block table;
  table.kind = nm::BlockKind::Table;
  table.table = {2, {"a", "b", "c"}};
  nm::Block empty_table;
  empty_table.kind = nm::BlockKind::Table;
  nm::Block done = text_block(nm::BlockKind::Todo, "t", "Done");
  done.checked = true;
  nm::Block open = text_block(nm::BlockKind::Todo, "u", "Open");
  nm::Block divider;
  divider.kind = nm::BlockKind::Divider;
  nm::Page p = page_with("p", "Page <1>", {h0, h9, text_block(nm::BlockKind::Numbered, "n1", "one"),
                                            text_block(nm::BlockKind::Numbered, "n2", "two"), table, empty_table, done, open,
                                            text_block(nm::BlockKind::Paragraph, "q", "A & B < \"C\" 'd'"), divider});
  p.level = 2;
  nm::PageObject box;
  box.kind = nm::ObjectKind::TextContainer;
  box.meta = nm::ObjectMeta::make("o", "Box", {40.5f, 12.5f, 100, 20});
  box.text = "inside";
  p.objects.push_back(box);
  p.ink.push_back({"ink-1", nm::InkTool::Pen, "#000", 1, {{0, 0}, {1, 1}}});
  nm::NotesWorkspace w = one_section({p});
  nm::Notebook other;
  other.id = "nb2";
  other.title = "Other";
  other.root.push_back(group_node("g", {group_node("g2", {group_node("g3", {group_node("g4", {section_node("deep", {nm::Page::blank("d", "Deep", 1)})})})})}));
  w.notebooks.push_back(other);
  w.open_ids = {"nb2", "nb"};

  const std::string md = io::export_text(w, io::TextExportFormat::Markdown);
  // A subpage two levels down ranks two below a page, its headings below it.
  const std::string want_page =
      "##### Page \\<1\\>\n\n###### Zero\n\n###### Nine\n\n1. one\n1. two\n\n|a|b|\n|---|---|\n|c||\n\n- [x] Done\n"
      "- [ ] Open\n\nA \\& B \\< \"C\" 'd'\n\n---\n\n*\\[freeform Box at (40,12)\\]*\n\ninside\n\n*\\[ink: 1 strokes\\]*\n\n";
  EXPECT_NE(md.find(want_page), std::string::npos) << md;
  EXPECT_LT(md.find("# Notebook: Other"), md.find("# Notebook: Book"));
  EXPECT_NE(md.find("###### Deep\n"), std::string::npos);  // marks stop at six
  EXPECT_NE(md.find("###### Section: deep\n"), std::string::npos);

  const std::string plain = io::export_text(w, io::TextExportFormat::PlainText);
  EXPECT_NE(plain.find("Notebook: Other\n  Section: deep\n  Page: Deep\n\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("---"), std::string::npos);
  EXPECT_NE(plain.find("      Page: Page <1>\n    Zero\n"), std::string::npos) << plain;

  const std::string html = io::export_html(w);
  EXPECT_EQ(html, io::export_text(w, io::TextExportFormat::Html));
  for (const char* part :
       {"<section class=\"page\" style=\"margin-left:32px\"><h3>Page &lt;1&gt;</h3>\n", "<h1>Zero</h1>\n", "<h6>Nine</h6>\n",
        "<ol><li>one</li></ol>\n<ol><li>two</li></ol>\n",
        "<table border=\"1\" cellpadding=\"4\"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td></td></tr></table>\n",
        "<table border=\"1\" cellpadding=\"4\"></table>\n",
        "<p class=\"todo\"><input type=\"checkbox\" disabled checked/> Done</p>\n",
        "<p class=\"todo\"><input type=\"checkbox\" disabled /> Open</p>\n", "<p>A &amp; B &lt; &quot;C&quot; 'd'</p>\n",
        "<div class=\"freeform\" style=\"position:relative;left:40.5px;top:12.5px;width:100px\">Box<p>inside</p></div>\n",
        "<p class=\"ink\">1 ink stroke(s)</p>\n</section>\n"})
    EXPECT_NE(html.find(part), std::string::npos) << part;

  const std::string print = io::export_print_html(w);
  EXPECT_TRUE(print.starts_with("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/><title>Page &lt;1&gt;</title>\n"));
  EXPECT_TRUE(print.ends_with("</section>\n</body></html>"));
  w.open_ids = {"nb"};
  EXPECT_EQ(io::export_text(w, io::TextExportFormat::Markdown).find("Other"), std::string::npos);
}

TEST(NotesSearch, HitsAndScopes) {
  const std::string long_text = std::string(100, 'a') + "hello" + std::string(195, 'b');
  nm::Page p1 = page_with("p1", "Say hello world", {text_block(nm::BlockKind::Paragraph, "b", "hello again")});
  nm::Page p2 = page_with("p2", "Second", {text_block(nm::BlockKind::Paragraph, "b", long_text)});
  nm::Page p3 = page_with("p3", "Third", {});
  nm::PageObject named;
  named.kind = nm::ObjectKind::Shape;
  named.meta = nm::ObjectMeta::make("o", std::string(200, 'n') + "HELLO", {});
  p3.objects.push_back(named);
  nm::Page p4 = page_with("p4", "Fourth", {text_block(nm::BlockKind::Paragraph, "b", "\xC3\x89" "COLE")});
  p4.comments.push_back({"c", "a comment saying hello", std::nullopt, 1});
  nm::NotesWorkspace ws = one_section({p1, p2, p3, p4});
  ws.notebooks[0].root.push_back(nm::NavNode{nm::Section{"s2", "Other", "#000", {page_with("p5", "hello there", {})}}});
  nm::Notebook closed = ws.notebooks[0];
  closed.id = "closed";
  ws.notebooks.push_back(closed);

  EXPECT_TRUE(srch::search(ws, "   ", srch::SearchScope::AllOpenNotebooks).empty());
  auto hits = srch::search(ws, "  Hello ", srch::SearchScope::AllOpenNotebooks);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].snippet, "Say hello world");
  EXPECT_EQ(hits[1].snippet, "\xE2\x80\xA6" + long_text.substr(60, 85) + "\xE2\x80\xA6");
  EXPECT_EQ(hits[2].snippet, named.meta.name);
  EXPECT_EQ(hits[3].snippet, "a comment saying hello");
  EXPECT_EQ(hits[4].page_id, "p5");
  EXPECT_EQ(hits[1].notebook_title, "Book");
  EXPECT_EQ(hits[1].section_title, "Sec");
  EXPECT_EQ(srch::search(ws, "hello", srch::SearchScope::ActiveSection).size(), 4u);
  ws.active.section_id = "nowhere";
  EXPECT_TRUE(srch::search(ws, "hello", srch::SearchScope::ActiveSection).empty());
  EXPECT_EQ(srch::search(ws, "hello", srch::SearchScope::ActiveNotebook).size(), 5u);
  ws.open_ids = {"nb", "nb"};
  EXPECT_EQ(srch::search(ws, "hello", srch::SearchScope::AllOpenNotebooks).size(), 10u);
  auto ecole = srch::search(ws, "\xC3\xA9" "cole", srch::SearchScope::ActiveNotebook);
  ASSERT_EQ(ecole.size(), 1u);
  EXPECT_EQ(ecole[0].snippet, "\xC3\x89" "COLE");

  // Snippet windows: 40 bytes either side, ellipses where cut.
  const std::string at40 = std::string(40, 'x') + "key" + std::string(10, 'y');
  const std::string at41 = std::string(41, 'x') + "key" + std::string(50, 'y');
  EXPECT_EQ(srch::truncate_snippet(at40, "key"), at40);
  EXPECT_EQ(srch::truncate_snippet(at41, "key"), "\xE2\x80\xA6" + at41.substr(1, 83) + "\xE2\x80\xA6");
  EXPECT_EQ(srch::truncate_snippet(std::string(10, 'x') + "key", "key"), std::string(10, 'x') + "key");
  const std::string hundred(100, 'z');
  EXPECT_EQ(srch::truncate_snippet(hundred, "key"), hundred.substr(0, 80));
  // "İ" lower-cases to two characters of three bytes: the window is cut at
  // character boundaries of the text itself.
  std::string turkish;
  for (int i = 0; i < 30; ++i) turkish += "\xC4\xB0";
  turkish += "key";
  const std::string snip = srch::truncate_snippet(turkish, "key");
  EXPECT_TRUE(snip.starts_with("\xE2\x80\xA6"));
  EXPECT_TRUE(snip.ends_with("key"));
  EXPECT_EQ((static_cast<unsigned char>(snip[3]) & 0xC0) != 0x80, true);
}

TEST(NotesTags, Summary) {
  namespace tg = office::notes::tags;
  const nm::TagKind todo = nm::TagKind::of(nm::TagKind::Kind::ToDo);
  const nm::TagKind important = nm::TagKind::of(nm::TagKind::Kind::Important);
  nm::Block para = text_block(nm::BlockKind::Paragraph, "para", "tagged");
  para.tags = {{important, false}};
  nm::Block open = text_block(nm::BlockKind::Todo, "open", "open item");
  nm::Block checked = text_block(nm::BlockKind::Todo, "checked", "done item");
  checked.checked = true;
  checked.tags = {{todo, false}};
  nm::Block done_para = text_block(nm::BlockKind::Paragraph, "dp", "finished");
  done_para.tags = {{todo, true}, {nm::TagKind::custom_kind("follow up"), false}};
  nm::Page p = page_with("p", "Page", {para, open, checked, done_para});
  p.tags = {{important, false}, {todo, false}};
  nm::NotesWorkspace ws = one_section({p});
  nm::Notebook closed = ws.notebooks[0];
  closed.id = "closed";
  ws.notebooks.push_back(closed);

  auto all = tg::tag_summary(ws, std::nullopt, false);
  std::vector<std::string> got;
  for (const auto& h : all) got.push_back(h.text + "/" + (h.block_id ? *h.block_id : "-") + "/" + h.kind.label());
  EXPECT_EQ(got, (std::vector<std::string>{"Page/-/Important", "Page/-/To Do", "tagged/para/Important",
                                           "done item/checked/To Do", "finished/dp/To Do", "finished/dp/follow up"}));
  auto todos = tg::tag_summary(ws, std::nullopt, true);
  got.clear();
  for (const auto& h : todos) got.push_back(h.text + "/" + (h.block_id ? *h.block_id : "-"));
  EXPECT_EQ(got, (std::vector<std::string>{"Page/-", "open item/open", "done item/checked"}));
  EXPECT_TRUE(tg::tag_summary(ws, nm::TagKind::custom_kind("Follow up"), false).empty());
  EXPECT_EQ(tg::tag_summary(ws, nm::TagKind::custom_kind("follow up"), false).size(), 1u);
  EXPECT_EQ(tg::tag_summary(ws, important, false).size(), 2u);
  ws.open_ids = {"nb", "nb", "missing"};
  EXPECT_EQ(tg::tag_summary(ws, std::nullopt, false).size(), 12u);
}

TEST(NotesSearch, LowerCasingAsIcuDoes) {
  // Compared with ICU's own full lower-casing of the same texts.
  for (std::string_view text :
       {"Hello WORLD", "\xC3\x89" "COLE", "\xC4\xB0stanbul", "\xE2\x84\xAA" "elvin", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",
        "\xC8\xBA" "x", "\xF0\x9F\x99\x82 \xF0\x90\x90\x80", "\xE1\xBA\x9E", "bad \xFF\xC3 bytes", ""}) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string want;
    u.toLower(icu::Locale::getRoot()).toUTF8String(want);
    if (text.find('\xFF') != std::string_view::npos) continue;  // ICU's UnicodeString replaces bad bytes
    EXPECT_EQ(office::notes::blocks::lower(text), want) << text;
  }
  EXPECT_EQ(office::notes::blocks::lower("bad \xFF\xC3 bytes"), "bad \xFF\xC3 bytes");
}

TEST(NotesSearch, OnlyTwoCharactersLowerToAsciiLetters) {
  // Search skips texts without the query's first letter in either case, or
  // the lead byte of U+0130 or U+212A: no other character lower-cases to
  // text holding an ASCII letter.
  std::vector<UChar32> found;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string low;
    icu::UnicodeString(c).toLower(icu::Locale::getRoot()).toUTF8String(low);
    for (char ch : low)
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
        found.push_back(c);
        break;
      }
  }
  EXPECT_EQ(found, (std::vector<UChar32>{0x0130, 0x212A}));
  nm::NotesWorkspace ws = one_section({page_with("p", "T", {text_block(nm::BlockKind::Paragraph, "b", "\xC4\xB0ZM\xE2\x84\xAA")})});
  EXPECT_EQ(srch::search(ws, "izm", srch::SearchScope::AllOpenNotebooks).size(), 0u);  // "i̇zmk": a dot stands between
  EXPECT_EQ(srch::search(ws, "zmk", srch::SearchScope::AllOpenNotebooks).size(), 1u);
  EXPECT_EQ(srch::search(ws, "k", srch::SearchScope::AllOpenNotebooks).size(), 1u);
  EXPECT_EQ(srch::search(ws, "i\xCC\x87z", srch::SearchScope::AllOpenNotebooks).size(), 1u);
}

TEST(NotesExports, TablesAsLargeAsAFileMayHold) {
  // A table claiming 2^32 - 1 columns for one cell (as a received bundle
  // may) is refused where the bundle is read, in the body and on the canvas,
  // so no export ever walks it.
  nm::Block huge;
  huge.kind = nm::BlockKind::Table;
  huge.id = "t";
  huge.table = {4294967295u, {"x"}};
  nm::PageObject huge_object;
  huge_object.kind = nm::ObjectKind::Table;
  huge_object.meta = nm::ObjectMeta::make("o", "T", {0, 0, 10, 10});
  huge_object.table = huge.table;
  nm::NotesWorkspace in_body = one_section({page_with("p", "P", {huge})});
  nm::NotesWorkspace on_canvas = one_section({page_with("p", "P", {})});
  on_canvas.notebooks[0].root[0].section()->pages[0].objects.push_back(huge_object);
  for (const auto* ws : {&in_body, &on_canvas}) {
    auto read = io::import_note(*io::export_note(*ws));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().text().starts_with("json: invalid value: integer `4294967295`, expected at most 1000 columns"))
        << read.error().text();
  }

  // At the bounds every export is a few bytes per cell the table has room for.
  nm::Block wide = huge;
  wide.table = {nm::kMaxTableColumns, {"x"}};
  nm::Block tall = huge;
  tall.table = {1, std::vector<std::string>(nm::kMaxTableRows, "y")};
  nm::PageObject wide_object = huge_object;
  wide_object.table = wide.table;
  nm::NotesWorkspace bounds = one_section({page_with("p", "P", {wide, tall})});
  bounds.notebooks[0].root[0].section()->pages[0].objects.push_back(wide_object);
  auto read = io::import_note(*io::export_note(bounds));
  ASSERT_TRUE(read) << read.error().text();
  const std::uint64_t room = nm::kMaxTableColumns + nm::kMaxTableRows;
  for (auto format : {io::TextExportFormat::Markdown, io::TextExportFormat::Html, io::TextExportFormat::PlainText}) {
    const std::string text = io::export_text(*read, format);
    EXPECT_LT(text.size(), 32 * room) << static_cast<int>(format);
    EXPECT_NE(text.find('y'), std::string::npos);
  }
  const std::string printed = io::export_print_html(*read);
  EXPECT_LT(printed.size(), 32 * room);
  EXPECT_NE(printed.find("<td>y</td>"), std::string::npos);
}
