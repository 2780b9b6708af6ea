// Unsaved work in the whole program on the in-memory page, over a real API
// application: a new document of the apps strip (the word processor, the
// spreadsheet) is edited, then left by the drive's back button, by the side
// rail, and by the window's close; each answer of the question does what it
// says (Cancel keeps the document with its edit, Discard leaves without a
// write, Save writes the edit and then leaves). The drive's opening of
// another file asks the same guard, and a file that does not open never
// asks at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <office/apps.hpp>
#include <office/word/docx.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "drive/page.hpp"
#include "drive/volume.hpp"
#include "drive_fixture.hpp"
#include "gui/app.hpp"
#include "gui/session.hpp"
#include "people_fixture.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {
namespace unsaved_work_tests {

namespace un = office_ui::hosts::unsaved;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

ui_runtime::Task<std::optional<std::string>> no_folder(std::string) { co_return std::nullopt; }

constexpr const char* kQuestion = "//h2[text()='Unsaved changes']";
constexpr const char* kOfficeApp = "//div[contains(@class,'office-app')]";
const std::string kWordCanvas = std::string(kOfficeApp) + "//div[@tabindex='0']";
const std::string kFormulaField = "//div[contains(@style,'--of-formula-bg')]/input[2]";

// The program's root at "/drive" with its session host signed in on the
// user's API; the window is a stand-in whose close the test counts.
struct Program {
  std::shared_ptr<std::optional<gui::Session>> seen = std::make_shared<std::optional<gui::Session>>();
  std::shared_ptr<ui_runtime::MemoryHistory> history = std::make_shared<ui_runtime::MemoryHistory>("/drive");
  std::shared_ptr<webview_host::DesktopService> window = std::make_shared<webview_host::DesktopService>();
  std::shared_ptr<int> closes = std::make_shared<int>(0);
  std::unique_ptr<TestApp> app;

  explicit Program(const testing::DriveUser& user) {
    window->close = [closes = closes] { ++*closes; };
    app = std::make_unique<TestApp>(gui::App, gui::AppProps{});
    app->provide_root_context(std::shared_ptr<ui_runtime::History>(history));
    app->provide_root_context(window);
    app->provide_root_context(gui::HostSeams{no_folder, seen});
    app->start();
    app->settle();
    gui::Session& s = **seen;
    s.client.api.set(user.api);
    s.client.password.set(user.password);
    s.client.workdir.set(user.workdir.string());
    s.host.start_view.set(false);
    s.dialogs.session_active.set(true);
    s.snapshot_loaded.set(true);
    app->settle();
  }
  bool shows(const std::string& xpath) { return !app->find(xpath).empty(); }
  bool has_text(const std::string& text) { return app->html().find(text) != std::string::npos; }
  // Runs the page in 16 ms steps of its clock until `done` holds, while
  // the workers and the API thread write (a second or so); the minute is a
  // hang guard only.
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      app->settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      app->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string open_name() { return app->text("//main//div[button[.='\u2190 Drive']]/span[@class='font-semibold']"); }
};

struct App {
  const char* tile;  // the apps strip's card
  std::function<void(TestApp&)> edit;
  std::string edited;  // what the page shows only after the edit
  // Whether the saved file holds the edit.
  std::function<bool(const std::string& name, const std::vector<std::uint8_t>&)> holds_edit;
};

std::vector<App> apps() {
  return {
      {"Word", [](TestApp& app) { app.dispatch(kWordCanvas, "keydown", ui_runtime::testing::key("Z")); },
       // Typed where the caret starts, before the blank document's own text.
       "white-space: pre-wrap; \">Z",
       [](const std::string&, const std::vector<std::uint8_t>& bytes) {
         auto doc = office::docx::import_docx(bytes);
         if (!doc) return false;
         for (std::size_t i = 0; i < doc->paragraphs.size(); ++i) {
           if (doc->paragraphs[i].plain_text().find('Z') != std::string::npos) return true;
         }
         return false;
       }},
      {"Spreadsheet",
       [](TestApp& app) {
         app.input(kFormulaField, "4242");
         app.dispatch(kFormulaField, "keydown", ui_runtime::testing::key("Enter"));
       },
       ">4242<",
       [](const std::string& name, const std::vector<std::uint8_t>& bytes) {
         auto opened = office::apps::AppRegistry::builtin().open(name, bytes);
         if (!opened || opened->document.value.index() != 1) return false;
         return std::get<1>(opened->document.value).display_value(1, 1) == "4242";
       }},
  };
}

enum class Way { Back, Rail, Close };
enum class Answer { Cancel, Discard, Save };

class UnsavedWork : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::temp_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
    user_ = testing::start_user(root_, "me");
  }
  void TearDown() override { testing::finish(user_, root_); }
  // The session host reads the saved connection: this test's own home.
  people_test::HermeticHome home_;
  std::filesystem::path root_;
  testing::DriveUser user_;
  std::shared_ptr<DriveVolume> volume() {
    return register_drive(DriveScope::personal(), user_.password, user_.workdir.string(), "sync", user_.api, false);
  }

  // A new document of the app, edited, then the way out and the answer.
  void run(const App& a, Way way, Answer answer) {
    SCOPED_TRACE(std::string(a.tile) + " way " + std::to_string(static_cast<int>(way)) + " answer " +
                 std::to_string(static_cast<int>(answer)));
    Program p(user_);
    ASSERT_TRUE(p.until([&] { return p.shows("//button[.//span[text()='" + std::string(a.tile) + "']]"); }));
    p.app->click("//button[.//span[text()='" + std::string(a.tile) + "']]");
    ASSERT_TRUE(p.until([&] { return p.shows(kOfficeApp); })) << "the new document did not open";
    const std::string name = p.open_name();
    const std::string path = "Documents/" + name;
    const auto blank = volume()->read(path);
    ASSERT_TRUE(blank.has_value());
    a.edit(*p.app);
    ASSERT_TRUE(p.has_text(a.edited));
    ASSERT_FALSE(p.shows(kQuestion));

    switch (way) {
      case Way::Back: p.app->click("//button[.='\u2190 Drive']"); break;
      case Way::Rail: p.app->click("//nav[1]//a[@title='Chats']"); break;
      case Way::Close:
        ASSERT_TRUE(p.window->may_close) << "the session host did not take the window's close";
        EXPECT_FALSE(p.window->may_close()) << "the window would close over unsaved work";
        break;
    }
    p.app->settle();
    ASSERT_TRUE(p.shows(kQuestion));
    EXPECT_TRUE(p.has_text("<p>\u201C" + name + "\u201D has changes that are not saved.</p>"));
    EXPECT_EQ(p.history->current_route(), "/drive");
    EXPECT_EQ(*p.closes, 0);

    const char* button = answer == Answer::Cancel ? "Cancel" : answer == Answer::Discard ? "Discard" : "Save";
    p.app->click(std::string("//button[.='") + button + "']");
    auto left = [&] {
      switch (way) {
        case Way::Back: return !p.shows(kOfficeApp) && p.shows("//p[text()='Apps']");
        case Way::Rail: return p.history->current_route() == "/chats/";
        case Way::Close: return *p.closes == 1;
      }
      return false;
    };
    if (answer == Answer::Cancel) {
      EXPECT_FALSE(p.shows(kQuestion));
      EXPECT_FALSE(left());
      EXPECT_EQ(p.history->current_route(), "/drive");
      EXPECT_TRUE(p.shows(kOfficeApp));
      EXPECT_TRUE(p.has_text(a.edited)) << "Cancel lost the edit";
      EXPECT_EQ(volume()->read(path).value(), *blank);
      return;
    }
    ASSERT_TRUE(p.until(left)) << "the way out did not happen";
    EXPECT_FALSE(p.shows(kQuestion));
    const auto on_disk = volume()->read(path);
    ASSERT_TRUE(on_disk.has_value());
    if (answer == Answer::Discard) {
      EXPECT_EQ(*on_disk, *blank) << "Discard wrote the document";
    } else {
      EXPECT_TRUE(a.holds_edit(name, *on_disk)) << "Save left before the edit was written";
    }
  }
};

TEST_F(UnsavedWork, EveryWayOutAsksAndEachAnswerDoesWhatItSays) {
  for (const App& a : apps()) {
    for (const Way way : {Way::Back, Way::Rail, Way::Close}) {
      for (const Answer answer : {Answer::Cancel, Answer::Discard, Answer::Save}) run(a, way, answer);
    }
  }
}

TEST_F(UnsavedWork, ACleanDocumentLeavesAtOnce) {
  Program p(user_);
  ASSERT_TRUE(p.until([&] { return p.shows("//button[.//span[text()='Word']]"); }));
  p.app->click("//button[.//span[text()='Word']]");
  ASSERT_TRUE(p.until([&] { return p.shows(kOfficeApp); }));
  EXPECT_TRUE(p.window->may_close());
  p.app->click("//nav[1]//a[@title='Chats']");
  EXPECT_EQ(p.history->current_route(), "/chats/");
  EXPECT_FALSE(p.shows(kQuestion));
}

// --- Opening another file over an open one, on the drive's own signals.

struct HarnessState {
  std::optional<PageSignals> s;
  std::optional<un::LeaveGuard> guard;
  std::optional<ui_runtime::Signal<bool>> dirty;
  std::function<void(const PageSignals&)> act;
  int saves = 0;
};
struct HarnessProps {
  std::shared_ptr<HarnessState> st;
  friend bool operator==(const HarnessProps& a, const HarnessProps& b) { return a.st == b.st; }
};
// The page's signals under a guard, with the open document's host standing
// in as a registered work whose save marks it clean.
Element Harness(const HarnessProps& p) {
  auto st = p.st;
  const un::LeaveGuard guard = ui_runtime::provide_context(ui_runtime::use_hook([] { return un::LeaveGuard::create(); }));
  const auto dirty = ui_runtime::use_signal(false);
  ui_runtime::use_hook([guard, dirty, st] {
    return guard.add("first.txt", dirty, [dirty, st] {
      ++st->saves;
      dirty.set(false);
      return true;
    });
  });
  PageSignals s{ui_runtime::use_signal(std::optional<std::string>{}),
                ui_runtime::use_signal(false),
                ui_runtime::use_signal(std::uint64_t{0}),
                ui_runtime::use_signal(std::uint64_t{0}),
                ui_runtime::use_signal(std::optional<OpenedFile>{}),
                ui_runtime::use_signal(std::optional<PuterAppId>{}),
                ui_runtime::use_signal(false),
                ui_runtime::use_signal(std::optional<Files>{}),
                ui_runtime::use_signal(std::uint64_t{0}),
                ui_runtime::use_signal(std::vector<std::pair<std::string, std::uint64_t>>{}),
                ui_runtime::use_signal(std::vector<quarn_client::drive::FileConflict>{}),
                {},
                guard};
  st->s = s;
  st->guard = guard;
  st->dirty = dirty;
  return h("div")
      .child(h("button").id("go").on("click", [st](ui_runtime::Event&) { st->act(*st->s); }))
      .child(ui_runtime::component(un::UnsavedDialog, un::UnsavedDialogProps{guard}));
}

OpenFileRequest request_for(std::string path, std::string text) {
  OpenFileRequest r;
  r.name = path;
  r.path = std::move(path);
  r.bytes = support::to_bytes(text);
  return r;
}

TEST(OpenAnotherFile, AnUnsavedDocumentAsksBeforeAnotherFileTakesItsPlace) {
  for (const char* answer : {"Cancel", "Discard", "Save"}) {
    SCOPED_TRACE(answer);
    auto st = std::make_shared<HarnessState>();
    TestApp app(Harness, HarnessProps{st});
    app.start();
    auto open = [&](std::string path) {
      st->act = [path](const PageSignals& s) { open_prepared(request_for(path, "text"), false, s); };
      app.click("//button[@id='go']");
    };
    auto shown = [&] { return st->s->opened.peek() ? st->s->opened.peek()->path : std::string(); };
    open("first.txt");
    ASSERT_EQ(shown(), "first.txt") << "nothing unsaved: the file opens at once";
    st->dirty->set(true);
    app.settle();
    // A file no app opens never asks: the open document stays, unasked.
    open("second.zzz");
    EXPECT_TRUE(app.find(kQuestion).empty());
    EXPECT_EQ(shown(), "first.txt");
    open("second.txt");
    ASSERT_FALSE(app.find(kQuestion).empty());
    EXPECT_EQ(shown(), "first.txt");
    app.click(std::string("//button[.='") + answer + "']");
    EXPECT_TRUE(app.find(kQuestion).empty());
    EXPECT_EQ(shown(), std::string(answer) == "Cancel" ? "first.txt" : "second.txt");
    EXPECT_EQ(st->saves, std::string(answer) == "Save" ? 1 : 0);
  }
}

}  // namespace unsaved_work_tests
}  // namespace quarn_app::drive
