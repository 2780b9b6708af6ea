#include <string>
#include <string_view>

#include <ui_runtime/document.hpp>

#include "office_ui/monaco/code_editor.hpp"
#include "office_ui_assets.hpp"

namespace office_ui::monaco {

namespace {

// Every script is one asynchronous arrow function, run at once, whose catch
// handler answers too: the waiting side always gets exactly one value.
// `uihost.send` is the page's end of the evaluation's channel.

const char* flag(bool b) { return b ? "true" : "false"; }

void add_string(std::string& out, std::string_view s) { ui_runtime::append_js_string_literal(out, s); }

constexpr std::string_view kWaitHead =
    "\n        (async () => {\n"
    "          const deadline = Date.now() + 15000;\n";
// The host (half a megabyte of script with its editor) is loaded by the
// first script that needs it, not with the page: once, unless a page's own
// head already asked for it; a failed load is tried again by the next.
std::string load_host() {
  const std::string src(assets::kMonacoHostJs);
  return "          if (!globalThis.MonacoHost && !document.querySelector('script[src=\"" + src +
         "\"]')) {\n"
         "            const script = document.createElement(\"script\");\n"
         "            script.src = \"" + src + "\";\n"
         "            script.onerror = () => script.remove();\n"
         "            document.head.appendChild(script);\n"
         "          }\n";
}

constexpr std::string_view kAnswerTrue =
    "          uihost.send(true);\n";
constexpr std::string_view kCatchMessage =
    "        })().catch((e) => uihost.send(String(e && e.message ? e.message : e)));\n"
    "        ";

}  // namespace

std::string mount_script(std::string_view id, std::uint32_t height_px, bool read_only, bool fill, bool dark) {
  std::string s;
  s.reserve(640 + id.size());
  s += kWaitHead;
  s += load_host();
  s += "          while (!globalThis.MonacoHost || !MonacoHost.ensureMounted) {\n"
       "            if (Date.now() > deadline) throw new Error(\"MonacoHost missing\");\n"
       "            await new Promise((r) => setTimeout(r, 50));\n"
       "          }\n"
       "          await MonacoHost.ensureMounted(";
  add_string(s, id);
  s += ", {\n            heightPx: ";
  s += std::to_string(height_px);
  s += ",\n            readOnly: ";
  s += flag(read_only);
  s += ",\n            fill: ";
  s += flag(fill);
  s += ",\n            dark: ";
  s += flag(dark);
  s += "\n          });\n";
  s += kAnswerTrue;
  s += kCatchMessage;
  return s;
}

std::string set_value_script(std::string_view id, std::string_view text, std::string_view language, bool read_only,
                             std::uint32_t height_px, bool fill, bool dark) {
  std::string s;
  s.reserve(700 + id.size() + text.size() + text.size() / 16 + language.size());
  s += kWaitHead;
  s += load_host();
  s += "          while (!globalThis.MonacoHost || !MonacoHost.setValue) {\n"
       "            if (Date.now() > deadline) throw new Error(\"MonacoHost.setValue missing\");\n"
       "            await new Promise((r) => setTimeout(r, 50));\n"
       "          }\n"
       "          await MonacoHost.setValue(";
  add_string(s, id);
  s += ", ";
  add_string(s, text);
  s += ", ";
  add_string(s, language);
  s += ", {\n            readOnly: ";
  s += flag(read_only);
  s += ",\n            heightPx: ";
  s += std::to_string(height_px);
  s += ",\n            fill: ";
  s += flag(fill);
  s += ",\n            dark: ";
  s += flag(dark);
  s += "\n          });\n";
  s += kAnswerTrue;
  s += kCatchMessage;
  return s;
}

std::string read_script(std::string_view id) {
  std::string s;
  s.reserve(360 + id.size());
  s += "\n        (async () => {\n"
       "          if (!globalThis.MonacoHost || !MonacoHost.getValue) {\n"
       "            uihost.send(null);\n"
       "            return;\n"
       "          }\n"
       "          const v = await MonacoHost.getValue(";
  add_string(s, id);
  s += ");\n"
       "          uihost.send(v);\n"
       "        })().catch(() => uihost.send(null));\n"
       "        ";
  return s;
}

std::string theme_script(std::string_view theme) {
  std::string s;
  s.reserve(360 + theme.size());
  s += "\n        (async () => {\n"
       "          if (!globalThis.MonacoHost || !MonacoHost.setTheme) {\n"
       "            uihost.send(true);\n"
       "            return;\n"
       "          }\n"
       "          await MonacoHost.setTheme(";
  add_string(s, theme);
  s += ");\n";
  s += kAnswerTrue;
  s += kCatchMessage;
  return s;
}

std::string dispose_script(std::string_view id) {
  std::string s;
  s.reserve(260 + id.size());
  s += "\n        (async () => {\n"
       "          if (globalThis.MonacoHost && MonacoHost.dispose) {\n"
       "            MonacoHost.dispose(";
  add_string(s, id);
  s += ");\n"
       "          }\n";
  s += kAnswerTrue;
  s += "        })().catch(() => uihost.send(false));\n"
       "        ";
  return s;
}

}  // namespace office_ui::monaco
