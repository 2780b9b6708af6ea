// The home a peer program of the tests makes its own before anything reads
// the user's: a folder under the program's folder, with a git configuration
// of its own and the data folders inside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quarn_client::testing {

inline void enter_peer_home(const std::filesystem::path& program_dir) {
  const std::filesystem::path home = program_dir / "home";
  std::filesystem::create_directories(home);
  const std::filesystem::path cfg = home / ".gitconfig";
  std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n[user]\n\tname = Test\n\temail = test@example.invalid\n"
                     << "[protocol \"file\"]\n\tallow = always\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
}

}  // namespace quarn_client::testing
