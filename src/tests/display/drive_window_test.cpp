// The drive in the built program's window, on an X display and in a home of
// its own, with a bare repository as its mailbox remote: the demo folder is
// there after the login, and an embedded app's frame (a test page of ours on
// the apps' host) keeps its files and pairs in the drive through the bridge,
// while the same requests from the page itself, from a frame of another
// origin, for another app or with a way up are refused and write nothing.
// A document typed into and then left by the side rail or the window's
// close asks Save, Discard or Cancel first, on a laptop's screen.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driving.hpp"
#include "support/encoding.hpp"
#include "test_env.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"
#include "xvfb.hpp"

namespace fs = std::filesystem;
using quarn_app_test::field_xpath;
using quarn_app_test::kLogin;
using quarn_app_test::Launch;
using quarn_app_test::sh;
using quarn_app_test::WebDriver;
using support::Json;
using namespace std::chrono_literals;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

// The embedded app's page: the round trips an app makes, then the refused
// ones, and a report of every reply to the page above it.
constexpr const char* kAppPage = R"HTML(<!doctype html><html><body><p>bridge test</p><script>
const replies = {};
window.addEventListener("message", (e) => {
  const d = e.data;
  if (d && d.type === "puter-drive-reply") replies[String(d.id)] = d;
});
const ask = (id, op, args, app) =>
  parent.postMessage({ type: "puter-drive", id, op, driveApp: app || "calendar", args }, "*");
const wait = (id) => new Promise((resolve) => {
  const started = Date.now();
  const poll = () => {
    if (replies[String(id)]) return resolve(replies[String(id)]);
    if (Date.now() - started > 150000) return resolve(null);
    setTimeout(poll, 20);
  };
  poll();
});
(async () => {
  const out = {};
  // Sent together: each reply must come back to its own request.
  ask(1, "fs_write", { path: "notes/hello.txt", b64: btoa("Hello from calendar") });
  ask(2, "kv_set", { key: "theme", value: { dark: true } });
  out.fs_write = await wait(1);
  out.kv_set = await wait(2);
  ask(3, "fs_read", { path: "notes/hello.txt" });
  ask(4, "kv_list", { values: true });
  out.fs_read = await wait(3);
  out.kv_list = await wait(4);
  ask(5, "fs_write", { path: "other.txt", b64: btoa("x") }, "tasks");
  ask(6, "fs_write", { path: "../escape.txt", b64: btoa("x") });
  ask(7, "fs_write", { path: "bad.txt", b64: "@@" });
  out.other_app = await wait(5);
  out.way_up = await wait(6);
  out.bad_b64 = await wait(7);
  parent.postMessage({ type: "bridge-test-report", out }, "*");
})();
</script></body></html>)HTML";

struct Program {
  fs::path root;
  fs::path bin;
  fs::path remote;
  std::string display;
  pid_t xvfb = -1;
  std::unique_ptr<WebDriver> d;
};

void make_private_dir(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
}

// The built program in a folder of its own, beside the built assets and an
// apps folder holding the test page as the calendar app.
Program make_program(const std::string& name, const char* screen = "1280x1024x24") {
  Program p;
  p.root = webview_host_test::scratch_root() / ::testing::UnitTest::GetInstance()->current_test_info()->name() / name;
  for (const char* sub : {"home", "config", "data", "cache", "runtime", "bin"}) make_private_dir(p.root / sub);
  p.bin = p.root / "bin" / "quarn";
  fs::copy_file(QUARN_PROGRAM, p.bin, fs::copy_options::overwrite_existing);
  fs::create_directory_symlink(fs::path(QUARN_BUILT_DIR) / "assets", p.root / "bin" / "assets");
  fs::create_directories(p.root / "bin" / "puter-apps" / "calendar");
  std::ofstream(p.root / "bin" / "puter-apps" / "calendar" / "index.html") << kAppPage;
  p.remote = p.root / "remote.git";
  sh("git init -q --bare '" + p.remote.string() + "' 2>&1");
  p.xvfb = webview_host_test::start_xvfb(p.display, screen);
  return p;
}

void start(Program& p) {
  Launch launch;
  launch.env = {"DISPLAY=" + p.display,
                "HOME=" + (p.root / "home").string(),
                "XDG_CONFIG_HOME=" + (p.root / "config").string(),
                "XDG_DATA_HOME=" + (p.root / "data").string(),
                "XDG_CACHE_HOME=" + (p.root / "cache").string(),
                "XDG_RUNTIME_DIR=" + (p.root / "runtime").string()};
  launch.log = p.root / "program.log";
  p.d = std::make_unique<WebDriver>(p.bin, std::vector<std::string>{}, p.root / "driver", std::move(launch));
}

std::string names_in_main(WebDriver& d) {
  return d.execute("return Array.from(document.querySelectorAll('main [data-file-explorer-drop] *'))"
                   ".filter((e) => e.children.length === 0).map((e) => e.textContent.trim()).filter((t) => t)"
                   ".join('|');")
      .dump();
}

// The names the explorer shows in its folder, in order.
std::vector<std::string> names_of(WebDriver& d) {
  const Json listed = d.execute(
      "return Array.from(document.querySelectorAll('main [data-file-explorer-drop] *'))"
      ".filter((e) => e.children.length === 0).map((e) => e.textContent.trim()).filter((t) => t);");
  std::vector<std::string> out;
  if (listed.is_array()) {
    for (const Json& n : listed.items())
      if (n.is_string()) out.push_back(n.as_string());
  }
  return out;
}

// A file or folder tile of the explorer, by its name.
std::string item_xpath(const std::string& name) {
  return "//main//*[@data-file-explorer-drop]//*[text()='" + name + "']";
}

// Logs in through the Connect dialog with the program's remote; a mailbox
// the remote holds already takes its password once (and may ask to adopt
// the remote's history). The folder is looked at on a worker while the
// fields are typed: a "Confirm password" that comes after the submit (the
// login then refuses and waits) is filled and sent then.
void log_in(Program& p, const std::string& password) {
  WebDriver& d = *p.d;
  ASSERT_TRUE(d.started()) << d.error();
  ASSERT_TRUE(quarn_app_test::element(d, field_xpath("Encryption password"), 60s)) << "no Connect dialog";
  quarn_app_test::click(d, "//form//button[text()='Connect git remote']");
  quarn_app_test::type(d, field_xpath("Git URL"), "file://" + p.remote.string());
  quarn_app_test::type(d, field_xpath("Encryption password"), password);
  if (quarn_app_test::element(d, field_xpath("Confirm password"), 5s)) {
    quarn_app_test::type(d, field_xpath("Confirm password"), password);
  }
  if (d.find_xpath(field_xpath("Display name")) && quarn_app_test::value_of(d, field_xpath("Display name")).empty()) {
    quarn_app_test::type(d, field_xpath("Display name"), "Ann");
  }
  quarn_app_test::click(d, "//form//button[@type='submit']");
  const auto until = std::chrono::steady_clock::now() + kLogin;
  while (std::chrono::steady_clock::now() < until) {
    if (d.find_xpath("//button[text()='Adopt remote']")) quarn_app_test::click(d, "//button[text()='Adopt remote']");
    if (!d.find_xpath("//input[@type='password']")) return;
    if (d.find_xpath(field_xpath("Confirm password")) &&
        quarn_app_test::value_of(d, field_xpath("Confirm password")).empty()) {
      quarn_app_test::type(d, field_xpath("Confirm password"), password);
      quarn_app_test::click(d, "//form//button[@type='submit']");
    }
    std::this_thread::sleep_for(200ms);
  }
  FAIL() << "the login did not end";
}

// Opens the folder tile `name` (a double click, as a person opens it).
void open_tile(WebDriver& d, const std::string& name) {
  ASSERT_TRUE(quarn_app_test::element(d, item_xpath(name), 60s)) << name << " " << names_in_main(d);
  d.execute("const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
            "e.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));",
            Json::array({Json(item_xpath(name))}));
}

// Catches the explorer's download links with their bytes.
constexpr const char* kCatchDownloads = R"JS(
window.__downloads = {};
const made = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => { window.__lastBlob = blob; return made(blob); };
HTMLAnchorElement.prototype.click = function () {
  const name = this.download;
  const blob = window.__lastBlob;
  if (!name || !blob) return;
  blob.arrayBuffer().then((buf) => {
    let s = "";
    const a = new Uint8Array(buf);
    for (let i = 0; i < a.length; i++) s += String.fromCharCode(a[i]);
    window.__downloads[name] = btoa(s);
  });
};
return true;)JS";

// The bytes of the file tile `name` as the explorer's "Download" hands them over.
std::vector<std::uint8_t> download(WebDriver& d, const std::string& name) {
  if (!quarn_app_test::element(d, item_xpath(name), 60s)) return {};
  d.execute("const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.closest('button');"
            "e.click(); e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 400, clientY: 400}));",
            Json::array({Json(item_xpath(name))}));
  quarn_app_test::click(d, "//button[text()='Download']");
  if (!d.wait_for("return !!window.__downloads[" + quarn_app_test::js_string(name) + "];", 30s)) return {};
  const Json b64 = d.execute("return window.__downloads[" + quarn_app_test::js_string(name) + "];");
  return b64.is_string() ? support::base64_decode(b64.as_string()).value_or(std::vector<std::uint8_t>{})
                         : std::vector<std::uint8_t>{};
}

class DriveWindow : public ::testing::Test {
 protected:
  Program a = make_program("a");

  void TearDown() override {
    if (HasFailure() && a.d && a.d->started()) {
      quarn_app_test::keep_screenshot(*a.d, "drive-failed.png");
      std::cerr << "---- program log:\n" << quarn_app_test::file_text(a.root / "program.log") << "\n";
    }
    a.d.reset();
    if (a.xvfb > 0) {
      kill(a.xvfb, SIGTERM);
      waitpid(a.xvfb, nullptr, 0);
    }
  }
};

TEST_F(DriveWindow, DemoFolderAndTheEmbeddedAppsBridge) {
  ASSERT_GT(a.xvfb, 0);
  start(a);
  std::cerr << "program started\n";
  WebDriver& d = *a.d;
  ASSERT_NO_FATAL_FAILURE(log_in(a, "drive password"));
  std::cerr << "logged in\n";
  // 1. The drive's own demo files.
  quarn_app_test::click(d, "//nav//a[@href='/drive']");
  ASSERT_TRUE(quarn_app_test::element(d, item_xpath("Demo"), 60s)) << names_in_main(d);
  ASSERT_NO_FATAL_FAILURE(open_tile(d, "Demo"));
  for (const char* name : {"welcome.txt", "notes.md", "budget.csv", "table.json", "pixel.png", "hello.pdf"}) {
    EXPECT_TRUE(quarn_app_test::element(d, item_xpath(name), 30s)) << name << " " << names_in_main(d);
  }
  quarn_app_test::keep_screenshot(d, "drive-demo.png");

  // Downloaded through the explorer (its menu's "Download"): the page's
  // download link is caught with its bytes and kept under the build tree,
  // where the readers of each kind look at them.
  d.execute(kCatchDownloads);
  const fs::path kept = fs::path(QUARN_SCREENSHOTS) / "drive-demo";
  fs::create_directories(kept);
  for (const std::string name : {"hello.pdf", "pixel.png"}) {
    const std::vector<std::uint8_t> bytes = download(d, name);
    ASSERT_FALSE(bytes.empty()) << name;
    std::ofstream(kept / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_NE(sh("pdftotext '" + (kept / "hello.pdf").string() + "' - 2>&1").find("Hello Drive"), std::string::npos);
  EXPECT_NE(sh("pdfinfo '" + (kept / "hello.pdf").string() + "' 2>&1").find("Pages:           1\n"), std::string::npos);
  EXPECT_EQ(sh("python3 -c \"import zlib,struct; d=open('" + (kept / "pixel.png").string() +
               "','rb').read(); assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'; n=struct.unpack('>I',d[8:12])[0]; "
               "w,h,bits,kind=struct.unpack('>IIBB',d[16:26]); i=8+12+n; m=struct.unpack('>I',d[i:i+4])[0]; "
               "assert zlib.crc32(d[12:16+n])&0xffffffff==struct.unpack('>I',d[16+n:20+n])[0]; "
               "print(w,h,bits,kind,zlib.decompress(d[i+8:i+8+m]).hex())\" 2>&1"),
            "1 1 8 2 00ff0000\n");

  std::cerr << "demo folder shown\n";
  // 2. The refused senders, first: the page itself and a frame of another
  // origin inside it post the same request.
  d.execute(R"JS(
window.__bridgeReport = null;
window.addEventListener("message", (e) => { if (e.data && e.data.type === "bridge-test-report") window.__bridgeReport = e.data.out; });
window.postMessage({type: "puter-drive", id: 1, op: "fs_write", driveApp: "calendar",
                    args: {path: "from-page.txt", b64: btoa("page")}}, "*");
const f = document.createElement("iframe");
f.srcdoc = "<script>parent.postMessage({type:'puter-drive',id:2,op:'fs_write',driveApp:'calendar'," +
           "args:{path:'from-other-frame.txt',b64:btoa('other')}}, '*');<\/script>";
document.body.appendChild(f);
return true;)JS");

  // 3. The calendar app in its frame: the round trips and the refusals.
  quarn_app_test::click(d, "//main//button[.//span[text()='Calendar']]");
  ASSERT_TRUE(d.wait_for("return !!window.__bridgeReport;", 240s)) << "no report from the app's page";
  const Json report = d.execute("return window.__bridgeReport;");
  std::cerr << "bridge report: " << report.dump() << "\n";
  // Each reply as an object; a reply that never came is an empty one.
  auto field = [&](const char* op) {
    const Json* r = report.is_object() ? report.find(op) : nullptr;
    Json out = r != nullptr && r->is_object() ? *r : Json::object();
    for (const char* k : {"ok", "id", "error"}) {
      if (out.find(k) == nullptr) out.set(k, std::string(k) == "ok" ? Json(false) : Json(""));
    }
    if (out.find("result") == nullptr) out.set("result", Json::object({{"path", ""}, {"b64", ""}}));
    return out;
  };
  EXPECT_TRUE(field("fs_write").find("ok")->as_bool()) << report.dump();
  EXPECT_EQ(field("fs_write").find("result")->find("path")->as_string(), "notes/hello.txt");
  EXPECT_EQ(field("fs_write").find("id")->dump(), "1");
  EXPECT_TRUE(field("kv_set").find("ok")->as_bool()) << report.dump();
  EXPECT_EQ(field("kv_set").find("id")->dump(), "2");
  EXPECT_EQ(field("fs_read").find("result")->find("b64")->as_string(), "SGVsbG8gZnJvbSBjYWxlbmRhcg==");
  {
    const Json kv = field("kv_list");
    const Json* pairs = kv.find("result");
    ASSERT_TRUE(pairs != nullptr && pairs->is_array() && pairs->items().size() == 1) << report.dump();
    const Json* key = pairs->items()[0].find("key");
    const Json* value = pairs->items()[0].find("value");
    EXPECT_EQ(key != nullptr ? key->dump() : "", "\"theme\"");
    EXPECT_EQ(value != nullptr ? value->dump() : "", R"({"dark":true})");
  }
  EXPECT_EQ(field("other_app").find("error")->as_string(), "driveApp is not this frame's app") << report.dump();
  EXPECT_EQ(field("way_up").find("error")->as_string(), "invalid path") << report.dump();
  EXPECT_FALSE(field("bad_b64").find("ok")->as_bool());
  EXPECT_NE(field("bad_b64").find("error")->as_string(), "");
  quarn_app_test::keep_screenshot(d, "drive-app.png");

  std::cerr << "bridge report read\n";
  // 4. What landed in the drive: the app's area only.
  quarn_app_test::click(d, "//main//button[text()='\u2190 Drive']");
  quarn_app_test::click(d, "//main//nav[@aria-label='Breadcrumb']//button[span[text()='Root']]");
  ASSERT_TRUE(quarn_app_test::element(d, item_xpath("Apps"), 30s)) << names_in_main(d);
  EXPECT_FALSE(d.find_xpath(item_xpath("from-page.txt")));
  EXPECT_FALSE(d.find_xpath(item_xpath("from-other-frame.txt")));
  d.execute("const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
            "e.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));",
            Json::array({Json(item_xpath("Apps"))}));
  ASSERT_TRUE(quarn_app_test::element(d, item_xpath("calendar"), 30s)) << names_in_main(d);
  EXPECT_FALSE(d.find_xpath(item_xpath("tasks"))) << names_in_main(d);
  d.execute("const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
            "e.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));",
            Json::array({Json(item_xpath("calendar"))}));
  EXPECT_TRUE(quarn_app_test::element(d, item_xpath("fs"), 30s)) << names_in_main(d);
  EXPECT_TRUE(quarn_app_test::element(d, item_xpath("kv"), 30s)) << names_in_main(d);
  quarn_app_test::keep_screenshot(d, "drive-apps.png");
}

// A second device of the user: a fresh folder with the same remote and
// password finds the files the first one stored, byte for byte, and the
// first one's local-only file never reached the remote.
TEST_F(DriveWindow, ASecondDeviceFindsTheSameFiles) {
  ASSERT_GT(a.xvfb, 0);
  start(a);
  ASSERT_NO_FATAL_FAILURE(log_in(a, "drive password"));
  WebDriver& da = *a.d;
  quarn_app_test::click(da, "//nav//a[@href='/drive']");
  ASSERT_NO_FATAL_FAILURE(open_tile(da, "Demo"));
  ASSERT_TRUE(quarn_app_test::element(da, item_xpath("hello.pdf"), 60s));
  da.execute(kCatchDownloads);
  const std::vector<std::uint8_t> pdf_a = download(da, "hello.pdf");
  const std::vector<std::uint8_t> csv_a = download(da, "budget.csv");
  ASSERT_FALSE(pdf_a.empty());
  ASSERT_FALSE(csv_a.empty());
  // A text document typed and saved here (real keys on the program's display).
  setenv("DISPLAY", a.display.c_str(), 1);
  quarn_app_test::click(da, "//main//button[.//span[text()='Text']]");
  ASSERT_TRUE(quarn_app_test::element(da, "//main//span[text()='Untitled.txt']", 60s));
  ASSERT_TRUE(quarn_app_test::element(da, "//div[contains(@class,'CodeMirror-lines')]", 30s));
  ASSERT_TRUE(quarn_app_test::x_click(da, "//div[contains(@class,'CodeMirror-lines')]"));
  sh("xdotool type --delay 60 'Typed on A' 2>&1");
  ASSERT_TRUE(da.wait_for("return Array.from(document.querySelectorAll('main span')).some((s) => s.textContent === 'Unsaved');",
                          30s));
  sh("xdotool key ctrl+s 2>&1");
  ASSERT_TRUE(da.wait_for("return !Array.from(document.querySelectorAll('main span')).some((s) => s.textContent === 'Unsaved');",
                          60s));
  quarn_app_test::click(da, "//main//button[text()='\u2190 Drive']");
  ASSERT_TRUE(quarn_app_test::element(da, "//main//div[text()='Saved']", 30s));
  // Files of this computer's own, imported through a folder mounted in the
  // explorer: a picture and a 3 MiB text.
  const fs::path outside = a.root / "home" / "to-import";
  fs::create_directories(outside);
  std::string picture = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 5000; ++i) picture += static_cast<char>((i * 131) & 0xFF);
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + " of the large text\n";
  std::ofstream(outside / "pic.png", std::ios::binary) << picture;
  std::ofstream(outside / "big.txt", std::ios::binary) << big;
  std::ofstream(outside / "secret.txt", std::ios::binary) << "only on the first device";
  auto import_from_outside = [&](const std::string& name) {
    quarn_app_test::clear_field(da, "//input[@aria-label='Folder path']");
    quarn_app_test::type(da, "//input[@aria-label='Folder path']", outside.string());
    quarn_app_test::click(da, "//button[text()='Mount']");
    ASSERT_TRUE(quarn_app_test::element(da, item_xpath(name), 30s)) << names_in_main(da);
    quarn_app_test::click(da, item_xpath(name));
    std::this_thread::sleep_for(500ms);
    quarn_app_test::click(da, "//button[text()='Import into Drive']");
    // Back in the drive, with the file there.
    ASSERT_TRUE(da.wait_for("const n = document.querySelector('main nav[aria-label=Breadcrumb]');"
                            "return !!n && n.textContent.includes('My Drive') && !!document.evaluate(" +
                                quarn_app_test::js_string(item_xpath(name)) + ", document, null, 9, null).singleNodeValue;",
                            60s))
        << names_in_main(da);
    ASSERT_TRUE(quarn_app_test::element(da, "//main//div[text()='Imported into Drive']", 10s));
  };
  ASSERT_NO_FATAL_FAILURE(import_from_outside("pic.png"));
  ASSERT_NO_FATAL_FAILURE(import_from_outside("big.txt"));
  // A file only this device made: the calendar app keeps one in its area.
  da.execute("window.__bridgeReport = null; window.addEventListener('message', (e) => {"
             " if (e.data && e.data.type === 'bridge-test-report') window.__bridgeReport = e.data.out; }); return true;");
  quarn_app_test::click(da, "//main//button[.//span[text()='Calendar']]");
  ASSERT_TRUE(da.wait_for("return !!window.__bridgeReport;", 240s));
  quarn_app_test::click(da, "//main//button[text()='\u2190 Drive']");
  // A local-only document and a local-only import: their sealed bytes stay
  // in the first device's folder.
  quarn_app_test::click(da, "//aside//label[contains(., 'Local only')]/input");
  ASSERT_NO_FATAL_FAILURE(import_from_outside("secret.txt"));
  quarn_app_test::click(da, "//main//button[.//span[text()='Text']]");
  ASSERT_TRUE(quarn_app_test::element(da, "//main//span[text()='Untitled 2.txt']", 60s));
  std::vector<std::string> sealed;
  for (int i = 0; i < 300 && sealed.size() < 2; ++i) {
    sealed.clear();
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(a.root / "data", ec)) {
      if (f.path().parent_path().filename() == ".drive-cas") sealed.push_back(quarn_app_test::file_text(f.path()));
    }
    if (sealed.size() < 2) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(sealed.size(), 2u) << "the sealed files in the first device's mailbox folder: "
                               << sh("find '" + (a.root / "data").string() + "' -path '*drive-cas*' -ls 2>&1");
  // The first device's pushes land: the remote's history stops growing.
  auto commits = [&] { return sh("git --git-dir='" + a.remote.string() + "' rev-list --all --count 2>&1"); };
  for (int quiet = 0, i = 0; quiet < 6 && i < 300; ++i) {
    const std::string before = commits();
    std::this_thread::sleep_for(500ms);
    quiet = commits() == before ? quiet + 1 : 0;
  }

  Program b = make_program("b");
  b.remote = a.remote;
  start(b);
  ASSERT_NO_FATAL_FAILURE(log_in(b, "drive password"));
  WebDriver& db = *b.d;
  quarn_app_test::click(db, "//nav//a[@href='/drive']");
  ASSERT_NO_FATAL_FAILURE(open_tile(db, "Demo"));
  ASSERT_TRUE(quarn_app_test::element(db, item_xpath("hello.pdf"), 60s)) << names_in_main(db);
  db.execute(kCatchDownloads);
  EXPECT_EQ(download(db, "hello.pdf"), pdf_a);
  EXPECT_EQ(download(db, "budget.csv"), csv_a);
  quarn_app_test::keep_screenshot(db, "drive-second-device.png");
  // What only the first device wrote is there too.
  quarn_app_test::click(db, "//main//nav[@aria-label='Breadcrumb']//button[span[text()='Root']]");
  ASSERT_TRUE(quarn_app_test::element(db, item_xpath("Apps"), 60s)) << names_in_main(db);
  ASSERT_TRUE(quarn_app_test::element(db, item_xpath("big.txt"), 60s)) << names_in_main(db);
  {
    const std::vector<std::uint8_t> pic_b = download(db, "pic.png");
    const std::vector<std::uint8_t> big_b = download(db, "big.txt");
    EXPECT_EQ(std::string(pic_b.begin(), pic_b.end()) == picture, true) << pic_b.size();
    EXPECT_EQ(std::string(big_b.begin(), big_b.end()) == big, true) << big_b.size();
    EXPECT_FALSE(db.find_xpath(item_xpath("secret.txt"))) << names_in_main(db);
  }
  std::cerr << "the second device's drive: " << names_in_main(db) << "\n";
  if (db.find_xpath(item_xpath("Documents"))) {
    ASSERT_NO_FATAL_FAILURE(open_tile(db, "Documents"));
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(db.find_xpath(item_xpath("Untitled 2.txt"))) << names_in_main(db);
    quarn_app_test::click(db, "//main//nav[@aria-label='Breadcrumb']//button[span[text()='Root']]");
  }
  ASSERT_NO_FATAL_FAILURE(open_tile(db, "Documents"));
  ASSERT_TRUE(quarn_app_test::element(db, item_xpath("Untitled.txt"), 60s)) << names_in_main(db);
  const std::vector<std::uint8_t> typed = download(db, "Untitled.txt");
  EXPECT_EQ(std::string(typed.begin(), typed.end()), "Typed on A");
  quarn_app_test::click(db, "//main//nav[@aria-label='Breadcrumb']//button[span[text()='Root']]");
  for (const char* folder : {"Apps", "calendar", "fs", "notes"}) ASSERT_NO_FATAL_FAILURE(open_tile(db, folder));
  ASSERT_TRUE(quarn_app_test::element(db, item_xpath("hello.txt"), 60s)) << names_in_main(db);
  const std::vector<std::uint8_t> hello = download(db, "hello.txt");
  EXPECT_EQ(std::string(hello.begin(), hello.end()), "Hello from calendar");

  // No object of the remote holds the sealed text.
  const std::string objects = sh("git -C '" + a.remote.string() + "' cat-file --batch-all-objects --batch 2>&1");
  EXPECT_FALSE(objects.empty());
  for (const std::string& text : sealed) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(objects.find(text.substr(0, std::min<std::size_t>(text.size(), 200))), std::string::npos);
  }
  b.d.reset();
  if (b.xvfb > 0) {
    kill(b.xvfb, SIGTERM);
    waitpid(b.xvfb, nullptr, 0);
  }
}

// Two devices of the user edit one file while the remote is out of their
// reach: once it is back, the device that joins the histories keeps its text
// and records the other's, and both devices name the file in the notice on
// the screen they are on; the Drive's banner shows both texts side by side.
TEST_F(DriveWindow, ASecondDeviceEditingTheSameFileApartShowsTheConflictOnBoth) {
  ASSERT_GT(a.xvfb, 0);
  start(a);
  ASSERT_NO_FATAL_FAILURE(log_in(a, "drive password"));
  WebDriver& da = *a.d;
  // Types into the open text document of the program on `p`'s display and saves it.
  auto type_and_save = [&](Program& p, const std::string& text) {
    WebDriver& d = *p.d;
    setenv("DISPLAY", p.display.c_str(), 1);
    ASSERT_TRUE(quarn_app_test::element(d, "//div[contains(@class,'CodeMirror-lines')]", 60s));
    ASSERT_TRUE(quarn_app_test::x_click(d, "//div[contains(@class,'CodeMirror-lines')]"));
    sh("xdotool key ctrl+End 2>&1");
    sh("xdotool type --delay 60 '" + text + "' 2>&1");
    ASSERT_TRUE(d.wait_for("return Array.from(document.querySelectorAll('main span')).some((s) => s.textContent === 'Unsaved');",
                           30s));
    sh("xdotool key ctrl+s 2>&1");
    ASSERT_TRUE(d.wait_for("return !Array.from(document.querySelectorAll('main span')).some((s) => s.textContent === 'Unsaved');",
                           60s));
    quarn_app_test::click(d, "//main//button[text()='\u2190 Drive']");
  };
  auto open_document = [&](WebDriver& d) {
    quarn_app_test::click(d, "//nav//a[@href='/drive']");
    ASSERT_NO_FATAL_FAILURE(open_tile(d, "Documents"));
    ASSERT_NO_FATAL_FAILURE(open_tile(d, "Untitled.txt"));
  };
  quarn_app_test::click(da, "//nav//a[@href='/drive']");
  quarn_app_test::click(da, "//main//button[.//span[text()='Text']]");
  ASSERT_TRUE(quarn_app_test::element(da, "//main//span[text()='Untitled.txt']", 60s));
  ASSERT_NO_FATAL_FAILURE(type_and_save(a, "Start"));
  auto commits = [&] { return sh("git --git-dir='" + a.remote.string() + "' rev-list --all --count 2>&1"); };
  auto settle_remote = [&] {
    for (int quiet = 0, i = 0; quiet < 6 && i < 300; ++i) {
      const std::string before = commits();
      std::this_thread::sleep_for(500ms);
      quiet = commits() == before ? quiet + 1 : 0;
    }
  };
  settle_remote();

  Program b = make_program("b");
  b.remote = a.remote;
  start(b);
  ASSERT_NO_FATAL_FAILURE(log_in(b, "drive password"));
  WebDriver& db = *b.d;
  ASSERT_NO_FATAL_FAILURE(open_document(db));

  // Apart: both save an edit of their own that cannot be pushed.
  const fs::path away = a.remote.string() + ".away";
  fs::rename(a.remote, away);
  ASSERT_NO_FATAL_FAILURE(type_and_save(b, " and B"));
  ASSERT_NO_FATAL_FAILURE(open_document(da));
  ASSERT_NO_FATAL_FAILURE(type_and_save(a, " and A"));
  // Each on a screen other than the Drive.
  quarn_app_test::click(da, "//nav//a[@href='/chats/']");
  quarn_app_test::click(db, "//nav//a[@href='/profile/']");
  fs::rename(away, a.remote);

  // The rounds go on in the background (one look at the remote per poll
  // interval); the bound is many of them.
  const std::string notice = "//*[@data-conflict-notice][contains(., '\u201cUntitled.txt\u201d was changed on two devices.')]";
  EXPECT_TRUE(quarn_app_test::element(da, notice, 180s)) << da.execute("return document.body.innerText;").dump();
  EXPECT_TRUE(quarn_app_test::element(db, notice, 180s)) << db.execute("return document.body.innerText;").dump();
  quarn_app_test::keep_screenshot(da, "conflict-notice-a.png");
  quarn_app_test::keep_screenshot(db, "conflict-notice-b.png");

  // On each device the banner's preview has its own text as "This device".
  for (auto [d, mine, theirs] : {std::tuple{&da, "Start and A", "Start and B"}, std::tuple{&db, "Start and B", "Start and A"}}) {
    quarn_app_test::click(*d, notice + "//button[text()='Review in Drive']");
    const std::string row = "//*[@data-conflict-banner]//*[@data-conflict-item='Untitled.txt']";
    ASSERT_TRUE(quarn_app_test::element(*d, row, 60s)) << d->execute("return document.body.innerText;").dump();
    EXPECT_FALSE(d->find_xpath("//*[@data-conflict-notice]"));
    quarn_app_test::click(*d, row + "//button[text()='Preview']");
    EXPECT_TRUE(quarn_app_test::element(*d, "//*[@data-conflict-side='This device']/pre[text()='" + std::string(mine) + "']", 30s))
        << d->execute("return document.body.innerText;").dump();
    EXPECT_TRUE(d->find_xpath("//*[@data-conflict-side='Other device']/pre[text()='" + std::string(theirs) + "']"));
  }
  quarn_app_test::keep_screenshot(da, "conflict-preview-a.png");
  quarn_app_test::keep_screenshot(db, "conflict-preview-b.png");

  // Both kept on the first device: its own text in the file, the other's in
  // a copy beside it; the second device's banner goes with its next round.
  for (WebDriver* d : {&da, &db}) quarn_app_test::click(*d, "//header//button[@title='Close']");
  quarn_app_test::click(da, "//*[@data-conflict-item='Untitled.txt']//button[text()='Keep both']");
  EXPECT_TRUE(da.wait_for("return !document.querySelector('[data-conflict-banner]');", 60s));
  EXPECT_TRUE(db.wait_for("return !document.querySelector('[data-conflict-banner]');", 180s))
      << db.execute("return document.body.innerText;").dump();
  quarn_app_test::click(da, "//main//nav[@aria-label='Breadcrumb']//button[span[text()='Root']]");
  ASSERT_NO_FATAL_FAILURE(open_tile(da, "Documents"));
  da.execute(kCatchDownloads);
  const std::vector<std::uint8_t> kept = download(da, "Untitled.txt");
  const std::vector<std::uint8_t> copy = download(da, "Untitled (conflict).txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "Start and A");
  EXPECT_EQ(std::string(copy.begin(), copy.end()), "Start and B");
  quarn_app_test::keep_screenshot(da, "conflict-kept-both-a.png");
  b.d.reset();
  if (b.xvfb > 0) {
    kill(b.xvfb, SIGTERM);
    waitpid(b.xvfb, nullptr, 0);
  }
}

// A file sent from the drive to a contact: the contact's drive lists it in
// the scope of the sender, with the same bytes; the contact saves both
// copies the chat holds into the drive shared with the sender, and all
// three are kept.
TEST_F(DriveWindow, AFileSentToAContactLandsInTheContactsDrive) {
  ASSERT_GT(a.xvfb, 0);
  Program c = make_program("c");
  start(a);
  start(c);
  ASSERT_NO_FATAL_FAILURE(log_in(a, "drive password"));
  ASSERT_NO_FATAL_FAILURE(log_in(c, "other password"));
  WebDriver& da = *a.d;
  WebDriver& dc = *c.d;
  auto add = [](WebDriver& d, const std::string& name, const std::string& url) {
    quarn_app_test::click(d, "//main//button[@title='Menu']");
    quarn_app_test::click(d, "//button[text()='Add contact']");
    quarn_app_test::type(d, field_xpath("Display name"), name);
    quarn_app_test::type(d, field_xpath("Peer git URL"), url);
    quarn_app_test::click(d, "//button[text()='Add']");
    ASSERT_TRUE(d.wait_for("return !Array.from(document.querySelectorAll('span')).some((s) => s.textContent === 'Peer git URL');",
                           quarn_app_test::kCrossStep));
  };
  ASSERT_NO_FATAL_FAILURE(add(da, "Cee", "file://" + c.remote.string()));
  ASSERT_NO_FATAL_FAILURE(add(dc, "Ann", "file://" + a.remote.string()));

  quarn_app_test::click(da, "//nav//a[@href='/drive']");
  ASSERT_NO_FATAL_FAILURE(open_tile(da, "Demo"));
  da.execute(kCatchDownloads);
  const std::vector<std::uint8_t> sent = download(da, "budget.csv");
  ASSERT_FALSE(sent.empty());
  ASSERT_NO_FATAL_FAILURE(open_tile(da, "budget.csv"));
  // Sent twice: the chat holds two files of one name.
  for (int round = 0; round < 2; ++round) {
    quarn_app_test::click(da, "//main//button[text()='Send to chat']");
    ASSERT_TRUE(quarn_app_test::element(da, "//select/option[text()='Cee']", 60s));
    da.execute("const s = document.querySelector('select'); const o = Array.from(s.options).find((o) => o.text === 'Cee');"
               "s.value = o.value; s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
    quarn_app_test::click(da, "//button[text()='Send']");
    ASSERT_TRUE(da.wait_for(
        "return !Array.from(document.querySelectorAll('h2')).some((h) => h.textContent === 'Send to chat');",
        quarn_app_test::kCrossStep));
  }

  // The contact's drive, in the sender's scope.
  quarn_app_test::click(dc, "//nav//a[@href='/drive']");
  const auto until = std::chrono::steady_clock::now() + 150s;
  bool listed = false;
  while (!listed && std::chrono::steady_clock::now() < until) {
    quarn_app_test::click(dc, "//aside/button[text()='Ann']");
    listed = quarn_app_test::element(dc, item_xpath("budget.csv"), 10s).has_value();
    if (!listed) quarn_app_test::click(dc, "//aside/button[text()='My Drive']");
  }
  ASSERT_TRUE(listed) << names_in_main(dc);
  // Headed by the contact's name, not its id.
  EXPECT_NE(dc.execute("return document.querySelector(\"nav[aria-label='Breadcrumb']\").innerText;").dump().find("Ann"),
            std::string::npos);
  dc.execute(kCatchDownloads);
  EXPECT_EQ(download(dc, "budget.csv"), sent);
  quarn_app_test::keep_screenshot(dc, "drive-contact.png");

  // C's files of the chat with Ann: each of the two is saved into the drive
  // shared with Ann ("This chat"), beside what that drive holds already,
  // and neither replaces another.
  const std::vector<std::string> before = names_of(dc);
  setenv("DISPLAY", c.display.c_str(), 1);
  quarn_app_test::click(dc, "//nav//a[@title='Chats']");
  ASSERT_TRUE(quarn_app_test::element(dc, "//main//a[starts-with(@href,'/chats/')][.//span[text()='Ann']]", 60s));
  // The second file may come with a later round of the mailbox: the page
  // is opened again until it lists both.
  bool both = false;
  const auto listed_until = std::chrono::steady_clock::now() + 300s;
  while (!both && std::chrono::steady_clock::now() < listed_until) {
    quarn_app_test::click(dc, "//main//a[starts-with(@href,'/chats/')][.//span[text()='Ann']]");
    quarn_app_test::click(dc, "//main//a[@title='Shared files']");
    quarn_app_test::click(dc, "//main//button[text()='Docs']");
    both = quarn_app_test::element(dc, "(//main//button[text()='Save to Drive'])[2]", 15s).has_value();
  }
  ASSERT_TRUE(both) << dc.execute("return document.body.innerText;").dump();
  for (int row = 1; row <= 2; ++row) {
    quarn_app_test::click(dc, "(//main//button[text()='Save to Drive'])[" + std::to_string(row) + "]");
    ASSERT_TRUE(quarn_app_test::element(dc, "//label[contains(., 'This chat')]/input", 30s));
    ASSERT_TRUE(quarn_app_test::x_click(dc, "//label[contains(., 'This chat')]/input"));
    ASSERT_TRUE(dc.wait_for("return document.evaluate(\"//label[contains(., 'This chat')]/input\", document, null, 9,"
                            " null).singleNodeValue.checked;",
                            10s));
    quarn_app_test::click(dc, "//div[contains(@class,'flex flex-col gap-2 text-sm')]//button[text()='Save']");
    ASSERT_TRUE(dc.wait_for(
        "return !Array.from(document.querySelectorAll('h2')).some((h) => h.textContent === 'Save to Drive');", 30s));
  }
  quarn_app_test::keep_screenshot(dc, "drive-chat-files.png");
  quarn_app_test::click(dc, "//nav//a[@href='/drive']");
  // Both saved copies are there beside what was before (the drive may also
  // have taken in the second message's copy meanwhile): every file shows
  // by a name of its own and holds the sent bytes.
  std::vector<std::string> now;
  const auto saved_until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < saved_until) {
    quarn_app_test::click(dc, "//aside/button[text()='Ann']");
    std::this_thread::sleep_for(1s);
    now = names_of(dc);
    if (now.size() >= before.size() + 2) break;
    quarn_app_test::click(dc, "//aside/button[text()='My Drive']");
  }
  ASSERT_GE(now.size(), before.size() + 2) << names_in_main(dc) << " before: " << ::testing::PrintToString(before);
  for (const std::string& name : before) EXPECT_NE(std::find(now.begin(), now.end(), name), now.end()) << name;
  std::vector<std::string> distinct = now;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << ::testing::PrintToString(now);
  dc.execute(kCatchDownloads);
  for (const std::string& name : now) {
    EXPECT_TRUE(name == "budget.csv" || (name.starts_with("budget (") && name.ends_with(").csv"))) << name;
    EXPECT_EQ(download(dc, name), sent) << name;
  }
  quarn_app_test::keep_screenshot(dc, "drive-saved-from-chat.png");
  c.d.reset();
  if (c.xvfb > 0) {
    kill(c.xvfb, SIGTERM);
    waitpid(c.xvfb, nullptr, 0);
  }
}

// The window manager's close: WM_DELETE_WINDOW sent to the window, as its
// close button sends it (Xvfb runs no window manager).
void x_close_request(const std::string& window) {
  sh("python3 - " + window + R"PY( <<'PYEOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", Message), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
w = int(sys.argv[1])
e = Event()
e.xclient.type = 33
e.xclient.display = d
e.xclient.window = w
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PYEOF
)PY");
}

// The drive's program on a laptop's screen, the window filling it.
class LaptopWindow : public ::testing::Test {
 protected:
  Program a = make_program("a", "1366x768x24");
  std::optional<std::string> saved_display;

  void SetUp() override {
    if (const char* v = std::getenv("DISPLAY")) saved_display = v;
    // The real pointer and keys go to this program's own display.
    setenv("DISPLAY", a.display.c_str(), 1);
  }
  void TearDown() override {
    if (HasFailure() && a.d && a.d->started()) {
      quarn_app_test::keep_screenshot(*a.d, "unsaved-failed.png");
      std::cerr << "---- program log:\n" << quarn_app_test::file_text(a.root / "program.log") << "\n";
    }
    a.d.reset();
    if (a.xvfb > 0) {
      kill(a.xvfb, SIGTERM);
      waitpid(a.xvfb, nullptr, 0);
    }
    if (saved_display) setenv("DISPLAY", saved_display->c_str(), 1);
    else unsetenv("DISPLAY");
  }
};

constexpr const char* kCanvas = "//main//div[contains(@class,'office-app')]//div[@tabindex='0']";
constexpr const char* kQuestion = "//h2[text()='Unsaved changes']";
constexpr const char* kQuestionGone =
    "return !document.evaluate(\"//h2[text()='Unsaved changes']\", document, null, 9, null).singleNodeValue;";
constexpr const char* kRailChats = "//nav//a[@title='Chats']";

std::string path_now(WebDriver& d) {
  const Json v = d.execute("return location.pathname;");
  return v.is_string() ? v.as_string() : "";
}
bool document_shows(WebDriver& d, const std::string& text) {
  const Json v = d.execute("const e = document.querySelector('main .office-app');"
                           "return !!e && e.textContent.includes(arguments[0]);",
                           Json::array({Json(text)}));
  return v.is_bool() && v.as_bool();
}
// Opens Demo/brief.docx from the drive's root and waits for its page.
void open_brief(WebDriver& d) {
  quarn_app_test::click(d, "//nav//a[@href='/drive']");
  ASSERT_NO_FATAL_FAILURE(open_tile(d, "Demo"));
  ASSERT_NO_FATAL_FAILURE(open_tile(d, "brief.docx"));
  ASSERT_TRUE(quarn_app_test::element(d, kCanvas, 60s)) << "brief.docx did not open";
}
// Real keys into the page: a click on the page, then each key as X input.
void type_into_brief(WebDriver& d, const std::string& text) {
  ASSERT_TRUE(quarn_app_test::x_click(d, kCanvas));
  sh("xdotool type --delay 60 '" + text + "'");
  // A key a second on a loaded machine at the worst; the minute is a hang
  // guard only.
  ASSERT_TRUE(d.wait_for("const e = document.querySelector('main .office-app');"
                         "return !!e && e.textContent.includes(" + quarn_app_test::js_string(text) + ");",
                         60s))
      << "the typed text never showed";
  ASSERT_TRUE(quarn_app_test::element(d, "//main//span[text()='Unsaved']", 20s));
}

TEST_F(LaptopWindow, UnsavedBriefAsksBeforeTheRailOrTheCloseTakesItAway) {
  ASSERT_GT(a.xvfb, 0);
  start(a);
  ASSERT_NO_FATAL_FAILURE(log_in(a, "drive password"));
  WebDriver& d = *a.d;
  const auto window = quarn_app_test::x_window("Quarn");
  ASSERT_TRUE(window);
  sh("xdotool windowmove --sync " + *window + " 0 0; xdotool windowsize --sync " + *window + " 1366 768");
  // The view follows the window within a frame or two; the half minute is
  // a hang guard only.
  ASSERT_TRUE(d.wait_for("return window.innerWidth === 1366 && window.innerHeight === 768;", 30s))
      << d.execute("return [window.innerWidth, window.innerHeight];").dump();

  // 1. Typed into, then the rail's Chats: the question, in the window.
  ASSERT_NO_FATAL_FAILURE(open_brief(d));
  ASSERT_NO_FATAL_FAILURE(type_into_brief(d, "Hello there"));
  ASSERT_TRUE(quarn_app_test::x_click(d, kRailChats));
  ASSERT_TRUE(quarn_app_test::element(d, kQuestion, 20s)) << "no question before leaving";
  EXPECT_TRUE(d.find_xpath("//p[text()='\u201Cbrief.docx\u201D has changes that are not saved.']"));
  for (const char* answer : {"Save", "Discard", "Cancel"}) {
    EXPECT_TRUE(d.find_xpath(std::string("//button[.='") + answer + "']")) << answer;
  }
  EXPECT_EQ(path_now(d), "/drive");
  ASSERT_TRUE(quarn_app_test::keep_screenshot(d, "unsaved-dialog.png"));

  // 2. Cancel: the document stays, with what was typed.
  ASSERT_TRUE(quarn_app_test::x_click(d, "//button[.='Cancel']"));
  ASSERT_TRUE(d.wait_for(kQuestionGone));
  EXPECT_EQ(path_now(d), "/drive");
  EXPECT_TRUE(document_shows(d, "Hello there")) << "Cancel lost the text";
  EXPECT_TRUE(d.find_xpath("//main//span[text()='Unsaved']"));

  // 3. Discard: Chats, and the file is as it was.
  ASSERT_TRUE(quarn_app_test::x_click(d, kRailChats));
  ASSERT_TRUE(quarn_app_test::element(d, kQuestion, 20s));
  ASSERT_TRUE(quarn_app_test::x_click(d, "//button[.='Discard']"));
  ASSERT_TRUE(d.wait_for("return location.pathname === '/chats/';")) << path_now(d);
  EXPECT_FALSE(d.find_xpath(kQuestion));
  ASSERT_NO_FATAL_FAILURE(open_brief(d));
  EXPECT_FALSE(document_shows(d, "Hello there")) << "Discard saved the text";

  // 4. The window's close asks too: Cancel keeps the program and the text,
  // Discard closes the window and the program ends well.
  ASSERT_NO_FATAL_FAILURE(type_into_brief(d, "Closing"));
  x_close_request(*window);
  ASSERT_TRUE(quarn_app_test::element(d, kQuestion, 20s)) << "the window closed over unsaved work";
  quarn_app_test::keep_screenshot(d, "unsaved-close-dialog.png");
  ASSERT_TRUE(quarn_app_test::x_click(d, "//button[.='Cancel']"));
  ASSERT_TRUE(d.wait_for(kQuestionGone));
  EXPECT_TRUE(document_shows(d, "Closing"));
  EXPECT_TRUE(quarn_app_test::x_window_shown("Quarn"));
  x_close_request(*window);
  ASSERT_TRUE(quarn_app_test::element(d, kQuestion, 20s));
  ASSERT_TRUE(quarn_app_test::x_click(d, "//button[.='Discard']"));
  const auto status = d.exit_status(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the program did not end after Discard";
  EXPECT_EQ(*status, 0);
}

}  // namespace
