// The window tests' main: an X server of their own (Xvfb picks a free display
// and reports it), scratch XDG folders so nothing reaches the user's, then
// GoogleTest.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_env.hpp"
#include "xvfb.hpp"


namespace webview_host_test {

std::filesystem::path& scratch_root() {
  static std::filesystem::path root;
  return root;
}

}  // namespace webview_host_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string display;
  pid_t xvfb = webview_host_test::start_xvfb(display);
  if (xvfb <= 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  char templ[] = "/tmp/quarn-webview-test-XXXXXX";
  const char* root = mkdtemp(templ);
  if (!root) return 1;
  auto& scratch = webview_host_test::scratch_root();
  scratch = root;
  for (const char* sub : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(scratch / sub);
  std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  webview_host_test::prepare_environment();
  const int rc = RUN_ALL_TESTS();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return rc;
}
