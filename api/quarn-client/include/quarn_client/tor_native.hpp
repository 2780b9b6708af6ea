#pragma once
// The client side of the onion transport: one running Tor state per process,
// its Tor work on a pool of threads of its own, the start after login, onion
// send and the inbound drain, the status line, and what the application asks
// of the running state.
//
// Tor work blocks (the daemon's control port, dials that take seconds,
// descriptor uploads that take minutes), so it never runs on the interface
// thread: `on_tor_runtime` runs it on the Tor pool and the awaiting task
// resumes on its own executor when the result is there. Work that is already
// on a Tor thread runs in place.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api_core/error.hpp"
#include "quarn_client/handle.hpp"
#include "quarn_client/tor.hpp"
#include "support/json.hpp"
#include "tor_core/links.hpp"
#include "tor_core/session.hpp"
#include "ui_runtime/task.hpp"

namespace quarn_client::tor_native {

using Text = std::string;
template <typename T>
using Reply = std::expected<T, Text>;

// ---- the dedicated Tor runtime ----

// A pool of threads, built on first use and never shut down. Work posted to
// it runs on a free thread; a new thread is started when none is free, so a
// long bootstrap or launch never holds up a send or a drain.
class TorPool {
 public:
  void post(std::function<void()> job);
  // Whether the calling thread is one of the pool's.
  static bool on_pool_thread();
  std::size_t threads() const;

 private:
  void work();
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::condition_variable ready_;
};

TorPool& dedicated_runtime();
// Whether the pool has been built (for tests and for callers that must not build it).
bool dedicated_runtime_built();

[[noreturn]] void fatal(std::string_view what);

// Runs `make()` on the Tor pool and hands its result to the awaiting task;
// in place when the caller already is on a Tor thread. The work is detached:
// a caller that stops waiting does not stop it, its result is then dropped.
namespace detail {
// The job is made by a plain function: GCC 12 miscompiles lambdas that
// capture a coroutine's values inside the coroutine (the sender could be
// released early or twice, and the awaiting task would never hear back).
// What the work holds (a session, say) goes before the waiter hears back:
// a caller that ends a daemon next must hold its last reference.
template <typename F, typename Tx>
void post_job(F make, Tx tx) {
  dedicated_runtime().post([make = std::optional<F>(std::move(make)), tx = std::move(tx)]() mutable {
    auto result = (*make)();
    make.reset();
    (void)tx.send(std::move(result));
  });
}
}  // namespace detail

template <typename F, typename T = std::invoke_result_t<F&>>
ui_runtime::Task<T> on_tor_runtime(F make) {
  if (TorPool::on_pool_thread()) co_return make();
  auto channel = ui_runtime::channel<T>();
  detail::post_job(std::move(make), std::move(channel.first));
  auto value = co_await channel.second.recv();
  if (!value) fatal("tor task");
  co_return std::move(*value);
}

// ---- the running state ----

struct TorRuntime {
  Text socks_proxy;
  Text service_nickname;
  Text local_onion;
  std::shared_ptr<tor_core::session::TorSession> session;
  std::unordered_map<Text, Text> onion_by_contact;
  std::unordered_map<Text, Text> contact_by_profile;
  // Open frame links: outbound under the contact id, accepted ones under
  // "inbound-N". Strangers' links are capped; closed, drained links leave.
  tor_core::links::LinkTable links;
  // A contact's profile key (base64 SubjectPublicKeyInfo, as the contact row
  // stores it), which an inbound link's hello must be signed with before
  // the link counts as that contact's.
  std::unordered_map<Text, Text> key_by_contact;
  // One dial at a time to a contact: two sends that both found no link
  // would each dial, and the second link, which replaces the first, would
  // carry no hello the contact could tell it by.
  std::unordered_map<Text, std::shared_ptr<ui_runtime::AsyncMutex>> dial_locks;
  // The last signed hello sent to each contact: a link dialled again (the
  // one before closed) begins with it, for the same reason.
  std::unordered_map<Text, Text> hello_by_contact;
  // The last signed hello on each accepted link that it could not prove
  // yet (the contact's key came later, with its first text): tried again at
  // every drain, so that the link is the contact's once the key is there.
  std::unordered_map<Text, Text> unproven_hello;
};

struct StateCell {
  ui_runtime::AsyncMutex lock;
  std::optional<TorRuntime> value;  // read and written only while `lock` is held
};
// The process-wide cell, created (empty) by the first call.
StateCell& state();
bool state_created();

// Never waits: none while the cell is missing, busy, empty or the URL empty.
std::optional<Text> current_socks_proxy();

// ---- the status line ----

struct StatusCell {
  std::mutex mutex;
  Text text;
  // Sees every text written, in order (set in code; tests record the line).
  std::function<void(const Text&)> observer;
};
StatusCell& status_cell();
void set_status(Text text);
Text tor_status_text();
tor::TorProgress event_to_progress(const tor_core::session::SessionEvent& event);

// ---- start after login ----

// A request to the local API, answered as ApiHandle::dispatch answers.
using RequestFn = std::function<ui_runtime::Task<api_core::Response>(std::string_view method, std::string_view path,
                                                                     support::Json body)>;

ui_runtime::Task<Reply<void>> start_tor_after_login(handle::ApiHandlePtr api);
ui_runtime::Task<Reply<void>> start_tor_after_login_with(RequestFn request);

// What the bootstrap body runs: by default the tor daemon in the folder of
// `web_storage::default_tor_state_dir`. Set in code (tests script a daemon).
using BootstrapHook = std::function<tor_core::Result<std::shared_ptr<tor_core::session::TorSession>>(
    const std::filesystem::path& root, tor_core::session::EventSender events)>;
void set_bootstrap_hook(BootstrapHook hook);

struct Bootstrapped {
  std::shared_ptr<tor_core::session::TorSession> session;
  tor_core::net::SocketAddr socks;
};
// The bootstrap body (blocking; run on the Tor pool): the status line
// follows every event until the SOCKS proxy listens.
Reply<Bootstrapped> bootstrap_body();
// This device's service (blocking; run on the Tor pool): its onion address.
Reply<Text> launch_device_service(std::shared_ptr<tor_core::session::TorSession> session, Text nickname);

// ---- Tor at login ----

// Whether the program starts Tor after a login: yes, as a user expects of
// an onion-capable messenger, unless QUARN_TOR is "off" in the environment
// (the program's tests say so, as none of them may start a daemon on the
// public network) and no network was joined in code.
bool tor_at_login();
// Joins every daemon this process starts to the network these torrc
// settings describe (a private test network's authorities, say). Set in
// code, before the program runs, by a launcher; Tor then starts at login
// whatever the environment says.
void join_network_in_code(std::vector<std::pair<std::string, std::string>> settings);

// ---- send and drain ----

ui_runtime::Task<Reply<std::shared_ptr<tor_core::frame::FrameLink>>> link_for(Text contact_id);
ui_runtime::Task<Reply<void>> onion_send(Text contact_id, Text frame);
ui_runtime::Task<std::optional<Text>> local_onion_for(Text contact_id);
using Drained = std::map<Text, std::vector<Text>>;
ui_runtime::Task<Drained> take_all_onion_messages();
std::vector<Text> contact_onions(const support::Json& row);
// The contact whose profile key signed this hello for this device, recently.
std::optional<Text> contact_for_frame(const TorRuntime& runtime, std::string_view frame);

// The hello to send to a contact over its onion link: this device's address
// in it, signed with the profile key (through the API) over the hello, the
// address dialled for the contact and the hello's "now".
ui_runtime::Task<Reply<Text>> signed_hello_for(handle::ApiHandlePtr api, Text contact_id, Text hello);
ui_runtime::Task<Reply<Text>> signed_hello_for_with(RequestFn request, Text contact_id, Text hello);

// ---- what the application asks ----

ui_runtime::Task<bool> onion_ready(Text contact_id);
ui_runtime::Task<void> remember_peer_onion(Text contact_id, Text text);
ui_runtime::Task<Reply<void>> ensure_onion_contact(handle::ApiHandlePtr api, Text contact_id);
ui_runtime::Task<Reply<void>> ensure_onion_contact_with(RequestFn request, Text contact_id);
// Takes every contact's profile id and key from a contact list (the answer
// of GET /contacts) into the running state, in place of those it held: a
// record gains its key after the contact's address was learned (with the
// first text sealed to it), and a contact that dials this device proves
// its link with them whether or not its own address is known here yet.
// Nothing where no Tor runs or the answer lists no contacts.
ui_runtime::Task<void> learn_contact_keys(support::Json contacts_answer);
// Ends the stored Tor (its daemon, its session and its links) and empties
// the state; the status line is left alone.
ui_runtime::Task<void> release_tor_runtime();
// Stops Tor: also a start under way, which ends its daemon at its next step
// instead of storing it, fails with kTorStopped and leaves the line alone.
ui_runtime::Task<void> shutdown_tor();
inline constexpr std::string_view kTorStopped = "Tor was stopped";
// How many stops there have been; a start compares it with the count it
// began under.
std::uint64_t tor_stop_count();

// The wall clock the hello check compares "now" with (tests move it).
void set_clock_for_tests(std::function<std::int64_t()> now_ms);

}  // namespace quarn_client::tor_native
