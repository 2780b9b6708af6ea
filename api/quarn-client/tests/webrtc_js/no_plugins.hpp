#pragma once
// Runs the program with GStreamer finding no plugins (an empty plugin path
// and a registry of its own), so the native engine cannot start and the
// readiness wait's fallback fails as it does on a machine without WebRTC.
// Call first thing in main, before any thread starts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quarn_client::testing {

inline std::filesystem::path without_gstreamer_plugins() {
  const auto registry =
      std::filesystem::temp_directory_path() / ("quarn-no-plugins-" + std::to_string(::getpid()) + ".bin");
  setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
  setenv("GST_PLUGIN_SYSTEM_PATH", "", 1);
  setenv("GST_PLUGIN_PATH_1_0", "", 1);
  setenv("GST_PLUGIN_PATH", "", 1);
  setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
  return registry;
}

}  // namespace quarn_client::testing
