#include "office_ui/hosts/text.hpp"

#include <memory>
#include <utility>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/task.hpp>

#include "office_ui/ai_stub.hpp"
#include "office_ui/monaco/code_editor.hpp"
#include "office_ui/hosts/unsaved.hpp"
#include "office_ui/shortcuts.hpp"

namespace office_ui::hosts::text {

namespace {

using parlora_ui::IconKind;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::Signal;
using ui_runtime::StaticText;
using ui_runtime::Task;

constexpr std::string_view kSample =
    "# Office notes\n"
    "\n"
    "Edit **markdown** and plain text with Monaco.\n"
    "\n"
    "- Lists work as source\n"
    "- Save writes UTF-8 bytes back to the file\n"
    "- `.docx` still opens in the Word processor\n"
    "\n"
    "```cpp\n"
    "void hello() {\n"
    "  std::puts(\"hello from a fenced block\");\n"
    "}\n"
    "```\n";

constexpr std::string_view kEditing = "Editing\u2026";

// The shell's two callbacks as the newest props hold them: a save that
// started under older props still reaches the current shell.
struct ShellCalls {
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
};

struct HostSignals {
  Signal<std::string> content;
  Signal<bool> dirty;
  Signal<std::string> status;
};

Task<void> save_flow(std::string editor_id, std::string content, std::string file_name, HostSignals s,
                     std::shared_ptr<ShellCalls> shell) {
  std::string text = co_await monaco::read_editor_text(editor_id, std::move(content));
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  s.content.set(std::move(text));
  shell->on_save(std::move(bytes));
  s.dirty.set(false);
  shell->on_dirty(false);
  s.status.set("Saved " + file_name);
}

Task<void> dispose_later(std::shared_ptr<ui_runtime::Document> doc, std::string id) {
  if (!doc) co_return;
  const ui_runtime::Evaluator ev = doc->eval(monaco::dispose_script(id));
  (void)co_await ev.recv();
}

}  // namespace

std::string_view sample_text() { return kSample; }

Element TextMarkdownAppHost(const TextMarkdownAppHostProps& p) {
  const std::string file_name = p.file_name ? *p.file_name : std::string("notes.md");
  const std::string_view language = monaco::language_for_path(file_name);
  const std::string editor_id =
      p.editor_id ? *p.editor_id : std::string(p.file_name ? "office-text-md-files" : "office-text-md-story");

  const HostSignals s{
      ui_runtime::use_signal_with([&] { return p.initial_text ? *p.initial_text : std::string(kSample); }),
      ui_runtime::use_signal(false),
      ui_runtime::use_signal_with([&] { return p.file_name ? "Opened " + *p.file_name : std::string("Ready"); }),
  };
  const auto ai_open = ui_runtime::use_signal(p.ai_open);
  const auto& shell = ui_runtime::use_hook([] { return std::make_shared<ShellCalls>(); });
  shell->on_save = p.on_save;
  shell->on_dirty = p.on_dirty;

  // The instance is disposed under the id it had at first render, by a task
  // that outlives the host.
  struct FirstRender {
    std::string editor_id;
    std::shared_ptr<ui_runtime::Document> doc;
  };
  const auto& first = ui_runtime::use_hook([&] {
    const auto doc = ui_runtime::try_use_context<std::shared_ptr<ui_runtime::Document>>();
    return std::make_shared<FirstRender>(FirstRender{editor_id, doc ? *doc : nullptr});
  });
  ui_runtime::use_drop([first] { ui_runtime::spawn_app(dispose_later(first->doc, first->editor_id)); });

  const bool read_only = p.read_only;
  const auto start_save = [s, shell, editor_id, file_name] {
    ui_runtime::spawn(save_flow(editor_id, s.content.peek(), file_name, s, shell));
  };
  // A key or an edit in a clean document marks it changed, once.
  const auto mark_changed = [s, shell, read_only] {
    if (read_only || s.dirty.peek()) return;
    s.dirty.set(true);
    shell->on_dirty(true);
    s.status.set(std::string(kEditing));
  };
  const auto on_change = [s, shell, read_only](std::string text) {
    if (read_only) return;
    s.content.set(std::move(text));
    s.dirty.set(true);
    shell->on_dirty(true);
    s.status.set(std::string(kEditing));
  };

  // The way-out guard saves through the same flow, which reads the editor's
  // text first and always goes on.
  office_ui::hosts::unsaved::use_unsaved_work(file_name, s.dirty, [start_save, read_only] {
    if (read_only) return false;
    start_save();
    return true;
  });

  const bool dirty = s.dirty.read();
  const bool ai = ai_open.read();

  Element header = h("div");
  header.cls(StaticText("flex flex-wrap items-center gap-2 border-b border-zv-border bg-zv-header px-3 py-1.5 "
                        "dark:border-zv-border-dark dark:bg-zv-header-dark"));
  header.child(h("span").cls(StaticText("text-sm font-semibold")).text_child("Text / Markdown"));
  header.child(h("span").cls(StaticText("truncate text-xs text-zv-muted dark:text-zv-muted-dark")).text_child(file_name));
  header.child(h("span")
                   .cls(StaticText("text-[10px] uppercase tracking-wide text-zv-muted dark:text-zv-muted-dark"))
                   .text_child(std::string(language)));
  if (read_only) {
    header.child(h("span")
                     .cls(StaticText("text-[10px] font-semibold uppercase text-zv-muted dark:text-zv-muted-dark"))
                     .text_child("Read-only"));
  }
  if (dirty) {
    header.child(h("span").cls(StaticText("text-[10px] font-semibold uppercase text-amber-600")).text_child("Unsaved"));
  }
  header.child(h("span").cls(StaticText("text-xs text-zv-muted dark:text-zv-muted-dark")).text_child(s.status.read()));
  Element toggle = h("button");
  toggle.attr("type", StaticText("button"));
  if (ai) {
    toggle.cls(StaticText("inline-flex h-7 w-7 items-center justify-center rounded-md border border-sky-600 "
                          "bg-sky-50 text-sky-800"))
        .attr("title", StaticText("Hide Verore VE"));
  } else {
    toggle.cls(StaticText("inline-flex h-7 w-7 items-center justify-center rounded-md border border-zv-border "
                          "text-zv-ink dark:border-zv-border-dark dark:text-zv-ink-dark"))
        .attr("title", StaticText("Show Verore VE"));
  }
  toggle.on("click", [ai_open](ui_runtime::Event&) { ai_open.set(!ai_open.peek()); })
      .child(parlora_ui::components::icon(IconKind::AutoAwesome, "h-4 w-4"));
  header.child(std::move(toggle));
  if (!read_only) {
    header.child(h("button")
                     .attr("type", StaticText("button"))
                     .attr("title", StaticText("Save"))
                     .cls(StaticText("ml-auto inline-flex h-7 w-7 items-center justify-center rounded-md bg-sky-600 "
                                     "text-white hover:bg-sky-500"))
                     .on("click", [start_save](ui_runtime::Event&) { start_save(); })
                     .child(parlora_ui::components::icon(IconKind::Save, "h-4 w-4")));
  }

  Element body = h("div");
  body.cls(StaticText("flex min-h-0 flex-1 flex-col p-2"))
      .attr("tabindex", StaticText("0"))
      // The save shortcut (Ctrl or Meta with S, Shift or not) is the only
      // key whose default this listener prevents: the page types every other
      // key at once and tells the host without waiting for its answer.
      .attr("data-claimed-keys", StaticText("mod+s"))
      // The editor inside takes its keys first; they bubble here.
      .on("keydown",
          [read_only, start_save, mark_changed](ui_runtime::Event& e) {
            if (shortcuts::mod_char(e.keyboard()) == U's') {
              e.prevent_default();
              if (!read_only) start_save();
              return;
            }
            mark_changed();
          });
  // Edits made without a key (a middle-click paste, the editor's own menu)
  // reach the page as input events bubbling from the editor. Only a clean
  // text listens: each listened event costs the page a round trip to the
  // host, on every key typed.
  if (!read_only && !dirty) body.on("input", [mark_changed](ui_runtime::Event&) { mark_changed(); });
  body.child(ui_runtime::component(monaco::CodeEditor,
                                   monaco::CodeEditorProps{editor_id, s.content.read(), std::string(language), true,
                                                           480, read_only, on_change}));

  Element column = h("div");
  column
      .cls(StaticText("flex h-full min-h-[28rem] min-w-0 flex-1 flex-col overflow-hidden rounded-lg border "
                      "border-zv-border dark:border-zv-border-dark"))
      .child(std::move(header))
      .child(std::move(body));

  Element outer = h("div");
  outer.cls(StaticText("flex h-full min-h-0")).child(std::move(column));
  if (ai) {
    outer.child(ui_runtime::component(
        ai_stub::OfficeAiPanel,
        ai_stub::OfficeAiPanelProps{ai_stub::TextBinding{s.content}, ui_runtime::Callback<void()>([ai_open] {
                                      ai_open.set(false);
                                    }),
                                    editor_id}));
  }
  return outer;
}

}  // namespace office_ui::hosts::text
