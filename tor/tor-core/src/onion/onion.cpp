/*
 * Runs an onion service through the tor daemon behind a TorClient. launch_with_mode opens a unix
 * socket, asks the daemon to forward the service port to it, keeps the key on disk and starts an
 * accept thread. That thread gives each connection a detached thread, where the mode picks a frame
 * link, a frame sink or a fixed HTTP answer. ServiceStatus carries descriptor events to whoever
 * waits in wait_until_reachable. Destroying the OnionService ends the accept loop first, then
 * removes the socket and the service.
 */
#include "tor_core/onion.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tor_core/client.hpp"
#include "tor_core/control.hpp"
#include "tor_core/log.hpp"
#include "tor_core/net.hpp"

namespace tor_core::onion {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "tor_core::onion";

Result<void> private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::from_io(ec));
  // create_directories leaves the mode of an existing directory alone, so the narrowing to the
  // owner is done separately for both cases.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

// Characters a unix target may hold without quoting on the control port.
bool plain_path(const std::string& path) {
  for (char c : path)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

// Writes under a temporary name and renames it over the target, so a reader finds either the old
// content or the whole new one. fsync comes before the rename, so the final name does not point at
// data that has yet to reach the disk.
Result<void> write_secret(const fs::path& path, std::string_view text) {
  const fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  stream::FdStream guard(fd);
  // The mode passed to open counts only when the file is created. A .tmp left by an earlier run
  // keeps its old mode, so it is set again before the text goes in.
  if (::fchmod(fd, 0600) != 0) return std::unexpected(Error::from_errno(errno));
  if (auto w = stream::write_text(guard, text); !w) return w;
  if (::fsync(fd) != 0) return std::unexpected(Error::from_errno(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
  return {};
}
}  // namespace

std::string_view state_label(ServiceState state) {
  switch (state) {
    case ServiceState::Shutdown: return "shutdown";
    case ServiceState::Bootstrapping: return "publishing descriptor";
    case ServiceState::DegradedReachable: return "reachable (degraded)";
    case ServiceState::DegradedUnreachable: return "degraded (not fully published)";
    case ServiceState::Running: return "running";
    case ServiceState::Recovering: return "recovering";
    case ServiceState::Broken: return "broken";
  }
  return "unknown";
}

ServiceState ServiceStatus::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
std::optional<std::string> ServiceStatus::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}
std::uint64_t ServiceStatus::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// Returns at once if the counter already differs from seen, so a change made between the caller's
// changes() and this call is not lost. A change wins over the end: Ended means there is nothing
// new left to look at.
ServiceStatus::Wait ServiceStatus::wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen || ended_; })) return Wait::TimedOut;
  return changes_ != seen ? Wait::Changed : Wait::Ended;
}

void ServiceStatus::set(ServiceState state, std::optional<std::string> problem) {
  std::lock_guard lock(mutex_);
  // A repeat of the same state and problem is not a change, so several UPLOADED events in a row
  // wake the waiters once.
  if (state == state_ && problem == problem_) return;
  state_ = state;
  problem_ = std::move(problem);
  ++changes_;
  changed_.notify_all();
}

void ServiceStatus::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// One UPLOADED is enough for Running, and from then on CREATED, UPLOAD and FAILED no longer lower
// the state. The events UPLOAD, FAILED, UPLOADED give Bootstrapping, DegradedUnreachable, Running.
// Other actions change nothing.
void ServiceStatus::apply_descriptor_event(std::string_view action, std::optional<std::string> reason) {
  const auto now = state();
  const bool published = now == ServiceState::Running || now == ServiceState::DegradedReachable;
  if (action == "UPLOADED") {
    set(ServiceState::Running);
  } else if ((action == "CREATED" || action == "UPLOAD") && !published) {
    set(ServiceState::Bootstrapping);
  } else if (action == "FAILED" && !published) {
    // One directory refused it; others may still take it.
    set(ServiceState::DegradedUnreachable, reason);
  }
}

Result<void> wait_until_reachable(const ServiceStatus& status, const session::EventSender& events,
                                  std::chrono::milliseconds limit) {
  // Fixed once, so state changes along the way do not extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<ServiceState> reported;
  for (;;) {
    const auto seen = status.changes();  // before looking, so no change slips by
    const auto now = status.state();
    // A new problem text alone also wakes the loop; comparing states keeps the same label from
    // being announced twice.
    if (reported != now) {
      session::emit(session::SessionEvent::info("Onion service " + std::string(state_label(now))), events);
      reported = now;
    }
    if (now == ServiceState::Running || now == ServiceState::DegradedReachable) return {};
    if (now == ServiceState::Broken) return fail("onion service failed: " + status.problem().value_or("broken"));
    switch (status.wait_change(seen, deadline)) {
      case ServiceStatus::Wait::Changed: continue;
      case ServiceStatus::Wait::Ended: return fail("onion service status stream ended");
      case ServiceStatus::Wait::TimedOut:
        return fail("onion service did not become reachable within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s");
    }
  }
}

// The nickname becomes part of file names in launch_with_mode. The allowed set has no '/' and no
// '.', so it cannot name another folder.
Result<void> onion_service_config(std::string_view nickname) {
  auto refuse = [&](std::string reason) -> Result<void> {
    return fail("invalid onion nickname " + control::quote(nickname) + ": " + reason);
  };
  if (nickname.empty()) return refuse("it is empty");
  if (nickname.size() > 64) return refuse("it is longer than 64 bytes");
  for (char c : nickname)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '+'))
      return refuse("only ASCII letters, digits, '-', '_' and '+' are allowed");
  return {};
}

std::string ensure_onion_suffix(std::string_view address) {
  // The size test must come first: size() is unsigned, so for a shorter text size() - 6 would wrap
  // around and substr would throw.
  if (address.size() >= 6 && address.substr(address.size() - 6) == ".onion") return std::string(address);
  return std::string(address) + ".onion";
}

std::string http_response(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Waits up to five seconds for the client to send something, then answers in any case. The request
// is read once and not parsed, and trouble with reading is only logged, so an error result means
// that the response could not be written.
Result<void> serve_http(stream::FdStream& stream, HttpBody& body) {
  pollfd p{stream.fd(), POLLIN, 0};
  int ready = ::poll(&p, 1, 5000);
  if (ready > 0) {
    char buf[2048] = {};
    auto n = stream.read_some(buf);
    if (n) log::write(log::Level::Debug, kTarget, "onion HTTP request read", {{"bytes", std::to_string(*n)}});
    else log::write(log::Level::Warn, kTarget, "onion HTTP read: " + n.error().message());
  } else if (ready == 0) {
    log::write(log::Level::Debug, kTarget, "onion HTTP read timed out; sending banner anyway");
  } else {
    log::write(log::Level::Warn, kTarget, "onion HTTP read: " + Error::from_errno(errno).message());
  }
  std::string text;
  {
    // Copied under the lock, so a slow client does not hold the mutex while the response is
    // written.
    std::lock_guard lock(body.mutex);
    text = body.text;
  }
  const std::string response = http_response(text);
  if (auto w = stream::write_text(stream, response); !w) return w;
  log::write(log::Level::Info, kTarget, "onion HTTP 200 written", {{"bytes", std::to_string(response.size())}});
  return {};
}

Result<void> handle_accepted(std::shared_ptr<stream::FdStream> stream, const IncomingMode& mode,
                             const std::shared_ptr<HttpBody>& body) {
  if (const auto* duplex = std::get_if<DuplexMode>(&mode)) {
    auto link = frame::FrameLink::from_stream(stream, frame::kFrameLimit);
    // try_send does not wait, so a full inbox refuses this stream instead of holding the thread
    // until there is room.
    switch (duplex->inbox.try_send(link)) {
      case channel::Sender<std::shared_ptr<frame::FrameLink>>::TrySend::Sent: return {};
      case channel::Sender<std::shared_ptr<frame::FrameLink>>::TrySend::Closed: return fail("duplex inbox closed");
      case channel::Sender<std::shared_ptr<frame::FrameLink>>::TrySend::Full:
        return fail("duplex inbox is full; refusing the stream");
    }
  }
  if (const auto* frames = std::get_if<FramesMode>(&mode)) return frame::serve_frames(*stream, frames->sink, frame::kFrameLimit);
  // HTTP is what remains after the other two modes; launch_with_mode creates the body for HttpMode
  // only.
  if (!body) return fail("HTTP onion service is missing a payload");
  return serve_http(*stream, *body);
}

Result<std::unique_ptr<OnionService>> launch_with_mode(const std::shared_ptr<client::TorClient>& client,
                                                       std::string_view nickname, IncomingMode mode) {
  if (auto r = onion_service_config(nickname); !r) return std::unexpected(r.error());
  const std::string nick(nickname);
  const fs::path key_dir = client->root() / "onion-keys";
  const fs::path socket_dir = client->root() / "onion-sockets";
  if (auto r = private_dir(key_dir); !r) return std::unexpected(r.error());

  std::unique_ptr<OnionService> service(new OnionService());
  service->client_ = client;
  fs::path socket_path = socket_dir / (nick + ".sock");
  // A unix socket address has room for a short path only, and the path goes into the ADD_ONION
  // command unquoted. A root that is too long or contains a space therefore moves the socket to a
  // fresh folder, which mkdtemp creates for the owner alone.
  if (socket_path.native().size() > net::kUnixPathMax || !plain_path(socket_path.native())) {
    // The daemon must be able to name the socket: use a private folder of ours.
    char tmpl[] = "/tmp/quarn-onion-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::unexpected(Error::from_errno(errno));
    service->private_dir_ = tmpl;
    socket_path = service->private_dir_ / "s.sock";
  } else if (auto r = private_dir(socket_dir); !r) {
    return std::unexpected(r.error());
  }
  auto listen_fd = net::unix_listen(socket_path);
  if (!listen_fd) return std::unexpected(listen_fd.error());
  // From here the service holds the descriptor and the paths, so an early return below cleans up
  // through its destructor, which copes with a thread that was not started.
  service->listen_fd_ = *listen_fd;
  service->socket_path_ = socket_path;

  const fs::path key_file = key_dir / (nick + ".key");
  // Asks the daemon to make a key. A stored key replaces this text, so the same nickname keeps its
  // address from one launch to the next.
  std::string key = "NEW:ED25519-V3";
  {
    std::ifstream in(key_file, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      std::string stored = ss.str();
      while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r' || stored.back() == ' ')) stored.pop_back();
      // The key becomes part of a control command line, where a blank would start another argument
      // and a line break another command. An empty file is refused here too, as it lacks the
      // prefix.
      if (!stored.starts_with("ED25519-V3:") || stored.find_first_of(" \r\n\t") != std::string::npos)
        return fail("stored onion key for " + nick + " is not an ED25519-V3 key");
      key = stored;
    }
  }
  auto added = client->add_onion(key, std::to_string(kServicePort) + ",unix:" + socket_path.string());
  if (!added) return std::unexpected(added.error());
  service->service_id_ = added->service_id;
  service->onion_address_ = added->service_id + ".onion";
  // The id is known only from the reply, so descriptor events can arrive before this call; the
  // client holds them back and watch_service replays them.
  service->status_ = client->watch_service(added->service_id);
  if (added->new_key) {
    // Without a saved key the address could not be brought back at the next launch, so the service
    // is withdrawn and the launch fails. Clearing the id keeps the destructor from deleting it a
    // second time.
    if (auto w = write_secret(key_file, *added->new_key + "\n"); !w) {
      client->del_onion(added->service_id);
      service->service_id_.clear();
      return fail("could not keep the onion key: " + w.error().message());
    }
  }
  if (const auto* http = std::get_if<HttpMode>(&mode)) {
    service->http_body_ = std::make_shared<HttpBody>();
    service->http_body_->text = http->body;
  }
  service->cancel_ = std::make_shared<std::atomic<bool>>(false);
  auto shared_mode = std::make_shared<IncomingMode>(std::move(mode));
  // The thread captures the descriptor number and shared pointers, not the service itself.
  // Connection threads share the mode and the body in the same way, so they may outlive the
  // OnionService, which does not wait for them.
  service->accept_thread_ = std::thread([fd = *listen_fd, cancel = service->cancel_, shared_mode,
                                         body = service->http_body_] {
    for (;;) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      // Looked at before the result of accept: the destructor sets the flag and then shuts the
      // socket down, so a failed accept is the normal way out and deserves no warning.
      if (cancel->load()) {
        if (conn >= 0) ::close(conn);
        return;
      }
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        log::write(log::Level::Warn, kTarget, "onion accept failed: " + Error::from_errno(errno).message());
        return;
      }
      log::write(log::Level::Info, kTarget, "accepted BEGIN", {{"port", std::to_string(kServicePort)}});
      std::thread([conn, shared_mode, body] {
        auto stream = std::make_shared<stream::FdStream>(conn);
        if (auto r = handle_accepted(stream, *shared_mode, body); !r)
          log::write(log::Level::Warn, kTarget, "onion service stream error: " + r.error().message());
      }).detach();
    }
  });
  return service;
}

OnionService::~OnionService() {
  // The flag is set before the shutdown wakes accept, or the thread would log a failure. The
  // descriptor is closed only after the join, since its number could otherwise be reused while the
  // thread still accepts on it.
  if (cancel_) cancel_->store(true);
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(listen_fd_);
  }
  std::error_code ec;
  if (!socket_path_.empty()) fs::remove(socket_path_, ec);
  if (!private_dir_.empty()) fs::remove_all(private_dir_, ec);
  if (client_ && !service_id_.empty()) {
    client_->forget_service(service_id_);
    client_->del_onion(service_id_);
  }
}

}  // namespace tor_core::onion
