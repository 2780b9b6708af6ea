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
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  const webview_host_test::ScratchFolders folders("/tmp/quarn-webrtc-js-test-XXXXXX");
  if (!folders.made()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // The helper beside the program, where the host serves "/assets/" from.
  const std::string served(quarn_client::assets::kWebrtcPeerJs);
  const auto assets = webview_host::executable_folder() / "assets";
  std::filesystem::create_directories(assets);
  std::filesystem::copy_file(std::filesystem::path(QUARN_ASSETS_DIR) / served.substr(std::string("/assets/").size()),
                             assets / served.substr(std::string("/assets/").size()),
                             std::filesystem::copy_options::overwrite_existing);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove(registry, ec);
  return rc;
}
