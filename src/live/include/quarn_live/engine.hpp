#pragma once
// The live peer-to-peer engine: the offers and signaling round, offers and
// bundles, the out-of-band codes, the frame intake and its handlers (hello,
// proxy serving, live chat with receipts, session-key rotation), the direct
// send with its mailbox fallback, and the frame round that turns an intake
// into interface changes. One engine per user: the program has one, a test
// may run two in one process. Everything runs on the interface thread as
// tasks; the transports are reached through `LiveLinks`.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/toast.hpp>
#include <quarn_client/files/transfers.hpp>
#include <quarn_client/proxy.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <ui_runtime/reactive.hpp>

#include "quarn_live/device_parts.hpp"
#include "quarn_live/links.hpp"
#include "quarn_live/state.hpp"

namespace quarn_live {

using quarn_client::ui_adapter::DeliveryStatus;
using quarn_client::ui_adapter::SentMessageCache;

// A peer whose key no longer matches the stored one, waiting for the user:
// the contact id its hello came under, the safety number of the new key, and
// from the hello its public key, protocol bundles, profile id, device id and
// onion address.
struct PendingKeyOffer {
  std::string contact_id;
  std::string safety_number;
  std::string public_key;
  std::string protocol_bundles;
  std::string profile_id;
  std::string device_id;
  std::string onion_address;
  friend bool operator==(const PendingKeyOffer&, const PendingKeyOffer&) = default;
};

// One session-key rotation in progress with a contact.
struct RotatePending {
  std::string rotation_id;
  std::string phase;
  std::int64_t since_ms = 0;
  bool initiator = false;
  friend bool operator==(const RotatePending&, const RotatePending&) = default;
};

struct RotationEntry {
  std::string contact_id, rotation_id, stage;
  friend bool operator==(const RotationEntry&, const RotationEntry&) = default;
};
struct ReceiptEntry {
  std::string message_id, contact_id;
  DeliveryStatus state = DeliveryStatus::Delivered;
  friend bool operator==(const ReceiptEntry&, const ReceiptEntry&) = default;
};

// What one frame intake leaves for the frame round.
struct IncomingFrames {
  std::vector<RotationEntry> rotations;
  std::vector<ReceiptEntry> receipts;
  std::vector<std::pair<std::string, std::string>> notifications;  // contact id, preview
  std::optional<PendingKeyOffer> key_offer;
  std::optional<std::pair<std::string, std::string>> call_invite;  // contact id, media
  std::optional<std::string> paired_contact;
  std::optional<std::pair<std::string, bool>> typing;
  std::optional<Json> device_pair;
  bool changed = false;
  bool transfer_progress = false;
  bool transfer_done = false;
  std::vector<std::string> call_accepted;
  std::vector<std::string> call_ended;
};

// A chat frame that did not open yet.
struct PendingUnseal {
  std::string contact_id, message_id, sender_id, ciphertext;
  std::int64_t created_at = 0;
  std::int64_t queued_ms = 0;
  // The tries it has had after its first, and when the next one is due.
  int retries = 0;
  std::int64_t due_ms = 0;
  friend bool operator==(const PendingUnseal&, const PendingUnseal&) = default;
};
// Bounds of the queue of chat frames that did not open: a peer sending
// frames that never open cannot make it grow without end.
inline constexpr std::size_t kMaxUnsealsPerContact = 64;
inline constexpr std::size_t kMaxUnseals = 512;
inline constexpr std::int64_t kUnsealMaxAgeMs = 10 * 60 * 1000;
// A frame that did not open is tried again this many times, the first this
// long after it came and each next one twice as long after the last, and
// then dropped: a frame that will never open costs a few tries, not one
// in every round for as long as it is kept.
inline constexpr int kUnsealRetries = 4;
inline constexpr std::int64_t kUnsealFirstRetryMs = 2'000;

// A live text sent over a link and not yet confirmed by the peer.
struct PendingLive {
  std::string id, contact_id, body;
  std::int64_t created_at = 0;
  std::int64_t sent_ms = 0;
  // Waiting for the peer's next hello to go over the link again (a contact
  // without a mailbox).
  bool await_hello = false;
  // Its frame is still on its way (a dial can take minutes to give up): only
  // its time sends it by mailbox, not a link found down meanwhile.
  bool sending = false;
  friend bool operator==(const PendingLive&, const PendingLive&) = default;
};
// A live text goes by mailbox when its delivered receipt has not come
// within this time (or its link is found down first).
inline constexpr std::int64_t kLiveConfirmMs = 15'000;

// How long a round waits for its greetings over onion. A greeting into a
// contact that is offline takes as long as Tor tries to introduce it (most
// of a minute); the mailbox polls in the same round must not wait for that.
inline constexpr std::int64_t kGreetingWaitMs = 2'000;

// A link being connected (its bundles exchanged, the channel not open yet)
// is given up when its connection failed or closed and this long has passed
// since the attempt began, or after the longer bound in any case: the next
// round then offers again. A session made while the network was down can
// never open, however long it waits.
inline constexpr std::int64_t kConnectRetryMs = 10'000;
inline constexpr std::int64_t kConnectAttemptMs = 30'000;

// The proxy server's bounds.
inline constexpr std::size_t kMaxProxyFrameBytes = 65536;
inline constexpr std::int64_t kProxyTimeoutMs = 30'000;
inline constexpr std::string_view kProxyTooLarge = "response too large for the live link";

// A desktop notification service.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; failures are the service's business.
  virtual void show(const std::string& summary, const std::string& body) = 0;
};
// org.freedesktop.Notifications on the session bus; texts escaped as markup.
std::shared_ptr<Notifier> desktop_notifier();
// "&", "<", ">", '"' and "'" as entities: servers may read bodies as markup.
std::string escape_markup(std::string_view text);

// The HTTP client of git over peer: performs one request (nothing is
// followed: a redirect would leave the allowlist) through the SOCKS proxy
// when one is given; runs off the interface thread.
using HttpFetch = std::function<ui_runtime::Task<quarn_client::proxy::ProxyResponse>(
    quarn_client::proxy::GitHttp request, std::optional<std::string> socks)>;
HttpFetch curl_fetch();

// The session host's signals the loops work on, under their landed names.
struct LiveCtx {
  ui_runtime::Signal<ApiHandlePtr> api;
  ui_runtime::Signal<bool> session_active;
  ui_runtime::Signal<bool> keys_ready;
  ui_runtime::Signal<IdSet> live_contacts;
  ui_runtime::Signal<IdSet> offering;
  ui_runtime::Signal<IdSet> connecting;
  ui_runtime::Signal<IdSet> failed;
  ui_runtime::Signal<TriedDevices> live_lists;
  ui_runtime::Signal<AppliedSignaling> live_map;
  ui_runtime::Signal<std::string> pair_phase;
  ui_runtime::Signal<bool> add_contact_open;
  ui_runtime::Signal<bool> add_contact_mode;
  ui_runtime::Signal<std::optional<std::string>> optional_text;
  ui_runtime::Signal<std::string> device_pair_frame;
  ui_runtime::Signal<std::optional<PendingKeyOffer>> key_offer;
  ui_runtime::Signal<std::map<std::string, RotatePending>> rotations;
  ui_runtime::Signal<std::vector<SentMessageCache>> sent_cache;
  ui_runtime::Signal<std::set<std::string>> pending_outbound;
  ui_runtime::Signal<std::map<std::uint64_t, std::string>> contact_ids;
  ui_runtime::Signal<std::map<std::uint64_t, std::string>> group_ids;
  parlora_ui::AppStateSignal state;
  parlora_ui::CallControllerSignal calls;
  parlora_ui::components::ToastController toast;
  // Starts the session host's snapshot refresh (not waited for).
  std::function<void()> refresh;
};

// Whether a round of either loop may run: an API handle and both switches.
bool loops_may_run(const LiveCtx& ctx);

// Applies additions and removals to the current `live_contacts`, so that
// what another loop wrote meanwhile stays.
void write_live_changes(const LiveCtx& ctx, const IdSet& before, const IdSet& after);

class LiveEngine {
 public:
  explicit LiveEngine(std::shared_ptr<LiveLinks> links,
                      quarn_client::files::TransfersPtr transfers = quarn_client::files::transfer_mux());

  LiveLinks& links() { return *links_; }
  const quarn_client::files::TransfersPtr& transfers() const { return transfers_; }
  void set_notifier(std::shared_ptr<Notifier> n) { notifier_ = std::move(n); }
  void set_http(HttpFetch f) { http_ = std::move(f); }
  // The wall clock of the pending texts, rotations and queues (tests move it).
  void set_clock(std::function<std::int64_t()> now) { now_ = std::move(now); }
  std::int64_t now() const;

  // ---- offers and signaling ----
  // One round's signaling half, given the poll's answer: applies the rows,
  // offers, promotes, pushes when anything changed, writes the state back.
  // True when it changed (and pushed).
  Task<bool> signaling_round(LiveCtx ctx, Json poll_answer);
  Task<bool> apply_signaling_rows(ApiHandlePtr api, LiveState& state, std::vector<Json> rows);
  Task<bool> ensure_offers_for_contacts(ApiHandlePtr api, LiveState& state);
  // Drops from `connecting` the attempts that failed or ran out of time (see
  // kConnectAttemptMs), and from `failed` the sessions that failed that long
  // ago, so that the offers that follow try them again.
  Task<void> give_up_stalled_attempts(LiveState& state);
  Task<void> publish_bundle(ApiHandlePtr api, std::string id, std::string role, std::string bundle_json);
  Task<bool> ensure_live_from_status(ApiHandlePtr api, std::string id, LiveState& state);
  Task<void> sync_git_proxy(IdSet live);
  // Tor contacts that are not live are greeted (a hello over onion), after
  // the Tor client has taken the contacts' current keys. The greetings run
  // beside the round, which waits for them kGreetingWaitMs at most; a
  // contact whose greeting is still on its way is left out until it ends.
  Task<void> greet_onion_contacts(ApiHandlePtr api, LiveState& state);
  // The contacts whose greeting is on its way.
  const std::set<std::string>& greetings_on_their_way() const { return greetings_in_flight_; }

  // ---- out-of-band codes ----
  struct Code {
    std::string json, code;
  };
  Task<std::expected<Code, std::string>> mint_oob_invite(std::string id);
  Task<std::expected<std::optional<Code>, std::string>> apply_oob_code(std::string id, std::string code,
                                                                        std::string own_json, std::string own_code);
  Task<std::expected<std::optional<std::string>, std::string>> finish_oob_live(ApiHandlePtr api, std::string id,
                                                                               IdSet& live, bool record);
  Task<std::optional<std::string>> finish_onion_live(ApiHandlePtr api, std::string id, IdSet& live, bool record);
  // How long the finishers wait between checks (tests shorten it).
  void set_finish_pause_ms(std::int64_t ms) { finish_pause_ms_ = ms; }

  // ---- frames ----
  // Drains both transports (and what the finishers left) into one map.
  Task<std::map<std::string, std::vector<std::string>>> take_frames();
  Task<IncomingFrames> handle_dc_frames_with(ApiHandlePtr api, IdSet& live, std::optional<std::string> open_chat,
                                             std::function<void()> on_transfer);
  Task<IncomingFrames> handle_frames(ApiHandlePtr api, IdSet& live, std::optional<std::string> open_chat,
                                     std::function<void()> on_transfer,
                                     std::map<std::string, std::vector<std::string>> frames);
  // Frames the pairing finishers drained that belong to other peers: the
  // next intake takes them first.
  void hand_back(std::string key, std::vector<std::string> texts);

  // ---- hello ----
  // Every hello carries this side's challenge for the link and, once the
  // peer's challenge is known, the answer to it signed with the profile key.
  Task<void> send_hello(ApiHandlePtr api, std::string contact_id);
  // A hello counts only once it answers this link's challenge with the key
  // its profile names: before that it is answered and otherwise dropped.
  // The result is the contact the hello was accepted for (on a pairing link,
  // the new contact), absent when it was not.
  Task<std::optional<std::string>> apply_hello_frame(webrtc_core::chat::Hello hello, ApiHandlePtr api, IdSet& live,
                                                     std::string id, IncomingFrames& record);
  // The new contact a pairing code makes for its peer; never an existing one.
  Task<std::expected<std::string, std::string>> add_paired_contact(ApiHandlePtr api, HelloProfile profile);
  // A link came up (or went down): the next accepted hello is answered, and
  // the link's challenges start anew.
  void link_up(const std::string& id) {
    hello_sent_.erase(id);
    challenges_.erase(id);
    peer_challenges_.erase(id);
    answered_.erase(id);
  }
  // This side's challenge for the link, made when first asked for.
  std::string challenge_for(const std::string& id);

  // ---- proxy serving ----
  Task<bool> handle_proxy_frame(ApiHandlePtr api, std::string requester, std::string frame);
  Task<std::vector<std::string>> allowed_git_hosts(ApiHandlePtr api);
  Task<std::vector<std::string>> known_onions(ApiHandlePtr api);
  Task<quarn_client::proxy::ProxyResponse> proxy_git_http(quarn_client::proxy::GitHttp request,
                                                          std::vector<std::string> hosts);
  Task<quarn_client::proxy::ProxyResponse> proxy_onion_send(quarn_client::proxy::OnionSend request,
                                                            std::vector<std::string> onions);

  // ---- live chat ----
  Task<void> ingest_or_queue_chat(ApiHandlePtr api, std::optional<std::string> open_chat, std::string contact_id,
                                  std::string message_id, std::string sender_id, std::string ciphertext,
                                  std::int64_t created_at, IdSet& live, IncomingFrames& record);
  // Tries again the frames whose retry is due; one that fails its last try
  // is dropped with a log line. The frame round runs this beside itself
  // (see spawn_unseal_retries), never inside an intake.
  // Opens one chat frame and stores it, with its receipts; false when it
  // did not open.
  Task<bool> open_chat_frame(ApiHandlePtr api, std::optional<std::string> open_chat, std::string contact_id,
                             std::string message_id, std::string sender_id, std::string ciphertext,
                             std::int64_t created_at, IdSet& live, IncomingFrames& record);
  Task<void> retry_pending_unseals(ApiHandlePtr api, std::optional<std::string> open_chat, IdSet& live,
                                   IncomingFrames& record);
  const std::deque<PendingUnseal>& pending_unseals() const { return unseals_; }
  // When the next retry is due; none when nothing waits.
  std::optional<std::int64_t> next_unseal_due() const;

  // ---- direct send ----
  Task<Done> send_direct_frame(ApiHandlePtr api, std::string contact_id, std::string target, std::string frame);
  Task<std::optional<std::string>> contact_git_url(ApiHandlePtr api, std::string contact_id);
  Task<Done> send_session_rotate(ApiHandlePtr api, std::string contact_id, std::string rotation_id,
                                 std::string stage);
  Task<Done> reset_peer_session(ApiHandlePtr api, std::string contact_id);
  // The chat thread's live path after "/messages/direct": seals, sends the
  // chat frame and keeps it pending until its delivered receipt.
  Task<Done> send_live_text(ApiHandlePtr api, std::string contact_id, std::string git_url, std::string message_id,
                            std::string body, std::int64_t created_at);
  // Texts not confirmed in time, or whose link is down, go by mailbox under
  // their own id; those of contacts without a mailbox wait for a hello.
  // The first settle of an API's session takes up the texts its store keeps
  // waiting for a receipt (a run that ended before their receipts came):
  // they are due at once.
  Task<void> settle_pending_live(ApiHandlePtr api);
  Task<void> recover_awaiting(ApiHandlePtr api);
  const std::vector<PendingLive>& pending_live() const { return pending_live_; }

  // ---- rotations ----
  Task<void> handle_rotations(ApiHandlePtr api, std::vector<RotationEntry> entries,
                              ui_runtime::Signal<std::map<std::string, RotatePending>> notes,
                              parlora_ui::components::ToastController toast);
  Task<Done> complete_session_rotate_as_initiator(ApiHandlePtr api, std::string contact_id, std::string rotation_id);

  // ---- calls ----
  // The media of a call with the contact: camera and microphone, then the
  // self element, then the remote one. Started once until the call's media
  // stop: a second ask joins the first and gets its result with `first`
  // false, so that its failure is shown once.
  struct MediaStart {
    bool first = false;
    Done result;
  };
  Task<MediaStart> start_call_media(std::string contact_id, bool video);
  // The same as a task of the application; a first start's failure is a
  // toast "Camera or microphone unavailable: " and its text.
  void spawn_call_media(parlora_ui::components::ToastController toast, std::string contact_id, bool video);
  // Ends the contact's media (the page's tracks too), so that the next call
  // starts them again.
  Task<void> stop_call_media(std::string contact_id);
  // How many media starts were made (not joined), for tests.
  std::size_t media_starts() const { return media_starts_; }
  Task<Done> send_call_frame(std::string contact_id, webrtc_core::ChatFrame frame);
  // The caller's half of placing a call: "callInvite" over the contact's
  // open channel (none when it is not open), then the media.
  Task<void> place_call(parlora_ui::components::ToastController toast, std::string contact_id, bool video);
  // Whether the peer's frame ended the call of `session` (then nothing goes
  // back to it); asked once.
  bool take_peer_ended(std::uint64_t session);

  // ---- file sends ----
  // Runs the contact's send pump unless one runs already: one pump per
  // contact carries all its files.
  Task<void> pump_sends_for(ApiHandlePtr api, std::string contact_id, std::function<void()> on_sent);
  bool pump_running(const std::string& contact_id) const { return pumping_.contains(contact_id); }

  // ---- the frame round ----
  Task<void> frame_round(LiveCtx ctx);
  // Waits up to `ms`, or less when frames arrive.
  Task<void> wait_for_frames(std::int64_t ms);
  // The two loops, forever.
  Task<void> frame_loop(LiveCtx ctx);

 private:
  Task<void> resend_after_hello(ApiHandlePtr api, std::string contact_id);
  // The retries beside the round: at most one pass at a time, what it
  // opened handed to the next intake's record.
  void spawn_unseal_retries(ApiHandlePtr api, std::optional<std::string> open_chat);
  Task<void> unseal_retry_pass(ApiHandlePtr api, std::optional<std::string> open_chat, std::weak_ptr<int> alive);
  // An invite: rings when no call goes on, else is recorded as missed.
  Task<void> ring_incoming(LiveCtx ctx, std::string contact_id, std::string media);
  Task<void> serve_proxy_request(ApiHandlePtr api, std::string requester, quarn_client::proxy::ProxyRequest request);
  Task<bool> link_down(std::string contact_id);
  void queue_unseal(PendingUnseal p);

  std::shared_ptr<LiveLinks> links_;
  quarn_client::files::TransfersPtr transfers_;
  std::shared_ptr<Notifier> notifier_;
  HttpFetch http_;
  std::function<std::int64_t()> now_;
  std::deque<PendingUnseal> unseals_;
  bool unseal_pass_running_ = false;
  // What a retry pass opened, for the next intake: notifications, contacts
  // found live, and whether anything changed.
  IncomingFrames opened_late_;
  IdSet live_late_;
  // Held by the engine only: a task beside the round stops touching it once
  // the engine is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::optional<std::string> cached_profile_id_;
  std::vector<PendingLive> pending_live_;
  // The API whose waiting texts were taken up.
  std::weak_ptr<quarn_client::handle::ApiHandle> recovered_for_;
  // Peers this side sent a hello since their link came up.
  std::set<std::string> hello_sent_;
  // By live id: this side's challenge, the peer's last one, and the peer's
  // challenge this side has sent its answer to.
  std::map<std::string, std::string> challenges_, peer_challenges_, answered_;
  std::map<std::string, std::vector<std::string>> handed_back_;
  // The contact a pairing hello made, until the pairing's finisher takes
  // it: the program's own frame loop may read that hello first.
  std::optional<std::string> paired_unclaimed_;
  // The device frame whose parts are arriving on the device link.
  device_pair::PartsAssembler device_parts_;
  std::int64_t finish_pause_ms_ = 200;
  bool signaling_busy_ = false;
  struct Bell;
  std::shared_ptr<Bell> bell_;
  void ring_bell();
  struct MediaState;
  std::map<std::string, std::shared_ptr<MediaState>> media_;
  std::size_t media_starts_ = 0;
  std::set<std::uint64_t> peer_ended_;
  std::set<std::string> pumping_;
  std::set<std::string> greetings_in_flight_;
  Task<void> greet_beside_round(ApiHandlePtr api, std::string id, std::shared_ptr<std::size_t> left);
  // The git proxy peer the page was last told, and when.
  static constexpr std::int64_t kProxyPeerRetellMs = 1000;
  std::optional<std::string> told_proxy_peer_;
  std::int64_t told_proxy_at_ = 0;
  // When each attempt in `connecting` or `failed` began, under the
  // fingerprint of the bundle that began it.
  struct Attempt {
    std::string fingerprint;
    std::int64_t since = 0;
  };
  std::map<std::string, Attempt> attempts_;
};

// Notification previews: the first 120 characters, or "New message".
std::string notification_preview(std::string_view body);
std::vector<DeliveryStatus> receipts_for_incoming_chat(const std::optional<std::string>& open_chat,
                                                       std::string_view contact_id);
std::string resolve_inbox_contact_id(const std::string& key, const std::optional<std::string>& pair_id);
std::string contact_name_for_api(const parlora_ui::state::AppState& state,
                                 const std::map<std::uint64_t, std::string>& ids, std::string_view contact_id);
// The received-frames map of one intake: the data-channel batch, then each
// key's onion texts after its own; non-text items and non-array members
// are skipped, and the onion drain's "onion" key (no proven sender) too.
std::map<std::string, std::vector<std::string>> received_frames(const Json& dc_batch, const Drained& onion);
// The same, moving the texts out of the batches instead of copying them:
// a file's chunks are large.
std::map<std::string, std::vector<std::string>> received_frames(Json&& dc_batch, Drained&& onion);
// What a frame text is to the intake before its handlers run.
enum class FrameClass : std::uint8_t { Proxy, DevicePair, Chat, Unknown };
FrameClass classify_frame(std::string_view text);
// A signaling row as the round reads it; none when it is unusable.
struct SignalingRow {
  std::string id, role, sender_id, to_device, from_device, bundle, fingerprint;
};
std::optional<SignalingRow> read_signaling_row(const Json& row);
// Whether this side offers for a row (the byte-wise initiator test).
bool offers_for_row(const SignalingRow& row, std::string_view own_profile, std::string_view own_device);
bool offers_to_contact(std::string_view own_profile, std::string_view own_device, std::string_view peer_profile,
                       std::string_view target_device);

}  // namespace quarn_live
