// The text and Markdown host in the in-memory DOM, mounted the way the shell
// mounts it, with the page's editor played by the test: the header, the
// defaults, the sample text, when the text counts as changed, the save
// shortcut and the save's order, read-only documents, the AI panel, the
// dispose at unmount, the text area when the editor cannot start, and texts
// and answers that could break the scripts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <parlora_ui/components/settings.hpp>
#include <ui_runtime/testing.hpp>

#include "editor_page.hpp"
#include "office_ui/hosts/text.hpp"
#include "office_ui/monaco/code_editor.hpp"

namespace mo = office_ui::monaco;
namespace tx = office_ui::hosts::text;
using office_ui_text_test::EditorPage;
using office_ui_text_test::ScriptKind;
using parlora_ui::components::Theme;
using parlora_ui::components::ThemeSignal;
using ui_runtime::Element;
using ui_runtime::Signal;
using ui_runtime::testing::TestApp;
using ui_runtime::testing::TestEvaluation;

namespace {

// What the shell was told, in order.
struct ShellLog {
  std::vector<std::string> events;  // "save:<text>", "dirty:true", "dirty:false"
  std::vector<std::string> saved;
};

// The shell's side: the props it mounts the host with, a theme, and a
// document number that keys the host, so a new number closes the host and
// opens another.
struct ShellState {
  Signal<std::optional<tx::TextMarkdownAppHostProps>> doc;
  Signal<int> generation;
  Signal<Theme> theme;
};
struct ShellProps {
  std::shared_ptr<ShellState> st;
  tx::TextMarkdownAppHostProps initial;
  friend bool operator==(const ShellProps&, const ShellProps&) = default;
};
Element Shell(const ShellProps& p) {
  p.st->theme = ui_runtime::provide_context(ThemeSignal(ui_runtime::use_signal(Theme::Light)));
  p.st->doc = ui_runtime::use_signal_with([&] { return std::optional(p.initial); });
  p.st->generation = ui_runtime::use_signal(0);
  const auto doc = p.st->doc.read();
  if (!doc) return ui_runtime::h("main");
  return ui_runtime::h("main").child(
      ui_runtime::component(tx::TextMarkdownAppHost, *doc).key(std::to_string(p.st->generation.read())));
}

tx::TextMarkdownAppHostProps props_for(const std::shared_ptr<ShellLog>& log, std::optional<std::string> file,
                                       std::optional<std::string> text, bool read_only = false) {
  tx::TextMarkdownAppHostProps p;
  p.initial_text = std::move(text);
  p.file_name = std::move(file);
  p.read_only = read_only;
  std::weak_ptr<ShellLog> w = log;
  p.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([w](std::vector<std::uint8_t> bytes) {
    if (auto l = w.lock()) {
      l->saved.emplace_back(bytes.begin(), bytes.end());
      l->events.push_back("save:" + l->saved.back());
    }
  });
  p.on_dirty = ui_runtime::Callback<void(bool)>([w](bool d) {
    if (auto l = w.lock()) l->events.push_back(d ? "dirty:true" : "dirty:false");
  });
  return p;
}

struct Mounted {
  std::shared_ptr<ShellLog> log = std::make_shared<ShellLog>();
  std::shared_ptr<ShellState> st = std::make_shared<ShellState>();
  std::unique_ptr<TestApp> app;
  std::unique_ptr<EditorPage> page;
  explicit Mounted(std::optional<std::string> file = std::nullopt, std::optional<std::string> text = std::nullopt,
                   bool read_only = false, EditorPage::Asset asset = EditorPage::Asset::Present) {
    app = std::make_unique<TestApp>(Shell, ShellProps{st, props_for(log, std::move(file), std::move(text), read_only)});
    page = std::make_unique<EditorPage>(*app, asset);
    app->settle();
  }
  ~Mounted() {
    page.reset();
  }
  std::vector<std::string> header() {
    std::vector<std::string> out;
    for (auto id : app->find("//main/div/div/div[1]/span")) out.push_back(app->dom().text_content(id));
    return out;
  }
  std::string status() { return app->text("//main/div/div/div[1]/span[last()]"); }
  bool key(std::string k, bool ctrl = false, bool meta = false, bool shift = false) {
    ui_runtime::KeyboardData d;
    d.key = std::move(k);
    d.modifiers.ctrl = ctrl;
    d.modifiers.meta = meta;
    d.modifiers.shift = shift;
    return app->dispatch(kBody, "keydown", d);
  }
  static constexpr const char* kBody = "//div[@tabindex='0']";
};

std::vector<std::string> lines_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    const auto nl = s.find('\n', at);
    out.emplace_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

TEST(TextHost, HeaderTextsClassesAndBadges) {
  struct Case {
    std::optional<std::string> file;
    bool read_only;
    std::vector<std::string> header;
    bool save_button;
  };
  const Case cases[] = {
      {std::nullopt, false, {"Text / Markdown", "notes.md", "markdown", "Ready"}, true},
      {"README.MARKDOWN", true, {"Text / Markdown", "README.MARKDOWN", "markdown", "Read-only", "Opened README.MARKDOWN"},
       false},
      {"notes.txt", false, {"Text / Markdown", "notes.txt", "plaintext", "Opened notes.txt"}, true},
  };
  for (const Case& c : cases) {
    Mounted m(c.file, "text", c.read_only);
    EXPECT_EQ(m.header(), c.header);
    EXPECT_EQ(m.app->find("//button[@title='Save']").size(), c.save_button ? 1u : 0u);
  }
  Mounted m("notes.md", "x");
  TestApp& app = *m.app;
  EXPECT_EQ(app.dom().attribute(app.find_one("//main/div"), "class"), "flex h-full min-h-0");
  EXPECT_EQ(app.dom().attribute(app.find_one("//main/div/div"), "class"),
            "flex h-full min-h-[28rem] min-w-0 flex-1 flex-col overflow-hidden rounded-lg border border-zv-border "
            "dark:border-zv-border-dark");
  EXPECT_EQ(app.dom().attribute(app.find_one("//main/div/div/div[1]"), "class"),
            "flex flex-wrap items-center gap-2 border-b border-zv-border bg-zv-header px-3 py-1.5 "
            "dark:border-zv-border-dark dark:bg-zv-header-dark");
  const std::vector<std::string> span_classes = {
      "text-sm font-semibold", "truncate text-xs text-zv-muted dark:text-zv-muted-dark",
      "text-[10px] uppercase tracking-wide text-zv-muted dark:text-zv-muted-dark",
      "text-xs text-zv-muted dark:text-zv-muted-dark"};
  const auto spans = app.find("//main/div/div/div[1]/span");
  ASSERT_EQ(spans.size(), span_classes.size());
  for (std::size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(app.dom().attribute(spans[i], "class"), span_classes[i]);
  const auto toggle = app.find_one("//button[@title='Show Verore VE']");
  EXPECT_EQ(app.dom().attribute(toggle, "type"), "button");
  EXPECT_EQ(app.dom().attribute(toggle, "class"),
            "inline-flex h-7 w-7 items-center justify-center rounded-md border border-zv-border text-zv-ink "
            "dark:border-zv-border-dark dark:text-zv-ink-dark");
  const auto save = app.find_one("//button[@title='Save']");
  EXPECT_EQ(app.dom().attribute(save, "type"), "button");
  EXPECT_EQ(app.dom().attribute(save, "class"),
            "ml-auto inline-flex h-7 w-7 items-center justify-center rounded-md bg-sky-600 text-white "
            "hover:bg-sky-500");
  // Each button holds its icon drawn 16 px square; the save button is last.
  EXPECT_EQ(app.find("//button[@title='Save']/*[local-name()='svg' and @class='h-4 w-4']").size(), 1u);
  EXPECT_EQ(app.find("//button[@title='Show Verore VE']/*[local-name()='svg' and @class='h-4 w-4']").size(), 1u);
  EXPECT_EQ(app.find("//main/div/div/div[1]/*[last()][@title='Save']").size(), 1u);
  const auto body = app.find_one(Mounted::kBody);
  EXPECT_EQ(app.dom().attribute(body, "class"), "flex min-h-0 flex-1 flex-col p-2");
  // The Unsaved badge, between the read-only place and the status.
  m.key("a");
  EXPECT_EQ(m.header(), (std::vector<std::string>{"Text / Markdown", "notes.md", "markdown", "Unsaved", "Editing\u2026"}));
  EXPECT_EQ(app.dom().attribute(app.find_one("//span[text()='Unsaved']"), "class"),
            "text-[10px] font-semibold uppercase text-amber-600");
  Mounted r("r.md", "x", true);
  EXPECT_EQ(r.app->dom().attribute(r.app->find_one("//span[text()='Read-only']"), "class"),
            "text-[10px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark");
}

TEST(TextHost, DefaultsNameTheEditorAndFillIt) {
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> editor_id;
    std::string want_id;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "office-text-md-story"},
      {"a.md", std::nullopt, "office-text-md-files"},
      {"a.md", "my-editor", "my-editor"},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<ShellLog>();
    auto st = std::make_shared<ShellState>();
    auto props = props_for(log, c.file, "body");
    props.editor_id = c.editor_id;
    TestApp app(Shell, ShellProps{st, props});
    EditorPage page(app);
    app.settle();
    EXPECT_EQ(app.find(Mounted::kBody + std::string("/div[@id='") + c.want_id + "']").size(), 1u) << c.want_id;
    const auto mounts = page.calls_of(ScriptKind::Mount);
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].strings, std::vector<std::string>{c.want_id});
    // The editor fills the body, 480 px given, editable, in the light theme.
    EXPECT_EQ(mounts[0].fill, true);
    EXPECT_EQ(mounts[0].height_px, 480u);
    EXPECT_EQ(mounts[0].read_only, false);
    EXPECT_EQ(mounts[0].dark, false);
    const auto sets = page.calls_of(ScriptKind::SetValue);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].strings, (std::vector<std::string>{c.want_id, "body", c.file ? "markdown" : "markdown"}));
  }
  // An empty file is an empty editor, not the sample.
  Mounted empty("empty.txt", "");
  EXPECT_EQ(empty.page->calls_of(ScriptKind::SetValue).at(0).strings,
            (std::vector<std::string>{"office-text-md-files", "", "plaintext"}));
}

TEST(TextHost, TheSampleTextLineByLine) {
  Mounted m;
  const auto sets = m.page->calls_of(ScriptKind::SetValue);
  ASSERT_EQ(sets.size(), 1u);
  const std::string& text = sets[0].strings.at(1);
  EXPECT_EQ(text, tx::sample_text());
  EXPECT_TRUE(text.ends_with("```\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  const std::vector<std::string> want = {
      "# Office notes",
      "",
      "Edit **markdown** and plain text with Monaco.",
      "",
      "- Lists work as source",
      "- Save writes UTF-8 bytes back to the file",
      "- `.docx` still opens in the Word processor",
      "",
      "```cpp",
      "void hello() {",
      "  std::puts(\"hello from a fenced block\");",
      "}",
      "```",
  };
  EXPECT_EQ(lines_of(text), want);
}

TEST(TextHost, AKeyMarksTheTextChangedOncePerCleanPeriod) {
  Mounted m("notes.md", "text");
  EXPECT_EQ(m.status(), "Opened notes.md");
  // An arrow changes nothing in the text and still counts, as do a bare
  // modifier and a chord.
  for (const char* k : {"ArrowLeft", "Shift", "x"}) m.key(k, std::string_view(k) == "x");
  EXPECT_EQ(m.log->events, std::vector<std::string>{"dirty:true"});
  EXPECT_EQ(m.status(), "Editing\u2026");
  EXPECT_EQ(m.app->find("//span[text()='Unsaved']").size(), 1u);
  // Keys other than the save shortcut keep their default action.
  EXPECT_FALSE(m.key("z", true));
  EXPECT_FALSE(m.key("Enter"));
  m.page->type("office-text-md-files", "text!");
  m.key("s", true);
  EXPECT_EQ(m.log->events, (std::vector<std::string>{"dirty:true", "save:text!", "dirty:false"}));
  EXPECT_EQ(m.app->find("//span[text()='Unsaved']").size(), 0u);
  EXPECT_EQ(m.status(), "Saved notes.md");
  // After a save the next key marks it again, once.
  m.key("ArrowDown");
  m.key("ArrowDown");
  EXPECT_EQ(m.log->events, (std::vector<std::string>{"dirty:true", "save:text!", "dirty:false", "dirty:true"}));
}

TEST(TextHost, InputBubblingFromTheEditorCountsAsAKey) {
  // A middle-click paste or the editor's own menu changes the text with no
  // key: the input event the editor's field sends reaches the body.
  Mounted m("notes.md", "text");
  const auto listens = [&m] { return m.app->dom().node(m.app->find_one(Mounted::kBody))->listeners.count("input") == 1; };
  EXPECT_TRUE(listens());
  m.app->dispatch("//div[@id='office-text-md-files']", "input", ui_runtime::testing::form_value("pasted"));
  EXPECT_EQ(m.log->events, std::vector<std::string>{"dirty:true"});
  EXPECT_EQ(m.status(), "Editing\u2026");
  // While the text is unsaved the page sends no input events at all: each
  // would cost a round trip to the host on every key typed.
  EXPECT_FALSE(listens());
  m.key("s", true);
  EXPECT_TRUE(listens());
  m.app->dispatch(Mounted::kBody, "input", ui_runtime::testing::form_value("more"));
  EXPECT_EQ(m.log->events, (std::vector<std::string>{"dirty:true", "save:text", "dirty:false", "dirty:true"}));
  // Read-only: nothing.
  Mounted r("notes.md", "text", true);
  EXPECT_EQ(r.app->dom().node(r.app->find_one(Mounted::kBody))->listeners.count("input"), 0u);
  r.app->dispatch(Mounted::kBody, "input", ui_runtime::testing::form_value("pasted"));
  EXPECT_TRUE(r.log->events.empty());
  EXPECT_EQ(r.status(), "Opened notes.md");
}

TEST(TextHost, CtrlOrMetaSSavesWithOrWithoutShift) {
  struct Case {
    const char* key;
    bool ctrl, meta, shift;
    bool saves;
  };
  const Case cases[] = {
      {"s", true, false, false, true},  {"s", false, true, false, true},  {"S", true, false, true, true},
      {"S", false, true, true, true},   {"s", false, false, false, false}, {"S", false, false, true, false},
      {"d", true, false, false, false},
  };
  for (const Case& c : cases) {
    Mounted m("notes.md", "text");
    // The page waits on the host only for the keys the body claims; each
    // key saving here is one of them (the page's own test reads the claim).
    EXPECT_EQ(m.app->dom().attribute(m.app->find_one(Mounted::kBody), "data-claimed-keys"), "mod+s");
    const bool prevented = m.key(c.key, c.ctrl, c.meta, c.shift);
    EXPECT_EQ(prevented, c.saves) << c.key << c.ctrl << c.meta << c.shift;
    EXPECT_EQ(m.page->calls_of(ScriptKind::Read).size(), c.saves ? 1u : 0u) << c.key << c.ctrl << c.meta;
    EXPECT_EQ(m.log->saved.size(), c.saves ? 1u : 0u);
    if (!c.saves) {
      EXPECT_EQ(m.log->events, std::vector<std::string>{"dirty:true"});
    }
  }
  // The Save button saves too.
  Mounted m("notes.md", "text");
  m.app->click("//button[@title='Save']");
  EXPECT_EQ(m.log->saved, std::vector<std::string>{"text"});
}

TEST(TextHost, ReadOnlySuppressesTheShortcutAndChangesNothing) {
  Mounted m("notes.md", "text", true);
  EXPECT_TRUE(m.key("s", true));
  EXPECT_TRUE(m.key("S", false, true, true));
  EXPECT_FALSE(m.key("ArrowLeft"));
  EXPECT_FALSE(m.key("a"));
  EXPECT_TRUE(m.page->calls_of(ScriptKind::Read).empty());
  EXPECT_TRUE(m.log->events.empty());
  EXPECT_EQ(m.status(), "Opened notes.md");
  EXPECT_EQ(m.app->find("//span[text()='Unsaved']").size(), 0u);
  EXPECT_EQ(m.page->calls_of(ScriptKind::Mount).at(0).read_only, true);
  // In the text area too.
  Mounted f("notes.md", "text", true, EditorPage::Asset::Failing);
  ASSERT_EQ(f.app->find("//textarea[@readonly]").size(), 1u);
  f.app->input("//textarea", "changed");
  f.key("s", true);
  EXPECT_TRUE(f.log->events.empty());
  EXPECT_EQ(f.status(), "Opened notes.md");
  EXPECT_EQ(f.app->dom().property(f.app->find_one("//textarea"), "value"), "text");
}

TEST(TextHost, TheSaveTakesTheEditorsTextThenTellsTheShellInOrder) {
  Mounted m(std::nullopt, "at open");
  m.key("a");
  m.page->hold_reads(true);
  m.key("s", true);
  auto reads = m.page->calls_of(ScriptKind::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].strings, std::vector<std::string>{"office-text-md-story"});
  // Nothing shows until the editor answers; the host stays live.
  EXPECT_EQ(m.log->events, std::vector<std::string>{"dirty:true"});
  EXPECT_EQ(m.status(), "Editing\u2026");
  m.app->click("//button[@title='Show Verore VE']");
  EXPECT_EQ(m.app->find("//aside").size(), 1u);
  const auto read_eval = m.app->document().evaluations().back();
  ASSERT_NE(read_eval->script().find("getValue"), std::string::npos);
  const std::size_t sets_before = m.page->calls_of(ScriptKind::SetValue).size();
  read_eval->send_to_host(support::Json("typed \u00e9 \u65e5\u672c\n"));
  m.app->settle();
  EXPECT_EQ(m.log->events,
            (std::vector<std::string>{"dirty:true", "save:typed \u00e9 \u65e5\u672c\n", "dirty:false"}));
  EXPECT_EQ(m.status(), "Saved notes.md");
  EXPECT_EQ(m.app->find("//span[text()='Unsaved']").size(), 0u);
  // The content is now the saved text: the editor's next attempt carries it.
  const auto sets = m.page->calls_of(ScriptKind::SetValue);
  ASSERT_EQ(sets.size(), sets_before + 1);
  EXPECT_EQ(sets.back().strings.at(1), "typed \u00e9 \u65e5\u672c\n");
}

TEST(TextHost, TwoQuickSavesEachAskAndEachStore) {
  Mounted m("notes.md", "text");
  m.page->hold_reads(true);
  m.key("s", true);
  m.key("s", true);
  std::vector<std::shared_ptr<TestEvaluation>> reads;
  for (const auto& e : m.app->document().evaluations()) {
    if (e->script().find("getValue") != std::string::npos) reads.push_back(e);
  }
  ASSERT_EQ(reads.size(), 2u);
  reads[1]->send_to_host(support::Json("second"));
  m.app->settle();
  reads[0]->send_to_host(support::Json(7));  // not a string: the content as it was
  m.app->settle();
  EXPECT_EQ(m.log->saved, (std::vector<std::string>{"second", "text"}));
  EXPECT_EQ(m.log->events, (std::vector<std::string>{"save:second", "dirty:false", "save:text", "dirty:false"}));
  EXPECT_EQ(m.status(), "Saved notes.md");
}

TEST(TextHost, UnmountDisposesTheFirstEditorIdAndAnotherFileOpensAtOnce) {
  Mounted m("one.md", "first file");
  m.st->doc.with_mut([](auto& d) { d->editor_id = "renamed"; });
  m.app->settle();
  EXPECT_EQ(m.page->calls_of(ScriptKind::Mount).back().strings, std::vector<std::string>{"renamed"});
  EXPECT_TRUE(m.page->calls_of(ScriptKind::Dispose).empty());
  // The shell closes it and opens another file in its place.
  m.st->doc.set(props_for(m.log, "two.md", "second file"));
  m.st->generation.set(1);
  m.app->settle();
  const auto disposes = m.page->calls_of(ScriptKind::Dispose);
  ASSERT_EQ(disposes.size(), 1u);
  EXPECT_EQ(disposes[0].strings, std::vector<std::string>{"office-text-md-files"});
  EXPECT_EQ(m.page->calls_of(ScriptKind::SetValue).back().strings.at(1), "second file");
  EXPECT_EQ(m.header().at(1), "two.md");
  // Closed for good: the dispose still goes, from a task of the tree.
  m.st->doc.set(std::nullopt);
  m.app->settle();
  EXPECT_EQ(m.page->calls_of(ScriptKind::Dispose).size(), 2u);
}

TEST(TextHost, TheAiToggleAndThePanelsClose) {
  Mounted m("notes.md", "text");
  EXPECT_EQ(m.app->find("//aside").size(), 0u);
  m.app->click("//button[@title='Show Verore VE']");
  ASSERT_EQ(m.app->find("//main/div/aside").size(), 1u);
  const auto toggle = m.app->find_one("//button[@title='Hide Verore VE']");
  EXPECT_EQ(m.app->dom().attribute(toggle, "class"),
            "inline-flex h-7 w-7 items-center justify-center rounded-md border border-sky-600 bg-sky-50 text-sky-800");
  m.app->click("//button[@title='Hide Verore VE']");
  EXPECT_EQ(m.app->find("//aside").size(), 0u);
  m.app->click("//button[@title='Show Verore VE']");
  m.app->click("//aside/button[text()='Close']");
  EXPECT_EQ(m.app->find("//aside").size(), 0u);
  EXPECT_EQ(m.app->find("//button[@title='Show Verore VE']").size(), 1u);
  // The prop opens it from the start.
  auto log = std::make_shared<ShellLog>();
  auto props = props_for(log, "a.md", "x");
  props.ai_open = true;
  TestApp app(Shell, ShellProps{std::make_shared<ShellState>(), props});
  EXPECT_EQ(app.find("//aside").size(), 1u);
  EXPECT_EQ(app.find("//button[@title='Hide Verore VE']").size(), 1u);
}

TEST(TextHost, NewCallbacksReachASaveStartedEarlier) {
  Mounted m("notes.md", "text");
  m.page->hold_reads(true);
  m.key("s", true);
  auto later = std::make_shared<ShellLog>();
  m.st->doc.set(props_for(later, "notes.md", "text"));
  m.app->settle();
  m.app->document().evaluations().back()->send_to_host(support::Json("done"));
  m.app->settle();
  EXPECT_TRUE(m.log->saved.empty());
  EXPECT_EQ(later->saved, std::vector<std::string>{"done"});
}

TEST(TextHost, WhenTheEditorThrowsTheTextAreaTakesTheTypingAndTheSave) {
  Mounted m("notes.md", "first", false, EditorPage::Asset::Failing);
  ASSERT_EQ(m.app->find("//textarea").size(), 1u);
  EXPECT_EQ(m.app->dom().property(m.app->find_one("//textarea"), "value"), "first");
  m.app->input("//textarea", "first and more");
  EXPECT_EQ(m.log->events, std::vector<std::string>{"dirty:true"});
  EXPECT_EQ(m.status(), "Editing\u2026");
  m.app->input("//textarea", "first and more\u2028");
  // Every change is told.
  EXPECT_EQ(m.log->events, (std::vector<std::string>{"dirty:true", "dirty:true"}));
  m.key("s", true);
  EXPECT_EQ(m.log->saved, std::vector<std::string>{"first and more\u2028"});
  EXPECT_EQ(m.app->find("//textarea").size(), 1u);
}

TEST(TextHost, WithoutTheAssetTheTextAreaFollowsAfterFifteenSecondsOfPageTime) {
  Mounted m("notes.md", "kept", false, EditorPage::Asset::Missing);
  EXPECT_EQ(m.app->find("//div[@id='office-text-md-files']").size(), 1u);
  m.page->advance(15000);
  EXPECT_EQ(m.app->find("//textarea").size(), 0u);
  m.page->advance(50);
  ASSERT_EQ(m.app->find("//textarea").size(), 1u);
  EXPECT_TRUE(m.page->calls_of(ScriptKind::SetValue).empty());
  // The save stores the host's own text.
  m.key("s", true);
  EXPECT_EQ(m.log->saved, std::vector<std::string>{"kept"});
  EXPECT_EQ(m.status(), "Saved notes.md");
}

TEST(TextHost, HostileTextsReachTheEditorAndTheSavedBytesUnchanged) {
  const std::string nul_digit = std::string("a") + '\0' + "1" + '\0' + "\n";
  const std::string tenmib(10u << 20, 'x');
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f\xc2\x80\xc2\x9f";
  const std::vector<std::string> texts = {
      nul_digit,  "\"quoted\" 'single' `back`", "back\\slash\\\\n\\u0041", "sep\u2028line\u2029para",
      "</script><script>alert(1)</script><!--", controls, "\r\n\r \n", tenmib,
  };
  for (const std::string& text : texts) {
    // Through the editor: set-value carries it, the save gets it back.
    {
      Mounted m("notes.md", text);
      const auto sets = m.page->calls_of(ScriptKind::SetValue);
      ASSERT_EQ(sets.size(), 1u);
      ASSERT_EQ(sets[0].strings.size(), 3u);
      EXPECT_TRUE(sets[0].strings[1] == text) << text.size();
      m.key("s", true);
      ASSERT_EQ(m.log->saved.size(), 1u);
      EXPECT_TRUE(m.log->saved[0] == text) << text.size();
    }
    // Through the text area.
    if (text.size() < 1000) {
      Mounted f("notes.md", "", false, EditorPage::Asset::Failing);
      f.app->input("//textarea", text);
      f.key("s", true);
      ASSERT_EQ(f.log->saved.size(), 1u);
      EXPECT_EQ(f.log->saved[0], text);
    }
  }
}

TEST(TextHost, PageAnswersOfAnyKindOrNoneLeaveTheHostLive) {
  const std::vector<support::Json> answers = {
      support::Json(), support::Json(true), support::Json(-1), support::Json(2.5), support::Json("text"),
      support::Json::array({support::Json(1)}), support::Json::object({{"a", support::Json(1)}})};
  for (const auto& a : answers) {
    Mounted m("notes.md", "base");
    m.page.reset();
    m.app->document().set_responder([&a](TestEvaluation& e) { e.send_to_host(a); });
    m.st->theme.set(Theme::Dark);
    m.app->settle();
    m.key("s", true);
    ASSERT_EQ(m.log->saved.size(), 1u) << a.dump();
    EXPECT_EQ(m.log->saved[0], a.is_string() ? a.as_string() : "base") << a.dump();
  }
  // No answer at all: the save waits and shows nothing; keys and clicks go on.
  Mounted m("notes.md", "base");
  m.page.reset();
  m.app->document().set_responder({});
  m.key("s", true);
  m.key("ArrowUp");
  m.app->click("//button[@title='Show Verore VE']");
  EXPECT_EQ(m.app->find("//aside").size(), 1u);
  EXPECT_EQ(m.log->events, std::vector<std::string>{"dirty:true"});
  EXPECT_EQ(m.status(), "Editing\u2026");
}
