/*
 * Starts a tor daemon, or attaches to an existing control connection, and offers its control
 * protocol as calls on TorClient. create_unbootstrapped writes the torrc, spawns the daemon and
 * authenticates with networking still off. bootstrap then turns networking on, learns the SOCKS
 * address that connect needs and reports progress up to 100. Events come in through handlers,
 * which leave bootstrap news, early descriptor events and the reason for a close under mutex_ for
 * the callers to pick up.
 */
#include "tor_core/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "tor_core/onion.hpp"
#include "tor_core/stream.hpp"

namespace tor_core::client {

namespace fs = std::filesystem;

namespace {

std::mutex hook_mutex;
std::function<void(TorOptions&)> options_hook;

// The name is written to the torrc unquoted, so a space or a line break in it would change the
// meaning of the line.
bool valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // ENOENT stands in when the stream failed without leaving an errno.
  if (!in) return std::unexpected(Error::from_errno(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a negative char, a byte above 127 would index in front of the
  // table. Byte 0x9F gives the digits 9 and F.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

// Settings are kept in the order of the calls, and a refused one adds nothing to the text.
Result<void> Torrc::set(std::string_view key, std::string_view value) {
  if (!valid_key(key)) return fail("torrc option name " + control::quote(key) + " is not a plain word");
  if (value.find('\0') != std::string_view::npos) return fail("torrc value for " + std::string(key) + " contains a NUL byte");
  text_ += std::string(key) + " " + control::quote(value) + "\n";
  return {};
}

Result<void> Torrc::write(const fs::path& path) const {
  const fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  stream::FdStream guard(fd);
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from done. An empty Torrc skips it
  // and still produces an empty file, which create_unbootstrapped relies on for the defaults.
  while (done < text_.size()) {
    ssize_t n = ::write(fd, text_.data() + done, text_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(Error::from_errno(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

void set_tor_options_hook(std::function<void(TorOptions&)> hook) {
  std::lock_guard lock(hook_mutex);
  options_hook = std::move(hook);
}

TorOptions default_tor_options() {
  TorOptions options;
  std::lock_guard lock(hook_mutex);
  // The hook runs with hook_mutex held, so it must not call set_tor_options_hook or
  // default_tor_options itself.
  if (options_hook) options_hook(options);
  return options;
}

std::optional<BootstrapStatus> parse_bootstrap(const control::Args& args) {
  auto progress = args.get("PROGRESS");
  if (!progress) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(progress->data(), progress->data() + progress->size(), value);
  // The whole text must be a number from 0 to 100: "85" is taken, "85%" is refused because end
  // stops before the percent sign, and "101" is out of range.
  if (ec != std::errc() || end != progress->data() + progress->size() || value < 0 || value > 100) return std::nullopt;
  BootstrapStatus status;
  status.progress = value;
  status.summary = args.get("SUMMARY").value_or(args.get("TAG").value_or(""));
  status.warning = args.get("WARNING");
  return status;
}

Result<std::shared_ptr<TorClient>> TorClient::create_unbootstrapped(const fs::path& root, const fs::path& cache,
                                                                    const fs::path& state, const TorOptions& options) {
  const fs::path port_file = root / "control-port";
  const fs::path cookie_file = state / "control_auth_cookie";
  Torrc torrc;
  const std::pair<std::string, std::string> base[] = {
      {"DataDirectory", state.string()},
      {"CacheDirectory", cache.string()},
      {"ControlPort", "auto"},
      {"ControlPortWriteToFile", port_file.string()},
      {"CookieAuthentication", "1"},
      {"CookieAuthFile", cookie_file.string()},
      {"SocksPort", "auto ExtendedErrors"},
      {"DisableNetwork", "1"},
      {"__OwningControllerProcess", std::to_string(::getpid())},
      {"Log", "notice stdout"},
  };
  for (const auto& [k, v] : base)
    if (auto r = torrc.set(k, v); !r) return std::unexpected(r.error());
  for (const auto& [k, v] : options.settings)
    if (auto r = torrc.set(k, v); !r) return std::unexpected(r.error());
  const fs::path torrc_path = root / "torrc";
  const fs::path defaults_path = root / "torrc-defaults";
  if (auto r = torrc.write(torrc_path); !r) return std::unexpected(r.error());
  // Naming an empty defaults file keeps the daemon from reading the defaults of a system-wide
  // installation.
  if (auto r = Torrc().write(defaults_path); !r) return std::unexpected(r.error());
  // A daemon that was killed leaves both files behind; reading its stale
  // address or cookie would fail the new daemon's authentication.
  std::error_code ec;
  fs::remove(port_file, ec);
  fs::remove(cookie_file, ec);

  auto daemon = process::Process::spawn(
      {options.program, "-f", torrc_path.string(), "--defaults-torrc", defaults_path.string()});
  if (!daemon) return std::unexpected(daemon.error());

  std::shared_ptr<TorClient> client(new TorClient());
  client->root_ = root;
  // The client owns the daemon from here, so each early return below lets the destructor stop it.
  client->daemon_ = std::move(*daemon);
  auto exited = [&]() -> Result<std::shared_ptr<TorClient>> { return fail(client->exit_reason()); };

  // The daemon writes its control address once it listens.
  net::SocketAddr control_addr;
  const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  for (;;) {
    auto text = read_file(port_file);
    if (text && text->starts_with("PORT=")) {
      auto line = text->substr(5, text->find_first_of("\r\n") == std::string::npos ? std::string::npos
                                                                                    : text->find_first_of("\r\n") - 5);
      auto addr = net::parse_socket_addr(line);
      if (!addr) return std::unexpected(addr.error());
      control_addr = *addr;
      break;
    }
    if (!client->daemon_->alive()) return exited();
    if (std::chrono::steady_clock::now() > deadline) return fail("tor did not open its control port in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto fd = net::tcp_connect(control_addr);
  if (!fd) return std::unexpected(fd.error());
  client->control_ = std::make_unique<control::ControlClient>(*fd);
  // The client owns control_, so a shared pointer inside its handlers would make a cycle that
  // keeps both alive. The handlers are set before SETEVENTS, so the first event already finds
  // them.
  std::weak_ptr<TorClient> weak = client;
  client->control_->set_event_handler([weak](const control::Reply& r) {
    if (auto c = weak.lock()) c->on_event(r);
  });
  client->control_->set_close_handler([weak](const Error& e) {
    if (auto c = weak.lock()) c->on_close(e);
  });
  // The cookie file can appear a moment after the port file.
  auto cookie = read_file(cookie_file);
  // A cookie has 32 bytes, so a file of another size counts as not ready yet. The wait shares its
  // deadline with the loop for the port file.
  while ((!cookie || cookie->size() != 32) && client->daemon_->alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cookie = read_file(cookie_file);
  }
  if (!client->daemon_->alive()) return exited();
  if (!cookie || cookie->size() != 32) return fail("tor control cookie unreadable");
  // The cookie goes out as 64 hex digits. This command comes first because the daemon refuses the
  // two below until the connection is authenticated.
  if (auto r = client->control_->command("AUTHENTICATE " + hex(*cookie)); !r) return std::unexpected(r.error());
  // The daemon ends when this connection closes, whatever happens to us.
  if (auto r = client->control_->command("TAKEOWNERSHIP"); !r) return std::unexpected(r.error());
  if (auto r = client->control_->command("SETEVENTS STATUS_CLIENT HS_DESC"); !r) return std::unexpected(r.error());
  return client;
}

// Takes over a connection that was set up elsewhere and sends no command on it. daemon_ stays
// empty, so alive and exit_reason go by the control connection alone, and the given SOCKS address
// lets connect work without bootstrap.
std::shared_ptr<TorClient> TorClient::attach(std::unique_ptr<control::ControlClient> control, fs::path root,
                                             net::SocketAddr socks) {
  std::shared_ptr<TorClient> client(new TorClient());
  client->root_ = std::move(root);
  client->socks_ = std::move(socks);
  client->control_ = std::move(control);
  std::weak_ptr<TorClient> weak = client;
  client->control_->set_event_handler([weak](const control::Reply& r) {
    if (auto c = weak.lock()) c->on_event(r);
  });
  client->control_->set_close_handler([weak](const Error& e) {
    if (auto c = weak.lock()) c->on_close(e);
  });
  return client;
}

TorClient::~TorClient() {
  control_.reset();  // the daemon took us as owner: it ends now
  if (daemon_) daemon_->stop();
}

void TorClient::on_event(const control::Reply& reply) {
  // Only the first line of an event is used, and one that cannot be parsed is dropped.
  auto args = control::parse_args(reply.lines.front().text);
  if (!args || args->words.empty()) return;
  const auto& w = args->words;
  if (w[0] == "STATUS_CLIENT" && w.size() >= 3 && w[2] == "BOOTSTRAP") {
    if (auto status = parse_bootstrap(*args)) {
      std::lock_guard lock(mutex_);
      bootstrap_news_.push_back(*status);
      bootstrap_changed_.notify_all();
    }
    return;
  }
  if (w[0] == "HS_DESC" && w.size() >= 3) {
    std::shared_ptr<onion::ServiceStatus> status;
    {
      std::lock_guard lock(mutex_);
      auto it = services_.find(w[2]);
      // The map holds weak pointers, so a service whose status is gone is treated like one that
      // was not registered.
      if (it != services_.end()) status = it->second.lock();
      if (!status) {
        // Events can come before the launch has registered its service.
        if (unclaimed_.size() >= 64 && !unclaimed_.contains(w[2])) unclaimed_.erase(unclaimed_.begin());
        // Events may belong to a service that is never claimed, so the store is bounded. A 65th id
        // pushes out the first one in the map, and a list of 32 events takes no more.
        auto& list = unclaimed_[w[2]];
        if (list.size() < 32) list.emplace_back(w[1], args->get("REASON"));
      }
    }
    // Applied after the mutex is released, so the client's lock and the status's lock are not held
    // together.
    if (status) status->apply_descriptor_event(w[1], args->get("REASON"));
  }
}

void TorClient::on_close(const Error& error) {
  std::vector<std::shared_ptr<onion::ServiceStatus>> statuses;
  {
    std::lock_guard lock(mutex_);
    // This ends the wait in bootstrap and also tells watch_service to end the status of a service
    // that is registered later.
    closed_because_ = error.message();
    for (auto& [id, weak] : services_)
      if (auto s = weak.lock()) statuses.push_back(s);
    bootstrap_changed_.notify_all();
  }
  for (auto& s : statuses) s->end();
}

// Prefers the daemon's own last output to the reason for the lost connection. It can block for
// about a second, 100 rounds of 10 ms, and takes mutex_ at the end, so it must be called without
// that lock.
std::string TorClient::exit_reason() const {
  if (daemon_) {
    // The control connection usually ends a moment before the process does.
    for (int i = 0; i < 100 && daemon_->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!daemon_->alive()) {
      auto line = daemon_->last_line();
      if (line.find("see warnings above") != std::string::npos) {
        // Name the warning it points at.
        auto lines = daemon_->lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
          if (it->find("[warn]") != std::string::npos) {
            line = *it + " / " + line;
            break;
          }
      }
      return line.empty() ? "tor exited" : "tor exited: " + line;
    }
  }
  std::lock_guard lock(mutex_);
  return "tor control connection closed: " + closed_because_.value_or("unknown reason");
}

bool TorClient::alive() const {
  if (control_ && control_->is_closed()) return false;
  return !daemon_ || daemon_->alive();
}

void TorClient::kill_daemon() {
  if (daemon_) daemon_->kill_now();
}

pid_t TorClient::daemon_pid() const { return daemon_ ? daemon_->pid() : -1; }

// Blocks until progress reaches 100 or the control connection closes; there is no time limit of
// its own. on_status runs on the calling thread.
Result<void> TorClient::bootstrap(const std::function<void(const BootstrapStatus&)>& on_status) {
  if (auto r = control_->command("SETCONF DisableNetwork=0"); !r) {
    if (!alive()) return fail(exit_reason());
    return std::unexpected(r.error());
  }
  // Listeners open only once networking is on.
  auto socks = control_->command("GETINFO net/listeners/socks");
  if (!socks) return fail(alive() ? socks.error().message() : exit_reason());
  auto args = control::parse_args(socks->lines.front().text);
  if (!args) return std::unexpected(args.error());
  auto listeners = args->get("net/listeners/socks").value_or("");
  auto first = listeners.substr(0, listeners.find(' '));
  if (first.size() >= 2 && first.front() == '"') first = first.substr(1, first.size() - 2);
  auto socks_addr = net::parse_socket_addr(first);
  if (!socks_addr) return fail("tor reported no SOCKS listener");
  {
    std::lock_guard lock(mutex_);
    socks_ = *socks_addr;
  }
  // The phase at this moment, in case it moved before events were on.
  if (auto phase = control_->command("GETINFO status/bootstrap-phase")) {
    auto text = phase->lines.front().text;
    // The reply starts with the name that was asked for, so the status text begins after the first
    // '='.
    auto eq = text.find('=');
    if (eq != std::string::npos)
      if (auto args = control::parse_args(text.substr(eq + 1)))
        if (auto status = parse_bootstrap(*args)) {
          std::lock_guard lock(mutex_);
          // Events already queued may be older than this answer. With the answer in front, the
          // loop below skips those with less progress.
          bootstrap_news_.push_front(*status);
        }
  }
  std::optional<BootstrapStatus> last;
  for (;;) {
    std::deque<BootstrapStatus> news;
    {
      std::unique_lock lock(mutex_);
      bootstrap_changed_.wait(lock, [&] { return !bootstrap_news_.empty() || closed_because_.has_value(); });
      // Swapping the queue out lets on_status run without the mutex. The loop gives up only when
      // the queue is empty, so news that came before a close, even a final 100, is still handled.
      news.swap(bootstrap_news_);
      if (news.empty()) break;
    }
    for (const auto& s : news) {
      if (last && last->progress == s.progress && last->summary == s.summary && last->warning == s.warning) continue;
      if (last && s.progress < last->progress) continue;  // an older report
      last = s;
      on_status(s);
      if (s.progress >= 100) return {};
    }
  }
  return fail(exit_reason());
}

Result<int> TorClient::connect(std::string_view host, std::uint16_t port, const socks::ConnectOptions& options) {
  if (!alive()) return fail(exit_reason());
  net::SocketAddr socks;
  {
    std::lock_guard lock(mutex_);
    socks = socks_;
  }
  // Port 0 is taken to mean that no SOCKS address has been stored yet.
  if (socks.port == 0) return fail("tor is not bootstrapped");
  auto fd = socks::socks5_connect(socks, host, port, options);
  // If tor ended during the attempt, its own reason says more than the SOCKS error that followed
  // from it.
  if (!fd && !alive()) return fail(exit_reason());
  return fd;
}

Result<TorClient::AddedOnion> TorClient::add_onion(const std::string& key, const std::string& target) {
  auto reply = control_->command("ADD_ONION " + key + " Port=" + target);
  if (!reply) {
    if (!alive()) return fail(exit_reason());
    return std::unexpected(reply.error());
  }
  AddedOnion added;
  // The id and the key can stand on different reply lines, so all are searched. The id is
  // required; the key is sent only when the daemon made a new one.
  for (const auto& line : reply->lines) {
    auto args = control::parse_args(line.text);
    if (!args) return std::unexpected(args.error());
    if (auto id = args->get("ServiceID")) added.service_id = *id;
    if (auto k = args->get("PrivateKey")) added.new_key = *k;
  }
  if (added.service_id.empty()) return fail("tor answered ADD_ONION without a ServiceID");
  return added;
}

void TorClient::del_onion(const std::string& service_id) {
  // The result is dropped because the callers are cleaning up and have no use for it.
  if (control_ && !control_->is_closed()) (void)control_->command("DEL_ONION " + service_id);
}

std::shared_ptr<onion::ServiceStatus> TorClient::watch_service(const std::string& service_id) {
  auto status = std::make_shared<onion::ServiceStatus>();
  bool closed;
  std::vector<std::pair<std::string, std::optional<std::string>>> early;
  {
    // Registering the status and taking the early events under one lock means an event is either
    // in early or delivered by on_event. The same holds for a close: on_close finds the status in
    // services_, or closed is already true here and end is called below.
    std::lock_guard lock(mutex_);
    services_[service_id] = status;
    closed = closed_because_.has_value();
    if (auto it = unclaimed_.find(service_id); it != unclaimed_.end()) {
      early = std::move(it->second);
      unclaimed_.erase(it);
    }
  }
  // Replayed in order of arrival, so the status ends in the state it would have reached if
  // registered from the start.
  for (auto& [action, reason] : early) status->apply_descriptor_event(action, reason);
  if (closed) status->end();
  return status;
}

void TorClient::forget_service(const std::string& service_id) {
  std::lock_guard lock(mutex_);
  // Events that still arrive for this id are then stored as unclaimed, within the limits kept by
  // on_event.
  services_.erase(service_id);
}

}  // namespace tor_core::client
