#pragma once
// Onion services on the tor daemon: the service's state as the daemon
// reports it, the wait until it is reachable, and the running service that
// turns every stream a visitor opens into a frame link, an HTTP answer or a
// stream of frames.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "tor_core/channel.hpp"
#include "tor_core/error.hpp"
#include "tor_core/events.hpp"
#include "tor_core/frame.hpp"
#include "tor_core/stream.hpp"

namespace tor_core::client {
class TorClient;
}

namespace tor_core::onion {

// The only port the service lists: the daemon forwards it to our socket and
// ends every other stream itself.
inline constexpr std::uint16_t kServicePort = 80;
// Accepted links waiting in a duplex inbox before further streams are refused.
inline constexpr std::size_t kInboxCapacity = 32;

enum class ServiceState { Shutdown, Bootstrapping, DegradedReachable, DegradedUnreachable, Running, Recovering, Broken };
std::string_view state_label(ServiceState state);

// A service's current state and a counter of its changes; the daemon's
// descriptor events drive it, tests script it.
class ServiceStatus {
 public:
  ServiceState state() const;
  std::optional<std::string> problem() const;
  std::uint64_t changes() const;
  enum class Wait { Changed, Ended, TimedOut };
  Wait wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
  void set(ServiceState state, std::optional<std::string> problem = std::nullopt);
  // The daemon will report nothing more.
  void end();
  // One HS_DESC event for this service: its action and optional reason.
  void apply_descriptor_event(std::string_view action, std::optional<std::string> reason);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ServiceState state_ = ServiceState::Bootstrapping;
  std::optional<std::string> problem_;
  std::uint64_t changes_ = 0;
  bool ended_ = false;
};

// Emits "Onion service <label>" for every state it sees; succeeds once the
// service is reachable.
Result<void> wait_until_reachable(const ServiceStatus& status, const session::EventSender& events,
                                  std::chrono::milliseconds limit);

struct HttpMode {
  std::string body;
};
struct FramesMode {
  channel::Sender<std::string> sink;
};
struct DuplexMode {
  channel::Sender<std::shared_ptr<frame::FrameLink>> inbox;
};
using IncomingMode = std::variant<HttpMode, FramesMode, DuplexMode>;

struct HttpBody {
  std::mutex mutex;
  std::string text;
};

// Checks a nickname: ASCII letters, digits, '-' and '_', 1 to 64 bytes.
Result<void> onion_service_config(std::string_view nickname);

// The address with ".onion" added unless it ends in it already.
std::string ensure_onion_suffix(std::string_view address);

class OnionService {
 public:
  ~OnionService();
  OnionService(const OnionService&) = delete;
  OnionService& operator=(const OnionService&) = delete;

  const std::string& onion_address() const noexcept { return onion_address_; }
  const std::shared_ptr<ServiceStatus>& status() const noexcept { return status_; }
  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

 private:
  friend Result<std::unique_ptr<OnionService>> launch_with_mode(const std::shared_ptr<client::TorClient>&,
                                                                std::string_view, IncomingMode);
  OnionService() = default;
  std::string onion_address_;
  std::string service_id_;
  std::shared_ptr<client::TorClient> client_;
  std::shared_ptr<ServiceStatus> status_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<HttpBody> http_body_;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::filesystem::path private_dir_;  // a temporary folder we made, removed with the service
  std::thread accept_thread_;
};

// Publishes a service under the nickname's stored key (made and stored on
// first use, so the address stays the same) and serves its streams.
Result<std::unique_ptr<OnionService>> launch_with_mode(const std::shared_ptr<client::TorClient>& client,
                                                       std::string_view nickname, IncomingMode mode);
inline Result<std::unique_ptr<OnionService>> launch_duplex(const std::shared_ptr<client::TorClient>& client,
                                                           std::string_view nickname,
                                                           channel::Sender<std::shared_ptr<frame::FrameLink>> inbox) {
  return launch_with_mode(client, nickname, DuplexMode{std::move(inbox)});
}

Result<void> handle_accepted(std::shared_ptr<stream::FdStream> stream, const IncomingMode& mode,
                             const std::shared_ptr<HttpBody>& body);
Result<void> serve_http(stream::FdStream& stream, HttpBody& body);
// The answer to every request of a plain-HTTP service.
std::string http_response(std::string_view body);

}  // namespace tor_core::onion
