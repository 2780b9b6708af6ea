// The explorer in a real WebKitGTK window under an X server of the test's
// own: the grid over a folder of pictures (a screenshot kept under the build
// folder), a rubber band drawn with the real pointer and hit-tested by the
// page, the context menu at the pointer, a download that lands in the
// download folder with its bytes, and previews of an archive bomb bounded
// in time and memory.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <ui_runtime/virtual_dom.hpp>

#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/volume/native.hpp"
#include "support/json.hpp"
#include "webview_host/app.hpp"
#include "webview_host/downloads.hpp"
#include "webview_host/runtime_bridge.hpp"
#include "host_window.hpp"
#include "main_loop.hpp"
#include "snapshot.hpp"
#include "web_processes.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
using namespace parlora_ui;
using namespace parlora_ui::components;

namespace {

fs::path& scratch() {
  static fs::path root;
  return root;
}

// A solid 48 by 48 PNG of one colour.
std::string png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int size = 48;
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < size; ++x) raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(len);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  const std::string ihdr = be32(size) + be32(size) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A raw Deflate stream of pieces, each a block repeated: a block is
// compressed once and ended with a full flush, which leaves the next
// nothing to refer back to, so its output repeats as it is. The test makes
// a 256 MiB bomb this way in milliseconds.
struct Piece {
  std::string block;
  int copies = 1;
};
struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};
Deflated deflate_repeats(const std::vector<Piece>& pieces) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  auto run = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  Deflated d;
  d.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (const Piece& p : pieces) {
    const std::string once = run(p.block, Z_FULL_FLUSH);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(p.block.data()), static_cast<uInt>(p.block.size()));
    for (int i = 0; i < p.copies; ++i) {
      d.data += once;
      d.crc = static_cast<std::uint32_t>(crc32_combine(d.crc, crc, static_cast<z_off_t>(p.block.size())));
      d.size += static_cast<std::uint32_t>(p.block.size());
    }
  }
  d.data += run("", Z_FINISH);
  deflateEnd(&z);
  return d;
}

// A ZIP archive of Deflate entries.
std::string zip_of(const std::vector<std::pair<std::string, Deflated>>& entries) {
  std::string out, central;
  for (const auto& [name, d] : entries) {
    const std::string common = le16(0) + le16(8) + le16(0) + le16(0x21) + le32(d.crc) +
                               le32(static_cast<std::uint32_t>(d.data.size())) + le32(d.size) +
                               le16(static_cast<std::uint32_t>(name.size())) + le16(0);
    central += "PK\x01\x02" + le16(20) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
               le32(static_cast<std::uint32_t>(out.size())) + name;
    out += "PK\x03\x04" + le16(20) + common + name + d.data;
  }
  const auto count = static_cast<std::uint32_t>(entries.size());
  return out + central + "PK\x05\x06" + le16(0) + le16(0) + le16(count) + le16(count) +
         le32(static_cast<std::uint32_t>(central.size())) + le32(static_cast<std::uint32_t>(out.size())) + le16(0);
}

bool run_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  return webview_host_test::run_until(done, timeout_ms);
}

using webview_host_test::run_child;

struct RootProps {
  volume::Volume folder;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

ui_runtime::Element Root(const RootProps& p) {
  auto sig = ui_runtime::use_signal(p.folder);
  VolumeExplorerProps props;
  props.volume = sig;
  props.allow_download = true;
  return ui_runtime::h("div").attr("style", "height:760px;padding:8px").child(ui_runtime::component(VolumeExplorer, std::move(props)));
}

class ExplorerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const bool bombs = test == "ArchiveBombPreviewsAreBoundedInMemory";
    folder_ = scratch() / (test == "GridBandMenuAndDownload" ? "pictures" : bombs ? "bombs" : "odd names");
    fs::create_directories(folder_);
    if (bombs) {
      // 256 MiB of text lines and a 64 MiB picture in about a MiB.
      std::string lines;
      while (lines.size() < (1u << 20)) lines += std::string(63, 'a') + "\n";
      const std::string zip = zip_of({
          {"big.txt", deflate_repeats({{lines, 256}})},
          {"huge.png", deflate_repeats({{std::string("\x89PNG\r\n\x1a\n", 8)}, {std::string(1u << 20, '\0'), 64}})},
          {"small.png", deflate_repeats({{png(40, 80, 220)}})},
      });
      std::ofstream(folder_ / "bomb.zip", std::ios::binary) << zip;
    } else if (test != "GridBandMenuAndDownload") {
      for (const char* name : {"a.txt", "b.txt", "line\nfeed.txt"}) std::ofstream(folder_ / name) << "x";
    } else {
    const std::uint8_t colours[][3] = {{220, 40, 40}, {40, 160, 60}, {40, 80, 220}, {230, 180, 20}, {150, 60, 200}};
    for (int i = 0; i < 5; ++i) std::ofstream(folder_ / ("photo-" + std::to_string(i + 1) + ".png"), std::ios::binary)
                                    << png(colours[i][0], colours[i][1], colours[i][2]);
    std::ofstream(folder_ / "notes.txt") << "five pictures\n";
    fs::create_directories(folder_ / "album");
    }
    auto vol = volume::NativeVolume::open(folder_);
    ASSERT_TRUE(vol);
    webview_host::install_event_converter();
    auto dom = std::make_unique<ui_runtime::VirtualDom>(Root, RootProps{std::make_shared<volume::NativeVolume>(std::move(*vol))});
    tree_ = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.inner_size = std::make_pair(1100, 780);
    config.with_custom_head("<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">");
    app_ = std::make_unique<webview_host::HostApp>(tree_, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    ASSERT_NE(app_->main_window(), nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); }));
  }
  void TearDown() override {
    webview_host_test::close_host(app_, exit_code_);
    ui_runtime::set_event_converter(nullptr);
  }

  support::Json value(const std::string& expression) {
    auto ev = app_->main_window()->document()->eval("return " + expression + ";");
    std::optional<std::expected<support::Json, webview_host::EvalError>> out;
    run_until([&] {
      if (auto r = ev->poll_join([] {})) out = std::move(*r);
      return out.has_value();
    });
    if (!out || !*out) return support::Json("eval failed");
    return **out;
  }
  // The client rectangle of the element the selector names: x, y, width, height.
  std::array<double, 4> rect(const std::string& selector) {
    auto v = value("(() => { const r = document.querySelector(" + support::quote_json_string(selector) +
                   ").getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    if (!v.is_array() || v.items().size() != 4) return {};
    return {v.items()[0].as_float(), v.items()[1].as_float(), v.items()[2].as_float(), v.items()[3].as_float()};
  }
  // A client point as a screen point.
  std::pair<int, int> screen(double x, double y) {
    GtkWidget* view = GTK_WIDGET(app_->main_window()->view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + wx + static_cast<int>(x), oy + wy + static_cast<int>(y)};
  }
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_child(std::move(args));
  }
  // A real left click (twice for a double click) in the middle of the
  // element the selector names.
  void click_on(const std::string& selector, int times = 1) {
    const auto r = rect(selector);
    ASSERT_GT(r[2], 0.0) << selector;
    const auto [x, y] = screen(r[0] + r[2] / 2, r[1] + r[3] / 2);
    EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", std::to_string(times),
                       "--delay", "80", "1"}),
              0);
  }
  std::vector<std::string> selected() {
    auto v = value("JSON.stringify([...document.querySelectorAll('[data-explorer-item].ring-2')].map(e => e.getAttribute('data-explorer-item')))");
    return v.is_string() ? explorer::parse_hit_ids(v.as_string()) : std::vector<std::string>{};
  }
  void screenshot(const fs::path& png_path) {
    ASSERT_TRUE(webview_host_test::save_snapshot(app_->main_window()->view(), png_path));
  }

  fs::path folder_;
  std::shared_ptr<webview_host::VirtualDomTree> tree_;
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

TEST_F(ExplorerWindow, GridBandMenuAndDownload) {
  // The grid with every picture's thumbnail.
  ASSERT_TRUE(run_until([&] { return value("document.querySelectorAll('[data-explorer-item] img[src^=\"data:image/png\"]').length") == support::Json(5); }))
      << value("document.body.innerText").dump();
  run_until([] { return false; }, 400);
  const fs::path shots = fs::path(QUARN_BINARY_DIR) / "parlora-ui" / "screenshots";
  screenshot(shots / "explorer-grid.png");
  // The third picture's tile shows its own colour.
  const auto tile = rect("[data-explorer-item='photo-3.png'] img");
  {
    GdkPixbuf* image = gdk_pixbuf_new_from_file((shots / "explorer-grid.png").c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    const int x = static_cast<int>(tile[0] + tile[2] / 2), y = static_cast<int>(tile[1] + tile[3] / 2);
    const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{40, 80, 220}));
    g_object_unref(image);
  }

  // A rubber band from the empty margin over the first three picture tiles.
  const auto first = rect("[data-explorer-item='photo-1.png']");
  const auto third = rect("[data-explorer-item='photo-3.png']");
  const auto area = rect("[data-file-explorer-drop]");
  const auto [x0, y0] = screen(first[0] - 3, area[1] + 3);
  const auto [x1, y1] = screen(third[0] + third[2] - 10, third[1] + third[3] - 10);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"}), 0);
  for (int step = 1; step <= 6; ++step) {
    EXPECT_EQ(xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * step / 6), std::to_string(y0 + (y1 - y0) * step / 6)}), 0);
    run_until([] { return false; }, 30);
  }
  EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(run_until([&] { return selected().size() == 3; })) << support::Json(static_cast<std::uint64_t>(selected().size())).dump();
  EXPECT_EQ(selected(), (std::vector<std::string>{"photo-1.png", "photo-2.png", "photo-3.png"}));
  screenshot(shots / "explorer-band.png");

  // A right-click on an unselected tile selects it and opens the menu at the pointer.
  const auto fifth = rect("[data-explorer-item='photo-5.png']");
  const double cx = fifth[0] + 20, cy = fifth[1] + 25;
  const auto [sx, sy] = screen(cx, cy);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(sx), std::to_string(sy), "click", "3"}), 0);
  ASSERT_TRUE(run_until([&] { return value("document.querySelector('.z-\\\\[61\\\\]') !== null") == support::Json(true); }));
  const auto menu = rect(".z-\\[61\\]");
  EXPECT_NEAR(menu[0], cx, 1.5);
  EXPECT_NEAR(menu[1], cy, 1.5);
  EXPECT_EQ(selected(), (std::vector<std::string>{"photo-5.png"}));
  screenshot(shots / "explorer-menu.png");

  // Download of that one file: into the download folder with its bytes,
  // beside a file of that name the user already has, which stays as it was.
  const fs::path mine = scratch() / "home" / "Downloads" / "photo-5.png";
  std::ofstream(mine) << "MINE";
  std::optional<webview_host::DownloadOutcome> outcome;
  webview_host::set_download_listener([&](const webview_host::DownloadOutcome& o) { outcome = o; });
  const auto download = rect(".z-\\[61\\] button:nth-of-type(3)");
  EXPECT_EQ(value("document.querySelector('.z-\\\\[61\\\\] button:nth-of-type(3)').textContent"), support::Json("Download"));
  const auto [dx, dy] = screen(download[0] + download[2] / 2, download[1] + download[3] / 2);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(dx), std::to_string(dy), "click", "1"}), 0);
  const fs::path landed = scratch() / "home" / "Downloads" / "photo-5 (2).png";
  // Hang guard: a download of a few kilobytes lands well within a second.
  const bool arrived = run_until([&] { return outcome.has_value(); }, 30000) && fs::exists(landed) &&
                       fs::file_size(landed) == fs::file_size(folder_ / "photo-5.png");
  if (!arrived) {
    std::string seen;
    for (const auto& e : fs::recursive_directory_iterator(scratch())) seen += e.path().string() + "\n";
    FAIL() << "no download at " << landed << "; the scratch folder holds:\n" << seen << value("document.body.innerText").dump();
  }
  std::ifstream a(landed, std::ios::binary), b(folder_ / "photo-5.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
  EXPECT_TRUE(outcome->ok) << outcome->error;
  EXPECT_EQ(outcome->path, landed.string());
  EXPECT_EQ(outcome->name, "photo-5 (2).png");
  std::ifstream kept(mine);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "MINE");
  webview_host::set_download_listener(nullptr);
}

// The page's own hit test over a name that holds a line feed: the band over
// that tile selects it alone.
// A menu opened near the window's bottom right corner opens above and to the
// left of the pointer, whole inside the window, with a real right-click.
TEST_F(ExplorerWindow, AMenuAtTheCornerOpensWhereItFits) {
  ASSERT_TRUE(run_until([&] { return value("document.querySelectorAll('[data-explorer-item]').length") != support::Json(0); }));
  const auto area = rect("[data-file-explorer-drop]");
  const double width = value("window.innerWidth").as_float(), height = value("window.innerHeight").as_float();
  const double cx = std::min(area[0] + area[2], width) - 6, cy = std::min(area[1] + area[3], height) - 6;
  const auto [sx, sy] = screen(cx, cy);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(sx), std::to_string(sy), "click", "3"}), 0);
  ASSERT_TRUE(run_until([&] { return value("document.querySelector('.z-\\\\[61\\\\]') !== null") == support::Json(true); }));
  run_until([] { return false; }, 200);
  const auto menu = rect(".z-\\[61\\]");
  ASSERT_GT(menu[3], 0.0);
  EXPECT_GE(menu[0], 0.0);
  EXPECT_GE(menu[1], 0.0);
  EXPECT_LE(menu[0] + menu[2], width);
  EXPECT_LE(menu[1] + menu[3], height);
  // Its corner is at the pointer: above it and to its left.
  EXPECT_NEAR(menu[1] + menu[3], cy, 1.5);
  EXPECT_NEAR(menu[0] + menu[2], cx, 1.5);
  screenshot(fs::path(QUARN_BINARY_DIR) / "parlora-ui" / "screenshots" / "explorer-menu-corner.png");
}

TEST_F(ExplorerWindow, BandOverALineFeedNameSelectsItAlone) {
  ASSERT_TRUE(run_until([&] { return value("document.querySelectorAll('[data-explorer-item]').length") == support::Json(3); }));
  run_until([] { return false; }, 300);
  const std::string odd = "[data-explorer-item='line\\a feed.txt']";  // CSS writes a line feed as \a
  const auto tile = rect(odd);
  ASSERT_GT(tile[2], 0.0);
  const auto [x0, y0] = screen(tile[0] + tile[2] - 6, tile[1] + tile[3] + 40);  // empty space below the row
  const auto [x1, y1] = screen(tile[0] + 12, tile[1] + 12);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"}), 0);
  for (int step = 1; step <= 5; ++step) {
    EXPECT_EQ(xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * step / 5), std::to_string(y0 + (y1 - y0) * step / 5)}), 0);
    run_until([] { return false; }, 30);
  }
  EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(run_until([&] { return !selected().empty(); }));
  EXPECT_EQ(selected(), (std::vector<std::string>{"line\nfeed.txt"}));
  screenshot(fs::path(QUARN_BINARY_DIR) / "parlora-ui" / "screenshots" / "explorer-line-feed.png");
}

// A name that holds a line feed, downloaded with real clicks: saved under a
// name without it, and the page goes on answering.
TEST_F(ExplorerWindow, ALineFeedNameDownloadsUnderASafeName) {
  ASSERT_TRUE(run_until([&] { return value("document.querySelectorAll('[data-explorer-item]').length") == support::Json(3); }));
  run_until([] { return false; }, 300);
  const auto tile = rect("[data-explorer-item='line\\a feed.txt']");
  ASSERT_GT(tile[2], 0.0);
  const auto [sx, sy] = screen(tile[0] + tile[2] / 2, tile[1] + tile[3] / 2);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(sx), std::to_string(sy), "click", "3"}), 0);
  ASSERT_TRUE(run_until([&] { return value("document.querySelector('.z-\\\\[61\\\\]') !== null") == support::Json(true); }));
  EXPECT_EQ(selected(), (std::vector<std::string>{"line\nfeed.txt"}));
  const auto download = rect(".z-\\[61\\] button:nth-of-type(3)");
  EXPECT_EQ(value("document.querySelector('.z-\\\\[61\\\\] button:nth-of-type(3)').textContent"), support::Json("Download"));
  const auto [dx, dy] = screen(download[0] + download[2] / 2, download[1] + download[3] / 2);
  EXPECT_EQ(xdotool({"mousemove", std::to_string(dx), std::to_string(dy), "click", "1"}), 0);
  const fs::path landed = scratch() / "home" / "Downloads" / "line_feed.txt";
  EXPECT_TRUE(run_until([&] { return fs::exists(landed) && fs::file_size(landed) == 1; }, 30000));
  EXPECT_EQ(value("6 * 7"), support::Json(42));
}

// Previews of an archive bomb with real clicks: the 256 MiB text shows its
// first MiB, the 64 MiB picture its size, each at once and without holding
// the content in either process; the page goes on answering.
TEST_F(ExplorerWindow, ArchiveBombPreviewsAreBoundedInMemory) {
  ASSERT_TRUE(run_until([&] { return value("document.querySelectorAll('[data-explorer-item]').length") == support::Json(1); }));
  click_on("button[title='List with preview']");
  ASSERT_TRUE(run_until([&] { return value("document.querySelector('[class~=\"lg:w-80\"]') !== null") == support::Json(true); }));
  click_on("[data-explorer-item='bomb.zip']", 2);
  ASSERT_TRUE(run_until([&] { return value("document.querySelectorAll('[data-explorer-item]').length") == support::Json(3); }))
      << value("document.body.innerText").dump();
  const std::vector<pid_t> web = webview_host_test::own_web_processes();
  ASSERT_FALSE(web.empty());
  const std::string pane = "document.querySelector('[class~=\"lg:w-80\"]')";
  // Whether a paragraph of the pane says `text` (looked up without laying
  // out the pane's text, which would cost the page more than the preview).
  const auto says = [&](const std::string& text) {
    return "[..." + pane + ".querySelectorAll('p')].some(p => p.textContent === " + support::quote_json_string(text) + ")";
  };

  struct Cost {
    double seconds = 0;
    long own_kib = 0, web_kib = 0;  // peak resident growth
  };
  // Clicks the item and waits for the pane to pass `shown`: how long it
  // took and how far each process's peak resident size rose above where it
  // stood (the peaks are reset first).
  const auto preview = [&](const std::string& id, const std::string& shown) {
    const auto reset = [](pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; };
    reset(getpid());
    for (pid_t p : web) reset(p);
    const long own_before = webview_host_test::status_kib(getpid(), "VmRSS");
    long web_before = 0;
    for (pid_t p : web) web_before += webview_host_test::status_kib(p, "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    click_on("[data-explorer-item='" + id + "']");
    EXPECT_TRUE(run_until([&] { return value(shown) == support::Json(true); }, 60000))
        << id << ": " << value(pane + ".textContent.slice(0, 200)").dump();
    Cost c;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.own_kib = webview_host_test::status_kib(getpid(), "VmHWM") - own_before;
    for (pid_t p : web) c.web_kib += webview_host_test::status_kib(p, "VmHWM");
    c.web_kib -= web_before;
    std::printf("preview of %s: %.2f s, peak growth %ld KiB here and %ld KiB in the web process\n", id.c_str(),
                c.seconds, c.own_kib, c.web_kib);
    return c;
  };
  // The bounds only catch a preview that reads the content whole: they sit
  // ten times and more above what a bounded preview costs here (under 10 MiB
  // here and 30 MiB in the web process for the text) and well below what
  // the whole read cost (1.7 GB here and 1 GB in the web process). The time
  // is printed, not bounded: a loaded machine stretches it (half a second
  // here, against 21 s for the whole read), while the memory a preview
  // takes does not depend on the machine's speed. The volume benchmark
  // times the preview's read of a large entry.
  constexpr long kOwnKib = 128 << 10, kWebKib = 512 << 10;

  const Cost text = preview("big.txt", says("Preview shows the first 1 MiB"));
  EXPECT_EQ(value(pane + ".querySelector('pre').textContent.length"), support::Json(1 << 20));
  EXPECT_LT(text.own_kib, kOwnKib);
  EXPECT_LT(text.web_kib, kWebKib);

  const Cost picture = preview("huge.png", says("64.0 MB: too large to preview here."));
  EXPECT_EQ(value(pane + ".querySelector('img') === null"), support::Json(true));
  EXPECT_LT(picture.own_kib, kOwnKib);
  EXPECT_LT(picture.web_kib, kWebKib);

  // A picture under the limit still previews, and the page answers.
  preview("small.png", pane + ".querySelector('img[src^=\"data:image/png\"]') !== null");
  EXPECT_EQ(value("6 * 7"), support::Json(42));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const webview_host_test::OwnXServer x;
  if (!x.started()) return 1;
  const webview_host_test::ScratchFolders folders("/tmp/parlora-explorer-window-XXXXXX", "home/.config");
  if (!folders.made()) return 1;
  scratch() = folders.root();
  const fs::path home = scratch() / "home";
  // The download folder WebKit's default handling saves into.
  fs::create_directories(home / "Downloads");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  setenv("HOME", home.c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  return RUN_ALL_TESTS();
}
