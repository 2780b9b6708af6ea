// The way-out guard with real hosts in the in-memory DOM: a shell that
// writes what a host's save hands it provides the guard, mounts the host and
// leaves through the guard. For the word processor and the spreadsheet
// (and, for the registration, the slides and the notes):
// Cancel keeps the document open with its edits, Discard leaves without a
// write, Save writes through the host's own save and then leaves, a clean
// document leaves at once; a write that fails keeps the document and says
// why, a write still under way (of Save or of the host's own save) keeps it
// until it ends, and a save the host refuses closes the question without
// leaving.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/apps.hpp"
#include "office/blank.hpp"
#include "office/notes/io.hpp"
#include "office/notes/seed.hpp"
#include "office/word/docx.hpp"
#include "office_ui/hosts/mount.hpp"
#include "office_ui/hosts/unsaved.hpp"

namespace hs = office_ui::hosts;
namespace un = office_ui::hosts::unsaved;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::testing::TestApp;

namespace unsaved_test {
namespace {

enum class Writes { Ok, Fail, Hold };

struct ShellState {
  hs::PreparedOpen prepared;
  std::string name;
  Writes mode = Writes::Ok;
  std::optional<un::LeaveGuard> guard;
  un::LeaveGuard::WriteTicket held;
  std::vector<std::vector<std::uint8_t>> written;
  int left = 0;
};
struct ShellProps {
  std::shared_ptr<ShellState> st;
  friend bool operator==(const ShellProps&, const ShellProps&) = default;
};

// The drive's part: it writes what a save hands on (at once, failing, or
// later), and its one way out unmounts the host.
Element Shell(const ShellProps& p) {
  const auto st = p.st;
  const un::LeaveGuard guard = ui_runtime::provide_context(ui_runtime::use_hook([] { return un::LeaveGuard::create(); }));
  const auto shown = ui_runtime::use_signal(true);
  st->guard = guard;
  const ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save([st, guard](std::vector<std::uint8_t> bytes) {
    const auto ticket = guard.write_started();
    if (st->mode == Writes::Fail) {
      guard.write_finished(ticket, "the disk is full");
      return;
    }
    st->written.push_back(std::move(bytes));
    if (st->mode == Writes::Ok) guard.write_finished(ticket, std::nullopt);
    else st->held = ticket;
  });
  Element root = h("div");
  root.attr("id", "shell").child(h("button").attr("id", "leave").on("click", [st, guard, shown](ui_runtime::Event&) {
    guard.leave([st, shown] {
      ++st->left;
      shown.set(false);
    });
  }));
  if (shown.read()) {
    root.child(ui_runtime::component(
        hs::MountPreparedApp,
        hs::MountPreparedAppProps{st->prepared, st->name, on_save, ui_runtime::Callback<void(bool)>([](bool) {}), false}));
  }
  root.child(ui_runtime::component(un::UnsavedDialog, un::UnsavedDialogProps{guard}));
  return root;
}

hs::PreparedOpen prepared(std::string_view name, const std::vector<std::uint8_t>& content) {
  auto opened = office::apps::AppRegistry::builtin().open(name, content);
  EXPECT_TRUE(opened) << name;
  if (!opened) return {};
  auto p = hs::PreparedOpen::from_open(name, content, std::move(opened->document), std::nullopt);
  EXPECT_TRUE(p) << name;
  return p ? std::move(*p) : hs::PreparedOpen{};
}

std::vector<std::uint8_t> docx_with(std::string text) {
  office::model::Paragraph p;
  p.runs.push_back(office::model::Run::plain(std::move(text)));
  std::vector<office::model::Paragraph> paragraphs;
  paragraphs.push_back(std::move(p));
  return *office::docx::export_docx(office::model::Document::from_paragraphs(std::move(paragraphs)), "");
}
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

constexpr const char* kLeave = "//button[@id='leave']";
constexpr const char* kHostSurface = "//div[@tabindex='0']";
constexpr const char* kQuestion = "//*[text()='Unsaved changes']";
constexpr const char* kUnsavedBadge = "//span[text()='Unsaved']";
const std::string kFormulaField = "//div[contains(@style,'--of-formula-bg')]/input[2]";

ui_runtime::KeyboardData typed(std::string key) { return ui_runtime::testing::key(std::move(key)); }

// One app: how it opens, how the test edits it, and what the edit shows.
struct AppCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::function<void(TestApp&)> edit;
  std::string edited_text;  // a text the page shows only after the edit
};

std::vector<AppCase> app_cases() {
  return {
      {"brief.docx", docx_with("alpha"), [](TestApp& app) { app.dispatch(kHostSurface, "keydown", typed("Z")); },
       "Zalpha"},
      {"table.csv", bytes_of("a,b\n1,2\n"),
       [](TestApp& app) {
         app.input(kFormulaField, "4242");
         app.dispatch(kFormulaField, "keydown", typed("Enter"));
       },
       "4242"},
  };
}

struct Mounted {
  std::shared_ptr<ShellState> st = std::make_shared<ShellState>();
  std::unique_ptr<TestApp> app;
  Mounted(const AppCase& c, Writes mode = Writes::Ok, std::optional<hs::PreparedOpen> as_is = std::nullopt) {
    st->prepared = as_is ? std::move(*as_is) : prepared(c.name, c.bytes);
    st->name = c.name;
    st->mode = mode;
    app = std::make_unique<TestApp>(Shell, ShellProps{st});
    app->start();
  }
  bool asking() { return !app->find(kQuestion).empty(); }
  bool mounted() { return !app->find(kHostSurface).empty(); }
  bool shows(const std::string& text) { return app->html().find(text) != std::string::npos; }
};

}  // namespace

TEST(LeaveGuard, EachAnswerDoesWhatItSaysForTheWordProcessorAndTheSpreadsheet) {
  for (const AppCase& c : app_cases()) {
    SCOPED_TRACE(c.name);
    // Clean: the way out runs at once, nothing asked.
    {
      Mounted m(c);
      m.app->click(kLeave);
      EXPECT_EQ(m.st->left, 1);
      EXPECT_FALSE(m.asking());
    }
    // Cancel: nothing changes, the edit stays, and the question comes again.
    {
      Mounted m(c);
      c.edit(*m.app);
      ASSERT_TRUE(m.shows(c.edited_text));
      ASSERT_FALSE(m.app->find(kUnsavedBadge).empty());
      m.app->click(kLeave);
      ASSERT_TRUE(m.asking());
      EXPECT_TRUE(m.shows(std::string("\u201C") + c.name + "\u201D has changes that are not saved."));
      EXPECT_EQ(m.st->left, 0);
      m.app->click("//button[.='Cancel']");
      EXPECT_FALSE(m.asking());
      EXPECT_EQ(m.st->left, 0);
      EXPECT_TRUE(m.mounted());
      EXPECT_TRUE(m.shows(c.edited_text));
      EXPECT_FALSE(m.app->find(kUnsavedBadge).empty());
      EXPECT_TRUE(m.st->written.empty());
      m.app->click(kLeave);
      EXPECT_TRUE(m.asking());
    }
    // Discard: leaves, nothing written.
    {
      Mounted m(c);
      c.edit(*m.app);
      m.app->click(kLeave);
      m.app->click("//button[.='Discard']");
      EXPECT_EQ(m.st->left, 1);
      EXPECT_FALSE(m.asking());
      EXPECT_FALSE(m.mounted());
      EXPECT_TRUE(m.st->written.empty());
    }
    // Save: the host's own save writes the edit, then the way out runs.
    {
      Mounted m(c);
      c.edit(*m.app);
      m.app->click(kLeave);
      m.app->click("//button[.='Save']");
      ASSERT_EQ(m.st->written.size(), 1u);
      EXPECT_EQ(m.st->left, 1);
      EXPECT_FALSE(m.asking());
      auto reopened = office::apps::AppRegistry::builtin().open(c.name, m.st->written[0]);
      ASSERT_TRUE(reopened);
      auto again = hs::PreparedOpen::from_open(c.name, m.st->written[0], std::move(reopened->document), std::nullopt);
      ASSERT_TRUE(again);
      Mounted check(AppCase{c.name, m.st->written[0], {}, {}});
      EXPECT_TRUE(check.shows(c.edited_text)) << "the saved file holds the edit";
    }
  }
}

TEST(LeaveGuard, TheSlidesAndTheNotesAskThroughTheSameGuard) {
  // A shape inserted into a deck: Save writes it and leaves.
  {
    Mounted m(AppCase{"deck.pptx", *office::blank::blank_file_bytes("slides"), {}, {}});
    m.app->click("//button[text()='Insert']");
    m.app->click("//button[@title='Rectangle']");
    m.app->click(kLeave);
    ASSERT_TRUE(m.asking());
    m.app->click("//button[.='Save']");
    EXPECT_EQ(m.st->written.size(), 1u);
    EXPECT_EQ(m.st->left, 1);
  }
  // Keys typed into a note's block: Cancel keeps them, Discard leaves.
  {
    Mounted m(AppCase{"notes.note", *office::notes::io::export_note(office::notes::seed::seed_workspace()), {}, {}});
    m.app->click("//div[contains(@class,'np-body')]/div[1]");
    m.app->dispatch("//div[contains(@class,'np-canvas-wrap')]", "keydown", typed("q"));
    m.app->click(kLeave);
    ASSERT_TRUE(m.asking());
    m.app->click("//button[.='Cancel']");
    EXPECT_EQ(m.st->left, 0);
    EXPECT_FALSE(m.app->find(kUnsavedBadge).empty());
    m.app->click(kLeave);
    m.app->click("//button[.='Discard']");
    EXPECT_EQ(m.st->left, 1);
    EXPECT_TRUE(m.st->written.empty());
  }
}

TEST(LeaveGuard, AFailedWriteKeepsTheDocumentAndAWriteUnderWayHoldsTheWayOut) {
  const AppCase word = app_cases()[0];
  // The write fails: the reason shows with the three answers, nothing
  // leaves; the document counts as unsaved though its host handed it on.
  Mounted m(word, Writes::Fail);
  word.edit(*m.app);
  m.app->click(kLeave);
  m.app->click("//button[.='Save']");
  EXPECT_TRUE(m.asking());
  EXPECT_TRUE(m.shows("Not saved: the disk is full"));
  EXPECT_EQ(m.st->left, 0);
  EXPECT_TRUE(m.mounted());
  m.app->click("//button[.='Cancel']");
  EXPECT_FALSE(m.asking());
  EXPECT_TRUE(m.st->guard->unsaved());
  m.app->click(kLeave);
  ASSERT_TRUE(m.asking());
  EXPECT_FALSE(m.shows("Not saved:")) << "a new question starts without the old reason";
  // Saving again writes the document again, this time for good.
  m.st->mode = Writes::Ok;
  m.app->click("//button[.='Save']");
  EXPECT_EQ(m.st->written.size(), 1u);
  EXPECT_EQ(m.st->left, 1);

  // A write that has not ended yet: the question says so and the way out
  // waits for it.
  Mounted slow(word, Writes::Hold);
  word.edit(*slow.app);
  slow.app->click(kLeave);
  slow.app->click("//button[.='Save']");
  EXPECT_TRUE(slow.shows("Saving\u2026"));
  EXPECT_EQ(slow.st->left, 0);
  slow.st->guard->write_finished(slow.st->held, std::nullopt);
  slow.app->settle();
  EXPECT_EQ(slow.st->left, 1);
  EXPECT_FALSE(slow.asking());
  // The host's own Save, its write still under way, and then a way out:
  // nothing is unsaved, yet it waits for the write (a closed window would
  // end the program before it), saying so.
  Mounted saved(word, Writes::Hold);
  word.edit(*saved.app);
  saved.app->click("//button[@title='Save']");
  ASSERT_EQ(saved.st->written.size(), 1u);
  EXPECT_FALSE(saved.st->guard->unsaved());
  EXPECT_TRUE(saved.st->guard->must_wait());
  saved.app->click(kLeave);
  EXPECT_TRUE(saved.asking());
  EXPECT_TRUE(saved.shows("Saving\u2026"));
  EXPECT_EQ(saved.st->left, 0);
  saved.st->guard->write_finished(saved.st->held, std::nullopt);
  saved.app->settle();
  EXPECT_EQ(saved.st->left, 1);
  EXPECT_FALSE(saved.st->guard->must_wait());
}

TEST(LeaveGuard, ASaveTheHostRefusesClosesTheQuestionAndStays) {
  // A DOCX that does not open shows the sample, which the host never saves
  // over the file: Save stays, with the host's reason on its status line.
  Mounted m(AppCase{"broken.docx", {}, {}, {}}, Writes::Ok,
            hs::PreparedOpen{hs::DocxPayload{bytes_of("PK\x03\x04 not a package")}});
  m.app->dispatch(kHostSurface, "keydown", typed("Z"));
  m.app->click(kLeave);
  ASSERT_TRUE(m.asking());
  m.app->click("//button[.='Save']");
  EXPECT_FALSE(m.asking());
  EXPECT_EQ(m.st->left, 0);
  EXPECT_TRUE(m.mounted());
  EXPECT_TRUE(m.st->written.empty());
  EXPECT_TRUE(m.shows("Not saved: the file did not open"));
  // The way out asks again, and Discard still leaves.
  m.app->click(kLeave);
  m.app->click("//button[.='Discard']");
  EXPECT_EQ(m.st->left, 1);
}

}  // namespace unsaved_test
