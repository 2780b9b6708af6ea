#pragma once
// The bootstrapped Tor client of this device and what hangs off it: the local
// SOCKS5 proxy, this device's onion services with their inboxes and
// addresses, and the dialling of a contact's service as a frame link.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tor_core/channel.hpp"
#include "tor_core/client.hpp"
#include "tor_core/error.hpp"
#include "tor_core/events.hpp"
#include "tor_core/frame.hpp"
#include "tor_core/log.hpp"
#include "tor_core/net.hpp"
#include "tor_core/onion.hpp"
#include "tor_core/slots.hpp"
#include "tor_core/socks.hpp"

namespace tor_core {
// The daemon brings its own TLS; there is nothing to install here. Kept so
// that callers written for a linked-in client start the same way.
inline void install_crypto_provider() {}
}  // namespace tor_core

namespace tor_core::session {

Result<void> restrict_dir(const std::filesystem::path& dir);
std::string socks5h_proxy_url(const net::SocketAddr& addr);
// Fresh for every dial: a username no other stream has, so the daemon gives
// the stream a circuit of its own.
socks::ConnectOptions onion_stream_prefs();
bool is_retryable_hs_end(const Error& error);
// The progress text of one bootstrap status: its summary, and the blockage
// while it is held up.
std::string bootstrap_message(const client::BootstrapStatus& status);

// Runs attempt up to `attempts` times while it fails with an END cell of
// reason MISC or goes unanswered in its time, pausing between attempts; any
// other failure ends it at once.
template <class T>
Result<T> retry_onion_connect_with_delay(int attempts, std::chrono::milliseconds pause,
                                         const std::function<Result<T>()>& attempt) {
  for (int n = 1;; ++n) {
    auto result = attempt();
    if (result) return result;
    const bool unanswered = result.error().is_connect_timeout();
    if ((!unanswered && !is_retryable_hs_end(result.error())) || n >= attempts) return result;
    log::write(log::Level::Warn, "tor_core::session", unanswered ? "onion connect unanswered; retrying" : "onion connect END MISC; retrying",
               {{"attempt", std::to_string(n)}});
    std::this_thread::sleep_for(pause);
  }
}

using InboxReceiver = channel::Receiver<std::shared_ptr<frame::FrameLink>>;

class TorSession {
 public:
  // Prepares the state folders (0700), starts the daemon with networking off,
  // then bootstraps it, reporting each step and each status change.
  static Result<std::shared_ptr<TorSession>> bootstrap_with_events(const std::filesystem::path& root,
                                                                   EventSender events,
                                                                   std::optional<client::TorOptions> options = {});
  static Result<net::SocketAddr> start_socks_with_events(const std::shared_ptr<TorSession>& session,
                                                         EventSender events);
  ~TorSession();

  Result<std::shared_ptr<frame::FrameLink>> open_framed_link(std::string_view address, std::uint16_t port);

  void drop_named(const std::string& nickname);
  Result<std::string> launch_named_duplex_with_events(const std::string& nickname, const EventSender& events);
  Result<std::string> launch_named_duplex(const std::string& nickname);
  Result<std::string> finish_launch(const std::string& nickname, std::unique_ptr<onion::OnionService> service,
                                    const EventSender& events);

  // Links accepted by the nickname's service since the last call.
  std::vector<std::shared_ptr<frame::FrameLink>> take_inbound(const std::string& nickname);
  std::optional<std::string> onion_address(const std::string& nickname);
  std::optional<net::SocketAddr> socks_address();

  const std::filesystem::path& state_dir() const noexcept { return root_; }
  const std::shared_ptr<client::TorClient>& client() const noexcept { return client_; }

  // How long a launch waits for its descriptor, and the pause between dials.
  std::chrono::milliseconds publish_limit = std::chrono::seconds(300);
  std::chrono::milliseconds retry_pause = std::chrono::seconds(2);
  // How long one dial waits for the daemon's answer before a new attempt.
  std::chrono::milliseconds connect_limit = std::chrono::seconds(45);

  // Over an attached client (tests script its control port).
  static std::shared_ptr<TorSession> from_client(std::filesystem::path root, std::shared_ptr<client::TorClient> client);

 private:
  TorSession() = default;
  std::filesystem::path root_;
  std::shared_ptr<client::TorClient> client_;
  std::mutex services_mutex_;
  std::map<std::string, std::unique_ptr<onion::OnionService>> services_;
  std::mutex inboxes_mutex_;
  std::map<std::string, InboxReceiver> inboxes_;
  std::mutex slots_mutex_;
  slots::OnionSlotMap slots_;
  std::mutex socks_mutex_;
  std::unique_ptr<socks::SocksProxy> socks_;
};

}  // namespace tor_core::session
