#pragma once
#include <filesystem>

namespace webview_host_test {
// The scratch folder that holds this run's XDG folders.
std::filesystem::path& scratch_root();
// Called once before the tests, with the scratch XDG folders set.
void prepare_environment();
}  // namespace webview_host_test
