#pragma once
// Shared test scaffolding: a hermetic git setup (no user or system config),
// temporary folders, and shell helpers for preparing repositories with the
// real git program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_core/repo.hpp"

namespace fs = std::filesystem;

namespace testutil {

// A fresh folder, removed (immutable bits cleared first) when it goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Runs a shell command line (test setup only); returns its exit code.
int sh(const std::string& cmd);
// Runs it and returns its standard output, trimmed at the end.
std::string sh_out(const std::string& cmd);
std::string q(const fs::path& p);  // single-quoted for the shell

// A bare repository at `path` with branch "main" as HEAD.
void make_bare(const fs::path& path);
// A clone of `url` at `dest` with a user identity configured.
void git_clone(const std::string& url, const fs::path& dest);
// Writes a file and commits it with the git program.
void commit_file(const fs::path& repo, const std::string& rel, const std::string& content,
                 const std::string& message = "change");
std::string head_of(const fs::path& repo, const std::string& rev = "HEAD");

// The private temporary folder every test process uses (TMPDIR).
fs::path test_tmp();
// Files in the temporary folder whose names begin with `prefix`.
std::vector<std::string> temp_files_with_prefix(const std::string& prefix);

git_core::Bytes bytes(std::string_view s);
std::string text(const git_core::Bytes& b);

}  // namespace testutil
