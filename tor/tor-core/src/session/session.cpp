/*
 * Ties a Tor client to its local SOCKS proxy, its named onion services and the links they receive.
 * Bootstrapping prepares private directories, starts the client and reports progress, then
 * from_client wraps the result in a session. Launching a service drops the old one of that
 * nickname, stores the receiving end of its inbox, waits for publication and records the address.
 * Proxy, services, inboxes and addresses each have their own mutex, and no method here holds two
 * of them at once.
 */
#include "tor_core/session.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "tor_core/http.hpp"

namespace tor_core::session {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "tor_core::session";

std::string trim(std::string_view s) {
  const char* space = " \t\r\n\f\v";
  auto b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(space);
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

// Mode 0700 leaves access to the owner alone.
Result<void> restrict_dir(const fs::path& dir) {
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

// The h in the scheme makes the proxy resolve host names, so they do not go to local DNS.
std::string socks5h_proxy_url(const net::SocketAddr& addr) { return "socks5h://" + addr.to_string(); }

// Gives each call its own SOCKS username. Tor by default keeps streams with different SOCKS
// credentials on separate circuits, so a new name asks for a fresh path.
socks::ConnectOptions onion_stream_prefs() {
  static std::atomic<std::uint64_t> counter{0};
  // Drawn once per process, so names from two runs are very unlikely to meet although the counter
  // restarts at 1.
  static const std::uint64_t run = std::random_device{}() ^ (std::uint64_t(std::random_device{}()) << 32);
  char name[64];
  // The longest name is 6 + 16 + 1 + 20 = 43 characters, which fits the buffer with its
  // terminator.
  std::snprintf(name, sizeof name, "quarn-%016llx-%llu", static_cast<unsigned long long>(run),
                static_cast<unsigned long long>(++counter));
  return socks::ConnectOptions{.username = std::string(name)};
}

// Needs both an END cell error and the reason MISC in its text, in either letter case. The texts
// of reply_code_text carry that reason for the codes worth another try.
bool is_retryable_hs_end(const Error& error) {
  if (!http::is_end_cell_error(error)) return false;
  std::string upper = error.message();
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper.find("MISC") != std::string::npos;
}

std::string bootstrap_message(const client::BootstrapStatus& status) {
  std::string message = status.summary;
  if (status.warning) message += " (blocked: " + *status.warning + ")";
  return message;
}

// Any failure returns before a session exists. Events go out in step order, and the last one is
// sent only after the client's bootstrap has succeeded.
Result<std::shared_ptr<TorSession>> TorSession::bootstrap_with_events(const fs::path& root, EventSender events,
                                                                      std::optional<client::TorOptions> options) {
  install_crypto_provider();
  const fs::path cache = root / "cache";
  const fs::path state = root / "state";
  // Creating the two subdirectories also creates root when it is absent, so the loop below can
  // restrict all three.
  for (const auto& dir : {cache, state}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(Error::from_io(ec));
  }
  for (const auto& dir : {root, cache, state})
    if (auto r = restrict_dir(dir); !r) return std::unexpected(r.error());
  emit(SessionEvent::info("Using state dir " + root.string()), events);
  const client::TorOptions opts = options ? *options : client::default_tor_options();
  emit(SessionEvent::info("Starting the tor daemon with networking off"), events);
  auto client = client::TorClient::create_unbootstrapped(root, cache, state, opts);
  if (!client) return std::unexpected(client.error());
  emit(SessionEvent::at_progress("Connecting to the Tor network", 0.0f), events);
  auto done = (*client)->bootstrap([&](const client::BootstrapStatus& s) {
    // The status counts in percent while events use a fraction: 45 becomes 0.45.
    emit(SessionEvent::at_progress(bootstrap_message(s), static_cast<float>(s.progress) / 100.0f), events);
  });
  if (!done) return std::unexpected(done.error());
  emit(SessionEvent::at_progress("Bootstrapped", 1.0f), events);
  return from_client(root, std::move(*client));
}

std::shared_ptr<TorSession> TorSession::from_client(fs::path root, std::shared_ptr<client::TorClient> client) {
  std::shared_ptr<TorSession> session(new TorSession());
  session->root_ = std::move(root);
  session->client_ = std::move(client);
  return session;
}

TorSession::~TorSession() {
  // Proxy and services go before the client they use.
  {
    std::lock_guard lock(socks_mutex_);
    socks_.reset();
  }
  {
    std::lock_guard lock(services_mutex_);
    services_.clear();
  }
}

Result<net::SocketAddr> TorSession::start_socks_with_events(const std::shared_ptr<TorSession>& session,
                                                            EventSender events) {
  emit(SessionEvent::info("Binding SOCKS5 on 127.0.0.1"), events);
  log::write(log::Level::Info, kTarget, "Binding SOCKS5 on 127.0.0.1");
  // Held until the new proxy is stored, so two concurrent starts cannot both install one, and
  // socks_address() waits for the outcome.
  std::lock_guard lock(session->socks_mutex_);
  // The old proxy stops before the new one binds. If listening then fails, socks_ stays empty and
  // socks_address() returns nothing.
  session->socks_.reset();
  // Connection threads of the proxy are detached and may outlive the session. A weak pointer keeps
  // them from holding the client alive; later connects then fail with an error.
  std::weak_ptr<client::TorClient> weak = session->client_;
  auto proxy = socks::SocksProxy::listen([weak](const std::string& host, std::uint16_t port) -> Result<int> {
    auto client = weak.lock();
    if (!client) return fail("tor is not running");
    return client->connect(host, port);
  });
  if (!proxy) return std::unexpected(proxy.error());
  session->socks_ = std::move(*proxy);
  const auto addr = session->socks_->address();
  emit(SessionEvent::at_progress("SOCKS5 listening on " + addr.to_string(), 1.0f), events);
  log::write(log::Level::Info, kTarget, "SOCKS5 listening", {{"addr", addr.to_string()}});
  return addr;
}

std::optional<net::SocketAddr> TorSession::socks_address() {
  std::lock_guard lock(socks_mutex_);
  if (!socks_) return std::nullopt;
  return socks_->address();
}

Result<std::shared_ptr<frame::FrameLink>> TorSession::open_framed_link(std::string_view address, std::uint16_t port) {
  const std::string host = onion::ensure_onion_suffix(trim(address));
  // Captures by reference, which holds because the retry helper gets it before this method
  // returns. Each run makes new stream preferences, so a retry does not reuse the username of the
  // failed attempt.
  std::function<Result<std::shared_ptr<frame::FrameLink>>()> attempt = [&]() -> Result<std::shared_ptr<frame::FrameLink>> {
    socks::ConnectOptions prefs = onion_stream_prefs();
    prefs.reply_within = connect_limit;
    auto fd = client_->connect(host, port, prefs);
    if (!fd) return std::unexpected(fd.error());
    return frame::FrameLink::from_stream(std::make_shared<stream::FdStream>(*fd), frame::kFrameLimit);
  };
  return retry_onion_connect_with_delay(3, retry_pause, attempt);
}

// Removes the service, then its inbox, then its address. An unknown nickname changes nothing.
void TorSession::drop_named(const std::string& nickname) {
  std::unique_ptr<onion::OnionService> service;
  {
    std::lock_guard lock(services_mutex_);
    if (auto it = services_.find(nickname); it != services_.end()) {
      service = std::move(it->second);
      services_.erase(it);
    }
  }
  // Destroyed outside the lock, so a slow shutdown does not block other users of services_.
  service.reset();
  {
    std::lock_guard lock(inboxes_mutex_);
    inboxes_.erase(nickname);
  }
  std::lock_guard lock(slots_mutex_);
  slots_.remove(nickname);
}

Result<std::string> TorSession::launch_named_duplex_with_events(const std::string& nickname, const EventSender& events) {
  // Comes first so that the old service is gone before another starts under the same nickname.
  drop_named(nickname);
  auto [inbox_tx, inbox_rx] = channel::make_channel<std::shared_ptr<frame::FrameLink>>(onion::kInboxCapacity);
  emit(SessionEvent::info("Launching duplex onion service"), events);
  auto service = onion::launch_duplex(client_, nickname, std::move(inbox_tx));
  if (!service) return std::unexpected(service.error());
  {
    std::lock_guard lock(inboxes_mutex_);
    // Stored before the wait for publication, so take_inbound() can already collect links that
    // arrive during it.
    inboxes_[nickname] = std::move(inbox_rx);
  }
  return finish_launch(nickname, std::move(*service), events);
}

Result<std::string> TorSession::launch_named_duplex(const std::string& nickname) {
  auto [tx, rx] = channel::make_channel<SessionEvent>(8);
  // Nobody listens here; emit() ignores the result of a send, so the launch goes on without a
  // receiver.
  rx.reset();
  return launch_named_duplex_with_events(nickname, tx);
}

// Owns the service while waiting. A publish timeout is tolerated and the address is still
// returned, so success does not prove that the service can be reached yet.
Result<std::string> TorSession::finish_launch(const std::string& nickname, std::unique_ptr<onion::OnionService> service,
                                              const EventSender& events) {
  const std::string address = service->onion_address();
  emit(SessionEvent::info("Address " + address + "; waiting until the descriptor is published"), events);
  auto waited = onion::wait_until_reachable(*service->status(), events, publish_limit);
  if (!waited) {
    if (!waited.error().is_publish_timeout()) return std::unexpected(waited.error());  // the service stops here
    emit(SessionEvent::info(waited.error().message() + "; keeping the service so it can finish publishing"), events);
  }
  {
    std::lock_guard lock(slots_mutex_);
    slots_.record(nickname, address);
  }
  // Declared outside the block so that a service displaced by this one is destroyed after the
  // mutex is released.
  std::unique_ptr<onion::OnionService> replaced;
  {
    std::lock_guard lock(services_mutex_);
    replaced = std::move(services_[nickname]);
    services_[nickname] = std::move(service);
  }
  return address;
}

// Empties the inbox in arrival order and hands the links to the caller. An unknown nickname and an
// inbox with nothing in it both give an empty list.
std::vector<std::shared_ptr<frame::FrameLink>> TorSession::take_inbound(const std::string& nickname) {
  std::lock_guard lock(inboxes_mutex_);
  std::vector<std::shared_ptr<frame::FrameLink>> out;
  auto it = inboxes_.find(nickname);
  if (it == inboxes_.end()) return out;
  while (auto link = it->second.try_recv()) out.push_back(std::move(*link));
  return out;
}

// Answers from the recorded slots, so it has a value only after finish_launch() has got past its
// wait.
std::optional<std::string> TorSession::onion_address(const std::string& nickname) {
  std::lock_guard lock(slots_mutex_);
  return slots_.get(nickname);
}

}  // namespace tor_core::session
