#include "parlora_ui/volume/download.hpp"

#include "support/encoding.hpp"
#include "support/json.hpp"

namespace parlora_ui::volume::download {

std::string download_file_name(std::string_view raw) {
  const std::string name = support::lossy_utf8(raw);
  std::string out;
  out.reserve(name.size());
  bool kept = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) {
      out += '_';
    } else if (c == 0xe2 && i + 2 < name.size() && name[i + 1] == '\x80' &&
               (name[i + 2] == '\xa8' || name[i + 2] == '\xa9')) {
      out += '_';
      i += 2;
    } else {
      out += static_cast<char>(c);
      kept = true;
    }
  }
  return kept ? out : std::string("download");
}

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
         // Without line breaks or the two line separators, the JSON form of
         // the name is a script string as well.
         "  a.download = " + support::quote_json_string(download_file_name(file_name)) + ";\n"
         "  document.body.appendChild(a);\n"
         "  a.click();\n"
         "  setTimeout(() => { URL.revokeObjectURL(url); a.remove(); }, 0);\n"
         "})();";
}

}  // namespace parlora_ui::volume::download
