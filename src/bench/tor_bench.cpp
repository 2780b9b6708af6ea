// Tor started by the program after a login, from `begin_tor` to Connected
// with this device's onion service published, against a bare tor daemon
// with the same private-network settings from its exec to "Bootstrapped
// 100%" and its ADD_ONION answered through the control client. Both run on
// a private tor network on 127.0.0.1 that this program starts and ends by
// pid, alternately in the same run; the counter "ratio" is the program's
// time over the bare daemon's (goal: at most 1.1), printed after the report.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <api_core/app.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/tor_native.hpp>
#include <ui_runtime/edits.hpp>
#include <ui_runtime/task.hpp>
#include <ui_runtime/virtual_dom.hpp>

#include "gui/tor_control.hpp"
#include "interop/private_network.hpp"
#include "ratio_reporter.hpp"
#include "tor_core/control.hpp"
#include "tor_core/net.hpp"
#include "tor_core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

tor_core::test::PrivateNetwork* g_network = nullptr;
fs::path g_root;

// The program's side: the start and the stop run as tasks on an executor of
// this thread, as on the interface thread.
struct Outcome {
  bool done = false;
  gui::TorPhase phase = gui::TorPhase::Off;
  std::string onion, error;
};

struct StartProps {
  quarn_client::handle::ApiHandlePtr api;
  std::shared_ptr<Outcome> out;
  bool stop;
  friend bool operator==(const StartProps&, const StartProps&) = default;
};

ui_runtime::Task<void> start_and_note(quarn_client::handle::ApiHandlePtr api, lib::ToastController toast,
                                      gui::TorSignals tor, std::shared_ptr<Outcome> out) {
  co_await gui::begin_tor(std::move(api), toast, tor);
  out->phase = tor.phase.peek();
  out->onion = tor.onion.peek();
  out->error = tor.error.peek();
  out->done = true;
}
ui_runtime::Task<void> stop_and_note(gui::TorSignals tor, std::shared_ptr<Outcome> out) {
  co_await gui::stop_tor(tor);
  out->done = true;
}

ui_runtime::Element StartRoot(const StartProps& p) {
  ui_runtime::use_hook([p] {
    gui::TorSignals tor(ui_runtime::create_signal(false), ui_runtime::create_signal(gui::TorPhase::Off),
                        ui_runtime::create_signal(std::string()), ui_runtime::create_signal(std::string()),
                        ui_runtime::create_signal(std::string()));
    lib::ToastController toast(ui_runtime::create_signal(std::optional<lib::ToastMessage>()),
                               ui_runtime::create_signal(std::uint32_t{0}));
    if (p.stop) ui_runtime::spawn_app(stop_and_note(tor, p.out));
    else ui_runtime::spawn_app(start_and_note(p.api, toast, tor, p.out));
    return 0;
  });
  return ui_runtime::empty();
}

// Runs one start or stop to its end on a page-less executor.
bool run_on_executor(const quarn_client::handle::ApiHandlePtr& api, bool stop, Outcome& result) {
  auto out = std::make_shared<Outcome>();
  std::optional<ui_runtime::VirtualDom> vdom;
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  vdom.emplace(StartRoot, StartProps{api, out, stop});
  vdom->set_waker([&] {
    std::lock_guard l(m);
    woken = true;
    cv.notify_all();
  });
  ui_runtime::EditEncoder first;
  vdom->rebuild(first);
  const auto end = Clock::now() + 180s;
  while (!out->done && Clock::now() < end) {
    if (vdom->wait_for_work()) {
      ui_runtime::EditEncoder enc;
      vdom->render_dirty(enc);
    }
    if (out->done) break;
    auto wait = std::chrono::milliseconds(20);
    if (auto t = vdom->next_timer_in_ms()) wait = std::min(wait, std::chrono::milliseconds(*t));
    std::unique_lock l(m);
    cv.wait_for(l, wait, [&] { return woken; });
    woken = false;
  }
  result = *out;
  return out->done;
}

quarn_client::handle::ApiHandlePtr logged_in() {
  api_core::ApiApp app;
  const auto r = app.dispatch("POST", "/auth/login", support::Json::object({{"password", "pw-bench"}, {"localOnly", true}}));
  if (r.status != 200) return nullptr;
  (void)app.dispatch("POST", "/profile/setup", support::Json::object({{"displayName", "Bench"}, {"handle", "bench"}}));
  return quarn_client::handle::ApiHandle::create(std::move(app));
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The bare daemon: exec with networking on, "Bootstrapped 100%" in its log,
// then its control port and ADD_ONION for a new key. Empty on success.
std::string bare_tor_with_onion(const fs::path& dir, Clock::duration& took) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  const fs::path port_file = dir / "control-port";
  const fs::path cookie_file = dir / "control_auth_cookie";
  std::error_code ec;
  fs::remove(port_file, ec);
  fs::remove(cookie_file, ec);
  tor_core::client::Torrc torrc;
  const std::pair<std::string, std::string> base[] = {
      {"DataDirectory", dir.string()},
      {"ControlPort", "auto"},
      {"ControlPortWriteToFile", port_file.string()},
      {"CookieAuthentication", "1"},
      {"CookieAuthFile", cookie_file.string()},
      {"SocksPort", "auto"},
      {"__OwningControllerProcess", std::to_string(::getpid())},
      {"Log", "notice stdout"},
  };
  for (const auto& [k, v] : base) (void)torrc.set(k, v);
  for (const auto& [k, v] : g_network->settings()) (void)torrc.set(k, v);
  if (!torrc.write(dir / "torrc") || !tor_core::client::Torrc().write(dir / "torrc-defaults")) return "torrc not written";

  const auto t0 = Clock::now();
  auto daemon = tor_core::process::Process::spawn(
      {"tor", "-f", (dir / "torrc").string(), "--defaults-torrc", (dir / "torrc-defaults").string()});
  if (!daemon) return daemon.error().message();
  if (!(*daemon)->wait_for_line("Bootstrapped 100%", 180s)) return "bare tor did not bootstrap: " + (*daemon)->last_line();
  const std::string port = read_text(port_file);
  if (!port.starts_with("PORT=")) return "no control port file";
  auto addr = tor_core::net::parse_socket_addr(port.substr(5, port.find_first_of("\r\n") - 5));
  if (!addr) return addr.error().message();
  auto fd = tor_core::net::tcp_connect(*addr);
  if (!fd) return fd.error().message();
  tor_core::control::ControlClient control(*fd);
  if (auto r = control.command("AUTHENTICATE " + hex(read_text(cookie_file))); !r) return r.error().message();
  auto added = control.command("ADD_ONION NEW:ED25519-V3 Port=80,127.0.0.1:9");
  took = Clock::now() - t0;
  if (!added) return added.error().message();
  control.close();
  (*daemon)->stop();
  return "";
}

std::string program_start(const quarn_client::handle::ApiHandlePtr& api, Clock::duration& took) {
  Outcome out;
  const auto t0 = Clock::now();
  const bool ended = run_on_executor(api, false, out);
  took = Clock::now() - t0;
  std::string failure;
  if (!ended) failure = "the start did not end";
  else if (out.phase != gui::TorPhase::Connected) failure = "Tor failed: " + out.error;
  else if (out.onion.empty()) failure = "connected without an onion address";
  Outcome stopped;
  if (!run_on_executor(api, true, stopped) && failure.empty()) failure = "the stop did not end";
  return failure;
}

void BM_TorStartInTheProgramAgainstBareTor(benchmark::State& state) {
  const auto api = logged_in();
  if (!api) {
    state.SkipWithError("login failed");
    return;
  }
  // Both sides start once untimed, so that each timed start finds its
  // state folder as a later login does: the network's descriptors cached.
  const fs::path dir = g_root / "bare";
  Clock::duration ignored{};
  if (std::string failure = program_start(api, ignored); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  Clock::duration in_program{}, bare{};
  int n = 0;
  for (auto _ : state) {
    ++n;
    Clock::duration a{}, b{};
    // Alternated: each side goes first every other time.
    std::string failure;
    if (n % 2 == 1) {
      failure = program_start(api, a);
      if (failure.empty()) failure = bare_tor_with_onion(dir, b);
    } else {
      failure = bare_tor_with_onion(dir, b);
      if (failure.empty()) failure = program_start(api, a);
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    std::printf("  start %d: in the program %.2f s, bare tor %.2f s\n", n, std::chrono::duration<double>(a).count(),
                std::chrono::duration<double>(b).count());
    in_program += a;
    bare += b;
  }
  state.counters["program_s"] = std::chrono::duration<double>(in_program).count() / n;
  state.counters["bare_s"] = std::chrono::duration<double>(bare).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(in_program).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_TorStartInTheProgramAgainstBareTor)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

constexpr const char* kStart = "BM_TorStartInTheProgramAgainstBareTor/iterations:3/real_time";

// The network's first consensus takes its authorities a few voting rounds;
// a bare daemon that bootstraps once shows it is there (and warms the bare
// side's state folder).
bool network_ready() {
  Clock::duration ignored{};
  const std::string failure = bare_tor_with_onion(g_root / "bare", ignored);
  if (!failure.empty()) std::fprintf(stderr, "the private network did not come up: %s\n", failure.c_str());
  return failure.empty();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char root[] = "/tmp/quarn-tor-bench-XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  g_root = root;
  ::setenv("HOME", root, 1);
  ::setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
  int rc = 0;
  {
    tor_core::test::PrivateNetwork network;
    // The program's daemons join the network in code, as the test launcher does.
    if (auto started = network.start(false); !started) {
      std::fprintf(stderr, "private network: %s\n", started.error().message().c_str());
      rc = 1;
    } else {
      g_network = &network;
      quarn_client::tor_native::join_network_in_code(network.settings());
      if (network_ready()) {
        parlora_ui_bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        parlora_ui_bench::print_counter(reporter, kStart, "ratio", "tor start in the program / bare tor with its onion",
                                        1.1);
      } else {
        rc = 1;
      }
      g_network = nullptr;
      network.stop(rc != 0);
    }
  }
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
