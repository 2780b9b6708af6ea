// The engine on webrtcbin. Each peer connection is a webrtcbin in a pipeline
// of its own; the stack answers through promises (each wait bounded) and
// calls our handlers on its own threads. Handlers hold weak references to
// their session, so a closed session is never kept alive by the stack.
#include "webrtc_core/native_peer.hpp"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
// The webrtc library of gst-plugins-bad calls its interface unstable.
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "support/try.hpp"
#include "text.hpp"

namespace webrtc_core::native_peer {

using support::Json;

namespace {

// How long a single answer of the stack may take before the wait gives up.
constexpr std::chrono::seconds kStackReplyLimit{10};

std::string enum_nick(GType type, int value) {
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
  const GEnumValue* v = g_enum_get_value(klass, value);
  std::string nick = v != nullptr ? v->value_nick : "unspecified";
  g_type_class_unref(klass);
  std::transform(nick.begin(), nick.end(), nick.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return nick;
}

template <typename T>
void delete_weak(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<T>*>(data);
}

template <typename T>
std::weak_ptr<T>* weak_copy(const std::shared_ptr<T>& p) {
  return new std::weak_ptr<T>(p);
}

// One answer of the stack, waited for with a bound.
class StackReply {
 public:
  StackReply() {
    waiter_ = new Waiter();
    promise_ = gst_promise_new_with_change_func(&StackReply::changed, waiter_, &StackReply::release);
  }
  ~StackReply() { gst_promise_unref(promise_); }
  StackReply(const StackReply&) = delete;
  StackReply& operator=(const StackReply&) = delete;

  GstPromise* promise() { return promise_; }

  // The reply structure (owned by the promise), or the stack's error.
  Result<const GstStructure*> wait(std::string_view what) {
    {
      std::unique_lock lock(waiter_->mutex);
      if (!waiter_->cv.wait_for(lock, kStackReplyLimit, [&] { return waiter_->done; })) {
        lock.unlock();
        gst_promise_interrupt(promise_);
        return std::unexpected(WebrtcError::channel(std::string(what) + " timed out"));
      }
    }
    const GstPromiseResult result = gst_promise_wait(promise_);
    if (result != GST_PROMISE_RESULT_REPLIED) {
      return std::unexpected(WebrtcError::channel(std::string(what) + " was not answered"));
    }
    const GstStructure* reply = gst_promise_get_reply(promise_);
    if (reply != nullptr && gst_structure_has_field(reply, "error")) {
      GError* err = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
      std::string message = err != nullptr && err->message != nullptr ? err->message : std::string(what) + " failed";
      if (err != nullptr) g_error_free(err);
      return std::unexpected(WebrtcError::channel(message));
    }
    return reply;
  }

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  static void changed(GstPromise*, gpointer data) {
    auto* w = static_cast<Waiter*>(data);
    std::lock_guard lock(w->mutex);
    w->done = true;
    w->cv.notify_all();
  }
  static void release(gpointer data) { delete static_cast<Waiter*>(data); }

  Waiter* waiter_;
  GstPromise* promise_;
};

struct SdpMessage {
  GstSDPMessage* msg = nullptr;
  ~SdpMessage() {
    if (msg != nullptr) gst_sdp_message_free(msg);
  }
};

std::string sdp_text(const GstWebRTCSessionDescription* desc) {
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- handles

class PeerConnection {
 public:
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::mutex close_mutex;
  std::atomic<bool> closed{false};
  // When the transports were last read for `send`, and whether the link was
  // usable then: a send loop need not ask the stack five times per text.
  std::atomic<std::int64_t> usable_checked_ns{0};
  std::atomic<bool> usable_cached{true};

  ~PeerConnection() {
    close();
    if (webrtc != nullptr) gst_object_unref(webrtc);
    if (pipeline != nullptr) gst_object_unref(pipeline);
  }

  void close() {
    std::lock_guard lock(close_mutex);
    if (closed || pipeline == nullptr) return;
    closed = true;
    // A pipeline going down whole stops its SCTP decoder while packets still
    // come in, and a packet that then reaches it (a peer flooding the session
    // we close) makes the decoder abort the process, as it finds no pad for
    // the stream. So the network's sources stop first, and then each decoder
    // drops what the queues between still hold.
    for (GstElement* source : elements_made_by("nicesrc")) {
      gst_element_set_locked_state(source, TRUE);
      gst_element_set_state(source, GST_STATE_NULL);
      gst_object_unref(source);
    }
    for (GstElement* decoder : elements_made_by("sctpdec")) {
      shut_input(decoder);
      gst_object_unref(decoder);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
  }

 private:
  static GstPadProbeReturn drop(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

  // Once this returns, no packet reaches the decoder: later ones are dropped
  // at its input, and one being decoded now holds the input's stream lock,
  // which is taken here to wait it out. Decoding never blocks (its queues
  // have no bound), so the wait is short.
  static void shut_input(GstElement* decoder) {
    GstPad* sink = gst_element_get_static_pad(decoder, "sink");
    if (sink == nullptr) return;
    gst_pad_add_probe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &drop,
                      nullptr, nullptr);
    GST_PAD_STREAM_LOCK(sink);
    GST_PAD_STREAM_UNLOCK(sink);
    gst_object_unref(sink);
  }

  // Every element of the pipeline, at any depth, that `factory` made, each
  // with a reference the caller drops.
  std::vector<GstElement*> elements_made_by(std::string_view factory_name) const {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    std::vector<GstElement*> found;
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
      switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
          auto* element = GST_ELEMENT(g_value_get_object(&item));
          GstElementFactory* factory = gst_element_get_factory(element);
          if (factory != nullptr && std::string_view(gst_plugin_feature_get_name(factory)) == factory_name) {
            found.push_back(GST_ELEMENT(gst_object_ref(element)));
          }
          g_value_reset(&item);
          break;
        }
        case GST_ITERATOR_RESYNC:
          for (GstElement* e : found) gst_object_unref(e);
          found.clear();
          gst_iterator_resync(it);
          break;
        default:
          done = true;
          break;
      }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
  }

 public:

  template <typename T>
  T get_enum(const char* property) const {
    int value = 0;
    g_object_get(webrtc, property, &value, nullptr);
    return static_cast<T>(value);
  }
};

class DataChannel {
 public:
  explicit DataChannel(GstWebRTCDataChannel* ch) : channel(ch) {}
  ~DataChannel() {
    std::lock_guard lock(mutex);
    for (gulong id : handlers) g_signal_handler_disconnect(channel, id);
    g_object_unref(channel);
  }
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  GstWebRTCDataChannel* channel;
  std::mutex mutex;
  std::vector<gulong> handlers;

  GstWebRTCDataChannelState ready_state() const {
    int state = 0;
    g_object_get(channel, "ready-state", &state, nullptr);
    return static_cast<GstWebRTCDataChannelState>(state);
  }
};

class GatheringSignal {
 public:
  explicit GatheringSignal(PeerConnectionHandle p) : pc(std::move(p)) {}
  ~GatheringSignal() {
    if (handler != 0) g_signal_handler_disconnect(pc->webrtc, handler);
  }
  GatheringSignal(const GatheringSignal&) = delete;
  GatheringSignal& operator=(const GatheringSignal&) = delete;

  void fire() {
    std::lock_guard lock(mutex);
    fired = true;
    cv.notify_all();
  }

  PeerConnectionHandle pc;
  gulong handler = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool fired = false;
};

void close_pc(const PeerConnectionHandle& pc) {
  if (pc) pc->close();
}

namespace {

// The connection's own word, unless its transport has failed or closed: the
// stack's overall state does not always follow the ICE transport.
struct Transports {
  std::string ice = "new";
  std::string dtls = "new";
};

Transports transport_states(const PeerConnection& pc) {
  Transports out;
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(pc.webrtc, "sctp-transport", &sctp, nullptr);
  if (sctp == nullptr) return out;
  GstWebRTCDTLSTransport* dtls = nullptr;
  g_object_get(sctp, "transport", &dtls, nullptr);
  if (dtls != nullptr) {
    int dstate = 0;
    g_object_get(dtls, "state", &dstate, nullptr);
    out.dtls = enum_nick(GST_TYPE_WEBRTC_DTLS_TRANSPORT_STATE, dstate);
    GstWebRTCICETransport* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    if (ice != nullptr) {
      int istate = 0;
      g_object_get(ice, "state", &istate, nullptr);
      out.ice = enum_nick(GST_TYPE_WEBRTC_ICE_CONNECTION_STATE, istate);
      gst_object_unref(ice);
    }
    gst_object_unref(dtls);
  }
  gst_object_unref(sctp);
  return out;
}

std::string connection_word(const PeerConnection& pc, const Transports& t) {
  std::string word = enum_nick(GST_TYPE_WEBRTC_PEER_CONNECTION_STATE,
                               pc.get_enum<int>("connection-state"));
  if (pc.closed) return "closed";
  if (t.ice == "failed" || t.dtls == "failed") return "failed";
  if (t.ice == "closed" || t.dtls == "closed") return "closed";
  if (t.ice == "disconnected") return "disconnected";
  if ((t.ice == "connected" || t.ice == "completed") && t.dtls == "connected") return "connected";
  if (t.ice == "checking" || t.dtls == "connecting") return word == "new" ? "connecting" : word;
  return word;
}

bool usable(const std::string& connection) { return connection != "failed" && connection != "closed"; }

Json status_of(const PeerConnectionHandle& pc, bool has_channel, bool open, std::size_t ice_count) {
  const Transports t = transport_states(*pc);
  const std::string connection = connection_word(*pc, t);
  const bool live = open && usable(connection);
  return Json::object(
      {{"hasSession", Json(true)},
       {"iceGathering", Json(enum_nick(GST_TYPE_WEBRTC_ICE_GATHERING_STATE, pc->get_enum<int>("ice-gathering-state")))},
       {"iceConnection", Json(t.ice)},
       {"connection", Json(connection)},
       {"dtls", Json(t.dtls)},
       {"dataChannel", Json(live ? "open" : (has_channel ? "connecting" : "none"))},
       {"iceCount", Json(static_cast<unsigned long long>(ice_count))},
       {"open", Json(live)},
       {"hasLocal", Json(false)},
       {"hasShare", Json(false)},
       {"hasRemote", Json(false)},
       {"hasRemoteShare", Json(false)}});
}

// Keeps the text unless the inbox would pass a bound; then the session is
// closed so that the peer's sends fail instead of texts vanishing here.
void deliver(const SessionHandle& session, std::string text) {
  PeerConnectionHandle to_close;
  {
    std::lock_guard lock(session->mutex);
    SessionInner& in = session->inner;
    if (in.inbox_full) return;
    if (!admit_text(in, std::move(text))) to_close = in.pc;
  }
  // The stack's own thread cannot stop the pipeline it runs in.
  if (to_close) std::thread([pc = std::move(to_close)] { close_pc(pc); }).detach();
}

void on_open(GstWebRTCDataChannel*, gpointer data) {
  if (auto s = static_cast<std::weak_ptr<Session>*>(data)->lock()) {
    std::lock_guard lock(s->mutex);
    if (!s->inner.inbox_full) s->inner.open = true;
  }
}

void on_close(GstWebRTCDataChannel*, gpointer data) {
  if (auto s = static_cast<std::weak_ptr<Session>*>(data)->lock()) {
    std::lock_guard lock(s->mutex);
    s->inner.open = false;
  }
}

void on_message_string(GstWebRTCDataChannel*, gchar* str, gpointer data) {
  if (auto s = static_cast<std::weak_ptr<Session>*>(data)->lock()) {
    deliver(s, detail::utf8_lossy(str != nullptr ? std::string_view(str) : std::string_view()));
  }
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  if (auto s = static_cast<std::weak_ptr<Session>*>(data)->lock()) {
    gsize size = 0;
    const void* p = bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr;
    deliver(s, detail::utf8_lossy(std::string_view(static_cast<const char*>(p), p != nullptr ? size : 0)));
  }
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (candidate == nullptr || *candidate == '\0') return;  // end of gathering
  if (auto s = static_cast<std::weak_ptr<Session>*>(data)->lock()) {
    std::lock_guard lock(s->mutex);
    s->inner.local_candidates.push_back(
        {candidate, std::nullopt, mline <= 0xFFFF ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(mline))
                                                  : std::nullopt});
  }
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* ch, gpointer data) {
  if (auto s = static_cast<std::weak_ptr<Session>*>(data)->lock()) {
    wire_channel(s, std::make_shared<DataChannel>(GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch))));
  }
}

void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  int state = 0;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  if (auto sig = static_cast<std::weak_ptr<GatheringSignal>*>(data)->lock()) sig->fire();
}

std::string stun_server_property(std::string_view url) {
  // webrtcbin takes "stun://host:port"; the ICE configuration says "stun:host:port".
  if (url.starts_with("stun://")) return std::string(url);
  if (url.starts_with("stun:")) return "stun://" + std::string(url.substr(5));
  return "stun://" + std::string(url);
}

// Sets up libnice's agent behind webrtcbin, before it gathers:
// - keepalive connectivity checks on: without them a vanished peer stays
//   "connected" indefinitely;
// - UPnP off: the agent would otherwise search every interface for routers
//   (SSDP multicast with IGMP joins, the kernel version in its User-Agent)
//   and ask them for port mappings. A session talks to its peer and its
//   STUN server and nothing else.
void configure_ice_agent(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
      GObjectClass* klass = G_OBJECT_GET_CLASS(agent);
      if (g_object_class_find_property(klass, "keepalive-conncheck") != nullptr) {
        g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
      }
      if (g_object_class_find_property(klass, "upnp") != nullptr) g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    }
  }
  g_object_unref(ice);
}

Result<void> set_description(const PeerConnectionHandle& pc, const char* action, GstWebRTCSDPType type,
                             std::string_view sdp, std::string_view what) {
  GstSDPMessage* msg = nullptr;
  const std::string text(sdp);
  if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK || msg == nullptr) {
    if (msg != nullptr) gst_sdp_message_free(msg);
    return std::unexpected(WebrtcError::signaling("sdp does not parse"));
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, msg);
  StackReply reply;
  g_signal_emit_by_name(pc->webrtc, action, desc, reply.promise());
  gst_webrtc_session_description_free(desc);
  auto r = reply.wait(what);
  if (!r) return std::unexpected(r.error());
  return {};
}

GstWebRTCSessionDescription* description(const PeerConnectionHandle& pc, const char* property) {
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(pc->webrtc, property, &desc, nullptr);
  return desc;
}

// The media line a remote candidate belongs to: its index, else the line
// whose mid it names in the remote description, else the first.
guint candidate_mline(const PeerConnectionHandle& pc, const IceCandidateJson& c) {
  if (c.sdp_mline_index) return *c.sdp_mline_index;
  if (!c.sdp_mid) return 0;
  guint found = 0;
  if (GstWebRTCSessionDescription* desc = description(pc, "remote-description")) {
    for (guint i = 0; i < gst_sdp_message_medias_len(desc->sdp); ++i) {
      const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, i), "mid");
      if (mid != nullptr && *c.sdp_mid == mid) {
        found = i;
        break;
      }
    }
    gst_webrtc_session_description_free(desc);
  }
  return found;
}

Result<void> add_remote_candidate(const PeerConnectionHandle& pc, const IceCandidateJson& c) {
  SUPPORT_TRY(check_candidate(c.candidate));
  // A named address reaches the stack only resolved on the link: the stack
  // would ask the system's unicast DNS for it.
  const std::optional<std::string> line = resolve_named_candidate(c.candidate, local_name_resolver());
  if (!line) return {};
  const guint mline = candidate_mline(pc, c);
  g_signal_emit_by_name(pc->webrtc, "add-ice-candidate", mline, line->c_str());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- blocks

namespace {
std::mutex& arrival_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& arrival_hook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void set_arrival_hook(std::function<void()> hook) {
  std::lock_guard lock(arrival_mutex());
  arrival_hook() = std::move(hook);
}

bool admit_text(SessionInner& in, std::string text) {
  const std::size_t cost = text.size() + kInboxTextCharge;
  if (in.inbox.size() >= in.inbox_text_limit) {
    in.closed_reason = "the session was closed: " + std::to_string(in.inbox.size()) +
                       " received texts were not taken";
  } else if (in.inbox_bytes + cost > in.inbox_limit) {
    in.closed_reason = "the session was closed: received texts not taken passed " + std::to_string(in.inbox_limit) +
                       " bytes";
  } else {
    in.inbox_bytes += cost;
    in.inbox.push_back(std::move(text));
    std::function<void()> hook;
    {
      std::lock_guard lock(arrival_mutex());
      hook = arrival_hook();
    }
    if (hook) hook();
    return true;
  }
  in.inbox_full = true;
  in.open = false;
  return false;
}

Json status_snapshot(const SessionInner& inner) {
  return status_of(inner.pc, inner.channel != nullptr, inner.open, inner.local_candidates.size());
}

GatheringSignalHandle gathering_complete(const PeerConnectionHandle& pc) {
  auto sig = std::make_shared<GatheringSignal>(pc);
  sig->handler = g_signal_connect_data(pc->webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state),
                                       weak_copy(sig), &delete_weak<GatheringSignal>, GConnectFlags(0));
  if (pc->get_enum<int>("ice-gathering-state") == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) sig->fire();
  return sig;
}

void wait_ice(const GatheringSignalHandle& signal, std::chrono::milliseconds limit) {
  if (!signal) return;
  std::unique_lock lock(signal->mutex);
  signal->cv.wait_for(lock, limit, [&] { return signal->fired; });
}

void attach_ice_listener(const SessionHandle& session, const PeerConnectionHandle& pc) {
  g_signal_connect_data(pc->webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), weak_copy(session),
                        &delete_weak<Session>, GConnectFlags(0));
}

void attach_channel_handler(const SessionHandle& session, const PeerConnectionHandle& pc) {
  g_signal_connect_data(pc->webrtc, "on-data-channel", G_CALLBACK(on_data_channel), weak_copy(session),
                        &delete_weak<Session>, GConnectFlags(0));
}

void wire_channel(const SessionHandle& session, const DataChannelHandle& channel) {
  // Handlers first, then the state: a channel that opens in between is seen
  // by one or the other.
  {
    std::lock_guard lock(channel->mutex);
    const std::pair<const char*, GCallback> handlers[] = {
        {"on-open", G_CALLBACK(on_open)},
        {"on-close", G_CALLBACK(on_close)},
        {"on-message-string", G_CALLBACK(on_message_string)},
        {"on-message-data", G_CALLBACK(on_message_data)}};
    for (const auto& [name, cb] : handlers) {
      channel->handlers.push_back(g_signal_connect_data(channel->channel, name, cb, weak_copy(session),
                                                        &delete_weak<Session>, GConnectFlags(0)));
    }
  }
  const bool open = channel->ready_state() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  std::lock_guard lock(session->mutex);
  session->inner.channel = channel;
  if (open && !session->inner.inbox_full) session->inner.open = true;
}

Result<DataChannelHandle> create_data_channel(const PeerConnectionHandle& pc, std::string_view label) {
  GstWebRTCDataChannel* ch = nullptr;
  const std::string l(label);
  g_signal_emit_by_name(pc->webrtc, "create-data-channel", l.c_str(), nullptr, &ch);
  if (ch == nullptr) return std::unexpected(WebrtcError::channel("could not create the data channel " + l));
  return std::make_shared<DataChannel>(ch);
}

Result<std::string> local_bundle(const SessionHandle& session) {
  PeerConnectionHandle pc;
  {
    std::lock_guard lock(session->mutex);
    pc = session->inner.pc;
  }
  // The description is read before the session is locked: the stack may be
  // reporting a candidate, whose handler needs the session lock, while it
  // holds its own.
  GstWebRTCSessionDescription* desc = description(pc, "pending-local-description");
  if (desc == nullptr) desc = description(pc, "current-local-description");
  if (desc == nullptr) return std::unexpected(WebrtcError::signaling("missing local description"));
  const GstWebRTCSDPType type = desc->type;
  const std::string sdp = sdp_text(desc);
  std::vector<std::string> mids;
  for (guint i = 0; i < gst_sdp_message_medias_len(desc->sdp); ++i) {
    const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, i), "mid");
    mids.emplace_back(mid != nullptr ? mid : "");
  }
  gst_webrtc_session_description_free(desc);

  SignalingBundle bundle;
  if (type == GST_WEBRTC_SDP_TYPE_OFFER) {
    bundle.type = "offer";
    bundle.sdp = sdp_set_setup(sdp, "active");
  } else if (type == GST_WEBRTC_SDP_TYPE_ANSWER) {
    // An answer carries the role set on the connection: "active" only when
    // the offer was passive.
    bundle.type = "answer";
    bundle.sdp = sdp_set_setup(sdp, sdp_setup_role(sdp) == "active" ? "active" : "passive");
  } else {
    const char* name = type == GST_WEBRTC_SDP_TYPE_PRANSWER   ? "pranswer"
                       : type == GST_WEBRTC_SDP_TYPE_ROLLBACK ? "rollback"
                                                              : "Unspecified";
    return std::unexpected(WebrtcError::signaling(std::string("unexpected sdp type ") + name));
  }
  {
    std::lock_guard lock(session->mutex);
    bundle.ice = session->inner.local_candidates;
  }
  for (IceCandidateJson& c : bundle.ice) {
    if (!c.sdp_mid && c.sdp_mline_index && *c.sdp_mline_index < mids.size() && !mids[*c.sdp_mline_index].empty()) {
      c.sdp_mid = mids[*c.sdp_mline_index];
    }
  }
  return without_named_candidates(std::move(bundle)).to_json();
}

Result<void> apply_remote_sdp(const PeerConnectionHandle& pc, const SignalingBundle& bundle) {
  SUPPORT_TRY(check_sdp(bundle.sdp));
  // The stack adds the SDP's own candidate lines as it adds listed ones.
  return set_description(pc, "set-remote-description",
                         bundle.is_offer() ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
                         sdp_with_named_candidates_resolved(bundle.sdp, local_name_resolver()),
                         "setting the remote description");
}

Result<SignalingBundle> apply_remote(const PeerConnectionHandle& pc, std::string_view bundle_json) {
  SUPPORT_TRY_ASSIGN(SignalingBundle bundle, SignalingBundle::from_json(bundle_json));
  SUPPORT_TRY(apply_remote_sdp(pc, bundle));
  for (const IceCandidateJson& c : bundle.ice) {
    if (detail::is_blank(c.candidate)) continue;
    SUPPORT_TRY(add_remote_candidate(pc, c));
  }
  return bundle;
}

// ---------------------------------------------------------------- engine

NativePeerEngine::NativePeerEngine(bool use_stun, std::vector<std::string> stun_urls)
    : use_stun_(use_stun), stun_urls_(std::move(stun_urls)) {}

NativePeerEngine::~NativePeerEngine() {
  std::unordered_map<std::string, SessionHandle> sessions;
  {
    std::lock_guard lock(sessions_mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [key, s] : sessions) {
    PeerConnectionHandle pc;
    {
      std::lock_guard lock(s->mutex);
      pc = s->inner.pc;
    }
    close_pc(pc);
  }
}

Result<std::shared_ptr<NativePeerEngine>> NativePeerEngine::create() {
  std::vector<std::string> urls(kBuiltinStunUrls.begin(), kBuiltinStunUrls.end());
  if (const char* env = std::getenv(kStunEnvVar); env != nullptr && *env != '\0') {
    urls.clear();
    std::string_view rest(env);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view url = detail::trim_unicode(rest.substr(0, comma));
      if (!url.empty()) urls.emplace_back(url);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return with_stun(true, std::move(urls));
}

Result<std::shared_ptr<NativePeerEngine>> NativePeerEngine::with_stun(bool use_stun,
                                                                     std::vector<std::string> stun_urls) {
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    std::string message = err != nullptr ? err->message : "GStreamer could not start";
    if (err != nullptr) g_error_free(err);
    return std::unexpected(WebrtcError::channel(message));
  }
  // webrtcbin and the elements it builds its transports from.
  for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "sctpenc", "sctpdec"}) {
    GstElement* e = gst_element_factory_make(name, nullptr);
    if (e == nullptr) return std::unexpected(WebrtcError::channel(std::string("missing GStreamer element ") + name));
    gst_object_unref(gst_object_ref_sink(e));
  }
  return std::shared_ptr<NativePeerEngine>(new NativePeerEngine(use_stun, std::move(stun_urls)));
}

IceConfig NativePeerEngine::ice_config() const {
  IceConfig config;
  if (use_stun_) config.ice_servers.push_back(IceServer{stun_urls_, "", ""});
  return config;
}

Result<PeerConnectionHandle> NativePeerEngine::new_pc() {
  auto pc = std::make_shared<PeerConnection>();
  pc->pipeline = gst_pipeline_new(nullptr);
  if (pc->pipeline == nullptr) return std::unexpected(WebrtcError::channel("could not create a pipeline"));
  gst_object_ref_sink(pc->pipeline);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc == nullptr) return std::unexpected(WebrtcError::channel("missing GStreamer element webrtcbin"));
  pc->webrtc = GST_ELEMENT(gst_object_ref(webrtc));
  gst_bin_add(GST_BIN(pc->pipeline), webrtc);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pc->pipeline));
  // Nothing reads the bus, and unread messages would pile up for the
  // connection's life. (A sync handler that drops them keeps the pipeline's
  // threads and sockets alive after it is stopped.)
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
  const IceConfig config = ice_config();
  if (!config.ice_servers.empty() && !config.ice_servers.front().urls.empty()) {
    const std::string stun = stun_server_property(config.ice_servers.front().urls.front());
    g_object_set(webrtc, "stun-server", stun.c_str(), nullptr);
  }
  configure_ice_agent(webrtc);
  if (gst_element_set_state(pc->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(WebrtcError::channel("the peer connection could not start"));
  }
  return pc;
}

SessionHandle NativePeerEngine::insert_session(std::string key, PeerConnectionHandle pc) {
  auto session = std::make_shared<Session>();
  session->inner.pc = std::move(pc);
  session->inner.inbox_limit = max_inbox_bytes_;
  session->inner.inbox_text_limit = max_inbox_texts_;
  SessionHandle replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    auto [it, inserted] = sessions_.try_emplace(std::move(key), session);
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = session;
    }
  }
  if (replaced) {
    PeerConnectionHandle old;
    {
      std::lock_guard lock(replaced->mutex);
      old = replaced->inner.pc;
    }
    // A replaced session would stay connected and pile up its peer's texts
    // where nobody drains them.
    close_pc(old);
  }
  return session;
}

SessionHandle NativePeerEngine::get(std::string_view key) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(std::string(key));
  return it == sessions_.end() ? nullptr : it->second;
}

SessionHandle NativePeerEngine::take(std::string_view key) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(std::string(key));
  if (it == sessions_.end()) return nullptr;
  SessionHandle s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

void NativePeerEngine::reset(std::string_view peer_id) {
  SessionHandle s = take(peer_key(peer_id));
  if (!s) return;
  PeerConnectionHandle pc;
  {
    std::lock_guard lock(s->mutex);
    pc = s->inner.pc;
  }
  close_pc(pc);
}

std::uint64_t NativePeerEngine::buffered_amount(std::string_view peer_id) {
  SessionHandle s = get(peer_key(peer_id));
  if (!s) return 0;
  DataChannelHandle ch;
  {
    std::lock_guard lock(s->mutex);
    ch = s->inner.channel;
  }
  if (!ch) return 0;
  guint64 amount = 0;
  g_object_get(ch->channel, "buffered-amount", &amount, nullptr);
  return amount;
}

Result<std::string> NativePeerEngine::create_offer(std::string_view peer_id) {
  const std::string key = peer_key(peer_id);
  reset(key);
  SUPPORT_TRY_ASSIGN(PeerConnectionHandle pc, new_pc());
  SessionHandle session = insert_session(key, pc);
  attach_ice_listener(session, pc);
  SUPPORT_TRY_ASSIGN(DataChannelHandle channel, create_data_channel(pc, "api"));
  wire_channel(session, channel);

  StackReply offer_reply;
  g_signal_emit_by_name(pc->webrtc, "create-offer", nullptr, offer_reply.promise());
  SUPPORT_TRY_ASSIGN(const GstStructure* reply, offer_reply.wait("creating the offer"));
  GstWebRTCSessionDescription* offer = nullptr;
  if (reply != nullptr) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  if (offer == nullptr) return std::unexpected(WebrtcError::channel("the stack made no offer"));
  const std::string sdp = sdp_text(offer);
  gst_webrtc_session_description_free(offer);

  GatheringSignalHandle gathered = gathering_complete(pc);
  SUPPORT_TRY(set_description(pc, "set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, sdp,
                              "setting the local description"));
  wait_ice(gathered);
  return local_bundle(session);
}

Result<std::string> NativePeerEngine::accept_offer(std::string_view peer_id, std::string_view offer_json) {
  const std::string key = peer_key(peer_id);
  reset(key);
  SUPPORT_TRY_ASSIGN(PeerConnectionHandle pc, new_pc());
  SessionHandle session = insert_session(key, pc);
  attach_ice_listener(session, pc);
  attach_channel_handler(session, pc);
  SUPPORT_TRY_ASSIGN(SignalingBundle offer, apply_remote(pc, offer_json));

  StackReply answer_reply;
  g_signal_emit_by_name(pc->webrtc, "create-answer", nullptr, answer_reply.promise());
  SUPPORT_TRY_ASSIGN(const GstStructure* reply, answer_reply.wait("creating the answer"));
  GstWebRTCSessionDescription* answer = nullptr;
  if (reply != nullptr) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  if (answer == nullptr) return std::unexpected(WebrtcError::channel("the stack made no answer"));
  const std::string sdp = sdp_text(answer);
  gst_webrtc_session_description_free(answer);

  // webrtcbin answers an "actpass" offer as the active end; the answer the
  // peer reads says "passive", so the connection must act on that too, or
  // both ends would be active and DTLS never completes. A passive offer is
  // answered active.
  const std::string role = sdp_setup_role(offer.sdp) == "passive" ? "active" : "passive";
  GatheringSignalHandle gathered = gathering_complete(pc);
  SUPPORT_TRY(set_description(pc, "set-local-description", GST_WEBRTC_SDP_TYPE_ANSWER, sdp_set_setup(sdp, role),
                              "setting the local description"));
  wait_ice(gathered);
  return local_bundle(session);
}

Result<void> NativePeerEngine::retry_remote(std::string_view peer_id, std::string_view answer_json) {
  SessionHandle session = get(peer_key(peer_id));
  if (!session) return std::unexpected(WebrtcError::channel("no local session — create an offer first"));
  SUPPORT_TRY_ASSIGN(SignalingBundle bundle, SignalingBundle::from_json(answer_json));
  PeerConnectionHandle pc;
  {
    std::lock_guard lock(session->mutex);
    pc = session->inner.pc;
  }
  auto has_remote = [&] {
    GstWebRTCSessionDescription* d = description(pc, "remote-description");
    if (d != nullptr) gst_webrtc_session_description_free(d);
    return d != nullptr;
  };
  if (!has_remote()) {
    const auto state = pc->get_enum<GstWebRTCSignalingState>("signaling-state");
    if (state != GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER &&
        state != GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER) {
      return std::unexpected(WebrtcError::channel(
          "offer not ready (signaling " + enum_nick(GST_TYPE_WEBRTC_SIGNALING_STATE, state) + ")"));
    }
    if (auto applied = apply_remote_sdp(pc, bundle); !applied && !has_remote()) {
      return std::unexpected(applied.error());
    }
  }
  for (const IceCandidateJson& c : bundle.ice) {
    if (detail::is_blank(c.candidate)) continue;
    (void)add_remote_candidate(pc, c);
  }
  return {};
}

void NativePeerEngine::adopt_session(std::string_view old_id, std::string_view new_id) {
  const std::string old_key = peer_key(old_id);
  const std::string new_key = peer_key(new_id);
  if (old_key == new_key) return;
  SessionHandle replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(old_key);
    if (it == sessions_.end()) return;
    SessionHandle moving = std::move(it->second);
    sessions_.erase(it);
    auto [dst, inserted] = sessions_.try_emplace(new_key, moving);
    if (!inserted) {
      replaced = std::move(dst->second);
      dst->second = std::move(moving);
    }
  }
  if (replaced) {
    PeerConnectionHandle pc;
    {
      std::lock_guard lock(replaced->mutex);
      pc = replaced->inner.pc;
    }
    close_pc(pc);
  }
}

Result<void> NativePeerEngine::send(std::string_view peer_id, std::string_view text) {
  const auto not_open = [] { return std::unexpected(WebrtcError::channel("data channel is not open")); };
  SessionHandle session = get(peer_key(peer_id));
  if (!session) return not_open();
  DataChannelHandle ch;
  PeerConnectionHandle pc;
  bool open = false;
  std::string closed_reason;
  {
    std::lock_guard lock(session->mutex);
    ch = session->inner.channel;
    pc = session->inner.pc;
    open = session->inner.open;
    closed_reason = session->inner.closed_reason;
  }
  if (!closed_reason.empty()) return std::unexpected(WebrtcError::channel(closed_reason));
  if (!ch || !open) return not_open();
  // A failed or closed connection may still report its channel open. The
  // transports are read again when the last reading is 50 ms old.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (now - pc->usable_checked_ns.load() > 50'000'000) {
    pc->usable_cached = usable(connection_word(*pc, transport_states(*pc)));
    pc->usable_checked_ns = now;
  }
  if (pc->closed || !pc->usable_cached) return not_open();
  // webrtcbin hands an empty message to SCTP, which refuses it, and the
  // channel goes down with every text queued behind it.
  if (text.empty()) return std::unexpected(WebrtcError::channel("an empty text cannot be sent"));
  GError* err = nullptr;
  gboolean ok = FALSE;
  if (text.find('\0') != std::string_view::npos) {
    // The stack's string messages end at the first NUL; such a text goes as
    // bytes so that none of it is cut off.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    ok = gst_webrtc_data_channel_send_data_full(ch->channel, bytes, &err);
    g_bytes_unref(bytes);
  } else {
    const std::string valid = detail::valid_utf8(text) ? std::string(text) : detail::utf8_lossy(text);
    ok = gst_webrtc_data_channel_send_string_full(ch->channel, valid.c_str(), &err);
  }
  if (!ok) {
    std::string message = err != nullptr && err->message != nullptr ? err->message : "the text was not sent";
    if (err != nullptr) g_error_free(err);
    return std::unexpected(WebrtcError::channel(message));
  }
  return {};
}

Json NativePeerEngine::status(std::string_view peer_id) {
  SessionHandle session = get(peer_key(peer_id));
  if (!session) return idle_status();
  PeerConnectionHandle pc;
  bool has_channel = false, open = false;
  std::size_t count = 0;
  {
    std::lock_guard lock(session->mutex);
    pc = session->inner.pc;
    has_channel = session->inner.channel != nullptr;
    open = session->inner.open;
    count = session->inner.local_candidates.size();
  }
  return status_of(pc, has_channel, open, count);
}

Json NativePeerEngine::take_all_messages() {
  std::map<std::string, std::deque<std::string>> taken;
  {
    std::lock_guard map_lock(sessions_mutex_);
    for (auto& [key, session] : sessions_) {
      std::lock_guard lock(session->mutex);
      if (session->inner.inbox.empty()) continue;
      taken[key].swap(session->inner.inbox);
      session->inner.inbox_bytes = 0;
    }
  }
  Json out = Json::object();
  for (auto& [key, texts] : taken) {
    Json list = Json::array();
    for (std::string& t : texts) list.push_back(Json(std::move(t)));
    out.push(key, std::move(list));
  }
  return out;
}

std::uint64_t NativePeerEngine::wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) {
  // Looked at every millisecond for at most two seconds: a sender that slept
  // 50 ms between looks let a 1 MiB buffer drain and then idled the link,
  // which capped a channel at about 20 MB/s whatever the link could carry.
  constexpr auto kLimit = std::chrono::seconds(2);
  const auto end = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    const std::uint64_t amount = buffered_amount(peer_id);
    if (amount <= threshold) return amount;
    if (std::chrono::steady_clock::now() >= end) return amount;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t NativePeerEngine::session_count() {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

}  // namespace webrtc_core::native_peer
