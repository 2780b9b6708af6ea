#include "parlora_ui/gui_clipboard.hpp"

namespace parlora_ui::gui_clipboard {
namespace {

// Escapes for a single-quoted script string.
std::string escape_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string copy_script(std::string_view text) {
  return "(async () => {\n"
         "  const text = '" + escape_single_quoted(text) + "';\n"
         "  try {\n"
         "    if (navigator.clipboard && navigator.clipboard.writeText) {\n"
         "      await navigator.clipboard.writeText(text);\n"
         "      return 'ok';\n"
         "    }\n"
         "  } catch (e) {}\n"
         "  try {\n"
         "    const area = document.createElement('textarea');\n"
         "    area.value = text;\n"
         "    area.setAttribute('readonly', '');\n"
         "    area.style.position = 'fixed';\n"
         "    area.style.left = '-9999px';\n"
         "    document.body.appendChild(area);\n"
         "    area.select();\n"
         "    const done = document.execCommand('copy');\n"
         "    area.remove();\n"
         "    return done ? 'ok' : 'fail';\n"
         "  } catch (e) {\n"
         "    return 'fail';\n"
         "  }\n"
         "})()";
}

}  // namespace parlora_ui::gui_clipboard
