#pragma once
// The system's own WebRTC endpoint on GStreamer's webrtcbin: one session per
// peer key, each with one peer connection, the data channel that carries the
// peer frames, an inbox of received texts and the local ICE candidates.
//
// Every operation blocks its caller until the stack has answered (each wait
// is bounded), so callers run them on the WebRTC thread. The stack calls the
// session's handlers on its own threads; they take only the session's lock.
// Lock order: the sessions map before a session, never the other way round,
// and no lock is held while the stack is asked for anything.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.hpp"
#include "webrtc_core/error.hpp"
#include "webrtc_core/signaling.hpp"

namespace webrtc_core::native_peer {

using error::Result;
using signaling::IceCandidateJson;
using signaling::SignalingBundle;

// Public STUN servers used when no list is injected. Tests never reach them:
// they inject their own responder's address.
inline constexpr std::array<std::string_view, 3> kBuiltinStunUrls = {
    "stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302", "stun:stun.cloudflare.com:3478"};
// A comma-separated list of "stun:host:port" URLs in this variable replaces
// the built-in list when the process-wide engine is made.
inline constexpr const char* kStunEnvVar = "QUARN_WEBRTC_STUN";

// A session's received texts are bounded by what they cost and by their
// number: past either bound the session is closed (the peer sees its channel
// go) instead of texts being dropped. A text costs its bytes and a fixed
// charge for holding it at all, so a flood of tiny or empty texts is bounded
// as well as one of large ones.
inline constexpr std::size_t kMaxInboxBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kMaxInboxTexts = 65536;
inline constexpr std::size_t kInboxTextCharge = 64;

// How long the engine waits for ICE gathering before it hands out a bundle
// with the candidates found so far.
inline constexpr std::chrono::milliseconds kIceWait{4000};

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

struct IceConfig {
  std::vector<IceServer> ice_servers;
};

// A webrtcbin in a pipeline of its own, and one of its data channels. Both
// are defined in the engine's sources; callers only pass handles around.
class PeerConnection;
class DataChannel;
using PeerConnectionHandle = std::shared_ptr<PeerConnection>;
using DataChannelHandle = std::shared_ptr<DataChannel>;

struct SessionInner {
  PeerConnectionHandle pc;
  DataChannelHandle channel;
  std::vector<IceCandidateJson> local_candidates;
  std::deque<std::string> inbox;
  // What the held texts cost, charges included.
  std::size_t inbox_bytes = 0;
  bool open = false;
  // Set when the inbox reached a bound and the session was closed, with the
  // reason a send is then answered with.
  bool inbox_full = false;
  std::string closed_reason;
  std::size_t inbox_limit = kMaxInboxBytes;
  std::size_t inbox_text_limit = kMaxInboxTexts;
};

struct Session {
  std::mutex mutex;
  SessionInner inner;
};
using SessionHandle = std::shared_ptr<Session>;

// The map key of a peer id: the id itself, byte for byte.
std::string peer_key(std::string_view peer_id);

// ---- status and setup role ----

// The twelve-member status object of a session or of a peer without one.
// `status_snapshot` takes a copy of the session's fields (taken under its
// lock) and reads the connection's states from the stack.
support::Json status_snapshot(const SessionInner& inner);
support::Json idle_status();
// Every "a=setup:" line set to `role`; one appended when there is none.
std::string sdp_set_setup(std::string_view sdp, std::string_view role);
// The role of the first "a=setup:" line, empty when there is none.
std::string sdp_setup_role(std::string_view sdp);

// Keeps a received text in the inbox. False when it would pass either bound:
// the text is dropped, the inbox is marked full with its reason, and the
// caller closes the session.
bool admit_text(SessionInner& inner, std::string text);
// Called on the WebRTC thread after every text an inbox admits, so that a
// reader can take it at once instead of at its next look; set once by the
// program (none: nobody is told).
void set_arrival_hook(std::function<void()> hook);

// ---- checks of remote input before it reaches the stack ----

// The stack reads any text as SDP; a remote SDP must start with "v=0" and
// carry "o=", "s=", "t=" and at least one "m=" line (signaling kind).
Result<void> check_sdp(std::string_view sdp);
// The stack takes any text as a candidate without a word; a remote candidate
// needs "candidate:" with its foundation, component, transport, priority,
// address, port, "typ" and type (channel kind).
Result<void> check_candidate(std::string_view line);
// Whether a candidate line ("candidate:..." or "a=candidate:...") gives its
// address as a host name rather than an IP address: the ".local" names of
// mDNS, as browsers send by default. The stack would look such a name up
// through the system's unicast DNS (telling its server the name), and a
// lookup still running at a reset keeps the whole ICE agent alive with its
// sockets and threads. Such candidates never reach the stack.
bool names_a_host(std::string_view candidate);
// The SDP without the "a=candidate:" lines that name a host.
std::string sdp_without_named_candidates(std::string_view sdp);

// What this side sends: never a candidate that names a host, in the SDP or
// listed, so that no name of this device's (an mDNS ".local" one) leaves it.
SignalingBundle without_named_candidates(SignalingBundle bundle);

// Looks a ".local" name up on the local link only and gives one of its
// addresses as an IP literal; none when the name is not answered there.
using LocalNameResolver = std::function<std::optional<std::string>(std::string_view name)>;
// A remote candidate as the stack may take it: an IP address as it came; a
// ".local" name (a peer that hides its addresses behind mDNS names, as
// browsers do) with the address the resolver found for it; any other name,
// or a ".local" name not answered, is none (dropped). Nothing but the
// resolver is asked, and only for ".local" names.
std::optional<std::string> resolve_named_candidate(std::string_view candidate, const LocalNameResolver& resolve);
// The SDP with each "a=candidate:" line that names a host resolved so, or
// left out.
std::string sdp_with_named_candidates_resolved(std::string_view sdp, const LocalNameResolver& resolve);
// The system's lookup of ".local" names, used only when the system's host
// lookup hands such names to mDNS and stops there ("mdns…" followed by
// "[NOTFOUND=return]" before any unicast DNS source in nsswitch's hosts
// line, as nss-mdns sets it up over Avahi); otherwise nothing is looked up.
// A lookup that does not answer within a second and a half is given up.
std::optional<std::string> system_local_name(std::string_view name);
// Whether the hosts line of an nsswitch.conf sends ".local" names to mDNS
// and never on to unicast DNS.
bool hosts_line_keeps_local_names_on_link(std::string_view nsswitch_conf);
// The resolver remote candidates go through: the system's lookup above
// unless replaced (tests; an empty one restores it).
void set_local_name_resolver(LocalNameResolver resolve);
LocalNameResolver local_name_resolver();

// ---- building blocks of the negotiations ----

// Fires once when ICE gathering of its connection completes.
class GatheringSignal;
using GatheringSignalHandle = std::shared_ptr<GatheringSignal>;
GatheringSignalHandle gathering_complete(const PeerConnectionHandle& pc);
// Waits until the signal fires or `limit` has passed; the outcome is not told.
void wait_ice(const GatheringSignalHandle& signal, std::chrono::milliseconds limit = kIceWait);

void attach_ice_listener(const SessionHandle& session, const PeerConnectionHandle& pc);
void wire_channel(const SessionHandle& session, const DataChannelHandle& channel);
// Wires every data channel the remote side opens into the session.
void attach_channel_handler(const SessionHandle& session, const PeerConnectionHandle& pc);
Result<DataChannelHandle> create_data_channel(const PeerConnectionHandle& pc, std::string_view label);
Result<std::string> local_bundle(const SessionHandle& session);
Result<void> apply_remote_sdp(const PeerConnectionHandle& pc, const SignalingBundle& bundle);
Result<SignalingBundle> apply_remote(const PeerConnectionHandle& pc, std::string_view bundle_json);
// Closes the connection and waits until it has stopped; later calls do nothing.
void close_pc(const PeerConnectionHandle& pc);

// ---- the engine ----

class NativePeerEngine {
 public:
  // STUN on, with the injected list or the built-in one.
  static Result<std::shared_ptr<NativePeerEngine>> create();
  static Result<std::shared_ptr<NativePeerEngine>> with_stun(
      bool use_stun, std::vector<std::string> stun_urls = {kBuiltinStunUrls.begin(), kBuiltinStunUrls.end()});

  ~NativePeerEngine();
  NativePeerEngine(const NativePeerEngine&) = delete;
  NativePeerEngine& operator=(const NativePeerEngine&) = delete;

  IceConfig ice_config() const;
  bool use_stun() const { return use_stun_; }

  Result<PeerConnectionHandle> new_pc();
  // A session replaced under its key is closed, as `reset` closes one.
  SessionHandle insert_session(std::string key, PeerConnectionHandle pc);
  SessionHandle get(std::string_view key);
  void reset(std::string_view peer_id);
  std::uint64_t buffered_amount(std::string_view peer_id);

  Result<std::string> create_offer(std::string_view peer_id);
  Result<std::string> accept_offer(std::string_view peer_id, std::string_view offer_json);
  // Applies a peer's answer to the offer made earlier.
  Result<void> retry_remote(std::string_view peer_id, std::string_view answer_json);

  // Moves a session to another key; a session already under the new key is
  // closed.
  void adopt_session(std::string_view old_id, std::string_view new_id);
  Result<void> send(std::string_view peer_id, std::string_view text);
  support::Json status(std::string_view peer_id);
  // {peer key: [texts, oldest first]} for every non-empty inbox, keys sorted
  // bytewise; the texts leave the engine.
  support::Json take_all_messages();
  std::uint64_t wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold);

  std::size_t session_count();
  // The inbox bounds of sessions made from now on (tests use small ones).
  void set_max_inbox_bytes(std::size_t bytes) { max_inbox_bytes_ = bytes; }
  void set_max_inbox_texts(std::size_t texts) { max_inbox_texts_ = texts; }

 private:
  NativePeerEngine(bool use_stun, std::vector<std::string> stun_urls);
  // Removes the key's session under the map lock and hands it back.
  SessionHandle take(std::string_view key);

  bool use_stun_;
  std::size_t max_inbox_bytes_ = kMaxInboxBytes;
  std::size_t max_inbox_texts_ = kMaxInboxTexts;
  std::vector<std::string> stun_urls_;
  std::mutex sessions_mutex_;
  std::unordered_map<std::string, SessionHandle> sessions_;
};

}  // namespace webrtc_core::native_peer

namespace webrtc_core {
using native_peer::NativePeerEngine;
}  // namespace webrtc_core
