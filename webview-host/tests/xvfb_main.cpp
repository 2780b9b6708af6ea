// The window tests' main: an X server of their own (Xvfb picks a free display
// and reports it), scratch XDG folders so nothing reaches the user's, then
// GoogleTest.
#include <gtest/gtest.h>

#include <filesystem>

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
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  const webview_host_test::ScratchFolders folders("/tmp/quarn-webview-test-XXXXXX");
  if (!folders.made()) return 1;
  webview_host_test::scratch_root() = folders.root();
  webview_host_test::prepare_environment();
  return RUN_ALL_TESTS();
}
