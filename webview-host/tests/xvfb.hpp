#pragma once
// An X server of the caller's own (Xvfb picks a free display and reports it)
// and scratch XDG folders, so a window test reaches nothing of the user's.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace webview_host_test {

// The network namespace the test program started in, opened before any
// test moves the process into one of its own.
inline const int g_first_network = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);

// Starts Xvfb and returns its pid (the display in `display`), or -1;
// `screen` is the screen's "WIDTHxHEIGHTxDEPTH".
//
// Xvfb always runs in the namespace the program started in. A server picks
// the first display whose abstract socket is free, and abstract sockets
// belong to a network namespace, while the socket file in /tmp/.X11-unix
// that clients of every other namespace connect by is taken over by the
// last server to claim that number: one started in a test's private
// namespace would take :0 beside another program's :0, and the clients of
// both (xdotool, a later program) would reach whichever claimed it last.
inline pid_t start_xvfb(std::string& display, const char* screen = "1280x1024x24") {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the tests
    // Where moving fails the process never left it (it may not make
    // namespaces either).
    if (g_first_network >= 0) (void)setns(g_first_network, CLONE_NEWNET);
    const std::string fd = std::to_string(fds[1]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return -1;
  display = ":" + number;
  return pid;
}

// Xvfb for the program's run, named in DISPLAY; ended with the object.
class OwnXServer {
 public:
  OwnXServer() {
    std::string display;
    pid_ = start_xvfb(display);
    if (pid_ <= 0) {
      std::fprintf(stderr, "cannot start Xvfb\n");
      return;
    }
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~OwnXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A fresh folder from `templ` ("/tmp/name-XXXXXX") with the XDG folders the
// toolkit and the web view write to (the configuration in `config`, below
// the folder), the environment pointed at them and away from the user's
// session: no portal, no accessibility or session bus, no Wayland display.
// The folder goes with the object.
class ScratchFolders {
 public:
  explicit ScratchFolders(std::string templ, const std::string& config = "config") {
    const char* made = mkdtemp(templ.data());
    if (made == nullptr) return;
    root_ = made;
    const std::filesystem::path config_dir = root_ / config;
    for (const auto& dir : {config_dir, root_ / "data", root_ / "cache", root_ / "state", root_ / "runtime"}) {
      std::filesystem::create_directories(dir);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
  }
  ~ScratchFolders() {
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchFolders(const ScratchFolders&) = delete;
  ScratchFolders& operator=(const ScratchFolders&) = delete;
  bool made() const { return !root_.empty(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace webview_host_test
