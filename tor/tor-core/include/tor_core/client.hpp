#pragma once
// The Tor client: one private tor daemon per start, run with our own torrc
// and an empty defaults file, networking off until bootstrap, reached through
// its control port with cookie authentication, and owned by this process.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tor_core/control.hpp"
#include "tor_core/error.hpp"
#include "tor_core/net.hpp"
#include "tor_core/process.hpp"
#include "tor_core/socks.hpp"

namespace tor_core::onion {
class ServiceStatus;
}

namespace tor_core::client {

// torrc text where every value is one quoted string, so no space, quote or
// line break in a path can change what a line says.
class Torrc {
 public:
  Result<void> set(std::string_view key, std::string_view value);
  const std::string& text() const noexcept { return text_; }
  Result<void> write(const std::filesystem::path& path) const;

 private:
  std::string text_;
};

struct TorOptions {
  std::string program = "tor";
  // Further torrc settings (a test network's authorities, for instance).
  std::vector<std::pair<std::string, std::string>> settings;
  std::chrono::milliseconds start_timeout = std::chrono::seconds(60);
};

// A process-wide hook that adjusts the options of every daemon started
// without explicit options; set in code, never read from the environment.
void set_tor_options_hook(std::function<void(TorOptions&)> hook);
TorOptions default_tor_options();

struct BootstrapStatus {
  int progress = 0;
  std::string summary;
  std::optional<std::string> warning;  // why progress is held up
};
// Reads the arguments of a STATUS_CLIENT BOOTSTRAP event or of
// status/bootstrap-phase.
std::optional<BootstrapStatus> parse_bootstrap(const control::Args& args);

class TorClient : public std::enable_shared_from_this<TorClient> {
 public:
  // Starts the daemon with networking off and connects to its control port.
  static Result<std::shared_ptr<TorClient>> create_unbootstrapped(const std::filesystem::path& root,
                                                                  const std::filesystem::path& cache,
                                                                  const std::filesystem::path& state,
                                                                  const TorOptions& options);
  // Over an already authenticated control connection (tests script it).
  static std::shared_ptr<TorClient> attach(std::unique_ptr<control::ControlClient> control,
                                           std::filesystem::path root, net::SocketAddr socks);
  ~TorClient();

  // Turns networking on and reports every bootstrap change until done.
  Result<void> bootstrap(const std::function<void(const BootstrapStatus&)>& on_status);
  // A stream through the daemon; a fresh username puts it in a circuit group
  // of its own.
  Result<int> connect(std::string_view host, std::uint16_t port, const socks::ConnectOptions& options = {});
  // The daemon's own SOCKS listener; port 0 until bootstrapped.
  net::SocketAddr socks_address() const {
    std::lock_guard lock(mutex_);
    return socks_;
  }
  const std::filesystem::path& root() const noexcept { return root_; }

  struct AddedOnion {
    std::string service_id;
    std::optional<std::string> new_key;
  };
  Result<AddedOnion> add_onion(const std::string& key, const std::string& target);
  void del_onion(const std::string& service_id);
  // The status the daemon's descriptor events drive for a service.
  std::shared_ptr<onion::ServiceStatus> watch_service(const std::string& service_id);
  void forget_service(const std::string& service_id);

  // Why the daemon is gone: its last log line, or why the connection ended.
  std::string exit_reason() const;
  bool alive() const;
  // Kills the daemon at once (tests of a daemon that dies).
  void kill_daemon();
  pid_t daemon_pid() const;

 private:
  TorClient() = default;
  void on_event(const control::Reply& reply);
  void on_close(const Error& error);
  std::filesystem::path root_;
  std::unique_ptr<process::Process> daemon_;
  std::unique_ptr<control::ControlClient> control_;
  net::SocketAddr socks_;
  mutable std::mutex mutex_;
  std::condition_variable bootstrap_changed_;
  std::deque<BootstrapStatus> bootstrap_news_;
  std::optional<std::string> closed_because_;
  std::map<std::string, std::weak_ptr<onion::ServiceStatus>> services_;
  std::map<std::string, std::vector<std::pair<std::string, std::optional<std::string>>>> unclaimed_;
};

}  // namespace tor_core::client
