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

using Log = std::vector<std::string>;

AiLoadDialogProps dialog_props(std::shared_ptr<Log> log) {
  AiLoadDialogProps p;
  p.open = true;
  p.models = {{"tiny", "Tiny <b>model</b>"}, {"small", "Small"}};
  p.selected = "tiny";
  p.on_close = MouseHandler([log](ui_runtime::Event&) { log->push_back("close"); });
  p.on_select = Callback<void(std::string)>([log](std::string id) { log->push_back("select:" + id); });
  p.on_start = Callback<void()>([log] { log->push_back("start"); });
  return p;
}

constexpr const char* kPanelPrimary = "//footer//button[2]";

}  // namespace

TEST(AiLoadDialog, ShowsEachStateOfTheWork) {
  struct Case {
    bool busy;
    std::optional<std::pair<std::uint8_t, std::string>> progress;
    std::string error;
    bool selected_loaded;
    const char* status;  // progress status, or nullptr for none
    const char* width;   // the bar's width style, or nullptr
    bool error_shown;
    const char* label;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, "", false, nullptr, nullptr, false, "Download & load"},
      {false, std::nullopt, "fetch <i>failed</i>", true, nullptr, nullptr, true, "Open chat"},
      {false, std::pair<std::uint8_t, std::string>{40, "Downloading… 16384 bytes"}, "", false,
       "Downloading… 16384 bytes", "width: 40%", false, "Download & load"},
      {true, std::nullopt, "fetch failed", true, "Preparing the model…", nullptr, false, "Working…"},
      {true, std::pair<std::uint8_t, std::string>{250, "Verifying"}, "x", false, "Verifying", "width: 100%", false,
       "Working…"},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<Log>();
    Page page(env_with([log, c](int) {
      AiLoadDialogProps p = dialog_props(log);
      p.busy = c.busy;
      p.progress = c.progress;
      p.error = c.error;
      p.selected_loaded = c.selected_loaded;
      return component(AiLoadDialog, std::move(p));
    }));
    auto& app = page.app();
    const std::string html = page.html();
    EXPECT_EQ(app.text("//h2"), "Start local AI");
    EXPECT_EQ(app.text(kPanelPrimary), c.label);
    EXPECT_EQ(html.find("Loading model") != std::string::npos, c.status != nullptr) << c.label;
    if (c.status) {
      EXPECT_NE(html.find(c.status), std::string::npos);
    }
    if (c.width) {
      EXPECT_NE(html.find(c.width), std::string::npos);
    }
    EXPECT_EQ(app.find("//p[@class='text-sm text-red-700 dark:text-red-300']").size(), c.error_shown ? 1u : 0u);
    EXPECT_TRUE(app.find("//i").empty());
    EXPECT_EQ(html.find("Compute: "), std::string::npos);
  }
}

// While busy nothing changes the dialog or starts again; when the host can
// stop the work, Cancel stops it and the close button puts the dialog away.
TEST(AiLoadDialog, WhileBusyCancelStopsTheWorkAndCloseOnlyPutsTheDialogAway) {
  struct Case {
    bool busy, can_cancel;
    Log want;
  };
  for (const Case& c : {Case{true, true, {"close", "cancel"}}, Case{true, false, {}},
                        Case{false, true, {"close", "close", "select:small", "choose", "start"}},
                        Case{false, false, {"close", "close", "select:small", "choose", "start"}}}) {
    auto log = std::make_shared<Log>();
    Page page(env_with([log, c](int) {
      AiLoadDialogProps p = dialog_props(log);
      p.busy = c.busy;
      p.compute = "CPU";
      if (c.can_cancel) p.on_cancel = Callback<void()>([log] { log->push_back("cancel"); });
      p.on_choose_file = Callback<void()>([log] { log->push_back("choose"); });
      return component(AiLoadDialog, std::move(p));
    }));
    auto& app = page.app();
    EXPECT_NE(page.html().find("Compute: CPU"), std::string::npos);
    app.click("//button[@title='Close']");
    app.click("//footer//button[1]");
    app.dispatch("//select", "change", ui_runtime::testing::form_value("small"));
    app.click("//button[text()='Choose a model file…']");
    app.click(kPanelPrimary);
    EXPECT_EQ(*log, c.want) << c.busy << c.can_cancel;
  }
}

// The primary button says what it will do, and the dialog says which check
// the files get before anything is fetched or loaded.
TEST(AiLoadDialog, SaysWhatItWillDoAndWhichCheckIsMade) {
  struct Case {
    bool cached, loaded;
    std::optional<std::pair<std::string, std::string>> chosen;
    const char* label;
    const char* shown;
  };
  const std::pair<std::string, std::string> file{"/home/me/m.gguf", "Not verified: no digest is known for this model."};
  for (const Case& c : {Case{false, false, std::nullopt, "Download & load", "Checked against the catalog's SHA-256 digest."},
                        Case{true, false, std::nullopt, "Load", "Checked against the catalog's SHA-256 digest."},
                        Case{true, true, std::nullopt, "Open chat", "Checked against the catalog's SHA-256 digest."},
                        Case{true, false, file, "Load file", "Not verified: no digest is known for this model."}}) {
    auto log = std::make_shared<Log>();
    Page page(env_with([log, c](int) {
      AiLoadDialogProps p = dialog_props(log);
      p.selected_cached = c.cached;
      p.selected_loaded = c.loaded;
      p.check = "Checked against the catalog's SHA-256 digest.";
      p.chosen_file = c.chosen;
      return component(AiLoadDialog, std::move(p));
    }));
    auto& app = page.app();
    const std::string html = page.html();
    EXPECT_EQ(app.text(kPanelPrimary), c.label);
    EXPECT_NE(html.find(c.shown), std::string::npos) << c.label;
    EXPECT_EQ(html.find("Model file: /home/me/m.gguf") != std::string::npos, c.chosen.has_value()) << c.label;
    EXPECT_EQ(html.find("browser"), std::string::npos);
  }
}

TEST(AiLoadDialog, MarksOnlyTheSelectedModel) {
  auto log = std::make_shared<Log>();
  Page page(env_with([log](int step) {
    AiLoadDialogProps p = dialog_props(log);
    p.selected = step == 0 ? "small" : "none";
    return component(AiLoadDialog, std::move(p));
  }));
  auto& app = page.app();
  page.html();
  ASSERT_EQ(app.find("//option").size(), 2u);
  EXPECT_EQ(app.text("//option[1]"), "Tiny <b>model</b>");
  EXPECT_EQ(app.dom().property(app.find_one("//option[2]"), "selected").value_or(""), "true");
  page.env().step.set(1);
  page.settle();
  for (const char* o : {"//option[1]", "//option[2]"}) {
    EXPECT_NE(app.dom().property(app.find_one(o), "selected").value_or("false"), "true");
  }
}

TEST(AiModelManagePanel, OffersEachCacheStatesButtons) {
  struct Case {
    AiModelCacheState state;
    bool with_load;
    bool load, clear;
  };
  const std::vector<Case> cases = {
      {AiModelCacheState::NotCached, true, true, false}, {AiModelCacheState::Cached, true, true, true},
      {AiModelCacheState::Loaded, true, false, true},    {AiModelCacheState::NotCached, false, false, false},
      {AiModelCacheState::Cached, false, false, true},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<Log>();
    Page page(env_with([log, c](int) {
      AiModelManagePanelProps p;
      p.rows = {{"m1", "Model <b>one</b>", "12 MB", c.state}};
      p.on_clear = Callback<void(std::string)>([log](std::string id) { log->push_back("clear:" + id); });
      if (c.with_load) p.on_load = Callback<void(std::string)>([log](std::string id) { log->push_back("load:" + id); });
      return component(AiModelManagePanel, std::move(p));
    }));
    auto& app = page.app();
    page.html();
    EXPECT_EQ(app.text("//div[@class='flex flex-col gap-4']/p[1]"), "No model loaded.");
    EXPECT_EQ(app.text("//li/div[1]/p[2]"), std::string("12 MB · ") + cache_state_text(c.state));
    EXPECT_TRUE(app.find("//b").empty());
    EXPECT_EQ(app.find("//button[text()='Load']").size(), c.load ? 1u : 0u);
    EXPECT_EQ(app.find("//button[text()='Clear']").size(), c.clear ? 1u : 0u);
    if (c.load) app.click("//button[text()='Load']");
    if (c.clear) app.click("//button[text()='Clear']");
    Log expected;
    if (c.load) expected.push_back("load:m1");
    if (c.clear) expected.push_back("clear:m1");
    EXPECT_EQ(*log, expected);
  }
}

TEST(AiModelManagePanel, ClearsOnlyAfterConfirmation) {
  auto log = std::make_shared<Log>();
  auto confirm = std::make_shared<std::optional<std::string>>();
  Page page(env_with([log, confirm](int) {
    AiModelManagePanelProps p;
    p.loaded = "Tiny";
    p.storage = "40 MB";
    p.rows = {{"dup", "First", "1 MB", AiModelCacheState::Cached},
              {"dup", "Second", "2 MB", AiModelCacheState::Loaded},
              {"other", "Other", "3 MB", AiModelCacheState::Cached}};
    p.confirm_clear = *confirm;
    p.on_clear = Callback<void(std::string)>([log](std::string id) { log->push_back("clear:" + id); });
    p.on_confirm_clear = Callback<void(std::string)>([log](std::string id) { log->push_back("confirm:" + id); });
    p.on_cancel_clear = Callback<void()>([log] { log->push_back("cancel"); });
    return component(AiModelManagePanel, std::move(p));
  }));
  auto& app = page.app();
  EXPECT_EQ(app.text("//div[@class='flex flex-col gap-4']/p[1]"), "Loaded: Tiny");
  EXPECT_EQ(app.text("//div[@class='flex flex-col gap-4']/p[2]"), "Storage: 40 MB");
  EXPECT_TRUE(app.find("//h2").empty());
  app.click("(//button[text()='Clear'])[1]");
  EXPECT_EQ(*log, Log{"clear:dup"});
  // The owner opens the confirmation; an id no row has shows nothing.
  *confirm = "missing";
  page.env().step.set(1);
  page.settle();
  EXPECT_TRUE(app.find("//h2").empty());
  *confirm = "dup";
  page.env().step.set(2);
  page.settle();
  EXPECT_EQ(app.text("//h2"), "Clear model?");
  EXPECT_NE(page.html().find("Remove First from this computer"), std::string::npos);
  app.click("//button[text()='Keep']");
  app.click("//button[text()='Clear from cache']");
  app.click("//button[text()='Clear from cache']");
  EXPECT_EQ(*log, (Log{"clear:dup", "cancel", "confirm:dup", "confirm:dup"}));
}
