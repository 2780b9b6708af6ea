#pragma once
// QR pictures read back by an independent tool: a command's output, and
// what zbarimg decodes in a picture.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace parlora_ui::test {

struct Run {
  int status = -1;
  std::string out;
};

// Standard output and exit status; zbarimg prints D-Bus noise on stderr.
inline Run run(const std::string& command) {
  Run r;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// zbarimg's reading of a picture: the one symbol's bytes, without the line
// break zbarimg ends each symbol with.
inline std::optional<std::string> zbar(const std::filesystem::path& png) {
  Run z = run("zbarimg --raw -q -Sbinary '" + png.string() + "'");
  if (z.status != 0) return std::nullopt;
  if (!z.out.empty() && z.out.back() == '\n') z.out.pop_back();
  return z.out;
}

}  // namespace parlora_ui::test
