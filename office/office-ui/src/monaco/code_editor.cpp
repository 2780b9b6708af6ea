#include "office_ui/monaco/code_editor.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <parlora_ui/components/settings.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/events.hpp>

namespace office_ui::monaco {

namespace {

using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::StaticText;
using ui_runtime::Task;

// What an evaluation brought back: a string (the script's error text, or
// the editor's text), another JSON value, or nothing (it failed).
enum class Answer { String, Other, Failed };

Answer classify(const ui_runtime::EvalResult<support::Json>& r) {
  if (!r) return Answer::Failed;
  return r->is_string() ? Answer::String : Answer::Other;
}

// The inputs of one mount attempt, as they were when it started. The text
// is shared: attempts in flight and the inputs kept between renders hold one
// copy of a long text.
struct MountInputs {
  std::string id;
  std::shared_ptr<const std::string> value;
  std::string language;
  std::uint32_t height_px = 0;
  bool fill = false, read_only = false, dark = false;
};

Task<void> mount_procedure(ui_runtime::Signal<bool> fallback, MountInputs in) {
  const ui_runtime::Evaluator mount = ui_runtime::eval(mount_script(in.id, in.height_px, in.read_only, in.fill, in.dark));
  const auto mounted = co_await mount.recv();
  // Written only when it changes: a write renders the editor again, and
  // the page takes the next script only after that render's batch.
  if (classify(mounted) != Answer::Other) {
    if (!fallback.peek()) fallback.set(true);
    co_return;
  }
  if (fallback.peek()) fallback.set(false);
  const ui_runtime::Evaluator set =
      ui_runtime::eval(set_value_script(in.id, *in.value, in.language, in.read_only, in.height_px, in.fill, in.dark));
  (void)co_await set.recv();
}

Task<void> theme_procedure(bool dark) {
  const ui_runtime::Evaluator ev = ui_runtime::eval(theme_script(dark ? "vs-dark" : "vs"));
  (void)co_await ev.recv();
}

Task<std::string> read_procedure(std::string script, std::string fallback) {
  const ui_runtime::Evaluator ev = ui_runtime::eval(std::move(script));
  auto answer = co_await ev.recv();
  if (classify(answer) == Answer::String) co_return std::string(answer->as_string());
  co_return fallback;
}

// The inputs the mount attempts follow, kept between renders so that a
// render with the same inputs copies none of a long text.
struct EditorState {
  MountInputs last;
  std::uint64_t inputs_changed = 0;
  std::uint64_t value_changed = 0;
};

bool ascii_lower_ends_with(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  const std::string_view tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view language_for_path(std::string_view path) {
  if (ascii_lower_ends_with(path, ".md") || ascii_lower_ends_with(path, ".markdown")) return "markdown";
  return "plaintext";
}

Task<std::string> read_editor_text(std::string_view id, std::string fallback) {
  // The script is made here, while `id` is still the caller's.
  return read_procedure(read_script(id), std::move(fallback));
}

Element CodeEditor(const CodeEditorProps& p) {
  const auto fallback = ui_runtime::use_signal(false);
  // The text area's text: none while it shows `value` (kept apart only from
  // an edit until the parent hands the new value back).
  const auto mirror_text = ui_runtime::use_signal(std::optional<std::string>());
  bool dark = false;
  if (const auto theme = ui_runtime::try_use_context<parlora_ui::components::ThemeSignal>()) {
    dark = theme->read() == parlora_ui::components::Theme::Dark;
  }

  const auto st = ui_runtime::use_hook([&] {
    auto s = std::make_shared<EditorState>();
    s->last = MountInputs{p.id, std::make_shared<const std::string>(p.value), p.language, p.height_px, p.fill,
                          p.read_only, dark};
    return s;
  });
  MountInputs& last = st->last;
  const bool value_differs = *last.value != p.value;
  if (value_differs || last.id != p.id || last.language != p.language || last.height_px != p.height_px ||
      last.fill != p.fill || last.read_only != p.read_only || last.dark != dark) {
    ++st->inputs_changed;
    if (value_differs) {
      ++st->value_changed;
      last.value = std::make_shared<const std::string>(p.value);
    }
    last.id = p.id;
    last.language = p.language;
    last.height_px = p.height_px;
    last.fill = p.fill;
    last.read_only = p.read_only;
    last.dark = dark;
  }
  // Each change of an input starts one more attempt; attempts are not
  // cancelled, and each answer is applied as it arrives.
  ui_runtime::use_effect(st->inputs_changed,
                         [st, fallback] { ui_runtime::spawn(mount_procedure(fallback, st->last)); });
  ui_runtime::use_effect(st->value_changed, [mirror_text] {
    if (mirror_text.peek()) mirror_text.set(std::nullopt);
  });
  ui_runtime::use_effect(dark, [dark] { ui_runtime::spawn(theme_procedure(dark)); });

  const std::string hpx = std::to_string(p.height_px);
  if (!fallback.read()) {
    Element box = h("div");
    box.id(p.id);
    if (p.fill) {
      box.cls(StaticText("min-h-0 h-full flex-1 border border-zv-border dark:border-zv-border-dark"))
          .attr("style", StaticText("width: 100%; height: 100%; min-height: 0; flex: 1 1 auto; "
                                    "border-radius: 0.375rem; overflow: hidden;"));
    } else {
      box.cls(StaticText("border border-zv-border dark:border-zv-border-dark"))
          .attr("style", "width: 100%; height: " + hpx + "px; min-height: " + hpx +
                             "px; border-radius: 0.375rem; overflow: hidden;");
    }
    return box;
  }
  Element area = h("textarea");
  area.cls(StaticText("w-full flex-1 rounded-md border border-zv-border bg-zv-panel p-3 font-mono text-sm "
                      "text-zv-ink dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-ink-dark"));
  if (p.fill) {
    area.attr("style", StaticText("min-height: 0; height: 100%; resize: none;"));
  } else {
    area.attr("style", "min-height: " + hpx + "px;");
  }
  area.flag("readonly", p.read_only);
  const std::optional<std::string>& mirror = mirror_text.read();
  area.value(mirror ? *mirror : p.value);
  area.on("input", [read_only = p.read_only, mirror_text, on_change = p.on_change](ui_runtime::Event& e) {
    if (read_only) return;
    std::string text = e.form().value;
    mirror_text.set(text);
    on_change(std::move(text));
  });
  return area;
}

}  // namespace office_ui::monaco
