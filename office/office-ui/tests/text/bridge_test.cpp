// The code-editor bridge in the in-memory DOM with the page played by the
// test: the five scripts byte for byte, what each kind of answer does to the
// editor's element, the read-back, the theme names, the language of a file
// name, and the text area that stands in when the editor does not mount.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <parlora_ui/components/settings.hpp>
#include <ui_runtime/testing.hpp>

#include "editor_page.hpp"
#include "office_ui/monaco/code_editor.hpp"
#include "office_ui_assets.hpp"

namespace mo = office_ui::monaco;
using office_ui_text_test::EditorPage;
using office_ui_text_test::ScriptKind;
using parlora_ui::components::Theme;
using parlora_ui::components::ThemeSignal;
using ui_runtime::Element;
using ui_runtime::Signal;
using ui_runtime::Task;
using ui_runtime::testing::TestApp;
using ui_runtime::testing::TestEvaluation;

namespace {

// The attributes come out in the order the node stores them and without escaping, so comparing the
// result with a fixed string also checks attribute order. What the DOM holds as a property, such
// as a text area's value, does not appear here and is read through property() instead.
std::string open_tag(TestApp& app, const std::string& xpath) {
  const ui_runtime::testing::DomNode* n = app.dom().node(app.find_one(xpath));
  // A missing node yields a text that no start tag can equal, so the comparison fails with a
  // readable message and no null pointer is followed.
  if (n == nullptr) return "<missing>";
  std::string out = "<" + n->tag;
  for (const auto& [k, v] : n->attributes) out += " " + k + "=\"" + v + "\"";
  return out + ">";
}

// The evaluations whose script holds `needle`, in the order they started.
std::vector<std::shared_ptr<TestEvaluation>> evals_with(TestApp& app, std::string_view needle) {
  // Answered evaluations stay in the document's list, so the size of the result is a running
  // total: a test that has answered one mount and caused another sees 2. The shared pointers keep
  // each entry usable while the list grows.
  std::vector<std::shared_ptr<TestEvaluation>> out;
  for (const auto& e : app.document().evaluations()) {
    if (e->script().find(needle) != std::string::npos) out.push_back(e);
  }
  return out;
}
// Each needle includes the await and the opening parenthesis, so it matches the call itself and
// not the readiness check, which names the same function earlier in the script.
constexpr std::string_view kMount = "await MonacoHost.ensureMounted(";
constexpr std::string_view kSetValue = "await MonacoHost.setValue(";
constexpr std::string_view kTheme = "await MonacoHost.setTheme(";

// A parent that owns the editor's props and, when asked, a theme signal.
struct StageState {
  // Both signals are empty handles until Stage has rendered once, and theme stays empty unless the
  // stage was asked for a theme. changes collects the texts the editor reports, in order.
  Signal<mo::CodeEditorProps> props;
  Signal<Theme> theme;
  std::vector<std::string> changes;
};
// The state compares by pointer, so two equal StageProps share one StageState. The initial props
// seed the signal on the first render; later edits go through the signal.
struct StageProps {
  std::shared_ptr<StageState> st;
  mo::CodeEditorProps initial;
  bool with_theme = false;
  friend bool operator==(const StageProps&, const StageProps&) = default;
};
// The theme hooks sit behind a condition, which is sound because with_theme does not change during
// a stage's life and the hook order therefore stays the same on each render. The context has to be
// provided before the editor component below it looks for one.
Element Stage(const StageProps& p) {
  if (p.with_theme) {
    p.st->theme = ui_runtime::provide_context(ThemeSignal(ui_runtime::use_signal(Theme::Light)));
  }
  // The initializer runs on the first render alone. If it ran again, each re-render would put the
  // initial props back over a change made by the test.
  p.st->props = ui_runtime::use_signal_with([&] { return p.initial; });
  // Reading the signal during the render subscribes Stage to it, which is how a later write
  // reaches the editor as new props.
  return ui_runtime::component(mo::CodeEditor, p.st->props.read());
}

// The callback holds the state weakly because the props that contain it are themselves kept
// through that state. An edit reported after the state is gone is dropped. The height stays 480
// even when fill is set, since the scripts carry both values.
mo::CodeEditorProps editor_props(const std::shared_ptr<StageState>& st, bool fill = true, bool read_only = false) {
  std::weak_ptr<StageState> w = st;
  return mo::CodeEditorProps{"ed-1", "# hi\n", "markdown", fill, 480, read_only,
                             ui_runtime::Callback<void(std::string)>([w](std::string t) {
                               if (auto s = w.lock()) s->changes.push_back(std::move(t));
                             })};
}

// The state is declared before the app, so the app is destroyed first and the component tree does
// not outlive the state it writes to.
struct Staged {
  std::shared_ptr<StageState> st = std::make_shared<StageState>();
  std::unique_ptr<TestApp> app;
  explicit Staged(bool fill = true, bool read_only = false, bool with_theme = false) {
    app = std::make_unique<TestApp>(Stage, StageProps{st, editor_props(st, fill, read_only), with_theme});
    // Settling lets the first mount attempt start. Nothing answers it here, so a test begins with
    // one pending mount script and chooses the answer itself.
    app->settle();
  }
  // The write triggers a render even when f alters nothing, which lets a test separate a re-render
  // from a real change of input.
  void change(const std::function<void(mo::CodeEditorProps&)>& f) {
    st->props.with_mut(f);
    app->settle();
  }
};

// With fill set, the pixel height appears nowhere in the style, although the mount script still
// receives it.
constexpr const char* kContainerFill =
    "<div id=\"ed-1\" class=\"min-h-0 h-full flex-1 border border-zv-border dark:border-zv-border-dark\" "
    "style=\"width: 100%; height: 100%; min-height: 0; flex: 1 1 auto; border-radius: 0.375rem; overflow: hidden;\">";
// A fixed height is written twice, as height and as min-height, and the classes that let the box
// grow are absent.
constexpr const char* kContainer480 =
    "<div id=\"ed-1\" class=\"border border-zv-border dark:border-zv-border-dark\" "
    "style=\"width: 100%; height: 480px; min-height: 480px; border-radius: 0.375rem; overflow: hidden;\">";
constexpr const char* kAreaClass =
    "w-full flex-1 rounded-md border border-zv-border bg-zv-panel p-3 font-mono text-sm text-zv-ink "
    "dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-ink-dark";

// A task run from a component, for the read-back.
struct RunnerProps {
  // The pointer is borrowed: the function must outlive the app. A coroutine made from a capturing
  // lambda reaches its captures through the lambda object, so destroying that object while the
  // task is suspended would leave the task with dangling references.
  std::function<Task<void>()>* start;
  friend bool operator==(const RunnerProps&, const RunnerProps&) = default;
};
// The hook body runs on the first render alone, so a re-render does not start a second task. The
// returned 0 merely gives the hook a value to store.
Element Runner(const RunnerProps& p) {
  ui_runtime::use_hook([&] {
    ui_runtime::spawn((*p.start)());
    return 0;
  });
  return ui_runtime::h("div");
}

}  // namespace

TEST(EditorScripts, AreTheFixedTextsWithEveryArgumentWrittenAsALiteral) {
  // A NUL before a digit, a quote, a backslash, control characters, the two
  // separators JSON leaves raw and a closing script tag all become escapes.
  const std::string text = std::string("a\"b\\c\td\r\ne") + '\0' + "7\u2028\u2029</script>\x01\x7f";
  const std::string lit = R"("a\"b\\c\td\r\ne\u00007\u2028\u2029\u003c/script>\u0001)" "\x7f" R"(")";
  struct Case {
    std::string script;
    std::string want;
  };
  // The scripts that need the host load it when the page has none.
  const std::string src(office_ui::assets::kMonacoHostJs);
  // The tag is added when both the host object and a tag with this source are absent, so several
  // editors starting together share one load. Removing the tag on an error lets a later attempt
  // add it again.
  const std::string load = "          if (!globalThis.MonacoHost && !document.querySelector('script[src=\"" + src +
                           "\"]')) {\n"
                           "            const script = document.createElement(\"script\");\n"
                           "            script.src = \"" + src + "\";\n"
                           "            script.onerror = () => script.remove();\n"
                           "            document.head.appendChild(script);\n"
                           "          }\n";
  // The flags differ within each case so that swapped arguments show up; the two builders also
  // take them in different orders. The height 4294967295 is the largest 32-bit unsigned value and
  // must print without a sign. Mount and set-value poll every 50 ms for up to 15 seconds, while
  // read, theme and dispose answer at once when the host is absent.
  const Case cases[] = {
      {mo::mount_script("ed\"1", 480, true, false, true),
       "\n        (async () => {\n"
       "          const deadline = Date.now() + 15000;\n" + load +
       "          while (!globalThis.MonacoHost || !MonacoHost.ensureMounted) {\n"
       "            if (Date.now() > deadline) throw new Error(\"MonacoHost missing\");\n"
       "            await new Promise((r) => setTimeout(r, 50));\n"
       "          }\n"
       "          await MonacoHost.ensureMounted(\"ed\\\"1\", {\n"
       "            heightPx: 480,\n"
       "            readOnly: true,\n"
       "            fill: false,\n"
       "            dark: true\n"
       "          });\n"
       "          uihost.send(true);\n"
       "        })().catch((e) => uihost.send(String(e && e.message ? e.message : e)));\n"
       "        "},
      {mo::set_value_script("ed-1", text, "markdown", false, 4294967295u, true, false),
       "\n        (async () => {\n"
       "          const deadline = Date.now() + 15000;\n" + load +
       "          while (!globalThis.MonacoHost || !MonacoHost.setValue) {\n"
       "            if (Date.now() > deadline) throw new Error(\"MonacoHost.setValue missing\");\n"
       "            await new Promise((r) => setTimeout(r, 50));\n"
       "          }\n"
       "          await MonacoHost.setValue(\"ed-1\", " + lit + ", \"markdown\", {\n"
       "            readOnly: false,\n"
       "            heightPx: 4294967295,\n"
       "            fill: true,\n"
       "            dark: false\n"
       "          });\n"
       "          uihost.send(true);\n"
       "        })().catch((e) => uihost.send(String(e && e.message ? e.message : e)));\n"
       "        "},
      {mo::read_script("<ed>"),
       "\n        (async () => {\n"
       "          if (!globalThis.MonacoHost || !MonacoHost.getValue) {\n"
       "            uihost.send(null);\n"
       "            return;\n"
       "          }\n"
       "          const v = await MonacoHost.getValue(\"\\u003ced>\");\n"
       "          uihost.send(v);\n"
       "        })().catch(() => uihost.send(null));\n"
       "        "},
      {mo::theme_script("vs-dark"),
       "\n        (async () => {\n"
       "          if (!globalThis.MonacoHost || !MonacoHost.setTheme) {\n"
       "            uihost.send(true);\n"
       "            return;\n"
       "          }\n"
       "          await MonacoHost.setTheme(\"vs-dark\");\n"
       "          uihost.send(true);\n"
       "        })().catch((e) => uihost.send(String(e && e.message ? e.message : e)));\n"
       "        "},
      {mo::dispose_script("ed\n1"),
       "\n        (async () => {\n"
       "          if (globalThis.MonacoHost && MonacoHost.dispose) {\n"
       "            MonacoHost.dispose(\"ed\\n1\");\n"
       "          }\n"
       "          uihost.send(true);\n"
       "        })().catch(() => uihost.send(false));\n"
       "        "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.script, c.want);
  // The page reads the arguments back exactly.
  const auto call = office_ui_text_test::read_call(cases[1].script);
  // Set-value passes three string literals: the id, the text and the language. The size check
  // guards the index below, where the text must come back with its NUL and separators intact.
  ASSERT_EQ(call.strings.size(), 3u);
  EXPECT_EQ(call.strings[1], text);
}

TEST(EditorLanguage, MarkdownOnlyForMdAndMarkdownEndingsInAnyCase) {
  // The dot is part of the ending, so ".md" counts and "md" does not. The ending must close the
  // whole path, which rules out "dir.md/file" and "a.mdx". The last name has a two-byte UTF-8
  // letter before its ending, which must not disturb the match.
  const std::pair<const char*, const char*> cases[] = {
      {"notes.MD", "markdown"},   {"x.markdown", "markdown"}, {".md", "markdown"},
      {"README.MarkDown", "markdown"}, {"a.mdx", "plaintext"}, {"md", "plaintext"},
      {"", "plaintext"},          {"notes.txt", "plaintext"}, {"dir.md/file", "plaintext"},
      {"caf\xc3\xa9.MD", "markdown"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(mo::language_for_path(path), want) << path;
}

// A string, even an empty one, means the mount failed, as does a failed evaluation. Any other
// value in the table, false and null included, counts as success and is followed by one set-value
// script.
TEST(EditorBridge, EachMountAnswerDecidesBetweenTheEditorAndTheTextArea) {
  struct Case {
    const char* name;
    std::function<void(TestEvaluation&)> answer;
    bool editor;
  };
  const Case cases[] = {
      {"the script's error text", [](TestEvaluation& e) { e.send_to_host(support::Json("MonacoHost missing")); },
       false},
      {"an empty error text", [](TestEvaluation& e) { e.send_to_host(support::Json("")); }, false},
      {"a failed evaluation", [](TestEvaluation& e) { e.drop("the page went away"); }, false},
      {"true", [](TestEvaluation& e) { e.send_to_host(support::Json(true)); }, true},
      {"false", [](TestEvaluation& e) { e.send_to_host(support::Json(false)); }, true},
      {"null", [](TestEvaluation& e) { e.send_to_host(support::Json()); }, true},
      {"a number", [](TestEvaluation& e) { e.send_to_host(support::Json(3)); }, true},
      {"an object", [](TestEvaluation& e) { e.send_to_host(support::Json::object()); }, true},
  };
  for (const Case& c : cases) {
    // A fresh stage for each case starts the evaluation counts from zero.
    Staged s;
    // First render: the container is there before any answer.
    EXPECT_EQ(open_tag(*s.app, "//div"), kContainerFill) << c.name;
    auto mounts = evals_with(*s.app, kMount);
    ASSERT_EQ(mounts.size(), 1u) << c.name;
    EXPECT_EQ(mounts[0]->script(), mo::mount_script("ed-1", 480, false, true, false));
    c.answer(*mounts[0]);
    s.app->settle();
    // On failure the container leaves the DOM altogether and the text area takes its place; the
    // two are not shown together.
    EXPECT_EQ(s.app->find("//div[@id='ed-1']").size(), c.editor ? 1u : 0u) << c.name;
    EXPECT_EQ(s.app->find("//textarea").size(), c.editor ? 0u : 1u) << c.name;
    const auto sets = evals_with(*s.app, kSetValue);
    // The text is sent after a successful mount, so a failed one must leave no set-value script
    // behind.
    ASSERT_EQ(sets.size(), c.editor ? 1u : 0u) << c.name;
    if (c.editor) {
      // readOnly before heightPx, the text as the props hold it.
      EXPECT_EQ(sets[0]->script(), mo::set_value_script("ed-1", "# hi\n", "markdown", false, 480, true, false));
      // Whatever set-value answers changes nothing.
      sets[0]->send_to_host(support::Json("refused"));
      s.app->settle();
      EXPECT_EQ(s.app->find("//div[@id='ed-1']").size(), 1u) << c.name;
    }
  }
}

TEST(EditorBridge, ALaterSuccessBringsTheEditorBackAndTheLastAnswerDecides) {
  Staged s;
  evals_with(*s.app, kMount)[0]->send_to_host(support::Json("MonacoHost missing"));
  s.app->settle();
  ASSERT_EQ(s.app->find("//textarea").size(), 1u);
  // Any input changing starts another attempt; this one succeeds.
  s.change([](mo::CodeEditorProps& p) { p.language = "plaintext"; });
  auto mounts = evals_with(*s.app, kMount);
  // The answered first attempt is still counted, hence 2.
  ASSERT_EQ(mounts.size(), 2u);
  mounts[1]->send_to_host(support::Json(true));
  s.app->settle();
  EXPECT_EQ(s.app->find("//textarea").size(), 0u);
  EXPECT_EQ(open_tag(*s.app, "//div"), kContainerFill);
  // One script in total shows that the failed attempt sent no text. The one sent after the success
  // carries the changed language.
  ASSERT_EQ(evals_with(*s.app, kSetValue).size(), 1u);
  EXPECT_EQ(evals_with(*s.app, kSetValue)[0]->script(),
            mo::set_value_script("ed-1", "# hi\n", "plaintext", false, 480, true, false));

  // Two attempts in flight: whichever answer arrives last decides.
  for (const bool success_last : {false, true}) {
    Staged t;
    // This change arrives while the first mount is unanswered. The first attempt is not cancelled,
    // so both can still answer.
    t.change([](mo::CodeEditorProps& p) { p.value = "second"; });
    auto pending = evals_with(*t.app, kMount);
    ASSERT_EQ(pending.size(), 2u);
    // Arrival order counts, not starting order. With success_last false, the newer attempt answers
    // true first, then the older one answers "boom", and the text area is shown. With success_last
    // true, the older one fails first and the newer one's true keeps the editor.
    TestEvaluation& first = *pending[success_last ? 0 : 1];
    TestEvaluation& last = *pending[success_last ? 1 : 0];
    first.send_to_host(success_last ? support::Json("boom") : support::Json(true));
    t.app->settle();
    last.send_to_host(success_last ? support::Json(true) : support::Json("boom"));
    t.app->settle();
    EXPECT_EQ(t.app->find("//textarea").size(), success_last ? 0u : 1u) << success_last;
  }
}

TEST(EditorBridge, EveryInputChangeStartsAnAttemptWithTheNewValues) {
  Staged s(true, false, true);
  ASSERT_EQ(evals_with(*s.app, kMount).size(), 1u);
  // Re-rendering with equal props starts nothing.
  s.change([](mo::CodeEditorProps&) {});
  EXPECT_EQ(evals_with(*s.app, kMount).size(), 1u);
  struct Step {
    std::function<void(mo::CodeEditorProps&)> change;
    std::string mount;
  };
  // The steps build on each other, so the third expects the id from the first along with its own
  // height. The mount script carries no text, so the value step expects the same script as the
  // step before it and only the count proves a new attempt.
  const Step steps[] = {
      {[](mo::CodeEditorProps& p) { p.id = "ed-2"; }, mo::mount_script("ed-2", 480, false, true, false)},
      {[](mo::CodeEditorProps& p) { p.value = "x"; }, mo::mount_script("ed-2", 480, false, true, false)},
      {[](mo::CodeEditorProps& p) { p.height_px = 300; }, mo::mount_script("ed-2", 300, false, true, false)},
      {[](mo::CodeEditorProps& p) { p.fill = false; }, mo::mount_script("ed-2", 300, false, false, false)},
      {[](mo::CodeEditorProps& p) { p.read_only = true; }, mo::mount_script("ed-2", 300, true, false, false)},
  };
  std::size_t n = 1;
  for (const Step& step : steps) {
    s.change(step.change);
    auto mounts = evals_with(*s.app, kMount);
    // The expected total rises by one per step, from 1 to 6 over the five steps; the theme change
    // below makes it 7.
    ASSERT_EQ(mounts.size(), ++n);
    EXPECT_EQ(mounts.back()->script(), step.mount);
  }
  // The theme: a theme script and one more attempt with the new flag.
  s.st->theme.set(Theme::Dark);
  s.app->settle();
  auto mounts = evals_with(*s.app, kMount);
  ASSERT_EQ(mounts.size(), n + 1);
  EXPECT_EQ(mounts.back()->script(), mo::mount_script("ed-2", 300, true, false, true));
  auto themes = evals_with(*s.app, kTheme);
  // One theme script came from the first render and one from the switch to dark. The five prop
  // changes added none.
  ASSERT_EQ(themes.size(), 2u);
  EXPECT_EQ(themes[0]->script(), mo::theme_script("vs"));
  EXPECT_EQ(themes[1]->script(), mo::theme_script("vs-dark"));
  // The earlier attempts stay unanswered. This success sends the text with all the changes
  // gathered above.
  mounts.back()->send_to_host(support::Json(true));
  s.app->settle();
  ASSERT_FALSE(evals_with(*s.app, kSetValue).empty());
  EXPECT_EQ(evals_with(*s.app, kSetValue).back()->script(),
            mo::set_value_script("ed-2", "x", "markdown", true, 300, false, true));
}

TEST(EditorBridge, WithoutAThemeContextTheThemeIsLight) {
  Staged s;
  EditorPage page(*s.app);
  s.change([](mo::CodeEditorProps& p) { p.value = "again"; });
  const auto themes = evals_with(*s.app, kTheme);
  // The changed value started another mount attempt but no second theme script.
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0]->script(), mo::theme_script("vs"));
  // Without this check the loop below could pass by having nothing to look at.
  ASSERT_FALSE(page.calls().empty());
  for (const auto& c : page.calls()) {
    // The other kinds of script carry no dark flag.
    if (c.kind == ScriptKind::Mount || c.kind == ScriptKind::SetValue) {
      EXPECT_EQ(c.dark, false);
    }
  }
}

TEST(EditorBridge, ReadBackTakesOnlyAStringAnswer) {
  struct Case {
    const char* name;
    std::function<void(TestEvaluation&)> answer;
    // The fallback handed to the read is "kept", so that word means the answer was refused. An
    // empty string is accepted as it is: an editor the user has cleared must not get its old text
    // back.
    std::string want;
  };
  const Case cases[] = {
      {"a string", [](TestEvaluation& e) { e.send_to_host(support::Json("typed\n")); }, "typed\n"},
      {"an empty string", [](TestEvaluation& e) { e.send_to_host(support::Json("")); }, ""},
      {"null", [](TestEvaluation& e) { e.send_to_host(support::Json()); }, "kept"},
      {"a number", [](TestEvaluation& e) { e.send_to_host(support::Json(42)); }, "kept"},
      {"a bool", [](TestEvaluation& e) { e.send_to_host(support::Json(true)); }, "kept"},
      {"an array", [](TestEvaluation& e) { e.send_to_host(support::Json::array({support::Json("x")})); }, "kept"},
      {"an object", [](TestEvaluation& e) { e.send_to_host(support::Json::object()); }, "kept"},
      {"a failure", [](TestEvaluation& e) { e.drop("gone"); }, "kept"},
  };
  for (const Case& c : cases) {
    // The optional tells a read that is still waiting from one that finished with an empty text.
    std::optional<std::string> got;
    // Declared before the app, so the captures the coroutine uses are still alive when the app and
    // its task are destroyed.
    std::function<Task<void>()> start = [&]() -> Task<void> { got = co_await mo::read_editor_text("ed-9", "kept"); };
    TestApp app(Runner, RunnerProps{&start});
    app.settle();
    ASSERT_EQ(app.document().evaluations().size(), 1u);
    EXPECT_EQ(app.document().evaluations()[0]->script(), mo::read_script("ed-9"));
    // The script has been sent, but the task stays suspended until the page answers.
    EXPECT_FALSE(got) << c.name;
    c.answer(*app.document().evaluations()[0]);
    app.settle();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(EditorBridge, ContainerAndTextAreaClassesAndStylesForFillAndFixedHeight) {
  for (const bool fill : {true, false}) {
    Staged s(fill);
    EXPECT_EQ(open_tag(*s.app, "//div"), fill ? kContainerFill : kContainer480);
    // The first closing bracket ends the container's start tag. A distance of 1 to the closing tag
    // means nothing lies between them.
    EXPECT_EQ(s.app->html().find("</div>") - s.app->html().find('>'), 1u) << "the container is empty";
    evals_with(*s.app, kMount)[0]->send_to_host(support::Json("no"));
    s.app->settle();
    EXPECT_EQ(open_tag(*s.app, "//textarea"),
              std::string("<textarea class=\"") + kAreaClass + "\" style=\"" +
                  (fill ? "min-height: 0; height: 100%; resize: none;" : "min-height: 480px;") + "\">");
    // The text is set as a property, which is why the start tag compared above shows no value.
    EXPECT_EQ(s.app->dom().property(s.app->find_one("//textarea"), "value"), "# hi\n");
  }
}

TEST(EditorBridge, TheTextAreaReportsEditsAndFollowsTheValueUnlessReadOnly) {
  for (const bool read_only : {false, true}) {
    Staged s(true, read_only);
    evals_with(*s.app, kMount)[0]->drop("failed");
    s.app->settle();
    const auto area = s.app->find_one("//textarea");
    // In HTML the mere presence of readonly locks a text area, so an editable one must lack the
    // attribute rather than carry it as "false".
    EXPECT_EQ(s.app->dom().attribute(area, "readonly").has_value(), read_only);
    s.app->input("//textarea", "# hi\nmore");
    if (read_only) {
      EXPECT_TRUE(s.st->changes.empty());
      EXPECT_EQ(s.app->dom().property(s.app->find_one("//textarea"), "value"), "# hi\n");
    } else {
      // One edit gives one report, holding the whole text rather than the difference.
      EXPECT_EQ(s.st->changes, std::vector<std::string>{"# hi\nmore"});
      // The test's callback records the text without writing it back to the props, so the typed
      // text stays visible while the parent's value is still the old one.
      EXPECT_EQ(s.app->dom().property(s.app->find_one("//textarea"), "value"), "# hi\nmore");
    }
    // A new value from the parent shows in the text area.
    s.change([](mo::CodeEditorProps& p) { p.value = "from the parent"; });
    // The parent's value replaces typed text in both modes. The change also starts another mount
    // attempt, and while that is unanswered the text area stays in place.
    EXPECT_EQ(s.app->dom().property(s.app->find_one("//textarea"), "value"), "from the parent");
  }
}
