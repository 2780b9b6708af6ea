// The Markdown export read back by md4c's parser: what a reader of the
// .md file sees is what the page holds, block for block and character for
// character, whichever extensions the reader turns on, and nothing a
// received note holds becomes live HTML or a link there.
#include <gtest/gtest.h>
#include <md4c.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "office/notes/io.hpp"

namespace nm = office::notes::model;
namespace io = office::notes::io;
using notes_fixture::text_block;

namespace md_reading {

// What md4c reads, as one line: a block or span is its name, its details
// in brackets and its content in parentheses ("p(text)", "h4(Title)",
// "ul(li(a)li[x](b))", "a[href](text)"); a hard break is "<br>", a soft one
// "<soft>", raw HTML "html[...]"; entities are decoded.
struct Reading {
  std::string out;

  static int enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
    auto& r = *static_cast<Reading*>(self);
    switch (type) {
      case MD_BLOCK_DOC: r.out += "doc("; break;
      case MD_BLOCK_QUOTE: r.out += "quote("; break;
      case MD_BLOCK_UL: r.out += "ul("; break;
      case MD_BLOCK_OL: r.out += "ol(" ; break;
      case MD_BLOCK_LI: {
        const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        r.out += li->is_task ? std::string("li[") + li->task_mark + "](" : "li(";
        break;
      }
      case MD_BLOCK_HR: r.out += "hr("; break;
      case MD_BLOCK_H: r.out += "h" + std::to_string(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level) + "("; break;
      case MD_BLOCK_CODE: {
        const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
        r.out += "code[" + std::string(code->lang.text, code->lang.size) + "](";
        break;
      }
      case MD_BLOCK_HTML: r.out += "htmlblock("; break;
      case MD_BLOCK_P: r.out += "p("; break;
      case MD_BLOCK_TABLE: r.out += "table("; break;
      case MD_BLOCK_THEAD: r.out += "thead("; break;
      case MD_BLOCK_TBODY: r.out += "tbody("; break;
      case MD_BLOCK_TR: r.out += "tr("; break;
      case MD_BLOCK_TH: r.out += "th("; break;
      case MD_BLOCK_TD: r.out += "td("; break;
    }
    return 0;
  }
  static int leave(MD_BLOCKTYPE, void*, void* self) {
    static_cast<Reading*>(self)->out += ")";
    return 0;
  }
  static std::string attribute(const MD_ATTRIBUTE& a) {
    std::string s;
    for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i)
      s.append(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
    return s;
  }
  static int enter_span(MD_SPANTYPE type, void* detail, void* self) {
    auto& r = *static_cast<Reading*>(self);
    switch (type) {
      case MD_SPAN_EM: r.out += "em("; break;
      case MD_SPAN_STRONG: r.out += "strong("; break;
      case MD_SPAN_A: r.out += "a[" + attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href) + "]("; break;
      case MD_SPAN_IMG: r.out += "img[" + attribute(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src) + "]("; break;
      case MD_SPAN_CODE: r.out += "code("; break;
      case MD_SPAN_DEL: r.out += "del("; break;
      case MD_SPAN_LATEXMATH: r.out += "math("; break;
      case MD_SPAN_LATEXMATH_DISPLAY: r.out += "displaymath("; break;
      case MD_SPAN_WIKILINK:
        r.out += "wiki[" + attribute(static_cast<MD_SPAN_WIKILINK_DETAIL*>(detail)->target) + "](";
        break;
      case MD_SPAN_U: r.out += "u("; break;
    }
    return 0;
  }
  static int leave_span(MD_SPANTYPE, void*, void* self) {
    static_cast<Reading*>(self)->out += ")";
    return 0;
  }
  static std::string entity(std::string_view e) {
    if (e == "&amp;") return "&";
    if (e == "&lt;") return "<";
    if (e == "&gt;") return ">";
    if (e == "&quot;") return "\"";
    if (e.size() > 3 && e[1] == '#') {
      const bool hex = e[2] == 'x' || e[2] == 'X';
      const unsigned long cp = std::stoul(std::string(e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3))), nullptr, hex ? 16 : 10);
      if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    }
    return "entity[" + std::string(e) + "]";
  }
  static int text(MD_TEXTTYPE type, const MD_CHAR* t, MD_SIZE n, void* self) {
    auto& r = *static_cast<Reading*>(self);
    const std::string_view s(t, n);
    switch (type) {
      case MD_TEXT_NULLCHAR: r.out += "\xEF\xBF\xBD"; break;
      case MD_TEXT_BR: r.out += "<br>"; break;
      case MD_TEXT_SOFTBR: r.out += "<soft>"; break;
      case MD_TEXT_ENTITY: r.out += entity(s); break;
      case MD_TEXT_HTML: r.out += "html[" + std::string(s) + "]"; break;
      default: r.out += s;
    }
    return 0;
  }
};

std::string read(const std::string& md, unsigned flags) {
  Reading r;
  MD_PARSER parser{};
  parser.flags = flags;
  parser.enter_block = Reading::enter_block;
  parser.leave_block = Reading::leave;
  parser.enter_span = Reading::enter_span;
  parser.leave_span = Reading::leave_span;
  parser.text = Reading::text;
  EXPECT_EQ(md_parse(md.data(), static_cast<MD_SIZE>(md.size()), &parser, &r), 0);
  return r.out;
}

// Every extension md4c has that changes what plain text means, except the
// bare-URL autolinks (a visible address may well become a link).
constexpr unsigned kExtended = MD_FLAG_TABLES | MD_FLAG_TASKLISTS | MD_FLAG_STRIKETHROUGH | MD_FLAG_LATEXMATHSPANS |
                               MD_FLAG_WIKILINKS | MD_FLAG_UNDERLINE;

// Notebook "B", section "S", page "P" holding the blocks.
nm::NotesWorkspace page_of(std::vector<nm::Block> body) {
  nm::Page p = nm::Page::blank("p", "P", 1);
  p.body = std::move(body);
  nm::Notebook nb;
  nb.id = "nb";
  nb.title = "B";
  nb.root.push_back(nm::NavNode{nm::Section{"s", "S", "#000", {std::move(p)}}});
  nm::NotesWorkspace ws;
  ws.notebooks.push_back(std::move(nb));
  ws.open_ids = {"nb"};
  ws.active = {"nb", "s", "p"};
  return ws;
}

nm::Block para(std::string text) { return text_block(nm::BlockKind::Paragraph, "b", std::move(text)); }
nm::Block heading(std::uint8_t level, std::string text) {
  nm::Block b = text_block(nm::BlockKind::Heading, "h", std::move(text));
  b.level = level;
  return b;
}
nm::Block bullet(std::uint8_t indent, std::string text, nm::BlockKind kind = nm::BlockKind::Bullet) {
  nm::Block b = text_block(kind, "l", std::move(text));
  b.indent = indent;
  return b;
}
nm::Block todo(bool checked, std::string text) {
  nm::Block b = text_block(nm::BlockKind::Todo, "t", std::move(text));
  b.checked = checked;
  return b;
}
nm::Block table(std::uint64_t cols, std::vector<std::string> cells) {
  nm::Block b;
  b.kind = nm::BlockKind::Table;
  b.id = "tb";
  b.table = {cols, std::move(cells)};
  return b;
}

}  // namespace md_reading

using namespace md_reading;

TEST(NotesMarkdown, ReadsAsThePageShows) {
  struct Case {
    const char* what;
    std::vector<nm::Block> body;
    std::string want;  // what md4c reads after the notebook, section and page headings
    bool extensions = false;  // tables or task lists: read as such only with md4c's extensions
  };
  const std::vector<Case> cases = {
      {"paragraphs", {para("one"), para("two"), para(""), para("three")}, "p(one)p(two)p(three)"},
      {"markup characters",
       {para("<div>"), para("2*3*4"), para("a_b_ `c` ~~d~~ $x$ $$y$$ [l](u) ![i](s) &amp; &#65; #h \\* C#"),
        para("x <b>y</b> z"), para("**no** __bold__ _it_ <http://a.b/> *")},
       "p(<div>)p(2*3*4)p(a_b_ `c` ~~d~~ $x$ $$y$$ [l](u) ![i](s) &amp; &#65; #h \\* C#)p(x <b>y</b> z)"
       "p(**no** __bold__ _it_ <http://a.b/> *)"},
      {"what starts a block",
       {para("- x"), para("+ y"), para("* z"), para("1. one"), para("2) two"), para("# h"), para("> q"), para("---"),
        para("==="), para("    four"), para("```"), para("~~~"), para("| a | b |"), para("<!-- c -->"), para("[r]: /u")},
       "p(- x)p(+ y)p(* z)p(1. one)p(2) two)p(# h)p(> q)p(---)p(===)p(    four)p(```)p(~~~)p(| a | b |)p(<!-- c -->)"
       "p([r]: /u)"},
      {"line feeds",
       {para("a\n- b\n\n  c\n==="), para("x\r\ny")},
       "p(a<br>- b<br><br>  c<br>===)p(x\r<br>y)"},
      {"headings under the page title",
       {heading(1, "One"), heading(2, "Two #"), heading(0, "Zero"), heading(9, "Nine"), heading(1, "a\nb")},
       "h4(One)h5(Two #)h4(Zero)h6(Nine)h4(ahtml[<br>]b)"},
      {"lists",
       {bullet(0, "a"), bullet(1, "b"), bullet(3, "c"), bullet(0, "d"), para("gap"), bullet(0, "n1", nm::BlockKind::Numbered),
        bullet(1, "n1.1", nm::BlockKind::Numbered), bullet(1, "- n1.2"), bullet(0, "n2", nm::BlockKind::Numbered)},
       "ul(li(aul(li(bul(li(c)))))li(d))p(gap)ol(li(n1ol(li(n1.1))ul(li(- n1.2)))li(n2))"},
      {"to-dos", {todo(true, "done"), todo(false, "[ ] open\nmore")}, "ul(li[x](done)li[ ]([ ] open<br>more))", true},
      {"tables",
       {para("before"), table(2, {"a|b", "x\ny", "<i>", "2*3", "`c`"}), table(0, {"lost"}), table(3, {}),
        table(1, {"- h"})},
       "p(before)table(thead(tr(th(a|b)th(xhtml[<br>]y)))tbody(tr(td(<i>)td(2*3))tr(td(`c`)td())))"
       "table(thead(tr(th(- h))))", true},
  };
  for (const auto& c : cases) {
    const std::string md = io::export_text(page_of(c.body), io::TextExportFormat::Markdown);
    const std::string want = "doc(h1(Notebook: B)h2(Section: S)h3(P)" + c.want + ")";
    EXPECT_EQ(read(md, kExtended), want) << c.what << "\n" << md;
    if (!c.extensions) {
      EXPECT_EQ(read(md, MD_DIALECT_COMMONMARK), want) << c.what << "\n" << md;
    }
  }
}

TEST(NotesMarkdown, ReceivedMarkupStaysText) {
  const std::vector<std::string> hostile = {
      "<script>alert(1)</script>",
      "<img src=x onerror=alert(1)>",
      "[click](javascript:alert(1))",
      "<javascript:alert(1)>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "![x](javascript:alert(1))",
      "[x]: javascript:alert(1)",
      "x]](javascript:alert(1)) [[y",
      "</code></pre><script>alert(1)</script>",
  };
  using Place = void (*)(nm::NotesWorkspace&, const std::string&);
  struct Where {
    const char* what;
    Place put;
    bool shown = true;  // the text is shown as text (an asset id is only a destination)
  };
  static auto the_page = [](nm::NotesWorkspace& ws) -> nm::Page& { return ws.notebooks[0].root[0].section()->pages[0]; };
  const std::vector<Where> places = {
      {"paragraph", [](nm::NotesWorkspace& ws, const std::string& t) { the_page(ws).body.push_back(para(t)); }},
      {"heading", [](nm::NotesWorkspace& ws, const std::string& t) { the_page(ws).body.push_back(heading(2, t)); }},
      {"bullet", [](nm::NotesWorkspace& ws, const std::string& t) { the_page(ws).body.push_back(bullet(0, t)); }},
      {"to-do", [](nm::NotesWorkspace& ws, const std::string& t) { the_page(ws).body.push_back(todo(false, t)); }},
      {"table cell", [](nm::NotesWorkspace& ws, const std::string& t) { the_page(ws).body.push_back(table(2, {t, "b", "c", t})); }},
      {"image alt",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::Image;
         b.asset_id = "a-1";
         b.alt = t;
         the_page(ws).body.push_back(b);
       }},
      {"image asset id",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::Image;
         b.asset_id = t;
         the_page(ws).body.push_back(b);
       },
       false},
      {"attachment",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::Attachment;
         b.name = t;
         the_page(ws).body.push_back(b);
       }},
      {"audio",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::Audio;
         b.label = t;
         the_page(ws).body.push_back(b);
       }},
      {"chart",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::Chart;
         b.chart.title = t;
         the_page(ws).body.push_back(b);
       }},
      {"page link",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::PageLink;
         b.title = t;
         the_page(ws).body.push_back(b);
       }},
      {"equation",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::Block b;
         b.kind = nm::BlockKind::Equation;
         b.latex = t + "\n```\n" + t;
         the_page(ws).body.push_back(b);
       }},
      {"canvas text",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         nm::PageObject o;
         o.kind = nm::ObjectKind::TextContainer;
         o.meta = nm::ObjectMeta::make("o", t, {1, 2, 3, 4});
         o.text = t;
         the_page(ws).objects.push_back(o);
       }},
      {"page title", [](nm::NotesWorkspace& ws, const std::string& t) { the_page(ws).title = t; }},
      {"section title", [](nm::NotesWorkspace& ws, const std::string& t) { ws.notebooks[0].root[0].section()->title = t; }},
      {"notebook title", [](nm::NotesWorkspace& ws, const std::string& t) { ws.notebooks[0].title = t; }},
      {"group title",
       [](nm::NotesWorkspace& ws, const std::string& t) {
         ws.notebooks[0].root.push_back(nm::NavNode{nm::SectionGroup{"g", t, {}, false}});
       }},
  };
  for (const auto& where : places) {
    for (const auto& text : hostile) {
      nm::NotesWorkspace ws = page_of({});
      where.put(ws, text);
      const std::string md = io::export_text(ws, io::TextExportFormat::Markdown);
      for (unsigned flags : {unsigned{MD_DIALECT_COMMONMARK}, unsigned{MD_DIALECT_GITHUB}, kExtended}) {
        std::string got = read(md, flags);
        const std::string context = std::string(where.what) + " " + text + " flags " + std::to_string(flags) + "\n" + md + "\n" + got;
        for (std::size_t at; (at = got.find("html[<br>]")) != std::string::npos;) got.erase(at, 10);
        EXPECT_EQ(got.find("html"), std::string::npos) << context;
        EXPECT_EQ(got.find("a["), std::string::npos) << context;
        for (std::size_t at = got.find("img["); at != std::string::npos; at = got.find("img[", at + 1))
          EXPECT_EQ(got.compare(at, 10, "img[asset:"), 0) << context;
        if (where.shown) {
          EXPECT_NE(got.find(text), std::string::npos) << context;
        }
      }
    }
  }
}
