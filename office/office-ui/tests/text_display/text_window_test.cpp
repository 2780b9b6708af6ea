// The text and Markdown host in a real WebKitGTK window under an X server of
// the test's own, with the code editor's asset loaded by a head script as
// the program's head loads it: real keys through xdotool (accented and CJK
// text included), the save's UTF-8 bytes, the dark theme mid-edit, a
// middle-click paste of the X selection, another file opened in the closed
// one's place; then an editor that refuses to start and a page without the
// editor, where the text area stands in. Screenshots and the saved file stay
// in the build folder.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <parlora_ui/components/settings.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/virtual_dom.hpp>

#include "office_ui/hosts/text.hpp"
#include "office_ui_assets.hpp"
#include "office_window.hpp"
#include "snapshot.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
namespace tx = office_ui::hosts::text;
using parlora_ui::components::Theme;
using parlora_ui::components::ThemeSignal;
using ui_runtime::Element;
using ui_runtime::h;
using webview_host_test::run_child;
using webview_host_test::run_until;

namespace {

enum class Editor { Asset, Refusing, None };

// An editor whose ensureMounted throws, as a broken asset would.
constexpr const char* kRefusingEditor = R"JS(
globalThis.MonacoHost = {
  ensureMounted() { throw new Error("this editor refuses to start"); },
  setValue() { throw new Error("no editor"); },
  getValue() { throw new Error("no editor"); },
  setTheme() {},
  dispose() {},
};)JS";

constexpr const char* kFirstText = "# Notes\n\nSome **bold** words and `code`.\n\n- one\n- two\n\n";
constexpr const char* kOtherText = "# Another file\n\nIts own text.\n";

struct ShellLog {
  std::vector<std::string> saved;
  std::vector<bool> dirty;
};

struct DeskProps {
  std::shared_ptr<ShellLog> log;
  Editor editor = Editor::Asset;
  std::string first_text = kFirstText;
  friend bool operator==(const DeskProps&, const DeskProps&) = default;
};

// The shell's part: the theme the root provides, the head script, and the
// host mounted for one file at a time, keyed by the file's number.
Element Desk(const DeskProps& p) {
  const auto theme = ui_runtime::provide_context(ThemeSignal(ui_runtime::use_signal(Theme::Light)));
  const auto file = ui_runtime::use_signal(0);
  if (p.editor == Editor::Asset) {
    ui_runtime::use_head_script("", {{"src", std::string(office_ui::assets::kMonacoHostJs)}});
  } else if (p.editor == Editor::Refusing) {
    ui_runtime::use_head_script(kRefusingEditor);
  }
  const int n = file.read();
  tx::TextMarkdownAppHostProps props;
  props.file_name = n == 0 ? "notes.md" : "other.md";
  props.initial_text = n == 0 ? p.first_text : std::string(kOtherText);
  std::weak_ptr<ShellLog> w = p.log;
  props.on_save = ui_runtime::Callback<void(std::vector<std::uint8_t>)>([w](std::vector<std::uint8_t> bytes) {
    if (auto l = w.lock()) l->saved.emplace_back(bytes.begin(), bytes.end());
  });
  props.on_dirty = ui_runtime::Callback<void(bool)>([w](bool d) {
    if (auto l = w.lock()) l->dirty.push_back(d);
  });
  const bool dark = theme.read() == Theme::Dark;
  return h("div")
      .attr("class", dark ? "dark" : "light")
      .child(h("div")
                 .attr("class", "flex h-screen flex-col gap-2 bg-zv-chat p-3 text-zv-ink dark:bg-zv-chat-dark "
                                "dark:text-zv-ink-dark")
                 .child(h("div")
                            .attr("class", "flex gap-2 text-xs")
                            .child(h("button").attr("id", "to-dark").text_child("Dark").on("click", [theme](auto&) {
                              theme.set(Theme::Dark);
                            }))
                            .child(h("button").attr("id", "to-light").text_child("Light").on("click", [theme](auto&) {
                              theme.set(Theme::Light);
                            }))
                            .child(h("button").attr("id", "open-other").text_child("Other file").on("click", [file](auto&) {
                              file.set(1);
                            })))
                 .child(h("div")
                            .attr("class", "min-h-0 flex-1")
                            .child(ui_runtime::component(tx::TextMarkdownAppHost, props).key(std::to_string(n)))));
}

class TextWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void show(Editor editor, std::string first_text = kFirstText) {
    open(std::make_unique<ui_runtime::VirtualDom>(Desk, DeskProps{log_, editor, std::move(first_text)}), {1100, 720},
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">");
    ASSERT_TRUE(wait_for("!!document.querySelector('[tabindex=\"0\"]')"));
  }
  fs::path out(const std::string& folder, const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / folder;
    fs::create_directories(dir);
    return dir / name;
  }
  // The editor instance's text, or "none".
  support::Json editor_text() {
    return value("(() => { const w = document.querySelector('#office-text-md-files .CodeMirror'); "
                 "return w && w.CodeMirror ? w.CodeMirror.getValue() : 'none'; })()");
  }
  // A click into the element `target`, and then a wait until the page holds
  // the keyboard there: keys pressed before a busy machine's page took the
  // click would go nowhere.
  void click_into(const std::string& target, const std::string& focus_within) {
    click_on(target);
    ASSERT_TRUE(wait_for("(() => { const e = document.querySelector(" + support::quote_json_string(focus_within) +
                         "); return document.hasFocus() && !!e && e.contains(document.activeElement); })()"))
        << "the click gave " << target << " no focus";
  }
  static constexpr const char* kCodeLines = "#office-text-md-files .CodeMirror-lines";
  static constexpr const char* kCode = "#office-text-md-files .CodeMirror";
  bool unsaved_shows() { return value("!!Array.from(document.querySelectorAll('span')).find((s) => s.textContent === 'Unsaved')") == support::Json(true); }
  int xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_child(std::move(args));
  }
  void painted() { value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))"); }
  // Screen coordinates of a point of the page.
  std::pair<int, int> screen_point(double x, double y) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + wx + static_cast<int>(x), oy + wy + static_cast<int>(y)};
  }
  std::shared_ptr<ShellLog> log_ = std::make_shared<ShellLog>();
};

TEST_F(TextWindow, TypingSavingThemeSwitchPasteAndAnotherFileInTheRealEditor) {
  show(Editor::Asset);
  // The asset's head script ran and the editor mounted with the file's text,
  // coloured as Markdown.
  ASSERT_TRUE(wait_for("typeof globalThis.MonacoHost === 'object'"));
  ASSERT_TRUE(run_until([&] { return editor_text() == support::Json(kFirstText); }, 20000)) << editor_text().dump();
  ASSERT_TRUE(wait_for("document.querySelectorAll('#office-text-md-files .CodeMirror-code .cm-header').length > 0 && "
                       "document.querySelectorAll('#office-text-md-files .CodeMirror-code .cm-strong').length > 0"));
  EXPECT_EQ(value("getComputedStyle(document.querySelector('#office-text-md-files .cm-header')).fontWeight"),
            support::Json("700"));
  EXPECT_EQ(value("document.querySelectorAll('textarea:not(.CodeMirror textarea)').length"), support::Json(0));
  EXPECT_FALSE(unsaved_shows());

  // Into the editor, to the end of the text, and one key: Unsaved shows.
  ASSERT_NO_FATAL_FAILURE(click_into(kCodeLines, kCode));
  EXPECT_EQ(xdo({"key", "ctrl+End"}), 0);
  EXPECT_EQ(xdo({"type", "--delay", "30", "H"}), 0);
  ASSERT_TRUE(run_until([&] { return unsaved_shows(); }, 20000));
  EXPECT_EQ(log_->dirty, std::vector<bool>{true});
  EXPECT_EQ(xdo({"type", "--delay", "60", "ello \u00e9 \u65e5\u672c"}), 0);
  EXPECT_EQ(xdo({"key", "Return"}), 0);
  const std::string typed = std::string(kFirstText) + "Hello \u00e9 \u65e5\u672c\n";
  ASSERT_TRUE(run_until([&] { return editor_text() == support::Json(typed); }, 20000)) << editor_text().dump();
  painted();
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), out("screenshots", "office-text-light.png")));

  // The dark theme mid-edit: the mount steps run again with the text the
  // host had at open, and the editor keeps what was typed.
  value("(document.querySelector('#to-dark').click(), 1)");
  ASSERT_TRUE(wait_for("!!document.querySelector('#office-text-md-files .CodeMirror.cm-s-material-darker')"));
  painted();
  EXPECT_EQ(editor_text(), support::Json(typed));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), out("screenshots", "office-text-dark.png")));

  // Ctrl+S with the focus in the editor: the bytes are the typed UTF-8 text.
  ASSERT_NO_FATAL_FAILURE(click_into(kCodeLines, kCode));
  EXPECT_EQ(xdo({"key", "ctrl+End"}), 0);
  EXPECT_EQ(xdo({"key", "ctrl+s"}), 0);
  ASSERT_TRUE(run_until([&] { return !log_->saved.empty(); }, 20000));
  ASSERT_EQ(log_->saved.size(), 1u);
  EXPECT_EQ(log_->saved[0], typed);
  {
    std::ofstream f(out("text", "text-saved.md"), std::ios::binary);
    f << log_->saved[0];
  }
  ASSERT_TRUE(wait_for("!!Array.from(document.querySelectorAll('span')).find((s) => s.textContent === 'Saved notes.md')"));
  EXPECT_FALSE(unsaved_shows());
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false}));
  // The save's echo (the new text handed back to the editor) kept the caret
  // and the undo history.
  painted();
  EXPECT_EQ(value("(() => { const cm = document.querySelector('#office-text-md-files .CodeMirror').CodeMirror; "
                  "const c = cm.getCursor(); return [c.line, c.ch, cm.historySize().undo > 0]; })()")
                .dump(),
            "[8,0,true]");

  // A middle-click paste of the X selection changes the text with no key.
  const fs::path clip = out("text", "primary.txt");
  {
    std::ofstream f(clip, std::ios::binary);
    f << "pasted";
  }
  ASSERT_EQ(run_child({"xclip", "-selection", "primary", "-i", clip.string()}), 0);
  ASSERT_EQ(run_child({"sh", "-c", "test \"$(xclip -o -selection primary)\" = pasted"}), 0);
  auto at = value("(() => { const r = document.querySelector('#office-text-md-files .CodeMirror-line').getBoundingClientRect(); "
                  "return [r.x + r.width - 20, r.y + r.height / 2]; })()");
  ASSERT_TRUE(at.is_array());
  const auto [sx, sy] = screen_point(at.items()[0].as_float(), at.items()[1].as_float());
  // A person's middle click holds the button a moment: the editor takes the
  // focus back on the press, and the paste lands on the release. The hold is
  // long enough for a busy machine's page to have taken the focus.
  EXPECT_EQ(xdo({"mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "2", "sleep", "0.6", "mouseup", "2"}),
            0);
  ASSERT_TRUE(run_until([&] { return unsaved_shows(); }, 20000)) << editor_text().dump();
  EXPECT_NE(editor_text().as_string().find("pasted"), std::string::npos) << editor_text().dump();
  EXPECT_EQ(log_->dirty, (std::vector<bool>{true, false, true}));

  // The host closes and another file opens under the same editor id at once.
  value("(document.querySelector('#open-other').click(), 1)");
  ASSERT_TRUE(run_until([&] { return editor_text() == support::Json(kOtherText); }, 20000)) << editor_text().dump();
  EXPECT_EQ(value("document.querySelectorAll('.CodeMirror').length"), support::Json(1));
  EXPECT_TRUE(wait_for("!!Array.from(document.querySelectorAll('span')).find((s) => s.textContent === 'other.md')"));
  painted();
  EXPECT_EQ(editor_text(), support::Json(kOtherText));

  // An element whose id changes gets one editor under its new id, with the
  // text it is given, not a second one beside the first.
  EXPECT_EQ(value("(async () => { const el = document.createElement('div'); el.id = 'scratch-a'; "
                  "document.body.appendChild(el); await MonacoHost.setValue('scratch-a', 'one', 'plaintext', {}); "
                  "el.id = 'scratch-b'; await MonacoHost.setValue('scratch-b', 'two', 'plaintext', {}); "
                  "const n = el.querySelectorAll('.CodeMirror').length; const v = await MonacoHost.getValue('scratch-b'); "
                  "el.remove(); return [n, v]; })()")
                .dump(),
            R"([1,"two"])");
}

TEST_F(TextWindow, TextsThatCouldBreakAScriptReachTheEditorAndTheSavedBytesUnchanged) {
  std::string hostile = "quotes \" ' ` and back\\slashes \\u0041\r\nNUL before a digit: ";
  hostile += '\0';
  hostile += "1\nseparators \u2028 and \u2029 </script><script>alert(1)</script><b>bold</b><!--\n";
  for (int c = 1; c < 0x20; ++c) {
    if (c != '\n') hostile += static_cast<char>(c);
  }
  hostile += "\x7f\xc2\x80 caf\u00e9 \u65e5\u672c \U0001F600\n";
  show(Editor::Asset, hostile);
  ASSERT_TRUE(run_until([&] { return editor_text() == support::Json(hostile); }, 20000)) << editor_text().dump();
  ASSERT_NO_FATAL_FAILURE(click_into(kCodeLines, kCode));
  EXPECT_EQ(xdo({"key", "ctrl+s"}), 0);
  ASSERT_TRUE(run_until([&] { return !log_->saved.empty(); }, 20000));
  EXPECT_TRUE(log_->saved[0] == hostile) << support::quote_json_string(log_->saved[0]);
  // The text shows as text: no element of it entered the page.
  EXPECT_EQ(value("document.querySelectorAll('#office-text-md-files script, #office-text-md-files b').length"),
            support::Json(0));
}

TEST_F(TextWindow, AnEditorThatRefusesToStartLeavesTheTextAreaForTypingAndSaving) {
  show(Editor::Refusing);
  ASSERT_TRUE(wait_for("!!document.querySelector('textarea')"));
  EXPECT_EQ(value("document.querySelector('textarea').value"), support::Json(kFirstText));
  ASSERT_NO_FATAL_FAILURE(click_into("textarea", "textarea"));
  EXPECT_EQ(xdo({"key", "ctrl+End"}), 0);
  EXPECT_EQ(xdo({"type", "--delay", "60", "caf\u00e9 \u65e5\u672c"}), 0);
  const std::string typed = std::string(kFirstText) + "caf\u00e9 \u65e5\u672c";
  ASSERT_TRUE(wait_for("document.querySelector('textarea').value === " + support::quote_json_string(typed)));
  ASSERT_TRUE(run_until([&] { return unsaved_shows(); }, 20000));
  EXPECT_EQ(xdo({"key", "ctrl+s"}), 0);
  ASSERT_TRUE(run_until([&] { return !log_->saved.empty(); }, 20000));
  EXPECT_EQ(log_->saved[0], typed);
  painted();
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), out("screenshots", "office-text-fallback.png")));
}

TEST_F(TextWindow, WithoutTheEditorTheTextAreaFollowsAfterTheWaitAndTheSaveStoresTheText) {
  show(Editor::None);
  // The page waits for the editor for 15 s; a hang guard of 40 s here.
  EXPECT_EQ(value("!!document.querySelector('textarea')"), support::Json(false));
  ASSERT_TRUE(run_until([&] { return value("!!document.querySelector('textarea')") == support::Json(true); }, 40000));
  ASSERT_NO_FATAL_FAILURE(click_into("textarea", "textarea"));
  EXPECT_EQ(xdo({"key", "ctrl+s"}), 0);
  ASSERT_TRUE(run_until([&] { return !log_->saved.empty(); }, 20000));
  EXPECT_EQ(log_->saved[0], kFirstText);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
