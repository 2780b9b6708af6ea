// The script path's window tests: an X server of their own (Xvfb picks a
// free display), scratch XDG folders, and GStreamer without plugins so the
// native engine cannot start and every call stays on the page's helper.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "no_plugins.hpp"
#include "quarn_client_assets.hpp"
#include "webview_host/webview.hpp"
#include "xvfb.hpp"

int main(int argc, char** argv) {
  const auto registry = quarn_client::testing::without_gstreamer_plugins();
  testing::InitGoogleTest(&argc, argv);
  std::string display;
  const pid_t xvfb = webview_host_test::start_xvfb(display);
  if (xvfb <= 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  char templ[] = "/tmp/quarn-webrtc-js-test-XXXXXX";
  const char* root = mkdtemp(templ);
  if (root == nullptr) return 1;
  const std::filesystem::path scratch = root;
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
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // The helper beside the program, where the host serves "/assets/" from.
  const std::string served(quarn_client::assets::kWebrtcPeerJs);
  const auto assets = webview_host::executable_folder() / "assets";
  std::filesystem::create_directories(assets);
  std::filesystem::copy_file(std::filesystem::path(QUARN_ASSETS_DIR) / served.substr(std::string("/assets/").size()),
                             assets / served.substr(std::string("/assets/").size()),
                             std::filesystem::copy_options::overwrite_existing);
  const int rc = RUN_ALL_TESTS();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  std::filesystem::remove(registry, ec);
  return rc;
}
