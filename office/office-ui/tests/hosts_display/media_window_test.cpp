// The media viewer in a real WebKitGTK window under an X server of the
// test's own: a picture the view decodes to its own size, a PDF whose page
// the view draws, a sound and a video as their elements with data URLs, in
// the light and the dark palette; removing the viewers releases each one's
// URL once. The screenshots stay in the build folder.
#include "quarn_test_paths.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

#include <ui_runtime/virtual_dom.hpp>

#include "office_ui/hosts/media_viewer.hpp"
#include "office_window.hpp"
#include "snapshot.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
namespace hs = office_ui::hosts;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 64 x 64 picture: a blue square with a red band.
Bytes png_64() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  gdk_pixbuf_fill(pixbuf, 0x1976d2ff);
  GdkPixbuf* band = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 24, 64, 16);
  gdk_pixbuf_fill(band, 0xd32f2fff);
  g_object_unref(band);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// A one-page PDF with a thick black bar across its top, written by hand
// with its cross-reference table.
Bytes pdf_page() {
  const std::string stream = "0 0 0 rg 40 600 520 120 re f";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(pdf.begin(), pdf.end());
}

// A short silent WAV; the viewer is checked by its element, not by playback
// (no sound server here).
Bytes wav_silence() {
  const std::uint32_t samples = 800;
  Bytes out;
  out.reserve(44 + samples * 2);
  const auto put = [&](std::string_view s) {
    for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put("RIFF");
  u32(36 + samples * 2);
  put("WAVE");
  put("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  put("data");
  u32(samples * 2);
  out.resize(out.size() + samples * 2, 0);
  return out;
}

struct DeskProps {
  int unused = 0;
  friend bool operator==(const DeskProps&, const DeskProps&) = default;
};

int g_revoked = 0;

Element Desk(const DeskProps&) {
  static const Bytes kPng = png_64(), kPdf = pdf_page(), kWav = wav_silence();
  static const Bytes kWebm = {0x1A, 0x45, 0xDF, 0xA3};
  auto shown = ui_runtime::use_signal(true);
  Element grid = h("div");
  grid.attr("id", "grid").attr("class", "grid h-full grid-cols-2 gap-2 p-2");
  if (shown.read()) {
    const auto cell = [](std::string id, hs::MediaViewerHostProps props) {
      return h("div")
          .attr("id", std::move(id))
          .attr("style", "height: 380px;")
          .child(ui_runtime::component(hs::MediaViewerHost, std::move(props)));
    };
    grid.child(cell("picture", {{"square.png", kPng}, hs::MediaKind::Image}))
        .child(cell("paper", {{"paper.pdf", kPdf}, hs::MediaKind::Pdf}))
        .child(cell("sound", {{"tone.wav", kWav}, hs::MediaKind::Audio}))
        .child(cell("film", {{"clip.webm", kWebm}, hs::MediaKind::Video}));
  }
  return h("div")
      .attr("style", "height: 100vh;")
      .child(h("button").attr("id", "close").text_child("Close").on("click", [shown](ui_runtime::Event&) {
        shown.set(false);
      }))
      .child(std::move(grid));
}

class MediaWindow : public office_ui_window_test::OfficeWindow {
 protected:
  void SetUp() override {
    hs::set_media_url_revoker([](std::string_view) { ++g_revoked; });
    open(std::make_unique<ui_runtime::VirtualDom>(Desk, DeskProps{}), {1100, 860},
         "<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">");
    ASSERT_TRUE(wait_for("document.querySelectorAll('#grid img, #grid iframe, #grid audio, #grid video').length === 4"));
  }
  void TearDown() override {
    OfficeWindow::TearDown();
    hs::set_media_url_revoker(nullptr);
  }
  static fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(QUARN_BINARY_DIR) / "office" / "office-ui" / "screenshots";
    fs::create_directories(dir);
    return dir / name;
  }
  // The share of dark pixels inside the element's box in a screenshot.
  double dark_share(const fs::path& png, const std::string& selector) {
    auto r = value("(() => { const r = document.querySelector('" + selector +
                   "').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    if (!r.is_array()) return -1;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (pb == nullptr) return -1;
    const int w = gdk_pixbuf_get_width(pb), hgt = gdk_pixbuf_get_height(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    long dark = 0, all = 0;
    const int x0 = static_cast<int>(r.items()[0].as_float()), y0 = static_cast<int>(r.items()[1].as_float());
    const int x1 = std::min(w, x0 + static_cast<int>(r.items()[2].as_float()));
    const int y1 = std::min(hgt, y0 + static_cast<int>(r.items()[3].as_float()));
    for (int y = std::max(0, y0); y < y1; ++y)
      for (int x = std::max(0, x0); x < x1; ++x) {
        const guchar* p = px + y * stride + x * n;
        ++all;
        if (p[0] < 60 && p[1] < 60 && p[2] < 60) ++dark;
      }
    g_object_unref(pb);
    return all == 0 ? -1 : static_cast<double>(dark) / static_cast<double>(all);
  }
};

TEST_F(MediaWindow, EachKindShowsLightAndDarkAndLeavesOnce) {
  // The picture decodes to its own size.
  ASSERT_TRUE(wait_for("document.querySelector('#picture img').complete"));
  EXPECT_EQ(value("document.querySelector('#picture img').naturalWidth"), support::Json(64));
  EXPECT_EQ(value("document.querySelector('#picture img').alt"), support::Json("square.png"));
  for (const char* sel : {"#picture img", "#paper iframe", "#sound audio", "#film video"}) {
    const support::Json src = value(std::string("document.querySelector('") + sel + "').getAttribute('src')");
    ASSERT_TRUE(src.is_string()) << sel;
    EXPECT_TRUE(src.as_string().starts_with("data:")) << sel;
  }
  EXPECT_TRUE(value("document.querySelector('#paper iframe').getAttribute('src')")
                  .as_string()
                  .starts_with("data:application/pdf;base64,JVBERi0"));
  EXPECT_TRUE(value("document.querySelector('#sound audio').getAttribute('src')").as_string().starts_with(
      "data:audio/wav;base64,UklGR"));
  EXPECT_TRUE(value("document.querySelector('#film video').getAttribute('src')").as_string().starts_with(
      "data:video/webm;base64,"));
  EXPECT_EQ(value("document.querySelector('#film video').controls && document.querySelector('#sound audio').controls"),
            support::Json(true));
  EXPECT_EQ(value("document.querySelector('#paper > div > div').textContent"), support::Json("paper.pdf"));

  // The PDF's page is drawn: its black bar shows in the frame. The built-in
  // viewer takes a moment; a hang guard of twenty seconds.
  const fs::path light = shot("media-viewer-light.png");
  bool drawn = false;
  for (int i = 0; i < 40 && !drawn; ++i) {
    value("new Promise((r) => setTimeout(() => r(1), 500))");
    ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), light));
    drawn = dark_share(light, "#paper iframe") > 0.02;
  }
  EXPECT_TRUE(drawn) << "no page drawn in the PDF frame";

  // The dark palette reaches the viewer's panel.
  const support::Json light_bg = value("getComputedStyle(document.querySelector('#picture > div')).backgroundColor");
  value("(document.documentElement.classList.add('dark'), 1)");
  value("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
  EXPECT_EQ(light_bg, support::Json("rgb(255, 255, 255)"));
  EXPECT_EQ(value("getComputedStyle(document.querySelector('#picture > div')).backgroundColor"),
            support::Json("rgb(17, 27, 33)"));
  ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), shot("media-viewer-dark.png")));

  // Removed by a real click, each viewer releases its URL once.
  EXPECT_EQ(g_revoked, 0);
  click_on("#close");
  ASSERT_TRUE(wait_for("document.querySelectorAll('#grid > *').length === 0"));
  EXPECT_EQ(g_revoked, 4);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
