// Script evaluation, the title, head elements and string literals.
#include <string>
#include <vector>

#include "kit.hpp"
#include "ui_runtime/document.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using support::Json;
using testing::TestApp;

struct EvalProps {
  std::vector<std::string>* log;
  friend bool operator==(const EvalProps&, const EvalProps&) = default;
};

Task<void> exchange(std::vector<std::string>* log) {
  Evaluator ev = eval("uihost.send(1); uihost.send(2); return await uihost.recv();");
  if (auto s = ev.send(Json("ping")); !s) log->push_back(s.error().message);
  for (int i = 0; i < 2; ++i) {
    auto v = co_await ev.recv();
    log->push_back(v ? "value " + v->dump() : v.error().message);
  }
  auto r = co_await ev.join();
  log->push_back(r ? "result " + r->dump() : "error " + r.error().message);
  auto again = co_await ev.join();
  log->push_back(again ? "twice?" : "again: " + again.error().message);
}

Element Evaluating(const EvalProps& p) {
  auto* log = p.log;
  use_effect([log] {
    set_title("Quarn");
    spawn(exchange(log));
    (void)eval("console.log('fire and forget')");
  });
  return text("x");
}

TEST(Document, EvaluatorsStreamJoinOnceAndMayBeDropped) {
  std::vector<std::string> log;
  TestApp app(Evaluating, EvalProps{&log});
  app.document().set_responder([](testing::TestEvaluation& e) {
    if (e.script().starts_with("uihost.send")) {
      e.send_to_host(Json(1));
      e.send_to_host(Json(2));
    }
  });
  app.start();
  ASSERT_EQ(app.document().evaluations().size(), 2u);
  auto& first = *app.document().evaluations()[1];  // the task starts after the effect
  EXPECT_EQ(first.received(), std::vector<Json>{Json("ping")});
  EXPECT_EQ(log, (std::vector<std::string>{"value 1", "value 2"}));
  first.reply(Json(42));
  app.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"value 1", "value 2", "result 42", "again: the result was already taken"}));
  EXPECT_EQ(app.document().evaluations()[0]->script(), "console.log('fire and forget')");
  EXPECT_EQ(app.document().title(), "Quarn");
}

struct HeadProps {
  friend bool operator==(const HeadProps&, const HeadProps&) = default;
};
Element WithHead(const HeadProps&) {
  use_head_meta({{"name", "color-scheme"}, {"content", "light dark"}});
  use_head_link({{"rel", "stylesheet"}, {"href", "/assets/app-0123456789abcdef.css"}});
  use_head_style("body{margin:0}");
  use_head_script("window.x = 1;", {{"type", "module"}});
  auto n = use_signal(0);
  return h("button").on("click", [n](Event&) { n.set(n.peek() + 1); });
}

TEST(Document, HeadElementsAreAddedOnceAfterMount) {
  TestApp app(WithHead, HeadProps{});
  app.start();
  app.click("//button");
  const auto& head = app.document().head();
  ASSERT_EQ(head.size(), 4u);
  EXPECT_EQ(head[0].tag, "meta");
  EXPECT_EQ(head[1].attributes[1].second, "/assets/app-0123456789abcdef.css");
  EXPECT_EQ(head[2].contents, "body{margin:0}");
  EXPECT_EQ(head[3].tag, "script");
}

TEST(Document, StringLiteralsAndTheHeadScript) {
  EXPECT_EQ(js_string_literal("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(js_string_literal("</script>\u2028"), R"("\u003c/script>\u2028")");
  // Each rewrite where it stands, other bytes that start like U+2028 kept,
  // and the same literal appended after what a script already holds.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain \u00e9", "\"plain \u00e9\""},
      {"\u2026 \u2029<<\u2028", "\"\u2026 " R"(\u2029\u003c\u003c\u2028")"},
      {std::string("a") + '\0' + "1\xe2\x80", R"("a\u00001)" "\xe2\x80\""},
      {"<", R"("\u003c")"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(js_string_literal(text), want) << text;
    std::string out = "f(";
    append_js_string_literal(out, text);
    EXPECT_EQ(out, "f(" + want) << text;
  }
  EXPECT_EQ(head_element_script("meta", {{"name", "x"}}, std::nullopt),
            R"(const e = document.createElement("meta");e.setAttribute("name", "x");document.head.appendChild(e);)");
}

TEST(Document, WithoutADocumentEvaluationFailsAndNothingStops) {
  std::vector<std::string> log;
  VirtualDom dom(Evaluating, EvalProps{&log});
  EditEncoder enc;
  dom.rebuild(enc);
  dom.wait_for_work();
  ASSERT_EQ(log.size(), 5u);  // send, two receives, two joins
  EXPECT_EQ(log[0], "no document is provided to evaluate scripts in");
}

}  // namespace
}  // namespace ui_runtime
