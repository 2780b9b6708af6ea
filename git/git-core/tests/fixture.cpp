#include "fixture.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace testutil {
namespace {

fs::path g_root;

class HermeticGit : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/git-core-test-XXXXXX";
    g_root = ::mkdtemp(tmpl);
    fs::create_directories(g_root / "home");
    fs::create_directories(g_root / "tmp");
    const fs::path cfg = g_root / "home" / ".gitconfig";
    std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n[user]\n\tname = Test\n\temail = test@example.invalid\n"
                       << "[protocol \"file\"]\n\tallow = always\n";
    ::setenv("HOME", (g_root / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (g_root / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_root / "home" / ".local" / "share").c_str(), 1);
    ::setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("ALL_PROXY");
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("HTTPS_PROXY");
  }
  void TearDown() override {
    sh("chattr -R -i " + q(g_root) + " 2>/dev/null");
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HermeticGit);

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (test_tmp() / "t-XXXXXX").native();
  path_ = ::mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  sh("chattr -R -i " + q(path_) + " 2>/dev/null; chmod -R u+w " + q(path_) + " 2>/dev/null");
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string q(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string sh_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void make_bare(const fs::path& path) {
  ASSERT_EQ(sh("git init -q --bare -b main " + q(path)), 0);
}

void git_clone(const std::string& url, const fs::path& dest) {
  ASSERT_EQ(sh("git clone -q " + q(url) + " " + q(dest) + " 2>/dev/null"), 0);
}

void commit_file(const fs::path& repo, const std::string& rel, const std::string& content,
                 const std::string& message) {
  fs::create_directories((repo / rel).parent_path());
  std::ofstream(repo / rel, std::ios::binary) << content;
  ASSERT_EQ(sh("cd " + q(repo) + " && git add -- " + q(rel) + " && git commit -q -m " + q(message)), 0);
}

std::string head_of(const fs::path& repo, const std::string& rev) {
  return sh_out("git -C " + q(repo) + " rev-parse --verify -q " + q(rev));
}

fs::path test_tmp() { return g_root / "tmp"; }

std::vector<std::string> temp_files_with_prefix(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(test_tmp())) {
    std::string name = e.path().filename().native();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

git_core::Bytes bytes(std::string_view s) { return git_core::Bytes(s.begin(), s.end()); }
std::string text(const git_core::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace testutil
