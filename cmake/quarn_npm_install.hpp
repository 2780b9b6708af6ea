#pragma once
// Installs an npm package that tests use as a reference implementation into
// the test npm cache, once per machine. Test programs run side by side, and
// several of them use one package: on a new machine they would all install
// into the same folder at once and read each other's half-written files. One
// lock per folder lets the first install while the others wait, and a mark
// written after a whole install tells the later ones that it is done (an
// install cut short leaves no mark and is made again).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarn_testing {

// `packages` and `flags` go to `npm install` as they are; `ready` is a file,
// relative to `dir`, that a whole install holds. The install's output goes to
// "install.log" in `dir`, which `why` names when it fails.
inline bool npm_install_once(const std::filesystem::path& dir, const std::string& packages, const std::string& flags,
                             const std::filesystem::path& ready, std::string& why, const std::string& npm = "npm") {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string lock_path = dir.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "could not open " + lock_path;
    return false;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      why = "could not lock " + lock_path;
      return false;
    }
  }
  const fs::path mark = dir / ".installed";
  bool ok = fs::exists(mark) && fs::exists(dir / ready);
  if (!ok) {
    fs::remove(mark, ec);
    const fs::path log = dir / "install.log";
    const std::string cmd = "'" + npm + "' install --silent --no-audit --no-fund " + flags + " --prefix '" +
                            dir.string() + "' " + packages + " > '" + log.string() + "' 2>&1";
    ok = std::system(cmd.c_str()) == 0 && fs::exists(dir / ready);
    if (ok) {
      std::ofstream(mark) << packages << '\n';
    } else {
      why = "could not install the npm packages " + packages + " into " + dir.string() + " (see " + log.string() + ")";
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

}  // namespace quarn_testing
