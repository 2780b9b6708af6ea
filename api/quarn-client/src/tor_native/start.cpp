// Starting Tor after login: the end of a Tor that runs, then the bootstrap,
// the API's SOCKS proxy, this device's onion service and its registration,
// the contacts' onion addresses, and finally the process-wide state.
#include <thread>

#include "quarn_client/tor_native.hpp"
#include "quarn_client/web_storage.hpp"
#include "rows.hpp"

namespace quarn_client::tor_native {

namespace {

using detail::text_member;
using tor_core::session::EventSender;
using tor_core::session::SessionEvent;
using tor_core::session::TorSession;

std::mutex g_hook_mutex;
BootstrapHook g_hook;

BootstrapHook current_hook() {
  std::lock_guard lock(g_hook_mutex);
  return g_hook;
}


}  // namespace

void set_bootstrap_hook(BootstrapHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

Reply<Bootstrapped> bootstrap_body() {
  auto [tx, rx] = tor_core::channel::make_channel<SessionEvent>(32);
  // The status task: every event reaches the line, in order, until the last
  // sending end is gone.
  std::thread status([rx = std::move(rx)]() mutable {
    while (auto e = rx.recv()) set_status(tor::format_tor_status(event_to_progress(*e)));
  });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{status};

  const std::filesystem::path root = web_storage::default_tor_state_dir();
  EventSender second = tx;
  auto hook = current_hook();
  auto session = hook ? hook(root, std::move(second)) : TorSession::bootstrap_with_events(root, std::move(second));
  if (!session) {
    tx.reset();
    return std::unexpected(session.error().message());
  }
  auto socks = TorSession::start_socks_with_events(*session, std::move(tx));
  tx.reset();
  if (!socks) return std::unexpected(socks.error().message());
  return Bootstrapped{std::move(*session), *socks};
}

Reply<Text> launch_device_service(std::shared_ptr<TorSession> session, Text nickname) {
  auto address = session->launch_named_duplex(nickname);
  session.reset();
  if (!address) return std::unexpected(address.error().message());
  return *address;
}

ui_runtime::Task<Reply<void>> start_tor_after_login(handle::ApiHandlePtr api) {
  // A plain function: a temporary inside a co_await would be released twice
  // by GCC 12 (the handle would go with it).
  return start_tor_after_login_with(
      [api](std::string_view method, std::string_view path, support::Json body) {
        return api->dispatch(method, path, std::move(body));
      });
}

namespace {

// What the contact list gives the new state, and whom to tell this device's
// address (the contacts added by an onion address).
struct ContactPlan {
  std::unordered_map<Text, Text> onion_by_contact;
  std::unordered_map<Text, Text> contact_by_profile;
  std::unordered_map<Text, Text> key_by_contact;
  std::vector<Text> announce_to;
};

ContactPlan plan_contacts(const support::Json& answer) {
  ContactPlan plan;
  const support::Json* contacts = answer.is_object() ? answer.find("contacts") : nullptr;
  if (contacts == nullptr || !contacts->is_array()) return plan;
  for (const support::Json& row : contacts->items()) {
    const support::Json* id_value = row.is_object() ? row.find("id") : nullptr;
    if (id_value == nullptr || !id_value->is_string()) continue;
    const Text id = id_value->as_string();
    const Text git_url = text_member(row, "gitUrl");
    const auto onions = contact_onions(row);
    const bool onion_git = tor::is_onion_url(git_url);
    if (!onions.empty()) {
      plan.onion_by_contact[id] = onions.front();
    } else if (!onion_git) {
      continue;
    }
    const Text profile = text_member(row, "peerProfileId");
    if (!profile.empty() && profile != "pending") plan.contact_by_profile[profile] = id;
    const Text key = text_member(row, "peerPublicKey");
    if (!key.empty()) plan.key_by_contact[id] = key;
    if (onion_git) plan.announce_to.push_back(id);
  }
  return plan;
}

Reply<Bootstrapped> run_bootstrap() { return bootstrap_body(); }

// Stores the new record. The start emptied the state before its bootstrap;
// a record that a start running alongside stored meanwhile is released on a
// Tor thread (its daemon is ended and its links joined there), with the
// state held, so that nothing sees it half gone. A stop that came since the
// start began wins: the new record is released instead, and false returned.
ui_runtime::Task<bool> store_runtime(std::shared_ptr<TorRuntime> built, std::uint64_t stops) {
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  if (tor_stop_count() != stops) {
    auto release = [built = std::move(built)]() mutable {
      built.reset();
      return true;
    };
    (void)co_await on_tor_runtime(std::move(release));
    guard.release();
    co_return false;
  }
  auto previous = std::make_shared<std::optional<TorRuntime>>(std::move(cell.value));
  cell.value.emplace(std::move(*built));
  built.reset();
  if (previous->has_value()) {
    auto release = [previous] {
      previous->reset();
      return true;
    };
    (void)co_await on_tor_runtime(std::move(release));
  }
  guard.release();
  co_return true;
}

// The new daemon's session while a start runs, so that a start that fails
// lets it go on a Tor thread (ending a daemon waits for it to exit).
struct Starting {
  std::shared_ptr<TorSession> session;
  std::uint64_t stops = 0;  // the stop count the start began under
  bool stopped() const { return tor_stop_count() != stops; }
};

ui_runtime::Task<Reply<void>> start_body(RequestFn request, std::shared_ptr<Starting> starting) {
  auto booted = co_await on_tor_runtime(&run_bootstrap);
  if (!booted) co_return std::unexpected(booted.error());
  starting->session = booted->session;
  if (starting->stopped()) co_return std::unexpected(Text(kTorStopped));
  std::shared_ptr<TorSession> session = std::move(booted->session);
  const Text socks_proxy = tor_core::session::socks5h_proxy_url(booted->socks);
  auto pending1 = request("POST", "/sync/socks", support::Json::object({{"socksProxy", socks_proxy}}));
  auto attach = co_await std::move(pending1);
  if (attach.status != 200) co_return std::unexpected("socks attach: " + attach.body.dump());

  auto pending2 = request("GET", "/auth/session", support::Json::object());
  auto who = co_await std::move(pending2);
  Text device_id(tor::trim_space(text_member(who.body, "deviceId")));
  if (device_id.empty()) device_id = "this-device";
  const Text nickname = tor::nickname_from_contact_id(device_id);

  auto launch = [session, nickname] { return launch_device_service(session, nickname); };
  auto launched = co_await on_tor_runtime(std::move(launch));
  if (!launched) co_return std::unexpected(launched.error());
  if (starting->stopped()) co_return std::unexpected(Text(kTorStopped));
  const Text local_onion = *launched;

  auto pending3 = request("POST", "/devices/ensure",
                          support::Json::object({{"id", device_id},
                                                 {"label", "This device"},
                                                 {"platform", "native"},
                                                 {"onionAddress", local_onion}}));
  (void)co_await std::move(pending3);

  auto pending4 = request("GET", "/contacts", support::Json::object());
  auto listed = co_await std::move(pending4);
  ContactPlan plan = plan_contacts(listed.body);
  for (std::size_t i = 0; i < plan.announce_to.size(); ++i) {
    auto pending = request("POST", "/contacts/" + plan.announce_to[i] + "/onion",
                           support::Json::object({{"localOnionAddress", local_onion}}));
    (void)co_await std::move(pending);
  }

  if (starting->stopped()) co_return std::unexpected(Text(kTorStopped));
  auto built = std::make_shared<TorRuntime>();
  built->socks_proxy = socks_proxy;
  built->service_nickname = nickname;
  built->local_onion = local_onion;
  built->session = std::move(session);
  built->onion_by_contact = std::move(plan.onion_by_contact);
  built->contact_by_profile = std::move(plan.contact_by_profile);
  built->key_by_contact = std::move(plan.key_by_contact);
  starting->session.reset();
  auto storing = store_runtime(std::move(built), starting->stops);
  if (!co_await std::move(storing)) co_return std::unexpected(Text(kTorStopped));
  // Only now can an invite or a send find this Tor: a line that said so
  // before the record was stored would send the user to a "Tor is not
  // bootstrapped".
  set_status("Bootstrapped");
  co_return Reply<void>{};
}

}  // namespace

ui_runtime::Task<Reply<void>> start_tor_after_login_with(RequestFn request) {
  tor_core::install_crypto_provider();
  auto starting = std::make_shared<Starting>();
  starting->stops = tor_stop_count();
  set_status("Starting Tor\u2026");
  // Two daemons cannot share the state folder: the running one (its
  // session and links with it) ends before the new one starts. Until the
  // new record is stored, readers see none.
  co_await release_tor_runtime();

  auto pending = start_body(std::move(request), starting);
  auto started = co_await std::move(pending);
  if (!started) {
    if (starting->session) {
      auto drop = [starting] {
        starting->session.reset();
        return true;
      };
      (void)co_await on_tor_runtime(std::move(drop));
    }
    // No Tor runs now; the line says why rather than keep a stale text
    // (after a stop it stays as the stop left it).
    if (!starting->stopped()) set_status("Tor did not start: " + started.error());
    else set_status("");
  }
  co_return started;
}

}  // namespace quarn_client::tor_native
