#include <string>
#include <vector>

#include "parlora_ui/components/ai.hpp"
#include "settings_page.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;

namespace {

constexpr const char* kField = "//input[@type='text']";

std::string field_value(Page& page) {
  page.html();
  return page.app().dom().property(page.app().find_one(kField), "value").value_or("<no value>");
}

Page card(std::shared_ptr<std::vector<std::string>> answers, std::vector<std::string> options) {
  return Page(env_with([answers, options](int step) {
    return component(AiClarificationCard,
                     AiClarificationCardProps{step == 0 ? "Which <b>folder</b>?" : "And now?", options,
                                              Callback<void(std::string)>([answers](std::string a) {
                                                answers->push_back(std::move(a));
                                              })});
  }));
}

}  // namespace

TEST(AiClarificationCard, TypedAnswersAreTrimmedSentOnceAndBlanksDropped) {
  auto answers = std::make_shared<std::vector<std::string>>();
  Page page = card(answers, {});
  auto& app = page.app();
  EXPECT_EQ(app.text("//p"), "Which <b>folder</b>?");
  EXPECT_TRUE(app.find("//b").empty());
  EXPECT_EQ(app.find("//button").size(), 1u);  // only "Submit"

  app.input(kField, "   ");
  app.key_down(kField, "Enter");
  app.click("//button[text()='Submit']");
  EXPECT_TRUE(answers->empty());
  EXPECT_EQ(field_value(page), "   ");

  app.input(kField, "  docs \t");
  app.key_down(kField, "a");
  app.key_down(kField, "Tab");
  EXPECT_TRUE(answers->empty());
  app.key_down(kField, "Enter");
  EXPECT_EQ(*answers, std::vector<std::string>{"docs"});
  EXPECT_EQ(field_value(page), "");
  app.key_down(kField, "Enter");  // nothing left to send
  app.input(kField, "music");
  app.click("//button[text()='Submit']");
  EXPECT_EQ(*answers, (std::vector<std::string>{"docs", "music"}));
}

TEST(AiClarificationCard, OptionsAnswerAsTheyAreAndKeepTheTypedText) {
  auto answers = std::make_shared<std::vector<std::string>>();
  Page page = card(answers, {" Home ", "<i>Work</i>"});
  auto& app = page.app();
  app.input(kField, "draft");
  app.click("//button[text()=' Home ']");
  app.click("//button[text()='<i>Work</i>']");
  app.click("//button[text()='<i>Work</i>']");
  EXPECT_EQ(*answers, (std::vector<std::string>{" Home ", "<i>Work</i>", "<i>Work</i>"}));
  EXPECT_TRUE(app.find("//i").empty());
  // A new question with the card kept keeps the unsent text.
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(app.text("//p"), "And now?");
  EXPECT_EQ(field_value(page), "draft");
}

TEST(ToolConfirmBanner, EachButtonCallsOnlyItsCallbackAndDetailShowsWhenNotEmpty) {
  struct Case {
    std::optional<std::string> detail;
    bool has_pre;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, false}, {"", false}, {"line 1\nline <2>", true}}) {
    auto log = std::make_shared<std::vector<std::string>>();
    Page page(env_with([log, c](int) {
      return component(ToolConfirmBanner,
                       ToolConfirmBannerProps{"Delete <u>notes.txt</u>", c.detail,
                                              Callback<void()>([log] { log->push_back("apply"); }),
                                              Callback<void()>([log] { log->push_back("reject"); })});
    }));
    auto& app = page.app();
    page.html();
    EXPECT_EQ(app.text("//p"), "Delete <u>notes.txt</u>");
    EXPECT_TRUE(app.find("//u").empty());
    EXPECT_EQ(app.find("//pre").size(), c.has_pre ? 1u : 0u);
    if (c.has_pre) {
      EXPECT_EQ(app.text("//pre"), "line 1\nline <2>");
    }
    app.click("//button[text()='Apply']");
    EXPECT_EQ(*log, std::vector<std::string>{"apply"});
    app.click("//button[text()='Reject']");
    app.click("//button[text()='Reject']");
    EXPECT_EQ(*log, (std::vector<std::string>{"apply", "reject", "reject"}));
  }
}
