// The Markdown view: what each construct renders to, the filters on links
// and images, character references, nesting, and code fences.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/reactive.hpp>
#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/markdown_view.hpp"
#include "tree.hpp"

namespace {

using markdown_test::shape;
using parlora_ui::components::MarkdownView;
using parlora_ui::components::MarkdownViewProps;
using parlora_ui::components::markdown_view::markdown_blocks;

constexpr const char* kA = " target=\"_blank\" rel=\"noopener noreferrer\"";

struct Case {
  const char* name;
  std::string markdown;
  std::string expected;  // shape without classes
};

std::string anchor(const std::string& href, const std::string& inner) {
  return "<a href=\"" + href + "\"" + kA + ">" + inner + "</a>";
}

TEST(MarkdownView, RendersEachConstructAsItsElements) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"strong word", "two **words**", "<p><span>two </span><strong><span>words</span></strong></p>"},
      {"ticked task", "- [x] done",
       "<ul><li><input type=\"checkbox\" checked=\"\" disabled=\"\"></input><span>done</span></li></ul>"},
      {"open task", "- [ ] todo", "<ul><li><input type=\"checkbox\" disabled=\"\"></input><span>todo</span></li></ul>"},
      {"inline html dropped", "<b>word</b>", "<p><span>word</span></p>"},
      {"html block dropped", "<div>\nhidden\n</div>", ""},
      {"soft break is a space", "a\nb", "<p><span>a b</span></p>"},
      {"hard break by spaces", "a  \nb", "<p><span>a</span><br></br><span>b</span></p>"},
      {"hard break by backslash", "a\\\nb", "<p><span>a</span><br></br><span>b</span></p>"},
      {"heading 5 as h4", "##### five", "<h4><span>five</span></h4>"},
      {"heading 2", "## two", "<h2><span>two</span></h2>"},
      {"ordered from 3", "3. x", "<ol><li><span>x</span></li></ol>"},
      {"rule", "---", "<hr></hr>"},
      {"strikethrough", "~~gone~~", "<p><s><span>gone</span></s></p>"},
      {"styles nest, last innermost", "***a***", "<p><em><strong><span>a</span></strong></em></p>"},
      {"code outside strong", "**a `c` b**",
       "<p><strong><span>a </span></strong><code>c</code><strong><span> b</span></strong></p>"},
      {"loose list items", "- a\n\n- b",
       "<ul><li><span>a</span><p></p></li><li><span>b</span><p></p></li></ul>"},
      {"quote", "> q", "<blockquote><p><span>q</span></p></blockquote>"},
      {"styled link", "[**a**](https://x.org)", "<p>" + anchor("https://x.org", "<strong><span>a</span></strong>") + "</p>"},
      {"heading inside an item keeps its text", "- # a *b*",
       "<ul><li><h1><span>a </span><em><span>b</span></em></h1></li></ul>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(markdown_blocks(c.markdown)), c.expected) << c.name;
  }
}

TEST(MarkdownView, FiltersLinkDestinations) {
  const std::vector<Case> cases = {
      {"https in capitals", "[a](HTTPS://x.org)", "<p>" + anchor("HTTPS://x.org", "<span>a</span>") + "</p>"},
      {"http", "[a](http://x.org/p?q=1)", "<p>" + anchor("http://x.org/p?q=1", "<span>a</span>") + "</p>"},
      {"mailto", "[a](MailTo:me@x.org)", "<p>" + anchor("MailTo:me@x.org", "<span>a</span>") + "</p>"},
      {"fragment", "[a](#top)", "<p>" + anchor("#top", "<span>a</span>") + "</p>"},
      {"empty", "[a]()", "<p>" + anchor("", "<span>a</span>") + "</p>"},
      {"kept as written", "[a](< https://x.org >)", "<p>" + anchor(" https://x.org ", "<span>a</span>") + "</p>"},
      {"script", "[a](javascript:alert(1))", "<p><span>a</span></p>"},
      {"script in capitals", "[a](JavaScript:alert(1))", "<p><span>a</span></p>"},
      {"data", "[a](data:text/html,x)", "<p><span>a</span></p>"},
      {"relative", "[a](/etc/passwd)", "<p><span>a</span></p>"},
      {"file", "[a](file:///etc/passwd)", "<p><span>a</span></p>"},
      // The filter sees the decoded destination, which is also what the
      // attribute gets.
      {"script behind a reference", "[a](&#106;avascript:alert(1))", "<p><span>a</span></p>"},
      {"script behind a named reference", "[a](javascript&colon;alert(1))", "<p><span>a</span></p>"},
      {"https behind a reference", "[a](&#104;ttps://x.org)", "<p>" + anchor("https://x.org", "<span>a</span>") + "</p>"},
      {"refused keeps styles", "[*a*](vbscript:x)", "<p><em><span>a</span></em></p>"},
      {"autolink", "<https://x.org>", "<p>" + anchor("https://x.org", "<span>https://x.org</span>") + "</p>"},
      {"email autolink", "<me@x.org>", "<p>" + anchor("mailto:me@x.org", "<span>me@x.org</span>") + "</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(markdown_blocks(c.markdown)), c.expected) << c.name;
  }
}

TEST(MarkdownView, ShowsOnlyInlinePicturesAndLinksRemoteOnes) {
  const std::string muted = "text-zv-muted dark:text-zv-muted-dark";
  const std::vector<Case> cases = {
      {"data picture", "![dot](data:image/png;base64,AAAA)",
       "<p><img src=\"data:image/png;base64,AAAA\" alt=\"dot\"></img></p>"},
      {"data picture with title", "![dot](DATA:image/gif;base64,R0 \"A &amp; B\")",
       "<p><img src=\"DATA:image/gif;base64,R0\" alt=\"dot\" title=\"A &amp; B\"></img></p>"},
      {"remote picture", "![cat](https://x.org/c.png)",
       "<p>" + anchor("https://x.org/c.png", "<span>[cat]</span>") + "</p>"},
      {"remote picture without text", "![](http://x.org/c.png)",
       "<p>" + anchor("http://x.org/c.png", "<span>[http://x.org/c.png]</span>") + "</p>"},
      {"relative path", "![alt](pic.png)", "<p><span>[alt]</span></p>"},
      {"relative path without text", "![](pic.png)", "<p><span>[pic.png]</span></p>"},
      {"no source", "![alt]()", "<p><span>[alt]</span></p>"},
      {"html data", "![x](data:text/html,<b>)", "<p><span>[x]</span></p>"},
      {"linked picture is bare", "[![a](data:image/png;base64,AA)](https://x.org)",
       "<p><img src=\"data:image/png;base64,AA\" alt=\"a\"></img></p>"},
      {"marks in the text are not shown", "![a *b* `c`](pic.png)", "<p><span>[a b c]</span></p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(markdown_blocks(c.markdown)), c.expected) << c.name;
  }
  auto refused = markdown_blocks("![alt](pic.png)");
  EXPECT_EQ(shape(refused, true), "<p class=\"text-zv-ink dark:text-zv-ink-dark\"><span class=\"" + muted +
                                      "\">[alt]</span></p>");
}

TEST(MarkdownView, DecodesCharacterReferences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&amp; &copy; &AElig;", "& \u00A9 \u00C6"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#0;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#1114112;", "\uFFFD"},
      {"&ngE;", "\u2267\u0338"},
      {"&bogus; &amp", "&bogus; &amp"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"a\\*b", "a*b"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(markdown_test::text_of(markdown_blocks(in)), out) << in;
  }
  // Code keeps references as written.
  EXPECT_EQ(markdown_test::text_of(markdown_blocks("`&amp;`")), "&amp;");
}

TEST(MarkdownView, NestsContainersWithoutLosingText) {
  const std::vector<Case> cases = {
      {"list in list", "- a\n  - b", "<ul><li><span>a</span><ul><li><span>b</span></li></ul></li></ul>"},
      {"list in list, then more", "- a\n  - b\n- c",
       "<ul><li><span>a</span><ul><li><span>b</span></li></ul></li><li><span>c</span></li></ul>"},
      {"quote in quote", "> a\n>> b",
       "<blockquote><p><span>a</span></p><blockquote><p><span>b</span></p></blockquote></blockquote>"},
      {"quote in item", "- a\n  > q",
       "<ul><li><span>a</span><blockquote><p><span>q</span></p></blockquote></li></ul>"},
      {"list in quote", "> - a\n> - b",
       "<blockquote><ul><li><span>a</span></li><li><span>b</span></li></ul></blockquote>"},
      {"code after text in a tight item", "- a\n  ```\n  x\n  ```",
       "<ul><li><span>a</span><pre><code>x</code></pre></li></ul>"},
      {"ordered in unordered", "- a\n  1. b", "<ul><li><span>a</span><ol><li><span>b</span></li></ol></li></ul>"},
      {"table in item", "- a\n\n  | h |\n  |---|\n  | c |",
       "<ul><li><span>a</span><p></p><div><table><thead><tr><th><span>h</span></th></tr></thead>"
       "<tbody><tr><td><span>c</span></td></tr></tbody></table></div></li></ul>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(markdown_blocks(c.markdown)), c.expected) << c.name;
  }
}

TEST(MarkdownView, CapsNestingAndKeepsDeeperContent) {
  // 40 quotes: 32 become elements, the text lands in the deepest.
  std::string quotes(40, '>');
  auto blocks = markdown_blocks(quotes + " deep\n\nafter");
  EXPECT_EQ(markdown_test::text_of(blocks), "deepafter");
  std::size_t quotes_seen = 0;
  markdown_test::each_element(blocks, [&](const auto& e) { quotes_seen += e.tag() == "blockquote"; });
  EXPECT_EQ(quotes_seen, 32u);
  EXPECT_EQ(markdown_test::depth_of(blocks), 32u + 2);  // quotes, p, span

  // Lists nested past the cap: every item's text still shows, in order.
  std::string nested;
  for (int i = 0; i < 40; ++i) nested += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- i" + std::to_string(i) + "\n";
  auto lists = markdown_blocks(nested);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "i" + std::to_string(i);
  EXPECT_EQ(markdown_test::text_of(lists), expected);
  EXPECT_LE(markdown_test::depth_of(lists), 32u + 2);
  // No block ever sits directly in a list.
  markdown_test::each_element(lists, [](const auto& e) {
    if (e.tag() != "ul") return;
    for (const auto& c : e.children()) EXPECT_EQ(c.tag(), "li");
  });
}

TEST(MarkdownView, BuildsTablesWithAlignment) {
  auto blocks = markdown_blocks("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 | 5 |\n| x |");
  EXPECT_EQ(shape(blocks),
            "<div><table><thead><tr><th><span>a</span></th><th><span>b</span></th><th><span>c</span></th>"
            "<th><span>d</span></th></tr></thead><tbody><tr><td><span>1</span></td><td><span>2</span></td>"
            "<td><span>3</span></td><td><span>4</span></td></tr><tr><td><span>x</span></td><td></td><td></td>"
            "<td></td></tr></tbody></table></div>");
  std::vector<std::string> classes;
  markdown_test::each_element(blocks, [&](const auto& e) {
    if (e.tag() == "th" || (e.tag() == "td" && classes.size() < 8)) classes.push_back(markdown_test::attr(e, "class"));
  });
  EXPECT_EQ(classes, (std::vector<std::string>{"zv-md-th text-left", "zv-md-th text-center", "zv-md-th text-right",
                                               "zv-md-th text-left", "zv-md-td text-left", "zv-md-td text-center",
                                               "zv-md-td text-right", "zv-md-td text-left"}));
  EXPECT_EQ(markdown_test::attr(blocks[0], "class"), "zv-md-table-wrap my-1 max-w-full overflow-x-auto");
}

TEST(MarkdownView, RendersPipeTablesInTextFencesAndCodeElsewhere) {
  const std::string table = "| a | b |\n|---|:-:|\n| 1 | 2 |";
  const std::string as_table =
      "<div><table><thead><tr><th><span>a</span></th><th><span>b</span></th></tr></thead>"
      "<tbody><tr><td><span>1</span></td><td><span>2</span></td></tr></tbody></table></div>";
  for (const char* fence : {"md", "markdown", "MD", "txt", "text", ""}) {
    EXPECT_EQ(shape(markdown_blocks(std::string("```") + fence + "\n" + table + "\n```")), as_table) << fence;
  }
  // Any other language, and an indented block, stay code.
  for (const char* fence : {"json", "mdx", "rust"}) {
    auto blocks = markdown_blocks(std::string("```") + fence + "\n" + table + "\n```");
    ASSERT_EQ(blocks.size(), 1u) << fence;
    EXPECT_EQ(blocks[0].tag(), "pre") << fence;
    EXPECT_EQ(markdown_test::text_of(blocks), table) << fence;
  }
  auto indented = markdown_blocks("    | a | b |\n    |---|---|\n    | 1 | 2 |");
  EXPECT_EQ(shape(indented), "<pre><code>| a | b |\n|---|---|\n| 1 | 2 |</code></pre>");
  // A second line of words is no separator row.
  EXPECT_EQ(shape(markdown_blocks("```text\n| a | b |\n| c | d |\n```")), "<pre><code>| a | b |\n| c | d |</code></pre>");
  // A line without a pipe makes it code.
  EXPECT_EQ(markdown_blocks("```md\n| a |\n|---|\nplain\n```")[0].tag(), "pre");
  // Carriage returns do not count, nor do blank lines for the check; but
  // pipe lines the parser reads as no table (split by a blank line, or with
  // delimiter cells too short for it) stay code.
  EXPECT_EQ(markdown_blocks("```md\r\n| a |\r\n|---|\r\n| 1 |\r\n```")[0].tag(), "div");
  EXPECT_EQ(markdown_blocks("```md\n| a |\n\n|---|\n```")[0].tag(), "pre");
  EXPECT_EQ(markdown_blocks("```md\n| a | b |\n| - | - |\n```")[0].tag(), "pre");
}

TEST(MarkdownView, ColoursKnownLanguagesAndTrimsOneLineFeed) {
  auto rust = markdown_blocks("```rust\nfn main() {}\n```");
  ASSERT_EQ(rust.size(), 1u);
  EXPECT_EQ(markdown_test::attr(rust[0], "class"),
            "zv-md-pre overflow-x-auto rounded-md border border-zv-border bg-zv-header p-2 font-mono text-xs "
            "dark:border-zv-border-dark dark:bg-zv-header-dark");
  EXPECT_EQ(shape(rust, true).find("<code class"), std::string::npos);
  EXPECT_NE(shape(rust, true).find("<span class=\"hl-keyword\">fn </span>"), std::string::npos);
  EXPECT_NE(shape(rust, true).find("<span class=\"hl-function\">main</span>"), std::string::npos);
  EXPECT_EQ(markdown_test::text_of(rust), "fn main() {}");
  // Unknown and empty languages stay uncoloured, as one text node.
  EXPECT_EQ(shape(markdown_blocks("```cobol\nMOVE A\n```")), "<pre><code>MOVE A</code></pre>");
  EXPECT_EQ(shape(markdown_blocks("```txt\nlet x\n```")), "<pre><code>let x</code></pre>");
  // A block ending in two line feeds keeps one.
  EXPECT_EQ(shape(markdown_blocks("```\na\n\n```")), "<pre><code>a\n</code></pre>");
  // The language is the first word of the info string.
  EXPECT_NE(shape(markdown_blocks("```Python extra words\nx = 1\n```"), true).find("hl-number"), std::string::npos);
}

TEST(MarkdownView, WrapsBlocksInItsContainer) {
  auto view = MarkdownView(MarkdownViewProps{"a **b**\n\n- [x] c"});
  EXPECT_EQ(shape(view, true),
            "<div class=\"zv-md break-words text-[15px] leading-snug text-zv-ink dark:text-zv-ink-dark\">"
            "<p class=\"text-zv-ink dark:text-zv-ink-dark\"><span>a </span><strong class=\"font-semibold\">"
            "<span>b</span></strong></p><ul class=\"list-disc space-y-1 pl-5\"><li class=\"marker:text-zv-muted "
            "dark:marker:text-zv-muted-dark\"><input type=\"checkbox\" class=\"mr-2 align-middle\" checked=\"\" "
            "disabled=\"\"></input><span>c</span></li></ul></div>");
  EXPECT_TRUE(MarkdownView(MarkdownViewProps{""}).children().empty());
  EXPECT_EQ(MarkdownViewProps{"x"}, MarkdownViewProps{"x"});
  EXPECT_NE(MarkdownViewProps{"x"}, MarkdownViewProps{"y"});
}

// An answer as it streams: later text changes earlier blocks (a setext
// underline, a reference defined at the end, a list or quote going on, a
// fence closing, a table growing rows), and tokens end inside marks.
const std::string kStreamed =
    "# Title\n\nSome *text* with [a link][ref] and `code`.\nA lazy line\n---\n\n"
    "- one\n- [x] two\n  - nested &amp; deeper\n\n> quoted\ncontinued\n> > inner\n\n"
    "| a | b |\n|:-|-:|\n| 1 | **2** |\n| 3 | ![i](data:image/png;base64,AA) |\n\n"
    "```rust\nfn main() { let x = 1; }\n```\n\n```md\n| x |\n|---|\n| y |\n```\n\n"
    "Last ~~words~~ here  \nbreak\n\n<b>raw</b>\n\n[ref]: https://example.org/r \"t\"\n";

TEST(MarkdownView, StreamedAnswersRenderAsIfFresh) {
  // Through one memo, every prefix renders exactly as on its own.
  parlora_ui::components::markdown_view::BlockMemo memo;
  std::vector<ui_runtime::Element> last;
  std::size_t reused = 0;
  for (std::size_t n = 0; n <= kStreamed.size(); ++n) {
    const std::string prefix = kStreamed.substr(0, n);
    auto blocks = markdown_blocks(prefix, memo);
    ASSERT_EQ(shape(blocks, true), shape(markdown_blocks(prefix), true)) << "after " << n << " bytes";
    if (!blocks.empty() && !last.empty() && blocks.front().identity() == last.front().identity()) ++reused;
    last = std::move(blocks);
  }
  // Blocks that did not change are the same elements, so a diff passes them.
  EXPECT_GT(reused, kStreamed.size() / 2);

  // Mounted: the page after each streamed piece is the page of that text.
  struct Handles {
    ui_runtime::Signal<std::string> text;
  };
  struct RootProps {
    std::shared_ptr<Handles> handles;
    bool operator==(const RootProps&) const = default;
  };
  auto root = [](const RootProps& p) {
    auto text = ui_runtime::use_signal(std::string());
    p.handles->text = text;
    return ui_runtime::component(MarkdownView, MarkdownViewProps{text.read()});
  };
  auto handles = std::make_shared<Handles>();
  ui_runtime::testing::TestApp app(+root, RootProps{handles});
  app.start();
  for (std::size_t n = 0; n <= kStreamed.size(); n += 7) {
    handles->text.set(kStreamed.substr(0, n));
    app.settle();
    ui_runtime::testing::TestApp fresh(MarkdownView, MarkdownViewProps{kStreamed.substr(0, n)});
    ASSERT_EQ(app.html(), fresh.html()) << "after " << n << " bytes";
  }
}

}  // namespace
