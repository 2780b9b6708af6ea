#include "parlora_ui/volume/download.hpp"

#include <cstdio>

#include "support/encoding.hpp"

namespace parlora_ui::volume::download {
namespace {

// The name as a JSON string literal, which is also a valid script string:
// archive and folder names may hold line breaks and U+2028/U+2029, which a
// plain backslash-and-quote escape would leave raw and break the script.
std::string script_string(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xe2 && i + 2 < name.size() && name[i + 1] == '\x80' &&
               (name[i + 2] == '\xa8' || name[i + 2] == '\xa9')) {
      out += name[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string download_bytes_script(std::string_view file_name, std::span<const std::uint8_t> bytes) {
  return "(() => {\n"
         "  const data = \"" + support::base64_encode(bytes) + "\";\n"
         "  const raw = atob(data);\n"
         "  const array = new Uint8Array(raw.length);\n"
         "  for (let i = 0; i < raw.length; i++) array[i] = raw.charCodeAt(i);\n"
         "  const blob = new Blob([array]);\n"
         "  const a = document.createElement(\"a\");\n"
         "  const url = URL.createObjectURL(blob);\n"
         "  a.href = url;\n"
         "  a.download = " + script_string(file_name) + ";\n"
         "  document.body.appendChild(a);\n"
         "  a.click();\n"
         "  setTimeout(() => { URL.revokeObjectURL(url); a.remove(); }, 0);\n"
         "})();";
}

}  // namespace parlora_ui::volume::download
