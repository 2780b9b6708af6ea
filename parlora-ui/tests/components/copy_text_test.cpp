#include <unistd.h>

#include <cstdlib>

#include "kit.hpp"
#include "parlora_ui/gui_clipboard.hpp"

using namespace parlora_ui;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

struct CopyRun {
  std::vector<std::string> scripts;
  std::vector<bool> results;
};

ui_runtime::Task<void> copy_and_record(std::string text, gui_clipboard::ScriptEvaluator eval, std::shared_ptr<CopyRun> run) {
  run->results.push_back(co_await gui_clipboard::copy_text(std::move(text), std::move(eval)));
}

}  // namespace

TEST(CopyText, FallsBackToThePageAndTrustsOnlyOk) {
  // No native way here: no display, no clipboard program, standard output
  // not a terminal.
  if (::isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "standard output is a terminal, which takes the copy";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  auto run = std::make_shared<CopyRun>();
  auto replies = std::make_shared<std::vector<std::expected<std::string, std::string>>>(
      std::vector<std::expected<std::string, std::string>>{"\"ok\"", "\"fail\"", "\"OK\"", "17",
                                                           std::unexpected(std::string("gone"))});
  gui_clipboard::ScriptEvaluator eval =
      [run, replies](std::string script) -> ui_runtime::Task<std::expected<std::string, std::string>> {
    run->scripts.push_back(script);
    auto reply = replies->front();
    replies->erase(replies->begin());
    co_return reply;
  };
  Page page(env_with([run, eval](int) {
    ui_runtime::use_hook([run, eval] {
      for (const char* text : {"", "a", "b", "c", "d", "e"}) ui_runtime::spawn(copy_and_record(text, eval, run));
      return 0;
    });
    return h("p");
  }));
  page.settle();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(run->results, (std::vector<bool>{false, true, false, false, false, false}));
  ASSERT_EQ(run->scripts.size(), 5u);  // the empty text tried nothing
  EXPECT_NE(run->scripts[0].find("const text = 'a';"), std::string::npos);
}
