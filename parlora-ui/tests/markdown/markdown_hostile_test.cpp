// Markdown written to harm: script links, raw script, remote pictures, deep
// nesting, huge tables, unclosed fences and broken bytes. Each renders to a
// clear state; nothing of it turns into markup or a fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/markdown_view.hpp"
#include "tree.hpp"

namespace {

using parlora_ui::components::MarkdownView;
using parlora_ui::components::MarkdownViewProps;
using parlora_ui::components::markdown_view::markdown_blocks;
using ui_runtime::Element;

std::size_t count_tag(const std::vector<Element>& blocks, const std::string& tag) {
  std::size_t n = 0;
  markdown_test::each_element(blocks, [&](const Element& e) { n += e.tag() == tag; });
  return n;
}

TEST(MarkdownHostile, ScriptLinksShowTheirTextWithoutAnAnchor) {
  for (const char* md : {"[click](javascript:alert(1))", "[click]( JAVASCRIPT:alert(1) )",
                         "[click](&#x6A;avascript:alert(1))", "[click](java&#x09;script:alert(1))",
                         "[click](vbscript:msgbox)", "[click](data:text/html;base64,PHNjcmlwdD4=)",
                         "[click][r]\n\n[r]: javascript:alert(1)", "<javascript:alert(1)>"}) {
    auto blocks = markdown_blocks(md);
    EXPECT_EQ(count_tag(blocks, "a"), 0u) << md;
    EXPECT_NE(markdown_test::text_of(blocks), "") << md;
  }
  EXPECT_EQ(markdown_test::text_of(markdown_blocks("[click](javascript:alert(1))")), "click");
}

TEST(MarkdownHostile, RawHtmlNeverBecomesAnElement) {
  const std::string md =
      "<script>alert(1)</script>\n\ntext <script>alert(2)</script> more\n\n"
      "<img src=x onerror=alert(1)>\n\n<iframe src=\"https://x.org\"></iframe>\n\n"
      "<style>body{display:none}</style>\n\n<a href=\"javascript:x\">t</a>";
  auto blocks = markdown_blocks(md);
  std::size_t bad = 0;
  markdown_test::each_element(blocks, [&](const Element& e) {
    bad += e.tag() == "script" || e.tag() == "iframe" || e.tag() == "style" || e.tag() == "a" || e.tag() == "img";
    for (const auto& a : e.attributes()) bad += a.name.starts_with("on");
  });
  EXPECT_EQ(bad, 0u);
  // Text around inline HTML stays; the tags' content between them is text.
  EXPECT_NE(markdown_test::text_of(blocks).find("text alert(2) more"), std::string::npos);
  EXPECT_EQ(markdown_test::text_of(blocks).find("onerror"), std::string::npos);
}

TEST(MarkdownHostile, NoPictureLoadsFromOutsideTheText) {
  const std::string md =
      "![a](https://tracker.example/p.png) ![b](HTTP://x.org/q.gif \"t\") ![c](//x.org/r.png)\n\n"
      "[![d](https://x.org/s.png)](https://x.org) ![e](file:///etc/hosts) ![f](data:image/png;base64,iVBOR)\n\n"
      "![g][ref]\n\n[ref]: https://x.org/ref.png";
  auto blocks = markdown_blocks(md);
  std::vector<std::string> sources;
  markdown_test::each_element(blocks, [&](const Element& e) {
    if (markdown_test::has_attr(e, "src")) sources.push_back(markdown_test::attr(e, "src"));
  });
  EXPECT_EQ(sources, (std::vector<std::string>{"data:image/png;base64,iVBOR"}));
  // The remote ones stay reachable by a click.
  std::vector<std::string> hrefs;
  markdown_test::each_element(blocks, [&](const Element& e) {
    if (e.tag() == "a") hrefs.push_back(markdown_test::attr(e, "href"));
  });
  EXPECT_EQ(hrefs, (std::vector<std::string>{"https://tracker.example/p.png", "HTTP://x.org/q.gif",
                                             "https://x.org/s.png", "https://x.org/ref.png"}));
}

TEST(MarkdownHostile, DeepNestingRendersWithinTheCap) {
  const std::vector<std::string> inputs = {
      std::string(10000, '>') + " x",
      [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "- ";
        return s + "x";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "> 1. ";
        return s + "x";
      }(),
      std::string(5000, '*') + "x" + std::string(5000, '*'),
      std::string(5000, '[') + "x" + std::string(5000, ']') + "(https://x.org)",
      [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += "![";
        return s + "x" + std::string(3000, ']');
      }(),
  };
  for (const auto& md : inputs) {
    auto blocks = markdown_blocks(md);
    EXPECT_NE(markdown_test::text_of(blocks).find('x'), std::string::npos) << md.substr(0, 20);
    EXPECT_LE(markdown_test::depth_of(blocks), 2 * parlora_ui::components::markdown_view::kMaxContainerDepth + 8)
        << md.substr(0, 20);
  }
}

TEST(MarkdownHostile, HugeTablesRenderEveryCellTheHeaderAllows) {
  std::string md = "|" + std::string();
  const int cols = 60;
  const int rows = 1000;
  for (int c = 0; c < cols; ++c) md += " h" + std::to_string(c) + " |";
  md += "\n|";
  for (int c = 0; c < cols; ++c) md += (c % 3 == 0 ? ":-:|" : "---|");
  md += "\n";
  for (int r = 0; r < rows; ++r) {
    md += "|";
    for (int c = 0; c < cols + 5; ++c) md += " v |";
    md += "\n";
  }
  auto blocks = markdown_blocks(md);
  EXPECT_EQ(count_tag(blocks, "th"), static_cast<std::size_t>(cols));
  EXPECT_EQ(count_tag(blocks, "tr"), static_cast<std::size_t>(rows + 1));
  EXPECT_EQ(count_tag(blocks, "td"), static_cast<std::size_t>(rows * cols));
}

TEST(MarkdownHostile, UnclosedFencesRunToTheEnd) {
  auto rust = markdown_blocks("intro\n\n```rust\nfn main() {\n    let s = \"open");
  ASSERT_EQ(rust.size(), 2u);
  EXPECT_EQ(rust[1].tag(), "pre");
  EXPECT_EQ(markdown_test::text_of({rust[1]}), "fn main() {\n    let s = \"open");
  auto bare = markdown_blocks("```");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(markdown_test::shape(bare), "<pre><code></code></pre>");
  // An unclosed text fence holding a table still renders it.
  EXPECT_EQ(markdown_blocks("```md\n| a |\n|---|\n| 1 |")[0].tag(), "div");
  // Fences in table fences in table fences stop nesting at some depth.
  std::string nested = "| a |\n|---|\n| 1 |";
  for (int i = 0; i < 12; ++i) {
    std::string fence(static_cast<std::size_t>(3 + i), '`');
    nested = fence + "md |\n" + nested + "\n" + fence;
  }
  EXPECT_FALSE(markdown_blocks(nested).empty());
}

TEST(MarkdownHostile, BrokenBytesAndNulsReachThePageAsText) {
  const std::string md = std::string("a\xff\xfe b \xc3 c\xed\xa0\x80 d ") + '\0' + " e `\xc0\xaf` [l\xf5](https://x.org/\xff)";
  // The page refuses text that is not UTF-8: the whole view must apply.
  ui_runtime::testing::TestApp app(MarkdownView, MarkdownViewProps{md});
  app.start();
  app.settle();
  std::string text = app.text("//div");
  EXPECT_NE(text.find("a\uFFFD\uFFFD b \uFFFD c"), std::string::npos);
  EXPECT_NE(text.find("d \uFFFD e"), std::string::npos);
  EXPECT_EQ(app.find("//a").size(), 1u);
}

TEST(MarkdownHostile, AnAssistantAnswerMountsAsSafeMarkup) {
  const std::string md =
      "| name | size |\n|:--|--:|\n| a | 1 |\n\n```rust\nfn main() {}\n```\n\n"
      "[run me](javascript:alert(1)) <script>alert(1)</script>\n\n"
      "![remote](https://x.org/p.png) ![inline](data:image/png;base64,iVBORw0KGgo=)";
  ui_runtime::testing::TestApp app(MarkdownView, MarkdownViewProps{md});
  app.start();
  app.settle();
  EXPECT_EQ(app.find("//th[@class='zv-md-th text-left']").size(), 1u);
  EXPECT_EQ(app.find("//td[@class='zv-md-td text-right']").size(), 1u);
  EXPECT_FALSE(app.find("//pre/code/span[starts-with(@class, 'hl-')]").empty());
  EXPECT_EQ(app.find("//script").size(), 0u);
  EXPECT_EQ(app.find("//a[contains(., 'run me')]").size(), 0u);
  EXPECT_EQ(app.find("//span[. = 'run me']").size(), 1u);
  EXPECT_EQ(app.find("//img[@src='data:image/png;base64,iVBORw0KGgo=']").size(), 1u);
  EXPECT_EQ(app.find("//*[@src and not(starts-with(@src, 'data:image/'))]").size(), 0u);
  EXPECT_EQ(app.find("//a[@href='https://x.org/p.png']/span[. = '[remote]']").size(), 1u);
}

}  // namespace
