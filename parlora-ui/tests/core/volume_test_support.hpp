#pragma once
// Helpers of the volume tests: a temporary folder of the test's own, running
// the oracle programs, and reading files back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "parlora_ui/volume/backend.hpp"

namespace volume_test {

namespace fs = std::filesystem;
using parlora_ui::volume::Bytes;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A listing as "d:name" and "f:name" lines, in the listing's order.
inline std::vector<std::string> names(const std::vector<parlora_ui::volume::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back((e.is_dir ? "d:" : "f:") + e.name);
  return out;
}

// A folder under the system's temporary folder, removed with everything in
// it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "parlora-volume-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its exit status and what it wrote on standard output.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs a script with Debian's Python (never the one first on PATH).
inline std::pair<int, std::string> python(const TempDir& dir, const std::string& script) {
  fs::path file = dir / "script.py";
  write_file(file, script);
  return run("/usr/bin/python3 " + shell_quote(file.string()));
}

// Every file below root as relative path and content; links are recorded
// with their target prefixed by "->".
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = text_of(read_file(it->path()));
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    }
  }
  return out;
}

}  // namespace volume_test

namespace parlora_ui::volume {
inline void PrintTo(const VolumeError& e, std::ostream* os) { *os << "VolumeError(" << static_cast<int>(e.kind) << ", \"" << e.text() << "\")"; }
}  // namespace parlora_ui::volume
