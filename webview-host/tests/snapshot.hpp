#pragma once
// What a real web view shows, kept as a PNG under the build folder for a
// reviewer and for the tests that read its pixels back.
#include <cairo.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "main_loop.hpp"

namespace webview_host_test {

// Writes the visible part of `view` to `png`, making its folder; says what
// failed when no snapshot came within `timeout_ms` or the file could not be
// written.
inline ::testing::AssertionResult save_snapshot(WebKitWebView* view, const std::filesystem::path& png,
                                                int timeout_ms = 20000) {
  cairo_surface_t* shot = nullptr;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        *static_cast<cairo_surface_t**>(data) =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      &shot);
  if (!run_until([&] { return shot != nullptr; }, timeout_ms)) return ::testing::AssertionFailure() << "no snapshot of the view";
  std::filesystem::create_directories(png.parent_path());
  const cairo_status_t written = cairo_surface_write_to_png(shot, png.c_str());
  cairo_surface_destroy(shot);
  if (written != CAIRO_STATUS_SUCCESS) return ::testing::AssertionFailure() << "cannot write " << png;
  return ::testing::AssertionSuccess();
}

}  // namespace webview_host_test
