// An embedded app's 1 MiB file through the drive bridge in the built
// program's real window: the app's page (a page of ours served as the
// calendar app) posts "fs_write" and then "fs_read" of the same 1 MiB and
// times both replies in the page, against the drive volume's own write and
// read of the same bytes on a store of the same kind (an API application
// logged in on a bare repository, with its mailbox folder). The two are
// measured in turns, one round of each, in the same run (goal: at most 1.5).
// The program runs on an X server of the benchmark's own, driven through
// WebKitWebDriver; without Xvfb or the driver the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <api_core/app.hpp>
#include <api_core/schema.hpp>
#include <db_core/database.hpp>
#include <quarn_client/drive.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/ops.hpp>

#include "drive/volume.hpp"
#include "ratio_reporter.hpp"
#include "webdriver.hpp"
#include "xvfb.hpp"

namespace {

namespace fs = std::filesystem;
namespace cd = quarn_client::drive;
using namespace std::chrono_literals;
using quarn_app_test::WebDriver;
using support::Json;

constexpr const char* kWindow = "bridge fs_write and fs_read of 1 MiB in the window";
constexpr const char* kVolume = "volume write and read of 1 MiB";

bool smoke() {
  const char* v = std::getenv("QUARN_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}

int round_count() { return smoke() ? 2 : 12; }

// The app's page: on each "go" from the page above it, one write and one
// read of the same 1 MiB through the bridge, timed from the first request
// to the second reply; the bytes read back must be the bytes written.
constexpr const char* kBenchPage = R"HTML(<!doctype html><html><body><p>bridge benchmark</p><script>
const pending = {};
let next = 1;
const ask = (op, args) => new Promise((resolve) => {
  const id = next++;
  pending[id] = resolve;
  parent.postMessage({ type: "puter-drive", id, op, driveApp: "calendar", args }, "*");
});
const bytes = new Uint8Array(1 << 20);
for (let i = 0; i < bytes.length; i++) bytes[i] = (Math.imul(i, 2654435761) >>> 24) & 255;
let text = "";
for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
const b64 = btoa(text);
const round = async (n) => {
  const started = performance.now();
  const w = await ask("fs_write", { path: "bench/blob.bin", b64 });
  const r = await ask("fs_read", { path: "bench/blob.bin" });
  const ms = performance.now() - started;
  const ok = !!(w.ok && r.ok && r.result && r.result.b64 === b64);
  parent.postMessage({ type: "bridge-bench-round", round: n, ms, ok, error: String(w.error || r.error || "") }, "*");
};
window.addEventListener("message", (e) => {
  const d = e.data;
  if (d && d.type === "puter-drive-reply" && pending[d.id]) {
    const resolve = pending[d.id];
    delete pending[d.id];
    resolve(d);
  } else if (d && d.type === "bridge-bench-go" && e.source === parent) {
    round(d.round);
  }
});
parent.postMessage({ type: "bridge-bench-ready" }, "*");
</script></body></html>)HTML";

// The page above the app: what the app's page reports.
constexpr const char* kCatchReports = R"JS(
window.__bench = { ready: false, rounds: {} };
window.addEventListener("message", (e) => {
  const d = e.data;
  if (d && d.type === "bridge-bench-ready") window.__bench.ready = true;
  if (d && d.type === "bridge-bench-round") window.__bench.rounds[String(d.round)] = d;
});
return true;)JS";

std::string quoted(const std::string& s) { return Json(s).dump(); }

std::optional<std::string> wait_xpath(WebDriver& d, const std::string& xpath, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto e = d.find_xpath(xpath)) return e;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool click(WebDriver& d, const std::string& xpath) {
  auto e = wait_xpath(d, xpath);
  return e && d.click(*e);
}

bool type(WebDriver& d, const std::string& xpath, const std::string& keys) {
  auto e = wait_xpath(d, xpath);
  return e && d.send_keys(*e, keys);
}

std::string field(const std::string& label) {
  return "//label[span[text()='" + label + "']]/input";
}

// The built program in a home of its own on the benchmark's X server,
// logged in on a bare repository of its own, showing the drive.
class Program {
 public:
  explicit Program(const fs::path& root) : root_(root) {
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "bin"}) {
      fs::create_directories(root / sub);
      fs::permissions(root / sub, fs::perms::owner_all, fs::perm_options::replace);
    }
    const fs::path bin = root / "bin" / "quarn";
    fs::copy_file(QUARN_PROGRAM, bin, fs::copy_options::overwrite_existing);
    fs::create_directory_symlink(fs::path(QUARN_BUILT_DIR) / "assets", root / "bin" / "assets");
    fs::create_directories(root / "bin" / "puter-apps" / "calendar");
    std::ofstream(root / "bin" / "puter-apps" / "calendar" / "index.html") << kBenchPage;
    const fs::path remote = root / "remote.git";
    if (std::system(("git init -q --bare '" + remote.string() + "'").c_str()) != 0) {
      error_ = "git init failed";
      return;
    }
    xvfb_ = webview_host_test::start_xvfb(display_);
    if (xvfb_ <= 0) {
      error_ = "no X server";
      return;
    }
    quarn_app_test::Launch launch;
    launch.env = {"DISPLAY=" + display_,
                  "HOME=" + (root / "home").string(),
                  "XDG_CONFIG_HOME=" + (root / "config").string(),
                  "XDG_DATA_HOME=" + (root / "data").string(),
                  "XDG_CACHE_HOME=" + (root / "cache").string(),
                  "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                  "QUARN_AUTOMATION=1",
                  // Run by hand too: the program's Tor stays off.
                  "QUARN_TOR=off"};
    launch.log = root / "program.log";
    d_ = std::make_unique<WebDriver>(bin, std::vector<std::string>{}, root / "driver", std::move(launch));
    if (!d_->started()) {
      error_ = "the program did not start: " + d_->error();
      return;
    }
    if (!log_in("file://" + remote.string())) return;
    if (!click(*d_, "//nav//a[@href='/drive']")) {
      error_ = "no drive";
      return;
    }
    d_->execute(kCatchReports);
    if (!click(*d_, "//main//button[.//span[text()='Calendar']]") ||
        !d_->wait_for("return window.__bench && window.__bench.ready;", 120s)) {
      error_ = "the app's page did not start";
    }
  }
  ~Program() {
    d_.reset();
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  const std::string& error() const { return error_; }

  // One round in the page: its time in seconds, or nothing (with error()).
  std::optional<double> round(int n) {
    d_->execute("document.querySelector('main iframe').contentWindow.postMessage("
                "{type: 'bridge-bench-go', round: arguments[0]}, '*'); return true;",
                Json::array({Json(n)}));
    const std::string key = quoted(std::to_string(n));
    if (!d_->wait_for("return !!window.__bench.rounds[" + key + "];", 120s)) {
      error_ = "no answer to round " + std::to_string(n);
      return std::nullopt;
    }
    const Json r = d_->execute("return window.__bench.rounds[" + key + "];");
    const Json* ok = r.find("ok");
    const Json* ms = r.find("ms");
    if (ok == nullptr || !ok->is_bool() || !ok->as_bool() || ms == nullptr || !ms->is_number()) {
      error_ = "round " + std::to_string(n) + " failed: " + r.dump();
      return std::nullopt;
    }
    return ms->as_float() / 1000.0;
  }

 private:
  bool log_in(const std::string& url) {
    WebDriver& d = *d_;
    if (!wait_xpath(d, field("Encryption password"), 60s) || !click(d, "//form//button[text()='Connect git remote']") ||
        !type(d, field("Git URL"), url) || !type(d, field("Encryption password"), "bench password")) {
      error_ = "no Connect dialog";
      return false;
    }
    if (wait_xpath(d, field("Confirm password"), 5s)) (void)type(d, field("Confirm password"), "bench password");
    if (d.find_xpath(field("Display name"))) (void)type(d, field("Display name"), "Ann");
    (void)click(d, "//form//button[@type='submit']");
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < until) {
      if (!d.find_xpath("//input[@type='password']")) return true;
      std::this_thread::sleep_for(200ms);
    }
    error_ = "the login did not end";
    return false;
  }

  fs::path root_;
  std::string display_;
  pid_t xvfb_ = -1;
  std::unique_ptr<WebDriver> d_;
  std::string error_;
};

// The volume's side: a user logged in on a bare repository of its own, its
// personal drive as the bridge reaches it.
class Store {
 public:
  explicit Store(const fs::path& root) {
    const fs::path bare = root / "store.git";
    if (std::system(("git init -q --bare '" + bare.string() + "'").c_str()) != 0) return;
    auto db = db_core::Database::memory(api_core::messaging_schema());
    if (!db) return;
    api_ = quarn_client::handle::ApiHandle::create(
        api_core::ApiApp(api_core::default_router(), api_core::Database(std::move(*db))));
    quarn_client::ops::LoginRequest login;
    login.remotes = {{bare.string(), "", ""}};
    login.password = "bench password";
    login.workdir = (root / "store-mailbox").string();
    auto logged = api_->run_blocking(quarn_client::ops::login(api_, login));
    if (!logged || !*logged) return;
    (void)api_->run_blocking(
        api_->dispatch("POST", "/profile/setup", Json::object({{"displayName", "Ann"}, {"handle", "ann"}})));
    volume_ = quarn_app::drive::register_drive(cd::DriveScope::personal(), login.password, login.workdir, "sync", api_,
                                               false);
    for (const char* dir : {"Apps", "Apps/calendar", "Apps/calendar/fs", "Apps/calendar/fs/bench"})
      (void)volume_->create_dir(dir);
    bytes_.resize(1u << 20);
    for (std::size_t i = 0; i < bytes_.size(); ++i)
      bytes_[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * 2654435761u) >> 24);
  }
  ~Store() {
    volume_.reset();
    api_.reset();
  }
  bool ready() const { return volume_ != nullptr; }

  std::optional<double> round() {
    const auto started = std::chrono::steady_clock::now();
    auto written = volume_->write("Apps/calendar/fs/bench/blob.bin", bytes_);
    if (!written) return std::nullopt;
    auto read = volume_->read("Apps/calendar/fs/bench/blob.bin");
    if (!read || read->size() != bytes_.size()) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

 private:
  quarn_client::handle::ApiHandlePtr api_;
  std::shared_ptr<quarn_app::drive::DriveVolume> volume_;
  std::vector<std::uint8_t> bytes_;
};

// Both sides' rounds, taken in turns once for the whole run.
struct Samples {
  std::vector<double> window, volume;
  std::string error;
};

const Samples& samples() {
  static const Samples s = [] {
    Samples out;
    const fs::path root = fs::temp_directory_path() / ("quarn-drive-window-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    {
      Store store(root);
      Program program(root / "program");
      if (!store.ready()) out.error = "the store did not log in";
      else if (!program.error().empty()) out.error = program.error();
      const int rounds = round_count();
      // One round of each first: the app's folders, the first seal.
      for (int n = 0; out.error.empty() && n <= rounds; ++n) {
        auto w = program.round(n);
        auto v = store.round();
        if (!w) out.error = program.error();
        else if (!v) out.error = "the volume's round failed";
        else if (n > 0) {
          out.window.push_back(*w);
          out.volume.push_back(*v);
        }
      }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return out;
  }();
  return s;
}

void replay(benchmark::State& state, const std::vector<double>& times) {
  const Samples& s = samples();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()]);
}

void BM_Window(benchmark::State& state) { replay(state, samples().window); }
void BM_Volume(benchmark::State& state) { replay(state, samples().volume); }

}  // namespace

int main(int argc, char** argv) {
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v WebKitWebDriver >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "no Xvfb or WebKitWebDriver: skipped\n");
    return 77;
  }
  // One iteration per round taken, each timed by the round itself (the
  // library names such runs with both facts).
  const int rounds = round_count();
  const std::string suffix = "/iterations:" + std::to_string(rounds) + "/manual_time";
  benchmark::RegisterBenchmark(kVolume, BM_Volume)->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kWindow, BM_Window)->UseManualTime()->Iterations(rounds)->Unit(benchmark::kMillisecond);
  const std::string window = kWindow + suffix, volume = kVolume + suffix;
  return parlora_ui_bench::run_with_goals(argc, argv, {{window, volume, 1.5}});
}
