#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parlora_ui/gui_clipboard.hpp"
#include "parlora_ui/volume/download.hpp"
#include "parlora_ui/volume/object_url.hpp"

using namespace parlora_ui::volume;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Runs a script in node with a small stand-in for the page and returns what
// the script printed.
std::string run_node(const std::string& prelude, const std::string& script, const std::string& epilogue) {
  const auto dir = std::filesystem::temp_directory_path() / ("parlora_ui_media_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "run.js";
  std::ofstream(file) << prelude << "\n" << script << "\n" << epilogue << "\n";
  std::string out;
  if (FILE* p = ::popen(("node " + file.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

TEST(MediaUrls, MimeTypesByLastExtension) {
  struct Case {
    const char* name;
    const char* mime;
  };
  const Case cases[] = {
      {"photo.JPEG", "image/jpeg"}, {"movie.MKV", "video/x-matroska"}, {".png", "image/png"},
      {"png", "application/octet-stream"}, {"archive.tar.gz", "application/octet-stream"},
      {"clip.ogv", "video/ogg"}, {"a.OGA", "audio/ogg"}, {"scan.pdf", "application/pdf"},
      {"x.", "application/octet-stream"}, {"logo.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(object_url::mime_for_filename(c.name), c.mime) << c.name;
  EXPECT_EQ(object_url::bytes_to_media_url("a.png", {}), "data:image/png;base64,");
  EXPECT_EQ(object_url::bytes_to_media_url("a.mp3", bytes("hi!")), "data:audio/mpeg;base64,aGkh");
}

TEST(Downloads, TheScriptNamesTheFileExactlyAndCarriesTheBytes) {
  const std::string prelude =
      "const saved = {};\n"
      "globalThis.document = { body: { appendChild() {} }, createElement(tag) {\n"
      "  return { tag, click() { saved.name = this.download; saved.href = this.href; }, remove() {} }; } };\n"
      "const realCreate = URL.createObjectURL;\n"
      "URL.createObjectURL = (blob) => { saved.blob = blob; return 'blob:x'; };\n"
      "URL.revokeObjectURL = () => { saved.revoked = true; };\n";
  const std::string epilogue =
      "setTimeout(async () => {\n"
      "  const data = Buffer.from(await saved.blob.arrayBuffer());\n"
      "  console.log(JSON.stringify({ name: saved.name, data: data.toString('hex'), revoked: !!saved.revoked }));\n"
      "}, 10);\n";
  // Names from archives and folders: quotes and backslashes stay; line
  // breaks, other controls and the two script line separators, which the
  // web view's download cannot carry, become "_".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"plain.txt", "plain.txt"},
      {"quote \" and \\ back.txt", "quote \\\" and \\\\ back.txt"},
      {"two\nlines\r.txt", "two_lines_.txt"},
      {"sep \u2028 and \u2029.txt", "sep _ and _.txt"},
      {"tab\tand \x01 control\x7f", "tab_and _ control_"},
      {"\n\u2028\x7f", "download"},
      {"", "download"},
      {"___", "___"},
      {"bad \xff.txt", "bad \uFFFD.txt"},
  };
  for (const auto& [name, expected_name] : names) {
    const std::string script = download::download_bytes_script(name, bytes(std::string("\x00\xff" "abc", 5)));
    const std::string out = run_node(prelude, script, epilogue);
    EXPECT_EQ(out, "{\"name\":\"" + expected_name + "\",\"data\":\"00ff616263\",\"revoked\":true}\n") << name;
  }
}

TEST(CopyScript, EscapesForASingleQuotedString) {
  const std::string text = "it's a \\ \"test\"\nnext\r\nend";
  const std::string script = parlora_ui::gui_clipboard::copy_script(text);
  EXPECT_NE(script.find("const text = 'it\\'s a \\\\ \"test\"\\nnext\\r\\nend';"), std::string::npos);
  // The page's clipboard interface receives the text unchanged.
  const std::string prelude =
      "globalThis.navigator = { clipboard: { writeText: async (t) => { globalThis.got = t; } } };\n"
      "const result = ";
  const std::string out =
      run_node(prelude, script + ";", "result.then((r) => console.log(JSON.stringify([r, got])));");
  EXPECT_EQ(out, "[\"ok\",\"it's a \\\\ \\\"test\\\"\\nnext\\r\\nend\"]\n");
}
